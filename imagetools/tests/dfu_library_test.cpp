// Persistent-store text, firmware images, signed file systems and the
// upgrade-file class, tested through the library.
#include <gtest/gtest.h>

#include <cstdio>

#include "imagetools/dfuimage.h"
#include "imagetools/fwimage.h"
#include "imagetools/numbertext.h"
#include "imagetools/psimage.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;
using namespace imagetools;
using testsupport::TempDir;

namespace {

// The fixture root comes from the IMAGETOOLS_FIXTURES macro given at build time; fixture() joins a
// name onto its dfu folder.
const fs::path kDfuLibraryFixtures = fs::path(IMAGETOOLS_FIXTURES) / "dfu";

std::string fixture(const std::string& name) { return (kDfuLibraryFixtures / name).string(); }

// A processor standing in for a signature: 64-word blocks, fixed result words.
class FakeSignature : public BlockProcess {
public:
    // Block size 64 goes to BlockProcess, and the name is what PSImage writes after "; SIGNED
    // BY:". process only counts the full blocks it is handed; finish appends 0xA000 to 0xA03F, so
    // signed output is recognisable by its first words.
    FakeSignature() : BlockProcess(64) { name_ = "test key"; }
    void process(const Word*) override { ++blocks; }
    bool finish(WordVector& out) override {
        for (Word k = 0; k < 64; ++k)
            out.append(static_cast<Word>(0xA000 + k));
        return true;
    }
    void finishRewound(std::uint32_t, WordVector&) override {}
    int blocks = 0;
};

// Feeds words[from..] one at a time and returns the register after finish. As the block-processor
// tests show, the register is the complement of the usual CRC-32 and a stored rewound CRC makes it
// end at 0, so callers compare with 0 to check that a CRC closes the data.
std::uint32_t crcRegisterOf(const WordVector& words, std::uint32_t from) {
    crcgen crc;
    for (std::uint32_t i = from; i < words.size(); ++i)
        crc.feed(words.word(i));
    WordVector out;
    crc.finish(out);
    return crc.crcRegister();
}

// Writes the text to t.psr, overwriting the file of any earlier call in the same folder, and
// parses it into `image`.
PSImage::ParseResult parseText(const TempDir& dir, const std::string& text, PSImage& image) {
    testsupport::writeFile(dir / "t.psr", text);
    return image.parse(dir / "t.psr");
}

}  // namespace

// --- persistent-store text ------------------------------------------------

TEST(PsImage, WordFormSortsKeysAndCountsOrdinaryOnes) {
    TempDir dir;
    PSImage image;
    // Word form traced: a leading 0 word, the count of ordinary keys (2), then one entry per key
    // sorted by key, each as operator, key, length, data: '+' gives 1 (1, 1, 2, 5, 6) and '='
    // gives 2 (2, 2, 1, 0x1234). The text order, 0002 before 0001, is not kept.
    ASSERT_EQ(parseText(dir, "; keys\n&0002 = 1234\n&0001 + 0005 0006\n", image), PSImage::kRead);
    EXPECT_EQ(image.words(), (WordVector{0, 2, 1, 1, 2, 5, 6, 2, 2, 1, 0x1234}));
    EXPECT_EQ(image.lines().size(), 3u);
}

TEST(PsImage, ParseCases) {
    struct Case {
        const char* text;
        PSImage::ParseResult result;
        WordVector words;
        std::uint64_t variant;
    };
    // Worked cases: "12345" splits into four-digit groups, 0x1234 then 0x0005; '-' gives operator
    // 0 and no data; &f002 with four words sets variant() and adds no words, with one word it is
    // unreadable; &f000 sets the leading word, 1 for '-' and 0 for '+'; &F001 data follows the
    // sorted entries raw; a ':' line is not a key.
    const std::vector<Case> cases = {
        {"&0007 = 12345\n", PSImage::kRead, {0, 1, 2, 7, 2, 0x1234, 0x0005}, 0},
        {"&   7   -\r\n", PSImage::kRead, {0, 1, 0, 7, 0}, 0},
        {"&0001 = 1\n&0001 = 2\n", PSImage::kDuplicateKeys, {}, 0},
        {"; only\n# comments\n", PSImage::kNoKeys, {}, 0},
        {"&0003 : 0001\n", PSImage::kNoKeys, {}, 0},
        {"&f002 = 0000 0000 0000 0002\n&0001 = 5\n", PSImage::kRead, {0, 1, 2, 1, 1, 5}, 2},
        {"&f002 = 0001\n&0001 = 5\n", PSImage::kUnreadable, {}, 0},
        {"&f002 = 0000 0000 0000 0002\n&f100 = 5\n", PSImage::kUnreadable, {}, 2},
        {"&f100 = 5\n", PSImage::kRead, {0, 1, 2, 0xF100, 1, 5}, 0},
        {"&f000 -\n&0001 = 5\n", PSImage::kRead, {1, 1, 2, 1, 1, 5}, 0},
        {"&f000 +\n", PSImage::kRead, {0, 0}, 0},
        {"&0002 = 1\n&F001 = aaaa bbbb\n&0001 = 2\n",
         PSImage::kRead,
         {0, 2, 2, 1, 1, 2, 2, 2, 1, 1, 0xAAAA, 0xBBBB},
         0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        PSImage image;
        EXPECT_EQ(parseText(dir, c.text, image), c.result) << c.text;
        EXPECT_EQ(image.words(), c.words) << c.text;
        EXPECT_EQ(image.variant(), c.variant) << c.text;
    }
    // A path that does not exist gives kCannotOpen, a result apart from kUnreadable.
    PSImage missing;
    EXPECT_EQ(missing.parse(dir / "none.psr"), PSImage::kCannotOpen);
}

TEST(PsImage, TextLinesAreWrittenBackAsTheyWereRead) {
    TempDir dir;
    // Mixed line endings, a '#' comment and no final newline: each line keeps its CR, and
    // writeFile ends every line with "\n", so the copy equals the text plus one newline.
    const std::string text = "; CR LF lines\r\n&0001 = 0005\r\n&f001 = 1111\r\n# a comment\n&0002 -";
    PSImage image;
    ASSERT_EQ(parseText(dir, text, image), PSImage::kRead);
    EXPECT_EQ(image.words(), (WordVector{0, 2, 2, 1, 1, 5, 0, 2, 0, 0x1111}));
    EXPECT_EQ(image.lines()[1], "&0001 = 0005\r");
    ASSERT_TRUE(image.writeFile(dir / "back.psr"));
    EXPECT_EQ(testsupport::readFile(dir / "back.psr"), text + "\n");
    // After signing, the old &f001 line is turned into a '#' line with its CR kept; the first 43
    // characters cover the first three lines (15 + 14 + 14).
    FakeSignature signature;
    ASSERT_TRUE(image.sign(signature));
    ASSERT_TRUE(image.writeFile(dir / "signed.psr"));
    EXPECT_EQ(testsupport::readFile(dir / "signed.psr").substr(0, 43),
              "; CR LF lines\r\n&0001 = 0005\r\n#f001 = 1111\r\n");
}

TEST(PsImage, SigningReplacesTheSignatureAndItsLines) {
    TempDir dir;
    PSImage image;
    // signedLength() is 6, the words before the &f001 data; signing keeps those six, drops 0x1111
    // 0x2222 and appends the 64 fake words from index 6.
    ASSERT_EQ(parseText(dir, "&0001 = 0005\n&f001 = 1111 2222\n", image), PSImage::kRead);
    EXPECT_EQ(image.words(), (WordVector{0, 1, 2, 1, 1, 5, 0x1111, 0x2222}));
    EXPECT_EQ(image.signedLength(), 6u);
    FakeSignature signature;
    image.process(signature);
    ASSERT_TRUE(image.sign(signature));
    ASSERT_EQ(image.words().size(), 6u + 64u);
    EXPECT_EQ(image.words().word(6), 0xA000);
    EXPECT_EQ(signature.blocks, 0);  // six words: no full block
    // Two lines are added: the old signature line becomes a '#' comment, then a "; SIGNED BY:"
    // line with the processor's name and a new &f001 line follow; signatureLine() gives that last
    // line's index, 3.
    const auto& lines = image.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "#f001 = 1111 2222");
    EXPECT_EQ(lines[2], "; SIGNED BY: test key");
    EXPECT_EQ(lines[3].substr(0, 17), "&f001 = a000 a001");
    EXPECT_EQ(image.signatureLine(), 3);
}

TEST(PsImage, WordsWrittenBackAsKeyLines) {
    // Words traced: leading 1 writes "&F000 -", count 2, entry (2, 1, 1, 0xAB) writes "&0001 =
    // 00AB", entry (0, 0x10, 0) writes "&0010 -"; the next 64 words form the &F001 line, the last
    // two are left out, and variant 0x1 is written as four words, most significant first.
    WordVector words{1, 2, 2, 0x0001, 1, 0x00AB, 0, 0x0010, 0};
    for (Word k = 0; k < 64; ++k)
        words.append(k);
    words.append(0xC1);  // the CRC of an upgrade-file part, not written
    words.append(0xC2);
    const PSImage image(words, 0x1);
    std::string text;
    ASSERT_TRUE(image.writeWords(text));
    std::string expected = "&F000 -\n&0001 = 00AB\n&0010 -\n&F001 =";
    for (Word k = 0; k < 64; ++k)
        expected += " " + Hex4(k);
    expected += "\n&F002 = 0000 0000 0000 0001\n";
    EXPECT_EQ(text, expected);

    // An entry that runs past the end is refused, and no file is made.
    TempDir dir;
    // The entry (2, 1, 5) claims five data words but only one follows, so both writers fail and
    // writeFile leaves no partial file.
    const PSImage cut(WordVector{0, 1, 2, 1, 5, 0xAAAA}, 0);
    std::string partial;
    EXPECT_FALSE(cut.writeWords(partial));
    EXPECT_FALSE(cut.writeFile(dir / "cut.psr"));
    EXPECT_FALSE(fs::exists(dir / "cut.psr"));
}

// --- signed file systems ----------------------------------------------------

TEST(SignedFileSystem, WrapAddsIdZeroSignatureAndACrcThatClosesTheRegister) {
    SignedFileSystemImage image;
    // read() returns -1 on failure. wrap() fills words 4 to 67 with a zero signature area and sets
    // a CRC so that the register over words 68 to the end comes out at 0, while the wrapped words
    // still read as a file system.
    ASSERT_GT(image.read(fixture("plain.fs"), WordImageFile::kNoLowBound, WordImageFile::kNoHighBound), -1);
    EXPECT_FALSE(image.hasId());
    image.wrap();
    ASSERT_TRUE(image.hasId());
    for (std::uint32_t i = 4; i < 68; ++i)
        EXPECT_EQ(image.word(i), 0) << i;
    EXPECT_EQ(crcRegisterOf(image.words(), 68), 0u);
    EXPECT_TRUE(image.fileSystem().isFileSystem());
}

// --- firmware images --------------------------------------------------------

namespace {

// A constant table with a slot table at 0x100 holding (id, index) pairs and
// the words they point at.
std::string constTable(const std::vector<std::pair<Word, std::vector<Word>>>& slots, std::uint32_t base,
                       std::uint32_t extraWords = 0, std::uint32_t skipTo = 0) {
    // Builds .vdv text: 0x100 zero words, the words 0xD397 0x0102, a table of (id, value) pairs
    // from word 0x102 and two zero words after it. A slot's value is the word index of its data
    // appended at the end, except the layout-clue slot, whose one word is stored in place. One
    // such clue slot alone ends the table at 0x106 words, hence ClueSix pads 0x5000 - 0x106 words
    // to end at 0x5000.
    std::vector<Word> words(0x100, 0);
    words.push_back(0xD397);
    words.push_back(0x0102);
    const std::size_t table = words.size();
    words.resize(table + 2 * slots.size() + 2, 0);
    for (std::size_t k = 0; k < slots.size(); ++k) {
        words[table + 2 * k] = slots[k].first;
        if (slots[k].first == FWImage::kLayoutClueSlot) {
            words[table + 2 * k + 1] = slots[k].second.front();
            continue;
        }
        words[table + 2 * k + 1] = static_cast<Word>(words.size());
        words.insert(words.end(), slots[k].second.begin(), slots[k].second.end());
    }
    // extraWords lengthens the const data with 0x5555 words; skipTo adds one word at a far
    // address, leaving a gap before it. Each address is base plus the word index.
    words.resize(words.size() + extraWords, 0x5555);
    std::string text;
    char line[32];
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::snprintf(line, sizeof line, "@%04X %04X\n", unsigned(base + i), unsigned(words[i]));
        text += line;
    }
    if (skipTo != 0) {
        std::snprintf(line, sizeof line, "@%04X 0001\n", unsigned(skipTo));
        text += line;
    }
    return text;
}

// n words at consecutive six-digit addresses from base, valued 0x100 + i; the cases below vary
// only base, and 0x9000 is refused as a stack.
std::string progTable(std::uint32_t base, std::uint32_t n) {
    std::string text;
    char line[32];
    for (std::uint32_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "@%06X %04X\n", unsigned(base + i), unsigned(0x100 + i));
        text += line;
    }
    return text;
}

}  // namespace

TEST(FirmwareImage, SignableStackGetsHeaderSignatureSpaceChecksumAndCrc) {
    MessageLog log;
    FWImage image(log, 0);
    ASSERT_TRUE(image.readFiles(fixture("stack_raw.vpv"), fixture("stack_raw.vdv"))) << log.collect(9, 0);
    MessageLog finishedLog;
    FWImage finished(finishedLog, 0);
    ASSERT_TRUE(finished.readFiles(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
    // The raw pair, finished, is word for word the pair finished by hand.
    EXPECT_EQ(image.words(), finished.words());
    EXPECT_EQ(image.progImage().word(9), 1);
    EXPECT_EQ(image.constImage().size(), finished.constImage().size());
    // These values are the same for the stack_vx2 pair, which equals this one word for word; later
    // tests rely on them, e.g. an application must match VM 0x0405 and trap sets 0x407, a file
    // system format 0x0100.
    EXPECT_EQ(image.variant(), 2u);
    EXPECT_EQ(image.flashGeometry(), 3u);
    EXPECT_EQ(image.buildNumber(), 1234);
    EXPECT_EQ(image.vmVersion(), 0x0405);
    EXPECT_EQ(image.trapSets(), 0x407u);
    EXPECT_EQ(image.fileSystemVersion(), 0x0100);
}

TEST(FirmwareImage, LayoutCluesAndRefusals) {
    struct Case {
        int argument;
        std::uint32_t progBase;
        std::vector<std::pair<Word, std::vector<Word>>> slots;
        bool ok;
        std::string message;
        FWImage::Area constArea, secondArea, progArea;
    };
    // argument is the second FWImage constructor argument. Each case writes 16 prog words at
    // progBase and a const table at 0x4000; for ok cases with a nonzero prog length the areas are
    // checked, e.g. clue 3 with argument 0 gives const at 0x4000 and prog at 0x18000 of length 16,
    // the 16 words written. An empty expected message always matches, since find("") returns 0.
    const std::vector<Case> cases = {
        {0, 0x8000, {}, true, "", {0x4000, 0}, {0, 0}, {0x18000, 0}},
        {0, 0x9000, {}, false, "prog.vpv is not a stack file.\n", {}, {}, {}},
        {0, 0x8000, {{36, {0}}}, false, "prog.vpv is not signable.\n", {}, {}, {}},
        {1, 0x8000, {{36, {3}}}, false, "prog.vpv is not a loader or a rom.\n", {}, {}, {}},
        {0, 0x8000, {{36, {9}}}, false, "prog.vpv flash layout clues unrecognised.\n", {}, {}, {}},
        {0, 0x8000, {{36, {3}}}, true, "flash geometry clue = 3\n", {0x4000, 0}, {0, 0}, {0x18000, 16}},
        {1, 0x0000, {{36, {0}}}, true, "flash geometry clue = 0\n", {0, 0}, {0, 0}, {0x10000, 16}},
    };
    TempDir dir;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        testsupport::writeFile(dir / "prog.vpv", progTable(c.progBase, 16));
        testsupport::writeFile(dir / "const.vdv", constTable(c.slots, 0x4000));
        MessageLog log;
        FWImage image(log, c.argument);
        EXPECT_EQ(image.readFiles(dir / "prog.vpv", dir / "const.vdv"), c.ok) << k;
        // The messages name the prog file by its path; compare without the folder.
        std::string text = log.collect(1, 1);
        // dir / "" ends in a separator, so each occurrence of the folder prefix is erased and only
        // the file name stays.
        const std::string folder = (dir / "").string();
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
            text.erase(at, folder.size());
        EXPECT_NE(text.find(c.message), std::string::npos) << k << ": " << text;
        // The first case has prog length 0, so its areas go unchecked even though it succeeds.
        if (!c.ok || c.progArea.length == 0)
            continue;
        EXPECT_EQ(image.constArea().start, c.constArea.start) << k;
        EXPECT_EQ(image.progArea().start, c.progArea.start) << k;
        EXPECT_EQ(image.progArea().length, c.progArea.length) << k;
    }
}

TEST(FirmwareImage, ClueSixSplitsALongConstAreaInTwo) {
    TempDir dir;
    testsupport::writeFile(dir / "prog.vpv", progTable(0, 4));
    // Const data up to 0x5000, then a gap up to the first prog address 0x6000.
    testsupport::writeFile(dir / "const.vdv", constTable({{36, {6}}}, 0, 0x5000 - 0x106, 0x6000));
    MessageLog log;
    FWImage image(log, 1);
    // Argument 1 with clue 6: const data from 0 to 0x5000 is split into a first area of length
    // 8192 (0x2000) at 0 and a second area from 0x4000 to 0x5000; addresses 0x2000 to 0x4000 fall
    // in neither area.
    ASSERT_TRUE(image.readFiles(dir / "prog.vpv", dir / "const.vdv")) << log.collect(9, 0);
    EXPECT_EQ(image.constArea().start, 0u);
    EXPECT_EQ(image.constArea().length, 8192u);
    EXPECT_EQ(image.secondConstArea().start, 0x4000u);
    EXPECT_EQ(image.secondConstArea().length, 0x1000u);
}

TEST(FirmwareImage, FromWordsChecksIdCrcAndLengths) {
    MessageLog log;
    FWImage stack(log, 0);
    ASSERT_TRUE(stack.readFiles(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
    // good is a finished image; each case damages a copy, and fromWords must fail with its message
    // after "Reading image.".
    const WordVector good = stack.words();

    struct Case {
        std::function<void(WordVector&)> damage;
        std::string message;
    };
    // Nine words hold no data; zeroing word 0 breaks the id; a flipped bit in word 20 or one
    // appended word changes what the CRC covers, so both are caught as a bad CRC.
    const std::vector<Case> cases = {
        {[](WordVector& w) { w = w.slice(0, 9); }, "Potential FW image contains no data.\n"},
        {[](WordVector& w) { w.setWord(0, 0); }, "Bad id string.\n"},
        {[](WordVector& w) { w.setWord(20, w.word(20) ^ 1); }, "Bad crc.\n"},
        {[](WordVector& w) { w.append(0); }, "Bad crc.\n"},
    };
    for (const Case& c : cases) {
        WordVector words = good;
        c.damage(words);
        MessageLog caseLog;
        FWImage image(caseLog, 0);
        EXPECT_FALSE(image.fromWords(words));
        EXPECT_EQ(caseLog.collect(1, 1), "Reading image.\n" + c.message);
    }
    MessageLog okLog;
    FWImage image(okLog, 0);
    ASSERT_TRUE(image.fromWords(good));
    EXPECT_EQ(image.words(), good);
    // The undamaged words give back the areas reading the files gives: prog at 0x18000, const at
    // 0x4000.
    EXPECT_EQ(image.progArea().start, 0x18000u);
    EXPECT_EQ(image.constArea().start, 0x4000u);
}

TEST(FirmwareImage, WarningsAndRefusalsOnTheWay) {
    TempDir dir;
    {
        // A const area past its clue's limit is reported, and reading goes on.
        testsupport::writeFile(dir / "prog.vpv", progTable(0, 4));
        // Clue 0 with 8192 extra const words passes that clue's limit: a warning follows the clue
        // line, and readFiles still returns true.
        testsupport::writeFile(dir / "const.vdv", constTable({{36, {0}}}, 0, 8192));
        MessageLog log;
        FWImage image(log, 1);
        EXPECT_TRUE(image.readFiles(dir / "prog.vpv", dir / "const.vdv"));
        EXPECT_NE(log.collect(1, 1).find("flash geometry clue = 0\nconst too long, continuing.\n"), std::string::npos)
            << log.collect(1, 1);
    }
    {
        // An empty table says which file held nothing.
        testsupport::writeFile(dir / "empty.vpv", "// nothing here\n");
        MessageLog log;
        FWImage image(log, 0);
        // A file with only a comment yields no words; an empty prog file or an empty const file is
        // each reported by its own path.
        EXPECT_FALSE(image.readFiles(dir / "empty.vpv", fixture("stack_vx2.vdv")));
        EXPECT_EQ(log.collect(1, 1), "Reading Files.\n" + (dir / "empty.vpv").string() + " contains no useful data.\n");
        MessageLog constLog;
        FWImage noConst(constLog, 0);
        EXPECT_FALSE(noConst.readFiles(fixture("stack_vx2.vpv"), dir / "empty.vpv"));
        EXPECT_EQ(constLog.collect(1, 1),
                  "Reading Files.\n" + (dir / "empty.vpv").string() + " contains no useful data.\n");
    }
    {
        // A processor that gives no words aborts signing.
        class Empty : public BlockProcess {
        public:
            // finish succeeds but appends nothing, so sign sees a zero-length signature, logs
            // exactly two messages and leaves the words as they were.
            Empty() : BlockProcess(64) {}
            void process(const Word*) override {}
            bool finish(WordVector&) override { return true; }
            void finishRewound(std::uint32_t, WordVector&) override {}
        } empty;
        MessageLog log;
        FWImage image(log, 0);
        ASSERT_TRUE(image.readFiles(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
        const WordVector before = image.words();
        const std::size_t messages = log.messages().size();
        EXPECT_FALSE(image.sign(empty));
        ASSERT_EQ(log.messages().size(), messages + 2);
        EXPECT_EQ(log.messages()[messages].text, "Zero length Signature.\n");
        EXPECT_EQ(log.messages()[messages + 1].text, "Possibly corrupt keyfile.  Aborting.\n");
        EXPECT_EQ(image.words(), before);
    }
    {
        // Lengths in the header that do not add up to the words, CRC intact.
        MessageLog log;
        FWImage stack(log, 0);
        ASSERT_TRUE(stack.readFiles(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
        WordVector words = stack.words();
        // Word 8, a length, is raised by 2; the CRC is then recomputed over words 6 to the end and
        // stored in words 4 and 5, so only the length check can fail. Its message has no trailing
        // newline.
        words.setWord(8, static_cast<Word>(words.word(8) + 2));
        crcgen crc;
        crc.feed(words.data().data() + 6, words.data().data() + words.size());
        WordVector value;
        crc.finish(value);
        words.setWord(4, value.word(0));
        words.setWord(5, value.word(1));
        MessageLog caseLog;
        FWImage image(caseLog, 0);
        EXPECT_FALSE(image.fromWords(words));
        EXPECT_EQ(caseLog.collect(1, 1), "Reading image.\nMismatched lengths.");
    }
}

// --- upgrade files -----------------------------------------------------------

TEST(DfuImage, CommentLimitsAndUnprintableCharacters) {
    MessageLog log;
    // A 64-character comment is accepted; 65 is refused with a message, and the header keeps the
    // earlier comment.
    DFUImage dfu(log, 2);
    EXPECT_TRUE(dfu.setComment(std::string(64, 'x')));
    EXPECT_FALSE(dfu.setComment(std::string(65, 'x')));
    EXPECT_NE(log.collect(1, 1).find("File information too long (max 64 chars).\n"), std::string::npos);
    EXPECT_EQ(dfu.header().comment, std::string(64, 'x'));
    // Unprintable bytes become spaces in the header, one per byte: the tab and both bytes of the
    // UTF-8 é give "a b caf  ", while the log quotes the text unchanged.
    ASSERT_TRUE(dfu.setComment("a\tb caf\xC3\xA9"));
    EXPECT_EQ(dfu.header().comment.substr(0, 9), "a b caf  ");
    EXPECT_NE(log.collect(1, 1).find("Added comment: \"a\tb caf\xC3\xA9\".\n"), std::string::npos);
}

TEST(DfuImage, LongCommentEscapes) {
    struct Case {
        std::string text;
        std::vector<Word> units;
    };
    const std::vector<Case> cases = {
        {"A\\u00e9", {0x41, 0xE9}},
        {"\\uzz", {'?', 'z', 'z'}},
        {"\\u12zz", {0x12, 'z', 'z'}},
        {"\\u0x41", {0x41}},
        {"caf\xC3\xA9", {'c', 'a', 'f', 0xE9}},
        // Past U+FFFF: a surrogate pair, whether escaped or given as UTF-8.
        {"\\U0001F600", {0xD83D, 0xDE00}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\\U00010000!", {0xD800, 0xDC00, '!'}},
        // Numbers that name no character keep their low 16 bits.
        {"\\U0011ABCD", {0xABCD}},
        {"\\UFFFFFFFF.", {0xFFFF, '.'}},
        {"\\u-1x", {0xFFFF, 'x'}},
        {"\\u -2", {0xFFFE}},
    };
    for (const Case& c : cases) {
        MessageLog log;
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.setLongComment(c.text)) << c.text;
        // headerLength is in bytes, so half of it is the index of the first long-comment word;
        // longCommentSize counts bytes, two per unit. A second long comment is refused, and a
        // type-1 file takes none.
        const std::uint32_t start = dfu.header().headerLength / 2;
        EXPECT_EQ(dfu.words().slice(start, dfu.words().size()), WordVector(c.units)) << c.text;
        EXPECT_EQ(dfu.header().longCommentSize, 2 * c.units.size());
        EXPECT_FALSE(dfu.setLongComment("again"));
    }
    MessageLog log;
    DFUImage typeOne(log, 1);
    EXPECT_FALSE(typeOne.setLongComment("refused"));
}

TEST(DfuImage, WritingNeedsTheSuffixFirst) {
    TempDir dir;
    MessageLog log;
    DFUImage dfu(log, 2);
    // Before addSuffix, writeFile fails with a message and creates nothing.
    EXPECT_FALSE(dfu.writeFile(dir / "x.dfu"));
    EXPECT_EQ(log.collect(1, 1), "Creating new DFU image.\nCannot write file until suffix is added.\n");
    EXPECT_FALSE(fs::exists(dir / "x.dfu"));
}

TEST(DfuImage, DeviceVersionFromTheStacksBuildNumbers) {
    MessageLog log;
    // The vx2 and vx01 stacks together give device version 0x1234; a stack of another variant (4,
    // in entry 1) makes it 0xFFFF, as does a file with no stacks.
    DFUImage same(log, 2);
    ASSERT_TRUE(same.addStacks(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
    ASSERT_TRUE(same.addStacks(fixture("stack_vx01.vpv"), fixture("stack_vx01.vdv")));
    EXPECT_EQ(same.deviceVersion(), 0x1234);
    DFUImage differ(log, 2);
    ASSERT_TRUE(differ.addStacks(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
    ASSERT_TRUE(differ.addStacks(fixture("stack_other.vpv"), fixture("stack_other.vdv")));
    EXPECT_EQ(differ.header().stacks[1].variant, 4u);
    EXPECT_EQ(differ.deviceVersion(), 0xFFFF);
    DFUImage none(log, 2);
    EXPECT_EQ(none.deviceVersion(), 0xFFFF);
}

TEST(DfuImage, PlacementDecisions) {
    {
        // A stack for both generations goes into the VX01 slot and entry 0.
        MessageLog log;
        // Variant 3 sets both bits, and the stack fills the VX01 slot and entry 0 with the same
        // size without being listed as redundant.
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.addStacks(fixture("stack_dual.vpv"), fixture("stack_dual.vdv")));
        EXPECT_NE(dfu.header().vx01StackSize, 0u);
        EXPECT_EQ(dfu.header().stacks[0].variant, 3u);
        EXPECT_EQ(dfu.header().stacks[0].size, dfu.header().vx01StackSize);
        EXPECT_TRUE(dfu.redundantFiles().empty());
    }
    {
        // A stack hidden behind one already placed is only listed as redundant.
        MessageLog log;
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.addStacks(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
        // The hidden stack is accepted but its entry 1 stays empty; redundantFiles lists the pair
        // as "prog and data." after a newline.
        const std::string hidden = fixture("stack_hidden.vpv");
        ASSERT_TRUE(dfu.addStacks(hidden, fixture("stack_hidden.vdv")));
        EXPECT_EQ(dfu.header().stacks[1].size, 0u);
        EXPECT_NE(log.collect(1, 1).find(hidden + " would never be used (hidden by exiting variants).\n"),
                  std::string::npos);
        EXPECT_EQ(dfu.redundantFiles(), "\n" + hidden + " and " + fixture("stack_hidden.vdv") + ".");
    }
    {
        // A file system is refused beside a VX01 stack, without failing.
        MessageLog log;
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.addStacks(fixture("stack_vx01.vpv"), fixture("stack_vx01.vdv")));
        // addFileSystem returns true though the file is refused; it only shows up in the redundant
        // list.
        EXPECT_TRUE(dfu.addFileSystem(fixture("plain.fs")));
        EXPECT_NE(log.collect(1, 1).find("Cannot have File System in a VX01 compatible DFU file.\n"),
                  std::string::npos);
        EXPECT_EQ(dfu.redundantFiles(), "\n" + fixture("plain.fs"));
    }
    {
        // An empty application is the single word 0xFFFF, in both places.
        MessageLog log;
        DFUImage dfu(log, 2);
        // Sizes are in bytes, so 2 is the one word 0xFFFF, stored right after the header; the
        // entry records VM version 0x0400.
        ASSERT_TRUE(dfu.addApplication(fixture("empty.app")));
        EXPECT_EQ(dfu.header().vx01ApplicationSize, 2u);
        EXPECT_EQ(dfu.header().applications[0].size, 2u);
        EXPECT_EQ(dfu.header().applications[0].vmVersion, 0x0400);
        EXPECT_EQ(dfu.words().word(dfu.header().headerLength / 2), 0xFFFF);
    }
    {
        // PS files of different variants make a triple fail.
        TempDir dir;
        testsupport::writeFile(dir / "a.psr", "&0001 = 1\n&f002 = 0000 0000 0000 0002\n");
        testsupport::writeFile(dir / "b.psr", "&0001 = 1\n&f002 = 0000 0000 0000 0004\n");
        MessageLog log;
        DFUImage dfu(log, 2);
        // "." stands for an absent file in a triple. Variants 2 and 4 in one triple are refused.
        EXPECT_FALSE(dfu.addPsTriples((dir / "a.psr").string(), (dir / "b.psr").string(), "."));
        EXPECT_NE(log.collect(1, 1).find("Triple has different Veltrix Variants.\n"), std::string::npos);
    }
    {
        // One PS file of variant bit 1 in a file without stacks: entry 0.
        MessageLog log;
        DFUImage dfu(log, 2);
        // sizes holds the byte size of each file of the triple, 26 for the first and 0 for the
        // absent ones; the VX01 PS sizes stay zero.
        ASSERT_TRUE(dfu.addPsTriples(fixture("vx2.psr"), ".", "."));
        EXPECT_EQ(dfu.header().psUpdates[0].variant, 2u);
        EXPECT_EQ(dfu.header().psUpdates[0].sizes, (std::array<std::uint32_t, 3>{26, 0, 0}));
        EXPECT_EQ(dfu.header().vx01PsSizes, (std::array<std::uint32_t, 3>{}));
    }
}

TEST(DfuImage, ALargeStackGoesWholeInFrontOfWhatFollowsItsPlace) {
    // A stack larger than the file so far, placed in the stack table after
    // a PS update (whose table comes after the stack table), or first: the
    // stack's words lie whole in its entry and the PS update's after them.
    TempDir dir;
    std::string code = testsupport::readFile(fixture("stack_vx2.vpv"));
    // Appends addresses 0x800F to 0xBFFF to the fixture's code with varied values, so the stack
    // grows past 0x4000 words, larger than anything placed before it.
    for (unsigned k = 0x0F; k < 0x4000; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "@%06X   %04X\r\n", 0x8000 + k, (k * 40503u) & 0xFFFF);
        code += line;
    }
    testsupport::writeFile(dir / "large.vpv", code);
    const std::string prog = (dir / "large.vpv").string();
    const std::string data = fixture("stack_vx2.vdv");
    MessageLog log;
    FWImage stack(log, 0);
    ASSERT_TRUE(stack.readFiles(prog, data)) << log.collect(9, 0);
    const WordVector stackWords = stack.words();
    ASSERT_GT(stackWords.size(), 0x4000u);

    // A file holding only the PS triple gives the reference PS words: its last psWords words,
    // sizes[0] being in bytes.
    DFUImage psOnly(log, 2);
    ASSERT_TRUE(psOnly.addPsTriples(fixture("vx2.psr"), ".", "."));
    const std::uint32_t psWords = psOnly.header().psUpdates[0].sizes[0] / 2;
    const std::uint32_t psAt = psOnly.words().size() - psWords;
    const WordVector ps = psOnly.words().slice(psAt, psAt + psWords);

    // Both orders: PS update before the stack, then after it.
    for (const bool psFirst : {true, false}) {
        DFUImage dfu(log, 2);
        if (psFirst) {
            ASSERT_TRUE(dfu.addPsTriples(fixture("vx2.psr"), ".", "."));
        }
        ASSERT_TRUE(dfu.addStacks(prog, data)) << log.collect(9, 0);
        if (!psFirst) {
            ASSERT_TRUE(dfu.addPsTriples(fixture("vx2.psr"), ".", "."));
        }
        ASSERT_TRUE(dfu.addSuffix(0x0A12, 1));
        const DfuHeader& h = dfu.header();
        ASSERT_EQ(h.stacks[0].size, stackWords.byteSize()) << psFirst;
        // dfuRegionEnd gives the word index where the stack table's data ends; the stack must
        // start right at the header's end, and the PS words must follow it at once.
        const auto stackEnd = static_cast<std::uint32_t>(dfuRegionEnd(h, DfuRegion::StackTable));
        const auto stackAt = stackEnd - stackWords.size();
        EXPECT_EQ(stackAt, h.headerLength / 2u) << psFirst;
        EXPECT_EQ(dfu.words().slice(stackAt, stackEnd), stackWords) << psFirst;
        EXPECT_EQ(dfu.words().slice(stackEnd, stackEnd + psWords), ps) << psFirst;
        // The file holds two more words beyond the PS data and the suffix, and the CRC register
        // over every word of the file is 0.
        EXPECT_EQ(dfu.words().size(), stackEnd + psWords + 2 + kDfuSuffixWords) << psFirst;
        EXPECT_EQ(crcRegisterOf(dfu.words(), 0), 0u) << psFirst;
    }
}

// --- placement messages -------------------------------------------------------

namespace {

WordImageFile readFixture(const std::string& name) {
    WordImageFile image;
    // The result of read is not checked; the helpers below change and rewrite copies of fixtures.
    image.read(fixture(name), WordImageFile::kNoLowBound, WordImageFile::kNoHighBound);
    return image;
}

// Word `at` set so that the XOR of all words is 0.
void balanceXor(WordImageFile& image, std::uint32_t at) {
    // The word at `at` is cleared first so it drops out of the XOR; storing the XOR of the rest
    // then makes the total 0, e.g. words 1, 2 and a cleared word give 3.
    image.words().setWord(at, 0);
    Word x = 0;
    for (Word w : image.words().data())
        x ^= w;
    image.words().setWord(at, x);
}

void putMask(WordVector& words, std::uint32_t at, std::uint64_t mask) {
    // Writes the 64-bit mask into four words, most significant first: 0x407 gives 0, 0, 0, 0x0407,
    // the same order as the four words of an &f002 line.
    for (std::uint32_t k = 0; k < 4; ++k)
        words.setWord(at + k, static_cast<Word>(mask >> (48 - 16 * k)));
}

// app.app with another VM version and trap sets.
std::string makeApplication(const TempDir& dir, const std::string& name, Word version, std::uint64_t traps) {
    // Word 12 takes the VM version and words 13 to 16 the trap-set mask; word 11 is rebalanced so
    // the XOR of all words is 0 again.
    WordImageFile app = readFixture("app.app");
    app.words().setWord(12, version);
    putMask(app.words(), 13, traps);
    balanceXor(app, 11);
    const fs::path path = dir / name;
    EXPECT_TRUE(app.writeFile(path, 0x8001, 6));
    return path.string();
}

// The unfinished stack with another variant, flash geometry and build number;
// returns the .vpv name (the .vdv lies beside it).
std::string makeStack(const TempDir& dir, const std::string& name, std::uint64_t variant, std::uint64_t geometry,
                      Word build = 1234) {
    // entryValue(slot) gives the index of a slot's data; variant and geometry are four-word masks,
    // the build number one word. The prog fixture is copied unchanged beside the new .vdv.
    SlotTableImage data(readFixture("stack_raw.vdv"));
    putMask(data.words(), data.entryValue(FWImage::kVariantSlot), variant);
    putMask(data.words(), data.entryValue(FWImage::kFlashGeometrySlot), geometry);
    data.words().setWord(data.entryValue(FWImage::kBuildNumberSlot), build);
    EXPECT_TRUE(data.writeFile(dir / (name + ".vdv"), 0x4000, 4));
    EXPECT_TRUE(readFixture("stack_raw.vpv").writeFile(dir / (name + ".vpv"), 0x8000, 6));
    return (dir / (name + ".vpv")).string();
}

// plain.fs with another format version and application version.
std::string makeFileSystem(const TempDir& dir, const std::string& name, Word format, Word application) {
    WordImageFile fs = readFixture("plain.fs");
    // Word 17 takes the format version and word 11 the application version; word 16 is rebalanced
    // for the XOR.
    fs.words().setWord(17, format);
    fs.words().setWord(11, application);
    balanceXor(fs, 16);
    const fs::path path = dir / name;
    EXPECT_TRUE(fs.writeFile(path, 0, 6));
    return path.string();
}

// Swaps the last three characters for "vdv": "s0.vpv" gives "s0.vdv".
std::string dataOf(const std::string& prog) { return prog.substr(0, prog.size() - 3) + "vdv"; }

}  // namespace

TEST(DfuImage, ApplicationsAgainstTheStacksInPlace) {
    TempDir dir;
    const std::string vx2Prog = fixture("stack_vx2.vpv"), vx01Prog = fixture("stack_vx01.vpv");
    struct Case {
        const char* what;
        int type;
        std::string stack;  // placed first, when given
        Word version;
        std::uint64_t traps;
        std::vector<std::string> messages;  // in this order
        bool placed;
    };
    // Against the vx2 stack (VM 0x0405, trap sets 0x407): 0x0406 is a newer minor, 0x0505 another
    // major, and trap set 0x8 is a bit the stack lacks; 0x0405 with 0x407 matches, the log showing
    // length 0036.
    const std::vector<Case> cases = {
        {"minor too new",
         2,
         vx2Prog,
         0x0406,
         3,
         {"Application/stack mismatch on vm minor version.\n", "doesn't match any vx2 or later stack.\n"},
         false},
        {"other major",
         2,
         vx2Prog,
         0x0505,
         3,
         {"Application/stack mismatch on vm major version.\n", "doesn't match any vx2 or later stack.\n"},
         false},
        {"unknown trap sets",
         2,
         vx2Prog,
         0x0403,
         0x8,
         {"Application/stack mismatch on vm trapsets.\n", "doesn't match any vx2 or later stack.\n"},
         false},
        {"matches",
         2,
         vx2Prog,
         0x0405,
         0x407,
         {"not added as vx01 app.\n", "Calculating value of app with vm/ts/len = 0405/0000000000000407/0036.\n",
          "added as vx2 or later app.\n", "File inserted.\n"},
         true},
        {"against the VX01 stack",
         1,
         vx01Prog,
         0x0406,
         3,
         {"is incompatible with vx01 stack already in place.\n"},
         false},
        {"fits the VX01 stack", 1, vx01Prog, 0x0401, 1, {"added as vx01 app.\n"}, true},
    };
    for (const Case& c : cases) {
        const std::string app = makeApplication(dir, "a.app", c.version, c.traps);
        MessageLog log;
        DFUImage dfu(log, c.type);
        if (!c.stack.empty()) {
            ASSERT_TRUE(dfu.addStacks(c.stack, dataOf(c.stack))) << c.what;
        }
        EXPECT_TRUE(dfu.addApplication(app)) << c.what;
        // Each message must appear at or after the previous match; a missing one leaves the search
        // position unchanged, so later messages are still checked.
        const std::string text = log.collect(5, 0);
        std::size_t at = 0;
        for (const std::string& m : c.messages) {
            const std::size_t found = text.find(m, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << m << "\n" << text;
            at = found == std::string::npos ? at : found;
        }
        // A file not placed is listed in redundantFiles after a newline; a placed one leaves the
        // list empty.
        EXPECT_EQ(dfu.redundantFiles().empty(), c.placed) << c.what;
        if (!c.placed) {
            EXPECT_EQ(dfu.redundantFiles(), "\n" + app) << c.what;
        }
    }
}

TEST(DfuImage, NoSpaceAndNotFoundMessages) {
    TempDir dir;
    {
        // A second application of a type-1 file has no VX01 slot left.
        MessageLog log;
        // A type-1 file has one VX01 application slot: the second copy returns true but only
        // becomes redundant.
        DFUImage dfu(log, 1);
        ASSERT_TRUE(dfu.addApplication(fixture("app.app")));
        EXPECT_TRUE(dfu.addApplication(fixture("app.app")));
        EXPECT_NE(log.collect(1, 1).find("No space for another vx01 app.\n"), std::string::npos);
        EXPECT_EQ(dfu.redundantFiles(), "\n" + fixture("app.app"));
    }
    {
        // Beside a VX2 stack, the 17th application finds the table full.
        MessageLog log;
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.addStacks(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
        // Sixteen copies fill the vx2 application table without any "No space" message; the
        // seventeenth does not fit.
        for (int k = 0; k < 16; ++k)
            ASSERT_TRUE(dfu.addApplication(fixture("app.app")));
        EXPECT_TRUE(dfu.redundantFiles().empty());
        EXPECT_EQ(log.collect(1, 1).find("No space"), std::string::npos);
        EXPECT_TRUE(dfu.addApplication(fixture("app.app")));
        EXPECT_NE(log.collect(1, 1).find("No space for another vx2 or later app.\n"), std::string::npos);
        EXPECT_EQ(dfu.redundantFiles(), "\n" + fixture("app.app"));
    }
    {
        // A second VX01 stack: no room, listed as redundant, not an error.
        MessageLog log;
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.addStacks(fixture("stack_vx01.vpv"), fixture("stack_vx01.vdv")));
        // The second VX01 stack finds no VX01 slot and is not a vx2 stack either, so it is
        // ignored, yet addStacks returns true.
        EXPECT_TRUE(dfu.addStacks(fixture("stack_vx01.vpv"), fixture("stack_vx01.vdv")));
        EXPECT_NE(log.collect(1, 1).find("No space for another vx01 stack.\nFile ignored.\n"), std::string::npos);
        EXPECT_NE(log.collect(2, 2).find(fixture("stack_vx01.vpv") + " is not a vx2 or later stack.\n"),
                  std::string::npos);
    }
    {
        // Sixteen VX2 stacks fill the table; a seventeenth is neither placed
        // nor redundant, so it fails, and with a VX01 stack too nothing is read.
        MessageLog log;
        DFUImage dfu(log, 2);
        for (int k = 0; k < 16; ++k) {
            // Variants 2 << k for k = 0 to 15 are the distinct bits 1 to 16, so each stack takes
            // its own entry until all sixteen are used.
            const std::string prog = makeStack(dir, "s" + std::to_string(k), std::uint64_t(2) << k, 1);
            ASSERT_TRUE(dfu.addStacks(prog, dataOf(prog))) << k;
        }
        const std::string extra = makeStack(dir, "extra", std::uint64_t(1) << 40, 1);
        // The extra stack, variant bit 40, is neither placed nor redundant, so addStacks fails and
        // nothing is listed.
        EXPECT_FALSE(dfu.addStacks(extra, dataOf(extra)));
        EXPECT_NE(log.collect(1, 1).find("No space for another vx2 or later stack.\nFile ignored.\n"),
                  std::string::npos);
        EXPECT_TRUE(dfu.redundantFiles().empty());
        ASSERT_TRUE(dfu.addStacks(fixture("stack_vx01.vpv"), fixture("stack_vx01.vdv")));
        const std::size_t before = log.messages().size();
        // Once a VX01 stack is in place, the extra stack fails again with the single message "File
        // ignored.".
        EXPECT_FALSE(dfu.addStacks(extra, dataOf(extra)));
        ASSERT_EQ(log.messages().size(), before + 1);
        EXPECT_EQ(log.messages().back().text, "File ignored.\n");
    }
    {
        // Missing and invalid inputs are reported and listed, never errors.
        WordImageFile broken = readFixture("app.app");
        // Word 20 is changed without rebalancing, so the copy fails validation.
        broken.words().setWord(20, 0x5A5A);
        ASSERT_TRUE(broken.writeFile(dir / "broken.app", 0x8001, 6));
        MessageLog log;
        DFUImage dfu(log, 2);
        const std::string none = (dir / "none.app").string(), bad = (dir / "broken.app").string();
        EXPECT_TRUE(dfu.addApplication(none));
        EXPECT_TRUE(dfu.addApplication(bad));
        EXPECT_TRUE(dfu.addFileSystem((dir / "none.fs").string()));
        // An application file given as a file system is unreadable as one. All four calls return
        // true, and the image keeps only its header words.
        EXPECT_TRUE(dfu.addFileSystem(fixture("app.app")));
        EXPECT_EQ(log.collect(1, 1), "Creating new DFU image.\nFile " + none + " does not exist.\nFile ignored.\n" +
                                         "Application " + bad + " failed to validate. File ignored.\n" + "File " +
                                         (dir / "none.fs").string() + " does not exist.\nFile ignored.\n" +
                                         fixture("app.app") + " is unreadable.\nFile ignored.\n");
        EXPECT_EQ(dfu.redundantFiles(),
                  "\n" + none + "\n" + bad + "\n" + (dir / "none.fs").string() + "\n" + fixture("app.app"));
        EXPECT_EQ(dfu.words().size(), dfu.header().headerLength / 2u);
    }
}

TEST(DfuImage, FileSystemsAgainstTheStacksInPlace) {
    TempDir dir;
    {
        // A format version that no placed stack reads.
        const std::string newer = makeFileSystem(dir, "newer.fs", 0x0101, 0);
        // Format 0x0101 is newer than the stack's file-system version 0x0100, so the file system
        // is ignored, its entry stays empty and formatLevel() is 1.
        MessageLog log;
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.addStacks(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
        EXPECT_TRUE(dfu.addFileSystem(newer));
        EXPECT_NE(log.collect(1, 1).find(newer + " doesn't match any vx2 or later stack.\nFile ignored.\n"),
                  std::string::npos);
        EXPECT_EQ(dfu.header().fileSystems[0].size, 0u);
        EXPECT_EQ(dfu.formatLevel(), 1);
    }
    {
        // A file system for an application goes through the application
        // checks, and its entry keeps the application's version.
        const std::string forApp = makeFileSystem(dir, "app.fs", 0x0100, 0x0403);
        // With application version 0x0403 the file system is checked like an application: the log
        // shows vm 0403, trap sets 1 and length 00B8, and the entry keeps 0x0403, file-system
        // version 0x0100 and trap sets 1.
        MessageLog log;
        DFUImage dfu(log, 2);
        ASSERT_TRUE(dfu.addStacks(fixture("stack_vx2.vpv"), fixture("stack_vx2.vdv")));
        ASSERT_TRUE(dfu.addApplication(fixture("app.app")));
        EXPECT_TRUE(dfu.addFileSystem(forApp));
        EXPECT_NE(log.collect(5, 0).find("Calculating value of app with vm/ts/len = 0403/0000000000000001/00B8.\n" +
                                         forApp + " added as vx2 or later app.\nFile inserted.\n" +
                                         "Warning: File Systems have priority over applications when being written "
                                         "to flash.\n"),
                  std::string::npos)
            << log.collect(5, 0);
        EXPECT_EQ(dfu.header().fileSystems[0].applicationVersion, 0x0403u);
        EXPECT_EQ(dfu.header().fileSystems[0].fileSystemVersion, 0x0100);
        EXPECT_EQ(dfu.header().fileSystems[0].trapSets, 1u);
        EXPECT_EQ(dfu.formatLevel(), 0);
        // Without a fitting stack it is listed as redundant.
        const std::string tooNew = makeFileSystem(dir, "new.fs", 0x0100, 0x0406);
        // Application version 0x0406 is a newer minor than the stack's 0x0405, so this file system
        // is only redundant.
        EXPECT_TRUE(dfu.addFileSystem(tooNew));
        EXPECT_NE(log.collect(2, 2).find("Application/stack mismatch on vm minor version.\n"), std::string::npos);
        EXPECT_EQ(dfu.redundantFiles(), "\n" + tooNew);
    }
}

TEST(DfuImage, PsTripleMessages) {
    TempDir dir;
    testsupport::writeFile(dir / "dup.psr", "&0001 = 1\n&0001 = 2\n");
    testsupport::writeFile(dir / "none.psr", "; nothing\n");
    testsupport::writeFile(dir / "bad.psr", "&f002 = 1\n");
    testsupport::writeFile(dir / "plain.psr", "&0001 = 1\n");
    testsupport::writeFile(dir / "v1.psr", "&0001 = 1\n&f002 = 0000 0000 0000 0001\n");
    testsupport::writeFile(dir / "v2.psr", "&0001 = 1\n&f002 = 0000 0000 0000 0002\n");
    // Paths inside the temporary folder; gone.psr is never written.
    auto name = [&dir](const char* file) { return (dir / file).string(); };
    // Each file that cannot be read makes the triple fail before the VX01 step.
    const std::vector<std::pair<std::string, std::string>> unread = {
        {name("dup.psr"), name("dup.psr") + " contains duplicated keys.\n"},
        {name("none.psr"), name("none.psr") + " doesn't contain any keys.\n"},
        {name("bad.psr"), name("bad.psr") + " is unreadable.\n"},
        {name("gone.psr"), "File " + name("gone.psr") + " does not exist.\n"},
        {".", "Each triple must have at least one valid file.\n"},
    };
    // Each failing file is followed by both refusals and "Triple ignored."; the triple's names,
    // joined by " and ", go into the redundant list with "." and a newline after them.
    for (const auto& [file, message] : unread) {
        MessageLog log;
        DFUImage dfu(log, 2);
        EXPECT_FALSE(dfu.addPsTriples(file, ".", "."));
        const std::string N = file + " and . and .";
        EXPECT_EQ(log.collect(5, 0), "Creating new DFU image.\n" + message + N + " is not a VX01 PS triple.\n" + N +
                                         " is not a VX2 or later PS triple.\nTriple ignored.\n");
        EXPECT_EQ(dfu.redundantFiles(), N + ".\n");
    }
    {
        // The VX01 slot taken: a triple without a variant fails there, one
        // with the VX01 variant is only redundant.
        MessageLog log;
        DFUImage dfu(log, 2);
        // A triple without a variant takes the free VX01 slot; a second one fails there and cannot
        // be a VX2 triple without a variant. v1.psr, variant 1, is VX01 too, but with the slot
        // taken it is only redundant; its entry ends in ".." because the last name is ".".
        ASSERT_TRUE(dfu.addPsTriples(name("plain.psr"), ".", "."));
        EXPECT_NE(log.collect(2, 2).find("Triple added as VX01 ps.\n"), std::string::npos);
        const std::size_t before = log.messages().size();
        EXPECT_FALSE(dfu.addPsTriples(".", name("plain.psr"), "."));
        std::string text;
        for (std::size_t k = before; k < log.messages().size(); ++k)
            text += log.messages()[k].text;
        const std::string N = ". and " + name("plain.psr") + " and .";
        EXPECT_EQ(text, "File " + name("plain.psr") + " opened.\nTriple must supply a Veltrix Variant.\n" + N +
                            " is not a VX2 or later PS triple.\nTriple ignored.\n");
        EXPECT_TRUE(dfu.addPsTriples(name("v1.psr"), ".", "."));
        EXPECT_NE(log.collect(2, 2).find("No space for another VX01 PS triple.\n"), std::string::npos);
        EXPECT_EQ(dfu.redundantFiles(), N + ".\n" + name("v1.psr") + " and . and ..\n");
    }
    {
        // A VX2 triple whose variant no placed stack shares is not offered;
        // one whose variant an entry already has is not placed again.
        MessageLog log;
        DFUImage dfu(log, 2);
        // stack_other has variant 4, so v2.psr (variant 2) is not added and entry 0 stays 0; in
        // `twice`, the variant already in entry 0 keeps entry 1 empty.
        ASSERT_TRUE(dfu.addStacks(fixture("stack_other.vpv"), fixture("stack_other.vdv")));
        EXPECT_TRUE(dfu.addPsTriples(name("v2.psr"), ".", "."));
        EXPECT_NE(log.collect(2, 2).find("Triple not added as VX02 ps.\n"), std::string::npos);
        EXPECT_EQ(dfu.header().psUpdates[0].variant, 0u);
        MessageLog second;
        DFUImage twice(second, 2);
        ASSERT_TRUE(twice.addPsTriples(name("v2.psr"), ".", "."));
        EXPECT_TRUE(twice.addPsTriples(".", ".", name("v2.psr")));
        EXPECT_EQ(twice.header().psUpdates[1].variant, 0u);
        EXPECT_NE(second.collect(2, 1).find("Triple not added as VX02 ps.\nTriple ignored.\n"), std::string::npos);
    }
    {
        // Sixteen variants fill the table.
        MessageLog log;
        DFUImage dfu(log, 2);
        for (int k = 1; k <= 17; ++k) {
            char text[64];
            // Variant 1 << k is written as four words: for k = 17, 0x0002 then 0x0000. Bits 1 to
            // 16 fill the sixteen entries, entry 15 holding 1 << 16, and the 17th finds no space
            // while addPsTriples still returns true.
            std::snprintf(text, sizeof text, "&0001 = 1\n&f002 = 0000 0000 %04X %04X\n", unsigned((1u << k) >> 16),
                          unsigned((1u << k) & 0xFFFF));
            testsupport::writeFile(dir / "k.psr", text);
            EXPECT_TRUE(dfu.addPsTriples(name("k.psr"), ".", ".")) << k;
        }
        EXPECT_EQ(dfu.header().psUpdates[15].variant, 1u << 16);
        EXPECT_NE(log.collect(2, 2).find("No space for another VX2 or later PS triple.\n"), std::string::npos);
        EXPECT_EQ(dfu.redundantFiles(), name("k.psr") + " and . and ..\n");
    }
}
