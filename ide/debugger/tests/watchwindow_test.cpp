// The watch window over a test environment, and the watch dock's container
// over workspaces of 0, 1 and 2 projects.
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/debugger/watchwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/shell/testing/editinplace.h"
#include "morrow/shell/testing/namecases.h"
#include "morrow/shell/testing/widgettest.h"

#include <QAbstractItemModelTester>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <memory>

using debugtest::TestEnvironment;

class WatchWindowTest : public WidgetTest {
protected:
    // Each window is a local of the test body and is gone before this runs, so only the fixture's
    // own reference to the environment should remain.
    ~WatchWindowTest() override { EXPECT_EQ(environment.references(), 1); }

    // One line per top-level row, placeholder included, as "expression | value", plus " (bold)"
    // when the value column is bold, which marks a value that changed at the last evaluation.
    static QStringList rows(const WatchWindow& window) {
        QStringList texts;
        for (int i = 0; i < window.topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = window.topLevelItem(i);
            QString text = item->text(0) + " | " + item->text(1);
            if (item->font(1).bold())
                text += " (bold)";
            texts << text;
        }
        return texts;
    }
    // Types an expression into the placeholder, as the editor does.
    static void addWatch(WatchWindow& window, const QString& expression) {
        // Giving the placeholder text turns it into a watch, and a new placeholder appears below
        // it, so the placeholder always stays last.
        window.placeholder()->setText(0, expression);
    }
    // The row becomes current before its text changes, as with an editor; the window compares the
    // new value with the one the row had when it became current.
    static void editValue(WatchWindow& window, int row, const QString& value) {
        QTreeWidgetItem* item = window.topLevelItem(row);
        window.setCurrentItem(item);
        item->setText(1, value);
    }

    TestEnvironment environment;
};

TEST_F(WatchWindowTest, TypedExpressionsBecomeWatchesWithTheirValues) {
    environment.values = {{"x", "1"}, {"y", "2"}};
    WatchWindow window;
    QAbstractItemModelTester tester(window.model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(window.headerItem()->text(0), "Watch");
    EXPECT_EQ(window.headerItem()->text(1), "Value");
    // An empty window holds only the placeholder, italic and with no value.
    EXPECT_EQ(rows(window), QStringList{"Click to add new | "});
    EXPECT_TRUE(window.placeholder()->font(0).italic());

    addWatch(window, "x");
    EXPECT_EQ(rows(window), (QStringList{"x | ??? (bold)", "Click to add new | "}));
    // Setting the environment drops the watches added before it and leaves only the placeholder.
    window.setEnvironment(&environment);
    EXPECT_EQ(rows(window), QStringList{"Click to add new | "});
    addWatch(window, "x");
    addWatch(window, "y");
    // A watch's first value counts as a change, so it is bold.
    EXPECT_EQ(rows(window), (QStringList{"x | 1 (bold)", "y | 2 (bold)", "Click to add new | "}));
    EXPECT_FALSE(window.topLevelItem(0)->font(0).italic());
    EXPECT_TRUE(window.placeholder()->font(0).italic());

    environment.values["y"] = "3";
    // Each update reevaluates every watch. Only y moved, so only y is bold, and a second update
    // with nothing changed clears the bold.
    window.update();
    EXPECT_EQ(rows(window), (QStringList{"x | 1", "y | 3 (bold)", "Click to add new | "}));
    window.update();
    EXPECT_EQ(rows(window), (QStringList{"x | 1", "y | 3", "Click to add new | "}));
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
}

TEST_F(WatchWindowTest, AValueEditAssignsOnlyWhenItChanged) {
    environment.values = {{"x", "1"}};
    WatchWindow window;
    window.setEnvironment(&environment);
    addWatch(window, "x");
    // The value the row had when it became current is no change.
    window.setCurrentItem(window.topLevelItem(0));
    // The update shows 2, but the value remembered when the row became current is still 1.
    environment.values["x"] = "2";
    window.update();
    environment.calls.clear();
    // Setting it back to the remembered 1 is not an assignment; the only call is the reevaluation
    // of x.
    window.topLevelItem(0)->setText(1, "1");
    EXPECT_EQ(environment.calls, QStringList{"evaluate(x)"});
    environment.calls.clear();
    // 5 differs, so it is sent as the expression x=5, and x is then evaluated again to show the
    // result.
    editValue(window, 0, "5");
    EXPECT_EQ(environment.calls, (QStringList{"evaluate(x=5)", "evaluate(x)"}));
    EXPECT_EQ(rows(window).first(), "x | 5");
}

TEST_F(WatchWindowTest, RemoveWatchSparesThePlaceholder) {
    WatchWindow window;
    window.setEnvironment(&environment);
    addWatch(window, "a");
    addWatch(window, "b");
    // With the placeholder current, removeWatch leaves all three rows. With a watch current, it
    // removes only that watch.
    window.setCurrentItem(window.placeholder());
    window.removeWatch();
    EXPECT_EQ(window.topLevelItemCount(), 3);
    window.setCurrentItem(window.topLevelItem(0));
    window.removeWatch();
    ASSERT_EQ(window.topLevelItemCount(), 2);
    EXPECT_EQ(window.topLevelItem(0)->text(0), "b");
}

TEST_F(WatchWindowTest, DroppedTextIsANewWatch) {
    environment.values = {{"count", "7"}};
    WatchWindow window;
    window.setEnvironment(&environment);
    window.resize(300, 200);
    QMimeData data;
    data.setText("count");
    // The drag enter must be accepted before the drop is delivered; both go to the viewport, where
    // the tree view takes its drag events.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The dropped text is added like a typed watch and evaluated at once.
    EXPECT_EQ(rows(window), (QStringList{"count | 7 (bold)", "Click to add new | "}));
}

// An expression with a control character (a line end typed or dropped
// with a selection of two lines) is not taken, however it comes and the
// edit ends; the row keeps its text and the refusal stays shown below it
// once the editor has closed and the events that brought have run.
TEST_F(WatchWindowTest, AnExpressionWithAControlCharacterIsNotTaken) {
    using editinplace::End;
    environment.values = {{"x", "1"}};
    WatchWindow window;
    window.setEnvironment(&environment);
    window.resize(300, 200);
    window.show();
    addWatch(window, "x");
    // The editor ways need the window shown and active, and the assertion stops the test if
    // activation never comes.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Every refusal must leave the rows exactly as they are here: the watch x and the placeholder.
    const QStringList before = rows(window);
    QTreeWidgetItem* const watch = window.topLevelItem(0);
    QTreeWidgetItem* const placeholder = window.placeholder();
    // The same enter-then-drop pair as a plain drop, aimed near the top left of the viewport.
    const auto drop = [&](const QString& text) {
        QMimeData data;
        data.setText(text);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.viewport(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.viewport(), &drop);
    };
    // Builds a giver that edits item in place and ends with Enter or with a click on the other of
    // the two rows; item, other and end are captured by value, and window by reference.
    const auto inEditor = [&](QTreeWidgetItem* item, End end) {
        QTreeWidgetItem* other = item == watch ? placeholder : watch;
        return [&window, item, other, end](const QString& text) {
            editinplace::edit(window, window.indexFromItem(item), text, end, window.indexFromItem(other));
        };
    };
    // row is where the refusal tip is expected: the placeholder for a new watch, and the watch for
    // text given over it.
    const struct {
        const char* way;
        QTreeWidgetItem* row;  // the row the text was given to
        std::function<void(const QString&)> give;
    } ways[] = {
        {"typed as a new watch", placeholder, [&](const QString& text) { addWatch(window, text); }},
        {"typed over a watch", watch, [&](const QString& text) { watch->setText(0, text); }},
        {"dropped", placeholder, drop},
        {"in the editor as a new watch, ended with Enter", placeholder, inEditor(placeholder, End::Enter)},
        {"in the editor as a new watch, ended by a click on another row", placeholder,
         inEditor(placeholder, End::ClickElsewhere)},
        {"in the editor over a watch, ended with Enter", watch, inEditor(watch, End::Enter)},
        {"in the editor over a watch, ended by a click on another row", watch, inEditor(watch, End::ClickElsewhere)},
    };
    // Every control-character name is tried in every way, so a refusal working in one way cannot
    // hide a miss in another.
    for (const QString& refused : namecases::withControlCharacters()) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.way) + ": " + refused.toStdString());
            // The previous pass's tip is closed first, so the check below sees only the tip this
            // pass raised.
            editinplace::closeToolTip();
            way.give(refused);
            // Lets queued events run, so an editor closed by Enter or by the click has handed over
            // its text before the rows are compared.
            editinplace::runEvents();
            EXPECT_EQ(rows(window), before);
            editinplace::expectTipBelowRow(
                window, window.indexFromItem(way.row),
                QStringLiteral("A name cannot hold a line end, a tab or another control character."));
        }
    }
    editinplace::closeToolTip();
    // After all the refusals the placeholder is still italic and still takes a plain expression: x
    // again gives two watches plus the placeholder.
    EXPECT_TRUE(window.placeholder()->font(0).italic());
    addWatch(window, "x");
    EXPECT_EQ(rows(window).size(), 3);
}

// A drag as the editor runs one: it offers a copy and a move and proposes
// the move, and takes the dragged text out of the source when the drop
// answers a move.
template <class Event>
struct EditorDrag : Event {
    // The move is set after the base constructor, so it is what the drag proposes and carries,
    // whatever the base chose.
    EditorDrag(const QPoint& at, const QMimeData* data)
        : Event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier) {
        this->m_defaultAction = this->m_dropAction = Qt::MoveAction;
    }
};

// The editor's text dropped on the window: what the drag answers its
// source.  A watch is a copy of the text, so the source keeps it; a text
// the window refuses is no drop at all.
TEST_F(WatchWindowTest, ADropFromTheEditorIsACopyAndARefusedOneIsNone) {
    environment.values = {{"count", "7"}};
    const struct {
        const char* text;
        Qt::DropAction answered;  // what the editor's drag returns
        QStringList rows;
    } cases[] = {
        {"count", Qt::CopyAction, {"count | 7 (bold)", "Click to add new | "}},
        {"two\nlines", Qt::IgnoreAction, {"Click to add new | "}},
    };
    // Each case gets a fresh window, so the first case's watch does not carry into the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WatchWindow window;
        window.setEnvironment(&environment);
        window.resize(300, 200);
        window.show();
        QMimeData data;
        data.setText(QLatin1String(c.text));
        const QPoint at(10, 10);
        EditorDrag<QDragEnterEvent> enter(at, &data);
        QCoreApplication::sendEvent(window.viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The window answers the offered move with a copy, both for a text it later takes and for
        // one it later refuses.
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        EditorDrag<QDragMoveEvent> move(at, &data);
        QCoreApplication::sendEvent(window.viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        EditorDrag<QDropEvent> drop(at, &data);
        QCoreApplication::sendEvent(window.viewport(), &drop);
        // An unaccepted drop counts as IgnoreAction, so both cases compare one value: a copy when
        // the text is taken, nothing when it is refused.
        EXPECT_EQ(drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction, c.answered);
        EXPECT_EQ(rows(window), c.rows);
    }
}

// --- The dock's container --------------------------------------------------

class MultiWatchWidgetTest : public WidgetTest {
protected:
    MultiWatchWidgetTest() : workspace_(std::make_unique<ProjectWorkspace>()) {}
    // The widget goes before the workspace it watches, then the workspace, whose projects hold the
    // environments; afterwards each environment should be back to the fixture's single reference.
    ~MultiWatchWidgetTest() override {
        widget_.reset();
        workspace_.reset();
        EXPECT_EQ(one_.references(), 1);
        EXPECT_EQ(two_.references(), 1);
    }
    // The constructor gets the lower-case name and setName the upper-case one, and a caption shows
    // both, as in "TWO - 'two'".
    Project* addProject(const QString& name, TestEnvironment* environment) {
        auto* project = new Project(name);
        project->setName(name.toUpper());
        project->setExecutionEnvironment(environment);
        workspace_->addProject(project);
        return project;
    }
    // Yields null for any view that is not a WatchWindow.
    static IExecutionEnvironment* environmentOf(QWidget* view) {
        auto* window = qobject_cast<WatchWindow*>(view);
        return window ? window->environment() : nullptr;
    }

    TestEnvironment one_;
    TestEnvironment two_;
    std::unique_ptr<ProjectWorkspace> workspace_;
    std::unique_ptr<MultiWatchWidget> widget_ = std::make_unique<MultiWatchWidget>(nullptr, "watchWindow");
};

TEST_F(MultiWatchWidgetTest, NoProjectShowsTheDefaultView) {
    EXPECT_EQ(widget_->objectName(), "watchWindow");
    widget_->setWorkspace(workspace_.get());
    // With no projects, the default view is the only view and is the one shown.
    EXPECT_EQ(widget_->views(), QList<QWidget*>{widget_->defaultView()});
    EXPECT_EQ(widget_->shownWidget(), widget_->defaultView());
}

TEST_F(MultiWatchWidgetTest, OneProjectShowsItsViewTwoShowTabs) {
    Project* first = addProject("one", &one_);
    widget_->setWorkspace(workspace_.get());
    ASSERT_EQ(widget_->views().size(), 1);
    QWidget* view = widget_->views().first();
    // A lone project's watch window is shown directly, with no tabs, and is bound to that
    // project's environment.
    EXPECT_EQ(environmentOf(view), &one_);
    EXPECT_EQ(widget_->shownWidget(), view);

    Project* second = addProject("two", &two_);
    workspace_->setCurrentProject(second);
    // Adding a project and making it current is not enough here. workspaceChanged rebuilds the
    // views into tabs at the bottom, selects the current project's tab and reuses the first
    // project's view.
    widget_->workspaceChanged();
    EXPECT_EQ(widget_->shownWidget(), widget_->tabWidget());
    QTabWidget* tabs = widget_->tabWidget();
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::South);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), first->caption());
    EXPECT_EQ(tabs->tabText(1), "TWO - 'two'");
    EXPECT_EQ(tabs->widget(0), view);  // kept across the rebuild
    EXPECT_EQ(tabs->currentIndex(), 1);
    // Switching the current project by itself moves the selected tab, with no rebuild.
    workspace_->setCurrentProject(first);
    EXPECT_EQ(tabs->currentIndex(), 0);

    // An inactive project loses its tab but keeps its view.
    first->setActive(false);
    // After the rebuild the inactive project's tab is gone, and reactivating the project puts the
    // same view back in first place.
    widget_->workspaceChanged();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(environmentOf(tabs->widget(0)), &two_);
    first->setActive(true);
    widget_->workspaceChanged();
    EXPECT_EQ(tabs->widget(0), view);

    // Only the views of active projects are updated.
    auto* watches = qobject_cast<WatchWindow*>(view);
    // A watch on the first project's window makes its updates visible as evaluate calls.
    watches->placeholder()->setText(0, "x");
    one_.calls.clear();
    widget_->update();
    EXPECT_EQ(one_.calls, QStringList{"evaluate(x)"});
    first->setActive(false);
    widget_->workspaceChanged();
    one_.calls.clear();
    // Once the project is inactive, update leaves its view alone.
    widget_->update();
    EXPECT_TRUE(one_.calls.isEmpty());

    // Clearing the workspace returns to the default view, and the views release their references,
    // leaving the fixture's and the project's.
    widget_->setWorkspace(nullptr);
    EXPECT_EQ(widget_->shownWidget(), widget_->defaultView());
    EXPECT_EQ(one_.references(), 2);  // the projects' own
}

TEST_F(WatchWindowTest, ContextMenuOnlyOverAWatch) {
    WatchWindow window;
    window.setEnvironment(&environment);
    window.resize(300, 200);
    window.show();
    // The menu exists as soon as the window does and holds only Remove Watch. It opens over a
    // watch, and a request over the placeholder leaves it hidden.
    auto* menu = window.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Remove Watch");
    const QPoint overPlaceholder = window.visualItemRect(window.placeholder()).center();
    window.onContextMenuRequested(overPlaceholder);
    EXPECT_FALSE(menu->isVisible());
    addWatch(window, "x");
    window.onContextMenuRequested(window.visualItemRect(window.topLevelItem(0)).center());
    EXPECT_TRUE(menu->isVisible());
    // Hidden so it is not left open after the test.
    menu->hide();
}
