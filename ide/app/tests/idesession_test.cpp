// The IDE session's transitions: every change from every state, allowed or
// refused, and what the window shows after a refused one.
#include "morrow/app/idesession.h"
#include "shellfixture.h"

#include <QSignalSpy>

namespace {

constexpr IdeState kStates[] = {IdeState::NoWorkspace,      IdeState::Idle,    IdeState::Building,
                                IdeState::StartingDebugger, IdeState::Running, IdeState::Paused,
                                IdeState::Finished,         IdeState::Unknown, IdeState::Panicked};

TEST(IdeSessionTest, EveryChangeFromEveryStateIsAllowedOrRefusedAsTheTableSays) {
    // Per state, its changes to the states in the order of kStates: 1
    // allowed, 0 refused.
    const struct {
        IdeState from;
        const char* to;
    } table[] = {
        {IdeState::NoWorkspace, "110000000"},  // only opening a workspace leaves it
        {IdeState::Idle, "111111111"},  // anything starts from idle
        {IdeState::Building, "111100000"},  // a build ends, or flashing hands over to the start
        {IdeState::StartingDebugger, "110111111"},  // no build while the debugger starts
        {IdeState::Running, "110011111"},  // no build and no second start while debugging
        {IdeState::Paused, "110011111"},
        {IdeState::Finished, "110011111"},
        {IdeState::Unknown, "110011111"},
        {IdeState::Panicked, "110011111"},
    };
    for (const auto& row : table) {
        for (int i = 0; i < 9; ++i) {
            const IdeState to = kStates[i];
            const bool allowed = row.to[i] == '1';
            IdeSession session;
            if (row.from != IdeState::Idle) {
                ASSERT_TRUE(session.setState(row.from)) << row.from;
            }
            QSignalSpy changing(&session, &IdeSession::stateChanging);
            QSignalSpy changed(&session, &IdeSession::stateChanged);
            EXPECT_EQ(session.setState(to), allowed) << row.from << " to " << to;
            EXPECT_EQ(session.state(), allowed ? to : row.from) << row.from << " to " << to;
            EXPECT_EQ(changing.size(), allowed ? 1 : 0) << row.from << " to " << to;
            EXPECT_EQ(changed.size(), allowed ? 1 : 0) << row.from << " to " << to;
        }
    }
}

TEST_F(ShellTest, ARefusedChangeOfStateLeavesTheWindowAsItWas) {
    MainWindow& window = build();
    ASSERT_EQ(window.state(), IdeState::NoWorkspace);
    QSignalSpy run(&window, &MainWindow::runAvailable);
    QSignalSpy open(&window, &MainWindow::projectOpenAvailable);
    warnings().clear();
    window.setState(IdeState::Running);
    EXPECT_EQ(window.state(), IdeState::NoWorkspace);
    EXPECT_EQ(window.windowTitle(), "Morrow");
    EXPECT_TRUE(run.isEmpty());
    EXPECT_TRUE(open.isEmpty());
    EXPECT_EQ(warnings(), QStringList{"IDE state: NoWorkspace cannot change to Running"});
}

}  // namespace
