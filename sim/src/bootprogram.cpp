/*
 * Models the flash stub over a BootHost. Each time the processor is let run, processorStarted
 * either recognises a newly loaded stub by its program counter and data signature, or has the
 * resident stub take the command in its mailbox. A command does its flash work at once and only
 * sets doneAt_. settle then, once now reaches doneAt_, clears or marks the mailbox, parks the
 * program counter past the entry and stops the processor. The layout is chosen on every call from
 * host.aerion(), and chipReset forgets the stub.
 */
#include "bootprogram.h"

#include <algorithm>
#include <vector>

namespace sim {

namespace {

constexpr uint16_t kProgramCounterHigh = 0xFFE9;
constexpr uint16_t kProgramCounterLow = 0xFFEA;
constexpr uint16_t kVeltrixCode = 0xC670;
// The words a halted stub leaves in its mailbox.
constexpr uint16_t kHaltedMailbox = 0xDEAD;

// Bytes the host may patch into the stub's crystal words: (byte << 8) | 0x10.
bool crystalWord(uint16_t word) {
    // Only a low byte of 0x10 with one of the listed high bytes passes, so 0x4310 is accepted and
    // 0x4311 is not.
    if ((word & 0xFF) != 0x10)
        return false;
    const uint8_t byte = static_cast<uint8_t>(word >> 8);
    for (uint8_t known : {0xFF, 0x43, 0x04, 0x6F, 0x60, 0x0D, 0x0E})
        if (byte == known)
            return true;
    return false;
}

// The CFI query table a x16 AMD-style flash of this size answers, bytes
// 0x10 to 0x4F.
std::vector<uint8_t> cfiTable(uint32_t sectors) {
    // The table is zero-filled, so only the offsets set below are non-zero. Command 1 copies
    // offsets 16 to 79.
    std::vector<uint8_t> cfi(0x50, 0);
    cfi[0x10] = 'Q';
    cfi[0x11] = 'R';
    cfi[0x12] = 'Y';
    cfi[0x13] = 0x02;  // AMD/Fujitsu standard command set
    cfi[0x15] = 0x40;
    cfi[0x1B] = 0x27;
    cfi[0x1C] = 0x36;
    uint32_t bytes = sectors * NorFlash::kSectorWords * 2;
    uint8_t exponent = 0;
    // The exponent is the smallest n with 2^n >= bytes, so a size that is not a power of two
    // rounds up: 0x30000 bytes gives 18.
    while ((1u << exponent) < bytes)
        ++exponent;
    cfi[0x27] = exponent;
    cfi[0x28] = 0x01;  // x16-only asynchronous interface
    cfi[0x2C] = 1;  // one erase block region
    // The block count minus one is stored low byte first, so 128 sectors gives 0x7F then 0x00.
    cfi[0x2D] = static_cast<uint8_t>(sectors - 1);
    cfi[0x2E] = static_cast<uint8_t>((sectors - 1) >> 8);
    cfi[0x30] = 0x01;  // 8 KB blocks: 0x0100 * 256 bytes
    return cfi;
}

}  // namespace

const BootLayout& veltrixBootLayout() {
    // The values are assigned in BootLayout field order. The Veltrix entry is 0 because
    // stubPresent and settle compute it with veltrixRamToProgram instead of reading it.
    static const BootLayout layout{0xC400, 0,      0xC000, 0xC001, 0xC002, 0xC003, 0xC006,
                                   0xC008, 0xC00A, 0xC00D, 0xC011, 0xA000, 0xB000};
    return layout;
}

const BootLayout& aerionBootLayout() {
    static const BootLayout layout{0xA800, 0x00100001, 0xA000, 0xA001, 0xA002, 0xA003, 0xA006,
                                   0xA008, 0xA00A,     0xA00D, 0xA011, 0x8000, 0x9000};
    return layout;
}

uint32_t veltrixRamToProgram(uint16_t version, uint16_t ramAddress) {
    // Version bits 0x1F00 pick the base and the RAM window. RAM 0xC670 maps to 0x142670 for
    // version 0x0F00, 0x542670 for 0x1200 and 0x549670 for 0x1300.
    const unsigned v = version & 0x1F00;
    const uint32_t base = v >= 0x1000 ? 0x540000u : 0x140000u;
    const uint32_t window = v >= 0x1300 ? 0x9000u : 0xA000u;
    return ramAddress - window + base;
}

const BootLayout& BootProgramModel::layout(const BootHost& host) {
    return host.aerion() ? aerionBootLayout() : veltrixBootLayout();
}

bool BootProgramModel::stubPresent(BootHost& host) const {
    const BootLayout& l = layout(host);
    const uint32_t pc = (uint32_t(host.read(kProgramCounterHigh)) << 16) | host.read(kProgramCounterLow);
    const uint32_t entry = host.aerion() ? l.entry : veltrixRamToProgram(host.chipVersion(), kVeltrixCode);
    if (pc != entry)
        return false;
    // All three signature words must sit at dataLoad, so a program counter at the entry with other
    // data there counts as the chip's own code.
    return host.read(l.dataLoad) == kBootSignature0 && host.read(l.dataLoad + 1) == kBootSignature1 &&
           host.read(l.dataLoad + 2) == kBootSignature2;
}

void BootProgramModel::processorStarted(BootHost& host, uint64_t now, const FlashTiming& timing) {
    const BootLayout& l = layout(host);
    // A program counter at the stub's entry (re)starts it; otherwise a
    // resident stub takes its next command.
    if (stubPresent(host)) {
        resident_ = true;
        halted_ = false;
        // A Veltrix stub whose crystal words were not patched with a known
        // setting cannot run its clock: it halts at once.
        bool halt = !host.aerion() &&
                    !(crystalWord(host.read(kVeltrixCode)) && crystalWord(host.read(kVeltrixCode + 2)));
        // haltAfter counts down once per start or command. With 2, the start leaves 1, the next
        // command leaves 0, and the command after that halts. A negative value is never
        // decremented.
        if (haltAfter == 0)
            halt = true;
        else if (haltAfter > 0)
            --haltAfter;
        host.write(l.mailbox, halt ? kHaltedMailbox : 0);
        halted_ = halt;
        busy_ = true;
        // kForever keeps busy_ set for good, so settle never stops the processor.
        doneAt_ = neverStops ? kForever : now;
        settle(host, now);
        return;
    }
    // Without a resident stub, nothing is written and the processor is left running.
    if (!resident_)
        return;  // the chip's own firmware runs
    // A halted stub takes no more commands. It settles at once, and settle restores the halted
    // mark if the host cleared the mailbox.
    if (halted_) {
        busy_ = true;
        doneAt_ = now;
        settle(host, now);
        return;
    }
    bool halt = false;
    if (haltAfter == 0) {
        halt = true;
    } else {
        if (haltAfter > 0)
            --haltAfter;
    }
    uint64_t duration = 0;
    const uint16_t word = host.read(l.mailbox);
    // A zero mailbox does no work and just stops again. A halt from haltAfter leaves the command
    // word in the mailbox untaken, and command itself may set halt.
    if (!halt && word != 0)
        duration = command(host, word, timing, halt);
    halted_ = halt;
    busy_ = true;
    doneAt_ = neverStops ? kForever : now + duration;
    settle(host, now);
}

void BootProgramModel::settle(BootHost& host, uint64_t now) {
    // Work not yet due leaves everything as it is, so the caller must call settle again at a later
    // time.
    if (!busy_ || now < doneAt_)
        return;
    busy_ = false;
    const BootLayout& l = layout(host);
    if (halted_) {
        // A halted stub keeps any non-zero mailbox word, such as an unknown command, so the host
        // can see it. Only an empty mailbox gets the halted mark.
        if (host.read(l.mailbox) == 0)
            host.write(l.mailbox, kHaltedMailbox);
    } else {
        host.write(l.mailbox, 0);
    }
    // The processor stops inside the stub, past its entry.
    const uint32_t stoppedAt = (host.aerion() ? l.entry : veltrixRamToProgram(host.chipVersion(), kVeltrixCode)) + 0x20;
    host.write(kProgramCounterHigh, static_cast<uint16_t>(stoppedAt >> 16));
    host.write(kProgramCounterLow, static_cast<uint16_t>(stoppedAt));
    host.stopProcessor();
}

void BootProgramModel::chipReset() {
    resident_ = false;
    busy_ = false;
    halted_ = false;
}

uint32_t BootProgramModel::parameter(BootHost& host) const {
    const BootLayout& l = layout(host);
    // Parameter and result are 32-bit values split across two consecutive words, high word first.
    return (uint32_t(host.read(l.parameter)) << 16) | host.read(l.parameter + 1);
}

void BootProgramModel::setResult(BootHost& host, uint32_t value) const {
    const BootLayout& l = layout(host);
    host.write(l.result, static_cast<uint16_t>(value >> 16));
    host.write(l.result + 1, static_cast<uint16_t>(value));
}

uint32_t BootProgramModel::sectorCrc(BootHost& host, uint32_t sector) const {
    // The whole sector is read from flash before the CRC is taken, so the CRC reflects what the
    // flash holds now.
    std::vector<uint16_t> words(NorFlash::kSectorWords);
    host.flash().readSector(sector, words.data());
    return bootSectorCrc(words.data(), NorFlash::kSectorWords);
}

uint64_t BootProgramModel::command(BootHost& host, uint16_t word, const FlashTiming& timing, bool& halt) {
    const BootLayout& l = layout(host);
    NorFlash& flash = host.flash();
    const uint32_t sectors = flash.sectors();
    constexpr uint32_t kSector = NorFlash::kSectorWords;
    switch (word) {
    case 1: {
        host.write(l.idKind, identity.idKind);
        host.write(l.flashOffset, 0);
        uint16_t exponent = 0;
        // This exponent counts words, while the CFI exponent counts bytes. A flash of 0x20000
        // words reports 17 here and 18 in CFI byte 0x27.
        while ((1u << exponent) < flash.words())
            ++exponent;
        host.write(l.sizeExponent, exponent);
        host.write(l.sectorCount, static_cast<uint16_t>(sectors));
        host.write(l.status, 0);
        host.write(l.bufferA, identity.manufacturer);
        host.write(l.bufferA + 1, identity.device);
        const std::vector<uint8_t> cfi = cfiTable(sectors);
        for (uint16_t i = 16; i < 80; ++i)
            host.write(l.bufferA + i, cfi[i]);
        return 0;
    }
    case 3: {
        std::vector<uint32_t> crcs(sectors, 0);
        uint32_t wanted = 0;
        for (uint32_t s = 0; s < sectors; ++s) {
            // All request flags at bufferA + s are read before any results are written, because
            // the CRC pair for sector s lands at bufferA + 2s, over the flags of later sectors.
            // Sectors that were not requested report 0, and only requested sectors add read time.
            if (host.read(static_cast<uint16_t>(l.bufferA + s)) != 0) {
                crcs[s] = sectorCrc(host, s);
                ++wanted;
            }
        }
        for (uint32_t s = 0; s < sectors; ++s) {
            host.write(static_cast<uint16_t>(l.bufferA + 2 * s), static_cast<uint16_t>(crcs[s] >> 16));
            host.write(static_cast<uint16_t>(l.bufferA + 2 * s + 1), static_cast<uint16_t>(crcs[s]));
        }
        setResult(host, sectors);
        return wanted * timing.readNs;
    }
    case 4: {
        // The start is a word address and, unlike programming, is not checked for sector alignment
        // or range.
        const uint32_t first = parameter(host);
        std::vector<uint16_t> words(kSector);
        for (uint32_t i = 0; i < kSector; ++i)
            words[i] = flash.read(first + i);
        for (uint32_t i = 0; i < kSector; ++i)
            host.write(static_cast<uint16_t>(l.bufferA + i), words[i]);
        setResult(host, bootSectorCrc(words.data(), kSector));
        return timing.readNs;
    }
    case 5:
        // Buffer A holds what the stub keeps of the flash's information
        // block: the first 2,048 words of the flash.
        for (uint32_t i = 0; i < 2048; ++i)
            host.write(static_cast<uint16_t>(l.bufferA + i), flash.read(i));
        return 0;
    case 6:
    case 7: {
        const uint32_t first = parameter(host);
        const uint16_t buffer = word == 6 ? l.bufferA : l.bufferB;
        // A misaligned or out-of-range start programs nothing and returns all ones at no cost in
        // time.
        if (first % kSector != 0 || first / kSector >= sectors) {
            setResult(host, 0xFFFFFFFFu);
            return 0;
        }
        const uint32_t sector = first / kSector;
        std::vector<uint16_t> words(kSector);
        for (uint32_t i = 0; i < kSector; ++i)
            words[i] = host.read(static_cast<uint16_t>(buffer + i));
        uint32_t count = kSector;
        // Each listed sector fails as many times as its count says. The result is the CRC read
        // back from flash afterwards, so the host can compare it with its buffer.
        auto failing = programFailures.find(sector);
        if (failing != programFailures.end() && failing->second > 0) {
            --failing->second;
            count -= 1;  // the last word is left unprogrammed
        }
        flash.program(first, words.data(), count);
        setResult(host, sectorCrc(host, sector));
        return timing.programNs;
    }
    case 8: {
        const uint32_t first = parameter(host);
        // A bad address also reports 1. Otherwise the result mirrors the bool returned by
        // eraseSector.
        if (first % kSector != 0 || first / kSector >= sectors) {
            setResult(host, 1);
            return 0;
        }
        setResult(host, flash.eraseSector(first / kSector) ? 1 : 0);
        return timing.eraseNs;
    }
    case 9: {
        const auto bad = flash.eraseAll();
        // The reported sector index is shifted up by one, so sector 0 reads as 1 and 0 means
        // eraseAll returned no sector.
        setResult(host, bad ? *bad + 1 : 0);
        return timing.eraseNs * sectors;
    }
    default:
        // A command the stub does not know: it stops with the word left in
        // its mailbox.
        halt = true;
        return 0;
    }
}

}  // namespace sim
