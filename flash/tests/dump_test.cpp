/*
 * Tests flash_dump against a simulated chip that SetUp burns as one sector holding words 0 to 3
 * and word 9, all other words erased. Each test may change the chip through chip controls
 * (SIMVERSION, SIMSECTORS, SIMCORRUPT) and then dumps into a temporary folder. finish() waits
 * until the dump ends. The test then checks the written files against golden files, expected sizes
 * or record ids, and checks the library's error code and text.
 */
#include "chip_helpers.h"

#include "flash/vbv.h"

#include "testsupport/process.h"

#include <filesystem>

namespace {

using testsupport::readFile;
using testsupport::sourceDir;
using testsupport::TempDir;

class Dump : public flashtest::OnSimChip {
protected:
    // A one-sector chip whose only programmed words are 0 to 3 and 9.
    void SetUp() override {
        // The base SetUp must run first: it installs the test clock and opens the transport that
        // set() and the burn go through.
        OnSimChip::SetUp();
        set("SIMSECTORS", "1");
        // A one-sector image, matching SIMSECTORS 1; unwritten words stay erased.
        FlashImage image(1);
        for (int w : {0, 1, 2, 3})
            image.Write(w, static_cast<unsigned short>(w));
        image.Write(9, 9);
        flash_.UseImage(&image);
        ASSERT_TRUE(finish(flash_.flash_burn()));
        // The library is detached from the local image before the image goes out of scope at the
        // end of SetUp.
        flash_.UseImage(nullptr);
        ASSERT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode()) << flash_.GetErrorString();
    }
    // Dumps are given a path without an extension and add their own, so base("flash") yields
    // flash.vuv, flash.bin and so on.
    std::string base(const std::string& name) { return (dir_ / name).string(); }
    static std::string golden(const std::string& name) { return readFile(sourceDir() / "flash/tests/data" / name); }
    TempDir dir_;
};

TEST_F(Dump, WordAndRawFilesMatchTheirGoldenFiles) {
    ASSERT_TRUE(finish(flash_.flash_dump(base("flash").c_str(), FLASH_DUMP_VUV)));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
    // Each word line such as "@000000 0000\r\n" is 14 bytes, so the whole one-sector file is 4096
    // × 14 bytes.
    EXPECT_EQ(golden("onesector.vuv"), readFile(dir_ / "flash.vuv"));
    EXPECT_STREQ(("Dumping to file " + base("flash.vuv") + " complete.").c_str(), flash_.GetErrorString());
    ASSERT_TRUE(finish(flash_.flash_dump(base("flash").c_str(), FLASH_DUMP_RAW)));
    EXPECT_EQ(golden("onesector.bin"), readFile(dir_ / "flash.bin"));
    // The raw form is two bytes a word: 4096 words × 2 = 8192 bytes.
    EXPECT_EQ(8192u, readFile(dir_ / "flash.bin").size());
}

TEST_F(Dump, CodeAndDataFilesOfAFirstGenerationChip) {
    set("SIMVERSION", "0x0100");
    // For this chip version the pair is split: the data file starts at word 0x100 and holds the
    // remaining 4096 - 256 = 3840 lines of 14 bytes, while the code file is left empty.
    ASSERT_TRUE(finish(flash_.flash_dump(base("pair").c_str(), FLASH_DUMP_VPVVDV)));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
    const std::string data = readFile(dir_ / "pair.vdv");
    EXPECT_EQ(0u, data.find("@000100 ffff\r\n"));
    EXPECT_EQ(size_t(4096 - 256) * 14, data.size());
    EXPECT_EQ("", readFile(dir_ / "pair.vpv"));
}

TEST_F(Dump, FirstGenerationChipShowsItsFirstWordsErasedInEveryFormat) {
    set("SIMVERSION", "0x0100");
    ASSERT_TRUE(finish(flash_.flash_dump(base("first").c_str(), FLASH_DUMP_VUV)));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
    const std::string words = readFile(dir_ / "first.vuv");
    // Words 0 to 3 and 9 were burned in SetUp, yet on this chip version they read back as ffff in
    // the word file.
    EXPECT_EQ(0u, words.find("@000000 ffff\r\n@000001 ffff\r\n@000002 ffff\r\n@000003 ffff\r\n"));
    EXPECT_NE(std::string::npos, words.find("@000009 ffff\r\n"));
    EXPECT_EQ(size_t(4096) * 14, words.size());

    ASSERT_TRUE(finish(flash_.flash_dump(base("first").c_str(), FLASH_DUMP_RAW)));
    EXPECT_EQ(std::string(8192, '\xff'), readFile(dir_ / "first.bin"));

    ASSERT_TRUE(finish(flash_.flash_dump(base("first").c_str(), FLASH_DUMP_VBV)));
    VbvFile file(base("first.vbv").c_str());
    ASSERT_EQ(VbvFile::VBV_OK, file.error()) << file.errorText();
    // A null first chunk means the chunked file holds no data, since every word reads erased.
    EXPECT_EQ(nullptr, file.nextFwdl(nullptr));
}

TEST_F(Dump, ChunkedDumpLeavesOutLongErasedRuns) {
    ASSERT_TRUE(finish(flash_.flash_dump(base("chunks").c_str(), FLASH_DUMP_VBV)));
    VbvFile file(base("chunks.vbv").c_str());
    ASSERT_EQ(VbvFile::VBV_OK, file.error()) << file.errorText();
    std::vector<std::pair<uint32_t, std::vector<uint16_t>>> chunks;
    for (VbvChunkFwdl* c = file.nextFwdl(nullptr); c; c = file.nextFwdl(c))
        chunks.emplace_back(c->firstWord(), c->words);
    // Two chunks only: words 0 to 3, and word 9 by itself; the erased words 4 to 8 between them
    // are left out.
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3}), chunks[0].second);
    EXPECT_EQ(9u, chunks[1].first);
    const std::string bytes = readFile(dir_ / "chunks.vbv");
    // Each record id is checked only for its presence somewhere in the file's bytes.
    for (const char* id : {"ICMT", "ICOP", "ICRO", "FW  "})
        EXPECT_NE(std::string::npos, bytes.find(id)) << id;
    // Text in the chunked file is stored as two-byte characters, so "Gen" appears as G, 0, e, 0,
    // n, 0.
    EXPECT_NE(std::string::npos, bytes.find(std::string("G\0e\0n\0", 6)));
}

TEST_F(Dump, ChunkedDumpCarriesTheFirmwareId) {
    // A direct-form table at byte 0x12: key 3 the id, key 4 the id text.
    FlashImage image(1);
    // Written from word 9, which is byte 0x12. Key 3's pair 0x0040, 0x0200 leads to byte 0x40,
    // which is word 0x20 holding 1234. Key 4's pair leads to byte 0x60, which is word 0x30, where
    // the text "ABC" is packed two characters a word.
    const uint16_t words[] = {0xD397, 3, 0x0040, 0x0200, 4, 0x0060, 0x0200, 0};
    for (int i = 0; i < 8; ++i)
        image.Write(9 + i, words[i]);
    image.Write(0x20, 1234);
    image.Write(0x30, 'A' | ('B' << 8));
    image.Write(0x31, 'C');
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    ASSERT_TRUE(finish(flash_.flash_dump(base("ids").c_str(), FLASH_DUMP_VBV)));
    const std::string bytes = readFile(dir_ / "ids.vbv");
    // The id 1234 is carried as the text "1234" in two-byte characters: 4 × 2 = 8 bytes, after the
    // four-byte length.
    EXPECT_NE(std::string::npos, bytes.find(std::string("IBIN\x08\0\0\0"
                                                        "1\0"
                                                        "2\0"
                                                        "3\0"
                                                        "4\0",
                                                        16)));
    // "ABC" in two-byte characters: 3 × 2 = 6 bytes.
    EXPECT_NE(std::string::npos, bytes.find(std::string("IBIS\x06\0\0\0"
                                                        "A\0"
                                                        "B\0"
                                                        "C\0",
                                                        14)));
}

TEST_F(Dump, HalfAPairIsAFailureAndLeavesNoFile) {
    // A directory where the code file's .part file would go makes opening the code file fail,
    // while the data file is still written.
    std::filesystem::create_directory(dir_ / "pair.vpv.part");
    set("SIMSECTORS", "17");
    ASSERT_TRUE(finish(flash_.flash_dump(base("pair").c_str(), FLASH_DUMP_VPVVDV)));
    EXPECT_EQ(FLASH_ERR_FILE_WRITE, flash_.GetErrorCode());
    EXPECT_STREQ(("File " + base("pair.vpv") + " could not be opened for write").c_str(), flash_.GetErrorString());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "pair.vdv"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pair.vpv"));
}

TEST_F(Dump, InternalFlashChipsAlsoDumpTheRamBuffer) {
    set("SIMVERSION", "0x0705");
    ASSERT_TRUE(finish(flash_.flash_dump(base("knicker").c_str(), FLASH_DUMP_VUV)));
    const std::string ram = readFile(dir_ / "knicker.vhv");
    EXPECT_EQ(0u, ram.find("@000000 0000\r\n@000001 0001\r\n"));
    EXPECT_EQ(2048u * 14, ram.size());

    // Blocking only the .vhv file's .part path fails the whole dump with a write error.
    std::filesystem::create_directory(dir_ / "blocked.vhv.part");
    ASSERT_TRUE(finish(flash_.flash_dump(base("blocked").c_str(), FLASH_DUMP_VUV)));
    EXPECT_EQ(FLASH_ERR_FILE_WRITE, flash_.GetErrorCode());
}

TEST_F(Dump, ChipWithoutSectorFifteenLeavesItOutOfTheChunkedImage) {
    set("SIMSECTORS", "16");
    FlashImage image(16);
    // Sectors 14 and 15, words 0xE000 to 0xFFFF, are burned with 0x1111 before the chip version is
    // changed.
    for (int a = 14 * 4096; a < 16 * 4096; ++a)
        image.Write(a, 0x1111);
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    set("SIMVERSION", "0x0F05");
    ASSERT_TRUE(finish(flash_.flash_dump(base("rook").c_str(), FLASH_DUMP_VBV)));
    VbvFile file(base("rook.vbv").c_str());
    ASSERT_EQ(VbvFile::VBV_OK, file.error());
    for (VbvChunkFwdl* c = file.nextFwdl(nullptr); c; c = file.nextFwdl(c)) {
        // No chunk may reach word 0xF000 = 15 × 4096, the start of sector 15.
        EXPECT_LE(c->firstWord() + c->words.size(), 0xF000u);
        for (uint16_t w : c->words)
            EXPECT_NE(0xEEEE, w);
    }
    ASSERT_TRUE(finish(flash_.flash_dump(base("rook").c_str(), FLASH_DUMP_RAW)));
    // The raw dump likewise stops after 15 sectors: 15 × 8192 bytes.
    EXPECT_EQ(15u * 8192, readFile(dir_ / "rook.bin").size());
}

TEST_F(Dump, UnreadableSectorEndsTheDump) {
    // Every read of buffer A comes back with a word inverted.
    set("SIMCORRUPT", "0xA005,100");
    ASSERT_TRUE(finish(flash_.flash_dump(base("bad").c_str(), FLASH_DUMP_RAW)));
    // The message for attempt 6 shows that the sector was read at least six times before the dump
    // gave up.
    EXPECT_TRUE(said("Attempt 6 to read sector 0"));
    EXPECT_STREQ("Failed to read block starting 0x0", flash_.GetErrorString());
    EXPECT_NE(FLASH_ERR_NONE, flash_.GetErrorCode());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bad.bin"));
}

}  // namespace
