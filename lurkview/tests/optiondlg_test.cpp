// The connection settings dialog over a question chain of its own:
// protocol -> port -> baud rate, a pipe ending after the port.
#include "lurkview/optiondlg.h"

#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace lurkview;
using hostlink::PreformedQuestion;
using hostlink::Question;

// There are three questions. A transport, with values vxsp and h4 shown as VXSP and H4, leads to
// the same port question. From there com7 and com8 lead on to a baud rate, while the pipe and
// every baud rate end the chain. The first argument of addAnswer is the value collected, the
// second the label shown.
Question chain() {
    Question baud(new PreformedQuestion("Baud rate"));
    for (const char* rate : {"115200", "9600"})
        baud.get()->addAnswer(rate, rate, hostlink::terminalQuestion());
    Question port(new PreformedQuestion("Serial port"));
    port.get()->addAnswer("com7", "com7", baud);
    port.get()->addAnswer("com8", "com8", baud);
    port.get()->addAnswer("pipe\\zyk0", "pipe\\zyk0", hostlink::terminalQuestion());
    Question root(new PreformedQuestion("Transport type"));
    root.get()->addAnswer("vxsp", "VXSP", port);
    root.get()->addAnswer("h4", "H4", port);
    return root;
}

class OptionDlgTest : public ::testing::Test {
protected:
    OptionDlgTest() { app_ = prompter::makeTestApplication(); }
    // Picks a label in a row as the user does from the list.
    static void pick(COptionDlg& dialog, int row, const QString& label) {
        QComboBox* combo = dialog.combo(row);
        const int index = combo->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        combo->setCurrentIndex(index);
        emit combo->textActivated(label);
    }
    // isHidden is used rather than isVisible, since most tests never show the dialog, and then
    // every child reports not visible.
    static bool rowShown(COptionDlg& dialog, int row) { return !dialog.combo(row)->isHidden(); }

    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    std::unique_ptr<QApplication> app_;
    HistoryPlace place_;
};

// Four rows exist for a three-question chain, and only the first shows. An empty history leaves
// the menu with only its three fixed actions.
TEST_F(OptionDlgTest, OpensWithTheFirstQuestionAlone) {
    COptionDlg dialog(chain(), place_, "Choose a protocol");
    EXPECT_EQ(dialog.windowTitle(), "Choose a protocol");
    EXPECT_EQ(dialog.titleEdit(0)->text(), "Transport type");
    EXPECT_EQ(dialog.combo(0)->count(), 2);
    EXPECT_TRUE(rowShown(dialog, 0));
    for (int r = 1; r < 4; ++r)
        EXPECT_FALSE(rowShown(dialog, r));
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // Undo, Redo and the separator only.
    EXPECT_EQ(dialog.historyMenu()->actions().size(), 3);
}

// OK needs an answer to a terminal question. Changing an earlier row cuts off the rows after it.
TEST_F(OptionDlgTest, TheChainEnablesOkAtTheTerminalQuestion) {
    COptionDlg dialog(chain(), place_, "t");
    pick(dialog, 0, "VXSP");
    EXPECT_TRUE(rowShown(dialog, 1));
    EXPECT_EQ(dialog.titleEdit(1)->text(), "Serial port");
    pick(dialog, 1, "com7");
    EXPECT_EQ(dialog.titleEdit(2)->text(), "Baud rate");
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    pick(dialog, 2, "115200");
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "com7", "115200"}));
    // A pipe ends the chain after two rows.
    pick(dialog, 1, "pipe\\zyk0");
    EXPECT_FALSE(rowShown(dialog, 2));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "pipe\\zyk0"}));
}

// Typed text counts once it equals a whole label. Each keystroke is recorded, so three keys give
// three undo entries.
TEST_F(OptionDlgTest, TypingShowsTheNextRowOnceTheLabelIsWhole) {
    COptionDlg dialog(chain(), place_, "t");
    dialog.show();
    QLineEdit* field = dialog.combo(0)->lineEdit();
    field->setFocus();
    QTest::keyClicks(field, "H");
    EXPECT_FALSE(rowShown(dialog, 1));
    QTest::keyClicks(field, "4");
    EXPECT_TRUE(rowShown(dialog, 1));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(rowShown(dialog, 1));
    EXPECT_EQ(dialog.undoCount(), 3u);
}

TEST_F(OptionDlgTest, UndoWalksBackThroughEveryState) {
    COptionDlg dialog(chain(), place_, "t");
    dialog.undo();  // nothing recorded: nothing happens
    EXPECT_EQ(dialog.collectAnswers(), AnswerList{});
    pick(dialog, 0, "VXSP");  // A
    pick(dialog, 1, "com7");  // B
    pick(dialog, 2, "9600");  // C
    dialog.redo();  // at the newest: nothing
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "com7", "9600"}));
    dialog.undo();
    dialog.undo();
    EXPECT_EQ(dialog.collectAnswers(), AnswerList{"vxsp"});
    EXPECT_TRUE(rowShown(dialog, 1));
    EXPECT_FALSE(rowShown(dialog, 2));
    // A new pick after undoing is added after the newest entry instead of discarding the later
    // ones, so undoing from D returns to C, not to A.
    pick(dialog, 0, "H4");  // D
    dialog.undo();
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "com7", "9600"}));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    dialog.undo();
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "com7"}));
    dialog.undo();
    EXPECT_EQ(dialog.collectAnswers(), AnswerList{"vxsp"});
    // Undo never goes before the first entry.
    dialog.undo();  // the first entry: stays
    EXPECT_EQ(dialog.collectAnswers(), AnswerList{"vxsp"});
    dialog.redo();
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "com7"}));
}

// Copy writes the collected values, not the labels, in brackets separated by bars. Paste applies
// such text to the rows and records one undo entry.
TEST_F(OptionDlgTest, CopyAndPasteTheAnswersAsText) {
    COptionDlg dialog(chain(), place_, "t");
    pick(dialog, 0, "VXSP");
    pick(dialog, 1, "com7");
    pick(dialog, 2, "115200");
    dialog.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "[vxsp|com7|115200]");

    COptionDlg other(chain(), place_, "t");
    QGuiApplication::clipboard()->setText("[h4|com8|9600]");
    other.paste();
    EXPECT_EQ(other.collectAnswers(), (AnswerList{"h4", "com8", "9600"}));
    EXPECT_EQ(other.combo(0)->currentText(), "H4");
    EXPECT_TRUE(other.okButton()->isEnabled());
    EXPECT_EQ(other.undoCount(), 1u);
    // Text that is no answer list changes nothing but is still recorded.
    QGuiApplication::clipboard()->setText("vxsp|com7");
    other.paste();
    EXPECT_EQ(other.collectAnswers(), (AnswerList{"h4", "com8", "9600"}));
    EXPECT_EQ(other.undoCount(), 2u);
    // Answers that stop matching are applied as far as they match.
    QGuiApplication::clipboard()->setText("[vxsp|com9|115200]");
    other.paste();
    EXPECT_EQ(other.collectAnswers(), AnswerList{"vxsp"});
    EXPECT_FALSE(other.okButton()->isEnabled());
}

// Each accepted dialog saves its answers to the history at place_. A later dialog lists them after
// the three fixed actions, newest first, labelled with slashes.
TEST_F(OptionDlgTest, AcceptedAnswersBecomeHistory) {
    {
        COptionDlg dialog(chain(), place_, "t");
        pick(dialog, 0, "VXSP");
        pick(dialog, 1, "pipe\\zyk0");
        dialog.accept();
    }
    {
        COptionDlg dialog(chain(), place_, "t");
        pick(dialog, 0, "H4");
        pick(dialog, 1, "com8");
        pick(dialog, 2, "9600");
        dialog.accept();
    }
    COptionDlg dialog(chain(), place_, "t");
    const QList<QAction*> actions = dialog.historyMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[3]->text(), "h4/com8/9600");  // newest first
    EXPECT_EQ(actions[4]->text(), "vxsp/pipe\\zyk0");
    actions[4]->trigger();
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "pipe\\zyk0"}));
    EXPECT_EQ(dialog.undoCount(), 1u);
    // An index past the end is treated as the oldest entry.
    dialog.applyHistoryEntry(7);  // beyond the last: the oldest
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "pipe\\zyk0"}));
}

// Ctrl+V, Ctrl+Z and Ctrl+C act on the dialog's answers even while a combo's text field has focus.
TEST_F(OptionDlgTest, TheAcceleratorsAreTheDialogsEvenInAField) {
    COptionDlg dialog(chain(), place_, "t");
    dialog.show();
    dialog.activateWindow();
    // The dialog must be the active window before its shortcuts receive the key clicks.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QGuiApplication::clipboard()->setText("[vxsp|com7|115200]");
    dialog.combo(0)->lineEdit()->setFocus();
    QTest::keyClick(dialog.combo(0)->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "com7", "115200"}));
    QTest::keyClick(dialog.combo(0)->lineEdit(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dialog.collectAnswers(), (AnswerList{"vxsp", "com7", "115200"}));  // one entry only
    // Clearing first shows that the text comes from this copy, not from the earlier paste.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(dialog.combo(1), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "[vxsp|com7|115200]");
}

}  // namespace
