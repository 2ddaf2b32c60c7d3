/*
 * Runs each scripted operation under `lock`. Named operations go through done(), which refuses
 * those in `failing` and logs the rest, while register and memory transfers check their own
 * address sets. Reads are not logged, so calls() shows only commands and changes, in the order the
 * threads made them. step and run take the lock again after done() releases it, so another thread
 * can act between the log entry and the hook.
 */
#include "dorvak/plugin/backend/testing/scripteddsp.h"

#include <QMutexLocker>

QStringList ScriptedDsp::calls() const {
    QMutexLocker locked(&lock);
    return log;
}

void ScriptedDsp::setStates(const QList<DorState>& script) {
    QMutexLocker locked(&lock);
    states = script;
}

unsigned ScriptedDsp::reg(unsigned index) const {
    QMutexLocker locked(&lock);
    return registers.value(index);
}

bool ScriptedDsp::open(const char*) { return done("open"); }

// done() takes and releases the lock before this takes it again. A failed initialise leaves
// `opened` as it was, so a DSP that starts open stays open.
bool ScriptedDsp::initialise(const QString&) {
    const bool ok = done("initialise");
    QMutexLocker locked(&lock);
    opened = opened || ok;
    return ok;
}

// Bypasses done(), so close is always logged and never fails, even with "close" in `failing`.
void ScriptedDsp::close() {
    QMutexLocker locked(&lock);
    log << QStringLiteral("close");
    opened = false;
}

bool ScriptedDsp::isOpen() {
    QMutexLocker locked(&lock);
    return opened;
}

// A refused run returns before the hook, so onRun never sees it.
bool ScriptedDsp::run() {
    if (!done("run"))
        return false;
    QMutexLocker locked(&lock);
    if (onRun)
        onRun(*this);
    return true;
}

bool ScriptedDsp::step() {
    if (!done("step"))
        return false;
    QMutexLocker locked(&lock);
    if (onStep)
        onStep(*this);
    return true;
}

bool ScriptedDsp::stop() { return done("stop"); }
bool ScriptedDsp::wakeup() { return done("wakeup"); }
bool ScriptedDsp::reset() { return done("reset"); }
bool ScriptedDsp::interrupt() { return done("interrupt"); }

// A failing read hands back 0, as does an index never written.
bool ScriptedDsp::readRegister(unsigned index, unsigned* value) {
    QMutexLocker locked(&lock);
    *value = 0;
    if (failingRegisters.contains(index))
        return false;
    *value = registers.value(index);
    return true;
}

// Fails only for failingRegisters, not for a name in `failing`; logs e.g. "writeRegister 0=0x1f"
// for index 0, value 31.
bool ScriptedDsp::writeRegister(unsigned index, unsigned value) {
    QMutexLocker locked(&lock);
    if (failingRegisters.contains(index))
        return false;
    log << QStringLiteral("writeRegister %1=0x%2").arg(index).arg(value, 0, 16);
    registers[index] = value;
    return true;
}

// Counts every call, failing ones included. Example: a script of states A, B, C answers A, then B,
// then C on every later read; an empty script answers Stopped.
bool ScriptedDsp::readState(DorState* state) {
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
bool ScriptedDsp::setNumberedBreakpoint(unsigned number, unsigned address) {
    return done(QStringLiteral("setNumberedBreakpoint %1 0x%2").arg(number).arg(address, 0, 16));
}

bool ScriptedDsp::setBreakpoint(unsigned address) {
    return done(QStringLiteral("setBreakpoint 0x%1").arg(address, 0, 16));
}

bool ScriptedDsp::clearNumberedBreakpoint(unsigned number) {
    return done(QStringLiteral("clearNumberedBreakpoint %1").arg(number));
}

bool ScriptedDsp::clearBreakpoint() { return done("clearBreakpoint"); }

bool ScriptedDsp::setDataBreakpoint(unsigned address, int mode) {
    return done(QStringLiteral("setDataBreakpoint 0x%1 %2").arg(address, 0, 16).arg(mode));
}

bool ScriptedDsp::clearDataBreakpoint() { return done("clearDataBreakpoint"); }

int ScriptedDsp::readWord(bool programMemory, unsigned address, unsigned* value) {
    QMutexLocker locked(&lock);
    *value = 0;
    if ((programMemory ? failingProgram : failingData).contains(address))
        return WordFailed;
    *value = (programMemory ? pm : dm).value(address);
    return WordDone;
}

int ScriptedDsp::writeWord(bool programMemory, unsigned address, unsigned value) {
    QMutexLocker locked(&lock);
    if ((programMemory ? failingProgram : failingData).contains(address))
        return WordFailed;
    // Logged before the ROM check, so a program write to ROM appears in the log though the word
    // keeps its old value.
    log << QStringLiteral("write %1 0x%2=0x%3").arg(programMemory ? "pm" : "dm").arg(address, 0, 16).arg(value, 0, 16);
    if (!programMemory || !romProgram.contains(address))
        (programMemory ? pm : dm)[address] = value;
    return WordDone;
}

// One log line for the whole block, written before any word is read; each word then takes the lock
// on its own through readWord, so the block is not read atomically.
void ScriptedDsp::readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    words->resize(count);
    {
        QMutexLocker locked(&lock);
        log << QStringLiteral("readBlock %1 0x%2 %3").arg(programMemory ? "pm" : "dm").arg(address, 0, 16).arg(count);
    }
    for (int i = 0; i < count; ++i) {
        unsigned value = 0;
        (*words)[i].status = readWord(programMemory, address + unsigned(i), &value);
        (*words)[i].value = value;
    }
}

// `words` must already hold `count` entries; it is not resized. Failed words are marked and
// skipped, and one log line follows them all.
void ScriptedDsp::writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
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

bool ScriptedDsp::loopBounds(unsigned* start, unsigned* end) {
    QMutexLocker locked(&lock);
    *start = loopStart;
    *end = loopEnd;
    return hasLoop;
}

// Logs unless failing, and answers false either way.
bool ScriptedDsp::stepGuard(bool before) {
    done(QStringLiteral("stepGuard %1").arg(before ? 1 : 0));
    return false;
}

// Example: "setBreakpoint 0x10" is checked as "setBreakpoint"; a refused operation leaves no log
// line.
bool ScriptedDsp::done(const QString& operation) {
    QMutexLocker locked(&lock);
    const QString name = operation.section(QLatin1Char(' '), 0, 0);
    if (failing.contains(name))
        return false;
    log << operation;
    return true;
}
