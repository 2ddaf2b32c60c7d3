// The Debug menu: running and stepping the projects' execution
// environments, breakpoints and disassembly, the debug windows, and the
// environments' own commands and docks.  What each environment last
// reported (status texts, program and processor status) is kept in the
// session's debug part.
#pragma once

#include "morrow/app/commands/commandarea.h"
#include "morrow/interfaces.h"

#include <functional>

class IViewWithMarkers;
class Project;
class QSignalMapper;
class View;

class DebugCommands : public CommandArea {
public:
    DebugCommands(MainWindow& window, IdeSession& session);

    void debugRun();
    void debugRun(bool askAssumesAll);
    void debugAttach();
    void debugRunToCursor();
    void debugStepOver();
    void debugStepInto();
    void debugPause();
    void debugPause(bool askAssumesAll);
    void debugStop();
    void debugRestart();
    void debugRestart(bool askAssumesAll);
    void debugWakeup();
    void debugWakeup(bool askAssumesAll);
    void debugShowNext();
    void debugToggleRegisterWindow(bool on);
    void debugTogglePeripheralWindow(bool on);
    void debugToggleWatchWindow(bool on);
    void debugToggleMemoryWindow(bool on);
    void debugBreakpoints();
    void debugToggleBreakpoint();
    void debugViewDisassembly();
    // A click in a view's margin: a 1-based line of the active document.
    void toggleBreakpoint(int line);

    // What the environments report.
    void statusInfo(const QString& text, int position, IExecutionEnvironment* environment);
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status, IExecutionEnvironment* environment);
    void programStatusChanged(IExecutionEnvironment::ProgramStatus status, IExecutionEnvironment* environment);
    // The status an environment last reported while the debugger runs; -1
    // while it reported none.
    int programStatusOf(IExecutionEnvironment* environment) const;
    int processorStatusOf(IExecutionEnvironment* environment) const;
    void breakpointsChanged(IExecutionEnvironment* environment);
    // With several projects, the others are paused as the debug options
    // say; the project that hit becomes the current one.
    void breakpointHit(IExecutionEnvironment* environment);
    void anotherProcessorStopped(IExecutionEnvironment* environment);
    // The processor group every project's environment belongs to: the first
    // name they all report; empty with fewer than two projects.
    QString multiProcessorGroupName();

    // Starting the debugger from the idle state: the rebuild the settings
    // ask for ("Build/RebuildOnRun"), flash programming (unless attaching),
    // then every project's environment started.  True when the IDE may go on
    // (also when the debugger already runs); false leaves it idle.
    bool debugStart(bool attachOnly);
    // The current processor alone runs to a line, steps over or into, after
    // starting the debugger when it is idle (file relative to the project).
    void runToLine(const QString& file, int line);
    void stepOverFile(const QString& file);
    void stepIntoFile(const QString& file);
    // A debug event handed to the processor group for the chosen
    // processors: true when the group's environments took it, false when the
    // command must reach the processors itself.
    bool dispatchToGroup(const QString& group, DebugEvent event, ProcessorChoice choice);
    // Opens the file of the current processor's program location (or its
    // alternate location, unless ignored) and goes to the line, else the
    // disassembly.
    void showNextStatement(bool ignoreAlternate);
    // Every view that takes markers shows where the current processor is.
    void setLocationMarkers();
    // A plug-in's feedback, as it numbers the refreshes.
    void pluginUpdateDebugFeedback(int flags);
    void pluginEditorGotoLine(const QString& file, int line);
    void memoryChanged();
    void registerChanged();
    // The workspace closed: nothing reported is kept.
    void forgetEnvironments();

    // runAvailable to attachAvailable for a state, in the actions' order.
    void emitAvailability(IdeState state);
    // The current project changed: its status text shows and its program's
    // last status sets the state.
    void currentProjectChanged();
    // The "Debug" page finds source lines through the current project's
    // execution environment, else its "debugMatch" pattern, else the
    // default pattern.
    void useErrorLookupOnDebugPage();
    // Refreshes what shows the target: the memory, peripheral and watch
    // windows, the registers, the next statement; every environment's own
    // widgets are asked too, with the same flags.
    void updateDebugWindows(DebugRefreshes refresh);

    // The execution environments' commands in the Debug menu, by number.
    void updateDebugMenu();
    void executeDebugExtensionCommand(int index);
    // The debug-windows menu with the plug-ins' docks.
    void updateDebugWindowsMenu();
    void extensionDockWindowSelected(QAction* entry);

    // Breakpoints: every view's markers drawn again from the environments'
    // lists (other projects' in the second icon set), and the margin's tool
    // tip for a line of the active document (empty: no breakpoint there).
    void refreshBreakpointMarkers();
    // All of a view's markers drawn anew, for a view that has just been
    // given its document's text (opened, reopened, reverted, reloaded,
    // another window on it): its breakpoints, and, while the processor is
    // paused or panicked, where it is.
    void restoreMarkers(View* view);
    QString breakpointStatusHtml(int line);
    // The current processor's disassembly document is named
    // "disassembler:0x<id>:<caption>", the id an environment's number in
    // this run (never reused, so a stale name finds nothing).
    QString disassemblyName(Project* project);
    unsigned environmentId(IExecutionEnvironment* environment);
    IExecutionEnvironment* environmentOfId(unsigned id) const;

private:
    // The processors for a debug event: the current one or all, as the
    // debug options say (asking when they say Ask, unless askAssumesAll), or
    // None when nothing is to happen.
    ProcessorChoice chooseProcessors(DebugEvent event, bool askAssumesAll);
    // The event's operation on the chosen processors through their group,
    // else on each environment between its hooks.
    void dispatch(DebugEvent event, ProcessorChoice choice);
    // The event's operation on one project's environment between its hooks.
    void perform(DebugEvent event, Project* project);
    // The rebuild before running; false when it failed or was cancelled.
    bool rebuildBeforeRun();
    // Flash programming of every project whose build environment answers
    // IProgrammer; false when one failed.
    bool programProjects();
    // Waits, handling events, while the IDE builds or programs.
    void waitWhileBuilding();
    // The active document's path relative to the current project, or empty.
    QString activeFileOfProject() const;
    // A step command on the current processor: started when idle, then its
    // operation between its hooks.
    void stepCurrent(int before, int after, const std::function<void(IExecutionEnvironment*)>& operation);
    // The plug-in's alternate program location shown, as its feedback asks.
    void showAlternateLocation();
    // Show next (or the alternate location): the location's file opened
    // when the cursor stands on its marker, then the markers and the next
    // statement brought up to date.
    void showLocation(bool alternate);
    // Opens the file of the program location (up to two tries) and goes to
    // its line; false when it names no existing file.
    bool openLocation(IExecutionEnvironment* environment, bool alternate);
    // Opens a file and goes to a line; false when it cannot be opened.
    bool openAtLine(const QString& path, int line);
    // The file the environment is asked about for a document: relative to
    // the current project, or a disassembly name of its processor; empty for
    // another processor's disassembly.
    QString locationFileOf(const QString& path) const;
    IExecutionEnvironment* currentEnvironment() const;
    // The breakpoint markers, and the location markers, of these views.
    void markBreakpoints(const QList<View*>& views);
    void markLocations(const QList<View*>& views);
    // One breakpoint's state at a line of a view.
    static void markBreakpoint(IViewWithMarkers* markers, int line, int actual, int requested, bool second);
    // Shows an environment's status text when it is the current project's.
    void showStatusInfo(IExecutionEnvironment* environment);

    // What the environments reported, kept by the session.
    DebugSession& reports() const { return session().debug(); }

    QSignalMapper* mapper_ = nullptr;
    bool handlingBreakpoint_ = false;
    bool handlingFeedback_ = false;
};
