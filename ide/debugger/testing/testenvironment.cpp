#include "morrow/debugger/testing/testenvironment.h"

namespace debugtest {

TestEnvironment::TestEnvironment()
    : offered{IID_IExecutionEnvironment, IID_IBreakpoints, IID_IDisassembly, IID_IMultiProcessorSupport} {}

TestEnvironment::~TestEnvironment() = default;

QRESULT TestEnvironment::queryInterface(const QUuid& id, QUnknownInterface** out) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || (id == IID_IExecutionEnvironment && offered.contains(id)))
        *out = static_cast<IExecutionEnvironment*>(this);
    else if (id == IID_IBreakpoints && offered.contains(id))
        *out = static_cast<IBreakpoints*>(this);
    else if (id == IID_IDisassembly && offered.contains(id))
        *out = static_cast<IDisassembly*>(this);
    else if (id == IID_IMultiProcessorSupport && offered.contains(id))
        *out = static_cast<IMultiProcessorSupport*>(this);
    if (!*out)
        return QE_NOINTERFACE;
    addRef();
    return QS_OK;
}

unsigned long TestEnvironment::addRef() { return static_cast<unsigned long>(references_++); }
unsigned long TestEnvironment::release() { return static_cast<unsigned long>(--references_); }

bool TestEnvironment::initialise(IProject*, IExecutionEvents*, const QString&) { return true; }
bool TestEnvironment::start(bool) { return true; }
bool TestEnvironment::canAttach() { return false; }
void TestEnvironment::run() { calls << QStringLiteral("run()"); }
void TestEnvironment::runTo(const QString&, int) {}
void TestEnvironment::stepInto(const QString&) {}
void TestEnvironment::stepOver(const QString&) {}
void TestEnvironment::pause() { calls << QStringLiteral("pause()"); }
void TestEnvironment::stop() {}
void TestEnvironment::reset() {}
void TestEnvironment::wakeup() {}
bool TestEnvironment::currentProgramLocation(QString&, int&) { return false; }
QString TestEnvironment::evaluate(const QString& expression) {
    calls << QStringLiteral("evaluate(%1)").arg(expression);
    const int assignment = expression.indexOf(QLatin1Char('='));
    if (assignment < 0)
        return values.value(expression, QStringLiteral("No symbol \"%1\"").arg(expression));
    values[expression.left(assignment)] = expression.mid(assignment + 1);
    return expression.mid(assignment + 1);
}
_object* TestEnvironment::pythonObject() { return nullptr; }
int TestEnvironment::queryInteger(int) { return 0; }
QString TestEnvironment::propertiesXml() { return QString(); }

QList<BreakpointEntry> TestEnvironment::breakpoints() {
    calls << QStringLiteral("breakpoints()");
    return breakpointList;
}

int TestEnvironment::setBreakpoint(const QString& file, int line, int requestedState) {
    calls << QStringLiteral("setBreakpoint(%1, %2, %3)").arg(file).arg(line).arg(requestedState);
    if (setStatus != 0)
        return setStatus;
    const QPair<QString, int> location(file, line);
    for (int i = 0; i < breakpointList.size(); ++i) {
        if (breakpointList.at(i).locations.value(0) != location)
            continue;
        if (requestedState == 0)
            breakpointList.removeAt(i);
        else
            breakpointList[i].requestedState = breakpointList[i].actualState = requestedState;
        return 0;
    }
    if (requestedState != 0)
        breakpointList.append(breakpointAt(file, line, requestedState));
    return 0;
}

void TestEnvironment::range(unsigned* size, unsigned* paragraphSize) {
    calls << QStringLiteral("range()");
    if (size)
        *size = lines;
    if (paragraphSize)
        *paragraphSize = stride;
}

QString TestEnvironment::paragraphText(unsigned address) { return QStringLiteral("%1:").arg(address, 0, 16); }
QStringList TestEnvironment::paragraphLines(unsigned address) { return {paragraphText(address)}; }

QStringList TestEnvironment::processorGroups() { return groups; }
int TestEnvironment::eventSupport(const QString& group, int event) { return support.value(group).value(event, 0); }
int TestEnvironment::eventFlags(const QString& group, int event) { return eventSupport(group, event); }
void TestEnvironment::groupRun() { calls << QStringLiteral("groupRun()"); }
void TestEnvironment::groupPause() { calls << QStringLiteral("groupPause()"); }
void TestEnvironment::groupRestart() { calls << QStringLiteral("groupRestart()"); }
void TestEnvironment::groupWakeup() { calls << QStringLiteral("groupWakeup()"); }
void TestEnvironment::setBehaviour(bool stopAll) {
    calls << QStringLiteral("setBehaviour(%1)").arg(stopAll ? "true" : "false");
    stopAllOnBreakpoint = stopAll;
}

TestExtension::TestExtension(int type, QString name, TestEnvironment* environment)
    : type_(type), name_(std::move(name)), environment_(environment) {}

TestExtension::~TestExtension() = default;

QRESULT TestExtension::queryInterface(const QUuid& id, QUnknownInterface** out) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || id == IID_IExtension) {
        *out = this;
        addRef();
        return QS_OK;
    }
    if (id == IID_IExecutionEnvironment && environment_ && type_ == ExecutionEnvironmentExtension)
        return environment_->queryInterface(id, out);
    return QE_NOINTERFACE;
}

unsigned long TestExtension::addRef() { return static_cast<unsigned long>(references_++); }
unsigned long TestExtension::release() { return static_cast<unsigned long>(--references_); }

BreakpointEntry breakpointAt(const QString& file, int line, int state) {
    BreakpointEntry entry;
    entry.locations.append({file, line});
    entry.requestedState = entry.actualState = state;
    return entry;
}

}  // namespace debugtest
