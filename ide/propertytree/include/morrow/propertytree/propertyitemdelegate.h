// The item delegate of every name/value view: it chooses, fills and reads
// the editor of a value by the kind of its item and paints changed values
// bold.  It works on PropertyTreeModel indexes, also through proxy models.
// Beside it, the plain line-edit delegate.
#pragma once

#include <QItemDelegate>
#include <QString>

class PropertyItemData;

class PropertyItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit PropertyItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The room the row's text takes in bold: a row that is not bold yet
    // becomes so when its value changes, and a column sized to its texts
    // must not cut it short then.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // No editor for the name column or a row that is not editable.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The item behind an index of a PropertyTreeModel or of a proxy over
    // one; null for any other model.
    static PropertyItemData* itemForIndex(const QModelIndex& index);

public slots:
    // Stores the editor's value.
    void onEditorChanged(QWidget* editor);
    // Stores the editor's value and closes the editor.
    void onEditorFinished(QWidget* editor);

private:
    QString yes_;
    QString no_;
};

// A plain line-edit delegate (the workspace tree renames folders with it).
class LineEditDelegate : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
