#include "morrow/app/commands/debugcommands.h"

#include "morrow/app/mainwindow.h"
#include "morrow/component.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripthooks.h"
#include "morrow/shell/applicationhooks.h"

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSignalMapper>

namespace {

const QString kDebugExtensionCommand = QStringLiteral("debugExtensionCommand");

IExecutionEnvironment* currentEnvironment(const MainWindow& window) {
    const Project* project = window.currentProject();
    return project ? project->executionEnvironment() : nullptr;
}

}  // namespace

DebugCommands::DebugCommands(MainWindow& window) : CommandArea(window), mapper_(new QSignalMapper(this)) {
    connect(mapper_, &QSignalMapper::mappedInt, &window, &MainWindow::executeDebugExtensionCommand);
}

// Commands whose work arrives with the debugger commands, the breakpoints
// and the debug windows.
MORROW_PENDING_COMMAND(DebugCommands, debugRun)
MORROW_PENDING_TOGGLE(DebugCommands, debugRun)
MORROW_PENDING_COMMAND(DebugCommands, debugAttach)
MORROW_PENDING_COMMAND(DebugCommands, debugRunToCursor)
MORROW_PENDING_COMMAND(DebugCommands, debugStepOver)
MORROW_PENDING_COMMAND(DebugCommands, debugStepInto)
MORROW_PENDING_COMMAND(DebugCommands, debugPause)
MORROW_PENDING_TOGGLE(DebugCommands, debugPause)
MORROW_PENDING_COMMAND(DebugCommands, debugStop)
MORROW_PENDING_COMMAND(DebugCommands, debugRestart)
MORROW_PENDING_TOGGLE(DebugCommands, debugRestart)
MORROW_PENDING_COMMAND(DebugCommands, debugWakeup)
MORROW_PENDING_TOGGLE(DebugCommands, debugWakeup)
MORROW_PENDING_COMMAND(DebugCommands, debugShowNext)
MORROW_PENDING_TOGGLE(DebugCommands, debugToggleRegisterWindow)
MORROW_PENDING_TOGGLE(DebugCommands, debugTogglePeripheralWindow)
MORROW_PENDING_TOGGLE(DebugCommands, debugToggleWatchWindow)
MORROW_PENDING_TOGGLE(DebugCommands, debugToggleMemoryWindow)

void DebugCommands::processorStatusChanged(IExecutionEnvironment::ProcessorStatus, IExecutionEnvironment*) {
    notImplemented("processorStatusChanged");
}
void DebugCommands::programStatusChanged(IExecutionEnvironment::ProgramStatus, IExecutionEnvironment*) {
    notImplemented("programStatusChanged");
}
void DebugCommands::pluginUpdateDebugFeedback(int) { notImplemented("pluginUpdateDebugFeedback"); }
void DebugCommands::memoryChanged() { notImplemented("memoryChanged"); }
void DebugCommands::registerChanged() { notImplemented("registerChanged"); }

// --- Several processors -------------------------------------------------------

namespace {

Project* projectOf(const ProjectWorkspace& workspace, const IExecutionEnvironment* environment) {
    for (Project* project : workspace.projects())
        if (environment && project->executionEnvironment() == environment)
            return project;
    return nullptr;
}

void fireHook(int event, Project* project) {
    if (morrow::ScriptHooks* hooks = morrow::scriptHooks())
        hooks->fire(event, project);
}

}  // namespace

QString DebugCommands::multiProcessorGroupName() {
    const ProjectWorkspace* workspace = window().projectWorkspace();
    if (!workspace || workspace->count() < 2)
        return QString();
    QStringList candidates;
    bool first = true;
    for (Project* project : workspace->projects()) {
        IExecutionEnvironment* environment = project->executionEnvironment();
        if (!environment)
            continue;
        QStringList groups;
        if (auto* support = queryComponent<IMultiProcessorSupport>(environment, IID_IMultiProcessorSupport)) {
            groups = support->processorGroups();
            support->release();
        }
        if (first)
            candidates = groups;
        else
            candidates.removeIf([&groups](const QString& name) { return !groups.contains(name); });
        first = false;
    }
    if (candidates.isEmpty())
        return QString();
    if (candidates.size() > 1)
        if (OutputWindow* output = window().outputWindow())
            output->outputLine(
                output->pageForChannel(QStringLiteral("Debug")),
                MainWindow::tr("Warning: All processors are members of multiple groups. Using group %1\n")
                    .arg(candidates.first()),
                false);
    return candidates.first();
}

void DebugCommands::breakpointHit(IExecutionEnvironment* environment) {
    ProjectWorkspace* workspace = window().projectWorkspace();
    // Pausing the others may deliver another hit; it is not handled twice.
    if (handlingBreakpoint_ || !workspace)
        return;
    handlingBreakpoint_ = true;
    Project* project = projectOf(*workspace, environment);
    if (workspace->count() > 1) {
        if (window().debugOptions()->pausesOthersOnBreakpoint(multiProcessorGroupName()))
            for (Project* other : workspace->projects()) {
                IExecutionEnvironment* each = other->executionEnvironment();
                if (!each || each == environment)
                    continue;
                each->pause();
                window().anotherProcessorStopped(each);
            }
        if (project && workspace->currentProject() != project)
            workspace->setCurrentProject(project);
    }
    fireHook(morrow::BreakpointHitEvent, project);
    handlingBreakpoint_ = false;
}

void DebugCommands::anotherProcessorStopped(IExecutionEnvironment* environment) {
    const ProjectWorkspace* workspace = window().projectWorkspace();
    if (workspace && workspace->count() > 1)
        fireHook(morrow::AnotherProcessorStoppedEvent, projectOf(*workspace, environment));
}

// --- Availability ---------------------------------------------------------------

void DebugCommands::emitAvailability(int state) {
    const bool environment = currentEnvironment(window()) != nullptr;
    auto in = [state](std::initializer_list<int> states) {
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    emit window().runAvailable(environment && in({MainWindow::Idle, MainWindow::Paused}));
    emit window().stopAvailable(environment && MainWindow::isDebugging(state));
    emit window().pauseAvailable(environment && state == MainWindow::Running);
    emit window().restartAvailable(
        environment && in({MainWindow::Idle, MainWindow::Paused, MainWindow::Finished, MainWindow::Panicked}));
    emit window().wakeupAvailable(environment && in({MainWindow::Running, MainWindow::Paused}));
    emit window().showNextAvailable(environment && in({MainWindow::Paused, MainWindow::Panicked}));
    // Attaching needs every project able to attach (no project: nothing
    // stands in the way).
    bool attach = state == MainWindow::Idle;
    const ProjectWorkspace* workspace = window().projectWorkspace();
    for (int i = 0; attach && workspace && i < workspace->count(); ++i) {
        IExecutionEnvironment* each = workspace->project(i)->executionEnvironment();
        attach = each && each->canAttach();
    }
    emit window().attachAvailable(attach);
}

// --- What the environments report -----------------------------------------------

void DebugCommands::statusInfo(const QString& text, int position, IExecutionEnvironment* environment) {
    if (!window().currentProject() || !environment)
        return;
    statusInfo_.insert(environment, {text, position});
    showStatusInfo(environment);
}

void DebugCommands::showStatusInfo(IExecutionEnvironment* environment) {
    if (environment != currentEnvironment(window()) || !statusInfo_.contains(environment))
        return;
    const auto [text, position] = statusInfo_.value(environment);
    // The labels stand in the order of positions 3, 2, 1, 0.
    if (position < 0 || position > 3)
        return;
    QLabel* label = window().statusLabels().at(3 - position);
    label->setText(QLatin1Char(' ') + text + QLatin1Char(' '));
    label->show();
}

void DebugCommands::forgetEnvironments() {
    // Their ids are not given out again: a stale name finds nothing.
    environmentIds_.clear();
    statusInfo_.clear();
    programStatus_.clear();
    processorStatus_.clear();
}

void DebugCommands::currentProjectChanged() {
    refreshBreakpointMarkers();
    IExecutionEnvironment* environment = currentEnvironment(window());
    if (!environment)
        return;
    showStatusInfo(environment);
    if (!programStatus_.contains(environment))
        return;
    switch (programStatus_.value(environment)) {
    case IExecutionEnvironment::ProgramStopped: window().setState(MainWindow::Paused); break;
    case IExecutionEnvironment::ProgramRunning:
    case IExecutionEnvironment::ProgramRunning2: window().setState(MainWindow::Running); break;
    case IExecutionEnvironment::ProgramUnknown: window().setState(MainWindow::Unknown); break;
    case IExecutionEnvironment::ProgramFinished: window().setState(MainWindow::Finished); break;
    case IExecutionEnvironment::ProgramPanicked: window().setState(MainWindow::Panicked); break;
    }
}

void DebugCommands::useErrorLookupOnDebugPage() {
    OutputWindow* output = window().outputWindow();
    if (!output)
        return;
    Project* project = window().currentProject();
    if (auto* lookup = queryComponent<IErrorLookup>(currentEnvironment(window()), IID_IErrorLookup)) {
        output->setErrorLookup(1, lookup);
        lookup->release();
        return;
    }
    const QString pattern = project ? project->properties().property(QStringLiteral("debugMatch"),
                                                                     project->currentConfiguration())
                                    : QString();
    if (pattern.isNull())
        output->setDefaultErrorPattern(1);
    else
        output->setErrorPattern(1, pattern, false);
}

void DebugCommands::updateDebugWindows(int flags) {
    // The register window (flag 2), the peripheral, watch and memory windows
    // (flag 1) and the next statement (flag 4) are refreshed here, once they
    // are there, when scripts leave updates on.
    const ProjectWorkspace* workspace = window().projectWorkspace();
    for (int i = 0; workspace && i < workspace->count(); ++i)
        if (auto* widgets = queryComponent<IWidgetList>(workspace->project(i)->executionEnvironment(),
                                                        IID_IWidgetList)) {
            widgets->update(flags);
            widgets->release();
        }
}

// --- The environments' commands and docks ---------------------------------------

void DebugCommands::updateDebugMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("debugMenu"));
    if (!menu)
        return;
    menu->setSeparatorsCollapsible(true);
    removeEntriesMarked(menu, kDebugExtensionCommand);
    const ProjectWorkspace* workspace = window().projectWorkspace();
    if (!workspace)
        return;
    int index = 0;
    for (int p = 0; p < workspace->count(); ++p) {
        const Project* project = workspace->project(p);
        auto* commands = queryComponent<IExtensionCommands>(project->executionEnvironment(), IID_IExtensionCommands);
        if (!commands)
            continue;
        const QList<ExtensionCommand> list = commands->commands();
        commands->release();
        if (!list.isEmpty()) {
            // The separator goes with the entries the next time.
            menu->addSeparator()->setData(kDebugExtensionCommand);
        }
        for (const ExtensionCommand& command : list) {
            QString text = command.menuText;
            if (workspace->count() > 1)
                text += QStringLiteral(" (%1)").arg(project->caption());
            addExtensionCommand(menu, command, text, kDebugExtensionCommand, mapper_, index++);
        }
    }
    if (QAction* disassembly = action(QStringLiteral("debugViewDisassembly"))) {
        auto* answer = queryComponent<IDisassembly>(currentEnvironment(window()), IID_IDisassembly);
        disassembly->setEnabled(answer != nullptr);
        if (answer)
            answer->release();
    }
}

void DebugCommands::executeDebugExtensionCommand(int index) {
    const ProjectWorkspace* workspace = window().projectWorkspace();
    for (int p = 0; workspace && p < workspace->count(); ++p) {
        auto* commands = queryComponent<IExtensionCommands>(workspace->project(p)->executionEnvironment(),
                                                            IID_IExtensionCommands);
        if (!commands)
            continue;
        const QList<ExtensionCommand> list = commands->commands();
        if (index < list.size()) {
            if (index >= 0 && list.at(index).enabled)
                commands->executeCommand(list.at(index).name);
            commands->release();
            return;
        }
        index -= static_cast<int>(list.size());
        commands->release();
    }
}

void DebugCommands::updateDebugWindowsMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("debugWindowsMenu"));
    if (!menu)
        return;
    QList<QAction*> leftOver = menu->actions();
    const struct {
        const char* toggle;
        const char* dock;
    } windows[] = {{"debugToggleRegisterWindow", "registerDockWindow"},
                   {"debugTogglePeripheralWindow", "peripheralDockWindow"},
                   {"debugToggleWatchWindow", "watchDockWindow"},
                   {"debugToggleMemoryWindow", "memoryDockWindow"}};
    for (const auto& each : windows) {
        QAction* toggle = action(QLatin1String(each.toggle));
        if (!toggle)
            continue;
        const QSignalBlocker blocker(toggle);
        const QDockWidget* dock = window().findChild<QDockWidget*>(QLatin1String(each.dock));
        toggle->setChecked(dock && dock->isVisible());
        toggle->setData(QVariant());
        leftOver.removeAll(toggle);
    }
    // What the last update added goes; an action of the window's own is
    // only taken out of the menu.
    for (QAction* entry : std::as_const(leftOver)) {
        menu->removeAction(entry);
        if (entry->parent() == menu)
            delete entry;
    }
    const QList<QDockWidget*> docks = window().pluginDocks();
    if (!docks.isEmpty())
        menu->addSeparator();
    for (int i = 0; i < docks.size(); ++i) {
        QAction* entry = menu->addAction(docks.at(i)->windowTitle());
        entry->setCheckable(true);
        entry->setChecked(docks.at(i)->isVisible());
        entry->setData(i);
    }
}

void DebugCommands::extensionDockWindowSelected(QAction* entry) {
    if (!entry || entry->data().typeId() != QMetaType::Int)
        return;
    const QList<QDockWidget*> docks = window().pluginDocks();
    const int index = entry->data().toInt();
    if (index >= 0 && index < docks.size())
        docks.at(index)->setVisible(!docks.at(index)->isVisible());
}
