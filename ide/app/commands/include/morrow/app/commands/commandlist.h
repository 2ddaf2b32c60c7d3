// The IDE's command vocabulary: every command an action of uiconfig.xml can
// name, once, with the menu area whose command object carries it out and
// whether its action is plain (triggered()) or a toggle (toggled(bool)).
// The main window's slot declarations, its one-line forwards to the areas
// and the actions test's list of names are all expanded from this list, so
// a uiconfig name, a slot and a handler cannot drift apart: a name here
// without its handler in its area does not compile.
//
//   X(name, area, kind)   area: file, edit, project, build, debug, window,
//                         tools or help; kind: plain or toggle
//
// A macro rather than an included file: the window's slots are expanded
// inside its class, where moc reads them.
#pragma once

#define MORROW_COMMAND_LIST(X)                    \
    X(fileNew, file, plain)                       \
    X(fileOpen, file, plain)                      \
    X(fileClose, file, plain)                     \
    X(fileCloseAll, file, plain)                  \
    X(fileSave, file, plain)                      \
    X(fileSaveAs, file, plain)                    \
    X(fileSaveAll, file, plain)                   \
    X(filePrint, file, plain)                     \
    X(fileExit, file, plain)                      \
    X(fileProperties, file, plain)                \
    X(fileRevert, file, plain)                    \
    X(editUndo, edit, plain)                      \
    X(editRedo, edit, plain)                      \
    X(editCut, edit, plain)                       \
    X(editCopy, edit, plain)                      \
    X(editPaste, edit, plain)                     \
    X(editRemove, edit, plain)                    \
    X(editInsertFile, file, plain)                \
    X(editComment, edit, plain)                   \
    X(editUncomment, edit, plain)                 \
    X(editIndent, edit, plain)                    \
    X(editUnindent, edit, plain)                  \
    X(editFind, edit, plain)                      \
    X(editFindNext, edit, plain)                  \
    X(editFindPrev, edit, plain)                  \
    X(editReplace, edit, plain)                   \
    X(editFindInFiles, edit, plain)               \
    X(editSelectAll, edit, plain)                 \
    X(editLookupCurrentLine, edit, plain)         \
    X(editLookupNextLine, edit, plain)            \
    X(editLookupPrevLine, edit, plain)            \
    X(viewGotoLine, edit, plain)                  \
    X(viewNavigator, window, toggle)              \
    X(viewOutput, window, toggle)                 \
    X(viewCommand, window, plain)                 \
    X(viewToggleFileToolBar, window, toggle)      \
    X(viewToggleEditToolBar, window, toggle)      \
    X(viewToggleBuildToolBar, window, toggle)     \
    X(viewToggleDebugToolBar, window, toggle)     \
    X(viewToggleHelpToolBar, window, toggle)      \
    X(viewToggleMacrosToolBar, window, toggle)    \
    X(projectNew, project, plain)                 \
    X(projectOpen, project, plain)                \
    X(projectRepopulate, project, plain)          \
    X(projectGenerateMakefile, project, plain)    \
    X(projectClose, project, plain)               \
    X(projectSave, project, plain)                \
    X(projectInsertFiles, project, plain)         \
    X(projectInsertFilesAlt, project, plain)      \
    X(projectInsertProject, project, plain)       \
    X(projectProperties, project, plain)          \
    X(projectPropertiesAlt, project, plain)       \
    X(buildCompileFile, build, plain)             \
    X(buildBuild, build, plain)                   \
    X(buildRebuild, build, plain)                 \
    X(buildClean, build, plain)                   \
    X(buildBuildAlt, build, plain)                \
    X(buildRebuildAlt, build, plain)              \
    X(buildCleanAlt, build, plain)                \
    X(buildStopBuild, build, plain)               \
    X(buildBatchBuild, build, plain)              \
    X(buildConfigurationsNew, project, plain)     \
    X(buildConfigurationsEdit, project, plain)    \
    X(debugRun, debug, plain)                     \
    X(debugAttach, debug, plain)                  \
    X(debugRunToCursor, debug, plain)             \
    X(debugStepOver, debug, plain)                \
    X(debugStepInto, debug, plain)                \
    X(debugPause, debug, plain)                   \
    X(debugStop, debug, plain)                    \
    X(debugRestart, debug, plain)                 \
    X(debugWakeup, debug, plain)                  \
    X(debugShowNext, debug, plain)                \
    X(debugToggleRegisterWindow, debug, toggle)   \
    X(debugTogglePeripheralWindow, debug, toggle) \
    X(debugToggleWatchWindow, debug, toggle)      \
    X(debugToggleMemoryWindow, debug, toggle)     \
    X(debugBreakpoints, debug, plain)             \
    X(debugToggleBreakpoint, debug, plain)        \
    X(debugViewDisassembly, debug, plain)         \
    X(toolsMacroNew, tools, plain)                \
    X(toolsMacroEdit, tools, plain)               \
    X(toolsCustomise, tools, plain)               \
    X(toolsOptions, tools, plain)                 \
    X(toolsConfigureGorse, tools, plain)          \
    X(toolsAutoDetectGorse, tools, plain)         \
    X(windowNew, window, plain)                   \
    X(windowSplit, window, plain)                 \
    X(windowClose, window, plain)                 \
    X(windowCloseAll, window, plain)              \
    X(windowCascade, window, plain)               \
    X(windowTile, window, plain)                  \
    X(windowNext, window, plain)                  \
    X(windowPrev, window, plain)                  \
    X(helpHome, help, plain)                      \
    X(helpBack, help, plain)                      \
    X(helpForward, help, plain)                   \
    X(helpPrevious, help, plain)                  \
    X(helpNext, help, plain)                      \
    X(helpAbout, help, plain)                     \
    X(whatsThis, help, plain)

// The slot of each kind, as the window declares it and an action reaches it.
#define MORROW_COMMAND_SLOT_plain(name) void name();
#define MORROW_COMMAND_SLOT_toggle(name) void name(bool on);
#define MORROW_COMMAND_SLOT(name, area, kind) MORROW_COMMAND_SLOT_##kind(name)
