// The Window and View menus: the views in the editing area, the navigator,
// output and command windows, and the tool bars.
#pragma once

#include "morrow/app/commands/commandarea.h"

class QDockWidget;

class WindowCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

    void windowNew();
    void windowSplit();
    void windowClose();
    void windowCloseAll();
    void windowCascade();
    void windowTile();
    void windowNext();
    void windowPrev();
    void viewNavigator(bool on);
    void viewOutput(bool on);
    void viewCommand();
    void viewToggleFileToolBar(bool on);
    void viewToggleEditToolBar(bool on);
    void viewToggleBuildToolBar(bool on);
    void viewToggleDebugToolBar(bool on);
    void viewToggleHelpToolBar(bool on);
    void viewToggleMacrosToolBar(bool on);

    // The View menu's toggles follow their docks and tool bars.
    void updateViewMenu();
    // From now on the navigator and output toggles are checked exactly
    // while their docks show, however a dock was shown or hidden.
    void followDocks();
    void updateViewToolbarsMenu();
    // The Window menu lists the open views.
    void updateWindowMenu();
    void activateView(QAction* entry);

private:
    // Flips the visibility of the first tool bar of that name.
    void toggleToolBar(const QString& name);
    // Shows or hides the dock (when there is one).
    void showDock(QDockWidget* dock, bool on);
};
