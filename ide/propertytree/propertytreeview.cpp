#include "morrow/propertytree/propertytreeview.h"

#include "morrow/propertytree/propertyitemdelegate.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

PropertyTreeView::PropertyTreeView(QWidget* parent) : QTreeView(parent) {
    setWindowTitle(tr("Simulator"));
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setItemDelegate(new PropertyItemDelegate(this));
    connect(this, &QTreeView::expanded, this, &PropertyTreeView::fitColumnsLater);
}

void PropertyTreeView::setModel(QAbstractItemModel* model) {
    for (const QMetaObject::Connection& connection : std::as_const(modelConnections_))
        disconnect(connection);
    modelConnections_.clear();
    QTreeView::setModel(model);
    if (model) {
        // A key, a register or a peripheral arrives after the columns were
        // sized (when the view was made or its layout restored): its name
        // must not be cut short.  A changed value only turns its row bold,
        // which the delegate's size hint has made room for already.
        modelConnections_ << connect(model, &QAbstractItemModel::rowsInserted, this, &PropertyTreeView::fitColumnsLater)
                          << connect(model, &QAbstractItemModel::modelReset, this, &PropertyTreeView::fitColumnsLater)
                          << connect(model, &QAbstractItemModel::layoutChanged, this,
                                     &PropertyTreeView::fitColumnsLater)
                          << connect(model, &QAbstractItemModel::headerDataChanged, this,
                                     &PropertyTreeView::fitColumnsLater);
    }
    fitColumnsLater();
}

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

void PropertyTreeView::fitColumnsToTexts() {
    fitPending_ = false;
    QHeaderView* columns = header();
    for (int column = 0; column + 1 < columns->count(); ++column) {
        if (columns->isSectionHidden(column))
            continue;
        const int title = columns->isHidden() ? 0 : columns->sectionSizeHint(column);
        const int needed = std::max(title, sizeHintForColumn(column));
        if (columnWidth(column) < needed)
            setColumnWidth(column, needed);
    }
}

void PropertyTreeView::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitColumnsLater();
}

void PropertyTreeView::fitColumnsLater() {
    // Rows often come one by one: one fit after them all.
    if (fitPending_)
        return;
    fitPending_ = true;
    QMetaObject::invokeMethod(this, &PropertyTreeView::fitColumnsToTexts, Qt::QueuedConnection);
}
