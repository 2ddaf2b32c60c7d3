/*
 * Runs the workspace's life cycle for the Project menu. openWorkspace loads a new ProjectWorkspace
 * and refuses it when any project in it fails to load. Otherwise it hands the workspace to the
 * session, activates each project, points the navigator, debug and output windows at it,
 * repopulates where asked and runs the projects' load scripts. closeWorkspace asks one save
 * question and then tearDownWorkspace runs the close scripts and detaches every window before the
 * session lets the workspace go. Project and template scripts run only after a question, whose
 * answer is stored in the settings under a SHA-256 of the script paths and digests. The project
 * drop-down lists only active projects and maps a choice back to a project by its caption.
 */
#include "morrow/app/commands/projectcommands.h"

#include "morrow/app/commands/commands.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/app/mainwindowparts.h"
#include "morrow/app/navigator.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/component.h"
#include "morrow/core/canonicalfile.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectfolder.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/configurationdialogs.h"
#include "morrow/projectui/projecttree.h"
#include "morrow/projectui/propertyeditordialog.h"
#include "morrow/scripthooks.h"
#include "morrow/scripting/scripttext.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/ccsettings.h"
#include "morrow/viewmanager.h"
#include "prompter/prompter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QtDebug>

#include <memory>

namespace {

const QString kTitle = QStringLiteral("Morrow");
// The file properties that make a project's Python file run when the
// workspace opens and when it closes.
const QString kRunAtLoad = QStringLiteral("runAtProjectLoad");
const QString kRunAtClose = QStringLiteral("runAtProjectClose");
// Opening a workspace or project points every file chooser at its folder.
const QStringList kOpenedFolderKeys{QStringLiteral("Paths/Workspaces"), QStringLiteral("Paths/Projects"),
                                    QStringLiteral("Paths/Files")};

// Whether an environment answers an interface (the answer is let go at
// once).
bool answers(QUnknownInterface* environment, const QUuid& id) {
    // The reference the query returns is released at once, so the check keeps nothing alive.
    QUnknownInterface* answer = queryComponent<QUnknownInterface>(environment, id);
    if (answer)
        answer->release();
    return answer != nullptr;
}

}  // namespace

ProjectCommands::~ProjectCommands() = default;

// A command the vocabulary keeps without a body.
MORROW_PENDING_COMMAND(ProjectCommands, projectGenerateMakefile)

// --- Availability ---------------------------------------------------------------

void ProjectCommands::emitAvailability(IdeState state) {
    // Editing is offered only with no workspace or in the idle state; any other state turns off
    // all four commands.
    const bool editing = state == IdeState::NoWorkspace || state == IdeState::Idle;
    const bool project = session().currentProject() != nullptr;
    // Opening needs no workspace. Repopulating and project editing also need a current project,
    // and workspace editing needs an open workspace.
    emit window().projectOpenAvailable(editing);
    emit window().projectRepopulateAvailable(project && editing);
    emit window().workspaceEditingAvailable(session().workspace() != nullptr && editing);
    emit window().projectEditingAvailable(project && editing);
}

// --- Opening and closing --------------------------------------------------------

bool ProjectCommands::openWorkspace(const QString& path, bool addToRecentList) {
    // Pending events other than user input are processed for at most a second before the load,
    // which can take a while.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1000);
    auto* opened = new ProjectWorkspace;
    // These connections are made before the load, so the window follows the workspace's signals
    // from the load on.
    connect(opened, &ProjectWorkspace::currentProjectChanged, &window(), &MainWindow::currentProjectChanged);
    connect(opened, &ProjectWorkspace::workspaceChanged, &window(), &MainWindow::workspaceChanged);
    connect(opened, &ProjectWorkspace::projectActivityChanged, &window(), &MainWindow::updateProjectUI);
    window().forgetDockNames();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = opened->load(path);
    QApplication::restoreOverrideCursor();
    // Every project that cannot be read is named; any one fails the open.
    for (int i = 0; ok && i < opened->count(); ++i) {
        const Project* project = opened->project(i);
        if (!project->isLoaded()) {
            prompter::warning(&window(), kTitle,
                              MainWindow::tr("The project '%1' in workspace '%2' could not be loaded.\n\nPlease make "
                                             "sure that the project exists.")
                                  .arg(project->baseName(), path));
        }
    }
    for (int i = 0; ok && i < opened->count(); ++i)
        ok = opened->project(i)->isLoaded();
    // The workspace that failed is deleted here; it never reaches the session.
    if (!ok) {
        session().setState(IdeState::NoWorkspace);
        delete opened;
        window().updateConfigurationDropDown();
        return false;
    }

    // Callers normally close the old workspace first. One still open here is torn down without a
    // save question.
    if (session().workspace()) {
        qWarning("openWorkspace called with m_projectWorkspace set");
        tearDownWorkspace(false);
    }
    // The property tree's columns are saved before the switch and restored once the debug windows
    // have the new workspace.
    window().savePropertyTreeColumns();
    // The session takes ownership through the unique_ptr.
    session().openWorkspace(std::unique_ptr<ProjectWorkspace>(opened));
    window().commands().edit->forgetFindFolder();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Projects are activated only after the session holds the workspace, so each
    // IQueryPluginInterfaceImpl made in giveQueryInterface is built over the new workspace and not
    // over the old one or none.
    for (int i = 0; i < session().workspace()->count(); ++i)
        activateProject(session().workspace()->project(i));

    if (addToRecentList)
        addRecent(window().recentWorkspaces(), path);
    rememberFolder(kOpenedFolderKeys, path);
    if (Navigator* navigator = window().navigator())
        navigator->setWorkspace(session().workspace());
    morrow::parts::setDebugWindowsWorkspace(&window(), session().workspace());
    window().restorePropertyTreeColumns();
    window().workspaceChanged();
    session().setState(IdeState::Idle);

    if (OutputWindow* output = window().outputWindow()) {
        // The output's pages are cut back with truncatePages(2), and pages 0 and 1, where build
        // and debug feedback go, are cleared of earlier output.
        output->truncatePages(2);
        output->clearPage(0);
        output->clearPage(1);
    }
    // Projects that ask for it are brought up to date from their build
    // system; the repopulate command is offered when any build system can.
    bool canRepopulate = false;
    for (int i = 0; i < session().workspace()->count(); ++i) {
        Project* project = session().workspace()->project(i);
        // The result is true when at least one project's build environment answers
        // IID_IProjectUpdate.
        canRepopulate = answers(project->buildEnvironment(), IID_IProjectUpdate) || canRepopulate;
        // The auto-populate property is read for the project's current configuration and must be
        // exactly "1".
        if (project->properties().property(QStringLiteral("projectAutoPopulate"), project->currentConfiguration()) ==
            QLatin1String("1"))
            repopulate(project);
    }
    if (QAction* repopulate = action(QStringLiteral("projectRepopulate")))
        repopulate->setVisible(canRepopulate);
    QApplication::restoreOverrideCursor();
    // A script may close the workspace it was opened with (or the IDE, as a
    // headless script does at its end): the open then ends here.
    if (!runProjectScripts(kRunAtLoad))
        return true;

    // The first project becomes current, and the drop-down is shown only when there is more than
    // one project, matching updateProjectUI's test.
    session().workspace()->setCurrentProject(0);
    if (QAction* projects = action(QStringLiteral("projectDropDown")); projects && window().projectDropDown())
        projects->setVisible(session().workspace()->count() > 1);
    window().commands().debug->useErrorLookupOnDebugPage();
    // scriptHooks() can be null, and then no event is fired.
    if (morrow::ScriptHooks* hooks = morrow::scriptHooks())
        hooks->fireGlobal(morrow::WorkspaceLoadedEvent);
    window().updateConfigurationDropDown();
    return true;
}

QMessageBox::StandardButton ProjectCommands::askSaveWorkspaceChanges() {
    return prompter::information(
        &window(), kTitle,
        MainWindow::tr("You have made changes to the '%1' workspace and/or one of the projects it contains. Do you "
                       "want to save the changes?")
            .arg(session().workspace() ? session().workspace()->baseName() : QString()),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
}

bool ProjectCommands::closeWorkspace() {
    // No workspace means there is nothing to close, which counts as success.
    if (!session().workspace())
        return true;
    // A running debug session is stopped before anything is saved or closed.
    if (IdeSession::isDebugging(session().state()))
        window().debugStop();

    // One question for every change.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    // The question is asked only at the first modified item and the answer is reused. Take two
    // modified projects and a modified workspace: the user is asked once. No saves nothing and
    // closes. Cancel returns before anything closes. With Yes, the first save that fails stops the
    // close with a warning, and projects saved before it stay saved.
    auto decide = [&] {
        if (answer == QMessageBox::NoButton)
            answer = askSaveWorkspaceChanges();
        return answer;
    };
    for (int i = 0; i < session().workspace()->count(); ++i) {
        Project* project = session().workspace()->project(i);
        if (!project->isModified())
            continue;
        if (decide() == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes && !project->save()) {
            warnNotSaved(project);
            return false;
        }
    }
    if (session().workspace()->isModified()) {
        if (decide() == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes && !session().workspace()->save()) {
            warnNotSaved(nullptr);
            return false;
        }
    }
    // A view that refused to close makes the close a failure, though the
    // workspace itself is gone.
    return tearDownWorkspace(true);
}

// The caller must have a workspace open, since it is dereferenced without a check; closeWorkspace,
// discardWorkspace and openWorkspace call this only then.
bool ProjectCommands::tearDownWorkspace(bool closeViews) {
    // The execution environments outlive their projects until the plug-ins'
    // widgets and the views are gone.
    QList<IExecutionEnvironment*> kept;
    for (int i = 0; i < session().workspace()->count(); ++i)
        if (IExecutionEnvironment* environment = session().workspace()->project(i)->executionEnvironment()) {
            // Each reference taken here is released at the end, after the plug-in docks are
            // deleted.
            environment->addRef();
            kept.append(environment);
        }
    // The close scripts run while the workspace is still open and current; their result is not
    // used.
    runProjectScripts(kRunAtClose);

    if (Navigator* navigator = window().navigator())
        navigator->setWorkspace(nullptr);
    morrow::parts::setDebugWindowsWorkspace(&window(), nullptr);
    // After the session closes the workspace, the edit and debug command areas drop what they kept
    // of it.
    session().closeWorkspace();
    window().commands().edit->forgetFindFolder();
    window().commands().debug->forgetEnvironments();
    session().setState(IdeState::NoWorkspace);

    // A view that refuses to close stays open on its own; the workspace is
    // closed all the same.
    bool viewsClosed = true;
    if (closeViews) {
        window().viewManager()->closeAll();
        // Success here means no view is left active after closeAll.
        viewsClosed = window().viewManager()->activeView() == nullptr;
    }
    window().savePropertyTreeColumns();
    // The four debug windows let go of the workspace here, once they are
    // there.
    window().restorePropertyTreeColumns();
    // Both drop-downs are hidden until a new workspace shows them again.
    for (const char* name : {"projectDropDown", "configurationDropDown"})
        if (QAction* dropDown = action(QLatin1String(name)))
            dropDown->setVisible(false);

    window().deletePluginDocks();
    if (OutputWindow* output = window().outputWindow()) {
        output->removeWidgetTabs();
        // The error patterns of output pages 0, 1 and 2 go back to their defaults, undoing
        // whatever the environments set.
        for (int page = 0; page < 3; ++page)
            output->setDefaultErrorPattern(page);
    }
    for (IExecutionEnvironment* environment : std::as_const(kept))
        environment->release();
    return viewsClosed;
}

// --- The workspace's changes ----------------------------------------------------

void ProjectCommands::workspaceChanged() {
    if (session().workspace()) {
        for (int i = 0; i < session().workspace()->count(); ++i) {
            Project* project = session().workspace()->project(i);
            QUnknownInterface* environments[] = {project->buildEnvironment(), project->executionEnvironment()};
            for (QUnknownInterface* environment : environments)
                if (auto* setup = queryComponent<IQueryPluginInterfaceSetup>(environment,
                                                                             IID_IQueryPluginInterfaceSetup)) {
                    // Each environment with a query setup refreshes it, so plug-ins see the
                    // workspace's current projects.
                    setup->refresh();
                    setup->release();
                }
        }
    }
    updateProjectUI();
    // Plug-in docks of projects that are no longer in the workspace are forgotten after the
    // drop-down is updated.
    window().forgetPluginDocksOfLostProjects();
}

void ProjectCommands::updateProjectUI() {
    QComboBox* projects = window().projectDropDown();
    if (!session().workspace() || !projects)
        return;
    {
        // The drop-down's own change signals are blocked while it is cleared and refilled, and
        // showCurrentProject sets the selection afterwards.
        const QSignalBlocker blocker(projects);
        projects->clear();
        for (int i = 0; i < session().workspace()->count(); ++i)
            if (session().workspace()->project(i)->isActive())
                projects->addItem(session().workspace()->project(i)->caption());
    }
    showCurrentProject();
    if (QAction* dropDown = action(QStringLiteral("projectDropDown")))
        dropDown->setVisible(session().workspace()->count() >= 2);
}

void ProjectCommands::showCurrentProject() {
    QComboBox* projects = window().projectDropDown();
    if (!projects)
        return;
    // The drop-down lists the active projects only: the current one is
    // found among them.
    int shown = -1;
    // With A active, B inactive and C active and current, the list is A, C and shown becomes 1.
    // When the current project is not active, shown stays -1 and the selection is cleared.
    for (int i = 0, listed = 0; session().workspace() && i < session().workspace()->count(); ++i) {
        if (!session().workspace()->project(i)->isActive())
            continue;
        if (session().workspace()->project(i) == session().workspace()->currentProject())
            shown = listed;
        ++listed;
    }
    const QSignalBlocker blocker(projects);
    projects->setCurrentIndex(shown);
}

void ProjectCommands::projectDropdownChanged(int index) {
    QComboBox* projects = window().projectDropDown();
    if (!session().workspace() || !projects)
        return;
    // The item is matched back by caption, and the first active project with that caption wins, so
    // duplicate captions always pick the earlier project.
    const QString caption = projects->itemText(index);
    for (int i = 0; i < session().workspace()->count(); ++i) {
        Project* project = session().workspace()->project(i);
        if (project->isActive() && project->caption() == caption) {
            session().workspace()->setCurrentProject(i);
            return;
        }
    }
}

void ProjectCommands::updateRecentWorkspacesMenu() {
    const bool openable = session().state() == IdeState::NoWorkspace || session().state() == IdeState::Idle;
    // Entries can be opened only with no workspace or in the idle state, the same rule
    // emitAvailability uses.
    fillRecentMenu(QStringLiteral("projectRecentWorkspacesMenu"), window().recentWorkspaces().files(), openable);
}

void ProjectCommands::runPyFile(const QString& path) {
    const Project* project = session().currentProject();
    // A relative path is resolved against the current project's folder; with no project it is used
    // as given.
    const CanonicalFile file = project ? CanonicalFile(project->folder(), path) : CanonicalFile(path);
    morrow::parts::runPythonFile(window().outputWindow(), file.path());
}

// --- Saving ---------------------------------------------------------------------

void ProjectCommands::warnNotSaved(const Project* project) {
    if (project)
        prompter::warning(&window(), kTitle,
                          MainWindow::tr("The project '%1' could not be saved.\n\nPlease make sure that the project "
                                         "file is not read-only.")
                              .arg(project->caption()));
    else
        prompter::warning(&window(), kTitle,
                          MainWindow::tr("The workspace could not be saved.\n\nPlease make sure that the workspace "
                                         "file is not read-only."));
}

// No workspace means nothing to save, which counts as success.
bool ProjectCommands::saveProjects(bool onlyModified) {
    if (!session().workspace())
        return true;
    bool saved = true;
    for (int i = 0; i < session().workspace()->count(); ++i) {
        Project* project = session().workspace()->project(i);
        // A failure does not stop the loop: every failing project gets its own warning. For
        // example, if two of three projects are read-only, two warnings appear, the third project
        // and the workspace are still saved, and false is returned.
        if ((!onlyModified || project->isModified()) && !project->save()) {
            warnNotSaved(project);
            saved = false;
        }
    }
    if ((!onlyModified || session().workspace()->isModified()) && !session().workspace()->save()) {
        warnNotSaved(nullptr);
        saved = false;
    }
    return saved;
}

void ProjectCommands::projectSave() { saveProjects(false); }

void ProjectCommands::projectClose() { closeWorkspace(); }

// --- Opening --------------------------------------------------------------------

void ProjectCommands::projectOpen() {
    const QString path = prompter::chooseFile(&window(), MainWindow::tr("Open Workspace"),
                                              startFolder(kOpenedFolderKeys.first()),
                                              MainWindow::tr("Workspaces (*.mrk);;Projects (*.mrw);;All Files (*.*)"));
    // A cancelled chooser gives an empty path, and openWorkspaceOrProject returns false before
    // closing anything.
    openWorkspaceOrProject(path, true);
}

bool ProjectCommands::openWorkspaceOrProject(const QString& path, bool addToRecentList) {
    // An empty path, or a close the user cancels, leaves the current workspace open.
    if (path.isEmpty() || !closeWorkspace())
        return false;
    if (addToRecentList)
        rememberFolder(kOpenedFolderKeys, path);
    // The suffix is compared case-sensitively, so "P.MRW" is opened as a workspace and not as a
    // project.
    if (QFileInfo(path).suffix() == QLatin1String("mrw"))
        return openProjectInTemporaryWorkspace(path, addToRecentList);
    return openWorkspace(path, addToRecentList);
}

QString ProjectCommands::workspacePathFor(const QString& projectPath) {
    // Only the file name's last "." counts: "/a/b.c/proj" -> "/a/b.c/proj.mrk".
    const QString name = QFileInfo(projectPath).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString folderPart = projectPath.left(projectPath.size() - name.size());
    // A name with no dot gets the suffix appended: "/a/proj" becomes "/a/proj.mrk".
    return folderPart + (dot < 0 ? name : name.left(dot)) + QStringLiteral(".mrk");
}

bool ProjectCommands::openProjectInTemporaryWorkspace(const QString& projectPath, bool addToRecentList) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1000);
    QString path = workspacePathFor(projectPath);
    // An existing workspace file beside the project is opened instead, and the project is not
    // loaded here.
    if (QFileInfo::exists(path)) {
        prompter::information(&window(), kTitle,
                              MainWindow::tr("A corresponding workspace has been found.\n\nIt will be opened instead "
                                             "of the specified project."));
    } else {
        ProjectWorkspace made(path);
        auto* project = new Project;
        // The load result is not checked here; openWorkspace reads the saved file again and
        // rejects the workspace with a warning if the project cannot be read.
        project->load(projectPath);
        made.addProject(project);
        if (!made.save()) {
            // The project's folder is not writable: a workspace of a free
            // name in the home folder, removed when the IDE exits.  No file
            // the IDE did not make is overwritten or removed.
            path = freeHomeWorkspacePath(QFileInfo(projectPath).completeBaseName());
            // Both a home folder with no free name and a refused setFileName end the open here.
            if (path.isEmpty() || !made.setFileName(path)) {
                prompter::information(&window(), kTitle,
                                      MainWindow::tr("Could not create a temporary workspace file.\n\nPlease ensure "
                                                     "the project folder is writable."));
                window().updateConfigurationDropDown();
                return false;
            }
            window().addTemporaryWorkspaceFile(path);
        }
    }
    // openWorkspace reads the workspace from disk again; the local object is discarded at the end
    // of the block.
    const bool opened = openWorkspace(path, addToRecentList);
    window().updateConfigurationDropDown();
    return opened;
}

QString ProjectCommands::freeHomeWorkspacePath(const QString& baseName) {
    const QDir home = QDir::home();
    // The names tried are the base name, then base-2 up to base-999: "proj.mrk", then
    // "proj-2.mrk", and so on, with an empty result after 999 taken names.
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? baseName : QStringLiteral("%1-%2").arg(baseName).arg(n);
        const QString path = home.filePath(name + QStringLiteral(".mrk"));
        if (!QFileInfo::exists(path))
            return path;
    }
    return QString();
}

void ProjectCommands::recentWorkspaceSelected(QAction* entry) {
    const QString path = recentEntryPath(entry);
    // The entry is dropped from the list only when the open itself failed, and by then the old
    // workspace is already closed.
    if (path.isEmpty() || !closeWorkspace() || openWorkspace(path, true))
        return;
    forgetRecent(window().recentWorkspaces(), path,
                 MainWindow::tr("The workspace could not be opened.\n\nIt will be removed from the Recent Workspaces "
                                "list."));
}

// --- Projects in the workspace --------------------------------------------------

void ProjectCommands::repopulate(Project* project) {
    // A build environment without IProjectUpdate leaves the project as it is.
    if (auto* update = queryComponent<IProjectUpdate>(project->buildEnvironment(), IID_IProjectUpdate)) {
        update->update(project->currentConfiguration());
        update->release();
    }
}

void ProjectCommands::projectRepopulate() {
    if (Project* project = session().currentProject())
        repopulate(project);
}

void ProjectCommands::projectInsertProject() {
    const QString path = prompter::chooseFile(&window(), MainWindow::tr("Insert Project into Workspace"),
                                              startFolder(QStringLiteral("Paths/Projects")),
                                              MainWindow::tr("Project Files (*.mrw)"));
    // Without an open workspace the chosen project is ignored, though the configuration drop-down
    // is still refreshed.
    if (!path.isEmpty() && session().workspace()) {
        rememberFolder({QStringLiteral("Paths/Projects")}, path);
        joinWorkspace(path);
    }
    window().updateConfigurationDropDown();
}

void ProjectCommands::joinWorkspace(const QString& projectPath) {
    auto* project = new Project;
    // A project that fails to load still joins the workspace; it is only not activated.
    if (project->load(projectPath))
        activateProject(project);
    session().workspace()->addProject(project);
    workspaceChanged();
}

void ProjectCommands::insertFiles(Project* project) {
    if (!project)
        return;
    const QStringList paths = prompter::chooseFiles(&window(), MainWindow::tr("Add Files to Project"),
                                                    startFolder(QStringLiteral("Paths/Files")),
                                                    window().commands().file->sourceFileFilter());
    if (paths.isEmpty())
        return;
    rememberFolder({QStringLiteral("Paths/Files")}, paths.first());
    project->addFiles(paths);
}

void ProjectCommands::projectInsertFiles() { insertFiles(session().currentProject()); }

void ProjectCommands::projectInsertFilesAlt() {
    Navigator* navigator = window().navigator();
    // The navigator's project is used only while the keyboard focus is inside the navigator;
    // otherwise the session's current project is.
    const bool fromNavigator = navigator && navigator->isAncestorOf(QApplication::focusWidget());
    insertFiles(fromNavigator ? navigator->currentProject() : session().currentProject());
}

// --- Dialogs --------------------------------------------------------------------

void ProjectCommands::showProperties(Project* project, ProjectFile* file) {
    if (!project)
        return;
    PropertyEditorDialog dialog(project, file, project->buildEnvironment(), project->executionEnvironment(), &window());
    dialog.exec();
}

void ProjectCommands::projectProperties() { showProperties(session().currentProject(), nullptr); }

void ProjectCommands::projectPropertiesAlt() {
    Navigator* navigator = window().navigator();
    auto* tree = navigator ? qobject_cast<ProjectTree*>(navigator->projectTree()) : nullptr;
    // Without a navigator, a project tree or a selected project, no dialog opens.
    showProperties(tree ? tree->currentProject() : nullptr, nullptr);
}

void ProjectCommands::displayFileProperties(ProjectFile* file) {
    if (file)
        showProperties(file->project(), file);
}

void ProjectCommands::buildConfigurationsNew() {
    Project* project = session().currentProject();
    if (!project)
        return;
    NewConfigurationDialog dialog(&project->properties(), &window(), QStringLiteral("newConfigurationDialog"));
    dialog.exec();
    // The drop-down is refreshed however the dialog was closed.
    window().updateConfigurationDropDown();
}

void ProjectCommands::buildConfigurationsEdit() {
    Project* project = session().currentProject();
    if (!project)
        return;
    EditConfigurationsDialog dialog(project, &window(), QStringLiteral("editConfigurationsDialog"));
    dialog.exec();
    window().updateConfigurationDropDown();
}

// --- Project scripts ------------------------------------------------------------

namespace {

// The project's Python files whose property `key` is "1", as full paths.
QStringList scriptsOf(const Project* project, const QString& key) {
    QStringList scripts;
    // Only files whose suffix is exactly "py" count, and each path is made full against the
    // project's folder.
    for (const ProjectFile* file : project->allFiles()) {
        if (QFileInfo(file->path()).suffix() != QLatin1String("py"))
            continue;
        if (file->properties().property(key, project->currentConfiguration()) == QLatin1String("1"))
            scripts << CanonicalFile(project->folder(), file->path()).path();
    }
    return scripts;
}

QList<morrow::ScriptText> readScripts(const QStringList& paths) {
    QList<morrow::ScriptText> scripts;
    for (const QString& path : paths)
        scripts << morrow::ScriptText::read(path);
    return scripts;
}

// Each script's path, a tab and the digest of the text read from it.
QStringList withDigests(const QList<morrow::ScriptText>& scripts) {
    QStringList keyed;
    for (const morrow::ScriptText& script : scripts)
        keyed << script.path + QLatin1Char('\t') + QString::fromLatin1(script.digest());
    return keyed;
}

// The settings key of an answer: the group and the SHA-256 of what was
// asked about, one item a line.
QString answerKey(const QString& group, const QStringList& asked) {
    // For example, the result is "ProjectScripts/" followed by 64 hex digits.
    return group + QLatin1Char('/') +
           QString::fromLatin1(
               QCryptographicHash::hash(asked.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

bool ProjectCommands::scriptsAllowed(const Project* project, const QList<morrow::ScriptText>& onLoad,
                                     const QList<morrow::ScriptText>& onClose) {
    // The answer holds for this project file and exactly these scripts with
    // exactly these contents: a script added later, or one replaced since
    // (a pull, an archive unpacked over the folder), is asked about again.
    const QString key = answerKey(QStringLiteral("ProjectScripts"), QStringList{project->path()} + withDigests(onLoad) +
                                                                        QStringList{QString()} + withDigests(onClose));
    const std::unique_ptr<CCSettings> settings(createSettings());
    const QVariant remembered = settings->value(key);
    // A stored No is honoured as well, so the user is not asked again until the key changes.
    if (remembered.isValid())
        return remembered.toBool();

    QString list;
    for (const morrow::ScriptText& script : onLoad)
        list += MainWindow::tr("%1 (when the project opens)\n").arg(QDir::toNativeSeparators(script.path));
    for (const morrow::ScriptText& script : onClose)
        list += MainWindow::tr("%1 (when the project closes)\n").arg(QDir::toNativeSeparators(script.path));
    // No is the default button.
    const bool allowed = prompter::question(
                             &window(), kTitle,
                             MainWindow::tr("The project '%1' asks to run these Python scripts:\n\n%2\nScripts can "
                                            "change any file you can. Run them only if you trust where the project "
                                            "came from.\n\nDo you want to run them?")
                                 .arg(project->caption(), list),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    settings->setValue(key, allowed);
    return allowed;
}

bool ProjectCommands::templateScriptAllowed(const QString& templateFolder, const QList<morrow::ScriptText>& scripts) {
    const QString key = answerKey(QStringLiteral("TemplateScripts"), withDigests(scripts));
    const std::unique_ptr<CCSettings> settings(createSettings());
    // Only a stored Yes skips the question; a missing value is asked about again.
    if (settings->value(key).toBool())
        return true;
    QString text;
    if (scripts.size() == 1) {
        text = MainWindow::tr(
                   "The project template '%1' asks to run this Python script to make the project:\n\n%2\n\n"
                   "Scripts can change any file you can. Run it only if you trust where the template came "
                   "from.\n\nDo you want to run it?")
                   .arg(QDir::toNativeSeparators(templateFolder), QDir::toNativeSeparators(scripts.first().path));
    } else {
        QString list;
        for (const morrow::ScriptText& script : scripts)
            list += (&script == &scripts.first() ? MainWindow::tr("%1 (makes the project)\n")
                                                 : MainWindow::tr("%1 (when it is imported)\n"))
                        .arg(QDir::toNativeSeparators(script.path));
        text = MainWindow::tr(
                   "The project template '%1' asks to run these Python scripts to make the project:\n\n%2\n"
                   "Scripts can change any file you can. Run them only if you trust where the template "
                   "came from.\n\nDo you want to run them?")
                   .arg(QDir::toNativeSeparators(templateFolder), list);
    }
    const bool allowed = prompter::question(&window(), kTitle, text, QMessageBox::Yes | QMessageBox::No,
                                            QMessageBox::No) == QMessageBox::Yes;
    // Only a Yes is kept: the user asked for a project from this template,
    // and a No kept would leave the template making nothing from then on,
    // with no question that could undo it.
    if (allowed)
        settings->setValue(key, true);
    return allowed;
}

bool ProjectCommands::runProjectScripts(const QString& key) {
    // The QPointer turns null when the workspace object is deleted, and stillOpen also fails when
    // another workspace has replaced it.
    const QPointer<ProjectWorkspace> running = session().workspace();
    const auto stillOpen = [&] { return running && session().workspace() == running; };
    // Only a script can close the workspace (app.doAction("fileExit")).
    for (int i = 0; i < session().workspace()->count(); ++i) {
        Project* project = session().workspace()->project(i);
        const QStringList loadScripts = scriptsOf(project, kRunAtLoad);
        const QStringList closeScripts = scriptsOf(project, kRunAtClose);
        // A project with no scripts for this key is skipped without a question. The question
        // covers both lists, so a Yes given at load also answers for the close scripts while their
        // texts stay the same.
        if ((key == kRunAtLoad ? loadScripts : closeScripts).isEmpty())
            continue;
        // Each script is read once: the question is about the text read
        // here, and that text is what runs, even when an earlier script (or
        // anything else) puts another file in a later one's place.
        const QList<morrow::ScriptText> onLoad = readScripts(loadScripts);
        const QList<morrow::ScriptText> onClose = readScripts(closeScripts);
        if (!scriptsAllowed(project, onLoad, onClose))
            continue;
        for (const morrow::ScriptText& script : key == kRunAtLoad ? onLoad : onClose) {
            // Each script runs with its own project current.
            session().workspace()->setCurrentProject(project);
            morrow::parts::runPythonScript(window().outputWindow(), script);
            // The run stops right after the script that closed the workspace, before the loop
            // touches the workspace again.
            if (!stillOpen())
                return false;
        }
    }
    // True is returned too when no script ran.
    return true;
}
