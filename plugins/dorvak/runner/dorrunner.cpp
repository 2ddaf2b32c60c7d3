#include "dorvak/plugin/runner/dorrunner.h"

#include "dorvak/plugin/memory/dormemory.h"
#include "dorvak/plugin/runner/runbreakpoints.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "morrow/core/canonicalfile.h"

#include <QtDebug>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace {

using State = DorDebugBase::DorState;

class DorStateEvent : public QEvent {
public:
    explicit DorStateEvent(int state) : QEvent(QEvent::Type(DorRunner::kStateEvent)), state(state) {}
    int state;
};

// Stands in for the breakpoint list when there is none: nothing to plant.
class NoBreakpoints : public RunBreakpoints {
public:
    bool installBreakpoints() override { return true; }
    bool removeBreakpoints() override { return true; }
    bool isBreakpointAt(unsigned) override { return false; }
    bool setTemporaryBreakpoint(const QString&, int) override { return false; }
    bool setTemporaryBreakpointAt(unsigned) override { return false; }
    void clearTemporaryBreakpoint() override {}
    void dataBreakpoint(bool* enabled, int* kind, unsigned* address) override {
        if (enabled)
            *enabled = false;
        if (kind)
            *kind = 0;
        if (address)
            *address = 0;
    }
    HardwareSlotLoan lendHardwareSlot(unsigned) override { return {}; }
};

// The monitoring pass: a state read, then 5 + 50 + 50 + 50 ms.
constexpr unsigned long kPassSleeps[] = {5, 50, 50, 50};
// While the link is gone: a second between tries to reach the chip again,
// slept in steps as long as the pass's, so that a new command does not wait
// it out.
constexpr unsigned long kRetryMs = 1000;
constexpr unsigned long kSleepStepMs = 50;
// A one-instruction loop is left after this many steps that stay put.
constexpr int kStepsInPlace = 3;

}  // namespace

DorRunner::DorRunner(RunBreakpoints* breakpoints, SourceSymbols* sourceSymbols, DorMemory* memory, QObject* parent)
    : RunnerBase(parent), breakpoints_(breakpoints), sourceSymbols_(sourceSymbols), memory_(memory) {}

DorRunner::~DorRunner() {
    stopThread(false);
    if (providerQuery_)
        providerQuery_->release();
}

RunBreakpoints& DorRunner::breakpoints() {
    static NoBreakpoints none;
    return breakpoints_ ? *breakpoints_ : none;
}

void DorRunner::setTransportProvider(bool use, IQueryPluginInterface* query) {
    notifyProvider_ = use;
    if (!use)
        return;
    if (query)
        query->addRef();
    if (providerQuery_)
        providerQuery_->release();
    providerQuery_ = query;
}

bool DorRunner::isRunningState(int state) {
    return state == DorDebugBase::BreakpointRunning || state == DorDebugBase::RunningAsleep ||
           state == DorDebugBase::Running;
}

void DorRunner::postState(DorDebugBase::DorState state) { postEvent(new DorStateEvent(state)); }

bool DorRunner::event(QEvent* event) {
    if (int(event->type()) == kStateEvent) {
        emit dorStateChanged(DorDebugBase::DorState(static_cast<DorStateEvent*>(event)->state));
        return true;
    }
    if (int(event->type()) == kLostEvent) {
        emit connectionLost();
        return true;
    }
    if (int(event->type()) == kUnknownEvent) {
        emit stateNotYetKnown();
        return true;
    }
    return RunnerBase::event(event);
}

// ---- the monitoring loop -----------------------------------------------------------

void DorRunner::doMonitor() {
    if (!debug_)
        return;
    int last = lastState_;
    bool force = last != DorDebugBase::StoppedAtBreakpoint;
    // A state that cannot be read is no state: the last one known stands,
    // and the user hears once that the link is gone.
    bool lost = false;
    auto reportLost = [&] {
        if (!lost) {
            postPrint(tr("The DSP's state cannot be read: the connection to it has been lost.\n"), true);
            // The last state reported no longer holds.
            postEvent(new QEvent(QEvent::Type(kLostEvent)));
        }
        lost = true;
    };
    auto pause = [&](unsigned long ms) {
        for (unsigned long slept = 0; slept < ms && isKeepRunning(); slept += kSleepStepMs)
            QThread::msleep(std::min(kSleepStepMs, ms - slept));
    };
    // A state read refused by what the chip showed (no chip answers at the
    // session's position) is no state either, but nothing of the link was
    // lost: the user hears why, once while the chip stays away, and that the
    // state is unknown; the refused access makes no further call, so the
    // chip is looked at again each second, each look an access of its own
    // that holds up nothing the window waits for.
    bool unanswered = false;
    std::unique_ptr<chipwait::Access> look;
    std::optional<chipwait::Access::Scope> lookScope;
    auto lookAgain = [&] {
        lookScope.reset();
        look = std::make_unique<chipwait::Access>(chipwait::Access::Waits::Sliced, [this] { return isKeepRunning(); });
        lookScope.emplace(*look);
    };
    while (isKeepRunning()) {
        State state = DorDebugBase::Stopped;
        if (!debug_->isOpen()) {
            // The link is gone.  A chip found started again is not the
            // session's, and nothing comes back.  Any other loss (netlaced
            // gone, a cable pulled, a chip that fell silent) may end: the
            // session's chip is tried again every second, without holding
            // anything the IDE waits for in between, and once it answers as
            // the session's the session goes on where it was.
            reportLost();
            if (debug_->chipWasStartedAgain())
                break;
            pause(kRetryMs);
            if (isKeepRunning()) {
                // A try of its own, which holds up nothing the window waits
                // for: tovelink's lock is only tried, and the try is given
                // up while another access (the window's) holds it.
                chipwait::Access attempt(chipwait::Access::Waits::Bounded, {}, false, chipwait::milliseconds(0));
                const chipwait::Access::Scope scope(attempt);
                debug_->resume();
            }
            continue;
        }
        if (!debug_->readState(&state)) {
            // A read that was refused (the lock not had while the monitor
            // was being stopped) says nothing of the link; a run command
            // refused before it said anything ends, and the window says why.
            if (wasRefused() && (!isKeepRunning() || refusedBeforeItsWord()))
                break;
            if (wasRefused()) {
                if (!std::exchange(unansweredTold_, true)) {
                    postPrint(tr("The DSP's state cannot be read: %1.\n").arg(refusal()), true);
                    postEvent(new QEvent(QEvent::Type(kUnknownEvent)));
                }
                unanswered = true;
                pause(kRetryMs);
                lookAgain();
                continue;
            }
            reportLost();
        } else {
            // Any other state: the DSP left the data breakpoint's stop.
            if (state != DorDebugBase::StoppedAtDataBreakpoint)
                dataStopTold_ = false;
            // A state known again after the loss was reported is reported,
            // also the stop that followed a breakpoint's; so is one that the
            // IDE no longer knows (a run command was refused).
            const bool regained = lost || unanswered || stateAskedFor();
            unanswered = unansweredTold_ = false;
            force = force || regained;
            lost = false;
            if (state != last || force) {
                State reported = state;
                unsigned pc = 0;
                // A DSP the data breakpoint stopped is stopped: handleState
                // keeps it so, and it is reported as the stopped DSP it is.
                // Its flag stays until it runs or steps again, so the state
                // reads the same until then and is reported once.
                if (state == DorDebugBase::StoppedAtDataBreakpoint)
                    reported = DorDebugBase::Stopped;
                if (reported == DorDebugBase::Stopped && debug_->readRegister(ProgramCounter, &pc) &&
                    breakpoints().isBreakpointAt(pc))
                    reported = DorDebugBase::StoppedAtBreakpoint;
                handleState(state);
                if (regained || !(last == DorDebugBase::StoppedAtBreakpoint && state == DorDebugBase::Stopped))
                    postState(reported);
            }
            last = state;
            force = false;
        }
        for (unsigned long ms : kPassSleeps)
            if (isKeepRunning())
                QThread::msleep(ms);
    }
    debug_->invalidateRegisters();
    lastState_ = DorDebugBase::Stopped;
}

void DorRunner::handleState(int state) {
    switch (state) {
    case DorDebugBase::BreakpointRunning: {
        // The break flag is up while the DSP still runs: stop it on the break
        // instruction at the PC, or on the one the interrupt came from.
        debug_->invalidateRegisters();
        bool stopped = false;
        unsigned pc = 0, word = 0;
        if (debug_->readRegister(ProgramCounter, &pc) && debug_->readWord(true, pc, &word) == MemoryWord::Done) {
            if (isBreak(word)) {
                stopped = debug_->setBreakpoint(pc);
            } else {
                unsigned from = 0;
                if (debug_->readRegister(InterruptReturn, &from) &&
                    debug_->readWord(true, from, &word) == MemoryWord::Done && isBreak(word))
                    stopped = debug_->setBreakpoint(from);
            }
        }
        if (!stopped)
            debug_->stop();
        break;
    }
    case DorDebugBase::StoppedAtBreakpoint:
        debug_->stop();
        debug_->stepGuard(true);
        breakpoints().removeBreakpoints();
        debug_->clearBreakpoint();
        breakpoints().clearTemporaryBreakpoint();
        break;
    case DorDebugBase::StoppedAsleep:
        breakpoints().removeBreakpoints();
        breakpoints().clearTemporaryBreakpoint();
        break;
    case DorDebugBase::StoppedAtDataBreakpoint: {
        debug_->stop();
        unsigned address = 0;
        breakpoints().dataBreakpoint(nullptr, nullptr, &address);
        if (!std::exchange(dataStopTold_, true))
            postPrint(QString::asprintf("Stopped at data breakpoint at address 0x%04X of DM%d\n", address,
                                        (address & 0x8000) ? 2 : 1),
                      true);
        breakpoints().removeBreakpoints();
        breakpoints().clearTemporaryBreakpoint();
        break;
    }
    case DorDebugBase::Stopped:
        debug_->stop();
        debug_->stepGuard(true);
        breakpoints().removeBreakpoints();
        breakpoints().clearTemporaryBreakpoint();
        break;
    case DorDebugBase::RunningAsleep:
    case DorDebugBase::Running:
    case DorDebugBase::OtherState: break;
    default: qWarning() << "undefined state";
    }
}

// ---- the commands ----------------------------------------------------------------

void DorRunner::doStop() {
    if (debug_)
        debug_->stop();
    doMonitor();
}

void DorRunner::doGoTo(const QString& file, int line) {
    State state = DorDebugBase::Stopped;
    if (debug_ && debug_->readState(&state)) {
        if (isRunningState(state)) {
            postPrint(QStringLiteral("Processor is already running.\n"), true);
        } else {
            breakpoints().setTemporaryBreakpoint(file, line);
            doGo();
            return;
        }
    }
    doMonitor();
}

void DorRunner::doGo() {
    if (!debug_)
        return;
    // Stepping off a break word at a loop's end below counts the loop as
    // go does, so this holds before it, not only after.
    afterGo_ = true;
    State state = DorDebugBase::Stopped;
    bool ready = debug_->readState(&state);
    if (ready && isRunningState(state)) {
        postPrint(QStringLiteral("Processor is already running.\n"), true);
        ready = false;
    }
    unsigned pc0 = 0;
    bool stepOff = false;
    if (ready) {
        unsigned word = 0;
        ready = debug_->readRegister(ProgramCounter, &pc0) && debug_->readWord(true, pc0, &word) == MemoryWord::Done;
        if (ready && isBreak(word)) {
            readLoopBounds();
            stepOff = true;
        }
        ready = ready && breakpoints().installBreakpoints();
    }
    debug_->stepGuard(false);
    if (ready) {
        unsigned pc1 = 0;
        bool fine = debug_->readRegister(ProgramCounter, &pc1);
        if (fine && pc1 != pc0)
            fine = debug_->writeRegister(ProgramCounter, pc1);
        if (fine && breakpoints().isBreakpointAt(pc1))
            fine = debug_->step();
        if (fine && pc1 == pc0 && stepOff) {
            unsigned pc2 = 0;
            fine = stepOffBreakpoint(pc0) && debug_->readRegister(ProgramCounter, &pc2);
            if (fine && pc2 != pc0)
                fine = debug_->writeRegister(ProgramCounter, pc2);
        }
        if (fine) {
            dataStopTold_ = false;
            debug_->run();
        }
    }
    if (notifyProvider_)
        notifyTransportProvider();
    doMonitor();
}

void DorRunner::notifyTransportProvider() {
    if (providerQuery_) {
        QUnknownInterface* out = nullptr;
        if (providerQuery_->query(IID_IDebugTransportProvider, &out, 0) == QS_OK && out) {
            static_cast<IDebugTransportProvider*>(out)->goNotice();
            out->release();
        }
    }
    notifyProvider_ = false;
}

void DorRunner::readLoopBounds() {
    // A back end that cannot tell the loop (a debug port without the loop's
    // words, a read that failed) knows none: the step goes on without one.
    if (!debug_->loopBounds(&loopStart_, &loopEnd_))
        loopStart_ = loopEnd_ = 0;
}

// Executes past a break instruction at pc: a no-operation word in its place
// for one step, a run to the next address on a hardware breakpoint in a slot
// the installed breakpoints lend (and get back as they were), and the break
// instruction back.
bool DorRunner::stepOffBreakpoint(unsigned pc) {
    if (memory_ && memory_->memoryType(DorMemory::ProgramMemory, pc) == DorMemory::Rom)
        return false;
    if (debug_->writeWord(true, pc, kNopWord) != MemoryWord::Done || !debug_->step())
        return false;
    unsigned next = pc + 1;
    if (pc + 1 == loopEnd_) {
        // The last instruction of a hardware loop goes round again while
        // the counter says so.
        unsigned count = 0;
        if (!debug_->readRegister(LoopCounter, &count))
            return false;
        if (afterGo_ ? count > 1 : count != 0)
            next = loopStart_;
    }
    const HardwareSlotLoan loan = breakpoints().lendHardwareSlot(next);
    if (!(loan.held || debug_->setBreakpointInSlot(loan.slot, next)) || !debug_->run())
        return false;
    State state = DorDebugBase::Running;
    do {
        if (!debug_->readState(&state))
            return false;
    } while (state == DorDebugBase::Running && isKeepRunning());
    if (!debug_->stop())
        return false;
    if (!loan.held && !(loan.restoreAddress ? debug_->setBreakpointInSlot(loan.slot, *loan.restoreAddress)
                                            : debug_->clearBreakpointInSlot(loan.slot)))
        return false;
    return debug_->writeWord(true, pc, kBreakWord) == MemoryWord::Done;
}

bool DorRunner::beginStep(unsigned* pc0, unsigned* count0) {
    State state = DorDebugBase::Stopped;
    if (!debug_ || !debug_->readState(&state))
        return false;
    if (isRunningState(state)) {
        postPrint(QStringLiteral("Processor is running.\n"), true);
        return false;
    }
    debug_->invalidateRegisters();
    return debug_->readRegister(ProgramCounter, pc0) && debug_->readRegister(LoopCounter, count0);
}

void DorRunner::doStepInto(const QString&, int) {
    unsigned pc0 = 0, count0 = 0, word0 = 0;
    if (beginStep(&pc0, &count0) && debug_->readWord(true, pc0, &word0) == MemoryWord::Done) {
        dataStopTold_ = false;
        postState(DorDebugBase::Running);
        unsigned cur = pc0;
        int same = 0;
        for (int pass = 0;; ++pass) {
            bool fine = true;
            if (pass == 0 && isBreak(word0)) {
                readLoopBounds();
                fine = stepOffBreakpoint(cur);
            } else {
                if (breakpoints().installBreakpoints()) {
                    debug_->invalidateRegisters();
                    unsigned pc = 0;
                    fine = debug_->readRegister(ProgramCounter, &pc);
                    if (fine && pc == cur && !debug_->stepGuard(false))
                        fine = debug_->step();
                }
                fine = breakpoints().removeBreakpoints() && fine;
            }
            if (!fine || !debug_->readRegister(ProgramCounter, &cur))
                break;
            bool done = cur != pc0;
            if (!done)
                done = completedLoopRound(cur, count0) || ++same == kStepsInPlace;
            if (done || !isKeepRunning())
                break;
        }
    }
    afterGo_ = false;
    doMonitor();
}

// A step that left the PC where it was has still done its work when it was
// one round of a loop of one instruction: the loop instruction stands just
// before the PC and the loop counter went down by one.
bool DorRunner::completedLoopRound(unsigned pc, unsigned count0) {
    unsigned before = 0, count = 0;
    return debug_->readWord(true, pc - 1, &before) == MemoryWord::Done && isLoop(before) &&
           debug_->readRegister(LoopCounter, &count) && count == count0 - 1;
}

bool DorRunner::onLine(unsigned address, const QString& file, int line) {
    if (!sourceSymbols_)
        return false;
    const QPair<QString, int> at = sourceSymbols_->lineForAddress(address, 1);
    return !at.first.isEmpty() && at.second == line && CanonicalFile(at.first) == CanonicalFile(file);
}

void DorRunner::doStepOver(const QString& file, int line) {
    unsigned pc0 = 0, count0 = 0, word0 = 0;
    bool ready = beginStep(&pc0, &count0);
    // The line's addresses around the PC: at most 99 each way, never below
    // 1 nor beyond 0xFFFE; when every one of them is on the line the range
    // ends at the PC on that side.
    unsigned rangeStart = pc0, rangeEnd = pc0;
    if (ready) {
        for (unsigned a = pc0 + 1; a <= pc0 + kLineSearch && a <= 0xFFFE; ++a) {
            if (!onLine(a, file, line)) {
                rangeEnd = a - 1;
                break;
            }
        }
        const unsigned lowest = pc0 > kLineSearch ? pc0 - kLineSearch : 1;
        for (unsigned a = pc0 - 1; pc0 > 0 && a >= lowest; --a) {
            if (!onLine(a, file, line)) {
                rangeStart = a + 1;
                break;
            }
        }
        ready = debug_->readWord(true, pc0, &word0) == MemoryWord::Done;
    }
    if (ready) {
        dataStopTold_ = false;
        postState(DorDebugBase::Running);
        auto inRange = [&](unsigned a) { return a >= rangeStart && a <= rangeEnd; };
        unsigned cur = pc0;
        int same = 0;
        bool left = false, ended = false, failed = false;
        for (int pass = 0;; ++pass) {
            bool fine = true;
            unsigned word = 0;
            fine = debug_->readWord(true, cur, &word) == MemoryWord::Done;
            if (fine && isCall(word)) {
                // The call runs to its return on a temporary breakpoint.
                const unsigned returnAddress = cur + 1;
                breakpoints().setTemporaryBreakpointAt(returnAddress);
                const bool returnsInto = inRange(returnAddress);
                breakpoints().installBreakpoints();
                breakpoints().clearTemporaryBreakpoint();
                fine = debug_->run();
                int seen = DorDebugBase::Running;
                while (fine && isKeepRunning()) {
                    State now = DorDebugBase::Running;
                    if (!debug_->readState(&now)) {
                        fine = false;
                        break;
                    }
                    // A stop at the data breakpoint inside the call ends the
                    // step there too; the monitor reports it.
                    if (now == DorDebugBase::Stopped || now == DorDebugBase::StoppedAtBreakpoint ||
                        now == DorDebugBase::StoppedAtDataBreakpoint) {
                        fine = debug_->stop();
                        break;
                    }
                    if (now != seen)
                        handleState(now);
                    seen = now;
                }
                if (fine) {
                    debug_->invalidateRegisters();
                    fine = debug_->readRegister(ProgramCounter, &cur);
                }
                if (fine && (cur != returnAddress || !returnsInto))
                    left = ended = true;
            } else if (fine && pass == 0 && isBreak(word0)) {
                readLoopBounds();
                fine = stepOffBreakpoint(cur);
            } else if (fine) {
                const bool installed = breakpoints().installBreakpoints();
                debug_->stepGuard(false);
                if (installed) {
                    debug_->invalidateRegisters();
                    unsigned pc = 0;
                    fine = debug_->readRegister(ProgramCounter, &pc);
                    if (fine && pc == cur)
                        fine = debug_->step();
                }
                debug_->stepGuard(true);
                fine = breakpoints().removeBreakpoints() && fine;
            }
            if (!fine || !debug_->readRegister(ProgramCounter, &cur)) {
                failed = true;
                break;
            }
            if (!inRange(cur))
                left = true;
            if (cur != pc0) {
                same = 0;
            } else {
                if (completedLoopRound(cur, count0))
                    left = true;
                if (++same == kStepsInPlace)
                    left = true;
            }
            if (left || !isKeepRunning())
                break;
        }
        if (!ended && !failed) {
            // The step is complete: the IDE takes it as a stop at a
            // breakpoint, and the monitor does not report it again.  A step
            // that a failing call cut short is no stop: the monitor reports
            // what the DSP's state is, or that it cannot be read.
            lastState_ = DorDebugBase::StoppedAtBreakpoint;
            if (isKeepRunning())
                postState(DorDebugBase::StoppedAtBreakpoint);
        }
    }
    afterGo_ = false;
    doMonitor();
}
