/*
 * Tests reading, writing and splitting of VBV files by building their bytes by hand, writing them
 * into the fixture's temporary folder and loading them through VbvFile directly or through
 * FlashImageSerial_VBV into a FlashImage. The helpers nest chunks: a top-level VBV1 chunk holds
 * VERF, LIST and other chunks, and an "FW  " list holds FWDL downloads. Expectations cover placed
 * words, the RAM flag, error codes with their texts, byte-exact round trips and splitting at
 * erased runs.
 */
#include "flash/flashimage.h"
#include "flash/imageserial.h"
#include "flash/vbv.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// A chunk as bytes: id, little-endian length, data.
std::string chunk(const std::string& id, const std::string& data) {
    // The four-byte length counts only the data, not the id or the length itself: six data bytes
    // give 06 00 00 00 after the id.
    std::string out = id;
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(n >> (8 * i));
    return out + data;
}

// Low byte first, so u16(0x0100) gives the bytes 00 01.
std::string u16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

// Low half first, so the whole value is little-endian like the chunk lengths.
std::string u32(uint32_t v) { return u16(static_cast<uint16_t>(v)) + u16(static_cast<uint16_t>(v >> 16)); }

// The data is the four-byte address followed by two bytes per word, so fwdl(a, {1, 2, 3}) carries
// 10 data bytes and 18 bytes in all.
std::string fwdl(uint32_t address, std::vector<uint16_t> words) {
    std::string data = u32(address);
    for (uint16_t w : words)
        data += u16(w);
    return chunk("FWDL", data);
}

// False when the file cannot be opened or VbvFile::write fails; the stream is closed only when it
// was opened.
bool write(const VbvFile& file, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool ok = out && file.write(out);
    if (out)
        std::fclose(out);
    return ok;
}

// The download chunks of a file as (first word, word count).
std::vector<std::pair<uint32_t, size_t>> downloads(const VbvFile& file) {
    std::vector<std::pair<uint32_t, size_t>> all;
    // Passing null starts at the first download and each call goes on from the one given, until
    // null ends the walk.
    for (VbvChunkFwdl* c = file.nextFwdl(nullptr); c; c = file.nextFwdl(c))
        all.emplace_back(c->firstWord(), c->words.size());
    return all;
}

// Each test gets a fresh temporary folder; path() gives the file names as strings for the APIs
// that take C strings.
class Vbv : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return (dir_ / name).string(); }
    TempDir dir_;
};

TEST_F(Vbv, DownloadChunksFillTheImage) {
    // One download of three words at 0x02001000 and a SLTP chunk holding 0x02000400, behind a
    // version 0.
    writeFile(dir_ / "a.vbv", chunk("VBV1", chunk("VERF", u16(0)) + chunk("LIST", "FW  " + fwdl(0x02001000, {1, 2, 3}) +
                                                                                      chunk("SLTP", u32(0x02000400)))));
    FlashImage image;
    FlashImageSerial_VBV reader(&image);
    ASSERT_TRUE(reader.ReadFile(path("a.vbv").c_str()));
    // The first and third words land two word addresses apart, at 0x800 and 0x802.
    EXPECT_EQ(1, image.Read(0x800));
    EXPECT_EQ(3, image.Read(0x802));
    EXPECT_FALSE(reader.RamImage());
    // The SLTP address comes back split into space 2 and byte address 0x400.
    EXPECT_EQ(2, image.GetSlutPtr().space());
    EXPECT_EQ(0x400u, image.GetSlutPtr().byteAddress());
}

TEST_F(Vbv, RamImagesAreRecognised) {
    // The mixed file adds a second download at 0x02000000 after the one at 0x10000000.
    writeFile(dir_ / "ram.vbv", chunk("VBV1", chunk("LIST", "FW  " + fwdl(0x10000000, {7}))));
    writeFile(dir_ / "mixed.vbv", chunk("VBV1", chunk("LIST", "FW  " + fwdl(0x10000000, {7}) + fwdl(0x02000000, {8}))));
    FlashImage image;
    FlashImageSerial_VBV reader(&image);
    // The first file's only download is at 0x10000000, which the reader reports as a RAM image and
    // does not place in the image.
    ASSERT_TRUE(reader.ReadFile(path("ram.vbv").c_str()));
    EXPECT_TRUE(reader.RamImage());
    EXPECT_EQ(0, image.GetTotalSize());
    // The same reader reads a second file; its RAM flag is expected to be cleared by the flash
    // download, whose word is expected at word 0.
    ASSERT_TRUE(reader.ReadFile(path("mixed.vbv").c_str()));
    EXPECT_FALSE(reader.RamImage());
    EXPECT_EQ(8, image.Read(0));
}

TEST_F(Vbv, BadFilesAreRefusedWithTheirText) {
    struct Case {
        const char* name;
        std::string bytes;
        int error;
        const char* text;
    };
    std::vector<Case> cases = {
        {"new.vbv", chunk("VBV1", chunk("VERF", u16(0x0100))), VbvFile::VBV_TOO_NEW,
         "%s uses a version later than I know about"},
        {"other.vbv", chunk("ABCD", u16(1)), VbvFile::VBV_CORRUPT, "%s corrupt"},
        {"short.vbv", chunk("VBV1", chunk("LIST", "FW  ")).substr(0, 10) + std::string(20, 'x'), VbvFile::VBV_CORRUPT,
         "%s corrupt"},
        // A download chunk that claims a gigabyte the file does not hold.
        {"claims.vbv", "VBV1" + u32(0x40000010) + "FWDL" + u32(0x40000000) + u32(0x02000000) + u16(1),
         VbvFile::VBV_CORRUPT, "%s corrupt"},
    };
    // One list plus 200 wrappers gives 201 nested LIST levels, which are expected to be refused as
    // corrupt.
    std::string deep = chunk("LIST", "FW  ");
    for (int i = 0; i < 200; ++i)
        deep = chunk("LIST", "FW  " + deep);
    cases.push_back({"deep.vbv", chunk("VBV1", deep), VbvFile::VBV_CORRUPT, "%s corrupt"});
    for (const Case& c : cases) {
        writeFile(dir_ / c.name, c.bytes);
        VbvFile file(path(c.name).c_str());
        EXPECT_EQ(c.error, file.error()) << c.name;
        char expected[512];
        // Each text is a printf format whose %s is the file's path.
        std::snprintf(expected, sizeof expected, c.text, path(c.name).c_str());
        EXPECT_STREQ(expected, file.errorText());
        FlashImage image;
        FlashImageSerial_VBV reader(&image);
        // The image reader must refuse every file the VbvFile parser refuses.
        EXPECT_FALSE(reader.ReadFile(path(c.name).c_str()));
    }
    // No file is written under this name, so opening it fails.
    VbvFile missing(path("none.vbv").c_str());
    EXPECT_EQ(VbvFile::VBV_CANT_OPEN, missing.error());
}

TEST_F(Vbv, RoundTripKeepsEveryChunk) {
    VbvChunkVmeq vmeq;
    // An unrecognised XTRA chunk and a VMEQ chunk are included, so the byte comparison also covers
    // chunks passed through as they were read.
    const std::string original = chunk(
        "VBV1", chunk("VERF", u16(0)) + chunk("LIST", "INFO" + chunk("ICMT", u16('h') + u16('i'))) +
                    chunk("LIST", "FW  " + fwdl(0x02000000, {1, 2}) + chunk("SLTP", u32(0x02000012))) +
                    chunk("VMEQ", u32(5) + u16(6) + u16(7)) + chunk("XTRA", u16(9)));
    writeFile(dir_ / "in.vbv", original);
    VbvFile file(path("in.vbv").c_str());
    ASSERT_EQ(VbvFile::VBV_OK, file.error()) << file.errorText();
    ASSERT_TRUE(write(file, path("out.vbv")));
    EXPECT_EQ(original, readFile(dir_ / "out.vbv"));
}

TEST_F(Vbv, SplittingLeavesOutLongErasedRuns) {
    struct Case {
        std::vector<uint16_t> words;
        std::vector<std::pair<uint32_t, size_t>> chunks;
    } cases[] = {
        {{0, 1, 2, 3, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 9}, {{0, 4}, {9, 1}}},
        {{0, 1, 2, 3, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 8}, {{0, 9}}},
        {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {}},
    };
    for (const Case& c : cases) {
        VbvFile file;
        file.reset("test");
        VbvChunkFwdl download(0x02000000, c.words.size());
        download.words = c.words;
        file.addFwdl(download);
        file.splitAtErasedRuns(5);
        EXPECT_EQ(c.chunks, downloads(file));
    }
}

TEST_F(Vbv, ResetWritesTheInfoList) {
    VbvFile file;
    file.reset("Generated by flash.dll");
    ASSERT_TRUE(write(file, path("new.vbv")));
    VbvFile back(path("new.vbv").c_str());
    ASSERT_EQ(VbvFile::VBV_OK, back.error());
    const std::string bytes = readFile(dir_ / "new.vbv");
    EXPECT_EQ(0u, bytes.find("VBV1"));
    for (const char* id : {"VERF", "INFO", "ICMT", "ICOP", "ICRO"})
        EXPECT_NE(std::string::npos, bytes.find(id)) << id;
    unsigned short words[2];
    // A reset file has no downloads, so its first word reads back as the erased value 0xFFFF.
    EXPECT_TRUE(back.read_mem(GenericPointer(2, 0), 2, words));
    EXPECT_EQ(0xFFFF, words[0]);
}

}  // namespace
