/*
 * Implements the console event sinks. Each text report is converted to Latin-1 and written
 * straight to the tool's stream. The build sink also counts every report it receives, so the wait
 * can tell activity from silence. The execution sink keeps only whether the program runs.
 */
#include "cli/consolesinks.h"

void printLatin1(std::ostream& out, const QString& text) {
    // Characters that Latin-1 cannot represent do not survive toLatin1 unchanged. The flush makes
    // each report visible at once, even if the build later hangs.
    const QByteArray bytes = text.toLatin1();
    out.write(bytes.constData(), bytes.size());
    out.flush();
}

// --- IBuildEventsImpl ---------------------------------------------------------

void IBuildEventsImpl::buildFinished(bool ok) {
    // The finish counts as a report too. Clearing running_ is what lets waitForBuild end with
    // Reported.
    ++reports_;
    running_ = false;
    success_ = ok;
}

void IBuildEventsImpl::feedback(const QString& text) {
    ++reports_;
    printLatin1(out_, text);
}

void IBuildEventsImpl::feedbackHtml(const QString& text) {
    ++reports_;
    printLatin1(out_, text);
}

void IBuildEventsImpl::debugFeedback(const QString& text) {
    ++reports_;
    printLatin1(out_, text);
}

void IBuildEventsImpl::debugFeedbackHtml(const QString& text) {
    ++reports_;
    printLatin1(out_, text);
}

// XML reports print nothing, but they still reset the silence timer.
void IBuildEventsImpl::xmlFeedback(const QString&) { ++reports_; }

// --- IExecutionEventsImpl -----------------------------------------------------

void IExecutionEventsImpl::feedback(const QString& text, const QString&, bool) { printLatin1(out_, text); }

void IExecutionEventsImpl::feedbackHtml(const QString& text, const QString&, bool) { printLatin1(out_, text); }

void IExecutionEventsImpl::processorStatusChanged(IExecutionEnvironment::ProcessorStatus) {}

void IExecutionEventsImpl::programStatusChanged(IExecutionEnvironment::ProgramStatus status) {
    // Any status other than ProgramRunning counts as not running.
    running_ = status == IExecutionEnvironment::ProgramRunning;
}

void IExecutionEventsImpl::statusInfo(const QString&, int) {}
void IExecutionEventsImpl::breakpointsChanged() {}
void IExecutionEventsImpl::breakpointHit() {}
void IExecutionEventsImpl::anotherProcessorStopped() {}
void IExecutionEventsImpl::editorGotoLine(const QString&, int) {}
void IExecutionEventsImpl::updateDebugFeedback(int) {}
