// A debug back end over the simulated chip's DSP core in this process, for
// real runs of what dorasm2 assembles: the core executes a slice of
// instructions each time its state is read, so a run advances as run
// control polls it.  Test code only.
#pragma once

#include "dorvak/plugin/backend/debugbase.h"
#include "sim/dspcore.h"

#include <QMutex>
#include <QMutexLocker>

class CoreDsp : public DorDebugBase {
public:
    // The version goes to the simulated core as it is, and a DSP made without one gets 100.
    explicit CoreDsp(uint16_t version = 100) : core_(version) {}

    // For the test's own look: under the lock.
    uint32_t reg(unsigned index) {
        // The lock keeps this read from landing in the middle of a readState that is executing a
        // slice of instructions.
        QMutexLocker locked(&lock_);
        uint32_t value = 0;
        // Whether the read worked is dropped here, so a register the core cannot read comes back
        // as 0.
        core_.readRegister(index, value);
        return value;
    }
    uint32_t programWord(uint16_t address) {
        QMutexLocker locked(&lock_);
        return core_.readProgram(address);
    }

    bool open(const char*) override { return true; }
    // open() reports success without opening; only initialise makes isOpen true, and close() makes
    // it false again.
    bool initialise(const QString&) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() override { return open_; }
    // Each command below goes through with(), so none of them can report a failure.
    bool run() override {
        return with([this] { core_.run(); });
    }
    bool step() override {
        return with([this] { core_.step(); });
    }
    bool stop() override {
        return with([this] { core_.stop(); });
    }
    bool wakeup() override {
        return with([this] { core_.wake(); });
    }
    bool reset() override {
        return with([this] { core_.reset(); });
    }
    bool interrupt() override {
        return with([this] { core_.interrupt(); });
    }
    bool readRegister(unsigned index, unsigned* value) override {
        QMutexLocker locked(&lock_);
        uint32_t read = 0;
        const bool ok = core_.readRegister(index, read);
        *value = read;
        return ok;
    }
    bool writeRegister(unsigned index, unsigned value) override {
        QMutexLocker locked(&lock_);
        return core_.writeRegister(index, value);
    }
    bool readState(DorState* state) override {
        QMutexLocker locked(&lock_);
        // A running core advances by a slice of 200 instructions at each read of its state, so a
        // run moves only as fast as run control reads it.
        if (core_.running())
            core_.execute(200);
        const uint16_t status = core_.status();
        const bool breakpoint = status & sim::DspCore::kStatusBreakpoint;
        const bool asleep = status & sim::DspCore::kStatusAsleep;
        // Running is asked again because the slice may have ended the run. While running, the
        // breakpoint bit wins over asleep; once stopped, a data breakpoint wins over both, so a
        // status with the breakpoint and asleep bits set reads StoppedAtBreakpoint, and one with
        // none of them reads Stopped.
        if (core_.running())
            *state = breakpoint ? BreakpointRunning : asleep ? RunningAsleep : Running;
        else if (status & sim::DspCore::kStatusDataBreakpoint)
            *state = StoppedAtDataBreakpoint;
        else
            *state = breakpoint ? StoppedAtBreakpoint : asleep ? StoppedAsleep : Stopped;
        return true;
    }
    // The unnumbered breakpoint takes the last hardware slot.
    bool setNumberedBreakpoint(unsigned number, unsigned address) override {
        // The slot is set and enabled in one locked step, with the address cut to 16 bits.
        return with([&] {
            core_.setBreakpoint(number, uint16_t(address));
            core_.enableBreakpoint(number, true);
        });
    }
    bool setBreakpoint(unsigned address) override {
        // With four slots the unnumbered breakpoint is slot 3, the same slot that numbered
        // breakpoint 3 uses.
        return setNumberedBreakpoint(core_.breakpointSlots() - 1, address);
    }
    bool clearNumberedBreakpoint(unsigned number) override {
        return with([&] { core_.enableBreakpoint(number, false); });
    }
    bool clearBreakpoint() override { return clearNumberedBreakpoint(core_.breakpointSlots() - 1); }
    // Mode 0 enables only the first of the core's two data-breakpoint flags, mode 1 only the
    // second, and any other mode both.
    bool setDataBreakpoint(unsigned address, int mode) override {
        return with([&] {
            core_.setDataBreakpoint(uint16_t(address));
            core_.enableDataBreakpoint(mode != 1, mode != 0);
        });
    }
    bool clearDataBreakpoint() override {
        return with([this] { core_.enableDataBreakpoint(false, false); });
    }
    // The address is cut to 16 bits, and every word reads as done.
    int readWord(bool programMemory, unsigned address, unsigned* value) override {
        QMutexLocker locked(&lock_);
        *value = programMemory ? core_.readProgram(uint16_t(address)) : core_.readData(uint16_t(address));
        return WordDone;
    }
    // ROM takes the write and keeps its word, as the chip's does.
    int writeWord(bool programMemory, unsigned address, unsigned value) override {
        QMutexLocker locked(&lock_);
        // Addresses are cut to 16 bits, and the status is done even where the core keeps its old
        // word.
        if (programMemory)
            core_.writeProgram(uint16_t(address), value);
        else
            core_.writeData(uint16_t(address), value);
        return WordDone;
    }
    void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override {
        // Each word takes the lock on its own, so a poll can come between words; addresses wrap at
        // 16 bits, so two words from 0xFFFF read 0xFFFF and then 0x0000.
        words->resize(count);
        for (int i = 0; i < count; ++i)
            (*words)[i].status = readWord(programMemory, address + unsigned(i), &(*words)[i].value);
    }
    void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override {
        // Unlike readBlock, the buffer is not resized: it must already hold count words, and each
        // word's status is overwritten.
        for (int i = 0; i < count; ++i)
            (*words)[i].status = writeWord(programMemory, address + unsigned(i), (*words)[i].value);
    }
    void reserved(quint32) override {}
    void invalidateRegisters() override {}
    // Only a Vx3-generation core reports restricted breakpoints.
    bool restrictedBreakpoints() override { return core_.generation() == sim::DspCore::Generation::Vx3; }
    quint16 numberedBreakpointCount() override { return quint16(core_.breakpointSlots()); }
    // The loop bounds are read under the lock and are always reported as known.
    bool loopBounds(unsigned* start, unsigned* end) override {
        QMutexLocker locked(&lock_);
        *start = core_.loopStart();
        *end = core_.loopEnd();
        return true;
    }
    bool stepGuard(bool) override { return false; }

private:
    template <typename Operation>
    bool with(Operation operation) {
        // The lock is held for the whole operation, and success is reported whatever the core did.
        QMutexLocker locked(&lock_);
        operation();
        return true;
    }

    QMutex lock_;
    sim::DspCore core_;
    bool open_ = false;
};
