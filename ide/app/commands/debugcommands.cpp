#include "morrow/app/commands/debugcommands.h"

// Commands whose work arrives with the debugger commands, the breakpoints
// and the debug windows.
MORROW_PENDING_COMMAND(DebugCommands, debugRun)
MORROW_PENDING_TOGGLE(DebugCommands, debugRun)
MORROW_PENDING_COMMAND(DebugCommands, debugAttach)
MORROW_PENDING_COMMAND(DebugCommands, debugRunToCursor)
MORROW_PENDING_COMMAND(DebugCommands, debugStepOver)
MORROW_PENDING_COMMAND(DebugCommands, debugStepInto)
MORROW_PENDING_COMMAND(DebugCommands, debugPause)
MORROW_PENDING_TOGGLE(DebugCommands, debugPause)
MORROW_PENDING_COMMAND(DebugCommands, debugStop)
MORROW_PENDING_COMMAND(DebugCommands, debugRestart)
MORROW_PENDING_TOGGLE(DebugCommands, debugRestart)
MORROW_PENDING_COMMAND(DebugCommands, debugWakeup)
MORROW_PENDING_TOGGLE(DebugCommands, debugWakeup)
MORROW_PENDING_COMMAND(DebugCommands, debugShowNext)
MORROW_PENDING_TOGGLE(DebugCommands, debugToggleRegisterWindow)
MORROW_PENDING_TOGGLE(DebugCommands, debugTogglePeripheralWindow)
MORROW_PENDING_TOGGLE(DebugCommands, debugToggleWatchWindow)
MORROW_PENDING_TOGGLE(DebugCommands, debugToggleMemoryWindow)
MORROW_PENDING_COMMAND(DebugCommands, debugBreakpoints)
MORROW_PENDING_COMMAND(DebugCommands, debugToggleBreakpoint)
MORROW_PENDING_COMMAND(DebugCommands, debugViewDisassembly)

void DebugCommands::toggleBreakpoint(int) { notImplemented("toggleBreakpoint"); }
void DebugCommands::executeDebugExtensionCommand(int) { notImplemented("executeDebugExtensionCommand"); }

// The generated entries come with the workspace and its environments.
void DebugCommands::updateDebugMenu() {}
void DebugCommands::updateDebugWindowsMenu() {}
void DebugCommands::extensionDockWindowSelected(QAction*) {}
