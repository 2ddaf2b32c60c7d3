// The peripheral view: the chip's peripheral registers as a name/value tree,
// read from and written to the processor's memory, each register in the
// number format the user picks.
#pragma once

#include "morrow/debugger/registerformats.h"

#include "morrow/debugger/peripheralparser.h"
#include "morrow/project/propertytreemodel.h"
#include "morrow/propertytree/propertytreeview.h"

#include <QPair>

class QMenu;

// A peripheral register's memory accesses through IMemory: one access unit
// (a part) at a time, in the first region that holds the register.
class PeripheralHelper {
public:
    PeripheralHelper() = default;
    virtual ~PeripheralHelper();
    PeripheralHelper(const PeripheralHelper&) = delete;
    PeripheralHelper& operator=(const PeripheralHelper&) = delete;

    void setMemory(IMemory* memory);
    // IMemory statuses: 0 success, 1 bad pointer, 2 no memory there,
    // 4 read-only, 5 failed or not possible.
    int readRegister(const PeripheralRegister& reg, quint32* value, int part) const;
    int writeRegister(const PeripheralRegister& reg, quint32 value, int part) const;
    // The region's name for display (empty when there is only one region).
    QString regionName(const PeripheralRegister& reg) const;
    // Bytes in one access unit of the register's region (1 to 4).
    int accessMode(const PeripheralRegister& reg) const;
    // Access units the register takes.
    int units(const PeripheralRegister& reg) const;

private:
    // The first region holding the register, or false.
    bool regionOf(const PeripheralRegister& reg, MemoryRegion& found) const;
    int partAddress(const PeripheralRegister& reg, const MemoryRegion& region, int part) const;

    IMemory* memory_ = nullptr;
};

class PeripheralModel : public PropertyTreeModel {
    Q_OBJECT
public:
    explicit PeripheralModel(QObject* parent = nullptr);
    ~PeripheralModel() override;

    void setSources(IPeripherals* peripherals, IMemory* memory);
    void repopulate();
    void updateAll();
    // Reads one register item now, avoided or not.
    void updateAux(PropertyItemData* item);
    void readIndex(const QModelIndex& index);
    FormatChoices formatsFor(const QModelIndex& index, int* current) const;
    void setFormat(const QModelIndex& index, int format);
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    bool isGrouped() const { return grouped_; }
    const QList<PeripheralInfo>& peripherals() const { return peripherals_; }
    const PeripheralHelper& helper() const { return helper_; }

signals:
    void output(const QString& message);
    void memoryChanged();

private:
    void populate();
    void updateItems(PropertyItemData* item);
    bool findRegisterFromItem(PropertyItemData* item, PeripheralRegister& found) const;

    bool grouped_ = false;
    IPeripherals* peripheralsSource_ = nullptr;
    IMemory* memory_ = nullptr;
    PeripheralParser* parser_;
    QList<PeripheralInfo> peripherals_;
    PeripheralHelper helper_;
};

class PeripheralWidget : public PropertyTreeView {
    Q_OBJECT
public:
    explicit PeripheralWidget(QWidget* parent = nullptr, const QString& name = QString());
    ~PeripheralWidget() override;

    virtual void setSources(IPeripherals* peripherals, IMemory* memory);
    PeripheralModel* peripheralModel() const { return model_; }
    // The context menu of a value cell (null elsewhere); the caller owns it.
    QMenu* contextMenuFor(const QModelIndex& index);

signals:
    void output(const QString& message);
    void memoryChanged();

public slots:
    virtual void update();
    virtual void repopulate();

protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void spanGroups();

    PeripheralModel* model_;
};
