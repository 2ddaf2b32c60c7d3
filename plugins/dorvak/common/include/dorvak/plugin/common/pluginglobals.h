// What the plug-in's parts reach of the IDE besides the component
// interfaces: its main window, the parent of every dialog, message box and
// progress dialog the plug-in shows, and the plug-in's own settings.
#pragma once

class CCSettings;
class QWidget;
struct IExecutionEvents;

class PluginGlobals {
public:
    virtual ~PluginGlobals() = default;

    // The main window the host offered through the events of the execution
    // environment it initialised last (IExecutionEvents::mainWindow); null
    // when it offered none (the command-line builder and runner) or that
    // window is gone, so dialogs appear without a parent.
    QWidget* mainWindow() const;

    // Takes the host's main window from the events an execution environment
    // is initialised with (null events offer none).
    static void takeHostWindow(IExecutionEvents* events);
};

// A new settings object in the plug-in's own group ("dorvak", then "3") of
// the user's "MorrowPlugin" settings; the caller deletes it.
CCSettings* openPluginSettings();
