// What the flash boot program (the "flash stub" the host downloads into a
// chip's RAM) does, as the simulated chip models it.
//
// The host writes the stub's data and code images, patches the crystal
// words (Veltrix), points the program counter at the stub's entry and lets
// the processor run.  From then on the stub is resident: every time the host
// lets the processor run it takes the command word from its mailbox, works
// on the flash, leaves its results in its registers and RAM buffers, clears
// the mailbox and stops the processor.  A reset of the chip ends it.
//
// Commands: 1 identify (with CFI data), 3 sector CRCs, 4 read a sector into
// buffer A, 5 prepare the RAM-buffer dump, 6/7 program a sector from buffer
// A/B, 8 erase a sector, 9 erase the chip.
#pragma once

#include "norflash.h"

#include <cstdint>
#include <limits>
#include <map>

namespace sim {

// Where a stub lives and keeps its registers (word addresses as the host
// sees them over SPI).
struct BootLayout {
    uint16_t dataLoad;
    uint32_t entry;  // value of the program counter (0xFFE9 high, 0xFFEA low) at the stub's start
    uint16_t mailbox;
    uint16_t idKind;
    uint16_t flashOffset;
    uint16_t testMode;
    uint16_t status;
    uint16_t parameter;
    uint16_t result;
    uint16_t sizeExponent;
    uint16_t sectorCount;
    uint16_t bufferA;
    uint16_t bufferB;
};

// The stub images carry this signature in their first data words; the third
// word names the family (1 Veltrix, 2 Aerion).
inline constexpr uint16_t kBootSignature0 = 0x5A42;
inline constexpr uint16_t kBootSignature1 = 0x4F4F;
inline constexpr uint16_t kBootSignature2 = 0x5453;

// Time the stub's flash work takes, per sector.
struct FlashTiming {
    uint64_t programNs = 0;
    uint64_t eraseNs = 0;
    uint64_t readNs = 0;
};

// What the stub reaches of its chip.
class BootHost {
public:
    virtual ~BootHost() = default;
    virtual uint16_t read(uint16_t address) = 0;
    virtual void write(uint16_t address, uint16_t value) = 0;
    virtual NorFlash& flash() = 0;
    // Stops the processor the stub runs on.
    virtual void stopProcessor() = 0;
    virtual uint16_t chipVersion() = 0;
    virtual bool aerion() const = 0;
};

struct FlashIdentity {
    uint16_t idKind = 1;  // AMD-compatible
    uint16_t manufacturer = 0x0001;
    uint16_t device = 0x227E;
};

class BootProgramModel {
public:
    static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

    // The processor was let run at `now` (ns).  Starts the stub or carries
    // out its next command.
    void processorStarted(BootHost& host, uint64_t now, const FlashTiming& timing);
    // Finishes work whose time has come: clears the mailbox and stops the
    // processor.
    void settle(BootHost& host, uint64_t now);
    // A reset of the chip: the stub is gone.
    void chipReset();

    bool resident() const { return resident_; }
    bool busy() const { return busy_; }
    uint64_t doneAt() const { return doneAt_; }

    // Identity the stub reports.
    FlashIdentity identity;
    // Faults: the stub halts (stops with its mailbox set) when this many
    // more commands have been taken (0: at its start; negative: never);
    // a processor that never stops once the stub runs; programming of a
    // sector that fails (the last word is not programmed) so many times.
    int haltAfter = -1;
    bool neverStops = false;
    std::map<uint32_t, unsigned> programFailures;

private:
    static const BootLayout& layout(const BootHost& host);
    bool stubPresent(BootHost& host) const;
    uint64_t command(BootHost& host, uint16_t word, const FlashTiming& timing, bool& halt);
    uint32_t parameter(BootHost& host) const;
    void setResult(BootHost& host, uint32_t value) const;
    uint32_t sectorCrc(BootHost& host, uint32_t sector) const;

    bool resident_ = false;
    bool busy_ = false;
    bool halted_ = false;
    uint64_t doneAt_ = 0;
};

const BootLayout& veltrixBootLayout();
const BootLayout& aerionBootLayout();
// The program-space address at which a Veltrix chip of this version runs
// the RAM word.
uint32_t veltrixRamToProgram(uint16_t version, uint16_t ramAddress);

}  // namespace sim
