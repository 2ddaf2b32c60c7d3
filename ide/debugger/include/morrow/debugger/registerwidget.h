// The register view: one processor's registers as a name/value tree grouped
// as the plug-in lists them, read and written through IRegisters, each
// register in the number format the user picks.
#pragma once

#include "morrow/debugger/registerformats.h"

#include "morrow/interfaces.h"
#include "morrow/project/propertytreemodel.h"
#include "morrow/propertytree/propertytreeview.h"

#include <QList>
#include <QPair>
#include <QSet>

class QMenu;

class RegisterModel : public PropertyTreeModel {
    Q_OBJECT
public:
    explicit RegisterModel(QObject* parent = nullptr);
    ~RegisterModel() override;

    // Builds the tree from the interface's list (kept with a reference).
    void setRegisters(IRegisters* registers);
    IRegisters* registers() const { return registers_; }
    // Reads the register of the item, or every register under it.
    void refresh(PropertyItemData* item);
    // Writes the value to the register of the row, then reads it back.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // The (format number, menu text) pairs the register of the row offers,
    // and its current format.
    FormatChoices formatsFor(const QModelIndex& index, int* current) const;

signals:
    void registerChanged();

private:
    IRegisters* registers_ = nullptr;
    QSet<QString> groups_;
};

class RegisterWidget : public PropertyTreeView {
    Q_OBJECT
public:
    explicit RegisterWidget(QWidget* parent = nullptr, const QString& name = QString());
    ~RegisterWidget() override;

    void setRegisters(IRegisters* registers);
    RegisterModel* registerModel() const { return model_; }
    // The context menu of a value cell (null elsewhere); the caller owns it.
    QMenu* contextMenuFor(const QModelIndex& index);

signals:
    void registerChanged();

public slots:
    void update();

protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    RegisterModel* model_;
};
