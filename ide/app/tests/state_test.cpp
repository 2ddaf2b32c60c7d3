// The IDE state: availability signals, window titles, the two layouts,
// status texts, the current project, script docks and the navigator.
#include "morrow/app/navigator.h"

#include <QTreeWidget>
#include "morrow/output/commandlinewindow.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/propertytree/propertytreeview.h"
#include "shellfixture.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QTemporaryFile>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

namespace {

// The names, in the order of the columns in the expected strings. Each is looked up on the main
// window as a signal taking one bool.
const char* const kAvailability[] = {"projectOpenAvailable",
                                     "projectRepopulateAvailable",
                                     "workspaceEditingAvailable",
                                     "projectEditingAvailable",
                                     "buildAvailable",
                                     "projectBuilding",
                                     "runAvailable",
                                     "stopAvailable",
                                     "pauseAvailable",
                                     "restartAvailable",
                                     "wakeupAvailable",
                                     "showNextAvailable",
                                     "attachAvailable"};

// Every availability signal's last value, in the order emitted.
class AvailabilityRecorder : public QObject {
public:
    // A missing signal fails the expectation but the loop goes on. The spy is connected by the
    // string form that Qt's SIGNAL() macro produces ("2" followed by the signature). The spies
    // live on the heap and are owned by spies_.
    explicit AvailabilityRecorder(MainWindow& window) {
        for (const char* name : kAvailability) {
            const int index = window.metaObject()->indexOfSignal((QByteArray(name) + "(bool)").constData());
            EXPECT_GE(index, 0) << name;
            const QByteArray signal = QByteArray("2") + name + "(bool)";
            auto* spy = new QSignalSpy(&window, signal.constData());
            spies_.append({QLatin1String(name), spy});
        }
    }
    ~AvailabilityRecorder() override {
        for (auto& [name, spy] : spies_)
            delete spy;
    }
    // "1" or "0" per signal in the table's order; "-" for one not emitted.
    QString values() {
        QString text;
        for (auto& [name, spy] : spies_) {
            // The table's '-' marks a signal not emitted since the last call. A '0' means it was
            // emitted, with false last. Example: right after opening with an environment,
            // "1111101001000" says that projectOpen, projectRepopulate, workspaceEditing,
            // projectEditing, build, run and restart last reported true.
            text += spy->isEmpty()               ? QLatin1Char('-')
                    : spy->last().at(0).toBool() ? QLatin1Char('1')
                                                 : QLatin1Char('0');
            // The spy is cleared after it is read, so each call reports only what was emitted
            // since the previous call.
            spy->clear();
        }
        return text;
    }

private:
    QList<QPair<QString, QSignalSpy*>> spies_;
};

// The rows hold no '-': on every change of state each signal is expected to be emitted again, even
// one whose value stays the same.
TEST_F(ShellTest, EveryAvailabilitySignalInEveryState) {
    // Columns: projectOpen, projectRepopulate, workspaceEditing,
    // projectEditing, build, projectBuilding, run, stop, pause, restart,
    // wakeup, showNext, attach.
    const struct {
        IdeState state;
        const char* withEnvironment;
        const char* withoutEnvironment;
    } table[] = {
        {IdeState::Building, "0000010000000", "0000010000000"},
        {IdeState::StartingDebugger, "0000000000000", "0000000000000"},
        {IdeState::Running, "0000000110100", "0000000000000"},
        {IdeState::Paused, "0000001101110", "0000000000000"},
        {IdeState::Finished, "0000000101000", "0000000000000"},
        {IdeState::Unknown, "0000000100000", "0000000000000"},
        {IdeState::Panicked, "0000000101010", "0000000000000"},
        {IdeState::Idle, "1111101001000", "1111100000000"},
    };
    for (const bool environment : {true, false}) {
        ProjectSpec project{QStringLiteral("p")};
        // Only the pass with an execution environment sets executionOption; the other pass leaves
        // the spec as constructed.
        if (environment)
            project.executionOption = QString();
        MainWindow& window = build();
        // The recorder exists before the workspace opens, so the emissions from opening are part
        // of the first reading.
        AvailabilityRecorder recorder(window);
        ASSERT_TRUE(window.openWorkspace(writeWorkspace(QStringLiteral("ws"), {project}), false));
        ASSERT_EQ(window.state(), IdeState::Idle);
        // Attaching needs environments that can: these cannot, or are none.
        EXPECT_EQ(recorder.values(), environment ? "1111101001000" : "1111100000000");
        for (const auto& row : table) {
            window.setState(row.state);
            EXPECT_EQ(recorder.values(), environment ? row.withEnvironment : row.withoutEnvironment)
                << "state " << row.state << (environment ? " with" : " without") << " an execution environment";
        }
        // The same state again changes nothing.
        window.setState(IdeState::Idle);
        // Setting Idle while already Idle must emit nothing, which gives '-' in all 13 columns.
        EXPECT_EQ(recorder.values(), "-------------");
        ASSERT_TRUE(window.closeWorkspace());
        // With no workspace, only projectOpenAvailable is true.
        EXPECT_EQ(recorder.values(), "1000000000000");
        // The window is destroyed here, so the next pass's build() starts from a fresh one.
        window_.reset();
    }
}

TEST_F(ShellTest, TheTitleNamesTheWorkspaceAndTheDebuggingState) {
    MainWindow& window = build();
    EXPECT_EQ(window.windowTitle(), "Morrow");
    open({{QStringLiteral("p"), std::nullopt, QString()}});
    EXPECT_EQ(window.windowTitle(), "Morrow - ws");
    // The suffixes are indexed by state - 2, so the first entry belongs to Building; Building and
    // StartingDebugger add no suffix. The loop needs the enum values from Building to Panicked to
    // be consecutive and in this order.
    const char* const suffixes[] = {"", "", " [running]", " [paused]", " [finished]", " [unknown]", " [panicked]"};
    for (int state = static_cast<int>(IdeState::Building); state <= static_cast<int>(IdeState::Panicked); ++state) {
        window.setState(static_cast<IdeState>(state));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Morrow - ws") + QLatin1String(suffixes[state - 2]));
    }
}

// Reads the stored main-window layout of one mode from the user's INI settings, under
// "3/Geometry/<group>/morrow-mainwindow". The result is empty when nothing was written.
QByteArray savedLayout(const char* group) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    return settings.value(QStringLiteral("3/Geometry/") + QLatin1String(group) + QStringLiteral("/morrow-mainwindow"))
        .toByteArray();
}

TEST_F(ShellTest, LayoutsAreSavedWhenTheirModeIsLeftAndOnlyThen) {
    MainWindow& window = build();
    open({{QStringLiteral("p"), std::nullopt, QString()}});
    window.show();
    auto* output = window.findChild<QDockWidget*>(QStringLiteral("outputDockWindow"));
    auto* registers = window.findChild<QDockWidget*>(QStringLiteral("registerDockWindow"));
    // Nothing saved yet: the navigator and output docks show.
    EXPECT_TRUE(output->isVisible());
    EXPECT_TRUE(savedLayout("Editor").isEmpty());

    // Building keeps the editing layout: nothing is written.
    window.setState(IdeState::Building);
    window.setState(IdeState::Idle);
    EXPECT_TRUE(savedLayout("Editor").isEmpty());

    // The first debugging layout: the editing one is stored, the docks come
    // out as for a first start, and the hint shows on the "Debug" page,
    // naming the menu where the debug windows are.
    output->hide();
    // Page 1 is cleared first, so the check below sees only the hint.
    window.outputWindow()->clearPage(1);
    window.setState(IdeState::StartingDebugger);
    EXPECT_FALSE(savedLayout("Editor").isEmpty());
    EXPECT_TRUE(savedLayout("Debugger").isEmpty());
    EXPECT_TRUE(output->isVisible());
    // The method is called by name, so it has to be a slot or invokable.
    QMetaObject::invokeMethod(window.outputWindow()->page(1), "printMonitorTimeout");
    EXPECT_TRUE(window.outputWindow()->page(1)->toPlainText().endsWith(
        "Debug Windows are available on the Debug > Windows menu\n"))
        << window.outputWindow()->page(1)->toPlainText().toStdString();

    // Each mode comes back as it was left.
    registers->show();
    window.setState(IdeState::Running);
    window.setState(IdeState::Idle);
    EXPECT_FALSE(savedLayout("Debugger").isEmpty());
    EXPECT_FALSE(output->isVisible());
    EXPECT_FALSE(registers->isVisible());
    window.setState(IdeState::Paused);
    EXPECT_TRUE(registers->isVisible());
}

TEST_F(ShellTest, StatusTextsShowForTheCurrentProjectsEnvironmentAtTheirPosition) {
    MainWindow& window = build();
    open({{QStringLiteral("one"), std::nullopt, QString()}, {QStringLiteral("two"), std::nullopt, QString()}});
    window.show();
    ProjectWorkspace* workspace = window.projectWorkspace();
    IExecutionEnvironment* first = workspace->project(0)->executionEnvironment();
    IExecutionEnvironment* second = workspace->project(1)->executionEnvironment();
    const QList<QLabel*> labels = window.statusLabels();
    window.setState(IdeState::Running);

    // Position p lands in label 3 - p: position 0 goes to label 3, 2 to label 1 and 3 to label 0.
    // The text is padded with one space on each side.
    window.statusInfo(QStringLiteral("PC 0x10"), 0, first);
    EXPECT_EQ(labels.at(3)->text(), " PC 0x10 ");
    EXPECT_TRUE(labels.at(3)->isVisible());
    window.statusInfo(QStringLiteral("sleeping"), 2, first);
    EXPECT_EQ(labels.at(1)->text(), " sleeping ");
    // Another project's text is kept until its project is current; position
    // 4 is kept and never shown.
    window.statusInfo(QStringLiteral("other"), 3, second);
    window.statusInfo(QStringLiteral("far"), 4, first);
    EXPECT_FALSE(labels.at(0)->isVisible());
    // Making project 1 current shows the text kept for its environment.
    workspace->setCurrentProject(1);
    EXPECT_EQ(labels.at(0)->text(), " other ");
    EXPECT_TRUE(labels.at(0)->isVisible());
    // Back in an editing state the labels hide.
    window.setState(IdeState::Idle);
    // All four labels are hidden again in Idle.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(labels.at(i)->isVisible()) << i;
}

TEST_F(ShellTest, ScriptDocksTakeTheirAreaAndGoWithTheirWidget) {
    MainWindow& window = build();
    window.show();
    const struct {
        // Area codes 0 to 3 give top, right, bottom and left; any other code (here 9) gives the
        // right area.
        int area;
        Qt::DockWidgetArea expected;
    } cases[] = {{0, Qt::TopDockWidgetArea},
                 {1, Qt::RightDockWidgetArea},
                 {2, Qt::BottomDockWidgetArea},
                 {3, Qt::LeftDockWidgetArea},
                 {9, Qt::RightDockWidgetArea}};
    for (const auto& c : cases) {
        auto* widget = new QWidget;
        widget->setWindowTitle(QStringLiteral("Plot%1").arg(c.area));
        window.dockWidget(widget, c.area);
        // The dock's object name is "python" followed by the widget's title, here
        // "pythonPlot<area>".
        auto* dock = window.findChild<QDockWidget*>(QStringLiteral("pythonPlot%1").arg(c.area));
        ASSERT_NE(dock, nullptr) << c.area;
        EXPECT_EQ(dock->windowTitle(), widget->windowTitle());
        EXPECT_EQ(window.dockWidgetArea(dock), c.expected) << c.area;
        EXPECT_TRUE(dock->isVisible());
        // The QPointer turns null when the dock is deleted, so the deletion can be seen without
        // touching a dangling pointer.
        const QPointer<QDockWidget> watched = dock;
        // Deleting the widget hides its dock at once. The dock itself goes only through a deferred
        // delete, which the events sent below carry out.
        delete widget;
        EXPECT_FALSE(dock->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull()) << c.area;
    }
}

TEST_F(ShellTest, TheNavigatorShowsFilesFirstWhileAWorkspaceIsOpen) {
    MainWindow& window = build();
    Navigator* navigator = window.navigator();
    ASSERT_NE(navigator, nullptr);
    auto titles = [&] {
        QStringList list;
        for (int i = 0; i < navigator->tabs()->count(); ++i)
            list << navigator->tabs()->tabText(i);
        return list;
    };
    // Without a workspace only the Help tab exists. The tabs sit at the bottom, and the minimum
    // size is 100 by 200.
    EXPECT_EQ(titles(), QStringList{"Help"});
    EXPECT_EQ(navigator->tabs()->tabPosition(), QTabWidget::South);
    EXPECT_EQ(navigator->minimumSize(), QSize(100, 200));
    open({{QStringLiteral("p")}});
    // Opening a workspace puts Files before Help and makes it the current tab.
    EXPECT_EQ(titles(), (QStringList{"Files", "Help"}));
    EXPECT_EQ(navigator->tabs()->currentIndex(), 0);
    // The Files tab is the workspace's project tree.
    auto* tree = qobject_cast<QTreeWidget*>(navigator->projectTree());
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    // The single top-level item has one child, the project, whose text begins with its name.
    EXPECT_TRUE(tree->topLevelItem(0)->child(0)->text(0).startsWith(QStringLiteral("p")))
        << tree->topLevelItem(0)->child(0)->text(0).toStdString();
    ASSERT_TRUE(window.closeWorkspace());
    EXPECT_EQ(titles(), QStringList{"Help"});
    EXPECT_EQ(navigator->projectTree(), nullptr);
    // The reopened workspace must select Files again, whatever tab was current before.
    navigator->tabs()->setCurrentIndex(0);
    open({{QStringLiteral("q")}});
    EXPECT_EQ(titles(), (QStringList{"Files", "Help"}));
    EXPECT_EQ(navigator->tabs()->currentIndex(), 0);
    // The tree's edit commands only reach it while it has the focus; nothing
    // happens (and nothing is said) otherwise.
    warnings().clear();
    navigator->cut();
    navigator->paste();
    navigator->remove();
    navigator->showFileProperties();
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
}

TEST_F(ShellTest, APythonFileOfTheNavigatorIsRunRelativeToTheCurrentProject) {
    MainWindow& window = build();
    open({{QStringLiteral("p")}});
    // canonicalFilePath resolves links in the root, so the name expected in the console is the
    // same as the one the IDE prints.
    const QString folder = QFileInfo(QDir(root()).filePath(QStringLiteral("work"))).canonicalFilePath();
    QFile tool(QDir(folder).filePath(QStringLiteral("tool.py")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("print('tool ran')\n");
    tool.close();
    // The relative name is resolved against the current project's folder, "work":
    // "scripts/../tool.py" reaches work/tool.py. The absolute name is used as given and does not
    // exist.
    emit window.navigator()->runPyFile(QStringLiteral("scripts/../tool.py"));
    emit window.navigator()->runPyFile(QStringLiteral("/elsewhere/run.py"));
    const QString console = window.outputWindow()->commandWindow()->toPlainText();
    EXPECT_TRUE(console.contains(QStringLiteral("Running file '%1'...\n").arg(tool.fileName())))
        << console.toStdString();
    // A run that succeeds prints the script's output followed by "OK".
    EXPECT_TRUE(console.contains(QLatin1String("tool ran\nOK\n")));
    EXPECT_TRUE(console.contains(QLatin1String("File '/elsewhere/run.py' could not be opened.\n")));
}

TEST_F(ShellTest, AChosenFileBecomesTheCurrentFile) {
    MainWindow& window = build();
    emit window.navigator()->fileSelected(QStringLiteral("/x/y.c"));
    EXPECT_EQ(window.currentFile(), "/x/y.c");
}

// A plug-in that brings one dock widget.
class OneDock : public IWidgetList {
public:
    explicit OneDock(QWidget* widget) : widget_(widget) {}
    // A stub: no interfaces are offered, and the reference counts do nothing because the object
    // lives on the test's stack.
    QRESULT queryInterface(const QUuid&, QUnknownInterface**) override { return QE_NOINTERFACE; }
    unsigned long addRef() override { return 1; }
    unsigned long release() override { return 1; }
    QList<QWidget*> widgets(int area) override {
        // The widget is offered only for the DockWindows area; any other area gets an empty list.
        return area == DockWindows ? QList<QWidget*>{widget_} : QList<QWidget*>();
    }
    void update(int) override {}

private:
    QWidget* widget_;
};

TEST_F(ShellTest, PropertyTreeColumnsAreKeptPerDockViewAndColumn) {
    MainWindow& window = build();
    open({{QStringLiteral("p")}});
    window.show();
    auto* view = new PropertyTreeView;
    view->setWindowTitle(QStringLiteral("Regs"));
    QStandardItemModel model(1, 3);
    view->setModel(&model);
    OneDock plugin(view);
    window.addPluginWidgets(&plugin, window.currentProject());
    window.pluginDocks().first()->show();
    view->setColumnWidth(0, 120);
    view->setColumnWidth(1, 60);

    window.savePropertyTreeColumns();
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    settings.beginGroup(QStringLiteral("3/Geometry/PropertyTreeView"));
    // Every column but the last, under dock, view and column.
    EXPECT_EQ(settings.childKeys(), (QStringList{"pluginRegs.0.0", "pluginRegs.0.1"}));
    EXPECT_EQ(settings.value(QStringLiteral("pluginRegs.0.0")).toInt(), 120);

    // A stored width of 20 or less gives way to the column's contents.
    settings.setValue(QStringLiteral("pluginRegs.0.0"), 90);
    settings.setValue(QStringLiteral("pluginRegs.0.1"), 20);
    settings.sync();
    ideApp()->settings()->sync();
    // Column 1 is set to 300 first, so any change proves that the stored 20 was ignored in favour
    // of fitting the contents.
    view->setColumnWidth(1, 300);
    window.restorePropertyTreeColumns();
    EXPECT_EQ(view->columnWidth(0), 90);
    EXPECT_NE(view->columnWidth(1), 300);
    // The model lives on the stack while the view belongs to the window's dock, so the view lets
    // go of it before the model is destroyed.
    view->setModel(nullptr);
}

}  // namespace

TEST_F(ShellTest, ScriptsHearTheWorkspaceOpenAndTheCurrentProjectChange) {
    MainWindow& window = build();
    const QString path = QDir(root()).filePath(QStringLiteral("hooks.py"));
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // heard stays in the interpreter's global namespace, where the second script run below can
    // read it.
    script.write(
        "from morrow import app\n"
        "heard = []\n"
        "app.onWorkspaceLoaded = lambda: heard.append('loaded')\n"
        "app.onCurrentProjectChanged = lambda: heard.append('current')\n");
    script.close();
    ASSERT_TRUE(window.outputWindow()->runFile(path));
    // Opening fires onWorkspaceLoaded and the change to project 1 fires onCurrentProjectChanged,
    // in that order.
    open({{QStringLiteral("p")}, {QStringLiteral("q")}});
    window.projectWorkspace()->setCurrentProject(1);
    QTemporaryFile report;
    ASSERT_TRUE(report.open());
    report.write("print('heard', heard)\n");
    report.close();
    ASSERT_TRUE(window.outputWindow()->runFile(report.fileName()));
    EXPECT_TRUE(
        window.outputWindow()->commandWindow()->toPlainText().contains(QLatin1String("heard ['loaded', 'current']\n")))
        << window.outputWindow()->commandWindow()->toPlainText().toStdString();
}

TEST_F(ShellTest, AScriptsMacroIsAToolsMenuEntryAndAButtonUntilCleared) {
    MainWindow& window = build();
    auto* menu = window.findChild<QMenu*>(QStringLiteral("toolMacroMenu"));
    auto* toolBar = window.findChild<QToolBar*>(QStringLiteral("macroToolbar"));
    ASSERT_TRUE(menu && toolBar);
    // An ASSERT inside the lambda returns only from the lambda; the test itself carries on after
    // it.
    const auto runScript = [&window, this](const char* name, const char* source) {
        QFile script(QDir(root()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(source);
        script.close();
        ASSERT_TRUE(window.outputWindow()->runFile(script.fileName()));
    };
    // The menu holds its configured entries first; macros go at the ends.
    const QList<QAction*> menuBefore = menu->actions();
    const QList<QAction*> toolBarBefore = toolBar->actions();
    runScript("add.py",
              "from morrow import app\n"
              "def hello(): print('hello from the macro')\n"
              "app.addMacro(hello, 'Hello', 'Prints hello')\n");
    ASSERT_EQ(menu->actions().size(), menuBefore.size() + 1);
    ASSERT_EQ(toolBar->actions().size(), toolBarBefore.size() + 1);
    // The macro's single QAction is added at the end of both the menu and the toolbar.
    QAction* macro = menu->actions().last();
    EXPECT_EQ(toolBar->actions().last(), macro);
    EXPECT_EQ(macro->text(), QStringLiteral("Hello"));
    macro->trigger();
    EXPECT_TRUE(
        window.outputWindow()->commandWindow()->toPlainText().contains(QLatin1String("hello from the macro\n")));
    runScript("clear.py", "from morrow import app\napp.clearMacro('Hello')\n");
    // Clearing the macro restores exactly the original actions, in their original order.
    EXPECT_EQ(menu->actions(), menuBefore);
    EXPECT_EQ(toolBar->actions(), toolBarBefore);
}

// A macro may take itself away while it runs: chosen from Tools > Macros, the
// menu reports the entry after the macro removed it, and the IDE goes on.
TEST_F(ShellTest, AMacroThatRemovesItselfWhenChosenFromTheMenuLeavesTheIdeRunning) {
    MainWindow& window = build();
    window.show();
    auto* tools = window.findChild<QMenu*>(QStringLiteral("toolsMenu"));
    auto* macros = window.findChild<QMenu*>(QStringLiteral("toolMacroMenu"));
    ASSERT_TRUE(tools && macros);
    CommandLineWindow* console = window.outputWindow()->commandWindow();
    for (const char* line :
         {"from morrow import app", "def m(): app.clearMacro('M1')", "", "app.addMacro(m, 'M1', 'Removes itself')"}) {
        QTest::keyClicks(console, QString::fromLatin1(line));
        QTest::keyClick(console, Qt::Key_Return);
    }
    QAction* macro = macros->actions().isEmpty() ? nullptr : macros->actions().last();
    ASSERT_TRUE(macro && macro->text() == QLatin1String("M1")) << console->toPlainText().toStdString();
    // Tools, then Macros, then a click on M1.
    tools->popup(window.geometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
    // Making the Macros entry active opens its submenu, which the wait below needs before the
    // click.
    tools->setActiveAction(macros->menuAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return macros->isVisible(); }));
    QSignalSpy chosen(tools, &QMenu::triggered);
    QTest::mouseClick(macros, Qt::LeftButton, {}, macros->actionGeometry(macro).center());
    EXPECT_EQ(chosen.size(), 1);
    // The removed action is deleted through a deferred delete; sending those events makes its
    // removal observable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(macros->actions().contains(macro));
    for (QAction* entry : macros->actions())
        EXPECT_NE(entry->text(), QStringLiteral("M1"));
    EXPECT_FALSE(console->toPlainText().contains(QLatin1String("Traceback"))) << console->toPlainText().toStdString();
}

// The installation's macros file runs at every start, after the start-up
// script, so that what it registers is in the menu from the start.
TEST_F(ShellTest, TheInstallationsMacrosFileRunsAfterTheStartupScript) {
    const auto write = [this](const char* name, const char* text) {
        // The file is closed, and so flushed, when the QFile goes out of scope at the end of the
        // lambda.
        QFile file(QDir(root()).filePath(QStringLiteral("python/") + QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("startup.py", "from morrow import app\ngreeting = 'Greet'\n");
    // macros.py uses app and greeting without importing them, so it works only if it runs after
    // startup.py and in the same namespace.
    write("macros.py", "def greet(): print('hello from macros.py')\napp.addMacro(greet, greeting, 'Greets')\n");
    MainWindow& window = build();
    auto* macros = window.findChild<QMenu*>(QStringLiteral("toolMacroMenu"));
    ASSERT_NE(macros, nullptr);
    QAction* macro = macros->actions().last();
    ASSERT_EQ(macro->text(), QStringLiteral("Greet"))
        << window.outputWindow()->commandWindow()->toPlainText().toStdString();
    macro->trigger();
    EXPECT_TRUE(
        window.outputWindow()->commandWindow()->toPlainText().contains(QLatin1String("hello from macros.py\n")));
}

// The command window's first prompt stands below everything the
// installation's start-up files (its own python/startup.py and macros.py)
// printed, so the first command is typed on a line of its own.
TEST_F(ShellTest, TheCommandWindowsFirstPromptComesAfterTheStartupFilesOutput) {
    for (const char* name : {"startup.py", "macros.py"})
        copyFile(QStringLiteral(MORROW_STAGED_PYTHON "/") + QLatin1String(name),
                 QStringLiteral("python/") + QLatin1String(name));
    MainWindow& window = build();
    const QString python = QDir(root()).filePath(QStringLiteral("python/"));
    const QString text = window.outputWindow()->commandWindow()->toPlainText();
    // section(..., 1) drops everything up to the first newline. The rest must be exactly the two
    // runs followed by the prompt. %1 is the python folder and ends in a slash.
    EXPECT_EQ(text.section(QLatin1Char('\n'), 1),
              QStringLiteral("Running file '%1startup.py'...\nOK\nRunning file '%1macros.py'...\nOK\n>>> ").arg(python))
        << text.toStdString();
}

// View > Navigator and View > Output show and hide their docks; each entry is
// checked exactly while its dock shows, however the dock came or went.
TEST_F(ShellTest, ViewNavigatorAndViewOutputShowAndHideTheirDocks) {
    MainWindow& window = build();
    window.show();
    QMenu* viewMenu = window.findChild<QMenu*>(QStringLiteral("viewMenu"));
    ASSERT_NE(viewMenu, nullptr);
    const struct {
        const char* action;
        const char* dock;
    } cases[] = {{"viewNavigator", "navigatorDockWindow"}, {"viewOutput", "outputDockWindow"}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.action);
        QAction* toggle = window.action(QLatin1String(entry.action));
        auto* dock = window.findChild<QDockWidget*>(QLatin1String(entry.dock));
        ASSERT_TRUE(toggle && dock && viewMenu->actions().contains(toggle));
        warnings().clear();
        // Two rounds toggle twice and leave the dock as it started.
        for (int round = 0; round < 2; ++round) {
            // As the menu shows it, then as the user chooses it.
            emit viewMenu->aboutToShow();
            const bool wasShown = dock->isVisible();
            EXPECT_EQ(toggle->isChecked(), wasShown);
            toggle->trigger();
            EXPECT_EQ(dock->isVisible(), !wasShown);
            EXPECT_EQ(toggle->isChecked(), dock->isVisible());
        }
        // The dock closed by its own button, then shown by a command.
        dock->show();
        // Closing with the dock's own button must uncheck the entry, and showing it from code must
        // check it again.
        dock->close();
        EXPECT_FALSE(toggle->isChecked());
        dock->show();
        EXPECT_TRUE(toggle->isChecked());
        EXPECT_TRUE(warnings().filter(QStringLiteral("Slot not implemented")).isEmpty())
            << warnings().join('\n').toStdString();
    }
}

// A script's handler of the current project's change runs last, when the
// window already shows the new current project (its drop-down among them).
TEST_F(ShellTest, TheCurrentProjectHookFiresAfterTheWindowFollowedTheChange) {
    MainWindow& window = build();
    open({{QStringLiteral("p")}, {QStringLiteral("q")}});
    QComboBox* projects = window.projectDropDown();
    ASSERT_NE(projects, nullptr);
    CommandLineWindow* console = window.outputWindow()->commandWindow();
    for (const char* line : {"from morrow import app", "app.onCurrentProjectChanged = lambda: print('hook ran')"}) {
        QTest::keyClicks(console, QString::fromLatin1(line));
        QTest::keyClick(console, Qt::Key_Return);
    }
    // The value -2 is neither a valid index nor QComboBox's -1 for no selection, so it stays until
    // the hook's output first appears.
    int shownWhenTheHookRan = -2;
    // Each change to the console text checks for the hook's output and records the drop-down's
    // index the first time it is found.
    QObject::connect(console, &QTextEdit::textChanged, console, [&] {
        if (shownWhenTheHookRan == -2 && console->toPlainText().contains(QLatin1String("hook ran\n")))
            shownWhenTheHookRan = projects->currentIndex();
    });
    window.projectWorkspace()->setCurrentProject(1);
    // Index 1 shows that the drop-down had already followed the change when the hook printed.
    EXPECT_EQ(shownWhenTheHookRan, 1) << console->toPlainText().toStdString();
}
