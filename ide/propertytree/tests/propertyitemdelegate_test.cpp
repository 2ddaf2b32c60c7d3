// The property delegate driven as a view drives it: an editor opened with
// edit, changed as a user would, and stored with commitData.
#include "morrow/project/propertytreemodel.h"
#include "morrow/propertytree/flagseditor.h"
#include "morrow/propertytree/propertycustomeditorwidget.h"
#include "morrow/propertytree/propertyitemdelegate.h"
#include "morrow/propertytree/propertytreeview.h"
#include "morrow/shell/testing/widgettest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStringListModel>

namespace {

// The fixture puts a PropertyTreeModel with a "Property" and a "Value" header under a shown
// PropertyTreeView, so edit() creates real index widgets that the tests can reach through
// indexWidget.
class PropertyItemDelegateTest : public WidgetTest {
protected:
    PropertyItemDelegateTest() {
        model_.setRoot(QStringLiteral("Property"), QStringLiteral("Value"));
        view_.setModel(&model_);
        view_.show();
    }

    // Opens the value editor of an item's row, as a double click would.
    template <class Editor>
    Editor* open(PropertyItemData* item) {
        // Column 1 holds the value. Only that column gets an editor.
        const QModelIndex index = model_.indexForItem(item, 1);
        view_.setCurrentIndex(index);
        view_.edit(index);
        // The result is null if no editor opened or if the editor is not of the requested type,
        // which lets tests assert on both.
        return qobject_cast<Editor*>(view_.indexWidget(index));
    }
    // Emitting the delegate's commitData is what a view does when an editor loses focus: the view
    // answers by having the delegate write the editor's content into the model.
    void commit(QWidget* editor) { emit view_.itemDelegate()->commitData(editor); }
    // The display text of the value cell, which can differ from the stored value (list keys,
    // bools, hex padding).
    QString shown(PropertyItemData* item) const { return model_.indexForItem(item, 1).data().toString(); }

    PropertyTreeModel model_;
    PropertyTreeView view_;
};

TEST_F(PropertyItemDelegateTest, NoEditorForTheNameColumnOrAFixedRow) {
    // The third argument marks whether the row can be edited.
    PropertyTextItemData* fixed = model_.addItem(QStringLiteral("fixed"), QStringLiteral("v"), false);
    PropertyTextItemData* editable = model_.addItem(QStringLiteral("free"), QStringLiteral("v"), true);
    QAbstractItemDelegate* delegate = view_.itemDelegate();
    EXPECT_EQ(delegate->createEditor(&view_, QStyleOptionViewItem(), model_.indexForItem(editable, 0)), nullptr);
    EXPECT_EQ(delegate->createEditor(&view_, QStyleOptionViewItem(), model_.indexForItem(fixed, 1)), nullptr);
    EXPECT_EQ(open<QWidget>(fixed), nullptr);
    // Editing started on a name cell edits the value cell.
    view_.edit(model_.indexForItem(editable, 0));
    EXPECT_NE(view_.indexWidget(model_.indexForItem(editable, 1)), nullptr);
}

TEST_F(PropertyItemDelegateTest, SpinBoxLinesAndNumbers) {
    // The value 5 with a range of 0 to 10 and step 1 gives a spin box bounded to that range.
    PropertyIntegerItemData* count = model_.addItem(QStringLiteral("count"), 5, true, 0, 10, 1);
    auto* spin = open<QSpinBox>(count);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(spin->maximum(), 10);
    spin->setValue(7);
    commit(spin);
    EXPECT_EQ(count->value(), QVariant(7));

    // With these arguments the value is shown as hex padded to four digits. A validated "0x1F" is
    // stored, shown again as "0x001F" and marks the row as changed.
    PropertyMultiFormatItemData* reg = model_.addItem(QStringLiteral("r0"), 0, true, 16, 3);
    auto* line = open<QLineEdit>(reg);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("0x0000"));
    ASSERT_NE(line->validator(), nullptr);
    line->setText(QStringLiteral("0x1F"));
    commit(line);
    EXPECT_EQ(shown(reg), QStringLiteral("0x001F"));
    EXPECT_TRUE(reg->isChanged());

    // A plain text row gets a line editor with no validator, so any text, spaces included, is
    // stored unchanged.
    PropertyTextItemData* text = model_.addItem(QStringLiteral("name"), QStringLiteral("a"), true);
    line = open<QLineEdit>(text);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->validator(), nullptr);
    line->setText(QStringLiteral("b c"));
    commit(line);
    EXPECT_EQ(text->value(), QVariant(QStringLiteral("b c")));
}

TEST_F(PropertyItemDelegateTest, ABadFractionKeepsTheValue) {
    // A lone "." cannot be parsed for this item, so committing it leaves 0x4000 stored.
    PropertyMultiFormatItemData* gain = model_.addItem(QStringLiteral("gain"), 0x4000, true, 16, 2);
    auto* line = open<QLineEdit>(gain);
    ASSERT_NE(line, nullptr);
    line->setText(QStringLiteral("."));
    commit(line);
    EXPECT_EQ(gain->value(), QVariant(0x4000));
}

TEST_F(PropertyItemDelegateTest, ABadLongHexKeepsTheValueAndWarns) {
    // Two bytes of 0x11 show as "0x1111". The text "12" lacks the 0x prefix, so it is refused with
    // a warning and the old bytes stay. "0xabc" is accepted and shown upper-case, padded to the
    // two bytes' four digits as "0x0ABC".
    PropertyLongHexItemData* key = model_.addItem(QStringLiteral("key"), QByteArray(2, '\x11'), true, 16);
    auto* line = open<QLineEdit>(key);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("0x1111"));
    line->setText(QStringLiteral("12"));
    commit(line);
    EXPECT_EQ(shown(key), QStringLiteral("0x1111"));
    EXPECT_TRUE(warnings().contains(QStringLiteral("Could not convert 12 into a long hex number.")));
    line->setText(QStringLiteral("0xabc"));
    commit(line);
    EXPECT_EQ(shown(key), QStringLiteral("0x0ABC"));
}

TEST_F(PropertyItemDelegateTest, ChoicesStoreTextsKeysAndFlags) {
    // An editable text combo stores whatever is typed, even "medium", which is not one of its
    // choices.
    PropertyTextComboItemData* speed = model_.addItem(QStringLiteral("speed"), QStringLiteral("fast"),
                                                      {QStringLiteral("slow"), QStringLiteral("fast")}, true);
    auto* combo = open<QComboBox>(speed);
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("fast"));
    combo->setEditText(QStringLiteral("medium"));
    commit(combo);
    EXPECT_EQ(speed->value(), QVariant(QStringLiteral("medium")));

    PropertyIntegerComboItemData* width = model_.addIntegerComboItem(QStringLiteral("width"), 16,
                                                                     {QStringLiteral("8"), QStringLiteral("16")}, true);
    combo = open<QComboBox>(width);
    ASSERT_NE(combo, nullptr);
    EXPECT_NE(qobject_cast<const QIntValidator*>(combo->lineEdit()->validator()), nullptr);

    // A list row pairs the display texts with keys. The combo cannot be edited, the key "1" is
    // what gets stored, and the cell shows the matching text "stdout".
    PropertyListItemData* output = model_.addItem(QStringLiteral("output"), QStringLiteral("0"),
                                                  {QStringLiteral("stderr"), QStringLiteral("stdout")},
                                                  {QStringLiteral("0"), QStringLiteral("1")}, true);
    combo = open<QComboBox>(output);
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(combo->currentIndex(), 0);
    combo->setCurrentIndex(1);
    commit(combo);
    EXPECT_EQ(output->value(), QVariant(QStringLiteral("1")));
    EXPECT_EQ(shown(output), QStringLiteral("stdout"));

    // A bool row is edited as a Yes/No combo: 1 shows "Yes", and choosing "No" stores 0.
    PropertyBoolItemData* on = model_.addBoolItem(QStringLiteral("on"), 1, true);
    combo = open<QComboBox>(on);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Yes"));
    combo->setCurrentIndex(combo->findText(QStringLiteral("No")));
    commit(combo);
    EXPECT_EQ(on->value(), QVariant(0));
    EXPECT_EQ(shown(on), QStringLiteral("No"));
}

TEST_F(PropertyItemDelegateTest, FlagsTakeEffectOnEveryClick) {
    // Box i stands for bit (count − 1 − i). So 6 (binary 110) with "CZN" checks C and Z and shows
    // "CZ-", where '-' marks a cleared flag.
    PropertyFlagsItemData* flags = model_.addItem(QStringLiteral("flags"), 6, true, QStringLiteral("CZN"));
    auto* editor = open<FlagsEditor>(flags);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("CZ-"));
    // The flags dialog is only visible after pending events have run.
    QApplication::processEvents();
    FlagsDialog* dialog = editor->dialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("flags"));
    const QList<QCheckBox*> boxes = dialog->checkBoxes();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_TRUE(boxes[1]->isChecked());
    EXPECT_FALSE(boxes[2]->isChecked());

    // Each click writes through at once. Checking N sets bit 0, so 6 becomes 7; unchecking C
    // clears bit 2, so 7 becomes 3.
    boxes[2]->click();
    EXPECT_EQ(flags->value().toUInt(), 7u);
    boxes[0]->click();
    EXPECT_EQ(flags->value().toUInt(), 3u);
    // Closing the window keeps what was clicked and closes the editor.
    dialog->reject();
    EXPECT_EQ(flags->value().toUInt(), 3u);
    // The editor is removed only once the queued close has been processed.
    QApplication::processEvents();
    EXPECT_EQ(view_.indexWidget(model_.indexForItem(flags, 1)), nullptr);
}

TEST_F(PropertyItemDelegateTest, FlagsDialogReadsItsBoxesAsBits) {
    FlagsDialog dialog(QStringLiteral("f"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // With three boxes, 4 (binary 100) checks box 0, the highest bit. Checking box 2 adds bit 0,
    // giving 5.
    dialog.setValue(4);
    EXPECT_TRUE(dialog.checkBoxes()[0]->isChecked());
    EXPECT_EQ(dialog.value(), 4u);
    dialog.checkBoxes()[2]->setChecked(true);
    EXPECT_EQ(dialog.value(), 5u);
}

TEST_F(PropertyItemDelegateTest, BrowseWidgetStoresItsText) {
    // The Directory type makes browsing ask for a folder titled "Choose Directory", starting from
    // the current text ".".
    PropertyCustomEditorItemData* folder = model_.addCustomEditorItem(QStringLiteral("out"), QStringLiteral("."), true);
    folder->setDialogType(PropertyCustomEditorItemData::Directory);
    auto* browse = open<PropertyCustomEditorWidget>(folder);
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->text(), QStringLiteral("."));
    prompter_.answerChoice(QStringLiteral("/tmp/out"));
    browse->browseButton()->click();
    ASSERT_EQ(prompter_.choices().size(), 1);
    EXPECT_EQ(prompter_.choices()[0].kind, prompter::Choice::Folder);
    EXPECT_EQ(prompter_.choices()[0].title, QStringLiteral("Choose Directory"));
    EXPECT_EQ(prompter_.choices()[0].start, QStringLiteral("."));
    commit(browse);
    EXPECT_EQ(folder->value(), QVariant(QStringLiteral("/tmp/out")));
}

TEST_F(PropertyItemDelegateTest, ItemsAreFoundThroughAProxy) {
    PropertyTextItemData* item = model_.addItem(QStringLiteral("a"), QStringLiteral("v"), true);
    // itemForIndex maps a proxy index back to the source model's item. An index of any other
    // model, or an invalid index, gives null.
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model_);
    EXPECT_EQ(PropertyItemDelegate::itemForIndex(proxy.index(0, 1)), item);
    QStringListModel other({QStringLiteral("x")});
    EXPECT_EQ(PropertyItemDelegate::itemForIndex(other.index(0, 0)), nullptr);
    EXPECT_EQ(PropertyItemDelegate::itemForIndex(QModelIndex()), nullptr);
}

TEST_F(PropertyItemDelegateTest, TheViewIsSetUpForOneCell) {
    EXPECT_EQ(view_.windowTitle(), QStringLiteral("Simulator"));
    EXPECT_TRUE(view_.alternatingRowColors());
    EXPECT_EQ(view_.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view_.selectionBehavior(), QAbstractItemView::SelectItems);
    EXPECT_NE(qobject_cast<PropertyItemDelegate*>(view_.itemDelegate()), nullptr);
}

// This test starts editing from the name cell, so the open editor belongs to a cell that is not
// current. finishEditing must still commit it and then restore the name cell as current.
TEST_F(PropertyItemDelegateTest, FinishEditingStoresAnOpenEditor) {
    PropertyTextItemData* text = model_.addItem(QStringLiteral("name"), QStringLiteral("a"), true);
    // Editing begun on the name cell: the value cell's editor is open while
    // the name cell is current.
    view_.setCurrentIndex(model_.indexForItem(text, 0));
    view_.edit(model_.indexForItem(text, 0));
    auto* line = qobject_cast<QLineEdit*>(view_.indexWidget(model_.indexForItem(text, 1)));
    ASSERT_NE(line, nullptr);
    line->setText(QStringLiteral("typed"));
    view_.finishEditing();
    EXPECT_EQ(text->value(), QVariant(QStringLiteral("typed")));
    EXPECT_EQ(view_.currentIndex(), model_.indexForItem(text, 0));
}

}  // namespace
