/*
 * Keeps the open views in a list ordered from most recently activated to least. It relays each
 * view's signals outward and forwards editing and navigation commands to the active view. Views of
 * the same document are numbered by the order they were added, with a lone view getting 0. When a
 * view closes, the manager renumbers the rest and deletes the view. It also deletes the document
 * once no remaining view shows it. Stepping with activateNextView and activatePreviousView freezes
 * the order until endViewCycle moves the reached view to the front.
 */
#include "morrow/viewmanager.h"

#include "morrow/document.h"
#include "morrow/documenttemplate.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"

#include <QCoreApplication>
#include <QtDebug>

#include <algorithm>

ViewManager::ViewManager(QWidget* parent, const QString& name) : QWidget(parent) { setObjectName(name); }

// Only warns; views still listed are not deleted here.
ViewManager::~ViewManager() {
    if (!views_.isEmpty())
        qWarning("ViewManager::~ViewManager: Views still exist");
}

// Cascading and tiling are not offered: both queries answer false and both actions do nothing.
bool ViewManager::canCascade() const { return false; }
bool ViewManager::canTile() const { return false; }
void ViewManager::cascade() {}
void ViewManager::tile() {}

// The take-focus flag is ignored at this level.
void ViewManager::addView(View* view, bool) {
    connect(view, &View::viewClosed, this, &ViewManager::viewClosed);
    connect(view, &View::viewActivated, this, &ViewManager::slotViewActivated);

    connect(view, &View::viewTitleChanged, this, &ViewManager::viewTitleChanged);
    connect(view, &View::undoAvailable, this, &ViewManager::undoAvailable);
    connect(view, &View::redoAvailable, this, &ViewManager::redoAvailable);
    connect(view, &View::copyAvailable, this, &ViewManager::copyAvailable);
    connect(view, &View::cutAvailable, this, &ViewManager::cutAvailable);
    connect(view, &View::pasteAvailable, this, &ViewManager::pasteAvailable);
    connect(view, &View::backAvailable, this, &ViewManager::backAvailable);
    connect(view, &View::forwardAvailable, this, &ViewManager::forwardAvailable);
    connect(view, &View::previousAvailable, this, &ViewManager::previousAvailable);
    connect(view, &View::nextAvailable, this, &ViewManager::nextAvailable);
    connect(view, &View::cursorPositionChanged, this, &ViewManager::cursorPositionChanged);
    // Only views with markers have a breakpoint to toggle; the signal is
    // their own, so it is found by name.
    if (viewInterface<IViewWithMarkers>(view, "IViewWithMarkers"))
        connect(view, SIGNAL(toggleBreakpoint(int)), this, SIGNAL(toggleBreakpoint(int)));
    connect(view, &View::sourceChanged, this, &ViewManager::sourceChanged);

    // The new view is the one shown: most recently activated first.
    views_.prepend(view);
    // arrival_ holds a strictly increasing counter per view. This lets renumberViews order a
    // document's views by when they were added, independent of the activation order kept in
    // views_.
    arrival_.insert(view, ++arrivals_);
    emit viewAdded(view);
    emit viewActivated(view);
}

// Placement is not supported here, so this behaves exactly like addView.
void ViewManager::addViewInPlace(View* view, bool takeFocus) { addView(view, takeFocus); }

// While cycling, the order stays fixed. Otherwise each step would move the new view to the front,
// and repeated "next" would bounce between the two front views instead of walking the list.
void ViewManager::slotViewActivated(View* view) {
    if (!cycling_) {
        views_.removeOne(view);
        views_.prepend(view);
    }
    emit viewActivated(view);
    // The cursor position is reported later, from a posted event handled in event(), not during
    // this activation.
    QCoreApplication::postEvent(this, new ViewActivatedEvent);
}

// Only the posted activation event is handled here. It emits the cursor position only when the
// active view offers text navigation; every other event goes to QWidget.
bool ViewManager::event(QEvent* e) {
    if (e->type() != ViewActivatedEvent::EventType)
        return QWidget::event(e);
    if (auto* navigation = viewInterface<ITextNavigation>(activeView(), "ITextNavigation")) {
        int line = 0;
        int col = 0;
        navigation->cursorPosition(line, col);
        emit cursorPositionChanged(line, col);
    }
    return true;
}

// The view leaves views_ and arrival_ before renumbering, so it takes no number. For example,
// closing view 2 of three turns 1 and 3 into 1 and 2. The document pointer is read before the view
// is deleted.
void ViewManager::viewClosed(View* view) {
    views_.removeOne(view);
    arrival_.remove(view);
    Document* document = view->document();
    renumberViews(document);
    delete view;
    // The document is deleted only when no remaining view shows it.
    bool stillShown = false;
    for (View* other : std::as_const(views_))
        stillShown = stillShown || other->document() == document;
    if (!stillShown)
        delete document;
    emit viewActivated(activeView());
}

Document* ViewManager::activeDocument() const {
    View* view = activeView();
    return view ? view->document() : nullptr;
}

// Picks the first matching view in list order, the most recently activated one for that document;
// nothing happens when no view shows it.
void ViewManager::activateDocument(Document* document, bool takeFocus) {
    for (View* view : std::as_const(views_)) {
        if (view->document() == document) {
            activateView(view, takeFocus);
            return;
        }
    }
}

void ViewManager::closeAll() {
    // Iterates over a copy because each accepted close emits viewClosed, which removes the view
    // from views_ and deletes it. Views whose close is refused stay open.
    const QList<View*> all = views_;
    for (View* view : all)
        view->close();
}

void ViewManager::closeActiveDocument() {
    Document* document = activeDocument();
    if (!document)
        return;
    // Same copy rule as closeAll; only views of the active document are asked to close.
    const QList<View*> all = views_;
    for (View* view : all)
        if (view->document() == document)
            view->close();
}

// Opens another view on the active document and renumbers, so a lone view numbered 0 and the new
// one become 1 and 2.
void ViewManager::newWindow() {
    View* active = activeView();
    if (!active)
        return;
    Document* document = active->document();
    DocumentTemplate* documentTemplate = document->documentTemplate();
    if (!documentTemplate)
        return;
    // A plug-in's type may make no view; then there is no new window.
    View* view = documentTemplate->createView(document);
    if (!view)
        return;
    addView(view, true);
    renumberViews(document);
}

// Wraps around: with three views and the active one at index 2, or not found, the next is index 0.
void ViewManager::activateNextView() {
    cycling_ = true;
    if (views_.isEmpty())
        return;
    const int index = views_.indexOf(activeView());
    const int next = (index < 0 || index + 1 >= views_.size()) ? 0 : index + 1;
    activateView(views_.at(next), true);
}

void ViewManager::activatePreviousView() {
    cycling_ = true;
    if (views_.isEmpty())
        return;
    const int index = views_.indexOf(activeView());
    // The active view at index 0, or not found, wraps to the last view.
    const int previous = index <= 0 ? views_.size() - 1 : index - 1;
    activateView(views_.at(previous), true);
}

// Ends a cycle by making the view that was reached the most recent one; it does nothing when no
// cycle is running.
void ViewManager::endViewCycle() {
    if (!cycling_)
        return;
    cycling_ = false;
    if (View* active = activeView()) {
        views_.removeOne(active);
        views_.prepend(active);
    }
}

void ViewManager::setTextFormats(const MORROWTextFormats& formats) {
    for (View* view : std::as_const(views_))
        view->setTextFormats(formats);
}

// Example: views added in the order A, B, C of one document get 1, 2, 3 however they were
// activated since. If only one view shows the document, it gets 0, which View treats as "no
// suffix" and "ask to save on close".
void ViewManager::renumberViews(Document* document) {
    QList<View*> shown;
    for (View* view : std::as_const(views_))
        if (view->document() == document)
            shown.append(view);
    std::stable_sort(shown.begin(), shown.end(),
                     [this](const View* a, const View* b) { return arrival_.value(a) < arrival_.value(b); });
    if (shown.size() == 1) {
        shown.first()->setViewNumber(0);
        return;
    }
    for (int i = 0; i < shown.size(); ++i)
        shown.at(i)->setViewNumber(i + 1);
}

// Defines each editing command as a call on the same-named method of the active view, doing
// nothing when there is none.
#define MORROW_FORWARD_TO_ACTIVE_VIEW(name) \
    void ViewManager::name() {              \
        if (View* view = activeView())      \
            view->name();                   \
    }
MORROW_FORWARD_TO_ACTIVE_VIEW(split)
MORROW_FORWARD_TO_ACTIVE_VIEW(undo)
MORROW_FORWARD_TO_ACTIVE_VIEW(redo)
MORROW_FORWARD_TO_ACTIVE_VIEW(cut)
MORROW_FORWARD_TO_ACTIVE_VIEW(copy)
MORROW_FORWARD_TO_ACTIVE_VIEW(paste)
MORROW_FORWARD_TO_ACTIVE_VIEW(remove)
MORROW_FORWARD_TO_ACTIVE_VIEW(back)
MORROW_FORWARD_TO_ACTIVE_VIEW(forward)
MORROW_FORWARD_TO_ACTIVE_VIEW(previous)
MORROW_FORWARD_TO_ACTIVE_VIEW(next)
MORROW_FORWARD_TO_ACTIVE_VIEW(selectAll)
#undef MORROW_FORWARD_TO_ACTIVE_VIEW

void ViewManager::gotoLine(int lineNum) {
    // The command is passed on only when the active view yields the navigation interface.
    if (auto* navigation = viewInterface<ITextNavigation>(activeView(), "ITextNavigation"))
        navigation->gotoLine(lineNum);
}

void ViewManager::insertText(QString text) {
    if (auto* source = viewInterface<ISourceView>(activeView(), "ISourceView"))
        source->insertText(text);
}

void ViewManager::formatSelection() {
    if (auto* source = viewInterface<ISourceView>(activeView(), "ISourceView"))
        source->formatSelection();
}
