// dorasm2's command line end to end: exact output, exit status and the
// files created, deleted or left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/fixture.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;

// Each run's whole output is compared as this banner followed by the row's expanded text, so a
// change to this line breaks every row; the "version only" row, which expects empty text, checks
// the banner alone.
const char kBanner[] = "dorasm2 version 2.07 from Tarnkit 4.1-Release.\n";
// Expansion of {PP}: what the program prints for the group and default files when a row names the
// empty g.asm and d.asm with -Fgg.asm and -Fdd.asm; rows with two sources repeat it before each
// source.
const char kPreprocessDefaults[] = "Preprocessing file g.asm...\nPreprocessing file d.asm...\n";

// One row of the table: the arguments, the extra files, the expected output and exit status, and
// the files checked afterwards.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    // Written after the standard files the test creates, so a row naming a.asm, b.asm, g.asm,
    // d.asm or a.dlo replaces that file; each of these that still exists after the run must still
    // hold this content.
    std::map<std::string, std::string> files;  // written before the run
    // Expanded in the test body, {FULLUSAGE} first, then {USAGE}, {PP} and {BIN}; "{USAGE}{USAGE}"
    // expects the usage text twice.
    std::string out;  // after the banner; {USAGE}, {FULLUSAGE}, {BIN}, {PP} expand
    // The rows use 0 for success, 1 when only ERROR lines were printed and 255 after a FATAL line.
    int exitCode;
    // Checked only for existence; nearly every row lists a.dlo, which the test creates before each
    // run with known content.
    std::vector<std::string> present;  // must exist afterwards
    // A row that expects a file deleted or never written lists it here; it is not compared with
    // its content.
    std::vector<std::string> absent;  // must not exist afterwards
};

// A function-local static, so the table is built on first use and the reference stays valid for
// the ValuesIn call that makes one test per row.
const std::vector<CliCase>& cases() {
    static const std::vector<CliCase> table = {
        {"no arguments", {}, {}, "{USAGE}", 1, {"a.dlo"}, {}},
        {"version only", {"-version"}, {}, "", 0, {"a.dlo"}, {}},
        {"help", {"-h"}, {}, "{USAGE}", 0, {"a.dlo"}, {}},
        {"question mark", {"-?"}, {}, "{USAGE}", 0, {"a.dlo"}, {}},
        {"help with a rest", {"-help"}, {}, "{USAGE}", 0, {"a.dlo"}, {}},
        {"help takes the next word", {"-h", "a.asm"}, {}, "{USAGE}{USAGE}", 1, {"a.dlo"}, {}},
        {"full help", {"-vh"}, {}, "{FULLUSAGE}", 0, {"a.dlo"}, {}},
        {"verbose file list", {"-vl"}, {}, "", 0, {"a.dlo"}, {}},
        {"illegal switch", {"-bogus"}, {}, "ERROR:   Illegal switch '-bogus'\n", 1, {"a.dlo"}, {}},
        {"m alone is illegal", {"-m"}, {}, "ERROR:   Illegal switch '-m'\n", 1, {"a.dlo"}, {}},
        {"unknown extension", {"x.txt"}, {}, "ERROR:   Unknown file extension on 'x.txt'\n", 1, {"a.dlo"}, {}},
        {"name after the last source",
         {"-c", "a.asm", "-Fo", "x.dobj"},
         {},
         "ERROR:   -Fp, -Fl or -Fo found after the last ASM file\n",
         1,
         {"a.dlo"},
         {"x.dobj"}},
        {"file switch without a name",
         {"-Fo", "-c"},
         {},
         "FATAL:   command line argument 2: No filename specified\n",
         255,
         {"a.dlo"},
         {}},
        {"switch after a switch without argument",
         {"-h", "-c"},
         {},
         "{USAGE}ERROR:   Illegal switch '-c'\n",
         1,
         {"a.dlo"},
         {}},
        {"second chip switch does not swallow the next word",
         {"-k2", "-k3", "b.txt"},
         {},
         "ERROR:   Switch -k3 conflicts with -k2 given before\nERROR:   Unknown file extension on 'b.txt'\n",
         1,
         {"a.dlo"},
         {}},
        {"same chip switch twice",
         {"-k2", "-k2", "-Po", "-c", "-Fgg.asm", "-Fdd.asm", "a.asm"},
         {},
         "{PP}Preprocessing file a.asm...\n",
         0,
         {"a.dlo"},
         {}},
        {"define in two words", {"-D", "NAME", "-c"}, {}, "ERROR:   Missing define name\n", 1, {"a.dlo"}, {}},
        {"define without equals",
         {"-DNAME:3"},
         {},
         "ERROR:   <command line> -1: Expected '=' in -D\n",
         1,
         {"a.dlo"},
         {}},
        {"define reaches the source",
         {"-DVALUE=3", "-DEMPTY", "-Po", "-c", "-Fgg.asm", "-Fdd.asm", "v.asm"},
         {{"v.asm", ".ifdef EMPTY\n.message eval(VALUE * 2)\n.endif\n"}},
         "{PP}Preprocessing file v.asm...\nMESSAGE: v.asm 2:  6\n",
         0,
         {"a.dlo"},
         {}},
        {"argument file",
         {"-Fiargs.txt"},
         {{"args.txt", "// options, one or more words a line\n-c x.asm\n-Po \"-Fgg.asm\" -Fdd.asm\n"},
          {"x.asm", "x;\n"}},
         "{PP}Preprocessing file x.asm...\n",
         0,
         {"a.dlo"},
         {}},
        {"missing argument file",
         {"-Fimissing.txt"},
         {},
         "FATAL:   Unable to open file missing.txt\n",
         255,
         {"a.dlo"},
         {}},
        {"argument file line in messages",
         {"-Fiargs2.txt"},
         {{"args2.txt", "\n\n-Fo -c\n"}},
         "FATAL:   args2.txt 3: No filename specified\n",
         255,
         {"a.dlo"},
         {}},
        {"argument files naming each other",
         {"-Fiself.txt"},
         {{"self.txt", "-Fiself.txt\n"}},
         "FATAL:   self.txt 1: Argument files nested more than 64 deep\n",
         255,
         {"a.dlo"},
         {}},
        {"folder as group file",
         {"-Po", "-c", "-Fg.", "a.asm"},
         {},
         "FATAL:   Unable to open file .\n",
         255,
         {"a.dlo"},
         {}},
        {"folder as argument file", {"-Fi.", "-c"}, {}, "FATAL:   Unable to open file .\n", 255, {"a.dlo"}, {}},
        {"missing group file",
         {"-Po", "-c", "-Fgnope.asm", "a.asm"},
         {},
         "FATAL:   Unable to open file nope.asm\n",
         255,
         {"a.dlo"},
         {}},
        {"default files beside the program",
         {"-Po", "-c", "-Fp", "a.asm"},
         {},
         "Preprocessing file {BIN}/dorasm2.groups.asm...\nPreprocessing file {BIN}/dorasm2.default.asm...\n"
         "Preprocessing file a.asm...\n",
         0,
         {"a.dpp"},
         {}},
        {"object name for the next source only",
         {"-Po", "-c", "-Fgg.asm", "-Fdd.asm", "-Fo", "out.dobj", "a.asm", "b.asm"},
         {{"out.dobj", "old"}, {"a.dobj", "old"}, {"b.dobj", "old"}},
         "{PP}Preprocessing file a.asm...\n{PP}Preprocessing file b.asm...\n",
         0,
         {"a.dobj"},
         {"out.dobj", "b.dobj"}},
        {"preprocessor output per source",
         {"-Po", "-c", "-Fgg.asm", "-Fdd.asm", "-Fp", "a.asm", "b.asm"},
         {},
         "{PP}Preprocessing file a.asm...\n{PP}Preprocessing file b.asm...\n",
         0,
         {"a.dpp", "b.dpp"},
         {}},
        {"one preprocessor output name",
         {"-Po", "-c", "-Fgg.asm", "-Fdd.asm", "-Fpx.dpp", "a.asm", "b.asm"},
         {},
         "{PP}Preprocessing file a.asm...\n{PP}Preprocessing file b.asm...\n",
         0,
         {"x.dpp"},
         {"a.dpp", "b.dpp"}},
        {"error limit",
         {"-ec3", "-Po", "-c", "-Fgg.asm", "-Fdd.asm", "e.asm"},
         {{"e.asm", ".error one\n.error two\n.error three\n.error four\n"}},
         "{PP}Preprocessing file e.asm...\nERROR:   e.asm 1:  one\nERROR:   e.asm 2:  two\nERROR:   e.asm 3:  three\n"
         "FATAL:   Too many errors have occured\n",
         255,
         {"a.dlo"},
         {}},
        {"stop processing switches",
         {"-c", "-Po", "-Fgg.asm", "-Fdd.asm", "--", "-dash.asm"},
         {{"-dash.asm", "x;\n"}},
         "{PP}Preprocessing file -dash.asm...\n",
         0,
         {"a.dlo"},
         {}},
        {"failed job leaves no linker output",
         {"-Po", "-Fgg.asm", "-Fdd.asm", "err.asm"},
         {{"err.asm", ".error boom\n"}},
         "{PP}Preprocessing file err.asm...\nERROR:   err.asm 1:  boom\n",
         1,
         {},
         {"a.dlo"}},
        {"object name that is the source",
         {"-c", "-Po", "-Fgg.asm", "-Fdd.asm", "-Fo", "a.asm", "a.asm"},
         {},
         "ERROR:   Output file a.asm would replace the input file a.asm\n",
         1,
         {"a.asm"},
         {}},
        {"listing that is another source",
         {"-c", "-Po", "-Fgg.asm", "-Fdd.asm", "-Flb.asm", "a.asm", "b.asm"},
         {},
         "ERROR:   Output file b.asm would replace the input file b.asm\n"
         "ERROR:   Output file b.asm would replace the input file b.asm\n",
         1,
         {"a.asm", "b.asm"},
         {}},
        {"preprocessor output that is the group file",
         {"-c", "-Po", "-Fgg.asm", "-Fdd.asm", "-Fpg.asm", "a.asm"},
         {},
         "ERROR:   Output file g.asm would replace the input file g.asm\n",
         1,
         {"g.asm"},
         {}},
        {"linker output that is a library",
         {"-Po", "-Fgg.asm", "-Fdd.asm", "-Felib.dlib", "a.asm", "lib.dlib"},
         {{"lib.dlib", "library"}},
         "ERROR:   Output file lib.dlib would replace the input file lib.dlib\n",
         1,
         {"lib.dlib", "a.dlo"},
         {}},
        {"only objects and libraries", {"x.dobj", "y.dlib", "-Tlz.lib", "-Toq.o"}, {}, "", 0, {"a.dlo"}, {}},
        {"listing wanted after the last source",
         {"a.asm", "-Fl"},
         {},
         "ERROR:   -Fp, -Fl or -Fo found after the last ASM file\n",
         1,
         {"a.dlo"},
         {}},
    };
    // The same vector on every call; rows are copied into the test parameters, not built again.
    return table;
}

// The search resumes at at + to.size(), after the inserted text, so a replacement that itself
// contains from is not expanded again; for example "{PP}{PP}" finds the second placeholder right
// after the first expansion.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Found by googletest through argument-dependent lookup, so a failing row is reported by its name
// rather than as a byte dump of the struct.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; each test reads its row through GetParam.
class Dorasm2CommandLine : public testing::TestWithParam<CliCase> {};

// Each row runs the staged program in a fresh directory, then checks output, exit status and files
// in that order.
TEST_P(Dorasm2CommandLine, PrintsThisAndLeavesTheseFiles) {
    const CliCase& c = GetParam();
    // The usage texts come from the source tree on every run, so the expected help text follows
    // those fixture files.
    const fs::path fixtures = testsupport::sourceDir() / "toolchain/dorvak/tests/fixtures/cli";
    const std::string usage = testsupport::readFile(fixtures / "usage.txt");
    const std::string fullUsage = testsupport::readFile(fixtures / "usage_full.txt");
    // Its parent directory fills {BIN}, the folder where "-Fp" without group and default names
    // makes the program look for dorasm2.groups.asm and dorasm2.default.asm.
    const fs::path program = testsupport::stagedProgram("dorasm2");
    // A new directory per row; the rows' relative file names refer to it, and it is passed as the
    // first field of the process options.
    testsupport::TempDir dir;
    // Known old content, so a run that rewrites a.dlo is caught at the end unless the row supplies
    // its own a.dlo.
    testsupport::writeFile(dir / "a.dlo", "old linker output");
    // g.asm and d.asm are empty, so with -Fgg.asm -Fdd.asm they add only the two lines in
    // kPreprocessDefaults.
    testsupport::writeFile(dir / "g.asm", "");
    testsupport::writeFile(dir / "d.asm", "");
    // a.asm and b.asm each hold one token, enough for a preprocess-only run to succeed.
    testsupport::writeFile(dir / "a.asm", "a_token;\n");
    testsupport::writeFile(dir / "b.asm", "b_token;\n");
    // Row files go in last so they override the defaults above.
    for (const auto& [name, content] : c.files)
        testsupport::writeFile(dir / name, content);

    // The program runs in dir, so every relative name in c.args resolves there.
    auto result = testsupport::runProcess(program, c.args, {dir.path(), {}, {}, 30});
    // {FULLUSAGE} is replaced before {USAGE} so the two placeholders stay distinct however the
    // texts overlap.
    std::string expected = replaceAll(c.out, "{FULLUSAGE}", fullUsage);
    expected = replaceAll(expected, "{USAGE}", usage);
    expected = replaceAll(expected, "{PP}", kPreprocessDefaults);
    // The program's folder as a string, matching the paths printed in the "default files beside
    // the program" row.
    expected = replaceAll(expected, "{BIN}", program.parent_path().string());
    // Exact comparison: any extra warning line or a missing newline fails the row.
    EXPECT_EQ(result.out, kBanner + expected);
    // Checked apart from the output so a wrong status is reported even when the text matches.
    EXPECT_EQ(result.exitCode, c.exitCode);
    for (const std::string& name : c.present)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    // Files the run did not delete are left as they were.
    for (const auto& [name, content] : c.files)
        if (fs::exists(dir / name)) {
            // Files a row expects to be deleted are skipped here and checked through c.absent
            // instead.
            EXPECT_EQ(testsupport::readFile(dir / name), content) << name;
        }
    // A file listed both here and in c.files counts as deleted, since the loop above skips it.
    for (const std::string& name : c.absent)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    // Unless the row wrote its own a.dlo, a surviving a.dlo must keep the text written above, so
    // every row that leaves it must not have rewritten it.
    if (fs::exists(dir / "a.dlo") && c.files.count("a.dlo") == 0) {
        EXPECT_EQ(testsupport::readFile(dir / "a.dlo"), "old linker output");
    }
}

// One test per row, named after the row.
INSTANTIATE_TEST_SUITE_P(Rows, Dorasm2CommandLine, testing::ValuesIn(cases()),
                         [](const auto& info) { return testsupport::testNameOf(info.param.name); });

// The error limit counts in hexadecimal; 0 means no limit.
TEST(Dorasm2CommandLine, ErrorLimit) {
    // One directory for all four runs; only the inputs change between them.
    testsupport::TempDir dir;
    std::string source;
    // Forty errors exceed every tested limit except 0, which removes the limit.
    for (int i = 0; i < 40; ++i)
        source += ".error e\n";
    // Each line yields one ERROR line, so the count of shown errors equals the limit that stops
    // the run.
    testsupport::writeFile(dir / "e.asm", source);
    // Used as both the group and the default file below, so no d.asm is needed.
    testsupport::writeFile(dir / "g.asm", "");
    // With no switch the limit is 20 and the run ends with FATAL and 255; "-ec10" reads as 16,
    // "-ec 1f" as one argument with a space reads as 31, and "-ec0" shows all 40 and exits 1 with
    // no FATAL line.
    struct Case {
        const char* limit;
        int errorsShown;
        int exitCode;
    } cases[] = {{nullptr, 20, 255}, {"-ec10", 16, 255}, {"-ec0", 40, 1}, {"-ec 1f", 31, 255}};
    for (const Case& c : cases) {
        // -Fdg.asm names the empty g.asm as the default file too.
        std::vector<std::string> args = {"-Po", "-c", "-Fgg.asm", "-Fdg.asm", "e.asm"};
        // Put first so the limit is set before the source is read.
        if (c.limit)
            args.insert(args.begin(), c.limit);
        auto result = testsupport::runProcess(testsupport::stagedProgram("dorasm2"), args, {dir.path(), {}, {}, 30});
        int shown = 0;
        // Moving one character past each match counts every "ERROR:" even where lines follow each
        // other directly.
        for (size_t at = result.out.find("ERROR:"); at != std::string::npos; at = result.out.find("ERROR:", at + 1))
            ++shown;
        // The message names the limit so a failing case can be told apart.
        EXPECT_EQ(shown, c.errorsShown) << (c.limit ? c.limit : "default");
        EXPECT_EQ(result.exitCode, c.exitCode);
        // The FATAL line must appear exactly when the limit stopped the run, that is when the exit
        // status is 255.
        EXPECT_EQ(result.out.find("FATAL:   Too many errors have occured\n") != std::string::npos, c.exitCode == 255);
    }
}

}  // namespace
