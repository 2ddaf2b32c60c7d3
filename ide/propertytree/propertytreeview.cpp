#include "morrow/propertytree/propertytreeview.h"

#include "morrow/propertytree/propertyitemdelegate.h"

#include <QItemSelectionModel>

PropertyTreeView::PropertyTreeView(QWidget* parent) : QTreeView(parent) {
    setWindowTitle(tr("Simulator"));
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setItemDelegate(new PropertyItemDelegate(this));
}

void PropertyTreeView::setModel(QAbstractItemModel* model) { QTreeView::setModel(model); }

void PropertyTreeView::finishEditing() {
    QItemSelectionModel* selection = selectionModel();
    if (!selection)
        return;
    // Leaving the current cell commits and closes the editor of its buddy
    // (the value cell); then the same cell is current again.
    const QModelIndex current = selection->currentIndex();
    selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}
