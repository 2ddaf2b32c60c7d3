// A command thread for run control: it takes one command at a time from the
// GUI thread (monitor, stop, go, go to a line, step into, step over), runs
// it on its own QThread, and carries texts and state changes back to the GUI
// thread as events posted to itself, which become its signals there.  A new
// command first stops the one running, so at most one runs.  The worker
// never touches GUI objects.
//
// The worker's calls to the chip are made for one access per command
// (chipwait.h): the monitor waits for tovelink's lock as long as it takes,
// in slices, so that it ends soon after it is asked to; a run command waits
// on the chip as the window does until a call of it was answered.  The GUI
// thread waits for the worker only while nothing it does has waited on the
// chip, a far host or the lock a second: a worker still held up after that
// is left to end on its own (it is asked to), the command that waited for it
// is refused saying why on the "Debug" page, and monitoring starts again
// once the worker ended.
#pragma once

#include "dorvak/plugin/backend/chipwait.h"
#include "morrow/interfaces.h"

#include <QEvent>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

// Events the worker posts: 1000 to 1006 are the base's.
class RunnerPrintEvent : public QEvent {
public:
    RunnerPrintEvent(QEvent::Type type, const QString& text, bool serious)
        : QEvent(type), text(text), serious(serious) {}
    QString text;
    bool serious;
};

class RunnerBase : public QThread {
    Q_OBJECT
public:
    enum EventType {
        ProcessorStatusEvent = 1000,
        ProgramStatusEvent = 1001,
        PrintEvent = 1002,
        BreakpointsChangedEvent = 1003,
        PrintHtmlEvent = 1004,
        BreakpointHitEvent = 1005,
        // A command refused by what the chip showed, before it said
        // anything.
        RefusedEvent = 1006,
    };
    // The command the worker executes.
    enum ThreadAction { NoAction = 0, MonitorAction, StopAction, GoAction, GoToAction, StepIntoAction, StepOverAction };

    explicit RunnerBase(QObject* parent = nullptr);
    ~RunnerBase() override;

    // The commands, on the GUI thread.  While a command is being stopped
    // (stopThread) each is refused with a message.
    void monitor();
    void stop();
    // The IDE's Pause: a stop, refused under its own name.
    void pause();
    void go();
    void goTo(const QString& file, int line);
    void stepInto(const QString& file, int line);
    void stepOver(const QString& file, int line);

    // Asks the worker to finish its command and waits for it, processing
    // events meanwhile (with `interrupt`, interruptCommand is called while
    // waiting): true once it ended, false when it is held up on the chip
    // (stopCause says why) and left to end on its own.
    bool stopThread(bool interrupt);
    // Why the last stopThread left the worker running.
    const QString& stopCause() const { return stopCause_; }
    // Stops the worker for a command that reaches the chip itself (a run
    // command that connects again): false when the worker is held up on the
    // chip, after refusing the command as a run command is refused
    // (monitoring starts again once the worker ended).
    bool stopFor(const char* name);
    // A command that was refused, here or on its way here, did nothing.  The
    // IDE took the DSP for running as it gave one that runs it (go, goTo,
    // stepInto, stepOver): it hears at once that the state is unknown, and
    // the state the worker reads next is reported, whatever it was before,
    // so that the run commands are offered again as the DSP allows.
    void commandRefused(const char* name);

signals:
    void programStatusChanged(IExecutionEnvironment::ProgramStatus status);
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status);
    void print(const QString& string, bool serious);
    void printHtml(const QString& string, bool serious);
    void breakpointsChanged();
    void breakpointHit();
    // A run command returned before its worker said what the DSP does (held
    // up on the chip, or slow to read it): the state from before no longer
    // holds, and none is known until the worker reports one.
    void stateNotYetKnown();

protected:
    // The dispatcher, on the worker thread.
    void run() override;
    // The commands' work, on the worker thread.
    virtual void doMonitor() = 0;
    virtual void doStop() = 0;
    virtual void doGo() = 0;
    virtual void doGoTo(const QString& file, int line) = 0;
    virtual void doStepInto(const QString& file, int line) = 0;
    virtual void doStepOver(const QString& file, int line) = 0;
    // Called again and again while a command is being stopped.
    virtual void interruptCommand() {}

    bool event(QEvent* event) override;

    // On the worker thread: false once the worker was asked to finish.
    bool isKeepRunning();
    // On the worker thread: whether a call of the command was refused (the
    // chip's lock not had while the command was being stopped, or the
    // command given up): nothing of it reached the chip.
    bool wasRefused() const;
    // On the worker thread: why a call of the command was refused (empty
    // while none was).
    QString refusal() const;
    // On the worker thread: whether the command (not the monitor) was
    // refused before it said anything, while nobody asked it to finish (the
    // chip showed that it cannot be reached: no chip answers at the
    // session's position).  It makes no further call and ends: the window
    // says it failed naming the cause, as it does for a command held up on
    // the chip, and monitoring starts again after it.
    bool refusedBeforeItsWord();
    // On the worker thread: whether the state read now is to be reported
    // whatever it was before (a refused run command left it unknown); true
    // once for each such request.
    bool stateAskedFor();
    // Posts a text for the print signal.
    void postPrint(const QString& text, bool serious);
    // Posts an event of a subclass (warning when its type is one of the
    // base's).
    void postEvent(QEvent* event);

private:
    // Whether the window waits for the command to begin (beginThread), or
    // only starts it.
    enum class Await { Beginning, Nothing };
    void command(ThreadAction action, const char* name, const QString& file = QString(), int line = 0,
                 Await await = Await::Beginning);
    // Starts the command and, unless told not to, waits until it began (said
    // something, or a call of it was answered), ended, or, for a run
    // command, was held up on the chip: then it is refused, saying why.  A
    // run command that began is waited for until its worker said something,
    // for the bound at most.
    void beginThread(const char* name, Await await);
    void refuse(const char* name, const QString& cause);
    // Monitoring starts again once a worker that a refused command left
    // running has ended, without the window waiting for its first word.
    void resumeMonitoring();
    void post(QEvent* event);
    bool isSignalled();

    QMutex keepRunningMutex_;
    bool keepRunning_ = false;
    QMutex signalledMutex_;
    bool signalled_ = false;
    // The command the worker runs, by the name the window refuses it by.
    const char* commandName_ = "";
    QString commandFile_;
    int commandLine_ = 0;
    int threadAction_ = NoAction;
    bool busy_ = false;
    // The command's access, made before the worker starts and used by it
    // until it ends.
    std::shared_ptr<chipwait::Access> access_;
    // A worker the window left to end on its own is under way till it ended.
    chipwait::UnderWay underWay_;
    QString stopCause_;
    bool resumeMonitor_ = false;
    std::atomic<bool> stateAskedFor_{false};
};
