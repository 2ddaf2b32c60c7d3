// Chip classes, chip descriptions, core detection and processor run control.
#include "internal.h"
#include "remote.h"

#include "platform/clock.h"
#include "platform/process.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovelink {

namespace {

using namespace std::chrono_literals;

// Every timeout in this file is the difference of two readings of this clock, so only the clock's
// rate matters, not its start point.
std::chrono::nanoseconds now() { return platform::systemClock().now(); }

// ---------------------------------------------------------------------------
// Chip descriptions.
constexpr TovelPageKind kNoKind{false, 0, 0};
// Builds a page kind that is present, with the given shift and base; kNoKind marks a slot with no
// kind at all.
constexpr TovelPageKind kind(uint8_t shift, uint16_t base) { return {true, shift, base}; }

// Windows copied into every row built with setB false: three windows of 0x2000 each, at 0, 0x2000
// and 0x4000, each with five page-kind slots.
constexpr TovelMemoryWindow kSetA[3] = {
    {0x0000, 0x2000, 0x80, {kind(11, 0x200), kind(11, 0), kind(11, 0x400), kNoKind, kNoKind}},
    {0x2000, 0x2000, 0, {kind(11, 0x200), kind(11, 0), kind(11, 0x400), kNoKind, kNoKind}},
    {0x4000, 0x2000, 0, {kNoKind, kNoKind, kNoKind, kNoKind, kind(11, 0)}},
};
// Windows copied into every row built with setB true, with the same three start points and lengths
// as kSetA but different page kinds.
constexpr TovelMemoryWindow kSetB[3] = {
    {0x0000, 0x2000, 0x80, {kind(11, 0x3800), kNoKind, kNoKind, kind(11, 0x2000), kind(11, 0)}},
    {0x2000, 0x2000, 0, {kind(11, 0x3800), kNoKind, kNoKind, kind(11, 0x2000), kind(11, 0)}},
    {0x4000, 0x2000, 0, {kind(11, 0x3800), kNoKind, kNoKind, kind(11, 0x2000), kind(11, 0)}},
};

// Builds one description row. idKind 0 is the only kind selectByFE81 matches. setB chooses both
// the register addresses below and the window set, so the two always come from the same group.
TovelChipDescription row(uint16_t mask, uint16_t value, uint32_t number, const char* code, const char* model,
                         uint32_t features, bool setB, uint16_t resetValue, uint16_t preReset, uint16_t preResetValue,
                         uint16_t resetDone) {
    TovelChipDescription d{};
    d.idKind = 0;
    d.idMask = mask;
    d.idValue = value;
    d.number = number;
    d.codeName = code;
    d.modelName = model;
    d.features = features;
    if (!setB) {
        d.controlRegister = 0xFE9C;
        d.selectRegister = 0xFE91;
        d.runStateRegister = 0xFE8D;
        d.window1PageRegister = 0xFE9E;
        d.window2PageRegister = 0xFE9D;
        d.resetRegister = 0xFE92;
    } else {
        d.controlRegister = 0xF81D;
        d.selectRegister = 0xF830;
        d.runStateRegister = 0xF831;
        d.window1PageRegister = 0xF8FA;
        d.window2PageRegister = 0xF8FB;
        d.resetRegister = 0xF82F;
    }
    d.resetValue = resetValue;
    d.preResetRegister = preReset;
    d.preResetValue = preResetValue;
    d.resetDoneRegister = resetDone;
    d.dataWindowBase = 0x8000;
    // The windows are copied by value, so a row never points into kSetA or kSetB.
    for (int i = 0; i < 3; ++i)
        d.windows[i] = setB ? kSetB[i] : kSetA[i];
    return d;
}

// Never destroyed: read by any thread's call, also while the program ends.
const std::vector<TovelChipDescription>& descriptions() {
    // selectByFE81 takes the first row whose masked value matches, so the order matters where
    // masks overlap. For example, FE81 0x2101 masked with 0xF0FF gives 0x2001, which is the
    // Aerion-2 row. FE81 0x1522 masked with 0x00FF gives 0x0022, which is Aerion-4. ChipHelper
    // keeps pointers into this vector; they stay valid because the vector is never changed or
    // destroyed.
    static const std::vector<TovelChipDescription>& rows = platform::keptForLife(std::vector<TovelChipDescription>{
        row(0xF0FF, 0x1001, 1, "Tamsin", "Aerion-1", 0x13, false, 1, 0xFDA0, 0, 0xFE92),
        row(0xF0FF, 0x2001, 2, "Ferrule", "Aerion-2", 0x13, false, 0, 0xFDE9, 0xFFFF, 0xFDE9),
        row(0xF0FF, 0x3001, 2, "Ferrule", "Aerion-3", 0x13, false, 0, 0xFDE9, 0xFFFF, 0xFDE9),
        row(0x00FF, 0x0022, 7, "Mossgate", "Aerion-4", 0x14, true, 1, 0, 0, 0xF82F),
        row(0x00FF, 0x0023, 8, "Quillon", "Panaerion (5)", 0x1C, true, 1, 0, 0, 0xF82F),
    });
    return rows;
}

// The register sets of the two Veltrix generations, as rows of their own:
// no chip is identified by them (a first-generation chip has the empty
// description, a next-generation one the row its 0xFE81 value matches).
const TovelChipDescription& veltrixRow() {
    // Only the control, reset and reset-done registers are set; every other field stays zero from
    // value initialisation.
    static const TovelChipDescription d = [] {
        TovelChipDescription r{};
        r.codeName = "";
        r.modelName = "";
        r.controlRegister = 0x006A;
        r.resetRegister = 0xFF91;
        r.resetValue = 5;
        r.resetDoneRegister = 0xFF91;
        return r;
    }();
    return d;
}

const TovelChipDescription& veltrixNextGenerationRow() {
    // Mask and value are 0, but this row is not in descriptions(), so selectByFE81 never picks it.
    // Only its setB register addresses are used.
    static const TovelChipDescription d = row(0, 0, 0, "", "", 0, true, 1, 0, 0, 0xF82F);
    return d;
}

// isEmpty compares against this object's address, so the object must be unique and is never copied
// into current_ by value.
const TovelChipDescription& emptyDescription() {
    static const TovelChipDescription empty = [] {
        TovelChipDescription d{};
        d.codeName = "";
        d.modelName = "";
        return d;
    }();
    return empty;
}

// ---------------------------------------------------------------------------
// Small register helpers for the chip classes.
bool write(unsigned short addr, unsigned short value) { return tovel_write(addr, value) == 0; }
// Turns the plug-in's 0-on-success status into true.
bool writeVerify(unsigned short addr, unsigned short value) { return tovel_write_verify(addr, value) == 0; }

void setClock(const std::string& value) {
    // An empty SPIMAXCLOCK lets the plug-in's own default stand.
    tovel_setvar("SPICLOCK", value.empty() ? nullptr : value.c_str());
}
std::string variableText(const char* name) { return tovel_getvar(name); }

// Passes 0, 1 and -2 through unchanged. A missing plug-in, a missing veltrix_vek_stopped entry or
// any other answer gives -1.
int pluginRunState() {
    TovelPlugin* p = plugin();
    if (!p || !p->veltrix_vek_stopped)
        return -1;
    const int state = p->veltrix_vek_stopped();
    return (state == 0 || state == 1 || state == -2) ? state : -1;
}

// A chip leaves reset within microseconds; one whose reset-done register
// never clears (a dead or absent chip answering a fixed value) must not hold
// the caller, and the SPI lock, for ever.
constexpr auto kResetDoneWait = 500ms;

// Verified reads of the register until it reads 0: 0, or 1 on a failed read
// or when the wait runs out.
int waitForResetDone(unsigned short reg) {
    // At least one read is made even if the time has already run out. There is no pause between
    // reads.
    const auto start = now();
    for (;;) {
        unsigned short value = 0;
        if (tovel_read_verify(reg, &value) != 0)
            return 1;
        if (value == 0)
            return 0;
        if (now() - start >= kResetDoneWait)
            return 1;
    }
}

// ---------------------------------------------------------------------------
class veltrix_chip : public core_type {
public:
    // The number that tovel_get_core_type reports for this class and for the next-generation
    // class, which inherits it.
    int coreType() override { return 2; }

    // Each attempt first runs prepare(), which alone takes at least 16 ms. An attempt succeeds
    // only if the chip then reports stopped (1) and at least one of the two writes was accepted.
    int stop() override {
        const auto& chip = veltrixRow();
        for (int attempt = 0; attempt < 3; ++attempt) {
            prepare();
            const bool first = write(chip.controlRegister, 2);
            const bool second = write(0xFFDE, 0);
            if (runState() == 1 && (first || second))
                return 0;
        }
        return 1;
    }

    // Returns 0 only if every step below succeeded. The `call && ok` form puts the call first, so
    // each later write still runs after an earlier one has failed. Only a failed first word stops
    // the sequence at once.
    int resetAndGo() override {
        const auto& chip = veltrixRow();
        bool ok = prepare();
        // r is the RAM address that maps to program address 0x540000. For example, with a version
        // of 0x1300, vxMap gives base 0x540000 and window 0x9000, so r is 0x9000.
        const unsigned short r = tovel_vxmap_prog_to_ram(0x540000);
        // A three-word start-up routine at the start of program memory.
        if (!writeVerify(r, 0x0000))
            return 1;
        ok = writeVerify(r + 1, 0x0000) && ok;
        ok = writeVerify(r + 2, 0x00E0) && ok;
        unsigned short value = 0;
        // The value read here is not used; only the success of the read counts toward ok.
        ok = tovel_read_verify(kProgramCounterHigh, &value) == 0 && ok;
        ok = writeVerify(kProgramCounterHigh, 0x0054) && ok;
        ok = writeVerify(kProgramCounterLow, 0) && ok;
        // Clears only bit 0x1000 and keeps the other bits. If the read fails, the write is skipped
        // and the result is marked failed.
        if (tovel_read_verify(kSecondControl, &value) == 0)
            ok = writeVerify(kSecondControl, value & ~0x1000) && ok;
        else
            ok = false;
        ok = writeVerify(0xFFDE, 0) && ok;
        ok = writeVerify(0xFFE8, 0) && ok;
        ok = writeVerify(0x76, 2) && ok;
        // The reset is sent as a plain write, not a verified one, unlike the writes around it.
        ok = write(chip.resetRegister, chip.resetValue) && ok;
        ok = writeVerify(0x77, 1) && ok;
        ok = writeVerify(chip.controlRegister, 0) && ok;
        return ok ? 0 : 1;
    }

    // After resetAndGo, polls the reset-done register until it reads 0 twice in a row. previous
    // starts at 0xFFFF, so a single 0 is never enough. For example, reads of 1, 0, 0 settle on the
    // third read. Failed reads leave previous unchanged.
    int resetAndStop() override {
        if (resetAndGo() != 0)
            return 1;
        const auto& chip = veltrixRow();
        const auto start = now();
        unsigned short value = 1, previous = 0xFFFF;
        bool settled = false;
        // The chip has 8 ms to leave reset.  A host held up past that time
        // (a loaded machine, round trips to a daemon) still reads the
        // register four times, enough to see 0 twice after a reset that is
        // just ending, so that only a chip still in reset fails.
        constexpr int kLeastReads = 4;
        for (int reads = 0; now() - start < 8ms || reads < kLeastReads; ++reads) {
            if (tovel_read(chip.resetDoneRegister, &value) == 0) {
                if (value == 0 && previous == 0) {
                    settled = true;
                    break;
                }
                previous = value;
            }
        }
        // Gives up only when the last value read is 1. A chip that was not seen settled but last
        // read something other than 1 still gets the stop writes below.
        if (!settled && value == 1)
            return 1;
        bool ok = true;
        for (int i = 0; i < 20; ++i)
            ok = write(chip.controlRegister, 2) && ok;
        // The low registers cleared, the control register left holding.
        std::vector<unsigned short> block(kLowRegisters, 0);
        // 0x006A is 106, the last of the 107 low words, so the index stays in range.
        block[chip.controlRegister] = 2;
        ok = tovel_write_block(0, kLowRegisters, block.data()) == 0 && ok;
        ok = write(chip.controlRegister, 2) && ok;
        ok = write(chip.controlRegister, 2) && ok;
        const std::vector<unsigned short> zeros(kHighRegisterCount, 0);
        // Zeroes the 16 words from 0xFFE0 to 0xFFEF.
        ok = tovel_write_block(kHighRegisters, kHighRegisterCount, zeros.data()) == 0 && ok;
        return ok ? 0 : 1;
    }

    int go() override { return writeAll(veltrixRow().controlRegister, {2, 3, 2, 1}); }
    int goIrqOnBreakpoint() override { return writeAll(veltrixRow().controlRegister, {2, 3, 0}); }
    int runState() override { return pluginRunState(); }
    // This class adds nothing to the plug-in's sequence; the Aerion class splits reads first.
    int sequence(TovelSequenceItem* items, int count) override { return pluginSequence(items, count); }

protected:
    // First-generation registers that the description rows do not hold.
    static constexpr unsigned short kFlashBankSelect = 0x0073;  // MMU_FLASH_BANK_SELECT
    static constexpr unsigned short kSecondControl = 0xFF7E;
    static constexpr unsigned short kProgramCounterHigh = 0xFFE9;
    static constexpr unsigned short kProgramCounterLow = 0xFFEA;
    static constexpr unsigned short kLowRegisters = 107;  // words 0 to 0x6A
    static constexpr unsigned short kHighRegisters = 0xFFE0;
    static constexpr unsigned short kHighRegisterCount = 16;

    // Writes every value in order, even after a failure, and returns 0 only if every write was
    // accepted.
    static int writeAll(unsigned short addr, std::initializer_list<unsigned short> values) {
        bool ok = true;
        for (auto v : values)
            ok = write(addr, v) && ok;
        return ok ? 0 : 1;
    }

private:
    // Slows the clock, holds the processor, and clears a flash bank select
    // left set from before.
    bool prepare() {
        // Steps: slow commands, control held at 2, clock set to "20" for at least 16 ms of
        // repeated holds, clock put back to SPIMAXCLOCK, then bank-select checks.
        const unsigned short control = veltrixRow().controlRegister;
        tovel_command("SPISLOW");
        bool ok = write(control, 2);
        tovel_setvar("SPICLOCK", "20");
        const auto start = now();
        while (now() - start < 16ms)
            ok = write(control, 2) && ok;
        setClock(variableText("SPIMAXCLOCK"));
        int good = 0;
        // Stops after 10 good reads or 100 attempts, whichever comes first. Any good read of 0x200
        // or more is cleared to 0 and logged. Failed reads do not affect ok.
        for (int reads = 0; reads < 100 && good < 10; ++reads) {
            unsigned short value = 0;
            if (tovel_read(kFlashBankSelect, &value) != 0)
                continue;
            ++good;
            if (value >= 0x200) {
                ok = write(kFlashBankSelect, 0) && ok;
                debuggerOutput("Reset MMU_FLASH_BANK_SELECT\n");
            }
        }
        return ok;
    }
};

// Inherits runState, procType and the protected writeAll from veltrix_chip. prepare() is private
// there, so none of these overrides runs it.
class veltrix_nextgen_chip : public veltrix_chip {
public:
    // The results of the writes are ignored; only the run state read back after each write decides
    // success, over up to four attempts.
    int stop() override {
        setClock(variableText("SPIMAXCLOCK"));
        for (int attempt = 0; attempt < 4; ++attempt) {
            writeVerify(veltrixNextGenerationRow().controlRegister, 2);
            if (runState() == 1)
                return 0;
        }
        return 1;
    }

    // Stops first, saves the select register, resets, waits for the chip to answer, then restores
    // the select register.
    int resetAndGo() override {
        if (stop() != 0)
            return 1;
        const auto& chip = veltrixNextGenerationRow();
        unsigned short select = 0;
        bool ok = tovel_read(chip.selectRegister, &select) == 0;
        const bool reset = write(chip.resetRegister, chip.resetValue);
        if (reset) {
            // The chip answers again once its version register reads back.
            const std::string clock = variableText("SPICLOCK");
            const auto start = now();
            unsigned short version = 0;
            // Waits until a verified read of the version register succeeds or 50 ms pass. A
            // timeout is not reported as a failure.
            while (tovel_read_verify(0xFF9A, &version) != 0 && now() - start < 50ms) {
            }
            tovel_setvar("SPICLOCK", clock.c_str());
        }
        // The select register is restored only if it was read before the reset. The result is 0
        // only if the reset write, that read and the restore all succeeded.
        if (ok)
            ok = write(chip.selectRegister, select);
        return reset && ok ? 0 : 1;
    }

    // Chains reset, a wait of up to 500 ms for the reset-done register to read 0, and a stop. Each
    // step returns 1 before the next one runs.
    int resetAndStop() override {
        if (resetAndGo() != 0)
            return 1;
        if (waitForResetDone(veltrixNextGenerationRow().resetDoneRegister) != 0)
            return 1;
        return stop();
    }

    int go() override { return writeAll(veltrixNextGenerationRow().controlRegister, {1, 1, 1, 0}); }
    int goIrqOnBreakpoint() override { return writeAll(veltrixNextGenerationRow().controlRegister, {1, 1, 0}); }
};

// Takes every register from the current chip description, so the same object serves every Aerion
// row.
class aerion_chip : public core_type {
public:
    int coreType() override { return 3; }

    int stop() override {
        const auto& chip = chipHelper().description();
        setClock(variableText("SPIMAXCLOCK"));
        for (int attempt = 0; attempt < 4; ++attempt) {
            writeVerify(chip.controlRegister, 2);
            if (runState() == 1)
                return 0;
        }
        return 1;
    }

    // FE81 is read again on every reset and the description is selected anew. A row with
    // preResetRegister 0, such as Aerion-4, skips the pre-reset write; Aerion-1 writes 0 to 0xFDA0
    // first.
    int resetAndGo() override {
        if (stop() != 0)
            return 1;
        unsigned short fe81 = 0;
        if (tovel_read_verify(0xFE81, &fe81) != 0)
            return 1;
        chipHelper().selectByFE81(fe81);
        const auto& chip = chipHelper().description();
        if (chip.preResetRegister && !writeVerify(chip.preResetRegister, chip.preResetValue))
            return 1;
        unsigned short select = 0;
        bool ok = tovel_read(chip.selectRegister, &select) == 0;
        const bool reset = write(chip.resetRegister, chip.resetValue);
        if (ok)
            ok = write(chip.selectRegister, select);
        return reset && ok ? 0 : 1;
    }

    int resetAndStop() override {
        if (resetAndGo() != 0)
            return 1;
        if (waitForResetDone(chipHelper().description().resetDoneRegister) != 0)
            return 1;
        return stop();
    }

    int go() override { return writeAll({2, 3, 2, 1}); }
    int goIrqOnBreakpoint() override { return writeAll({2, 3, 0}); }

    // Any nonzero value in the run-state register counts as stopped (1); a failed read gives -1.
    int runState() override {
        unsigned short value = 0;
        if (tovel_read_verify(chipHelper().description().runStateRegister, &value) != 0)
            return -1;
        return value ? 1 : 0;
    }

    // Select value 2 reports type 2 only for rows with feature bit 0x8; among the rows, only
    // Panaerion (5), with 0x1C, has it. Aerion-1 with 0x13 reports 3. A failed read or a value
    // above 3 also gives 3.
    int procType() override {
        const auto& chip = chipHelper().description();
        unsigned short value = 0;
        if (tovel_read_verify(chip.selectRegister, &value) != 0)
            return 3;
        switch (value) {
        case 0: return 0;
        case 1: return 1;
        case 2: return (chip.features & 0x8) ? 2 : 3;
        case 3: return 4;
        default: return 3;
        }
    }

    // Types 2 and 3 both write 2, and type 2 is refused on rows without bit 0x8. The result is the
    // status of the verified write itself.
    int setProcType(int type) override {
        const auto& chip = chipHelper().description();
        unsigned short value = 0;
        switch (type) {
        case 0: value = 0; break;
        case 1: value = 1; break;
        case 2:
            if (!(chip.features & 0x8))
                return 1;
            value = 2;
            break;
        case 3: value = 2; break;
        case 4: value = 3; break;
        default: return 1;
        }
        return tovel_write_verify(chip.selectRegister, value);
    }

    // TANGLEVERSION is read as hex, so "109" parses to 265 and qualifies; text that does not parse
    // gives 0, and the reads are not split.
    int sequence(TovelSequenceItem* items, int count) override {
        // Adapters from firmware 0x109 on (and transports that name no
        // adapter firmware) need the last word of a burst read with the read
        // bits set again, so multi-word reads are split before it.
        const std::string tangle = variableText("TANGLEVERSION");
        const bool split = tangle.empty() || std::strtol(tangle.c_str(), nullptr, 16) >= 265;
        std::vector<TovelSequenceItem> run;
        bool anyWrite = false;
        run.reserve(count);
        for (int i = 0; i < count; ++i) {
            const TovelSequenceItem& item = items[i];
            anyWrite = anyWrite || item.kind == TOVEL_SEQ_WRITE;
            // A read of n words becomes four items: read bits set to 0, n-1 words, read bits set
            // to 0x20, then the last word into the last slot. For example, 4 words at 0x100 become
            // 3 words at 0x100 and 1 word at 0x103 into words[3]. push_back copies each item, so
            // piece can be reused.
            if (split && item.kind == TOVEL_SEQ_READ && item.count >= 2) {
                auto* words = static_cast<unsigned short*>(item.data);
                TovelSequenceItem piece;
                run.push_back(*tovel_makesetvar(&piece, "SPICMDREADBITS", "0"));
                run.push_back(*tovel_makeread(&piece, item.address, item.count - 1, words));
                run.push_back(*tovel_makesetvar(&piece, "SPICMDREADBITS", "0x20"));
                run.push_back(*tovel_makeread(&piece, static_cast<unsigned short>(item.address + item.count - 1), 1,
                                              words + item.count - 1));
            } else {
                run.push_back(item);
            }
        }
        // Sequences with no write are retried until they succeed or 10 ms pass; any sequence with
        // a write runs only once, so its writes are not repeated.
        const auto start = now();
        for (;;) {
            const int result = pluginSequence(run.data(), static_cast<int>(run.size()));
            if (result == 0 || anyWrite || now() - start >= 10ms)
                return result;
        }
    }

private:
    // Reads the control register from the description at each call, so it follows the last
    // selectByFE81.
    static int writeAll(std::initializer_list<unsigned short> values) {
        const unsigned short control = chipHelper().description().controlRegister;
        bool ok = true;
        for (auto v : values)
            ok = write(control, v) && ok;
        return ok ? 0 : 1;
    }
};

// Never destroyed, as everything here that any thread's call reaches: a
// thread of a program that ends goes on in the class it selected while the
// exit handlers run.
veltrix_chip& gVeltrix = platform::keptForLife<veltrix_chip>();
// All three instances live for the whole process; gSelected only ever points at one of them or is
// null.
veltrix_nextgen_chip& gVeltrixNextgen = platform::keptForLife<veltrix_nextgen_chip>();
aerion_chip& gAerion = platform::keptForLife<aerion_chip>();
// Read by every thread's operations, changed only by tovel_set_core_type.
std::atomic<core_type*> gSelected{nullptr};

// A register read through the plug-in's sequence until two reads agree
// (the value before the first counts as 0x0055) or 200 ms have passed.
bool stableRead(unsigned short addr, unsigned short& value) {
    // Starting from 0x0055, a first read of 0x0055 is accepted at once. Otherwise two equal
    // successful reads are needed, for example 0x1234 then 0x1234. Failed reads leave previous
    // unchanged. At least one read is made.
    unsigned short previous = 0x0055;
    const auto start = now();
    for (;;) {
        unsigned short word = 0;
        TovelSequenceItem item;
        const bool ok = pluginSequence(tovel_makeread(&item, addr, 1, &word), 1) == 0;
        if (ok && word == previous) {
            value = word;
            return true;
        }
        if (ok)
            previous = word;
        if (now() - start >= 200ms)
            return false;
    }
}

}  // namespace

// Created on first use, and shared by every chip class and the exported functions.
ChipHelper& chipHelper() {
    static ChipHelper helper;
    return helper;
}

// An atomic load, so callers without the SPI lock still see a whole pointer.
core_type* selectedClass() { return gSelected.load(); }
void forgetClass() { gSelected = nullptr; }

// Returns 2 or 3, or 0 when a stable read fails. A failed read returns before the clock and
// read-bit settings below are made.
int detectCore() {
    SpiLockGuard lock;
    const long remembered = variableNumber("SPICLOCK");
    tovel_command("SPISLOW");
    int type = 2;
    unsigned short version = 0;
    if (!stableRead(0xFF9A, version))
        return 0;
    // A version with any high-byte bit set stays type 2. Otherwise the low byte of FE81 decides:
    // 0x01, 0x22 and 0x23 are the low bytes of the Aerion rows' idValue.
    if ((version & 0xFF00) == 0) {
        unsigned short fe81 = 0;
        if (!stableRead(0xFE81, fe81))
            return 0;
        const unsigned low = fe81 & 0xFF;
        if (low == 0x01 || low == 0x22 || low == 0x23)
            type = 3;
    }
    // The clock becomes the lower of the remembered one and a positive SPIMAXCLOCK. For example,
    // 8000 and 4000 give 4000; a SPIMAXCLOCK of 0 leaves 8000.
    long clock = remembered;
    const long maxClock = variableNumber("SPIMAXCLOCK");
    if (maxClock > 0 && maxClock < clock)
        clock = maxClock;
    pluginSetVariable("SPICLOCK", std::to_string(clock).c_str());
    pluginSetVariable("SPICMDREADBITS", type == 3 ? "0x20" : "0x0");
    return type;
}

}  // namespace tovelink

// ---------------------------------------------------------------------------
ChipHelper::ChipHelper() : current_(&tovelink::emptyDescription()) {}

// Compares identity, not contents, with the shared empty description.
bool ChipHelper::isEmpty() const { return current_ == &tovelink::emptyDescription(); }

// The first matching row wins; when none matches, the empty description is selected, not the
// previous one.
void ChipHelper::selectByFE81(uint16_t fe81) {
    for (const auto& d : tovelink::descriptions()) {
        if (d.idKind == 0 && (fe81 & d.idMask) == d.idValue) {
            current_ = &d;
            return;
        }
    }
    current_ = &tovelink::emptyDescription();
}

void ChipHelper::selectEmpty() { current_ = &tovelink::emptyDescription(); }

// Gives callers outside the namespace read-only access to the one shared helper.
const ChipHelper& tovel_chip_helper() { return tovelink::chipHelper(); }

using namespace tovelink;

namespace {

// Run-control entry: not open gives error 4 and 1; no class gives 1.
template <typename Operation>
int runControl(const char* remoteTag, Operation operation) {
    // Checks come in a fixed order: no plug-in first, then forwarding to a remote when a tag is
    // given, and only then the lock and the selected class. A null tag never forwards.
    if (!plugin()) {
        setNoDevice();
        return 1;
    }
    if (remoteTag && remote::active())
        return remote::simple(remoteTag, 1);
    SpiLockGuard lock;
    core_type* chip = selectedClass();
    return chip ? operation(*chip) : 1;
}

}  // namespace

extern "C" {

// Returns 0 without a plug-in. A failed detection falls back to the Veltrix path.
int tovel_set_core_type(int type) {
    if (!plugin())
        return 0;
    if (remote::active())
        return remote::setType("stct", type);
    SpiLockGuard lock;
    if (type == TOVEL_CORE_DETECT) {
        type = detectCore();
        if (type == 0)
            type = TOVEL_CORE_VELTRIX;
    }
    if (type == TOVEL_CORE_VELTRIX) {
        // The first-generation class is selected before the version read, so it stays selected if
        // that read fails or shows a nonzero high byte.
        gSelected = &gVeltrix;
        chipHelper().selectEmpty();
        unsigned short version = 0;
        const int result = tovel_read_verify(0xFF9A, &version);
        if (result != 0)
            return result;
        if (version & 0xFF00)
            return 0;
        unsigned short fe81 = 0;
        if (tovel_read_verify(0xFE81, &fe81) == 0)
            chipHelper().selectByFE81(fe81);
        // The next-generation class is chosen even when the FE81 read fails; the description then
        // stays empty.
        gSelected = &gVeltrixNextgen;
        return 0;
    }
    if (type == TOVEL_CORE_AERION) {
        // The Aerion class stays selected even if the FE81 read fails; only the description stays
        // empty, and the read's status is returned.
        gSelected = &gAerion;
        chipHelper().selectEmpty();
        unsigned short fe81 = 0;
        const int result = tovel_read_verify(0xFE81, &fe81);
        if (result == 0)
            chipHelper().selectByFE81(fe81);
        return result;
    }
    // Any other type clears the selection, so run control then returns 1.
    gSelected = nullptr;
    return 0;
}

// Reads the selection without taking the SPI lock; 0 means no plug-in or no class.
int tovel_get_core_type(void) {
    if (plugin() && remote::active())
        return remote::query("gtct", 0);
    core_type* chip = plugin() ? selectedClass() : nullptr;
    return chip ? chip->coreType() : 0;
}

int tovel_get_proc_type(void) {
    if (plugin() && remote::active())
        return remote::query("gtpt", 3);
    // Both a missing plug-in and a missing class give 3.
    core_type* chip = plugin() ? selectedClass() : nullptr;
    if (!chip)
        return 3;
    SpiLockGuard lock;
    return chip->procType();
}

int tovel_set_proc_type(int type) {
    if (plugin() && remote::active())
        return remote::setType("stpt", type);
    // A null tag, because the remote case has already been handled with "stpt".
    return runControl(nullptr, [type](core_type& chip) { return chip.setProcType(type); });
}

int tovel_vek_stop(void) {
    // The test flag makes the call fail before any remote forwarding or chip access.
    if (plugin() && (settings().testFlags & kTestStopFail)) {
        raiseError(OwnError::ForcedFail, 0);
        return 1;
    }
    return runControl("stop", [](core_type& chip) { return chip.stop(); });
}

int tovel_vek_go(void) {
    // The tag is padded to four characters like the others; go and goIrqOnBreakpoint send the same
    // tag to a remote.
    return runControl("go  ", [](core_type& chip) { return chip.go(); });
}

int tovel_vek_go_irq_on_breakpoint(void) {
    return runControl("go  ", [](core_type& chip) { return chip.goIrqOnBreakpoint(); });
}

int tovel_vek_reset_and_go(void) {
    return runControl("rsgo", [](core_type& chip) { return chip.resetAndGo(); });
}

int tovel_vek_reset_and_stop(void) {
    if (plugin() && (settings().testFlags & kTestStopFail)) {
        raiseError(OwnError::ForcedFail, 0);
        return 1;
    }
    return runControl("rsst", [](core_type& chip) { return chip.resetAndStop(); });
}

// The test flag reports the state as unknown (-1) rather than raising an error.
int tovel_vek_stopped(void) {
    if (!plugin()) {
        setNoDevice();
        return -1;
    }
    if (settings().testFlags & kTestStopFail)
        return -1;
    if (remote::active())
        return remote::query("stpd", -1);
    SpiLockGuard lock;
    core_type* chip = selectedClass();
    return chip ? chip->runState() : -1;
}

// -1 means no plug-in; -2 means the lock was not obtained. The lock is always released after the
// state read.
int tovel_update_vek_state(void) {
    if (!plugin())
        return -1;
    if (!tovel_lock(0))
        return -2;
    const int state = tovel_vek_stopped();
    tovel_unlock();
    return state;
}

// The address stays valid because every row and the empty description live until the process ends.
uintptr_t tovel_chip_descript(void) { return reinterpret_cast<uintptr_t>(&chipHelper().description()); }

namespace {
struct VxMap {
    unsigned long base;
    unsigned window;
};
// A failed version read counts as version 0, giving base 0x140000 and window 0xA000. Only bits
// 0x1F00 count: 0x1305 gives 0x1300, so base 0x540000 and window 0x9000; 0x1105 gives base
// 0x540000 and window 0xA000.
VxMap vxMap() {
    unsigned short version = 0;
    if (tovel_read_verify(0xFF9A, &version) != 0)
        version = 0;
    const unsigned v = version & 0x1F00;
    return {v >= 0x1000 ? 0x540000ul : 0x140000ul, v >= 0x1300 ? 0x9000u : 0xA000u};
}
}  // namespace

// Only the low 16 bits of addr are used. For example, with window 0x9000, 0x9010 maps to 0x10 plus
// 0x540000, which is 0x540010.
unsigned long tovel_vxmap_ram_to_prog(unsigned addr) {
    const VxMap map = vxMap();
    return (addr & 0xFFFF) - map.window + map.base;
}

// The inverse of tovel_vxmap_ram_to_prog, cut to 16 bits: 0x540010 gives 0x9010 with the same map.
unsigned short tovel_vxmap_prog_to_ram(unsigned addr) {
    const VxMap map = vxMap();
    return static_cast<unsigned short>(addr - map.base + map.window);
}

}  // extern "C"
