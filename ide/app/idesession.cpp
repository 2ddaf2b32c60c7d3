#include "morrow/app/idesession.h"

#include "morrow/project/projectworkspace.h"

#include <QtDebug>

#include <iterator>

namespace {

constexpr int kStates = 9;

// The states each state may change to, one bit per state (bit n: state n).
constexpr unsigned bitOf(IdeState state) { return 1u << static_cast<int>(state); }
constexpr unsigned kDebugging = bitOf(IdeState::Running) | bitOf(IdeState::Paused) | bitOf(IdeState::Finished) |
                                bitOf(IdeState::Unknown) | bitOf(IdeState::Panicked);
constexpr unsigned kEverything = (1u << kStates) - 1;

// Closing the workspace ends whatever ran, so "no workspace" follows every
// state; nothing but opening one leaves it.  A build is no debugging session:
// it ends idle (or hands over to the debugger's start after flash
// programming), and a debugger that started is not started or built again
// until it stopped.  The idle IDE may take any state, since the current
// project's program may already have reported one.
constexpr unsigned kAllowed[kStates] = {
    /* NoWorkspace */ bitOf(IdeState::NoWorkspace) | bitOf(IdeState::Idle),
    /* Idle */ kEverything,
    /* Building */ bitOf(IdeState::NoWorkspace) | bitOf(IdeState::Idle) | bitOf(IdeState::Building) |
        bitOf(IdeState::StartingDebugger),
    /* StartingDebugger */ kEverything & ~bitOf(IdeState::Building),
    /* Running */ bitOf(IdeState::NoWorkspace) | bitOf(IdeState::Idle) | kDebugging,
    /* Paused */ bitOf(IdeState::NoWorkspace) | bitOf(IdeState::Idle) | kDebugging,
    /* Finished */ bitOf(IdeState::NoWorkspace) | bitOf(IdeState::Idle) | kDebugging,
    /* Unknown */ bitOf(IdeState::NoWorkspace) | bitOf(IdeState::Idle) | kDebugging,
    /* Panicked */ bitOf(IdeState::NoWorkspace) | bitOf(IdeState::Idle) | kDebugging,
};

const char* const kNames[kStates] = {"NoWorkspace", "Idle",     "Building", "StartingDebugger", "Running",
                                     "Paused",      "Finished", "Unknown",  "Panicked"};
static_assert(std::size(kNames) == kStates);

bool known(IdeState state) { return static_cast<int>(state) >= 0 && static_cast<int>(state) < kStates; }

}  // namespace

IdeSession::IdeSession() = default;
IdeSession::~IdeSession() = default;

Project* IdeSession::currentProject() const { return workspace_ ? workspace_->currentProject() : nullptr; }

void IdeSession::openWorkspace(std::unique_ptr<ProjectWorkspace> workspace) { workspace_ = std::move(workspace); }

void IdeSession::closeWorkspace() {
    // Released before it is deleted: while it goes, the session has none.
    const std::unique_ptr<ProjectWorkspace> closing = std::move(workspace_);
}

bool IdeSession::allows(IdeState from, IdeState to) {
    return known(from) && known(to) && (kAllowed[static_cast<int>(from)] & bitOf(to)) != 0;
}

const char* IdeSession::name(IdeState state) { return known(state) ? kNames[static_cast<int>(state)] : "?"; }

bool IdeSession::setState(IdeState next) {
    const IdeState was = state_;
    if (!allows(was, next)) {
        qWarning("IDE state: %s cannot change to %s", name(was), name(next));
        return false;
    }
    emit stateChanging(was, next);
    state_ = next;
    emit stateChanged(was, next);
    return true;
}
