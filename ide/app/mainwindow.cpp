/*
 * Builds the IDE's main window and routes its commands to the objects that carry them out. The
 * constructor assembles the parts in the order they depend on each other: script host and object
 * model, session, command objects, status bar, view manager and document types, then actions,
 * toolbars and menus from uiconfig.xml, then docks, recent lists and debug options, and last the
 * "no workspace" state. Actions are connected at run time to the window's slots of the same name.
 * Most of those slots pass the call straight to the command object of their menu area, held in
 * commands_. The destructor unregisters the window's global hooks and cuts its children's
 * connections to it before they are destroyed.
 */
#include "morrow/app/mainwindow.h"

#include "morrow/app/commands/commands.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindowparts.h"
#include "morrow/app/mainwindowscripthost.h"
#include "morrow/app/navigator.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/component.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/document.h"
#include "morrow/documenttemplate.h"
#include "morrow/mdiviewmanager.h"
#include "morrow/output/sourcelookup.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/pythonhooks.h"
#include "morrow/scripting/pythonoutputwindow.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/ccsettings.h"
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
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>
#include <QtDebug>

namespace {

// Builds a string signature for connect() from a name known only at run time; for example
// "fileOpen" with "()" gives "1fileOpen()". Action names come from uiconfig.xml, so member
// pointers cannot be written for them.
QByteArray slotSignature(const QString& name, const char* arguments) {
    // "1" marks a slot, as Qt's SLOT() does.
    return QByteArray("1") + name.toLatin1() + arguments;
}

// For example "undoAvailable" with "(bool)" gives "2undoAvailable(bool)", which matches one of the
// signals the constructor emits.
QByteArray signalSignature(const QString& name, const char* arguments) {
    // "2" marks a signal, as Qt's SIGNAL() does.
    return QByteArray("2") + name.toLatin1() + arguments;
}

// Makes one toolbar combo box with a fixed minimum width and the title as both window title and
// tooltip; the caller still has to add it to the bar.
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
    // the script object model and its hooks, the macro manager, the find and
    // replace dialogs, the find-in-files worker, the external tools and the
    // debug options.  The window starts idle and ends in "no workspace".
    setObjectName(name);
    setWindowIcon(QIcon(ideApp()->loadPixmap(QStringLiteral("appicon.png"))));
    // The script object model starts the interpreter before anything it may
    // report.
    scriptHost_ = std::make_unique<MainWindowScriptHost>(*this);
    // The model gets the host by raw pointer; scriptHost_ keeps ownership.
    objectModel_ = std::make_unique<morrow::ObjectModel>(scriptHost_.get());

    session_ = std::make_unique<IdeSession>();
    // The session's state changes are passed on as the window's own stateChanging and
    // stateChanged. Connecting them here, before any setState, means the final NoWorkspace state
    // at the end of the constructor is seen.
    connect(session_.get(), &IdeSession::stateChanging, this, &MainWindow::stateChanging);
    connect(session_.get(), &IdeSession::stateChanged, this, &MainWindow::stateChanged);
    // Every forwarding slot below dereferences commands_, so none of them may run before this
    // line.
    commands_ = std::make_unique<MainWindowCommands>(*this, *session_);

    setupStatusBar();
    // Loaded before setupViewManager, which applies the formats to the document types, and before
    // setupDocks, which applies them to the output windows.
    textFormats_ = morrow::parts::loadTextFormats();
    setupViewManager();
    // The project tree's file choosers offer the same kinds of file.
    setProperty("sourceFileFilter", commands_->file->sourceFileFilter());
    // uiconfig.xml is read once; each builder takes its own section.
    const QDomElement config = ideApp()->getUIConfigDocument().documentElement();
    // Actions must exist before the action table, toolbars and menus, which all look them up by
    // name. A name the toolbars or menus use but the actions section lacks is only warned about.
    setupActions(config.firstChildElement(QStringLiteral("actions")));
    // Gives code outside the window a lookup of actions by name; the destructor sets it back to
    // null.
    morrow::setActionTable([this](const QString& name) { return action(name); });
    morrow::setMainWindow(this);
    // A source for breakpoint status HTML by line, answered by the debug commands; also cleared in
    // the destructor.
    morrow::setBreakpointStatusSource([this](int line) { return commands_->debug->breakpointStatusHtml(line); });
    setupToolbars(config.firstChildElement(QStringLiteral("toolbars")));
    setupMenus(config.firstChildElement(QStringLiteral("menus")));

    title_ = ideApp()->title();
    setWindowTitle(title_);

    // The plug-ins' generated Build and Debug commands arrive by number,
    // through the signal mappers of the build and debug commands.
    commands_->tools->setupMacros();
    // The hooks are owned here and registered globally; the destructor clears the registration
    // before the member goes.
    scriptHooks_ = std::make_unique<morrow::PythonHooks>();
    morrow::setScriptHooks(scriptHooks_.get());

    // The docks are made before the find dialogs and before restoreLayout.
    setupDocks();
    commands_->edit->createFindDialogs();
    restoreLayout(state());

    // The recent lists keep the maxima they had when the window was made.
    QSettings* settings = ideApp()->settings();
    // Keys are "RecentFiles/File" plus an index, and the maximum defaults to 4 when
    // RecentFiles/NumFiles is unset.
    recentFiles_ = std::make_unique<RecentFileList>(QStringLiteral("RecentFiles/File"),
                                                    settings->value(QStringLiteral("RecentFiles/NumFiles"), 4).toInt());
    recentWorkspaces_ = std::make_unique<RecentFileList>(
        QStringLiteral("RecentFiles/Workspace"),
        settings->value(QStringLiteral("RecentFiles/NumWorkspaces"), 4).toInt());
    // A settings object owned only for this block and deleted at its end. Both lists read from it,
    // each under its own key prefix.
    const std::unique_ptr<CCSettings> recent(createSettings());
    recentFiles_->load(*recent);
    recentWorkspaces_->load(*recent);
    // Then the find-in-files worker, with its connections.
    commands_->tools->setupExternalTools();
    debugOptions_ = std::make_unique<DebugOptions>();
    {
        // A separate settings object, scoped so that it goes right after the options have read the
        // Debug group.
        const std::unique_ptr<CCSettings> debug(createSettings());
        debug->beginGroup(QStringLiteral("Debug"));
        debugOptions_->load(*debug);
    }

    // Nothing is open yet: whatever follows a view starts switched off.
    emit viewHasFocus(false);
    // These are the window's own signals. Each action whose uiconfig.xml entry names one of them
    // in <enable> starts disabled.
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

    // The Gorse tool is set up only when the configuration declares at least one of its two
    // actions.
    if (action(QStringLiteral("toolsConfigureGorse")) || action(QStringLiteral("toolsAutoDetectGorse")))
        commands_->tools->setupGorseTool();
    // Done last, when every part exists; the connections made at the top pass the change on as the
    // window's stateChanging and stateChanged.
    session_->setState(IdeState::NoWorkspace);

    // Drops are handled by the file commands through dragEnterEvent and dropEvent below.
    setAcceptDrops(true);
    // Filters events for the whole application, so eventFilter sees every object's events and not
    // only the window's.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    // Only the workspace files the window made itself are removed.
    for (const QString& path : std::as_const(temporaryWorkspaceFiles_))
        QFile::remove(path);
    // The global registrations go first, so that nothing reaches this window through them while it
    // is being destroyed.
    morrow::setScriptHooks(nullptr);
    morrow::setActionTable(nullptr);
    morrow::setMainWindow(nullptr);
    morrow::setBreakpointStatusSource(nullptr);
    qApp->removeEventFilter(this);
    // A workspace still open (the window went without closing) goes while
    // the window's parts are all there; its plug-ins' docks before their
    // environments.
    if (projectWorkspace())
        commands_->project->discardWorkspace();
    // The window's parts go after its members: nothing they announce as
    // they go may reach it any more.
    const QList<QObject*> parts = findChildren<QObject*>();
    // QObject::disconnect with only a receiver removes every connection from that child's signals
    // to this window.
    for (QObject* part : parts)
        part->disconnect(this);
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
    // The cursor position label is index 4, the last one.
    positionLabel_ = new QLabel(statusBar());
    statusBar()->addPermanentWidget(positionLabel_);
    statusLabels_.append(positionLabel_);
}

void MainWindow::setupViewManager() {
    workspace_ = new Workspace(this, QStringLiteral("workspace"));
    // 0, the default, gives tabbed views; any other value gives separate MDI windows. The choice
    // is fixed for the window's life.
    const int style = ideApp()->settings()->value(QStringLiteral("Editor/WorkspaceStyle"), 0).toInt();
    if (style != 0)
        viewManager_ = new MDIViewManager(this, QStringLiteral("viewManager"));
    else
        viewManager_ = new TabbedViewManager(this, QStringLiteral("viewManager"));
    // The workspace opens its documents' views through this manager, which is also the central
    // widget.
    workspace_->setViewManager(viewManager_);
    setCentralWidget(viewManager_);

    // However a view came to hold its document's text, it shows the
    // breakpoints and the program's place at once.
    connect(viewManager_, &ViewManager::viewAdded, this,
            [this](View* view) { commands_->debug->restoreMarkers(view); });
    // From here on, each availability signal of the view manager is re-emitted as the window
    // signal of the same name, which the actions' enable connections listen to.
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
    // A breakpoint toggled in a view comes with its line and reaches the debug commands through
    // toggleBreakpoint.
    connect(viewManager_, &ViewManager::toggleBreakpoint, this, &MainWindow::toggleBreakpoint);

    // Document types need workspace_ to be set. The formats are applied after every type is
    // registered, so each type gets them.
    registerDocumentTypes();
    applyTextFormats();
}

void MainWindow::registerDocumentTypes() {
    // The first type that accepts a file opens it: listed suffixes first,
    // then the plug-ins' types, then text of any name, then the read-only
    // view of large files.
    morrow::parts::addSourceDocumentTypes(*workspace_);
    // A disassembly name carries the run id of its execution environment.
    morrow::parts::addHelpAndDisassemblyTypes(*workspace_, [this](unsigned id) -> QUnknownInterface* {
        return commands_ ? commands_->debug->environmentOfId(id) : nullptr;
    });

    // Adds a plug-in template and records its default extension once; two templates that both
    // default to the same extension leave one entry in pluginExtensions_.
    auto addPluginType = [this](DocumentTemplate* documentTemplate) {
        workspace_->addTemplate(documentTemplate);
        const QString extension = documentTemplate->defaultExtension();
        if (!pluginExtensions_.contains(extension))
            pluginExtensions_.append(extension);
    };
    // Each feature is made once (an execution environment may be a whole
    // simulator): the text types it names are added after all the others.
    QStringList textFeatures;
    // Each feature key is created exactly once here.
    for (const QString& key : ideApp()->features()) {
        IExtension* feature = ideApp()->createComponent(key);
        // A key whose component cannot be created adds nothing.
        if (!feature)
            continue;
        // Type 0 features are asked for a document template. Type 4 keys are kept for the second
        // pass, and features of any other type are released unused.
        if (feature->type() == 0) {
            if (auto* extension = queryComponent<IDocumentTemplateExtension>(feature, IID_IDocumentTemplateExtension)) {
                if (DocumentTemplate* documentTemplate = extension->documentTemplate())
                    addPluginType(documentTemplate);
                // The queried interface is released on its own, besides the feature itself.
                extension->release();
            }
        } else if (feature->type() == 4) {
            textFeatures.append(key);
        }
        feature->release();
    }
    // Second pass. A key whose text type cannot be made adds nothing.
    for (const QString& key : std::as_const(textFeatures))
        if (DocumentTemplate* documentTemplate = morrow::parts::createPluginTextDocumentType(key))
            addPluginType(documentTemplate);

    // The fallback types go last, because the first type that accepts a file wins.
    morrow::parts::addFallbackDocumentTypes(*workspace_);
}

void MainWindow::applyTextFormats() { morrow::parts::applyTextFormats(textFormats_.get(), *viewManager_, *workspace_); }

// Runs when the formats change: editor views and the output windows both take them again.
void MainWindow::applyChangedTextFormats() {
    applyTextFormats();
    applyOutputFormats();
}

// Makes a hidden dock in the given area that holds a new Part(dock, partName), and appends it to
// docks_ in call order. The dock's object name is what a saved window layout uses to find it
// again.
template <class Part>
Part* MainWindow::addFixedDock(const char* dockName, const QString& title, Qt::DockWidgetArea area,
                               const char* partName) {
    auto* dock = new QDockWidget(this);
    dock->setObjectName(QLatin1String(dockName));
    dock->setWindowTitle(title);
    addDockWidget(area, dock);
    auto* part = new Part(dock, partName);
    dock->setWidget(part);
    dock->hide();
    docks_.append(dock);
    return part;
}

void MainWindow::setupDocks() {
    // In the order of Dock, which dock() counts on.
    navigator_ = addFixedDock<Navigator>("navigatorDockWindow", tr("Navigator"), Qt::LeftDockWidgetArea, "navigator");
    outputWindow_ = addFixedDock<OutputWindow>("outputDockWindow", tr("Output"), Qt::BottomDockWidgetArea,
                                               "outputWindow");
    registerWidget_ = addFixedDock<MultiRegisterWidget>("registerDockWindow", tr("Registers"), Qt::RightDockWidgetArea,
                                                        "registerWidget");
    peripheralWidget_ = addFixedDock<MultiPeripheralWidget>("peripheralDockWindow", tr("Peripherals"),
                                                            Qt::RightDockWidgetArea, "peripheralWidget");
    watchWindow_ = addFixedDock<MultiWatchWidget>("watchDockWindow", tr("Watches"), Qt::RightDockWidgetArea,
                                                  "watchWindow");
    memoryWindow_ = addFixedDock<MultiMemoryWindow>("memoryDockWindow", tr("Memory"), Qt::TopDockWidgetArea,
                                                    "memoryWindow");
    pythonOutputWindow_ = addFixedDock<PythonOutputWindow>("pythonOutputDockWindow", tr("Python Output"),
                                                           Qt::RightDockWidgetArea, "pythonOutputWindow");

    connect(outputWindow_, &OutputWindow::lookupSource, this, &MainWindow::lookupSource);
    // The peripheral widget's output goes to output page 1 only when that page exists.
    if (OutputPage* debugPage = outputWindow_->page(1))
        connect(peripheralWidget_, &MultiPeripheralWidget::output, debugPage, &OutputPage::outputLine);
    // qOverload picks the one-argument openFile, which never adds to the recent list.
    connect(navigator_, &Navigator::openFile, this, qOverload<const QString&>(&MainWindow::openFile));
    connect(navigator_, &Navigator::runPyFile, this, &MainWindow::runPyFile);
    connect(navigator_, &Navigator::openHelp, this, &MainWindow::openHelp);
    connect(navigator_, &Navigator::fileSelected, this, &MainWindow::fileSelected);
    connect(navigator_, &Navigator::displayFileProperties, this, &MainWindow::displayFileProperties);
    // The navigator feeds the same availability signals as the view manager, so the actions follow
    // whichever of the two sent last.
    connect(navigator_, &Navigator::cutAvailable, this, &MainWindow::cutAvailable);
    connect(navigator_, &Navigator::pasteAvailable, this, &MainWindow::pasteAvailable);
    connect(navigator_, &Navigator::previousAvailable, this, &MainWindow::previousAvailable);
    connect(navigator_, &Navigator::nextAvailable, this, &MainWindow::nextAvailable);
    connect(memoryWindow_, &MultiMemoryWindow::memoryChanged, this, &MainWindow::memoryChanged);
    connect(peripheralWidget_, &MultiPeripheralWidget::memoryChanged, this, &MainWindow::memoryChanged);
    connect(registerWidget_, &MultiRegisterWidget::registerChanged, this, &MainWindow::registerChanged);
    // Called only after every fixed dock exists.
    commands_->window->followDocks();
    applyOutputFormats();
}

void MainWindow::applyOutputFormats() {
    morrow::parts::applyOutputFormats(textFormats_.get(), outputWindow_, memoryWindow_, pythonOutputWindow_);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Coming back to the IDE, files changed meanwhile on disk are reloaded.
    if (watched == this && event->type() == QEvent::WindowActivate)
        commands_->build->checkModifiedDocuments();
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            // Ctrl+Tab cycles forward and Ctrl+Shift+Tab, which arrives as Backtab, cycles back.
            // Returning true consumes the key, so the focused widget never sees it.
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
    // Every other event, and every key that is not consumed, goes on as normal.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::viewActivated(View* view) {
    // A null view clears currentFile_, and then the view-dependent signals below turn their
    // actions off.
    currentFile_ = view ? view->document()->path() : QString();
    commands_->build->updateCompileAvailable();
    emit viewHasFocus(view != nullptr);
    // The replace dialog is given the view when it is a text view, once the
    // dialog is there.
    emit textViewHasFocus(view && view->inherits("TextView"));
    // True only when the view offers the ITextNavigation interface; the search box's enabled state
    // follows this signal.
    const bool navigable = viewInterface<ITextNavigation>(view, "ITextNavigation") != nullptr;
    emit textNavigationAvailable(navigable);
    // Finding goes on while the find dialog holds a text.
    emit findInProgress(commands_->edit->findInProgress());
}

void MainWindow::fileSelected(const QString& path) {
    // A selection in the navigator becomes the current file, just as an activated view does, so
    // Compile follows it.
    currentFile_ = path;
    commands_->build->updateCompileAvailable();
}

void MainWindow::lookupSource(const QString& filename, int line) {
    // Until projects give relative names their folder, a relative name is
    // taken from the current folder.
    openSourceLine(*workspace_, filename, line);
}

void MainWindow::cursorPositionChanged(int line, int col) {
    positionLabel_->setText(tr(" Ln %1, Col %2 ").arg(line + 1).arg(col + 1));
}

void MainWindow::setupActions(const QDomElement& section) {
    // elementsByTagName also finds <action> elements nested deeper in the section, in document
    // order.
    const QDomNodeList elements = section.elementsByTagName(QStringLiteral("action"));
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.item(i).toElement();
        // Each action is a child of the window and lives as long as it does.
        auto* action = new QAction(this);
        const QString name = element.attribute(QStringLiteral("name"));
        action->setObjectName(name);

        const QString menuText = element.firstChildElement(QStringLiteral("menutext")).text();
        // Menu text wins over text when it is present. Only the menu text is kept in data(), empty
        // when there is none, and the compile action's data becomes the compile text template
        // below.
        action->setText(!menuText.isEmpty() ? menuText : element.firstChildElement(QStringLiteral("text")).text());
        action->setData(menuText);
        action->setStatusTip(element.firstChildElement(QStringLiteral("statustip")).text());
        action->setWhatsThis(element.firstChildElement(QStringLiteral("whatsthis")).text());
        // The accel attribute is read in portable form; a missing attribute gives an empty
        // shortcut.
        action->setShortcut(QKeySequence(element.attribute(QStringLiteral("accel")), QKeySequence::PortableText));
        if (element.hasAttribute(QStringLiteral("icon")))
            action->setIcon(QIcon(ideApp()->loadPixmap(element.attribute(QStringLiteral("icon")))));
        if (element.hasAttribute(QStringLiteral("toggle"))) {
            action->setCheckable(true);
            // Starts checked only for toggle="on"; any other value starts unchecked.
            action->setChecked(element.attribute(QStringLiteral("toggle")) == QLatin1String("on"));
        }

        // A name without a slot of that form gets Qt's own warning and runs
        // nothing.
        if (action->isCheckable())
            connect(action, SIGNAL(toggled(bool)), this, slotSignature(name, "(bool)").constData());
        else
            connect(action, SIGNAL(triggered()), this, slotSignature(name, "()").constData());

        // An <enable signal="x"> child ties the action's enabled state to the window's signal
        // x(bool). For example, signal="undoAvailable" follows undoAvailable(bool), which the view
        // manager feeds.
        const QDomElement enable = element.firstChildElement(QStringLiteral("enable"));
        if (!enable.isNull())
            connect(this, signalSignature(enable.attribute(QStringLiteral("signal")), "(bool)").constData(), action,
                    SLOT(setEnabled(bool)));

        // An action is stored under its name even when no slot was found for it.
        actions_.insert(name, action);
    }

    // The compile command takes this action's stored menu text as its template and sets its
    // availability once now.
    if (QAction* compile = action(QStringLiteral("buildCompileFile"))) {
        commands_->build->setCompileTextTemplate(compile->data().toString());
        commands_->build->updateCompileAvailable();
    }
    // These stay in the table and keep their slots but are hidden wherever they are added.
    for (const char* hidden : {"debugTogglePeripheralWindow", "projectRepopulate"})
        if (QAction* found = action(QLatin1String(hidden)))
            found->setVisible(false);
    // Its shortcut works wherever the focus is in the window.
    if (QAction* breakpoint = action(QStringLiteral("debugToggleBreakpoint")))
        addAction(breakpoint);
}

void MainWindow::setupToolbars(const QDomElement& section) {
    // Each <toolbar> becomes a top-area QToolBar whose children are separators or actions looked
    // up by name. Other elements, and nodes that are not elements, whose tag name is empty, are
    // skipped.
    const QDomNodeList bars = section.elementsByTagName(QStringLiteral("toolbar"));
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
                // Editable, at most 10 distinct entries, newest on top. Its widget action is
                // stored as "searchBox", so it can be looked up like any other action.
                searchBox_ = new QComboBox(bar);
                searchBox_->setEditable(true);
                searchBox_->setDuplicatesEnabled(false);
                searchBox_->setMaxCount(10);
                searchBox_->setInsertPolicy(QComboBox::InsertAtTop);
                searchBox_->setMinimumWidth(150);
                searchBox_->setWindowTitle(tr("Recent Searches"));
                actions_.insert(QStringLiteral("searchBox"), bar->addWidget(searchBox_));
                // Editing the text searches as the user types, and choosing an entry searches
                // again. The box is enabled only while the view offers text navigation.
                connect(searchBox_, SIGNAL(editTextChanged(QString)), this, SLOT(searchBoxFind(QString)));
                connect(searchBox_, SIGNAL(textActivated(QString)), this, SLOT(searchBoxFindAgain(QString)));
                connect(this, SIGNAL(textNavigationAvailable(bool)), searchBox_, SLOT(setEnabled(bool)));
            } else if (name == QLatin1String("debugStepInto")) {
                // The project and configuration drop-downs go right after Step Into. Their widget
                // actions start hidden and are stored by name so that they can be shown later.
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

void MainWindow::setupMenus(const QDomElement& menus) {
    // The top-level <menu> elements become the menu bar's menus, in order.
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
    // Checked only once the window menu exists.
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
    // Its object name is how the hook in setupMenus finds it.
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

QString MainWindow::compileTextTemplate() const { return commands_->build->compileTextTemplate(); }

void MainWindow::addToActionTable(const QString& name, QAction* entry) {
    actions_.insert(name, entry);
    // When that QAction is destroyed, its name leaves the table, but only if the name still points
    // to it and has not been bound to another action meanwhile.
    connect(entry, &QObject::destroyed, this, [this, name](QObject* gone) {
        if (actions_.value(name) == gone)
            actions_.remove(name);
    });
}

// The workspace and current project belong to the session; the window keeps no copy.
ProjectWorkspace* MainWindow::projectWorkspace() const { return session_->workspace(); }

Project* MainWindow::currentProject() const { return session_->currentProject(); }

// Each command goes to the object of its menu area.
#define MORROW_FORWARD_plain(name, area) \
    void MainWindow::name() { commands_->area->name(); }
// Checkable actions' slots receive the toggled state.
#define MORROW_FORWARD_toggle(name, area) \
    void MainWindow::name(bool on) { commands_->area->name(on); }
// Token pasting picks one of the two forms from kind. For example, an entry (x, file, plain) gives
// void MainWindow::x() { commands_->file->x(); }.
#define MORROW_FORWARD(name, area, kind) MORROW_FORWARD_##kind(name, area)
// Expands once for each entry of the command list, defining that command's slot.
MORROW_COMMAND_LIST(MORROW_FORWARD)
#undef MORROW_FORWARD
#undef MORROW_FORWARD_toggle
#undef MORROW_FORWARD_plain

void MainWindow::debugRun(bool askAssumesAll) { commands_->debug->debugRun(askAssumesAll); }
void MainWindow::debugPause(bool askAssumesAll) { commands_->debug->debugPause(askAssumesAll); }
void MainWindow::debugRestart(bool askAssumesAll) { commands_->debug->debugRestart(askAssumesAll); }
void MainWindow::debugWakeup(bool askAssumesAll) { commands_->debug->debugWakeup(askAssumesAll); }
// The view manager sends the line it was clicked on.
void MainWindow::toggleBreakpoint(int line) { commands_->debug->toggleBreakpoint(line); }
// The plug-in Build and Debug commands arrive here as indexes.
void MainWindow::executeBuildExtensionCommand(int index) { commands_->build->executeBuildExtensionCommand(index); }
void MainWindow::executeDebugExtensionCommand(int index) { commands_->debug->executeDebugExtensionCommand(index); }

// The update slots run on each aboutToShow, so every menu is filled in anew each time it opens.
void MainWindow::updateViewMenu() { commands_->window->updateViewMenu(); }
void MainWindow::updateViewToolbarsMenu() { commands_->window->updateViewToolbarsMenu(); }
void MainWindow::updateWindowMenu() { commands_->window->updateWindowMenu(); }
// The selection slots receive the QAction the user chose from the menu.
void MainWindow::activateView(QAction* entry) { commands_->window->activateView(entry); }
void MainWindow::updateRecentFilesMenu() { commands_->file->updateRecentFilesMenu(); }
void MainWindow::recentFileSelected(QAction* entry) { commands_->file->recentFileSelected(entry); }
void MainWindow::updateRecentWorkspacesMenu() { commands_->project->updateRecentWorkspacesMenu(); }
void MainWindow::recentWorkspaceSelected(QAction* entry) { commands_->project->recentWorkspaceSelected(entry); }
void MainWindow::updateConfigurationsMenu() { commands_->build->updateConfigurationsMenu(); }
void MainWindow::activateConfiguration(QAction* entry) { commands_->build->activateConfiguration(entry); }
void MainWindow::updateToolsMenu() { commands_->tools->updateToolsMenu(); }
void MainWindow::executeExternalTool(QAction* entry) { commands_->tools->executeExternalTool(entry); }
void MainWindow::updateBuildMenu() { commands_->build->updateBuildMenu(); }
void MainWindow::updateDebugMenu() { commands_->debug->updateDebugMenu(); }
void MainWindow::updateDebugWindowsMenu() { commands_->debug->updateDebugWindowsMenu(); }
void MainWindow::extensionDockWindowSelected(QAction* entry) { commands_->debug->extensionDockWindowSelected(entry); }
void MainWindow::find(const QString& expr, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    commands_->edit->find(expr, matchCase, matchWord, forward, startAtCursor);
}
void MainWindow::searchBoxFind(const QString& text) { commands_->edit->searchBoxFind(text); }
void MainWindow::searchBoxFindAgain(const QString& text) { commands_->edit->searchBoxFindAgain(text); }
void MainWindow::projectDropdownChanged(int index) { commands_->project->projectDropdownChanged(index); }
void MainWindow::configurationDropdownChanged(int index) { commands_->build->configurationDropdownChanged(index); }
void MainWindow::updateProjectUI() { commands_->project->updateProjectUI(); }
void MainWindow::updateConfigurationDropDown() { commands_->build->updateConfigurationDropDown(); }
void MainWindow::activateConfiguration(int index) { commands_->build->activateConfiguration(index); }
void MainWindow::workspaceChanged() { commands_->project->workspaceChanged(); }
void MainWindow::runPyFile(const QString& path) { commands_->project->runPyFile(path); }
// The navigator's form: it opens without adding to the recent list.
void MainWindow::openFile(const QString& path) { openFile(path, false); }
bool MainWindow::openFile(const QString& path, bool addToRecentList) {
    return commands_->file->openFile(path, addToRecentList);
}
bool MainWindow::saveAll() { return commands_->file->saveAll(); }
// Both drag-and-drop events work only because the constructor turned on setAcceptDrops.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) { commands_->file->dragEnter(event); }
void MainWindow::dropEvent(QDropEvent* event) { commands_->file->drop(event); }
void MainWindow::statusInfo(const QString& text, int position, IExecutionEnvironment* environment) {
    commands_->debug->statusInfo(text, position, environment);
}
void MainWindow::buildFinished(bool ok) { commands_->build->buildFinished(ok); }
void MainWindow::xmlFeedback(const QString& text) { commands_->build->xmlFeedback(text); }
void MainWindow::processorStatusChanged(IExecutionEnvironment::ProcessorStatus status,
                                        IExecutionEnvironment* environment) {
    commands_->debug->processorStatusChanged(status, environment);
}
void MainWindow::programStatusChanged(IExecutionEnvironment::ProgramStatus status, IExecutionEnvironment* environment) {
    // The memory window is told the program status before the debug commands act on it.
    morrow::parts::setMemoryProgramStatus(memoryWindow_, status, environment);
    commands_->debug->programStatusChanged(status, environment);
}
void MainWindow::breakpointsChanged(IExecutionEnvironment* environment) {
    commands_->debug->breakpointsChanged(environment);
}
void MainWindow::breakpointHit(IExecutionEnvironment* environment) { commands_->debug->breakpointHit(environment); }
QString MainWindow::multiProcessorGroupName() { return commands_->debug->multiProcessorGroupName(); }
bool MainWindow::debugStart(bool attachOnly) { return commands_->debug->debugStart(attachOnly); }
void MainWindow::runToLine(const QString& file, int line) { commands_->debug->runToLine(file, line); }
void MainWindow::stepOverFile(const QString& file) { commands_->debug->stepOverFile(file); }
void MainWindow::stepIntoFile(const QString& file) { commands_->debug->stepIntoFile(file); }
// The refresh flags are passed through unchanged to the debug commands.
void MainWindow::updateDebugWindows(DebugRefreshes refresh) { commands_->debug->updateDebugWindows(refresh); }
void MainWindow::showNextStatement(bool ignoreAlternate) { commands_->debug->showNextStatement(ignoreAlternate); }
void MainWindow::anotherProcessorStopped(IExecutionEnvironment* environment) {
    commands_->debug->anotherProcessorStopped(environment);
}
void MainWindow::pluginUpdateDebugFeedback(int flags) { commands_->debug->pluginUpdateDebugFeedback(flags); }
void MainWindow::pluginEditorGotoLine(const QString& file, int line) {
    commands_->debug->pluginEditorGotoLine(file, line);
}
void MainWindow::memoryChanged() { commands_->debug->memoryChanged(); }
void MainWindow::registerChanged() { commands_->debug->registerChanged(); }
void MainWindow::openHelp(const QString& path) { commands_->help->openHelp(path); }
void MainWindow::displayFileProperties(ProjectFile* file) { commands_->project->displayFileProperties(file); }
// Answers the project commands' success value, so callers such as the command line can tell
// whether the workspace opened.
bool MainWindow::openWorkspace(const QString& path, bool addToRecentList) {
    return commands_->project->openWorkspace(path, addToRecentList);
}
bool MainWindow::openWorkspaceOrProject(const QString& path, bool addToRecentList) {
    return commands_->project->openWorkspaceOrProject(path, addToRecentList);
}
bool MainWindow::closeWorkspace() { return commands_->project->closeWorkspace(); }
QMessageBox::StandardButton MainWindow::askSaveWorkspaceChanges() {
    return commands_->project->askSaveWorkspaceChanges();
}
void MainWindow::activateProject(Project* project) { commands_->project->activateProject(project); }

// What the window shows of another file comes with the breakpoints and the
// debugger's location markers; the help contents follow a help page.
void MainWindow::sourceChanged(const QString& filename) { commands_->help->sourceChanged(filename); }

// Like openWorkspaceOrProject, it answers whether the open succeeded.
bool MainWindow::openProjectInTemporaryWorkspace(const QString& path, bool addToRecentList) {
    return commands_->project->openProjectInTemporaryWorkspace(path, addToRecentList);
}
