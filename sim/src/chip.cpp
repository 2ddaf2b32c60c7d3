/*
 * Simulates one chip, or several chips behind an SPI multiplexer, for a host that runs transfer
 * sequences, VXCMD units and named controls against it. Each multiplexer position owns a Blocks
 * object, and Chip::wire builds it from a profile by claiming address ranges in the Blocks' map
 * for the identity, processor-control, flash-window, DSP-debug and mailbox blocks. Host words pass
 * through runSequence and transfer into Chip::write or map reads; Chip::write watches each write
 * for a reset or a processor start and drives the boot-program model. Simulated time in nowNs_
 * only moves when words move or the run state is polled, and busy boot programs settle against it.
 * Fault injections and timings are plain Chip fields set through the control table, so changing a
 * control never rebuilds a chip unless its row calls wire.
 */
#include "sim/chip.h"

#include "blocks.h"
#include "bootprogram.h"
#include "dspdebugport.h"
#include "firmware.h"
#include "flashwindow.h"
#include "hostadapters.h"
#include "mailbox.h"
#include "multiplexer.h"
#include "norflash.h"
#include "sim/dspcore.h"
#include "sim/region.h"

#include "platform/process.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace sim {

// The blocks of the chip at one multiplexer position and the map that wires
// them.
struct Chip::Blocks : FirmwareHost, BootHost {
    // Takes ownership of the flash, which Chip::wire carries from the old unit or creates; every
    // other member is filled in by wire after construction.
    Blocks(Chip& chip, const ChipProfile& profile, std::unique_ptr<NorFlash> flash)
        : chip(chip), profile(&profile), nor(std::move(flash)) {}

    Chip& chip;
    const ChipProfile* profile;
    // Each block claims its address ranges here; all reads and writes of this chip, from the host,
    // the firmware model or the boot program, resolve through this map.
    AddressMap map;
    std::unique_ptr<IdentityRegisters> identity;
    std::optional<uint16_t> version;  // SIMVERSION's; none: the profile's
    std::unique_ptr<FirstGenerationVekControl> firstGeneration;
    std::unique_ptr<ProcessorControl> control;
    std::unique_ptr<PagedWindows> windows;
    std::unique_ptr<NorFlash> nor;
    std::unique_ptr<VeltrixFlashWindow> veltrixFlashWindow;
    std::unique_ptr<AerionFlashWindow> aerionFlashWindow;
    BootProgramModel boot;
    std::optional<uint16_t> dspVersion;  // none: the chip has no DSP core
    std::unique_ptr<DspCore> dsp;
    std::unique_ptr<DspDebugPort> dspPort;
    bool firmwareMailbox = false;  // the firmware's look-up table and mailbox
    std::unique_ptr<FirmwareMailbox> mailbox;
    // False marks a position the host never placed a chip at; unit() creates such placeholders so
    // controls and flash have somewhere to live.
    bool present = true;
    // A dead chip keeps its state but transfers to it fail or skip it (see runSequence and
    // transfer).
    bool dead = false;
    // The reset count last seen by Chip::write; a difference after a write means the write reset
    // the chip.
    unsigned resetsSeen = 0;

    // The firmware-host and boot-host accessors go straight to the map and skip Chip::write, so
    // their writes never count as a reset or a processor start for the boot model.
    uint16_t readWord(uint16_t address) override { return map.read(address); }
    void writeWord(uint16_t address, uint16_t value) override { map.write(address, value); }
    // Brings resetsSeen up to date so the reset done here is not seen again as a new one by the
    // next host write in Chip::write.
    void warmReset() override {
        if (firstGeneration)
            firstGeneration->reset();
        if (control)
            control->reset();
        boot.chipReset();
        resetsSeen = resets();
    }
    uint16_t buildId() const override { return chip.buildId_; }
    DspCore* dspCore() override { return dsp.get(); }

    uint16_t read(uint16_t address) override { return map.read(address); }
    void write(uint16_t address, uint16_t value) override { map.write(address, value); }
    NorFlash& flash() override { return *nor; }
    // First-generation chips have a fixed control register; the other families use the control
    // address from their profile's register set.
    void stopProcessor() override {
        if (firstGeneration)
            firstGeneration->write(FirstGenerationVekControl::kControl, 2);
        else
            control->write(control->registers().control, 2);
    }
    uint16_t chipVersion() override { return identity->read(kVersionRegister); }
    bool aerion() const override { return profile->family == ChipFamily::Aerion; }

    // A next-generation chip reports processor 0, which runs the firmware; other multi-processor
    // chips report whichever processor the control block has selected.
    bool stopped() const {
        if (firstGeneration)
            return firstGeneration->stopped();
        if (profile->family == ChipFamily::VeltrixNextGeneration)
            return control->stopped(0);
        return control->stopped(control->selected());
    }
    // Exactly one of firstGeneration and control exists after wire, so this reads the counter of
    // the one that does.
    unsigned resets() const { return firstGeneration ? firstGeneration->resets() : control->resets(); }
};

// One row of the control table (see controlTable).
struct Chip::Control {
    const char* name;
    const char* values;
    const char* text;
    // Every row of the table sets exactly one of these; setVariable calls setBus once, or
    // setPosition once per targeted position.
    bool (*setBus)(Chip& chip, const std::string& text);
    bool (*setPosition)(Chip& chip, int position, const std::string& text);
    std::string (*get)(const Chip& chip, const Blocks& target);  // null: not read back
};

namespace {

// Case-insensitive, so "simfail" and "SIMFAIL" name the same control.
bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// A number with automatic base ("0x" hexadecimal, leading "0" octal).
bool parseNumber(const std::string& text, unsigned long& value) {
    if (text.empty())
        return false;
    // Base 0 lets strtoul pick the base from the prefix: "0x10" gives 16, "010" gives 8, "10"
    // gives 10.
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 0);
    // strtoul accepts a leading minus and wraps it to a huge value, so the first character is
    // checked; the end check rejects trailing text such as "12abc", and errno catches overflow.
    return errno == 0 && end && *end == '\0' && text[0] != '-';
}

// "A" or "A,B" as numbers; `second` keeps its value when B is not given.
bool parsePair(const std::string& text, unsigned long& first, unsigned long& second) {
    // "5" sets only first to 5; "5,7" sets first to 5 and second to 7; "5," fails because the
    // empty part after the comma does not parse.
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return parseNumber(text, first);
    return parseNumber(text.substr(0, comma), first) && parseNumber(text.substr(comma + 1), second);
}

std::string hex4(unsigned value) {
    char text[8];
    // Masks to 16 bits and pads to four lowercase digits, so 0x1A becomes "001a".
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// "read 0100 4: 0001 0002 ..." with the first words of the data.
std::string itemLine(const SequenceItem& item, const Failure* failed) {
    // A read of 20 words at 0x0100 gives "read 0100 20: " followed by the first 16 words and "
    // ..."; a failed item gives "read 0100 20 failed CODE" without data.
    std::string line = item.kind == ItemKind::Read ? "read " : "write ";
    line += hex4(item.address) + " " + std::to_string(item.count);
    if (failed) {
        line += " failed " + std::to_string(failed->code);
        return line;
    }
    if (item.count > 0)
        line += ":";
    constexpr size_t kShown = 16;
    for (size_t i = 0; i < item.count && i < kShown; ++i)
        line += " " + hex4(item.words[i]);
    if (item.count > kShown)
        line += " ...";
    return line;
}

// How far a running DSP core gets while the host moves one word over SPI.
constexpr uint64_t kDspInstructionsPerWord = 256;

// A multiplexer position the multiplexer does not take.
Failure badSelection(const char* value) {
    // The address is 0 because a multiplexer selection does not name a bus address.
    return {errors::kBadValue, 0, std::string("Bad value for SPIMUL: \"") + value + "\""};
}

// Both transient codes share one text so the host can tell a retryable simulated failure from
// others.
const char* transferFailureText(uint32_t code) {
    return code == errors::kTransient || code == errors::kTransientAlternative
               ? "Transient SPI transfer failure (simulated)"
               : "SPI transfer failed (simulated)";
}

}  // namespace

// Only position 0 is wired here; the other positions are created on first use by unit(), so
// units_[0] always exists and serves as the fallback target.
Chip::Chip(const ChipProfile& profile)
    : mux_(std::make_unique<SpiMultiplexer>()),
      hostAdapters_(std::make_unique<HostAdapters>(*this)),
      defaultProfile_(&profile) {
    wire(0, profile);
}

Chip::~Chip() = default;

// Falls back to position 0 when a broadcast finds no reachable chip.
const ChipProfile& Chip::profile() const {
    const Blocks* target = readTarget();
    return *(target ? target : units_[0].get())->profile;
}

// Creating a unit on demand marks it absent, so asking for a position's flash or setting a control
// never makes a chip appear on the bus.
Chip::Blocks& Chip::unit(int position) {
    if (!units_[position]) {
        wire(position, *defaultProfile_);
        units_[position]->present = false;
    }
    return *units_[position];
}

// Rebuilds the blocks at a position from a profile; the flash, presence, dead flag, boot model,
// versions and mailbox flag survive from the old unit, while the control, window, DSP and mailbox
// blocks start fresh.
void Chip::wire(int position, const ChipProfile& profile) {
    std::unique_ptr<NorFlash> flash;
    bool present = true;
    bool dead = false;
    BootProgramModel boot;
    std::optional<uint16_t> version;
    std::optional<uint16_t> dspVersion;
    bool firmwareMailbox = false;
    if (units_[position]) {
        firmwareMailbox = units_[position]->firmwareMailbox;
        flash = std::move(units_[position]->nor);
        present = units_[position]->present;
        dead = units_[position]->dead;
        boot = units_[position]->boot;
        version = units_[position]->version;
        dspVersion = units_[position]->dspVersion;
        // A kept boot model is reset as the chip would be on power-up, but its configured identity
        // and failure settings stay.
        boot.chipReset();
    } else {
        flash = std::make_unique<NorFlash>();
        // A new flash is backed by "flash-N.bin" in the flash folder when one is set, e.g.
        // position 3 uses flash-3.bin.
        if (!flashFolder_.empty())
            flash->attach(flashFolder_ / ("flash-" + std::to_string(position) + ".bin"));
    }
    units_[position] = std::make_unique<Blocks>(*this, profile, std::move(flash));
    Blocks& b = *units_[position];
    b.present = present;
    b.dead = dead;
    b.boot = boot;
    b.version = version;
    // A version set by SIMVERSION overrides the profile's version.
    b.identity = std::make_unique<IdentityRegisters>(version.value_or(profile.version), profile.identity);
    b.map.claim(kVersionRegister, 1, b.identity.get());
    b.map.claim(kIdentityRegister, 1, b.identity.get());
    if (profile.family == ChipFamily::VeltrixFirstGeneration) {
        b.firstGeneration = std::make_unique<FirstGenerationVekControl>();
        b.map.claim(FirstGenerationVekControl::kControl, 1, b.firstGeneration.get());
        b.map.claim(FirstGenerationVekControl::kResetStatus, 1, b.firstGeneration.get());
    } else {
        const ControlRegisters& r = profile.registers;
        b.control = std::make_unique<ProcessorControl>(r);
        // A profile with no first window page has no paged windows, and an Aerion chip of that
        // profile then gets no flash window either.
        if (r.window1Page != 0) {
            b.windows = std::make_unique<PagedWindows>(*b.control);
            b.map.claim(PagedWindows::kWindow1, 2u * PagedWindows::kWindowSize, b.windows.get());
            b.map.claim(PagedWindows::kDataWindow, PagedWindows::kDataWindowEnd - PagedWindows::kDataWindow,
                        b.windows.get());
        }
        // A zero address in the register set means the profile has no such register, so nothing is
        // claimed for it.
        for (uint16_t address :
             {r.control, r.select, r.runState, r.window1Page, r.window2Page, r.reset, r.preReset, r.resetDone})
            if (address != 0)
                b.map.claim(address, 1, b.control.get());
    }
    // On Aerion the flash window is claimed after the paged windows, over the first window's
    // range; the other families reach the flash through a bank register and a fixed window.
    if (profile.family == ChipFamily::Aerion) {
        if (b.windows) {
            b.aerionFlashWindow = std::make_unique<AerionFlashWindow>(*b.nor, *b.control, *b.windows);
            b.map.claim(PagedWindows::kWindow1, PagedWindows::kWindowSize, b.aerionFlashWindow.get());
        }
    } else {
        b.veltrixFlashWindow = std::make_unique<VeltrixFlashWindow>(*b.nor);
        b.map.claim(VeltrixFlashWindow::kBankRegister, 1, b.veltrixFlashWindow.get());
        b.map.claim(VeltrixFlashWindow::kWindow, VeltrixFlashWindow::kWindowSize, b.veltrixFlashWindow.get());
    }
    // The DSP's debug port goes in last: its window lets through to what was
    // there before while no page is selected.
    b.dspVersion = dspVersion;
    if (dspVersion) {
        b.dsp = std::make_unique<DspCore>(*dspVersion);
        // An unsupported generation still gets a DspCore, which transfer runs, but no debug port
        // in the address map.
        if (b.dsp->generation() != DspCore::Generation::Unsupported) {
            b.dspPort = std::make_unique<DspDebugPort>(*b.dsp);
            b.dspPort->claim(b.map);
        }
    }
    b.firmwareMailbox = firmwareMailbox;
    if (firmwareMailbox) {
        // The callback keeps a reference to this Blocks; each wire replaces both the Blocks and
        // its mailbox, so the reference is rebuilt with its owner.
        b.mailbox = std::make_unique<FirmwareMailbox>(
            b.map, mailboxControls_, [this, &b](uint16_t* words, size_t count) {
                const std::optional<uint16_t> status = answerUnit(b, words, count);
                // Word 3 of a unit is the variable number (see answerUnit); shorter units log 0.
                traffic_.add("mailbox vxcmd " + hex4(count > 3 ? words[3] : 0) +
                             (status ? " status " + std::to_string(*status) : std::string(" left unanswered")));
                return status.has_value();
            });
        // The mailbox is installed with the build id current at wiring time.
        b.mailbox->install(buildId_);
    }
    // Taken last so the reset state of freshly built control blocks is not mistaken by Chip::write
    // for a reset done by the host.
    b.resetsSeen = b.resets();
}

// Unknown names fail without changing anything; a position not yet wired is created absent first,
// then rewired.
bool Chip::selectProfile(const std::string& name) {
    const ChipProfile* profile = findProfile(name);
    if (!profile)
        return false;
    for (int position = 0; position < kPositions; ++position) {
        if (!mux_->targets(position))
            continue;
        Blocks& target = unit(position);
        // Profiles are compared by address, so selecting the profile a chip already has keeps its
        // whole state instead of powering it on again.
        if (target.profile != profile)
            wire(position, *profile);
    }
    return true;
}

// Each existing unit is rebuilt with its own profile, keeping what wire carries over; chip-wide
// fault injections, the mailbox controls, the chip select and the multiplexer go back to their
// power-on values, while the clock, word count and timing controls are left as they are.
void Chip::powerCycle() {
    for (int position = 0; position < kPositions; ++position)
        if (units_[position])
            wire(position, *units_[position]->profile);
    buildId_ = 0x0C1D;
    failuresLeft_ = 0;
    failureCode_ = errors::kTransient;
    mailboxControls_ = MailboxControls();
    unitsToLose_ = 0;
    forcedStatusCount_ = 0;
    lateWrite_.reset();
    lateDspCommand_.reset();
    corruptionsLeft_ = 0;
    device_ = 0;
    mux_->reset();
    hostAdapters_->reset();
}

// Also stored so units wired later attach to the same folder.
bool Chip::setFlashFolder(const std::filesystem::path& folder) {
    flashFolder_ = folder;
    bool ok = true;
    for (int position = 0; position < kPositions; ++position)
        if (units_[position])
            ok = units_[position]->nor->attach(folder / ("flash-" + std::to_string(position) + ".bin")) && ok;
    return ok;
}

// May create an absent unit at that position (see unit).
NorFlash& Chip::flash(int position) { return *unit(position).nor; }

// Null, absent or dead units all count as unreachable.
bool Chip::reachable(const Blocks* unit) const { return unit && unit->present && !unit->dead; }

// Without broadcast this returns the selected position's unit even if it is null, absent or dead;
// with broadcast it returns the first reachable unit in position order, or null.
Chip::Blocks* Chip::readTarget() const {
    if (!mux_->broadcast())
        return units_[mux_->selected()].get();
    for (const auto& unit : units_)
        if (reachable(unit.get()))
            return unit.get();
    return nullptr;
}

// Const because the clock and boot models are mutable simulation state that queries such as
// vekRunState must move forward.
void Chip::advance(uint64_t nanoseconds) const {
    nowNs_ += nanoseconds;
    settleAll();
}

// Lets each busy boot program finish the work whose time has come by nowNs_.
void Chip::settleAll() const {
    for (const auto& unit : units_)
        if (unit && unit->boot.busy())
            unit->boot.settle(*unit, nowNs_);
}

// A host write to one chip.  Letting its processor run starts the boot
// program or hands it its next command; a reset ends the boot program.
void Chip::write(Blocks& unit, uint16_t address, uint16_t value) {
    // Read before the write so a write that lets a stopped processor run can be told apart from
    // one to an already running processor.
    const bool wasStopped = unit.stopped();
    unit.map.write(address, value);
    // A write that resets the chip ends the boot program and does not also count as a start, even
    // if the processor now runs.
    if (unit.resets() != unit.resetsSeen) {
        unit.resetsSeen = unit.resets();
        unit.boot.chipReset();
        return;
    }
    // Hands the boot model the current flash timings, so changes to SIMPROGRAMUS and its kin take
    // effect at the next start.
    if (wasStopped && !unit.stopped())
        unit.boot.processorStarted(unit, nowNs_, FlashTiming{programNs_, eraseNs_, readNs_});
}

// Time and DSP execution move once per item for its whole word count before any word is applied,
// e.g. 8 words at SIMWORDNS 100 advance the clock by 800 ns.
void Chip::transfer(SequenceItem& item) {
    wordsMoved_ += item.count;
    advance(wordNs_ * item.count);
    // Every chip's DSP runs on while the words move.
    for (const auto& unit : units_)
        if (unit && unit->dsp)
            unit->dsp->execute(kDspInstructionsPerWord * item.count);
    // In a broadcast each targeted reachable chip receives every word in turn, in position order;
    // unreachable positions are skipped without failing.
    if (item.kind == ItemKind::Write) {
        for (int position = 0; position < kPositions; ++position) {
            Blocks* target = units_[position].get();
            if (!mux_->targets(position) || !reachable(target))
                continue;
            for (uint32_t i = 0; i < item.count; ++i)
                write(*target, static_cast<uint16_t>(item.address + i), item.words[i]);
        }
        return;
    }
    // A read comes from one chip only; with no reachable source every word reads 0xFFFF.
    Blocks* source = readTarget();
    for (uint32_t i = 0; i < item.count; ++i)
        item.words[i] = reachable(source) ? source->map.read(static_cast<uint16_t>(item.address + i)) : 0xFFFF;
    if (corruptionsLeft_ > 0) {
        // The subtraction wraps in 16 bits, so only an address inside the item matches: reading 4
        // words at 0x0100 with SIMCORRUPT 0x0102 inverts word 2, while 0x00FF wraps to 0xFFFF and
        // is skipped.
        const uint16_t offset = static_cast<uint16_t>(corruptAddress_ - item.address);
        if (offset < item.count) {
            item.words[offset] = static_cast<uint16_t>(~item.words[offset]);
            --corruptionsLeft_;
        }
    }
}

// Clears both late triggers so each fires once; the delay is real wall-clock time, not simulated
// time.
void Chip::answerLate() {
    const uint32_t ms = lateMs_;
    lateWrite_.reset();
    lateDspCommand_.reset();
    traffic_.add("late " + std::to_string(ms) + " ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A sequence that only sets variables never consumes an injected failure; otherwise one failure is
// used per sequence and ends it at its first data item, after any earlier settings took effect.
bool Chip::runSequence(SequenceItem* items, size_t count, Failure& failure) {
    bool movesData = false;
    for (size_t i = 0; i < count && !movesData; ++i)
        movesData = items[i].kind != ItemKind::SetVariable;
    bool injectFailure = false;
    bool late = false;
    if (movesData && failuresLeft_ > 0) {
        --failuresLeft_;
        injectFailure = true;
    }
    for (size_t i = 0; i < count; ++i) {
        SequenceItem& item = items[i];
        if (item.kind == ItemKind::SetVariable) {
            const std::string name = item.name ? item.name : "";
            traffic_.add("setvar " + name + (item.value ? std::string("=") + item.value : std::string()));
            // A bad SPIMUL value stops the sequence at once; settings and transfers already done
            // stay done.
            if (sameName(name, "SPIMUL") && item.value && !mux_->select(item.value)) {
                failure = badSelection(item.value);
                return false;
            }
            // Reaching the targeted positions comes before the setting, so giveAgain later treats
            // them as in use.
            if (isControl(name)) {
                reach();
                if (!setVariable(name, item.value, failure))
                    return false;
            }
            continue;
        }
        reach();
        // The failed item has moved no data and the clock has not advanced.
        if (injectFailure) {
            failure.code = failureCode_;
            failure.address = item.address;
            failure.text = transferFailureText(failureCode_);
            traffic_.add(itemLine(item, &failure));
            return false;
        }
        // A dead chip answers nothing; on its own it fails the transfer, in
        // a broadcast the others still get the words.
        if (!mux_->broadcast() && units_[mux_->selected()] && units_[mux_->selected()]->dead) {
            // Only a single selected dead chip fails the transfer; an absent or missing chip at
            // the selection instead reads 0xFFFF and swallows writes in transfer.
            failure = {
                errors::kChipUnreachable, item.address,
                "Simulated chip at multiplexer position " + std::to_string(mux_->selected()) + " does not answer"};
            traffic_.add(itemLine(item, &failure));
            return false;
        }
        transfer(item);
        traffic_.add(itemLine(item, nullptr));
        // The late address must fall inside the written range: SIMLATE 0x0105,50 triggers on a
        // 10-word write at 0x0100 (offset 5) but not on one at 0x0106.
        if (item.kind == ItemKind::Write && lateWrite_ && *lateWrite_ >= item.address &&
            *lateWrite_ - item.address < item.count)
            late = true;
    }
    // The delay comes after every item is done, so the chip has acted before it answers late.
    if (late)
        answerLate();
    return true;
}

// The whole call is checked first, so a non-setting item anywhere rejects every setting in it.
bool Chip::giveAgain(SequenceItem* items, size_t count, Failure& failure) {
    for (size_t i = 0; i < count; ++i) {
        if (items[i].kind != ItemKind::SetVariable) {
            failure = {errors::kBadValue, items[i].address, "Only settings are given again"};
            return false;
        }
    }
    // What other requests reached decides: a control given here reaches its
    // positions too, and the next one of this call still goes there.
    const auto reachedBefore = reached_;
    // SPIMUL is always applied since it only chooses where the later settings go.
    for (size_t i = 0; i < count; ++i) {
        const SequenceItem& item = items[i];
        const std::string name = item.name ? item.name : "";
        const std::string setting = name + (item.value ? std::string("=") + item.value : std::string());
        if (sameName(name, "SPIMUL")) {
            traffic_.add("setvar " + setting);
            if (item.value && !mux_->select(item.value)) {
                failure = badSelection(item.value);
                return false;
            }
            continue;
        }
        // A setting is skipped when any position it targets was reached before this call;
        // positions reached by settings inside this call do not block the later ones.
        bool inUse = false;
        for (int position = 0; position < kPositions; ++position)
            inUse = inUse || (mux_->targets(position) && reachedBefore[static_cast<size_t>(position)]);
        if (inUse) {
            traffic_.add("setvar " + setting + " not given again: in use since the chip started");
            continue;
        }
        traffic_.add("setvar " + setting);
        if (isControl(name)) {
            reach();
            if (!setVariable(name, item.value, failure))
                return false;
        }
    }
    return true;
}

// reached_ is mutable so const queries like vekRunState can record that they touched a position.
void Chip::reach() const {
    for (int position = 0; position < kPositions; ++position)
        if (mux_->targets(position))
            reached_[static_cast<size_t>(position)] = true;
}

// Returns -1 with no reachable chip, 1 while the chip's processor is stopped, 0 while it runs.
int Chip::vekRunState() const {
    reach();
    Blocks* target = readTarget();
    if (!reachable(target))
        return -1;
    // A query is one status word on the bus.  While the boot program works
    // the host waits between queries (a millisecond each); model that wait,
    // up to the moment the work is done.
    ++wordsMoved_;
    advance(wordNs_);
    if (target->boot.busy()) {
        constexpr uint64_t kPollStep = 1000000;
        const uint64_t done = target->boot.doneAt();
        // One poll step is at most 1 ms and never passes the finish: with the work done 3.5 ms
        // from now the clock moves 1 ms, with 0.2 ms left it moves 0.2 ms.
        advance(done > nowNs_ ? std::min<uint64_t>(kPollStep, done - nowNs_) : 0);
    }
    return target->stopped() ? 1 : 0;
}

// Only marks the targeted positions reached and logs the two values; it never fails.
bool Chip::vxcmdInit(int first, int second, Failure&) {
    reach();
    traffic_.add("vxcmd_init " + hex4(static_cast<unsigned>(first)) + " " + hex4(static_cast<unsigned>(second)));
    return true;
}

bool Chip::vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure) {
    reach();
    std::string line = "vxcmd";
    if (count >= 4)
        line += " " + hex4(words[3]) + " type " + std::to_string(words[0]);
    line += " words " + std::to_string(count);
    // Five words is the shortest unit accepted, since word 4 carries the status in an answer.
    if (count < 5) {
        traffic_.add(line + " failed");
        failure = {errors::kBadUnit, 0, "VXCMD unit shorter than its header"};
        return false;
    }
    // The firmware runs on the Vek processor (processor 0 of a chip with
    // several): a stopped processor never answers the mailbox.
    Blocks* target = readTarget();
    if (!reachable(target)) {
        traffic_.add(line + " failed (no chip)");
        failure = {errors::kChipUnreachable, 0, "VXCMD not answered: no chip at the multiplexer position"};
        return false;
    }
    // Only processor 0 is checked, even on chips where another processor is selected.
    const bool firmwareStopped = target->firstGeneration ? target->firstGeneration->stopped()
                                                         : target->control->stopped(0);
    if (firmwareStopped) {
        traffic_.add(line + " failed (processor stopped)");
        failure = {errors::kVekStopped, 0, "VXCMD not answered: the Vek processor is stopped"};
        return false;
    }
    // The firmware answers into a copy, so the caller's words change only when it asks for the
    // answer.
    std::vector<uint16_t> copy(words, words + count);
    const std::optional<uint16_t> status = answerUnit(*target, copy.data(), copy.size());
    if (!status) {
        traffic_.add(line + " left unanswered");
        failure = {errors::kChipUnreachable, 0, "VXCMD not answered: the firmware left the unit unanswered"};
        return false;
    }
    traffic_.add(line + " status " + std::to_string(*status));
    if (wantAnswer)
        std::copy(copy.begin(), copy.end(), words);
    return true;
}

// The DSP late trigger needs word 3 to name the DSP debug variable and word 5 to match the armed
// command; the unit is answered first, then the delay follows.
std::optional<uint16_t> Chip::answerUnit(Blocks& target, uint16_t* words, size_t count) {
    // Where a unit names its variable, and a DSP debug unit its command.
    constexpr size_t kVariableWord = 3, kDspCommandWord = 5;
    if (lateDspCommand_ && count > kDspCommandWord && words[kVariableWord] == vxcmd::kDorDebug &&
        words[kDspCommandWord] == *lateDspCommand_) {
        const std::optional<uint16_t> status = answerUnitAtOnce(target, words, count);
        answerLate();
        return status;
    }
    return answerUnitAtOnce(target, words, count);
}

// Losing units takes precedence over forced statuses, so with both armed the lost units are
// counted down first.
std::optional<uint16_t> Chip::answerUnitAtOnce(Blocks& target, uint16_t* words, size_t count) {
    if (unitsToLose_ > 0) {
        --unitsToLose_;
        return std::nullopt;
    }
    // A forced answer turns the unit into a response carrying the status in word 4 without running
    // the firmware model; shorter units fall through to it.
    if (forcedStatusCount_ > 0 && count >= 5) {
        --forcedStatusCount_;
        words[0] = vxcmd::kGetResponse;
        words[4] = forcedStatus_;
        return forcedStatus_;
    }
    return answerVxcmdUnit(words, count, target);
}

// Only recorded and logged; transfers do not consult the device.
void Chip::chipSelect(int device) {
    device_ = device;
    traffic_.add("chip_select " + std::to_string(device));
}

int Chip::multiplexerSelection() const { return mux_->selected(); }

// restore is used rather than select, so a saved selection comes back without being parsed as a
// SPIMUL value.
void Chip::setMultiplexerSelection(int selection) { mux_->restore(selection); }

// The log commands are not logged themselves; any other command is logged, and a null result tells
// the caller the command is not the simulator's.
std::optional<std::string> Chip::command(const std::string& text) {
    if (sameName(text, "SIMLOG"))
        return traffic_.text();
    if (sameName(text, "SIMLOGCLEAR")) {
        traffic_.clear();
        return std::string();
    }
    traffic_.add("command " + text);
    if (sameName(text, "SIMRESET")) {
        powerCycle();
        return std::string();
    }
    return std::nullopt;
}

namespace {

// Both "none" in any case and "-1" clear a setting.
bool isNone(const std::string& text) { return ::strcasecmp(text.c_str(), "none") == 0 || text == "-1"; }

// "A,B,C" as numbers.
bool parseList(const std::string& text, std::vector<unsigned long>& values) {
    values.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        unsigned long value = 0;
        // An empty element fails the whole list, so "1,,2" and a trailing comma are rejected.
        if (!parseNumber(text.substr(start, comma - start), value))
            return false;
        values.push_back(value);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// "0" or "1" into a flag.
bool setFlag(const std::string& text, bool& flag) {
    // Only the exact strings "0" and "1" are taken; the flag is unchanged on failure.
    if (text != "0" && text != "1")
        return false;
    flag = text == "1";
    return true;
}

const char* flagText(bool flag) { return flag ? "1" : "0"; }

// A number up to `max`, times `scale`, into a time or count.
bool setCount(const std::string& text, unsigned& field) {
    // Values above 32 bits are rejected rather than truncated.
    unsigned long value = 0;
    if (!parseNumber(text, value) || value > 0xFFFFFFFFul)
        return false;
    field = static_cast<unsigned>(value);
    return true;
}

// Scales after the range check, e.g. SIMPROGRAMUS 250 stores 250000 ns, and the getter divides by
// 1000 again.
bool setScaled(const std::string& text, unsigned long max, uint64_t scale, uint64_t& field) {
    unsigned long value = 0;
    if (!parseNumber(text, value) || value > max)
        return false;
    field = uint64_t(value) * scale;
    return true;
}

}  // namespace

// The simulator's controls.  Bus controls act on the whole chip (or on every
// position they name themselves); position controls are set once for every
// multiplexer position selected (SPIMUL; all of them when 16 is selected).
// Each row's values and text are what the README lists, word for word.
// Never destroyed: a plug-in's calls ask it (isControl) on any thread, also
// while the program ends.
const std::vector<Chip::Control>& Chip::controlTable() {
    using Text = const std::string&;
    // Rows marked with setBus act once per call; rows with setPosition act on each position the
    // multiplexer targets; a null getter means variable() answers an empty string.
    static const std::vector<Control>& table = platform::keptForLife(std::vector<Control>{
        {"SIMPROFILE", "veltrix, veltrix-nextgen, aerion-1 to aerion-4 or panaerion",
         "the chip's kind; another kind powers the chip on again, the same keeps it as it is",
         [](Chip& c, Text t) { return c.selectProfile(t); }, nullptr,
         [](const Chip&, const Blocks& u) { return std::string(u.profile->name); }},
        {"SIMVERSION", "0 to 0xFFFF", "the chip version register 0xFF9A",
         [](Chip& c, Text t) {
             unsigned long version = 0;
             if (!parseNumber(t, version) || version > 0xFFFF)
                 return false;
             // In a broadcast only positions that already have a unit are changed, so a broadcast
             // version never creates placeholders; a single selection may create an absent unit to
             // hold the version.
             for (int position = 0; position < kPositions; ++position)
                 if (c.mux_->targets(position) && (c.units_[position] || !c.mux_->broadcast())) {
                     Blocks& u = c.unit(position);
                     u.version = static_cast<uint16_t>(version);
                     u.identity->setVersion(*u.version);
                 }
             return true;
         },
         nullptr, [](const Chip&, const Blocks& u) { return "0x" + hex4(u.identity->read(kVersionRegister)); }},
        {"SIMBUILDID", "0 to 0xFFFF", "the firmware build id that BUILDID answers",
         [](Chip& c, Text t) {
             unsigned long id = 0;
             if (!parseNumber(t, id) || id > 0xFFFF)
                 return false;
             c.buildId_ = static_cast<uint16_t>(id);
             return true;
         },
         nullptr, [](const Chip& c, const Blocks&) { return std::to_string(c.buildId_); }},
        {"SIMFAIL", "N or N,CODE", "the next N sequences that move data fail with CODE (259 when not given); 0 cancels",
         [](Chip& c, Text t) {
             unsigned long count = 0;
             unsigned long code = errors::kTransient;
             // The code starts as the transient code and is replaced only by an explicit second
             // number; zero is rejected so a failure always carries a nonzero code.
             if (!parsePair(t, count, code) || code == 0 || code > 0xFFFFFFFFul)
                 return false;
             c.failuresLeft_ = static_cast<unsigned>(count);
             c.failureCode_ = static_cast<uint32_t>(code);
             return true;
         },
         nullptr,
         [](const Chip& c, const Blocks&) {
             return std::to_string(c.failuresLeft_) + "," + std::to_string(c.failureCode_);
         }},
        {"SIMCORRUPT", "ADDRESS or ADDRESS,N",
         "the next N reads covering the address (1 when not given) return that word inverted",
         [](Chip& c, Text t) {
             unsigned long address = 0;
             unsigned long count = 1;
             // The count starts at 1 and "ADDRESS,0" disarms the corruption.
             if (!parsePair(t, address, count) || address > 0xFFFF)
                 return false;
             c.corruptAddress_ = static_cast<uint16_t>(address);
             c.corruptionsLeft_ = static_cast<unsigned>(count);
             return true;
         },
         nullptr,
         [](const Chip& c, const Blocks&) {
             return "0x" + hex4(c.corruptAddress_) + "," + std::to_string(c.corruptionsLeft_);
         }},
        {"SIMPRESENT", "0 or 1", "a chip sits at the position (1) or none (0)", nullptr,
         [](Chip& c, int position, Text t) {
             // Making a chip absent does not bring one into being.
             if (t == "0" && !c.units_[position])
                 return true;
             // setFlag goes through unit(), which may create the unit absent before the flag is
             // set to 1.
             return setFlag(t, c.unit(position).present);
         },
         [](const Chip&, const Blocks& u) { return std::string(flagText(u.present)); }},
        {"SIMDEAD", "0 or 1", "the chip is there but no transfer to it works (1)", nullptr,
         [](Chip& c, int position, Text t) { return setFlag(t, c.unit(position).dead); },
         [](const Chip&, const Blocks& u) { return std::string(flagText(u.dead)); }},
        {"SIMSECTORS", "1 to 1024", "the number of 4,096-word flash sectors (64 at first)", nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             unsigned long sectors = 0;
             // The flash's resize may itself refuse the change, which then fails the control.
             if (!parseNumber(t, sectors) || sectors < 1 || sectors > NorFlash::kMaxSectors)
                 return false;
             return u.nor->resize(static_cast<uint32_t>(sectors));
         },
         [](const Chip&, const Blocks& u) { return std::to_string(u.nor->sectors()); }},
        {"SIMFLASHID", "KIND,MANUFACTURER,DEVICE", "the flash identity the boot program reports", nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             std::vector<unsigned long> v;
             // All three values must be present and fit 16 bits; the boot model's identity is kept
             // across rewiring.
             if (!parseList(t, v) || v.size() != 3 || v[0] > 0xFFFF || v[1] > 0xFFFF || v[2] > 0xFFFF)
                 return false;
             u.boot.identity = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2])};
             return true;
         },
         [](const Chip&, const Blocks& u) {
             const FlashIdentity& id = u.boot.identity;
             return std::to_string(id.idKind) + ",0x" + hex4(id.manufacturer) + ",0x" + hex4(id.device);
         }},
        {"SIMNOERASE", "WORD or none", "a flash word address that no erase clears", nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             unsigned long word = 0;
             // Any parsable number is taken as the word address; the flash decides what a word
             // outside it means.
             if (isNone(t))
                 u.nor->setNoErase(std::nullopt);
             else if (parseNumber(t, word))
                 u.nor->setNoErase(static_cast<uint32_t>(word));
             else
                 return false;
             return true;
         },
         [](const Chip&, const Blocks& u) {
             return u.nor->noErase() ? std::to_string(*u.nor->noErase()) : std::string("none");
         }},
        {"SIMSTUCK", "WORD,VALUE or none", "the flash word always reads VALUE", nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             std::vector<unsigned long> v;
             if (isNone(t))
                 u.nor->setStuck(std::nullopt, 0);
             else if (parseList(t, v) && v.size() == 2 && v[1] <= 0xFFFF)
                 u.nor->setStuck(static_cast<uint32_t>(v[0]), static_cast<uint16_t>(v[1]));
             else
                 return false;
             return true;
         },
         [](const Chip&, const Blocks& u) {
             return u.nor->stuck() ? std::to_string(*u.nor->stuck()) + ",0x" + hex4(u.nor->stuckValue())
                                   : std::string("none");
         }},
        {"SIMPROGFAIL", "SECTOR,N", "the next N programmings of the sector fail", nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             std::vector<unsigned long> v;
             if (!parseList(t, v) || v.size() != 2)
                 return false;
             // The entry is replaced, not added to, and a count of 0 leaves a zero entry in the
             // map.
             u.boot.programFailures[static_cast<uint32_t>(v[0])] = static_cast<unsigned>(v[1]);
             return true;
         },
         nullptr},
        {"SIMHALT", "N or none",
         "the boot program halts after N more runs (its start counts as one; 0 at its start; none never)", nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             unsigned long runs = 0;
             // -1 means never halt; values above the int range are rejected so they cannot turn
             // negative.
             if (isNone(t))
                 u.boot.haltAfter = -1;
             else if (parseNumber(t, runs) && runs <= 0x7FFFFFFF)
                 u.boot.haltAfter = static_cast<int>(runs);
             else
                 return false;
             return true;
         },
         [](const Chip&, const Blocks& u) {
             return u.boot.haltAfter < 0 ? std::string("none") : std::to_string(u.boot.haltAfter);
         }},
        {"SIMNEVERSTOP", "0 or 1", "once the boot program runs it never stops (1)", nullptr,
         [](Chip& c, int position, Text t) { return setFlag(t, c.unit(position).boot.neverStops); },
         [](const Chip&, const Blocks& u) { return std::string(flagText(u.boot.neverStops)); }},
        {"SIMDSPVERSION", "99, 100, 101, 199, another number or none",
         "the DSP core: 99 (VX3), 100 or 101 (VX5) or 199 (VX7) with that generation's debug port (on a chip whose "
         "version names no generation, as the default 0x1100, the VX5 registers of such chips at 0xFExx as well), "
         "another number a DSP the debugger does not support, none no DSP (at first); another version powers the "
         "chip on again",
         nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             std::optional<uint16_t> version;
             unsigned long number = 0;
             if (!isNone(t)) {
                 if (!parseNumber(t, number) || number > 0xFFFF)
                     return false;
                 version = static_cast<uint16_t>(number);
             }
             // Setting dspVersion before wire matters: wire copies it from the old unit, so the
             // new unit gets the new DSP core and debug port.
             if (version != u.dspVersion) {
                 u.dspVersion = version;
                 c.wire(position, *u.profile);
             }
             return true;
         },
         [](const Chip&, const Blocks& u) {
             return u.dspVersion ? std::to_string(*u.dspVersion) : std::string("none");
         }},
        {"SIMMAILBOX", "0 or 1",
         "the firmware's look-up table (entries 7, 8, 9, 11, 13, 29, 30, 35, offset form at data word 0x0100) and "
         "its VXCMD mailbox (1), or neither (0, at first); a change powers the chip on again",
         nullptr,
         [](Chip& c, int position, Text t) {
             Blocks& u = c.unit(position);
             bool wanted = false;
             if (!setFlag(t, wanted))
                 return false;
             // As with the DSP version, the flag is stored on the old unit first so wire carries
             // it into the rebuilt one.
             if (wanted != u.firmwareMailbox) {
                 u.firmwareMailbox = wanted;
                 c.wire(position, *u.profile);
             }
             return true;
         },
         [](const Chip&, const Blocks& u) { return std::string(flagText(u.firmwareMailbox)); }},
        {"SIMMAILBOXSTUCK", "0 or 1", "the mailbox state reads 5 whatever the host writes (1)",
         [](Chip& c, Text t) { return setFlag(t, c.mailboxControls_.stuck); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::string(flagText(c.mailboxControls_.stuck)); }},
        {"SIMMAILBOXMAX", "1 to 512", "the largest buffer in words the mailbox grants; larger requests are refused",
         [](Chip& c, Text t) {
             unsigned long words = 0;
             // Zero is rejected because a mailbox that grants no buffer could answer nothing.
             if (!parseNumber(t, words) || words == 0 || words > 512)
                 return false;
             c.mailboxControls_.largestBuffer = static_cast<uint16_t>(words);
             return true;
         },
         nullptr, [](const Chip& c, const Blocks&) { return std::to_string(c.mailboxControls_.largestBuffer); }},
        {"SIMMAILBOXSLOW", "N", "the host reads the mailbox state N times before an answer is ready (0: at once)",
         [](Chip& c, Text t) { return setCount(t, c.mailboxControls_.slowReads); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.mailboxControls_.slowReads); }},
        {"SIMVXCMDLOSE", "N",
         "the firmware leaves the next N VXCMD units unanswered, whichever way they came (mailbox, tovelink's VXCMD "
         "call, host link)",
         [](Chip& c, Text t) { return setCount(t, c.unitsToLose_); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.unitsToLose_); }},
        {"SIMVXCMDSTATUS", "STATUS or STATUS,N",
         "the firmware answers the next N VXCMD units (1 when not given) with that status word, doing nothing else",
         [](Chip& c, Text t) {
             unsigned long status = 0;
             unsigned long count = 1;
             if (!parsePair(t, status, count) || status > 0xFFFF || count > 0xFFFFFFFFul)
                 return false;
             c.forcedStatus_ = static_cast<uint16_t>(status);
             c.forcedStatusCount_ = static_cast<unsigned>(count);
             return true;
         },
         nullptr,
         [](const Chip& c, const Blocks&) {
             return std::to_string(c.forcedStatus_) + "," + std::to_string(c.forcedStatusCount_);
         }},
        {"SIMLATE", "ADDRESS,MS or dsp:COMMAND,MS or none",
         "the chip answers the next sequence that writes the address, or the next DSP debug command of that number "
         "in a VXCMD unit, MS milliseconds late, having done it; meanwhile it answers nothing",
         [](Chip& c, Text t) {
             if (isNone(t)) {
                 c.lateWrite_.reset();
                 c.lateDspCommand_.reset();
                 return true;
             }
             // "dsp:" selects the DSP command trigger; its number is parsed from the text after
             // the prefix.
             const bool dsp = t.rfind("dsp:", 0) == 0;
             unsigned long what = 0;
             unsigned long ms = 0;
             // A comma is required so the delay is always given; without it parsePair would leave
             // ms at 0 and arm a trigger with no delay.
             if (!parsePair(dsp ? t.substr(4) : t, what, ms) || what > 0xFFFF || ms > 60000 ||
                 t.find(',') == std::string::npos)
                 return false;
             // Only one trigger is armed at a time; setting one clears the other.
             c.lateWrite_.reset();
             c.lateDspCommand_.reset();
             (dsp ? c.lateDspCommand_ : c.lateWrite_) = static_cast<uint16_t>(what);
             c.lateMs_ = static_cast<uint32_t>(ms);
             return true;
         },
         nullptr,
         [](const Chip& c, const Blocks&) {
             // Only one trigger can be armed, so the order of these checks does not change the
             // answer.
             if (c.lateWrite_)
                 return "0x" + hex4(*c.lateWrite_) + "," + std::to_string(c.lateMs_);
             if (c.lateDspCommand_)
                 return "dsp:" + std::to_string(*c.lateDspCommand_) + "," + std::to_string(c.lateMs_);
             return std::string("none");
         }},
        {"SIMWORDNS", "0 to 4294967295", "nanoseconds of SPI time for one word moved (0: transfers take no time)",
         [](Chip& c, Text t) { return setScaled(t, 0xFFFFFFFFul, 1, c.wordNs_); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.wordNs_); }},
        {"SIMPROGRAMUS", "0 to 4294967295", "microseconds the boot program takes to program one sector",
         [](Chip& c, Text t) { return setScaled(t, 0xFFFFFFFFul, 1000, c.programNs_); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.programNs_ / 1000); }},
        {"SIMERASEUS", "0 to 4294967295", "microseconds the boot program takes to erase one sector",
         [](Chip& c, Text t) { return setScaled(t, 0xFFFFFFFFul, 1000, c.eraseNs_); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.eraseNs_ / 1000); }},
        {"SIMREADUS", "0 to 4294967295", "microseconds the boot program takes to read (CRC) one sector",
         [](Chip& c, Text t) { return setScaled(t, 0xFFFFFFFFul, 1000, c.readNs_); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.readNs_ / 1000); }},
        {"SIMCLOCK", "MICROSECONDS", "the simulated time since power-on (0 restarts it)",
         [](Chip& c, Text t) { return setScaled(t, ~0ul, 1000, c.nowNs_); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.nowNs_ / 1000); }},
        {"SIMWORDS", "N", "the words moved over SPI so far (0 restarts the count)",
         [](Chip& c, Text t) { return setScaled(t, ~0ul, 1, c.wordsMoved_); }, nullptr,
         [](const Chip& c, const Blocks&) { return std::to_string(c.wordsMoved_); }},
        // The host adapters on the bus (hostadapters.h).
        {"SIMTANGLEID", "ID,ID,...",
         "the identities of Tangle adapters 0, 1, ...; an adapter beyond the list is 10000 plus its number",
         [](Chip& c, Text t) { return c.hostAdapters_->set("SIMTANGLEID", t); }, nullptr,
         [](const Chip& c, const Blocks&) { return c.hostAdapters_->variable("SIMTANGLEID"); }},
        {"SIMTANGLEFW", "VERSION,VERSION,...",
         "the firmware versions of Tangle adapters 0, 1, ...; 0x0200 beyond the list",
         [](Chip& c, Text t) { return c.hostAdapters_->set("SIMTANGLEFW", t); }, nullptr,
         [](const Chip& c, const Blocks&) { return c.hostAdapters_->variable("SIMTANGLEFW"); }},
        {"SIMTANGLEFAIL", "N", "the next N exchanges with any Tangle adapter fail in its driver",
         [](Chip& c, Text t) { return c.hostAdapters_->set("SIMTANGLEFAIL", t); }, nullptr,
         [](const Chip& c, const Blocks&) { return c.hostAdapters_->variable("SIMTANGLEFAIL"); }},
        {"SIMTANGLETIMEOUT", "N", "the next N exchanges with any Tangle adapter are never answered",
         [](Chip& c, Text t) { return c.hostAdapters_->set("SIMTANGLETIMEOUT", t); }, nullptr,
         [](const Chip& c, const Blocks&) { return c.hostAdapters_->variable("SIMTANGLETIMEOUT"); }},
        {"SIMLPTFAIL", "N", "the next N reads or writes on a parallel port find no chip answering",
         [](Chip& c, Text t) { return c.hostAdapters_->set("SIMLPTFAIL", t); }, nullptr,
         [](const Chip& c, const Blocks&) { return c.hostAdapters_->variable("SIMLPTFAIL"); }},
    });
    // Returns a reference to the retained vector, so row pointers from findControl stay valid for
    // the whole run.
    return table;
}

// A linear, case-insensitive search; names are unique in the table, so the first match is the only
// one.
const Chip::Control* Chip::findControl(const std::string& name) {
    for (const Control& control : controlTable())
        if (sameName(name, control.name))
            return &control;
    return nullptr;
}

// A row counts as per-position exactly when it has a setPosition function.
std::vector<ControlInfo> Chip::controls() {
    std::vector<ControlInfo> list;
    for (const Control& control : controlTable())
        list.push_back({control.name, control.values, control.text, control.setPosition != nullptr});
    return list;
}

bool Chip::isControl(const std::string& name) { return findControl(name) != nullptr; }

// Position controls stop at the first position that rejects the value, so earlier positions keep
// the new value while later ones keep the old.
bool Chip::setVariable(const std::string& name, const char* value, Failure& failure) {
    const Control* control = findControl(name);
    // Unknown names are left alone; an item without a value leaves the
    // control as it is.
    if (!control || !value)
        return true;
    const std::string text = value;
    bool ok = true;
    if (control->setBus) {
        ok = control->setBus(*this, text);
    } else {
        for (int position = 0; position < kPositions && ok; ++position)
            if (mux_->targets(position))
                ok = control->setPosition(*this, position, text);
    }
    if (!ok)
        failure = {errors::kBadValue, 0, "Bad value for " + name + ": \"" + text + "\""};
    return ok;
}

// Bus controls ignore the unit passed in; per-position controls read the unit readTarget picks,
// falling back to position 0.
std::string Chip::variable(const std::string& name) const {
    const Control* control = findControl(name);
    if (!control || !control->get)
        return "";
    const Blocks* target = readTarget();
    return control->get(*this, *(target ? target : units_[0].get()));
}

// Null when the target chip has no DSP core.
DspCore* Chip::dspCore() {
    Blocks* target = readTarget();
    return (target ? target : units_[0].get())->dsp.get();
}

// Reads straight from the address map without moving time, marking positions reached or logging
// traffic.
uint16_t Chip::peek(uint16_t address) {
    Blocks* target = readTarget();
    return (target ? target : units_[0].get())->map.read(address);
}

// Writes straight to the map and skips Chip::write, so a poke never resets the boot model or
// starts it when it lets a processor run.
void Chip::poke(uint16_t address, uint16_t value) {
    Blocks* target = readTarget();
    (target ? target : units_[0].get())->map.write(address, value);
}

}  // namespace sim
