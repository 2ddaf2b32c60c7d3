/*
 * WindowCommands forwards the Window menu's commands to the main window's view manager, shows and
 * hides the navigator and output docks, flips named tool bars, and keeps the View and Window menus
 * in step with the screen. Dock toggles go through showDock, which refreshes the View menu's check
 * marks. followDocks connects each dock's visibilityChanged signal to the same refresh, so a dock
 * hidden any other way also clears its mark. updateWindowMenu rebuilds numbered entries for the
 * open views, each carrying its list index as data, and activateView maps a triggered entry's
 * index back into the current view list.
 */
#include "morrow/app/commands/windowcommands.h"

#include "morrow/app/mainwindow.h"
#include "morrow/output/outputwindow.h"
#include "morrow/view.h"
#include "morrow/viewmanager.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolBar>

void WindowCommands::windowNew() { window().viewManager()->newWindow(); }
void WindowCommands::windowSplit() { window().viewManager()->split(); }

void WindowCommands::windowClose() {
    // With no active view the command does nothing.
    if (View* view = window().viewManager()->activeView())
        view->close();
}

void WindowCommands::windowCloseAll() { window().viewManager()->closeAll(); }
void WindowCommands::windowCascade() { window().viewManager()->cascade(); }
void WindowCommands::windowTile() { window().viewManager()->tile(); }
void WindowCommands::windowNext() { window().viewManager()->activateNextView(); }
void WindowCommands::windowPrev() { window().viewManager()->activatePreviousView(); }

namespace {

// The View menu's two dock toggles and the docks they show.
const struct {
    // Object name of the View menu action, looked up through action().
    const char* action;
    MainWindow::Dock dock;
} kDockToggles[] = {{"viewNavigator", MainWindow::Dock::Navigator}, {"viewOutput", MainWindow::Dock::Output}};

}  // namespace

void WindowCommands::viewNavigator(bool on) { showDock(window().dock(MainWindow::Dock::Navigator), on); }
void WindowCommands::viewOutput(bool on) { showDock(window().dock(MainWindow::Dock::Output), on); }

// A null dock, where the window has none of that kind, is skipped, but the menu still refreshes
// and so shows that toggle unchecked.
void WindowCommands::showDock(QDockWidget* dock, bool on) {
    if (dock)
        dock->setVisible(on);
    updateViewMenu();
}

// A dock that window().dock returns null for at the time of the call is never connected, so this
// must run after the docks exist. The main window is the context object, so each connection ends
// when the window is destroyed.
void WindowCommands::followDocks() {
    for (const auto& toggle : kDockToggles)
        if (auto* dock = window().dock(toggle.dock))
            QObject::connect(dock, &QDockWidget::visibilityChanged, &window(), [this] { updateViewMenu(); });
}

// The output window's dock shows, with the command window as its tab.
void WindowCommands::viewCommand() {
    // The dock is shown first and the command page chosen after, so the page is visible once
    // selected.
    showOutputDock();
    if (OutputWindow* output = window().outputWindow())
        output->viewCommand();
}

// Each ignores its argument and flips its tool bar.
void WindowCommands::viewToggleFileToolBar(bool) { toggleToolBar(QStringLiteral("fileToolbar")); }
void WindowCommands::viewToggleEditToolBar(bool) { toggleToolBar(QStringLiteral("editToolbar")); }
void WindowCommands::viewToggleBuildToolBar(bool) { toggleToolBar(QStringLiteral("buildToolbar")); }
void WindowCommands::viewToggleDebugToolBar(bool) { toggleToolBar(QStringLiteral("debugToolbar")); }
void WindowCommands::viewToggleHelpToolBar(bool) { toggleToolBar(QStringLiteral("helpToolbar")); }
void WindowCommands::viewToggleMacrosToolBar(bool) { toggleToolBar(QStringLiteral("macroToolbar")); }

void WindowCommands::toggleToolBar(const QString& name) {
    const QList<QToolBar*> bars = window().toolBars();
    for (QToolBar* bar : bars) {
        // The match is exact and case-sensitive, and only the first bar with that name flips; an
        // unknown name changes nothing.
        if (bar->objectName() == name) {
            bar->setVisible(!bar->isVisible());
            return;
        }
    }
}

void WindowCommands::updateViewMenu() {
    for (const auto& toggle : kDockToggles) {
        QAction* found = action(QLatin1String(toggle.action));
        if (!found)
            continue;
        // Only the check mark follows the dock; the toggle slot must not run.
        const QSignalBlocker blocker(found);
        const QDockWidget* dock = window().dock(toggle.dock);
        // A missing dock leaves its action unchecked.
        found->setChecked(dock && dock->isVisible());
    }
}

void WindowCommands::updateViewToolbarsMenu() {
    // Without a toolbars menu nothing is updated.
    if (!window().findChild<QMenu*>(QStringLiteral("viewToolbarsMenu")))
        return;
    const QList<QToolBar*> bars = window().toolBars();
    for (QToolBar* bar : bars) {
        // Each tool bar's toggle action is found by the bar's own object name, e.g. "fileToolbar".
        if (QAction* toggle = action(bar->objectName())) {
            toggle->setCheckable(true);
            toggle->setChecked(bar->isVisible());
        }
    }
}

void WindowCommands::updateWindowMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("windowMenu"));
    if (!menu)
        return;
    // Entries from an earlier rebuild are cleared first, so repeated calls do not pile up
    // duplicates.
    removeIndexedEntries(menu);
    // Most recently active first.
    const QList<View*> views = window().viewManager()->views();
    if (!views.isEmpty())
        menu->addSeparator()->setData(static_cast<int>(views.size()));
    for (int i = 0; i < views.size(); ++i) {
        // Shown numbers start at 1 while the stored index starts at 0: the first view reads as 1
        // and carries data 0.
        QAction* entry = menu->addAction(numberedText(i + 1, views.at(i)->title()));
        entry->setData(i);
        entry->setCheckable(true);
        entry->setChecked(views.at(i) == window().viewManager()->activeView());
    }
}

void WindowCommands::activateView(QAction* entry) {
    // Actions whose data is not an int, such as the menu's fixed commands, are ignored.
    if (!entry || entry->data().typeId() != QMetaType::Int)
        return;
    // The list is read again at activation, so an index from a stale menu that is now out of range
    // is rejected.
    const QList<View*> views = window().viewManager()->views();
    const int index = entry->data().toInt();
    if (index >= 0 && index < views.size())
        window().viewManager()->activateView(views.at(index), true);
}
