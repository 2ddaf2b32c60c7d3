/*
 * Debugger commands for a workspace of one or more projects, each of which may have an execution
 * environment whose optional interfaces are reached with queryComponent and given back with
 * release. Every run-like command passes through debugStart, which rebuilds if needed, programs
 * the targets and starts each environment in workspace order. The IdeState kept by the session
 * decides which commands act, and program status reports from the environments move that state.
 * Run, pause, restart and wakeup go through chooseProcessors and dispatch, which prefer the
 * multiprocessor group's own operations and otherwise act project by project, firing script hooks
 * before and after. Reports are stored in reports() and drive the status labels, the debug windows
 * and the availability signals, while the debug menus are rebuilt on each update.
 */
#include "morrow/app/commands/debugcommands.h"

#include "morrow/app/commands/commands.h"
#include "morrow/app/mainwindow.h"
#include "morrow/component.h"
#include "morrow/debugger/debugactiondialog.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/document.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripthooks.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "prompter/prompter.h"

#include <QAction>
#include <QCoreApplication>
#include <QSettings>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSignalMapper>

#include <optional>

namespace {

// Stored as the data of extension command actions and of their separators, so that updateDebugMenu
// can find and delete them on the next rebuild.
const QString kDebugExtensionCommand = QStringLiteral("debugExtensionCommand");

}  // namespace

// The mapper emits the index that addExtensionCommand gave each action, and the window passes it
// on to executeDebugExtensionCommand.
DebugCommands::DebugCommands(MainWindow& window, IdeSession& session)
    : CommandArea(window, session), mapper_(new QSignalMapper(this)) {
    connect(mapper_, &QSignalMapper::mappedInt, &window, &MainWindow::executeDebugExtensionCommand);
}

// --- The debug windows' docks ------------------------------------------------------

namespace {

// A dock that does not exist is ignored.
void showDock(MainWindow& window, MainWindow::Dock which, bool on) {
    if (auto* dock = window.dock(which))
        dock->setVisible(on);
}

}  // namespace

void DebugCommands::debugToggleRegisterWindow(bool on) { showDock(window(), MainWindow::Dock::Registers, on); }
void DebugCommands::debugTogglePeripheralWindow(bool on) { showDock(window(), MainWindow::Dock::Peripherals, on); }
void DebugCommands::debugToggleWatchWindow(bool on) { showDock(window(), MainWindow::Dock::Watches, on); }
void DebugCommands::debugToggleMemoryWindow(bool on) { showDock(window(), MainWindow::Dock::Memory, on); }

// Returns null when there is no current project or when it has no environment. Several commands
// and the availability signals treat null as meaning the debugger cannot be used.
IExecutionEnvironment* DebugCommands::currentEnvironment() const {
    const Project* project = session().currentProject();
    return project ? project->executionEnvironment() : nullptr;
}

// --- Several processors -------------------------------------------------------

namespace {

// A null environment never matches, so it always yields null.
Project* projectOf(const ProjectWorkspace& workspace, const IExecutionEnvironment* environment) {
    for (Project* project : workspace.projects())
        if (environment && project->executionEnvironment() == environment)
            return project;
    return nullptr;
}

// The projects as the workspace lists them (ProjectWorkspace::projects puts
// the current one first).
QList<Project*> inWorkspaceOrder(const ProjectWorkspace& workspace) {
    QList<Project*> projects;
    for (int i = 0; i < workspace.count(); ++i)
        projects << workspace.project(i);
    return projects;
}

void fireHook(int event, Project* project) {
    if (morrow::ScriptHooks* hooks = morrow::scriptHooks())
        hooks->fire(event, project);
}

}  // namespace

// Finds the one group shared by every project that has an environment by intersecting their
// processorGroups lists in workspace order. For example, {A, B} and {B, C} leave {B}. An
// environment without IMultiProcessorSupport contributes an empty list, which empties the result.
// With fewer than two projects, or no common group, the result is empty. When several groups
// remain, a warning goes to the Debug page and the first is used, in the first environment's
// order.
QString DebugCommands::multiProcessorGroupName() {
    const ProjectWorkspace* workspace = session().workspace();
    if (!workspace || workspace->count() < 2)
        return QString();
    QStringList candidates;
    bool first = true;
    for (Project* project : inWorkspaceOrder(*workspace)) {
        IExecutionEnvironment* environment = project->executionEnvironment();
        if (!environment)
            continue;
        QStringList groups;
        if (auto* support = queryComponent<IMultiProcessorSupport>(environment, IID_IMultiProcessorSupport)) {
            groups = support->processorGroups();
            support->release();
        }
        // The first environment's list seeds the candidates, and each later environment keeps only
        // the names it also lists.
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

// handlingBreakpoint_ guards against re-entry. With several projects, it pauses every other
// environment when the debug options say so for the group, tells the window about each one paused,
// and makes the project that hit the breakpoint current. The hook fires even when the environment
// matches no project, passing null.
void DebugCommands::breakpointHit(IExecutionEnvironment* environment) {
    ProjectWorkspace* workspace = session().workspace();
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

// Fires only when the workspace has more than one project.
void DebugCommands::anotherProcessorStopped(IExecutionEnvironment* environment) {
    const ProjectWorkspace* workspace = session().workspace();
    if (workspace && workspace->count() > 1)
        fireHook(morrow::AnotherProcessorStoppedEvent, projectOf(*workspace, environment));
}

// --- Starting, running and stopping -----------------------------------------------

namespace {

// A debug event's hooks and operations, in the order of DebugEvent (Run,
// Pause, Restart, Wakeup).
struct EventOperation {
    // Script hook event fired before the operation.
    int before;
    // Script hook event fired after the operation.
    int after;
    // Called on one environment at a time.
    void (IExecutionEnvironment::*operation)();
    // Called once on the environment that takes the whole group.
    void (IMultiProcessorSupport::*groupOperation)();
};
// operationOf indexes this table by the DebugEvent's integer value, so the rows must stay in the
// enum's order.
const EventOperation kEventOperations[] = {
    {morrow::RunStartedEvent, morrow::RunFinishedEvent, &IExecutionEnvironment::run, &IMultiProcessorSupport::groupRun},
    {morrow::PauseStartedEvent, morrow::PauseFinishedEvent, &IExecutionEnvironment::pause,
     &IMultiProcessorSupport::groupPause},
    {morrow::ResetStartedEvent, morrow::ResetFinishedEvent, &IExecutionEnvironment::reset,
     &IMultiProcessorSupport::groupRestart},
    {morrow::WakeupStartedEvent, morrow::WakeupFinishedEvent, &IExecutionEnvironment::wakeup,
     &IMultiProcessorSupport::groupWakeup},
};

const QString kTitle = QStringLiteral("Morrow");
const QString kRebuildOnRun = QStringLiteral("Build/RebuildOnRun");

void fireGlobal(int event) {
    if (morrow::ScriptHooks* hooks = morrow::scriptHooks())
        hooks->fireGlobal(event);
}

void fireWithValue(int event, Project* project, int value) {
    if (morrow::ScriptHooks* hooks = morrow::scriptHooks())
        hooks->fireWithValue(event, project, value);
}

// Maps the four DebugEvent values to rows 0 to 3 of the table.
const EventOperation& operationOf(DebugEvent event) { return kEventOperations[static_cast<int>(event)]; }

// How the environment takes the event for the group; nothing when it is in
// no group.
GroupSupports eventFlags(IExecutionEnvironment* environment, const QString& group, DebugEvent event) {
    auto* support = queryComponent<IMultiProcessorSupport>(environment, IID_IMultiProcessorSupport);
    if (!support)
        return {};
    // The plug-in answers with a raw int, which is read as GroupSupport flags.
    const int flags = support->eventFlags(group, static_cast<int>(event));
    support->release();
    return GroupSupports::fromInt(flags);
}

// Lets the plug-ins' queued reports arrive, without the user's input.
void processPendingEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1000); }

// Warnings count as on when no object model exists, whereas updates in scriptUpdatesEnabled count
// as off in that case.
bool scriptWarningsEnabled(const MainWindow& window) {
    return !window.objectModel() || window.objectModel()->uiWarningsEnabled();
}

bool scriptUpdatesEnabled(const MainWindow& window) {
    return window.objectModel() && window.objectModel()->uiUpdatesEnabled();
}

// The IDE state a program status gives while debugging; none: no change.
std::optional<IdeState> stateOfProgramStatus(int status) {
    switch (status) {
    case IExecutionEnvironment::ProgramStopped: return IdeState::Paused;
    case IExecutionEnvironment::ProgramRunning:
    // Both running codes map to the same IDE state.
    case IExecutionEnvironment::ProgramRunning2: return IdeState::Running;
    case IExecutionEnvironment::ProgramUnknown: return IdeState::Unknown;
    case IExecutionEnvironment::ProgramFinished: return IdeState::Finished;
    case IExecutionEnvironment::ProgramPanicked: return IdeState::Panicked;
    default: return std::nullopt;
    }
}

// 0, the default, means ask. 1 means always rebuild the projects that have a build environment. 2
// is stored when the user answers No and ticks don't ask again; rebuildBeforeRun then rebuilds
// nothing.
int rebuildOnRun() {
    int value = 0;
    morrow::withSettings([&value](QSettings& settings) { value = settings.value(kRebuildOnRun, 0).toInt(); });
    return value;
}

}  // namespace

// Blocks in the event loop until something moves the state away from Building, so the build or
// programmer must end by changing it.
void DebugCommands::waitWhileBuilding() {
    while (session().state() == IdeState::Building)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Returns false only on Cancel or a failed build. Under setting 0 it collects projects that are
// out of date plus projects that contain a modified open document, each once, and asks the user.
// No empties the list, so the start goes on without building.
bool DebugCommands::rebuildBeforeRun() {
    ProjectWorkspace& workspace = *session().workspace();
    BuildCommands& build = *window().commands().build;
    QList<Project*> projects;
    const int setting = rebuildOnRun();
    if (setting == 1) {
        // Projects without a build environment have nothing to rebuild and
        // must not hold the start back.
        for (Project* project : workspace.projects())
            if (project->buildEnvironment())
                projects << project;
    } else if (setting == 0) {
        for (Project* project : inWorkspaceOrder(workspace))
            if (IBuildEnvironment* environment = project->buildEnvironment();
                environment && !environment->isUpToDate(project->currentConfiguration()))
                projects << project;
        for (const Document* document : window().workspace()->documents()) {
            if (!document->isModified())
                continue;
            for (Project* project : inWorkspaceOrder(workspace))
                if (!projects.contains(project) && project->containsFile(document->path()))
                    projects << project;
        }
        if (!projects.isEmpty()) {
            QString captions;
            for (const Project* project : std::as_const(projects))
                captions += project->caption() + QLatin1Char('\n');
            const QString question =
                projects.size() == 1 ? MainWindow::tr(
                                           "The following project needs rebuilding:\n\n%1\nDo you want to rebuild the "
                                           "project before continuing?")
                                     : MainWindow::tr(
                                           "The following projects need rebuilding:\n\n%1\nDo you want to rebuild the "
                                           "projects before continuing?");
            DebugActionDialog dialog(question.arg(captions), MainWindow::tr("&Yes"), MainWindow::tr("&No"),
                                     MainWindow::tr("Cancel"), false, &window());
            dialog.setWindowTitle(kTitle);
            if (dialog.exec() == QDialog::Rejected)
                return false;
            if (dialog.dontAskAgain()) {
                // The first button, Yes, is remembered as 1 (always rebuild) and No as 2 (never).
                const int answer = dialog.result() == 0 ? 1 : 2;
                morrow::withSettings([answer](QSettings& settings) { settings.setValue(kRebuildOnRun, answer); });
            }
            if (dialog.result() != 0)
                projects.clear();
        }
    }
    if (projects.isEmpty())
        return true;
    // Clears the old result before queueing, so that lastBuildSucceeded reflects only this build.
    build.clearResult();
    build.queueBuilds(projects);
    if (OutputWindow* output = window().outputWindow())
        output->clearPage(0);
    build.runBuildQueue();
    waitWhileBuilding();
    return build.lastBuildSucceeded();
}

// Programs each project whose build environment offers IProgrammer, one at a time, in workspace
// order. Setting the state to Building makes waitWhileBuilding wait until programming ends, and
// the first failure stops the rest. Projects without a programmer are skipped.
bool DebugCommands::programProjects() {
    ProjectWorkspace& workspace = *session().workspace();
    BuildCommands& build = *window().commands().build;
    OutputWindow* output = window().outputWindow();
    for (Project* project : inWorkspaceOrder(workspace)) {
        auto* programmer = queryComponent<IProgrammer>(project->buildEnvironment(), IID_IProgrammer);
        if (programmer) {
            build.clearResult();
            if (output)
                output->displayPage(output->pageForChannel(QStringLiteral("Debug")));
            session().setState(IdeState::Building);
            programmer->program(project->currentConfiguration());
            waitWhileBuilding();
            programmer->release();
            if (!build.lastBuildSucceeded())
                return false;
        }
        processPendingEvents();
    }
    return true;
}

// Returns true at once, doing nothing, when the state is not Idle. This lets debugRun from Paused
// go straight on to dispatch. From Idle it rebuilds, programs unless attaching, and starts every
// environment in workspace order. Any failure or stop request returns the state to Idle and gives
// false.
bool DebugCommands::debugStart(bool attachOnly) {
    BuildCommands& build = *window().commands().build;
    // A build stopped before this start holds nothing back any more.
    if (build.stopRequested()) {
        // A build stopped before this start holds nothing back any more.
        build.clearResult();
        if (session().state() == IdeState::Building)
            session().setState(IdeState::Idle);
    }
    ProjectWorkspace* workspace = session().workspace();
    if (session().state() != IdeState::Idle || !workspace)
        return true;
    showOutputDock();
    if (!rebuildBeforeRun()) {
        session().setState(IdeState::Idle);
        return false;
    }
    OutputWindow* output = window().outputWindow();
    const int debugPage = output ? output->pageForChannel(QStringLiteral("Debug")) : -1;
    if (output) {
        // The pages made for other page names go with the last session.
        output->truncatePages(2);
        output->clearPage(debugPage);
    }
    // Attaching skips programming the targets.
    bool failed = !attachOnly && !programProjects();
    if (!failed) {
        session().setState(IdeState::StartingDebugger);
        fireGlobal(morrow::DebuggerStartedEvent);
    }
    // The group is worked out once, and only when the start has not already failed.
    const QString group = failed ? QString() : multiProcessorGroupName();
    const QList<Project*> projects = inWorkspaceOrder(*workspace);
    for (int i = 0; !failed && i < projects.size(); ++i) {
        Project* project = projects.at(i);
        auto say = [output, debugPage](const QString& text) {
            if (output)
                output->outputLine(debugPage, text, false);
        };
        say(MainWindow::tr("Initialising execution environment for project '%1'\n").arg(project->caption()));
        IExecutionEnvironment* environment = project->executionEnvironment();
        if (!environment) {
            say(MainWindow::tr("No execution environment available for project '%1'\n").arg(project->caption()));
            failed = true;
            break;
        }
        // After a stop request the remaining environments are not started, and the check after the
        // loop returns false.
        if (!build.stopRequested()) {
            if (auto* support = queryComponent<IMultiProcessorSupport>(environment, IID_IMultiProcessorSupport)) {
                // The stop-all behaviour is set only when all projects share a group.
                if (!group.isEmpty())
                    support->setBehaviour(window().debugOptions()->stopsAllOnBreakpoint(group));
                support->release();
            }
            if (output)
                output->displayPage(debugPage);
            failed = !environment->start(attachOnly);
        }
        // No message box appears when the user asked to stop or when scripts have turned UI
        // warnings off.
        if (failed && !build.stopRequested() && scriptWarningsEnabled(window()))
            prompter::information(
                &window(), kTitle,
                MainWindow::tr("Cannot start debugger.\n\nPlease see Debug Output window for details."));
        processPendingEvents();
    }
    // Repopulated whether or not the start succeeded.
    if (MultiPeripheralWidget* peripherals = window().peripheralWidget())
        peripherals->repopulate();
    if (failed || build.stopRequested()) {
        session().setState(IdeState::Idle);
        return false;
    }
    return true;
}

// A single project always gives Current without consulting the options. Otherwise the stored
// choice for the group and event is used. Ask becomes All when askAssumesAll is set, and otherwise
// the user is asked. None means the command is dropped.
ProcessorChoice DebugCommands::chooseProcessors(DebugEvent event, bool askAssumesAll) {
    const ProjectWorkspace* workspace = session().workspace();
    if (!workspace || workspace->count() < 2)
        return ProcessorChoice::Current;
    const QString group = multiProcessorGroupName();
    // The debug options store the choices under the same numbers.
    const auto choice = static_cast<ProcessorChoice>(window().debugOptions()->action(group, static_cast<int>(event)));
    if (choice != ProcessorChoice::Ask)
        return choice;
    if (askAssumesAll)
        return ProcessorChoice::All;
    return static_cast<ProcessorChoice>(window().debugOptions()->askAction(group, static_cast<int>(event), &window()));
}

// Runs the hooks and the operation for one project. A null project, or one without an environment,
// does nothing and fires no hooks.
void DebugCommands::perform(DebugEvent event, Project* project) {
    IExecutionEnvironment* environment = project ? project->executionEnvironment() : nullptr;
    if (!environment)
        return;
    const EventOperation& operation = operationOf(event);
    fireHook(operation.before, project);
    (environment->*operation.operation)();
    fireHook(operation.after, project);
}

// Returns true only when the group itself took the event, so that dispatch can fall back
// otherwise. For Current, it picks the first project, in the order projects() gives, whose
// environment can act alone. For All, the before hooks fire for every project with an environment,
// then one environment runs the group operation or each OneByOne environment runs it, and then the
// after hooks fire.
bool DebugCommands::dispatchToGroup(const QString& group, DebugEvent event, ProcessorChoice choice) {
    const ProjectWorkspace* workspace = session().workspace();
    if (group.isEmpty() || !workspace)
        return false;
    const EventOperation& operation = operationOf(event);
    if (choice == ProcessorChoice::Current) {
        for (Project* project : workspace->projects())
            if (eventFlags(project->executionEnvironment(), group, event).testFlag(GroupSupport::CurrentAlone)) {
                perform(event, project);
                return true;
            }
        return false;
    }
    if (choice != ProcessorChoice::All)
        return false;
    const QList<Project*> projects = inWorkspaceOrder(*workspace);
    for (Project* project : projects)
        if (project->executionEnvironment())
            fireHook(operation.before, project);
    bool handled = false;
    const auto support = GroupSupports::fromInt(window().debugOptions()->eventSupport(group, static_cast<int>(event)));
    // AllAtOnce is checked first, so it wins when the options allow both.
    if (support.testFlag(GroupSupport::AllAtOnce)) {
        // One environment takes the whole group at once.
        for (Project* project : workspace->projects()) {
            IExecutionEnvironment* environment = project->executionEnvironment();
            // eventFlags is empty for an environment without IMultiProcessorSupport, so multi is
            // non-null past this check.
            if (!eventFlags(environment, group, event).testFlag(GroupSupport::AllAtOnce))
                continue;
            auto* multi = queryComponent<IMultiProcessorSupport>(environment, IID_IMultiProcessorSupport);
            (multi->*operation.groupOperation)();
            multi->release();
            handled = true;
            break;
        }
    } else if (support.testFlag(GroupSupport::OneByOne)) {
        for (Project* project : projects) {
            IExecutionEnvironment* environment = project->executionEnvironment();
            if (eventFlags(environment, group, event).testFlag(GroupSupport::OneByOne)) {
                (environment->*operation.operation)();
                handled = true;
            }
        }
    }
    for (Project* project : projects)
        if (project->executionEnvironment())
            fireHook(operation.after, project);
    return handled;
}

// After a group fallback, Current acts on the current project and All on every project in
// workspace order. Any other choice does nothing.
void DebugCommands::dispatch(DebugEvent event, ProcessorChoice choice) {
    if (dispatchToGroup(multiProcessorGroupName(), event, choice))
        return;
    if (choice == ProcessorChoice::Current) {
        perform(event, session().currentProject());
    } else if (choice == ProcessorChoice::All) {
        if (const ProjectWorkspace* workspace = session().workspace())
            for (Project* project : inWorkspaceOrder(*workspace))
                perform(event, project);
    }
}

// These slots pass false, so a stored Ask choice shows the question to the user.
void DebugCommands::debugRun() { debugRun(false); }
void DebugCommands::debugPause() { debugPause(false); }
void DebugCommands::debugRestart() { debugRestart(false); }
void DebugCommands::debugWakeup() { debugWakeup(false); }

// The state becomes Running before the event is dispatched.
void DebugCommands::debugRun(bool askAssumesAll) {
    const IdeState state = session().state();
    if ((state != IdeState::Idle && state != IdeState::Paused) || !debugStart(false))
        return;
    const ProcessorChoice choice = chooseProcessors(DebugEvent::Run, askAssumesAll);
    if (choice == ProcessorChoice::None)
        return;
    session().setState(IdeState::Running);
    dispatch(DebugEvent::Run, choice);
}

// Needs a current project and every project able to attach. It starts with attachOnly, which skips
// rebuilding nothing but does skip programming.
void DebugCommands::debugAttach() {
    ProjectWorkspace* workspace = session().workspace();
    Project* project = session().currentProject();
    if (!workspace || !project || session().state() != IdeState::Idle)
        return;
    for (const Project* each : inWorkspaceOrder(*workspace))
        if (!each->executionEnvironment() || !each->executionEnvironment()->canAttach())
            return;
    if (!debugStart(true))
        return;
    // The state stays 3 until the environment reports the program's status.
    fireHook(morrow::AttachStartedEvent, project);
    fireHook(morrow::AttachFinishedEvent, project);
}

// Unlike run, restart is also allowed after the program has finished or panicked, and it leaves
// the state at Paused.
void DebugCommands::debugRestart(bool askAssumesAll) {
    const IdeState state = session().state();
    if (!currentEnvironment() || (state != IdeState::Idle && state != IdeState::Paused && state != IdeState::Finished &&
                                  state != IdeState::Panicked))
        return;
    if (!debugStart(false))
        return;
    const ProcessorChoice choice = chooseProcessors(DebugEvent::Restart, askAssumesAll);
    if (choice == ProcessorChoice::None)
        return;
    dispatch(DebugEvent::Restart, choice);
    session().setState(IdeState::Paused);
}

// The state is not changed here; programStatusChanged sets it from the status the environments
// report.
void DebugCommands::debugPause(bool askAssumesAll) {
    if (session().state() != IdeState::Running)
        return;
    const ProcessorChoice choice = chooseProcessors(DebugEvent::Pause, askAssumesAll);
    if (choice != ProcessorChoice::None)
        dispatch(DebugEvent::Pause, choice);
}

void DebugCommands::debugWakeup(bool askAssumesAll) {
    const IdeState state = session().state();
    if (state != IdeState::Running && state != IdeState::Paused)
        return;
    const ProcessorChoice choice = chooseProcessors(DebugEvent::Wakeup, askAssumesAll);
    if (choice != ProcessorChoice::None)
        dispatch(DebugEvent::Wakeup, choice);
}

// Path of the active document relative to the current project, or empty when either is missing.
QString DebugCommands::activeFileOfProject() const {
    const Project* project = session().currentProject();
    const Document* document = window().viewManager()->activeDocument();
    return project && document ? project->relativeFilePath(document->path()) : QString();
}

void DebugCommands::debugRunToCursor() {
    const IdeState state = session().state();
    if (state != IdeState::Idle && state != IdeState::Paused)
        return;
    View* view = window().viewManager()->activeView();
    if (!viewInterface<IViewWithMarkers>(view, "IViewWithMarkers"))
        return;
    int line = 0;
    if (auto* navigation = viewInterface<ITextNavigation>(view, "ITextNavigation")) {
        int column = 0;
        navigation->cursorPosition(line, column);
        ++line;
    }
    runToLine(activeFileOfProject(), line);
}

void DebugCommands::debugStepOver() {
    const IdeState state = session().state();
    if (state == IdeState::Idle || state == IdeState::Paused)
        stepOverFile(activeFileOfProject());
}

void DebugCommands::debugStepInto() {
    const IdeState state = session().state();
    if (state == IdeState::Idle || state == IdeState::Paused)
        stepIntoFile(activeFileOfProject());
}

// Starts the debugger if it is idle, then acts on the current project's environment only, setting
// the state to Running before the hooks. The callers' lambdas capture file by reference, which
// works because they are called before stepCurrent returns.
void DebugCommands::stepCurrent(int before, int after, const std::function<void(IExecutionEnvironment*)>& operation) {
    if (!debugStart(false))
        return;
    Project* project = session().currentProject();
    IExecutionEnvironment* environment = project ? project->executionEnvironment() : nullptr;
    if (!environment)
        return;
    session().setState(IdeState::Running);
    fireHook(before, project);
    operation(environment);
    fireHook(after, project);
}

void DebugCommands::runToLine(const QString& file, int line) {
    stepCurrent(morrow::RunToStartedEvent, morrow::RunToFinishedEvent,
                [&file, line](IExecutionEnvironment* environment) { environment->runTo(file, line); });
}

void DebugCommands::stepOverFile(const QString& file) {
    stepCurrent(morrow::StepOverStartedEvent, morrow::StepOverFinishedEvent,
                [&file](IExecutionEnvironment* environment) { environment->stepOver(file); });
}

void DebugCommands::stepIntoFile(const QString& file) {
    stepCurrent(morrow::StepIntoStartedEvent, morrow::StepIntoFinishedEvent,
                [&file](IExecutionEnvironment* environment) { environment->stepInto(file); });
}

void DebugCommands::debugStop() {
    // Stored reports are dropped even when nothing else happens.
    reports().forgetReports();
    const ProjectWorkspace* workspace = session().workspace();
    if (!workspace || !currentEnvironment() || !IdeSession::isDebugging(session().state()))
        return;
    // Every environment is stopped in workspace order, each between its own hooks, before the
    // state goes back to Idle.
    for (Project* project : inWorkspaceOrder(*workspace))
        if (IExecutionEnvironment* environment = project->executionEnvironment()) {
            fireHook(morrow::StopStartedEvent, project);
            environment->stop();
            fireHook(morrow::StopFinishedEvent, project);
        }
    session().setState(IdeState::Idle);
    fireGlobal(morrow::DebuggerStoppedEvent);
}

// --- What the environments report about the program ----------------------------

void DebugCommands::programStatusChanged(IExecutionEnvironment::ProgramStatus status,
                                         IExecutionEnvironment* environment) {
    // The status is recorded for every environment. The IDE state follows it only for the current
    // project's environment, and only while starting or debugging.
    reports().reportProgramStatus(environment, status);
    const IdeState state = session().state();
    if (environment && environment == currentEnvironment() &&
        (state == IdeState::StartingDebugger || IdeSession::isDebugging(state))) {
        if (const std::optional<IdeState> next = stateOfProgramStatus(status))
            session().setState(*next);
    }
    if (const ProjectWorkspace* workspace = session().workspace())
        fireWithValue(morrow::ProgramStatusChangedEvent, projectOf(*workspace, environment), status);
}

// Gives -1 when the environment has reported nothing.
int DebugCommands::programStatusOf(IExecutionEnvironment* environment) const {
    const std::optional<IExecutionEnvironment::ProgramStatus> status = reports().programStatus(environment);
    return status ? int(*status) : -1;
}

int DebugCommands::processorStatusOf(IExecutionEnvironment* environment) const {
    const std::optional<IExecutionEnvironment::ProcessorStatus> status = reports().processorStatus(environment);
    return status ? int(*status) : -1;
}

void DebugCommands::processorStatusChanged(IExecutionEnvironment::ProcessorStatus status,
                                           IExecutionEnvironment* environment) {
    reports().reportProcessorStatus(environment, status);
    if (const ProjectWorkspace* workspace = session().workspace())
        fireWithValue(morrow::ProcessorStatusChangedEvent, projectOf(*workspace, environment), status);
}

// handlingFeedback_ stops a refresh from re-entering itself. The debug windows are refreshed only
// when the object model allows UI updates.
void DebugCommands::pluginUpdateDebugFeedback(int flags) {
    if (handlingFeedback_)
        return;
    handlingFeedback_ = true;
    const auto refresh = DebugRefreshes::fromInt(flags);
    if ((refresh & kEveryDebugWindow) && scriptUpdatesEnabled(window()))
        updateDebugWindows(refresh & kEveryDebugWindow);
    if (refresh.testFlag(DebugRefresh::AlternateLocation))
        showAlternateLocation();
    handlingFeedback_ = false;
}

void DebugCommands::memoryChanged() {
    if (scriptUpdatesEnabled(window()))
        updateDebugWindows(DebugRefresh::Memory);
}

void DebugCommands::registerChanged() {
    if (scriptUpdatesEnabled(window()))
        updateDebugWindows(DebugRefresh::Registers);
}

// --- Availability ---------------------------------------------------------------

void DebugCommands::emitAvailability(IdeState state) {
    // Each signal except attach needs a current environment and then depends only on the state.
    const bool environment = currentEnvironment() != nullptr;
    auto in = [state](std::initializer_list<IdeState> states) {
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    emit window().runAvailable(environment && in({IdeState::Idle, IdeState::Paused}));
    emit window().stopAvailable(environment && IdeSession::isDebugging(state));
    emit window().pauseAvailable(environment && state == IdeState::Running);
    emit window().restartAvailable(environment &&
                                   in({IdeState::Idle, IdeState::Paused, IdeState::Finished, IdeState::Panicked}));
    emit window().wakeupAvailable(environment && in({IdeState::Running, IdeState::Paused}));
    emit window().showNextAvailable(environment && in({IdeState::Paused, IdeState::Panicked}));
    // Attaching needs every project able to attach (no project: nothing
    // stands in the way).
    bool attach = state == IdeState::Idle;
    const ProjectWorkspace* workspace = session().workspace();
    for (int i = 0; attach && workspace && i < workspace->count(); ++i) {
        IExecutionEnvironment* each = workspace->project(i)->executionEnvironment();
        attach = each && each->canAttach();
    }
    emit window().attachAvailable(attach);
}

// --- What the environments report -----------------------------------------------

void DebugCommands::statusInfo(const QString& text, int position, IExecutionEnvironment* environment) {
    if (!session().currentProject() || !environment)
        return;
    reports().reportStatusText(environment, text, position);
    showStatusInfo(environment);
}

void DebugCommands::showStatusInfo(IExecutionEnvironment* environment) {
    const std::optional<DebugSession::StatusText> status = reports().statusText(environment);
    if (environment != currentEnvironment() || !status)
        return;
    const auto& [text, position] = *status;
    // The labels stand in the order of positions 3, 2, 1, 0.
    if (position < 0 || position > 3)
        return;
    // Position 0 selects the last label, at index 3.
    QLabel* label = window().statusLabels().at(3 - position);
    label->setText(QLatin1Char(' ') + text + QLatin1Char(' '));
    label->show();
}

void DebugCommands::forgetEnvironments() {
    // Their ids are not given out again: a stale name finds nothing.
    reports().forgetEnvironments();
}

// After the markers are refreshed, the new current environment's stored status text and program
// status are restored. Switching projects therefore shows that processor's state.
void DebugCommands::currentProjectChanged() {
    refreshBreakpointMarkers();
    IExecutionEnvironment* environment = currentEnvironment();
    if (!environment)
        return;
    showStatusInfo(environment);
    const std::optional<IExecutionEnvironment::ProgramStatus> status = reports().programStatus(environment);
    if (!status)
        return;
    if (const std::optional<IdeState> state = stateOfProgramStatus(*status))
        session().setState(*state);
}

// Configures error matching on page 1: the environment's own IErrorLookup if it has one, otherwise
// the project's debugMatch property. A null pattern selects the default pattern, while an empty
// but non-null one is passed on as given.
void DebugCommands::useErrorLookupOnDebugPage() {
    OutputWindow* output = window().outputWindow();
    if (!output)
        return;
    Project* project = session().currentProject();
    if (auto* lookup = queryComponent<IErrorLookup>(currentEnvironment(), IID_IErrorLookup)) {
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

void DebugCommands::updateDebugWindows(DebugRefreshes refresh) {
    // Only what the user sees reads the target again.
    auto refreshWidget = [](MultiWidget* widget) {
        if (widget && widget->isVisible())
            widget->update();
    };
    // Register refreshes go to the register widget, and memory refreshes to the peripheral, watch
    // and memory windows.
    if (refresh.testFlag(DebugRefresh::Registers))
        refreshWidget(window().registerWidget());
    if (refresh.testFlag(DebugRefresh::Memory)) {
        refreshWidget(window().peripheralWidget());
        refreshWidget(window().watchWindow());
        refreshWidget(window().memoryWindow());
    }
    if (refresh.testFlag(DebugRefresh::NextStatement))
        showNextStatement(false);
    // Every environment's own widget list receives the raw flags, even for projects that are not
    // current.
    const ProjectWorkspace* workspace = session().workspace();
    for (int i = 0; workspace && i < workspace->count(); ++i)
        if (auto* widgets = queryComponent<IWidgetList>(workspace->project(i)->executionEnvironment(),
                                                        IID_IWidgetList)) {
            widgets->update(refresh.toInt());
            widgets->release();
        }
    setLocationMarkers();
}

// --- The environments' commands and docks ---------------------------------------

void DebugCommands::updateDebugMenu() {
    // Old extension entries go first, and the list is then rebuilt. index runs across all projects
    // in workspace order, which is the walk executeDebugExtensionCommand repeats to find an entry.
    // The project caption is appended only when the workspace has more than one project.
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("debugMenu"));
    if (!menu)
        return;
    menu->setSeparatorsCollapsible(true);
    removeEntriesMarked(menu, kDebugExtensionCommand);
    const ProjectWorkspace* workspace = session().workspace();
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
    // Disassembly is enabled exactly when the current environment offers IDisassembly.
    if (QAction* disassembly = action(QStringLiteral("debugViewDisassembly"))) {
        auto* answer = queryComponent<IDisassembly>(currentEnvironment(), IID_IDisassembly);
        disassembly->setEnabled(answer != nullptr);
        if (answer)
            answer->release();
    }
}

// Walks the projects in the same order as updateDebugMenu, subtracting each project's command
// count. With lists of 3 and 2, index 4 becomes entry 1 of the second project. Disabled or
// negative entries do nothing.
void DebugCommands::executeDebugExtensionCommand(int index) {
    const ProjectWorkspace* workspace = session().workspace();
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

// Syncs the four toggle actions with their docks and removes everything else from the menu. It
// then appends one checkable entry per plug-in dock, with the dock's index as int data for
// extensionDockWindowSelected. The separator and entries added here belong to the menu, so the
// next call deletes them.
void DebugCommands::updateDebugWindowsMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("debugWindowsMenu"));
    if (!menu)
        return;
    QList<QAction*> leftOver = menu->actions();
    const struct {
        const char* toggle;
        MainWindow::Dock dock;
    } windows[] = {{"debugToggleRegisterWindow", MainWindow::Dock::Registers},
                   {"debugTogglePeripheralWindow", MainWindow::Dock::Peripherals},
                   {"debugToggleWatchWindow", MainWindow::Dock::Watches},
                   {"debugToggleMemoryWindow", MainWindow::Dock::Memory}};
    for (const auto& each : windows) {
        QAction* toggle = action(QLatin1String(each.toggle));
        if (!toggle)
            continue;
        // Blocking signals keeps setChecked from firing the toggle slot, which would show or hide
        // the dock.
        const QSignalBlocker blocker(toggle);
        const QDockWidget* dock = window().dock(each.dock);
        toggle->setChecked(dock && dock->isVisible());
        // Cleared data keeps extensionDockWindowSelected, which acts only on int data, from
        // treating a toggle as a plug-in dock.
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

// The index is checked against the current dock list before that dock's visibility is flipped.
void DebugCommands::extensionDockWindowSelected(QAction* entry) {
    if (!entry || entry->data().typeId() != QMetaType::Int)
        return;
    const QList<QDockWidget*> docks = window().pluginDocks();
    const int index = entry->data().toInt();
    if (index >= 0 && index < docks.size())
        docks.at(index)->setVisible(!docks.at(index)->isVisible());
}
