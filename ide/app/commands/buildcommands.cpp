/*
 * Builds, rebuilds, cleans, single-file compiles and batch builds run through each project's build
 * environment, with progress on output page 0 and the session state moved to Building and back to
 * Idle. Plain builds go through queue_: runBuildQueue starts its first project, and buildFinished
 * starts the next one only after a success, so a failure drops the rest. After the last build,
 * documents changed on disk are reloaded or the user is asked about them. The "Alt" commands act
 * on the navigator's project when it has the focus. The Build menu's extension entries, the
 * configurations menu and the configuration drop-down are rebuilt from the current project.
 */
#include "morrow/app/commands/buildcommands.h"

#include "morrow/app/commands/commands.h"
#include "morrow/app/mainwindow.h"
#include "morrow/app/navigator.h"
#include "morrow/component.h"
#include "morrow/core/canonicalfile.h"
#include "morrow/document.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/batchbuilddialog.h"
#include "morrow/view.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "prompter/prompter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <QSignalBlocker>
#include <QSignalMapper>

namespace {

// Stored in the data of the extension entries and their separator so removeEntriesMarked can find
// them again.
const QString kBuildExtensionCommand = QStringLiteral("buildExtensionCommand");

}  // namespace

BuildCommands::BuildCommands(MainWindow& window, IdeSession& session)
    : CommandArea(window, session), mapper_(new QSignalMapper(this)) {
    // Each extension entry is mapped to its index in the list, and the mapper forwards that index
    // to MainWindow::executeBuildExtensionCommand.
    connect(mapper_, &QSignalMapper::mappedInt, &window, &MainWindow::executeBuildExtensionCommand);
}

// --- Building -------------------------------------------------------------------

namespace {

const QString kTitle = QStringLiteral("Morrow");

void cannotBuild(MainWindow& window) {
    prompter::information(&window, kTitle,
                          MainWindow::tr("The project cannot be built.\n\nNo build environment is available."));
}

// The project of the navigator's current item, when the keyboard focus is
// in the navigator; else null (the "Alt" commands do nothing then).
Project* navigatorProject(const MainWindow& window) {
    // A navigator without the keyboard focus gives null, so the "Alt" commands then act on
    // nothing.
    Navigator* navigator = window.navigator();
    if (!navigator || !navigator->isAncestorOf(QApplication::focusWidget()))
        return nullptr;
    return navigator->currentProject();
}

}  // namespace

// Page 0 is the build page; clear empties it before it is shown.
void BuildCommands::showBuildPage(bool clear) {
    showOutputDock();
    if (OutputWindow* output = window().outputWindow()) {
        if (clear)
            output->clearPage(0);
        output->displayPage(0);
    }
}

// The environment's own error lookup is preferred. Without one, the project's "buildMatch"
// property for the current configuration becomes the error pattern.
void BuildCommands::prepareBuildPage(Project* project) {
    OutputWindow* output = window().outputWindow();
    if (!output)
        return;
    if (auto* lookup = queryComponent<IErrorLookup>(project->buildEnvironment(), IID_IErrorLookup)) {
        output->setErrorLookup(0, lookup);
        lookup->release();
        return;
    }
    output->setErrorPattern(
        0, project->properties().property(QStringLiteral("buildMatch"), project->currentConfiguration()), false);
}

void BuildCommands::buildBuild() {
    showBuildPage(true);
    queue_.clear();
    queue_.append(session().currentProject());
    runBuildQueue();
}

// The page is shown uncleared even when the navigator lacks the focus; it is cleared only when
// there is a project to build.
void BuildCommands::buildBuildAlt() {
    showBuildPage(false);
    if (Project* project = navigatorProject(window())) {
        showBuildPage(true);
        queue_.clear();
        queue_.append(project);
        runBuildQueue();
    }
}

// Resets the stop flag and takes the front project. A null entry or a project without a build
// environment gives the message. A failed saveAll returns false without changing state and leaves
// the rest of the queue in place. True only means the build started; its end arrives through
// buildFinished.
bool BuildCommands::runBuildQueue() {
    stopRequested_ = false;
    Project* project = queue_.isEmpty() ? nullptr : queue_.takeFirst().data();
    if (!project || !project->buildEnvironment()) {
        cannotBuild(window());
        return false;
    }
    if (!window().saveAll())
        return false;
    showBuildPage(false);
    prepareBuildPage(project);
    session().setState(IdeState::Building);
    // false here, where rebuildProject passes true.
    project->buildEnvironment()->build(QStringList{project->currentConfiguration()}, false);
    return true;
}

// Replaces the queue but starts nothing; runBuildQueue must follow.
void BuildCommands::queueBuilds(const QList<Project*>& projects) {
    queue_.clear();
    for (Project* project : projects)
        queue_.append(project);
}

void BuildCommands::buildRebuild() {
    showBuildPage(true);
    rebuildProject(session().currentProject());
}

void BuildCommands::buildRebuildAlt() {
    showBuildPage(false);
    if (Project* project = navigatorProject(window()))
        rebuildProject(project);
}

// A rebuild bypasses the queue, and its first step clears the stop flag just as runBuildQueue
// does.
void BuildCommands::rebuildProject(Project* project) {
    stopRequested_ = false;
    if (!project || !project->buildEnvironment()) {
        cannotBuild(window());
        return;
    }
    if (!window().saveAll())
        return;
    showBuildPage(true);
    prepareBuildPage(project);
    session().setState(IdeState::Building);
    project->buildEnvironment()->build(QStringList{project->currentConfiguration()}, true);
}

void BuildCommands::buildClean() {
    showBuildPage(false);
    cleanProject(session().currentProject());
}

void BuildCommands::buildCleanAlt() {
    showBuildPage(false);
    if (Project* project = navigatorProject(window()))
        cleanProject(project);
}

// Unlike build and rebuild, a missing environment or a failed save returns silently.
void BuildCommands::cleanProject(Project* project) {
    if (!project || !project->buildEnvironment() || !window().saveAll())
        return;
    showBuildPage(true);
    prepareBuildPage(project);
    session().setState(IdeState::Building);
    project->buildEnvironment()->clean(QStringList{project->currentConfiguration()});
}

// Compiles the current file with the first project that holds it. A failed project save only warns
// and the compile goes on. The file's open document is found by resolving the file against that
// project's folder and is saved if modified.
void BuildCommands::buildCompileFile() {
    const QString file = window().currentFile();
    ProjectWorkspace* workspace = session().workspace();
    const QList<Project*> holders = file.isEmpty() || !workspace ? QList<Project*>()
                                                                 : workspace->projectsContainingFile(file);
    if (holders.isEmpty())
        return;
    Project* project = holders.first();
    IBuildEnvironment* environment = project->buildEnvironment();
    if (!environment)
        return;
    if (project->isModified() && !project->save())
        window().commands().project->warnNotSaved(project);
    if (Document* document = window().workspace()->findDocument(CanonicalFile(project->folder(), file).path());
        document && document->isModified())
        document->save();
    showBuildPage(true);
    prepareBuildPage(project);
    session().setState(IdeState::Building);
    environment->compileFile(file, project->currentConfiguration());
}

void BuildCommands::buildStopBuild() { stopBuild(); }

// State becomes Building before the dialog opens, and only a rejection sets it back to Idle;
// otherwise buildFinished ends it.
void BuildCommands::buildBatchBuild() {
    if (!window().saveAll())
        return;
    Project* project = session().currentProject();
    if (!project || !project->buildEnvironment()) {
        cannotBuild(window());
        return;
    }
    prepareBuildPage(project);
    BatchBuildDialog dialog(project, project->buildEnvironment(), &window(), QStringLiteral("newConfigurationDialog"));
    showBuildPage(true);
    session().setState(IdeState::Building);
    if (dialog.exec() == QDialog::Rejected)
        session().setState(IdeState::Idle);
}

// A success with projects still queued starts the next one. A failure ends the run: with three
// queued, a failure of the second means the third is never built and lastBuildSucceeded_ is false.
void BuildCommands::buildFinished(bool ok) {
    if (ok && !queue_.isEmpty()) {
        runBuildQueue();
        return;
    }
    lastBuildSucceeded_ = ok;
    queue_.clear();
    session().setState(IdeState::Idle);
    checkModifiedDocuments();
}

void BuildCommands::xmlFeedback(const QString& text) {
    Project* project = session().currentProject();
    if (!project)
        return;
    // Setting the workspace again makes the navigator rebuild from the new data.
    project->setXml(text);
    if (Navigator* navigator = window().navigator())
        navigator->setWorkspace(session().workspace());
}

// --- Files changed on disk ------------------------------------------------------

void BuildCommands::checkModifiedDocuments() {
    // Guards against re-entry, for example a second call while a question box from the first is
    // open.
    if (checking_)
        return;
    checking_ = true;
    // What the builds rewrote reloads without a question.
    QList<CanonicalFile> outputs;
    const ProjectWorkspace* workspace = session().workspace();
    for (int i = 0; workspace && i < workspace->count(); ++i) {
        const Project* project = workspace->project(i);
        if (IBuildEnvironment* environment = project->buildEnvironment()) {
            const QStringList changed = environment->changedFiles(project->currentConfiguration());
            for (const QString& path : changed)
                outputs << CanonicalFile(project->folder(), path);
        }
    }
    bool reloadAll = false;
    bool askNoMore = false;
    const QList<View*> views = window().viewManager()->views();
    // Guarded copies turn views deleted by an earlier reload into null instead of dangling
    // pointers.
    for (const QPointer<View> view : views) {
        // A reload replaces the document's views.
        if (!view || !view->document())
            continue;
        Document* document = view->document();
        if (!window().commands().file->newlyChangedOnDisk(document))
            continue;
        const QString path = document->path();
        // Build outputs reload without asking. YesToAll reloads every later file, while NoToAll
        // stops the questions so only build outputs reload after it.
        bool reload = reloadAll || outputs.contains(CanonicalFile(path));
        if (!reload && !askNoMore) {
            const QMessageBox::StandardButton answer = prompter::information(
                nullptr, kTitle,
                MainWindow::tr("%1\n\nThis file has been modified outside of the editor. Do you want to reload it?")
                    .arg(path),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll);
            reloadAll = answer == QMessageBox::YesToAll;
            askNoMore = answer == QMessageBox::NoToAll;
            reload = answer == QMessageBox::Yes || reloadAll;
        }
        if (reload)
            window().workspace()->reloadDocument(path);
    }
    checking_ = false;
}

// The flag stays set until the next build or rebuild clears it.
void BuildCommands::stopBuild() {
    stopRequested_ = true;
    if (Project* project = session().currentProject())
        if (IBuildEnvironment* environment = project->buildEnvironment())
            environment->stop();
}

// Build is available only when idle with a project, and "building" is signalled only while
// Building.
void BuildCommands::emitAvailability(IdeState state) {
    const bool project = session().currentProject() != nullptr;
    emit window().buildAvailable(project && state == IdeState::Idle);
    emit window().projectBuilding(project && state == IdeState::Building);
}

void BuildCommands::updateCompileAvailable() {
    const QString file = window().currentFile();
    // Compiling needs an idle session and a current file; the action text then names the file,
    // otherwise the word "file".
    bool available = session().state() == IdeState::Idle && !file.isEmpty();
    if (QAction* compile = action(QStringLiteral("buildCompileFile")))
        compile->setText(compileTextTemplate_.arg(available ? QFileInfo(file).fileName() : MainWindow::tr("file")));
    if (available) {
        // The first project that holds the file, the current one first.
        const QList<Project*> holders = session().workspace() ? session().workspace()->projectsContainingFile(file)
                                                              : QList<Project*>();
        IBuildEnvironment* environment = holders.isEmpty() ? nullptr : holders.first()->buildEnvironment();
        // The first holder's environment decides, using that project's current configuration.
        available = environment && environment->canCompile(file, holders.first()->currentConfiguration());
    }
    emit window().compileAvailable(available);
}

// --- The build environment's commands -------------------------------------------

void BuildCommands::updateBuildMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("buildMenu"));
    if (!menu)
        return;
    // The separator before them carries their mark and goes with them.
    removeEntriesMarked(menu, kBuildExtensionCommand);
    IExtensionCommands* commands = currentCommands();
    if (!commands)
        return;
    const QList<ExtensionCommand> list = commands->commands();
    commands->release();
    // The separator is added only when there are commands, so an empty list leaves no stray
    // separator.
    if (!list.isEmpty())
        menu->addSeparator()->setData(kBuildExtensionCommand);
    for (int i = 0; i < list.size(); ++i)
        addExtensionCommand(menu, list.at(i), list.at(i).menuText, kBuildExtensionCommand, mapper_, i);
}

// A non-null result must be released by the caller.
IExtensionCommands* BuildCommands::currentCommands() const {
    const Project* project = session().currentProject();
    return project ? queryComponent<IExtensionCommands>(project->buildEnvironment(), IID_IExtensionCommands) : nullptr;
}

void BuildCommands::executeBuildExtensionCommand(int index) {
    IExtensionCommands* commands = currentCommands();
    if (!commands)
        return;
    // The list as it is now, not as the menu showed it.
    const QList<ExtensionCommand> list = commands->commands();
    // A stale index from an older menu is ignored if it is out of range for the current list or
    // names a disabled command.
    if (index >= 0 && index < list.size() && list.at(index).enabled)
        commands->executeCommand(list.at(index).name);
    commands->release();
}

// --- Configurations ---------------------------------------------------------------

void BuildCommands::updateConfigurationsMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("buildConfigurationsMenu"));
    if (!menu)
        return;
    // Entries are enabled only while idle, and each entry's data holds its configuration index,
    // which activateConfiguration(QAction*) reads.
    removeIndexedEntries(menu);
    const Project* project = session().currentProject();
    if (!project)
        return;
    const QStringList names = project->properties().configurations();
    for (int i = 0; i < names.size(); ++i) {
        QAction* entry = menu->addAction(names.at(i));
        entry->setCheckable(true);
        entry->setChecked(names.at(i) == project->currentConfiguration());
        entry->setEnabled(session().state() == IdeState::Idle);
        entry->setData(i);
    }
}

void BuildCommands::activateConfiguration(QAction* entry) {
    // Actions whose data is not an int are ignored.
    if (entry && entry->data().typeId() == QMetaType::Int)
        activateConfiguration(entry->data().toInt());
}

void BuildCommands::configurationDropdownChanged(int index) { activateConfiguration(index); }

void BuildCommands::activateConfiguration(int index) {
    Project* project = session().currentProject();
    if (!project)
        return;
    // Changes are allowed only when idle; otherwise the user is told and the configuration stays
    // the same.
    if (session().state() == IdeState::Idle) {
        const QStringList names = project->properties().configurations();
        if (index >= 0 && index < names.size())
            project->setCurrentConfiguration(names.at(index));
    } else {
        prompter::information(&window(), QStringLiteral("Morrow"),
                              MainWindow::tr("The active configuration can not be changed while debugging is in "
                                             "progress.\n\nPlease stop the debugger and try again."));
    }
    // The drop-down shows what is current now.
    updateConfigurationDropDown();
}

void BuildCommands::updateConfigurationDropDown() {
    QComboBox* configurations = window().configurationDropDown();
    const ProjectWorkspace* workspace = session().workspace();
    const Project* project = session().currentProject();
    if (!configurations || !project)
        return;
    {
        // Blocks signals so refilling the drop-down does not fire configurationDropdownChanged
        // back into activateConfiguration. A missing configuration gives index -1, which selects
        // entry 0.
        const QSignalBlocker blocker(configurations);
        configurations->clear();
        const QStringList names = project->properties().configurations();
        configurations->addItems(names);
        configurations->setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(project->currentConfiguration()))));
    }
    bool several = false;
    // The drop-down is shown only when at least one project has more than one configuration.
    for (int i = 0; i < workspace->count() && !several; ++i)
        several = workspace->project(i)->properties().configurations().size() > 1;
    if (QAction* dropDown = action(QStringLiteral("configurationDropDown")))
        dropDown->setVisible(several);
}
