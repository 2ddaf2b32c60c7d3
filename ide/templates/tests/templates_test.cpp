// The installed project templates made into projects the way the IDE's
// new-project command makes them (every file of the template folder but
// template.xml and the pictures, project.mrw renamed after the project),
// then built by the staged mrwbuild; the Vek program also runs on the
// Vek5 simulator.
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct Template {
    const char* folder;  // below the installation's templates/
    const char* project;  // the name the user gave
    std::vector<const char*> made;  // what a build makes and a clean removes
};

void PrintTo(const Template& t, std::ostream* os) { *os << t.folder; }

class StagedTemplateTest : public testing::TestWithParam<Template> {
protected:
    // A project folder with a blank in its name, as users make them.
    fs::path createProject(const Template& from) {
        const fs::path source = testsupport::stageDir() / "templates" / from.folder;
        const fs::path folder = dir / (std::string(from.project) + " project");
        fs::create_directory(folder);
        for (const auto& entry : fs::directory_iterator(source)) {
            const fs::path name = entry.path().filename();
            if (!entry.is_regular_file() || name == "template.xml" || name.extension() == ".png")
                continue;
            fs::copy_file(entry.path(),
                          folder / (name == "project.mrw" ? fs::path(std::string(from.project) + ".mrw") : name));
        }
        return folder;
    }

    testsupport::ProcessResult run(const char* program, const std::vector<std::string>& arguments,
                                   const fs::path& folder) {
        testsupport::ProcessOptions options;
        options.workingDirectory = folder;
        return testsupport::runProcess(testsupport::stagedProgram(program), arguments, options);
    }

    testsupport::TempDir dir;
};

TEST_P(StagedTemplateTest, BuildsCleansAndBuildsAgain) {
    const Template& from = GetParam();
    const fs::path folder = createProject(from);
    const std::string projectFile = std::string(from.project) + ".mrw";

    auto build = run("mrwbuild", {projectFile}, folder);
    ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
    EXPECT_NE(build.out.find("Build completed sucessfully."), std::string::npos) << build.out;
    for (const char* output : from.made)
        EXPECT_TRUE(fs::exists(folder / output)) << output << "\n" << build.out;

    const auto clean = run("mrwbuild", {"-c", projectFile}, folder);
    ASSERT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    for (const char* output : from.made)
        EXPECT_FALSE(fs::exists(folder / output)) << output;

    build = run("mrwbuild", {projectFile}, folder);
    ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tarnkit, StagedTemplateTest,
    testing::Values(Template{"Tarnkit/VekApplication", "Greeter", {"main.vpv", "main.vdv", "main.sym"}},
                    Template{"Tarnkit/DspApplication", "Scaler", {"Scaler.dlo", "Scaler.dsm"}}),
    [](const testing::TestParamInfo<Template>& info) { return std::string(info.param.project); });

TEST(StagedVekTemplateTest, TheBuiltProgramRunsOnTheVek5Simulator) {
    testsupport::TempDir dir;
    const fs::path source = testsupport::stageDir() / "templates" / "Tarnkit" / "VekApplication";
    fs::copy_file(source / "main.asm", dir / "main.asm");
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    const auto assembled = testsupport::runProcess(testsupport::stagedProgram("vekasmzyk"), {"-quiet", "main.asm"},
                                                   options);
    ASSERT_EQ(assembled.exitCode, 0) << assembled.out << assembled.err;
    const auto ran = testsupport::runProcess(testsupport::stagedProgram("vekrun"),
                                             {"-s", "vek5", "-x", "10", "main.vpv"}, options);
    EXPECT_NE(ran.out.find("Hello from a new Vek application!"), std::string::npos) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("1 to go"), std::string::npos) << ran.out;
}

}  // namespace
