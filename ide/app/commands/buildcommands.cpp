#include "morrow/app/commands/buildcommands.h"

#include "morrow/app/mainwindow.h"
#include "morrow/component.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "prompter/prompter.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <QSignalBlocker>
#include <QSignalMapper>

namespace {

const QString kBuildExtensionCommand = QStringLiteral("buildExtensionCommand");

}  // namespace

BuildCommands::BuildCommands(MainWindow& window) : CommandArea(window), mapper_(new QSignalMapper(this)) {
    connect(mapper_, &QSignalMapper::mappedInt, &window, &MainWindow::executeBuildExtensionCommand);
}

// Commands whose work arrives with the build commands.
MORROW_PENDING_COMMAND(BuildCommands, buildCompileFile)
MORROW_PENDING_COMMAND(BuildCommands, buildBuild)
MORROW_PENDING_COMMAND(BuildCommands, buildRebuild)
MORROW_PENDING_COMMAND(BuildCommands, buildClean)
MORROW_PENDING_COMMAND(BuildCommands, buildBuildAlt)
MORROW_PENDING_COMMAND(BuildCommands, buildRebuildAlt)
MORROW_PENDING_COMMAND(BuildCommands, buildCleanAlt)
MORROW_PENDING_COMMAND(BuildCommands, buildStopBuild)
MORROW_PENDING_COMMAND(BuildCommands, buildBatchBuild)
void BuildCommands::buildFinished(bool) { notImplemented("buildFinished"); }
void BuildCommands::xmlFeedback(const QString&) { notImplemented("xmlFeedback"); }

void BuildCommands::stopBuild() {
    stopRequested_ = true;
    if (Project* project = window().currentProject())
        if (IBuildEnvironment* environment = project->buildEnvironment())
            environment->stop();
}

void BuildCommands::emitAvailability(int state) {
    const bool project = window().currentProject() != nullptr;
    emit window().buildAvailable(project && state == MainWindow::Idle);
    emit window().projectBuilding(project && state == MainWindow::Building);
}

void BuildCommands::updateCompileAvailable() {
    const QString file = window().currentFile();
    bool available = window().state() == MainWindow::Idle && !file.isEmpty();
    if (QAction* compile = action(QStringLiteral("buildCompileFile")))
        compile->setText(compileTextTemplate_.arg(available ? QFileInfo(file).fileName() : MainWindow::tr("file")));
    if (available) {
        // The first project that holds the file, the current one first.
        const QList<Project*> holders = window().projectWorkspace()
                                            ? window().projectWorkspace()->projectsContainingFile(file)
                                            : QList<Project*>();
        IBuildEnvironment* environment = holders.isEmpty() ? nullptr : holders.first()->buildEnvironment();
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
    if (!list.isEmpty())
        menu->addSeparator()->setData(kBuildExtensionCommand);
    for (int i = 0; i < list.size(); ++i)
        addExtensionCommand(menu, list.at(i), list.at(i).menuText, kBuildExtensionCommand, mapper_, i);
}

IExtensionCommands* BuildCommands::currentCommands() const {
    const Project* project = window().currentProject();
    return project ? queryComponent<IExtensionCommands>(project->buildEnvironment(), IID_IExtensionCommands) : nullptr;
}

void BuildCommands::executeBuildExtensionCommand(int index) {
    IExtensionCommands* commands = currentCommands();
    if (!commands)
        return;
    // The list as it is now, not as the menu showed it.
    const QList<ExtensionCommand> list = commands->commands();
    if (index >= 0 && index < list.size() && list.at(index).enabled)
        commands->executeCommand(list.at(index).name);
    commands->release();
}

// --- Configurations ---------------------------------------------------------------

void BuildCommands::updateConfigurationsMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("buildConfigurationsMenu"));
    if (!menu)
        return;
    removeIndexedEntries(menu);
    const Project* project = window().currentProject();
    if (!project)
        return;
    const QStringList names = project->properties().configurations();
    for (int i = 0; i < names.size(); ++i) {
        QAction* entry = menu->addAction(names.at(i));
        entry->setCheckable(true);
        entry->setChecked(names.at(i) == project->currentConfiguration());
        entry->setEnabled(window().state() == MainWindow::Idle);
        entry->setData(i);
    }
}

void BuildCommands::activateConfiguration(QAction* entry) {
    if (entry && entry->data().typeId() == QMetaType::Int)
        activateConfiguration(entry->data().toInt());
}

void BuildCommands::configurationDropdownChanged(int index) { activateConfiguration(index); }

void BuildCommands::activateConfiguration(int index) {
    Project* project = window().currentProject();
    if (!project)
        return;
    if (window().state() == MainWindow::Idle) {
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
    const ProjectWorkspace* workspace = window().projectWorkspace();
    const Project* project = window().currentProject();
    if (!configurations || !project)
        return;
    {
        const QSignalBlocker blocker(configurations);
        configurations->clear();
        const QStringList names = project->properties().configurations();
        configurations->addItems(names);
        configurations->setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(project->currentConfiguration()))));
    }
    bool several = false;
    for (int i = 0; i < workspace->count() && !several; ++i)
        several = workspace->project(i)->properties().configurations().size() > 1;
    if (QAction* dropDown = action(QStringLiteral("configurationDropDown")))
        dropDown->setVisible(several);
}
