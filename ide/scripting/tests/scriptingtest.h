// The fixture of the scripting tests: the object model over a host that
// records what scripts ask of the IDE, and the command window's
// interpreter, whose output the tests read.
#pragma once

#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/pythonhooks.h"
#include "morrow/scripting/pythoninterpreter.h"
#include "morrow/scripting/pythonoutputwindow.h"
#include "morrow/scripting/scripthost.h"
#include "morrow/shell/testing/widgettest.h"

#include <QAction>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <memory>

// Stands in for the IDE. Each action method only appends a short text to `calls`, and each query
// answers from a public field that a test sets beforehand.
class FakeScriptHost : public morrow::ScriptHost {
public:
    QWidget* window() override { return nullptr; }
    ProjectWorkspace* workspace() override { return workspaceModel; }
    // Answers null when no workspace model has been set.
    Project* currentProject() override { return workspaceModel ? workspaceModel->currentProject() : nullptr; }
    int state() override { return mainWindowState; }
    void updateDebugWindows(int flags) override { calls << QStringLiteral("update %1").arg(flags); }
    Workspace* documents() override { return registry; }
    void viewDisassembly() override { calls << QStringLiteral("disassembly"); }
    // Unknown names give null through the default argument of QHash::value.
    QAction* actionByName(const QString& name) override { return actions.value(name, nullptr); }
    void build(bool rebuild) override { calls << QStringLiteral("build %1").arg(rebuild); }
    bool openFile(const QString& path) override {
        calls << QStringLiteral("open ") + path;
        return openSucceeds;
    }
    bool closeWorkspace() override {
        calls << QStringLiteral("close");
        return closeSucceeds;
    }
    // Only the area is recorded; the widget itself is ignored.
    void dockWidget(QWidget*, int area) override { calls << QStringLiteral("dock %1").arg(area); }
    PythonOutputWindow* pythonOutputWindow() override { return &outputWindow; }
    void setPythonOutputVisible(bool visible) override { calls << QStringLiteral("output shown %1").arg(visible); }
    morrow::PythonHooks* hooks() override { return &hooksTable; }
    MacroManager* macroManager() override { return macros; }
    void debugAttach() override { calls << QStringLiteral("attach"); }
    void debugRun(bool all) override { calls << QStringLiteral("run %1").arg(all); }
    void debugPause(bool all) override { calls << QStringLiteral("pause %1").arg(all); }
    void debugRestart(bool all) override { calls << QStringLiteral("restart %1").arg(all); }
    void debugWakeup(bool all) override { calls << QStringLiteral("wakeup %1").arg(all); }
    void debugStop() override { calls << QStringLiteral("stop"); }
    void runToLine(const QString& file, int line) override {
        calls << QStringLiteral("runTo %1 %2").arg(file).arg(line);
    }
    void stepIntoFile(const QString& file) override { calls << QStringLiteral("stepInto ") + file; }
    void stepOverFile(const QString& file) override { calls << QStringLiteral("stepOver ") + file; }
    QString multiProcessorGroupName() override { return groupName; }
    int multiProcessorAction(const QString& group, int event) override {
        // A two-level lookup: a group or an event that is absent gives 0.
        return groupActions.value(group).value(event, 0);
    }
    // An environment never put in the table reads as -1, and the same holds for processorStatus.
    int programStatus(IExecutionEnvironment* environment) override { return programStatuses.value(environment, -1); }
    int processorStatus(IExecutionEnvironment* environment) override {
        return processorStatuses.value(environment, -1);
    }
    QString version() override { return QStringLiteral("3.2.1"); }
    QStringList pluginNames() override { return {QStringLiteral("dorvak"), QStringLiteral("veksim")}; }
    QString pluginVersion(const QString& name) override {
        // Only "dorvak" has a version; every other name, known or not, gets an empty string.
        return name == QLatin1String("dorvak") ? QStringLiteral("1.4") : QString();
    }
    QStringList featuresOfPlugin(const QString& name) override {
        // Any name other than "dorvak", including an unknown one, gets the one-entry {VEKSIM}
        // list.
        return name == QLatin1String("dorvak")
                   ? QStringList{QStringLiteral("{DSP-BUILD}"), QStringLiteral("{DSP-EXEC}")}
                   : QStringList{QStringLiteral("{VEKSIM}")};
    }

    ProjectWorkspace* workspaceModel = nullptr;
    Workspace* registry = nullptr;
    int mainWindowState = 0;
    bool openSucceeds = true;
    bool closeSucceeds = true;
    // The texts of the action calls, in the order they were made; tests compare the whole list.
    QStringList calls;
    QHash<QString, QAction*> actions;
    MacroManager* macros = nullptr;
    QString groupName;
    QHash<QString, QHash<int, int>> groupActions;
    QHash<IExecutionEnvironment*, int> programStatuses;
    QHash<IExecutionEnvironment*, int> processorStatuses;
    // Has no parent; the host owns it as a member, and pythonOutputWindow() hands out its address.
    PythonOutputWindow outputWindow{nullptr, "pythonOutputWindow"};
    morrow::PythonHooks hooksTable;
};

// Each test gets an object model over a FakeScriptHost and an interpreter whose signals collect
// the output, alerts and prompts.
class ScriptingTest : public WidgetTest {
protected:
    ScriptingTest() {
        // The model is given the host's address, so host_, declared before model_, must outlive
        // it.
        model_ = std::make_unique<morrow::ObjectModel>(&host_);
        interpreter_ = std::make_unique<PythonInterpreter>(nullptr, "pythonInterpreter");
        // Lines are appended without any separator, so output_ holds exactly the text that was
        // emitted, line ends included.
        QObject::connect(interpreter_.get(), &PythonInterpreter::outputLine,
                         [this](const QString& line) { output_ += line; });
        QObject::connect(interpreter_.get(), &PythonInterpreter::outputAlert,
                         [this](const QString& line) { alerts_ += line; });
        QObject::connect(interpreter_.get(), &PythonInterpreter::outputPrompt,
                         [this](const QString& line) { prompts_ << line; });
    }
    // Resets the interpreter before the model, both before host_ and dir_ go.
    ~ScriptingTest() override {
        interpreter_.reset();
        model_.reset();
    }

    // Runs a script file and answers what it printed (the "OK" of a
    // script that ran to its end left off).
    QString run(const QString& source) {
        // The counter gives each run its own file: the first call writes script1.py, the second
        // script2.py.
        const QString path = dir_.filePath(QStringLiteral("script%1.py").arg(++scripts_));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(source.toUtf8());
        file.close();
        // Cleared first, so only this run's output is returned.
        output_.clear();
        ranToEnd_ = interpreter_->runFile(path);
        QString printed = output_;
        // The trailing "OK\n" is removed only when runFile reported a run to the end. For example,
        // "Go\nOK\n" becomes "Go\n", while a failed script's output is returned unchanged.
        if (ranToEnd_ && printed.endsWith(QLatin1String("OK\n")))
            printed.chop(3);
        return printed;
    }
    // Types a line and answers what came out.
    QString type(const QString& line) {
        // Same pattern as run: clear the output, feed one line, and answer with whatever it
        // emitted.
        output_.clear();
        interpreter_->inputLine(line);
        return output_;
    }

    // Holds the scripts and forms the tests write; QTemporaryDir removes the folder when the
    // fixture goes.
    QTemporaryDir dir_;
    FakeScriptHost host_;
    std::unique_ptr<morrow::ObjectModel> model_;
    std::unique_ptr<PythonInterpreter> interpreter_;
    QString output_;
    QString alerts_;
    QStringList prompts_;
    // The result of the most recent runFile, kept for tests to inspect.
    bool ranToEnd_ = false;
    int scripts_ = 0;
};
