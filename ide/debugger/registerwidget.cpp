/*
 * Shows a target's registers as a two-column tree of name and value, and writes edits back to the
 * target. RegisterModel holds one counted reference to an IRegisters and builds a row for each
 * register it lists, under optional group headings. refresh reads the values of leaf rows only.
 * setData writes a value, reads it back and emits registerChanged. RegisterWidget owns the model,
 * rereads every value when shown or from its context menu, and offers display formats for
 * multi-format rows.
 */
#include "morrow/debugger/registerwidget.h"

#include "morrow/debugger/registerformats.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace {

// Rounds a bit width up to whole bytes: 56 bits gives (56 + 7) / 8 = 7, and 24 gives 3.
int byteCount(int bits) { return (bits + 7) / 8; }

}  // namespace

// --- RegisterModel -------------------------------------------------------------

RegisterModel::RegisterModel(QObject* parent) : PropertyTreeModel(parent) { setRoot(tr("Register"), tr("Value")); }

// Gives back the one reference that setRegisters took.
RegisterModel::~RegisterModel() {
    if (registers_)
        registers_->release();
}

// Each call rebuilds the tree from scratch and swaps the held reference. A null pointer leaves
// only the column headings.
void RegisterModel::setRegisters(IRegisters* registers) {
    setRoot(tr("Register"), tr("Value"));
    groups_.clear();
    if (registers_)
        registers_->release();
    registers_ = registers;
    if (!registers_)
        return;
    // Values are not read here; every row starts at zero until refresh runs.
    registers_->addRef();
    const QList<RegisterDescription> list = registers_->registers();
    for (int i = 0; i < list.size(); ++i) {
        const RegisterDescription& description = list.at(i);
        const bool grouped = !description.group.isEmpty();
        bool opened = false;
        // A heading is opened only the first time its group name appears, and opened records that
        // this register started it.
        if (grouped && !groups_.contains(description.group)) {
            addGroup(description.group, QString(), false);
            groups_.insert(description.group);
            opened = true;
        }
        // A register with flag names gets a flag row. One of up to 32 bits gets a number row in
        // its default format. A wider one gets a byte-array row of byteCount bytes: 56 bits gives
        // 7 zero bytes.
        if (!description.flagNames.isEmpty())
            addItem(description.name, 0u, true, description.flagNames);
        else if (description.width <= 32)
            addItem(description.name, 0u, true, description.width, displayFormatOfBit(description.defaultFormat));
        else
            addItem(description.name, QByteArray(byteCount(description.width), '\0'), true, description.width);
        // A group's heading closes after its last register; a register whose
        // group was headed earlier in the list stays at the top level.
        if (opened || (grouped && currentParent()->name().toString() == description.group)) {
            // The heading closes when the list ends or the next register's group differs. With
            // dspRegisters, AX0 stays top-level, MR opens "Accumulators", and the heading closes
            // after MR0 because it is the last register.
            if (i + 1 == list.size() || list.at(i + 1).group != description.group)
                endGroup();
        }
    }
}

// Walks the tree recursively and reads only leaves. Root and any row with children just recurse
// into their children.
void RegisterModel::refresh(PropertyItemData* item) {
    if (!item)
        return;
    if (item == root() || item->childCount() > 0) {
        for (int i = 0; i < item->childCount(); ++i)
            refresh(item->child(i));
        return;
    }
    const QString name = item->name().toString();
    bool valid = true;
    QVariant value;
    // Wide values are read in 32-bit parts, low bytes first within each part, and part 0 holds the
    // lowest bytes. A 56-bit register has 7 bytes, so (7 + 3) / 4 = 2 parts, and part 1 fills
    // bytes 4 to 6.
    if (item->isLongHex()) {
        const int bytes = byteCount(static_cast<PropertyLongHexItemData*>(item)->width());
        QByteArray array(bytes, '\0');
        // A failed part stops the loop and marks the row invalid, but the bytes read so far are
        // still stored. With no registers object the loop never runs, so the row shows zeros and
        // stays valid.
        for (int part = 0; registers_ && valid && part < (bytes + 3) / 4; ++part) {
            quint32 word = 0;
            valid = registers_->readRegister(name, &word, part) == RegisterOk;
            for (int b = 0; valid && b < 4 && 4 * part + b < bytes; ++b)
                array[4 * part + b] = char((word >> (8 * b)) & 0xFF);
        }
        value = array;
    } else {
        quint32 word = 0;
        if (registers_ && registers_->readRegister(name, &word, 0) != RegisterOk) {
            valid = false;
            word = 0;
        }
        value = word;
    }
    // Calls the base class setData explicitly, because this class's own setData writes to the
    // target and then calls refresh, which would loop back here.
    PropertyTreeModel::setData(indexForItem(item, 1), value, Qt::EditRole);
    item->setValueValid(valid);
}

// The role is ignored. The shown value comes from the target: the row is marked invalid and
// refresh reads the register back. Write statuses are not checked, and the result is true even
// with no registers object.
bool RegisterModel::setData(const QModelIndex& index, const QVariant& value, int) {
    PropertyItemData* item = itemForIndex(index);
    if (!index.isValid() || !item)
        return false;
    const QString name = item->name().toString();
    if (registers_) {
        if (item->isLongHex()) {
            QByteArray bytes = value.toByteArray();
            const int count = byteCount(static_cast<PropertyLongHexItemData*>(item)->width());
            // A short array is zero-padded to the register's full byte count before it is split.
            if (bytes.size() < count)
                bytes.append(QByteArray(count - bytes.size(), '\0'));
            quint32 word = 0;
            int part = 0;
            // Bytes are packed little-endian into 32-bit words, and each full word or the final
            // partial word goes out as the next part. For 7 bytes, bytes 0 to 3 form part 0 and
            // bytes 4 to 6 form part 1.
            for (int i = 0; i < bytes.size(); ++i) {
                word |= quint32(quint8(bytes.at(i))) << (8 * (i % 4));
                if (i % 4 == 3 || i + 1 == bytes.size()) {
                    registers_->writeRegister(name, word, part++);
                    word = 0;
                }
            }
        } else {
            registers_->writeRegister(name, value.toUInt(), 0);
        }
    }
    item->setValueValid(false);
    refresh(item);
    emit registerChanged();
    return true;
}

// Returns no choices unless the row is multi-format and registers are set. The supported-format
// mask comes from the description whose name matches the row, and current is written only when
// such a description is found.
FormatChoices RegisterModel::formatsFor(const QModelIndex& index, int* current) const {
    PropertyItemData* item = itemForIndex(index);
    if (!index.isValid() || !item || !item->isMultiFormat() || !registers_)
        return {};
    const QString name = item->name().toString();
    const QList<RegisterDescription> list = registers_->registers();
    const auto found = std::find_if(list.cbegin(), list.cend(),
                                    [&](const RegisterDescription& d) { return d.name == name; });
    if (found == list.cend())
        return {};
    if (current)
        *current = static_cast<PropertyMultiFormatItemData*>(item)->format();
    return formatChoices(found->formats);
}

// --- RegisterWidget ------------------------------------------------------------

RegisterWidget::RegisterWidget(QWidget* parent, const QString& name)
    : PropertyTreeView(parent), model_(new RegisterModel(parent)) {
    // An empty name keeps the default object name.
    if (!name.isEmpty())
        setObjectName(name);
    // Forwards the model's signal as the widget's own.
    connect(model_, &RegisterModel::registerChanged, this, &RegisterWidget::registerChanged);
    setModel(model_);
}

RegisterWidget::~RegisterWidget() {
    // Detaches the model from the view before deleting it, so the view never holds a deleted
    // model.
    setModel(nullptr);
    delete model_;
}

void RegisterWidget::setRegisters(IRegisters* registers) {
    model_->setRegisters(registers);
    // Group headings are added with an empty value. Any top-level row whose value text is empty is
    // treated as a heading and spans both columns.
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->index(row, 1).data().toString().isEmpty())
            setFirstColumnSpanned(row, QModelIndex(), true);
}

// Rereads every leaf value from the target.
void RegisterWidget::update() { model_->refresh(model_->root()); }

void RegisterWidget::showEvent(QShowEvent* event) {
    PropertyTreeView::showEvent(event);
    // Values are reread each time the widget becomes visible, after the base class has handled the
    // event.
    update();
}

QMenu* RegisterWidget::contextMenuFor(const QModelIndex& index) {
    // A menu is built only for the value column. The caller owns the returned menu.
    if (!index.isValid() || index.column() != 1)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->addAction(tr("Refresh &All"), this, &RegisterWidget::update);
    int current = -1;
    const FormatChoices formats = model_->formatsFor(index, &current);
    // A persistent index follows the cell across model changes. If the row is gone when a format
    // is chosen, the choice is dropped.
    const QPersistentModelIndex cell(index);
    addFormatActions(menu, formats, current, [this, cell](int format) {
        if (!cell.isValid())
            return;
        static_cast<PropertyMultiFormatItemData*>(model_->itemForIndex(cell))->setFormat(format);
        // Signals only this cell so the view redraws it in the new format; the value is not reread
        // from the target.
        emit model_->dataChanged(cell, cell);
    });
    return menu;
}

void RegisterWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenuFor(indexAt(event->pos()));
    if (!menu)
        return;
    // exec blocks until the menu closes, and the menu is deleted afterwards.
    menu->exec(event->globalPos());
    delete menu;
}
