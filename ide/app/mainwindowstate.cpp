// The main window's state and layouts, the docks of plug-ins' and scripts'
// widgets, and its shutdown.
#include "morrow/app/commands/commands.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/app/mainwindowparts.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/document.h"
#include "morrow/editor/textformats.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/propertytree/propertytreeview.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/pythonhooks.h"
#include "morrow/scripting/qtwrapper.h"
#include "morrow/shell/ccsettings.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QSettings>

namespace {

QString layoutGroup(IdeState state) {
    return IdeSession::usesDebuggingLayout(state) ? QStringLiteral("/Geometry/Debugger")
                                                  : QStringLiteral("/Geometry/Editor");
}

// The titles of the menus on the way from `entries` to `menu`, as in
// "Debug > Windows"; empty when it is not among them.
QString menuPath(const QList<QAction*>& entries, const QMenu* menu) {
    if (!menu)
        return QString();
    for (const QAction* entry : entries) {
        const QMenu* below = entry->menu();
        if (!below)
            continue;
        const QString title = MainWindow::shownMenuText(below->title());
        if (below == menu)
            return title;
        if (const QString rest = menuPath(below->actions(), menu); !rest.isEmpty())
            return title + QStringLiteral(" > ") + rest;
    }
    return QString();
}

const char* const kTitleSuffixes[] = {"",           "",           "", "", " [running]", " [paused]", " [finished]",
                                      " [unknown]", " [panicked]"};

}  // namespace

void MainWindow::stateChanging(IdeState was, IdeState state) {
    if ((state == IdeState::Idle && IdeSession::isDebugging(was)) ||
        (state == IdeState::Finished && was != IdeState::Finished)) {
        // The program's place is no longer known, or it has none: a program
        // that finished has no current line.
        for (View* view : viewManager_->views())
            if (auto* markers = viewInterface<IViewWithMarkers>(view, "IViewWithMarkers"))
                markers->clearMarkers(CurrentLocationMarker | AlternateLocationMarker);
    }
    if ((was == IdeState::Idle || was == IdeState::StartingDebugger) && IdeSession::isDebugging(state)) {
        // Disassembly shows the target's memory as it is now.
        const QString pseudo = tr("disassembler:");
        for (Document* document : workspace_->documents())
            if (document->path().contains(pseudo))
                workspace_->reloadDocument(document->path());
    }
    if ((state == IdeState::Paused || state == IdeState::Panicked) && objectModel_ && objectModel_->uiUpdatesEnabled())
        commands_->debug->updateDebugWindows(kEveryDebugWindow);
    if (state != was && IdeSession::usesDebuggingLayout(state) != IdeSession::usesDebuggingLayout(was)) {
        saveLayout(was);
        hideAllDocks();
        restoreLayout(state);
    }
    if (state != was) {
        // In the order the actions expect them: project, build, debug.
        commands_->project->emitAvailability(state);
        commands_->build->emitAvailability(state);
        commands_->debug->emitAvailability(state);
        if (!IdeSession::usesDebuggingLayout(state))
            for (int i = 0; i < 4; ++i)
                statusLabels_.at(i)->hide();
    }
}

void MainWindow::stateChanged() {
    commands_->build->updateCompileAvailable();
    updateTitle();
}

void MainWindow::updateTitle() {
    QString title = title_;
    if (ProjectWorkspace* workspace = projectWorkspace()) {
        // A workspace file without a name is called by its file's name.
        title += QStringLiteral(" - ") + (workspace->name().isEmpty() ? workspace->baseName() : workspace->name());
    }
    title += QLatin1String(kTitleSuffixes[static_cast<int>(state())]);
    setWindowTitle(title);
}

// --- Layouts --------------------------------------------------------------------

QString MainWindow::shownMenuText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i)
        shown += text.at(i) == QLatin1Char('&') && i + 1 < text.size() ? text.at(++i) : text.at(i);
    return shown;
}

void MainWindow::restoreLayout(IdeState state) {
    QSettings* settings = ideApp()->settings();
    settings->beginGroup(layoutGroup(state));
    const bool restored = restoreState(settings->value(layoutKey_).toByteArray(), 0);
    settings->endGroup();
    if (!restored) {
        for (Dock which : {Dock::Navigator, Dock::Output})
            if (QDockWidget* shown = dock(which))
                shown->show();
        // The hint names the menu as the menu bar shows it, wherever the
        // UI configuration puts it.
        const QString windows = IdeSession::usesDebuggingLayout(state)
                                    ? menuPath(menuBar()->actions(),
                                               findChild<QMenu*>(QStringLiteral("debugWindowsMenu")))
                                    : QString();
        if (OutputWindow* output = outputWindow(); output && !windows.isEmpty())
            output->outputLine(1u, tr("Debug Windows are available on the %1 menu\n").arg(windows));
    }
    restorePropertyTreeColumns();
}

void MainWindow::saveLayout(IdeState state) {
    QSettings* settings = ideApp()->settings();
    settings->beginGroup(layoutGroup(state));
    settings->setValue(layoutKey_, saveState(0));
    settings->endGroup();
    savePropertyTreeColumns();
}

void MainWindow::hideAllDocks() {
    for (QDockWidget* dock : std::as_const(docks_))
        dock->hide();
    for (QDockWidget* dock : pluginDocks())
        dock->hide();
}

QList<QPair<QString, PropertyTreeView*>> MainWindow::propertyTreeViews() const {
    QList<QPair<QString, PropertyTreeView*>> views;
    QList<QDockWidget*> docks = docks_;
    docks += pluginDocks();
    for (QDockWidget* dock : std::as_const(docks)) {
        const QList<QWidget*> inDock = morrow::parts::dockViews(dock->widget());
        for (int i = 0; i < inDock.size(); ++i)
            if (auto* view = qobject_cast<PropertyTreeView*>(inDock.at(i)))
                views.append({dock->objectName() + QLatin1Char('.') + QString::number(i), view});
    }
    return views;
}

void MainWindow::restorePropertyTreeColumns() {
    QSettings* settings = ideApp()->settings();
    settings->beginGroup(QStringLiteral("/Geometry/PropertyTreeView"));
    for (const auto& [key, view] : propertyTreeViews()) {
        if (view->header()->count() < 2)
            continue;
        for (int column = 0; column < view->header()->count() - 1; ++column) {
            const int width = settings->value(key + QLatin1Char('.') + QString::number(column), 0).toInt();
            if (width > 20)
                view->setColumnWidth(column, width);
            else
                view->resizeColumnToContents(column);
        }
        // A width stored by another layout, font or processor may be too
        // narrow for the names this view shows now: it gives way to them.
        view->fitColumnsToTexts();
    }
    settings->endGroup();
}

void MainWindow::savePropertyTreeColumns() {
    QSettings* settings = ideApp()->settings();
    settings->beginGroup(QStringLiteral("/Geometry/PropertyTreeView"));
    for (const auto& [key, view] : propertyTreeViews()) {
        if (!view->isVisible())
            continue;
        for (int column = 0; column < view->header()->count() - 1; ++column)
            settings->setValue(key + QLatin1Char('.') + QString::number(column),
                               static_cast<uint>(view->columnWidth(column)));
    }
    settings->endGroup();
}

// --- Docks of plug-ins and scripts ----------------------------------------------

QDockWidget* MainWindow::dockFor(QWidget* widget, const QString& objectName, const QString& title,
                                 Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(this);
    dock->setObjectName(objectName);
    dock->setWindowTitle(title);
    addDockWidget(area, dock);
    dock->setWidget(widget);
    connect(widget, SIGNAL(destroyed()), this, SLOT(dockedWidgetDestroyed()));
    dockedWidgets_.insert(widget, dock);
    return dock;
}

void MainWindow::dockWidget(QWidget* widget, int area) {
    if (!widget)
        return;
    const Qt::DockWidgetArea areas[] = {Qt::TopDockWidgetArea, Qt::RightDockWidgetArea, Qt::BottomDockWidgetArea,
                                        Qt::LeftDockWidgetArea};
    const Qt::DockWidgetArea where = area == 0 || area == 2 || area == 3 ? areas[area] : Qt::RightDockWidgetArea;
    QDockWidget* dock = dockFor(widget, QStringLiteral("python") + widget->windowTitle(), widget->windowTitle(), where);
    dock->show();
    restoreLayout(state());
}

void MainWindow::dockedWidgetDestroyed() {
    const QPointer<QDockWidget> dock = dockedWidgets_.take(sender());
    if (!dock)
        return;
    // The widget went without its dock: the dock follows, once, and leaves
    // the plug-ins' list so that closing the workspace does not delete it
    // again.
    dock->hide();
    dock->deleteLater();
    for (auto& entry : pluginDocks_)
        if (entry.second == dock)
            entry.second = nullptr;
}

QList<QDockWidget*> MainWindow::pluginDocks() const {
    QList<QDockWidget*> docks;
    for (const auto& entry : pluginDocks_)
        if (entry.second)
            docks.append(entry.second);
    return docks;
}

void MainWindow::addPluginWidgets(IWidgetList* widgets, Project* project) {
    const QList<QWidget*> docked = widgets->widgets(IWidgetList::DockWindows);
    const QList<QWidget*> watches = widgets->widgets(IWidgetList::WatchWidgets);
    // A plug-in that brings its own watches hides the IDE's watch window.
    if (QAction* watchWindow = action(QStringLiteral("debugToggleWatchWindow")))
        watchWindow->setVisible(watches.isEmpty());

    ProjectWorkspace* workspace = projectWorkspace();
    const QString suffix = workspace && workspace->count() > 1 ? QStringLiteral(" (%1)").arg(project->caption())
                                                               : QString();
    for (QWidget* widget : docked + watches) {
        if (!widget)
            continue;
        QString name = QStringLiteral("plugin") + widget->windowTitle();
        const int made = dockNameCounts_.value(name, 0);
        dockNameCounts_.insert(name, made + 1);
        if (made > 0)
            name += QString::number(made);
        QDockWidget* dock = dockFor(widget, name, widget->windowTitle() + suffix, Qt::RightDockWidgetArea);
        dock->hide();
        pluginDocks_.append({project, dock});
    }
    // Saved layouts place and show the new docks.
    restoreLayout(state());

    if (OutputWindow* output = outputWindow())
        for (QWidget* page : widgets->widgets(IWidgetList::OutputPages))
            if (page)
                output->addWidgetTab(page, page->windowTitle() + suffix);
}

void MainWindow::forgetPluginDocksOfLostProjects() {
    ProjectWorkspace* workspace = projectWorkspace();
    for (auto it = pluginDocks_.begin(); it != pluginDocks_.end();) {
        bool kept = false;
        for (int i = 0; workspace && i < workspace->count() && !kept; ++i)
            kept = workspace->project(i) == it->first;
        it = kept && it->second ? it + 1 : pluginDocks_.erase(it);
    }
}

void MainWindow::deletePluginDocks() {
    for (const auto& entry : std::as_const(pluginDocks_)) {
        QDockWidget* dock = entry.second;
        if (!dock)
            continue;
        // The widget goes with its dock, now, while its environment lives;
        // it is no longer watched for going on its own.
        if (QWidget* widget = dock->widget()) {
            disconnect(widget, SIGNAL(destroyed()), this, SLOT(dockedWidgetDestroyed()));
            dockedWidgets_.remove(widget);
        }
        delete dock;
    }
    pluginDocks_.clear();
}

void MainWindow::forgetDockNames() { dockNameCounts_.clear(); }

// --- Shutdown -------------------------------------------------------------------

void MainWindow::moveEvent(QMoveEvent* event) {
    if (isMaximized()) {
        normalPosition_ = event->oldPos();
        normalPositionKnown_ = true;
    }
    QMainWindow::moveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    if (isMaximized()) {
        normalSize_ = event->oldSize();
        normalSizeKnown_ = true;
    }
    QMainWindow::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A running script of the command window is interrupted.
    if (OutputWindow* output = outputWindow())
        output->breakExecution();
    if (state() == IdeState::Building)
        commands_->build->stopBuild();
    // A running search in files ends before the documents go.
    commands_->edit->stopFindInFiles();

    // Every view closes first, each asking about its own changes; a document
    // goes with its last view.  A view that stays open cancels the close.
    viewManager_->closeAll();
    if (viewManager_->activeView()) {
        event->ignore();
        return;
    }
    saveLayout(state());
    if (!closeWorkspace()) {
        event->ignore();
        return;
    }

    const std::unique_ptr<CCSettings> settings(createSettings());
    writeGeometry(*ideApp()->settings());
    recentFiles_->save(*settings);
    recentWorkspaces_->save(*settings);
    textFormats_->saveToSettings();
    // The answers kept with "Don't ask again" among them.
    settings->beginGroup(QStringLiteral("Debug"));
    debugOptions_->save(*settings);
    settings->endGroup();
    // Then every object that scripts made goes.
    QtWrapper::deleteAll();
    QMainWindow::closeEvent(event);
}

void MainWindow::writeGeometry(QSettings& settings) const {
    const bool maximized = isMaximized();
    // Nothing moved since the start: the geometry that was read.
    const QRect current = !maximized && startGeometryShown_.isValid() && geometry() == startGeometryShown_
                              ? startGeometryRead_
                              : geometry();
    const QPoint position = maximized ? normalPosition_ : current.topLeft();
    const QSize size = maximized ? normalSize_ : current.size();
    // A window at or beyond the left or top edge, or of no size, is not
    // remembered there: the next start places it anew.
    const bool usable = position.x() > 0 && position.y() > 0 && size.width() > 0 && size.height() > 0;
    settings.beginGroup(QStringLiteral("/Geometry"));
    settings.setValue(QStringLiteral("MainWindowMax"), static_cast<uint>(maximized ? 1 : 0));
    if (usable && (!maximized || normalPositionKnown_)) {
        settings.setValue(QStringLiteral("MainWindowX"), position.x());
        settings.setValue(QStringLiteral("MainWindowY"), position.y());
    }
    if (usable && (!maximized || normalSizeKnown_)) {
        settings.setValue(QStringLiteral("MainWindowWidth"), size.width());
        settings.setValue(QStringLiteral("MainWindowHeight"), size.height());
    }
    settings.endGroup();
}

// --- The current project --------------------------------------------------------

void MainWindow::currentProjectChanged() {
    commands_->project->showCurrentProject();
    commands_->build->updateConfigurationDropDown();
    commands_->debug->currentProjectChanged();
    if (state() == IdeState::Paused || state() == IdeState::Panicked)
        commands_->debug->updateDebugWindows(kEveryDebugWindow);
    commands_->debug->useErrorLookupOnDebugPage();
    // What the new current project can do.
    commands_->project->emitAvailability(state());
    commands_->build->emitAvailability(state());
    commands_->debug->emitAvailability(state());
    // Last, so that a script's handler finds the window already showing the
    // new current project.
    if (scriptHooks_)
        scriptHooks_->fireGlobal(morrow::CurrentProjectChangedEvent);
}
