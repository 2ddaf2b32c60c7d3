// The menus filled as they open and the tool bar's drop-downs.
#include "morrow/app/recentfilelist.h"
#include "morrow/view.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/output/outputwindow.h"
#include "prompter/guitestenvironment.h"
#include "shellfixture.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QTest>
#include <QTextEdit>

namespace {

// A menu's entries after it was brought up to date: "-" for a separator,
// "[x]" before a checked entry, "(off)" after a disabled one.
QStringList showMenu(MainWindow& window, const char* name) {
    // findChild matches the object name given in the menu configuration. EXPECT_NE only records
    // the failure and lets the test go on, so a missing menu yields an empty list rather than a
    // crash.
    QMenu* menu = window.findChild<QMenu*>(QLatin1String(name));
    EXPECT_NE(menu, nullptr) << name;
    if (!menu)
        return {};
    // Emitting aboutToShow runs the same slots that fill the menu when a user opens it. Without
    // this, the list would show whatever the last fill left behind, and generated entries would
    // never appear.
    emit menu->aboutToShow();
    QStringList entries;
    for (QAction* entry : menu->actions()) {
        // Hidden actions are left out, so entries the window keeps in a menu but hides (such as
        // toolsConfigureGorse) do not show up in the expected lists.
        if (!entry->isVisible())
            continue;
        // A separator is reduced to "-" before the checked and disabled marks are added, so an
        // entry reads like "[x]Command 1 (two - 'two')" or "Command 3 (two - 'two')(off)".
        QString text = entry->isSeparator() ? QStringLiteral("-") : entry->text();
        if (entry->isChecked())
            text.prepend(QStringLiteral("[x]"));
        if (!entry->isEnabled())
            text += QStringLiteral("(off)");
        entries << text;
    }
    return entries;
}

// This helper does not emit aboutToShow, so the menu must already have been filled by showMenu.
// The text must match exactly, including the "&" mnemonic. ADD_FAILURE is non-fatal, so a miss
// returns null.
QAction* entryOf(MainWindow& window, const char* menu, const QString& text) {
    for (QAction* entry : window.findChild<QMenu*>(QLatin1String(menu))->actions())
        if (entry->text() == text)
            return entry;
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
}

TEST_F(ShellTest, TheDebugMenuListsEveryProjectsCommandsAndRunsTheOneChosen) {
    MainWindow& window = build();
    // The third field sets the execution environment's options. "mid" has none, so it adds no
    // block. "two" has three commands; its first is checked and its third is disabled.
    open({{QStringLiteral("one"), std::nullopt, QStringLiteral("commands=2")},
          {QStringLiteral("mid"), std::nullopt, std::nullopt},
          {QStringLiteral("two"), std::nullopt, QStringLiteral("commands=3,disabled=3,checked=1")}});
    const QStringList entries = showMenu(window, "debugMenu");
    // The generated part starts at the separator in front of the first project's first command,
    // which is why it begins one entry before that command.
    const QStringList generated = entries.mid(entries.indexOf("Command 1 (one - 'one')") - 1);
    EXPECT_EQ(generated,
              (QStringList{"-", "Command 1 (one - 'one')", "Command 2 (one - 'one')", "-", "[x]Command 1 (two - 'two')",
                           "Command 2 (two - 'two')", "Command 3 (two - 'two')(off)"}))
        << entries.join('|').toStdString();
    // Shown again: the same entries, not twice.
    EXPECT_EQ(showMenu(window, "debugMenu"), entries);

    // Calls made while opening the workspace are dropped, so only the calls below are compared.
    clearCallLog();
    // Both entries are on "two". Command 2 runs cmd2. Command 3 is disabled, and triggering a
    // disabled QAction does nothing.
    entryOf(window, "debugMenu", QStringLiteral("Command 2 (two - 'two')"))->trigger();
    entryOf(window, "debugMenu", QStringLiteral("Command 3 (two - 'two')"))->trigger();
    // Indices run across the flat list of generated commands: one's are 0–1 and two's are 2–4.
    // Index 3 is two's Command 2, so cmd2 is logged a second time. Index 4 is the disabled Command
    // 3, and 9 is past the end; neither logs anything.
    window.executeDebugExtensionCommand(3);
    window.executeDebugExtensionCommand(4);  // disabled
    window.executeDebugExtensionCommand(9);  // none
    EXPECT_EQ(callLog(), (QStringList{"two: executeCommand cmd2", "two: executeCommand cmd2"}));
    // Each generated command is in the action table while its entry lives.
    EXPECT_NE(window.action(QStringLiteral("cmd3")), nullptr);
    // Disassembly is offered by the current project's environment only.
    EXPECT_FALSE(window.action(QStringLiteral("debugViewDisassembly"))->isEnabled());
    // Project 1 ("mid", which has no commands) is made current before the workspace is closed.
    window.projectWorkspace()->setCurrentProject(1);
    ASSERT_TRUE(window.closeWorkspace());
    open({{QStringLiteral("lone"), std::nullopt, QStringLiteral("commands=1,disassembly")}});
    // With a single project, the entry carries no "(name - 'name')" suffix. contains() on a
    // QStringList needs an exact match, so "Command 1" must be the whole text.
    EXPECT_TRUE(showMenu(window, "debugMenu").contains("Command 1"));
    EXPECT_TRUE(window.action(QStringLiteral("debugViewDisassembly"))->isEnabled());
    // Closing the workspace removed two's generated entries, and their commands left the action
    // table with them.
    EXPECT_EQ(window.action(QStringLiteral("cmd3")), nullptr);
}

TEST_F(ShellTest, TheBuildMenuListsTheCurrentProjectsBuildCommands) {
    MainWindow& window = build();
    // The second field sets the build environment's options. Project "one" has two commands, the
    // first disabled; "two" has one.
    open({{QStringLiteral("one"), QStringLiteral("commands=2,disabled=1"), std::nullopt},
          {QStringLiteral("two"), QStringLiteral("commands=1"), std::nullopt}});
    QStringList entries = showMenu(window, "buildMenu");
    // Only the current project (one) contributes entries: a separator, then its commands in order.
    EXPECT_EQ(entries.mid(entries.size() - 3), (QStringList{"-", "Command 1(off)", "Command 2"}));
    // The entries before the generated block are the menu's fixed ones. Their count is kept so the
    // next fill can be checked against it.
    const int shipped = static_cast<int>(entries.size()) - 3;
    window.projectWorkspace()->setCurrentProject(1);
    entries = showMenu(window, "buildMenu");
    // After switching to project two, the menu holds the fixed entries plus a separator and two's
    // single command. This also shows one's block was replaced, not kept.
    EXPECT_EQ(entries.size(), shipped + 2);
    EXPECT_EQ(entries.mid(shipped), (QStringList{"-", "Command 1"}));

    clearCallLog();
    window.projectWorkspace()->setCurrentProject(0);
    // Index 0 is one's disabled Command 1, so nothing is logged. Index 1 runs cmd2.
    window.executeBuildExtensionCommand(0);  // disabled: nothing
    window.executeBuildExtensionCommand(1);
    EXPECT_EQ(callLog(), QStringList{"one: executeCommand cmd2"});
}

TEST_F(ShellTest, TheWindowMenuListsTheViewsMostRecentFirst) {
    MainWindow& window = build();
    // Without views: the file's entries alone, no separator of views.
    const int shipped = static_cast<int>(showMenu(window, "windowMenu").size());
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        ASSERT_TRUE(window.workspace()->openDocument(writeFile(QLatin1String(name), "x\n"), true));
    // The views in the view manager's order (most recently activated
    // first), the active one checked.
    auto expected = [&] {
        // The expected list is rebuilt from the view manager on each call, because activating a
        // view changes the order.
        QStringList entries{"-"};
        const QList<View*> views = window.viewManager()->views();
        for (int i = 0; i < views.size(); ++i)
            entries << (views.at(i) == window.viewManager()->activeView() ? QStringLiteral("[x]") : QString()) +
                           QStringLiteral("&%1 ").arg(i + 1) + views.at(i)->title();
        return entries;
    };
    QStringList entries = showMenu(window, "windowMenu");
    EXPECT_EQ(entries.mid(shipped), expected());
    // Three views add a separator plus three numbered entries.
    EXPECT_EQ(entries.size(), shipped + 4);
    // An entry brings its view to the front.
    View* third = window.viewManager()->views().at(2);
    // The "&N " number follows the view's position in the manager's order, so the third view is
    // "&3 " plus its title.
    entryOf(window, "windowMenu", QStringLiteral("&3 ") + third->title())->trigger();
    EXPECT_EQ(window.viewManager()->activeView(), third);
    // After activation, the menu is compared against the manager's new order, with the new active
    // view checked.
    EXPECT_EQ(showMenu(window, "windowMenu").mid(shipped), expected());
}

TEST_F(ShellTest, RecentEntriesAreNumberedFromOneAndTheTenthTakesTheDigitOne) {
    // NumFiles is raised to 10 so that none of the ten files below is dropped.
    setSetting(QStringLiteral("RecentFiles/NumFiles"), 10);
    MainWindow& window = build();
    // Files are added from f10 down to f1, so f1 is the last added and is listed first.
    for (int i = 10; i >= 1; --i)
        window.recentFiles().add(QStringLiteral("/files/f%1.c").arg(i));
    const QStringList entries = showMenu(window, "fileRecentFilesMenu");
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries.first(), "&1 /files/f1.c");
    EXPECT_EQ(entries.at(8), "&9 /files/f9.c");
    // The tenth entry is numbered "&10", so its mnemonic is the digit 1.
    EXPECT_EQ(entries.last(), "&10 /files/f10.c");
    // The entry's data holds the bare path, without the number prefix.
    EXPECT_EQ(entryOf(window, "fileRecentFilesMenu", "&10 /files/f10.c")->data().toString(), "/files/f10.c");

    // Workspaces can be chosen only while nothing runs.
    window.recentWorkspaces().add(QStringLiteral("/w/one.mrk"));
    EXPECT_EQ(showMenu(window, "projectRecentWorkspacesMenu"), QStringList{"&1 /w/one.mrk"});
    open({{QStringLiteral("p")}});
    // While the IDE is building, each recent workspace entry is disabled but still listed.
    window.setState(IdeState::Building);
    EXPECT_EQ(showMenu(window, "projectRecentWorkspacesMenu"), QStringList{"&1 /w/one.mrk(off)"});
}

TEST_F(ShellTest, ConfigurationsChangeOnlyWhileIdleAndTheDropDownShowsTheCurrentOne) {
    MainWindow& window = build();
    // The fourth field lists the configurations. The first one, Debug, is current after opening.
    open({{QStringLiteral("p"), std::nullopt, QString(), {QStringLiteral("Debug"), QStringLiteral("Release")}}});
    QComboBox* dropDown = window.configurationDropDown();
    EXPECT_TRUE(window.action(QStringLiteral("configurationDropDown"))->isVisible());
    EXPECT_EQ(dropDown->currentText(), "Debug");
    QStringList entries = showMenu(window, "buildConfigurationsMenu");
    EXPECT_EQ(entries.mid(entries.size() - 2), (QStringList{"[x]Debug", "Release"}));

    // setCurrentIndex does not emit activated, so the test emits it as a user's choice from the
    // drop-down would.
    dropDown->setCurrentIndex(1);
    emit dropDown->activated(1);
    EXPECT_EQ(window.currentProject()->currentConfiguration(), "Release");
    // While idle, the change goes through without any message box.
    EXPECT_TRUE(prompter_.boxes().isEmpty());

    window.setState(IdeState::Running);
    entries = showMenu(window, "buildConfigurationsMenu");
    // While running, every configuration entry is disabled, and the check still marks the current
    // one.
    EXPECT_EQ(entries.mid(entries.size() - 2), (QStringList{"Debug(off)", "[x]Release(off)"}));
    dropDown->setCurrentIndex(0);
    // Here the choice is refused: a box explains why, the project keeps Release, and the drop-down
    // is set back to Release.
    emit dropDown->activated(0);
    EXPECT_EQ(boxTexts(), QStringList{"The active configuration can not be changed while debugging is in "
                                      "progress.\n\nPlease stop the debugger and try again."});
    EXPECT_EQ(window.currentProject()->currentConfiguration(), "Release");
    EXPECT_EQ(dropDown->currentText(), "Release");
}

TEST_F(ShellTest, TheDropDownsShowOnlyWhenThereIsAChoice) {
    MainWindow& window = build();
    open({{QStringLiteral("p")}});
    // With a single project, neither drop-down is shown.
    EXPECT_FALSE(window.action(QStringLiteral("projectDropDown"))->isVisible());
    EXPECT_FALSE(window.action(QStringLiteral("configurationDropDown"))->isVisible());
    ASSERT_TRUE(window.closeWorkspace());
    // Here there are two projects, and the second has two configurations.
    open({{QStringLiteral("one")}, {QStringLiteral("two"), std::nullopt, std::nullopt, {"A", "B"}}});
    EXPECT_TRUE(window.action(QStringLiteral("projectDropDown"))->isVisible());
    EXPECT_TRUE(window.action(QStringLiteral("configurationDropDown"))->isVisible());
    QComboBox* projects = window.projectDropDown();
    ASSERT_EQ(projects->count(), 2);
    EXPECT_EQ(projects->itemText(1), "two - 'two'");
    EXPECT_EQ(projects->currentIndex(), 0);
    // Choosing index 1 makes project "two" current, and the configuration drop-down then shows
    // two's first configuration, A.
    emit projects->activated(1);
    EXPECT_EQ(window.currentProject()->baseName(), "two");
    EXPECT_EQ(window.configurationDropDown()->currentText(), "A");
    // An inactive project leaves the list.
    window.projectWorkspace()->project(0)->setActive(false);
    EXPECT_EQ(projects->count(), 1);
    EXPECT_EQ(projects->currentText(), "two - 'two'");
    ASSERT_TRUE(window.closeWorkspace());
    // After the workspace is closed, both drop-downs are hidden again.
    EXPECT_FALSE(window.action(QStringLiteral("projectDropDown"))->isVisible());
    EXPECT_FALSE(window.action(QStringLiteral("configurationDropDown"))->isVisible());
}

TEST_F(ShellTest, TheDebugWindowsMenuAddsThePlugInsDocks) {
    MainWindow& window = build();
    // A dock can only report isVisible once its top-level window has been shown, so the window is
    // shown first.
    window.show();
    // The widgets option makes the plug-in offer two docks, Trace and Scope, in that order.
    open({{QStringLiteral("p"), std::nullopt, QStringLiteral("widgets=Trace/Scope")}});
    auto* registers = window.findChild<QDockWidget*>(QStringLiteral("registerDockWindow"));
    registers->show();
    QStringList entries = showMenu(window, "debugWindowsMenu");
    // The peripheral window is offered only when a plug-in describes
    // peripherals.
    EXPECT_EQ(entries, (QStringList{"[x]&Registers", "&Watches", "&Memory", "-", "Trace", "Scope"}))
        << entries.join('|').toStdString();
    entryOf(window, "debugWindowsMenu", QStringLiteral("Scope"))->trigger();
    // Scope is the second plug-in dock, so triggering it shows pluginDocks().at(1).
    EXPECT_TRUE(window.pluginDocks().at(1)->isVisible());
    // Shown again: the same entries once.
    EXPECT_EQ(showMenu(window, "debugWindowsMenu").size(), entries.size());
}

TEST_F(ShellTest, TheToolsMenuWithoutToolsAddsNothingAndHidesTheOutsideTool) {
    MainWindow& window = build();
    const QStringList shipped = showMenu(window, "toolsMenu");
    EXPECT_EQ(showMenu(window, "toolsMenu"), shipped);
    // No fixed entry carries an int in its data. The check shows that no external tool entry was
    // added when no tools are configured.
    for (QAction* entry : window.findChild<QMenu*>("toolsMenu")->actions())
        EXPECT_NE(entry->data().typeId(), QMetaType::Int) << entry->text().toStdString();
    // The outside-tool actions stay in the menu but are hidden, so showMenu leaves them out.
    EXPECT_TRUE(window.findChild<QMenu*>("toolsMenu")->actions().contains(window.action("toolsConfigureGorse")));
    EXPECT_FALSE(window.action("toolsConfigureGorse")->isVisible());
    EXPECT_FALSE(window.action("toolsAutoDetectGorse")->isVisible());
}

TEST_F(ShellTest, TheToolsMenuListsTheExternalToolsAndRunsTheOneChosen) {
    // Ten tools, tool0 to tool9, are stored in the settings before the application starts and
    // reads them.
    for (int i = 0; i < 10; ++i) {
        setSetting(QStringLiteral("Tools/tool%1name").arg(i), QStringLiteral("Echo %1").arg(i));
        setSetting(QStringLiteral("Tools/tool%1command").arg(i), QStringLiteral("/bin/echo"));
        setSetting(QStringLiteral("Tools/tool%1arguments").arg(i), QStringLiteral("$(FileName).obj"));
    }
    start();
    MainWindow& window = build();
    const QStringList entries = showMenu(window, "toolsMenu");
    ASSERT_GE(entries.size(), 11);
    // The tools block sits at the end: a separator, then "&1 Echo 0" through "&10 Echo 9", eleven
    // entries in all.
    EXPECT_EQ(entries.mid(entries.size() - 11, 2), (QStringList{"-", "&1 Echo 0"}));
    EXPECT_EQ(entries.last(), QStringLiteral("&10 Echo 9"));
    // Shown again: the same entries once.
    EXPECT_EQ(showMenu(window, "toolsMenu"), entries);

    // No document: $(FileName) is empty.
    QTextEdit* debugPage = window.outputWindow()->page(1);
    ASSERT_NE(debugPage, nullptr);
    entryOf(window, "toolsMenu", QStringLiteral("&1 Echo 0"))->trigger();
    // The tool runs as a separate process. Events are pumped until its exit line reaches the page,
    // so the text is complete before it is compared.
    ASSERT_TRUE(prompter::waitWithEvents([&] { return debugPage->toPlainText().contains(QStringLiteral("exited")); }));
    EXPECT_EQ(debugPage->toPlainText(),
              QStringLiteral("Running '/bin/echo .obj'...\n.obj\nProcess '/bin/echo' exited normally (0)\n"));
}

// A word of the arguments that expands to nothing (no document: no
// $(FileDir)) is no argument at all, not an empty one.
TEST_F(ShellTest, AnExternalToolsArgumentThatExpandsToNothingIsLeftOut) {
    setSetting(QStringLiteral("Tools/tool0name"), QStringLiteral("Count"));
    setSetting(QStringLiteral("Tools/tool0command"), QStringLiteral("/usr/bin/printf"));
    // With no document or project, $(FileDir) and $(ProjectName) expand to nothing and are
    // dropped. printf receives only "<%s>" and "last".
    setSetting(QStringLiteral("Tools/tool0arguments"), QStringLiteral("<%s> $(FileDir) $(ProjectName) last"));
    start();
    MainWindow& window = build();
    showMenu(window, "toolsMenu");
    QTextEdit* debugPage = window.outputWindow()->page(1);
    ASSERT_NE(debugPage, nullptr);
    entryOf(window, "toolsMenu", QStringLiteral("&1 Count"))->trigger();
    ASSERT_TRUE(prompter::waitWithEvents([&] { return debugPage->toPlainText().contains(QStringLiteral("exited")); }));
    // The Running line shows the expanded text with its spaces kept ("<%s>   last"). printf prints
    // "<last>" with no newline, so the exit line follows right after it.
    EXPECT_EQ(debugPage->toPlainText(), QStringLiteral("Running '/usr/bin/printf <%s>   last'...\n<last>"
                                                       "Process '/usr/bin/printf' exited normally (0)\n"));
}

// The Window menu lists the views most recently activated first: a view
// just opened comes first.
TEST_F(ShellTest, TheWindowMenuListsTheMostRecentlyActivatedViewFirst) {
    MainWindow& window = build();
    window.show();
    window.activateWindow();
    // The window must be active for a newly opened file's view to become the active, most recent
    // view.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const char* name : {"a.c", "b.c", "c.c"})
        ASSERT_TRUE(window.openFile(writeFile(QLatin1String(name), "int x;\n"), false));
    QStringList listed = showMenu(window, "windowMenu");
    // Each file opened goes to the front, so the last one, c.c, is first and checked.
    EXPECT_EQ(listed.mid(listed.size() - 3), (QStringList{"[x]&1 c.c", "&2 b.c", "&3 a.c"}))
        << listed.join('|').toStdString();
    // Chosen from the menu, a view comes first.
    entryOf(window, "windowMenu", QStringLiteral("&3 a.c"))->trigger();
    listed = showMenu(window, "windowMenu");
    // Choosing a.c moves it to the front; the others keep their relative order, c.c before b.c.
    EXPECT_EQ(listed.mid(listed.size() - 3), (QStringList{"[x]&1 a.c", "&2 c.c", "&3 b.c"}))
        << listed.join('|').toStdString();
}

}  // namespace
