/*
 * Tests how the main window builds its actions, menus and tool bars from a UI configuration file,
 * either a test fixture or the shipped file, through the MorrowTest base. Each test selects or
 * writes a configuration and starts the application, so the configuration is in place before a
 * MainWindow is made. It then inspects the window's actions, menus, tool bars and the warnings
 * logged while the window was built. A command-vocabulary macro lists every command name and
 * whether it is a toggle. That list is checked both against the shipped file and against the
 * window's slots.
 */
#include "morrow/app/commands/commandlist.h"
#include "morrow/app/mainwindow.h"
#include "morrow/document.h"
#include "morrow/viewmanager.h"
#include "morrowfixture.h"

#include <QDomDocument>
#include <QFile>
#include <QMetaMethod>
#include <QSet>
#include <QTemporaryDir>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace {

// The command vocabulary as the window's slots are made from it.
struct Command {
    // The command's name as it appears in the configuration file and as the window's slot name.
    const char* name;
    // True when the command is a toggle, answered by a name(bool) slot; false for a plain name()
    // slot.
    bool toggle;
};
constexpr bool kToggle_plain = false;
constexpr bool kToggle_toggle = true;
// Each row of the vocabulary becomes one entry. The name is turned into a string and the kind is
// pasted onto kToggle_, so a row (fileNew, file, plain) gives {"fileNew", false}. The area is
// dropped, and a kind other than plain or toggle does not compile.
#define MORROW_COMMAND_ROW(name, area, kind) {#name, kToggle_##kind},
constexpr Command kCommands[] = {MORROW_COMMAND_LIST(MORROW_COMMAND_ROW)};
#undef MORROW_COMMAND_ROW

// The menu bar as a user reads it: titles with object names, entries
// indented below, "-" for separators.
void dumpMenu(const QMenu* menu, const QString& indent, QStringList& lines) {
    // Each level indents two spaces more, so an entry in a submenu of File appears with four
    // spaces below that submenu's line.
    lines << indent + menu->title() + " [" + menu->objectName() + "]";
    for (QAction* entry : menu->actions()) {
        if (entry->menu())
            dumpMenu(entry->menu(), indent + "  ", lines);
        else
            lines << indent + "  " + (entry->isSeparator() ? QStringLiteral("-") : entry->text());
    }
}

QStringList menuTree(const MainWindow& window) {
    QStringList lines;
    // Every top-level entry of the menu bar is assumed to carry a menu.
    for (QAction* top : window.menuBar()->actions())
        dumpMenu(top->menu(), QString(), lines);
    return lines;
}

QStringList toolBarEntries(const QToolBar* bar) {
    QStringList entries;
    for (QAction* entry : bar->actions())
        entries << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
    return entries;
}

}  // namespace

class ActionsTest : public MorrowTest {
protected:
    // Picks the named fixture, or the shipped configuration when given nullptr. It then starts the
    // application and clears the warnings, so only those logged while building the window remain.
    MainWindow& build(const char* fixture) {
        if (fixture)
            useFixtureConfig(fixture);
        else
            useShippedConfig();
        start();
        warnings().clear();
        window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
        return *window_;
    }
    // The window is destroyed before the base fixture's teardown runs.
    ~ActionsTest() override { window_.reset(); }

    std::unique_ptr<MainWindow> window_;
};

TEST_F(ActionsTest, ActionsTakeTheirTextsShortcutsAndStatesFromTheFile) {
    MainWindow& window = build("actions.xml");
    EXPECT_EQ(window.windowTitle(), "Fixture Studio");

    QAction* fileNew = window.action("fileNew");
    ASSERT_NE(fileNew, nullptr);
    EXPECT_EQ(fileNew->objectName(), "fileNew");
    EXPECT_EQ(fileNew->text(), "&New file");
    // The menu text is also kept in the action's data.
    EXPECT_EQ(fileNew->data().toString(), "&New file");
    EXPECT_EQ(fileNew->statusTip(), "Makes a file");
    EXPECT_EQ(fileNew->whatsThis(), "Makes a new file.");
    EXPECT_EQ(fileNew->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    EXPECT_FALSE(fileNew->isCheckable());
    EXPECT_TRUE(fileNew->icon().isNull());

    // Nested below "actions" at any depth; an empty menutext gives way to text.
    QAction* fileClose = window.action("fileClose");
    ASSERT_NE(fileClose, nullptr);
    EXPECT_EQ(fileClose->text(), "Close it");
    // When text stands in for an empty menutext, the data still holds the empty menutext.
    EXPECT_EQ(fileClose->data().toString(), "");
    // Outside "actions" nothing is an action.
    EXPECT_EQ(window.action("fileOpen"), nullptr);
    EXPECT_EQ(window.action("ghost"), nullptr);

    // Toggles: only "on" starts checked.
    EXPECT_TRUE(window.action("viewNavigator")->isChecked());
    EXPECT_TRUE(window.action("viewOutput")->isCheckable());
    EXPECT_FALSE(window.action("viewOutput")->isChecked());
    EXPECT_FALSE(window.action("viewGotoLine")->isChecked());

    // Bound to a signal the window emits false at the end of construction.
    EXPECT_FALSE(window.action("editUndo")->isEnabled());
    // Emitting the signal the action is bound to enables it.
    emit window.undoAvailable(true);
    EXPECT_TRUE(window.action("editUndo")->isEnabled());
    // Bound to a signal of the state (no workspace: nothing to build), and
    // to one that does not exist.
    EXPECT_FALSE(window.action("buildBuild")->isEnabled());
    // This binding names a signal the window lacks, so the action keeps its default enabled state.
    EXPECT_TRUE(window.action("editRedo")->isEnabled());

    // The template's %1 is filled in with "file" to give the starting text.
    EXPECT_EQ(window.compileTextTemplate(), "&Compile %1");
    EXPECT_EQ(window.action("buildCompileFile")->text(), "&Compile file");
    EXPECT_FALSE(window.action("buildCompileFile")->isEnabled());
    EXPECT_FALSE(window.action("projectRepopulate")->isVisible());
    EXPECT_FALSE(window.action("debugTogglePeripheralWindow")->isVisible());
    EXPECT_TRUE(window.actions().contains(window.action("debugToggleBreakpoint")));
}

TEST_F(ActionsTest, BuildingWarnsAboutEveryMissingSlotSignalAndAction) {
    build("actions.xml");
    // Each problem is logged exactly once. On failure the whole log is printed after the expected
    // line.
    for (const char* expected : {
             "QObject::connect: No such slot MainWindow::noSuchCommand()",
             "QObject::connect: No such signal MainWindow::noSuchSignal(bool)",
             "MainWindow::setupToolbars: Action not understood (editFind)",
             "MainWindow::setupToolbars: Action not understood (nowhere)",
             "MainWindow::createSubMenu: no such action (ghost)",
             "IDEApplication::loadPixmap: cannot find pixmap (missing.png)",
         })
        EXPECT_EQ(warnings().filter(QString::fromLatin1(expected)).size(), 1) << expected << "\n"
                                                                              << warnings().join('\n').toStdString();
    // Every slot named by the other actions exists in both of its forms.
    EXPECT_TRUE(warnings().filter("No such slot MainWindow::viewNavigator").isEmpty());
    EXPECT_TRUE(warnings().filter("No such slot MainWindow::fileSave").isEmpty());
}

TEST_F(ActionsTest, DuplicateNamesBothRunTheSlotButTheTableKeepsTheLater) {
    MainWindow& window = build("actions.xml");
    QList<QAction*> saves;
    // Both actions named fileSave are children of the window, while action() returns the one read
    // last.
    for (QAction* action : window.findChildren<QAction*>("fileSave"))
        saves << action;
    ASSERT_EQ(saves.size(), 2);
    EXPECT_EQ(window.action("fileSave")->text(), "Save (second)");
    // A document changed on disk: each save asks before it overwrites.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("x.c"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(window.openFile(path, false));
    window.viewManager()->activeDocument()->setModified(true);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moving the file's modification time a minute ahead makes the open document look changed on
    // disk, so each save raises a question box.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    // One Cancel is queued for each save, so neither save overwrites the file. Two boxes then show
    // that both actions ran the slot.
    prompter_.answer(QMessageBox::Cancel);
    prompter_.answer(QMessageBox::Cancel);
    for (QAction* action : saves)
        action->trigger();
    EXPECT_EQ(prompter_.boxes().size(), 2);
    // Clearing the flag leaves no unsaved document when the window is torn down.
    window.viewManager()->activeDocument()->setModified(false);
}

TEST_F(ActionsTest, MenusFollowTheFileWithNestedMenusAndSkipMissingActions) {
    MainWindow& window = build("actions.xml");
    // Actions the file names but does not define are left out of their menus. A menu without an
    // object name shows empty brackets.
    const QStringList expected = {
        "&File [fileMenu]",  "  &New file",          "  -",       "  Save (second)", "  Recent [fileRecentFilesMenu]",
        "    Close it",      "    Deeper []",        "      Run", "Unnamed []",      "  Undo",
        "&View [viewMenu]",  "  Navigator",          "  Output",  "  Go to line",    "  Tool bars [viewToolbarsMenu]",
        "    Edit tool bar", "&Window [windowMenu]", "  Cascade", "  Tile",
    };
    EXPECT_EQ(menuTree(window), expected);
    // Separators that would stand side by side or at an end are not drawn.
    for (QMenu* menu : window.findChildren<QMenu*>())
        EXPECT_TRUE(menu->separatorsCollapsible()) << menu->title().toStdString();
    // Every menu, nested or not, is the main window's child.
    EXPECT_NE(window.findChild<QMenu*>("fileRecentFilesMenu"), nullptr);
    EXPECT_EQ(window.findChild<QMenu*>("fileRecentFilesMenu")->parent(), &window);
    // The tabbed layout cannot cascade or tile.
    EXPECT_FALSE(window.action("windowCascade")->isEnabled());
    EXPECT_FALSE(window.action("windowTile")->isEnabled());
}

TEST_F(ActionsTest, ToolBarsCarryTheirActionsAndTheSearchBoxAndDropDowns) {
    MainWindow& window = build("actions.xml");
    // The fixture defines two tool bars: edit first and debug second.
    ASSERT_EQ(window.toolBars().size(), 2);
    QToolBar* edit = window.toolBars()[0];
    EXPECT_EQ(edit->objectName(), "editToolbar");
    EXPECT_EQ(edit->windowTitle(), "Edit");
    EXPECT_EQ(window.toolBarArea(edit), Qt::TopToolBarArea);
    // The search box comes even though editFind is not an action.
    EXPECT_EQ(toolBarEntries(edit), (QStringList{"Undo", "-", ""}));
    // The empty third entry above is the search box's widget action, which has no text. The box
    // keeps ten entries, the newest at the top.
    QComboBox* search = window.searchBox();
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->isEditable());
    EXPECT_EQ(search->maxCount(), 10);
    EXPECT_EQ(search->insertPolicy(), QComboBox::InsertAtTop);
    EXPECT_EQ(search->minimumWidth(), 150);
    EXPECT_EQ(search->windowTitle(), "Recent Searches");
    EXPECT_NE(window.action("searchBox"), nullptr);
    // Follows text navigation, which nothing offers yet.
    EXPECT_FALSE(search->isEnabled());

    QToolBar* debug = window.toolBars()[1];
    EXPECT_EQ(toolBarEntries(debug), (QStringList{"Run", "Step into", "", ""}));
    QAction* project = window.action("projectDropDown");
    QAction* configuration = window.action("configurationDropDown");
    ASSERT_NE(project, nullptr);
    ASSERT_NE(configuration, nullptr);
    EXPECT_FALSE(project->isVisible());
    EXPECT_FALSE(configuration->isVisible());
    EXPECT_EQ(project->toolTip(), "Current project");
    EXPECT_EQ(window.projectDropDown()->windowTitle(), "Current project");
    EXPECT_EQ(window.configurationDropDown()->windowTitle(), "Current configuration");
    EXPECT_EQ(window.configurationDropDown()->minimumWidth(), 150);
}

TEST_F(ActionsTest, ToolBarToggleFlipsItsToolBar) {
    MainWindow& window = build("actions.xml");
    window.show();
    QToolBar* edit = window.toolBars()[0];
    ASSERT_TRUE(edit->isVisible());
    window.action("viewToggleEditToolBar")->trigger();
    EXPECT_FALSE(edit->isVisible());
    window.action("viewToggleEditToolBar")->trigger();
    EXPECT_TRUE(edit->isVisible());
}

TEST_F(ActionsTest, EachToolBarToggleFlipsItsOwnToolBarOnly) {
    // Uses the shipped file, which holds all six tool bars and a toggle for each.
    MainWindow& window = build(nullptr);
    window.show();
    const struct {
        const char* toggle;
        const char* toolBar;
    } rows[] = {
        {"viewToggleFileToolBar", "fileToolbar"},   {"viewToggleEditToolBar", "editToolbar"},
        {"viewToggleBuildToolBar", "buildToolbar"}, {"viewToggleDebugToolBar", "debugToolbar"},
        {"viewToggleHelpToolBar", "helpToolbar"},   {"viewToggleMacrosToolBar", "macroToolbar"},
    };
    // Names of the tool bars now hidden, in tool-bar order.
    auto hidden = [&] {
        QStringList names;
        for (QToolBar* bar : window.toolBars())
            if (!bar->isVisible())
                names << bar->objectName();
        return names;
    };
    for (const auto& row : rows) {
        QAction* toggle = window.action(QLatin1String(row.toggle));
        ASSERT_NE(toggle, nullptr) << row.toggle;
        // One trigger hides just this toggle's own bar; a second trigger shows it again and leaves
        // no bar hidden.
        toggle->trigger();
        EXPECT_EQ(hidden(), QStringList{QLatin1String(row.toolBar)}) << row.toggle;
        toggle->trigger();
        EXPECT_TRUE(hidden().isEmpty()) << row.toggle;
    }
}

TEST_F(ActionsTest, ATogglesSlotIsOnlyReachedByACheckableAction) {
    // The toggle command is declared here without the toggle attribute, so it becomes a plain
    // action whose name() slot does not exist.
    writeConfig("uiconfig.xml", R"(<ui>
 <actions><action name="viewToggleEditToolBar"><text>Edit bar</text></action></actions>
 <toolbars><toolbar name="editToolbar" displayname="Edit"/></toolbars>
</ui>)");
    start();
    warnings().clear();
    window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
    MainWindow& window = *window_;
    window.show();
    // Connecting the plain action fails once. Triggering it then reaches no slot, so the bar stays
    // shown.
    EXPECT_EQ(warnings().filter("No such slot MainWindow::viewToggleEditToolBar()").size(), 1)
        << warnings().join('\n').toStdString();
    window.action("viewToggleEditToolBar")->trigger();
    EXPECT_TRUE(window.toolBars()[0]->isVisible());
}

TEST_F(ActionsTest, ToolBarsMenuChecksTheActionNamedLikeEachToolBar) {
    MainWindow& window = build("actions.xml");
    window.show();
    // The action shares its name with the edit tool bar and starts as a plain, uncheckable action.
    QAction* toggle = window.action("editToolbar");
    ASSERT_FALSE(toggle->isCheckable());
    // The update slot is called by name, as the menu would call it. It makes the action named
    // after each tool bar checkable and mirrors that bar's visibility in its check.
    QMetaObject::invokeMethod(&window, "updateViewToolbarsMenu");
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_TRUE(toggle->isChecked());
    window.toolBars()[0]->hide();
    QMetaObject::invokeMethod(&window, "updateViewToolbarsMenu");
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(ActionsTest, ViewMenuChecksFollowTheDocksWithoutRunningTheToggles) {
    MainWindow& window = build("actions.xml");
    window.show();
    auto* dock = window.findChild<QDockWidget*>("navigatorDockWindow");
    ASSERT_NE(dock, nullptr);
    QMenu* view = window.findChild<QMenu*>("viewMenu");
    ASSERT_NE(view, nullptr);
    // Without a saved layout the navigator and output docks come out.
    window.findChild<QDockWidget*>("outputDockWindow")->hide();
    dock->hide();

    warnings().clear();
    // Showing the View menu brings its checks in line with the docks' visibility.
    emit view->aboutToShow();
    EXPECT_FALSE(window.action("viewNavigator")->isChecked());
    dock->show();
    emit view->aboutToShow();
    EXPECT_TRUE(window.action("viewNavigator")->isChecked());
    // The output dock stays hidden: unchecked.
    EXPECT_FALSE(window.action("viewOutput")->isChecked());
    // No unimplemented-slot line was logged, so setting the checks did not reach an unimplemented
    // toggle slot.
    EXPECT_TRUE(warnings().filter("Slot not implemented").isEmpty()) << warnings().join('\n').toStdString();
}

TEST_F(ActionsTest, ShippedConfigurationBuildsWithoutAWarning) {
    MainWindow& window = build(nullptr);
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
    QStringList titles;
    for (QAction* top : window.menuBar()->actions())
        titles << top->text();
    EXPECT_EQ(titles,
              (QStringList{"&File", "&Edit", "&View", "&Project", "&Build", "&Debug", "&Tools", "&Window", "&Help"}));
    QStringList bars;
    for (QToolBar* bar : window.toolBars())
        bars << bar->objectName();
    EXPECT_EQ(bars, (QStringList{"fileToolbar", "editToolbar", "buildToolbar", "debugToolbar", "helpToolbar",
                                 "macroToolbar"}));
    for (const char* name :
         {"viewMenu", "viewToolbarsMenu", "windowMenu", "fileRecentFilesMenu", "projectRecentWorkspacesMenu",
          "buildConfigurationsMenu", "toolsMenu", "buildMenu", "debugMenu", "debugWindowsMenu", "toolMacroMenu"})
        EXPECT_NE(window.findChild<QMenu*>(name), nullptr) << name;
    for (const char* name : {"searchBox", "projectDropDown", "configurationDropDown"})
        EXPECT_NE(window.action(name), nullptr) << name;
    // Commands with nothing to work on start disabled.
    for (const char* name : {"editUndo", "editCopy", "editPaste", "fileSave", "viewGotoLine", "helpBack"})
        EXPECT_FALSE(window.action(name)->isEnabled()) << name;
    EXPECT_EQ(window.action("buildCompileFile")->text(), "&Compile file");
    // Pictures come from the program's resources.
    for (const char* name : {"fileNew", "editFind", "debugRun", "helpHome"})
        EXPECT_FALSE(window.action(name)->icon().isNull()) << name;
    // The outside debug-interface tool's two commands live in the Tools menu.
    QStringList tools;
    for (QAction* entry : window.findChild<QMenu*>("toolsMenu")->actions())
        if (!entry->isSeparator())
            tools << entry->objectName();
    EXPECT_TRUE(tools.contains("toolsConfigureGorse")) << tools.join(' ').toStdString();
    EXPECT_TRUE(tools.contains("toolsAutoDetectGorse")) << tools.join(' ').toStdString();
}

TEST_F(ActionsTest, EveryCommandOfTheShippedFileHasItsSlotOfItsKindAndNoOther) {
    // The shipped file names each command of the vocabulary once, as a plain
    // action or as a toggle; the window answers each with the slot of that
    // kind.
    QFile config(QStringLiteral(MORROW_UICONFIG));
    // The shipped file is read directly as a DOM document, not through the window.
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(&config));
    QMap<QString, bool> shipped;
    const QDomNodeList actions = document.documentElement()
                                     .firstChildElement(QStringLiteral("actions"))
                                     .elementsByTagName(QStringLiteral("action"));
    for (int i = 0; i < actions.count(); ++i) {
        const QDomElement element = actions.item(i).toElement();
        // A name that appears twice fails here, before the maps are compared.
        EXPECT_FALSE(shipped.contains(element.attribute("name"))) << element.attribute("name").toStdString();
        // An action counts as a toggle when it has the toggle attribute at all, whatever its
        // value.
        shipped.insert(element.attribute("name"), element.hasAttribute("toggle"));
    }
    QMap<QString, bool> vocabulary;
    for (const Command& command : kCommands)
        vocabulary.insert(QLatin1String(command.name), command.toggle);
    // Both maps must hold the same names, each with the same kind.
    EXPECT_EQ(shipped, vocabulary);

    const QMetaObject& window = MainWindow::staticMetaObject;
    for (const Command& command : kCommands) {
        // For fileNew the plain form is fileNew() and the toggle form is fileNew(bool).
        const QByteArray plain = QByteArray(command.name) + "()";
        const QByteArray toggle = QByteArray(command.name) + "(bool)";
        // Only the slot of the command's own kind is looked up, and it must be public.
        const int index = window.indexOfSlot((command.toggle ? toggle : plain).constData());
        ASSERT_GE(index, 0) << command.name;
        EXPECT_EQ(window.method(index).access(), QMetaMethod::Public) << command.name;
    }
    // The run commands' bool forms are for scripts, beside their plain slots.
    for (const char* both : {"debugRun", "debugPause", "debugRestart", "debugWakeup"})
        EXPECT_GE(window.indexOfSlot((QByteArray(both) + "(bool)").constData()), 0) << both;
}

TEST_F(ActionsTest, EveryCommandReachesItsAreaAndThePendingOnesSaySo) {
    // A command's slot runs its area's handler: the commands still without
    // work name themselves, the others say nothing of the kind.
    MainWindow& window = build(nullptr);
    for (const char* pending : {"editComment", "projectGenerateMakefile", "toolsMacroNew", "editUnindent"}) {
        warnings().clear();
        // Invoking a pending slot by name logs exactly one line that names it.
        ASSERT_TRUE(QMetaObject::invokeMethod(&window, pending)) << pending;
        EXPECT_EQ(warnings(), QStringList{QStringLiteral("Slot not implemented: ") + QLatin1String(pending)});
    }
    warnings().clear();
    // These two commands have work behind them, so triggering them logs nothing.
    window.action(QStringLiteral("viewToggleEditToolBar"))->trigger();
    window.action(QStringLiteral("toolsConfigureGorse"))->trigger();
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
}

TEST_F(ActionsTest, TheConfigurationIsReadOnceForAllItsSections) {
    // The file ends inside an unclosed actions element, so it cannot be parsed.
    writeConfig("uiconfig.xml", "<ui><actions>");
    start();
    warnings().clear();
    window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
    // A single parse warning for the whole window shows the file is read once, not once per
    // section. With nothing parsed, no tool bar is built.
    EXPECT_EQ(warnings().filter("Cannot parse ui config file").size(), 1) << warnings().join('\n').toStdString();
    EXPECT_TRUE(window_->toolBars().isEmpty());
}
