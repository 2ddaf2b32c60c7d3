#include "dorvak/plugin/vxcmd/vxcmddebug.h"

#include "dorvak/plugin/backend/chipwait.h"

#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/vxcmd/dordebug.h"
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
    {
        // tovelink's lock before the mutex: no thread waits for the lock
        // while it holds the mutex that the other accesses need.  One not
        // had refused the call, which reached nothing.
        const chipwait::LockHold lock = carrierLock();
        if (!lock.held())
            return false;
        QMutexLocker locker(&mutex_);
        if (!debug_)
            return false;
        try {
            call(*debug_);
            return true;
        } catch (const chipwait::Refused&) {
            // Nothing of it reached the chip, and the link is as it was:
            // whoever waited for it says why.
            return false;
        } catch (const DorDebugException& e) {
            if (!reportDorDebug)
                return false;
            wrongLength = QString::fromLocal8Bit(e.what());
        } catch (const std::exception& e) {
            const bool startedAgain = debugTransport_ && debugTransport_->chipStartedAgain();
            // The link goes before the mutex is let go: a command that waits
            // for it (the other thread's) finds no link and fails at once,
            // instead of waiting for a silent chip in its turn and ending the
            // session a second time.
            closeLocked();
            if (startedAgain)
                endSessionChipStartedAgain();
            else
                endSession(QString::fromLocal8Bit(e.what()));
            return false;
        }
    }
    report(wrongLength);
    return false;
}

bool DorVxcmdDebug::initialise(const QString& transport) {
    if (!mayConnect())
        return false;
    close();
    if (!transport.isEmpty()) {
        transport_ = transport;
        carrier_ = chipwait::carrierOf(transport);
    }
    bool ok = false;
    bool anotherChip = false;
    QString failure;
    // A reconnect (a run command after the chip was lost) holds the window
    // that waits for it no longer than a second or so on any one wait.
    const uint32_t waitBoundMs = sessionWasOn() ? kReconnectWaitMs : 0;
    bool bounded = false;
    try {
        std::unique_ptr<DebugTransport> shared;
        if (query_) {
            QUnknownInterface* out = nullptr;
            if (query_->query(IID_IDebugTransportProvider, &out, 0) == QS_OK && out) {
                auto* provider = static_cast<IDebugTransportProvider*>(out);
                void* holder = provider->sharedTransport();
                if (holder)
                    shared = std::make_unique<DebugTransport>(DebugTransport::share(holder));
                provider->release();
            }
        }
        if (!shared) {
            const QStringList answers = savedAnswers(transport_);
            // What opening the transport found that the user should know,
            // though it works (settings a remote transport left behind), is
            // said before anything that follows from it.
            shared.reset(transportFactory
                             ? transportFactory(answers, waitBoundMs)
                             : new DebugTransport(
                                   answers,
                                   [this](const std::string& notice) { report(QString::fromStdString(notice)); },
                                   waitBoundMs));
            bounded = waitBoundMs > 0;
        }
        {
            overTovelink_ = shared->usesTovelink();
            const chipwait::LockHold lock = carrierLock();
            lock.require();
            QMutexLocker locker(&mutex_);
            debugTransport_ = std::move(shared);
            debug_ = std::make_unique<DorDebug>(*debugTransport_);
        }
        const quint16 version = debug_->version();
        if (version == 99 || version == 100 || version == 101) {
            versionInfo_.breakpointCount = version == 99 ? 1 : 4;
            versionInfo_.restricted = version == 99 ? 1 : 0;
            // Read here, not through the guarded operations: a failure while
            // connecting is told on the "Debug" page only.
            anotherChip = !isSessionsChip();
            if (!anotherChip) {
                try {
                    const std::vector<quint32> word = debug_->read_dm(kVersionWord, 1);
                    hasLoopRegisters_ = word.size() == 1 && word[0] == version;
                } catch (const DorDebugException&) {
                    hasLoopRegisters_ = false;
                }
                ok = true;
            }
        } else {
            failure = QStringLiteral("Incorrect hardware version (%1) or DSP is not present.").arg(version);
            // Nothing more goes to a DSP the debugger does not support.
            close();
        }
    } catch (const chipwait::Refused&) {
        // The connect did not reach the chip (the adapter in use, a wait
        // given up): the session stays as it was, and whoever waited for it
        // says why.
        close();
        return false;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
        {
            QMutexLocker locker(&mutex_);
            anotherChip = debugTransport_ && debugTransport_->chipStartedAgain();
        }
        close();
    }
    open_ = ok;
    if (anotherChip) {
        // A chip that is not the session's is left as this connect found it:
        // closed as any session ends, its goodbye undoes what the open did
        // (the DSP's debugging ended, shallow sleep back), and nothing of the
        // session reaches it.  A link that failed says nothing.
        close();
        connectFoundChipStartedAgain();
        return false;
    }
    if (!failure.isEmpty()) {
        // A reconnect that failed (Restart on a chip that stopped answering)
        // leaves no session: reads after it name why, as after the end of
        // the session it was to replace.
        connectFailed(failure);
        return false;
    }
    if (bounded) {
        // The session goes on with the carrier's own times.
        QMutexLocker locker(&mutex_);
        if (debugTransport_)
            debugTransport_->boundWaits(0);
    }
    sessionTakenUp();
    return ok;
}

std::vector<quint32> DorVxcmdDebug::readProgram(unsigned address, unsigned count) {
    // Words that come back wrong vouch for nothing.
    try {
        return debug_->read_pm(address, count);
    } catch (const DorDebugException&) {
        return {};
    }
}

bool DorVxcmdDebug::isSessionsChip() {
    std::vector<KnownWords> known;
    {
        QMutexLocker locker(&mutex_);
        known = knownWords_;
    }
    if (known.empty()) {
        // The first connect: the program's first words are what the chip
        // holds now.
        const std::vector<quint32> words = readProgram(0, kKnownWords);
        KnownWords start{0, std::vector<std::optional<quint32>>(kKnownWords)};
        for (size_t i = 0; i < words.size() && i < start.values.size(); ++i)
            start.values[i] = words[i];
        QMutexLocker locker(&mutex_);
        knownWords_ = {start};
        return true;
    }
    bool vouched = false;
    for (const KnownWords& range : known) {
        const std::vector<quint32> words = readProgram(range.address, static_cast<unsigned>(range.values.size()));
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
    return chipwait::LockHold(tovel_lock, tovel_unlock, tovel_isopen, carrier_);
}

void DorVxcmdDebug::close() {
    // The goodbye goes to the chip: the lock first, as for every command.
    const chipwait::LockHold lock = carrierLock();
    QMutexLocker locker(&mutex_);
    closeLocked();
}

void DorVxcmdDebug::closeLocked() {
    try {
        debug_.reset();
    } catch (const std::exception&) {
    }
    try {
        debugTransport_.reset();
    } catch (const std::exception&) {
    }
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
