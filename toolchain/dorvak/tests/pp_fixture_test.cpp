// Preprocessor cases run end to end: each case is a case file in fixtures/pp
// (<case>.run) beside its source, its expected standard output (<case>.out)
// and, where one is written, its expected preprocessor output
// (<case>.dpp.expected).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/fixture.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPlain = {"-Po", "-c", "-Fgempty.asm", "-Fdempty.asm", "-Fp"};

std::vector<std::string> plainWith(std::vector<std::string> extra) {
    std::vector<std::string> args = kPlain;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// One test per case file in fixtures/pp.
ZYK_FIXTURE_CASES(PreprocessorCase, testsupport::sourceDir() / "toolchain/dorvak/tests/fixtures/pp");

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
