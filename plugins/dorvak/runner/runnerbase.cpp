#include "dorvak/plugin/runner/runnerbase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <algorithm>
#include <iterator>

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

// A command refused on the worker, carried to the GUI thread.
class RunnerRefusedEvent : public QEvent {
public:
    RunnerRefusedEvent(const char* name, const QString& cause)
        : QEvent(QEvent::Type(RunnerBase::RefusedEvent)), name(name), cause(cause) {}
    QByteArray name;
    QString cause;
};

constexpr int kWaitMs = 10;

// The commands that run the DSP: the IDE shows it running from the moment
// it gives one.
constexpr const char* kRunCommands[] = {"go", "goTo", "stepInto", "stepOver"};

void processEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

RunnerBase::RunnerBase(QObject* parent) : QThread(parent) {
    connect(this, &QThread::finished, this, &RunnerBase::resumeMonitoring, Qt::QueuedConnection);
}

RunnerBase::~RunnerBase() {
    // Whoever deletes run control leaves a worker held up on its chip
    // alone; a QThread must not go while it runs.
    if (!stopThread(false))
        wait();
}

void RunnerBase::monitor() { command(MonitorAction, "monitor"); }
void RunnerBase::stop() { command(StopAction, "stop"); }
void RunnerBase::pause() { command(StopAction, "pause"); }
void RunnerBase::go() { command(GoAction, "go"); }
void RunnerBase::goTo(const QString& file, int line) { command(GoToAction, "goTo", file, line); }
void RunnerBase::stepInto(const QString& file, int line) { command(StepIntoAction, "stepInto", file, line); }
void RunnerBase::stepOver(const QString& file, int line) { command(StepOverAction, "stepOver", file, line); }

void RunnerBase::command(ThreadAction action, const char* name, const QString& file, int line, Await await) {
    // Refused re-entrantly (while stopThread processes events), or when the
    // command before is held up on the chip: this one would only wait
    // behind it.
    if (!stopFor(name))
        return;
    commandName_ = name;
    commandFile_ = file;
    commandLine_ = line;
    threadAction_ = action;
    // The monitor may wait for the chip's lock as long as it takes; a run
    // command waits on the chip as the window does until it began.
    access_ = std::make_shared<chipwait::Access>(
        action == MonitorAction ? chipwait::Access::Waits::Sliced : chipwait::Access::Waits::BoundedUntilBegun,
        [this] { return isKeepRunning(); });
    beginThread(name, await);
}

bool RunnerBase::stopFor(const char* name) {
    if (busy_) {
        emit print(QStringLiteral("%1() failed because another command is in progress").arg(QLatin1String(name)), true);
        return false;
    }
    if (stopThread(true))
        return true;
    refuse(name, stopCause_);
    return false;
}

void RunnerBase::refuse(const char* name, const QString& cause) {
    emit print(QStringLiteral("%1() failed: %2\n").arg(QLatin1String(name), cause), true);
    commandRefused(name);
    resumeMonitor_ = true;
    if (!isRunning())
        resumeMonitoring();
}

void RunnerBase::commandRefused(const char* name) {
    const auto runs = [name](const char* command) { return qstrcmp(name, command) == 0; };
    if (!std::any_of(std::begin(kRunCommands), std::end(kRunCommands), runs))
        return;
    // Asked for before the IDE hears that the state is unknown, so that the
    // state the worker reads after this is reported after it.
    stateAskedFor_ = true;
    emit stateNotYetKnown();
}

bool RunnerBase::stateAskedFor() { return stateAskedFor_.exchange(false); }

void RunnerBase::resumeMonitoring() {
    if (!resumeMonitor_ || busy_ || isRunning())
        return;
    resumeMonitor_ = false;
    // What it reads is reported whenever it comes (a state a refused run
    // command left unknown among it): the window, which gave a command that
    // was refused or waits for nothing, does not wait on a chip, a far host
    // or another program's lock for it.
    command(MonitorAction, "monitor", QString(), 0, Await::Nothing);
}

void RunnerBase::beginThread(const char* name, Await await) {
    {
        QMutexLocker lock(&keepRunningMutex_);
        keepRunning_ = true;
    }
    {
        QMutexLocker lock(&signalledMutex_);
        signalled_ = false;
    }
    underWay_.renew();
    const std::shared_ptr<chipwait::Access> access = access_;
    const bool runCommand = threadAction_ != MonitorAction;
    QThread::start(QThread::LowPriority);
    if (await == Await::Nothing)
        return;
    QElapsedTimer waited;
    waited.start();
    bool began = false;
    // A run command's first word is the DSP's state (running, or where it
    // stopped): until it comes, the state from before the command stands for
    // nothing.  The window waits for it while nothing holds the command up
    // on the chip, and a bound at most; the monitor goes on without a word
    // yet once the bound is over.
    const chipwait::Verdict verdict = chipwait::waitFor(
        [&] {
            if (isSignalled() || (access->begun() && (!runCommand || waited.elapsed() >= chipwait::kBound.count()))) {
                began = true;
                return true;
            }
            QThread::msleep(kWaitMs);
            if (!isRunning()) {
                // A command that ends at once (nothing to reach on a lost
                // chip) may have said its word and finished within the wait:
                // it ended well, or said that it was refused (run()).
                if (!isSignalled())
                    qCDebug(lcRunner, "RunnerBase::beginThread() thread not running, m_threadAction=%d", threadAction_);
                processEvents();
                return true;
            }
            if (!runCommand && waited.elapsed() >= chipwait::kBound.count()) {
                qCDebug(lcRunner, "\nTimed out\n");
                return true;
            }
            processEvents();
            return false;
        },
        {runCommand ? access.get() : nullptr});
    if (began || (verdict.stuck && (!runCommand || access->begun()))) {
        // Once a call of it was answered the command is not given up (half
        // done, it could leave the chip as no state describes): it goes on
        // as run control does, and the window goes on without its word.
        processEvents();
        if (runCommand && !isSignalled())
            emit stateNotYetKnown();
        return;
    }
    if (verdict.stuck) {
        // The command does nothing more: the worker ends as soon as its call
        // returns, and monitoring starts again after it.  Asked to finish
        // before its access is given up, the worker does not take the
        // refusal for one of its own to tell.
        {
            QMutexLocker lock(&keepRunningMutex_);
            keepRunning_ = false;
        }
        access->giveUp(verdict.cause);
        underWay_.leave();
        refuse(name, verdict.cause);
    }
}

bool RunnerBase::stopThread(bool interrupt) {
    busy_ = true;
    resumeMonitor_ = false;
    stopCause_.clear();
    const bool wasRunning = isRunning();
    {
        QMutexLocker lock(&keepRunningMutex_);
        keepRunning_ = false;
    }
    if (wasRunning) {
        const chipwait::Verdict verdict = chipwait::waitFor([&] {
            if (!isRunning())
                return true;
            if (interrupt)
                interruptCommand();
            processEvents();
            QThread::msleep(kWaitMs);
            return !isRunning();
        });
        stopCause_ = verdict.cause;
    }
    processEvents();
    busy_ = false;
    if (wasRunning && !isRunning() && !isSignalled())
        qCDebug(lcRunner, "Thread stopped before signalled");
    // A worker still held up on its chip ends on its own, under way till then.
    if (isRunning())
        underWay_.leave();
    return !isRunning();
}

void RunnerBase::run() {
    // Whatever the window left of the command is over once it returns.
    struct Ended {
        chipwait::UnderWay& underWay;
        ~Ended() { underWay.ended(); }
    } ended{underWay_};
    // The command's calls to the chip are made for its access.
    const std::shared_ptr<chipwait::Access> access = access_;
    chipwait::Access none(chipwait::Access::Waits::Sliced, [this] { return isKeepRunning(); });
    chipwait::Access::Scope scope(access ? *access : none);
    switch (threadAction_) {
    case NoAction: return;
    case MonitorAction: doMonitor(); return;
    case StopAction: doStop(); break;
    case GoAction: doGo(); break;
    case GoToAction: doGoTo(commandFile_, commandLine_); break;
    case StepIntoAction: doStepInto(commandFile_, commandLine_); break;
    case StepOverAction: doStepOver(commandFile_, commandLine_); break;
    default: qCDebug(lcRunner, "RunnerBase::run() unknown value in m_threadAction"); return;
    }
    // Told whether or not the window still waits for the command's first
    // word: a command it stopped waiting for says why all the same.
    if (refusedBeforeItsWord())
        post(new RunnerRefusedEvent(commandName_, refusal()));
}

bool RunnerBase::isKeepRunning() {
    QMutexLocker lock(&keepRunningMutex_);
    return keepRunning_;
}

bool RunnerBase::wasRefused() const { return !refusal().isEmpty(); }

QString RunnerBase::refusal() const {
    const chipwait::Access* access = chipwait::Access::current();
    return access ? access->refusal() : QString();
}

bool RunnerBase::refusedBeforeItsWord() {
    // The command's own access: a look of the monitor's after it is none.
    return threadAction_ != MonitorAction && chipwait::Access::current() == access_.get() && wasRefused() &&
           isKeepRunning() && !isSignalled();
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
    if (type >= ProcessorStatusEvent && type <= RefusedEvent)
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
    case RefusedEvent: {
        auto* refused = static_cast<RunnerRefusedEvent*>(event);
        refuse(refused->name.constData(), refused->cause);
        return true;
    }
    }
    return QThread::event(event);
}
