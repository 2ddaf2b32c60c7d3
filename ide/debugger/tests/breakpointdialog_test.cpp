// The breakpoint dialog over projects whose environments are test ones.
#include "morrow/debugger/breakpointdialog.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/shell/testing/widgettest.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using debugtest::breakpointAt;
using debugtest::TestEnvironment;

// Cases show that the source form splits at the last comma ("a,b.c, 7" names file "a,b.c"), and
// that a line must fit an int and not be negative. The disassembler keyword ignores case, its
// address must fit 32 bits and needs at least one hex digit. Without 0x, "disassembler, 16" is a
// source line in a file of that name.
TEST(BreakpointLocationTest, ParsesBothForms) {
    struct Case {
        const char* text;
        bool valid;
        BreakpointLocation::Kind kind;
        const char* file;
        int line;
        quint32 address;
    };
    const Case cases[] = {
        {"main.c, 12", true, BreakpointLocation::Source, "main.c", 12, 0},
        {"main.c,12", true, BreakpointLocation::Source, "main.c", 12, 0},
        {"a,b.c, 7", true, BreakpointLocation::Source, "a,b.c", 7, 0},
        {"disassembler, 16", true, BreakpointLocation::Source, "disassembler", 16, 0},
        {"main.c, 2147483647", true, BreakpointLocation::Source, "main.c", 2147483647, 0},
        {"main.c, 2147483648", false, BreakpointLocation::Source, "", 0, 0},
        {"main.c, -3", false, BreakpointLocation::Source, "", 0, 0},
        {"disassembler, 0x1F", true, BreakpointLocation::Disassembly, "", 0, 0x1f},
        {"DISASSEMBLER,0x10", true, BreakpointLocation::Disassembly, "", 0, 0x10},
        {"disassembler, 0xFFFFFFFF", true, BreakpointLocation::Disassembly, "", 0, 0xffffffffu},
        {"disassembler, 0x100000000", false, BreakpointLocation::Disassembly, "", 0, 0},
        {"disassembler, 0x", false, BreakpointLocation::Disassembly, "", 0, 0},
        {"main.c", false, BreakpointLocation::Source, "", 0, 0},
        {"", false, BreakpointLocation::Source, "", 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<BreakpointLocation> location = breakpointlocation::parse(c.text);
        // ASSERT ends the test at the first validity mismatch, so the fields of an empty optional
        // are never read.
        ASSERT_EQ(location.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(location->kind, c.kind) << c.text;
        EXPECT_EQ(location->file, c.file) << c.text;
        EXPECT_EQ(location->line, c.line) << c.text;
        EXPECT_EQ(location->address, c.address) << c.text;
    }
    EXPECT_EQ(breakpointlocation::disassemblyText(0x1f), "disassembler, 0x1f");
    EXPECT_EQ(breakpointlocation::sourceText("a,b.c", 7), "a,b.c, 7");
    EXPECT_EQ(breakpointlocation::lineOfAddress(0x1f, 1), 32);
    EXPECT_EQ(breakpointlocation::lineOfAddress(0x1f, 2), 16);
    EXPECT_EQ(breakpointlocation::addressOfLine(32, 2), 0x3eu);
    EXPECT_EQ(breakpointlocation::addressOfLine(breakpointlocation::lineOfAddress(0xfffffffeu, 1), 1), 0xfffffffeu);
}

// Projects "one" and "two" in folders of their own, each with its
// environment; one holds main.c and shared.c, two holds util.c and shared.c.
class BreakpointDialogTest : public WidgetTest {
protected:
    BreakpointDialogTest() : workspace_(std::make_unique<ProjectWorkspace>()) {}
    // The workspace is destroyed first so its projects hand back their environment references.
    // Each environment must then be back to the single reference it holds for itself.
    ~BreakpointDialogTest() override {
        workspace_.reset();
        EXPECT_EQ(one_.references(), 1);
        EXPECT_EQ(two_.references(), 1);
    }

    Project* addProject(const QString& name, TestEnvironment& environment, const QStringList& files) {
        const QString folder = dir_.filePath(name);
        QDir().mkpath(folder);
        // The shown name is upper-cased, which is why captions read "ONE - 'one'". Files are added
        // by relative name.
        auto* project = new Project(name, folder);
        project->setName(name.toUpper());
        for (const QString& file : files)
            project->addFile(new ProjectFile(file, file));
        project->setExecutionEnvironment(&environment);
        workspace_->addProject(project);
        return project;
    }
    void addBoth() {
        addProject("one", one_, {"main.c", "shared.c"});
        addProject("two", two_, {"util.c", "shared.c"});
    }
    QString path(const QString& project, const QString& file) const { return dir_.filePath(project + "/" + file); }

    // Renders each top-level row as text, appending " [x]" or " [ ]" for the check state on every
    // row but the placeholder, then the project column when it is not empty.
    static QStringList rows(const BreakpointDialog& dialog) {
        QStringList texts;
        for (int i = 0; i < dialog.BreakpointList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = dialog.BreakpointList->topLevelItem(i);
            QString text = item->text(0);
            if (item != dialog.placeholder())
                text += item->checkState(0) == Qt::Checked ? " [x]" : " [ ]";
            if (!item->text(1).isEmpty())
                text += " " + item->text(1);
            texts << text;
        }
        return texts;
    }
    // The environment's calls that change breakpoints.
    static QStringList sets(const TestEnvironment& environment) { return environment.calls.filter("setBreakpoint"); }
    // Every message box must carry the title "Morrow".
    QStringList boxTexts() const {
        QStringList texts;
        for (const prompter::Box& box : prompter_.boxes()) {
            EXPECT_EQ(box.title, "Morrow");
            texts << box.text;
        }
        return texts;
    }
    void type(BreakpointDialog& dialog, int row, const QString& text) {
        // The row is selected first so the typed text edits that row.
        dialog.BreakpointList->setCurrentItem(dialog.BreakpointList->topLevelItem(row));
        dialog.LocationEdit->setText(text);
    }

    QTemporaryDir dir_;
    // The environments are declared before workspace_, so they are destroyed after it.
    TestEnvironment one_;
    TestEnvironment two_;
    std::unique_ptr<ProjectWorkspace> workspace_;
};

TEST_F(BreakpointDialogTest, TypingOnThePlaceholderAddsACheckedRow) {
    addProject("one", one_, {"main.c"});
    BreakpointDialog dialog(workspace_.get());
    EXPECT_EQ(dialog.windowTitle(), "Breakpoints");
    EXPECT_EQ(dialog.BreakpointList->headerItem()->text(0), "Breakpoint");
    EXPECT_EQ(dialog.BreakpointList->columnCount(), 1);
    EXPECT_EQ(rows(dialog), QStringList{"Add new breakpoint here"});
    EXPECT_TRUE(dialog.placeholder()->font(0).italic());
    EXPECT_FALSE(dialog.ClearButton->isEnabled());
    EXPECT_FALSE(dialog.ClearAllButton->isEnabled());

    // The second text edits the same new row rather than adding another, and nothing reaches the
    // environment before OK.
    dialog.LocationEdit->setText("m");
    dialog.LocationEdit->setText("main.c, 12");
    EXPECT_EQ(rows(dialog), (QStringList{"main.c, 12 [x]", "Add new breakpoint here"}));
    EXPECT_TRUE(dialog.ClearButton->isEnabled());
    EXPECT_TRUE(dialog.ClearAllButton->isEnabled());
    EXPECT_TRUE(sets(one_).isEmpty());

    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // On OK the relative file resolves to the project's folder, and a checked box sends state 1.
    EXPECT_EQ(sets(one_), QStringList{"setBreakpoint(" + path("one", "main.c") + ", 12, 1)"});
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

TEST_F(BreakpointDialogTest, FileInNoProjectKeepsTheDialogOpenOnItsRow) {
    addProject("one", one_, {"main.c"});
    BreakpointDialog dialog(workspace_.get());
    dialog.LocationEdit->setText("other.c, 12");
    // Moving to the placeholder commits the typed row, so OK has a row in no project. The dialog
    // stays open with that row current and its text kept.
    dialog.BreakpointList->setCurrentItem(dialog.placeholder());
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(boxTexts(), QStringList{"Breakpoints cannot be set in file:\n\n'other.c'."});
    EXPECT_EQ(dialog.BreakpointList->currentItem(), dialog.BreakpointList->topLevelItem(0));
    EXPECT_EQ(dialog.LocationEdit->text(), "other.c, 12");
    EXPECT_TRUE(sets(one_).isEmpty());
}

TEST_F(BreakpointDialogTest, ListsEveryProjectsBreakpointsWithTheirCaptions) {
    one_.breakpointList = {breakpointAt(path("one", "main.c"), 5, 1), breakpointAt("disassembler:", 32, 2),
                           BreakpointEntry()};
    two_.stride = 2;
    two_.breakpointList = {breakpointAt("disassembler:", 32, 1)};
    addBoth();
    BreakpointDialog dialog(workspace_.get());
    EXPECT_EQ(dialog.BreakpointList->headerItem()->text(1), "Project");
    EXPECT_EQ(rows(dialog), (QStringList{
                                path("one", "main.c") + ", 5 [x] [ONE - 'one']",
                                "disassembler, 0x1f [ ] [ONE - 'one']",
                                "disassembler, 0x3e [x] [TWO - 'two']",
                                "Add new breakpoint here",
                            }));
}

// Every column shows its texts whole, each in the font its row is drawn
// with (the placeholder's is italic): a long location, with one project
// (one column) and with two (a project column beside it), also once the
// dialog is made wider and once a longer location is typed.
TEST_F(BreakpointDialogTest, EveryColumnShowsItsTextsWhole) {
    for (const bool both : {false, true}) {
        SCOPED_TRACE(both ? "two projects" : "one project");
        // A fresh workspace each pass lets the previous one, with its projects, go before the
        // environments are added again.
        workspace_ = std::make_unique<ProjectWorkspace>();
        const QString far = path("one", "a folder with a rather long name/and another one below it/main.asm");
        one_.breakpointList = {breakpointAt(far, 12, 1)};
        if (both)
            addBoth();
        else
            addProject("one", one_, {"main.c"});
        BreakpointDialog dialog(workspace_.get());
        dialog.show();
        QTreeWidget* list = dialog.BreakpointList;
        const auto shownWhole = [&](const char* when) {
            QApplication::processEvents();
            for (int column = 0; column < list->columnCount(); ++column) {
                // The cast reaches sizeHintForColumn through QAbstractItemView, where it is
                // public, because QTreeView declares its override protected.
                const int needed = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column);
                EXPECT_GE(list->header()->sectionSize(column), needed) << when << ", column " << column;
                for (int row = 0; row < list->topLevelItemCount(); ++row) {
                    const QTreeWidgetItem* item = list->topLevelItem(row);
                    EXPECT_GE(needed, QFontMetrics(item->font(column)).horizontalAdvance(item->text(column)))
                        << when << ": " << item->text(column).toStdString();
                }
            }
        };
        shownWhole("as opened");
        dialog.resize(dialog.width() * 2, dialog.height());
        shownWhole("made wider");
        // The last row is the placeholder, so this types a new, longer location.
        type(dialog, list->topLevelItemCount() - 1, far + "/../../../../still/longer/than/that/one.asm, 3");
        shownWhole("a longer location typed");
    }
}

// OK removes every listed breakpoint and sets each row again, in the state
// of its box; an emptied row only removes.
TEST_F(BreakpointDialogTest, OkSetsEveryRowAgainInItsState) {
    // The entries use the bare "main.c", so each removal repeats that string while each new set
    // uses the resolved path. The calls are cleared so only OK's calls are compared.
    one_.breakpointList = {breakpointAt("main.c", 5, 1), breakpointAt("main.c", 6, 1), breakpointAt("main.c", 7, 1)};
    addProject("one", one_, {"main.c"});
    BreakpointDialog dialog(workspace_.get());
    // An unchecked box sends state 2, and the row emptied below only removes its breakpoint.
    dialog.BreakpointList->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    type(dialog, 2, "");
    one_.calls.clear();
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const QString main = path("one", "main.c");
    EXPECT_EQ(sets(one_), (QStringList{
                              "setBreakpoint(main.c, 5, 0)",
                              "setBreakpoint(" + main + ", 5, 1)",
                              "setBreakpoint(main.c, 6, 0)",
                              "setBreakpoint(" + main + ", 6, 2)",
                              "setBreakpoint(main.c, 7, 0)",
                          }));
}

// Clearing rows and cancelling must send nothing. The second dialog then clears row 1, and on OK
// only that breakpoint is removed.
TEST_F(BreakpointDialogTest, ClearedRowsGoOnOkOnly) {
    one_.breakpointList = {breakpointAt("disassembler:", 1, 1), breakpointAt("disassembler:", 2, 1)};
    addProject("one", one_, {"main.c"});
    {
        BreakpointDialog dialog(workspace_.get());
        dialog.BreakpointList->setCurrentItem(dialog.BreakpointList->topLevelItem(0));
        dialog.clearBreakpoint();
        EXPECT_EQ(rows(dialog), (QStringList{"disassembler, 0x1 [x]", "Add new breakpoint here"}));
        dialog.clearAll();
        EXPECT_EQ(rows(dialog), QStringList{"Add new breakpoint here"});
        EXPECT_FALSE(dialog.ClearAllButton->isEnabled());
        dialog.reject();
    }
    EXPECT_TRUE(sets(one_).isEmpty());
    EXPECT_EQ(one_.breakpointList.size(), 2);

    BreakpointDialog dialog(workspace_.get());
    dialog.BreakpointList->setCurrentItem(dialog.BreakpointList->topLevelItem(1));
    dialog.clearBreakpoint();
    dialog.accept();
    EXPECT_EQ(sets(one_), (QStringList{"setBreakpoint(disassembler:, 1, 0)", "setBreakpoint(disassembler:, 1, 1)",
                                       "setBreakpoint(disassembler:, 2, 0)"}));
    EXPECT_EQ(one_.breakpointList.size(), 1);
}

// Every row is checked before any plug-in is touched: a row with bad
// syntax or a number that does not fit leaves all breakpoints as they were.
TEST_F(BreakpointDialogTest, FailingRowLeavesEveryBreakpointAsItWas) {
    // The bad texts are a missing line, a line past int range and an address past 32 bits. The
    // project is added once, and each pass resets the environment's list, calls and message boxes.
    const char* bad[] = {"main.c", "main.c, 4294967296", "disassembler, 0x1FFFFFFFF"};
    for (const char* text : bad) {
        one_.breakpointList = {breakpointAt("main.c", 5, 1), breakpointAt("main.c", 6, 1)};
        one_.calls.clear();
        prompter_.clear();
        if (workspace_->count() == 0)
            addProject("one", one_, {"main.c"});
        BreakpointDialog dialog(workspace_.get());
        type(dialog, 1, text);
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << text;
        EXPECT_EQ(boxTexts(), QStringList{"The breakpoint syntax is not valid. Specify breakpoints as:\n\n[file], "
                                          "[line] OR\ndisassembler, 0x[addr]"})
            << text;
        EXPECT_TRUE(sets(one_).isEmpty()) << text;
        EXPECT_EQ(dialog.BreakpointList->currentItem(), dialog.BreakpointList->topLevelItem(1));
    }
}

// A refusal takes back what OK had already changed.
TEST_F(BreakpointDialogTest, RefusedRowPutsEarlierRowsBack) {
    one_.breakpointList = {breakpointAt(path("one", "main.c"), 5, 1)};
    two_.breakpointList = {breakpointAt(path("two", "util.c"), 9, 1)};
    addBoth();
    BreakpointDialog dialog(workspace_.get());
    type(dialog, 0, "main.c, 6");
    two_.setStatus = 3;
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(boxTexts(), QStringList{"The breakpoint could not be set."});
    EXPECT_EQ(dialog.BreakpointList->currentItem(), dialog.BreakpointList->topLevelItem(1));
    ASSERT_EQ(one_.breakpointList.size(), 1);
    EXPECT_EQ(one_.breakpointList.first().locations.first(), qMakePair(path("one", "main.c"), 5));
    EXPECT_EQ(one_.breakpointList.first().requestedState, 1);
    EXPECT_EQ(two_.breakpointList.size(), 1);
}

TEST_F(BreakpointDialogTest, NewRowsFindTheirProject) {
    addBoth();
    workspace_->setCurrentProject(1);
    BreakpointDialog dialog(workspace_.get());
    dialog.LocationEdit->setText("util.c, 3");
    // Returning to the placeholder after each text starts the next new row.
    dialog.BreakpointList->setCurrentItem(dialog.placeholder());
    dialog.LocationEdit->setText("shared.c, 4");
    dialog.BreakpointList->setCurrentItem(dialog.placeholder());
    dialog.LocationEdit->setText("disassembler, 0x1F");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(boxTexts(), QStringList{"The file you have specified is included in more than one project.\n\n"
                                      "shared.c\n\nThe breakpoint will be set in the currently active project "
                                      "(TWO - 'two')"});
    EXPECT_TRUE(sets(one_).isEmpty());
    EXPECT_EQ(sets(two_), (QStringList{
                              "setBreakpoint(" + path("two", "util.c") + ", 3, 1)",
                              "setBreakpoint(" + path("two", "shared.c") + ", 4, 1)",
                              "setBreakpoint(disassembler:, 32, 1)",
                          }));
}

// A row keeps its project: a relative file is that project's, wherever
// its folder lives.
TEST_F(BreakpointDialogTest, RelativeFileOfARowIsItsProjects) {
    two_.breakpointList = {breakpointAt(path("two", "util.c"), 9, 1)};
    addBoth();
    BreakpointDialog dialog(workspace_.get());
    // The row belongs to project two, so "sub/../util.c" resolves against two's folder.
    type(dialog, 0, "sub/../util.c, 10");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(sets(two_).last(), "setBreakpoint(" + path("two", "util.c") + ", 10, 1)");
}

TEST_F(BreakpointDialogTest, ProjectWithoutBreakpointsFailsItsRowQuietly) {
    // Without breakpoint support nothing is listed, and OK fails without any message box.
    one_.offered.remove(IID_IBreakpoints);
    addProject("one", one_, {"main.c"});
    BreakpointDialog dialog(workspace_.get());
    EXPECT_EQ(rows(dialog), QStringList{"Add new breakpoint here"});
    dialog.LocationEdit->setText("main.c, 1");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

TEST_F(BreakpointDialogTest, TypingInTheListGoesToTheLocation) {
    one_.breakpointList = {breakpointAt("main.c", 5, 1)};
    addProject("one", one_, {"main.c"});
    BreakpointDialog dialog(workspace_.get());
    dialog.BreakpointList->setCurrentItem(dialog.BreakpointList->topLevelItem(0));
    EXPECT_EQ(dialog.LocationEdit->text(), "main.c, 5");
    // A key pressed in the list replaces the location text and renames the current row, and
    // selecting the placeholder clears the edit.
    QTest::keyClick(dialog.BreakpointList, Qt::Key_M);
    EXPECT_EQ(dialog.LocationEdit->text(), "m");
    EXPECT_EQ(rows(dialog), (QStringList{"m [x]", "Add new breakpoint here"}));
    dialog.BreakpointList->setCurrentItem(dialog.placeholder());
    EXPECT_EQ(dialog.LocationEdit->text(), "");
}
