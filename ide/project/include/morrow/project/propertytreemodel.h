// The generic tree of named values behind every name/value view: the
// register, peripheral and watch windows, the property editor, the script
// output window and the DSP plug-in's variables views.  Each node is a
// PropertyItemData; the root's columns are the header texts.  A tree is built
// in one pass through a stack of open groups: every add goes under the group
// on top, addGroup opens a group and endGroup closes it, nested like
// brackets.  Edits made through setData go back into the items.
#pragma once

#include "morrow/project/propertyitemdata.h"

#include <QAbstractItemModel>
#include <QList>
#include <QStringList>
#include <QVariant>

class PropertyTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit PropertyTreeModel(QObject* parent = nullptr);
    ~PropertyTreeModel() override;

    // Replaces the root and with it every item; the root's name and value
    // (and extra, when valid) are the header texts.
    void setRoot(const QVariant& name, const QVariant& value, const QVariant& extra = QVariant());

    // Each add inserts a new item of its kind as the last child of the
    // current group (or at the group's insertion row, see beginGroupAt) and
    // answers it; the current group stays as it was.
    PropertyIntegerItemData* addItem(const QVariant& name, const QVariant& value, bool editable, int minimum,
                                     int maximum, int third);
    PropertyLongHexItemData* addItem(const QVariant& name, const QVariant& value, bool editable, int bits);
    PropertyMultiFormatItemData* addItem(const QVariant& name, const QVariant& value, bool editable, int bits,
                                         int format);
    PropertyFlagsItemData* addItem(const QVariant& name, const QVariant& value, bool editable,
                                   const QString& flagNames);
    PropertyTextComboItemData* addItem(const QVariant& name, const QVariant& value, const QStringList& options,
                                       bool editable);
    PropertyIntegerComboItemData* addIntegerComboItem(const QVariant& name, const QVariant& value,
                                                      const QStringList& options, bool editable);
    PropertyListItemData* addItem(const QVariant& name, const QVariant& value, const QStringList& options,
                                  const QStringList& keys, bool editable);
    PropertyTextItemData* addItem(const QVariant& name, const QVariant& value, bool editable);
    PropertyBoolItemData* addBoolItem(const QVariant& name, const QVariant& value, bool editable);
    PropertyCustomEditorItemData* addCustomEditorItem(const QVariant& name, const QVariant& value, bool editable);

    // A text item, like the text add, left open as the current group until
    // the matching endGroup.
    PropertyTextItemData* addGroup(const QVariant& name, const QVariant& value, bool editable);
    // Opens an existing item (the root for an invalid index) as the current
    // group; its next add goes to `row`, each following one to the row
    // after, until the matching endGroup.
    void beginGroupAt(int row, const QModelIndex& parent);
    // Closes the current group and answers it; the root stays open.
    PropertyItemData* endGroup();

    // Removes one row of `parent` (the root for an invalid index) and
    // deletes its item with everything below; false when the row names no
    // child.  Called only while no group is open.
    virtual bool removeItem(int row, const QModelIndex& parent);
    // Removes every top-level row.
    void clear();
    // Announces a change of the item's whole row.
    void itemChanged(PropertyItemData* item);

    // The item behind an index (the root for an invalid index), the index of
    // an item in a column (invalid for the root), and the open group.
    PropertyItemData* itemForIndex(const QModelIndex& index) const;
    QModelIndex indexForItem(PropertyItemData* item, int column = 0) const;
    PropertyItemData* currentParent() const;
    PropertyItemData* root() const { return root_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex buddy(const QModelIndex& index) const override;

private:
    static constexpr int kColumns = 2;

    // Inserts a new item under the current group and pushes it as the
    // current group; the leaf adds pop it again.
    template <class Item>
    Item* insert(const QVariant& name, const QVariant& value, bool editable);
    template <class Item>
    Item* addLeaf(const QVariant& name, const QVariant& value, bool editable);

    struct Group {
        PropertyItemData* item;
        int nextRow;  // -1: append
    };
    PropertyItemData* root_ = nullptr;
    QList<Group> groups_;
};
