// The script event hooks as the IDE's commands see them: the events scripts
// can react to and the table that calls their handlers.  The main window
// fires an event where it happens (its debug commands, status reports,
// workspace and current-project changes); without scripting there is no
// table and nothing is fired.
#pragma once

class Project;

namespace morrow {

// The event numbers, fixed: scripts register their handlers under them.
enum ScriptEvent : int {
    DebuggerStartedEvent = 0,
    DebuggerStoppedEvent = 1,
    AttachStartedEvent = 2,
    AttachFinishedEvent = 3,
    PauseStartedEvent = 4,
    PauseFinishedEvent = 5,
    ResetStartedEvent = 6,
    ResetFinishedEvent = 7,
    RunStartedEvent = 8,
    RunFinishedEvent = 9,
    RunToStartedEvent = 10,
    RunToFinishedEvent = 11,
    StepIntoStartedEvent = 12,
    StepIntoFinishedEvent = 13,
    StepOverStartedEvent = 14,
    StepOverFinishedEvent = 15,
    StopStartedEvent = 16,
    StopFinishedEvent = 17,
    WakeupStartedEvent = 18,
    WakeupFinishedEvent = 19,
    BreakpointHitEvent = 20,
    AnotherProcessorStoppedEvent = 21,
    ProcessorStatusChangedEvent = 22,
    ProgramStatusChangedEvent = 23,
    CurrentProjectChangedEvent = 24,
    WorkspaceLoadedEvent = 25,
    ScriptEventCount = 26
};

class ScriptHooks {
public:
    virtual ~ScriptHooks() = default;
    // A global event (0, 1, 24, 25): no object, no value.
    virtual void fireGlobal(int event) = 0;
    // A processor's event for the project's processor; false when no script
    // has made the processors yet (nothing is called) or a handler raised.
    virtual bool fire(int event, Project* project) = 0;
    // The status events (22, 23) with the new status.
    virtual void fireWithValue(int event, Project* project, int value) = 0;
};

}  // namespace morrow
