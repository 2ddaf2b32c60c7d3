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
#include "morrow/project/projectworkspace.h"
#include "morrow/scripthooks.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/ccsettings.h"
#include "morrow/viewmanager.h"
#include "prompter/prompter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSignalBlocker>
#include <QtDebug>

#include <memory>

namespace {

const QString kTitle = QStringLiteral("Morrow");

// Whether an environment answers an interface (the answer is let go at
// once).
bool answers(QUnknownInterface* environment, const QUuid& id) {
    QUnknownInterface* answer = queryComponent<QUnknownInterface>(environment, id);
    if (answer)
        answer->release();
    return answer != nullptr;
}

}  // namespace

ProjectCommands::~ProjectCommands() = default;

// A command the vocabulary keeps without a body.
MORROW_PENDING_COMMAND(ProjectCommands, projectGenerateMakefile)

// Commands whose work arrives with the workspace and project commands.
MORROW_PENDING_COMMAND(ProjectCommands, projectNew)
MORROW_PENDING_COMMAND(ProjectCommands, projectOpen)
MORROW_PENDING_COMMAND(ProjectCommands, projectRepopulate)
MORROW_PENDING_COMMAND(ProjectCommands, projectClose)
MORROW_PENDING_COMMAND(ProjectCommands, projectSave)
MORROW_PENDING_COMMAND(ProjectCommands, projectInsertFiles)
MORROW_PENDING_COMMAND(ProjectCommands, projectInsertFilesAlt)
MORROW_PENDING_COMMAND(ProjectCommands, projectInsertProject)
MORROW_PENDING_COMMAND(ProjectCommands, projectProperties)
MORROW_PENDING_COMMAND(ProjectCommands, projectPropertiesAlt)
MORROW_PENDING_COMMAND(ProjectCommands, buildConfigurationsNew)
MORROW_PENDING_COMMAND(ProjectCommands, buildConfigurationsEdit)
void ProjectCommands::displayFileProperties(ProjectFile*) { notImplemented("displayFileProperties"); }
// Choosing a recent workspace closes the open one first.
void ProjectCommands::recentWorkspaceSelected(QAction*) { notImplemented("recentWorkspaceSelected"); }

// --- Availability ---------------------------------------------------------------

void ProjectCommands::emitAvailability(int state) {
    const bool editing = state == MainWindow::NoWorkspace || state == MainWindow::Idle;
    const bool project = window().currentProject() != nullptr;
    emit window().projectOpenAvailable(editing);
    emit window().projectRepopulateAvailable(project && editing);
    emit window().workspaceEditingAvailable(workspace_ != nullptr && editing);
    emit window().projectEditingAvailable(project && editing);
}

// --- Opening and closing --------------------------------------------------------

bool ProjectCommands::openWorkspace(const QString& path, bool addToRecentList) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1000);
    auto* opened = new ProjectWorkspace;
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
    if (!ok) {
        window().setState(MainWindow::NoWorkspace);
        delete opened;
        window().updateConfigurationDropDown();
        return false;
    }

    if (workspace_) {
        qWarning("openWorkspace called with m_projectWorkspace set");
        tearDownWorkspace(false);
    }
    window().savePropertyTreeColumns();
    workspace_ = opened;
    // The find-in-files folder starts at the workspace again, once find in
    // files is there.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int i = 0; i < workspace_->count(); ++i)
        activateProject(workspace_->project(i));

    if (addToRecentList) {
        window().recentWorkspaces().add(path);
        const std::unique_ptr<CCSettings> settings(createSettings());
        window().recentWorkspaces().save(*settings);
    }
    {
        const std::unique_ptr<CCSettings> settings(createSettings());
        const QString folder = QFileInfo(path).absolutePath();
        for (const char* key : {"Paths/Workspaces", "Paths/Projects", "Paths/Files"})
            settings->setValue(QLatin1String(key), folder);
    }
    if (Navigator* navigator = window().navigator())
        navigator->setWorkspace(workspace_);
    morrow::parts::setDebugWindowsWorkspace(&window(), workspace_);
    window().restorePropertyTreeColumns();
    window().workspaceChanged();
    window().setState(MainWindow::Idle);

    if (OutputWindow* output = window().outputWindow()) {
        output->truncatePages(2);
        output->clearPage(0);
        output->clearPage(1);
    }
    // Projects that ask for it are brought up to date from their build
    // system; the repopulate command is offered when any build system can.
    bool canRepopulate = false;
    for (int i = 0; i < workspace_->count(); ++i) {
        Project* project = workspace_->project(i);
        canRepopulate = answers(project->buildEnvironment(), IID_IProjectUpdate) || canRepopulate;
        const QString configuration = project->currentConfiguration();
        if (project->properties().property(QStringLiteral("projectAutoPopulate"), configuration) ==
            QLatin1String("1")) {
            if (auto* update = queryComponent<IProjectUpdate>(project->buildEnvironment(), IID_IProjectUpdate)) {
                update->update(configuration);
                update->release();
            }
        }
    }
    if (QAction* repopulate = action(QStringLiteral("projectRepopulate")))
        repopulate->setVisible(canRepopulate);
    QApplication::restoreOverrideCursor();
    // The projects' "runAtProjectLoad" scripts run here, once the user has
    // agreed to them, with the workspace and project commands.

    workspace_->setCurrentProject(0);
    if (QAction* projects = action(QStringLiteral("projectDropDown")); projects && window().projectDropDown())
        projects->setVisible(workspace_->count() > 1);
    window().commands().debug->useErrorLookupOnDebugPage();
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
            .arg(workspace_ ? workspace_->baseName() : QString()),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
}

bool ProjectCommands::closeWorkspace() {
    if (!workspace_)
        return true;
    if (MainWindow::isDebugging(window().state()))
        window().debugStop();

    // One question for every change.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    auto decide = [&] {
        if (answer == QMessageBox::NoButton)
            answer = askSaveWorkspaceChanges();
        return answer;
    };
    for (int i = 0; i < workspace_->count(); ++i) {
        Project* project = workspace_->project(i);
        if (!project->isModified())
            continue;
        if (decide() == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes && !project->save()) {
            prompter::warning(&window(), kTitle,
                              MainWindow::tr("The project '%1' could not be saved.\n\nPlease make sure that the "
                                             "project file is not read-only.")
                                  .arg(project->caption()));
            return false;
        }
    }
    if (workspace_->isModified()) {
        if (decide() == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes && !workspace_->save()) {
            prompter::warning(&window(), kTitle,
                              MainWindow::tr("The workspace could not be saved.\n\nPlease make sure that the "
                                             "workspace file is not read-only."));
            return false;
        }
    }
    return tearDownWorkspace(true);
}

bool ProjectCommands::tearDownWorkspace(bool closeViews) {
    // The execution environments outlive their projects until the plug-ins'
    // widgets and the views are gone.
    QList<IExecutionEnvironment*> kept;
    for (int i = 0; i < workspace_->count(); ++i)
        if (IExecutionEnvironment* environment = workspace_->project(i)->executionEnvironment()) {
            environment->addRef();
            kept.append(environment);
        }
    // The projects' "runAtProjectClose" scripts run here, once the user has
    // agreed to them, with the workspace and project commands.

    if (Navigator* navigator = window().navigator())
        navigator->setWorkspace(nullptr);
    morrow::parts::setDebugWindowsWorkspace(&window(), nullptr);
    ProjectWorkspace* closing = workspace_;
    workspace_ = nullptr;
    delete closing;
    window().commands().debug->forgetEnvironments();
    window().setState(MainWindow::NoWorkspace);

    bool closed = true;
    if (closeViews) {
        window().viewManager()->closeAll();
        closed = window().viewManager()->activeView() == nullptr;
    }
    window().savePropertyTreeColumns();
    // The four debug windows let go of the workspace here, once they are
    // there.
    window().restorePropertyTreeColumns();
    for (const char* name : {"projectDropDown", "configurationDropDown"})
        if (QAction* dropDown = action(QLatin1String(name)))
            dropDown->setVisible(false);

    window().deletePluginDocks();
    if (OutputWindow* output = window().outputWindow()) {
        output->removeWidgetTabs();
        for (int page = 0; page < 3; ++page)
            output->setDefaultErrorPattern(page);
    }
    for (IExecutionEnvironment* environment : std::as_const(kept))
        environment->release();
    return closed;
}

// --- The workspace's changes ----------------------------------------------------

void ProjectCommands::workspaceChanged() {
    if (workspace_) {
        for (int i = 0; i < workspace_->count(); ++i) {
            Project* project = workspace_->project(i);
            QUnknownInterface* environments[] = {project->buildEnvironment(), project->executionEnvironment()};
            for (QUnknownInterface* environment : environments)
                if (auto* setup = queryComponent<IQueryPluginInterfaceSetup>(environment,
                                                                             IID_IQueryPluginInterfaceSetup)) {
                    setup->refresh();
                    setup->release();
                }
        }
    }
    updateProjectUI();
    window().forgetPluginDocksOfLostProjects();
}

void ProjectCommands::updateProjectUI() {
    QComboBox* projects = window().projectDropDown();
    if (!workspace_ || !projects)
        return;
    {
        const QSignalBlocker blocker(projects);
        projects->clear();
        for (int i = 0; i < workspace_->count(); ++i)
            if (workspace_->project(i)->isActive())
                projects->addItem(workspace_->project(i)->caption());
    }
    showCurrentProject();
    if (QAction* dropDown = action(QStringLiteral("projectDropDown")))
        dropDown->setVisible(workspace_->count() >= 2);
}

void ProjectCommands::showCurrentProject() {
    QComboBox* projects = window().projectDropDown();
    if (!projects)
        return;
    // The drop-down lists the active projects only: the current one is
    // found among them.
    int shown = -1;
    for (int i = 0, listed = 0; workspace_ && i < workspace_->count(); ++i) {
        if (!workspace_->project(i)->isActive())
            continue;
        if (workspace_->project(i) == workspace_->currentProject())
            shown = listed;
        ++listed;
    }
    const QSignalBlocker blocker(projects);
    projects->setCurrentIndex(shown);
}

void ProjectCommands::projectDropdownChanged(int index) {
    QComboBox* projects = window().projectDropDown();
    if (!workspace_ || !projects)
        return;
    const QString caption = projects->itemText(index);
    for (int i = 0; i < workspace_->count(); ++i) {
        Project* project = workspace_->project(i);
        if (project->isActive() && project->caption() == caption) {
            workspace_->setCurrentProject(i);
            return;
        }
    }
}

void ProjectCommands::updateRecentWorkspacesMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("projectRecentWorkspacesMenu"));
    if (!menu)
        return;
    menu->clear();
    const bool openable = window().state() == MainWindow::NoWorkspace || window().state() == MainWindow::Idle;
    const QStringList paths = window().recentWorkspaces().files();
    for (int i = 0; i < paths.size(); ++i) {
        QAction* entry = menu->addAction(numberedText(i + 1, QDir::toNativeSeparators(paths.at(i))));
        entry->setData(paths.at(i));
        entry->setEnabled(openable);
    }
}

void ProjectCommands::runPyFile(const QString& path) {
    const Project* project = window().currentProject();
    const CanonicalFile file = project ? CanonicalFile(project->folder(), path) : CanonicalFile(path);
    morrow::parts::runPythonFile(window().outputWindow(), file.path());
}
