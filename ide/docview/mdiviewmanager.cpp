/*
 * Puts each view in its own QMdiSubWindow inside a QMdiArea and keeps a maximised flag, read from
 * settings at construction and written back on destruction. The flag is refreshed from the frame
 * of each activated view and of the active view before an insert; cascade and tile clear it. After
 * a close, addViewInPlace reuses the closed frame's geometry once, else nextGeometry cascades.
 */
#include "morrow/mdiviewmanager.h"

#include "morrow/shell/applicationhooks.h"
#include "morrow/view.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>

#include <algorithm>

namespace {

const QString kMaximisedKey = QStringLiteral("Editor/MDIMaximised");

}  // namespace

MDIViewManager::MDIViewManager(QWidget* parent, const QString& name)
    : ViewManager(parent, name), workspace_(new QMdiArea(this)) {
    workspace_->setObjectName(QStringLiteral("mdiWorkspace"));
    workspace_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    workspace_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(workspace_);
    morrow::withSettings([this](QSettings& settings) { maximised_ = settings.value(kMaximisedKey, false).toBool(); });
    connect(workspace_, &QMdiArea::subWindowActivated, this, &MDIViewManager::titleBarClicked);
}

MDIViewManager::~MDIViewManager() {
    morrow::withSettings([this](QSettings& settings) { settings.setValue(kMaximisedKey, maximised_); });
}

bool MDIViewManager::canCascade() const { return true; }
bool MDIViewManager::canTile() const { return true; }

void MDIViewManager::cascade() {
    workspace_->cascadeSubWindows();
    maximised_ = false;
}

void MDIViewManager::tile() {
    workspace_->tileSubWindows();
    maximised_ = false;
}

QMdiSubWindow* MDIViewManager::frameOf(View* view) {
    return view ? qobject_cast<QMdiSubWindow*>(view->parentWidget()) : nullptr;
}

void MDIViewManager::refreshMaximised(View* view) {
    if (QMdiSubWindow* frame = frameOf(view))
        maximised_ = frame->isMaximized();
}

QRect MDIViewManager::nextGeometry() {
    const QRect area = workspace_->geometry();
    const int w = area.right() - area.left();
    const int h = area.bottom() - area.top();
    // At most 10 steps of 20 pixels within 60% of the smaller side: for w = 799 and h = 599, 599 *
    // 6 / 10 / 20 = 17, so 10 positions.
    const int positions = std::min(std::min(w, h) * 6 / 10 / 20, 10);
    // The area may have shrunk since the last call, leaving the index past the new count.
    if (cascadeIndex_ >= positions)
        cascadeIndex_ = 0;
    const int n = cascadeIndex_;
    QRect rectangle;
    // Every frame is narrower than the area by the room the cascade needs: with w = 799 and 10
    // positions each is 619 wide and 599 high, and the last, at 180, ends at 798. With 0 positions
    // a frame fills the area.
    rectangle.setCoords(20 * n, 20 * n, 20 * n + w + 19 - 20 * positions, h - 1);
    cascadeIndex_ = n + 1 >= positions ? 0 : n + 1;
    return rectangle;
}

void MDIViewManager::addView(View* view, bool takeFocus) { insertView(view, takeFocus, nextGeometry()); }

void MDIViewManager::addViewInPlace(View* view, bool takeFocus) {
    if (reuseGeometry_) {
        reuseGeometry_ = false;
        insertView(view, takeFocus, closedGeometry_);
    } else {
        insertView(view, takeFocus, nextGeometry());
    }
}

void MDIViewManager::insertView(View* view, bool takeFocus, const QRect& rectangle) {
    // So a window the user maximised or restored since its activation decides how the new one
    // opens.
    if (View* active = activeView())
        refreshMaximised(active);
    QMdiSubWindow* frame = workspace_->addSubWindow(view);
    ViewManager::addView(view, takeFocus);
    if (maximised_) {
        frame->showMaximized();
    } else {
        frame->setGeometry(rectangle);
        frame->show();
    }
}

View* MDIViewManager::activeView() const {
    QMdiSubWindow* frame = workspace_->activeSubWindow();
    return frame ? qobject_cast<View*>(frame->widget()) : nullptr;
}

void MDIViewManager::activateView(View* view, bool takeFocus) {
    QWidget* keepFocus = nullptr;
    // A focus holder outside the manager gets the focus back after the view took it.
    if (!takeFocus) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus != this && !isAncestorOf(focus))
            keepFocus = focus;
    }
    // The focus alone makes the window active on a screen; the frame is
    // activated too, so that the platform without one agrees.
    if (QMdiSubWindow* frame = frameOf(view))
        workspace_->setActiveSubWindow(frame);
    view->setFocus();
    refreshMaximised(view);
    if (keepFocus)
        keepFocus->setFocus();
}

// Also runs when the area itself activates a window, such as after a close.
void MDIViewManager::titleBarClicked() {
    View* view = activeView();
    if (!view)
        return;
    view->setFocus();
    emit viewActivated(view);
    refreshMaximised(view);
}

void MDIViewManager::viewClosed(View* view) {
    QMdiSubWindow* frame = frameOf(view);
    if (frame) {
        closedGeometry_ = frame->geometry();
        // The frame goes with its view; the area then activates another.
        workspace_->removeSubWindow(frame);
        frame->deleteLater();
    }
    // Used once, by the next addViewInPlace.
    reuseGeometry_ = true;
    ViewManager::viewClosed(view);
}
