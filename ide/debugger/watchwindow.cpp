#include "morrow/debugger/watchwindow.h"

#include "morrow/interfaces.h"
#include "morrow/shell/names.h"
#include "morrow/shell/refusaltip.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalBlocker>

WatchWindow::WatchWindow(QWidget* parent, const QString& name) : QTreeWidget(parent), menu_(new QMenu(this)) {
    if (!name.isEmpty())
        setObjectName(name);
    setColumnCount(2);
    setHeaderLabels({tr("Watch"), tr("Value")});
    setRootIsDecorated(false);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAlternatingRowColors(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSortingEnabled(false);
    menu_->addAction(tr("Remove Watch"), this, &WatchWindow::removeWatch);
    addPlaceholder();
    connect(this, &QTreeWidget::currentItemChanged, this, &WatchWindow::onCurrentItemChanged);
    connect(this, &QTreeWidget::itemChanged, this, &WatchWindow::onItemChanged);
    connect(this, &QWidget::customContextMenuRequested, this, &WatchWindow::onContextMenuRequested);
}

WatchWindow::~WatchWindow() {
    if (environment_)
        environment_->release();
}

void WatchWindow::setEnvironment(IExecutionEnvironment* environment) {
    {
        const QSignalBlocker blocker(this);
        clear();
        addPlaceholder();
    }
    if (environment)
        environment->addRef();
    if (environment_)
        environment_->release();
    environment_ = environment;
}

QTreeWidgetItem* WatchWindow::placeholder() const {
    const int count = topLevelItemCount();
    return count ? topLevelItem(count - 1) : nullptr;
}

void WatchWindow::addPlaceholder() {
    const QSignalBlocker blocker(this);
    auto* item = new QTreeWidgetItem(this, placeholder());
    item->setText(0, tr("Click to add new"));
    item->setData(0, kTakenText, item->text(0));
    QFont italic = item->font(0);
    italic.setItalic(true);
    item->setFont(0, italic);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);
}

void WatchWindow::evaluate(QTreeWidgetItem* item) {
    if (!item || item == placeholder())
        return;
    const QString value = environment_ ? environment_->evaluate(item->text(0)) : QStringLiteral("???");
    const QSignalBlocker blocker(this);
    QFont font = item->font(1);
    font.setWeight(value == item->text(1) ? QFont::Normal : QFont::Bold);
    item->setFont(1, font);
    item->setText(1, value);
}

void WatchWindow::update() {
    for (int i = 0; i + 1 < topLevelItemCount(); ++i)
        evaluate(topLevelItem(i));
}

void WatchWindow::showEvent(QShowEvent* event) {
    QTreeWidget::showEvent(event);
    update();
}

void WatchWindow::removeWatch() {
    QTreeWidgetItem* item = currentItem();
    if (item && item != placeholder())
        delete item;
}

void WatchWindow::onCurrentItemChanged(QTreeWidgetItem* item) { currentValue_ = item ? item->text(1) : QString(); }

void WatchWindow::onContextMenuRequested(const QPoint& position) {
    QTreeWidgetItem* item = itemAt(position);
    if (item && item != placeholder())
        menu_->popup(viewport()->mapToGlobal(position));
}

void WatchWindow::onItemChanged(QTreeWidgetItem* item, int column) {
    if (!item)
        return;
    if (column == 0 && !takeExpression(item))
        return;
    if (item == placeholder()) {
        {
            const QSignalBlocker blocker(this);
            QFont font = item->font(0);
            font.setItalic(false);
            item->setFont(0, font);
        }
        addPlaceholder();
    } else if (column == 1 && environment_ && item->text(1) != currentValue_) {
        environment_->evaluate(item->text(0) + QLatin1Char('=') + item->text(1));
    }
    evaluate(item);
}

// An expression the name rule refuses (a line end typed or dropped with
// it) is not taken: the row keeps the text it had, and the refusal shows
// beside it.  The debug windows show no message boxes.
bool WatchWindow::takeExpression(QTreeWidgetItem* item) {
    const QSignalBlocker blocker(this);
    const QString why = morrow::nameRefusal(item->text(0));
    if (why.isEmpty()) {
        item->setData(0, kTakenText, item->text(0));
        return true;
    }
    item->setText(0, item->data(0, kTakenText).toString());
    morrow::showRefusalTip(viewport(), viewport()->mapToGlobal(visualItemRect(item).bottomLeft()), why);
    return false;
}

namespace {

// A drop makes a watch of a copy of the dragged text: the source keeps it,
// whatever the drag proposes (the editor's proposes a move, and would take
// the text out of the file).  A drag that offers no copy of a text is not
// taken.
bool takeAsCopy(QDropEvent* event) {
    if (!event->mimeData()->hasText() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

void WatchWindow::dragEnterEvent(QDragEnterEvent* event) { takeAsCopy(event); }

void WatchWindow::dragMoveEvent(QDragMoveEvent* event) { takeAsCopy(event); }

void WatchWindow::dropEvent(QDropEvent* event) {
    if (!takeAsCopy(event))
        return;
    // Setting the placeholder's text goes through onItemChanged, which
    // makes it a watch, adds a new placeholder and evaluates it, or refuses
    // the text and leaves the placeholder as it was: then nothing was
    // dropped, and the source keeps what it offered whatever it proposed.
    QTreeWidgetItem* const before = placeholder();
    before->setText(0, event->mimeData()->text());
    if (placeholder() == before)
        event->ignore();
}
