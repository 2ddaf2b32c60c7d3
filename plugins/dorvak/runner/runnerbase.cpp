#include "dorvak/plugin/runner/runnerbase.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMutexLocker>

namespace {

// The command thread's trace for whoever debugs run control
// (QT_LOGGING_RULES="dorvak.runner.debug=true"); silent otherwise.
Q_LOGGING_CATEGORY(lcRunner, "dorvak.runner", QtWarningMsg)

// A status carried to the GUI thread.
class RunnerStateEvent : public QEvent {
public:
    RunnerStateEvent(QEvent::Type type, int status) : QEvent(type), status(status) {}
    int status;
};

// How long beginThread waits for the worker's first word: 200 times 10 ms.
constexpr int kStartWaits = 200;
constexpr int kWaitMs = 10;

void processEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

RunnerBase::RunnerBase(QObject* parent) : QThread(parent) {}

RunnerBase::~RunnerBase() { stopThread(false); }

void RunnerBase::monitor() { command(MonitorAction, "monitor"); }
void RunnerBase::stop() { command(StopAction, "stop"); }
void RunnerBase::go() { command(GoAction, "go"); }
void RunnerBase::goTo(const QString& file, int line) { command(GoToAction, "goTo", file, line); }
void RunnerBase::stepInto(const QString& file, int line) { command(StepIntoAction, "stepInto", file, line); }
void RunnerBase::stepOver(const QString& file, int line) { command(StepOverAction, "stepOver", file, line); }

void RunnerBase::command(ThreadAction action, const char* name, const QString& file, int line) {
    if (busy_) {
        // Refused re-entrantly, while stopThread processes events.
        emit print(QStringLiteral("%1() failed because another command is in progress").arg(QLatin1String(name)), true);
        return;
    }
    stopThread(true);
    commandFile_ = file;
    commandLine_ = line;
    threadAction_ = action;
    beginThread();
}

void RunnerBase::beginThread() {
    {
        QMutexLocker lock(&keepRunningMutex_);
        keepRunning_ = true;
    }
    {
        QMutexLocker lock(&signalledMutex_);
        signalled_ = false;
    }
    QThread::start(QThread::LowPriority);
    for (int i = 0; i < kStartWaits; ++i) {
        if (isSignalled()) {
            processEvents();
            return;
        }
        QThread::msleep(kWaitMs);
        // A command that ends at once (nothing to reach on a lost chip) may
        // have said its word and finished within the wait: it ended well.
        if (!isRunning() && !isSignalled()) {
            qCDebug(lcRunner, "RunnerBase::beginThread() thread not running, m_threadAction=%d", threadAction_);
            break;
        }
        processEvents();
    }
    if (!isSignalled())
        qCDebug(lcRunner, "\nTimed out\n");
}

void RunnerBase::stopThread(bool interrupt) {
    busy_ = true;
    const bool wasRunning = isRunning();
    {
        QMutexLocker lock(&keepRunningMutex_);
        keepRunning_ = false;
    }
    while (isRunning()) {
        if (interrupt)
            interruptCommand();
        processEvents();
        QThread::msleep(kWaitMs);
    }
    processEvents();
    busy_ = false;
    if (wasRunning && !isSignalled())
        qCDebug(lcRunner, "Thread stopped before signalled");
}

void RunnerBase::run() {
    switch (threadAction_) {
    case NoAction: return;
    case MonitorAction: doMonitor(); return;
    case StopAction: doStop(); return;
    case GoAction: doGo(); return;
    case GoToAction: doGoTo(commandFile_, commandLine_); return;
    case StepIntoAction: doStepInto(commandFile_, commandLine_); return;
    case StepOverAction: doStepOver(commandFile_, commandLine_); return;
    }
    qCDebug(lcRunner, "RunnerBase::run() unknown value in m_threadAction");
}

bool RunnerBase::isKeepRunning() {
    QMutexLocker lock(&keepRunningMutex_);
    return keepRunning_;
}

bool RunnerBase::isSignalled() {
    QMutexLocker lock(&signalledMutex_);
    return signalled_;
}

void RunnerBase::post(QEvent* event) {
    {
        QMutexLocker lock(&signalledMutex_);
        signalled_ = true;
    }
    QCoreApplication::postEvent(this, event);
}

void RunnerBase::postPrint(const QString& text, bool serious) {
    post(new RunnerPrintEvent(QEvent::Type(PrintEvent), text, serious));
}

void RunnerBase::postEvent(QEvent* event) {
    const int type = event->type();
    if (type >= ProcessorStatusEvent && type <= BreakpointHitEvent)
        qWarning() << "Event type clashes with RunnerBase";
    post(event);
}

bool RunnerBase::event(QEvent* event) {
    switch (int(event->type())) {
    case ProcessorStatusEvent:
        emit processorStatusChanged(
            IExecutionEnvironment::ProcessorStatus(static_cast<RunnerStateEvent*>(event)->status));
        return true;
    case ProgramStatusEvent:
        emit programStatusChanged(IExecutionEnvironment::ProgramStatus(static_cast<RunnerStateEvent*>(event)->status));
        return true;
    case PrintEvent: {
        auto* print = static_cast<RunnerPrintEvent*>(event);
        emit this->print(print->text, print->serious);
        return true;
    }
    case BreakpointsChangedEvent: emit breakpointsChanged(); return true;
    case PrintHtmlEvent: {
        auto* print = static_cast<RunnerPrintEvent*>(event);
        emit printHtml(print->text, print->serious);
        return true;
    }
    case BreakpointHitEvent: emit breakpointHit(); return true;
    }
    return QThread::event(event);
}
