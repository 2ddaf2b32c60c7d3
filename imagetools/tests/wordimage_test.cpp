// Word images and word-image text files: the read grammar, gaps, alignment,
// the writer's layout and line ends, binary form, trap information, insertion.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "imagetools/wordimagefile.h"
#include "testsupport/process.h"
#include "testprint.h"

using namespace imagetools;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Copies the image's words into a plain vector so they compare directly with the std::vector<Word>
// lists the tests expect.
std::vector<Word> wordsOf(const WordImageFile& f) { return f.words().data(); }

// Renders the image as word-image text into a string, so a test can compare the writer's layout
// character by character for a given base address and address digit count.
std::string written(const WordImageFile& f, std::int32_t base, int digits) {
    std::ostringstream out;
    f.write(out, base, digits);
    return out.str();
}

// By default the lower bound is -1 and the upper bound is 0x7FFFFFF, which lets every address
// through. The parse result is handed back through `base` only when a pointer is given. That
// result is the first kept address, or -1 on a failed read.
WordImageFile parsed(const std::string& text, std::int32_t low = -1, std::int32_t high = 0x7FFFFFF,
                     std::int32_t* base = nullptr) {
    WordImageFile f;
    std::istringstream in(text);
    const std::int32_t b = f.parse(in, low, high);
    if (base)
        *base = b;
    return f;
}

}  // namespace

TEST(WordVector, Operations) {
    WordVector v{1, 2, 3};
    v.append(WordVector{4, 5});
    EXPECT_EQ(v.size(), 5u);
    // Five words at two bytes each give 10.
    EXPECT_EQ(v.byteSize(), 10u);
    v.setWord(9, 7);  // ignored
    EXPECT_EQ(v, (WordVector{1, 2, 3, 4, 5}));
    EXPECT_EQ(v.word(100), 0);  // past the end reads 0, never out of bounds
    EXPECT_EQ(v.slice(1, 3), (WordVector{2, 3}));
    // An empty range gives an empty vector, and so does a range whose end passes size 5 (2..6).
    // Such a range is not clipped to the end.
    EXPECT_EQ(v.slice(3, 3), WordVector{});
    EXPECT_EQ(v.slice(2, 6), WordVector{});
    EXPECT_EQ(v.slice(5, 6), WordVector{});
    EXPECT_EQ(v.xorChecksum(0, 5), 1 ^ 2 ^ 3 ^ 4 ^ 5);
    // A range holding no words checksums to 0, the identity of XOR.
    EXPECT_EQ(v.xorChecksum(2, 0), 0);

    WordVector ins{1, 2};
    // Inserting at index 1 puts the words before the old second word. An index past the end (100)
    // appends instead.
    ins.insertWords(1, WordVector{9, 9});
    ins.insertWords(100, WordVector{8});
    EXPECT_EQ(ins, (WordVector{1, 9, 9, 2, 8}));

    WordVector ow{1, 2};
    // Words that run past the end lengthen the vector. Here {1,2} with three words at index 1
    // gives four words.
    ow.overwrite(1, WordVector{7, 7, 7});
    EXPECT_EQ(ow, (WordVector{1, 7, 7, 7}));
    ow.overwrite(10, WordVector{5});  // clipped to the end
    EXPECT_EQ(ow, (WordVector{1, 7, 7, 7, 5}));
    // An empty overwrite leaves the size unchanged.
    ow.overwrite(0, WordVector{});
    EXPECT_EQ(ow.size(), 5u);

    WordVector z;
    z.appendZeros(2);
    // A word of ones is 0xFFFF, the same value the reader puts into gaps.
    z.appendOnes(1);
    EXPECT_EQ(z, (WordVector{0, 0, 0xFFFF}));

    WordVector t;
    t.appendTestPattern(3);
    // NOT(k XOR (k << 8)): 0xFFFF, NOT 0x0101, NOT 0x0202.
    EXPECT_EQ(t, (WordVector{0xFFFF, 0xFEFE, 0xFDFD}));
}

struct GrammarCase {
    const char* what;
    std::string text;
    std::int32_t low;
    std::int32_t high;
    std::int32_t base;
    std::vector<Word> words;
    // Each gap is the first and last index of its filler words, not an address. For example, @1
    // followed by @4 leaves indices 2 and 3 filled with 0xFFFF, recorded as {2, 3}.
    std::vector<GapRecord> gaps;
};

TEST(WordImageFile, ReadGrammar) {
    // With no data, base is -1 unless a low bound is given; then base equals low. An address below
    // low is dropped, and indices count from low, so @8003 after @8001 leaves gap {1,1}. Reaching
    // high (5) ends the read, so the later @1 is ignored. Addresses keep their low 32 bits
    // (@100000005 gives 5), so @FFFFFFF0 is negative and falls below -1. Words keep their low 16
    // bits (123456789 gives 0x6789).
    const std::vector<GrammarCase> cases = {
        {"header only", "// a\n// b\n", -1, 0x7FFFFFF, -1, {}, {}},
        {"header only, low bound", "// a\n", 0x8001, 0x7FFFFFF, 0x8001, {}, {}},
        {"gap between 1 and 4",
         "@0 1111\n@1 2222\n@4 5555\n",
         -1,
         0x7FFFFFF,
         0,
         {0x1111, 0x2222, 0xFFFF, 0xFFFF, 0x5555},
         {{2, 3}}},
        {"comments, blank and malformed lines",
         "@10 abcd // c\n\n// x\n@ 1234\n@11x 5\n@12 zz\n@11\t0001 rest\n",
         -1,
         0x7FFFFFF,
         0x10,
         {0xABCD, 0x0001},
         {}},
        {"vekasmzyk code table line",
         "@000100    00ab \t//        [a.asm:00001] ld r0\n@000101    00cd\n",
         -1,
         0x7FFFFFF,
         0x100,
         {0x00AB, 0x00CD},
         {}},
        {"address alone takes the next line's word",
         "@20\n  4321 ignored words\n@21 0001\n",
         -1,
         0x7FFFFFF,
         0x20,
         {0x4321, 0x0001},
         {}},
        {"address alone before another data line", "@20\n@21 0001\n", -1, 0x7FFFFFF, 0x21, {0x0001}, {}},
        {"word keeps its low 16 bits", "@0 123456789\n", -1, 0x7FFFFFF, 0, {0x6789}, {}},
        {"more than eight address digits wrap", "@100000005 1\n", -1, 0x7FFFFFF, 5, {1}, {}},
        {"below low is skipped", "@8000 1\n@8001 2\n@8003 3\n", 0x8001, 0x7FFFFFF, 0x8001, {2, 0xFFFF, 3}, {{1, 1}}},
        {"first kept above low leaves a leading gap",
         "@8003 3\n",
         0x8001,
         0x7FFFFFF,
         0x8001,
         {0xFFFF, 0xFFFF, 3},
         {{0, 1}}},
        {"high stops reading, later lines too", "@0 1\n@5 2\n@1 3\n", -1, 5, 0, {1}, {}},
        {"negative addresses are below -1", "@FFFFFFF0 1\n@2 2\n", -1, 0x7FFFFFF, 2, {2}, {}},
    };
    // Each check carries the case's `what`, so a failure names its case. Every case must also
    // leave readError empty.
    for (const GrammarCase& c : cases) {
        std::int32_t base = 0;
        const WordImageFile f = parsed(c.text, c.low, c.high, &base);
        EXPECT_EQ(base, c.base) << c.what;
        EXPECT_EQ(wordsOf(f), c.words) << c.what;
        EXPECT_EQ(f.gaps(), c.gaps) << c.what;
        EXPECT_TRUE(f.readError().empty()) << c.what;
    }
}

TEST(WordImageFile, HeaderAndAlignment) {
    // CR LF input is read into an LF-only header. The first #!ALIGN gives the alignment, read as
    // -12 with the trailing "xyz" ignored. The second #!ALIGN 4 does not change it.
    const WordImageFile f = parsed("// one\r\n#!ALIGN  -12xyz\r\n\r\n#!ALIGN 4\r\n@0 1\r\n");
    EXPECT_EQ(f.alignment(), -12);
    // The first alignment line leaves an empty line; later ones stay.
    EXPECT_EQ(f.header(), "// one\n\n\n#!ALIGN 4\n");
}

TEST(WordImageFile, RepeatedOrBackwardAddressIsAnErrorWithItsLine) {
    struct Case {
        const char* text;
        std::int32_t low;
        const char* line;
    } cases[] = {
        {"// h\n@5 1\n@3 2\n", -1, "line 3: data address 00000003 "},
        {"@5 1\n@6 2\n\n@6 3\n", -1, "line 4: data address 00000006 "},
        {"@8001 1\n@8005 2\n@8003 3\n", 0x8001, "line 3: data address 00008003 "},
        {"@7 1\n@8\n 2\n@8 3\n", -1, "line 4: data address 00000008 "},
    };
    // The pre-seeded word 0x1234 shows that a failed parse keeps what was held before. Line
    // numbers count comment and blank lines. The address is printed as eight hex digits. The low
    // bound does not excuse a backward address (@8003 after @8005). An address alone followed by
    // its word on the next line still counts, so the later @8 repeats it.
    for (const Case& c : cases) {
        WordImageFile f;
        f.words().append(0x1234);
        std::istringstream in(c.text);
        // A failed parse returns -1 rather than an address.
        EXPECT_EQ(f.parse(in, c.low, 0x7FFFFFF), -1) << c.text;
        EXPECT_EQ(f.readError(), std::string(c.line) + "repeats or goes backwards") << c.text;
        // Nothing of the failed read stays.
        EXPECT_EQ(wordsOf(f), std::vector<Word>{0x1234}) << c.text;
        EXPECT_EQ(f.header(), "") << c.text;
    }
}

TEST(WordImageFile, ParseAppendsToWhatIsThere) {
    // A second parse follows the words already held; its own addresses
    // still have to ascend.
    WordImageFile f;
    std::istringstream first("@0 1111\n@1 2222\n");
    ASSERT_EQ(f.parse(first, -1, 0x7FFFFFF), 0);
    // No gap is filled between 0x2222 and 0x3333, although the addresses jump from 1 to 0x40. The
    // result 0x40 is this parse's own first address, and the header becomes this parse's header
    // alone.
    std::istringstream second("// more\n@40 3333\n@41 4444\n");
    EXPECT_EQ(f.parse(second, -1, 0x7FFFFFF), 0x40);
    EXPECT_TRUE(f.readError().empty()) << f.readError();
    EXPECT_EQ(wordsOf(f), (std::vector<Word>{0x1111, 0x2222, 0x3333, 0x4444}));
    EXPECT_EQ(f.header(), "// more\n");
}

TEST(WordImageFile, UnreadableFileIsNotOpened) {
    TempDir dir;
    // A directory named like an image file cannot be read. read returns -1, no words are taken,
    // and firstAddress also gives -1.
    std::filesystem::create_directory(dir / "folder.app");
    WordImageFile f;
    EXPECT_EQ(f.read(dir / "folder.app", 0x8001, 0x7FFFFFF), -1);
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(WordImageFile::firstAddress(dir / "folder.app"), -1);
}

TEST(WordImageFile, RoundTripWithCrLfAndLfInputs) {
    const std::string body = "// Title\n#!ALIGN 8\n// after\n@8001   4249 // first\n@8002 abcd\nnot data\n@8005 0001\n";
    // In the writer's output, comments after data words are dropped, as is the "not data" line.
    // #!ALIGN moves to the end of the header and leaves an empty line where it stood. Addresses
    // get six digits, and words four upper-case hex digits after three blanks. The gap between
    // 8002 and 8005 is not written.
    const std::string expected = "// Title\n\n// after\n#!ALIGN 8\n@008001   4249\n@008002   ABCD\n@008005   0001\n";
    std::string crlf;
    // Builds the same text with CR LF line ends, so both inputs must read alike.
    for (char c : body) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    for (const std::string& input : {body, crlf}) {
        TempDir dir;
        writeFile(dir / "in.app", input);
        WordImageFile f;
        EXPECT_EQ(f.read(dir / "in.app", 0x8001, 0x7FFFFFF), 0x8001);
        EXPECT_EQ(written(f, 0x8001, 6), expected);
        // Writing to a file ends each line with CR LF, while write() to a stream gives LF, as the
        // comparison below checks.
        EXPECT_TRUE(f.writeFile(dir / "out.app", 0x8001, 6));
        std::string expectedCrLf;
        for (char c : expected) {
            if (c == '\n')
                expectedCrLf += '\r';
            expectedCrLf += c;
        }
        EXPECT_EQ(readFile(dir / "out.app"), expectedCrLf);
        // Reading the written file back gives the same image.
        WordImageFile again;
        EXPECT_EQ(again.read(dir / "out.app", 0x8001, 0x7FFFFFF), 0x8001);
        EXPECT_EQ(again.words(), f.words());
        EXPECT_EQ(again.gaps(), f.gaps());
        EXPECT_EQ(again.alignment(), 8);
    }
}

TEST(WordImageFile, GapsAreLeftOutByTheWriter) {
    // Addresses 0, 1 and 4 give five words; indices 2 and 3 are gap fillers.
    const WordImageFile f = parsed("@0 1\n@1 2\n@4 5\n");
    EXPECT_EQ(written(f, 0, 4), "@0000   0001\n@0001   0002\n@0004   0005\n");
    EXPECT_FALSE(f.isDefined(2));
    EXPECT_FALSE(f.isDefined(3));
    EXPECT_TRUE(f.isDefined(4));
    // Index 5 is past the last word, so it is not defined either.
    EXPECT_FALSE(f.isDefined(5));
}

TEST(WordImageFile, WriterAddressDigits) {
    struct Case {
        std::int32_t base;
        int digits;
        const char* line;
    } cases[] = {
        {0x8001, 6, "@008001   4249\n"},
        {0x123456, 4, "@3456   4249\n"},  // cut to its low digits
        {0x12345678, 8, "@12345678   4249\n"},
        {0x5, 1, "@5   4249\n"},
        {0x5, 0, "@5   4249\n"},  // at least one digit
        {0x5, 12, "@000000000005   4249\n"},  // zero-padded, never overflowing
        {-1, 8, "@FFFFFFFF   4249\n"},
    };
    for (const Case& c : cases) {
        // A one-word image, so each case shows a single address line.
        WordImageFile f(WordVector{0x4249});
        EXPECT_EQ(written(f, c.base, c.digits), c.line) << c.digits;
    }
}

TEST(WordImageFile, FirstAddress) {
    TempDir dir;
    // firstAddress skips the malformed "@zz" line. An address standing alone (0012) counts as the
    // first one even without a word on its line.
    writeFile(dir / "a.vpv", "// h\n@zz 1\n@0012\n@0013 4\n");
    EXPECT_EQ(WordImageFile::firstAddress(dir / "a.vpv"), 0x12);
    writeFile(dir / "b.vpv", "// nothing\n");
    EXPECT_EQ(WordImageFile::firstAddress(dir / "b.vpv"), -1);
    EXPECT_EQ(WordImageFile::firstAddress(dir / "missing.vpv"), -1);
    WordImageFile f;
    // A missing file gives -1 but leaves readError empty, unlike a parse that fails.
    EXPECT_EQ(f.read(dir / "missing.vpv", -1, 0x7FFFFFF), -1);
    EXPECT_TRUE(f.readError().empty());
}

TEST(WordImageFile, WriteBinaryAppends) {
    TempDir dir;
    writeFile(dir / "out.bin", "X");
    WordImageFile f(WordVector{0x1234, 0xABCD});
    f.setHeader("// not written\n");
    ASSERT_TRUE(f.writeBinary(dir / "out.bin"));
    // Bytes are appended after the existing "X": the word count 2 as four big-endian bytes, then
    // each word big-endian. The header is not written.
    EXPECT_EQ(readFile(dir / "out.bin"), std::string("X\0\0\0\x02\x12\x34\xAB\xCD", 9));
}

TEST(WordImageFile, TrapInfo) {
    WordImageFile f;
    f.setHeader("// x\n");
    // Each call appends a "#!TRAP_INFO " line to the header in call order; a repeated number is
    // kept as a second line.
    f.addTrapInfo("3 the third set");
    f.addTrapInfo("12 twelve");
    f.addTrapInfo("3 again three");
    f.addTrapInfo("7");
    EXPECT_EQ(f.header(),
              "// x\n#!TRAP_INFO 3 the third set\n#!TRAP_INFO 12 twelve\n#!TRAP_INFO 3 again three\n#!TRAP_INFO 7\n");
    std::string out = "start\n";
    // findTrapInfo appends, after whatever `out` holds, the text following the number of every
    // matching line, each ending with LF.
    f.findTrapInfo(3, out);
    EXPECT_EQ(out, "start\nthe third set\nagain three\n");
    out.clear();
    f.findTrapInfo(7, out);
    // A number with no text gives an empty line.
    EXPECT_EQ(out, "\n");
    out.clear();
    f.findTrapInfo(4, out);
    // No matching number leaves `out` unchanged.
    EXPECT_EQ(out, "");
}

TEST(WordImageFile, InsertImage) {
    const WordImageFile block(WordVector{0xA, 0xB});
    struct Case {
        const char* what;
        std::uint32_t at;
        int result;
        std::vector<GapRecord> gaps;
    } cases[] = {
        {"fills the gap exactly", 2, 0, {{6, 8}}},
        {"at the gap's first index", 6, 0, {{2, 3}, {8, 8}}},
        {"at the gap's last indices", 7, 0, {{2, 3}, {6, 6}}},
        {"inside a gap", 3, 1, {{2, 3}, {6, 8}}},  // does not fit: 3..4 crosses the gap's end
        {"over defined words", 0, 1, {{2, 3}, {6, 8}}},
        {"beyond the end", 12, 0, {{2, 3}, {6, 8}, {10, 11}}},
        {"right at the end", 10, 0, {{2, 3}, {6, 8}}},
    };
    for (const Case& c : cases) {
        // The words sit at indices 0..9. Inserting two words at 3 returns 1 because index 4 is
        // defined. At 6 the gap shrinks to {8,8}. At 12 the image grows with fillers at indices 10
        // and 11, which become a new gap. At 10 the words are appended with no gap.
        WordImageFile f = parsed("@0 1\n@1 1\n@4 1\n@5 1\n@9 1\n");  // gaps (2,3) and (6,8)
        EXPECT_EQ(f.gaps(), (std::vector<GapRecord>{{2, 3}, {6, 8}})) << c.what;
        EXPECT_EQ(f.insertImage(block, c.at), c.result) << c.what;
        EXPECT_EQ(f.gaps(), c.gaps) << c.what;
        // A result of 0 means inserted; only then must the two words be found at `at`.
        if (c.result == 0) {
            EXPECT_EQ(f.word(c.at), 0xA) << c.what;
            EXPECT_EQ(f.word(c.at + 1), 0xB) << c.what;
        }
    }
}

TEST(WordImageFile, ReadsVekAssemblerTables) {
    // The code and constant tables exactly as the Vek assembler lays them out.
    const std::string codeTable =
        "// Version      : vekasmzyk from Tarnkit 4.1-Release\r\n"
        "// Title        : \"Code Table\"\r\n"
        "// Date         : Sat Dec 12 13:00:00 2026\r\n"
        "// Command Line : vekasmzyk demo.asm \r\n"
        "\r\n// Segment CODE\r\n\r\n"
        "\t\t\t\t\t//                [demo.asm:00001] start:\r\n"
        "@000000    1a2b \t//               [demo.asm:00002] ld r0,#1\r\n"
        "@000001    00ff\r\n"
        "@000002    3c4d \t//               [demo.asm:00003] ret\r\n";
    const std::string constantTable =
        "// Version      : vekasmzyk from Tarnkit 4.1-Release\r\n"
        "// Title        : \"Constant Table\"\r\n"
        "// Date         : Sat Dec 12 13:00:00 2026\r\n"
        "// Command Line : vekasmzyk demo.asm \r\n\r\n"
        "// ROM START ADDRESS 4000\r\n// WORDSIZE 16\r\n// BASE HEX : HEX\r\n\r\n"
        "\r\n// Segment CONST\r\n\r\n"
        "@0000 0007 \t//               [demo.asm:00010] dc 7\r\n"
        "@0001 ffff \t//               [demo.asm:00011] ds 1\r\n";
    // Both tables start at address 0. Comment lines before the first data line stay in the header
    // with CR removed, including the tab-led one.
    std::int32_t base = 0;
    const WordImageFile code = parsed(codeTable, -1, 0x7FFFFFF, &base);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(wordsOf(code), (std::vector<Word>{0x1A2B, 0x00FF, 0x3C4D}));
    EXPECT_TRUE(code.header().ends_with("\n// Segment CODE\n\n\t\t\t\t\t//                [demo.asm:00001] start:\n"))
        << code.header();
    const WordImageFile constants = parsed(constantTable, -1, 0x7FFFFFF, &base);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(wordsOf(constants), (std::vector<Word>{0x0007, 0xFFFF}));
}

TEST(WordImageFile, ReadsVekasmzykOwnOutput) {
    // Only where the Vek assembler is built beside the image tools.
    const std::filesystem::path assembler = testsupport::stagedProgram("vekasmzyk");
    // The test skips rather than fails when the assembler is not staged.
    if (!std::filesystem::exists(assembler))
        GTEST_SKIP() << "vekasmzyk is not staged";
    TempDir dir;
    writeFile(dir / "tables.asm", readFile(std::filesystem::path(IMAGETOOLS_FIXTURES) / "vek/tables.asm"));
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    // Running in the temporary folder puts the assembler's tables.vdv and tables.vpv there, where
    // they are read below.
    const auto run = testsupport::runProcess(assembler, {"-quiet", "tables.asm"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    WordImageFile constants;
    EXPECT_EQ(constants.read(dir / "tables.vdv", -1, 0x7FFFFFF), 0);
    EXPECT_EQ(wordsOf(constants), (std::vector<Word>{0x0005, 0x1234, 0xABCD}));
    EXPECT_TRUE(constants.header().starts_with("// Version      : vekasmzyk from Tarnkit 4.1-Release\n"))
        << constants.header();

    WordImageFile code;
    EXPECT_EQ(code.read(dir / "tables.vpv", -1, 0x7FFFFFF), 0x100);
    EXPECT_TRUE(code.readError().empty()) << code.readError();
    EXPECT_EQ(code.size(), 3u);  // LD with its address word, then RTS
    EXPECT_TRUE(code.gaps().empty());
    // Written back and read again, the words stay where they were.
    ASSERT_TRUE(code.writeFile(dir / "again.vpv", 0x100, 6));
    WordImageFile again;
    EXPECT_EQ(again.read(dir / "again.vpv", -1, 0x7FFFFFF), 0x100);
    EXPECT_EQ(again.words(), code.words());
}

namespace {

// A word-image text of every line shape a reader meets, with the words it
// must give by construction: data lines with CR LF and with LF, a tab or
// blanks, upper- and lower-case digits, comments, an address whose word is
// two lines on, malformed and non-data lines, and holes between addresses.
struct ShapedText {
    // The whole file text, CR LF and LF lines mixed.
    std::string text;
    // Every expected word, including the 0xFFFF fillers of each gap.
    std::vector<Word> words;
    std::vector<GapRecord> gaps;
    // The number of lines in `text`, used to predict the line number that an error names.
    std::size_t lines = 0;
};

// `padding` sets the length of one header line, which shifts every later byte; `records` is the
// number of data words.
ShapedText shapedText(std::size_t padding, std::size_t records) {
    ShapedText t;
    auto add = [&t](const std::string& line) {
        t.text += line;
        ++t.lines;
    };
    add("// title\r\n");
    add("// " + std::string(padding, 'h') + "\r\n");
    add("#!ALIGN 4\r\n");
    // The first data address, so the read must return 0x8000.
    std::uint32_t address = 0x8000;
    char line[128];
    for (std::size_t i = 0; i < records; ++i) {
        // i * 7919 cut to 16 bits gives words that vary in all four digits.
        const Word w = static_cast<Word>(i * 7919u);
        // Five line shapes in turn. The first is a full record. The second is an address alone, a
        // blank line, then its word after blanks and a tab with text trailing. The third is a
        // tab-separated lower-case word with a comment. The fourth is a bare address with an LF
        // end. The fifth is two lines that are not records before a record with an unpadded word.
        switch (i % 5) {
        case 0:
            std::snprintf(line, sizeof line, "@%06X   %04X\r\n", unsigned(address), unsigned(w));
            add(line);
            break;
        case 1:
            std::snprintf(line, sizeof line, "@%06X\r\n", unsigned(address));
            add(line);
            add("\r\n");
            // The "@000001 0001" after the word is trailing text on this line, not a record.
            std::snprintf(line, sizeof line, " \t%04x the rest is not read @000001 0001\r\n", unsigned(w));
            add(line);
            break;
        case 2:
            std::snprintf(line, sizeof line, "@%06X\t%04x \t// [a.asm:%05u] ld r0\r\n", unsigned(address), unsigned(w),
                          unsigned(i));
            add(line);
            break;
        case 3:
            std::snprintf(line, sizeof line, "@%X %04X\n", unsigned(address), unsigned(w));
            add(line);
            break;
        default:
            add("not data\r\n");
            add("@zz 1\r\n");
            std::snprintf(line, sizeof line, "@%06X %X\r\n", unsigned(address), unsigned(w));
            add(line);
            break;
        }
        t.words.push_back(w);
        ++address;
        // After every 97th record the address skips 3. For i = 96, 97 words are held, so the gap
        // is {97, 99} and three fillers follow.
        if (i % 97 == 96) {
            t.gaps.push_back(
                {static_cast<std::uint32_t>(t.words.size()), static_cast<std::uint32_t>(t.words.size() + 2)});
            t.words.insert(t.words.end(), 3, 0xFFFF);
            address += 3;
        }
    }
    return t;
}

}  // namespace

TEST(WordImageFile, AFileReadAPieceAtATimeGivesEveryWordWhereverThePiecesEnd) {
    // The reader takes a large file in pieces as it reads; whichever line a
    // piece ends in (a header line, a data line, the lines between an
    // address and its word, a CR before its LF), the image is the same.
    TempDir dir;
    // Each run lengthens the padding line by one, so across 140 runs the later lines end at
    // shifted offsets in the file.
    for (std::size_t padding = 100000; padding < 100000 + 140; ++padding) {
        const ShapedText t = shapedText(padding, 6000);
        writeFile(dir / "t.vpv", t.text);
        WordImageFile f;
        ASSERT_EQ(f.read(dir / "t.vpv", -1, 0x7FFFFFF), 0x8000) << padding;
        ASSERT_TRUE(f.readError().empty()) << f.readError();
        ASSERT_EQ(wordsOf(f), t.words) << padding;
        ASSERT_EQ(f.gaps(), t.gaps) << padding;
        // The header keeps the title and padding lines. #!ALIGN leaves an empty line and is
        // reported through alignment().
        ASSERT_EQ(f.header(), "// title\n// " + std::string(padding, 'h') + "\n\n") << padding;
        ASSERT_EQ(f.alignment(), 4) << padding;
    }
}

TEST(WordImageFile, ALargeFileThatContradictsItselfFailsWithItsLineAndBoundsComeFirst) {
    TempDir dir;
    ShapedText t = shapedText(10, 20000);
    // Address 8000 after 20000 ascending records goes backwards. It is line t.lines + 1, and the
    // error is prefixed with the file path.
    t.text += "@008000 0001\r\n";
    writeFile(dir / "back.vpv", t.text);
    WordImageFile f;
    EXPECT_EQ(f.read(dir / "back.vpv", -1, 0x7FFFFFF), -1);
    EXPECT_EQ(f.readError(), (dir / "back.vpv").string() + ", line " + std::to_string(t.lines + 1) +
                                 ": data address 00008000 repeats or goes backwards");
    // The failed read leaves no words and no header.
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.header(), "");

    // The same contradiction before a line longer than any word image's:
    // the file is refused for its size, as a file that is never parsed.
    t.text += "// " + std::string(WordImageFile::kMaxLineLength, 'x') + "\r\n";
    // The long line comes after the backward address, at t.lines + 2, yet the length error is the
    // one reported.
    writeFile(dir / "long.vpv", t.text);
    EXPECT_EQ(f.read(dir / "long.vpv", -1, 0x7FFFFFF), -1);
    EXPECT_EQ(f.readError(), (dir / "long.vpv").string() + ", line " + std::to_string(t.lines + 2) + ": longer than " +
                                 std::to_string(WordImageFile::kMaxLineLength) + " characters");
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.header(), "");
    // The length error is reported through readError, while unreadable() stays false.
    EXPECT_FALSE(f.unreadable());
}
