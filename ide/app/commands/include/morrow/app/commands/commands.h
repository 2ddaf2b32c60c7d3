// The main window's command objects, one per menu area, named as the areas
// of the command list so that the generated forwards find them.
#pragma once

#include "morrow/app/commands/buildcommands.h"
#include "morrow/app/commands/debugcommands.h"
#include "morrow/app/commands/editcommands.h"
#include "morrow/app/commands/filecommands.h"
#include "morrow/app/commands/helpcommands.h"
#include "morrow/app/commands/projectcommands.h"
#include "morrow/app/commands/toolscommands.h"
#include "morrow/app/commands/windowcommands.h"

#include <memory>

// Holds one command object for each of the eight menu areas. Each is owned through a unique_ptr,
// so it is destroyed with this struct, in reverse order of the members below.
struct MainWindowCommands {
    // Every area gets the same window and session. In the window member's initializer, `window`
    // still names the constructor parameter rather than the member, because parameters are found
    // first there.
    MainWindowCommands(MainWindow& window, IdeSession& session)
        : file(std::make_unique<FileCommands>(window, session)),
          edit(std::make_unique<EditCommands>(window, session)),
          project(std::make_unique<ProjectCommands>(window, session)),
          build(std::make_unique<BuildCommands>(window, session)),
          debug(std::make_unique<DebugCommands>(window, session)),
          window(std::make_unique<WindowCommands>(window, session)),
          tools(std::make_unique<ToolsCommands>(window, session)),
          help(std::make_unique<HelpCommands>(window, session)) {}

    // Member names match the command list's area names, file through help, which the generated
    // forwards expect.
    std::unique_ptr<FileCommands> file;
    std::unique_ptr<EditCommands> edit;
    std::unique_ptr<ProjectCommands> project;
    std::unique_ptr<BuildCommands> build;
    std::unique_ptr<DebugCommands> debug;
    std::unique_ptr<WindowCommands> window;
    std::unique_ptr<ToolsCommands> tools;
    std::unique_ptr<HelpCommands> help;
};
