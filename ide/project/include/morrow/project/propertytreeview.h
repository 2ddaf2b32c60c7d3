// The tree view of a PropertyTreeModel: alternating rows, one selected row,
// values edited in place through PropertyItemDelegate.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

// Edits a value: a list of its options for a chosen text, a line otherwise;
// the edit is committed through the model's setData.
class PropertyItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

class PropertyTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit PropertyTreeView(QWidget* parent = nullptr);
};
