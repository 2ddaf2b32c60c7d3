/*
 * Shows a chip's peripheral registers in a property tree and reads and writes them through an
 * IMemory. PeripheralParser builds the register list, and PeripheralModel turns it into items,
 * grouped when there is more than one peripheral. PeripheralHelper maps each register onto a
 * memory region and splits it into parts of that region's access width. Reads go through
 * updateAux, which merges the parts into the item's value. Edits go through setData, which splits
 * the value, writes each part and reads the register back. PeripheralWidget owns the model,
 * refreshes it when shown and offers read and format actions from a context menu.
 */
#include "morrow/debugger/peripheralwidget.h"

#include "morrow/debugger/registerformats.h"
#include "morrow/shell/applicationhooks.h"
#include "prompter/prompter.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPixmap>

namespace {

// Rounds up: ceilDiv(12, 8) is 2 and ceilDiv(16, 8) is 2.
int ceilDiv(int a, int b) { return b == 1 ? a : (a + b - 1) / b; }

// A register is accessed in its region's narrowest mode.
int regionMode(const MemoryRegion& region) { return defaultAccessMode(region); }

// Bytes moved per access. The 24-bit mode is 3 bytes, and any other unlisted mode counts as 1.
int bytesPerUnit(int mode) {
    switch (mode) {
    case AccessWord16: return 2;
    case AccessWord32: return 4;
    case AccessWord24: return 3;
    default: return 1;
    }
}

// Shifting a 32-bit value by 32 is undefined, so 32 bits or more map to all ones; 16 bits give
// 0xFFFF.
quint32 unitMask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

// --- PeripheralHelper ----------------------------------------------------------

PeripheralHelper::~PeripheralHelper() { setMemory(nullptr); }

// The new reference is taken before the old one is released, so setting the same memory again
// keeps it alive.
void PeripheralHelper::setMemory(IMemory* memory) {
    if (memory)
        memory->addRef();
    if (memory_)
        memory_->release();
    memory_ = memory;
}

bool PeripheralHelper::regionOf(const PeripheralRegister& reg, MemoryRegion& found) const {
    if (!memory_)
        return false;
    const QList<MemoryRegion> regions = memory_->memoryRegions();
    const quint32 address = quint32(reg.address);
    for (const MemoryRegion& region : regions) {
        // With a single region its space is not compared, only the inclusive address range.
        // Addresses compare unsigned, so values above 0x7FFFFFFF stay in order.
        if ((region.space == reg.region || regions.size() == 1) && quint32(region.lowAddress) <= address &&
            address <= quint32(region.highAddress)) {
            found = region;
            return true;
        }
    }
    return false;
}

int PeripheralHelper::units(const PeripheralRegister& reg) const {
    // Register bytes divided by access bytes, rounded up: a 32-bit register in a 16-bit region is
    // 2 units. With no matching region the access size is 1, giving 4 units.
    return ceilDiv(ceilDiv(reg.width, 8), accessMode(reg));
}

int PeripheralHelper::partAddress(const PeripheralRegister& reg, const MemoryRegion& region, int part) const {
    const int mode = regionMode(region);
    const int count = ceilDiv(ceilDiv(reg.width, 8), bytesPerUnit(mode));
    // Part 0 is the least significant unit, and on a big-endian region it sits at the highest
    // position. For a 2-unit register, part 0 is at position 1 and part 1 at position 0, each
    // position stepping by memoryCellUnits for the mode.
    const int position = region.bigEndian ? count - part - 1 : part;
    return int(quint32(reg.address) + quint32(position) * memoryCellUnits(region, mode));
}

int PeripheralHelper::readRegister(const PeripheralRegister& reg, quint32* value, int part) const {
    // The checks run in order: no memory, null output, unreadable register, then no region holding
    // the address, each with its own status.
    if (!memory_)
        return MemoryFailed;
    if (!value)
        return MemoryBadPointer;
    if (!reg.readable)
        return MemoryFailed;
    MemoryRegion region;
    if (!regionOf(reg, region))
        return MemoryNoMemory;
    return memory_->readMemory(region.space, regionMode(region), unsigned(partAddress(reg, region, part)), value);
}

int PeripheralHelper::writeRegister(const PeripheralRegister& reg, quint32 value, int part) const {
    if (!memory_ || !reg.writable)
        return MemoryFailed;
    MemoryRegion region;
    if (!regionOf(reg, region))
        return MemoryNoMemory;
    // A read-only region refuses the write before the memory is touched.
    if (region.readOnly)
        return MemoryReadOnly;
    return memory_->writeMemory(region.space, regionMode(region), unsigned(partAddress(reg, region, part)), value, 0);
}

QString PeripheralHelper::regionName(const PeripheralRegister& reg) const {
    if (!memory_)
        return QString();
    const QList<MemoryRegion> regions = memory_->memoryRegions();
    // A name is shown only when there is more than one region; with one region the tooltip omits
    // it.
    if (regions.size() == 1)
        return QString();
    for (const MemoryRegion& region : regions)
        if (region.space == reg.region)
            return region.name;
    return QStringLiteral("Region not found");
}

int PeripheralHelper::accessMode(const PeripheralRegister& reg) const {
    MemoryRegion region;
    // Falls back to single-byte access when the register lies in no known region.
    return regionOf(reg, region) ? bytesPerUnit(regionMode(region)) : 1;
}

// --- PeripheralModel -----------------------------------------------------------

PeripheralModel::PeripheralModel(QObject* parent) : PropertyTreeModel(parent), parser_(new PeripheralParser(this)) {
    // Parser warnings surface through the model's own output signal.
    connect(parser_, &PeripheralParser::output, this, &PeripheralModel::output);
    setRoot(tr("Peripheral Register"), tr("Value"));
}

PeripheralModel::~PeripheralModel() { setSources(nullptr, nullptr); }

void PeripheralModel::setSources(IPeripherals* peripherals, IMemory* memory) {
    // The reset empties the cached register list, so populate parses the new description instead
    // of reusing the old.
    beginResetModel();
    peripherals_.clear();
    endResetModel();
    clear();
    // New references are taken before the old ones are released; the helper and the parser each
    // keep their own.
    if (peripherals)
        peripherals->addRef();
    if (memory)
        memory->addRef();
    if (peripheralsSource_)
        peripheralsSource_->release();
    if (memory_)
        memory_->release();
    peripheralsSource_ = peripherals;
    memory_ = memory;
    helper_.setMemory(memory);
    parser_->setSources(peripheralsSource_, memory_);
    // Memory may be null here. Region names then resolve to 0 and the helper finds no regions, so
    // reads fail.
    if (peripheralsSource_)
        populate();
}

void PeripheralModel::repopulate() {
    beginResetModel();
    peripherals_.clear();
    endResetModel();
    clear();
    // Unlike setSources, rebuilding requires both sources, and the cleared cache forces a fresh
    // parse.
    if (peripheralsSource_ && memory_)
        populate();
}

void PeripheralModel::populate() {
    // The parse runs only when nothing is cached; if it fails, the tree stays empty.
    if (peripherals_.isEmpty()) {
        if (!parser_->parse(peripherals_))
            return;
    }
    // With one peripheral its registers sit at the top level. With more, each peripheral gets a
    // group named after it, which findRegisterFromItem relies on.
    grouped_ = peripherals_.size() > 1;
    for (const PeripheralInfo& peripheral : std::as_const(peripherals_)) {
        if (grouped_) {
            PropertyItemData* group = addGroup(peripheral.name, QString(), false);
            if (!peripheral.tooltip.isEmpty())
                group->setToolTip(peripheral.tooltip);
        }
        for (const PeripheralRegister& reg : peripheral.registers) {
            PropertyItemData* item = nullptr;
            // Flags take precedence over width. Registers wider than 32 bits are held as zeroed
            // byte arrays of ceil(width/8) bytes, for example 9 bytes for 72 bits.
            if (!reg.flags.isEmpty())
                item = addItem(reg.name, 0u, reg.writable, reg.flags);
            else if (reg.width <= 32)
                item = addItem(reg.name, 0u, reg.writable, reg.width, displayFormatOfBit(reg.defaultFormat));
            else
                item = addItem(reg.name, QByteArray(ceilDiv(reg.width, 8), '\0'), reg.writable, reg.width);
            // Registers marked to avoid reads are never read automatically, and they start with an
            // invalid value and a stop icon.
            if (reg.avoidRead) {
                item->setNoAutoRead(true);
                item->setValueValid(false);
                item->setDecoration(morrow::loadPixmap(QStringLiteral("stopicon.png")));
            }
            const int units = helper_.units(reg);
            QString where = QStringLiteral("Address: 0x") + QString::number(quint32(reg.address), 16).toUpper();
            // The range ends one address per extra unit: address 0x40000010 with 2 units gives
            // "0x40000010 to 0x40000011".
            if (units > 1)
                where += QStringLiteral(" to 0x") +
                         QString::number(quint32(reg.address) + quint32(units - 1), 16).toUpper();
            if (const QString region = helper_.regionName(reg); !region.isEmpty())
                where += QStringLiteral(" of ") + region;
            item->setToolTip(reg.tooltip.isEmpty() ? where
                                                   : reg.tooltip + QStringLiteral(" (") + where + QLatin1Char(')'));
        }
        if (grouped_)
            endGroup();
    }
}

bool PeripheralModel::findRegisterFromItem(PropertyItemData* item, PeripheralRegister& found) const {
    if (!item || item == root())
        return false;
    const QString name = item->name().toString();
    // Items directly under the root have no group; nested items take their parent's name.
    const QString group = item->parent() && item->parent() != root() ? item->parent()->name().toString() : QString();
    for (const PeripheralInfo& peripheral : peripherals_) {
        // Matching is by name within the group, first match winning, so duplicate register names
        // in one peripheral all resolve to the first.
        if (grouped_ && peripheral.name != group)
            continue;
        for (const PeripheralRegister& reg : peripheral.registers) {
            if (reg.name == name) {
                found = reg;
                return true;
            }
        }
    }
    return false;
}

void PeripheralModel::updateItems(PropertyItemData* item) {
    // Leaves are registers and are read unless marked no-auto-read, while groups and the root
    // recurse. A root without children reads nothing.
    if (item != root() && item->childCount() == 0) {
        if (!item->noAutoRead())
            updateAux(item);
        return;
    }
    for (int i = 0; i < item->childCount(); ++i)
        updateItems(item->child(i));
}

void PeripheralModel::updateAll() { updateItems(root()); }

void PeripheralModel::updateAux(PropertyItemData* item) {
    PeripheralRegister reg;
    if (!findRegisterFromItem(item, reg)) {
        qWarning("Peripherals: findRegisterFromItem not found in updateAux");
        if (item)
            item->setValueValid(false);
        return;
    }
    const int bytes = helper_.accessMode(reg);
    const int bits = 8 * bytes;
    bool valid = true;
    QVariant value;
    // Long values are assembled byte by byte, little-endian within each part. A 64-bit register
    // with 2-byte access reads 4 parts, and part 1's low byte lands at index 2.
    if (item->isLongHex()) {
        const int count = ceilDiv(static_cast<PropertyLongHexItemData*>(item)->width(), 8);
        QByteArray array(count, '\0');
        for (int part = 0; part < ceilDiv(count, bytes); ++part) {
            quint32 v = 0;
            if (helper_.readRegister(reg, &v, part) != MemoryOk)
                valid = false;
            for (int b = 0; b < bytes && part * bytes + b < count; ++b)
                array[part * bytes + b] = char((v >> (8 * b)) & 0xFF);
        }
        value = array;
    } else {
        quint32 whole = 0;
        const int units = helper_.units(reg);
        for (int part = 0; part < units; ++part) {
            quint32 v = 0;
            if (helper_.readRegister(reg, &v, part) != MemoryOk)
                valid = false;
            // Parts beyond bit 31 are dropped. A 32-bit register with 16-bit access becomes (v0 &
            // 0xFFFF) | (v1 & 0xFFFF) << 16.
            if (part * bits < 32)
                whole |= (v & unitMask(bits)) << (part * bits);
        }
        value = whole;
    }
    // The base setData is called directly, so storing a read value does not go through this
    // class's override and write it back to memory.
    PropertyTreeModel::setData(indexForItem(item, 1), value, Qt::EditRole);
    item->setValueValid(valid);
}

void PeripheralModel::readIndex(const QModelIndex& index) { updateAux(itemForIndex(index)); }

FormatChoices PeripheralModel::formatsFor(const QModelIndex& index, int* current) const {
    PropertyItemData* item = itemForIndex(index);
    PeripheralRegister reg;
    // Only multi-format items that map to a register offer choices, taken from the register's
    // supported formats.
    if (!index.isValid() || !item->isMultiFormat() || !findRegisterFromItem(item, reg))
        return {};
    const FormatChoices formats = formatChoices(reg.supportedFormats);
    if (current)
        *current = static_cast<PropertyMultiFormatItemData*>(item)->format();
    return formats;
}

void PeripheralModel::setFormat(const QModelIndex& index, int format) {
    PropertyItemData* item = itemForIndex(index);
    if (!index.isValid() || !item->isMultiFormat())
        return;
    // Changes only how the value is shown; memory is not touched.
    static_cast<PropertyMultiFormatItemData*>(item)->setFormat(format);
    emit dataChanged(index, index);
}

bool PeripheralModel::setData(const QModelIndex& index, const QVariant& value, int) {
    PropertyItemData* item = itemForIndex(index);
    PeripheralRegister reg;
    if (!index.isValid() || !findRegisterFromItem(item, reg)) {
        qWarning("Peripherals: findRegisterFromItem did not find register in setData");
        // An unknown register makes the edit a no-op that still reports success.
        return true;
    }
    // For a register marked to avoid writes, declining the confirmation rejects the edit.
    if (reg.avoidWrite &&
        prompter::warning(morrow::mainWindow(), QStringLiteral("Morrow"),
                          tr("This peripheral register has been marked to avoid writes. Are you sure you want to "
                             "write to this register?"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return false;
    const int bytes = helper_.accessMode(reg);
    const int bits = 8 * bytes;
    if (item->isLongHex()) {
        const int count = ceilDiv(static_cast<PropertyLongHexItemData*>(item)->width(), 8);
        // The edited bytes are cut or zero-padded to the register's byte count.
        QByteArray array = value.toByteArray().left(count);
        array.append(QByteArray(count - array.size(), '\0'));
        quint32 word = 0;
        int part = 0;
        for (int i = 0; i < count; ++i) {
            word |= quint32(quint8(array.at(i))) << (8 * (i % bytes));
            // A part is written when it is full or at the last byte. With 3 bytes and 2-byte
            // access, bytes 0 and 1 form part 0, and byte 2 alone forms part 1.
            if (i % bytes == bytes - 1 || bytes == 1 || i == count - 1) {
                helper_.writeRegister(reg, word, part++);
                word = 0;
            }
        }
    } else {
        const quint32 v = value.toUInt();
        const int units = helper_.units(reg);
        // Each unit gets its slice of the value, and units past bit 31 are written as 0. Write
        // statuses are not checked.
        for (int part = 0; part < units; ++part)
            helper_.writeRegister(reg, part * bits < 32 ? (v >> (part * bits)) & unitMask(bits) : 0, part);
    }
    // The value is marked stale and read back, so the tree shows what memory now holds rather than
    // what was typed.
    item->setValueValid(false);
    if (!item->noAutoRead())
        updateAux(item);
    emit memoryChanged();
    return true;
}

// --- PeripheralWidget ----------------------------------------------------------

PeripheralWidget::PeripheralWidget(QWidget* parent, const QString& name)
    : PropertyTreeView(parent), model_(new PeripheralModel(parent)) {
    if (!name.isEmpty())
        setObjectName(name);
    connect(model_, &PeripheralModel::output, this, &PeripheralWidget::output);
    connect(model_, &PeripheralModel::memoryChanged, this, &PeripheralWidget::memoryChanged);
    setModel(model_);
}

PeripheralWidget::~PeripheralWidget() {
    // The model is parented to the widget's parent, not to this widget. Detaching it first keeps
    // the view out of the model reset that setSources triggers.
    setModel(nullptr);
    // The interfaces go now; the model itself when the event loop runs.
    model_->setSources(nullptr, nullptr);
    model_->setParent(nullptr);
    model_->deleteLater();
}

void PeripheralWidget::spanGroups() {
    // Top-level rows with no value text span both columns; when grouped, these are the group rows.
    for (int row = 0; row < model_->rowCount(); ++row)
        setFirstColumnSpanned(row, QModelIndex(), model_->index(row, 1).data().toString().isEmpty());
}

void PeripheralWidget::setSources(IPeripherals* peripherals, IMemory* memory) {
    model_->setSources(peripherals, memory);
    spanGroups();
}

void PeripheralWidget::update() { model_->updateAll(); }

void PeripheralWidget::repopulate() {
    model_->repopulate();
    spanGroups();
}

void PeripheralWidget::showEvent(QShowEvent* event) {
    PropertyTreeView::showEvent(event);
    // Values are refreshed each time the widget becomes visible.
    update();
}

QMenu* PeripheralWidget::contextMenuFor(const QModelIndex& index) {
    // A menu is built only for the value column of a real item.
    if (!index.isValid() || index.column() != 1 || !model_->itemForIndex(index))
        return nullptr;
    auto* menu = new QMenu(this);
    // A persistent index follows the row through model changes while the menu is open, and it
    // turns invalid if the row goes away.
    const QPersistentModelIndex cell(index);
    menu->addAction(tr("&Read"), this, [this, cell] {
        if (cell.isValid())
            model_->readIndex(cell);
    });
    menu->addAction(tr("Refresh &All"), this, &PeripheralWidget::update);
    int current = -1;
    const FormatChoices formats = model_->formatsFor(index, &current);
    addFormatActions(menu, formats, current, [this, cell](int format) {
        if (cell.isValid())
            model_->setFormat(cell, format);
    });
    return menu;
}

void PeripheralWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenuFor(indexAt(event->pos()));
    if (!menu)
        return;
    // exec blocks until the menu closes, after which the menu is deleted.
    menu->exec(event->globalPos());
    delete menu;
}
