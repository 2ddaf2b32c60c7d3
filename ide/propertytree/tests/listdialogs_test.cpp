// The browse widget and the list dialogs it opens.
#include "morrow/propertytree/propertycustomeditorwidget.h"
#include "morrow/shell/testing/widgettest.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

// The fixture adds nothing of its own to WidgetTest; the tests below use its prompter_, which
// records each choice asked for and hands back queued answers, and its warnings().
class ListDialogTest : public WidgetTest {};

TEST_F(ListDialogTest, EmptyEntriesAreDroppedBothWays) {
    // "a;;b" loads as two rows because the empty entry between the separators is dropped. The
    // blank row that newItem appends is dropped again when the text is joined, so accepting gives
    // "a;b". A null title and list give an empty text.
    StringListDialog dialog(QStringLiteral("String List"), QStringLiteral("a;;b"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("String List"));
    EXPECT_EQ(dialog.list()->count(), 2);
    dialog.newItem();
    EXPECT_EQ(dialog.list()->count(), 3);
    EXPECT_EQ(dialog.list()->currentRow(), 2);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.text(), QStringLiteral("a;b"));
    EXPECT_EQ(StringListDialog(QString(), QString()).text(), QString());
}

TEST_F(ListDialogTest, ButtonsFollowTheCurrentEntry) {
    StringListDialog dialog(QStringLiteral("String List"), QStringLiteral("a;b;c"));
    // Right after show no row is current, so remove, up and down all start disabled.
    dialog.show();
    EXPECT_FALSE(dialog.removeButton()->isEnabled());
    EXPECT_FALSE(dialog.moveUpButton()->isEnabled());
    EXPECT_FALSE(dialog.moveDownButton()->isEnabled());
    // Row 0 can be removed and moved down, but there is nothing above it to move up to.
    dialog.list()->setCurrentRow(0);
    EXPECT_TRUE(dialog.removeButton()->isEnabled());
    EXPECT_FALSE(dialog.moveUpButton()->isEnabled());
    EXPECT_TRUE(dialog.moveDownButton()->isEnabled());
    dialog.moveDown();
    EXPECT_EQ(dialog.text(), QStringLiteral("b;a;c"));
    EXPECT_EQ(dialog.list()->currentRow(), 1);
    dialog.list()->setCurrentRow(2);
    EXPECT_FALSE(dialog.moveDownButton()->isEnabled());
    dialog.moveDown();  // nothing below the last
    // moveDown on the last row changes nothing. moveUp then swaps "c" with the row above, turning
    // "b;a;c" into "b;c;a", and "c" stays current, so removeItem takes it out and leaves "b;a".
    dialog.moveUp();
    EXPECT_EQ(dialog.text(), QStringLiteral("b;c;a"));
    dialog.removeItem();
    EXPECT_EQ(dialog.text(), QStringLiteral("b;a"));
}

TEST_F(ListDialogTest, OkKeepsAnEntryBeingEdited) {
    StringListDialog dialog(QStringLiteral("String List"), QStringLiteral("a"));
    dialog.show();
    // newItem opens a line editor on the new row 1; accept must store what was typed there before
    // text() joins the rows.
    dialog.newItem();
    auto* editor = qobject_cast<QLineEdit*>(dialog.list()->indexWidget(dialog.list()->model()->index(1, 0)));
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("typed"));
    dialog.accept();
    EXPECT_EQ(dialog.text(), QStringLiteral("a;typed"));
}

TEST_F(ListDialogTest, FileEntriesAreEditedThroughTheBrowseWidget) {
    // Editing a row of a file list opens the browse widget rather than a line editor. The queued
    // answer "/src/new.c" replaces "old.c" when the browse button is handled.
    FileListDialog dialog(QStringLiteral("File List"), QStringLiteral("old.c"), false);
    dialog.show();
    dialog.list()->setCurrentRow(0);
    dialog.list()->editItem(dialog.list()->item(0));
    auto* browse = qobject_cast<PropertyCustomEditorWidget*>(
        dialog.list()->indexWidget(dialog.list()->model()->index(0, 0)));
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->text(), QStringLiteral("old.c"));
    prompter_.answerChoice(QStringLiteral("/src/new.c"));
    browse->browseClicked();
    EXPECT_EQ(prompter_.choices().value(0).title, QStringLiteral("Choose File"));
    EXPECT_EQ(prompter_.choices().value(0).filter, QStringLiteral("All Files (*.*)"));
    dialog.accept();
    EXPECT_EQ(dialog.text(), QStringLiteral("/src/new.c"));
}

TEST_F(ListDialogTest, ABrowseThatIsCancelledKeepsTheText) {
    // Type 0 with no answer queued: the choice comes back empty and the existing text stays. Type
    // 9 is unknown, so it only warns and asks nothing, which leaves the single choice recorded by
    // the first browse.
    PropertyCustomEditorWidget browse(nullptr, 0);
    browse.setText(QStringLiteral("main.c"));
    browse.browseClicked();
    EXPECT_EQ(browse.text(), QStringLiteral("main.c"));

    PropertyCustomEditorWidget unknown(nullptr, 9);
    unknown.browseClicked();
    EXPECT_TRUE(warnings().contains(QStringLiteral("Unknown dialog type on browse -- ignoring")));
    EXPECT_TRUE(prompter_.choices().size() == 1);
}

TEST_F(ListDialogTest, AListBrowseAnswersTheJoinedList) {
    // Type 4 opens a StringListDialog on the split text. Removing row 0 ("x") and accepting leaves
    // "y" as the widget's text.
    PropertyCustomEditorWidget browse(nullptr, 4);
    browse.setText(QStringLiteral("x;y"));
    // The dialog is modal: answer it once it shows.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<StringListDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("String List"));
        dialog->list()->setCurrentRow(0);
        dialog->removeItem();
        dialog->accept();
    });
    browse.browseClicked();
    EXPECT_EQ(browse.text(), QStringLiteral("y"));
}

}  // namespace
