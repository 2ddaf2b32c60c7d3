// A DSP back end for tests: memories and registers in maps, states from a
// script, chosen operations failing, and a log of every operation that
// changes the DSP, in order.  Safe to use from run control's worker and the
// test's thread at once.
#pragma once

#include "dorvak/plugin/backend/debugbase.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <functional>

class ScriptedDsp : public DorDebugBase {
public:
    // Everything below is guarded by `lock` while the DSP is in use.
    mutable QMutex lock;
    // Address-to-word maps for program and data memory; an address never written reads 0.
    QMap<unsigned, unsigned> pm, dm;
    QMap<unsigned, unsigned> registers;  // 0 is the program counter
    // Checked only by readRegister and writeRegister; a name in `failing` does not reach them.
    QSet<unsigned> failingRegisters;  // their reads and writes fail
    QSet<unsigned> failingProgram, failingData;  // word and block transfers there fail
    QSet<unsigned> romProgram;  // writes there succeed but do not stick
    // readState looks for its own name here; every other named operation is matched by done() on
    // the first word of its log line.
    QSet<QString> failing;  // operations by name ("step", "run", "readState", ...)
    // readState answers the first of these while more than one is left, then
    // the last for ever.
    QList<DorState> states{Stopped};
    // Starts true so the DSP counts as open without open(); open() logs but leaves it alone, a
    // successful initialise sets it and close clears it.
    bool opened = true;
    bool restricted = false;  // a version-99 DSP
    unsigned loopStart = 0, loopEnd = 0;
    // loopBounds returns this flag but writes loopStart and loopEnd either way.
    bool hasLoop = true;
    // What step and run do, called with the lock held (default: step moves
    // the PC on by one).
    std::function<void(ScriptedDsp&)> onStep = [](ScriptedDsp& dsp) { ++dsp.registers[0]; };
    // Empty by default, so run only logs unless a test sets it.
    std::function<void(ScriptedDsp&)> onRun;
    // Commands and changes only; reads of registers, state and words never appear.
    QStringList log;
    int stateReads = 0;

    QStringList calls() const {
        QMutexLocker locked(&lock);
        return log;
    }
    // Replaces the script; with one entry or none, every later readState gives that entry or
    // Stopped.
    void setStates(const QList<DorState>& script) {
        QMutexLocker locked(&lock);
        states = script;
    }
    unsigned reg(unsigned index) const {
        QMutexLocker locked(&lock);
        return registers.value(index);
    }

    bool open(const char*) override { return done("open"); }
    // A failed initialise leaves `opened` unchanged, so a DSP that starts open stays open.
    bool initialise(const QString&) override {
        const bool ok = done("initialise");
        QMutexLocker locked(&lock);
        opened = opened || ok;
        return ok;
    }
    // Bypasses done(), so close is always logged and never fails.
    void close() override {
        QMutexLocker locked(&lock);
        log << QStringLiteral("close");
        opened = false;
    }
    bool isOpen() override {
        QMutexLocker locked(&lock);
        return opened;
    }
    // The hook gets the object with the lock held, so it works on the fields directly; the locking
    // methods would try to take the same lock again.
    bool run() override {
        if (!done("run"))
            return false;
        QMutexLocker locked(&lock);
        if (onRun)
            onRun(*this);
        return true;
    }
    // done() releases the lock before this takes it, so another thread may act between the "step"
    // entry and the hook.
    bool step() override {
        if (!done("step"))
            return false;
        QMutexLocker locked(&lock);
        if (onStep)
            onStep(*this);
        return true;
    }
    bool stop() override { return done("stop"); }
    bool wakeup() override { return done("wakeup"); }
    bool reset() override { return done("reset"); }
    bool interrupt() override { return done("interrupt"); }
    bool readRegister(unsigned index, unsigned* value) override {
        QMutexLocker locked(&lock);
        *value = 0;
        if (failingRegisters.contains(index))
            return false;
        *value = registers.value(index);
        return true;
    }
    // Logs e.g. "writeRegister 0=0x1f" for index 0, value 31, then stores it.
    bool writeRegister(unsigned index, unsigned value) override {
        QMutexLocker locked(&lock);
        if (failingRegisters.contains(index))
            return false;
        log << QStringLiteral("writeRegister %1=0x%2").arg(index).arg(value, 0, 16);
        registers[index] = value;
        return true;
    }
    // Counts failing calls too. Example: a script of states A, B, C answers A, then B, then C on
    // every later read.
    bool readState(DorState* state) override {
        QMutexLocker locked(&lock);
        ++stateReads;
        if (failing.contains(QStringLiteral("readState"))) {
            *state = Stopped;
            return false;
        }
        *state = states.size() > 1 ? states.takeFirst() : states.value(0, Stopped);
        return true;
    }
    // Logged as e.g. "setNumberedBreakpoint 2 0x40"; that first word in `failing` refuses every
    // number.
    bool setNumberedBreakpoint(unsigned number, unsigned address) override {
        return done(QStringLiteral("setNumberedBreakpoint %1 0x%2").arg(number).arg(address, 0, 16));
    }
    bool setBreakpoint(unsigned address) override {
        return done(QStringLiteral("setBreakpoint 0x%1").arg(address, 0, 16));
    }
    bool clearNumberedBreakpoint(unsigned number) override {
        return done(QStringLiteral("clearNumberedBreakpoint %1").arg(number));
    }
    bool clearBreakpoint() override { return done("clearBreakpoint"); }
    bool setDataBreakpoint(unsigned address, int mode) override {
        return done(QStringLiteral("setDataBreakpoint 0x%1 %2").arg(address, 0, 16).arg(mode));
    }
    bool clearDataBreakpoint() override { return done("clearDataBreakpoint"); }
    // Not logged; a failing address answers WordFailed with 0.
    int readWord(bool programMemory, unsigned address, unsigned* value) override {
        QMutexLocker locked(&lock);
        *value = 0;
        if ((programMemory ? failingProgram : failingData).contains(address))
            return WordFailed;
        *value = (programMemory ? pm : dm).value(address);
        return WordDone;
    }
    // Logged before the ROM check, so a program write to ROM appears in the log though the word
    // keeps its old value; data writes always stick.
    int writeWord(bool programMemory, unsigned address, unsigned value) override {
        QMutexLocker locked(&lock);
        if ((programMemory ? failingProgram : failingData).contains(address))
            return WordFailed;
        log << QStringLiteral("write %1 0x%2=0x%3")
                   .arg(programMemory ? "pm" : "dm")
                   .arg(address, 0, 16)
                   .arg(value, 0, 16);
        if (!programMemory || !romProgram.contains(address))
            (programMemory ? pm : dm)[address] = value;
        return WordDone;
    }
    // One log line, written before any word is read; each word then takes the lock again through
    // readWord, so the block is not read atomically.
    void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override {
        words->resize(count);
        {
            QMutexLocker locked(&lock);
            log << QStringLiteral("readBlock %1 0x%2 %3")
                       .arg(programMemory ? "pm" : "dm")
                       .arg(address, 0, 16)
                       .arg(count);
        }
        for (int i = 0; i < count; ++i) {
            unsigned value = 0;
            (*words)[i].status = readWord(programMemory, address + unsigned(i), &value);
            (*words)[i].value = value;
        }
    }
    // `words` must already hold `count` entries; it is not resized. A failed word is marked and
    // skipped, the rest are still written, and a single log line follows them all.
    void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override {
        for (int i = 0; i < count; ++i) {
            QMutexLocker locked(&lock);
            const unsigned at = address + unsigned(i);
            if ((programMemory ? failingProgram : failingData).contains(at)) {
                (*words)[i].status = WordFailed;
                continue;
            }
            if (!programMemory || !romProgram.contains(at))
                (programMemory ? pm : dm)[at] = (*words)[i].value;
            (*words)[i].status = WordDone;
        }
        QMutexLocker locked(&lock);
        log << QStringLiteral("writeBlock %1 0x%2 %3").arg(programMemory ? "pm" : "dm").arg(address, 0, 16).arg(count);
    }
    void reserved(quint32) override {}
    void invalidateRegisters() override {}
    bool restrictedBreakpoints() override { return restricted; }
    quint16 numberedBreakpointCount() override { return restricted ? 1 : 4; }
    bool loopBounds(unsigned* start, unsigned* end) override {
        QMutexLocker locked(&lock);
        *start = loopStart;
        *end = loopEnd;
        return hasLoop;
    }
    // Logs "stepGuard 1" before and "stepGuard 0" after, unless failing; always answers false.
    bool stepGuard(bool before) override {
        done(QStringLiteral("stepGuard %1").arg(before ? 1 : 0));
        return false;
    }

private:
    // Matches on the text before the first space: "setBreakpoint 0x10" is checked as
    // "setBreakpoint". A refused operation leaves no log line.
    bool done(const QString& operation) {
        QMutexLocker locked(&lock);
        const QString name = operation.section(QLatin1Char(' '), 0, 0);
        if (failing.contains(name))
            return false;
        log << operation;
        return true;
    }
    bool done(const char* operation) { return done(QString::fromLatin1(operation)); }
};
