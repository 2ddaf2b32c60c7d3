/*
 * Shows the views in one area with a tab per view and a button that closes the current one. Three
 * containers stay in step index for index: the stacked widget holding the views, the tab bar, and
 * tabViews_. Every insert and removal touches all three, and tabClicked maps a tab index back to a
 * view through tabViews_ after a bounds check. Tab changes reach tabClicked, which raises and
 * focuses the view and emits viewActivated; a press on the tab bar is also reported, through the
 * event filter. viewClosed remembers where the closed tab sat, so the next addViewInPlace puts its
 * view back in that place.
 */
#include "morrow/tabbedviewmanager.h"

#include "morrow/document.h"
#include "morrow/view.h"

#include <QBoxLayout>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

namespace {

// A dark grey cross on a transparent 22 by 22 square.
QIcon closeIcon() {
    // The fill comes first because a new QPixmap's contents are undefined; without it the cross
    // would sit on garbage instead of a transparent square.
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 2.0));
    painter.drawLine(QPointF(6.5, 6.5), QPointF(15.5, 15.5));
    painter.drawLine(QPointF(15.5, 6.5), QPointF(6.5, 15.5));
    // The painter is ended before the pixmap is handed to QIcon, so all drawing is finished when
    // the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

TabbedViewManager::TabbedViewManager(QWidget* parent, const QString& name)
    : ViewManager(parent, name),
      tabBar_(new QTabBar(this)),
      stack_(new QStackedWidget(this)),
      closeButton_(new QToolButton(this)) {
    tabBar_->setObjectName(QStringLiteral("viewManagerTabBar"));
    tabBar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets eventFilter see mouse presses on the tab bar, including presses on the tab that is
    // already current.
    tabBar_->installEventFilter(this);

    closeButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    closeButton_->setAutoRaise(true);
    // Starts disabled because there are no tabs yet; insertView enables it and viewClosed disables
    // it again when the last tab goes.
    closeButton_->setEnabled(false);
    closeButton_->setText(tr("Close View"));
    closeButton_->setToolTip(tr("Close View"));
    closeButton_->setIcon(closeIcon());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(2, 2, 2, 2);
    tabRow->addWidget(tabBar_);
    tabRow->addWidget(closeButton_);
    layout->addLayout(tabRow);
    layout->addWidget(stack_);

    // currentChanged also fires when insertTab makes the first tab current and when removeTab
    // picks a neighbour or leaves no tab (index -1), which is why tabClicked checks its index.
    connect(tabBar_, &QTabBar::currentChanged, this, &TabbedViewManager::tabClicked);
    connect(closeButton_, &QToolButton::clicked, this, &TabbedViewManager::closeButtonClicked);
}

TabbedViewManager::~TabbedViewManager() = default;

// An index of -1 is out of range, so insertView appends the view after the last tab.
void TabbedViewManager::addView(View* view, bool takeFocus) { insertView(view, takeFocus, -1); }

void TabbedViewManager::addViewInPlace(View* view, bool takeFocus) {
    int index = -1;
    // reuseIndex_ is set by viewClosed and used once: closing the third of five tabs stores 2, so
    // the next view added here lands at index 2. Without a close since the last use, the view is
    // appended.
    if (reuseIndex_) {
        index = closedIndex_;
        reuseIndex_ = false;
    }
    insertView(view, takeFocus, index);
}

void TabbedViewManager::insertView(View* view, bool takeFocus, int index) {
    // Out-of-range indexes become an append: with 3 tabs, both -1 and 7 turn into 3.
    if (index < 0 || index >= tabViews_.size())
        index = tabViews_.size();
    ViewManager::addView(view, takeFocus);
    // The view goes into the stack at the same index it gets in the tab bar and in tabViews_, so
    // one index names the same view in all three.
    stack_->insertWidget(index, view);
    stack_->setCurrentWidget(view);
    // The tab bar reports its first tab before the view is in the list;
    // tabClicked ignores that report.
    tabBar_->insertTab(index, view->windowTitle());
    tabViews_.insert(index, view);
    tabBar_->setCurrentIndex(index);
    // The tooltip shows the document's path, while the tab text is the view's window title.
    tabBar_->setTabToolTip(index, view->document()->path());
    if (takeFocus)
        view->setFocus();
    // viewTitleChanged keeps the tab text and tooltip current when the view's title or document
    // path changes.
    connect(view, &View::viewTitleChanged, this, &TabbedViewManager::viewTitleChanged);
    closeButton_->setEnabled(true);
}

// Returns null when the stack is empty, because qobject_cast of a null widget yields null.
View* TabbedViewManager::activeView() const { return qobject_cast<View*>(stack_->currentWidget()); }

void TabbedViewManager::activateView(View* view, bool takeFocus) {
    stack_->setCurrentWidget(view);
    {
        // Without the focus, the tab change must not activate the view
        // through tabClicked either.
        const QSignalBlocker blocker(takeFocus ? nullptr : tabBar_);
        // Looks the tab up by view, because the stack and tab bar share the index of tabViews_.
        tabBar_->setCurrentIndex(tabViews_.indexOf(view));
    }
    if (takeFocus)
        view->setFocus();
}

// Rejects the -1 sent when the last tab is removed and the report for a first tab inserted before
// the view is in tabViews_.
void TabbedViewManager::tabClicked(int id) {
    if (id < 0 || id >= tabViews_.size())
        return;
    View* view = tabViews_.at(id);
    stack_->setCurrentWidget(view);
    view->setFocus();
    emit viewActivated(view);
}

bool TabbedViewManager::eventFilter(QObject* object, QEvent* event) {
    // The filter runs before the tab bar handles the press, so the view reported is the one
    // current before the press; if the press changes the tab, tabClicked reports the new view as
    // well.
    if (object == tabBar_ && event->type() == QEvent::MouseButtonPress) {
        if (View* view = activeView()) {
            view->setFocus();
            emit viewActivated(view);
        }
    }
    // The event is passed on and never consumed, so the tab bar still handles the press itself.
    return ViewManager::eventFilter(object, event);
}

void TabbedViewManager::closeButtonClicked() {
    // View::close can refuse, as the tests show for a cancelled save question, and then the tabs
    // stay as they are.
    if (View* view = activeView())
        view->close();
}

void TabbedViewManager::viewTitleChanged(View* view) {
    const int index = tabViews_.indexOf(view);
    // A view not in this manager's tabs has index -1 and is ignored.
    if (index < 0)
        return;
    tabBar_->setTabText(index, view->windowTitle());
    tabBar_->setTabToolTip(index, view->document()->path());
}

void TabbedViewManager::viewClosed(View* view) {
    const int index = tabViews_.indexOf(view);
    // Stored for addViewInPlace, which puts the next added view at this index.
    closedIndex_ = index;
    reuseIndex_ = true;
    stack_->removeWidget(view);
    // Out of the list before the tab goes: removing the tab selects a
    // neighbour, and tabClicked brings that one's view to the front.
    tabViews_.removeAt(index);
    tabBar_->removeTab(index);
    // When the last tab is gone, currentChanged carries -1, which tabClicked ignores, and
    // activeView returns null because the stack is empty.
    if (tabViews_.isEmpty())
        closeButton_->setEnabled(false);
    // The base class is told only after the view has left the stack, the list and the tab bar.
    ViewManager::viewClosed(view);
}
