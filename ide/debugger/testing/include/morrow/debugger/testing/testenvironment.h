// An execution environment for the debugger's tests: the breakpoint,
// disassembly and multi-processor interfaces over plain data the test fills
// in, a log of every call made through them, the statuses the test chooses,
// and a count of the references handed out.  The test owns the object (it
// is never deleted by a release) and holds the first reference; when the
// code under test has released everything it took, references() is 1 again.
#pragma once

#include "morrow/interfaces.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace debugtest {

class TestEnvironment : public IExecutionEnvironment,
                        public IBreakpoints,
                        public IDisassembly,
                        public IMultiProcessorSupport,
                        public IMemory,
                        public IRegisters,
                        public IPeripherals,
                        public IDebugSessionEnd {
public:
    TestEnvironment();
    virtual ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    // What the environment offers.  Interfaces left out answer
    // QE_NOINTERFACE.
    QSet<QUuid> offered;
    // Every call through the interfaces below, one line each, such as
    // "setBreakpoint(main.c, 12, 1)".
    QStringList calls;

    // Breakpoints: the list handed out and kept in step with setBreakpoint
    // (state 0 removes, any other sets or changes); setBreakpoint answers
    // setStatus and changes nothing when it is not 0.
    QList<BreakpointEntry> breakpointList;
    int setStatus = 0;
    // Disassembly: lines and address units per line.
    unsigned lines = 0x100;
    unsigned stride = 1;
    // Multi-processor support: the groups and the flags per group and event
    // (0 when absent).
    QStringList groups;
    QMap<QString, QMap<int, int>> support;
    bool stopAllOnBreakpoint = false;
    // Expressions: evaluate answers the value of a name in this map, or
    // a message for a name not in it; "name=value" stores the value.
    QMap<QString, QString> values;

    // Memory: the regions listed and the contents of every address unit
    // by space and address (0 where never written).  A byte-addressed
    // region's unit holds a byte; a word-addressed one's a word of the
    // region's narrowest mode.  Addresses in `unreadable` answer
    // MemoryFailed.  Each memory call waits `callDelayMs` first, as a link
    // to a chip does.
    QList<MemoryRegion> regions;
    QHash<quint64, quint32> memory;
    QSet<quint64> unreadable;
    int callDelayMs = 0;
    int blockReads = 0;
    int singleReads = 0;
    quint32 unit(int space, quint32 address) const { return memory.value(key(space, address)); }
    void setUnit(int space, quint32 address, quint32 value) { memory[key(space, address)] = value; }
    // The DSP's map of program and data memories (word-addressed) followed
    // by a byte-addressed, a big-endian and a read-only region.
    static QList<MemoryRegion> dspRegions();

    // Registers: the list handed out, each register's 32-bit parts, and
    // the status a read or write of (name, part) answers when not 0.
    QList<RegisterDescription> registerList;
    QMap<QString, QList<quint32>> registerValues;
    QMap<QPair<QString, int>, int> registerStatus;
    // A 24-bit accumulator, a 56-bit one in a group and a flags register.
    static QList<RegisterDescription> dspRegisters();

    // Peripherals: the description handed out.
    QString peripheralDescription;

    // Why the debugging session ended (IDebugSessionEnd; empty: it has not).
    QString endCause;

    int references() const { return references_; }

    // IDebugSessionEnd
    QString sessionEndCause() override { return endCause; }

    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override;
    unsigned long release() override;

    // IExecutionEnvironment
    bool initialise(IProject* project, IExecutionEvents* events, const QString& option) override;
    bool start(bool attachOnly) override;
    bool canAttach() override;
    void run() override;
    void runTo(const QString& file, int line) override;
    void stepInto(const QString& file) override;
    void stepOver(const QString& file) override;
    void pause() override;
    void stop() override;
    void reset() override;
    void wakeup() override;
    bool currentProgramLocation(QString& file, int& line) override;
    QString evaluate(const QString& expression) override;
    _object* pythonObject() override;
    int queryInteger(int what) override;
    QString propertiesXml() override;

    // IBreakpoints
    QList<BreakpointEntry> breakpoints() override;
    int setBreakpoint(const QString& file, int line, int requestedState) override;

    // IDisassembly
    void range(unsigned* size, unsigned* paragraphSize) override;
    QString paragraphText(unsigned address) override;
    QStringList paragraphLines(unsigned address) override;

    // IMultiProcessorSupport
    QStringList processorGroups() override;
    int eventSupport(const QString& group, int event) override;
    int eventFlags(const QString& group, int event) override;
    void groupRun() override;
    void groupPause() override;
    void groupRestart() override;
    void groupWakeup() override;
    void setBehaviour(bool stopAll) override;

    // IMemory
    QList<MemoryRegion> memoryRegions() override;
    int readMemory(int space, int mode, unsigned address, unsigned* value) override;
    int writeMemory(int space, int mode, unsigned address, unsigned value, int flag) override;
    void readMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer) override;
    void writeMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer, int flag) override;

    // IRegisters
    QList<RegisterDescription> registers() override;
    int readRegister(const QString& name, quint32* value, int part) override;
    int writeRegister(const QString& name, quint32 value, int part) override;
    void readRegisters(QMap<QString, quint32>& values) override;

    // IPeripherals
    QString description() override { return peripheralDescription; }

    // IMemory and IRegisters
    void setVerify(bool verify) override { verify_ = verify; }
    bool verify() override { return verify_; }

private:
    static quint64 key(int space, quint32 address) { return (quint64(quint32(space)) << 32) | address; }
    const MemoryRegion* regionOf(int space, quint32 address) const;
    int readCell(int space, int mode, quint32 address, quint32* value);
    int writeCell(int space, int mode, quint32 address, quint32 value);
    void wait() const;

    bool verify_ = false;
    int references_ = 1;
};

// A plug-in feature object of some type and name that answers
// IExecutionEnvironment with its environment (when it has one and is of
// the execution environment type).  Owned and counted like the environment.
class TestExtension : public IExtension {
public:
    TestExtension(int type, QString name, TestEnvironment* environment);
    virtual ~TestExtension();

    int references() const { return references_; }

    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override;
    unsigned long release() override;
    int type() const override { return type_; }
    QString name() const override { return name_; }

private:
    int type_;
    QString name_;
    TestEnvironment* environment_;
    int references_ = 1;
};

// One breakpoint record at a file and line in a state.
BreakpointEntry breakpointAt(const QString& file, int line, int state);

}  // namespace debugtest
