/*
 * Supplies the editor widgets for the property tree's value column. The delegate looks through any
 * chain of proxy models to find the item behind an index, offers a combo box filled with a
 * text-combo item's options and a line edit for anything else, and moves plain text between the
 * editor and the model through the edit role. The view uses single selection with alternating row
 * colours and installs the delegate for column 1 alone.
 */
#include "morrow/project/propertytreeview.h"

#include "morrow/project/propertytreemodel.h"

#include <QAbstractProxyModel>
#include <QComboBox>
#include <QLineEdit>

namespace {

// The item behind an index of the tree model or of a proxy over it.
const PropertyItemData* itemOf(const QModelIndex& index) {
    QModelIndex source = index;
    // Unwraps each proxy in turn, so an index reaches the tree model's own index however many
    // proxies are stacked.
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model()))
        source = proxy->mapToSource(source);
    const auto* model = qobject_cast<const PropertyTreeModel*>(source.model());
    return model ? model->itemFromIndex(source) : nullptr;
}

}  // namespace

QWidget* PropertyItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    // Other item types, integer combos among them, get a line edit here.
    if (const auto* combo = dynamic_cast<const PropertyTextComboItemData*>(itemOf(index))) {
        auto* editor = new QComboBox(parent);
        editor->addItems(combo->options());
        return editor;
    }
    return new QLineEdit(parent);
}

void PropertyItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setCurrentText(text);
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
}

void PropertyItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        model->setData(index, combo->currentText(), Qt::EditRole);
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        model->setData(index, line->text(), Qt::EditRole);
}

PropertyTreeView::PropertyTreeView(QWidget* parent) : QTreeView(parent) {
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegateForColumn(1, new PropertyItemDelegate(this));
}
