// dfumake and dfusplit run as processes: golden files, round trips, damaged
// and hostile input, and the command-line messages.
#include <gtest/gtest.h>

#include "imagetools/blockprocess.h"
#include "imagetools/switches.h"
#include "testsupport/process.h"
#include "tooltest.h"

#include <algorithm>

using namespace tooltest;

namespace {

// Folder of DFU fixtures, named at build time through IMAGETOOLS_FIXTURES. Most runs use it as the
// working folder, so that the bare input names in the argument strings resolve there.
const fs::path kDfuFixtures = fs::path(IMAGETOOLS_FIXTURES) / "dfu";

// Arguments split at blanks, with single quotes grouping.
std::vector<std::string> argsOf(const std::string& line) {
    std::vector<std::string> args;
    std::string token;
    // quoted flips at each single quote. any records that a quote was seen, so an empty pair such
    // as '' still yields an empty argument instead of being dropped. Backslashes and double quotes
    // get no special treatment and reach the program as typed.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            // A run of blanks outside quotes yields no empty arguments. For example "-i 'golden
            // type 2'  -uv" gives "-i", "golden type 2" and "-uv".
            if (any || !token.empty())
                args.push_back(token);
            token.clear();
            any = false;
        } else {
            token += c;
        }
    }
    // The last token has no trailing blank to end it, so it is pushed here under the same rule.
    if (any || !token.empty())
        args.push_back(token);
    return args;
}

// Appends the -f switch naming the output file. Taking args by value lets callers pass the result
// of argsOf straight in.
std::vector<std::string> withOutput(std::vector<std::string> args, const fs::path& out) {
    args.push_back("-f");
    args.push_back(out.string());
    return args;
}

// The file's last four bytes as the CRC register over all bytes before them
// and, when the register runs on over those four bytes too, 0.
void replaceCrcs(std::string& bytes, bool fileCrc) {
    // Runs the library's CRC generator over the first n bytes and returns its raw register. The
    // suffix test below shows this equals zlib's crc32 of those bytes with all bits inverted.
    auto crcOf = [](const std::string& b, std::size_t n) {
        imagetools::crcgen crc;
        for (std::size_t i = 0; i < n; ++i)
            crc.step(static_cast<std::uint8_t>(b[i]));
        return crc.crcRegister();
    };
    // Stores v little-endian at offset at: for v = 0x12345678 the four bytes become 78 56 34 12.
    // The caller must leave at least four bytes from at.
    auto put = [&bytes](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes[at + std::size_t(k)] = char((v >> (8 * k)) & 0xFF);
    };
    // The file CRC sits just before the 16-byte suffix and is written first, because the suffix
    // CRC at the end is computed over it. With fileCrc false the old file CRC stays, so a changed
    // body fails the footer check while the suffix CRC still passes.
    if (fileCrc)
        put(bytes.size() - 20, crcOf(bytes, bytes.size() - 20));
    put(bytes.size() - 4, crcOf(bytes, bytes.size() - 4));
}

// One golden case: the fixture file that dfumake must reproduce byte for byte, and the argument
// string, split by argsOf, that builds it from the fixture folder.
struct Golden {
    const char* file;
    const char* args;
};

// The first two entries build the same file from different stack inputs, so both must give
// identical bytes. The verbose test reuses entry 3 by index, so reordering this list changes what
// that test builds.
const std::vector<Golden> kGolden = {
    {"type2_stack.dfu", "-i 'golden type 2' -uv 0x0a12 -up 1 -s stack_vx2.vpv"},
    {"type2_stack.dfu", "-i 'golden type 2' -uv 0x0a12 -up 1 -s stack_raw.vpv"},
    {"type1_vx01.dfu", "-t 1 -i 'golden type 1' -uv 0x0a12 -up 2 -s stack_vx01.vpv -a app.app -p3 . vx01.psr ."},
    {"type3_full.dfu",
     "-i 'golden type 3' -ui 'Long: caf\\u00e9 \\U0001F600' -uv 0x0a12 -up 3 -s stack_vx2.vpv "
     "-a app.app -p3 vx2.psr . vx2app.psr -h plain.fs"},
    {"type0_empty.dfu", "-t 0 -uv 0x0a12 -up 4"},
    {"type2_empty.dfu", "-uv 0x0a12 -up 1"},
};

}  // namespace

// Runs from the fixture folder so input names resolve, but writes into a temporary folder so no
// fixture is touched.
TEST(Dfumake, BuildsTheGoldenFiles) {
    TempDir dir;
    for (const Golden& g : kGolden) {
        const auto r = runTool("dfumake", withOutput(argsOf(g.args), dir / "out.dfu"), kDfuFixtures);
        EXPECT_EQ(r.exitCode, 0) << g.args << "\n" << r.out;
        EXPECT_EQ(r.out, "File built successfully.\n") << g.args;
        EXPECT_EQ(testsupport::readFile(dir / "out.dfu"), testsupport::readFile(kDfuFixtures / g.file)) << g.args;
        // Removing the output between cases means a case whose build fails cannot be compared
        // against the file left by the case before it.
        fs::remove(dir / "out.dfu");
    }
}

// Builds a file with a stack and a PS triple, then checks its CRCs with Python's zlib, which does
// not share the library's CRC code.
TEST(Dfumake, SuffixCrcIsTheComplementOfZlibCrc32) {
    TempDir dir;
    const auto r = runTool(
        "dfumake", withOutput(argsOf("-i crc -uv 0x0a12 -up 7 -s stack_vx2.vpv -p3 vx2.psr . ."), dir / "c.dfu"),
        kDfuFixtures);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The file CRC (before the 16-byte suffix) and the suffix CRC, each the
    // register over every byte before it: zlib's crc32 of those bytes, inverted.
    const std::string script =
        "import sys, zlib, struct\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "ok = struct.unpack('<I', d[-4:])[0] == zlib.crc32(d[:-4]) ^ 0xFFFFFFFF\n"
        "ok = ok and struct.unpack('<I', d[-20:-16])[0] == zlib.crc32(d[:-20]) ^ 0xFFFFFFFF\n"
        "ok = ok and d[-10:-4] == bytes([0, 1, 0x55, 0x46, 0x44, 16])\n"
        "print('crc ok' if ok else 'crc wrong')\n";
    // Besides both CRCs, the script checks the six suffix bytes before the suffix CRC: the DFU
    // version 0x0100 little-endian, the "UFD" signature and the suffix length 16, as the USB DFU
    // suffix lays them out. The test needs /usr/bin/python3 on the machine.
    testsupport::writeFile(dir / "check.py", script);
    const auto check = runProcess("/usr/bin/python3", {(dir / "check.py").string(), (dir / "c.dfu").string()});
    EXPECT_EQ(check.out, "crc ok\n") << check.err;
}

TEST(Dfumake, VerboseReportOfAFullBuild) {
    // Run beside copies of the inputs, so that every name in the report is
    // the one given; the report is compared whole, level 5 and pedantic.
    TempDir dir;
    for (const char* name :
         {"stack_vx2.vpv", "stack_vx2.vdv", "app.app", "vx2.psr", "vx2app.psr", "plain.fs", "type3_full.dfu"})
        fs::copy_file(kDfuFixtures / name, dir / name);
    // -ub 1234 is accepted but, as the message test below shows, not written. The output therefore
    // still equals the golden file built without it.
    const auto made = runTool(
        "dfumake", argsOf(std::string("-v 5 -pedantic -ub 1234 ") + kGolden[3].args + " -f made.dfu"), dir.path());
    EXPECT_EQ(made.exitCode, 0);
    // The report is matched whole against a stored text, so any change in wording, order or level
    // gating of dfumake's messages needs that fixture updated.
    EXPECT_EQ(made.out, testsupport::readFile(kDfuFixtures / "type3_make.txt"));
    EXPECT_EQ(testsupport::readFile(dir / "made.dfu"), testsupport::readFile(dir / "type3_full.dfu"));

    // The same file checked, then split, at level 2.
    const auto check = runTool("dfusplit", {"-v", "2", "-f", "type3_full.dfu"}, dir.path());
    // The check runs without -o and so only validates and reports. The split run uses -o out and
    // writes its parts into the same folder. Each report is matched whole.
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out, testsupport::readFile(kDfuFixtures / "type3_check.txt"));
    const auto split = runTool("dfusplit", {"-v", "2", "-f", "type3_full.dfu", "-o", "out"}, dir.path());
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(split.out, testsupport::readFile(kDfuFixtures / "type3_split.txt"));
}

// Every input is a file dfumake built. The test splits it, rebuilds from the written command-line
// file and requires identical bytes, so any information dfusplit drops or rewrites shows up here.
TEST(Dfusplit, RoundTripsAreByteIdentical) {
    // Each file: dfusplit, then dfumake from the command-line file it wrote.
    std::vector<std::string> sources;
    // The type 0 golden file is left out of this loop.
    for (const Golden& g : kGolden)
        if (std::string(g.file) != "type0_empty.dfu")
            sources.push_back((kDfuFixtures / g.file).string());
    // Files made here: an application in both places (no stacks), a stack
    // for both generations after one for the newer only, and a -t 3 file.
    TempDir made;
    // After C++ unescaping, the third string holds double quotes plus both a doubled and a single
    // backslash, testing how the command-line file escapes them. The fourth gives a 70-character
    // comment.
    const std::vector<std::string> more = {
        "-uv 1 -up 2 -a app.app -a empty.app",
        "-i order -uv 1 -up 2 -s stack_other.vpv -s stack_dual.vpv -a app.app -p3 vx01.psr . .",
        "-t 3 -i 'three' -ui 'a \"quoted\" \\\\ back\\slash' -uv 1 -up 2 -s stack_vx2.vpv -a app.app",
        "-i '70 characters long, so that the short one is cut and the long one kept.' -uv 1 -up 2",
    };
    for (std::size_t k = 0; k < more.size(); ++k) {
        const fs::path out = made / ("made" + std::to_string(k) + ".dfu");
        const auto r = runTool("dfumake", withOutput(argsOf(more[k]), out), kDfuFixtures);
        ASSERT_EQ(r.exitCode, 0) << more[k] << "\n" << r.out;
        sources.push_back(out.string());
    }
    // Each source gets a fresh folder, so parts named out.* from an earlier source can never
    // satisfy a later rebuild.
    for (const std::string& source : sources) {
        TempDir dir;
        const auto split = runTool("dfusplit", {"-f", source, "-o", "out"}, dir.path());
        ASSERT_EQ(split.exitCode, 0) << source << "\n" << split.out;
        EXPECT_EQ(split.out, "File deconstructed successfully.\n");
        // The rebuild runs from the split folder and reads only out.cl and the parts it names.
        const auto rebuilt = runTool("dfumake", {"-c", "out.cl", "-f", "again.dfu"}, dir.path());
        EXPECT_EQ(rebuilt.exitCode, 0) << source << "\n" << rebuilt.out;
        EXPECT_EQ(testsupport::readFile(dir / "again.dfu"), testsupport::readFile(source))
            << source << "\n"
            << testsupport::readFile(dir / "out.cl");
    }
}

// The first split uses type2_stack.dfu to pin the smallest command line. The type 3 and type 1
// files then pin the remaining switches.
TEST(Dfusplit, TypeThreeFileGivesItsPartsAndCommandLine) {
    TempDir dir;
    const auto r = runTool("dfusplit", {"-f", (kDfuFixtures / "type2_stack.dfu").string(), "-o", "out"}, dir.path());
    ASSERT_EQ(r.exitCode, 0);
    // IDs are written as 0x and four uppercase hex digits, the comment in double quotes, one
    // switch group per line. The file ends with an empty line.
    EXPECT_EQ(testsupport::readFile(dir / "out.cl"), "-uv 0x0A12 -up 0x0001\n-i \"golden type 2\"\n-s out0000.vpv\n\n");

    const auto t3 = runTool("dfusplit", {"-f", (kDfuFixtures / "type3_full.dfu").string(), "-o", "out"}, dir.path());
    ASSERT_EQ(t3.exitCode, 0);
    // The long comment's escapes come back in uppercase hex, with each backslash doubled inside
    // the quotes. U+1F600 is written as its UTF-16 surrogate pair D83D DE00. The -h line keeps a
    // trailing blank.
    EXPECT_EQ(testsupport::readFile(dir / "out.cl"),
              "-uv 0x0A12 -up 0x0003\n-i \"golden type 3\"\n-ui \"Long: caf\\\\u00E9 \\\\uD83D\\\\uDE00\"\n"
              "-s out0000.vpv\n-a out0000.app\n-p3 out0000.psr . out0000.app.psr\n-h out0000.fs \n");
    // A PS part is written as text with one key per line, in the form stored here.
    EXPECT_EQ(testsupport::readFile(dir / "out0000.psr"),
              "&F000 +\n&0001 + 0005 0006\n&0002 = 1234\n&F002 = 0000 0000 0000 0002\n");
    for (const char* name : {"out0000.vpv", "out0000.vdv", "out0000.app", "out0000.fs", "out0000.app.psr"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;

    // This type 1 split names its parts from the base alone (v1.vpv, v1.app) rather than with the
    // 0000 index seen above. It adds -t 1 and a # warning line, and puts the stack PS file in the
    // middle -p3 slot, with dots for the empty slots.
    const auto t1 = runTool("dfusplit", {"-f", (kDfuFixtures / "type1_vx01.dfu").string(), "-o", "v1"}, dir.path());
    ASSERT_EQ(t1.exitCode, 0);
    EXPECT_EQ(testsupport::readFile(dir / "v1.cl"),
              "-uv 0x0A12 -up 0x0002\n-i \"golden type 1\"\n-t 1\n#Warning, this file may be unnecessary.\n"
              "-s v1.vpv\n-a v1.app\n-p3 . v1.stack.psr .\n\n");
    EXPECT_EQ(testsupport::readFile(dir / "v1.stack.psr"),
              "&F000 -\n&0003 = 0001 0002 0003\n&F002 = 0000 0000 0000 0001\n");
}

// All three -p3 slots are filled with the same file, and no -i is given.
TEST(Dfusplit, AllThreeVx01PsUpdatesAndAnEmptyComment) {
    TempDir dir;
    const auto made = runTool(
        "dfumake",
        withOutput(argsOf("-t 1 -uv 1 -up 2 -s stack_vx01.vpv -p3 vx01.psr vx01.psr vx01.psr"), dir / "v.dfu"),
        kDfuFixtures);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    // A bare -v with no level number is enough to produce these per-part messages.
    const auto split = runTool("dfusplit", {"-v", "-f", "v.dfu", "-o", "v"}, dir.path());
    ASSERT_EQ(split.exitCode, 0) << split.out;
    for (const char* text :
         {"Comment is empty.\n", "vx01 Stack area length = 000002F2.\nReading image.\nvx01 Stack output correctly.\n",
          "Unsigned PS update area length = 00000014.\nUnsigned PS update output correctly.\n"
          "Stack signed PS update area length = 00000014.\nStack signed PS update output correctly.\n"
          "Application signed PS update area length = 00000014.\nApplication signed PS update output correctly.\n"
          "Wrote command line options to v.cl.\nFile deconstructed successfully.\n"})
        EXPECT_NE(split.out.find(text), std::string::npos) << text << "\n" << split.out;
    // Although no -i was given, the command line carries -i "". The three PS files are named by
    // slot: v.psr, v.stack.psr and v.app.psr.
    EXPECT_EQ(testsupport::readFile(dir / "v.cl"),
              "-uv 0x0001 -up 0x0002\n-i \"\"\n-t 1\n#Warning, this file may be unnecessary.\n-s v.vpv\n"
              "-p3 v.psr v.stack.psr v.app.psr\n\n");
    for (const char* name : {"v.psr", "v.stack.psr", "v.app.psr"})
        EXPECT_EQ(testsupport::readFile(dir / name), "&F000 -\n&0003 = 0001 0002 0003\n&F002 = 0000 0000 0000 0001\n")
            << name;
    // The rebuild must match even with the empty comment written out explicitly.
    const auto again = runTool("dfumake", {"-c", "v.cl", "-f", "again.dfu"}, dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(testsupport::readFile(dir / "again.dfu"), testsupport::readFile(dir / "v.dfu"));
}

TEST(Dfusplit, ChecksAndReportsWithoutWritingWhenNoBaseIsGiven) {
    TempDir dir;
    const auto r = runTool("dfusplit", {"-v", "-f", (kDfuFixtures / "type1_vx01.dfu").string()}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("DFU suffix infomation:\nVendor Id = 0A12,\nProduct Id = 0002,\nBCD Device Code = 1234.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Comment reads \"golden type 1\".\n"), std::string::npos);
    EXPECT_NE(r.out.find("vx01 Stack output correctly.\n"), std::string::npos);
    // Without -o, no part and no command-line file is written, so the folder stays empty.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // No stack: the device code 0xFFFF reads "ignore"; no comment.
    const auto empty = runTool("dfusplit", {"-v", "-f", (kDfuFixtures / "type2_empty.dfu").string()}, dir.path());
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_NE(empty.out.find("Vendor Id = 0A12,\nProduct Id = 0001,\nBCD Device Code = ignore.\n"), std::string::npos)
        << empty.out;
    // 0x3CC is 972 bytes. The comment message appears even though the file carries no comment.
    EXPECT_NE(empty.out.find("File length (000003CC) is correct.\nComment is empty.\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Each case damages a copy of a good file. dfusplit must exit 1, print the case's message and the
// general error line, and write nothing beside the input.
TEST(Dfusplit, DamagedFilesAreRefusedAndNothingIsWritten) {
    const std::string good = testsupport::readFile(kDfuFixtures / "type2_stack.dfu");
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* message;
    };
    // Where a case calls replaceCrcs, it recomputes the CRCs it does not mean to break, so the
    // refusal comes from the check the message names. "cut short" keeps 14 bytes, fewer than a
    // 16-byte suffix. "a few bytes" keeps 9 and gets a different message.
    const std::vector<Case> cases = {
        {"cut short", [](std::string& b) { b.resize(14); }, "File too short to contain a DFU suffix. "},
        {"cut in a part", [](std::string& b) { b.erase(1000, 200); }, "Bad CRC in DFU suffix.\n"},
        {"wrong CRC", [](std::string& b) { b[b.size() - 1] ^= 1; }, "Bad CRC in DFU suffix.\n"},
        {"not UFD",
         [](std::string& b) {
             // Overwrites one of the three signature bytes, which lie at the file's last 8 to 6
             // bytes.
             b[b.size() - 7] = 'X';
             // The body is unchanged, so the old file CRC still holds. Only the suffix CRC needs
             // recomputing for the signature check to be reached.
             replaceCrcs(b, false);
         },
         "DFU identifiers incorrect.\n"},
        {"wrong file CRC",
         [](std::string& b) {
             // Flips a bit in the body. The suffix CRC is recomputed but the file CRC is left
             // stale, so only the footer check can fail.
             b[1100] ^= 4;
             replaceCrcs(b, false);
         },
         "Bad CRC in file footer.\n"},
        {"type 1 with the newer id",
         [](std::string& b) {
             // Sets byte 8 and recomputes both CRCs, so header validation is the only check left
             // to refuse the file.
             b[8] = 1;
             replaceCrcs(b, true);
         },
         "Error validating header.\n"},
        {"unknown id",
         [](std::string& b) {
             // Changes the first byte of the file id. Both CRCs are recomputed, so the
             // unrecognised-id message is what must appear.
             b[0] = 'Q';
             replaceCrcs(b, true);
         },
         "Unrecognised File Id string.\n"},
        {"100 bytes but type 2",
         [](std::string& b) {
             // Starts from the type 1 fixture instead and sets byte 8 as in the earlier case,
             // giving the combination the case label names.
             b = testsupport::readFile(kDfuFixtures / "type1_vx01.dfu");
             b[8] = 2;
             replaceCrcs(b, true);
         },
         "Error validating header.\n"},
        {"a few bytes", [](std::string& b) { b.resize(9); }, "File contains insufficient data.\n"},
        {"parts past the end",
         [](std::string& b) {
             // Raises the header byte at offset 121 and recomputes both CRCs. The expected message
             // says the lengths the header promises then exceed the file.
             b[52 * 2 + 17] = 0x10;
             replaceCrcs(b, true);
         },
         "File Header error - header promises more data in known sections than can fit into file.\n"},
    };
    // Each case runs in its own folder, with -v so that the specific message is printed.
    for (const Case& c : cases) {
        TempDir dir;
        std::string bytes = good;
        c.damage(bytes);
        testsupport::writeFile(dir / "in.dfu", bytes);
        const auto r = runTool("dfusplit", {"-v", "-f", "in.dfu", "-o", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("Error deconstructing file.\n"), std::string::npos) << c.what;
        // Counts every directory entry other than the input. A part or out.cl left behind by a
        // refused split makes this nonzero.
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            files += entry.path().filename() != "in.dfu";
        EXPECT_EQ(files, 0u) << c.what;
    }
}

// Odd but readable files: a split either ends with status 0 and parts that
// dfumake -c rebuilds byte for byte, or fails and leaves no part and no .cl.
TEST(Dfusplit, AFileIsSplitIntoPartsThatRebuildItOrNotAtAll) {
    const std::string good = testsupport::readFile(kDfuFixtures / "type2_stack.dfu");
    // The header's length in bytes (its word 7): the stack part starts there.
    const std::size_t stackStart = static_cast<unsigned char>(good[14]) | (static_cast<unsigned char>(good[15]) << 8);
    // Both damaged offsets below lie at most 40 bytes past the stack start. This guards that they
    // fall before the 16-byte suffix.
    ASSERT_LT(stackStart + 40, good.size() - 16);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"a persistent-store entry without sizes", [](std::string& b) { b[324 * 2] = 1; }},
        {"a stack part with a damaged word", [&](std::string& b) { b[stackStart + 40] ^= 0x5A; }},
        {"a stack part with a damaged length", [&](std::string& b) { b[stackStart + 2] ^= 0x01; }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string bytes = good;
        c.damage(bytes);
        // Recomputing both CRCs lets the damaged file pass every CRC check, so the split reaches
        // the parts themselves.
        replaceCrcs(bytes, true);
        testsupport::writeFile(dir / "in.dfu", bytes);
        // A file already bearing the first stack part's name must be neither overwritten nor
        // removed when the split fails.
        testsupport::writeFile(dir / "out0000.vpv", "an older file of the same name\n");
        const auto split = runTool("dfusplit", {"-f", "in.dfu", "-o", "out"}, dir.path());
        // Either outcome is accepted, but a success must rebuild the damaged bytes exactly, not
        // the original file.
        if (split.exitCode == 0) {
            const auto rebuilt = runTool("dfumake", {"-c", "out.cl", "-f", "again.dfu"}, dir.path());
            EXPECT_EQ(rebuilt.exitCode, 0) << c.what << "\n" << rebuilt.out;
            EXPECT_TRUE(testsupport::readFile(dir / "again.dfu") == bytes) << c.what << ": rebuilt differently";
            continue;
        }
        // Without -v, the general error line must be the whole output.
        EXPECT_EQ(split.out, "Error deconstructing file.\n") << c.what;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        // Sorted, so the comparison does not depend on directory order.
        EXPECT_EQ(left, (std::vector<std::string>{"in.dfu", "out0000.vpv"})) << c.what;
        EXPECT_EQ(testsupport::readFile(dir / "out0000.vpv"), "an older file of the same name\n") << c.what;
    }
}

TEST(Dfusplit, HostileCommentsCannotAddSwitchesOrNames) {
    // A comment and a long comment that try to close the quotes and add
    // their own switches: the command-line file reads back as the same texts.
    const std::string shortComment = "x\" -s /etc/evil.vpv -f \"y \\ 'q";
    TempDir dir;
    const auto made = runTool("dfumake",
                              {"-i", shortComment, "-ui", "z\" -h /etc/evil.fs \\\\u0041 \\u000a#-a evil.app", "-uv",
                               "1", "-up", "2", "-f", (dir / "hostile.dfu").string()},
                              dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const auto split = runTool("dfusplit", {"-f", "hostile.dfu", "-o", "out"}, dir.path());
    ASSERT_EQ(split.exitCode, 0) << split.out;

    std::string text;
    // The written file is read and parsed with the library's own reader and a parser that knows
    // every switch name, so a switch smuggled in through a comment would show up here.
    ASSERT_TRUE(imagetools::ReadCommandLineFile((dir / "out.cl").string(), text));
    imagetools::SwitchParser parser(imagetools::SwitchParser::allSwitchNames());
    ASSERT_TRUE(parser.parseText(text));
    // None of the switches written inside the two comments may surface as real switches.
    EXPECT_FALSE(parser.has("s"));
    EXPECT_FALSE(parser.has("h"));
    EXPECT_FALSE(parser.has("a"));
    EXPECT_FALSE(parser.has("f"));
    std::string comment;
    ASSERT_TRUE(parser.value("i", comment));
    // The short comment must read back character for character.
    EXPECT_EQ(comment, shortComment);

    // The rebuild also checks that the long comment survives the round trip exactly.
    const auto rebuilt = runTool("dfumake", {"-c", "out.cl", "-f", "again.dfu"}, dir.path());
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.out;
    EXPECT_EQ(testsupport::readFile(dir / "again.dfu"), testsupport::readFile(dir / "hostile.dfu"));
}

TEST(Dfusplit, ACraftedCommentWithLineEndsStaysOneText) {
    // A file whose comment bytes hold line ends, a "#" line and quotes, as
    // no builder writes them: the split still gives one -i text.
    std::string bytes = testsupport::readFile(kDfuFixtures / "type2_stack.dfu");
    const std::string comment = "a\n-s evil.vpv\r\n#\" -h evil.fs \"";
    // Overwrites comment.size() bytes from offset 16, where the comment bytes lie, leaving the
    // file length unchanged.
    bytes.replace(16, comment.size(), comment);
    // Recomputes both CRCs so the crafted bytes pass every CRC check and reach the comment
    // decoding.
    replaceCrcs(bytes, true);
    TempDir dir;
    testsupport::writeFile(dir / "crafted.dfu", bytes);
    const auto split = runTool("dfusplit", {"-f", "crafted.dfu", "-o", "out"}, dir.path());
    // Both outcomes are allowed: refusing the file, or writing a command line that reads back as
    // one stack and one -i.
    if (split.exitCode != 0) {
        // Parts that would not build the same file are not kept at all.
        EXPECT_FALSE(fs::exists(dir / "out.cl"));
        EXPECT_FALSE(fs::exists(dir / "out0000.vpv"));
        return;
    }
    std::string text;
    ASSERT_TRUE(imagetools::ReadCommandLineFile((dir / "out.cl").string(), text));
    imagetools::SwitchParser parser(imagetools::SwitchParser::allSwitchNames());
    ASSERT_TRUE(parser.parseText(text));
    std::vector<std::string> stacks;
    parser.values("s", stacks);
    EXPECT_EQ(stacks, std::vector<std::string>{"out0000.vpv"});
    EXPECT_FALSE(parser.has("h"));
    std::string read;
    parser.value("i", read);
    // Each line-end byte becomes one blank: "a\n-s" reads "a -s", and the "\r\n" before "#" reads
    // as two blanks. The quotes stay inside the one -i text.
    EXPECT_EQ(read, "a -s evil.vpv  #\" -h evil.fs \"");
}

TEST(Dfusplit, APartThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    // A folder where the file system's file must go: its write fails.
    fs::create_directory(dir / "out0000.fs");
    // -v makes the per-part write failure visible in the output.
    const auto r = runTool("dfusplit", {"-v", "-f", (kDfuFixtures / "type3_full.dfu").string(), "-o", "out"},
                           dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("File System (0000) write failure.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error deconstructing file.\n"), std::string::npos);
    EXPECT_EQ(r.out.find("File deconstructed successfully."), std::string::npos);
    // A failed part write also keeps the command-line file from being written.
    EXPECT_FALSE(fs::exists(dir / "out.cl"));

    // A stack-table part that cannot be taken apart (its own CRC is wrong,
    // the file's is right): only reported when checking, but when writing
    // the part is missing, so the run fails and no command line names it.
    std::string bytes = testsupport::readFile(kDfuFixtures / "type2_stack.dfu");
    // Flips one bit 40 bytes past offset 968, inside the stack-table part, then recomputes both
    // CRCs so that only the part's own CRC is wrong.
    bytes[968 + 40] ^= 1;
    replaceCrcs(bytes, true);
    TempDir damaged;
    testsupport::writeFile(damaged / "in.dfu", bytes);
    // Checking without -o still exits 0, although the part fails its CRC and is reported as a
    // write failure.
    const auto check = runTool("dfusplit", {"-v", "-f", "in.dfu"}, damaged.path());
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_NE(check.out.find("Reading image.\nBad crc.\nvx2 or later Stack (0000) write failure.\n"), std::string::npos)
        << check.out;
    // The same file with -o must fail and leave neither out.cl nor the stack part.
    const auto split = runTool("dfusplit", {"-v", "-f", "in.dfu", "-o", "out"}, damaged.path());
    EXPECT_EQ(split.exitCode, 1) << split.out;
    EXPECT_NE(split.out.find("vx2 or later Stack (0000) write failure.\n"), std::string::npos) << split.out;
    EXPECT_NE(split.out.find("Error deconstructing file.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(damaged / "out.cl"));
    EXPECT_FALSE(fs::exists(damaged / "out0000.vpv"));
}

TEST(Dfusplit, CommandLine) {
    TempDir dir;
    // The usage line holds the program path exactly as run, so it is built from stagedProgram.
    const std::string usage = "usage: \n" + stagedProgram("dfusplit").string() +
                              " [ -v ] -f INPUTFILE [ -o OUTPUTBASEFILENAME ] \n";
    const auto none = runProcess(stagedProgram("dfusplit"), {});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, usage);
    const auto unknown = runProcess(stagedProgram("dfusplit"), {"-x"});
    EXPECT_EQ(unknown.out, usage);
    // With -v alone, the version line and the missing-input message come before the usage text,
    // followed by a closing error line.
    const auto verbose = runProcess(stagedProgram("dfusplit"), {"-v"});
    EXPECT_EQ(verbose.out, "Version Harrowset-2.1.1-Release\nMust supply dfu input filename.\n" + usage +
                               "Errors encountered.  Ending without attempting build.\n");
    const auto missing = runTool("dfusplit", {"-v", "-f", "nothing.dfu"}, dir.path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("File nothing.dfu does not exist.\n"), std::string::npos);
}

TEST(Dfumake, CommandLineMessages) {
    TempDir dir;
    // self.cl names itself with -c, so the second visit must be refused. x.cl holds only the USB
    // ids.
    testsupport::writeFile(dir / "self.cl", "-c self.cl\n");
    testsupport::writeFile(dir / "x.cl", "-uv 1 -up 2\n");
    struct Case {
        std::string args;
        int status;
        std::vector<std::string> expected;  // texts the output must hold
    };
    // Each case runs with this folder as working directory. Expected texts are substrings, so
    // other output may surround them. Cases that write o.dfu overwrite one another, and none reads
    // it. An unreadable -ub value is only reported, while an unreadable -uv fails the build. A
    // 70-character comment is echoed as its first 61 characters and "...".
    const std::vector<Case> cases = {
        {"", 1, {"usage: \n"}},
        {"-v",
         1,
         {"Must supply dfu output filename.\nusage: \n", "Errors encountered.  Ending without attempting build."}},
        {"-q", 1, {"q option is unknown. \nusage: \n"}},
        {"-v -f o.dfu -uv 1 -up 1 -p3 a b c d", 1, {"Must enter PS files in triples.\n", "Error building file.\n"}},
        {"-f o.dfu -uv 1 -up 1 -ub abc", 0, {"Couldn't read abc\n", "File built successfully.\n"}},
        {"-v -f o.dfu -uv 1 -up 1 -ub 1234",
         0,
         {"You might think usb ver = 1234 but infact it is no longer written here.\n"}},
        {"-v -f o.dfu -uv zz -up 1", 1, {"Couldn't read zz\n", "Must supply complete USB suffix info.\n"}},
        {"-v -c self.cl -f o.dfu", 1, {"self.cl has already been read.\n"}},
        {"-v 3 -c x.cl -f o.dfu", 0, {"x.cl processed correctly.\n"}},
        {"-v -f o.dfu -uv 1 -up 1 -s a.bin",
         1,
         {"Cannot default data file name, unless programme file name ends in vpv.\n"}},
        {"-v -f o.dfu -uv 1 -up 1 -d a.vdv", 1, {"More vdv filenames than vpv filenames.\nusage: \n"}},
        {"-v -f o.dfu -uv 1 -up 1 -i " + std::string(65, 'c') + " -ui long",
         1,
         {"File information too long (max 64 chars).\n", "Adding short comment failed.\n"}},
        {"-v -f o.dfu -uv 1 -up 1 -i " + std::string(70, 'c'),
         0,
         {"Added comment: \"" + std::string(61, 'c') + "...\".\n", "File built successfully.\n"}},
        {"-v -f o.dfu -uv 1 -up 1 -ui " + std::string(70, 'c'),
         0,
         {"Added comment: \"" + std::string(61, 'c') + "...\".\n", "Long comment added.\n"}},
    };
    // Inputs named many times over, and files that cannot be used.
    const std::string fx = kDfuFixtures.string() + "/";
    testsupport::writeFile(dir / "bad.cl", "-q\n");
    testsupport::writeFile(dir / "none.psr", "; no keys\n");
    // 17 repeats of an application and a PS triple: without -pedantic, the extras are dropped with
    // a message and the build still ends 0. Below, 17 file systems under -pedantic fail the build.
    std::string many;
    for (int k = 0; k < 17; ++k)
        many += " -a " + fx + "app.app -p3 " + fx + "vx2.psr . .";
    std::string fileSystems;
    for (int k = 0; k < 17; ++k)
        fileSystems += " -h " + fx + "plain.fs";
    // /dev/zero must be stopped at the 1048576-byte limit rather than read endlessly. bad.cl holds
    // an unknown switch, so its problem is reported with the usage text. none.psr has only a ";"
    // line and so gives no PS blocks.
    const std::vector<Case> more = {
        {"-v -c missing.cl -f o.dfu", 1, {"Couldn't open missing.cl.\nErrors encountered."}},
        {"-c /dev/zero -f o.dfu", 1, {"/dev/zero is larger than a command-line file can be (1048576 bytes).\n"}},
        {"-c bad.cl -f o.dfu", 1, {"Problem reading bad.cl.\nq option is unknown. \nusage: \n"}},
        {"-v -t 1 -f o.dfu -uv 1 -up 1 -i short -ui long",
         1,
         {"Short comment added.\nAdding long comment failed.\n", "Error building file.\n"}},
        {"-v -f o.dfu -uv 1 -up 1 -s missing.vpv",
         1,
         {"Adding Stack failed.\n", "missing.vpv contains no useful data.\nFile ignored.\n"}},
        {"-v -f o.dfu -uv 1 -up 1 -p3 none.psr . .", 1, {"Adding PS blocks failed.\n", "Error building file.\n"}},
        {"-pedantic -t 1 -f o.dfu -uv 1 -up 1 -a " + fx + "app.app -a " + fx + "app.app",
         1,
         {"The following files cause an error:\n" + fx + "app.app\nError building file.\n"}},
        {"-v -f o.dfu -uv 1 -up 1" + many,
         0,
         {"PS blocks added.\nExtra psfiles ignored.\nApplication added.\nExtra applications ignored.\n"}},
        {"-v -pedantic -f o.dfu -uv 1 -up 1" + fileSystems,
         1,
         {"Too many File Systems.\nAdding File System failed.\n", "No space for another file system.\n",
          "The following files cause an error:\n" + fx + "plain.fs\n"}},
    };
    // Both lists run in one loop, in order, in the same folder.
    std::vector<Case> all = cases;
    all.insert(all.end(), more.begin(), more.end());
    for (const Case& c : all) {
        const auto r = runTool("dfumake", argsOf(c.args), dir.path());
        EXPECT_EQ(r.exitCode, c.status) << c.args << "\n" << r.out;
        for (const std::string& text : c.expected)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.args << "\n--- wants:\n"
                                                           << text << "--- got:\n"
                                                           << r.out;
    }
    // -v 3 then a command-line file: verbosity 1, so level-2 texts stay out.
    testsupport::writeFile(dir / "stack.cl", "-uv 1 -up 2 -s " + (kDfuFixtures / "stack_vx2.vpv").string() + "\n");
    // The same stack named directly at -v 3 does print the "is not a vx01 stack." text. Its
    // absence below therefore comes from the verbosity after -c, not from a different input.
    const auto three = runTool(
        "dfumake", argsOf("-v 3 -f o.dfu -uv 1 -up 2 -s " + (kDfuFixtures / "stack_vx2.vpv").string()), dir.path());
    EXPECT_NE(three.out.find("is not a vx01 stack.\n"), std::string::npos) << three.out;
    const auto levels = runTool("dfumake", argsOf("-v 3 -c stack.cl -f o.dfu"), dir.path());
    EXPECT_EQ(levels.exitCode, 0) << levels.out;
    EXPECT_EQ(levels.out.find("is not a "), std::string::npos) << levels.out;
}

TEST(Dfumake, UsageText) {
    const std::string program = stagedProgram("dfumake").string();
    // Continuation lines are indented by the program path's length plus one, so they line up after
    // the program name and its blank.
    const std::string indent(program.size() + 1, ' ');
    const auto r = runProcess(stagedProgram("dfumake"), {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "usage: \n" + program +
                         " [ -v ] [ -pedantic ] [ -t 0|1|2 ] [ -c COMMANDLINEFILE [ COMMANDLINEFILE ... ] ] \n" +
                         indent + "-f DESTFILE -uv VENDOR_ID -up PRODUCT_ID \n" + indent +
                         "[ -i INFORMATION(max 64 char) ] [ -ui LONGINFORMATION ] \n" + indent +
                         "[ -s STACKPROGFILE [ STACKPROGFILE ... ] [ -d STACKDATAFILE [ STACKDATAFILE ... ] ] ] \n" +
                         indent + "[ -a APPFILE [ APPFILE ... ] ] \n" + indent +
                         "[ -p3 PSFILE STACKPSFILE APPPSFILE [ PSFILE STACKPSFILE APPPSFILE ... ] ] \n" + indent +
                         "[ -h FILESYSTEM [ FILESYSTEM ... ] ] \n");
}

TEST(Dfumake, PedanticModeFailsOnARedundantInput) {
    TempDir dir;
    const auto r = runTool(
        "dfumake", withOutput(argsOf("-pedantic -uv 1 -up 2 -s stack_vx2.vpv -s stack_hidden.vpv"), dir / "p.dfu"),
        kDfuFixtures);
    // Under -pedantic a redundant input is an error: exit 1 and no output file. The message names
    // the .vdv beside the .vpv, the data file defaulted from the program file's name.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("The following files cause an error:\nstack_hidden.vpv and stack_hidden.vdv.\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir / "p.dfu"));
    // Without -pedantic the same inputs build, and the files are listed as redundant instead.
    const auto relaxed = runTool(
        "dfumake", withOutput(argsOf("-uv 1 -up 2 -s stack_vx2.vpv -s stack_hidden.vpv"), dir / "p.dfu"), kDfuFixtures);
    EXPECT_EQ(relaxed.exitCode, 0);
    EXPECT_NE(relaxed.out.find("The following files were redundant:\nstack_hidden.vpv and stack_hidden.vdv.\n"),
              std::string::npos);
}

TEST(Dfumake, AFailedWriteLeavesTheOldFile) {
    TempDir dir;
    testsupport::writeFile(dir / "keep.dfu", "old contents");
    // A missing application is only redundant; a missing stack fails the build.
    const auto r = runTool("dfumake", withOutput(argsOf("-uv 1 -up 2 -s missing.vpv"), dir / "keep.dfu"), dir.path());
    // The failed build must leave the earlier bytes of keep.dfu as they were.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(testsupport::readFile(dir / "keep.dfu"), "old contents");
    // A folder in the output's place makes the final write fail with its own message.
    fs::create_directory(dir / "folder.dfu");
    const auto w = runTool("dfumake", argsOf("-v -uv 1 -up 2 -f folder.dfu"), dir.path());
    EXPECT_EQ(w.exitCode, 1);
    EXPECT_NE(w.out.find("DFU file write failure.\n"), std::string::npos) << w.out;
}

TEST(Dfusplit, FirmwareFilesEmptyApplicationsAndOversizedOnes) {
    TempDir dir;
    // Type 0 with a VX01 stack: no header, so the file is a firmware image
    // with a DFU suffix; the command-line file holds only the USB line.
    const auto made = runTool("dfumake", withOutput(argsOf("-t 0 -uv 0xffff -up 5 -s stack_vx01.vpv"), dir / "fw.dfu"),
                              kDfuFixtures);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const auto fw = runTool("dfusplit", {"-v", "-f", "fw.dfu", "-o", "fw"}, dir.path());
    EXPECT_EQ(fw.exitCode, 0) << fw.out;
    // A vendor id of 0xffff is reported as "ignore", as 0xFFFF was for the device code above.
    EXPECT_NE(fw.out.find("Vendor Id = ignore,\n"), std::string::npos);
    EXPECT_NE(fw.out.find("ZYK VXFW File.\n"), std::string::npos);
    EXPECT_NE(fw.out.find("Stack output correctly.\n"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(dir / "fw.cl"), "-uv 0xFFFF -up 0x0005\n\n");
    // The written stack equals the fixture from its first '@' on, so any text before that in the
    // input .vpv is not kept.
    EXPECT_EQ(testsupport::readFile(dir / "fw.vpv"),
              testsupport::readFile(kDfuFixtures / "stack_vx01.vpv")
                  .substr(testsupport::readFile(kDfuFixtures / "stack_vx01.vpv").find('@')));

    // An empty VX01 application: "Null", and an empty .app file.
    const auto empty = runTool("dfumake",
                               withOutput(argsOf("-t 1 -uv 1 -up 2 -s stack_vx01.vpv -a empty.app"), dir / "empty.dfu"),
                               kDfuFixtures);
    ASSERT_EQ(empty.exitCode, 0) << empty.out;
    const auto nullApp = runTool("dfusplit", {"-v", "-f", "empty.dfu", "-o", "e"}, dir.path());
    EXPECT_EQ(nullApp.exitCode, 0) << nullApp.out;
    EXPECT_NE(nullApp.out.find("Null vx01 Application.\n"), std::string::npos);
    ASSERT_TRUE(fs::exists(dir / "e.app"));
    // The empty application still gets a file of zero bytes, and the rebuild from e.cl must
    // reproduce empty.dfu.
    EXPECT_EQ(fs::file_size(dir / "e.app"), 0u);
    const auto again = runTool("dfumake", {"-c", "e.cl", "-f", "again.dfu"}, dir.path());
    EXPECT_EQ(testsupport::readFile(dir / "again.dfu"), testsupport::readFile(dir / "empty.dfu")) << again.out;

    // A VX01 application whose length word claims more than its part holds.
    std::string bytes = testsupport::readFile(kDfuFixtures / "type1_vx01.dfu");
    // The stack part's byte count, from header bytes 80 and 81 read little-endian. The two bytes
    // at 100 + stackBytes are then set to 0x7FFE, far more than the application part holds.
    const std::size_t stackBytes = std::size_t(std::uint8_t(bytes[80])) | (std::size_t(std::uint8_t(bytes[81])) << 8);
    bytes[100 + stackBytes] = char(0xFE);
    bytes[101 + stackBytes] = char(0x7F);
    replaceCrcs(bytes, true);
    testsupport::writeFile(dir / "big.dfu", bytes);
    const auto big = runTool("dfusplit", {"-v", "-f", "big.dfu", "-o", "big"}, dir.path());
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_NE(big.out.find("vx01 Application claims to be bigger than File Header expects.\n"), std::string::npos)
        << big.out;
    EXPECT_FALSE(fs::exists(dir / "big.cl"));

    // A header whose image length is wrong is reported, not refused.
    bytes = testsupport::readFile(kDfuFixtures / "type2_stack.dfu");
    // Adds 2 to header byte 10 and recomputes both CRCs, so the file stays readable. The run
    // reports the expected length 0x6BE (1726 bytes) yet exits 0.
    bytes[10] = char(bytes[10] + 2);
    replaceCrcs(bytes, true);
    testsupport::writeFile(dir / "length.dfu", bytes);
    const auto length = runTool("dfusplit", {"-v", "-f", "length.dfu"}, dir.path());
    EXPECT_EQ(length.exitCode, 0);
    EXPECT_NE(length.out.find(") is incorrect (should be 000006BE).\n"), std::string::npos) << length.out;
}
