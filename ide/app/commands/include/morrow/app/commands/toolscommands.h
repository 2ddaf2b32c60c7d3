// The Tools menu: macros, options, the external tools and the outside
// debug-interface tool's two commands.
#pragma once

#include "morrow/app/commands/commandarea.h"

#include <memory>

class ExternalTools;
class IGorseCommand;
class IGorseDeviceView;
class MacroManager;

class ToolsCommands : public CommandArea {
public:
    ToolsCommands(MainWindow& window, IdeSession& session);
    ~ToolsCommands() override;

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
    // The external tools from the settings group "Tools", their output on
    // the output window's "Debug" page.
    void setupExternalTools();
    // The macro manager over the menu "toolMacroMenu" and the tool bar
    // "macroToolbar", whose functions the Python macro engine holds and calls.
    void setupMacros();
    ExternalTools* externalTools() const { return externalTools_.get(); }
    MacroManager* macroManager() const { return macroManager_; }

private:
    IGorseCommand* gorseConfigure_ = nullptr;
    IGorseCommand* gorseAutoDetect_ = nullptr;
    IGorseDeviceView* gorseDevices_ = nullptr;
    std::unique_ptr<ExternalTools> externalTools_;
    MacroManager* macroManager_ = nullptr;
};
