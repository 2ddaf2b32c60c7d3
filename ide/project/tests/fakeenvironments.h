// Environments that only publish property definitions (and note the builds
// asked of them), for the tests of the project model and its dialogs.
#pragma once

#include "morrow/component.h"

#include <QString>
#include <QStringList>

// Stands in for any component interface: queryInterface reports no interface, and references
// starts at 1 for the test's own hold, so tests can check that a project takes exactly one
// reference and gives it back.
template <typename Interface>
class FakeComponent : public Interface {
public:
    QRESULT queryInterface(const QUuid&, QUnknownInterface** out) override {
        *out = nullptr;
        return QE_NOINTERFACE;
    }
    unsigned long addRef() override { return static_cast<unsigned long>(references++); }
    unsigned long release() override { return static_cast<unsigned long>(--references); }
    int references = 1;  // the test's own
};

class FakeBuildEnvironment : public FakeComponent<IBuildEnvironment> {
public:
    explicit FakeBuildEnvironment(QString xml) : xml(std::move(xml)) {}
    bool initialise(IBuildEvents*, const QString&) override { return true; }
    void setProject(IProject*) override {}
    void compileFile(const QString&, const QString&) override {}
    bool canCompile(const QString&, const QString&) override { return false; }
    // Records each call as text, e.g. build({"A", "B"}, false) adds "build A,B" and clean({"B"})
    // adds "clean B".
    void build(const QStringList& configurations, bool rebuild) override {
        calls << QStringLiteral("%1 %2").arg(rebuild ? "rebuild" : "build", configurations.join(QLatin1Char(',')));
    }
    void clean(const QStringList& configurations) override {
        calls << QStringLiteral("clean %1").arg(configurations.join(QLatin1Char(',')));
    }
    void stop() override {}
    bool isUpToDate(const QString&) override { return true; }
    // asked counts requests for the definitions, letting tests check that a project keeps its
    // table instead of asking again.
    QString propertiesXml() override {
        ++asked;
        return xml;
    }
    QStringList changedFiles(const QString&) override { return {}; }
    QString xml;
    int asked = 0;
    QStringList calls;  // "build A,B", "rebuild A", "clean B"
};

class FakeExecutionEnvironment : public FakeComponent<IExecutionEnvironment> {
public:
    explicit FakeExecutionEnvironment(QString xml) : xml(std::move(xml)) {}
    bool initialise(IProject*, IExecutionEvents*, const QString&) override { return true; }
    bool start(bool) override { return true; }
    bool canAttach() override { return false; }
    void run() override {}
    void runTo(const QString&, int) override {}
    void stepInto(const QString&) override {}
    void stepOver(const QString&) override {}
    void pause() override {}
    void stop() override {}
    void reset() override {}
    void wakeup() override {}
    bool currentProgramLocation(QString&, int&) override { return false; }
    QString evaluate(const QString&) override { return {}; }
    _object* pythonObject() override { return nullptr; }
    int queryInteger(int) override { return 0; }
    // Returns the definitions without counting requests.
    QString propertiesXml() override { return xml; }
    QString xml;
};
