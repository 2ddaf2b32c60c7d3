/*
 * Delivers pending Qt events by hand instead of running an event loop. It polls the build sink
 * until the sink reports the end, until only the tool's own references are left, or until nothing
 * is reported for longer than the limit.
 */
#include "cli/eventwait.h"

#include <QCoreApplication>

void processPendingEvents() {
    QCoreApplication::processEvents();
    // Objects deleted later go now, as an event loop would delete them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BuildWaitEnd waitForBuild(const IBuildEventsImpl& sink, int ownReferences, platform::Clock& clock,
                          std::chrono::milliseconds silenceLimit, const std::function<void()>& processEvents) {
    int reportsSeen = sink.reports();
    auto quietSince = clock.now();
    while (sink.isRunning()) {
        processEvents();
        if (!sink.isRunning())
            break;
        // This is checked after events are processed. With ownReferences 1 and a count of 1, the
        // environment has released its reference, so no further report can arrive.
        if (sink.referenceCount() <= ownReferences)
            return BuildWaitEnd::Abandoned;
        if (sink.reports() != reportsSeen) {
            reportsSeen = sink.reports();
            quietSince = clock.now();
        } else if (clock.now() - quietSince > silenceLimit) {
            return BuildWaitEnd::Silent;
        }
        clock.sleepFor(kWaitRound);
    }
    return BuildWaitEnd::Reported;
}
