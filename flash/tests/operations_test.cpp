/*
 * Runs the flash object against a chip simulated through tovelink and checks what each operation
 * reports: identification, burn, verify, erase, their faults, exclusion against another holder of
 * the tovelink lock, and broadcast burns through the SPI multiplexer. Each test first sets
 * simulator variables with set(), then starts an operation and waits for its worker thread with
 * finish(). It then inspects the collected messages through said(), count() and texts(), the error
 * code and string, and the chip's words, read through flashWords() or the SIMLOG traffic log. The
 * FlashWindow subclasses capture callbacks made on the worker thread. They either guard their
 * state with a mutex or are read only after finish() returns, and each test that installs one
 * removes it before it goes out of scope.
 */
#include "chip_helpers.h"

#include "internal.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace {

using flashtest::OnSimChip;

using Identify = OnSimChip;

// Only the simulated version register changes between cases, so each case checks the title for
// that version, while the size line and a clean error code must hold for all of them.
TEST_F(Identify, NamesTheChipOfEveryVersion) {
    struct Case {
        const char* version;
        const char* title;
    } cases[] = {
        {"0x1100", "Recognized AMD-compatible device on VX5-FM-ROM (Tom Reeve), ManID=0x1 DevID=0x227E"},
        {"0x4826", "Recognized AMD-compatible device on VX4-EXT (Marten), ManID=0x1 DevID=0x227E"},
        {"0x4827", "Recognized AMD-compatible device on Unknown Device, ManID=0x1 DevID=0x227E"},
        {"0x0F05", "Recognised TSMC Internal Flash on VX4 Audio Flash (Rollin' Rook)"},
        {"0x0100", "Recognized AMD-compatible device on VX01, DevID=0x227E"},
        {"0x0A00", "Recognized AMD-compatible device on Unknown Device, ManID=0x1 DevID=0x227E"},
    };
    for (const Case& c : cases) {
        set("SIMVERSION", c.version);
        // Messages are cleared each round so that said() only sees this identification; otherwise
        // an earlier case's title or size line would satisfy the checks.
        clearMessages();
        ASSERT_TRUE(finish(flash_.flash_identify()));
        EXPECT_TRUE(said(c.title)) << c.version;
        EXPECT_TRUE(said("Usable flash size: 64 sectors, 4 megabit."));
        EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
    }
    // These values come from the last identification in the loop, version 0x0A00. Progress ends at
    // its maximum, which equals the 64 sectors.
    int sectors = 0;
    flash_id_t kind = FLASH_ID_NONE;
    long man = 0, dev = 0;
    flash_.GetFlashInfo(&sectors, &kind, &man, &dev);
    EXPECT_EQ(64, sectors);
    EXPECT_EQ(FLASH_ID_AMD, kind);
    EXPECT_EQ(1, man);
    EXPECT_EQ(0x227E, dev);
    EXPECT_EQ(64, flash_.GetProgressMax());
    EXPECT_EQ(64, flash_.GetProgress());
}

// Each SIMFLASHID value has three comma-separated fields. Where a title prints ManID and DevID,
// they are the second and third fields, e.g. "2,0x20,0x1234" gives ManID=0x20 DevID=0x1234. The
// two CFI lines must appear whatever ID is reported.
TEST_F(Identify, FlashIdsAndCfiOfTheBootProgram) {
    struct Case {
        const char* id;
        const char* title;
    } cases[] = {
        {"2,0x20,0x1234", "Recognized a pair of 8-bit devices on VX5-FM-ROM (Tom Reeve), ManID=0x20 DevID=0x1234"},
        {"3,0x20,0x882B", "Recognized Intel type device on VX5-FM-ROM (Tom Reeve) ManID=0x20 DevID=0x882B"},
        {"32,0x1,0x2", "Recognised TSMC internal flash on VX5-FM-ROM (Tom Reeve)"},
        {"7,0x5,0x6", "Unrecognized flash on VX5-FM-ROM (Tom Reeve) (ManID=0x5 DevID=0x6), assuming JEDEC"},
    };
    for (const Case& c : cases) {
        set("SIMFLASHID", c.id);
        clearMessages();
        ASSERT_TRUE(finish(flash_.flash_identify()));
        EXPECT_TRUE(said(c.title)) << c.id;
        EXPECT_TRUE(said("AMD/Fujitsu Standard Command Set"));
        EXPECT_TRUE(said("x16-only asynchronous interface"));
    }
}

TEST_F(Identify, QueryTableThatDoesNotReadQryGivesNoCfiData) {
    // Every read-back of the table's first byte comes back wrong: the
    // verified read of the table fails and "QRY" is not there.
    set("SIMCORRUPT", "0xA010,100000");
    // Identification still succeeds and reports version, location and size; only the CFI
    // description is dropped and replaced by "No CFI data.".
    ASSERT_TRUE(finish(flash_.flash_identify()));
    EXPECT_TRUE(said("Chip version: 0x1100")) << testing::PrintToString(texts());
    EXPECT_TRUE(said("Flash identified for VX5-FM-ROM (Tom Reeve), offset = 0x0"));
    EXPECT_TRUE(said("No CFI data."));
    EXPECT_FALSE(said("AMD/Fujitsu Standard Command Set"));
    EXPECT_FALSE(said("x16-only asynchronous interface"));
    EXPECT_TRUE(said("Usable flash size: 64 sectors, 4 megabit."));
}

// The profile is set and also passed to tovel_open, because the session is reopened with it. The
// log is cleared after reopening so that SIMLOG holds only the identification's traffic.
TEST_F(Identify, AerionChip) {
    set("SIMPROFILE", "aerion-1");
    tovel_close();
    ASSERT_EQ(1, tovel_open("SPITRANS=DORSIM SIMPROFILE=aerion-1", -1, -1));
    tovel_command("SIMLOGCLEAR");
    ASSERT_TRUE(finish(flash_.flash_identify()));
    const std::string log = tovel_command("SIMLOG");
    EXPECT_NE(std::string::npos, log.find("write fe9e 1: 0200"));
    EXPECT_NE(std::string::npos, log.find("write 2000 2311:"));
    EXPECT_NE(std::string::npos, log.find("write a800 579: 5a42 4f4f 5453"));
    EXPECT_TRUE(said("Chip version R01(0x1001) 'Aerion-1'")) << testing::PrintToString(texts());
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());

    // Burn through the Aerion stub; read back through window 1.
    FlashImage image;
    fill(image, {0, 3});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode()) << flash_.GetErrorString();
    // Reads four words starting two before offset 0x800 of sector 3 (3*4096+0x7FE = 14334), so the
    // read-back has to cross the 0x800 mark within the sector.
    const auto words = flashWords(3 * 4096 + 0x7FE, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(image.Read(3 * 4096 + 0x7FE + i), words[i]) << i;
    ASSERT_TRUE(finish(flash_.flash_verify()));
    EXPECT_STREQ("Verify Passed", flash_.GetErrorString());
}

// A 20 MHz request is refused and leaves the 26 MHz setting in place. 16 MHz is accepted, and the
// next identification must then write the two words the log checks look for.
TEST_F(Identify, CrystalOutsideTheTableIsRefusedWhenSet) {
    EXPECT_FALSE(flash_.SetVekCrystalSpeedMhz(20));
    EXPECT_EQ(26, flash_.GetVekCrystalSpeedMhz());
    ASSERT_TRUE(flash_.SetVekCrystalSpeedMhz(16));
    tovel_command("SIMLOGCLEAR");
    ASSERT_TRUE(finish(flash_.flash_identify()));
    const std::string log = tovel_command("SIMLOG");
    EXPECT_NE(std::string::npos, log.find("write c670 1: 0410")) << log.substr(0, 2000);
    EXPECT_NE(std::string::npos, log.find("write c672 1: 0e10"));
    // Puts back the 26 MHz value that was read before the change.
    flash_.SetVekCrystalSpeedMhz(26);
}

TEST_F(Identify, FirmwareIdsFromTheChipsFlash) {
    FlashImage image;
    // Writes consecutive image words from the given word address.
    auto put = [&](int word, std::initializer_list<uint16_t> words) {
        for (uint16_t w : words)
            image.Write(word++, w);
    };
    // Stores one character per 16-bit word and then a zero word, so the reader sees a
    // zero-terminated string.
    auto text = [&](int word, const char* t) {
        for (; *t; ++t)
            image.Write(word++, static_cast<unsigned char>(*t));
        image.Write(word, 0);
    };
    // Two tables are built. The one at 0x100 has offset 0x120, which leads to entries pointing at
    // text 0x200 and id 0x210. The one at 0x4100 has offset 0x0050, which leads to 0x4050, and its
    // entries 0x0300 and 0x0310 land at 0x4300 and 0x4310. The expected results only hold if those
    // offsets are taken from 0x4000 in the second block.
    put(0x100, {0xD397, 0x0120});
    put(0x120, {13, 0x0200, 8, 0x0210, 0});
    text(0x200, "boot 3.1");
    put(0x210, {31});
    put(0x4100, {0xD397, 0x0050});
    put(0x4050, {7, 0x0300, 8, 0x0310, 0});
    text(0x4300, "stack 2.0");
    put(0x4310, {20});
    flash_.UseImage(&image);
    // The burn puts the tables on the chip, and GetFirmwareId reads them from the flash rather
    // than from the image object.
    ASSERT_TRUE(finish(flash_.flash_burn()));
    char loader[200], stack[200];
    unsigned long loaderId = 0, stackId = 0;
    ASSERT_TRUE(flash_.GetFirmwareId(&loaderId, loader, &stackId, stack, sizeof loader));
    EXPECT_STREQ("boot 3.1", loader);
    EXPECT_EQ(31ul, loaderId);
    EXPECT_STREQ("stack 2.0", stack);
    EXPECT_EQ(20ul, stackId);
}

TEST_F(Identify, FirmwareIdsOfABlankChipAndOfTheRunningFirmware) {
    // The chip is erased first, so neither table exists.
    ASSERT_TRUE(finish(flash_.flash_erase()));
    char loader[200], stack[200];
    // Both ids start at 1, so the later check for 0 proves the call overwrote the loader's id.
    unsigned long loaderId = 1, stackId = 1;
    EXPECT_FALSE(flash_.GetFirmwareId(&loaderId, loader, &stackId, stack, sizeof loader));
    EXPECT_STREQ("Unrecognised", loader);
    EXPECT_STREQ("Unrecognised", stack);
    EXPECT_EQ(0ul, loaderId);

    // The running firmware's table in data memory (offset form at byte
    // 0x200): only the stack's id comes from it.
    const unsigned short table[] = {0xD397, 0x0120};
    const unsigned short entries[] = {13, 0x0140, 8, 0x0150, 0};
    const unsigned short text[] = {'r', 'u', 'n', 0};
    const unsigned short id = 77;
    // tovel_write_block takes a word address, a word count and the words. The table's offset
    // 0x0120 leads to the entries at word 0x120, whose pointers 0x0140 and 0x0150 lead to the text
    // and the id.
    ASSERT_EQ(0, tovel_write_block(0x100, 2, table));
    ASSERT_EQ(0, tovel_write_block(0x120, 5, entries));
    ASSERT_EQ(0, tovel_write_block(0x140, 4, text));
    ASSERT_EQ(0, tovel_write_block(0x150, 1, &id));
    // With the running firmware's table present the call succeeds, but the loader fields come back
    // as empty and 0.
    EXPECT_TRUE(flash_.GetFirmwareId(&loaderId, loader, &stackId, stack, sizeof loader));
    EXPECT_STREQ("", loader);
    EXPECT_EQ(0ul, loaderId);
    EXPECT_STREQ("run", stack);
    EXPECT_EQ(77ul, stackId);
}

TEST_F(Identify, StagesAndTheTestModeWord) {
    // The stage as each message is reported.
    struct Window : FlashWindow {
        flash* owner = nullptr;
        std::mutex mutex;
        std::vector<std::pair<std::string, flash_op_t>> seen;
        void SendFlashMessage(unsigned message, uintptr_t, intptr_t text) override {
            if (message != FLASH_WM_MESSAGE)
                return;
            std::lock_guard<std::mutex> hold(mutex);
            // The message text arrives as a pointer in the last argument and is copied into a
            // std::string here, before the worker can reuse it.
            seen.emplace_back(reinterpret_cast<const char*>(text), owner->GetCurrentOperation());
        }
        // Returns the stage recorded for the first matching message, or -1 cast to flash_op_t when
        // that text never arrived.
        flash_op_t stageAt(const std::string& text) {
            std::lock_guard<std::mutex> hold(mutex);
            for (const auto& [t, stage] : seen)
                if (t == text)
                    return stage;
            return static_cast<flash_op_t>(-1);
        }
    } window;
    window.owner = &flash_;
    flash_.SetCallbackWindow(&window);
    // The test mode word must be sent by the identification, and the log check looks for 0x1234.
    // It is reset to 0 straight away so the burns that follow run without it.
    flash_.SetTestMode(0x1234);
    tovel_command("SIMLOGCLEAR");
    ASSERT_TRUE(finish(flash_.flash_identify()));
    flash_.SetTestMode(0);
    EXPECT_NE(std::string::npos, std::string(tovel_command("SIMLOG")).find("write c003 1: 1234"));
    EXPECT_EQ(FLASH_OP_DOWNLOADING_BOOT, window.stageAt("Downloading Flash Stub..."));

    FlashImage image;
    fill(image, {0, 1});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    // Refilling sector 1 with another pattern makes it differ from the chip, so the second burn
    // has to erase and rewrite it, which produces the Erasing and Downloading messages for sector
    // 1.
    fill(image, {1}, 3);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    flash_.SetCallbackWindow(nullptr);
    EXPECT_EQ(FLASH_OP_ERASING, window.stageAt("Erasing Sector 1"));
    EXPECT_EQ(FLASH_OP_WRITING, window.stageAt("Downloading Sector 1"));
    // After the burn ends, the current operation stays at its last stage, WRITING.
    EXPECT_EQ(FLASH_OP_WRITING, flash_.GetCurrentOperation());
    EXPECT_STREQ("WRITING", flash::GetOperationString(flash_.GetCurrentOperation()));
    EXPECT_STREQ("ACQUIRING_SPI", flash::GetOperationString(FLASH_OP_ACQUIRING_SPI));
}

using Burn = OnSimChip;

TEST_F(Burn, SecondBurnOfTheSameImageIsUnnecessary) {
    FlashImage image;
    // Three separate sectors are filled, including sector 17, so the burn covers data far from the
    // start.
    fill(image, {0, 1, 17});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
    // The first burn erases nothing, as the freshly opened simulated chip needs no erase for these
    // sectors; "0.00 seconds" expects the timing to be reported as zero.
    EXPECT_TRUE(said("Finished OK, 0 sectors erased, 3 sectors flashed, 0.00 seconds"))
        << testing::PrintToString(texts());
    EXPECT_EQ(0xFFFFul, flash_.GetFailedDevices());
    const auto words = flashWords(17 * 4096, 4);
    EXPECT_EQ(image.Read(17 * 4096 + 3), words[3]);

    clearMessages();
    tovel_command("SIMLOGCLEAR");
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_STREQ("Download Unnecessary.", flash_.GetErrorString());
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
    // Only the CRCs crossed SPI, no sector.
    const std::string log = tovel_command("SIMLOG");
    // A whole-sector transfer would appear in the log as a 4096-word block, so its absence shows
    // no sector was sent.
    EXPECT_EQ(std::string::npos, log.find(" 4096:"));
    EXPECT_NE(std::string::npos, log.find("read a000 128:"));

    ASSERT_TRUE(finish(flash_.flash_verify()));
    EXPECT_STREQ("Verify Passed", flash_.GetErrorString());
}

TEST_F(Burn, ChangedSectorsAreErasedAndRewritten) {
    FlashImage image;
    fill(image, {0, 1});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    // Only sector 1 changes. Sector 0 is then skipped with a message, and exactly one sector is
    // erased and one flashed.
    fill(image, {1}, 7);
    clearMessages();
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_TRUE(said("Skipping erase sector 0 - already present or erased."));
    EXPECT_TRUE(said("Erasing Sector 1"));
    EXPECT_TRUE(said("Finished OK, 1 sectors erased, 1 sectors flashed, 0.00 seconds"));
    ASSERT_TRUE(finish(flash_.flash_verify()));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
}

// This version is run with a 30 ms simulated program time for each sector. The burn and the verify
// must still end cleanly, so the host has to wait for each sector to finish.
TEST_F(Burn, KindSixChipWaitsForEachSector) {
    set("SIMVERSION", "0x0D05");
    set("SIMPROGRAMUS", "30000");
    FlashImage image;
    fill(image, {0, 1, 2});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode()) << flash_.GetErrorString();
    ASSERT_TRUE(finish(flash_.flash_verify()));
    EXPECT_STREQ("Verify Passed", flash_.GetErrorString());
}

TEST_F(Burn, AnImageThatOnlyClearsSectorsErasesThem) {
    FlashImage image;
    fill(image, {2});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    // Marks sector 2 (words 8192..12287) as erased data, so the image no longer holds anything to
    // write. The burn then reports only the chip erase.
    image.SetDataErased(2 * 4096, 3 * 4096 - 1);
    clearMessages();
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_STREQ("Finished erasing chip, Successful", flash_.GetErrorString());
    EXPECT_EQ(0xFFFF, flashWords(2 * 4096, 1)[0]);

    // An image with only sector 0 marked erased, on a chip whose sector 0 was never written, needs
    // no work, and the result string says so.
    FlashImage erased;
    erased.SetDataErased(0, 4095);
    flash_.UseImage(&erased);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_STREQ("Erase Unnessary", flash_.GetErrorString());
}

TEST_F(Burn, ProgrammingThatKeepsFailingIsAbandonedAndFails) {
    set("SIMPROGFAIL", "1,4");
    FlashImage image;
    fill(image, {0, 1});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_EQ(4, count("Device 0: Post-burn CRC failure on sector 1; retrying."));
    EXPECT_TRUE(said("Device 0: Burn failure on sector 1."));
    EXPECT_STREQ("Download Failed, Sector 1", flash_.GetErrorString());
    EXPECT_EQ(FLASH_ERR_DOWNLOAD_FAILED, flash_.GetErrorCode());

    // Three failures leave the fourth write to succeed.
    set("SIMPROGFAIL", "1,3");
    set("SIMNOERASE", "none");
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode()) << flash_.GetErrorString();
}

TEST_F(Burn, ASectorThatWillNotEraseFailsTheBurn) {
    FlashImage image;
    fill(image, {3});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    set("SIMNOERASE", std::to_string(3 * 4096 + 5));
    fill(image, {3}, 9);
    clearMessages();
    ASSERT_TRUE(finish(flash_.flash_burn()));
    // Each of the four attempts reports the failure, and then one closing message gives the
    // attempt count.
    EXPECT_EQ(4, count("Device 0: Failed to erase sector 3."));
    EXPECT_TRUE(said("Device 0: Failed to erase sector 3 after 4 attempts. Abandoned"));
    EXPECT_EQ(FLASH_ERR_ERASE_FAILED, flash_.GetErrorCode());
}

TEST_F(Burn, KindFourChipKeepsTheCallersImage) {
    set("SIMVERSION", "0x0F05");
    FlashImage image;
    fill(image, {14, 15});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_TRUE(said("Image contains data for sector 15 which doesn't exist on a Rollin' Rook"));
    EXPECT_TRUE(image.IsUsed(15 * 4096));
    EXPECT_EQ(0xFFFF, flashWords(15 * 4096, 1)[0]);
    EXPECT_EQ(image.Read(14 * 4096), flashWords(14 * 4096, 1)[0]);
}

TEST_F(Burn, AnImageLargerThanTheFlashFails) {
    set("SIMSECTORS", "4");
    FlashImage image;
    fill(image, {0, 5});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_TRUE(said("Image size is greater than flash size.  Image will be truncated."));
    EXPECT_STREQ("Download Failed, Sector 5", flash_.GetErrorString());
    EXPECT_EQ(FLASH_ERR_DOWNLOAD_FAILED, flash_.GetErrorCode());
}

TEST_F(Burn, WithoutImageIsRefused) {
    // With no image, the call returns 0 without starting a thread, so there is nothing to finish.
    // The progress maximum and failed-device mask checked below are what the object reports in
    // that state.
    EXPECT_EQ(0, flash_.flash_burn());
    EXPECT_EQ(FLASH_ERR_NO_IMAGE, flash_.GetErrorCode());
    EXPECT_EQ(0, flash_.flash_verify());
    EXPECT_EQ(FLASH_ERR_NO_IMAGE, flash_.GetErrorCode());
    EXPECT_EQ(0x7FFFF, flash_.GetProgressMax());
    EXPECT_EQ(0ul, flash_.GetFailedDevices());
}

TEST_F(Burn, VerifyFailureIsAFailure) {
    FlashImage image;
    fill(image, {0, 2});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    // Changing sector 2 in the image after the burn makes the chip differ from it, so verify must
    // name sector 2.
    fill(image, {2}, 5);
    ASSERT_TRUE(finish(flash_.flash_verify()));
    EXPECT_STREQ("Verify Failed, Sector 2", flash_.GetErrorString());
    EXPECT_EQ(FLASH_ERR_VERIFY_FAILED, flash_.GetErrorCode());
    // An identification neither clears the code nor sets one of its own.
    ASSERT_TRUE(finish(flash_.flash_identify()));
    EXPECT_TRUE(said("Usable flash size: 64 sectors, 4 megabit."));
    EXPECT_EQ(FLASH_ERR_VERIFY_FAILED, flash_.GetErrorCode());
}

using Faults = OnSimChip;

TEST_F(Faults, EachEndsInItsMessageAndCode) {
    struct Case {
        const char* name;
        const char* value;
        const char* message;
        flash_error_t code;
    } cases[] = {
        {"SIMHALT", "0", "Device 0: Boot program halted", FLASH_ERR_BOOT_HALTED},
        {"SIMHALT", "2", "Device 0: Boot program halted", FLASH_ERR_BOOT_HALTED},
        {"SIMNEVERSTOP", "1", "Device 0: Timed out waiting for response.", FLASH_ERR_TIMEOUT},
        // 5 s for the CRC of the one sector the image uses, where the host
        // waits 70 ms a sector of the chip.
        {"SIMREADUS", "5000000", "Device 0: Timed out waiting for response.", FLASH_ERR_TIMEOUT},
        {"SIMDEAD", "1", "Could not stop VEK", FLASH_ERR_STOP},
    };
    FlashImage image;
    fill(image, {0});
    flash_.UseImage(&image);
    // The same one-sector image is reused for every case; only the fault variable changes.
    for (const Case& c : cases) {
        set(c.name, c.value);
        clearMessages();
        ASSERT_TRUE(finish(flash_.flash_burn()));
        EXPECT_TRUE(said(c.message)) << c.name << " " << testing::PrintToString(texts());
        EXPECT_EQ(c.code, flash_.GetErrorCode()) << c.name;
        // A fault must never be taken for a chip that is already up to date.
        EXPECT_FALSE(said("Download Unnecessary.")) << c.name;
        // Reopening the session discards the fault variables, so one case's fault does not carry
        // over into the next.
        tovel_close();
        ASSERT_EQ(1, tovel_open("SPITRANS=DORSIM", -1, -1));
    }
}

TEST_F(Faults, AStubThatDidNotArriveIsNeverStarted) {
    // Every read of the stub's first code word comes back wrong: its
    // verified download fails in each round.
    set("SIMCORRUPT", "0xC670,100000");
    tovel_command("SIMLOGCLEAR");
    ASSERT_TRUE(finish(flash_.flash_identify()));
    EXPECT_EQ(1, count("Device 0: Could not download boot program"));
    EXPECT_EQ(FLASH_ERR_BOOT_DOWNLOAD, flash_.GetErrorCode());
    // tovelink lets the processor run by stepping it (0x6A = 3) first.
    const std::string log = tovel_command("SIMLOG");
    EXPECT_EQ(std::string::npos, log.find("write 006a 1: 0003"));
}

TEST_F(Faults, WholeChipEraseNamesTheWordThatDidNotErase) {
    set("SIMNOERASE", "0x1234");
    FlashImage image;
    fill(image, {1});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    ASSERT_TRUE(finish(flash_.flash_erase()));
    EXPECT_STREQ("Failed to erase chip, first non-ffff location=0x1234", flash_.GetErrorString());
    EXPECT_EQ(FLASH_ERR_ERASE_FAILED, flash_.GetErrorCode());
    set("SIMNOERASE", "none");
    ASSERT_TRUE(finish(flash_.flash_erase()));
    EXPECT_STREQ("Finished erasing chip, Successful", flash_.GetErrorString());
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
}

TEST_F(Faults, SlowFlashReportsWaitProgressInSimulatedTime) {
    set("SIMERASEUS", "20000");  // 20 ms a sector: 1.28 s for the chip
    struct Window : FlashWindow {
        std::mutex mutex;
        std::vector<std::pair<uintptr_t, intptr_t>> progress;
        // Called on the worker thread; the mutex guards the progress list against the reads the
        // test makes after finish().
        void SendFlashMessage(unsigned message, uintptr_t w, intptr_t l) override {
            std::lock_guard<std::mutex> hold(mutex);
            if (message == FLASH_WM_PROGRESS)
                progress.emplace_back(w, l);
        }
    } window;
    flash_.SetCallbackWindow(&window);
    ASSERT_TRUE(finish(flash_.flash_erase()));
    flash_.SetCallbackWindow(nullptr);
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode());
    ASSERT_FALSE(window.progress.empty());
    // The last progress report must reach 64 sectors at 200 units each, 12800. Erasing takes 20 ms
    // * 64 = 1280 ms of simulated time, and the first value must reach at least 1200, just below
    // that.
    EXPECT_EQ(64 * 200, window.progress.back().second);
    EXPECT_GE(window.progress.back().first, 1200u);
}

TEST_F(Faults, StuckWordFailsTheBurn) {
    set("SIMSTUCK", "0x10,0xFFFF");
    FlashImage image;
    fill(image, {0});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_burn()));
    EXPECT_EQ(FLASH_ERR_DOWNLOAD_FAILED, flash_.GetErrorCode()) << flash_.GetErrorString();
}

TEST_F(Faults, SecondStartWhileRunningIsRefused) {
    set("SIMERASEUS", "50000");
    ASSERT_EQ(1, flash_.flash_erase());
    EXPECT_EQ(0, flash_.flash_identify());
    EXPECT_EQ(FLASH_ERR_BUSY, flash_.GetErrorCode());
    EXPECT_STREQ("Flash thread is currently running", flash_.GetErrorString());
    // finish(1) waits for the erase already under way; the refused identification started nothing.
    ASSERT_TRUE(finish(1));
}

TEST_F(Faults, StartsFromTheCallersWindowAreRefusedWhileTheThreadLives) {
    // The window handles every message before the worker goes on, so its
    // handler runs while the operation's thread is alive.
    struct Window : FlashWindow {
        flash* owner = nullptr;
        bool terminateOnProgress = false;
        bool terminated = false;
        bool busyAfterTerminate = false;
        int startAfterTerminate = -1;
        flash_error_t codeAfterTerminate = FLASH_ERR_NONE;
        bool busyAtFinish = false;
        int startAtFinish = -1;
        flash_error_t codeAtFinish = FLASH_ERR_NONE;
        // Runs on the worker thread before it continues. Any start made from here must be refused
        // as busy, because the thread that sends the message is still alive.
        void SendFlashMessage(unsigned message, uintptr_t, intptr_t) override {
            if (message == FLASH_WM_PROGRESS && terminateOnProgress && !terminated) {
                terminated = true;
                owner->Terminate();
                busyAfterTerminate = owner->IsBusy();
                // Terminate only asks for a stop, so an identification started right after it must
                // still be refused.
                startAfterTerminate = owner->flash_identify();
                codeAfterTerminate = owner->GetErrorCode();
            } else if (message == FLASH_WM_FINISHED) {
                busyAtFinish = owner->IsBusy();
                startAtFinish = owner->flash_erase();
                codeAtFinish = owner->GetErrorCode();
            }
        }
    } window;
    window.owner = &flash_;
    flash_.SetCallbackWindow(&window);

    ASSERT_TRUE(finish(flash_.flash_identify()));
    // At FINISHED the object still reports busy and refuses the erase, but once finish() returns
    // it is no longer busy.
    EXPECT_TRUE(window.busyAtFinish);
    EXPECT_EQ(0, window.startAtFinish);
    EXPECT_EQ(FLASH_ERR_BUSY, window.codeAtFinish);
    EXPECT_FALSE(flash_.IsBusy());

    // A stop that was asked for does not end the thread: it stays busy, and
    // nothing new starts (or frees the running operation) until it ends.
    set("SIMERASEUS", "20000");
    window.terminateOnProgress = true;
    ASSERT_TRUE(finish(flash_.flash_erase()));
    flash_.SetCallbackWindow(nullptr);
    ASSERT_TRUE(window.terminated);
    EXPECT_TRUE(window.busyAfterTerminate);
    EXPECT_EQ(0, window.startAfterTerminate);
    EXPECT_EQ(FLASH_ERR_BUSY, window.codeAfterTerminate);
}

TEST_F(Faults, AStubWhoseMailboxCouldNotBeWrittenIsNotLetRun) {
    flashlib::DeviceSet devices;  // resets and stops the chip
    ASSERT_TRUE(devices.isActive(0));
    // Every read-back of the mailbox comes back wrong: its verified write fails.
    set("SIMCORRUPT", "0xC000,100000");
    tovel_command("SIMLOGCLEAR");
    // Sends the identify command through the device set directly, without the flash object's
    // thread. The mailbox write fails, so device 0 is marked Failed and none remains active.
    devices.sendCommand(flashlib::veltrixBootProgram(), flashlib::kCmdIdentify);
    EXPECT_EQ(flashlib::DeviceSet::Failed, devices.state(0));
    EXPECT_FALSE(devices.isActive(-1));
    EXPECT_TRUE(said("Device 0: SPI error.  Removed device.")) << testing::PrintToString(texts());
    EXPECT_EQ(FLASH_ERR_SPI, flash_.GetErrorCode());
    // tovelink lets the processor run by stepping it (0x6A = 3) first.
    EXPECT_EQ(std::string::npos, std::string(tovel_command("SIMLOG")).find("write 006a 1: 0003"));

    set("SIMCORRUPT", "0xC000,0");
    tovel_command("SIMLOGCLEAR");
    ASSERT_EQ(0, tovel_vek_go());
    EXPECT_NE(std::string::npos, std::string(tovel_command("SIMLOG")).find("write 006a 1: 0003"));
}

// Another thread holding tovelink's lock stands for another program: the
// two exclude each other in the same way.
class LockHeldElsewhere : public OnSimChip {
protected:
    // Takes tovelink's lock on a separate thread and keeps it until release() is called. take()
    // returns only after the lock is held, and fails the test if the lock could not be taken.
    void take() {
        holder_ = std::thread([this] {
            const int held = tovel_lock(-1);
            taken_.set_value(held);
            release_.get_future().wait();
            // Unlocks only if the lock was really taken, so a failed tovel_lock is never paired
            // with an unlock.
            if (held)
                tovel_unlock();
        });
        ASSERT_EQ(1, taken_.get_future().get());
    }
    void release() {
        release_.set_value();
        holder_.join();
    }
    // If a test ends or fails before calling release(), the holder thread is released and joined
    // here; destroying a joinable std::thread would terminate the program.
    void TearDown() override {
        if (holder_.joinable())
            release();
        OnSimChip::TearDown();
    }
    // Leaves the waiting operation time to show that it is blocked rather than merely slow.
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    // Each promise can be satisfied only once, so take() and release() are each used at most once
    // per test.
    std::thread holder_;
    std::promise<int> taken_;
    std::promise<void> release_;
};

TEST_F(LockHeldElsewhere, IdentificationWaitsForIt) {
    take();
    // The start succeeds at once, but while the lock is held the thread stays busy and produces no
    // message at all.
    ASSERT_EQ(1, flash_.flash_identify());
    pause();
    EXPECT_TRUE(flash_.IsBusy());
    EXPECT_TRUE(texts().empty()) << testing::PrintToString(texts());
    release();
    ASSERT_TRUE(finish(1));
    EXPECT_TRUE(said("Usable flash size: 64 sectors, 4 megabit.")) << testing::PrintToString(texts());
}

TEST_F(LockHeldElsewhere, FirmwareIdReadingWaitsForIt) {
    take();
    std::atomic<bool> done{false};
    // GetFirmwareId runs on the caller's thread and blocks there, so it needs a thread of its own
    // to show that it waits.
    std::thread reader([&] {
        char loader[64], stack[64];
        unsigned long loaderId = 0, stackId = 0;
        flash_.GetFirmwareId(&loaderId, loader, &stackId, stack, sizeof loader);
        done = true;
    });
    pause();
    EXPECT_FALSE(done);
    release();
    reader.join();
    EXPECT_TRUE(done);
}

// ---- the multiplexer --------------------------------------------------------

class Broadcast : public OnSimChip {
protected:
    // Chips at the positions; every other position empty.
    void chipsAt(std::initializer_list<int> positions) {
        // Simulator variables apply to the position SPIMUL selects. Each chip is marked present at
        // its own position, and the selection is then returned to position 0.
        for (int p : positions) {
            set("SPIMUL", std::to_string(p));
            set("SIMPRESENT", "1");
        }
        set("SPIMUL", "0");
    }
    // Reads the words at one position, then switches the selection back to position 0 so later
    // set() calls do not land on that position.
    std::vector<unsigned short> wordsAt(int position, uint32_t first, unsigned short count) {
        set("SPIMUL", std::to_string(position));
        auto words = flashWords(first, count);
        set("SPIMUL", "0");
        return words;
    }
};

TEST_F(Broadcast, AllPresentProgramsOnlyPresentChipsAndSucceeds) {
    chipsAt({0, 3, 7});
    FlashImage image;
    fill(image, {0, 1});
    flash_.UseImage(&image);
    // A mask of 0 burns every present position; only 0, 3 and 7 hold chips. The third argument
    // asks for a restart, so restarted devices are reported, and the no-restart run below reports
    // "Not restarted".
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(0, false, true, false)));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode()) << flash_.GetErrorString();
    EXPECT_EQ(0ul, flash_.GetFailedDevices());
    for (int p : {0, 3, 7})
        EXPECT_EQ(image.Read(4096 + 9), wordsAt(p, 4096 + 9, 1)[0]) << p;
    EXPECT_TRUE(said("Device 3: Restarted"));

    clearMessages();
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(0, false, false, false)));
    EXPECT_TRUE(said("Download Unnecessary."));
    EXPECT_TRUE(said("Device 7: Not restarted"));
}

TEST_F(Broadcast, FailingPositionIsNamedAndFailsTheBurn) {
    // Only position 1 is given the programming fault, so only its bit, 0x2, appears in the
    // failed-device mask, while position 2 is still programmed.
    chipsAt({0, 1, 2});
    set("SPIMUL", "1");
    set("SIMPROGFAIL", "1,4");
    set("SPIMUL", "0");
    FlashImage image;
    fill(image, {0, 1});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(7, false, true, false)));
    EXPECT_TRUE(said("Device 1: Failed to burn sector 1 after 4 attempts.  Abandoned"));
    EXPECT_TRUE(said("Device 1: Failed to program flash!"));
    EXPECT_EQ(0x2ul, flash_.GetFailedDevices());
    EXPECT_EQ(FLASH_ERR_DOWNLOAD_FAILED, flash_.GetErrorCode());
    EXPECT_EQ(image.Read(4096), wordsAt(2, 4096, 1)[0]);
}

TEST_F(Broadcast, SelectedButMissingPositionFails) {
    chipsAt({0});
    FlashImage image;
    fill(image, {0});
    flash_.UseImage(&image);
    // Mask 0x5 selects positions 0 and 2. Position 2 has no chip and fails to stop, which gives
    // mask 0x4 and FLASH_ERR_STOP. Position 1 is outside the mask and is reported as stopped and
    // unused. Position 0 is still programmed.
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(0x5, false, false, true)));
    EXPECT_TRUE(said("Device 2: Failed to stop / is not connected."));
    EXPECT_TRUE(said("Device 1: stop OK. Unused."));
    EXPECT_EQ(0x4ul, flash_.GetFailedDevices());
    EXPECT_EQ(FLASH_ERR_STOP, flash_.GetErrorCode());
    EXPECT_EQ(image.Read(5), wordsAt(0, 5, 1)[0]);
}

TEST_F(Broadcast, TwoSilentPositionsTimeOutOnceEachAndTheThirdIsProgrammed) {
    chipsAt({0, 1, 2});
    for (const char* p : {"1", "2"}) {
        set("SPIMUL", p);
        set("SIMNEVERSTOP", "1");
    }
    set("SPIMUL", "0");
    FlashImage image;
    fill(image, {0});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(7, false, false, false)));
    // Each silent position times out once and is then left out, so its bit (0x2 and 0x4, together
    // 0x6) is set. Position 0 is still programmed.
    EXPECT_EQ(1, count("Device 1: Timed out waiting for response."));
    EXPECT_EQ(1, count("Device 2: Timed out waiting for response."));
    EXPECT_EQ(0x6ul, flash_.GetFailedDevices());
    EXPECT_EQ(image.Read(7), wordsAt(0, 7, 1)[0]);
}

TEST_F(Broadcast, StubAndBuffersAreWrittenOnceForAllAtTheBroadcastPeriod) {
    chipsAt({0, 1});
    // The broadcast delay shows up in the log as SPISHIFTPERIOD=3. It is restored to 1 before the
    // log is read, and no entry for 1 is expected even so.
    flash_.SetBroadcastDelays(3);
    FlashImage image;
    fill(image, {0});
    flash_.UseImage(&image);
    tovel_command("SIMLOGCLEAR");
    // Neither stopped nor restarted, the unused positions leave no reset
    // traffic in the chip's log.
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(3, false, false, true)));
    flash_.SetBroadcastDelays(1);
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode()) << flash_.GetErrorString();
    const std::string log = tovel_command("SIMLOG");
    // Counts possibly overlapping occurrences by restarting each search one character after the
    // last match.
    auto occurrences = [&](const std::string& part) {
        int n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_GE(occurrences("setvar SPISHIFTPERIOD=3"), 1);
    EXPECT_EQ(0, occurrences("setvar SPISHIFTPERIOD=1"));
    // The stub's data and the sector's words cross SPI once, plainly written.
    EXPECT_EQ(1, occurrences("write c400 589:"));
    EXPECT_EQ(0, occurrences("read c400 589"));
    EXPECT_EQ(1, occurrences(" 4096:"));
    EXPECT_EQ(image.Read(4095), wordsAt(1, 4095, 1)[0]);
}

TEST_F(Broadcast, MixedChipsAreFatal) {
    chipsAt({0, 1});
    set("SPIMUL", "1");
    set("SIMSECTORS", "32");
    set("SPIMUL", "0");
    FlashImage image;
    fill(image, {0});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(3, false, false, false)));
    EXPECT_TRUE(said("Usable flash size: 64 sectors, 4 megabit."));
    EXPECT_TRUE(said("Device 1: Fatal Error: Mixed Veltrix chip types."));
    EXPECT_EQ(FLASH_ERR_MIXED_CHIPS, flash_.GetErrorCode());
}

TEST_F(Broadcast, EraseAllThenWrite) {
    chipsAt({0, 1});
    FlashImage image;
    fill(image, {0, 2});
    flash_.UseImage(&image);
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(0, false, false, false)));
    FlashImage other;
    fill(other, {1});
    flash_.UseImage(&other);
    // The second argument erases all sectors before writing. Sector 0 of position 1, written by
    // the first burn, must then read 0xFFFF, while sector 1 holds the new image.
    ASSERT_TRUE(finish(flash_.flash_broadcast_burn(0, true, false, false)));
    EXPECT_EQ(FLASH_ERR_NONE, flash_.GetErrorCode()) << flash_.GetErrorString();
    EXPECT_EQ(0xFFFF, wordsAt(1, 0, 1)[0]);
    EXPECT_EQ(other.Read(4096 + 1), wordsAt(1, 4096 + 1, 1)[0]);
}

}  // namespace
