// What the IDE is doing as one object: the open workspace with its current
// project, the debug session, and the state that decides what the user may do and which window
// layout shows, with the changes it allows.  The main window makes it and
// hands it to each menu area; the areas change the state through it, and
// the window follows each change (layouts, markers, availability, title).
#pragma once

#include "morrow/app/debugsession.h"

#include <QObject>

#include <memory>

class Project;
class ProjectWorkspace;

// The IDE states, in the order the title suffixes and the script object
// model number them (0 to 8).
enum class IdeState {
    NoWorkspace = 0,
    Idle = 1,
    Building = 2,
    StartingDebugger = 3,
    Running = 4,
    Paused = 5,
    Finished = 6,
    Unknown = 7,
    Panicked = 8
};

class IdeSession : public QObject {
    Q_OBJECT
public:
    // A session starts idle; the window moves it to "no workspace" once its
    // parts are made.
    IdeSession();
    ~IdeSession() override;

    // The open workspace and its current project; null when none.
    ProjectWorkspace* workspace() const { return workspace_.get(); }
    Project* currentProject() const;
    // The Project menu opens a workspace it has read into the session, and
    // closes it: the session lets go of it before it is deleted, so that
    // nothing it announces as it goes finds it still open.
    void openWorkspace(std::unique_ptr<ProjectWorkspace> workspace);
    void closeWorkspace();
    // What the execution environments reported, and their run ids.
    DebugSession& debug() { return debug_; }

    IdeState state() const { return state_; }
    // Moves to `next` when the table of transitions allows it from the
    // current state: stateChanging while the old state still holds, then
    // stateChanged.  Staying in the same state is always allowed (the window
    // brings its views up to date again).  A refused change leaves the state
    // as it was, says so as a warning and answers false.
    bool setState(IdeState next);
    // Whether the table lets the IDE go from one state to another.
    static bool allows(IdeState from, IdeState to);

    // Running to Panicked: a program is under the debugger.
    static bool isDebugging(IdeState state) { return state >= IdeState::Running && state <= IdeState::Panicked; }
    // Starting the debugger and every debugging state show the debugging
    // layout.
    static bool usesDebuggingLayout(IdeState state) { return state >= IdeState::StartingDebugger; }
    // "Idle", "Running", ...: for messages.
    static const char* name(IdeState state);

signals:
    void stateChanging(IdeState from, IdeState to);
    void stateChanged(IdeState from, IdeState to);

private:
    std::unique_ptr<ProjectWorkspace> workspace_;
    DebugSession debug_;
    IdeState state_ = IdeState::Idle;
};
