// The waits of the command-line tools: they never enter an event loop, but
// process pending events every 100 ms so that reports which an environment's
// threads post reach the event sink.
#pragma once

#include "cli/consolesinks.h"
#include "platform/clock.h"

#include <chrono>
#include <functional>

inline constexpr std::chrono::milliseconds kWaitRound{100};

// Delivers every pending event of the main thread once.
void processPendingEvents();

enum class BuildWaitEnd {
    Reported,  // the environment reported the end of the build
    Abandoned,  // the environment let go of the sink without reporting
    Silent  // nothing was reported for the silence limit
};

// Waits while the sink says the build runs.  `ownReferences` is the number of
// references that the tool itself holds on the sink: when the count falls to
// it, nobody is left who could report.
BuildWaitEnd waitForBuild(const IBuildEventsImpl& sink, int ownReferences, platform::Clock& clock,
                          std::chrono::milliseconds silenceLimit,
                          const std::function<void()>& processEvents = processPendingEvents);
