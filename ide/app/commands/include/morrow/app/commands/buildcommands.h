// The Build menu: building, cleaning and compiling through the current
// project's build environment, the environment's own commands, the
// configurations menu and drop-down, and whether the compile command can
// run.
#pragma once

#include "morrow/app/commands/commandarea.h"

#include <QList>
#include <QPointer>

class Project;
class QSignalMapper;
struct IExtensionCommands;

class BuildCommands : public CommandArea {
public:
    BuildCommands(MainWindow& window, IdeSession& session);

    void buildCompileFile();
    void buildBuild();
    void buildRebuild();
    void buildClean();
    void buildBuildAlt();
    void buildRebuildAlt();
    void buildCleanAlt();
    void buildStopBuild();
    void buildBatchBuild();
    void buildFinished(bool ok);
    void xmlFeedback(const QString& text);
    // Asks the current project's build environment to stop (as the window
    // closes while a build runs).
    void stopBuild();

    // The build queue: the projects still to build, front first.  Running it
    // builds the front project; each success builds the next, a failure
    // drops the rest.  False when the front one could not start.
    void queueBuilds(const QList<Project*>& projects);
    bool runBuildQueue();
    void rebuildProject(Project* project);
    void cleanProject(Project* project);
    bool lastBuildSucceeded() const { return lastBuildSucceeded_; }
    bool stopRequested() const { return stopRequested_; }
    // Before the debugger's own builds and flash programming: no result
    // yet and no stop asked for.
    void clearResult() {
        lastBuildSucceeded_ = false;
        stopRequested_ = false;
    }
    // Open documents whose files changed on disk are reloaded: the builds'
    // outputs at once, others after a question (once per disk version).
    void checkModifiedDocuments();

    // buildAvailable and projectBuilding for a state.
    void emitAvailability(IdeState state);

    // The build environment's commands in the Build menu, by number.
    void updateBuildMenu();
    void executeBuildExtensionCommand(int index);
    // The configurations menu and the configuration drop-down; a new
    // current configuration only while the IDE is idle.
    void updateConfigurationsMenu();
    void activateConfiguration(QAction* entry);
    void activateConfiguration(int index);
    void configurationDropdownChanged(int index);
    void updateConfigurationDropDown();

    // The compile command's text, with "%1" where the file name goes.
    QString compileTextTemplate() const { return compileTextTemplate_; }
    void setCompileTextTemplate(const QString& text) { compileTextTemplate_ = text; }
    // The compile command's text and whether it can run.
    void updateCompileAvailable();

private:
    // The output dock and its "Build" page shown (and cleared).
    void showBuildPage(bool clear);
    // The "Build" page finds file and line in the lines of the project's
    // build environment.
    void prepareBuildPage(Project* project);
    // The current project's build environment's commands (one reference),
    // or null.
    IExtensionCommands* currentCommands() const;

    QString compileTextTemplate_;
    QSignalMapper* mapper_ = nullptr;
    bool stopRequested_ = false;
    bool lastBuildSucceeded_ = false;
    QList<QPointer<Project>> queue_;
    // The check of changed files does not run inside itself (its question
    // runs an event loop in which the window may be activated).
    bool checking_ = false;
};
