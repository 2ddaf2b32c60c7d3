/*
 * Exercises both view managers inside a real shown window: the tabbed manager in TabbedTest and
 * the windowed MDI manager in WindowedTest, each fixture building its window and a C source
 * template before every test. Documents are opened through the workspace so that views arrive the
 * way the application adds them. Results are read back from the manager's views list, the tab bar,
 * the MDI sub-windows, recorded prompts and captured warnings. A shared helper checks for both
 * managers that activating a document without focus leaves the keyboard focus in another widget.
 */
#include "docviewfixture.h"

#include <QDockWidget>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

namespace {

class TabbedTest : public DocViewTest {
protected:
    TabbedTest() {
        makeWindow(false);
        source_ = addTemplate(QStringLiteral("C Source File"), {QStringLiteral("c")});
    }
    // The constructor passes false to makeWindow, so manager_ is a TabbedViewManager in every test
    // of this fixture.
    TabbedViewManager* tabbed() const { return static_cast<TabbedViewManager*>(manager_); }
    QStringList titles() const {
        QStringList list;
        // Titles follow views(), which changes with activation, so tests sort them before
        // comparing.
        for (View* view : manager_->views())
            list.append(view->windowTitle());
        return list;
    }
    FakeTemplate* source_;
};

TEST_F(TabbedTest, ViewTitlesNumberTheViewsOfOneDocument) {
    workspace_->openDocument(file(QStringLiteral("main.c")), true);
    Document* document = workspace_->documents().first();
    EXPECT_EQ(titles(), QStringList{QStringLiteral("main.c")});
    // newWindow adds a second view of the active document, and both titles gain a number.
    manager_->newWindow();
    EXPECT_EQ(manager_->views().size(), 2);
    QStringList numbered = titles();
    numbered.sort();
    EXPECT_EQ(numbered, (QStringList{QStringLiteral("main.c:1"), QStringLiteral("main.c:2")}));
    // Marking the document modified appends " *" to the title of every view of it.
    document->setModified(true);
    numbered = titles();
    numbered.sort();
    EXPECT_EQ(numbered, (QStringList{QStringLiteral("main.c:1 *"), QStringLiteral("main.c:2 *")}));
    EXPECT_EQ(tabbed()->tabBar()->tabText(0), tabbed()->tabViews().at(0)->windowTitle());
    EXPECT_EQ(tabbed()->tabBar()->tabToolTip(1), document->path());
}

TEST_F(TabbedTest, ANewWindowOfATypeThatMakesNoViewAddsNothing) {
    workspace_->openDocument(file(QStringLiteral("main.c")), true);
    // Set after the open, so the first view exists and only newWindow is refused a view.
    source_->noView = true;
    // Cleared so that only warnings raised by newWindow count.
    warnings().clear();
    manager_->newWindow();
    ASSERT_EQ(manager_->views().size(), 1);
    EXPECT_EQ(manager_->activeView()->title(), QStringLiteral("main.c"));
    EXPECT_EQ(tabbed()->tabBar()->count(), 1);
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
}

TEST_F(TabbedTest, ALargeTextDocumentShowsItsTitleInBrackets) {
    workspace_->addTemplate(new LargeTextTemplate);
    workspace_->openDocument(file(QStringLiteral("huge.log")), true);
    // huge.log has no ".c" suffix, so the C template refuses it and the "*" template added
    // afterwards opens it.
    EXPECT_EQ(manager_->activeView()->title(), QStringLiteral("[ huge.log ]"));
}

TEST_F(TabbedTest, ClosingAModifiedDocumentAsksAndHonoursTheAnswer) {
    workspace_->openDocument(file(QStringLiteral("main.c")), true);
    auto* document = qobject_cast<FakeDocument*>(workspace_->documents().first());
    document->setModified(true);
    View* view = manager_->activeView();
    prompter::RecordingPrompter prompter;
    QSignalSpy closed(view, &View::viewClosed);

    // Cancel refuses the close without any save.
    prompter.answer(QMessageBox::Cancel);
    EXPECT_FALSE(view->close());
    // With Yes and a failing save, the save is tried once and the close is still refused, which
    // saves == 1 below confirms.
    document->failSave = true;
    prompter.answer(QMessageBox::Yes);
    EXPECT_FALSE(view->close());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(manager_->views().size(), 1);
    EXPECT_EQ(document->saves, 1);
    // Two boxes, one for each refused close.
    ASSERT_EQ(prompter.boxes().size(), 2);
    const prompter::Box& box = prompter.boxes().first();
    EXPECT_EQ(box.title, QStringLiteral("Morrow Test"));
    EXPECT_EQ(box.text, QStringLiteral("%1 has changed.\n\nDo you want to save the changes?").arg(document->path()));
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.defaultButton, QMessageBox::Yes);
    EXPECT_EQ(box.parent, window_.get());
    EXPECT_EQ(box.icon, QMessageBox::Information);

    // No: closed without another save, and the document goes with it.
    document->failSave = false;
    // QPointer becomes null once the document is deleted with its last view.
    QPointer<FakeDocument> gone = document;
    // No documentModified signal shows that answering No triggers no save.
    QSignalSpy saved(document, &Document::documentModified);
    prompter.answer(QMessageBox::No);
    EXPECT_TRUE(view->close());
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(saved.count(), 0);
}

TEST_F(TabbedTest, OnlyTheLastViewOfAModifiedDocumentAsks) {
    workspace_->openDocument(file(QStringLiteral("main.c")), true);
    workspace_->documents().first()->setModified(true);
    manager_->newWindow();
    prompter::RecordingPrompter prompter;
    // The document still has another view, so closing this one asks nothing.
    manager_->activeView()->close();
    EXPECT_TRUE(prompter.boxes().isEmpty());
    ASSERT_EQ(manager_->views().size(), 1);
    EXPECT_EQ(manager_->views().first()->windowTitle(), QStringLiteral("main.c *"));
    prompter.answer(QMessageBox::Cancel);
    // closeAll reaches the last view, which asks once; Cancel keeps it.
    manager_->closeAll();
    EXPECT_EQ(prompter.boxes().size(), 1);
    EXPECT_EQ(manager_->views().size(), 1);
}

TEST_F(TabbedTest, TheCloseButtonFollowsTheTabs) {
    // Disabled while there are no tabs.
    EXPECT_FALSE(tabbed()->closeButton()->isEnabled());
    EXPECT_EQ(tabbed()->closeButton()->text(), QStringLiteral("Close View"));
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    workspace_->openDocument(file(QStringLiteral("b.c")), true);
    EXPECT_TRUE(tabbed()->closeButton()->isEnabled());
    // Closes b.c, the view opened last and so the active one, leaving a.c.
    tabbed()->closeButton()->click();
    EXPECT_EQ(tabbed()->tabBar()->count(), 1);
    EXPECT_EQ(manager_->activeView()->title(), QStringLiteral("a.c"));
    EXPECT_TRUE(tabbed()->closeButton()->isEnabled());
    // Closing the last view empties the tab bar and disables the button again.
    tabbed()->closeButton()->click();
    EXPECT_EQ(tabbed()->tabBar()->count(), 0);
    EXPECT_FALSE(tabbed()->closeButton()->isEnabled());
    EXPECT_EQ(manager_->activeView(), nullptr);
}

TEST_F(TabbedTest, ClickingATabActivatesItsView) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    workspace_->openDocument(file(QStringLiteral("b.c")), true);
    QSignalSpy activated(manager_, &ViewManager::viewActivated);
    // Changing from tab 1 to tab 0 fires currentChanged, so tabClicked emits viewActivated once.
    tabbed()->tabBar()->setCurrentIndex(0);
    EXPECT_EQ(manager_->activeView(), tabbed()->tabViews().at(0));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.first().at(0).value<View*>(), tabbed()->tabViews().at(0));
    // A press that does not change the tab still reports the view.
    QTest::mousePress(tabbed()->tabBar(), Qt::LeftButton, {}, tabbed()->tabBar()->tabRect(0).center());
    EXPECT_EQ(activated.count(), 2);
}

TEST_F(TabbedTest, CyclingWalksTheRecentOrderAndReordersOnlyAtTheEnd) {
    for (const char* name : {"a.c", "b.c", "c.c"})
        workspace_->openDocument(file(QLatin1String(name)), true);
    // Activation puts a view first; the list is most recent first.
    for (View* view : tabbed()->tabViews())
        emit view->viewActivated(view);
    const QList<View*> order = manager_->views();
    // From order.at(2), the last view, next wraps to order.at(0) and then reaches order.at(1);
    // views() keeps its order until endViewCycle moves the reached view to the front.
    manager_->activateView(order.at(2), true);
    manager_->activateNextView();
    EXPECT_EQ(manager_->activeView(), order.at(0));
    manager_->activateNextView();
    EXPECT_EQ(manager_->activeView(), order.at(1));
    EXPECT_EQ(manager_->views(), order);
    EXPECT_TRUE(manager_->isCycling());
    manager_->endViewCycle();
    EXPECT_FALSE(manager_->isCycling());
    EXPECT_EQ(manager_->views().first(), order.at(1));

    manager_->activateView(manager_->views().first(), true);
    // Previous from the first view wraps to the last.
    manager_->activatePreviousView();
    EXPECT_EQ(manager_->activeView(), manager_->views().last());
    manager_->endViewCycle();
}

TEST_F(TabbedTest, EditCommandsReachOnlyViewsWithTheInterface) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    FakeView* view = activeFake();
    manager_->undo();
    manager_->gotoLine(12);
    manager_->insertText(QStringLiteral("nop"));
    manager_->formatSelection();
    EXPECT_EQ(view->calls, (QStringList{QStringLiteral("undo"), QStringLiteral("gotoLine 12"),
                                        QStringLiteral("insertText nop"), QStringLiteral("formatSelection")}));

    // A view without source operations gets navigation only.
    Document* document = workspace_->documents().first();
    // Built with source set to false, so it offers navigation but no source operations.
    auto* plain = new FakeView(document, false);
    manager_->addView(plain, true);
    manager_->activateView(plain, true);
    manager_->gotoLine(3);
    manager_->insertText(QStringLiteral("nop"));
    // insertText needs ISourceView, so only gotoLine reaches this view.
    EXPECT_EQ(plain->calls, QStringList{QStringLiteral("gotoLine 3")});
}

TEST_F(TabbedTest, TheCursorPositionIsReportedAfterActivation) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    activeFake()->setCursorLine(41);
    QSignalSpy position(manager_, &ViewManager::cursorPositionChanged);
    // The report is deferred: nothing arrives until events of type ViewActivatedEvent::EventType
    // posted to the manager are delivered.
    emit manager_->activeView()->viewActivated(manager_->activeView());
    EXPECT_EQ(position.count(), 0);
    QCoreApplication::sendPostedEvents(manager_, ViewActivatedEvent::EventType);
    ASSERT_EQ(position.count(), 1);
    // 41 is the raw cursor line set above; column 3 is the fixed value FakeView reports.
    EXPECT_EQ(position.first().at(0).toInt(), 41);
    EXPECT_EQ(position.first().at(1).toInt(), 3);
}

TEST_F(TabbedTest, OnlyViewsWithMarkersRelayTheirBreakpointToggles) {
    source_->markers = true;
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    QSignalSpy toggled(manager_, &ViewManager::toggleBreakpoint);
    // The markers flag makes the template build a MarkerView, so the active view is one.
    emit static_cast<MarkerView*>(manager_->activeView())->toggleBreakpoint(9);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.first().at(0).toInt(), 9);
}

TEST_F(TabbedTest, AManagerDestroyedWithViewsSaysSo) {
    {
        // No parent, so the manager lives on the stack and is destroyed at the end of the block
        // with its view still added.
        TabbedViewManager other(nullptr, QStringLiteral("other"));
        FakeDocument document;
        other.addView(new FakeView(&document, true), false);
        // Cleared so that only the destructor's warning is counted.
        warnings().clear();
        // The view is the manager's child and goes with it.
    }
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("ViewManager::~ViewManager: Views still exist")});
    warnings().clear();
    { TabbedViewManager empty(nullptr, QStringLiteral("empty")); }
    EXPECT_TRUE(warnings().isEmpty());
}

class WindowedTest : public DocViewTest {
protected:
    WindowedTest() {
        makeWindow(true);
        addTemplate(QStringLiteral("C Source File"), {QStringLiteral("c")});
    }
    MDIViewManager* mdi() const { return static_cast<MDIViewManager*>(manager_); }
    // A view's parent widget is the MDI sub-window that frames it.
    static QMdiSubWindow* frame(View* view) { return qobject_cast<QMdiSubWindow*>(view->parentWidget()); }
};

TEST_F(WindowedTest, TheCascadeStepsTwentyPixelsAndStartsAgainAfterTenWindows) {
    // The area is sized so the cascade steps are known; the comment below derives their count.
    mdi()->workspace()->setGeometry(0, 0, 1000, 600);
    QList<QRect> frames;
    for (int i = 0; i < 11; ++i)
        frames.append(mdi()->nextGeometry());
    // min(999, 599) * 6 / 10 / 20 = 17 positions, at most 10.
    EXPECT_EQ(frames.at(0), QRect(QPoint(0, 0), QPoint(999 + 19 - 200, 598)));
    // Each step adds 20 to both coordinates: the fourth window at 60 and the tenth at 180, and the
    // eleventh starts again at the first place.
    EXPECT_EQ(frames.at(3).topLeft(), QPoint(60, 60));
    EXPECT_EQ(frames.at(9).topLeft(), QPoint(180, 180));
    EXPECT_EQ(frames.at(10), frames.at(0));
}

TEST_F(WindowedTest, WindowsCascadeTileAndFollowTheMaximisedOne) {
    EXPECT_TRUE(manager_->canCascade());
    EXPECT_TRUE(manager_->canTile());
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    View* first = manager_->activeView();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(frame(first)->isMaximized());
    // Once one frame is maximised, the next opened view opens maximised too.
    frame(first)->showMaximized();
    workspace_->openDocument(file(QStringLiteral("b.c")), true);
    EXPECT_TRUE(frame(manager_->views().first())->isMaximized());
    EXPECT_TRUE(mdi()->isMaximised());
    // cascade clears the maximised state, so c.c opens in a normal frame.
    manager_->cascade();
    EXPECT_FALSE(mdi()->isMaximised());
    workspace_->openDocument(file(QStringLiteral("c.c")), true);
    EXPECT_FALSE(frame(manager_->views().first())->isMaximized());
}

TEST_F(WindowedTest, AReloadedDocumentTakesTheClosedWindowsPlace) {
    const QString path = file(QStringLiteral("a.c"));
    workspace_->openDocument(path, true);
    workspace_->openDocument(file(QStringLiteral("b.c")), true);
    // b.c was active; a.c is brought forward so its frame can be placed.
    manager_->activateDocument(workspace_->findDocument(path), true);
    const QRect place(37, 41, 300, 200);
    frame(manager_->activeView())->setGeometry(place);
    // Reloading replaces the view, and the new one takes the old frame's geometry while the window
    // count stays at two.
    EXPECT_TRUE(workspace_->reloadDocument(path));
    View* reloaded = manager_->activeView();
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->document()->path(), path);
    EXPECT_EQ(frame(reloaded)->geometry(), place);
    EXPECT_EQ(mdi()->workspace()->subWindowList().size(), 2);
}

TEST_F(WindowedTest, ClosingAFrameClosesItsView) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    workspace_->openDocument(file(QStringLiteral("b.c")), true);
    QPointer<Document> document = manager_->activeDocument();
    QSignalSpy activated(manager_, &ViewManager::viewActivated);
    frame(manager_->activeView())->close();
    // A QMdiSubWindow deletes itself on close through a deferred delete, so those events are
    // delivered before checking.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(document.isNull());
    EXPECT_EQ(manager_->views().size(), 1);
    EXPECT_EQ(mdi()->workspace()->subWindowList().size(), 1);
    ASSERT_FALSE(activated.isEmpty());
    // The remaining view is reported as activated.
    EXPECT_EQ(activated.last().at(0).value<View*>(), manager_->views().first());
}

TEST_F(WindowedTest, ARefusedCloseKeepsTheFrame) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    Document* document = workspace_->documents().first();
    document->setModified(true);
    View* view = manager_->activeView();
    prompter::RecordingPrompter prompter;
    prompter.answer(QMessageBox::Cancel);
    // A refused close returns false and the frame and view stay visible.
    EXPECT_FALSE(frame(view)->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(prompter.boxes().size(), 1);
    ASSERT_EQ(manager_->views(), QList<View*>{view});
    EXPECT_EQ(mdi()->workspace()->subWindowList().size(), 1);
    EXPECT_TRUE(frame(view)->isVisible());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(workspace_->documents(), QList<Document*>{document});
}

TEST_F(WindowedTest, TheMaximisedSettingIsReadAndWrittenBack) {
    // cascade clears the maximised state, and destroying the window destroys the manager, which
    // writes that state back.
    mdi()->cascade();
    workspace_.reset();
    window_.reset();
    // Cleared so the fixture's destructor skips closeAll on the deleted manager.
    manager_ = nullptr;
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    // The value written back is false, matching the cascade above.
    EXPECT_EQ(settings.value(QStringLiteral("3/Editor/MDIMaximised")).toBool(), false);
    settings.setValue(QStringLiteral("3/Editor/MDIMaximised"), true);
    settings.sync();
    // A new manager reads the true value written just above.
    MDIViewManager again(nullptr, QStringLiteral("viewManager"));
    EXPECT_TRUE(again.isMaximised());
}

// Opening an open file from the output window raises its view and leaves
// the keyboard focus where it was.
void expectFocusStaysOutside(ViewManager* manager, Workspace* workspace, QMainWindow* window, const QString& first,
                             const QString& second) {
    // A dock holding a line edit stands in for an output window outside the manager.
    auto* dock = new QDockWidget(window);
    auto* output = new QLineEdit(dock);
    dock->setWidget(output);
    window->addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->show();
    workspace->openDocument(first, true);
    workspace->openDocument(second, true);
    output->setFocus();
    ASSERT_TRUE(output->hasFocus());
    // Passing false asks for the document without focus; it is already open, so its view is
    // brought to the front.
    EXPECT_TRUE(workspace->openDocument(first, false));
    EXPECT_EQ(manager->activeDocument()->path(), first);
    EXPECT_TRUE(output->hasFocus());
}

TEST_F(TabbedTest, ActivatingWithoutFocusLeavesTheFocusOutside) {
    expectFocusStaysOutside(manager_, workspace_.get(), window_.get(), file(QStringLiteral("a.c")),
                            file(QStringLiteral("b.c")));
}

TEST_F(WindowedTest, ActivatingWithoutFocusLeavesTheFocusOutside) {
    expectFocusStaysOutside(manager_, workspace_.get(), window_.get(), file(QStringLiteral("a.c")),
                            file(QStringLiteral("b.c")));
}

}  // namespace
