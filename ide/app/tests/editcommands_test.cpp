// The Edit menu's searching through the main window: the search with its
// wrap-around and its box, the search box, and going to a line.
#include "morrow/app/commands/commands.h"
#include "morrow/app/commands/debugcommands.h"
#include "morrow/editor/finddialogs.h"
#include "morrow/output/outputwindow.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "shellfixture.h"

#include <QApplication>
#include <QLabel>
#include <QDialog>
#include <QAbstractButton>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QStatusBar>

namespace {

// Adds two helpers to the shell fixture: one opens text as a file and hands back the active view's
// navigation interface, the other reads the cursor's line.
class EditCommandsTest : public ShellTest {
protected:
    // EXPECT_TRUE is used because gtest's fatal ASSERT macros only work in functions returning
    // void. A failed open is recorded, and the interface of whatever view is active, possibly
    // null, is still returned, so callers assert on it.
    ITextNavigation* openText(MainWindow& window, const QByteArray& text) {
        EXPECT_TRUE(window.openFile(writeFile(QStringLiteral("t.c"), text), false));
        return viewInterface<ITextNavigation>(window.viewManager()->activeView(), "ITextNavigation");
    }
    // Lines come back counted from 0, while gotoLine takes them from 1: after gotoLine(40) on a
    // 40-line text this reports 39.
    static int cursorLine(ITextNavigation* view) {
        int line = -1;
        int column = -1;
        view->cursorPosition(line, column);
        return line;
    }
};

TEST_F(EditCommandsTest, ASearchFromTheCursorGoesOnFromTheTopOnceAndSaysSo) {
    MainWindow& window = build();
    ITextNavigation* view = openText(window, "target\none\ntwo\nthree\n");
    ASSERT_NE(view, nullptr);
    view->gotoLine(3);
    window.find(QStringLiteral("target"), false, false, true, true);
    EXPECT_EQ(cursorLine(view), 0);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Passed the end of the file"));
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    EXPECT_EQ(window.searchBox()->currentText(), QStringLiteral("target"));
}

// A missing text is reported in a box titled Find and leaves the status bar empty; an empty text
// shows no box at all.
TEST_F(EditCommandsTest, ATextThatIsNowhereIsNamedAndAnEmptyOneIsNot) {
    MainWindow& window = build();
    openText(window, "alpha\n");
    window.find(QStringLiteral("omega"), false, false, true, true);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes().at(0).title, QStringLiteral("Find"));
    EXPECT_EQ(prompter_.boxes().at(0).text, QStringLiteral("Cannot find the string omega."));
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
    // Drops the first box so the check after the empty search sees only what that search showed.
    prompter_.clear();
    window.find(QString(), false, false, true, true);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

TEST_F(EditCommandsTest, TheSearchBoxFindsFromTheTopAndAgainFromTheCursor) {
    MainWindow& window = build();
    ITextNavigation* view = openText(window, "one\nword\ntwo\nword\n");
    view->gotoLine(3);
    window.searchBoxFind(QStringLiteral("word"));
    EXPECT_EQ(cursorLine(view), 1);
    window.searchBoxFindAgain(QStringLiteral("word"));
    EXPECT_EQ(cursorLine(view), 3);
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

TEST_F(EditCommandsTest, GoToLineReadsCNotation) {
    QByteArray text;
    for (int i = 1; i <= 40; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    // Each input is read as a C literal, and the line counted from 1 is stored less one: 0x20 is
    // 32, giving 31; octal 010 is 8, giving 7; 12 gives 11. Text that is no number and an empty
    // answer leave the cursor where it was.
    const struct {
        const char* input;
        int line;  // counted from 0; -1: the cursor stays
    } cases[] = {{"0x20", 31}, {"010", 7}, {"12", 11}, {"twelve", -1}, {"", -1}};
    MainWindow& window = build();
    ITextNavigation* view = openText(window, text);
    for (const auto& c : cases) {
        // Parks the cursor on the last line before each case, so a cursor that stays shows as 39.
        view->gotoLine(40);
        prompter_.answerChoice(QString::fromLatin1(c.input));
        window.viewGotoLine();
        EXPECT_EQ(cursorLine(view), c.line < 0 ? 39 : c.line) << c.input;
    }
    EXPECT_EQ(prompter_.choices().at(0).label, QStringLiteral("Enter line number:"));
}

// In a disassembly the number is an address: the line of the paragraph that
// holds it (the test disassembly has one address per paragraph).
TEST_F(EditCommandsTest, GoToLineInADisassemblyTakesAnAddress) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("disassembly"))});
    window.commands().debug->debugViewDisassembly();
    auto* view = viewInterface<ITextNavigation>(window.viewManager()->activeView(), "ITextNavigation");
    ASSERT_NE(view, nullptr);
    prompter_.answerChoice(QStringLiteral("0x20"));
    window.viewGotoLine();
    EXPECT_EQ(cursorLine(view), 0x20);
    EXPECT_EQ(prompter_.choices().at(0).label, QStringLiteral("Enter address or symbol name:"));
}

}  // namespace

namespace {

// Find in files over the test's work folder: the dialog is filled and
// accepted as a user would.
class FindInFilesTest : public EditCommandsTest {
protected:
    QString search(MainWindow& window, const QString& text) {
        // A zero-delay timer fires once the event loop turns, which happens inside the modal
        // dialog that editFindInFiles opens. So it finds that dialog as the active modal widget,
        // then fills and accepts it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<FindInFilesDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->MatchCombo->setEditText(text);
            dialog->FileMaskCombo->setEditText(QStringLiteral("*.c"));
            dialog->StartingDirCombo->setEditText(QDir(root()).filePath(QStringLiteral("work")));
            dialog->accept();
        });
        window.editFindInFiles();
        OutputPage* page = window.outputWindow()->page(2);
        auto text_ = [&] {
            // Calls the page's printMonitorTimeout by name before each read. qWaitFor then polls
            // for up to ten seconds until the closing count line, which ends in "found.", has
            // arrived.
            QMetaObject::invokeMethod(page, "printMonitorTimeout");
            return page->toPlainText();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return text_().contains(QStringLiteral("found.")); }, 10000));
        return text_();
    }
};

// Only a.c passes the *.c mask, so beta in b.h is not counted. The match is given as the file with
// its line counted from 1, and a single match is worded in the singular.
TEST_F(FindInFilesTest, EachMatchIsALineAndTheCountEndsTheSearch) {
    MainWindow& window = build();
    const QString path = writeFile(QStringLiteral("a.c"), "alpha\nbeta\n");
    writeFile(QStringLiteral("b.h"), "beta\n");
    EXPECT_EQ(search(window, QStringLiteral("beta")),
              QStringLiteral("Searching for 'beta'...\n%1(2):beta\n1 occurrence has been found.\n").arg(path));
    EXPECT_EQ(search(window, QStringLiteral("gamma")),
              QStringLiteral("Searching for 'gamma'...\n0 occurrences have been found.\n"));
}

}  // namespace

namespace {

// The find and replace dialogs as the window made them: at their first size
// every caption shows whole, inside the dialog.
TEST_F(EditCommandsTest, TheFindDialogsShowEveryCaptionAtTheirFirstSize) {
    MainWindow& window = build();
    for (const char* name : {"findDialog", "replaceDialog"}) {
        auto* dialog = window.findChild<QDialog*>(QLatin1String(name));
        ASSERT_NE(dialog, nullptr) << name;
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        for (QWidget* captioned : dialog->findChildren<QWidget*>()) {
            // Only buttons and labels carry captions; hidden ones take no space, so they are
            // skipped.
            if (!qobject_cast<QAbstractButton*>(captioned) && !qobject_cast<QLabel*>(captioned))
                continue;
            if (!captioned->isVisible())
                continue;
            const QRect shown(captioned->mapTo(dialog, QPoint(0, 0)), captioned->size());
            // A width below the size hint would cut the caption; the rectangle, mapped into dialog
            // coordinates, must also lie wholly inside the dialog.
            EXPECT_GE(captioned->width(), captioned->sizeHint().width())
                << name << " " << captioned->objectName().toStdString();
            EXPECT_TRUE(dialog->rect().contains(shown)) << name << " " << captioned->objectName().toStdString();
        }
        dialog->hide();
    }
}

}  // namespace
