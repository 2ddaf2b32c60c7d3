/*
 * Forwards an execution environment's plain or HTML feedback as signals, sending text that names
 * no page to the "Debug" page.
 */
#include "morrow/app/hostevents.h"

namespace morrow {

namespace {

QString pageOrDebug(const QString& page) { return page.isEmpty() ? QStringLiteral("Debug") : page; }

}  // namespace

void IExecutionEventsImpl::feedback(const QString& text, const QString& page, bool serious) {
    // The signal takes the page first and the text second, the reverse of this method's
    // parameters.
    emit sigFeedback(pageOrDebug(page), text, serious);
}

void IExecutionEventsImpl::feedbackHtml(const QString& text, const QString& page, bool serious) {
    emit sigFeedbackHtml(pageOrDebug(page), text, serious);
}

}  // namespace morrow
