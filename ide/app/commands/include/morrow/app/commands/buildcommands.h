// The Build menu: building, cleaning and compiling through the current
// project's build environment, the environment's own commands, the
// configurations menu and drop-down, and whether the compile command can
// run.
#pragma once

#include "morrow/app/commands/commandarea.h"

class BuildCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

    void buildCompileFile();
    void buildBuild();
    void buildRebuild();
    void buildClean();
    void buildBuildAlt();
    void buildRebuildAlt();
    void buildCleanAlt();
    void buildStopBuild();
    void buildBatchBuild();

    // The build environment's commands in the Build menu, by number.
    void updateBuildMenu();
    void executeBuildExtensionCommand(int index);
    // The configurations menu and the configuration drop-down.
    void updateConfigurationsMenu();
    void activateConfiguration(QAction* entry);
    void configurationDropdownChanged(int index);

    // The compile command's text, with "%1" where the file name goes.
    QString compileTextTemplate() const { return compileTextTemplate_; }
    void setCompileTextTemplate(const QString& text) { compileTextTemplate_ = text; }
    // The compile command's text and whether it can run.
    void updateCompileAvailable();

private:
    QString compileTextTemplate_;
};
