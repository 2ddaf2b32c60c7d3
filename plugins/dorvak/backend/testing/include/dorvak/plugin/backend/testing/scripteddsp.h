// A DSP back end for tests and demos: memories and registers in maps, states
// from a script, chosen operations failing, and a log of every operation that
// changes the DSP, in order.  Safe to use from run control's worker and the
// caller's thread at once.
#pragma once

#include "dorvak/plugin/backend/debugbase.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <functional>

class ScriptedDsp : public DorDebugBase {
public:
    // Everything below is guarded by `lock` while the DSP is in use.
    mutable QMutex lock;
    QMap<unsigned, unsigned> pm, dm;
    QMap<unsigned, unsigned> registers;  // 0 is the program counter
    QSet<unsigned> failingRegisters;  // their reads and writes fail
    QSet<unsigned> failingProgram, failingData;  // word and block transfers there fail
    QSet<unsigned> romProgram;  // writes there succeed but do not stick
    QSet<QString> failing;  // operations by name ("step", "run", "readState", ...)
    // readState answers the first of these while more than one is left, then
    // the last for ever.
    QList<DorState> states{Stopped};
    bool opened = true;
    bool restricted = false;  // a version-99 DSP
    unsigned loopStart = 0, loopEnd = 0;
    bool hasLoop = true;
    // What step and run do, called with the lock held (default: step moves
    // the PC on by one).
    std::function<void(ScriptedDsp&)> onStep = [](ScriptedDsp& dsp) { ++dsp.registers[0]; };
    std::function<void(ScriptedDsp&)> onRun;
    QStringList log;
    int stateReads = 0;

    QStringList calls() const;
    void setStates(const QList<DorState>& script);
    unsigned reg(unsigned index) const;

    bool open(const char*) override;
    bool initialise(const QString&) override;
    void close() override;
    bool isOpen() override;
    bool run() override;
    bool step() override;
    bool stop() override;
    bool wakeup() override;
    bool reset() override;
    bool interrupt() override;
    bool readRegister(unsigned index, unsigned* value) override;
    bool writeRegister(unsigned index, unsigned value) override;
    bool readState(DorState* state) override;
    bool setNumberedBreakpoint(unsigned number, unsigned address) override;
    bool setBreakpoint(unsigned address) override;
    bool clearNumberedBreakpoint(unsigned number) override;
    bool clearBreakpoint() override;
    bool setDataBreakpoint(unsigned address, int mode) override;
    bool clearDataBreakpoint() override;
    int readWord(bool programMemory, unsigned address, unsigned* value) override;
    int writeWord(bool programMemory, unsigned address, unsigned value) override;
    void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void reserved(quint32) override {}
    void invalidateRegisters() override {}
    bool restrictedBreakpoints() override { return restricted; }
    quint16 numberedBreakpointCount() override { return restricted ? 1 : 4; }
    bool loopBounds(unsigned* start, unsigned* end) override;
    bool stepGuard(bool before) override;

private:
    // Logs the operation (its name is the text up to the first space) unless
    // that name is failing; true when it was not.
    bool done(const QString& operation);
    bool done(const char* operation) { return done(QString::fromLatin1(operation)); }
};
