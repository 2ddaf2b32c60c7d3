// Preprocessor cases run end to end: each case is a source in
// fixtures/pp with its expected standard output (<case>.stdout) and, where
// one is written, its expected preprocessor output (<case>.dpp.expected).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

struct PpCase {
    const char* name;          // fixture base name
    std::vector<std::string> args;  // before the source name
    int exitCode;
    bool writesOutput;         // a .dpp is expected
};

const std::vector<std::string> kPlain = {"-Po", "-c", "-Fgempty.asm", "-Fdempty.asm", "-Fp"};

std::vector<std::string> plainWith(std::vector<std::string> extra) {
    std::vector<std::string> args = kPlain;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

const PpCase kCases[] = {
    {"nested_conditions", kPlain, 0, true},
    {"elif_after_else", kPlain, 1, true},
    {"parameters", kPlain, 0, true},
    {"parameter_errors", kPlain, 1, true},
    {"redefinition", kPlain, 1, true},
    {"recursion", kPlain, 255, true},
    {"ifdef_not_expanded", kPlain, 0, true},
    {"missing_include", plainWith({"-Iinc"}), 255, true},
    {"include_search", plainWith({"-Iinc"}), 0, true},
    {"self_include", kPlain, 255, true},
    {"messages", kPlain, 1, true},
    {"messages_as_errors", plainWith({"-W", "-nc", "-DNAME=\"from -D\""}), 1, true},
    {"dsp_version", kPlain, 1, true},
    {"after_group", {"-Po", "-c", "-Fgmissing_endif_group.asm", "-Fdempty.asm", "-Fp"}, 1, true},
    {"lines", plainWith({"-Pl"}), 0, true},
    {"condition_values", kPlain, 1, true},
    {"line_values", kPlain, 1, true},
    {"runaway_growth", {"-Po", "-c", "-Fgempty.asm", "-Fdempty.asm"}, 255, false},
};

class PreprocessorFixture : public testing::Test {
protected:
    void SetUp() override {
        fs::copy(testsupport::sourceDir() / "toolchain/dorvak/tests/fixtures/pp", dir_.path(),
                 fs::copy_options::recursive);
    }
    testsupport::ProcessResult run(const std::vector<std::string>& args) {
        return testsupport::runProcess(testsupport::stagedProgram("dorasm2"), args, {dir_.path(), {}, {}, 30});
    }
    testsupport::TempDir dir_;
};

TEST_F(PreprocessorFixture, Cases) {
    for (const PpCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string source = std::string(c.name) + ".asm";
        // A case may reuse another case's source under its own name.
        if (!fs::exists(dir_ / source)) fs::copy_file(dir_ / "messages.asm", dir_ / source);
        std::vector<std::string> args = c.args;
        args.push_back(source);
        auto result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, readFile(dir_ / (std::string(c.name) + ".stdout")));
        fs::path output = dir_ / (std::string(c.name) + ".dpp");
        ASSERT_EQ(fs::exists(output), c.writesOutput);
        if (c.writesOutput) {
            EXPECT_EQ(readFile(output), readFile(dir_ / (std::string(c.name) + ".dpp.expected")));
        }
    }
}

// The output written with .file/.line reads again with the file names and
// lines of the first reading.
TEST_F(PreprocessorFixture, LineOutputReadsAgainWithOriginalLines) {
    ASSERT_EQ(run(plainWith({"-Pl", "lines.asm"})).exitCode, 0);
    fs::copy_file(dir_ / "lines.dpp", dir_ / "again.asm");
    auto result = run(plainWith({"again.asm"}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("\nERROR:   lines.asm 9:  from the second reading\n"), std::string::npos) << result.out;
}

}  // namespace
