#include "morrow/app/mainwindow.h"

#include "morrow/app/gorsetool.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindowparts.h"
#include "morrow/component.h"
#include "morrow/document.h"
#include "morrow/documenttemplate.h"
#include "morrow/mdiviewmanager.h"
#include "morrow/output/sourcelookup.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/tabbedviewmanager.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/workspace.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDomElement>
#include <QDomNodeList>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSignalMapper>
#include <QStatusBar>
#include <QToolBar>
#include <QUiLoader>
#include <QWhatsThis>
#include <QtDebug>

namespace {

// The first child element of the root with that name.
QDomElement section(const QString& name) {
    return ideApp()->getUIConfigDocument().documentElement().firstChildElement(name);
}

QByteArray slotSignature(const QString& name, const char* arguments) {
    // "1" marks a slot, as Qt's SLOT() does.
    return QByteArray("1") + name.toLatin1() + arguments;
}

QByteArray signalSignature(const QString& name, const char* arguments) {
    // "2" marks a signal, as Qt's SIGNAL() does.
    return QByteArray("2") + name.toLatin1() + arguments;
}

// Connects by signature only when both ends have it.  The dock widgets and
// some of the window's slots arrive with their own libraries; until then
// their connections are left out without a warning, and they hold as soon
// as both ends exist.
void connectWhereBothExist(QObject* sender, const char* signal, QObject* receiver, const char* method) {
    if (!sender || !receiver)
        return;
    const QByteArray signalSignature = QMetaObject::normalizedSignature(signal + 1);
    const QByteArray methodSignature = QMetaObject::normalizedSignature(method + 1);
    if (sender->metaObject()->indexOfSignal(signalSignature.constData()) < 0)
        return;
    const QMetaObject* target = receiver->metaObject();
    const bool isSignal = method[0] == '2';
    if ((isSignal ? target->indexOfSignal(methodSignature.constData())
                  : target->indexOfMethod(methodSignature.constData())) < 0)
        return;
    QObject::connect(sender, signal, receiver, method);
}

QComboBox* dropDown(QWidget* parent, const QString& title) {
    auto* box = new QComboBox(parent);
    box->setMinimumWidth(150);
    box->setWindowTitle(title);
    box->setToolTip(title);
    return box;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent, const QString& name, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    // The order below is the order in which the parts may rely on each
    // other.  The parts that have not arrived yet are named where they join:
    // the state machine (the window starts idle and ends in "no workspace"),
    // the script object model and its hooks, the macro manager, the find and
    // replace dialogs, the saved layout, the recent-file lists, the
    // find-in-files worker, the external tools and the debug options.
    setObjectName(name);
    setWindowIcon(QIcon(ideApp()->loadPixmap(QStringLiteral("appicon.png"))));
    // The script object model joins here, before anything it may report.

    setupStatusBar();
    textFormats_ = morrow::parts::loadTextFormats();
    setupViewManager();
    setupActions();
    morrow::setActionTable([this](const QString& name) { return action(name); });
    setupToolbars();
    setupMenus();

    title_ = ideApp()->title();
    setWindowTitle(title_);

    // The plug-ins' generated Build and Debug commands arrive by number.
    buildMapper_ = new QSignalMapper(this);
    debugMapper_ = new QSignalMapper(this);
    connect(buildMapper_, &QSignalMapper::mappedInt, this, &MainWindow::executeBuildExtensionCommand);
    connect(debugMapper_, &QSignalMapper::mappedInt, this, &MainWindow::executeDebugExtensionCommand);
    // The macro manager ("toolMacroMenu" and the first "macroToolbar") and
    // the script hook table join here.

    setupDocks();
    // Then the find dialog ("findDialog") and the replace dialog
    // ("replaceDialog"), the editing layout, the recent-file and
    // recent-workspace lists, the find-in-files worker, the external tools
    // ("Tools") and the debug options ("Debug"), with the worker's and the
    // tools' connections.

    // Nothing is open yet: whatever follows a view starts switched off.
    emit viewHasFocus(false);
    emit textViewHasFocus(false);
    emit textNavigationAvailable(false);
    emit undoAvailable(false);
    emit redoAvailable(false);
    emit cutAvailable(false);
    emit copyAvailable(false);
    emit pasteAvailable(false);
    emit findInProgress(false);
    emit backAvailable(false);
    emit forwardAvailable(false);
    emit previousAvailable(false);
    emit nextAvailable(false);

    if (action(QStringLiteral("toolsConfigureGorse")) || action(QStringLiteral("toolsAutoDetectGorse")))
        setupGorseTool();
    // The change to "no workspace" comes here, with the state machine.

    setAcceptDrops(true);
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    morrow::setActionTable(nullptr);
    qApp->removeEventFilter(this);
}

void MainWindow::setupStatusBar() {
    // Positions 3, 2, 1 and 0 carry an execution environment's texts and
    // show only when one sends them; the cursor position stays.
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(statusBar());
        statusBar()->addPermanentWidget(label);
        label->hide();
        statusLabels_.append(label);
    }
    positionLabel_ = new QLabel(statusBar());
    statusBar()->addPermanentWidget(positionLabel_);
    statusLabels_.append(positionLabel_);
}

void MainWindow::setupViewManager() {
    workspace_ = new Workspace(this, QStringLiteral("workspace"));
    const int style = ideApp()->settings()->value(QStringLiteral("Editor/WorkspaceStyle"), 0).toInt();
    if (style != 0)
        viewManager_ = new MDIViewManager(this, QStringLiteral("viewManager"));
    else
        viewManager_ = new TabbedViewManager(this, QStringLiteral("viewManager"));
    workspace_->setViewManager(viewManager_);
    setCentralWidget(viewManager_);

    connect(viewManager_, &ViewManager::viewActivated, this, &MainWindow::viewActivated);
    connect(viewManager_, &ViewManager::undoAvailable, this, &MainWindow::undoAvailable);
    connect(viewManager_, &ViewManager::redoAvailable, this, &MainWindow::redoAvailable);
    connect(viewManager_, &ViewManager::copyAvailable, this, &MainWindow::copyAvailable);
    connect(viewManager_, &ViewManager::cutAvailable, this, &MainWindow::cutAvailable);
    connect(viewManager_, &ViewManager::pasteAvailable, this, &MainWindow::pasteAvailable);
    connect(viewManager_, &ViewManager::backAvailable, this, &MainWindow::backAvailable);
    connect(viewManager_, &ViewManager::forwardAvailable, this, &MainWindow::forwardAvailable);
    connect(viewManager_, &ViewManager::nextAvailable, this, &MainWindow::nextAvailable);
    connect(viewManager_, &ViewManager::previousAvailable, this, &MainWindow::previousAvailable);
    connect(viewManager_, &ViewManager::sourceChanged, this, &MainWindow::sourceChanged);
    connect(viewManager_, &ViewManager::cursorPositionChanged, this, &MainWindow::cursorPositionChanged);
    connect(viewManager_, &ViewManager::toggleBreakpoint, this, &MainWindow::toggleBreakpoint);

    registerDocumentTypes();
    applyTextFormats();
}

void MainWindow::registerDocumentTypes() {
    // The first type that accepts a file opens it: listed suffixes first,
    // then the plug-ins' types, then text of any name, then the read-only
    // view of large files.
    morrow::parts::addSourceDocumentTypes(*workspace_);
    morrow::parts::addHelpAndDisassemblyTypes(*workspace_);

    auto addPluginType = [this](DocumentTemplate* documentTemplate) {
        workspace_->addTemplate(documentTemplate);
        const QString extension = documentTemplate->defaultExtension();
        if (!pluginExtensions_.contains(extension))
            pluginExtensions_.append(extension);
    };
    const QStringList features = ideApp()->features();
    for (const QString& key : features) {
        IExtension* feature = ideApp()->createComponent(key);
        if (!feature)
            continue;
        if (feature->type() == 0) {
            if (auto* extension = queryComponent<IDocumentTemplateExtension>(feature, IID_IDocumentTemplateExtension)) {
                if (DocumentTemplate* documentTemplate = extension->documentTemplate())
                    addPluginType(documentTemplate);
                extension->release();
            }
        }
        feature->release();
    }
    for (const QString& key : features) {
        IExtension* feature = ideApp()->createComponent(key);
        if (!feature)
            continue;
        const bool text = feature->type() == 4;
        feature->release();
        if (text)
            if (DocumentTemplate* documentTemplate = morrow::parts::createPluginTextDocumentType(key))
                addPluginType(documentTemplate);
    }

    morrow::parts::addFallbackDocumentTypes(*workspace_);
}

void MainWindow::applyTextFormats() { morrow::parts::applyTextFormats(textFormats_.get(), *viewManager_, *workspace_); }

void MainWindow::setupDocks() {
    const struct {
        const char* dockName;
        const char* title;
        Qt::DockWidgetArea area;
        const char* widgetName;
    } table[] = {
        {"navigatorDockWindow", QT_TR_NOOP("Navigator"), Qt::LeftDockWidgetArea, "navigator"},
        {"outputDockWindow", QT_TR_NOOP("Output"), Qt::BottomDockWidgetArea, "outputWindow"},
        {"registerDockWindow", QT_TR_NOOP("Registers"), Qt::RightDockWidgetArea, "registerWidget"},
        {"peripheralDockWindow", QT_TR_NOOP("Peripherals"), Qt::RightDockWidgetArea, "peripheralWidget"},
        {"watchDockWindow", QT_TR_NOOP("Watches"), Qt::RightDockWidgetArea, "watchWindow"},
        {"memoryDockWindow", QT_TR_NOOP("Memory"), Qt::TopDockWidgetArea, "memoryWindow"},
        {"pythonOutputDockWindow", QT_TR_NOOP("Python Output"), Qt::RightDockWidgetArea, "pythonOutputWindow"},
    };
    for (const auto& entry : table) {
        auto* dock = new QDockWidget(this);
        dock->setObjectName(QLatin1String(entry.dockName));
        dock->setWindowTitle(tr(entry.title));
        addDockWidget(entry.area, dock);
        dock->setWidget(morrow::parts::createDockWidget(QLatin1String(entry.widgetName), dock));
        dock->hide();
        docks_.append(dock);
    }

    QWidget* output = findChild<QWidget*>(QStringLiteral("outputWindow"));
    QWidget* peripherals = findChild<QWidget*>(QStringLiteral("peripheralWidget"));
    QWidget* navigator = findChild<QWidget*>(QStringLiteral("navigator"));
    QWidget* memory = findChild<QWidget*>(QStringLiteral("memoryWindow"));
    QWidget* registers = findChild<QWidget*>(QStringLiteral("registerWidget"));
    connectWhereBothExist(output, SIGNAL(lookupSource(QString, int)), this, SLOT(lookupSource(QString, int)));
    connectWhereBothExist(peripherals, SIGNAL(output(QString)), morrow::parts::outputPage(output, 1),
                          SLOT(outputLine(QString)));
    connectWhereBothExist(navigator, SIGNAL(openFile(QString)), this, SLOT(openFile(QString)));
    connectWhereBothExist(navigator, SIGNAL(runPyFile(QString)), this, SLOT(runPyFile(QString)));
    connectWhereBothExist(navigator, SIGNAL(openHelp(QString)), this, SLOT(openHelp(QString)));
    connectWhereBothExist(navigator, SIGNAL(fileSelected(QString)), this, SLOT(fileSelected(QString)));
    connectWhereBothExist(navigator, SIGNAL(displayFileProperties(ProjectFile*)), this,
                          SLOT(displayFileProperties(ProjectFile*)));
    connectWhereBothExist(navigator, SIGNAL(cutAvailable(bool)), this, SIGNAL(cutAvailable(bool)));
    connectWhereBothExist(navigator, SIGNAL(pasteAvailable(bool)), this, SIGNAL(pasteAvailable(bool)));
    connectWhereBothExist(navigator, SIGNAL(previousAvailable(bool)), this, SIGNAL(previousAvailable(bool)));
    connectWhereBothExist(navigator, SIGNAL(nextAvailable(bool)), this, SIGNAL(nextAvailable(bool)));
    connectWhereBothExist(memory, SIGNAL(memoryChanged()), this, SLOT(memoryChanged()));
    connectWhereBothExist(peripherals, SIGNAL(memoryChanged()), this, SLOT(memoryChanged()));
    connectWhereBothExist(registers, SIGNAL(registerChanged()), this, SLOT(registerChanged()));
    applyOutputFormats();
}

void MainWindow::applyOutputFormats() {
    morrow::parts::applyOutputFormats(textFormats_.get(), findChild<QWidget*>(QStringLiteral("outputWindow")),
                                      findChild<QWidget*>(QStringLiteral("memoryWindow")),
                                      findChild<QWidget*>(QStringLiteral("pythonOutputWindow")));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            if (key->key() == Qt::Key_Tab) {
                windowNext();
                return true;
            }
            if (key->key() == Qt::Key_Backtab) {
                windowPrev();
                return true;
            }
        }
    } else if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control) {
        if (viewManager_)
            viewManager_->endViewCycle();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::viewActivated(View* view) {
    currentFile_ = view ? view->document()->path() : QString();
    emit viewHasFocus(view != nullptr);
    emit textViewHasFocus(view && view->inherits("TextView"));
    emit textNavigationAvailable(viewInterface<ITextNavigation>(view, "ITextNavigation") != nullptr);
}

void MainWindow::lookupSource(const QString& filename, int line) {
    // Until projects give relative names their folder, a relative name is
    // taken from the current folder.
    openSourceLine(*workspace_, filename, line);
}

void MainWindow::cursorPositionChanged(int line, int col) {
    positionLabel_->setText(tr(" Ln %1, Col %2 ").arg(line + 1).arg(col + 1));
}

void MainWindow::windowNew() { viewManager_->newWindow(); }
void MainWindow::windowSplit() { viewManager_->split(); }

void MainWindow::windowClose() {
    if (View* view = viewManager_->activeView())
        view->close();
}

void MainWindow::windowCloseAll() { viewManager_->closeAll(); }
void MainWindow::windowCascade() { viewManager_->cascade(); }
void MainWindow::windowTile() { viewManager_->tile(); }
void MainWindow::windowNext() { viewManager_->activateNextView(); }
void MainWindow::windowPrev() { viewManager_->activatePreviousView(); }

void MainWindow::setupActions() {
    const QDomNodeList elements = section(QStringLiteral("actions")).elementsByTagName(QStringLiteral("action"));
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.item(i).toElement();
        auto* action = new QAction(this);
        const QString name = element.attribute(QStringLiteral("name"));
        action->setObjectName(name);

        const QString menuText = element.firstChildElement(QStringLiteral("menutext")).text();
        action->setText(!menuText.isEmpty() ? menuText : element.firstChildElement(QStringLiteral("text")).text());
        action->setData(menuText);
        action->setStatusTip(element.firstChildElement(QStringLiteral("statustip")).text());
        action->setWhatsThis(element.firstChildElement(QStringLiteral("whatsthis")).text());
        action->setShortcut(QKeySequence(element.attribute(QStringLiteral("accel")), QKeySequence::PortableText));
        if (element.hasAttribute(QStringLiteral("icon")))
            action->setIcon(QIcon(ideApp()->loadPixmap(element.attribute(QStringLiteral("icon")))));
        if (element.hasAttribute(QStringLiteral("toggle"))) {
            action->setCheckable(true);
            action->setChecked(element.attribute(QStringLiteral("toggle")) == QLatin1String("on"));
        }

        // A name without a slot of that form gets Qt's own warning and runs
        // nothing.
        if (action->isCheckable())
            connect(action, SIGNAL(toggled(bool)), this, slotSignature(name, "(bool)").constData());
        else
            connect(action, SIGNAL(triggered()), this, slotSignature(name, "()").constData());

        const QDomElement enable = element.firstChildElement(QStringLiteral("enable"));
        if (!enable.isNull())
            connect(this, signalSignature(enable.attribute(QStringLiteral("signal")), "(bool)").constData(), action,
                    SLOT(setEnabled(bool)));

        actions_.insert(name, action);
    }

    if (QAction* compile = action(QStringLiteral("buildCompileFile"))) {
        compileTextTemplate_ = compile->data().toString();
        updateCompileAvailable();
    }
    for (const char* hidden : {"debugTogglePeripheralWindow", "projectRepopulate"})
        if (QAction* found = action(QLatin1String(hidden)))
            found->setVisible(false);
    // Its shortcut works wherever the focus is in the window.
    if (QAction* breakpoint = action(QStringLiteral("debugToggleBreakpoint")))
        addAction(breakpoint);
}

void MainWindow::setupToolbars() {
    const QDomNodeList bars = section(QStringLiteral("toolbars")).elementsByTagName(QStringLiteral("toolbar"));
    for (int i = 0; i < bars.count(); ++i) {
        const QDomElement element = bars.item(i).toElement();
        auto* bar = new QToolBar(this);
        bar->setObjectName(element.attribute(QStringLiteral("name")));
        bar->setWindowTitle(element.attribute(QStringLiteral("displayname")));
        addToolBar(Qt::TopToolBarArea, bar);
        toolBars_.append(bar);

        for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
            const QDomElement child = node.toElement();
            if (child.tagName() == QLatin1String("separator")) {
                bar->addSeparator();
                continue;
            }
            if (child.tagName() != QLatin1String("action"))
                continue;
            const QString name = child.attribute(QStringLiteral("name"));
            if (QAction* found = action(name))
                bar->addAction(found);
            else
                qWarning("MainWindow::setupToolbars: Action not understood (%s)", name.toLatin1().constData());

            // These two bring their widgets whether or not the action exists.
            if (name == QLatin1String("editFind")) {
                searchBox_ = new QComboBox(bar);
                searchBox_->setEditable(true);
                searchBox_->setDuplicatesEnabled(false);
                searchBox_->setMaxCount(10);
                searchBox_->setInsertPolicy(QComboBox::InsertAtTop);
                searchBox_->setMinimumWidth(150);
                searchBox_->setWindowTitle(tr("Recent Searches"));
                actions_.insert(QStringLiteral("searchBox"), bar->addWidget(searchBox_));
                connect(searchBox_, SIGNAL(editTextChanged(QString)), this, SLOT(searchBoxFind(QString)));
                connect(searchBox_, SIGNAL(textActivated(QString)), this, SLOT(searchBoxFindAgain(QString)));
                connect(this, SIGNAL(textNavigationAvailable(bool)), searchBox_, SLOT(setEnabled(bool)));
            } else if (name == QLatin1String("debugStepInto")) {
                projectDropDown_ = dropDown(bar, tr("Current project"));
                QAction* project = bar->addWidget(projectDropDown_);
                project->setToolTip(tr("Current project"));
                project->setVisible(false);
                actions_.insert(QStringLiteral("projectDropDown"), project);
                connect(projectDropDown_, SIGNAL(activated(int)), this, SLOT(projectDropdownChanged(int)));

                configurationDropDown_ = dropDown(bar, tr("Current configuration"));
                QAction* configuration = bar->addWidget(configurationDropDown_);
                configuration->setToolTip(tr("Current configuration"));
                configuration->setVisible(false);
                actions_.insert(QStringLiteral("configurationDropDown"), configuration);
                connect(configurationDropDown_, SIGNAL(activated(int)), this, SLOT(configurationDropdownChanged(int)));
            }
        }
    }
}

void MainWindow::setupMenus() {
    const QDomElement menus = section(QStringLiteral("menus"));
    for (QDomElement menu = menus.firstChildElement(QStringLiteral("menu")); !menu.isNull();
         menu = menu.nextSiblingElement(QStringLiteral("menu")))
        menuBar()->addMenu(createSubMenu(this, menu));

    // Menus the window recognises by name get their extra behaviour.
    auto hook = [this](const char* name, const char* update, const char* selected) {
        QMenu* menu = findChild<QMenu*>(QLatin1String(name));
        if (!menu)
            return;
        connect(menu, SIGNAL(aboutToShow()), this, update);
        if (selected)
            connect(menu, SIGNAL(triggered(QAction*)), this, selected);
    };
    hook("viewMenu", SLOT(updateViewMenu()), nullptr);
    if (findChild<QMenu*>(QStringLiteral("windowMenu"))) {
        // Cascading and tiling are for separate windows; tabs have neither.
        if (QAction* cascade = action(QStringLiteral("windowCascade")))
            cascade->setEnabled(viewManager_->canCascade());
        if (QAction* tile = action(QStringLiteral("windowTile")))
            tile->setEnabled(viewManager_->canTile());
    }
    hook("windowMenu", SLOT(updateWindowMenu()), SLOT(activateView(QAction*)));
    hook("fileRecentFilesMenu", SLOT(updateRecentFilesMenu()), SLOT(recentFileSelected(QAction*)));
    hook("projectRecentWorkspacesMenu", SLOT(updateRecentWorkspacesMenu()), SLOT(recentWorkspaceSelected(QAction*)));
    hook("buildConfigurationsMenu", SLOT(updateConfigurationsMenu()), SLOT(activateConfiguration(QAction*)));
    hook("toolsMenu", SLOT(updateToolsMenu()), SLOT(executeExternalTool(QAction*)));
    hook("buildMenu", SLOT(updateBuildMenu()), nullptr);
    hook("debugMenu", SLOT(updateDebugMenu()), nullptr);
    hook("debugWindowsMenu", SLOT(updateDebugWindowsMenu()), SLOT(extensionDockWindowSelected(QAction*)));
}

QMenu* MainWindow::createSubMenu(QWidget* parent, const QDomElement& element) {
    // Every menu is the main window's child, nested ones too, so that they
    // are all found by name.
    auto* menu = new QMenu(element.attribute(QStringLiteral("displayname")), parent);
    menu->setObjectName(element.attribute(QStringLiteral("name")));
    menu->setSeparatorsCollapsible(true);
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.tagName() == QLatin1String("separator")) {
            menu->addSeparator();
        } else if (child.tagName() == QLatin1String("action")) {
            const QString name = child.attribute(QStringLiteral("name"));
            if (QAction* found = action(name))
                menu->addAction(found);
            else
                qWarning("MainWindow::createSubMenu: no such action (%s)", name.toLatin1().constData());
        } else if (child.tagName() == QLatin1String("menu")) {
            QMenu* sub = createSubMenu(this, child);
            sub->setTitle(child.attribute(QStringLiteral("displayname")));
            menu->addMenu(sub);
        }
    }
    return menu;
}

void MainWindow::setupGorseTool() {
    gorseConfigure_ = nullptr;
    gorseAutoDetect_ = nullptr;
    gorseDevices_ = nullptr;
    // The tool says in the machine-wide settings which Qt its widget plug-in
    // was built with; any other than the one it was made for is left alone.
    // Its widget plug-in is looked for in the installation's plugins folder
    // only, never in a folder that these settings name.
    const QSettings machine(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Tessaly"),
                            QStringLiteral("Gorse Explorer/Settings"));
    if (machine.value(QStringLiteral("qtVersion"), QString()).toString() != QLatin1String("4.3.2"))
        return;

    QUiLoader loader;
    QWidget* widget = loader.createWidget(QStringLiteral("IGorseWidgets"), this, QStringLiteral("Gorse Widgets"));
    auto* widgets = qobject_cast<IGorseWidgets*>(widget);
    if (!widgets) {
        if (widget)
            qWarning("MainWindow::setupGorseTool: the widget of class IGorseWidgets does not offer its interface");
        return;
    }
    // Asked last to first, as the tool expects.
    QObject* devices = widgets->deviceView();
    QObject* autoDetect = widgets->autoDetectCommand();
    QObject* configure = widgets->configureCommand();
    gorseConfigure_ = qobject_cast<IGorseCommand*>(configure);
    gorseAutoDetect_ = qobject_cast<IGorseCommand*>(autoDetect);
    gorseDevices_ = qobject_cast<IGorseDeviceView*>(devices);
    if (gorseConfigure_)
        gorseConfigure_->setCurrentDevice(QStringLiteral("noCurrent"));
    if (gorseAutoDetect_)
        gorseAutoDetect_->setCurrentDevice(QStringLiteral("noCurrent"));
    if (gorseDevices_)
        gorseDevices_->setCurrentDevice(QStringLiteral("noCurrent"));
}

void MainWindow::toolsConfigureGorse() {
    if (gorseConfigure_)
        gorseConfigure_->execute();
}

void MainWindow::toolsAutoDetectGorse() {
    if (gorseAutoDetect_)
        gorseAutoDetect_->execute();
}

void MainWindow::updateCompileAvailable() {
    // No file is open and no project can compile one yet.
    if (QAction* compile = action(QStringLiteral("buildCompileFile")))
        compile->setText(compileTextTemplate_.arg(tr("file")));
    emit compileAvailable(false);
}

void MainWindow::toggleToolBar(const QString& name) {
    for (QToolBar* bar : std::as_const(toolBars_)) {
        if (bar->objectName() == name) {
            bar->setVisible(!bar->isVisible());
            return;
        }
    }
}

bool MainWindow::dockVisible(const QString& name) const {
    const QDockWidget* dock = findChild<QDockWidget*>(name);
    return dock && dock->isVisible();
}

void MainWindow::slotNotImplemented(const char* name) const { qWarning("Slot not implemented: %s", name); }

void MainWindow::updateViewMenu() {
    const struct {
        const char* action;
        const char* dock;
    } toggles[] = {{"viewNavigator", "navigatorDockWindow"}, {"viewOutput", "outputDockWindow"}};
    for (const auto& toggle : toggles) {
        QAction* found = action(QLatin1String(toggle.action));
        if (!found)
            continue;
        // Only the check mark follows the dock; the toggle slot must not run.
        const QSignalBlocker blocker(found);
        found->setChecked(dockVisible(QLatin1String(toggle.dock)));
    }
}

void MainWindow::updateViewToolbarsMenu() {
    if (!findChild<QMenu*>(QStringLiteral("viewToolbarsMenu")))
        return;
    for (QToolBar* bar : std::as_const(toolBars_)) {
        if (QAction* toggle = action(bar->objectName())) {
            toggle->setCheckable(true);
            toggle->setChecked(bar->isVisible());
        }
    }
}

void MainWindow::viewToggleFileToolBar(bool) { toggleToolBar(QStringLiteral("fileToolbar")); }
void MainWindow::viewToggleEditToolBar(bool) { toggleToolBar(QStringLiteral("editToolbar")); }
void MainWindow::viewToggleBuildToolBar(bool) { toggleToolBar(QStringLiteral("buildToolbar")); }
void MainWindow::viewToggleDebugToolBar(bool) { toggleToolBar(QStringLiteral("debugToolbar")); }
void MainWindow::viewToggleHelpToolBar(bool) { toggleToolBar(QStringLiteral("helpToolbar")); }
void MainWindow::viewToggleMacrosToolBar(bool) { toggleToolBar(QStringLiteral("macroToolbar")); }

void MainWindow::fileExit() { close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // Every view closes first, each asking about its own changes; a document
    // goes with its last view.  A view that stays open cancels the close.
    viewManager_->closeAll();
    if (!viewManager_->views().isEmpty()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::whatsThis() { QWhatsThis::enterWhatsThisMode(); }

// Commands that exist in the vocabulary with no work behind them.
void MainWindow::editComment() { slotNotImplemented("editComment"); }
void MainWindow::editUncomment() { slotNotImplemented("editUncomment"); }
void MainWindow::editUnindent() { slotNotImplemented("editUnindent"); }
void MainWindow::projectGenerateMakefile() { slotNotImplemented("projectGenerateMakefile"); }
void MainWindow::toolsMacroNew() { slotNotImplemented("toolsMacroNew"); }
void MainWindow::toolsCustomise() { slotNotImplemented("toolsCustomise"); }

// Commands whose work arrives with the documents, projects, builds, the
// debugger and help; until then they say so like the ones above.
#define MORROW_PENDING_COMMAND(name) \
    void MainWindow::name() { slotNotImplemented(#name); }
#define MORROW_PENDING_TOGGLE(name) \
    void MainWindow::name(bool) { slotNotImplemented(#name); }
MORROW_PENDING_COMMAND(fileNew)
MORROW_PENDING_COMMAND(fileOpen)
MORROW_PENDING_COMMAND(fileClose)
MORROW_PENDING_COMMAND(fileCloseAll)
MORROW_PENDING_COMMAND(fileSave)
MORROW_PENDING_COMMAND(fileSaveAs)
MORROW_PENDING_COMMAND(fileSaveAll)
MORROW_PENDING_COMMAND(filePrint)
MORROW_PENDING_COMMAND(fileProperties)
MORROW_PENDING_COMMAND(fileRevert)
MORROW_PENDING_COMMAND(editUndo)
MORROW_PENDING_COMMAND(editRedo)
MORROW_PENDING_COMMAND(editCut)
MORROW_PENDING_COMMAND(editCopy)
MORROW_PENDING_COMMAND(editPaste)
MORROW_PENDING_COMMAND(editRemove)
MORROW_PENDING_COMMAND(editInsertFile)
MORROW_PENDING_COMMAND(editIndent)
MORROW_PENDING_COMMAND(editFind)
MORROW_PENDING_COMMAND(editFindNext)
MORROW_PENDING_COMMAND(editFindPrev)
MORROW_PENDING_COMMAND(editReplace)
MORROW_PENDING_COMMAND(editFindInFiles)
MORROW_PENDING_COMMAND(editSelectAll)
MORROW_PENDING_COMMAND(editLookupCurrentLine)
MORROW_PENDING_COMMAND(editLookupNextLine)
MORROW_PENDING_COMMAND(editLookupPrevLine)
MORROW_PENDING_COMMAND(viewGotoLine)
MORROW_PENDING_TOGGLE(viewNavigator)
MORROW_PENDING_TOGGLE(viewOutput)
MORROW_PENDING_COMMAND(viewCommand)
MORROW_PENDING_COMMAND(projectNew)
MORROW_PENDING_COMMAND(projectOpen)
MORROW_PENDING_COMMAND(projectRepopulate)
MORROW_PENDING_COMMAND(projectClose)
MORROW_PENDING_COMMAND(projectSave)
MORROW_PENDING_COMMAND(projectInsertFiles)
MORROW_PENDING_COMMAND(projectInsertFilesAlt)
MORROW_PENDING_COMMAND(projectInsertProject)
MORROW_PENDING_COMMAND(projectProperties)
MORROW_PENDING_COMMAND(projectPropertiesAlt)
MORROW_PENDING_COMMAND(buildCompileFile)
MORROW_PENDING_COMMAND(buildBuild)
MORROW_PENDING_COMMAND(buildRebuild)
MORROW_PENDING_COMMAND(buildClean)
MORROW_PENDING_COMMAND(buildBuildAlt)
MORROW_PENDING_COMMAND(buildRebuildAlt)
MORROW_PENDING_COMMAND(buildCleanAlt)
MORROW_PENDING_COMMAND(buildStopBuild)
MORROW_PENDING_COMMAND(buildBatchBuild)
MORROW_PENDING_COMMAND(buildConfigurationsNew)
MORROW_PENDING_COMMAND(buildConfigurationsEdit)
MORROW_PENDING_COMMAND(debugRun)
MORROW_PENDING_TOGGLE(debugRun)
MORROW_PENDING_COMMAND(debugAttach)
MORROW_PENDING_COMMAND(debugRunToCursor)
MORROW_PENDING_COMMAND(debugStepOver)
MORROW_PENDING_COMMAND(debugStepInto)
MORROW_PENDING_COMMAND(debugPause)
MORROW_PENDING_TOGGLE(debugPause)
MORROW_PENDING_COMMAND(debugStop)
MORROW_PENDING_COMMAND(debugRestart)
MORROW_PENDING_TOGGLE(debugRestart)
MORROW_PENDING_COMMAND(debugWakeup)
MORROW_PENDING_TOGGLE(debugWakeup)
MORROW_PENDING_COMMAND(debugShowNext)
MORROW_PENDING_TOGGLE(debugToggleRegisterWindow)
MORROW_PENDING_TOGGLE(debugTogglePeripheralWindow)
MORROW_PENDING_TOGGLE(debugToggleWatchWindow)
MORROW_PENDING_TOGGLE(debugToggleMemoryWindow)
MORROW_PENDING_COMMAND(debugBreakpoints)
MORROW_PENDING_COMMAND(debugToggleBreakpoint)
MORROW_PENDING_COMMAND(debugViewDisassembly)
MORROW_PENDING_COMMAND(toolsMacroEdit)
MORROW_PENDING_COMMAND(toolsOptions)
MORROW_PENDING_COMMAND(helpBack)
MORROW_PENDING_COMMAND(helpForward)
MORROW_PENDING_COMMAND(helpPrevious)
MORROW_PENDING_COMMAND(helpNext)
MORROW_PENDING_COMMAND(helpAbout)
#undef MORROW_PENDING_COMMAND
#define MORROW_PENDING_NUMBERED(name) \
    void MainWindow::name(int) { slotNotImplemented(#name); }
MORROW_PENDING_NUMBERED(toggleBreakpoint)
MORROW_PENDING_NUMBERED(executeBuildExtensionCommand)
MORROW_PENDING_NUMBERED(executeDebugExtensionCommand)
#undef MORROW_PENDING_NUMBERED
#undef MORROW_PENDING_TOGGLE

// What the window shows of another file comes with the breakpoints and the
// debugger's location markers.
void MainWindow::sourceChanged(const QString&) {}

// The help browser is not there yet: start-up shows no home page, and the
// command says so like the others whose work comes later.
void MainWindow::helpHome() { slotNotImplemented("helpHome"); }

// Generated menu entries and the tool-bar widgets' work come with the
// workspace, the external tools and the debugger; the menus show what
// uiconfig.xml gives them meanwhile.
void MainWindow::updateWindowMenu() {}
void MainWindow::activateView(QAction*) {}
void MainWindow::updateRecentFilesMenu() {}
void MainWindow::recentFileSelected(QAction*) {}
void MainWindow::updateRecentWorkspacesMenu() {}
void MainWindow::recentWorkspaceSelected(QAction*) {}
void MainWindow::updateConfigurationsMenu() {}
void MainWindow::activateConfiguration(QAction*) {}
void MainWindow::updateToolsMenu() {
    // The external tools' numbered entries come with the tools.  The outside
    // tool's two commands show only when the tool gave their objects.
    const struct {
        const char* name;
        const IGorseCommand* command;
    } commands[] = {{"toolsConfigureGorse", gorseConfigure_}, {"toolsAutoDetectGorse", gorseAutoDetect_}};
    for (const auto& command : commands) {
        if (QAction* found = action(QLatin1String(command.name))) {
            found->setVisible(command.command != nullptr);
            found->setData(QVariant());
        }
    }
}
void MainWindow::executeExternalTool(QAction*) {}
void MainWindow::updateBuildMenu() {}
void MainWindow::updateDebugMenu() {}
void MainWindow::updateDebugWindowsMenu() {}
void MainWindow::extensionDockWindowSelected(QAction*) {}
void MainWindow::searchBoxFind(const QString&) {}
void MainWindow::searchBoxFindAgain(const QString&) {}
void MainWindow::projectDropdownChanged(int) {}
void MainWindow::configurationDropdownChanged(int) {}

bool MainWindow::openProjectInTemporaryWorkspace(const QString&, bool) {
    slotNotImplemented("openProjectInTemporaryWorkspace");
    return false;
}

bool MainWindow::openWorkspace(const QString&, bool) {
    slotNotImplemented("openWorkspace");
    return false;
}

bool MainWindow::openFile(const QString&, bool) {
    slotNotImplemented("openFile");
    return false;
}
