/*
 * Builds and serves a Qt item model over a tree of PropertyItemData objects rooted at root_, which
 * has no index of its own and stands for the invalid parent. Items are added through a stack of
 * groups, groups_: each insert puts the new item under the top entry and pushes that item, addLeaf
 * pops it again at once, addGroup leaves it so later items nest under it until endGroup, and
 * beginGroupAt pushes an existing parent with a row to insert at. Indexes carry the item pointer,
 * so index, parent and itemForIndex map between the two without searching, and edits made through
 * setData reach views by way of itemChanged.
 */
#include "morrow/project/propertytreemodel.h"

PropertyTreeModel::PropertyTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

PropertyTreeModel::~PropertyTreeModel() { delete root_; }

// Replaces the whole tree with a fresh root and resets the group stack to that root alone, so
// building starts again at the top level.
void PropertyTreeModel::setRoot(const QVariant& name, const QVariant& value, const QVariant& extra) {
    // A view that shows the model already must forget the old items.
    beginResetModel();
    delete root_;
    groups_.clear();
    root_ = new PropertyItemData(name, value);
    // With a third value the root gets three columns, with value in column 1 and extra in column
    // 2; headerData returns the root's values as the column labels.
    if (extra.isValid()) {
        root_->setColumnCount(3);
        root_->setData(1, value);
        root_->setData(2, extra);
    }
    // A nextRow of -1 means append after the parent's last child.
    groups_.append({root_, -1});
    endResetModel();
}

// --- Building -------------------------------------------------------------------

template <class Item>
Item* PropertyTreeModel::insert(const QVariant& name, const QVariant& value, bool editable) {
    Group& group = groups_.last();
    PropertyItemData* parentItem = group.item;
    // With a pending row from beginGroupAt the item goes there, clamped to the child count, and
    // the row moves on so the next item follows it: beginGroupAt(5) on a parent with 2 children
    // inserts at 2 (nextRow becomes 6), then at min(6, 3) = 3.
    const int row = group.nextRow >= 0 ? qMin(group.nextRow, parentItem->childCount()) : parentItem->childCount();
    if (group.nextRow >= 0)
        ++group.nextRow;
    // The item is built inside the begin/end pair because its constructor is given the parent and
    // row, so the row must be announced before the item exists.
    beginInsertRows(indexForItem(parentItem), row, row);
    auto* item = new Item(name, value, parentItem, row);
    item->setEditable(editable);
    item->setColumnCount(kColumns);
    // Every new item is pushed as the current group; addLeaf pops it straight away while addGroup
    // leaves it there for children.
    groups_.append({item, -1});
    endInsertRows();
    return item;
}

// Inserts one item and closes its group at once, so the caller's current parent is the same after
// the call as before.
template <class Item>
Item* PropertyTreeModel::addLeaf(const QVariant& name, const QVariant& value, bool editable) {
    Item* item = insert<Item>(name, value, editable);
    endGroup();
    return item;
}

// Overload resolution on the arguments picks the item type: (name, value, true, 0, 99, n) makes an
// integer item, (name, value, true, 32) a long-hex item and (name, value, true, 32, f) a
// multi-format item.
PropertyIntegerItemData* PropertyTreeModel::addItem(const QVariant& name, const QVariant& value, bool editable,
                                                    int minimum, int maximum, int third) {
    auto* item = addLeaf<PropertyIntegerItemData>(name, value, editable);
    item->setParameters(minimum, maximum, third);
    return item;
}

PropertyLongHexItemData* PropertyTreeModel::addItem(const QVariant& name, const QVariant& value, bool editable,
                                                    int bits) {
    auto* item = addLeaf<PropertyLongHexItemData>(name, value, editable);
    item->setWidth(bits);
    return item;
}

PropertyMultiFormatItemData* PropertyTreeModel::addItem(const QVariant& name, const QVariant& value, bool editable,
                                                        int bits, int format) {
    auto* item = addLeaf<PropertyMultiFormatItemData>(name, value, editable);
    item->setParameter(bits);
    item->setFormat(format);
    return item;
}

PropertyFlagsItemData* PropertyTreeModel::addItem(const QVariant& name, const QVariant& value, bool editable,
                                                  const QString& flagNames) {
    auto* item = addLeaf<PropertyFlagsItemData>(name, value, editable);
    item->setFlagNames(flagNames);
    return item;
}

PropertyTextComboItemData* PropertyTreeModel::addItem(const QVariant& name, const QVariant& value,
                                                      const QStringList& options, bool editable) {
    auto* item = addLeaf<PropertyTextComboItemData>(name, value, editable);
    item->setItems(options);
    return item;
}

// The integer combo takes the same arguments as the text-combo overload of addItem, so it is
// reached by its own name.
PropertyIntegerComboItemData* PropertyTreeModel::addIntegerComboItem(const QVariant& name, const QVariant& value,
                                                                     const QStringList& options, bool editable) {
    auto* item = addLeaf<PropertyIntegerComboItemData>(name, value, editable);
    item->setItems(options);
    return item;
}

PropertyListItemData* PropertyTreeModel::addItem(const QVariant& name, const QVariant& value,
                                                 const QStringList& options, const QStringList& keys, bool editable) {
    auto* item = addLeaf<PropertyListItemData>(name, value, editable);
    item->setItems(options, keys);
    return item;
}

PropertyTextItemData* PropertyTreeModel::addItem(const QVariant& name, const QVariant& value, bool editable) {
    return addLeaf<PropertyTextItemData>(name, value, editable);
}

PropertyBoolItemData* PropertyTreeModel::addBoolItem(const QVariant& name, const QVariant& value, bool editable) {
    return addLeaf<PropertyBoolItemData>(name, value, editable);
}

PropertyCustomEditorItemData* PropertyTreeModel::addCustomEditorItem(const QVariant& name, const QVariant& value,
                                                                     bool editable) {
    return addLeaf<PropertyCustomEditorItemData>(name, value, editable);
}

// Leaves the new item on the group stack, so items added next become its children until endGroup
// is called.
PropertyTextItemData* PropertyTreeModel::addGroup(const QVariant& name, const QVariant& value, bool editable) {
    return insert<PropertyTextItemData>(name, value, editable);
}

// Pushes an existing parent (root_ for an invalid index) with a starting row, negative rows
// becoming 0; it must be matched by endGroup.
void PropertyTreeModel::beginGroupAt(int row, const QModelIndex& parent) {
    groups_.append({itemForIndex(parent), qMax(row, 0)});
}

// The bottom entry is never popped, so extra endGroup calls return the current parent and building
// stays at the top level.
PropertyItemData* PropertyTreeModel::endGroup() {
    if (groups_.size() <= 1)
        return currentParent();
    return groups_.takeLast().item;
}

PropertyItemData* PropertyTreeModel::currentParent() const { return groups_.isEmpty() ? nullptr : groups_.last().item; }

// --- Removing -------------------------------------------------------------------

bool PropertyTreeModel::removeItem(int row, const QModelIndex& parent) {
    // An invalid parent maps to root_, so rows here are then top-level rows.
    PropertyItemData* parentItem = itemForIndex(parent);
    if (!parentItem || row < 0 || row >= parentItem->childCount())
        return false;
    // The child pointer is kept so the item is deleted only after endRemoveRows, once views have
    // finished handling the removal.
    beginRemoveRows(parent, row, row);
    PropertyItemData* child = parentItem->child(row);
    parentItem->removeChild(row);
    endRemoveRows();
    delete child;
    return true;
}

void PropertyTreeModel::clear() {
    if (!root_)
        return;
    // Removes row 0 as many times as there were rows, since each removal shifts the remaining rows
    // up.
    for (int rows = root_->childCount(); rows > 0; --rows)
        removeItem(0, QModelIndex());
}

void PropertyTreeModel::itemChanged(PropertyItemData* item) {
    // root_ has no index, so there is nothing to report for it.
    if (!item || item == root_)
        return;
    // Every column of the item's row is reported, from 0 to kColumns - 1.
    emit dataChanged(indexForItem(item, 0), indexForItem(item, kColumns - 1));
}

// --- Indexes --------------------------------------------------------------------

PropertyItemData* PropertyTreeModel::itemForIndex(const QModelIndex& index) const {
    // A valid index carries the item pointer given to createIndex; the invalid index stands for
    // root_.
    if (index.isValid())
        return static_cast<PropertyItemData*>(index.internalPointer());
    return root_;
}

QModelIndex PropertyTreeModel::indexForItem(PropertyItemData* item, int column) const {
    // Null and root_ both map to the invalid index, the parent of top-level rows.
    if (!item || item == root_)
        return QModelIndex();
    return createIndex(item->row(), column, item);
}

QModelIndex PropertyTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0)
        return QModelIndex();
    PropertyItemData* parentItem = itemForIndex(parent);
    // Before setRoot there is no parent item, and a null child from child(row) also gives an
    // invalid index.
    PropertyItemData* child = parentItem ? parentItem->child(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex PropertyTreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid())
        return QModelIndex();
    // For a top-level item the parent is root_, which indexForItem turns into the invalid index.
    PropertyItemData* parentItem = itemForIndex(index)->parent();
    return indexForItem(parentItem, 0);
}

int PropertyTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, so the other columns report none.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    PropertyItemData* parentItem = itemForIndex(parent);
    return parentItem ? parentItem->childCount() : 0;
}

int PropertyTreeModel::columnCount(const QModelIndex&) const { return kColumns; }

QVariant PropertyTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return QVariant();
    const PropertyItemData* item = itemForIndex(index);
    switch (role) {
    // Display and edit roles read the same column data, so an editor starts from the shown text.
    case Qt::DisplayRole:
    case Qt::EditRole: return item->data(index.column());
    case Qt::ToolTipRole: return item->toolTip(index.column());
    case Qt::DecorationRole: return item->decoration(index.column());
    default: return QVariant();
    }
}

bool PropertyTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid())
        return false;
    PropertyItemData* item = itemForIndex(index);
    switch (role) {
    case Qt::EditRole:
        item->setData(index.column(), value);
        // An edit notifies views through itemChanged, which covers every column of the row.
        itemChanged(item);
        return true;
    case Qt::ToolTipRole: item->setToolTip(value); return true;
    case Qt::DecorationRole: item->setDecoration(value); return true;
    default: return false;
    }
}

QVariant PropertyTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Column labels come from the root's values, so there are none before setRoot.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !root_)
        return QVariant();
    return root_->value(section);
}

Qt::ItemFlags PropertyTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the last column of an item marked editable can be edited.
    if (index.column() == kColumns - 1 && itemForIndex(index)->isEditable())
        flags |= Qt::ItemIsEditable;
    return flags;
}

QModelIndex PropertyTreeModel::buddy(const QModelIndex& index) const {
    if (!index.isValid())
        return index;
    // Every column's buddy is column 1 of the same item, so an edit started on another column
    // opens the value column's editor.
    return createIndex(index.row(), 1, index.internalPointer());
}
