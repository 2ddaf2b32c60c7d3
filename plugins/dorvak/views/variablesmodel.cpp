/*
 * Keeps a two-column tree of program variables (name and value) for debugger views, built from a
 * symbol table and a location resolver. update() runs after a stop: it stores the program counter
 * in pc_, keeps top-level rows whose symbol is still in scope with a fitting type, turns
 * out-of-scope ones into bare rows and adds rows for newly visible symbols. Child rows are built
 * from the type recorded in childTypes_, one level past what is expanded. Values are read lazily:
 * rows are first marked unread, then refreshItem reads each row the view asks for. symbolRows_
 * marks rows that came from the scope; other top-level rows are bare or watch rows.
 */
#include "dorvak/plugin/views/variablesmodel.h"

#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/symbols/symboltypes.h"

#include <QMimeData>

namespace {

// Type names compared with SymbolType::name() to tell aliases, enums and pointers apart.
const QString kAliasType = QStringLiteral("AliasType");
const QString kEnumType = QStringLiteral("EnumType");
const QString kPointerType = QStringLiteral("PointerType");

// How deep a chain of aliases may go before it is taken for a loop.
constexpr int kAliasDepth = 64;

}  // namespace

// The root starts expanded because refreshChildren only refreshes the children of an expanded
// item; without this no top-level value would ever be read.
VariablesModel::VariablesModel(QObject* parent) : PropertyTreeModel(parent) {
    setRoot(tr("Variable"), tr("Value"));
    root()->setExpanded(true);
}

bool VariablesModel::bound() const { return symbols_ && resolver_ && symbols_->rootScope(); }

// Follows resolvedType() for as long as it yields another alias, so an alias of an alias reaches
// the type beneath. A type that resolves to itself, or a chain longer than kAliasDepth, stops the
// walk and returns the last type reached. A null type is returned as it is.
const SymbolType* VariablesModel::resolved(const SymbolType* type) {
    for (int depth = 0; type && depth < kAliasDepth; ++depth) {
        const SymbolType* target = type->resolvedType();
        if (target->name() != kAliasType || target == type)
            return target;
        type = target;
    }
    return type;
}

// Rows are removed from the last one upwards. The bookkeeping sets are cleared with them because
// they are keyed by item pointers that no longer exist. sourceChanged lets a watch proxy put its
// rows back.
void VariablesModel::setSymbols(Symbols* symbols, LocationResolver* resolver) {
    while (rowCount() > 0)
        removeItem(rowCount() - 1, QModelIndex());
    childTypes_.clear();
    extraElements_.clear();
    symbolRows_.clear();
    symbols_ = symbols;
    resolver_ = resolver;
    pcValid_ = false;
    pc_ = 0;
    emit sourceChanged();
}

// ---- rows --------------------------------------------------------------------------------------------

PropertyItemData* VariablesModel::addSymbolRow(const QString& name, const QString& expression, SymbolType* type,
                                               int row, const QModelIndex& parent) {
    // beginGroupAt and endGroup bracket the insertion at row under parent.
    beginGroupAt(row, parent);
    const SymbolType* kind = resolved(type);
    PropertyItemData* item = nullptr;
    // Enum types, found after resolving aliases, get an item with a string list; every other type
    // gets a multi-format item with a bit width.
    if (kind && kind->name() == kEnumType) {
        item = addItem(name, QVariant(), QStringList(), false);
    } else {
        // The width is the size in memory units times the bits per unit, so 4 units of 8 bits give
        // 32; with no type or no resolver it is 0.
        const int width = type && resolver_ ? type->size(resolver_) * resolver_->memoryUnitBits() : 0;
        item = addItem(name, QVariant(), false, width, PropertyMultiFormatItemData::OwnText);
    }
    item->setSymbol(expression);
    // The value stays unread until the next refreshItem on this row.
    item->setValueValid(false);
    // Only types with children are recorded, so expand, fetchMore and typeOf can later build or
    // find the rows below.
    if (type && type->childCount(resolver_) > 0)
        childTypes_.insert(item, type);
    endGroup();
    return item;
}

// Creates the missing child rows of parent from type and descends into children that are already
// expanded. Child expressions build on the parent's. A named child of "s" reads "(s).x". A lone
// unnamed child reads "*(s)" and is shown as "*s". Unnamed children among several read "s[0]",
// "s[1]" and so on. adding_ stays set through the recursion so canFetchMore and fetchMore don't
// start another pass while rows are inserted; only the outermost call clears it.
void VariablesModel::addChildRows(const QModelIndex& parent, SymbolType* type) {
    PropertyItemData* parentItem = itemForIndex(parent);
    if (!type)
        return;
    const bool outermost = !adding_;
    adding_ = true;
    const int count = type->childCount(resolver_);
    const QString lookup = parentItem->symbol().toString();
    for (int i = 0; i < count; ++i) {
        // Rows already present are kept, so expanding again keeps their state and values.
        if (!parentItem->child(i)) {
            const Symbol child = type->child(Location(), i, resolver_);
            QString name, expression;
            if (child.hasName()) {
                name = child.name();
                expression = QStringLiteral("(%1).%2").arg(lookup, child.name());
            } else if (count == 1) {
                name = QLatin1Char('*') + parentItem->name().toString();
                expression = QStringLiteral("*(%1)").arg(lookup);
            } else {
                name = QStringLiteral("[%1]").arg(i);
                expression = lookup + name;
            }
            addSymbolRow(name, expression, child.type(), i, parent);
        }
        PropertyItemData* row = parentItem->child(i);
        // A collapsed row gets its direct children, enough for its expand mark, but nothing
        // deeper.
        if (parentItem->isExpanded() && childTypes_.contains(row))
            addChildRows(indexForItem(row), childTypes_.value(row));
    }
    if (outermost)
        adding_ = false;
}

// The type a name has at pc, or null when the model is unbound or the evaluation throws.
SymbolType* VariablesModel::typeAt(const QString& name, quint32 pc) {
    if (!bound())
        return nullptr;
    try {
        return symbols_->evaluate(name, pc).type();
    } catch (const SymbolException&) {
        return nullptr;
    }
}

// Appends a top-level row for name that is not tied to the scope. It is marked not found until
// refreshItem evaluates it, and the rows below it are built from the name's type at pc_ when it
// has one.
PropertyItemData* VariablesModel::addBareRow(const QString& name) {
    const int row = root()->childCount();
    PropertyItemData* item = addSymbolRow(name, QString(), typeAt(name, pc_), row, QModelIndex());
    item->setSymbolFound(false);
    itemChanged(item);
    addChildRows(indexForItem(item), childTypes_.value(item));
    return item;
}

// Matches against each top-level row's expression, so asking twice for a name returns the same row
// rather than adding a second one.
PropertyItemData* VariablesModel::findOrAddWatchRow(const QString& name) {
    PropertyItemData* root = PropertyTreeModel::root();
    for (int row = 0; row < root->childCount(); ++row)
        if (root->child(row)->symbol().toString() == name)
            return root->child(row);
    return addBareRow(name);
}

// True only for rows that update() added from the scope at the program counter.
bool VariablesModel::isSymbolRow(const QModelIndex& index) const {
    return index.isValid() && symbolRows_.contains(itemForIndex(index));
}

// Drops item and every row below it from the bookkeeping sets. This must run before the rows are
// removed, since the sets hold raw item pointers.
void VariablesModel::forget(PropertyItemData* item) {
    childTypes_.remove(item);
    extraElements_.remove(item);
    symbolRows_.remove(item);
    for (int row = 0; row < item->childCount(); ++row)
        forget(item->child(row));
}

// Removes the one row at row, with its subtree; returns false when parent has no such child.
bool VariablesModel::removeRows(int row, int, const QModelIndex& parent) {
    PropertyItemData* item = itemForIndex(parent)->child(row);
    if (!item)
        return false;
    forget(item);
    return removeItem(row, parent);
}

// ---- after a stop -----------------------------------------------------------------------------------------

void VariablesModel::update() {
    if (!bound())
        return;
    pcValid_ = false;
    pc_ = resolver_->programCounter(&pcValid_);
    // A copy. Names matched by kept rows are taken out of it, so what remains are the symbols that
    // still need rows.
    SymbolMap visible = symbols_->rootScope()->symbolsAt(pc_);

    PropertyItemData* root = PropertyTreeModel::root();
    // Whether a row made with the type `recorded` still fits a name whose
    // type is now `now`: the rows below it were made from its type.
    auto fits = [this](SymbolType* recorded, SymbolType* now) {
        // A recorded type fits only the same type object. A row with no recorded type fits a name
        // that has no type or a childless type. A row made for a name that was a struct no longer
        // fits once that name is an int, and it is rebuilt.
        return recorded ? recorded == now : (!now || now->childCount(resolver_) == 0);
    };
    QList<int> gone;
    QStringList bare;
    for (int row = 0; row < root->childCount(); ++row) {
        PropertyItemData* item = root->child(row);
        const QString name = item->symbol().toString();
        bool remove = false;
        const auto found = visible.constFind(name);
        // A name in scope keeps its row only when that row is a scope row of fitting type. A watch
        // row of the same name is removed, and the name then gets a scope row from visible.
        if (found != visible.cend()) {
            if (symbolRows_.contains(item) && fits(childTypes_.value(item), found.value().type()))
                visible.remove(name);
            else
                remove = true;
        } else if (symbolRows_.contains(item) || !fits(childTypes_.value(item), typeAt(name, pc_))) {
            // A variable gone out of scope, or a watched name whose type
            // changed with the scope: a bare row of the name's type now.
            remove = true;
            bare << name;
        }
        if (remove) {
            forget(item);
            gone << row;
        }
    }
    // Rows are removed from the highest down so the earlier row numbers in gone stay valid.
    for (int i = gone.size() - 1; i >= 0; --i)
        removeItem(gone.at(i), QModelIndex());
    // A variable out of scope keeps a bare row, for the Watch view.
    for (const QString& name : bare)
        addBareRow(name);
    // Symbols left in visible become new scope rows. Invalid ones and names starting with "__" or
    // "!" are skipped.
    for (const Symbol& symbol : std::as_const(visible)) {
        const QString name = symbol.displayName();
        if (!symbol.isValid() || name.startsWith(QLatin1String("__")) || name.startsWith(QLatin1Char('!')))
            continue;
        PropertyItemData* item = addSymbolRow(name, QString(), symbol.type(), root->childCount(), QModelIndex());
        symbolRows_.insert(item);
        addChildRows(indexForItem(item), childTypes_.value(item));
    }
    // Marks every shown value unread without reading it; updateVisibleItems then has the view read
    // only the rows on screen.
    refreshChildren(root, pc_, true);
    emit updateVisibleItems();
}

// With invalidate set, the row is only marked unread and not editable. Otherwise a row already
// read is left alone, so repeated calls while scrolling cost nothing. A hidden value, such as the
// watch placeholder's, is never read.
void VariablesModel::refreshItem(PropertyItemData* item, quint32 pc, bool invalidate) {
    if (!item || item->isValueHidden())
        return;
    if (invalidate) {
        item->setEditable(false);
        item->setValueValid(false);
        itemChanged(item);
        return;
    }
    if (item->isValueValid())
        return;
    item->setValueValid(true);
    // A bare row shows its value when its name evaluates (a watched
    // expression, or a variable back in scope), and says it found nothing
    // otherwise.
    if (item->parent() == root() && !symbolRows_.contains(item))
        item->setSymbolFound(evaluates(item, pc));
    bool editable = false;
    const QVariant value = readValue(item, pc, &editable);
    // The value goes to the last column and the tooltip to the name column.
    PropertyTreeModel::setData(indexForItem(item, columnCount() - 1), value, Qt::EditRole);
    item->setEditable(editable);
    PropertyTreeModel::setData(indexForItem(item, 0), valueToolTip(item, pc), Qt::ToolTipRole);
    itemChanged(item);
}

// Walks the subtree. A child is refreshed only when its parent is expanded, and the walk descends
// only into expanded children. Rows not found, or with hidden values, are skipped together with
// everything below them.
void VariablesModel::refreshChildren(PropertyItemData* item, quint32 pc, bool invalidate) {
    for (int row = 0; row < item->childCount(); ++row) {
        PropertyItemData* child = item->child(row);
        if (!child->isSymbolFound() || child->isValueHidden())
            continue;
        if (item->isExpanded())
            refreshItem(child, pc, invalidate);
        if (child->isExpanded())
            refreshChildren(child, pc, invalidate);
    }
}

// For the whole tree (an invalid parent), values are only invalidated and the view re-reads what
// is on screen. For one row, as after expand or viewNextElement, its children are read at once.
void VariablesModel::updateVariables(const QModelIndex& parent) {
    if (!resolver_)
        return;
    refreshChildren(itemForIndex(parent), pc_, !parent.isValid());
    if (!parent.isValid())
        emit updateVisibleItems();
}

void VariablesModel::updateVariables() { updateVariables(QModelIndex()); }

void VariablesModel::updateSingleVariable(const QModelIndex& index) {
    if (resolver_ && index.isValid())
        refreshItem(itemForIndex(index), pc_, false);
}

// Only the first expansion of a row builds and reads the rows below it. collapse only clears the
// flag, so those rows stay.
void VariablesModel::expand(const QModelIndex& parent) {
    if (!parent.isValid())
        return;
    PropertyItemData* item = itemForIndex(parent);
    const bool wasOpen = item->isExpanded();
    item->setExpanded(true);
    if (wasOpen)
        return;
    // The level below the rows now shown, so that they show their marks.
    addChildRows(indexForItem(item), childTypes_.value(item));
    updateVariables(indexForItem(item));
}

void VariablesModel::collapse(const QModelIndex& parent) {
    if (parent.isValid())
        itemForIndex(parent)->setExpanded(false);
}

// There is nothing to fetch while addChildRows is running, or for a row that has no child rows
// yet.
bool VariablesModel::canFetchMore(const QModelIndex& parent) const {
    return !adding_ && parent.isValid() && itemForIndex(parent)->childCount() > 0;
}

void VariablesModel::fetchMore(const QModelIndex& parent) {
    PropertyItemData* item = itemForIndex(parent);
    if (!adding_ && parent.isValid() && childTypes_.contains(item))
        addChildRows(indexForItem(item), childTypes_.value(item));
}

// ---- values -------------------------------------------------------------------------------------------------

bool VariablesModel::evaluates(PropertyItemData* item, quint32 pc) {
    if (!bound())
        return false;
    try {
        return symbols_->evaluate(item->symbol().toString(), pc).isValid();
    } catch (const SymbolException&) {
        return true;  // it names a symbol; reading it says what is wrong
    }
}

QVariant VariablesModel::readValue(PropertyItemData* item, quint32 pc, bool* editable) {
    *editable = false;
    if (!bound())
        return QStringLiteral("????");
    try {
        const Symbol symbol = symbols_->evaluate(item->symbol().toString(), pc);
        if (!symbol.isValid())
            return QStringLiteral("????");
        *editable = symbol.type()->isWritable();
        const auto* multi = dynamic_cast<PropertyMultiFormatItemData*>(item);
        if (multi && multi->format() != PropertyMultiFormatItemData::OwnText)
            return symbol.value(resolver_, pc);
        const QString text = symbol.valueText(resolver_, pc);
        return text.isEmpty() ? symbol.type()->displayName() : text;
    } catch (const SymbolException& e) {
        return e.message();
    }
}

// Reads "<expression> <location>" for a valid symbol.
QString VariablesModel::valueToolTip(PropertyItemData* item, quint32 pc) {
    if (!bound())
        return QString();
    const QString lookup = item->symbol().toString();
    try {
        const Symbol symbol = symbols_->evaluate(lookup, pc);
        if (!symbol.isValid())
            return QStringLiteral("Error: ") + symbol.displayName();
        return lookup + QLatin1Char(' ') + symbol.location(pc).toString(resolver_);
    } catch (const SymbolException& e) {
        return e.message();
    }
}

// Edits outside the value column pass to the base model. variableChanged is emitted whenever a
// write was tried, even a failed one. The value is read back afterwards so the cell shows what is
// there now. The result is true only when the write succeeded.
bool VariablesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != columnCount() - 1)
        return PropertyTreeModel::setData(index, value, role);
    if (!index.isValid() || !bound())
        return false;
    PropertyItemData* item = itemForIndex(index);
    const QString lookup = item->symbol().toString();
    bool written = false;
    try {
        const Symbol symbol = symbols_->evaluate(lookup, pc_);
        if (!symbol.isValid())
            return false;
        written = symbol.setValue(value, resolver_, pc_);
    } catch (const SymbolException& e) {
        emit writeFailed(e.message());
        return false;
    }
    emit variableChanged();
    if (!written)
        emit writeFailed(tr("Could not write '%1' to %2\n").arg(value.toString(), lookup));
    bool editable = false;
    const QVariant now = readValue(item, pc_, &editable);
    item->setEditable(editable);
    item->setValueValid(true);
    return PropertyTreeModel::setData(index, now, Qt::EditRole) && written;
}

// Offers no formats for a row that isn't multi-format, for an unbound model or for an invalid
// symbol. It also offers none when the value cell holds the type's display name, which readValue
// shows for a value with no text of its own. Otherwise *current gets the row's format and five
// entries are returned.
QList<QPair<QString, int>> VariablesModel::valueFormats(const QModelIndex& index, int* current) {
    FormatList formats;
    const auto* item = dynamic_cast<PropertyMultiFormatItemData*>(itemForIndex(index));
    if (!index.isValid() || !item || !bound())
        return formats;
    try {
        const Symbol symbol = symbols_->evaluate(item->symbol().toString(), pc_);
        if (!symbol.isValid())
            return formats;
        if (current)
            *current = item->format();
        if (item->data(1).toString() == symbol.type()->displayName())
            return formats;
    } catch (const SymbolException&) {
        return formats;
    }
    formats << qMakePair(tr("Auto"), int(PropertyMultiFormatItemData::OwnText))
            << qMakePair(tr("Signed Decimal"), int(PropertyMultiFormatItemData::SignedDecimal))
            << qMakePair(tr("Unsigned Decimal"), int(PropertyMultiFormatItemData::UnsignedDecimal))
            << qMakePair(tr("Hexadecimal"), int(PropertyMultiFormatItemData::Hexadecimal))
            << qMakePair(tr("Binary"), int(PropertyMultiFormatItemData::Binary));
    return formats;
}

void VariablesModel::setFormat(const QModelIndex& index, int code) {
    auto* item = dynamic_cast<PropertyMultiFormatItemData*>(itemForIndex(index));
    if (!index.isValid() || !item)
        return;
    // The value is read again in the new format; the editable flag from that read is discarded.
    item->setFormat(code);
    bool editable = false;
    const QVariant value = readValue(item, pc_, &editable);
    PropertyTreeModel::setData(indexForItem(item, columnCount() - 1), value, Qt::EditRole);
    itemChanged(item);
}

// ---- pointers ---------------------------------------------------------------------------------------------

SymbolType* VariablesModel::typeOf(PropertyItemData* item) {
    // The recorded type when the row has children; otherwise the type of its expression at pc_, or
    // null.
    if (SymbolType* type = childTypes_.value(item))
        return type;
    if (!bound())
        return nullptr;
    try {
        return symbols_->evaluate(item->symbol().toString(), pc_).type();
    } catch (const SymbolException&) {
        return nullptr;
    }
}

bool VariablesModel::isPointer(const QModelIndex& index) const {
    // Only rows with a recorded type count, and that type is resolved one step, through
    // resolvedType().
    const SymbolType* type = childTypes_.value(itemForIndex(index));
    return index.isValid() && type && type->resolvedType()->name() == kPointerType;
}

bool VariablesModel::hasExtraElements(const QModelIndex& index) const {
    return index.isValid() && extraElements_.value(itemForIndex(index)) > 0;
}

// Adds one more child: with n children already, it adds "<name>[n]" for "<expression>[n]", reads
// the new rows and counts the addition in extraElements_. For a row p with one child, the first
// call adds "p[1]". Whatever column the action came from, it works on the row's name column.
void VariablesModel::viewNextElement(const QModelIndex& index) {
    if (!index.isValid())
        return;
    const QModelIndex row = index.sibling(index.row(), 0);
    PropertyItemData* item = itemForIndex(row);
    SymbolType* type = typeOf(item);
    if (!type || resolved(type)->name() != kPointerType)
        return;
    const int n = item->childCount();
    const Symbol element = type->child(Location(), n, resolver_);
    const QString suffix = QStringLiteral("[%1]").arg(n);
    PropertyItemData* added = addSymbolRow(item->name().toString() + suffix, item->symbol().toString() + suffix,
                                           element.type(), n, row);
    addChildRows(indexForItem(added), childTypes_.value(added));
    updateVariables(row);
    extraElements_[item] += 1;
}

// Removes the last child row. The count entry is erased when it reaches zero, so hasExtraElements
// turns false.
void VariablesModel::hideLastElement(const QModelIndex& index) {
    if (!hasExtraElements(index))
        return;
    PropertyItemData* item = itemForIndex(index.sibling(index.row(), 0));
    removeRows(item->childCount() - 1, 1, indexForItem(item));
    if (--extraElements_[item] == 0)
        extraElements_.remove(item);
}

// ---- drag and flags ------------------------------------------------------------------------------------------

QMimeData* VariablesModel::mimeData(const QModelIndexList& indexes) const {
    // One text item holding the expression of the first index given; the caller owns the returned
    // QMimeData.
    if (indexes.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setText(itemForIndex(indexes.first())->symbol().toString());
    return data;
}

QStringList VariablesModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

Qt::DropActions VariablesModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::ItemFlags VariablesModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = PropertyTreeModel::flags(index);
    // Only the name column can be dragged.
    if (index.isValid() && index.column() == 0)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}
