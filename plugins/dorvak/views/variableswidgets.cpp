/*
 * Qt views over VariablesModel: a Variables view showing only rows from the current scope, and a
 * Watch view showing the names a user typed plus a placeholder row for adding one. Each view
 * reaches the model through its own filtering proxy. The Watch proxy orders rows by their place in
 * watchNames_, with the placeholder last, and WatchNameDelegate turns edits of a name into add,
 * rename or remove calls on that proxy. VariablesWidgetBase passes expand and collapse on to the
 * model and holds update() back while hidden. After a scroll, resize or show, it has the model
 * read only the rows on screen.
 */
#include "dorvak/plugin/views/variableswidgets.h"

#include "dorvak/plugin/views/variablesmodel.h"
#include "morrow/shell/names.h"
#include "morrow/shell/refusaltip.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>

namespace {

// What a context-menu entry does; a format code otherwise.
enum MenuEntry { NextElement = -1, HideLastElement = -2, RefreshAll = -3 };

// The text in column 0 of the same row, whichever column index is in.
QString rowName(const QModelIndex& index) { return index.sibling(index.row(), 0).data(Qt::DisplayRole).toString(); }

}  // namespace

// ---- proxies ---------------------------------------------------------------------------------------------

VariablesProxyModel::VariablesProxyModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // sort(-1) keeps the model's own order; dynamic filtering re-applies the filter as rows come
    // and go.
    setDynamicSortFilter(true);
    sort(-1);
}

// Rows below the top level are always shown; top-level rows only when the model made them from the
// scope.
bool VariablesProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceParent.isValid())
        return true;
    const auto* model = qobject_cast<const VariablesModel*>(sourceModel());
    return model && model->isSymbolRow(model->index(sourceRow, 0));
}

WatchProxyModel::WatchProxyModel(const QString& placeholder, QObject* parent)
    : QSortFilterProxyModel(parent), watchNames_({placeholder}), placeholder_(placeholder) {
    setDynamicSortFilter(true);
    sort(0, Qt::AscendingOrder);
}

VariablesModel* WatchProxyModel::variables() const { return qobject_cast<VariablesModel*>(sourceModel()); }

bool WatchProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceParent.isValid())
        return true;
    // Matches the shown name in column 0, so a scope row whose name is watched shows here as well.
    const QString name = sourceModel()->index(sourceRow, 0).data(Qt::DisplayRole).toString();
    return name == placeholder_ || watchNames_.contains(name);
}

// The order key is a list index, or size()+1 for the placeholder so it follows every name. With
// the list [placeholder, "a", "b"], "a" gets 1, "b" gets 2 and the placeholder gets 4; a name not
// in the list gets -1 and comes first.
int WatchProxyModel::position(const QString& name) const {
    if (name == placeholder_)
        return watchNames_.size() + 1;
    return watchNames_.indexOf(name);
}

bool WatchProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Rows under the same parent keep the model's order; only top-level rows are ordered by the
    // watch list.
    if (left.parent().isValid() && left.parent() == right.parent())
        return left.row() < right.row();
    return position(rowName(left)) < position(rowName(right));
}

Qt::ItemFlags WatchProxyModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    // Top-level names can be selected and edited, which is how the placeholder row takes a new
    // name.
    if (index.isValid() && index.column() == 0 && !index.parent().isValid())
        flags |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
    return flags;
}

// Runs after the model has dropped all its rows for new symbols. It puts back the placeholder,
// with its value hidden, and a row for every watched name.
void WatchProxyModel::sourceChanged() {
    VariablesModel* model = variables();
    if (!model)
        return;
    PropertyItemData* placeholder = model->findOrAddWatchRow(placeholder_);
    placeholder->setValueHidden(true);
    model->itemChanged(placeholder);
    for (const QString& name : std::as_const(watchNames_))
        model->findOrAddWatchRow(name);
}

void WatchProxyModel::addWatch(const QString& name) {
    // The name is listed before the filter is redone so its row passes. A name already listed is
    // listed again, though findOrAddWatchRow hands back the existing row.
    watchNames_.append(name);
    invalidateFilter();
    if (VariablesModel* model = variables())
        model->findOrAddWatchRow(name);
    emit updateVisibleItems();
}

void WatchProxyModel::renameWatch(const QString& oldName, const QString& newName) {
    // A name not in the list is appended instead. The old name's row stays in the model, only
    // filtered out.
    const int at = watchNames_.indexOf(oldName);
    if (at >= 0)
        watchNames_[at] = newName;
    else
        watchNames_.append(newName);
    if (VariablesModel* model = variables())
        model->findOrAddWatchRow(newName);
    invalidateFilter();
    emit updateVisibleItems();
}

void WatchProxyModel::removeWatch(const QString& name) {
    // Every entry with this name is dropped; its row stays in the model and is only hidden.
    watchNames_.removeAll(name);
    invalidateFilter();
    emit updateVisibleItems();
}

// ---- the watch name editor -----------------------------------------------------------------------------------

WatchNameDelegate::WatchNameDelegate(const QString& placeholder, QObject* parent)
    : QItemDelegate(parent), placeholder_(placeholder) {}

QWidget* WatchNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    auto* editor = new QLineEdit(parent);
    // The delegate filters the editor's events itself, so its key and focus handling commits or
    // closes the edit.
    editor->installEventFilter(const_cast<WatchNameDelegate*>(this));
    return editor;
}

void WatchNameDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString name = index.data(Qt::DisplayRole).toString();
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(name == placeholder_ ? QString() : name);
}

void WatchNameDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    // model is the proxy the view shows; with any other model the edit is dropped.
    auto* watch = qobject_cast<WatchProxyModel*>(model);
    if (!line || !watch)
        return;
    const QString oldName = index.data(Qt::DisplayRole).toString();
    const QString newName = line->text();
    // A name the name rule refuses (a line end pasted with it) changes
    // nothing; the refusal shows below the row where the name was typed,
    // over the view, once the editor has closed.
    if (const QString why = morrow::nameRefusal(newName); !why.isEmpty()) {
        morrow::showRefusalTip(line->parentWidget(), line->mapToGlobal(QPoint(0, line->height())), why);
        return;
    }
    // From the placeholder, typed text adds a watch and an empty line does nothing. For an
    // existing name, emptying it removes the watch, changing it renames the watch, and leaving it
    // unchanged does nothing.
    if (oldName == placeholder_) {
        if (!newName.isEmpty())
            watch->addWatch(newName);
    } else if (newName.isEmpty()) {
        watch->removeWatch(oldName);
    } else if (newName != oldName) {
        watch->renameWatch(oldName, newName);
    }
}

void WatchNameDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
    // The editor covers the whole cell.
    editor->setGeometry(option.rect);
}

// ---- the views ---------------------------------------------------------------------------------------------------

VariablesWidgetBase::VariablesWidgetBase(QWidget* parent, const char* objectName) : PropertyTreeView(parent) {
    setObjectName(QLatin1String(objectName));
    setDragEnabled(true);
    setUniformRowHeights(true);
    // The view follows QTreeView's expanded and collapsed signals, so the model builds the rows
    // below or stops refreshing them.
    connect(this, &QTreeView::collapsed, this, &VariablesWidgetBase::wasCollapsed);
    connect(this, &QTreeView::expanded, this, &VariablesWidgetBase::wasExpanded);
}

// Reads one row's value, mapped from the view to the model through the proxy.
void VariablesWidgetBase::updateItem(const QModelIndex& viewIndex) {
    if (VariablesModel* model = sourceModel())
        model->updateSingleVariable(sourceIndex(viewIndex));
}

void VariablesWidgetBase::wasCollapsed(const QModelIndex& index) {
    if (VariablesModel* model = sourceModel())
        model->collapse(sourceIndex(index));
}

void VariablesWidgetBase::wasExpanded(const QModelIndex& index) {
    if (VariablesModel* model = sourceModel())
        model->expand(sourceIndex(index));
}

QModelIndex VariablesWidgetBase::sourceIndex(const QModelIndex& viewIndex) const {
    QSortFilterProxyModel* proxy = proxyModel();
    // Without a proxy, the view's index already is a model index.
    return proxy ? proxy->mapToSource(viewIndex) : viewIndex;
}

// A hidden view only records the update; showEvent runs it when the view appears.
void VariablesWidgetBase::update() {
    if (isVisible()) {
        if (VariablesModel* model = sourceModel())
            model->update();
    } else {
        updatePending_ = true;
    }
}

// Walks from the top visible row down through expanded rows, reading each, until a row starts
// below the viewport. Rows already read return at once in the model.
void VariablesWidgetBase::updateVisibleItems() {
    if (!isVisible())
        return;
    const int height = viewport()->height();
    for (QModelIndex index = indexAt(QPoint(0, 0)); index.isValid(); index = indexBelow(index)) {
        const QRect rect = visualRect(index);
        if (!rect.isValid() || rect.top() >= height)
            break;
        updateItem(index);
    }
}

void VariablesWidgetBase::resizeEvent(QResizeEvent* event) {
    PropertyTreeView::resizeEvent(event);
    updateVisibleItems();
}

void VariablesWidgetBase::showEvent(QShowEvent* event) {
    PropertyTreeView::showEvent(event);
    if (updatePending_) {
        updatePending_ = false;
        update();
    } else {
        updateVisibleItems();
    }
}

void VariablesWidgetBase::scrollContentsBy(int dx, int dy) {
    PropertyTreeView::scrollContentsBy(dx, dy);
    // Only vertical scrolling brings new rows into view.
    if (dy != 0)
        updateVisibleItems();
}

// Builds the menu for the row under position and keeps that row's model index in menuIndex_ for
// chooseMenuEntry. Value formats are offered only in the value column, as checkable entries in one
// action group so that one is checked at a time. The separator appears only when there are at
// least two formats.
QMenu* VariablesWidgetBase::contextMenu(const QPoint& position, int column) {
    VariablesModel* model = sourceModel();
    const QModelIndex index = sourceIndex(indexAt(position));
    if (!model || !index.isValid())
        return nullptr;
    menuIndex_ = index;
    auto* menu = new QMenu(this);
    auto add = [menu](const QString& text, int entry) {
        QAction* action = menu->addAction(text);
        action->setData(entry);
        return action;
    };
    if (model->isPointer(index))
        add(tr("View &Next Element"), NextElement);
    if (model->hasExtraElements(index))
        add(tr("Hide &Last Element"), HideLastElement);
    add(tr("Refresh &All"), RefreshAll);
    if (column == model->columnCount() - 1) {
        // Stays -1, so no entry is checked, when valueFormats returns before reading the format.
        int current = -1;
        const VariablesModel::FormatList formats = model->valueFormats(index, &current);
        if (formats.size() >= 2)
            menu->addSeparator();
        auto* group = new QActionGroup(menu);
        for (const auto& [text, code] : formats) {
            QAction* action = add(text, code);
            action->setCheckable(true);
            action->setChecked(code == current);
            group->addAction(action);
        }
    }
    return menu;
}

void VariablesWidgetBase::chooseMenuEntry(QAction* action) {
    VariablesModel* model = sourceModel();
    if (!action || !model)
        return;
    // A null action means the menu was dismissed. The negative codes are the commands; any other
    // code is a format code.
    const int entry = action->data().toInt();
    switch (entry) {
    case NextElement: model->viewNextElement(menuIndex_); break;
    case HideLastElement: model->hideLastElement(menuIndex_); break;
    case RefreshAll: model->update(); break;
    default: model->setFormat(menuIndex_, entry); break;
    }
}

void VariablesWidgetBase::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenu(event->pos(), columnAt(event->pos().x()));
    if (!menu)
        return;
    // exec blocks until the menu closes; the menu is deleted here rather than left to its parent.
    chooseMenuEntry(menu->exec(event->globalPos()));
    delete menu;
}

VariablesWidget::VariablesWidget(QWidget* parent, const char* objectName)
    : VariablesWidgetBase(parent, objectName), proxy_(new VariablesProxyModel(this)) {}

VariablesWidget::~VariablesWidget() = default;

void VariablesWidget::setSourceModel(VariablesModel* model) {
    // Signals from the previous model to this widget are cut first. A null model only detaches the
    // proxy.
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (!model) {
        proxy_->setSourceModel(nullptr);
        return;
    }
    proxy_->setSourceModel(model);
    setModel(proxy_);
    connect(model, &VariablesModel::updateVisibleItems, this, &VariablesWidgetBase::updateVisibleItems);
}

WatchWidget::WatchWidget(QWidget* parent, const char* objectName)
    : VariablesWidgetBase(parent, objectName),
      placeholder_(tr("Click to Add New")),
      proxy_(new WatchProxyModel(placeholder_, this)) {
    setItemDelegateForColumn(0, new WatchNameDelegate(placeholder_, this));
    connect(proxy_, &WatchProxyModel::updateVisibleItems, this, &VariablesWidgetBase::updateVisibleItems);
}

WatchWidget::~WatchWidget() = default;

void WatchWidget::setSourceModel(VariablesModel* model) {
    // Both the widget's and the proxy's links to the old model are cut. A replaced model is
    // deleted through deleteLater, while passing the same model again keeps it. The new model's
    // sourceChanged lets the proxy put the watch rows back.
    if (model_) {
        disconnect(model_, nullptr, this, nullptr);
        disconnect(model_, nullptr, proxy_, nullptr);
        if (model_ != model)
            model_->deleteLater();
    }
    model_ = model;
    if (!model) {
        proxy_->setSourceModel(nullptr);
        return;
    }
    proxy_->setSourceModel(model);
    setModel(proxy_);
    connect(model, &VariablesModel::updateVisibleItems, this, &VariablesWidgetBase::updateVisibleItems);
    connect(model, &VariablesModel::sourceChanged, proxy_, &WatchProxyModel::sourceChanged);
}
