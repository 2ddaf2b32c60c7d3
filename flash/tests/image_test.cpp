/*
 * Tests FlashImage, a word image kept in 4096-word sectors. A sector counts as used once it is
 * written, and reading an unused sector gives 0xFFFF and sets an error flag until ClearError. It
 * then tests FlashImageSerial, which picks a word-file reader from the file name, fills a
 * FlashImage from the file, and can reread its files with RefreshFiles.
 */
#include "flash/flashimage.h"
#include "flash/imageserial.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

TEST(FlashImage, FreshImageIsErased) {
    FlashImage image;
    // A default image has 1024 sectors × 4096 words.
    EXPECT_EQ(1024 * 4096, image.GetEndWord());
    EXPECT_EQ(0, image.GetTotalSize());
    EXPECT_TRUE(image.IsEraseImg());
    EXPECT_EQ(0, image.editorPage);
}

TEST(FlashImage, WritesMarkSectorsAndOutOfRangeSetsTheError) {
    FlashImage image;
    image.Write(0x10005, 0x1234);
    EXPECT_TRUE(image.IsUsed(0x10000));
    // Word 0x10005 lies in sector 16, and the total size covers sectors 0 to 16: 17 × 4096 words.
    EXPECT_EQ(17 * 4096, image.GetTotalSize());
    EXPECT_FALSE(image.GetError());
    // Sector 0 was never written, so this read gives 0xFFFF and sets the error flag.
    EXPECT_EQ(0xFFFF, image.Read(5));
    EXPECT_TRUE(image.GetError());
    image.ClearError();
    // Both addresses outside the image set the error; neither changes the total size.
    image.Write(-1, 0);
    EXPECT_TRUE(image.GetError());
    image.ClearError();
    image.Write(image.GetEndWord(), 0);
    EXPECT_TRUE(image.GetError());
    EXPECT_EQ(17 * 4096, image.GetTotalSize());
}

TEST(FlashImage, SetAsErasedWholeSectors) {
    FlashImage image;
    image.Write(0xF000, 1);
    image.Write(0xE000, 1);
    // Only a range that begins on a sector boundary clears that sector: from 0xF001 sector 15
    // stays used, from 0xF000 it is cleared, and sector 14 at 0xE000 is left alone.
    image.SetAsErased(0xF001, 0xFFFF, true);
    EXPECT_TRUE(image.IsUsed(0xF000));
    image.SetAsErased(0xF000, 0xFFFF, true);
    EXPECT_FALSE(image.IsUsed(0xF000));
    EXPECT_TRUE(image.IsUsed(0xE000));
    image.SetCodeErased(0, 1);
    // The sector at 0x10000 becomes used, yet its words read as erased.
    EXPECT_TRUE(image.IsUsed(0x10000));
    EXPECT_EQ(0xFFFF, image.Read(0x10001));
}

TEST(FlashImage, WrappedImage) {
    FlashImage image;
    image.Write(0x10, 0xAAAA);
    image.Write(0x30000, 0xBBBB);
    // The word at 0x40010 equals the word 0x40000 lower, at 0x10, so the image counts as wrapped.
    image.Write(0x40010, 0xAAAA);
    EXPECT_TRUE(image.IsWrapped());
    // Word 0x11 was never written, so 0x1111 has no match 0x40000 lower and the image no longer
    // counts as wrapped.
    image.Write(0x40011, 0x1111);
    EXPECT_FALSE(image.IsWrapped());
}

TEST(FlashImage, ClearAllKeepsTheWordsAndResetErasesThem) {
    FlashImage image;
    image.Write(0x2345, 0x1234);
    image.Write(0x2346, 0xFFFF);
    // ClearAll marks the sectors unused but keeps their words: a read still returns 0x1234 while
    // setting the error, and the image is not erased.
    image.ClearAll();
    EXPECT_FALSE(image.IsUsed(0x2345));
    EXPECT_EQ(0x1234, image.Read(0x2345));
    EXPECT_TRUE(image.GetError());
    EXPECT_FALSE(image.IsEraseImg());
    // Reset erases the words themselves, so the same read then gives 0xFFFF.
    image.Reset();
    image.ClearError();
    EXPECT_EQ(0xFFFF, image.Read(0x2345));
    EXPECT_TRUE(image.IsEraseImg());
    // A sector written with erased words only is still an erased image.
    image.Write(0x2346, 0xFFFF);
    EXPECT_TRUE(image.IsUsed(0x2000));
    EXPECT_TRUE(image.IsEraseImg());
    EXPECT_EQ(0xFFFF, image.Read(0x2347));
}

TEST(FlashImage, CopiesAreIndependent) {
    FlashImage first(4);
    first.Write(3, 0x1234);
    // The copy construction and the assignment below each leave images whose words are separate;
    // the assignment also takes the source's 4 sectors over the target's 2.
    FlashImage second(first);
    second.Write(3, 0x5678);
    FlashImage third(2);
    third = second;
    third.Write(4, 1);
    EXPECT_EQ(0x1234, first.Read(3));
    EXPECT_EQ(0x5678, second.Read(3));
    EXPECT_EQ(4, third.GetSectors());
    EXPECT_EQ(0x5678, third.Read(3));
}

class WordFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return (dir_ / name).string(); }
    TempDir dir_;
};

TEST_F(WordFiles, ExtensionPicksTheReader) {
    writeFile(dir_ / "firmware.vpv", "// code\n@000010 abcd\n");
    writeFile(dir_ / "firmware.vdv", "@000010 1234\n");
    FlashImage image;
    std::unique_ptr<FlashImageSerial, void (*)(FlashImageSerial*)> reader(
        FlashImageSerial::Serialise(&image, path("firmware.vpv").c_str()), DeleteSerial);
    ASSERT_TRUE(reader);
    EXPECT_EQ(FlashImageSerial::FlashImageSerial_VPVVDV, reader->GetFileType());
    // The code file's words land 0x10000 above their addresses (0x10 → 0x10010); the data file's
    // words land at their own addresses.
    EXPECT_EQ(0xABCD, image.Read(0x10010));
    EXPECT_EQ(0x1234, image.Read(0x10));

    // Without an extension the chunked image and the whole-flash file come
    // first; another extension stays part of the name.
    writeFile(dir_ / "firmware.vuv", "@10\n@000011 5555");
    FlashImage second;
    reader.reset(FlashImageSerial::Serialise(&second, path("firmware").c_str()));
    ASSERT_TRUE(reader);
    EXPECT_EQ(FlashImageSerial::FlashImageSerial_VUV, reader->GetFileType());
    EXPECT_EQ(0, second.Read(0x10));
    EXPECT_EQ(0x5555, second.Read(0x11));  // a last line without a line feed counts
    // firmware.bin is taken as a name without an extension, and since no file derived from it
    // exists, no reader is given.
    EXPECT_EQ(nullptr, FlashImageSerial::Serialise(&second, path("firmware.bin").c_str()));
    writeFile(dir_ / "image.bin.vuv", "@000001 0001\r\n");
    reader.reset(FlashImageSerial::Serialise(&second, path("image.bin").c_str()));
    ASSERT_TRUE(reader);
    EXPECT_EQ(1, second.Read(1));
}

TEST_F(WordFiles, LongLinesAreReadWhole) {
    // A comment line of over 5000 characters and a word line padded with 6000 spaces must each be
    // read as one line.
    std::string text = "; " + std::string(5000, 'x') + "\n@000020 0102 " + std::string(6000, ' ') + "\n@000021 0304\n";
    writeFile(dir_ / "long.vuv", text);
    FlashImage image;
    std::unique_ptr<FlashImageSerial> reader(FlashImageSerial::Serialise(&image, path("long.vuv").c_str()));
    ASSERT_TRUE(reader);
    EXPECT_EQ(0x0102, image.Read(0x20));
    EXPECT_EQ(0x0304, image.Read(0x21));
}

TEST_F(WordFiles, DataWordZeroAloneIsNoData) {
    writeFile(dir_ / "p.vpv", "");
    writeFile(dir_ / "p.vdv", "@000000 0000\n");
    FlashImage image;
    std::unique_ptr<FlashImageSerial> reader(FlashImageSerial::Serialise(&image, path("p.vdv").c_str()));
    ASSERT_TRUE(reader);
    // A data file holding only word 0 as zero marks sector 0 used but leaves the word reading
    // erased.
    EXPECT_TRUE(image.IsUsed(0));
    EXPECT_EQ(0xFFFF, image.Read(0));
}

TEST_F(WordFiles, RefreshStartsFromAnEmptyImage) {
    writeFile(dir_ / "r.vuv", "@000001 1111\n@000002 2222\n");
    FlashImage image;
    std::unique_ptr<FlashImageSerial> reader(FlashImageSerial::Serialise(&image, path("r.vuv").c_str()));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->RefreshFiles());
    EXPECT_EQ(0x2222, image.Read(2));
    writeFile(dir_ / "r.vuv", "@000001 3333\n@005000 4444\n");
    // The file's time is moved on so that RefreshFiles sees it as changed.
    std::filesystem::last_write_time(dir_ / "r.vuv",
                                     std::filesystem::last_write_time(dir_ / "r.vuv") + std::chrono::seconds(5));
    EXPECT_TRUE(reader->RefreshFiles());
    EXPECT_EQ(0x3333, image.Read(1));
    // Word 2 is missing from the new file and reads erased again, because the refresh starts from
    // an empty image.
    EXPECT_EQ(0xFFFF, image.Read(2));
    EXPECT_EQ(0x4444, image.Read(0x5000));

    // A copy owns its own file records.
    FlashImageSerial_VUV copy(*static_cast<FlashImageSerial_VUV*>(reader.get()));
    reader.reset();
    EXPECT_TRUE(copy.RefreshFiles());
    std::filesystem::remove(dir_ / "r.vuv");
    // With the file gone the copy's refresh fails with a file access error.
    EXPECT_FALSE(copy.RefreshFiles());
    EXPECT_EQ(FlashImageSerial::FileAccessError, copy.GetLastError());
    EXPECT_STREQ("Error accessing file", copy.GetErrorString());
}

TEST_F(WordFiles, MissingFileGivesNoReader) {
    FlashImage image;
    EXPECT_EQ(nullptr, FlashImageSerial::Serialise(&image, path("none.vuv").c_str()));
    EXPECT_EQ(nullptr, FlashImageSerial::Serialise(&image, nullptr));
    FlashImageSerial_VUV reader(&image);
    // A reader given a null path fails and records a file access error.
    EXPECT_FALSE(reader.ReadFile(nullptr));
    EXPECT_EQ(FlashImageSerial::FileAccessError, reader.GetLastError());
}

}  // namespace
