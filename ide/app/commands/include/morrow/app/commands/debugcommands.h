// The Debug menu: running and stepping the projects' execution
// environments, breakpoints and disassembly, the debug windows, and the
// environments' own commands and docks.
#pragma once

#include "morrow/app/commands/commandarea.h"

class DebugCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

    void debugRun();
    void debugRun(bool askAssumesAll);
    void debugAttach();
    void debugRunToCursor();
    void debugStepOver();
    void debugStepInto();
    void debugPause();
    void debugPause(bool askAssumesAll);
    void debugStop();
    void debugRestart();
    void debugRestart(bool askAssumesAll);
    void debugWakeup();
    void debugWakeup(bool askAssumesAll);
    void debugShowNext();
    void debugToggleRegisterWindow(bool on);
    void debugTogglePeripheralWindow(bool on);
    void debugToggleWatchWindow(bool on);
    void debugToggleMemoryWindow(bool on);
    void debugBreakpoints();
    void debugToggleBreakpoint();
    void debugViewDisassembly();
    // A click in a view's margin: a 1-based line of the active document.
    void toggleBreakpoint(int line);

    // The execution environments' commands in the Debug menu, by number.
    void updateDebugMenu();
    void executeDebugExtensionCommand(int index);
    // The debug-windows menu with the plug-ins' docks.
    void updateDebugWindowsMenu();
    void extensionDockWindowSelected(QAction* entry);
};
