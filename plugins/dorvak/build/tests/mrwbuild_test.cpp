// The example project built end to end by the staged mrwbuild, through the
// plug-in's "Dorvak Build" and the kit's make, in a folder whose name holds
// a blank.
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Each test copies the example project's files into a fresh folder whose name holds a blank, so
// every build works on its own copy.
class ExampleProject : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(folder);
        for (const auto& entry : fs::directory_iterator(testsupport::sourceDir() / "examples" / "dorvak"))
            fs::copy_file(entry.path(), folder / entry.path().filename());
    }

    testsupport::ProcessResult mrwbuild(const std::vector<std::string>& arguments) {
        testsupport::ProcessOptions options;
        options.workingDirectory = folder;
        return testsupport::runProcess(testsupport::stagedProgram("mrwbuild"), arguments, options);
    }

    bool made(const char* name) const { return fs::exists(folder / name); }

    testsupport::TempDir dir;
    // Declared after dir, so dir is already built when folder is derived from it.
    const fs::path folder = dir / "mix project";
};

TEST_F(ExampleProject, BuildsRebuildsAndCleans) {
    auto run = mrwbuild({"mix.mrw"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Build completed sucessfully."), std::string::npos);
    for (const char* output : {"mix.dlo", "mix.dsm", "mix.pm", "mix.dm1", "mix.dm2", "mix.dmap", "mix.debug.mak"})
        EXPECT_TRUE(made(output)) << output;
    EXPECT_NE(testsupport::readFile(folder / "mix.dsm").find("$mixer.level\av\a1\a16"), std::string::npos);

    // A second run with nothing changed must leave make nothing to do.
    run = mrwbuild({"mix.mrw"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Nothing to be done for 'build'"), std::string::npos) << run.out;

    // A changed include file links again.
    fs::last_write_time(folder / "gain_defs.inc", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    run = mrwbuild({"mix.mrw"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("dorasm2"), std::string::npos) << run.out;

    // Cleaning removes intermediate objects such as gain.dobj as well as the final outputs, so the
    // next run builds from scratch.
    run = mrwbuild({"-c", "mix.mrw"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_FALSE(made("mix.dlo"));
    EXPECT_FALSE(made("mix.dsm"));
    EXPECT_FALSE(made("gain.dobj"));

    // This run must pass -DRELEASE to its tools and produce mix.dsm again after the clean.
    run = mrwbuild({"-f", "-n", "Release", "mix.mrw"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("-DRELEASE"), std::string::npos) << run.out;
    EXPECT_TRUE(made("mix.dsm"));
}

TEST_F(ExampleProject, AnAssemblyErrorFailsTheBuild) {
    // Appends a line the assembler cannot parse; mrwbuild must then exit with 1 and leave no
    // mix.dsm behind.
    testsupport::writeFile(folder / "mixer.asm", testsupport::readFile(folder / "mixer.asm") + "  r0 = nonsense +;\n");
    const auto run = mrwbuild({"mix.mrw"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("Build failed."), std::string::npos);
    EXPECT_FALSE(made("mix.dsm"));
}

}  // namespace
