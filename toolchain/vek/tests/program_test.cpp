// vekasmzyk run as a process: command lines with their exact output, and
// fixture sources assembled beside their expected output files (the cases
// under fixtures/, one .run file each).
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <string>
#include <vector>

#include "testsupport/fixture.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Fixture sources and their expected outputs are read from the source tree, not from the staged
// build, so several tests copy them into a temporary folder before assembling.
fs::path fixtures() { return testsupport::sourceDir() / "toolchain/vek/tests/fixtures"; }
// Every test runs this staged program as a separate process, so each run starts in a fresh
// process.
fs::path vekasm() { return testsupport::stagedProgram("vekasmzyk"); }

// Runs the assembler with its working directory set to the test's temporary folder, so bare source
// names and output names resolve there. The environment map is moved into the options; only the
// locale test passes one.
testsupport::ProcessResult run(const TempDir& dir, const std::vector<std::string>& args,
                               std::map<std::string, std::string> environment = {}) {
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    options.environment = std::move(environment);
    return runProcess(vekasm(), args, options);
}

// The Date and Command Line header lines change from run to run.
std::string masked(const std::string& text) { return testsupport::maskedLines(text, {"// Date", "// Command Line"}); }

// "Www Mmm dd hh:mm:ss yyyy" with English names.
bool isHeaderDate(const std::string& date) {
    // Each day and each month name takes exactly four characters, three letters and a space. A
    // four-character slice is a real name only when find returns a multiple of 4: "Mon " is found
    // at 4, whereas a slice such as "n Tu" would be found at 2 and rejected.
    static const std::string days = "Sun Mon Tue Wed Thu Fri Sat ";
    static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
    // The pattern "Www Mmm dd hh:mm:ss yyyy" is exactly 24 characters long, so any other length
    // fails before any index below is read.
    if (date.size() != 24)
        return false;
    // Checks that the n characters starting at `at` are all decimal digits. The length check above
    // keeps every index it reads within the string.
    const auto digits = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i)
            if (!std::isdigit(static_cast<unsigned char>(date[i])))
                return false;
        return true;
    };
    // The 4-character slices at 0 and 4 cover the name and the space after it. Position 8 may be a
    // space, so a single-digit day padded as " d" passes as well as "dd". The colons sit at 13 and
    // 16, and the 4-digit year fills 20 to 23.
    return days.find(date.substr(0, 4)) % 4 == 0 && days.find(date.substr(0, 4)) != std::string::npos &&
           months.find(date.substr(4, 4)) % 4 == 0 && months.find(date.substr(4, 4)) != std::string::npos &&
           (date[8] == ' ' || std::isdigit(static_cast<unsigned char>(date[8]))) && digits(9, 1) && date[10] == ' ' &&
           digits(11, 2) && date[13] == ':' && digits(14, 2) && date[16] == ':' && digits(17, 2) && date[19] == ' ' &&
           digits(20, 4);
}

// The exact standard output of a run without -quiet, line feeds included.
const std::string kBanner =
    "vekasmzyk  - a vek assembler\nvekasmzyk from Tarnkit 4.1-Release\n"
    "Copyright (C) Zykron Devices. All rights reserved.\n";

// ------------------------------------------------------------ command lines

// Each case in fixtures/cmdline prints exactly its expected output, exits
// with its status and assembles nothing.
ZYK_FIXTURE_CASES(VekCommandLine, fixtures() / "cmdline");

// Without -quiet, the banner goes to standard output. Standard error gets the "Reading file" line
// and three pass traces, even though the first pass already reports 0. The traces end in two
// spaces with no final line feed.
TEST(VekDriver, BannerThenReadingFileAndAllPassTraces) {
    TempDir dir;
    writeFile(dir / "ok.asm", "\t.CODE\n\tORG 0\n\tNOP\n");
    const auto result = run(dir, {"ok.asm"});
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(result.err, "Reading file ok.asm\nPass 1 (0)  Pass 2 (0)  Pass 3 (0)  ");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(VekDriver, QuietKeepsOnlyTheSettlingTraces) {
    TempDir dir;
    writeFile(dir / "ok.asm", "\t.CODE\n\tORG 0\n\tNOP\n");
    // These switches are accepted alongside -quiet and the run still succeeds. -quiet cuts the
    // traces down to the one pass line.
    const auto result = run(dir, {"-quiet", "ok.asm", "-supmac", "-supinc", "-list", "-small", "-LARGE", "-opt", "5"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Pass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 0);
    // The listing step makes no file.
    EXPECT_TRUE(fs::exists(dir / "ok.vpv"));
    // -list is accepted, but no .lst file appears, while the code table is still written.
    EXPECT_FALSE(fs::exists(dir / "ok.lst"));
}

TEST(VekDriver, MissingSourceIsReportedAndTheOthersAssembled) {
    TempDir dir;
    writeFile(dir / "b.asm", "\t.CODE\n\tORG 0\n\tRTS\n");
    // x.asm does not exist, while b.asm does and is assembled.
    const auto result = run(dir, {"-quiet", "x.asm", "b.asm"});
    EXPECT_EQ(result.err, "File x.asm does not exist.\nPass 1 (0)  ");
    // The program lacks that file's code: the run fails.
    EXPECT_EQ(result.exitCode, 1);
    // Outputs are named after the first source even when it was missing.
    EXPECT_NE(readFile(dir / "x.vpv").find("@000000    00e2"), std::string::npos);
}

TEST(VekDriver, TwoPassesSufficeWhenTheFirstSettles) {
    TempDir dir;
    writeFile(dir / "ok.asm", "\t.CODE\n\tORG 0\n\tNOP\n");
    // The first pass reports 0, so a limit of two passes leaves room for it to settle, and the run
    // succeeds.
    const auto result = run(dir, {"-quiet", "-pass", "2", "ok.asm"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(fs::exists(dir / "ok.vpv"));
}

TEST(VekDriver, PassLimitReachedWritesNothing) {
    TempDir dir;
    fs::copy_file(fixtures() / "farbranch.asm", dir / "farbranch.asm");
    // The farbranch fixture reports 3, 2, 1 over its first three passes. With a limit of 3, no
    // pass ever reaches 0, so the run fails and neither table is written.
    const auto result = run(dir, {"-quiet", "-pass", "3", "farbranch.asm"});
    EXPECT_EQ(result.err, "Pass 1 (3)  Pass 2 (2)  Pass 3 (1)  ");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "farbranch.vpv"));
    EXPECT_FALSE(fs::exists(dir / "farbranch.sym"));
    // The pass that settles must not be the last one allowed.
    const auto exact = run(dir, {"-quiet", "-pass", "4", "farbranch.asm"});
    EXPECT_EQ(exact.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "farbranch.vpv"));
    EXPECT_EQ(run(dir, {"-quiet", "-pass", "5", "farbranch.asm"}).exitCode, 0);
}

// An extension is dropped only from the last path component. "dir.old/prog" keeps its folder's dot
// and becomes "dir.old/prog.vpv".
TEST(VekDriver, BaseNameKeepsFolderAndDropsOnlyARealExtension) {
    TempDir dir;
    fs::create_directory(dir / "dir.old");
    const std::string source = "\t.CODE\n\tORG 0\n\tNOP\n";
    writeFile(dir / "dir.old/prog", source);
    writeFile(dir / "a.b\\prog", source);
    writeFile(dir / "main.asm", source);
    EXPECT_EQ(run(dir, {"-quiet", "dir.old/prog"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir / "dir.old/prog.vpv"));
    // The backslash counts as a folder separator when the base name is worked out, so the ".b" is
    // not taken as an extension. On Linux the file name itself contains the backslash.
    EXPECT_EQ(run(dir, {"-quiet", "a.b\\prog"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir / "a.b\\prog.vpv"));
    // -o names only the .lif file.
    EXPECT_EQ(run(dir, {"-quiet", "-o", "out.lif", "main.asm"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir / "main.vpv"));
    EXPECT_FALSE(fs::exists(dir / "out.lif"));
}

TEST(VekDriver, OutputNameForTheLists) {
    TempDir dir;
    fs::copy_file(fixtures() / "globals.asm", dir / "globals.asm");
    // With -c, -o names the list, whose content must match the fixture's globals.lif. No list
    // appears under the source's name, and no .sym is written.
    EXPECT_EQ(run(dir, {"-quiet", "-c", "-o", "names.lif", "globals.asm"}).exitCode, 0);
    EXPECT_EQ(readFile(dir / "names.lif"), readFile(fixtures() / "globals.lif"));
    EXPECT_FALSE(fs::exists(dir / "globals.lif"));
    EXPECT_FALSE(fs::exists(dir / "globals.sym"));
}

TEST(VekDriver, SourcesWithCrLfAssembleAlike) {
    TempDir dir;
    std::string source = readFile(fixtures() / "program.asm");
    std::string crlf;
    // Turns every line feed into CR LF, leaving every other byte untouched.
    for (char c : source) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    writeFile(dir / "program.asm", crlf);
    EXPECT_EQ(run(dir, {"-quiet", "program.asm"}).exitCode, 0);
    // The Date and Command Line header lines are masked on both sides, so only the assembled
    // content is compared.
    EXPECT_EQ(masked(readFile(dir / "program.vpv")), masked(readFile(fixtures() / "program.vpv")));
}

TEST(VekDriver, HeadersUseEnglishNamesAndCrLfWhateverTheLocale) {
    TempDir dir;
    fs::copy_file(fixtures() / "program.asm", dir / "program.asm");
    // German and French locales are set, so a locale-dependent date format or line ending would
    // show up in the headers.
    const auto result = run(dir, {"-quiet", "program.asm"}, {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}});
    ASSERT_EQ(result.exitCode, 0);
    for (const char* name : {"program.vpv", "program.vdv", "program.sym"}) {
        const std::string text = readFile(dir / name);
        // Finding the date line by its preceding CR LF also checks that the line before it ends in
        // CR LF.
        const size_t at = text.find("\r\n// Date         : ");
        if (at == std::string::npos) {
            ADD_FAILURE() << name << " has no Date line";
            continue;
        }
        // The skipped 20 characters are the 2-byte CR LF plus the 18-character "// Date         :
        // ", which lines up with "// Command Line : ".
        const size_t from = at + 20;
        // The date text runs up to the next CR LF. If none follows, find returns npos and substr
        // takes the rest of the text.
        const std::string date = text.substr(from, text.find("\r\n", from) - from);
        EXPECT_TRUE(isHeaderDate(date)) << name << ": " << date;
        // The command line echoes the program's full path and each argument followed by a space,
        // so it ends in " \r\n".
        EXPECT_NE(text.find("// Command Line : " + vekasm().string() + " -quiet program.asm \r\n"), std::string::npos);
        size_t bare = std::string::npos;
        // The loop visits every line feed until the first one that is not preceded by a carriage
        // return. A line feed at offset 0 has no preceding character and counts as bare.
        for (size_t i = text.find('\n'); i != std::string::npos && bare == std::string::npos;
             i = text.find('\n', i + 1))
            if (i == 0 || text[i - 1] != '\r')
                bare = i;
        EXPECT_EQ(bare, std::string::npos) << name << " has a bare line feed";
    }
}

// ------------------------------------------------------------ fixtures

// Each case in fixtures assembles its source to the expected files.
ZYK_FIXTURE_CASES(VekFixture, fixtures());

}  // namespace

namespace {

TEST(VekSymbols, DebugSegmentReferencesDoNotMarkLabels) {
    TempDir dir;
    // `quiet` is referenced only from the DEBUG segment, and `seen` only from DATA as seen+0.
    writeFile(dir / "d.asm",
              "\tMODULE m\n\t.CODE\n\tORG 0\nseen:\tNOP\nquiet:\tNOP\n"
              "\t.SEG DEBUG\n\tORG H'100\n\tDC quiet\n\t.DATA\n\tORG H'200\n\tDC seen+0\n");
    ASSERT_EQ(run(dir, {"-quiet", "d.asm"}).exitCode, 0);
    const std::string sym = readFile(dir / "d.sym");
    // A trailing " *" marks `seen` as referenced. `quiet` at 000001 has no mark, so a DEBUG
    // reference does not count.
    EXPECT_NE(sym.find("\r\nm.seen, 000000 *\r\n"), std::string::npos) << sym;
    EXPECT_NE(sym.find("\r\nm.quiet, 000001\r\n"), std::string::npos) << sym;
}

// Items keep the file, module and column they come from: columns past 16,383
// and 65,535, an included file between two stretches of the same segment,
// and a second module.
TEST(VekSymbols, ItemsKeepTheirFileModuleAndColumn) {
    TempDir dir;
    writeFile(dir / "main.asm",
              "\t.CPACK {CODE}, H'0100\n\tMODULE m\n\t.CODE\n\tNOP\n" + std::string(20000, ' ') + "LD AL,#1\n" +
                  std::string(40000, ' ') +
                  "LD AH,#2\n\tINCLUDE inc.asm\n\tNOP\n\tENDMOD\n\tMODULE n\n\t.CODE\n\tNOP\n\tENDMOD\n");
    writeFile(dir / "inc.asm", "\t.CODE\n\tRTS\n" + std::string(70000, ' ') + "DC 7\n");
    ASSERT_EQ(run(dir, {"-quiet", "main.asm"}).exitCode, 0);
    const std::string sym = readFile(dir / "main.sym");
    EXPECT_NE(sym.find(".CODE\r\n"
                       "m.'main.asm'.?4.1, 000100\r\n"
                       "m.'main.asm'.?5.20006, 000101\r\n"
                       "m.'main.asm'.?6.40006, 000102\r\n"
                       "m.'inc.asm'.?2.1, 000103\r\n"
                       "m.'inc.asm'.?3.70005, 000104\r\n"
                       "m.'main.asm'.?8.1, 000105\r\n"
                       "n.'main.asm'.?12.1, 000106\r\n"
                       ".DATA\r\n"),
              std::string::npos)
        << sym;
    const std::string code = readFile(dir / "main.vpv");
    // Each code-table line names the file and line its word came from, including across the return
    // from the include.
    EXPECT_NE(code.find("@000104    0007 \t//               [inc.asm:00003]  DC 7\r\n"
                        "@000105    0000 \t//              [main.asm:00008]  NOP\r\n"),
              std::string::npos)
        << code;
}

TEST(VekParser, UnclosedStrucSkipsToTheEnd) {
    TempDir dir;
    writeFile(dir / "s.asm", "\t.CODE\n\tORG 0\n\tNOP\n\tSTRUC\n\tNOP\n");
    const auto result = run(dir, {"-quiet", "s.asm"});
    EXPECT_EQ(result.err,
              "[s.asm:4] STRUCTs unsupported, skipping to ENDS.\nCompilation failed\n"
              "[s.asm:6] Expected Keyword  but got Unknown Type\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);
    // Even after the failed compilation, the code table is written with the NOP at 0.
    EXPECT_NE(readFile(dir / "s.vpv").find("@000000    0000"), std::string::npos);
}

TEST(VekParser, SegmentWithoutPlaceIsReported) {
    TempDir dir;
    writeFile(dir / "p.asm", "\t.CODE\n\tNOP\n");
    const auto result = run(dir, {"-quiet", "p.asm"});
    // Without ORG or a pack, CODE is placed at 0 with a message. The run fails, but the table is
    // still written.
    EXPECT_EQ(result.err, "Segment CODE has no start address (no ORG and no .PACK); it is placed at 0.\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(readFile(dir / "p.vpv").find("@000000    0000"), std::string::npos);
}

// BOOT comes first in the packed list but after CODE among the segments: its
// size, known only after the first pass, moves CODE, so the branch in CODE
// must be laid out again in the next pass (its distance from BOOT's start
// changes) before the passes settle.
TEST(VekDriver, PackedSegmentThatGrowsMovesTheLaterOnes) {
    TempDir dir;
    writeFile(dir / "pk.asm",
              "\tMODULE pk\n\t.CPACK {BOOT, CODE}, {0, H'FFFF}\n\t.CSEG BOOT\n\tDS 200\n\t.CODE\n\tBNE l1\nl1:\n");
    const auto result = run(dir, {"-quiet", "pk.asm"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The counts 2, 1, 1, 0 show that the BNE is laid out again once BOOT's size is known; four
    // passes are needed to settle.
    EXPECT_EQ(result.err, "Pass 1 (2)  Pass 2 (1)  Pass 3 (1)  Pass 4 (0)  ");
    // The BNE lands at 0000c8, just past BOOT's 200 words.
    EXPECT_NE(readFile(dir / "pk.vpv").find("@0000c8    01f0 \t// "), std::string::npos);
}

TEST(VekDriver, UnwritableOutputIsAFailure) {
    TempDir dir;
    writeFile(dir / "w.asm", "\t.CODE\n\tORG 0\n\tNOP\n");
    fs::create_directory(dir / "w.vpv");  // a folder where the code table should go
    const auto result = run(dir, {"-quiet", "w.asm"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Unable to write w.vpv"), std::string::npos) << result.err;
    // A failed code table does not stop the symbol table from being written.
    EXPECT_TRUE(fs::exists(dir / "w.sym"));
}

// The tables are put in place side by side; the failures of several are
// still reported in the order the tables are written, and the others written.
TEST(VekDriver, UnwritableTablesAreReportedInTheirOrder) {
    TempDir dir;
    writeFile(dir / "w.asm", "\tMODULE w\n\t.DATA\n\tORG H'C000\nv\tDC 1\n\t.CODE\n\tORG 0\n\tNOP\n\tENDMOD\n");
    // Folders block both the constants table and the symbol table.
    fs::create_directory(dir / "w.vdv");
    fs::create_directory(dir / "w.sym");
    const auto result = run(dir, {"-quiet", "w.asm"});
    EXPECT_EQ(result.exitCode, 1);
    const size_t constants = result.err.find("Unable to write w.vdv");
    const size_t symbols = result.err.find("Unable to write w.sym");
    ASSERT_NE(constants, std::string::npos) << result.err;
    ASSERT_NE(symbols, std::string::npos) << result.err;
    // The .vdv failure is reported before the .sym failure.
    EXPECT_LT(constants, symbols) << result.err;
    // The code table is still written even though two other tables fail.
    EXPECT_NE(readFile(dir / "w.vpv").find("@000000    "), std::string::npos);
}

TEST(VekDriver, UnwritableListIsAFailure) {
    TempDir dir;
    writeFile(dir / "w.asm", "\t.CODE\n\tORG 0\n\tNOP\n");
    for (const char* option : {"-c", "-s"}) {
        // The blocking folder is made afresh for each option and removed afterwards. This checks
        // -c and -s separately against the same name.
        fs::create_directory(dir / "w.lif");  // a folder where the list should go
        const auto result = run(dir, {"-quiet", option, "w.asm"});
        EXPECT_EQ(result.exitCode, 1) << option;
        EXPECT_NE(result.err.find("Unable to write w.lif"), std::string::npos) << option << result.err;
        fs::remove(dir / "w.lif");
    }
}

}  // namespace

namespace {

TEST(VekParser, UnnamedModuleTakesTheFileNameOnce) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    // MODULE with no name takes the include name, "sub/part.asm".
    writeFile(dir / "sub/part.asm", "\tMODULE\n\t.CODE\n\tNOP\n\tENDMOD\n");
    // The same file is included twice, once with single quotes and once with double quotes.
    writeFile(dir / "main.asm", "\t.CODE\n\tORG 0\n\tINCLUDE 'sub/part.asm'\n\tINCLUDE \"sub/part.asm\"\n");
    const auto result = run(dir, {"-quiet", "main.asm"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string sym = readFile(dir / "main.sym");
    // Both NOPs, at 000000 and 000001, belong to a module named once after the file. The two
    // inclusions do not make the name longer.
    EXPECT_NE(sym.find("\r\nsub/part.asm.'sub/part.asm'.?3.1, 000000\r\n"), std::string::npos) << sym;
    EXPECT_NE(sym.find("\r\nsub/part.asm.'sub/part.asm'.?3.1, 000001\r\n"), std::string::npos) << sym;
}

TEST(VekParser, BackslashSeparatesFoldersInIncludeNames) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub/defs.inc", "answer CEQU 42\n");
    // "sub\defs.inc" resolves to sub/defs.inc, so the backslash works as a folder separator.
    writeFile(dir / "main.asm", "\tMODULE m\n\tINCLUDE sub\\defs.inc\n\t.CODE\n\tORG 0\n\tLD AL,#answer\n\tENDMOD\n");
    const auto result = run(dir, {"-quiet", "main.asm"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // answer is 42, which is H'2a. It sits in the high byte of 2a14, as LD AL,#1 gives 0114 in the
    // in-process run test.
    EXPECT_NE(readFile(dir / "main.vpv").find("@000000    2a14"), std::string::npos);
    // The CEQU symbol is listed with a leading ^ and its value 00002a.
    EXPECT_NE(readFile(dir / "main.sym").find("\r\n^m.answer, 00002a\r\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(VekParser, ConditionalsAreReportedAndTheirLinesAssembled) {
    TempDir dir;
    // The NOP under IF 0 is still assembled at 0, since conditionals are reported but not obeyed.
    writeFile(dir / "c.asm", "\t.CODE\n\tORG 0\n\tIF 0\n\tNOP\n\tENDIF\n\tRTS\n");
    const auto result = run(dir, {"-quiet", "c.asm"});
    EXPECT_EQ(result.err, "[c.asm:3] Unsupported directive IF\n[c.asm:5] Unsupported directive ENDIF\nPass 1 (0)  ");
    // The two "Unsupported directive" messages do not make the run fail.
    EXPECT_EQ(result.exitCode, 0);
    const std::string vpv = readFile(dir / "c.vpv");
    EXPECT_NE(vpv.find("@000000    0000"), std::string::npos);
    EXPECT_NE(vpv.find("@000001    00e2"), std::string::npos);
}

TEST(VekParser, BranchesRefuseTheImmediateForm) {
    TempDir dir;
    writeFile(dir / "b.asm", "\tMODULE b\n\t.CODE\n\tORG 0\nloop:\tBRA #loop\n\tENDMOD\n");
    const auto result = run(dir, {"-quiet", "b.asm"});
    // BRA rejects the immediate form, and the run fails.
    EXPECT_EQ(result.err, "[b.asm:4] Unacceptable addressing mode.\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);
}

}  // namespace

namespace {

TEST(VekParser, FractionalLiteralEndsTheRun) {
    TempDir dir;
    writeFile(dir / "f.asm", "\t.CONST\n\tORG 0\n\tDC 1\n\tDC .5\n\tDC 2\n");
    const auto result = run(dir, {"-quiet", "f.asm"});
    // The run stops with this single message and no pass trace, and neither the .sym nor the .vdv
    // is written.
    EXPECT_EQ(result.err, "TERMINATING - Fractional literal found.\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "f.sym"));
    EXPECT_FALSE(fs::exists(dir / "f.vdv"));
}

}  // namespace

namespace {

// Hostile sources: each ends, promptly, with its message and status.
struct HostileCase {
    const char* name;
    std::string source;
    // A substring of standard error rather than the whole text, because some cases print long
    // output before the message.
    std::string errorPart;  // a piece of what standard error must hold
    // The exit status the case expects; several hostile sources still end with 0.
    int status;
};

// Makes gtest print the case's name rather than the bytes of its source.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileSource : public ::testing::TestWithParam<HostileCase> {};

// Each case's source is written as h.asm and assembled with -quiet. The test checks only the
// message part and the exit status.
TEST_P(HostileSource, EndsWithItsMessage) {
    const HostileCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "h.asm", c.source);
    const auto result = run(dir, {"-quiet", "h.asm"});
    // Only the first 2000 characters of standard error are shown on failure, since the long-line
    // cases can echo huge text.
    EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err.substr(0, 2000);
    EXPECT_EQ(result.exitCode, c.status);
}

// Builds the 100,000-term sum in the LongLine case.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Vek, HostileSource,
    ::testing::Values(
        HostileCase{"Empty", "", "Pass 1 (0)  ", 0},
        HostileCase{"BinaryBytes", std::string("\x80\xff\x00\x01\xa3 \xfe\n\x90", 9), "Poor quality file.\n", 1},
        HostileCase{"DeviceIncluded", "\tINCLUDE '/dev/zero'\n", "File /dev/zero cannot be read: it is a device.\n", 1},
        HostileCase{"IncludesItself", "\tINCLUDE h.asm\n", "INCLUDE nested too deeply (does h.asm include itself?)\n",
                    1},
        HostileCase{"DeepBrackets",
                    "\tMODULE m\n\t.CODE\n\tORG 0\n\tLD AL,#" + std::string(200000, '(') + "1" +
                        std::string(200000, ')') + "\n\tENDMOD\n",
                    "[h.asm:00004] Expression nested too deeply.\n", 1},
        HostileCase{"UnterminatedString", "\tMODULE m\n\t.CONST\n\tORG 0\n\tDC P'abc",
                    "[h.asm:4] Newline in string literal\n", 0},
        HostileCase{
            "HugeNumbers",
            "\tMODULE m\n\t.CODE\n\tORG 0\n\tLD AL,#99999999999999999999\n\tLD AL,#H'FFFFFFFFFFFFFFFFF\n\tENDMOD\n",
            "Pass 2 (0)  ", 0},
        HostileCase{"LongLine",
                    "\tMODULE m\n\t.CODE\n\tORG 0\n\tLD AL,#" + repeated("1+", 100000) + "1\n" +
                        std::string(500000, 'x') + ":\n\tENDMOD\n",
                    "Pass 2 (0)  ", 0},
        HostileCase{"DivisionByZero", "\tMODULE m\n\t.CODE\n\tORG 0\n\tLD AL,#1/0\n\tENDMOD\n",
                    "[h.asm:00004] Division by zero\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VekDriver, DeviceIsNoSource) {
    TempDir dir;
    // The source is a symbolic link to a device, so it must be refused as a device rather than
    // read.
    fs::create_symlink("/dev/zero", dir / "z.asm");
    const auto result = run(dir, {"-quiet", "z.asm"});
    EXPECT_EQ(result.err, "File z.asm cannot be read: it is a device.\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);
}

}  // namespace

namespace {

TEST(VekParser, IncludesThatMultiplyAreCut) {
    // Each file includes the next one twice: shallow, but 2^20 inclusions.
    TempDir dir;
    // Depth stays at 21 files, but f20 would be reached 2^20 = 1,048,576 times.
    const int levels = 20;
    // Writes f0 to f19, each including the next file twice.
    for (int i = 0; i < levels; ++i) {
        const std::string next = "f" + std::to_string(i + 1) + ".inc";
        writeFile(dir / ("f" + std::to_string(i) + ".inc"), "\tINCLUDE " + next + "\n\tINCLUDE " + next + "\n");
    }
    // The leaf file holds one NOP.
    writeFile(dir / ("f" + std::to_string(levels) + ".inc"), "\tNOP\n");
    writeFile(dir / "m.asm", "\t.CODE\n\tORG 0\n\tINCLUDE f0.inc\n");
    const auto result = run(dir, {"-quiet", "m.asm"});
    // The cut names the include it refuses. Only the stem "INCLUDE f" is matched, since which file
    // is refused is not fixed here.
    EXPECT_NE(result.err.find("] Too many files included; INCLUDE f"), std::string::npos) << result.err.substr(0, 500);
    EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
