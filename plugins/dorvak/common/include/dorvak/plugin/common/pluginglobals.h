// What the plug-in's parts reach of the IDE besides the component
// interfaces: its main window, the parent of every dialog, message box and
// progress dialog the plug-in shows, and the plug-in's own settings.
#pragma once

class CCSettings;
class QWidget;

class PluginGlobals {
public:
    virtual ~PluginGlobals() = default;

    // The first top-level widget of class "MainWindow"; null when there is
    // none (the command-line builder), so dialogs appear without a parent.
    QWidget* mainWindow() const;
};

// A new settings object in the plug-in's own group ("dorvak", then "3") of
// the user's "MorrowPlugin" settings; the caller deletes it.
CCSettings* openPluginSettings();
