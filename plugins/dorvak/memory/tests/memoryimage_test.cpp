#include "dorvak/memoryimage.h"

#include "testsupport/process.h"
#include "testsupport/qtprint.h"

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
    ASSERT_TRUE(load("@10 a\n@11 b\nnot a word line\n@13 c\n"));
    EXPECT_EQ(blocks(), Blocks({{0x10, 0x11}, {0x13, 0x13}}));
    EXPECT_EQ(image.wordCount(), 3);
    EXPECT_EQ(image.word(0x11), 0xBu);
    EXPECT_EQ(image.word(0x12), 0u);  // between blocks
    EXPECT_FALSE(image.setWord(0x12, 1));
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(ImageLoading, AnOffsetLineMovesTheWordLinesAfterIt) {
    ASSERT_TRUE(load("@1 11\n// ROM START ADDRESS 4000\n@2 22\n"));
    EXPECT_EQ(image.word(0x1), 0x11u);
    EXPECT_EQ(image.word(0x4002), 0x22u);
    image.clear();
    ASSERT_TRUE(load("@1 11\n// ROM START ADDRESS 4000\n@2 22\n", QStringLiteral("@%lx %lx"), QString()));
    EXPECT_EQ(image.word(0x2), 0x22u);  // no offset lines: the line is ignored
}

TEST_F(ImageLoading, RepeatedAndOverlappingAddressesKeepEveryWordWithTheLaterLineWinning) {
    ASSERT_TRUE(load("@10 1\n@11 2\n@12 3\n@11 9\n@20 5\n@10 7\n"));
    EXPECT_EQ(image.word(0x10), 7u);
    EXPECT_EQ(image.word(0x11), 9u);
    EXPECT_EQ(image.word(0x12), 3u);
    EXPECT_EQ(image.word(0x20), 5u);
    EXPECT_EQ(image.wordCount(), 4);  // the walk meets every word once
}

TEST_F(ImageLoading, AnEmptyFileAddsNothingAndAMissingOneSaysSo) {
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

TEST(MemoryImage, BlocksAreKeptInAddressOrder) {
    MemoryImage image;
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
