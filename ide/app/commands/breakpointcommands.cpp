// Breakpoints from the editor: set, disabled and removed through the
// execution environments' IBreakpoints, shown as markers in every view that
// takes them and as the margin's tool tip; the current processor's
// disassembly, named after the environment's id in this run; and where the
// program is, as location markers and the next statement shown.
#include "morrow/app/commands/debugcommands.h"

#include "morrow/app/mainwindow.h"
#include "morrow/component.h"
#include "morrow/core/canonicalfile.h"
#include "morrow/debugger/breakpointdialog.h"
#include "morrow/document.h"
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/selectprojectdialog.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "prompter/prompter.h"

#include <QFileInfo>

namespace {

// Title of every information box these commands show.
const QString kTitle = QStringLiteral("Morrow");
// Prefix that marks a document path as a disassembly rather than a file on disk. toggleBreakpoint
// uses the bare prefix as the file text of a disassembly breakpoint, and disassemblyName builds
// names that start with it.
const QString kDisassembler = QStringLiteral("disassembler:");

// The breakpoint bits a refresh recomputes.
constexpr int kBreakpointMarkers = BreakpointEnabledMarker | BreakpointDisabledMarker | BreakpointMultipleMarker |
                                   BreakpointPendingEnabledMarker | BreakpointPendingDisabledMarker |
                                   BreakpointPendingRemovedMarker;

// Whether a location (as an environment names it, relative to its project)
// is the file a view shows.
bool sameFile(const Project& project, const QString& location, const CanonicalFile& shown) {
    // The location is resolved against this project's folder, so one relative location can match
    // the shown file for one project and not for another project with a different folder.
    return CanonicalFile(project.folder(), location) == shown;
}

}  // namespace

// --- Environment ids -------------------------------------------------------------

unsigned DebugCommands::environmentId(IExecutionEnvironment* environment) {
    // The id comes from reports(); disassemblyName puts it into a disassembly's name, and
    // disassemblyId reads it back from such a path.
    return reports().environmentId(environment);
}

// Scans the projects in workspace order and returns the first environment that reports() says
// holds the id. Id 0, no workspace, or no holder all give null.
IExecutionEnvironment* DebugCommands::environmentOfId(unsigned id) const {
    const ProjectWorkspace* workspace = session().workspace();
    for (int i = 0; id != 0 && workspace && i < workspace->count(); ++i) {
        IExecutionEnvironment* environment = workspace->project(i)->executionEnvironment();
        if (environment && reports().holdsId(environment, id))
            return environment;
    }
    return nullptr;
}

// The id is written as eight lowercase hex digits, padded with zeros, followed by the project
// caption. For example, id 26 and caption "Demo" give "disassembler:0x0000001a:Demo".
QString DebugCommands::disassemblyName(Project* project) {
    return QStringLiteral("disassembler:0x%1:%2")
        .arg(environmentId(project->executionEnvironment()), 8, 16, QLatin1Char('0'))
        .arg(project->caption());
}

// --- Toggling ---------------------------------------------------------------------

void DebugCommands::toggleBreakpoint(int line) {
    // Without a workspace or an active document, toggling does nothing and shows no message.
    ProjectWorkspace* workspace = session().workspace();
    Document* document = window().viewManager()->activeDocument();
    if (!workspace || !document)
        return;
    const QString path = document->path();
    QString fileText = CanonicalFile(path).path();
    IExecutionEnvironment* environment = nullptr;
    if (path.startsWith(kDisassembler)) {
        // A disassembly finds its environment through the id in its name. An id that matches no
        // environment leaves this null, which ends at the "not supported" message.
        environment = environmentOfId(disassemblyId(path));
        fileText = kDisassembler;
    } else {
        // Which project's environment gets the breakpoint: a file in exactly one project uses that
        // project, a file in none uses the current project, and a file in several uses the first
        // holder without asking if it is the current project or shares its environment; otherwise
        // the user picks.
        const QList<Project*> holders = workspace->projectsContainingFile(path);
        Project* current = workspace->currentProject();
        Project* chosen = current;
        if (holders.size() == 1) {
            chosen = holders.first();
        } else if (holders.size() > 1) {
            const bool first = holders.first() == current ||
                               (current && holders.first()->executionEnvironment() == current->executionEnvironment());
            if (first) {
                chosen = holders.first();
            } else {
                QStringList captions;
                for (const Project* holder : holders)
                    captions << holder->caption();
                SelectProjectDialog dialog(captions, &window());
                dialog.setObjectName(QStringLiteral("ProjectDialog"));
                // Cancelling changes nothing. Picking a project without an execution environment
                // also returns, with no message.
                if (dialog.exec() != QDialog::Accepted)
                    return;
                chosen = holders.value(dialog.selectedIndex());
                if (!chosen || !chosen->executionEnvironment())
                    return;
            }
        }
        environment = chosen ? chosen->executionEnvironment() : nullptr;
    }
    // When no IBreakpoints is obtained, the user is told and no breakpoint changes, so release is
    // needed only past this point.
    auto* breakpoints = queryComponent<IBreakpoints>(environment, IID_IBreakpoints);
    if (!breakpoints) {
        prompter::information(&window(), kTitle,
                              MainWindow::tr("The breakpoint cannot be set.\n\nBreakpoints are not supported in this "
                                             "file."));
        return;
    }
    // None or removed -> enabled -> disabled -> removed.
    int requested = 0;
    // The last project in workspace order that uses this environment. Its folder resolves the
    // entries' relative locations; with no owner, only locations whose text is identical to
    // fileText count.
    const Project* owner = nullptr;
    for (int i = 0; i < workspace->count(); ++i)
        if (workspace->project(i)->executionEnvironment() == environment)
            owner = workspace->project(i);
    // If several entries cover this line, the last match in list order decides the state that is
    // cycled.
    const QList<BreakpointEntry> list = breakpoints->breakpoints();
    for (const BreakpointEntry& entry : list) {
        for (const auto& [file, at] : entry.locations) {
            const bool here = at == line && (file == fileText || (owner && !file.startsWith(kDisassembler) &&
                                                                  sameFile(*owner, file, CanonicalFile(path))));
            if (here)
                requested = entry.requestedState;
        }
    }
    // 0 becomes 1, 1 becomes 2, 2 becomes 0, and any other value is sent unchanged. A line with no
    // breakpoint starts at 0 and becomes enabled; a disabled line (2) is removed.
    const int next = requested == 0 ? 1 : requested == 1 ? 2 : requested == 2 ? 0 : requested;
    // A nonzero result is treated as failure, and the message explains it according to whether the
    // processor is running.
    if (breakpoints->setBreakpoint(fileText, line, next) != 0) {
        const IdeState state = session().state();
        // Counts as running only when the session is Running or Paused and the environment's
        // program status is not ProgramStopped. A missing status counts as running.
        const bool running = (state == IdeState::Running || state == IdeState::Paused) &&
                             reports().programStatus(environment).value_or(IExecutionEnvironment::ProgramRunning) !=
                                 IExecutionEnvironment::ProgramStopped;
        prompter::information(&window(), kTitle,
                              running ? MainWindow::tr("Breakpoints can only be modified while the processor is "
                                                       "paused.\n\nPlease pause the processor and try again.")
                                      : MainWindow::tr("The breakpoint could not be modified."));
    }
    breakpoints->release();
}

void DebugCommands::debugToggleBreakpoint() {
    View* view = window().viewManager()->activeView();
    auto* navigation = viewInterface<ITextNavigation>(view, "ITextNavigation");
    if (!navigation || !viewInterface<IViewWithMarkers>(view, "IViewWithMarkers"))
        return;
    int line = 0;
    int column = 0;
    navigation->cursorPosition(line, column);
    toggleBreakpoint(line + 1);
}

// --- Markers and the tool tip ----------------------------------------------------

void DebugCommands::refreshBreakpointMarkers() { markBreakpoints(window().viewManager()->views()); }

// Redraws markers for one view only, for example one just opened, instead of refreshing every
// view.
void DebugCommands::restoreMarkers(View* view) {
    markBreakpoints({view});
    // Where the processor stopped is known only while it stays stopped.
    const IdeState state = session().state();
    if (state == IdeState::Paused || state == IdeState::Panicked)
        markLocations({view});
}

// Clears only the breakpoint bits in each view, so the location markers drawn by markLocations
// survive a breakpoint refresh.
void DebugCommands::markBreakpoints(const QList<View*>& shownViews) {
    const ProjectWorkspace* workspace = session().workspace();
    if (!workspace)
        return;
    // Holds each view's marker interface, raw path and canonical file, so the loops below do not
    // rebuild a CanonicalFile for every location.
    struct Shown {
        IViewWithMarkers* markers;
        QString path;
        CanonicalFile file;
    };
    QList<Shown> views;
    for (View* view : shownViews)
        if (auto* markers = viewInterface<IViewWithMarkers>(view, "IViewWithMarkers")) {
            markers->clearMarkers(kBreakpointMarkers);
            // A view without a document gets an empty path, so file locations never match it.
            const QString path = view->document() ? view->document()->path() : QString();
            views.append({markers, path, CanonicalFile(path)});
        }
    // The other projects first, in the second icon set; the current one
    // last, so its markers win.
    QList<Project*> order;
    for (int i = 0; i < workspace->count(); ++i)
        if (workspace->project(i) != workspace->currentProject())
            order << workspace->project(i);
    if (workspace->currentProject())
        order << workspace->currentProject();
    for (Project* project : std::as_const(order)) {
        IExecutionEnvironment* environment = project->executionEnvironment();
        auto* breakpoints = queryComponent<IBreakpoints>(environment, IID_IBreakpoints);
        if (!breakpoints)
            continue;
        // Projects other than the current one draw with the second icon set.
        const bool second = project != workspace->currentProject();
        const unsigned id = environmentId(environment);
        const QList<BreakpointEntry> list = breakpoints->breakpoints();
        // The list is a copy, so the interface is released before the loops use the list.
        breakpoints->release();
        for (const BreakpointEntry& entry : list) {
            const int actual = entry.actualState;
            const int requested = entry.requestedState;
            for (const auto& [file, line] : entry.locations) {
                for (const Shown& shown : std::as_const(views)) {
                    // A disassembly location matches a view whose path contains it only when the
                    // id in that path is this environment's id, so one environment's disassembly
                    // breakpoints never appear in another's disassembly.
                    const bool match = file.contains(MainWindow::tr("disassembler:"))
                                           ? shown.path.contains(file) && disassemblyId(shown.path) == id
                                           : sameFile(*project, file, shown.file);
                    if (match)
                        markBreakpoint(shown.markers, line, actual, requested, second);
                }
            }
        }
    }
}

// Once a line shows the multiple marker, no later breakpoint changes that line until the next
// clear.
void DebugCommands::markBreakpoint(IViewWithMarkers* markers, int line, int actual, int requested, bool second) {
    if (markers->hasMarker(line, BreakpointMultipleMarker))
        return;
    // A settled breakpoint shows its state, where 1 is enabled, 2 is disabled and anything else
    // draws nothing. An unsettled breakpoint shows the pending state of its requested value.
    int marker = 0;
    if (actual == requested)
        marker = actual == 1 ? BreakpointEnabledMarker : actual == 2 ? BreakpointDisabledMarker : 0;
    else
        marker = requested == 0   ? BreakpointPendingRemovedMarker
                 : requested == 1 ? BreakpointPendingEnabledMarker
                 : requested == 2 ? BreakpointPendingDisabledMarker
                                  : 0;
    if (!marker)
        return;
    // Breakpoints of different states on one line show as multiple,
    // whichever of them comes first.
    const int others = (kBreakpointMarkers & ~BreakpointMultipleMarker) & ~marker;
    if (markers->hasMarker(line, others)) {
        markers->setMarker(line, others, false, second);
        markers->setMarker(line, BreakpointMultipleMarker, true, second);
        return;
    }
    markers->setMarker(line, marker, true, second);
}

// Builds the margin tool tip for a line of the active document from the projects that contain the
// document, or from the current project when none does.
QString DebugCommands::breakpointStatusHtml(int line) {
    const ProjectWorkspace* workspace = session().workspace();
    const Document* document = window().viewManager()->activeDocument();
    if (!workspace || workspace->count() == 0 || !document)
        return QString();
    const CanonicalFile shown(document->path());
    QList<Project*> projects = workspace->projectsContainingFile(document->path());
    if (projects.isEmpty() && workspace->currentProject())
        projects << workspace->currentProject();
    QString lines;
    for (const Project* project : std::as_const(projects)) {
        auto* breakpoints = queryComponent<IBreakpoints>(project->executionEnvironment(), IID_IBreakpoints);
        if (!breakpoints)
            continue;
        const QList<BreakpointEntry> list = breakpoints->breakpoints();
        breakpoints->release();
        for (const BreakpointEntry& entry : list) {
            for (const auto& [file, at] : entry.locations) {
                // Locations are matched only by resolving them against each project's folder.
                if (at != line || !sameFile(*project, file, shown))
                    continue;
                const int actual = entry.actualState;
                const int requested = entry.requestedState;
                QString status;
                // Actual state 3 counts as settled even when the request differs. For example,
                // actual 1 with requested 1 gives "Enabled", and actual 1 with requested 2 gives
                // "Pending Disabling".
                if (actual == requested || actual == 3) {
                    // QT_TR_NOOP only marks the texts for translation, and tr translates them
                    // here. Each array index is the state number it names.
                    const char* const settled[] = {QT_TR_NOOP("Removed"), QT_TR_NOOP("Enabled"), QT_TR_NOOP("Disabled"),
                                                   QT_TR_NOOP("Multiple")};
                    // An out-of-range state gives an empty status, but the line with the project
                    // caption is still added.
                    status = actual >= 0 && actual <= 3 ? MainWindow::tr(settled[actual]) : QString();
                } else {
                    const char* const pending[] = {QT_TR_NOOP("Pending Removal"), QT_TR_NOOP("Pending Enabling"),
                                                   QT_TR_NOOP("Pending Disabling")};
                    status = requested >= 0 && requested <= 2 ? MainWindow::tr(pending[requested]) : QString();
                }
                lines += QStringLiteral("<br>%1 [%2]").arg(status, project->caption());
            }
        }
    }
    // Empty when no breakpoint is on the line; otherwise a bold heading followed by one
    // "<br>status [caption]" per match.
    return lines.isEmpty() ? QString() : MainWindow::tr("<b>Breakpoint status</b>") + lines;
}

// Which environment changed does not matter, because every view is redrawn.
void DebugCommands::breakpointsChanged(IExecutionEnvironment*) { refreshBreakpointMarkers(); }

// --- The breakpoint dialog, the disassembly and a plug-in's line ---------------

void DebugCommands::debugBreakpoints() {
    ProjectWorkspace* workspace = session().workspace();
    if (!workspace) {
        prompter::information(&window(), kTitle,
                              MainWindow::tr("Cannot edit breakpoints.\n\nOpen a project that supports breakpoints "
                                             "first."));
        return;
    }
    // The dialog works on the whole workspace. Markers are redrawn after it closes, whatever the
    // outcome.
    BreakpointDialog dialog(workspace, &window(), QStringLiteral("breakpointDialog"));
    dialog.exec();
    refreshBreakpointMarkers();
}

void DebugCommands::debugViewDisassembly() {
    Project* project = session().currentProject();
    // The disassembly interface is only checked for and then released; opening the named document
    // is what shows the disassembly.
    auto* disassembly = project ? queryComponent<IDisassembly>(project->executionEnvironment(), IID_IDisassembly)
                                : nullptr;
    if (!disassembly)
        return;
    disassembly->release();
    window().workspace()->openDocument(disassemblyName(project), true);
    // A disassembly opened while stopped shows where the processor is.
    setLocationMarkers();
    refreshBreakpointMarkers();
}

// With no file, the active view moves to the line. Otherwise the file is resolved against the
// current project's folder and opened only if it exists; anything else is ignored without a
// message.
void DebugCommands::pluginEditorGotoLine(const QString& file, int line) {
    if (file.isEmpty()) {
        window().viewManager()->gotoLine(line);
        return;
    }
    const Project* project = session().currentProject();
    if (!project)
        return;
    const CanonicalFile target(project->folder(), file);
    if (QFileInfo::exists(target.path()))
        openAtLine(target.path(), line);
}

// Returns false, without moving, when the document cannot be opened.
bool DebugCommands::openAtLine(const QString& path, int line) {
    if (!window().workspace()->openDocument(path, true))
        return false;
    window().viewManager()->gotoLine(line);
    return true;
}

// --- Where the program is ------------------------------------------------------------

namespace {

// The place an environment gives: its alternate location when asked for and
// active, else its current program location.  `file` goes in as the file
// asked about and comes back as the location's file.
bool programLocation(IExecutionEnvironment* environment, bool alternate, QString& file, int& line) {
    // Without the alternate component, or with it inactive, there is no alternate location, and
    // the current location is not used in its place.
    if (alternate) {
        if (auto* other = queryComponent<IAlternateProgramLocation>(environment, IID_IAlternateProgramLocation)) {
            const bool found = other->active() && other->location(file, line);
            other->release();
            return found;
        }
        return false;
    }
    // file carries the file asked about in and comes back overwritten with the location's file, so
    // callers reset it before each query.
    return environment->currentProgramLocation(file, line);
}

bool alternateActive(IExecutionEnvironment* environment) {
    auto* other = queryComponent<IAlternateProgramLocation>(environment, IID_IAlternateProgramLocation);
    if (!other)
        return false;
    const bool active = other->active();
    other->release();
    return active;
}

}  // namespace

// Gives what to ask the environment about for a view. A disassembly path passes unchanged unless
// its id names an environment other than the current project's (id 0 passes). Any other path
// becomes relative to the current project. No project or an empty path gives an empty result.
QString DebugCommands::locationFileOf(const QString& path) const {
    const Project* project = session().currentProject();
    if (!project || path.isEmpty())
        return QString();
    if (path.startsWith(kDisassembler)) {
        const unsigned id = disassemblyId(path);
        return id != 0 && environmentOfId(id) != project->executionEnvironment() ? QString() : path;
    }
    return project->relativeFilePath(path);
}

void DebugCommands::setLocationMarkers() { markLocations(window().viewManager()->views()); }

// Location markers belong only to the current project's environment: every view loses both kinds,
// and only matching views get them back.
void DebugCommands::markLocations(const QList<View*>& views) {
    const Project* project = session().currentProject();
    IExecutionEnvironment* environment = project ? project->executionEnvironment() : nullptr;
    const bool alternate = alternateActive(environment);
    for (View* view : views) {
        auto* markers = viewInterface<IViewWithMarkers>(view, "IViewWithMarkers");
        if (!markers)
            continue;
        markers->clearMarkers(CurrentLocationMarker | AlternateLocationMarker);
        const QString path = view->document() ? view->document()->path() : QString();
        const QString asked = locationFileOf(path);
        if (!environment || asked.isEmpty())
            continue;
        // A location names the view's file: the same canonical file, or this
        // processor's disassembly.
        auto shows = [&](const QString& file) {
            // Any disassembly location matches any disassembly view here, because locationFileOf
            // has already given other environments' disassemblies an empty path.
            return file.startsWith(kDisassembler) ? path.startsWith(kDisassembler)
                                                  : sameFile(*project, file, CanonicalFile(path));
        };
        // Reset before each query, because programLocation overwrites file.
        QString file = asked;
        int line = 0;
        if (programLocation(environment, false, file, line) && shows(file))
            markers->setMarker(line, CurrentLocationMarker, true, false);
        file = asked;
        if (alternate && programLocation(environment, true, file, line) && shows(file))
            markers->setMarker(line, AlternateLocationMarker, true, false);
    }
}

// Makes up to two queries, and the second asks with the file the first returned. A failed query or
// a file missing on disk moves on to the next attempt. A disassembly location stops at once with
// false, so showNextStatement falls back to the disassembly view.
bool DebugCommands::openLocation(IExecutionEnvironment* environment, bool alternate) {
    Project* project = session().currentProject();
    const Document* active = window().viewManager()->activeDocument();
    QString file = active ? locationFileOf(active->path()) : QString();
    int line = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!programLocation(environment, alternate, file, line))
            continue;
        if (file.startsWith(kDisassembler))
            break;
        const CanonicalFile target(project->folder(), file);
        if (!QFileInfo::exists(target.path()))
            continue;
        return openAtLine(target.path(), line);
    }
    return false;
}

void DebugCommands::showNextStatement(bool ignoreAlternate) {
    Project* project = session().currentProject();
    IExecutionEnvironment* environment = project ? project->executionEnvironment() : nullptr;
    if (!environment)
        return;
    // ignoreAlternate forces the current location even while an alternate one is active.
    const bool alternate = !ignoreAlternate && alternateActive(environment);
    if (openLocation(environment, alternate))
        return;
    // No source file: the processor's disassembly shows the place.
    debugViewDisassembly();
    // After debugViewDisassembly, the active document is what the location is asked for, and its
    // returned line is where the active view moves.
    const Document* active = window().viewManager()->activeDocument();
    QString file = active ? active->path() : QString();
    int line = 0;
    if (!programLocation(environment, alternate, file, line)) {
        prompter::information(&window(), kTitle,
                              MainWindow::tr("Cannot display next statement.\n\nNo corresponding source file found."));
        return;
    }
    window().viewManager()->gotoLine(line);
}

void DebugCommands::debugShowNext() { showLocation(false); }

// Without an active alternate location, this behaves exactly like showing the next statement.
void DebugCommands::showAlternateLocation() {
    if (!alternateActive(currentEnvironment())) {
        debugShowNext();
        return;
    }
    showLocation(true);
    updateDebugWindows(kEveryDebugWindow);
}

// Opens the location only when the active view's cursor is already on that marker's line. For the
// current location, it then also shows the next statement and redraws the location markers.
void DebugCommands::showLocation(bool alternate) {
    IExecutionEnvironment* environment = currentEnvironment();
    View* view = window().viewManager()->activeView();
    auto* markers = viewInterface<IViewWithMarkers>(view, "IViewWithMarkers");
    // Which marker the cursor's line must carry for openLocation to run.
    const int marker = alternate ? AlternateLocationMarker : CurrentLocationMarker;
    if (environment && markers && markers->markerOnCursorLine(marker))
        openLocation(environment, alternate);
    refreshBreakpointMarkers();
    if (!alternate) {
        showNextStatement(true);
        setLocationMarkers();
    }
}
