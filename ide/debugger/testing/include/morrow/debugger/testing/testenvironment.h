// An execution environment for the debugger's tests: the breakpoint,
// disassembly and multi-processor interfaces over plain data the test fills
// in, a log of every call made through them, the statuses the test chooses,
// and a count of the references handed out.  The test owns the object (it
// is never deleted by a release) and holds the first reference; when the
// code under test has released everything it took, references() is 1 again.
#pragma once

#include "morrow/interfaces.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace debugtest {

class TestEnvironment : public IExecutionEnvironment,
                        public IBreakpoints,
                        public IDisassembly,
                        public IMultiProcessorSupport {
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

    int references() const { return references_; }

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

private:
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
