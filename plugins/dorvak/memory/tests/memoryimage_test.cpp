/*
 * Checks how MemoryImageLoader turns text lines into a MemoryImage and how that image keeps words
 * in blocks of consecutive addresses. The ImageLoading fixture writes image.pm into a temporary
 * folder, loads it with formats for word lines and offset lines, and collects the loader's print
 * messages. blocks() then walks the image from firstBlock through nextBlock, each step taking the
 * previous block's last address. Hostile cases cover the top of the 32-bit address space,
 * addresses beyond it and an address check, and a timing case checks that many blocks load, walk
 * and look up quickly.
 */
#include "dorvak/plugin/memory/memoryimage.h"

#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

class ImageLoading : public testing::Test {
protected:
    // Loads the text with the given formats; the messages land in `printed`.
    bool load(const std::string& text, const QString& lineFormat = QStringLiteral("@%lx %lx"),
              const QString& offsetFormat = QStringLiteral("// ROM START ADDRESS %lx")) {
        testsupport::writeFile(dir / "image.pm", text);
        MemoryImageLoader loader;
        loader.setFormats(lineFormat, offsetFormat);
        QObject::connect(&loader, &MemoryImageLoader::print, [this](const QString& text) { printed << text; });
        return loader.load(path(), &image);
    }
    QString path() const { return QString::fromStdString((dir / "image.pm").string()); }
    // Records each block as its first and last address; the walk stops when firstBlock or
    // nextBlock returns false, so an empty image gives an empty list.
    QList<QPair<quint32, quint32>> blocks() const {
        QList<QPair<quint32, quint32>> list;
        quint32 first = 0, last = 0;
        for (bool more = image.firstBlock(&first, &last); more; more = image.nextBlock(last, &first, &last))
            list.append({first, last});
        return list;
    }

    testsupport::TempDir dir;
    MemoryImage image;
    QStringList printed;
};

using Blocks = QList<QPair<quint32, quint32>>;

TEST_F(ImageLoading, ConsecutiveAddressesMakeOneBlockAndAGapStartsAnother) {
    // The line matching neither format is skipped; 0x10-0x11 join into one block, and 0x13 starts
    // another after the gap at 0x12.
    ASSERT_TRUE(load("@10 a\n@11 b\nnot a word line\n@13 c\n"));
    EXPECT_EQ(blocks(), Blocks({{0x10, 0x11}, {0x13, 0x13}}));
    EXPECT_EQ(image.wordCount(), 3);
    EXPECT_EQ(image.word(0x11), 0xBu);
    EXPECT_EQ(image.word(0x12), 0u);  // between blocks
    // setWord changes only a word some block already holds, so it returns false for the gap.
    EXPECT_FALSE(image.setWord(0x12, 1));
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(ImageLoading, AnOffsetLineMovesTheWordLinesAfterIt) {
    // The offset applies only to the lines after it: @1 stays at 0x1 and @2 becomes 0x4000 + 2 =
    // 0x4002.
    ASSERT_TRUE(load("@1 11\n// ROM START ADDRESS 4000\n@2 22\n"));
    EXPECT_EQ(image.word(0x1), 0x11u);
    EXPECT_EQ(image.word(0x4002), 0x22u);
    // Clearing keeps the second load from finding the first load's words.
    image.clear();
    // An empty offset format turns offset lines off, so @2 stays at 0x2.
    ASSERT_TRUE(load("@1 11\n// ROM START ADDRESS 4000\n@2 22\n", QStringLiteral("@%lx %lx"), QString()));
    EXPECT_EQ(image.word(0x2), 0x22u);  // no offset lines: the line is ignored
}

TEST_F(ImageLoading, RepeatedAndOverlappingAddressesKeepEveryWordWithTheLaterLineWinning) {
    // After the block 0x10-0x12 is formed, 0x11 is overwritten with 9 and 0x10 with 7; 0x20 stands
    // alone, so four distinct words remain.
    ASSERT_TRUE(load("@10 1\n@11 2\n@12 3\n@11 9\n@20 5\n@10 7\n"));
    EXPECT_EQ(image.word(0x10), 7u);
    EXPECT_EQ(image.word(0x11), 9u);
    EXPECT_EQ(image.word(0x12), 3u);
    EXPECT_EQ(image.word(0x20), 5u);
    EXPECT_EQ(image.wordCount(), 4);  // the walk meets every word once
}

TEST_F(ImageLoading, AnEmptyFileAddsNothingAndAMissingOneSaysSo) {
    // An empty file is a successful load of nothing.
    EXPECT_TRUE(load(""));
    EXPECT_EQ(image.wordCount(), 0);
    MemoryImageLoader loader;
    QObject::connect(&loader, &MemoryImageLoader::print, [this](const QString& text) { printed << text; });
    EXPECT_FALSE(loader.load(path() + QStringLiteral(".missing"), &image));
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(printed[0], path() + QStringLiteral(".missing : Could not open memory file.\nPlease choose 'Attach' "
                                                  "from the Debug menu if you want to start debugging without a "
                                                  "memory image."));
}

// Hostile images through the loader: addresses at the top of the address
// space and beyond it, and a loader that knows which addresses are mapped.
struct HostileImage {
    const char* name;
    bool firstPageOnly;  // the loader's check: only the first 0x100 words are memory
    std::string text;
    bool ok;
    const char* message;  // %1 the file; empty: none
    Blocks blocks;
    // Expected words by address; a word no block holds reads as 0.
    QList<QPair<quint32, quint32>> words;  // address, value
};

void PrintTo(const HostileImage& c, std::ostream* out) { *out << c.name; }

class HostileImageFiles : public ImageLoading, public testing::WithParamInterface<HostileImage> {};

TEST_P(HostileImageFiles, EndAtTheTopOfTheAddressSpaceAndRefuseWhatLiesBeyond) {
    const HostileImage& c = GetParam();
    testsupport::writeFile(dir / "image.pm", c.text);
    MemoryImageLoader loader;
    if (c.firstPageOnly)
        loader.setAddressCheck([](quint32 address) { return address < 0x100; });
    QObject::connect(&loader, &MemoryImageLoader::print, [this](const QString& text) { printed << text; });
    // Every failing case expects no blocks, so a refused line also drops words loaded before it,
    // such as @1 in BeyondThirtyTwoBits and @0 in OffsetPastTheTop. In OffsetPastTheTop, offset
    // FFFFFFFF plus 1 gives 100000000. A word at FFFFFFFF never joins a block at 0, and a
    // 3000-character comment still counts as one line.
    EXPECT_EQ(loader.load(path(), &image), c.ok);
    EXPECT_EQ(printed.join(QString()), QString::fromUtf8(c.message).arg(path()));
    EXPECT_EQ(blocks(), c.blocks);
    for (const auto& [address, value] : c.words)
        EXPECT_EQ(image.word(address), value) << std::hex << address;
}

// A table of cases, one to a line or two, as laid out by hand.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Dorvak, HostileImageFiles,
    testing::Values(
        HostileImage{"TopWordWrittenTwice", false, "@ffffffff 1\n@5 2\n@ffffffff 3\n", true, "",
                     {{5, 5}, {0xFFFFFFFF, 0xFFFFFFFF}}, {{5, 2}, {0xFFFFFFFF, 3}}},
        HostileImage{"TopBlockOverlapped", false,
                     "@fffffffe 1\n@ffffffff 2\n@ffffffff 3\n@fffffffd 4\n@fffffffe 5\n", true, "",
                     {{0xFFFFFFFD, 0xFFFFFFFF}}, {{0xFFFFFFFD, 4}, {0xFFFFFFFE, 5}, {0xFFFFFFFF, 3}}},
        HostileImage{"NoRunPastTheTop", false, "@ffffffff 1\n@0 2\n", true, "", {{0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}},
                     {{0, 2}, {0xFFFFFFFF, 1}}},
        HostileImage{"BeyondThirtyTwoBits", false, "@1 1\n@100000005 2\n", false,
                     "%1(2) : address 100000005 is outside the memory map\n", {}, {{5, 0}}},
        HostileImage{"LowBitsAtTheTop", false, "@1ffffffff 0\n", false,
                     "%1(1) : address 1FFFFFFFF is outside the memory map\n", {}, {}},
        HostileImage{"SeventeenDigits", false, "@1ffffffffffffffff 0\n", false,
                     "%1(1) : address FFFFFFFFFFFFFFFF is outside the memory map\n", {}, {}},
        HostileImage{"OffsetPastTheTop", false, "@0 7\n// ROM START ADDRESS ffffffff\n@1 5\n", false,
                     "%1(3) : address 100000000 is outside the memory map\n", {}, {{0, 0}}},
        HostileImage{"LongLineIsOneLine", false, "// " + std::string(3000, 'x') + "\n@100000000 1\n", false,
                     "%1(2) : address 100000000 is outside the memory map\n", {}, {}},
        HostileImage{"MappedOnly", true, "@fe 1\n@ff 2\n@100 3\n", false,
                     "%1(3) : address 100 is outside the memory map\n", {}, {{0xFF, 0}}},
        HostileImage{"MappedTopWord", true, "@ffffffff 1\n", false,
                     "%1(1) : address FFFFFFFF is outside the memory map\n", {}, {}}),
    [](const testing::TestParamInfo<HostileImage>& info) { return std::string(info.param.name); });
// clang-format on

// Blocks are held by address: a big image of separate blocks loads, walks
// and is looked up in n log n (a list took seconds for 40,000 blocks).
TEST_F(ImageLoading, ManySeparateBlocksLoadQuickly) {
    // 100000 single-word blocks at even addresses 2i, each holding i, so no two blocks touch.
    constexpr int kBlocks = 100000;
    std::string text;
    text.reserve(kBlocks * 12);
    char line[32];
    for (int i = kBlocks - 1; i >= 0; --i) {  // from the top: each block goes before the others
        std::snprintf(line, sizeof line, "@%x %x\n", 2 * i, i);
        text += line;
    }
    QElapsedTimer timer;
    // The timer covers loading, the walk and 100000 lookups together, bounded at 3000 ms below.
    timer.start();
    ASSERT_TRUE(load(text));
    int walked = 0;
    for (const auto& block : blocks()) {
        EXPECT_EQ(block.first, block.second);
        ++walked;
    }
    int found = 0;
    for (int i = 0; i < kBlocks; ++i)
        found += image.word(quint32(2 * i)) == quint32(i) ? 1 : 0;
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(walked, kBlocks);
    EXPECT_EQ(image.wordCount(), kBlocks);
    EXPECT_EQ(found, kBlocks);
    EXPECT_LT(elapsed, 3000);
}

TEST(MemoryImage, BlocksAreKeptInAddressOrder) {
    MemoryImage image;
    // addBlock fills first to last with one value; the second block lies below the first and still
    // comes first in the walk.
    image.addBlock(0x20, 0x2F, 1);
    image.addBlock(0x00, 0x0F, 2);
    quint32 first = 0, last = 0;
    ASSERT_TRUE(image.firstBlock(&first, &last));
    EXPECT_EQ(first, 0u);
    ASSERT_TRUE(image.nextBlock(last, &first, &last));
    EXPECT_EQ(first, 0x20u);
    EXPECT_FALSE(image.nextBlock(last, &first, &last));
    EXPECT_EQ(image.word(0x25), 1u);
    EXPECT_EQ(image.word(0x05), 2u);
}

}  // namespace
