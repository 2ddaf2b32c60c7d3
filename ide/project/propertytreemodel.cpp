#include "morrow/project/propertytreemodel.h"

#include <QCoreApplication>

// ---- items ------------------------------------------------------------------------------------

PropertyItemData::PropertyItemData(const QVariant& name, const QVariant& value) : name_(name), value_(value) {}

PropertyItemData::~PropertyItemData() { qDeleteAll(children_); }

QVariant PropertyItemData::data(int column) const {
    switch (column) {
    case 0: return name_;
    case 1: return noValue_ ? QVariant(QString()) : value_;
    case 2: return extra_;
    default: return QVariant();
    }
}

void PropertyItemData::setExpanded(bool expanded) {
    if (expanded)
        ++expanded_;
    else if (expanded_ > 0)
        --expanded_;
}

int PropertyItemData::row() const {
    return parent_ ? parent_->children_.indexOf(const_cast<PropertyItemData*>(this)) : 0;
}

void PropertyItemData::insertChild(int row, PropertyItemData* child) {
    child->parent_ = this;
    if (row < 0 || row > children_.size())
        row = children_.size();
    children_.insert(row, child);
}

PropertyItemData* PropertyItemData::takeChild(int row) {
    if (row < 0 || row >= children_.size())
        return nullptr;
    PropertyItemData* child = children_.takeAt(row);
    child->parent_ = nullptr;
    return child;
}

PropertyMultiFormatItemData::PropertyMultiFormatItemData(const QVariant& name, const QVariant& value, int bits,
                                                         int format)
    : PropertyItemData(name, value), bits_(bits), format_(format) {}

QVariant PropertyMultiFormatItemData::data(int column) const {
    if (column != 1)
        return PropertyItemData::data(column);
    if (hasNoValue())
        return QString();
    if (!isValueValid())
        return QStringLiteral("????");
    if (!isSymbolFound())
        return QStringLiteral("Error: Symbol '%1' not found").arg(lookupName().toString());
    return formatted(value(), bits_, format_);
}

QString PropertyMultiFormatItemData::formatted(const QVariant& value, int bits, int format) {
    if (format == Auto)
        return value.toString();
    bool ok = false;
    quint64 n = quint64(value.toLongLong(&ok));
    if (!ok)
        n = value.toULongLong(&ok);
    if (!ok)  // a text in place of a number: a message or "????"
        return value.toString();
    const int width = bits > 0 && bits <= 64 ? bits : 32;
    const quint64 mask = width == 64 ? ~quint64(0) : (quint64(1) << width) - 1;
    n &= mask;
    const bool negative = (n >> (width - 1)) & 1;
    const qint64 signedValue = negative ? qint64(n | ~mask) : qint64(n);
    switch (format) {
    case SignedDecimal: return (negative ? QString() : QStringLiteral("+")) + QString::number(signedValue);
    case UnsignedDecimal: return QString::number(n);
    case Fraction: return QString::number(double(signedValue) / double(quint64(1) << (width - 1)), 'g', 7);
    case Hexadecimal:
        return QStringLiteral("0x") +
               QString::number(n, 16).toUpper().rightJustified((width + 3) / 4, QLatin1Char('0'));
    case Binary: return QStringLiteral("0b") + QString::number(n, 2).rightJustified(width, QLatin1Char('0'));
    default: return QCoreApplication::translate("PropertyMultiFormatItemData", "Unsupported format");
    }
}

PropertyTextComboItemData::PropertyTextComboItemData(const QVariant& name, const QVariant& value,
                                                     const QStringList& options)
    : PropertyItemData(name, value), options_(options) {}

// ---- the model -------------------------------------------------------------------------------------

PropertyTreeModel::PropertyTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(new PropertyItemData(QVariant(), QVariant())) {}

PropertyTreeModel::~PropertyTreeModel() { delete root_; }

void PropertyTreeModel::setRoot(const QVariant& name, const QVariant& value, const QVariant& value2) {
    beginResetModel();
    delete root_;
    root_ = new PropertyItemData(name, value);
    root_->setExtraData(value2);
    columns_ = value2.isValid() ? 3 : 2;
    root_->setColumnCount(columns_);
    groups_.clear();
    endResetModel();
}

void PropertyTreeModel::beginGroupAt(int row, const QModelIndex& parent) {
    groups_.append({itemFromIndex(parent), row});
}

PropertyItemData* PropertyTreeModel::currentItem() const { return groups_.isEmpty() ? root_ : groups_.last().item; }

void PropertyTreeModel::insert(PropertyItemData* item) {
    PropertyItemData* group = currentItem();
    int row = group->childCount();
    if (!groups_.isEmpty() && groups_.last().nextRow >= 0 && groups_.last().nextRow <= row)
        row = groups_.last().nextRow++;
    item->setColumnCount(columns_);
    beginInsertRows(indexFromItem(group), row, row);
    group->insertChild(row, item);
    endInsertRows();
    groups_.append({item, -1});
}

void PropertyTreeModel::addItem(const QVariant& name, const QVariant& value, bool editable, int bits, int format) {
    auto* item = new PropertyMultiFormatItemData(name, value, bits, format);
    item->setEditable(editable);
    insert(item);
}

void PropertyTreeModel::addItem(const QVariant& name, const QVariant& value, const QStringList& options,
                                bool editable) {
    auto* item = new PropertyTextComboItemData(name, value, options);
    item->setEditable(editable);
    insert(item);
}

void PropertyTreeModel::endGroup() {
    if (!groups_.isEmpty())
        groups_.removeLast();
}

bool PropertyTreeModel::removeItem(int row, const QModelIndex& parent) {
    PropertyItemData* item = itemFromIndex(parent);
    if (row < 0 || row >= item->childCount())
        return false;
    beginRemoveRows(parent, row, row);
    PropertyItemData* gone = item->takeChild(row);
    // A group that goes with the row stops being one.
    for (int i = groups_.size() - 1; i >= 0; --i) {
        for (PropertyItemData* at = groups_[i].item; at; at = at->parent()) {
            if (at == gone) {
                groups_.removeAt(i);
                break;
            }
        }
    }
    delete gone;
    endRemoveRows();
    return true;
}

void PropertyTreeModel::itemChanged(PropertyItemData* item) {
    if (!item || item == root_)
        return;
    emit dataChanged(indexFromItem(item, 0), indexFromItem(item, columns_ - 1));
}

PropertyItemData* PropertyTreeModel::itemFromIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return root_;
    return static_cast<PropertyItemData*>(index.internalPointer());
}

QModelIndex PropertyTreeModel::indexFromItem(PropertyItemData* item, int column) const {
    if (!item || item == root_ || !item->parent())
        return QModelIndex();
    return createIndex(item->row(), column, item);
}

QModelIndex PropertyTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= columns_ || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    PropertyItemData* child = itemFromIndex(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex PropertyTreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid())
        return QModelIndex();
    return indexFromItem(itemFromIndex(index)->parent(), 0);
}

int PropertyTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemFromIndex(parent)->childCount();
}

int PropertyTreeModel::columnCount(const QModelIndex&) const { return columns_; }

QVariant PropertyTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return QVariant();
    const PropertyItemData* item = itemFromIndex(index);
    switch (role) {
    case Qt::DisplayRole: return item->data(index.column());
    case Qt::EditRole:
        switch (index.column()) {
        case 0: return item->name();
        case 1: return item->value();
        default: return item->extraData();
        }
    case Qt::ToolTipRole: return item->toolTip();
    case Qt::DecorationRole: return index.column() == 0 ? item->decoration() : QVariant();
    default: return QVariant();
    }
}

bool PropertyTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid())
        return false;
    PropertyItemData* item = itemFromIndex(index);
    switch (role) {
    case Qt::EditRole:
        if (index.column() == 0)
            item->setName(value);
        else if (index.column() == 1)
            item->setValue(value);
        else
            item->setExtraData(value);
        break;
    case Qt::ToolTipRole: item->setToolTip(value); break;
    case Qt::DecorationRole: item->setDecoration(value); break;
    default: return false;
    }
    itemChanged(item);
    return true;
}

QVariant PropertyTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0: return root_->name();
    case 1: return root_->value();
    case 2: return root_->extraData();
    default: return QVariant();
    }
}

Qt::ItemFlags PropertyTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 1 && itemFromIndex(index)->isEditable())
        flags |= Qt::ItemIsEditable;
    return flags;
}
