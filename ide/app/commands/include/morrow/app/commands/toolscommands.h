// The Tools menu: macros, options, the external tools and the outside
// debug-interface tool's two commands.
#pragma once

#include "morrow/app/commands/commandarea.h"

class IGorseCommand;
class IGorseDeviceView;

class ToolsCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

    void toolsMacroNew();
    void toolsMacroEdit();
    void toolsCustomise();
    void toolsOptions();
    void toolsConfigureGorse();
    void toolsAutoDetectGorse();

    // The external tools and the outside tool's commands, as the menu opens.
    void updateToolsMenu();
    void executeExternalTool(QAction* entry);

    // The outside debug-interface tool's widget and commands, when it is
    // installed for the Qt it was made for.
    void setupGorseTool();

private:
    IGorseCommand* gorseConfigure_ = nullptr;
    IGorseCommand* gorseAutoDetect_ = nullptr;
    IGorseDeviceView* gorseDevices_ = nullptr;
};
