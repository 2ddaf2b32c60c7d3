/*
 * Tests the firmware id readers on FlashImage contents built word by word. GetFirmwareId searches
 * for a loader and a stack table and fills in a text and an id for each one. SlutReader reads one
 * table, and FirmwareIdReader::readString turns a located table into a text and an id. The put and
 * putText helpers lay out the tables and the strings they point at.
 */
#include "flash/firmwareid.h"
#include "flash/flashimage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes the listed words to consecutive addresses starting at the given word.
void put(FlashImage& image, int word, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words)
        image.Write(word++, w);
}

// One character a word in the low byte, then a zero word that ends the text.
void putText(FlashImage& image, int word, const std::string& text) {
    for (char c : text)
        image.Write(word++, static_cast<unsigned char>(c));
    image.Write(word, 0);
}

TEST(FirmwareId, OffsetTablesOfLoaderAndStack) {
    FlashImage image(16);
    // Loader: marker at byte 0x200 (word 0x100), table at word 0x120.
    put(image, 0x100, {0xD397, 0x0120});
    // Key 13 points at word 0x200, the text, and key 8 points at word 0x210, the id; the zero ends
    // the table.
    put(image, 0x120, {13, 0x0200, 8, 0x0210, 0});
    putText(image, 0x200, "loader 1.2");
    put(image, 0x210, {0x0042});
    // Stack: marker at word 0x4100, offset 0x0050: the table is at 0x4050
    // and its addresses are 0x4000 higher.
    put(image, 0x4100, {0xD397, 0x0050});
    // Key 7 gives 0x0300, which becomes word 0x4300 holding "stack 9"; key 8 gives 0x0310, which
    // becomes word 0x4310 holding 0x99.
    put(image, 0x4050, {7, 0x0300, 8, 0x0310, 0});
    putText(image, 0x4300, "stack 9");
    put(image, 0x4310, {0x0099});
    char loader[200], stack[200];
    unsigned long loaderId = 0, stackId = 0;
    ASSERT_TRUE(image.GetFirmwareId(&loaderId, loader, &stackId, stack, sizeof loader));
    EXPECT_STREQ("loader 1.2", loader);
    EXPECT_EQ(0x42ul, loaderId);
    EXPECT_STREQ("stack 9", stack);
    EXPECT_EQ(0x99ul, stackId);
}

TEST(FirmwareId, DirectTableThroughAPointer) {
    FlashImage image(16);
    // Word 0 of 0x793D at byte 0x12 points at byte 0x400 of space 2.
    put(image, 0x9, {0x793D, 0x0400, 0x0200});
    // The table at byte 0x400 (word 0x200): key 4 → 0x0600, 0x0200 and key 3 → 0x0700, 0x0200.
    put(image, 0x200, {0xD397, 4, 0x0600, 0x0200, 3, 0x0700, 0x0200, 0});
    put(image, 0x300, {'f' | ('w' << 8), ' ' | ('7' << 8), 0});
    put(image, 0x380, {0x5678, 0x1234});
    SlutReader table(image);
    ASSERT_TRUE(table.readTable(2, 0x12));
    EXPECT_EQ(SlutReader::Direct, table.form());
    // The second word of a pair is the high half: 0x0200, 0x0600 make 0x02000600.
    EXPECT_EQ(0x02000600u, table.value(4));
    char text[16];
    unsigned long id = 0;
    ASSERT_TRUE(FirmwareIdReader::readString(table, text, sizeof text, &id));
    EXPECT_STREQ("fw 7", text);
    // Key 3 leads to byte 0x700, which is word 0x380; its words 0x5678 and 0x1234 combine low word
    // first into 0x12345678.
    EXPECT_EQ(0x12345678ul, id);
}

TEST(FirmwareId, BlankImageIsUnrecognised) {
    FlashImage image(16);
    char loader[20], stack[20];
    unsigned long a = 1, b = 1;
    // With no table found, both texts become "Unrecognised" and the id that started as 1 is
    // zeroed.
    EXPECT_FALSE(image.GetFirmwareId(&a, loader, &b, stack, sizeof loader));
    EXPECT_STREQ("Unrecognised", loader);
    EXPECT_STREQ("Unrecognised", stack);
    EXPECT_EQ(0ul, a);
}

TEST(FirmwareId, LongTextIsCutToItsRoom) {
    FlashImage image(16);
    put(image, 0x100, {0xD397, 0x0120});
    put(image, 0x120, {13, 0x0400, 8, 0x0210, 0});
    putText(image, 0x400, std::string(300, 'a'));
    put(image, 0x210, {1});
    SlutReader table(image);
    ASSERT_TRUE(table.locate(1));
    char text[200];
    unsigned long id = 0;
    ASSERT_TRUE(FirmwareIdReader::readString(table, text, 200, &id));
    // A 300-character text given a 200-byte room keeps 199 characters and the terminating zero.
    EXPECT_EQ(199u, std::string(text).size());
}

}  // namespace
