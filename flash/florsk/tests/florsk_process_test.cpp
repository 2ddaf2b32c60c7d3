// florsk as a process: an upgrade of the simulated chip served by veltrixvxsp
// on a pty, then the restore of its first firmware; and the demonstration
// build on its simulated connection.
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using testsupport::BackgroundProcess;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::stagedProgram;
using testsupport::TempDir;

namespace {

// Fixture that gives each test its own temporary folder tree. The XDG runtime, config and data
// folders and HOME all point inside it, so the wizard's profile and saved firmware land where the
// tests read them. Qt runs on the offscreen platform, so no display is needed.
class FlorskProcess : public ::testing::Test {
protected:
    FlorskProcess() {
        fs::create_directories(dir_ / "run");
        // environment_ is passed only to florsk() runs. Other programs started here get the
        // runtime folder from the setenv below, which changes this test process's own environment
        // for any child that inherits it.
        environment_ = {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                        {"XDG_DATA_HOME", (dir_ / "data").string()},
                        {"HOME", dir_.path().string()},
                        {"QT_QPA_PLATFORM", "offscreen"}};
        // The chip and the wizard meet in this runtime folder's port map.
        setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    }

    // An upgrade file made by dfumake from the example images.
    fs::path makeUpgradeFile(const std::string& name, const std::string& comment, bool withApplication) {
        // Without the application only the stack image goes into the file. The text given with -i
        // is the comment that dfusplit and the wizard later read back from the file.
        const fs::path images = testsupport::sourceDir() / "examples" / "images";
        std::vector<std::string> args{"-i",  comment,  "-uv", "0x0a12",
                                      "-up", "0x0001", "-s",  (images / "stack.vpv").string()};
        if (withApplication) {
            args.insert(args.end(), {"-a", (images / "blinky.app").string(), "-h", (images / "demo.fs").string()});
        }
        args.insert(args.end(), {"-f", (dir_ / name).string()});
        const auto made = runProcess(stagedProgram("dfumake"), args);
        // EXPECT rather than ASSERT: a failure is reported with dfumake's output, but the path is
        // still returned, so later checks then fail on the missing or broken file.
        EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
        return dir_ / name;
    }

    // Runs a florsk build with the fixture's environment and the temporary folder as working
    // directory. The program is a parameter because the demonstration build is looked up beside
    // the test binary rather than among the staged programs.
    testsupport::ProcessResult florsk(const fs::path& program, const std::vector<std::string>& args) {
        testsupport::ProcessOptions options;
        options.environment = environment_;
        options.workingDirectory = dir_.path();
        return runProcess(program, args, options);
    }

    // The first bytes of the chip's flash, kept in its flash folder.
    std::string flashBytes(size_t count) { return readFile(dir_ / "flash" / "flash-0.bin").substr(0, count); }

    // Every file the programs write, and every path a test checks, lies under this folder.
    TempDir dir_;
    std::map<std::string, std::string> environment_;
};

}  // namespace

// The chip starts on first.dfu, with its flash kept in a folder here. The upgrade with -upload
// first saves that firmware, so the backup must equal first.dfu byte for byte. The restore then
// writes it back into flash.
TEST_F(FlorskProcess, UpgradesTheChipThenRestoresItsFirstFirmware) {
    const fs::path first = makeUpgradeFile("first.dfu", "first firmware", false);
    const fs::path demo = makeUpgradeFile("demo.dfu", "Zykron demo upgrade", true);
    BackgroundProcess chip(
        stagedProgram("veltrixvxsp"),
        {"--pty", "--port", "com9", "--firmware", first.string(), "--flash", (dir_ / "flash").string()},
        dir_ / "chip.out");
    // Waiting for the chip's "serving" line ensures the pty and the port name com9 exist before
    // florsk searches for them.
    ASSERT_TRUE(chip.waitForOutput("serving")) << chip.output();

    auto upgraded = florsk(stagedProgram("florsk"),
                           {"-serial", "com9", "-upload", "-download", demo.string(), "-auto", "-exit"});
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.err;
    const std::string demoBytes = readFile(demo);
    // Only the first demoBytes.size() bytes of the flash file are compared, so a flash file longer
    // than the written image still matches.
    EXPECT_EQ(flashBytes(demoBytes.size()), demoBytes);
    // The backup path is XDG_DATA_HOME joined with the organisation and application names, which
    // are entries 1 and 57344 of the string table.
    const fs::path backup = dir_ / "data" / "Zykron Devices" / "Veltrix Device Firmware Upgrade Wizard" / "saved.dfu";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(readFile(backup), readFile(first));
    const auto split = runProcess(stagedProgram("dfusplit"), {"-v", "-f", backup.string()});
    EXPECT_EQ(split.exitCode, 0) << split.out;
    EXPECT_NE(split.out.find("Comment reads \"first firmware\""), std::string::npos) << split.out;

    auto restored = florsk(stagedProgram("florsk"), {"-serial", "com9", "-restore", "-auto", "-exit"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    const std::string firstBytes = readFile(first);
    EXPECT_EQ(flashBytes(firstBytes.size()), firstBytes);
    // The profile keeps the port for the next run.
    const std::string profile = readFile(dir_ / "config" / "Zykron Devices" /
                                         "Veltrix Device Firmware Upgrade Wizard.ini");
    // The profile keeps its keys in a section named after the version, and that section must hold
    // com9.
    EXPECT_NE(profile.find("[4.1-Release]"), std::string::npos) << profile;
    EXPECT_NE(profile.find("com9"), std::string::npos) << profile;
}

// Over USB through zykvxd: the chip leaves its application for upgrade
// mode and comes back on the new firmware; a second run saves that one.
TEST_F(FlorskProcess, UpgradesTheChipOverUsb) {
    const fs::path first = makeUpgradeFile("first.dfu", "first firmware", false);
    const fs::path demo = makeUpgradeFile("demo.dfu", "Zykron demo upgrade", true);
    // The daemon's "ready" line, awaited below, comes before florsk looks for the USB device zyk0.
    BackgroundProcess daemon(stagedProgram("zykvxd"), {"--sim", "1", "--firmware", first.string()},
                             dir_ / "zykvxd.out");
    ASSERT_TRUE(daemon.waitForOutput("ready")) << daemon.output();
    const fs::path backup = dir_ / "data" / "Zykron Devices" / "Veltrix Device Firmware Upgrade Wizard" / "saved.dfu";
    auto upgraded = florsk(stagedProgram("florsk"),
                           {"-usb", "zyk0", "-upload", "-download", demo.string(), "-auto", "-exit"});
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.err << daemon.output();
    EXPECT_EQ(readFile(backup), readFile(first));
    // The chip came back as an application, under the name it had.
    EXPECT_NE(daemon.output().find("serving usb/zykDFU0"), std::string::npos) << daemon.output();
    // The device node under the runtime folder has to be back before the second run starts its
    // search. Without this wait the run could look for zyk0 while the chip is still returning from
    // upgrade mode.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(dir_ / "run" / "zyk" / "usb" / "zyk0"); }));
    auto again = florsk(stagedProgram("florsk"),
                        {"-usb", "zyk0", "-upload", "-download", first.string(), "-auto", "-exit"});
    EXPECT_EQ(again.exitCode, 0) << again.err << daemon.output();
    // The second run uploads the demo firmware the first run left on the chip, so the backup is
    // now replaced by demo.dfu.
    EXPECT_EQ(readFile(backup), readFile(demo));
}

// --dfu-fail download makes the chip fail during the download. With -skiperr the wizard closes
// after a failure instead of waiting on its results page, so the process ends and reports 1.
TEST_F(FlorskProcess, AFailedDownloadEndsWithExitCodeOne) {
    const fs::path demo = makeUpgradeFile("demo.dfu", "Zykron demo upgrade", false);
    BackgroundProcess chip(stagedProgram("veltrixvxsp"), {"--pty", "--port", "com9", "--dfu-fail", "download"},
                           dir_ / "chip.out");
    ASSERT_TRUE(chip.waitForOutput("serving")) << chip.output();
    auto failed = florsk(stagedProgram("florsk"),
                         {"-serial", "com9", "-download", demo.string(), "-auto", "-exit", "-skiperr"});
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
}

// The profile is written by hand. In QSettings' INI format the space in "Connection Type" is
// stored as %20, and type 2 is the simulated connection. So the run needs no -serial or -usb
// option and no chip.
TEST_F(FlorskProcess, TheDemonstrationBuildOffersTheSimulatedConnection) {
    const fs::path demo = makeUpgradeFile("demo.dfu", "Zykron demo upgrade", false);
    fs::create_directories(dir_ / "config" / "Zykron Devices");
    testsupport::writeFile(dir_ / "config" / "Zykron Devices" / "Veltrix Device Firmware Upgrade Wizard.ini",
                           "[4.1-Release]\nConnection%20Type=2\n");
    // programPath() is the running test binary, and the demonstration build is expected in the
    // same folder.
    const fs::path demonstration = platform::programPath().parent_path() / "florsk-demonstration";
    auto run = florsk(demonstration, {"-download", demo.string(), "-auto", "-exit"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}
