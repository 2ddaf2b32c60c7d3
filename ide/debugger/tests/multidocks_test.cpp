// The memory and register docks' containers over workspaces of 0, 1 and 2
// projects on test environments.
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/registerwidget.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/shell/testing/widgettest.h"

#include <QSignalSpy>
#include <QTabWidget>

using debugtest::TestEnvironment;

// Fixture with two environments that each offer memory and registers, plus a workspace and one
// dock of each kind.
class MultiDocksTest : public WidgetTest {
protected:
    MultiDocksTest() : workspace(std::make_unique<ProjectWorkspace>()) {
        for (TestEnvironment* environment : {&one, &two}) {
            environment->offered << IID_IMemory << IID_IRegisters;
            environment->regions = TestEnvironment::dspRegions();
            environment->registerList = TestEnvironment::dspRegisters();
        }
    }
    ~MultiDocksTest() override {
        // The docks are reset before the workspace and the reference checks. After that, each
        // environment should be back to one reference.
        memory.reset();
        registers.reset();
        workspace.reset();
        EXPECT_EQ(one.references(), 1);
        EXPECT_EQ(two.references(), 1);
    }
    Project* addProject(const QString& name, TestEnvironment* environment) {
        // The workspace takes the raw project. The upper-case name set here appears before the
        // constructor's name in the tab text.
        auto* project = new Project(name);
        project->setName(name.toUpper());
        project->setExecutionEnvironment(environment);
        workspace->addProject(project);
        return project;
    }
    // Returns null for an index past the views or a view that is no MemoryWindow.
    MemoryWindow* memoryView(int index) const { return qobject_cast<MemoryWindow*>(memory->views().value(index)); }

    TestEnvironment one;
    TestEnvironment two;
    std::unique_ptr<ProjectWorkspace> workspace;
    std::unique_ptr<MultiMemoryWindow> memory = std::make_unique<MultiMemoryWindow>(nullptr, "memoryWindow");
    std::unique_ptr<MultiRegisterWidget> registers = std::make_unique<MultiRegisterWidget>(nullptr, "registerWidget");
};

TEST_F(MultiDocksTest, MemoryViewsTakeTheDocksLookAndTheirOwnProgramStatus) {
    memory->setWorkspace(workspace.get());
    // With no projects the dock holds a single default MemoryWindow and shows it directly, not in
    // tabs.
    ASSERT_NE(qobject_cast<MemoryWindow*>(memory->defaultView()), nullptr);
    EXPECT_EQ(memory->views(), QList<QWidget*>{memory->defaultView()});
    EXPECT_EQ(memory->shownWidget(), memory->defaultView());

    const QFont font(QStringLiteral("Monospace"), 13);
    memory->setFont(font);
    // The font and colours are set before any project exists. The views made later must still take
    // them.
    memory->setColours(Qt::darkGreen, Qt::black);
    addProject("one", &one);
    addProject("two", &two);
    memory->workspaceChanged();
    ASSERT_EQ(memory->views().size(), 2);
    // Two projects switch the dock to its tab widget.
    EXPECT_EQ(memory->shownWidget(), memory->tabWidget());
    EXPECT_EQ(memory->tabWidget()->tabText(1), "TWO - 'two'");
    EXPECT_EQ(memoryView(0)->memory(), static_cast<IMemory*>(&one));
    EXPECT_EQ(memoryView(1)->memory(), static_cast<IMemory*>(&two));
    EXPECT_EQ(memoryView(1)->editor()->font().pointSize(), 13);
    // The Inactive Base colour is checked, the background given to setColours.
    EXPECT_EQ(memoryView(1)->editor()->palette().color(QPalette::Inactive, QPalette::Base), QColor(Qt::black));

    // setProgramStatus(true, nullptr) sets every view's autoRead. The following call with &two
    // turns off only the view for `two`.
    memory->setProgramStatus(true, nullptr);
    memory->setProgramStatus(false, &two);
    EXPECT_TRUE(memoryView(0)->autoRead());
    EXPECT_FALSE(memoryView(1)->autoRead());

    QSignalSpy changed(memory.get(), &MultiMemoryWindow::memoryChanged);
    memoryView(0)->userUpdateMemory();
    // A view's memory change is passed on as the dock's memoryChanged.
    EXPECT_EQ(changed.count(), 1);

    QWidget* first = memoryView(0);
    memory->workspaceChanged();
    // workspaceChanged() keeps existing views instead of recreating them.
    EXPECT_EQ(memoryView(0), first) << "views survive a rebuild";
    memory->setWorkspace(nullptr);
    EXPECT_EQ(memory->shownWidget(), memory->defaultView());
    // One reference is the environment's own, and one comes from the project still in the
    // workspace.
    EXPECT_EQ(one.references(), 2);  // the project's own
}

TEST_F(MultiDocksTest, AnEnvironmentWithoutRegistersGetsNoView) {
    // Without IID_IRegisters, project `one` gets no register view.
    one.offered.remove(IID_IRegisters);
    addProject("one", &one);
    registers->setWorkspace(workspace.get());
    EXPECT_EQ(registers->shownWidget(), registers->defaultView());
    auto* shown = qobject_cast<RegisterWidget*>(registers->defaultView());
    ASSERT_NE(shown, nullptr);
    // The default view is empty but still has its header.
    EXPECT_EQ(shown->model()->rowCount(), 0);
    EXPECT_EQ(shown->model()->headerData(0, Qt::Horizontal).toString(), "Register");

    addProject("two", &two);
    registers->workspaceChanged();
    // Only `two` offers registers, so one tab is made.
    ASSERT_EQ(registers->tabWidget()->count(), 1);
    auto* view = qobject_cast<RegisterWidget*>(registers->tabWidget()->widget(0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->registerModel()->registers(), static_cast<IRegisters*>(&two));
    QSignalSpy changed(registers.get(), &MultiRegisterWidget::registerChanged);
    view->model()->setData(view->model()->index(0, 1), 5u);
    // An edit in the value column is passed on as the dock's registerChanged.
    EXPECT_EQ(changed.count(), 1);
    two.calls.clear();
    registers->update();
    // update() re-reads the registers of the view: five readRegister calls.
    EXPECT_EQ(two.calls.filter("readRegister").size(), 5);
}
