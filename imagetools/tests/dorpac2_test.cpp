// dorpac2 on small hand-written linker output files.
#include <gtest/gtest.h>

#include "dorpac2.h"
#include "imagetools/wordimagefile.h"
#include "testsupport/process.h"
#include "tooltest.h"

using namespace tooltest;

namespace {

// A linker output file: title, DSP line, then the given body.
std::string dlo(int version, const std::string& body) {
    // Nothing is added after the body, so a body without a final newline leaves the file ending
    // mid-line, which the signature tests rely on. In these tests DSP 0 and 1 give the tagged
    // 0xFFFx records, and DSP 2 gives the typed records that start with the word 0x0002.
    return "// Dorvak output file prog.dlo\n// DSP: " + std::to_string(version) + "\n\n" + body;
}

class Dorpac2 : public ::testing::Test {
protected:
    testsupport::ProcessResult run(const std::vector<std::string>& args) {
        // The tool runs with the temporary directory as its working directory, so bare names like
        // "prog" and prefixes like "seg" resolve inside it.
        return runTool("dorpac2", args, dir_.path());
    }
    std::vector<Word> words(const std::string& name) {
        WordImageFile image;
        // Low bound 0 and no high bound read every word of the packed image, starting at address
        // 0.
        image.read(dir_ / name, 0, WordImageFile::kNoHighBound);
        return image.words().data();
    }
    TempDir dir_;
};

TEST_F(Dorpac2, EmptyProgramGivesSignatureAndEndOnly) {
    writeFile(dir_ / "prog.dlo", dlo(1, ""));
    const auto r = run({"prog"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // No digested line: the lane after the padding block alone is MD5's
    // empty-message state, A's top bit cleared.
    const std::uint32_t sum = 0x598c1dd4u + 0x04b2008fu + 0x980980e9u + 0x7e42f8ecu;
    // The 32-bit signature is stored as two words, high half first. The four additions wrap modulo
    // 2^32, and the same value appears in the text line written below.
    EXPECT_EQ(words("prog.dap"), (std::vector<Word>{0xFFF5, 0x0000, 0x0002, Word(sum >> 16), Word(sum), 0xFFF0}));
    char line[40];
    // "// SIGNATURE " is 13 characters; eight hex digits and the newline make the 22 characters
    // counted in the next test.
    std::snprintf(line, sizeof line, "// SIGNATURE %08x\n", sum);
    EXPECT_EQ(readFile(dir_ / "prog.dlo"), dlo(1, "") + line);

    // Packing again keeps one signature line; comment lines are not digested.
    ASSERT_EQ(run({"prog.dlo"}).exitCode, 0);
    // Passing the name with its ".dlo" extension packs the same file, and the old signature line
    // is replaced rather than doubled.
    EXPECT_EQ(readFile(dir_ / "prog.dlo"), dlo(1, "") + line);
}

TEST_F(Dorpac2, SignatureLineAfterALastLineWithoutItsEnd) {
    const std::string body = dlo(1, "CODE 0000 00000001");
    writeFile(dir_ / "prog.dlo", body);
    ASSERT_EQ(run({"prog"}).exitCode, 0);
    const std::vector<Word> first = words("prog.dap");
    const std::string once = readFile(dir_ / "prog.dlo");
    // rfind at position 0 is a prefix test. The body is kept as it was, and exactly one newline is
    // added before the signature so that it starts its own line.
    ASSERT_EQ(once.rfind(body + "\n// SIGNATURE ", 0), 0u) << once;
    EXPECT_EQ(once.size(), body.size() + 1 + 22);
    // Packed again, the last memory word and the signature stay as they were.
    ASSERT_EQ(run({"prog"}).exitCode, 0);
    EXPECT_EQ(readFile(dir_ / "prog.dlo"), once);
    EXPECT_EQ(words("prog.dap"), first);
    // A tagged code run: the tag, address 0, length 1, then the 32-bit value 00000001 as high word
    // 0 and low word 1.
    EXPECT_EQ(std::vector<Word>(first.begin(), first.begin() + 5), (std::vector<Word>{0xFFF1, 0, 1, 0, 1}));
}

TEST_F(Dorpac2, TaggedRunsStopAtPagesAndDataSplitsAt0x8000) {
    writeFile(dir_ / "prog.dlo", dlo(0,
                                     "CODE 0FFE 11112222\nCODE 0FFF 33334444\nCODE 1000 55556666\n"
                                     "CODE 1001 77778888\n\nDATA 7FFF 000001\nDATA 8000 FFFFFF\n"));
    ASSERT_EQ(run({"-legacy", "prog"}).exitCode, 0);
    const std::vector<Word> w = words("prog.dap");
    // The first run covers 0x0FFE and 0x0FFF and holds both high halves before both low halves,
    // and 0x1000 starts a new run. DATA below 0x8000 uses 0xFFF2 with its own address. DATA at
    // 0x8000 uses 0xFFF3 with address 0x8000 - 0x8000 = 0. Each 24-bit value takes two words, so
    // FFFFFF becomes 0x00FF, 0xFFFF.
    const std::vector<Word> expected{0xFFF1, 0x0FFE, 2,      0x1111, 0x3333, 0x2222, 0x4444, 0x1000,
                                     2,      0x5555, 0x7777, 0x6666, 0x8888, 0xFFF2, 0x7FFF, 1,
                                     0x0000, 0x0001, 0xFFF3, 0x0000, 1,      0x00FF, 0xFFFF, 0xFFF5};
    ASSERT_GE(w.size(), expected.size());
    EXPECT_EQ(std::vector<Word>(w.begin(), w.begin() + std::ptrdiff_t(expected.size())), expected);
    // The -legacy listings give each value as "@address value" in input order. Data at or above
    // 0x8000 goes to .dm2 and keeps its full address.
    EXPECT_EQ(readFile(dir_ / "prog.dm1"), "@7FFF 000001\n");
    EXPECT_EQ(readFile(dir_ / "prog.dm2"), "@8000 FFFFFF\n");
    EXPECT_EQ(readFile(dir_ / "prog.pm").substr(0, 14), "@0FFE 11112222");
}

TEST_F(Dorpac2, TypedRecords) {
    writeFile(dir_ / "prog.dlo", dlo(2,
                                     "CODE 0FFE 11112222\nCODE 0FFF 33334444\nCODE 1000 55556666\n"
                                     "CODE 1001 77778888\n\nDATA 0010 123456\nDATA 0011 ABCDEF\n"
                                     "DATA 0012 000007\n"));
    ASSERT_EQ(run({"-nozero", "prog"}).exitCode, 0);
    const std::vector<Word> w = words("prog.dap");
    // Unlike the tagged runs, one type 1 record spans 0x0FFE to 0x1001. Its length 9 is the
    // address word plus four values of two words each, each high half followed by its low half.
    // The type 2 record packs the three 24-bit values as nine bytes, high byte first, into 0x1234
    // 0x56AB 0xCDEF 0x0000 0x0700, then one more zero word. The address plus six words gives
    // length 7.
    const std::vector<Word> expected{0x0002, 0x0100, 9,      0x0FFE, 0x1111, 0x2222, 0x3333, 0x4444,
                                     0x5555, 0x6666, 0x7777, 0x8888, 0x0200, 7,      0x0010, 0x1234,
                                     0x56AB, 0xCDEF, 0x0000, 0x0700, 0x0000, 0x0600, 2};
    ASSERT_GE(w.size(), expected.size());
    EXPECT_EQ(std::vector<Word>(w.begin(), w.begin() + std::ptrdiff_t(expected.size())), expected);
    // The image ends with a type 5 header and then a type 0 header, each with length 0.
    EXPECT_EQ(std::vector<Word>(w.end() - 4, w.end()), (std::vector<Word>{0x0500, 0, 0x0000, 0}));

    // Without -nozero: the type 7 record, and the zeros stripped.
    ASSERT_EQ(run({"prog"}).exitCode, 0);
    const std::vector<Word> stripped = words("prog.dap");
    // Word 0 is the DSP version word. The type 7 record follows it, with length 1 and the value
    // 0x0007.
    EXPECT_EQ(std::vector<Word>(stripped.begin() + 1, stripped.begin() + 4), (std::vector<Word>{0x0700, 1, 0x0007}));

    // With -b: the boot preamble and a container spanning up to its type 0 header.
    ASSERT_EQ(run({"-b", "prog"}).exitCode, 0);
    const std::vector<Word> boot = words("prog.dap");
    EXPECT_EQ(boot[1], 0x0100);
    EXPECT_EQ(boot[2], 55);
    // Steps past the version word, the 55-word type 1 record with its two header words, the next
    // 117-word record with its header, and the container's own header. p is the index just after
    // the container's length word.
    const std::size_t p = 1 + 2 + 55 + 2 + 117 + 2;
    EXPECT_EQ(boot[p - 2] & 0xFF00, 0x0300);
    // The container's length counts from p. With closing = p + length, the type 0 header and its
    // length word are the last two words inside, and the type 5 header comes right after.
    const std::size_t closing = p + boot[p - 1];
    EXPECT_EQ(boot[closing - 2], 0x0000);  // the type 0 header ends the container
    EXPECT_EQ(boot[closing], 0x0500);
}

TEST(Dorpac2Library, StripZeroWords) {
    struct Case {
        std::vector<std::uint32_t> values;
        std::vector<std::uint16_t> kept;
    };
    // Each case gives the values at addresses 0, 1, 2, … and the addresses that survive. Leading
    // and trailing zeros go, and so does a run of three zeros between values. A run of two zeros
    // between values stays, and an all-zero map ends empty.
    const std::vector<Case> cases = {
        {{0, 0, 5, 0, 0, 0, 7, 0}, {2, 6}},
        {{5, 0, 0, 7}, {0, 1, 2, 3}},
        {{0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        imagetools::MemoryMap map;
        for (std::size_t k = 0; k < c.values.size(); ++k)
            map[std::uint16_t(k)] = c.values[k];
        imagetools::StripZeroWords(map);
        std::vector<std::uint16_t> kept;
        // MemoryMap iterates in address order, so kept comes out ascending.
        for (const auto& entry : map)
            kept.push_back(entry.first);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(Dorpac2, FlashSegments) {
    // DEBUG fields are separated by \a. The two address symbols give 4096 for the boot segment and
    // 8192 for CODE.flash.code, and both values reappear in the 0xFFF4 index.
    std::string body =
        "DEBUG $boot.address\ac\a0\a4096\nDEBUG $flash.code.address\ac\a0\a8192\n\n"
        "CODE.flash.code 0000 01020304\nCODE.flash.code 0001 05060708\n\n"
        "FLASHboot 0000 FF8000\nFLASHboot 0001 000123\n";
    writeFile(dir_ / "prog.dlo", dlo(1, body));
    // The second argument is a prefix, so segment files become seg000, seg001, … and the packed
    // image becomes segprog.dap.
    const auto r = run({"prog", "seg"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Areas in name order: CODE.flash.code first.
    EXPECT_EQ(readFile(dir_ / "seg000"),
              "# Contents of segment CODE.flash.code\r\n@0000   0102\r\n@0001   0304\r\n"
              "@0002   0506\r\n@0003   0708\r\n");
    // FF8000 is written as 8000 without any warning, while 012345 further down is cut with one.
    EXPECT_EQ(readFile(dir_ / "seg001"),
              "# Contents of segment FLASHboot\r\n#!ALIGN 4096\r\n@0000   8000\r\n"
              "@0001   0123\r\n");
    EXPECT_TRUE(fs::exists(dir_ / "segprog.dap"));
    const std::vector<Word> w = words("segprog.dap");
    // The index lists the segments in the same name order: 0xFFF4, 0, the count 2, then each
    // segment's address symbol value.
    const std::vector<Word> index{0xFFF4, 0, 2, 8192, 4096};
    EXPECT_NE(std::search(w.begin(), w.end(), index.begin(), index.end()), w.end());

    // A value cut to fit fails the run after its warning.
    writeFile(dir_ / "cut.dlo", dlo(1, "DEBUG $boot.address\ac\a0\a1\n\nFLASHboot 0000 012345\n"));
    // Without a prefix the segment files are named 000, 001, ….
    const auto cut = run({"cut"});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err, "Warning: values in segment have ben truncated FLASHboot\n");
    // The segment file is still written, with the value cut to its low 16 bits, before the run
    // reports failure.
    EXPECT_EQ(readFile(dir_ / "000"), "# Contents of segment FLASHboot\r\n#!ALIGN 4096\r\n@0000   2345\r\n");
    // A failing run leaves its input byte for byte: no signature line.
    EXPECT_EQ(readFile(dir_ / "cut.dlo"), dlo(1, "DEBUG $boot.address\ac\a0\a1\n\nFLASHboot 0000 012345\n"));
}

TEST_F(Dorpac2, Failures) {
    // rel has a relocatable segment without its address symbol, abs has a flash segment without
    // one, and holes has a segment with addresses 0 and 2 but not 1.
    writeFile(dir_ / "rel.dlo", dlo(1, "CODE.flash.code 0000 01020304\n"));
    writeFile(dir_ / "abs.dlo", dlo(1, "FLASHboot 0000 000001\n"));
    writeFile(dir_ / "holes.dlo", dlo(1, "DEBUG $boot.address\ac\a0\a1\n\nFLASHboot 0000 1\nFLASHboot 0002 2\n"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"rel"}, "Can't find symbol '$flash.code.address' for relocatable segment 'CODE.flash.code'\n"},
        {{"abs"}, "Can't find symbol '$flash.boot.address' for flash segment 'boot'\n"},
        {{"holes"}, "Segment 'FLASHboot' has holes in it.\n"},
        {{"missing"}, "File: missing.dlo not found\n"},
        {{"a", "b", "c", "d"}, "Error : Unrecognised input : c d \n"},
    };
    for (const Case& c : cases) {
        // A file that does not exist gives an empty before, and such cases skip the comparison of
        // the input.
        const std::string before = std::filesystem::exists(dir_ / (c.args[0] + ".dlo"))
                                       ? readFile(dir_ / (c.args[0] + ".dlo"))
                                       : std::string();
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        if (!before.empty()) {
            EXPECT_EQ(readFile(dir_ / (c.args[0] + ".dlo")), before) << c.args[0] << ": the input is left as it was";
        }
    }
    const auto version = run({"-version"});
    EXPECT_EQ(version.exitCode, 1);
    // -version prints on standard output yet still exits 1, and only the start of that output is
    // checked.
    EXPECT_EQ(version.out.rfind("dorpac2 from Tarnkit 4.1-Release.\n", 0), 0u);
}

TEST_F(Dorpac2, SymbolFileAndListingsOfTheTypedFormat) {
    // Symbols come from four-field DEBUG records only; every DEBUG record is a
    // symbol line; DEBUGX is no DEBUG record.
    writeFile(dir_ / "prog.dlo",
              dlo(2,
                  "DEBUG\tconst\ac\a0\a70000\nDEBUG line\a1\a2\a3\a4\nDEBUGX skipped\a1\a2\a3\n"
                  "DEBUG $boot.address\ac\a0\a12\n\nDATA 0000 000000\nDATA 0001 000005\nDATA 0002 000000\n"
                  "DATA 8000 000000\nFLASHboot 0000 000001\n"));
    // An unknown dash option does not fail the run, and "pre" prefixes both the segment file and
    // the packed image.
    const auto r = run({"-legacy", "-ignored", "prog", "pre"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each line starting with DEBUG and then a tab or a space goes to .dsm with that prefix
    // removed, whatever its field count. The 70000 value and the five-field line are kept as text.
    EXPECT_EQ(readFile(dir_ / "prog.dsm"), "const\ac\a0\a70000\nline\a1\a2\a3\a4\n$boot.address\ac\a0\a12\n");
    // The listings are written before the zeros are stripped.
    EXPECT_EQ(readFile(dir_ / "prog.dm1"), "@0000 000000\n@0001 000005\n@0002 000000\n");
    EXPECT_EQ(readFile(dir_ / "prog.dm2"), "@8000 000000\n");
    // With no CODE records the program listing is still written, but it is empty.
    EXPECT_EQ(readFile(dir_ / "prog.pm"), "");
    EXPECT_TRUE(fs::exists(dir_ / "pre000"));

    const std::vector<Word> w = words("preprog.dap");
    // Version, type 7, the one data value left (0x000005 at 1, paired with 0),
    // the flash segment's name record, signature, type 5 and type 0.
    const std::vector<Word> expected{0x0002, 0x0700, 1, 0x0007, 0x0200, 4,   0x0001, 0x0000, 0x0500,
                                     0x0000, 0x0400, 4, 12,     '0',    '0', '0',    0x0600, 2};
    // Two more words sit between the expected start and the four closing words.
    ASSERT_EQ(w.size(), expected.size() + 2 + 4);
    EXPECT_EQ(std::vector<Word>(w.begin(), w.begin() + std::ptrdiff_t(expected.size())), expected);
    EXPECT_EQ(std::vector<Word>(w.end() - 4, w.end()), (std::vector<Word>{0x0500, 0, 0x0000, 0}));
}

TEST_F(Dorpac2, LargeSegmentsAndHighCode) {
    std::string body = "DEBUG $flash.big.address\ac\a0\a1\nDEBUG $flash.small.address\ac\a0\a2\n\n";
    char line[40];
    // FLASHbig holds 4097 values, one more than FLASHsmall's 4096. CODE sits at the last two
    // addresses, 0xFFFE and 0xFFFF.
    for (unsigned k = 0; k < 4097; ++k) {
        std::snprintf(line, sizeof line, "FLASHbig %04X %06X\n", k, k & 0x7FFF);
        body += line;
    }
    for (unsigned k = 0; k < 4096; ++k) {
        std::snprintf(line, sizeof line, "FLASHsmall %04X 000001\n", k);
        body += line;
    }
    body += "CODE FFFE 00000001\nCODE FFFF 00000002\n";
    writeFile(dir_ / "prog.dlo", dlo(0, body));
    const auto r = run({"prog"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The 4097-word segment gets no #!ALIGN line, while the 4096-word one gets #!ALIGN 4096.
    EXPECT_EQ(readFile(dir_ / "000").substr(0, 44), "# Contents of segment FLASHbig\r\n@0000   0000");
    EXPECT_EQ(readFile(dir_ / "001").substr(0, 48), "# Contents of segment FLASHsmall\r\n#!ALIGN 4096\r\n");
    const std::vector<Word> w = words("prog.dap");
    // CODE at FFFE and FFFF forms one run: both high halves are 0, then come the low halves 1 and
    // 2. The 0xFFF4 index follows with addresses 1 and 2, taken from the symbols.
    const std::vector<Word> code{0xFFF1, 0xFFFE, 2, 0x0000, 0x0000, 0x0001, 0x0002, 0xFFF4, 0, 2, 1, 2};
    EXPECT_EQ(std::vector<Word>(w.begin(), w.begin() + std::ptrdiff_t(code.size())), code);
}

TEST_F(Dorpac2, FilesThatCannotBeWritten) {
    writeFile(dir_ / "plain.dlo", dlo(1, "CODE 0000 00000001\n"));
    writeFile(dir_ / "seg.dlo", dlo(1, "DEBUG $boot.address\ac\a0\a1\n\nFLASHboot 0000 000001\n"));
    // A directory named plain.pm means the -legacy listing cannot be created as a file.
    fs::create_directories(dir_ / "plain.pm");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"plain", "no/such/"}, "Error writing to no/such/plain.dap\n"},
        {{"seg", "no/such/"}, "Error writing contents of 'FLASHboot' to 'no/such/000'\n"},
        {{"-legacy", "plain"}, "Unable to write to plain.pm\n"},
    };
    for (const Case& c : cases) {
        const std::string before = std::filesystem::exists(dir_ / (c.args[0] + ".dlo"))
                                       ? readFile(dir_ / (c.args[0] + ".dlo"))
                                       : std::string();
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        if (!before.empty()) {
            EXPECT_EQ(readFile(dir_ / (c.args[0] + ".dlo")), before) << c.args[0] << ": the input is left as it was";
        }
    }
}

TEST(Dorpac2Library, LineDigestTakesSignExtendedCharactersAndCutsLongLines) {
    auto digestOf = [](const std::string& line) {
        imagetools::LineDigest d;
        d.addLine(line);
        return d.value();
    };
    const std::string longLine(70000, 'x');
    // 70000 - 65536 = 4464, so a line's length counts modulo 65536 and these two lines digest
    // alike. A 65536-character line digests as the empty one does.
    EXPECT_EQ(digestOf(longLine), digestOf(std::string(4464, 'x')));
    // Bytes above 0x7F must still give distinct digests, so 0x80 and 0x81 differ.
    EXPECT_NE(digestOf("\x80"), digestOf("\x81"));
    EXPECT_EQ(digestOf(""), digestOf(std::string(65536, 'y')));
}

}  // namespace
