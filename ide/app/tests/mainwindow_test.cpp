/*
 * Tests the main window built from the shipped configuration, checked through its actions, docks,
 * view manager, workspace and output window. build() loads the shipped config, starts the
 * application, clears warnings and then creates the window, so warnings record only construction.
 * Tests that change settings call setSetting before build(), and tests that build more than once
 * reset window_ and app_ in between. That way each build reads its settings afresh. The destructor
 * marks every document unmodified and closes all views, so teardown never meets a save question.
 */
#include "fakes.h"
#include "morrow/app/mainwindow.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/editor/textview.h"
#include "morrow/mdiviewmanager.h"
#include "morrow/output/outputwindow.h"
#include "morrow/tabbedviewmanager.h"
#include "morrow/workspace.h"
#include "morrowfixture.h"

#include <QAction>
#include <QDomDocument>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTest>

namespace {

class MainWindowTest : public MorrowTest {
protected:
    MainWindow& build() {
        useShippedConfig();
        start();
        warnings().clear();
        window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
        return *window_;
    }
    ~MainWindowTest() override {
        if (window_) {
            // Clearing the modified flags first means closing finds no changed document to ask
            // about; ClosingTheWindow shows a changed one would raise the prompt.
            for (Document* document : window_->workspace()->documents())
                document->setModified(false);
            window_->viewManager()->closeAll();
        }
        window_.reset();
    }
    // A few files open through the registry, with a type that opens ".c".
    QStringList openFiles(MainWindow& window, const QStringList& names) {
        // The fake template claims extension "c", so each ".c" name opens through the registry.
        window.workspace()->addTemplate(new FakeTemplate(QStringLiteral("C Source File"), {QStringLiteral("c")}));
        QStringList paths;
        for (const QString& name : names) {
            paths.append(QDir(root()).filePath(name));
            QFile file(paths.last());
            // Opening for writing creates the empty file on disk before openDocument is asked for
            // it.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            EXPECT_TRUE(window.workspace()->openDocument(paths.last(), true));
        }
        return paths;
    }

    std::unique_ptr<MainWindow> window_;
};

// Docks are compared in the order docks() returns them, so that order is part of what is tested.
TEST_F(MainWindowTest, SevenDocksInTheirAreasWithTheirWidgetsTheFirstLayoutShowingTwo) {
    MainWindow& window = build();
    const struct {
        const char* dock;
        const char* title;
        Qt::DockWidgetArea area;
        const char* widget;
    } expected[] = {
        {"navigatorDockWindow", "Navigator", Qt::LeftDockWidgetArea, "navigator"},
        {"outputDockWindow", "Output", Qt::BottomDockWidgetArea, "outputWindow"},
        {"registerDockWindow", "Registers", Qt::RightDockWidgetArea, "registerWidget"},
        {"peripheralDockWindow", "Peripherals", Qt::RightDockWidgetArea, "peripheralWidget"},
        {"watchDockWindow", "Watches", Qt::RightDockWidgetArea, "watchWindow"},
        {"memoryDockWindow", "Memory", Qt::TopDockWidgetArea, "memoryWindow"},
        {"pythonOutputDockWindow", "Python Output", Qt::RightDockWidgetArea, "pythonOutputWindow"},
    };
    const QList<QDockWidget*> docks = window.docks();
    ASSERT_EQ(docks.size(), 7);
    // An empty warning list means the configuration built all seven docks without complaint.
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
    window.show();
    for (int i = 0; i < 7; ++i) {
        QDockWidget* dock = docks.at(i);
        EXPECT_EQ(dock->objectName(), QLatin1String(expected[i].dock));
        EXPECT_EQ(dock->windowTitle(), QLatin1String(expected[i].title));
        EXPECT_EQ(window.dockWidgetArea(dock), expected[i].area) << expected[i].dock;
        ASSERT_NE(dock->widget(), nullptr);
        EXPECT_EQ(dock->widget()->objectName(), QLatin1String(expected[i].widget));
        EXPECT_EQ(dock->widget()->parentWidget(), dock);
        // Nothing was saved yet: the editing layout brings out the navigator
        // and the output window only.
        EXPECT_EQ(dock->isVisible(), i < 2) << expected[i].dock;
    }
    // Index 4 is the watch dock, whose widget must be a MultiWatchWidget, not merely carry the
    // name "watchWindow".
    EXPECT_NE(qobject_cast<MultiWatchWidget*>(docks.at(4)->widget()), nullptr);
}

// No value and "0" give the tabbed manager, while "1" and "7" give the windowed one, so any
// non-zero style selects windows. Cascade and tile are enabled only for the windowed manager.
TEST_F(MainWindowTest, TheWorkspaceStyleChoosesTheViewManager) {
    const struct {
        const char* style;
        bool windowed;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"7", true}};
    for (const auto& c : cases) {
        setSetting(QStringLiteral("Editor/WorkspaceStyle"),
                   c.style ? QVariant(QString::fromLatin1(c.style)) : QVariant());
        MainWindow& window = build();
        ViewManager* manager = window.viewManager();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(window.centralWidget(), manager);
        EXPECT_EQ(manager->objectName(), QStringLiteral("viewManager"));
        EXPECT_EQ(qobject_cast<MDIViewManager*>(manager) != nullptr, c.windowed) << (c.style ? c.style : "none");
        EXPECT_EQ(qobject_cast<TabbedViewManager*>(manager) != nullptr, !c.windowed);
        EXPECT_EQ(window.action(QStringLiteral("windowCascade"))->isEnabled(), c.windowed);
        EXPECT_EQ(window.action(QStringLiteral("windowTile"))->isEnabled(), c.windowed);
        EXPECT_EQ(window.workspace()->objectName(), QStringLiteral("workspace"));
        EXPECT_EQ(window.workspace()->viewManager(), manager);
        // Both window and application are reset, so the next case's build reads its own
        // WorkspaceStyle.
        window_.reset();
        app_.reset();
    }
}

// The "doctypes" plug-in adds the types named by braces ids; they come after the built-in source,
// help and disassembler types and before "Text File". The nameless type is last.
TEST_F(MainWindowTest, PluginDocumentTypesAreAskedInFeatureOrderAndTheirExtensionsListedOnce) {
    installPlugin("doctypes");
    start().loadPlugins();
    window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
    QStringList names;
    for (DocumentTemplate* documentTemplate : window_->workspace()->templates())
        names.append(documentTemplate->name());
    // Between the source types and the plain text type; the text feature that
    // describes no text type gives none.  Last, the nameless large text type
    // that takes every file.
    EXPECT_EQ(names, (QStringList{"C/C++ Header File", "C Source File", "Python File", "Help File", "Disassembler View",
                                  "{d1000000-0000-0000-0000-000000000001}", "{d1000000-0000-0000-0000-000000000002}",
                                  "{d1000000-0000-0000-0000-000000000005}", "{d1000000-0000-0000-0000-000000000006}",
                                  "Text File", ""}));
    // The plug-in's extensions are listed once each, in the order shown.
    EXPECT_EQ(window_->pluginExtensions(), (QStringList{"asm", "inc", "c"}));
}

// The plug-in also claims "c", yet each file opens with the built-in type listed for it. This
// holds because the built-in source types are asked first.
TEST_F(MainWindowTest, TheBuiltInSourceTypesOpenTheirFilesBeforeAPluginThatClaimsThemToo) {
    installPlugin("doctypes");
    useShippedConfig();
    start().loadPlugins();
    window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
    const struct {
        const char* file;
        const char* type;
    } cases[] = {
        {"x.h", "C/C++ Header File"}, {"x.c", "C Source File"}, {"x.py", "Python File"}, {"x.txt", "Text File"}};
    for (const auto& c : cases) {
        const QString path = QDir(root()).filePath(QLatin1String(c.file));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is created empty and closed before the workspace opens it.
        file.close();
        ASSERT_TRUE(window_->workspace()->openDocument(path, true)) << c.file;
        Document* document = window_->viewManager()->activeDocument();
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->path(), path);
        EXPECT_EQ(document->documentTemplate()->name(), QLatin1String(c.type)) << c.file;
    }
}

TEST_F(MainWindowTest, TheStatusBarShowsTheCursorPositionCountedFromOne) {
    MainWindow& window = build();
    const QList<QLabel*> labels = window.statusLabels();
    // Five labels, of which only the last, the cursor position, is shown after show().
    ASSERT_EQ(labels.size(), 5);
    window.show();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(labels.at(i)->isVisible()) << i;
    EXPECT_TRUE(labels.at(4)->isVisible());
    emit window.viewManager()->cursorPositionChanged(41, 3);
    EXPECT_EQ(labels.at(4)->text(), QStringLiteral(" Ln 42, Col 4 "));
}

TEST_F(MainWindowTest, AnActiveViewTurnsOnTheViewCommands) {
    MainWindow& window = build();
    EXPECT_FALSE(window.action(QStringLiteral("viewGotoLine"))->isEnabled());
    const QStringList paths = openFiles(window, {QStringLiteral("main.c")});
    // currentFile follows the active view's document and turns empty once every view is closed.
    EXPECT_EQ(window.currentFile(), paths.first());
    EXPECT_TRUE(window.action(QStringLiteral("viewGotoLine"))->isEnabled());
    window.viewManager()->closeAll();
    EXPECT_EQ(window.currentFile(), QString());
    EXPECT_FALSE(window.action(QStringLiteral("viewGotoLine"))->isEnabled());
}

// Only the second document is marked changed, so it is the only one the close asks about.
TEST_F(MainWindowTest, ClosingTheWindowClosesItsViewsAndTheirDocuments) {
    MainWindow& window = build();
    openFiles(window, {QStringLiteral("a.c"), QStringLiteral("b.c")});
    window.show();
    const QPointer<Document> changed = window.workspace()->documents().last();
    changed->setModified(true);

    // Cancel at the save question: the close is called off, the changed
    // document keeps its view.
    prompter_.answer(QMessageBox::Cancel);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    // After Cancel, the unchanged a.c has already been closed with its view, and only the changed
    // document and its single view remain.
    ASSERT_EQ(window.viewManager()->views().size(), 1);
    EXPECT_EQ(window.workspace()->documents(), QList<Document*>{changed.data()});

    // Answering No discards the changes, so the close succeeds and the document object is deleted,
    // which the QPointer shows as null.
    prompter_.answer(QMessageBox::No);
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.viewManager()->views().isEmpty());
    EXPECT_TRUE(window.workspace()->documents().isEmpty());
    EXPECT_TRUE(changed.isNull());
}

TEST_F(MainWindowTest, WindowCommandsReachTheViewManager) {
    MainWindow& window = build();
    openFiles(window, {QStringLiteral("a.c"), QStringLiteral("b.c")});
    ViewManager* manager = window.viewManager();
    // windowNew opens a second view of the active document b.c, titled "b.c:2", making three
    // views.
    window.action(QStringLiteral("windowNew"))->trigger();
    ASSERT_EQ(manager->views().size(), 3);
    EXPECT_EQ(manager->activeView()->title(), QStringLiteral("b.c:2"));
    window.action(QStringLiteral("windowClose"))->trigger();
    EXPECT_EQ(manager->views().size(), 2);
    // Documents go away with their last view, so closing all views leaves the workspace empty.
    window.action(QStringLiteral("windowCloseAll"))->trigger();
    EXPECT_TRUE(manager->views().isEmpty());
    EXPECT_TRUE(window.workspace()->documents().isEmpty());
}

TEST_F(MainWindowTest, ControlTabCyclesTheViewsUntilControlIsReleased) {
    MainWindow& window = build();
    window.show();
    openFiles(window, {QStringLiteral("a.c"), QStringLiteral("b.c"), QStringLiteral("c.c")});
    ViewManager* manager = window.viewManager();
    const QList<View*> before = manager->views();
    QWidget* target = manager->activeView();

    // Ctrl+Tab sent to the active view is accepted and starts cycling, which changes the active
    // view but not the order of the view list.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_TRUE(manager->isCycling());
    View* reached = manager->activeView();
    EXPECT_NE(reached, target);
    EXPECT_EQ(manager->views(), before);
    // Ctrl+Shift+Backtab steps back to the starting view, and pressing Ctrl+Tab again reaches the
    // same view as the first press.
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(target, &back);
    EXPECT_EQ(manager->activeView(), target);
    QCoreApplication::sendEvent(target, &press);

    // Releasing Control ends cycling and moves the reached view to the front of the list.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
    EXPECT_FALSE(manager->isCycling());
    EXPECT_EQ(manager->views().first(), reached);
}

TEST_F(MainWindowTest, TheOutputWindowTakesTheSecondGroupsFirstFormat) {
    const struct {
        const char* bold;
        const char* italic;
    } cases[] = {{"1", "0"}, {"0", "1"}};
    for (const auto& c : cases) {
        // Each format list holds family, size, bold, italic, foreground and an optional
        // background, the six-field entry's "ffff00" being yellow. Group 0 and the "Other" entry
        // use other fonts, so a wrong pick shows.
        setSetting(QStringLiteral("TextFormats/0:Mine/0:Normal text"), QStringList{"Mono", "10", "0", "0", "000000"});
        setSetting(QStringLiteral("TextFormats/1:Output/0:Normal text"),
                   QStringList{"Serif", "11", c.bold, c.italic, "0000ff", "ffff00"});
        setSetting(QStringLiteral("TextFormats/1:Output/1:Other"), QStringList{"Sans", "14", "1", "1", "000000"});
        MainWindow& window = build();
        auto* output = window.findChild<OutputWindow*>(QStringLiteral("outputWindow"));
        ASSERT_NE(output, nullptr);
        for (int page = 0; page < output->pageCount(); ++page) {
            const QFont font = output->page(static_cast<uint>(page))->font();
            EXPECT_EQ(font.family(), QStringLiteral("Serif"));
            EXPECT_EQ(font.pointSize(), 11);
            EXPECT_EQ(font.bold(), *c.bold == '1') << page;
            EXPECT_EQ(font.italic(), *c.italic == '1') << page;
        }
        // Only page 0's base colour is checked against the sixth field.
        EXPECT_EQ(output->page(0)->palette().color(QPalette::Base), QColor(0xff, 0xff, 0x00));
        window_.reset();
        app_.reset();
    }
}

TEST_F(MainWindowTest, ABuildLineOpensItsFileAtItsLine) {
    MainWindow& window = build();
    const QString path = QDir(root()).filePath(QStringLiteral("main.c"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("int a;\nint b;\nint c;\n");
    file.close();
    auto* output = window.findChild<OutputWindow*>(QStringLiteral("outputWindow"));
    ASSERT_NE(output, nullptr);
    output->outputLine(0u, path + QStringLiteral("(3): error: c\n") + QDir(root()).path() +
                               QStringLiteral("/./main.c(2): warning: b"));
    // The slot is invoked directly rather than waited for, and the cursor is then put at the start
    // of the page so the lookup begins with the first line.
    QMetaObject::invokeMethod(output->page(0), "printMonitorTimeout");
    output->page(0)->setTextCursor(QTextCursor(output->page(0)->document()));

    output->lookupCurrentLine();
    auto* view = qobject_cast<TextView*>(window.viewManager()->activeView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->document()->path(), path);
    int line = -1;
    int column = -1;
    view->cursorPosition(line, column);
    // Lines read back zero-based: "(3)" gives 2, and the next line's "(2)" gives 1.
    EXPECT_EQ(line, 2);
    output->lookupNextLine();
    view->cursorPosition(line, column);
    EXPECT_EQ(line, 1);
    // The "/./" spelling reaches the already open document instead of opening a second one.
    EXPECT_EQ(window.workspace()->documents().size(), 1);
    EXPECT_EQ(window.currentFile(), path);
}

TEST_F(MainWindowTest, CommandsThatFollowAViewStartDisabled) {
    const QStringList offAtStart = {"viewHasFocus",  "textViewHasFocus", "textNavigationAvailable",
                                    "undoAvailable", "redoAvailable",    "cutAvailable",
                                    "copyAvailable", "pasteAvailable",   "findInProgress",
                                    "backAvailable", "forwardAvailable", "previousAvailable",
                                    "nextAvailable"};
    MainWindow& window = build();
    // The UI configuration is read directly, so every action whose enable signal follows a view is
    // checked, not a hand-picked few.
    QFile config(QStringLiteral(MORROW_UICONFIG));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(&config));
    const QDomNodeList actions = document.elementsByTagName(QStringLiteral("action"));
    int checked = 0;
    for (int i = 0; i < actions.count(); ++i) {
        const QDomElement element = actions.item(i).toElement();
        const QString signal = element.firstChildElement(QStringLiteral("enable")).attribute(QStringLiteral("signal"));
        if (!offAtStart.contains(signal))
            continue;
        const QString name = element.attribute(QStringLiteral("name"));
        ASSERT_NE(window.action(name), nullptr) << name.toStdString();
        EXPECT_FALSE(window.action(name)->isEnabled()) << name.toStdString();
        ++checked;
    }
    // More than twenty matches must be found, so an empty or renamed configuration cannot pass
    // unnoticed.
    EXPECT_GT(checked, 20);
}

TEST_F(MainWindowTest, WindowedViewsOpenMaximisedAsLastTimeAndCascadingIsRemembered) {
    // Style 1 selects windowed views, and the maximised setting makes a new view's frame open
    // maximised.
    setSetting(QStringLiteral("Editor/WorkspaceStyle"), 1);
    setSetting(QStringLiteral("Editor/MDIMaximised"), true);
    MainWindow& window = build();
    window.show();
    openFiles(window, {QStringLiteral("a.c")});
    auto* frame = qobject_cast<QMdiSubWindow*>(window.viewManager()->activeView()->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMaximized());
    // Cascading takes the frame out of the maximised state.
    window.action(QStringLiteral("windowCascade"))->trigger();
    EXPECT_FALSE(frame->isMaximized());
    window.viewManager()->closeAll();
    window_.reset();
    app_.reset();
    // After window and application are gone, the user-scope file holds "false" under the "3/" key
    // the test reads.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    EXPECT_EQ(settings.value(QStringLiteral("3/Editor/MDIMaximised")).toString(), QStringLiteral("false"));
}

}  // namespace
