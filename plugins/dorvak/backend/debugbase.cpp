#include "dorvak/plugin/backend/debugbase.h"

#include "dorvak/plugin/backend/chipwait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace {

// What a back end met, posted to the back end itself so that it is told on
// the back end's own thread: a text for the "Debug" page met on another
// thread, or the end of the session with its cause.
class DorErrorEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1001);
    enum Kind { Report, ConnectionLost };
    DorErrorEvent(Kind kind, const QString& text) : QEvent(kType), kind(kind), text(text) {}
    Kind kind;
    QString text;
};

}  // namespace

DorDebugBase::DorDebugBase(QObject* parent) : QObject(parent) {}

DorDebugBase::~DorDebugBase() = default;

bool DorDebugBase::setBreakpointInSlot(unsigned slot, unsigned address) {
    return slot != 0 ? setNumberedBreakpoint(slot, address) : setBreakpoint(address);
}

bool DorDebugBase::clearBreakpointInSlot(unsigned slot) {
    return slot != 0 ? clearNumberedBreakpoint(slot) : clearBreakpoint();
}

QString DorDebugBase::sessionEndCause() const {
    QMutexLocker locker(&causeMutex_);
    return sessionEndCause_;
}

bool DorDebugBase::chipWasStartedAgain() const {
    QMutexLocker locker(&causeMutex_);
    return startedAgain_;
}

QString DorDebugBase::chipStartedAgain() { return tr("The chip was started again: its program and memory are gone"); }

void DorDebugBase::endSession(const QString& cause) { finish(cause, false, false); }

void DorDebugBase::endSessionChipStartedAgain() { finish(chipStartedAgain(), true, false); }

void DorDebugBase::connectFailed(const QString& cause) { finish(cause, false, true); }

void DorDebugBase::connectFoundChipStartedAgain() { finish(chipStartedAgain(), true, true); }

bool DorDebugBase::mayConnect() {
    if (!chipWasStartedAgain())
        return true;
    report(chipStartedAgain());
    return false;
}

void DorDebugBase::sessionTakenUp() {
    QMutexLocker locker(&causeMutex_);
    sessionEndCause_.clear();
    sessionBegun_ = true;
}

bool DorDebugBase::sessionWasOn() const {
    QMutexLocker locker(&causeMutex_);
    return sessionBegun_;
}

void DorDebugBase::finish(const QString& cause, bool startedAgain, bool connecting) {
    if (connecting)
        report(cause);
    if (keep(cause, startedAgain, connecting))
        tellEnd(cause);
}

bool DorDebugBase::keepEnd(const QString& cause, bool startedAgain) { return keep(cause, startedAgain, false); }

bool DorDebugBase::keep(const QString& cause, bool startedAgain, bool connecting) {
    QMutexLocker locker(&causeMutex_);
    startedAgain_ = startedAgain_ || startedAgain;
    // A first connect that fails is told on the "Debug" page only; a
    // session that ended is told no second time.
    const bool told = !sessionEndCause_.isEmpty();
    if (told || (connecting && !sessionBegun_)) {
        if (!told || connecting || startedAgain)
            sessionEndCause_ = cause;
        return false;
    }
    sessionEndCause_ = cause;
    return true;
}

void DorDebugBase::tellEnd(const QString& cause) {
    // Posted even on the back end's own thread: the access that ended the
    // session finishes before anyone is told why.  That the DSP's state is
    // unknown holds at once.
    QCoreApplication::postEvent(this, new DorErrorEvent(DorErrorEvent::ConnectionLost, cause));
    if (onIdesBehalf())
        emit sessionEndedHere();
}

bool DorDebugBase::onIdesBehalf() const {
    const chipwait::Access* access = chipwait::Access::current();
    return QThread::currentThread() == thread() || (access && access->forIde());
}

void DorDebugBase::refuseAccess(const QString& cause) {
    chipwait::Access* access = chipwait::Access::current();
    // The rest of the access makes no call either: it would find the same.
    // Whoever waits for it says why: the window for the IDE's, run control
    // for its own, which is no lost link.
    if (access)
        access->giveUp(cause);
    else if (QThread::currentThread() == thread())
        report(cause);
}

void DorDebugBase::report(const QString& text) {
    if (!onIdesBehalf()) {
        QCoreApplication::postEvent(this, new DorErrorEvent(DorErrorEvent::Report, text));
        return;
    }
    // A report is a line of the "Debug" page of its own, as the other
    // messages of the back ends are.
    emit print(text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
}

bool DorDebugBase::event(QEvent* event) {
    if (event->type() != DorErrorEvent::kType)
        return QObject::event(event);
    auto* error = static_cast<DorErrorEvent*>(event);
    if (error->kind == DorErrorEvent::Report)
        report(error->text);
    else
        emit sessionEnded(error->text);
    return true;
}
