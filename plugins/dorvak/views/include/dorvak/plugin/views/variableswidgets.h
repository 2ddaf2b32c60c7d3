// The Variables and Watch views over one VariablesModel, each through a
// filtering proxy: Variables shows the rows made from symbols, Watch the
// rows whose names the user typed in, after which a last row "Click to Add
// New" takes a new name.  A view reads the values of the rows it shows when
// they come into sight.
#pragma once

#include "morrow/propertytree/propertytreeview.h"

#include <QItemDelegate>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStringList>

class QMenu;
class VariablesModel;

class VariablesProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit VariablesProxyModel(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

class WatchProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit WatchProxyModel(const QString& placeholder, QObject* parent = nullptr);

    QStringList watchNames() const { return watchNames_; }
    QString placeholder() const { return placeholder_; }
    void addWatch(const QString& name);
    void renameWatch(const QString& oldName, const QString& newName);
    void removeWatch(const QString& name);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex buddy(const QModelIndex& index) const override { return index; }

signals:
    void updateVisibleItems();

public slots:
    void sourceChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    VariablesModel* variables() const;
    int position(const QString& name) const;

    QStringList watchNames_;
    QString placeholder_;
};

// Edits a watch name in place: an empty editor on "Click to Add New", the
// name on a watch row; committing adds, renames or removes the watch.
class WatchNameDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit WatchNameDelegate(const QString& placeholder, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    QString placeholder_;
};

class VariablesWidgetBase : public PropertyTreeView {
    Q_OBJECT
public:
    VariablesWidgetBase(QWidget* parent, const char* objectName);

    // Reads the value of a row the view shows.
    virtual void updateItem(const QModelIndex& viewIndex);
    virtual VariablesModel* sourceModel() const = 0;
    virtual QSortFilterProxyModel* proxyModel() const { return nullptr; }

    // The context menu of a point in the viewport (null outside a row), its
    // entries carrying what they do.
    QMenu* contextMenu(const QPoint& position, int column);
    // Does what a context-menu entry says, for the row it was made for.
    void chooseMenuEntry(QAction* action);

public slots:
    virtual void update();
    void updateVisibleItems();
    // The view's own collapsed and expanded signals, passed to the model.
    void wasCollapsed(const QModelIndex& index);
    void wasExpanded(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QModelIndex sourceIndex(const QModelIndex& viewIndex) const;

    bool updatePending_ = false;
    QPersistentModelIndex menuIndex_;
};

class VariablesWidget : public VariablesWidgetBase {
    Q_OBJECT
public:
    VariablesWidget(QWidget* parent, const char* objectName);
    ~VariablesWidget() override;

    void setSourceModel(VariablesModel* model);
    VariablesModel* sourceModel() const override { return model_; }
    QSortFilterProxyModel* proxyModel() const override { return proxy_; }

private:
    QPointer<VariablesModel> model_;
    VariablesProxyModel* proxy_;
};

class WatchWidget : public VariablesWidgetBase {
    Q_OBJECT
public:
    WatchWidget(QWidget* parent, const char* objectName);
    ~WatchWidget() override;

    // Schedules the model bound before for deletion: call it once per model.
    void setSourceModel(VariablesModel* model);
    VariablesModel* sourceModel() const override { return model_; }
    QSortFilterProxyModel* proxyModel() const override { return proxy_; }
    WatchProxyModel* watchProxy() const { return proxy_; }

private:
    QString placeholder_;
    QPointer<VariablesModel> model_;
    WatchProxyModel* proxy_;
};
