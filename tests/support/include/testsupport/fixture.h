// End-to-end cases kept as files: a case file <name>.run names a staged
// program and its arguments, and the expected outputs sit beside it.  Each
// case is one test (one CTest entry), and every expectation of a case is
// checked and reported on its own.
//
// A case file holds "KEY: value" lines ('#' starts a comment line):
//   RUN: <program> <arguments>   the staged program and its arguments, split
//                                at blanks; "..." keeps blanks, "" is an
//                                empty argument, \" a quote, \\ a backslash
//   STATUS: <n>                  the exit status (default 0)
//   COPY: <name> ...             files or folders beside the case copied into
//                                the case's fresh working folder first
//   COPYAS: <name> <new name>    the same, under another name
//   STDOUT: <file>               where the expected standard output is
//                                (default <name>.out; no file: nothing)
//   STDERR: <file>               the same for standard error (<name>.err)
//   FILE: <made> [<expected>]    a file the run must make, equal to the file
//                                <expected> beside the case (default: <made>)
//   NOFILE: <name>               a file the run must not make
//   MASK: <line start>           lines that start so vary from run to run:
//                                the rest of the line is not compared
// Before comparison (and when rewritten), the staged tree's path in any output
// or file reads {STAGE} and the working folder's path reads {TMP}.
//
// With ZYK_UPDATE_FIXTURES set (for example ZYK_UPDATE_FIXTURES=1 ctest -L
// vek), a case writes what the program did into its expected files and its
// STATUS line instead of comparing: review the difference before committing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct FixtureCase {
    std::string name;  // the case file's name without .run
    std::filesystem::path file;  // the case file
};

// Every case in a folder (its *.run files), ordered by name.
std::vector<FixtureCase> fixtureCases(const std::filesystem::path& folder);

// Runs one case and checks (or rewrites) its expectations.
void runFixtureCase(const FixtureCase& fixture);

// A text with the lines that start with one of the masks cut after the mask
// (the rest reads "<masked>"); line ends are kept.
std::string maskedLines(const std::string& text, const std::vector<std::string>& masks);

// A text made a test name: anything but letters and digits becomes '_'.
std::string testNameOf(std::string text);

// The test name of a case: its name made a test name.
std::string fixtureTestName(const testing::TestParamInfo<FixtureCase>& info);

void PrintTo(const FixtureCase& fixture, std::ostream* os);

}  // namespace testsupport

// Defines the test suite <suite> with one test per case in <folder>.
#define ZYK_FIXTURE_CASES(suite, folder)                                                             \
    class suite : public ::testing::TestWithParam<::testsupport::FixtureCase> {};                    \
    TEST_P(suite, Case) { ::testsupport::runFixtureCase(GetParam()); }                               \
    INSTANTIATE_TEST_SUITE_P(Files, suite, ::testing::ValuesIn(::testsupport::fixtureCases(folder)), \
                             ::testsupport::fixtureTestName)
