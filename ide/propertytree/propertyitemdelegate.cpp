/*
 * Chooses, fills and reads the value editor of a property row. kindOf sorts the item into one
 * Kind, and createEditor, setEditorData and setModelData all switch on that same Kind. That way
 * the widget each of the later two casts to is the one createEditor made. Items are reached
 * through itemForIndex, which unwraps proxy models down to a PropertyTreeModel. Most editors
 * report through QItemDelegate's event filter, while the flags editor uses its own signals wired
 * to onEditorChanged and onEditorFinished. paint bolds changed rows. LineEditDelegate is a plain
 * text editor with no item lookup.
 */
#include "morrow/propertytree/propertyitemdelegate.h"

#include "morrow/project/propertytreemodel.h"
#include "morrow/propertytree/flagseditor.h"
#include "morrow/propertytree/propertycustomeditorwidget.h"

#include <QAbstractProxyModel>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QtDebug>

namespace {

// The editor kinds, in the order the delegate asks the item's kind tests.
enum class Kind { None, Integer, LongHex, Text, TextCombo, List, Flags, Bool, Browse };

// The first test that holds wins. An item that answers yes to several tests gets the earliest
// kind, so this order decides the editor.
Kind kindOf(const PropertyItemData* item) {
    if (!item)
        return Kind::None;
    if (item->isInteger())
        return Kind::Integer;
    if (item->isLongHex())
        return Kind::LongHex;
    if (item->isText() || item->isMultiFormat())
        return Kind::Text;
    if (item->isTextCombo() || item->isIntegerCombo())
        return Kind::TextCombo;
    if (item->isList())
        return Kind::List;
    if (item->isFlags())
        return Kind::Flags;
    if (item->isBool())
        return Kind::Bool;
    if (item->isCustomEditor())
        return Kind::Browse;
    return Kind::None;
}

// The item of an index whose item may be edited.
const PropertyItemData* editableItem(const QModelIndex& index) {
    // Null for an invalid index, for a model that is not a property model, or for an item that
    // cannot be edited. All three cases make kindOf return None.
    const PropertyItemData* item = index.isValid() ? PropertyItemDelegate::itemForIndex(index) : nullptr;
    return item && item->isEditable() ? item : nullptr;
}

}  // namespace

PropertyItemDelegate::PropertyItemDelegate(QObject* parent) : QItemDelegate(parent), yes_(tr("Yes")), no_(tr("No")) {}

// Maps through any chain of proxies, one mapToSource per layer, before requiring a
// PropertyTreeModel.
PropertyItemData* PropertyItemDelegate::itemForIndex(const QModelIndex& index) {
    QModelIndex source = index;
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model()))
        source = proxy->mapToSource(source);
    const auto* model = qobject_cast<const PropertyTreeModel*>(source.model());
    return model && source.isValid() ? model->itemForIndex(source) : nullptr;
}

void PropertyItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const PropertyItemData* item = index.isValid() ? itemForIndex(index) : nullptr;
    // Indexes that are not property rows are not painted at all.
    if (!item)
        return;
    QStyleOptionViewItem changedOption = option;
    // Normal weight is set explicitly, so an unchanged row is never bold, even if the view's font
    // is.
    changedOption.font.setWeight(item->isChanged() ? QFont::Bold : QFont::Normal);
    QItemDelegate::paint(painter, changedOption, index);
}

QSize PropertyItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem bold = option;
    bold.font.setWeight(QFont::Bold);
    return QItemDelegate::sizeHint(bold, index);
}

QWidget* PropertyItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    // Names in column 0 are never edited.
    if (index.column() == 0)
        return nullptr;
    const PropertyItemData* item = editableItem(index);
    switch (kindOf(item)) {
    case Kind::Integer: {
        auto* integerItem = static_cast<const PropertyIntegerItemData*>(item);
        auto* spin = new QSpinBox(parent);
        // The item's minimum and maximum bound what the spin box accepts.
        spin->setRange(integerItem->minimum(), integerItem->maximum());
        spin->installEventFilter(const_cast<PropertyItemDelegate*>(this));
        return spin;
    }
    case Kind::LongHex:
    case Kind::Text: {
        auto* line = new QLineEdit(parent);
        if (item->isMultiFormat()) {
            // Only filters characters: digits, hex letters, x, sign and dot, in any order. Whether
            // the text is a value is decided by parseValue in setModelData. The expression is
            // built once.
            static const QRegularExpression characters(QStringLiteral("[\\da-fA-FxX\\-\\+\\.]*"));
            line->setValidator(new QRegularExpressionValidator(characters, line));
        }
        line->installEventFilter(const_cast<PropertyItemDelegate*>(this));
        return line;
    }
    case Kind::TextCombo: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // Only integers can be typed into an integer combo.
        if (item->isIntegerCombo())
            combo->lineEdit()->setValidator(new QIntValidator(combo));
        return combo;
    }
    case Kind::List:
    // A plain, non-editable combo; its options come from setEditorData.
    case Kind::Bool: return new QComboBox(parent);
    case Kind::Flags: {
        // No event filter here: the editor reports through its signals. Each click commits at
        // once, and closing the window commits and closes.
        auto* flags = new FlagsEditor(item->name().toString(),
                                      static_cast<const PropertyFlagsItemData*>(item)->flagNames(), parent);
        connect(flags, &FlagsEditor::editorFinished, this, &PropertyItemDelegate::onEditorFinished);
        connect(flags, &FlagsEditor::editorChanged, this, &PropertyItemDelegate::onEditorChanged);
        return flags;
    }
    case Kind::Browse: {
        auto* browse = new PropertyCustomEditorWidget(
            parent, static_cast<const PropertyCustomEditorItemData*>(item)->dialogType());
        browse->installEventFilter(const_cast<PropertyItemDelegate*>(this));
        return browse;
    }
    case Kind::None: break;
    }
    return nullptr;
}

void PropertyItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const PropertyItemData* item = editableItem(index);
    // Every kind starts from the cell's display text, or from an empty text when there is no
    // model.
    const QString shown = index.model() ? index.model()->data(index, Qt::DisplayRole).toString() : QString();
    switch (kindOf(item)) {
    // A display text that is not a number gives 0.
    case Kind::Integer: static_cast<QSpinBox*>(editor)->setValue(shown.toInt()); break;
    case Kind::LongHex:
    case Kind::Text: static_cast<QLineEdit*>(editor)->setText(shown); break;
    case Kind::TextCombo: {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->clear();
        combo->addItems(static_cast<const PropertyTextComboItemData*>(item)->items());
        // The typed text is shown even when it is none of the options.
        combo->setEditText(shown);
        break;
    }
    case Kind::List: {
        auto* combo = static_cast<QComboBox*>(editor);
        const QStringList items = static_cast<const PropertyListItemData*>(item)->items();
        combo->clear();
        combo->addItems(items);
        // A text that is not among the options gives -1, which qMax turns into the first option.
        // For example, with options stderr and stdout, the text "stdout" selects index 1.
        combo->setCurrentIndex(qMax<qsizetype>(items.indexOf(shown), 0));
        break;
    }
    case Kind::Flags: {
        auto* flags = static_cast<FlagsEditor*>(editor);
        // The bits come from the item's stored value, not from the display text. The display text
        // only labels the cell.
        flags->setValue(item->value(item->valueColumn()).toUInt());
        flags->setText(shown);
        break;
    }
    case Kind::Bool: {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->clear();
        combo->addItems({yes_, no_});
        // Any text other than the Yes text selects No.
        combo->setCurrentIndex(shown == yes_ ? 0 : 1);
        break;
    }
    case Kind::Browse: static_cast<PropertyCustomEditorWidget*>(editor)->setText(shown); break;
    case Kind::None: break;
    }
}

void PropertyItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    const PropertyItemData* item = editableItem(index);
    QVariant value;
    switch (kindOf(item)) {
    case Kind::Integer: {
        auto* spin = static_cast<QSpinBox*>(editor);
        // Applies text typed but not yet confirmed in the spin box's line edit, as the fixture's
        // type() leaves it, before the value is read.
        spin->interpretText();
        value = spin->value();
        break;
    }
    case Kind::LongHex: {
        const QString text = static_cast<QLineEdit*>(editor)->text();
        bool ok = false;
        const QByteArray bytes = static_cast<const PropertyLongHexItemData*>(item)->parseHex(text, &ok);
        if (!ok) {
            qWarning().noquote() << QStringLiteral("Could not convert ") + text +
                                        QStringLiteral(" into a long hex number.");
            // Returns without setData, so the stored value stays.
            return;
        }
        value = bytes;
        break;
    }
    case Kind::Text: {
        const QString text = static_cast<QLineEdit*>(editor)->text();
        if (!item->isMultiFormat()) {
            value = text;
            break;
        }
        // A text that is no value in the format keeps the value.
        value = static_cast<const PropertyMultiFormatItemData*>(item)->parseValue(text);
        if (!value.isValid())
            return;
        break;
    }
    // The free text counts, whether or not it is one of the options.
    case Kind::TextCombo: value = static_cast<QComboBox*>(editor)->currentText(); break;
    case Kind::List:
        // The chosen option text is mapped back to its stored key.
        value = static_cast<const PropertyListItemData*>(item)->keyForText(
            static_cast<QComboBox*>(editor)->currentText());
        break;
    case Kind::Flags: value = static_cast<FlagsEditor*>(editor)->value(); break;
    // Stored as 1 for Yes and 0 for No.
    case Kind::Bool: value = static_cast<QComboBox*>(editor)->currentText() == yes_ ? 1 : 0; break;
    case Kind::Browse: value = static_cast<PropertyCustomEditorWidget*>(editor)->text(); break;
    // No editable item, so nothing is stored.
    case Kind::None: return;
    }
    model->setData(index, value, Qt::EditRole);
}

void PropertyItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// Commits without closing, so the model follows every click while the dialog stays open.
void PropertyItemDelegate::onEditorChanged(QWidget* editor) { emit commitData(editor); }

void PropertyItemDelegate::onEditorFinished(QWidget* editor) {
    emit commitData(editor);
    // Commits first so the value is stored before the editor is destroyed; NoHint moves no focus
    // to another cell.
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// --- LineEditDelegate -----------------------------------------------------------

QWidget* LineEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    auto* line = new QLineEdit(parent);
    // The event filter lets Enter, Tab and loss of focus commit and Escape cancel.
    line->installEventFilter(const_cast<LineEditDelegate*>(this));
    return line;
}

void LineEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    static_cast<QLineEdit*>(editor)->setText(index.data(Qt::DisplayRole).toString());
}

void LineEditDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}
