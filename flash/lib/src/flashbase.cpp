// Preparation of every operation: the device set, the boot program's
// download and start, and the identification of the flash.
#include "internal.h"

#include "tovelink/tovelink.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace flashlib {

namespace {

// Fixed addresses passed to tovelink's read and write calls. The bank and version words differ
// between the Veltrix and Aerion cores, while both start paths share the two program-counter
// words.
constexpr unsigned short kVeltrixBankWord = 0xFF52;
constexpr unsigned short kAerionBankWord = 0xFE9E;
constexpr unsigned short kProgramCounterHigh = 0xFFE9;
constexpr unsigned short kProgramCounterLow = 0xFFEA;
constexpr unsigned short kVeltrixVersion = 0xFF9A;
constexpr unsigned short kAerionVersion = 0xFE81;
constexpr int kDownloadRounds = 3;

// What a debugger would show: written to standard error only when
// FLASH_DEBUG_OUTPUT is set, so that console tools stay quiet.
void debuggerOutput(const std::string& text) {
    if (std::getenv("FLASH_DEBUG_OUTPUT"))
        std::fputs(text.c_str(), stderr);
}

// Both the address and the count are narrowed to 16 bits before the block call. The verified flag
// picks tovel_write_block_verify over tovel_write_block, and the result is true only when that
// call returned 0.
bool writeImage(uint32_t address, const uint16_t* words, uint32_t count, bool verified) {
    const unsigned short at = static_cast<unsigned short>(address);
    const unsigned short n = static_cast<unsigned short>(count);
    return (verified ? tovel_write_block_verify(at, n, words) : tovel_write_block(at, n, words)) == 0;
}

// Writes the stub's images; false when any write failed.
bool loadBootProgramImage(const BootProgramInfo& boot, bool verified) {
    // The core is told apart by identity with the Aerion stub object, not by its contents, so a
    // copied BootProgramInfo takes the Veltrix path.
    const bool aerion = &boot == &aerionBootProgram();
    // Only the Aerion path has a nonzero bank: codeLoad 0x12345 gives 0x12345 >> 11 = 0x24, and
    // the mask, which clears bit 0, leaves 0x24.
    const uint16_t bank = aerion ? static_cast<uint16_t>((boot.codeLoad >> 11) & 0xFFFE) : 0;
    if (!writeImage(aerion ? kAerionBankWord : kVeltrixBankWord, &bank, 1, verified))
        return false;
    if (!writeImage(boot.dataLoad, boot.data, boot.dataLength, verified))
        return false;
    // The same codeLoad 0x12345 keeps its low 13 bits, 0x0345, and lands at 0x2345 on the Aerion
    // path; the Veltrix path keeps the low 16 bits, also 0x2345.
    const uint32_t codeAddress = aerion ? (boot.codeLoad & 0x1FFF) + 0x2000 : (boot.codeLoad & 0xFFFF);
    return writeImage(codeAddress, boot.code, boot.codeLength, verified);
}

bool startBootProgram(const BootProgramInfo& boot, int crystal) {
    const bool aerion = &boot == &aerionBootProgram();
    if (!aerion) {
        uint8_t byteA = 0, byteB = 0;
        if (!crystalSettings(crystal, byteA, byteB))
            return false;
        // Each crystal byte becomes the high byte of a word whose low byte is 0x10, stored at
        // entryLow and entryLow + 2, so byteA 0x12 gives 0x1210. An unknown frequency has already
        // failed above, before any write.
        if (tovel_write_verify(boot.entryLow, static_cast<unsigned short>((byteA << 8) | 0x10)) != 0 ||
            tovel_write_verify(static_cast<unsigned short>(boot.entryLow + 2),
                               static_cast<unsigned short>((byteB << 8) | 0x10)) != 0)
            return false;
        // The stub's RAM entry is mapped to a program address, and its 32 bits are split over the
        // two program-counter words: 0x00012345 writes 0x0001, then 0x2345.
        const unsigned long mapped = tovel_vxmap_ram_to_prog(boot.entryLow);
        if (tovel_write_verify(kProgramCounterHigh, static_cast<unsigned short>(mapped >> 16)) != 0 ||
            tovel_write_verify(kProgramCounterLow, static_cast<unsigned short>(mapped)) != 0)
            return false;
    } else if (tovel_write_verify(kProgramCounterHigh, boot.entryHigh) != 0 ||
               tovel_write_verify(kProgramCounterLow, boot.entryLow) != 0) {
        return false;
    }
    return tovel_vek_go() == 0;
}

}  // namespace

// ---- chip table -------------------------------------------------------------

uint16_t readChipVersion() {
    unsigned short version = 0;
    if (tovel_read_verify(kVeltrixVersion, &version) != 0)
        version = 0;
    return version;
}

ChipDescription describeVersion(uint16_t version) {
    // Only bits 8 to 13 pick the family: 0x4826 & 0x3F00 is 0x0800, and that case names a chip
    // only for the exact word 0x4826, so 0x4827 comes back as kind 2, unknown. A failed version
    // read gives 0, which is unknown too.
    switch (version & 0x3F00) {
    case 0x0100:
    case 0x0200: return {1, "VX01", version};
    case 0x0300: return {2, "VX2 Ext", version};
    case 0x0400: return {2, "VX2 ROM", version};
    case 0x0500: return {2, "VX3 MM", version};
    case 0x0600: return {2, "VX3 ROM", version};
    case 0x0700: return {3, "VX3 Audio Flash (Knicker)", version};
    case 0x0800: return {2, version == 0x4826 ? "VX4-EXT (Marten)" : "Unknown Device", version};
    case 0x0900: return {2, "VX4 ROM (Fettle)", version};
    case 0x0B00: return {2, "VX4 ROM ST (Vesper)", version};
    case 0x0C00: return {2, "VX4 Headset (Wherry, Bosun)", version};
    case 0x0D00: return {6, "Corvin Halberd Veltrix", version};
    case 0x0E00: return {2, "VX5-ROM (Quibble)", version};
    case 0x0F00: return {4, "VX4 Audio Flash (Rollin' Rook)", version};
    case 0x1000: return {5, "VX5-MM (pellam)", version};
    case 0x1100: return {5, "VX5-FM-ROM (Tom Reeve)", version};
    case 0x1200: return {5, "VX5-AUDIO-ROM (Marigold)", version};
    case 0x1300: return {5, "VX5-ROM (Ostler)", version};
    case 0x1400: return {7, "VX6 Headset (Larkin)", version};
    default: return {2, "Unknown Device", version};
    }
}

ChipDescription chipDescription() {
    // Any core other than Veltrix is reported as kind 8 with version 0, without reading a version
    // word.
    if (tovel_get_core_type() != TOVEL_CORE_VELTRIX)
        return {8, "Aerion-1", 0};
    return describeVersion(readChipVersion());
}

// ---- identification ---------------------------------------------------------

bool FlashGeometry::identifyAll() {
    FlashReporter& r = reporter();
    const BootProgramInfo& boot = r.bootProgram();
    // Held across the command, the wait and every per-position read, so identification is one
    // locked sequence even when it is called outside body.
    SpiLock lock;
    // The identify command goes to every position at once, and results are then read back one
    // selected position at a time. A failed 2000 ms wait ends identification with nothing read.
    devices.sendCommand(boot, kCmdIdentify);
    if (!devices.waitAll(boot, 2000, false))
        return false;
    int seenKind = -1;
    int seenSectors = -1;
    for (int p = 0; p < kPositions; ++p) {
        if (!devices.isActive(p))
            continue;
        devices.select(p);
        readSize(p);
        readIds();
        // The first active position sets the reference kind and sector count. A later position
        // differing in either value is marked failed and stops identification, and the geometry
        // fields then hold that mismatching position's values.
        if ((seenKind != -1 && seenKind != chipKind) || (seenSectors != -1 && seenSectors != sectors)) {
            r.reportThenCode(FLASH_ERR_MIXED_CHIPS, FLASH_LEVEL_FATAL, devices.device(p),
                             "Fatal Error: Mixed Veltrix chip types.");
            devices.markFailed(p);
            return false;
        }
        // Sixteen sectors make one megabit, by integer division: 32 sectors report 2, and 8
        // sectors report 0.
        r.report(FLASH_LEVEL_INFO, -1, "Usable flash size: %d sectors, %d megabit.", sectors, sectors / 16);
        seenKind = chipKind;
        seenSectors = sectors;
    }
    return true;
}

// Always returns true. A zero sector count is how a failed read shows, and identifyFlash turns it
// into a no-flash warning.
bool FlashGeometry::readSize(int) {
    FlashReporter& r = reporter();
    const BootProgramInfo& boot = r.bootProgram();
    r.report(FLASH_LEVEL_INFO, -1, "Identifying Flash...");
    chipKind = chipDescription().kind;
    unsigned short value = 0;
    // A nonzero sectorCount field is the address of a register holding the count itself; otherwise
    // the size is read as a power of two.
    if (boot.sectorCount != 0) {
        if (tovel_read_verify(boot.sectorCount, &value) != 0)
            value = 0;
        sectors = value;
    } else {
        // Exponents below 13, or a failed read, give 0 sectors; otherwise exponent 13 gives 1
        // sector and 22 gives 1 << 9 = 512.
        if (tovel_read_verify(boot.sizeExponent, &value) != 0 || value < 13)
            sectors = 0;
        else
            sectors = 1 << (value - 13);
    }
    return true;
}

void FlashGeometry::readIds() {
    FlashReporter& r = reporter();
    const BootProgramInfo& boot = r.bootProgram();
    unsigned short value = 0;
    // Failed reads leave idKind at 0 and both ids at -1, and describe still runs with those
    // values.
    idKind = static_cast<flash_id_t>(tovel_read_verify(boot.idKind, &value) == 0 ? value : 0);
    manufacturerId = tovel_read_verify(boot.bufferA, &value) == 0 ? value : -1;
    deviceId = tovel_read_verify(static_cast<unsigned short>(boot.bufferA + 1), &value) == 0 ? value : -1;
    tovel_read_verify(boot.status, &value);
    // Non-Veltrix cores get only a title with a revision text; describe, and with it the CFI dump,
    // runs for Veltrix alone.
    if (tovel_get_core_type() != TOVEL_CORE_VELTRIX) {
        unsigned short word = 0;
        tovel_read_verify(kAerionVersion, &word);
        const char* revision = word == 0x0001 ? "R00" : word == 0x1001 ? "R01" : word == 0x1101 ? "R0101" : "";
        r.title("Chip version %s(0x%04x) '%s'", revision, word, chipDescription().name);
        return;
    }
    describe(readChipVersion());
}

void FlashGeometry::describe(uint16_t version) {
    FlashReporter& r = reporter();
    const BootProgramInfo& boot = r.bootProgram();
    const ChipDescription chip = describeVersion(version);
    const char* name = chip.name;
    // The ids are widened for %lX, so a -1 left by a failed read prints as an all-F value.
    const unsigned long man = static_cast<unsigned long>(manufacturerId);
    const unsigned long dev = static_cast<unsigned long>(deviceId);
    r.report(FLASH_LEVEL_INFO, -1, "Chip version: 0x%04x", version);
    // Kinds 3 and 4 get a fixed title without ids, kind 1 titles show only the device id, and
    // every other kind shows both ids.
    if (chipKind == 3 || chipKind == 4) {
        r.title("Recognised TSMC Internal Flash on %s", name);
    } else if (chipKind == 1) {
        switch (idKind) {
        case FLASH_ID_AMD: r.title("Recognized AMD-compatible device on %s, DevID=0x%lX", name, dev); break;
        case FLASH_ID_PAIR_8BIT:
            r.title("Recognized a pair of 8-bit devices on %s, ManID=0x%lX DevID=0x%lX", name, man, dev);
            break;
        case FLASH_ID_INTEL: r.title("Recognized Intel type device on %s DevID=0x%lX", name, dev); break;
        default: r.title("Unrecognized flash on %s (DevID=0x%lX), assuming JEDEC", name, dev); break;
        }
    } else {
        switch (idKind) {
        case FLASH_ID_AMD:
            r.title("Recognized AMD-compatible device on %s, ManID=0x%lX DevID=0x%lX", name, man, dev);
            break;
        case FLASH_ID_PAIR_8BIT:
            r.title("Recognized a pair of 8-bit devices on %s, ManID=0x%lX DevID=0x%lX", name, man, dev);
            break;
        case FLASH_ID_INTEL:
            if (version == 0x4428 && deviceId == 0x882B && manufacturerId == 0x20)
                r.title("Recognised VX2 Stacked Flash device on %s", name);
            else
                r.title("Recognized Intel type device on %s ManID=0x%lX DevID=0x%lX", name, man, dev);
            break;
        case FLASH_ID_TSMC: r.title("Recognised TSMC internal flash on %s", name); break;
        default: r.title("Unrecognized flash on %s (ManID=0x%lX DevID=0x%lX), assuming JEDEC", name, man, dev); break;
        }
    }
    unsigned short offset = 0;
    tovel_read_verify(boot.flashOffset, &offset);
    r.report(FLASH_LEVEL_INFO, -1, "Flash identified for %s, offset = 0x%x", name, offset);

    // Entries 0 to 15 of cfi are never filled, so only indices 16 and up carry data; each word
    // contributes only its low byte.
    unsigned short words[80] = {};
    tovel_read_block_verify(boot.bufferA, 80, words);
    uint8_t cfi[80] = {};
    std::string dump = "CFI contents:\n";
    for (int i = 16; i < 80; ++i) {
        cfi[i] = static_cast<uint8_t>(words[i]);
        char line[32];
        const char shown = (cfi[i] < 0x20 || cfi[i] > 0x7E) ? ' ' : static_cast<char>(cfi[i]);
        std::snprintf(line, sizeof line, "%02x | %02x | '%c' \n", i, cfi[i], shown);
        dump += line;
    }
    debuggerOutput(dump);
    // The bytes at 16, 17 and 18 must read "QRY", the CFI query signature; without it nothing more
    // is parsed.
    if (cfi[16] != 'Q' || cfi[17] != 'R' || cfi[18] != 'Y') {
        r.report(FLASH_LEVEL_INFO, -1, "No CFI data.");
        return;
    }
    // The pair is read low byte first: 0x02 at 0x13 and 0x00 at 0x14 give command set 2.
    // Command-set and interface codes without a text print nothing.
    const unsigned commandSet = cfi[0x13] | (cfi[0x14] << 8);
    const char* setText = nullptr;
    switch (commandSet) {
    case 0: setText = "No Alternate Vendor Command Set and Control Interface is specified"; break;
    case 1: setText = "Intel/Sharp Extended Command Set"; break;
    case 2: setText = "AMD/Fujitsu Standard Command Set"; break;
    case 3: setText = "Intel Standard Command Set"; break;
    case 4: setText = "AMD/Fujitsu Extended Command Set"; break;
    case 0x0100: setText = "Mitsubishi Standard Command Set"; break;
    case 0x0101: setText = "Mitsubishi Extended Command Set"; break;
    case 0x0701: setText = "Silicon Storage Technology Command Set"; break;
    default: break;
    }
    if (setText)
        r.report(FLASH_LEVEL_INFO, -1, "%s", setText);
    const unsigned interface = cfi[0x28] | (cfi[0x29] << 8);
    const char* interfaceText = interface == 0   ? "x8-only asynchronous interface"
                                : interface == 1 ? "x16-only asynchronous interface"
                                : interface == 2 ? "supports x8 and x16 via BYTE# with asynchronous interface"
                                : interface == 3 ? "x32-only asynchronous interface"
                                                 : nullptr;
    if (interfaceText)
        r.report(FLASH_LEVEL_INFO, -1, "%s", interfaceText);
}

// ---- operations -------------------------------------------------------------

FlashBase::~FlashBase() { stop(0); }

uint32_t FlashBase::run() {
    const int result = body();
    // Progress is forced to its maximum before the finished message, whether body succeeded or
    // not, so the last progress value seen equals progressMax.
    progress_ = progressMax_.load();
    reporter().sendWindowMessage(FLASH_WM_FINISHED, static_cast<uintptr_t>(result), 0);
    return static_cast<uint32_t>(result);
}

int FlashBase::body() {
    // The whole identification holds tovelink's lock, the boot program's
    // download included: another program must not touch the chip between
    // the download and the identification.
    SpiLock lock;
    return prepare() ? 1 : 0;
}

// Only progress_ is stored; the maximum travels in the window message alone, and progressMax_
// keeps its value.
void FlashBase::setProgress(int position, int maximum) {
    progress_ = position;
    reporter().sendWindowMessage(FLASH_WM_PROGRESS, static_cast<uintptr_t>(position), static_cast<intptr_t>(maximum));
}

bool FlashBase::waitAll(unsigned timeoutMs, bool reportProgress) {
    return devices_->waitAll(reporter().bootProgram(), timeoutMs, reportProgress);
}

void FlashBase::sendCommand(uint16_t command) { devices_->sendCommand(reporter().bootProgram(), command); }

// In single mode a fresh DeviceSet replaces any earlier one, and the stub download uses verified
// writes. prepare fails before any chip access when isActive(-1) is false or a stop was requested.
bool FlashBase::prepare() {
    devices_ = std::make_unique<DeviceSet>();
    if (!devices_->isActive(-1) || !isRunning())
        return false;
    if (!downloadBootProgram(false))
        return false;
    return identifyFlash();
}

// Broadcast mode over deviceBits. The stub images are written without verification; otherwise the
// steps match prepare.
bool FlashBase::prepareBroadcast(unsigned long deviceBits, bool skipUnused) {
    devices_ = std::make_unique<DeviceSet>(deviceBits, skipUnused);
    if (!devices_->isActive(-1) || !isRunning())
        return false;
    if (!downloadBootProgram(true))
        return false;
    return identifyFlash();
}

bool FlashBase::downloadBootProgram(bool broadcast) {
    FlashReporter& r = reporter();
    DeviceSet& devices = *devices_;
    int first = -1;
    for (int p = 0; p < kPositions && first < 0; ++p)
        if (devices.isActive(p))
            first = p;
    if (first < 0)
        return false;
    devices.select(first);
    // The first active position is selected before the stub is chosen, so the core type that
    // selectBootProgram reads is that chip's.
    const BootProgramInfo& boot = r.selectBootProgram();
    if (&boot == &aerionBootProgram()) {
        tovel_set_proc_type(0);
        tovel_chip_select(0);
    }
    r.setStage(FLASH_OP_DOWNLOADING_BOOT);
    r.report(FLASH_LEVEL_INFO, -1, "Downloading Flash Stub...");
    // A stop request ends the loop between rounds. If it comes before round 1, no stub is written,
    // though the final broadcast and the test-mode write still happen.
    for (int round = 1; round <= kDownloadRounds && isRunning(); ++round) {
        devices.broadcast(r.broadcastPeriod);
        // A stub whose images did not arrive whole is never started.
        const bool loaded = loadBootProgramImage(boot, !broadcast);
        bool anyFailed = false;
        for (int p = 0; p < kPositions; ++p) {
            if (!devices.isActive(p))
                continue;
            devices.select(p);
            // Every active position is started separately. When the image write failed, every
            // position counts as failed this round.
            if (loaded && startBootProgram(boot, r.crystal))
                continue;
            anyFailed = true;
            // A round-1 failure only sits out that round's wait and is retried; from round 2 on it
            // is reported and marked failed for good. A position failing in rounds 1 and 2 is
            // reported once, in round 2.
            if (round >= 2) {
                r.reportThenCode(FLASH_ERR_BOOT_DOWNLOAD, FLASH_LEVEL_DEVICE, devices.device(p),
                                 "Could not download boot program");
                devices.markFailed(p);
            } else {
                // Not started: it takes no part in this round's wait.
                devices.markDone(p);
            }
        }
        const bool answered = devices.waitAll(boot, 3000, false);
        // Positions parked as Done in round 1 come back here, ready for the next round's retry.
        devices.doneToActive();
        // A clean round ends the retries, and so does a round that leaves no active position.
        if (answered && !anyFailed)
            break;
        if (!devices.isActive(-1))
            break;
    }
    devices.broadcast(r.broadcastPeriod);
    tovel_write(boot.testMode, r.testMode);
    return devices.isActive(-1);
}

bool FlashBase::identifyFlash() {
    FlashReporter& r = reporter();
    if (!devices_->isActive(-1))
        return false;
    // A fresh FlashGeometry is built on each call. It keeps a reference to the current DeviceSet,
    // which must outlive it.
    geometry_ = std::make_unique<FlashGeometry>(*devices_);
    if (!geometry_->identifyAll())
        return false;
    // A positive count becomes the progress maximum, so later progress is counted in sectors. A
    // stop requested during identification still fails here.
    if (geometry_->sectors > 0) {
        progressMax_ = geometry_->sectors;
        return isRunning();
    }
    // Zero sectors, or the initial -1 when no position set a count, ends the operation with a
    // warning rather than a fatal error.
    r.reportCode(FLASH_ERR_NO_FLASH, FLASH_LEVEL_WARNING, -1, "No flash found");
    return false;
}

}  // namespace flashlib
