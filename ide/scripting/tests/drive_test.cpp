// The staged IDE driven headless by a project's scripts, as a user runs it:
// QT_QPA_PLATFORM=offscreen morrow -p <project>, the scripts' answer recorded
// in the settings beforehand, the command window's output on standard output.
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The head of a script that waits for what happens around it: waitFor(done,
// seconds) lets the IDE's events run until done() or the time is up.
const char* const kWaitingScriptHead =
    "import os, time\n"
    "from morrow import app\n"
    "def waitFor(done, seconds):\n"
    "    deadline = time.time() + seconds\n"
    "    while not done() and time.time() < deadline:\n"
    "        app.processEvents(50)\n";

// Asks the simulated chip's daemon of the test's runtime folder to end as
// this goes (after what it started that uses the daemon).
struct ChipDaemonStopper {
    ~ChipDaemonStopper() { testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}); }
};

// The lines of a script that build the DSP example, set a breakpoint in
// gain.asm's loop and run to it (`project` and `processor` stay).
const char* const kDspRunToGain18 =
    "    project = app.currentProject\n"
    "    project.build()\n"
    "    processor = app.debugger.currentProcessor\n"
    "    processor.setBreakpoint(os.path.join(project.basePath, 'gain.asm'), 18)\n"
    "    app.debugger.run()\n";

class HeadlessScripts : public ::testing::Test {
protected:
    HeadlessScripts() {
        fs::create_directories(dir_ / "home");
        options_.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                {"HOME", (dir_ / "home").string()},
                                {"XDG_CONFIG_HOME", (dir_ / "home").string()},
                                {"XDG_DATA_HOME", (dir_ / "home").string()}};
    }
    ~HeadlessScripts() override {
        // The process's own runtime folder comes back, so that the tests
        // after this one keep their simulated chips in it.
        if (!ownRuntime_)
            return;
        if (processRuntime_.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", processRuntime_.c_str(), 1);
    }

    // A runtime folder of this test's own, for the chips it starts (their
    // port map, their daemon) and for morrow, until the test ends.
    void useOwnRuntimeFolder() {
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        if (!ownRuntime_) {
            processRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
            ownRuntime_ = true;
        }
        setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        options_.environment["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    }

    // The simulated chip's daemon of this test's runtime folder, started
    // anew (after any other there was asked to stop), serving once its
    // socket is there.
    std::unique_ptr<testsupport::BackgroundProcess> ownChipDaemon() {
        testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
        auto daemon = std::make_unique<testsupport::BackgroundProcess>(testsupport::stagedProgram("veltrixsim"),
                                                                       std::vector<std::string>{}, dir_ / "daemon.out");
        EXPECT_TRUE(testsupport::waitUntil([&] { return fs::exists(dir_ / "run" / "zyk" / "veltrixsim-4.sock"); }))
            << daemon->output();
        return daemon;
    }

    // Whether a script has left its mark (a file in its folder) before the
    // time is up and before the IDE `ended`.
    static bool scriptReached(const fs::path& folder, const char* mark, const std::atomic<bool>& ended,
                              std::chrono::seconds within) {
        return testsupport::waitUntil([&] { return ended || fs::exists(folder / mark); }, within) && !ended;
    }

    // The DSP example debugged over another transport (and execution
    // option) by a script of the test's in place of drive.py, agreed to;
    // its project file.
    fs::path dspExample(const std::string& transport, const std::string& script, const std::string& option = "") {
        fs::copy(testsupport::sourceDir() / "examples" / "dorvak", dir_ / "dorvak");
        std::string project = readFile(dir_ / "dorvak" / "drive.mrw");
        const std::string spi = "[SPI|SPITRANS=DORSIM SPIPORT=0 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]";
        const std::string noOption = "executionenvironmentoption=\"\"";
        EXPECT_NE(project.find(spi), std::string::npos);
        EXPECT_NE(project.find(noOption), std::string::npos);
        project.replace(project.find(spi), spi.size(), transport);
        project.replace(project.find(noOption), noOption.size(), "executionenvironmentoption=\"" + option + "\"");
        project.replace(project.find("drive.py"), 8, "session.py");
        writeFile(dir_ / "dorvak" / "drive.mrw", project);
        writeFile(dir_ / "dorvak" / "session.py", script);
        agreeToScripts(dir_ / "dorvak" / "drive.mrw", {dir_ / "dorvak" / "session.py"});
        return dir_ / "dorvak" / "drive.mrw";
    }

    // The DSP example debugged by the script on the simulated chip, over
    // DORSIM or, given a place for it, through a far host's netlaced started
    // here on the same chip; empty when netlaced did not start.
    fs::path dspExampleOnTheSimulatedChip(const std::string& script, const std::string& option,
                                          std::unique_ptr<testsupport::Netlaced>* netlaced = nullptr) {
        const std::string chipOptions = "SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100";
        if (!netlaced)
            return dspExample("[SPI|" + chipOptions + "]", script, option);
        *netlaced = std::make_unique<testsupport::Netlaced>(chipOptions, dir_ / "netlaced.out");
        if ((*netlaced)->port().empty()) {
            ADD_FAILURE() << (*netlaced)->output();
            return {};
        }
        options_.environment["NETLACE_PORT"] = (*netlaced)->port();
        return dspExample("[SPI|SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1]", script, option);
    }

    // veltrixvxsp as the chip at the far end of the host link (port com7 in
    // this test's runtime folder): it answers the first 20 units (the start
    // of the session, part of the load) and then nothing.
    std::unique_ptr<testsupport::BackgroundProcess> silentChip() {
        auto chip = std::make_unique<testsupport::BackgroundProcess>(
            testsupport::stagedProgram("veltrixvxsp"),
            std::vector<std::string>{"--pty", "--port", "com7", "--set", "SIMDSPVERSION=100", "--set-after", "20",
                                     "--set", "SIMVXCMDLOSE=1000", "--log", (dir_ / "chip.log").string()},
            dir_ / "chip.out");
        EXPECT_TRUE(chip->waitForOutput("serving")) << chip->output();
        return chip;
    }

    // The user's Yes to the project's load scripts, kept where morrow looks
    // for it: per project file and list of scripts with their contents.
    void agreeToScripts(const fs::path& project, const std::vector<fs::path>& onLoad) {
        QStringList asked{text(fs::canonical(project))};
        for (const fs::path& script : onLoad) {
            const QByteArray contents = QByteArray::fromStdString(readFile(script));
            asked << text(fs::canonical(script)) + QLatin1Char('\t') +
                         QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex());
        }
        asked << QString();
        const QByteArray key =
            QCryptographicHash::hash(asked.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex();
        QSettings settings(text(dir_ / "home" / "Tessaly" / "Morrow.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("3/ProjectScripts/") + QString::fromLatin1(key), true);
    }

    testsupport::ProcessResult morrow(const fs::path& project) { return morrow("-p", project); }
    // Morrow on a project ("-p") or a workspace ("-w"), started in its folder.
    testsupport::ProcessResult morrow(const char* option, const fs::path& file) {
        options_.workingDirectory = file.parent_path();
        return testsupport::runProcess(testsupport::stagedProgram("morrow"), {option, file.filename().string()},
                                       options_);
    }

    // The lines of the output that start with the prefix.
    static std::vector<std::string> linesOf(const std::string& out, const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    static int countOf(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    testsupport::TempDir dir_;
    testsupport::ProcessOptions options_;

private:
    bool ownRuntime_ = false;
    std::string processRuntime_;  // the process's runtime folder, while ownRuntime_
};

TEST_F(HeadlessScripts, TheDriveExampleBuildsRunsReadsMemoryAndEnds) {
    for (const char* folder : {"scripting", "vek"})
        fs::copy(testsupport::sourceDir() / "examples" / folder, dir_ / folder);
    for (const char* made : {"blink.vpv", "blink.vdv", "blink.sym"})
        fs::remove(dir_ / "vek" / made);
    const fs::path project = dir_ / "scripting" / "drive.mrw";
    agreeToScripts(project, {dir_ / "scripting" / "drive.py"});

    const auto result = morrow(project);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "drive: "),
              (std::vector<std::string>{
                  "drive: projects: Drive - 'drive'",
                  "drive: opened blink.asm in the editor",
                  "drive: built Default: drive.vdv, drive.vpv",
                  "drive: running Drive - 'drive' on the simulator",
                  "drive: stopped at line 47 of blink.asm: program status 0, processor status 1",
                  "drive: \"Data\" memory, Word16, 0x0000 to 0xFFFF",
                  "drive: counter at 0x0200: 0 flashes left",
                  "drive: constants at 0x4000: $flashes 5, mask 0x00012345",
                  "drive: debugger stopped, closing Morrow",
              }))
        << result.out;
    EXPECT_TRUE(fs::exists(dir_ / "scripting" / "drive.mrk")) << "the workspace -p makes beside the project";
}

// The DSP example opened on its own (its workspace made beside it) and as
// the project of a workspace one folder up, with and without an output
// folder of its own: the build leaves its outputs in the project's folder
// (or in the output folder inside it), where the debugger finds them, and
// nothing beside a workspace of another folder.
TEST_F(HeadlessScripts, TheDspExampleStopsAtABreakpointOnTheSimulatedChipAndReadsItsSymbols) {
    const struct {
        const char* workspaceFolder;  // below the test's folder
        const char* projectFolder;  // below the workspace's; empty: the project opened on its own
        const char* outputDir;  // the project's "outputDir"
    } cases[] = {{"alone", "", ""}, {"ws", "a", ""}, {"out", "a", "out"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.workspaceFolder) + "/" + c.projectFolder + " " + c.outputDir);
        const fs::path workspaceFolder = dir_ / c.workspaceFolder;
        const fs::path folder = workspaceFolder / c.projectFolder;
        fs::create_directories(folder.parent_path());
        fs::copy(testsupport::sourceDir() / "examples" / "dorvak", folder);
        const fs::path project = folder / "drive.mrw";
        if (*c.outputDir) {
            std::string text = readFile(project);
            const std::string defines = "<property key=\"defines\">TAPS=4</property>";
            ASSERT_NE(text.find(defines), std::string::npos);
            text.insert(text.find(defines), std::string("<property key=\"outputDir\">") + c.outputDir + "</property>");
            writeFile(project, text);
        }
        agreeToScripts(project, {folder / "drive.py"});

        testsupport::ProcessResult result;
        if (*c.projectFolder) {
            writeFile(workspaceFolder / "ws.mrk", std::string("<workspace name=\"ws\"><project path=\"") +
                                                      c.projectFolder + "/drive.mrw\"/></workspace>\n");
            result = morrow("-w", workspaceFolder / "ws.mrk");
        } else {
            result = morrow(project);
        }
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(linesOf(result.out, "drive: "),
                  (std::vector<std::string>{
                      // (the script lists the project's folder)
                      *c.outputDir ? "drive: built Debug: " : "drive: built Debug: drive.dlo",
                      "drive: breakpoint at gain.asm:18",
                      "drive: stopped at gain.asm:18, PC 0x4, r1 0x0",
                      "drive: Dorvak, 3.19; modules $gain, $mixer",
                      "drive: $gain.samples: [0..15] of 24-bit unsigned integer, [0] written 0x1234, read back "
                      "0x1234",
                      "drive: $mixer.level: 24-bit unsigned integer = 256",
                      "drive: code labels: $gain.scale 0x0, $gain.loopEnd 0x7, $mix 0x9",
                      "drive: debugger stopped, closing Morrow",
                  }))
            << result.out << result.err;
        for (const char* made : {"drive.dlo", "drive.dsm", "drive.pm", "drive.dm1", "drive.dm2"})
            EXPECT_TRUE(fs::exists(folder / c.outputDir / made)) << made;
        if (*c.projectFolder) {
            std::vector<std::string> beside;
            for (const auto& entry : fs::directory_iterator(workspaceFolder))
                beside.push_back(entry.path().filename().string());
            std::sort(beside.begin(), beside.end());
            EXPECT_EQ(beside, (std::vector<std::string>{c.projectFolder, "ws.mrk"}));
        }
    }
}

// The DSP debugger over the host link to a chip whose firmware stops
// answering once the program is loaded: the run command is held up on it,
// so the status turns unknown at once (nothing ran); reading a register
// meanwhile is refused at once naming the cause, with one box; once the
// chip's reply time ran out the session ends, which the Debug page says
// (the user was told already), and a read fails with that cause.  Neither
// a read nor stopping waits for anything.
TEST_F(HeadlessScripts, ASilentChipEndsTheDspSessionAndNothingWaitsForIt) {
    useOwnRuntimeFolder();
    options_.timeoutSeconds = 50;
    const fs::path project = dspExample(
        "[vxsp|com7|115200]",
        "import time\n"
        "from morrow import app\n"
        "def say(text):\n"
        "    print('silent: ' + text)\n"
        "def within(began, seconds):\n"
        "    return 'at once' if time.time() - began < seconds else 'after %.1f s' % (time.time() - began)\n"
        "try:\n"
        "    app.currentProject.build()\n"
        "    processor = app.debugger.currentProcessor\n"
        "    app.debugger.run()\n"
        "    deadline = time.time() + 15\n"
        "    while processor.programStatus != 3 and time.time() < deadline:\n"
        "        app.processEvents(50)\n"
        "    say('program status %d' % processor.programStatus)\n"
        "    def readPc():\n"
        "        try:\n"
        "            return 'PC 0x%X' % processor.registers['PC']\n"
        "        except Exception as error:\n"
        "            return 'PC: %s' % error\n"
        "    began = time.time()\n"
        "    say(readPc())\n"
        "    say('the read failed ' + within(began, 0.5))\n"
        "    deadline = time.time() + 20\n"
        "    while 'session ended' not in readPc() and time.time() < deadline:\n"
        "        app.processEvents(200)\n"
        "    say(readPc())\n"
        "    began = time.time()\n"
        "    app.debugger.stop()\n"
        "    say('stopped ' + within(began, 0.5))\n"
        "finally:\n"
        "    app.doAction('fileExit')\n");
    const auto chip = silentChip();
    const auto result = morrow(project);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "silent: "), (std::vector<std::string>{
                                                   "silent: program status 3",
                                                   "silent: PC: Failed to read register 'PC': the DSP cannot be "
                                                   "reached now. The chip does not answer.",
                                                   "silent: the read failed at once",
                                                   "silent: PC: Failed to read register 'PC': the debugging "
                                                   "session ended. The chip does not answer: it sent no reply to "
                                                   "a command within 2000 ms.",
                                                   "silent: stopped at once",
                                               }))
        << result.out << result.err;
    // One box for the one loss, naming the cause; the session's end is on
    // the Debug page.
    EXPECT_EQ(countOf(result.err, "Dorvak Error"), 1) << result.err;
    EXPECT_NE(result.err.find("The DSP cannot be reached now: The chip does not answer."), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("Connection with the Dorvak module has been lost."), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("The chip does not answer: it sent no reply to a command within 2000 ms."),
              std::string::npos)
        << result.out;
}

// How a DSP session loses its chip, and what a script then reads and
// writes.
struct LostChip {
    const char* name;
    enum Link {
        SilentChip,  // over the host link, a firmware that falls silent; then Restart
        NetlacedBack,  // over REMOTE on direct SPI, netlaced gone and started again
        NetlacedGone,  // the same, netlaced not started again
    } link;
    const char* actions;  // what the script does once the outage is over: "restart", "step"
    std::vector<std::string> printed;  // "%port" stands for netlaced's port
    int boxes;  // lost-connection boxes
};

void PrintTo(const LostChip& c, std::ostream* out) { *out << c.name; }

class ScriptsAfterALostChip : public HeadlessScripts, public ::testing::WithParamInterface<LostChip> {};

// A register read and a memory write after the DSP session lost its chip:
// on a chip whose firmware fell silent, after a Restart that could not reach
// it either; over transport REMOTE on direct SPI, after netlaced went away
// while the DSP was paused (the loss known: the status turned unknown) and
// came back, or did not.  The session reconnects and reaches the chip, or
// it has ended with the lost-connection box and each failure names why; a
// Step Over on the ended session connects no further than the chip lets it,
// tells the user nothing more and leaves no developer's trace.
TEST_P(ScriptsAfterALostChip, ARegisterReadAndAMemoryWriteReachTheChipOrNameTheCause) {
    const LostChip& c = GetParam();
    useOwnRuntimeFolder();
    options_.timeoutSeconds = 90;
    // The run ends stopped at the breakpoint (0), or with the status unknown
    // (3) on the silent chip, where nothing ran.  Elsewhere an unknown status
    // is only run control's first word not come yet, which on a busy machine
    // takes more than the second a run command waits for it.
    const std::string untilTheRunEnds = std::string("    waitFor(lambda: processor.programStatus == ") +
                                        (c.link == LostChip::SilentChip ? "3" : "0") + ", 30)\n";
    const std::string script = std::string(kWaitingScriptHead) +
                               "def say(text):\n"
                               "    print('lost: ' + text)\n"
                               "try:\n" +
                               kDspRunToGain18 + untilTheRunEnds +
                               "    say('program status %d' % processor.programStatus)\n"
                               "    open('paused', 'w').close()\n"
                               "    waitFor(lambda: processor.programStatus == 3, 30)\n"
                               "    open('noticed', 'w').close()\n"
                               "    waitFor(lambda: os.path.exists('go'), 30)\n"
                               "    actions = open('go').read().split()\n"
                               "    if 'restart' in actions:\n"
                               "        processor.reset()\n"
                               "        say('restarted')\n"
                               "    def readPc():\n"
                               "        try:\n"
                               "            say('PC 0x%X' % processor.registers['PC'])\n"
                               "        except Exception as error:\n"
                               "            say('PC: %s' % error)\n"
                               "    readPc()\n"
                               "    try:\n"
                               "        processor.memory[2] = 5\n"
                               "        say('memory[2] written, read back %d' % processor.memory[2])\n"
                               "    except Exception as error:\n"
                               "        say('memory[2]: %s' % error)\n"
                               "    if 'step' in actions:\n"
                               "        processor.stepOver(os.path.join(project.basePath, 'gain.asm'))\n"
                               "        say('stepped over')\n"
                               "        readPc()\n"
                               "    app.debugger.stop()\n"
                               "finally:\n"
                               "    app.doAction('fileExit')\n";

    // The chip that netlaced's transport starts goes with the test, after
    // netlaced.
    const ChipDaemonStopper stopChipDaemon;
    std::unique_ptr<testsupport::BackgroundProcess> chip;
    std::unique_ptr<testsupport::Netlaced> netlaced;
    const std::string farOptions = "SPITRANS=DORSIM SIMPROFILE=veltrix SIMDSPVERSION=100";
    std::string port;
    fs::path project;
    if (c.link == LostChip::SilentChip) {
        project = dspExample("[vxsp|com7|115200]", script);
        chip = silentChip();
    } else {
        netlaced = std::make_unique<testsupport::Netlaced>(farOptions, dir_ / "netlaced.out");
        port = netlaced->port();
        ASSERT_FALSE(port.empty()) << netlaced->output();
        options_.environment["NETLACE_PORT"] = port;
        project = dspExample("[SPI|SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1]", script, "SPI");
    }

    // The script says when the DSP stopped and when the loss is known; the
    // outage happens between the two, and the script goes on once it is over.
    const fs::path folder = project.parent_path();
    std::atomic<bool> ended{false};
    std::thread outage([&] {
        const auto reached = [&](const char* file) { return scriptReached(folder, file, ended, 90s); };
        if (!reached("paused"))
            return;
        if (netlaced)
            netlaced->stop();
        if (!reached("noticed"))
            return;
        // The silent chip's run command is held up on it while the window
        // goes on: its session ends once the chip's reply time ran out.
        if (c.link == LostChip::SilentChip)
            std::this_thread::sleep_for(5s);
        if (c.link == LostChip::NetlacedBack)
            netlaced = std::make_unique<testsupport::Netlaced>(farOptions, dir_ / "netlaced-again.out", port);
        // The silent chip's session is restarted, to no avail.  The word is
        // there whole once the script sees the file.
        writeFile(folder / "go.new", c.actions);
        fs::rename(folder / "go.new", folder / "go");
    });
    const auto result = morrow(project);
    ended = true;
    outage.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> printed;
    for (std::string line : c.printed) {
        if (const size_t at = line.find("%port"); at != std::string::npos)
            line.replace(at, 5, port);
        printed.push_back(line);
    }
    EXPECT_EQ(linesOf(result.out, "lost: "), printed) << result.out << result.err;
    EXPECT_EQ(countOf(result.err, "Dorvak Error"), c.boxes) << result.err;
    EXPECT_EQ(result.err.find("RunnerBase"), std::string::npos) << result.err;
}

const std::string kSilence =
    "the debugging session ended. The chip does not answer: it sent no reply to a command "
    "within 2000 ms.";
// The cause a Restart that could not reach the silent chip leaves: while it
// connects again it waits for an answer a little less than the window waits
// for it, so that the connect's own failure, not the window's refusal, says
// why.
const std::string kSilenceOnReconnect =
    "the debugging session ended. The chip does not answer: it sent no reply to a command "
    "within 850 ms.";
const std::string kFarHostGone =
    "the debugging session ended. The SPI connection to the chip failed: Unable to "
    "connect to 127.0.0.1:%port: connect: Connection refused";

INSTANTIATE_TEST_SUITE_P(
    Links, ScriptsAfterALostChip,
    ::testing::Values(LostChip{"SilentChipAfterRestart",
                               LostChip::SilentChip,
                               "restart step",
                               {"lost: program status 3", "lost: restarted",
                                "lost: PC: Failed to read register 'PC': " + kSilenceOnReconnect,
                                "lost: memory[2]: Failed at address 0x2: " + kSilenceOnReconnect, "lost: stepped over",
                                "lost: PC: Failed to read register 'PC': " + kSilenceOnReconnect},
                               1},
                      LostChip{"NetlacedBack",
                               LostChip::NetlacedBack,
                               "",
                               {"lost: program status 0", "lost: PC 0x4", "lost: memory[2] written, read back 5"},
                               0},
                      LostChip{"NetlacedGone",
                               LostChip::NetlacedGone,
                               "step",
                               {"lost: program status 0", "lost: PC: Failed to read register 'PC': " + kFarHostGone,
                                "lost: memory[2]: Failed at address 0x2: " + kFarHostGone, "lost: stepped over",
                                "lost: PC: Failed to read register 'PC': " + kFarHostGone},
                               1}),
    [](const auto& info) { return std::string(info.param.name); });

// What keeps a DSP session waiting when the IDE quits: the far host's
// netlaced or the simulated chip's daemon frozen with its connection open.
struct SilentAtQuit {
    const char* name;
    bool farHost;  // netlaced frozen; else the simulated chip's daemon
    const char* option;  // the environment's: "SPI" for direct SPI
};

void PrintTo(const SilentAtQuit& c, std::ostream* out) { *out << c.name; }

class QuittingWhileSilent : public HeadlessScripts, public ::testing::WithParamInterface<SilentAtQuit> {};

// The DSP paused at its breakpoint, then the far host or the simulated chip
// goes silent and the user quits: a read is refused at once, and the IDE is
// gone within a few seconds, having said why, without crashing; nothing of
// it is left waiting for the silence.
TEST_P(QuittingWhileSilent, TheIdeQuitsWithinTheBound) {
    const SilentAtQuit& c = GetParam();
    useOwnRuntimeFolder();
    options_.timeoutSeconds = 60;
    const std::string script = std::string(kWaitingScriptHead) + "try:\n" + kDspRunToGain18 +
                               "    waitFor(lambda: processor.programStatus == 0, 30)\n"
                               "    print('quit: program status %d' % processor.programStatus)\n"
                               "    open('paused', 'w').close()\n"
                               "    waitFor(lambda: os.path.exists('silent'), 30)\n"
                               "    try:\n"
                               "        processor.registers['PC']\n"
                               "    except Exception as error:\n"
                               "        print('quit: PC: %s' % error)\n"
                               "    open('quitting', 'w').close()\n"
                               "finally:\n"
                               "    app.doAction('fileExit')\n";
    const ChipDaemonStopper stopChipDaemon;
    const auto daemon = ownChipDaemon();
    std::unique_ptr<testsupport::Netlaced> netlaced;
    const fs::path project = dspExampleOnTheSimulatedChip(script, c.option, c.farHost ? &netlaced : nullptr);
    ASSERT_FALSE(project.empty());
    const int silent = c.farHost ? netlaced->pid() : daemon->pid();

    const fs::path folder = project.parent_path();
    std::atomic<bool> ended{false};
    std::thread outage([&] {
        const auto reached = [&](const char* file) { return scriptReached(folder, file, ended, 60s); };
        if (!reached("paused"))
            return;
        kill(silent, SIGSTOP);
        // Silent only once every thread has stopped: until then one of them
        // may still answer the read.
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::stoppedBySignal(silent); }));
        writeFile(folder / "silent", "");
    });
    const auto result = morrow(project);
    const auto quitAt = fs::file_time_type::clock::now();
    ended = true;
    outage.join();
    // From the script's last line, which the file's time holds, to the end
    // of the process: a thread of the test that looked on could be late to
    // see the file on a busy machine.
    std::error_code noFile;
    const auto lastLineAt = fs::last_write_time(folder / "quitting", noFile);
    const long long quitMs = noFile
                                 ? -1
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(quitAt - lastLineAt).count();
    kill(silent, SIGCONT);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "quit: program status"), std::vector<std::string>{"quit: program status 0"})
        << result.out << result.err;
    const auto refused = linesOf(result.out, "quit: PC: ");
    ASSERT_EQ(refused.size(), 1u) << result.out;
    EXPECT_NE(refused[0].find(c.farHost ? "The far host does not answer" : "The simulated chip does not answer"),
              std::string::npos)
        << refused[0];
    EXPECT_GE(quitMs, 0);
    EXPECT_LT(quitMs, 4000) << "the IDE quit after " << quitMs << " ms";
    std::printf("[ measured ] %s: quit after %lld ms\n", c.name, quitMs);
}

INSTANTIATE_TEST_SUITE_P(Links, QuittingWhileSilent,
                         ::testing::Values(SilentAtQuit{"DirectSpiFarHost", true, "SPI"},
                                           SilentAtQuit{"MailboxFarHost", true, ""},
                                           SilentAtQuit{"DirectSpiSimulatedChip", false, "SPI"},
                                           SilentAtQuit{"MailboxSimulatedChip", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A script's failed access names why that access failed, and only that: a
// read refused while the simulated chip is silent names the silence; a write
// to ROM once the chip answers again fails for want of writable memory, and
// says nothing of the earlier refusal.
TEST_F(HeadlessScripts, AFailedAccessNamesOnlyItsOwnRefusal) {
    useOwnRuntimeFolder();
    options_.timeoutSeconds = 60;
    const std::string script = std::string(kWaitingScriptHead) +
                               "def say(text):\n"
                               "    print('own: ' + text)\n"
                               "try:\n" +
                               kDspRunToGain18 +
                               "    waitFor(lambda: processor.programStatus == 0, 30)\n"
                               "    say('program status %d' % processor.programStatus)\n"
                               "    open('paused', 'w').close()\n"
                               "    waitFor(lambda: os.path.exists('silent'), 30)\n"
                               "    try:\n"
                               "        say('read %d' % processor.memory[2])\n"
                               "    except Exception as error:\n"
                               "        say('read: %s' % error)\n"
                               "    open('refused', 'w').close()\n"
                               "    waitFor(lambda: os.path.exists('answers'), 30)\n"
                               "    try:\n"
                               "        processor.memory[0xE000] = 1\n"
                               "        say('ROM written')\n"
                               "    except Exception as error:\n"
                               "        say('ROM: %s' % error)\n"
                               "    app.debugger.stop()\n"
                               "finally:\n"
                               "    app.doAction('fileExit')\n";
    const ChipDaemonStopper stopChipDaemon;
    const auto daemon = ownChipDaemon();
    const fs::path project = dspExample("[SPI|SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]",
                                        script);
    const fs::path folder = project.parent_path();
    std::atomic<bool> ended{false};
    std::thread outage([&] {
        const auto reached = [&](const char* file) { return scriptReached(folder, file, ended, 60s); };
        if (!reached("paused"))
            return;
        kill(daemon->pid(), SIGSTOP);
        writeFile(folder / "silent", "");
        if (!reached("refused"))
            return;
        kill(daemon->pid(), SIGCONT);
        writeFile(folder / "answers", "");
    });
    const auto result = morrow(project);
    ended = true;
    outage.join();
    kill(daemon->pid(), SIGCONT);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "own: "),
              (std::vector<std::string>{
                  "own: program status 0",
                  "own: read: Failed at address 0x2: the DSP cannot be reached now. The simulated chip does not "
                  "answer.",
                  "own: ROM: Write to ROM at address 0xE000",
              }))
        << result.out << result.err;
}

// What keeps a DSP session waiting while a script gives it commands:
// another program holding the adapter (a burn of another chip at another
// position of the same multiplexer), or the far host's netlaced frozen
// with its connection open.
struct RunCommandKeptWaiting {
    const char* name;
    bool farHost;  // netlaced frozen; else another program's lock on DORSIM
    const char* option;  // the environment's: "SPI" for direct SPI
    const char* cause;  // what the Debug page names
    bool atStart;  // kept waiting at Start Debugging; else at the breakpoint
    std::vector<std::string> printed;
};

void PrintTo(const RunCommandKeptWaiting& c, std::ostream* out) { *out << c.name; }

class RunCommandsKeptWaiting : public HeadlessScripts, public ::testing::WithParamInterface<RunCommandKeptWaiting> {};

// Run commands given while the DSP cannot be reached, as a user gives them
// through the IDE's window (Debug > Step Over, which the window offers only
// while the state allows it: a greyed command does nothing), and through a
// script.  A refused Start Debugging says why once: the IDE's box that it
// could not start and the cause on the Debug page, no box that a session
// goes on.  A refused Step Over leaves the session as it was: the state
// unknown at once (the IDE had shown the DSP running since it gave the
// command), then, once the wait is over, stopped where it was with Step
// Over offered again, and it steps from there.  A refused pause() names
// what the script called.
TEST_P(RunCommandsKeptWaiting, LeaveTheSessionAsItWasAndSayWhy) {
    const RunCommandKeptWaiting& c = GetParam();
    useOwnRuntimeFolder();
    options_.timeoutSeconds = 120;
    const std::string atStart =
        "    holdUp(1)\n"
        "    app.debugger.run()\n"
        "    say('start refused: debugging %s' % (app.state == 2))\n"
        "    letGo(1)\n";
    const std::string atBreakpoint =
        "    processor.setBreakpoint(source, 18)\n"
        "    app.debugger.run()\n"
        "    waitFor(lambda: processor.programStatus == 0, 30)\n"
        "    app.editor.openDocument(source)\n"
        "    say('stopped at %s' % where())\n"
        "    holdUp(1)\n"
        "    app.doAction('debugStepOver')\n"
        "    say('step over refused: program status %d' % processor.programStatus)\n"
        "    letGo(1)\n"
        "    waitFor(lambda: processor.programStatus == 0, 30)\n"
        "    say('once free: program status %d, at %s' % (processor.programStatus, where()))\n"
        "    app.doAction('debugStepOver')\n"
        "    waitFor(lambda: processor.programStatus == 0 and where() != 'gain.asm:18', 30)\n"
        "    say('stepped over to %s' % where())\n"
        "    holdUp(2)\n"
        "    processor.pause()\n"
        "    letGo(2)\n"
        "    app.debugger.stop()\n";
    const std::string script = std::string(kWaitingScriptHead) +
                               "def say(text):\n"
                               "    print('kept: ' + text)\n"
                               "def holdUp(n):\n"
                               "    open('hold%d' % n, 'w').close()\n"
                               "    waitFor(lambda: os.path.exists('held%d' % n), 30)\n"
                               "def letGo(n):\n"
                               "    open('free%d' % n, 'w').close()\n"
                               "    waitFor(lambda: os.path.exists('freed%d' % n), 30)\n"
                               "try:\n"
                               "    project = app.currentProject\n"
                               "    project.build()\n"
                               "    processor = app.debugger.currentProcessor\n"
                               "    source = os.path.join(project.basePath, 'gain.asm')\n"
                               "    def where():\n"
                               "        where, line = processor.currentProgramLocation\n"
                               "        return '%s:%d' % (os.path.basename(where), line)\n" +
                               (c.atStart ? atStart : atBreakpoint) +
                               "finally:\n"
                               "    app.doAction('fileExit')\n";

    const ChipDaemonStopper stopChipDaemon;
    std::unique_ptr<testsupport::Netlaced> netlaced;
    const fs::path project = dspExampleOnTheSimulatedChip(script, c.option, c.farHost ? &netlaced : nullptr);
    ASSERT_FALSE(project.empty());

    // Another program holds tovelink's lock on the simulated chip's adapter
    // at multiplexer position 1 while it runs.
    const std::string holder =
        "import ctypes, sys, time\n"
        "tovelink = ctypes.CDLL(sys.argv[1])\n"
        "if tovelink.tovel_open(b'SPITRANS=DORSIM SPIMUL=1', -1, -1) == 1 and tovelink.tovel_lock(-1) == 1:\n"
        "    print('held', flush=True)\n"
        "while True:\n"
        "    time.sleep(1)\n";
    const fs::path tovelink = testsupport::stagedProgram("veltrixsim").parent_path() / "libtovelink.so";
    const fs::path folder = project.parent_path();
    std::atomic<bool> ended{false};
    std::thread outage([&] {
        const auto reached = [&](const std::string& file) {
            return testsupport::waitUntil([&] { return ended || fs::exists(folder / file); }, 120s) && !ended;
        };
        for (int n = 1; reached("hold" + std::to_string(n)); ++n) {
            std::unique_ptr<testsupport::BackgroundProcess> holding;
            if (c.farHost) {
                kill(netlaced->pid(), SIGSTOP);
                EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::stoppedBySignal(netlaced->pid()); }));
            } else {
                holding = std::make_unique<testsupport::BackgroundProcess>(
                    "/usr/bin/python3", std::vector<std::string>{"-c", holder, tovelink.string()},
                    dir_ / ("holder" + std::to_string(n) + ".out"));
                EXPECT_TRUE(holding->waitForOutput("held")) << holding->output();
            }
            writeFile(folder / ("held" + std::to_string(n)), "");
            const bool freed = reached("free" + std::to_string(n));
            if (c.farHost)
                kill(netlaced->pid(), SIGCONT);
            holding.reset();
            if (!freed)
                return;
            writeFile(folder / ("freed" + std::to_string(n)), "");
        }
    });
    const auto result = morrow(project);
    ended = true;
    outage.join();
    if (netlaced)
        kill(netlaced->pid(), SIGCONT);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "kept: "), c.printed) << result.out << result.err;
    EXPECT_NE(result.out.find(c.cause), std::string::npos) << result.out;
    if (!c.atStart) {
        EXPECT_NE(result.out.find(std::string("stepOver() failed: ") + c.cause), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(std::string("pause() failed: ") + c.cause), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("stop() failed"), std::string::npos) << result.out;
    }
    EXPECT_EQ(countOf(result.err, "Cannot start debugger"), c.atStart ? 1 : 0) << result.err;
    if (c.atStart) {
        EXPECT_EQ(countOf(result.err, "Dorvak Error"), 0) << result.err;
        EXPECT_EQ(result.err.find("The session goes on"), std::string::npos) << result.err;
    } else {
        EXPECT_LE(countOf(result.err, "Dorvak Error"), 2) << "one box for each of the two waits at most\n"
                                                          << result.err;
    }
}

const std::vector<std::string> kRefusedStepOverGoesOn = {
    "kept: stopped at gain.asm:18",
    "kept: step over refused: program status 3",
    "kept: once free: program status 0, at gain.asm:18",
    "kept: stepped over to gain.asm:19",
};

INSTANTIATE_TEST_SUITE_P(
    Links, RunCommandsKeptWaiting,
    ::testing::Values(RunCommandKeptWaiting{"StartWhileAnotherProgramHoldsTheAdapter",
                                            false,
                                            "",
                                            "The simulated chip does not answer, or another program holds the adapter",
                                            true,
                                            {"kept: start refused: debugging False"}},
                      RunCommandKeptWaiting{"MailboxWhileAnotherProgramHoldsTheAdapter", false, "",
                                            "The adapter is in use by another program", false, kRefusedStepOverGoesOn},
                      RunCommandKeptWaiting{"DirectSpiWhileTheFarHostIsSilent", true, "SPI",
                                            "The far host does not answer", false, kRefusedStepOverGoesOn}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessScripts, ARaisingScriptShowsItsTracebackAndTheNextOneStillRuns) {
    writeFile(dir_ / "raise.py", "raise ValueError('no such board')\n");
    writeFile(dir_ / "report.py",
              "from morrow import app\n"
              "open('report.txt', 'w').write('projects: %d\\n' % len(app.projects))\n"
              "app.doAction('fileExit')\n");
    const std::string onLoad =
        "<properties><configuration name=\"Debug\"><property key=\"runAtProjectLoad\">1"
        "</property></configuration></properties>";
    writeFile(dir_ / "two.mrw", "<project name=\"Two\"><file path=\"raise.py\">" + onLoad +
                                    "</file><file path=\"report.py\">" + onLoad +
                                    "</file><properties currentconfiguration=\"Debug\"><configuration "
                                    "name=\"Debug\"/></properties></project>\n");
    agreeToScripts(dir_ / "two.mrw", {dir_ / "raise.py", dir_ / "report.py"});

    const auto result = morrow(dir_ / "two.mrw");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Traceback (most recent call last):"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ValueError: no such board\n"), std::string::npos) << result.out;
    EXPECT_EQ(readFile(dir_ / "report.txt"), "projects: 1\n");
}

// A script's one project, written inline: its files, the first of them the
// script that runs when it loads.
void writeScriptProject(const fs::path& project, const std::vector<std::string>& files) {
    const std::string onLoad =
        "<properties><configuration name=\"Debug\"><property key=\"runAtProjectLoad\">1"
        "</property></configuration></properties>";
    std::string text = "<project name=\"Script\">";
    for (size_t i = 0; i < files.size(); ++i)
        text += "<file path=\"" + files[i] + "\">" + (i == 0 ? onLoad : std::string()) + "</file>";
    writeFile(project, text +
                           "<properties currentconfiguration=\"Debug\"><configuration name=\"Debug\"/>"
                           "</properties></project>\n");
}

// Opening what cannot be made raises and leaves nothing behind: no
// document that could never be saved, so the IDE still ends.
TEST_F(HeadlessScripts, OpeningWhatCannotBeMadeRaisesAndMorrowStillEnds) {
    const struct {
        const char* call;
        const char* raised;
    } cases[] = {
        {"app.editor.openDocument(missing + '/x.c')", "Error opening document '%s/x.c'."},
        {"app.openWorkspace(missing + '/x.mrk')", "Cannot open workspace '%s/x.mrk'"},
        {"app.openWorkspace(missing + '/x.mrw')", "Cannot open workspace '%s/x.mrw'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const fs::path folder = dir_ / "open";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string missing = (folder / "no" / "such").string();
        writeFile(folder / "open.py",
                  std::string("from morrow import app\n"
                              "missing = '") +
                      missing + "'\n" +
                      "try:\n"
                      "    " +
                      c.call +
                      "\n"
                      "except IOError as e:\n"
                      "    print('raised:', e)\n"
                      "print('left:', [d.path for d in app.editor.documents if 'no/such' in d.path])\n"
                      "app.doAction('fileExit')\n");
        writeScriptProject(folder / "open.mrw", {"open.py"});
        agreeToScripts(folder / "open.mrw", {folder / "open.py"});
        options_.timeoutSeconds = 30;

        const auto result = morrow(folder / "open.mrw");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        char raised[512];
        std::snprintf(raised, sizeof raised, c.raised, missing.c_str());
        EXPECT_EQ(linesOf(result.out, "raised: "), std::vector<std::string>{std::string("raised: ") + raised})
            << result.out;
        EXPECT_EQ(linesOf(result.out, "left: "), std::vector<std::string>{"left: []"}) << result.out;
    }
}

// A failed evaluation is an error, not a value: each plug-in says whether
// the expression was evaluated (the Vek simulator evaluates nothing).
TEST_F(HeadlessScripts, AnExpressionThatDoesNotEvaluateRaisesValueError) {
    const char* const evaluations =
        "    for expression in EXPRESSIONS:\n"
        "        try:\n"
        "            print('evaluated: %s = %s' % (expression, processor.evaluate(expression)))\n"
        "        except ValueError as e:\n"
        "            print('evaluated: %s raised %s' % (expression, e))\n";
    // The examples' own projects and programs, driven to a stop by a
    // script of the test's in place of their drive.py.
    const struct {
        std::vector<const char*> folders;
        const char* project;
        std::string script;
        std::vector<std::string> printed;
    } cases[] = {
        {{"scripting", "vek"},
         "scripting/drive.mrw",
         std::string("import time\n"
                     "from morrow import app\n"
                     "EXPRESSIONS = ['counter']\n"
                     "try:\n"
                     "    app.currentProject.build()\n"
                     "    app.debugger.run()\n"
                     "    processor = app.debugger.currentProcessor\n"
                     "    deadline = time.time() + 10\n"
                     "    while processor.programStatus == 1 and time.time() < deadline:\n"
                     "        app.processEvents(50)\n") +
             evaluations +
             "    app.debugger.stop()\n"
             "finally:\n"
             "    app.doAction('fileExit')\n",
         {"evaluated: counter raised Could not evaluate expression: the Vek5 Simulator evaluates no expressions"}},
        {{"dorvak"},
         "dorvak/drive.mrw",
         std::string("import os, time\n"
                     "from morrow import app\n"
                     "EXPRESSIONS = ['$mixer.level', 'nosuch']\n"
                     "try:\n") +
             kDspRunToGain18 +
             "    deadline = time.time() + 20\n"
             "    while processor.programStatus != 0 and time.time() < deadline:\n"
             "        app.processEvents(50)\n" +
             evaluations +
             "    app.debugger.stop()\n"
             "finally:\n"
             "    app.doAction('fileExit')\n",
         {"evaluated: $mixer.level = 0x000100",
          "evaluated: nosuch raised Could not evaluate expression: ERROR: Undefined"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        for (const char* folder : c.folders)
            fs::copy(testsupport::sourceDir() / "examples" / folder, dir_ / folder);
        const fs::path project = dir_ / c.project;
        writeFile(project.parent_path() / "drive.py", c.script);
        agreeToScripts(project, {project.parent_path() / "drive.py"});

        const auto result = morrow(project);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(linesOf(result.out, "evaluated: "), c.printed) << result.out << result.err;
    }
}

}  // namespace
