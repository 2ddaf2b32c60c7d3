// The simulated chip's flash, its windows and the multiplexer bus.
#include "sim/chip.h"

#include "../src/norflash.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Wraps one-item sequences so each host access goes through runSequence, the same path a real
// transfer takes; failure keeps the result of the latest failing call.
struct FlashHost {
    sim::Chip& chip;
    sim::Failure failure{};

    bool write(uint16_t address, uint16_t word) {
        sim::SequenceItem item{sim::ItemKind::Write, address, 1, &word};
        return chip.runSequence(&item, 1, failure);
    }
    // 0xEEEE is left in place when the sequence does not fill the word, so a failed read shows up
    // as that value; ok reports whether the sequence succeeded.
    uint16_t read(uint16_t address, bool* ok = nullptr) {
        uint16_t word = 0xEEEE;
        sim::SequenceItem item{sim::ItemKind::Read, address, 1, &word};
        const bool done = chip.runSequence(&item, 1, failure);
        if (ok)
            *ok = done;
        return word;
    }
    // Returns false when the chip rejects the variable or its value, as with SPIMUL 17 or
    // SIMWORDNS "x".
    bool set(const char* name, const char* value) {
        sim::SequenceItem item{sim::ItemKind::SetVariable, 0, 0, nullptr, name, value};
        return chip.runSequence(&item, 1, failure);
    }
};

// The process id keeps runs in parallel from sharing a folder; leftovers from an earlier run are
// removed, and the folder itself is left to the caller to create.
std::filesystem::path tempFolder(const std::string& name) {
    auto folder = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    return folder;
}

// Programming ANDs into the word: 0x0FF0 & 0xF00F = 0x0000. An empty optional means the erase
// worked. Word 4097 lies in sector 1 (4097 / 4096 = 1), so once it is marked no-erase, both
// eraseSector(1) and eraseAll report it.
TEST(NorFlash, ProgrammingOnlyClearsBitsAndEraseSetsThem) {
    sim::NorFlash flash(2);
    const uint16_t first = 0x0FF0, second = 0xF00F;
    flash.program(10, &first, 1);
    flash.program(10, &second, 1);
    EXPECT_EQ(0x0000, flash.read(10));
    EXPECT_FALSE(flash.eraseSector(0));
    EXPECT_EQ(0xFFFF, flash.read(10));
    flash.setNoErase(4097);
    flash.program(4097, &first, 1);
    EXPECT_EQ(std::optional<uint32_t>(4097), flash.eraseSector(1));
    EXPECT_EQ(std::optional<uint32_t>(4097), flash.eraseAll());
    flash.setStuck(3, 0x1234);
    EXPECT_EQ(0x1234, flash.read(3));
}

// The inner scope destroys the first flash before the second attaches to the same file; the file
// holds 2 sectors × 4096 words × 2 bytes = 16384 bytes.
TEST(NorFlash, KeepsItsWordsInAFile) {
    const auto folder = tempFolder("norflash");
    const uint16_t word = 0x5A5A;
    {
        sim::NorFlash flash(2);
        ASSERT_TRUE(flash.attach(folder / "flash.bin"));
        flash.program(4100, &word, 1);
    }
    sim::NorFlash again(2);
    ASSERT_TRUE(again.attach(folder / "flash.bin"));
    EXPECT_EQ(0x5A5A, again.read(4100));
    EXPECT_EQ(2u * 4096 * 2, std::filesystem::file_size(folder / "flash.bin"));
    std::filesystem::remove_all(folder);
}

// An all-erased sector gives 0xFFFFFFFF; the other two values are fixed expected results for zeros
// and for a single word.
TEST(NorFlash, BootProgramCrcVectors) {
    std::vector<uint16_t> erased(4096, 0xFFFF), zeros(4096, 0);
    EXPECT_EQ(0xFFFFFFFFu, sim::bootSectorCrc(erased.data(), 4096));
    EXPECT_EQ(0xE2A8DFCEu, sim::bootSectorCrc(zeros.data(), 4096));
    const uint16_t one = 1;
    EXPECT_EQ(0x36DEDD96u, sim::bootSectorCrc(&one, 1));
}

// The flash file is the flash's own: a symbolic link in its place is
// replaced, and the file it pointed to is left as it was.
TEST(NorFlash, ALinkInTheFilesPlaceIsReplacedNeverFollowed) {
    const auto folder = tempFolder("norflash-link");
    const auto outside = folder / "outside.txt";
    std::filesystem::create_directories(folder / "flash");
    std::ofstream(outside) << "not the flash";
    std::filesystem::create_symlink(outside, folder / "flash" / "flash-0.bin");
    const uint16_t word = 0x1234;
    {
        sim::NorFlash flash(1);
        ASSERT_TRUE(flash.attach(folder / "flash" / "flash-0.bin"));
        ASSERT_TRUE(flash.program(5, &word, 1));
    }
    // The outside file still holds its 13 characters, and the path is now a regular file.
    EXPECT_EQ(std::filesystem::file_size(outside), 13u);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "flash" / "flash-0.bin"));
    // A link put in its place later is replaced too.
    std::filesystem::remove(folder / "flash" / "flash-0.bin");
    sim::NorFlash flash(1);
    ASSERT_TRUE(flash.attach(folder / "flash" / "flash-0.bin"));
    std::filesystem::remove(folder / "flash" / "flash-0.bin");
    // The link is swapped in after attach, so it is the later program that must replace the link
    // rather than write through it; the new flash then reads the word back from the path.
    std::filesystem::create_symlink(outside, folder / "flash" / "flash-0.bin");
    ASSERT_TRUE(flash.program(6, &word, 1));
    EXPECT_EQ(std::filesystem::file_size(outside), 13u);
    sim::NorFlash again(1);
    ASSERT_TRUE(again.attach(folder / "flash" / "flash-0.bin"));
    EXPECT_EQ(again.read(6), 0x1234);
    std::filesystem::remove_all(folder);
}

// A flash whose file cannot keep a write does not take it.
TEST(NorFlash, AWriteTheFileCannotKeepFails) {
    // A directory with content sits where the file should go, so attach cannot open it.
    const auto folder = tempFolder("norflash-folder");
    std::filesystem::create_directories(folder / "flash-0.bin" / "inside");
    sim::NorFlash flash(1);
    EXPECT_FALSE(flash.attach(folder / "flash-0.bin"));
    EXPECT_FALSE(flash.problem().empty());
    const uint16_t word = 0;
    EXPECT_FALSE(flash.program(7, &word, 1));
    EXPECT_EQ(flash.read(7), 0xFFFF);
    // Erasing without a file reports 0 instead of an empty optional.
    EXPECT_EQ(flash.eraseSector(0), std::optional<uint32_t>(0));
    // Once the file can be written, writes are kept again.
    std::filesystem::remove_all(folder / "flash-0.bin");
    // No new attach is needed: program succeeds again as soon as the directory is gone.
    EXPECT_TRUE(flash.program(7, &word, 1));
    EXPECT_EQ(flash.read(7), 0);
    std::filesystem::remove_all(folder);
}

TEST(FlashWindow, VeltrixBankRegisterPicksTheSector) {
    // A flash file with word 2 * 4096 + 3 programmed, loaded by the chip.
    const auto folder = tempFolder("flashwindow");
    {
        // Built with its default sector count, which must reach sector 2 for word 2 * 4096 + 3 to
        // exist.
        sim::NorFlash flash;
        ASSERT_TRUE(flash.attach(folder / "flash-0.bin"));
        const uint16_t word = 0x1234;
        flash.program(2 * 4096 + 3, &word, 1);
    }
    {
        sim::Chip chip;
        ASSERT_TRUE(chip.setFlashFolder(folder));
        FlashHost host{chip};
        // Writing 2 to the bank register at 0x73 selects sector 2, so window address 0x8003 reads
        // word 3 of that sector.
        ASSERT_TRUE(host.write(0x73, 2));
        EXPECT_EQ(0x1234, host.read(0x8003));
        ASSERT_TRUE(host.write(0x73, 0x82));  // the bank set of bit 14 chips
        EXPECT_EQ(0x1234, host.read(0x8003));
    }
    std::filesystem::remove_all(folder);
    // The window shows what the flash holds: erased words read 0xFFFF, and
    // writes through the window do not change the flash.
    sim::Chip chip;
    // A chip with no flash folder shows an erased flash, and the bank register reads back the
    // value written.
    FlashHost host{chip};
    ASSERT_TRUE(host.write(0x73, 2));
    EXPECT_EQ(2, host.read(0x73));
    EXPECT_EQ(0xFFFF, host.read(0x8003));
    ASSERT_TRUE(host.write(0x8003, 0));
    EXPECT_EQ(0xFFFF, host.read(0x8003));
}

TEST(Multiplexer, PositionsAreChipsOfTheirOwn) {
    sim::Chip chip;
    FlashHost host{chip};
    // Position 5 starts empty: reads float high.
    ASSERT_TRUE(host.set("SPIMUL", "5"));
    EXPECT_EQ(0xFFFF, host.read(0x100));
    EXPECT_EQ(-1, chip.vekRunState());
    ASSERT_TRUE(host.set("SIMPRESENT", "1"));
    ASSERT_TRUE(host.set("SIMVERSION", "0x0F05"));
    ASSERT_TRUE(host.write(0x100, 0x5555));
    EXPECT_EQ(0x0F05, host.read(0xFF9A));
    ASSERT_TRUE(host.set("SPIMUL", "0"));
    // Position 0 keeps its own word at 0xFF9A and its own memory, so the write at position 5 does
    // not show up here.
    EXPECT_EQ(0x1100, host.read(0xFF9A));
    EXPECT_NE(0x5555, host.read(0x100));

    // Broadcast writes every present chip; reads come from the first.
    ASSERT_TRUE(host.set("SPIMUL", "16"));
    ASSERT_TRUE(host.write(0x200, 0x7777));
    ASSERT_TRUE(host.set("SPIMUL", "5"));
    EXPECT_EQ(0x7777, host.read(0x200));
    EXPECT_EQ("1", chip.variable("SIMPRESENT"));

    // A dead chip fails every transfer of its own.
    ASSERT_TRUE(host.set("SIMDEAD", "1"));
    bool ok = true;
    host.read(0x200, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sim::errors::kChipUnreachable, host.failure.code);
    // Selecting position 17 is rejected.
    EXPECT_FALSE(host.set("SPIMUL", "17"));
}

// Each position keeps its flash in flash-<position>.bin; position 3 with SIMSECTORS 2 gives 2 ×
// 4096 × 2 = 16384 bytes, and position 0's file is created as well.
TEST(Multiplexer, FlashPersistsPerPosition) {
    const auto folder = tempFolder("muxflash");
    {
        sim::Chip chip;
        ASSERT_TRUE(chip.setFlashFolder(folder));
        FlashHost host{chip};
        ASSERT_TRUE(host.set("SPIMUL", "3"));
        ASSERT_TRUE(host.set("SIMPRESENT", "1"));
        ASSERT_TRUE(host.set("SIMSECTORS", "2"));
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "flash-0.bin"));
    EXPECT_EQ(2u * 4096 * 2, std::filesystem::file_size(folder / "flash-3.bin"));
    std::filesystem::remove_all(folder);
}

// With 4000 ns per word, 100 words count 100 in SIMWORDS and move SIMCLOCK from 0 to 400, that is
// 100 × 4000 / 1000; a value that is not a number is rejected.
TEST(SimulatedTime, TransfersCostTheirWords) {
    sim::Chip chip;
    FlashHost host{chip};
    ASSERT_TRUE(host.set("SIMWORDNS", "4000"));
    ASSERT_TRUE(host.set("SIMCLOCK", "0"));
    ASSERT_TRUE(host.set("SIMWORDS", "0"));
    std::vector<uint16_t> words(100, 1);
    sim::SequenceItem item{sim::ItemKind::Write, 0x1000, 100, words.data()};
    ASSERT_TRUE(chip.runSequence(&item, 1, host.failure));
    EXPECT_EQ("100", chip.variable("SIMWORDS"));
    EXPECT_EQ("400", chip.variable("SIMCLOCK"));
    EXPECT_FALSE(host.set("SIMWORDNS", "x"));
}

}  // namespace
