#include "dorvak/plugin/vxcmd/vxcmddebug.h"

#include "dorvak/plugin/backend/chipwait.h"

#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/vxcmd/dordebug.h"
#include "dorvak/plugin/vxcmd/vxcmdspi.h"
#include "dorvak/plugin/vxcmd/vxcmdtransport.h"
#include "morrow/interfaces.h"
#include "tovelink/tovelink.h"

#include <QMutexLocker>

namespace {

DorVxcmdDebug::TransportFactory transportFactory;

// The data words that show the hardware loop's bounds, where the DSP has them.
constexpr unsigned kLoopStartWord = 0xFFFF20;
constexpr unsigned kLoopEndWord = 0xFFFF21;
// Where a DSP with loop registers shows its version.
constexpr unsigned kVersionWord = 0xFF19;
// How long any wait on the chip may last while a run command connects
// again on the IDE's own thread (a first connect gives the chip the
// carrier's own times).
constexpr uint32_t kReconnectWaitMs = 1000;
// The words scanned below the PC for the instruction that opened a loop.
constexpr unsigned kLoopScan = 128;
constexpr quint32 kDoFirst = 0xE5F00000, kDoEnd = 0xE6000000;

// Ends the DSP's debugging, then lets the link go (its last holder closes
// it); what a link that has failed throws meanwhile is no news.
void letGo(std::unique_ptr<DorDebug>& dsp, std::unique_ptr<DebugTransport>& link) {
    try {
        dsp.reset();
    } catch (const std::exception&) {
    }
    try {
        link.reset();
    } catch (const std::exception&) {
    }
}

}  // namespace

DorVxcmdDebug::DorVxcmdDebug(const QString& transport, IQueryPluginInterface* query, QObject* parent)
    : transport_(transport), carrier_(chipwait::carrierOf(transport)), query_(query) {
    setParent(parent);
    if (query_)
        query_->addRef();
}

DorVxcmdDebug::~DorVxcmdDebug() {
    close();
    if (query_)
        query_->release();
}

void DorVxcmdDebug::setTransportFactory(TransportFactory factory) { transportFactory = std::move(factory); }

bool DorVxcmdDebug::open(const char*) { return true; }

bool DorVxcmdDebug::guarded(const std::function<void(DorDebug&)>& call, bool reportDorDebug) {
    QString wrongLength;
    QString cause;
    bool toTell = false;
    {
        // tovelink's lock before the mutex: no thread waits for the lock
        // while it holds the mutex that the other accesses need.  One not
        // had refused the call, which reached nothing.
        const chipwait::LockHold lock = carrierLock();
        if (!lock.goesOn())
            return false;
        QMutexLocker locker(&mutex_);
        if (!debug_)
            return false;
        try {
            call(*debug_);
            return true;
        } catch (const chipwait::Refused& refused) {
            // Nothing of it reached the chip, and the link is as it was:
            // whoever waited for it says why (a chip that does not answer
            // says so here).
            refuseAccess(refused.cause());
            return false;
        } catch (const DorDebugException& e) {
            if (!reportDorDebug)
                return false;
            wrongLength = QString::fromLocal8Bit(e.what());
        } catch (const std::exception& e) {
            const bool startedAgain = debugTransport_ && debugTransport_->chipStartedAgain();
            cause = startedAgain ? chipStartedAgain() : QString::fromLocal8Bit(e.what());
            // The link goes, and the session ends, before the mutex is let
            // go: a command that waits for it (the other thread's) finds no
            // link and the session ended, and fails at once naming why,
            // instead of waiting for a silent chip in its turn.
            closeLocked();
            toTell = keepEnd(cause, startedAgain);
            if (!toTell)
                return false;
        }
    }
    // Told once the mutex is let go: whoever hears of it at once (the DSP's
    // state is unknown) may ask the back end again.
    if (toTell)
        tellEnd(cause);
    else
        report(wrongLength);
    return false;
}

bool DorVxcmdDebug::initialise(const QString& transport) {
    if (!mayConnect())
        return false;
    return connect(transport, false);
}

bool DorVxcmdDebug::resume() {
    if (open_)
        return true;
    // Only a session that was on and whose chip may still be its own.
    if (!sessionWasOn() || chipWasStartedAgain())
        return false;
    return connect(QString(), true);
}

bool DorVxcmdDebug::connect(const QString& transport, bool quietly) {
    close();
    if (!transport.isEmpty()) {
        transport_ = transport;
        carrier_ = chipwait::carrierOf(transport);
    }
    bool ok = false;
    bool anotherChip = false;
    QString failure;
    // A reconnect (a run command after the chip was lost, run control's try
    // in the background) waits on the chip no longer than a second or so on
    // any one wait.
    const uint32_t waitBoundMs = sessionWasOn() ? kReconnectWaitMs : 0;
    bool bounded = false;
    // The link and the DSP's commands are made and checked here, and the
    // back end's only once they serve the session: the other thread never
    // meets a link half made, nor waits for this one's chip.
    std::unique_ptr<DebugTransport> link;
    std::unique_ptr<DorDebug> dsp;
    DspVersionInfo info;
    bool loopRegisters = false;
    try {
        if (query_) {
            QUnknownInterface* out = nullptr;
            if (query_->query(IID_IDebugTransportProvider, &out, 0) == QS_OK && out) {
                auto* provider = static_cast<IDebugTransportProvider*>(out);
                void* holder = provider->sharedTransport();
                if (holder)
                    link = std::make_unique<DebugTransport>(DebugTransport::share(holder));
                provider->release();
            }
        }
        if (!link) {
            const QStringList answers = savedAnswers(transport_);
            // What opening the transport found that the user should know,
            // though it works (settings a remote transport left behind), is
            // said before anything that follows from it, once.
            DebugTransport::Notice notice;
            if (!quietly)
                notice = [this](const std::string& text) { report(QString::fromStdString(text)); };
            link.reset(transportFactory ? transportFactory(answers, waitBoundMs)
                                        : new DebugTransport(answers, notice, waitBoundMs));
            bounded = waitBoundMs > 0;
        }
        dsp = std::make_unique<DorDebug>(*link);
        const quint16 version = dsp->version();
        if (version == 99 || version == 100 || version == 101) {
            info.breakpointCount = version == 99 ? 1 : 4;
            info.restricted = version == 99 ? 1 : 0;
            // Read here, not through the guarded operations: a failure while
            // connecting is told on the "Debug" page only.
            anotherChip = !isSessionsChip(*dsp);
            if (!anotherChip) {
                try {
                    const std::vector<quint32> word = dsp->read_dm(kVersionWord, 1);
                    loopRegisters = word.size() == 1 && word[0] == version;
                } catch (const DorDebugException&) {
                    loopRegisters = false;
                }
                ok = true;
            }
        } else {
            // Nothing more goes to a DSP the debugger does not support.
            failure = QStringLiteral("Incorrect hardware version (%1) or DSP is not present.").arg(version);
        }
    } catch (const chipwait::Refused& refused) {
        // The connect did not reach the chip (the adapter in use, a wait
        // given up, no chip answering): the session stays as it was, and
        // whoever waited for it says why.
        close();
        refuseAccess(refused.cause());
        return false;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
        // A transport whose opening found the chip started again is gone
        // with its exception, which says so.
        const auto* transportFailure = dynamic_cast<const DebugTransportException*>(&e);
        anotherChip = (transportFailure && transportFailure->chipStartedAgain()) || (link && link->chipStartedAgain());
    }
    if (ok) {
        overTovelink_ = link->usesTovelink();
        QMutexLocker locker(&mutex_);
        debugTransport_ = std::move(link);
        debug_ = std::move(dsp);
        versionInfo_ = info;
        hasLoopRegisters_ = loopRegisters;
        // The session goes on with the carrier's own times.
        if (bounded)
            debugTransport_->boundWaits(0);
    } else {
        // A chip that is not the session's, or not fit to debug, is left as
        // this connect found it: closed as any session ends, its goodbye
        // undoes what the open did (the DSP's debugging ended, shallow sleep
        // back), and nothing of the session reaches it.  A link that failed,
        // or found its chip started again before it opened it, says nothing.
        letGo(dsp, link);
    }
    open_ = ok;
    if (anotherChip) {
        connectFoundChipStartedAgain();
        return false;
    }
    if (!ok) {
        // A reconnect that failed (Restart on a chip that stopped answering)
        // leaves no session: reads after it name why, as after the end of
        // the session it was to replace.  Run control's try in the
        // background leaves the session as it found it.
        if (!quietly)
            connectFailed(failure);
        return false;
    }
    sessionTakenUp();
    return true;
}

std::vector<quint32> DorVxcmdDebug::readProgram(DorDebug& dsp, unsigned address, unsigned count) {
    // Words that come back wrong vouch for nothing.
    try {
        return dsp.read_pm(address, count);
    } catch (const DorDebugException&) {
        return {};
    }
}

bool DorVxcmdDebug::isSessionsChip(DorDebug& dsp) {
    std::vector<KnownWords> known;
    {
        QMutexLocker locker(&mutex_);
        known = knownWords_;
    }
    if (known.empty()) {
        // The first connect: the program's first words are what the chip
        // holds now.
        const std::vector<quint32> words = readProgram(dsp, 0, kKnownWords);
        KnownWords start{0, std::vector<std::optional<quint32>>(kKnownWords)};
        for (size_t i = 0; i < words.size() && i < start.values.size(); ++i)
            start.values[i] = words[i];
        QMutexLocker locker(&mutex_);
        knownWords_ = {start};
        return true;
    }
    bool vouched = false;
    for (const KnownWords& range : known) {
        const std::vector<quint32> words = readProgram(dsp, range.address, static_cast<unsigned>(range.values.size()));
        for (size_t i = 0; i < range.values.size(); ++i) {
            const std::optional<quint32>& value = range.values[i];
            if (!value)
                continue;
            if (i >= words.size() || words[i] != *value)
                return false;
            vouched = vouched || *value != 0;
        }
    }
    return vouched;
}

void DorVxcmdDebug::noteProgramWrite(unsigned address, const std::vector<quint32>& values, bool ok) {
    QMutexLocker locker(&mutex_);
    if (knownWords_.empty())
        return;
    for (KnownWords& range : knownWords_) {
        for (size_t i = 0; i < values.size(); ++i) {
            const unsigned at = address + static_cast<unsigned>(i);
            if (at >= range.address && at - range.address < range.values.size())
                range.values[at - range.address] = ok ? std::optional<quint32>(values[i]) : std::nullopt;
        }
    }
    if (ok && !wroteProgram_ && !values.empty()) {
        wroteProgram_ = true;
        const size_t n = std::min<size_t>(values.size(), kKnownWords);
        knownWords_.push_back({address, std::vector<std::optional<quint32>>(values.begin(), values.begin() + n)});
    }
}

chipwait::LockHold DorVxcmdDebug::carrierLock() {
    if (!overTovelink_)
        return chipwait::LockHold(nullptr, nullptr, nullptr, carrier_);
    return tovelinkLock(carrier_);
}

void DorVxcmdDebug::close() {
    // The goodbye goes to the chip: the lock first, as for every command.
    const chipwait::LockHold lock = carrierLock();
    QMutexLocker locker(&mutex_);
    closeLocked();
}

void DorVxcmdDebug::closeLocked() {
    letGo(debug_, debugTransport_);
    open_ = false;
    overTovelink_ = false;
    registersValid_ = false;
    versionInfo_ = DspVersionInfo();
}

bool DorVxcmdDebug::run() {
    if (registersWritten_) {
        unsigned pc = 0;
        if (readRegister(0, &pc))
            writeRegisterInternal(0, pc);
        registersWritten_ = false;
    }
    return guarded([](DorDebug& d) { d.run(); });
}

bool DorVxcmdDebug::step() {
    return guarded([this](DorDebug& d) {
        registers_ = d.step();
        registersValid_ = true;
    });
}

bool DorVxcmdDebug::stop() {
    return guarded([this](DorDebug& d) {
        registers_ = d.stop();
        registersValid_ = true;
    });
}

bool DorVxcmdDebug::wakeup() {
    return guarded([](DorDebug& d) { d.wakeup(); });
}

bool DorVxcmdDebug::reset() {
    return guarded([](DorDebug& d) { d.reset(); });
}

bool DorVxcmdDebug::interrupt() {
    return guarded([](DorDebug& d) { d.interrupt(); });
}

bool DorVxcmdDebug::readRegister(unsigned index, unsigned* value) {
    *value = 0;
    if (!registersValid_) {
        guarded([this](DorDebug& d) {
            registers_ = d.get_context();
            registersValid_ = true;
        });
    } else if (!guarded([this](DorDebug&) { debugTransport_->confirmChip(); })) {
        // The registers kept stand for the chip only while it is the one
        // they were read from and answers: a chip started again fails
        // nothing else, nor does one that is gone.
        return false;
    }
    QMutexLocker locker(&mutex_);
    if (registersValid_ && index < registers_.size())
        *value = registers_[index];
    return registersValid_;
}

bool DorVxcmdDebug::writeRegisterInternal(unsigned index, unsigned value) {
    const bool ok = guarded([index, value](DorDebug& d) { d.write_register(index, value); });
    registersValid_ = false;
    return ok;
}

bool DorVxcmdDebug::writeRegister(unsigned index, unsigned value) {
    const bool ok = writeRegisterInternal(index, value);
    if (index != 0)
        registersWritten_ = true;
    return ok;
}

bool DorVxcmdDebug::readState(DorState* state) {
    *state = Stopped;
    quint16 value = 0;
    if (!guarded([&value](DorDebug& d) { value = d.get_state(); }))
        return false;
    QMutexLocker locker(&mutex_);
    if (value > OtherState) {
        qWarning("DorVxcmdDebug::readState: Unknown state");
        return false;
    }
    *state = static_cast<DorState>(value);
    return true;
}

bool DorVxcmdDebug::setNumberedBreakpoint(unsigned number, unsigned address) {
    return guarded([=](DorDebug& d) { d.set_numbered_breakpoint(address, number); });
}

bool DorVxcmdDebug::setBreakpoint(unsigned address) {
    return guarded([=](DorDebug& d) { d.set_breakpoint(address); });
}

bool DorVxcmdDebug::clearNumberedBreakpoint(unsigned number) {
    return guarded([=](DorDebug& d) { d.clear_numbered_breakpoint(number); });
}

bool DorVxcmdDebug::clearBreakpoint() {
    return guarded([](DorDebug& d) { d.clear_breakpoint(); });
}

bool DorVxcmdDebug::setDataBreakpoint(unsigned address, int mode) {
    // The firmware numbers reads-and-writes and writes-only the other way
    // round.
    const int sent = mode == 1 ? 2 : mode == 2 ? 1 : mode;
    return guarded([=](DorDebug& d) { d.set_data_breakpoint(address, sent); });
}

bool DorVxcmdDebug::clearDataBreakpoint() {
    return guarded([](DorDebug& d) { d.clear_data_breakpoint(); });
}

void DorVxcmdDebug::readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    words->resize(std::max(count, 0));
    for (MemoryWord& word : *words)
        word = MemoryWord{0, MemoryWord::Failed};
    std::vector<quint32> values;
    const bool ok = guarded(
        [&](DorDebug& d) {
            values = programMemory ? d.read_pm(address, static_cast<unsigned>(count))
                                   : d.read_dm(address, static_cast<unsigned>(count));
        },
        false);
    if (!ok)
        return;
    for (int i = 0; i < words->size() && i < static_cast<int>(values.size()); ++i)
        (*words)[i] = MemoryWord{values[static_cast<size_t>(i)], MemoryWord::Done};
}

void DorVxcmdDebug::writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    const int n = std::min(std::max(count, 0), static_cast<int>(words->size()));
    std::vector<quint32> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = (*words)[i].value;
    const bool ok = guarded(
        [&](DorDebug& d) {
            if (programMemory)
                d.write_pm(address, values);
            else
                d.write_dm(address, values);
        },
        false);
    if (programMemory)
        noteProgramWrite(address, values, ok);
    for (int i = 0; i < n; ++i)
        (*words)[i].status = ok ? MemoryWord::Done : MemoryWord::Failed;
}

int DorVxcmdDebug::readWord(bool programMemory, unsigned address, unsigned* value) {
    QVector<MemoryWord> words;
    readBlock(programMemory, address, 1, &words);
    if (words.size() != 1)
        return MemoryWord::Failed;
    *value = words[0].value;
    return words[0].status;
}

int DorVxcmdDebug::writeWord(bool programMemory, unsigned address, unsigned value) {
    QVector<MemoryWord> words{MemoryWord{value, MemoryWord::Done}};
    writeBlock(programMemory, address, 1, &words);
    return words[0].status;
}

bool DorVxcmdDebug::loopBounds(unsigned* start, unsigned* end) {
    if (hasLoopRegisters_)
        return readWord(false, kLoopStartWord, start) == MemoryWord::Done &&
               readWord(false, kLoopEndWord, end) == MemoryWord::Done;
    unsigned pc = 0;
    const bool haveRegister = readRegister(0, &pc);
    const unsigned n = std::min(pc, kLoopScan);
    *start = 0;
    *end = 0;
    if (n == 0)
        return haveRegister;
    QVector<MemoryWord> words;
    readBlock(true, pc - n, static_cast<int>(n), &words);
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
        const MemoryWord& word = words[i];
        if (word.status != MemoryWord::Done)
            return false;
        if (word.value >= kDoFirst && word.value < kDoEnd && (word.value & 0xFFFF) > pc) {
            *start = pc - n + static_cast<unsigned>(i) + 1;
            *end = word.value & 0xFFFF;
            break;
        }
    }
    return true;
}
