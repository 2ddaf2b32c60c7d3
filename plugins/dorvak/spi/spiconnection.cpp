#include "dorvak/plugin/spi/spiconnection.h"

#include "dorvak/plugin/common/debugtransport.h"
#include "morrow/interfaces.h"
#include "tovelink/opennotice.h"
#include "tovelink/tovelink.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <vector>

// tovelink's entry points: the member that holds each and the name it is
// exported by, whose declaration in tovelink's header gives the member its
// type.  The version is looked up first and alone, so that a tovelink of
// another interface version is refused before anything else is looked up;
// the others follow in this order, and every one of them must be there.
// A new entry point is one more line here.
#define TOVELINK_VERSION_ENTRY(X) X(getVersion, tovel_get_version)
#define TOVELINK_ENTRIES(X)                       \
    X(open, tovel_open)                           \
    X(close, tovel_close)                         \
    X(isOpen, tovel_isopen)                       \
    X(read, tovel_read)                           \
    X(write, tovel_write)                         \
    X(readVerify, tovel_read_verify)              \
    X(writeVerify, tovel_write_verify)            \
    X(writeBlock, tovel_write_block)              \
    X(readBlock, tovel_read_block)                \
    X(vekStopped, tovel_vek_stopped)              \
    X(vekResetAndStop, tovel_vek_reset_and_stop)  \
    X(vekResetAndGo, tovel_vek_reset_and_go)      \
    X(vekGo, tovel_vek_go)                        \
    X(vekStop, tovel_vek_stop)                    \
    X(writeBlockVerify, tovel_write_block_verify) \
    X(readBlockVerify, tovel_read_block_verify)   \
    X(command, tovel_command)                     \
    X(setVar, tovel_setvar)                       \
    X(getVar, tovel_getvar)                       \
    X(lastError, tovel_get_last_error)            \
    X(clearLastError, tovel_clear_last_error)

namespace {

// Every call into tovelink, from every connection of the process.
QMutex gTovelinkMutex;

// Whether a word read agrees with a mark of the session's chip: never a
// word that reads as where no chip answers.
bool agrees(const SpiConnection::Mark& mark, unsigned word) {
    return (word & mark.mask) == mark.value && !readsAsNoChip(word);
}

// Looks one entry point up by name; false when the library lacks it.
template <typename Function>
bool lookUp(QLibrary& library, Function& entry, const char* name) {
    entry = reinterpret_cast<Function>(library.resolve(name));
    return entry != nullptr;
}

}  // namespace

// Pointers into the tovelink that was loaded; all null until it was.
struct SpiConnection::Functions {
#define TOVELINK_MEMBER(member, name) decltype(&::name) member = nullptr;
    TOVELINK_VERSION_ENTRY(TOVELINK_MEMBER)
    TOVELINK_ENTRIES(TOVELINK_MEMBER)
#undef TOVELINK_MEMBER

    // tovelink's lock, taken before the calls of an access; a tovelink
    // without it (a stand-in) is called without.
    decltype(&::tovel_lock) lock = nullptr;
    decltype(&::tovel_unlock) unlock = nullptr;
    // What the calling thread's own calls left in tovelink's error state,
    // which no other thread's failure replaces; a tovelink without it is
    // asked for the process's latest.
    decltype(&::tovel_get_thread_error) threadError = nullptr;
    // Whether a far host that keeps a call waiting is at it; a tovelink
    // without it cannot tell.
    decltype(&::tovel_far_host_heard) farHostHeard = nullptr;

#define TOVELINK_AND_LOOK_UP(member, name) &&lookUp(library, member, #name)
    // The version entry; false when it is missing.
    bool resolveVersion(QLibrary& library) { return true TOVELINK_VERSION_ENTRY(TOVELINK_AND_LOOK_UP); }
    // The entries after the version, in order; false at the first missing.
    bool resolve(QLibrary& library) {
        const bool all = true TOVELINK_ENTRIES(TOVELINK_AND_LOOK_UP);
        if (!(lookUp(library, lock, "tovel_lock") && lookUp(library, unlock, "tovel_unlock")))
            lock = nullptr, unlock = nullptr;
        lookUp(library, threadError, "tovel_get_thread_error");
        lookUp(library, farHostHeard, "tovel_far_host_heard");
        return all;
    }
    // The calling thread's last error where tovelink tells it.
    decltype(&::tovel_get_last_error) ownError() const { return threadError ? threadError : lastError; }
#undef TOVELINK_AND_LOOK_UP
};

SpiConnection::SpiConnection(const QString& library, QObject* parent)
    : QObject(parent),
      fns_(new Functions),
      libraryName_(library),
      statusTarget_(std::make_shared<std::atomic<IExecutionEvents*>>(nullptr)) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        relay_ = new QObject;
        relay_->moveToThread(application->thread());
    }
}

SpiConnection::~SpiConnection() {
    if (fns_->isOpen && fns_->isOpen()) {
        // The SPI is released under tovelink's lock as the access allows; a
        // lock not had leaves it be.  Closing needs no lock.
        const chipwait::LockHold lock = lockHold();
        QMutexLocker locked(&gTovelinkMutex);
        bool refused = false;
        if (fns_->command && lock.goesOn())
            callTovelink([&] { return fns_->command("RELEASESPI") != nullptr; }, &refused);
        if (fns_->close)
            fns_->close();
    } else if (fns_->command) {
        QMutexLocker locked(&gTovelinkMutex);
        fns_->command("RELEASESPI");
    }
    delete fns_;
    *statusTarget_ = nullptr;
    if (relay_)
        relay_->deleteLater();
}

bool SpiConnection::open(IExecutionEvents* events, const QString& options) {
    events_ = events;
    *statusTarget_ = events;
    carrier_ = chipwait::carrierOf(options);
    {
        QMutexLocker state(&stateMutex_);
        enabled_ = usable_ = false;
    }
    // Never unloaded: other parts of the process may hold tovelink's state.
    QLibrary library(libraryName_);
    if (library.load()) {
        if (fns_->resolveVersion(library) && fns_->getVersion() != kTovelinkVersion) {
            emit print(tr("Failed to initialise SPI: Incorrect version of tovelink library.\n"));
            return false;
        }
    }
    if (!library.isLoaded() || !fns_->getVersion || !fns_->resolve(library)) {
        *fns_ = Functions();
        emit print(tr("Failed to initialise SPI: Couldn't load tovelink library.\n"));
        return false;
    }
    // A silence over a far host names the chip behind it when the far host
    // shows it is at the call.
    if (carrier_ == chipwait::Carrier::FarHost && fns_->farHostHeard)
        chipwait::hearFarHostThrough(fns_->farHostHeard);
    bool ok = false;
    QString notForwarded;
    {
        QMutexLocker locked(&gTovelinkMutex);
        fns_->clearLastError();
        if (fns_->isOpen())
            ok = true;
        else if (chipwait::mayOpen()) {
            // tovelink finds the chip as it opens.
            const chipwait::Call opening(carrier_, true);
            ok = fns_->open(options.toLatin1().constData(), -1, -1) != 0;
        }
        // A remote transport that left settings of the options behind is
        // open: the far chip is used as the far host set it up, and the user
        // is told which settings did not reach it.
        // Read from the calling thread's error: the probe, run control and
        // the window may use tovelink at the same time.
        if (ok)
            notForwarded = QString::fromLatin1(tovelink::openNotice(fns_->ownError()).c_str());
        if (notForwarded.isEmpty() && ok && fns_->ownError()(nullptr, nullptr) != 0)
            ok = false;
    }
    {
        QMutexLocker state(&stateMutex_);
        enabled_ = usable_ = ok;
    }
    if (!notForwarded.isEmpty())
        emit print(notForwarded + QLatin1Char('\n'));
    if (!ok)
        emit print(tr("Failed to initialise SPI: tovelink initialisation failed.\n"));
    return ok;
}

bool SpiConnection::enable(bool on) {
    QMutexLocker state(&stateMutex_);
    enabled_ = on && usable_;
    lost_ = false;
    return enabled_;
}

bool SpiConnection::isEnabled() const {
    QMutexLocker state(&stateMutex_);
    return enabled_;
}

bool SpiConnection::isUsable() const {
    QMutexLocker state(&stateMutex_);
    return usable_;
}

QString SpiConnection::lastFailure() const {
    QMutexLocker state(&stateMutex_);
    return lastFailure_;
}

void SpiConnection::setSession(Session session) {
    QMutexLocker state(&stateMutex_);
    session_ = std::move(session);
}

void SpiConnection::noteFailure() {
    const QString failure = tovelinkFailureText(fns_->ownError());
    QMutexLocker state(&stateMutex_);
    lastFailure_ = failure;
}

template <typename Call>
bool SpiConnection::callTovelink(Call call, bool* refused) {
    if (!chipwait::mayCall()) {
        *refused = true;
        return false;
    }
    chipwait::Call waiting(carrier_);
    return call();
}

SpiConnection::Reached SpiConnection::confirmMarks(const QVector<Mark>& marks) {
    // The cheap read that every operation pays: the session's chip shows its
    // first mark, and only a word that reads otherwise (a chip that does not
    // answer reads all ones or all zeros, which no mark takes) costs the
    // careful reads that tell a chip started again from one garbled on the
    // way or from none answering.
    const Mark& mark = marks.first();
    unsigned short word = 0;
    bool refused = false;
    const bool ok = callTovelink([&] { return fns_->read(static_cast<unsigned short>(mark.address), &word) == 0; },
                                 &refused);
    if (refused)
        return Reached::Refused;
    if (ok && agrees(mark, word))
        return Reached::SessionsChip;
    return readMarks(marks);
}

SpiConnection::Reached SpiConnection::readMarks(const QVector<Mark>& marks) {
    // What ends a session for good is read with care: verified, and a mark
    // that reads otherwise once more, so that a word garbled on a noisy
    // link is not taken for a chip started again.
    constexpr int kReads = 2;
    std::vector<unsigned> read;
    for (const Mark& mark : marks) {
        bool agreed = false;
        for (int attempt = 0; attempt < kReads && !agreed; ++attempt) {
            unsigned short word = 0;
            Reached failed = Reached::Unreachable;
            if (!readWithCare(mark.address, &word, &failed))
                return failed;
            read.push_back(word);
            agreed = agrees(mark, word);
        }
        if (!agreed)
            return notTheSessions(std::move(read));
    }
    return Reached::SessionsChip;
}

bool SpiConnection::readWithCare(unsigned address, unsigned short* word, Reached* failed) {
    bool refused = false;
    const bool ok = callTovelink([&] { return fns_->readVerify(static_cast<unsigned short>(address), word) == 0; },
                                 &refused);
    if (refused) {
        *failed = Reached::Refused;
    } else if (!ok) {
        noteFailure();
        *failed = Reached::Unreachable;
    }
    return ok && !refused;
}

SpiConnection::Reached SpiConnection::notTheSessions(std::vector<unsigned> read) {
    // A chip started again still answers with its version; a position where
    // nothing answers reads it as it read the marks.  That is no chip started
    // again, and it may answer again as the session's.
    unsigned short version = 0;
    Reached failed = Reached::Unreachable;
    if (!readWithCare(kChipVersionRegister, &version, &failed))
        return failed;
    read.push_back(version);
    const NoAnswer pattern = wordsReadAlike(read);
    if (pattern == NoAnswer::None)
        return Reached::StartedAgain;
    QMutexLocker state(&stateMutex_);
    lastFailure_ = chipDoesNotAnswer(pattern);
    return Reached::Silent;
}

void SpiConnection::stopAccesses() {
    QMutexLocker state(&stateMutex_);
    enabled_ = false;
    lost_ = true;
}

SpiConnection::Reached SpiConnection::reconnectLocked() {
    QVector<Mark> marks;
    {
        QMutexLocker state(&stateMutex_);
        if (!usable_)
            return Reached::Unreachable;
        marks = session_.marks;
    }
    const Reached reached = readMarks(marks);
    if (reached == Reached::Refused)
        return reached;
    QMutexLocker state(&stateMutex_);
    enabled_ = reached == Reached::SessionsChip;
    lost_ = !enabled_;
    unconfirmed_ = !enabled_;
    return reached;
}

chipwait::LockHold SpiConnection::lockHold() const {
    // tovelink's error state tells a lock it could not take at all from one
    // that another holder keeps: the access fails as its calls do.
    return chipwait::LockHold(fns_->lock, fns_->unlock, fns_->isOpen, carrier_, fns_->threadError,
                              fns_->threadError ? fns_->clearLastError : nullptr);
}

chipwait::LockHold SpiConnection::holdLock() {
    if (!isUsable())
        return chipwait::LockHold(nullptr, nullptr, nullptr, carrier_);
    return lockHold();
}

SpiConnection::Reached SpiConnection::reconnect() {
    const chipwait::LockHold lock = lockHold();
    if (!lock.goesOn())
        return Reached::Refused;
    QMutexLocker locked(&gTovelinkMutex);
    return reconnectLocked();
}

void SpiConnection::beginOperation() { unconfirmed_ = true; }

template <typename Call>
bool SpiConnection::attempt(Call call) {
    // tovelink's lock first, as the calling thread's access allows, then the
    // calls' mutex: every access takes them in this order.  A lock not had
    // in time refuses the access and leaves the link as it was.
    const chipwait::LockHold lock = lockHold();
    if (!lock.goesOn())
        return false;
    bool ok = false;
    bool tried = false;
    bool refused = false;
    Reached reached = Reached::SessionsChip;
    Session session;
    bool enabled = false, lost = false;
    {
        QMutexLocker state(&stateMutex_);
        session = session_;
        enabled = enabled_;
        lost = lost_;
    }
    QString failure;
    {
        QMutexLocker locked(&gTovelinkMutex);
        // A connection that an outage stopped goes on only where the session
        // lets an access try the link again, and only with its chip.
        if (!enabled && lost) {
            if (session.mayReconnect && session.mayReconnect())
                reached = reconnectLocked();
            else
                reached = Reached::Unreachable;
            refused = reached == Reached::Refused;
            enabled = isEnabled();
        }
        // A chip reset or powered on again under the session fails nothing:
        // an operation's first access, and any after a call that failed,
        // goes only once the chip shows the session's marks.
        if (enabled && !refused && !session.marks.isEmpty() && unconfirmed_.exchange(false)) {
            reached = confirmMarks(session.marks);
            refused = reached == Reached::Refused;
            if (refused) {
                unconfirmed_ = true;
            } else if (reached == Reached::Silent) {
                // Nothing is sent to a position where no chip answers, and the
                // link stays: the next access looks again.
                tried = true;
                enabled = false;
                unconfirmed_ = true;
            } else if (reached != Reached::SessionsChip) {
                tried = true;
                enabled = false;
                stopAccesses();
            }
        }
        if (enabled && !refused) {
            tried = true;
            for (int i = 0; i < kTries && !ok && !refused; ++i) {
                // A try after a failed one may meet another chip: it goes
                // only when the session's marks say the chip is its own.
                // One that cannot even read them has met a link that is
                // down, which more tries would only wait out again.
                if (i > 0 && !session.marks.isEmpty()) {
                    reached = readMarks(session.marks);
                    refused = reached == Reached::Refused;
                    if (reached != Reached::SessionsChip)
                        break;
                }
                ok = callTovelink(call, &refused);
            }
            if (!ok && !refused) {
                if (reached == Reached::Silent) {
                    unconfirmed_ = true;
                } else {
                    if (reached != Reached::StartedAgain) {
                        reached = Reached::Unreachable;
                        noteFailure();
                    }
                    stopAccesses();
                }
            }
        }
        QMutexLocker state(&stateMutex_);
        failure = lastFailure_;
        lost = lost_;
    }
    // A refused access reached nothing: it says nothing of the link.
    if (refused)
        return false;
    if (tried)
        record(ok);
    if (!ok && (lost || reached == Reached::Silent) && session.failed)
        session.failed(reached, failure);
    return ok;
}

bool SpiConnection::readWord(unsigned address, unsigned* value, bool verify) {
    if (address > 0xFFFF)
        return false;
    unsigned short word = 0;
    const bool ok = attempt(
        [&] { return (verify ? fns_->readVerify : fns_->read)(static_cast<unsigned short>(address), &word) == 0; });
    if (ok && value)
        *value = word;
    return ok;
}

bool SpiConnection::writeWord(unsigned address, unsigned value, bool verify) {
    if (address > 0xFFFF)
        return false;
    return attempt([&] {
        return (verify ? fns_->writeVerify : fns_->write)(static_cast<unsigned short>(address),
                                                          static_cast<unsigned short>(value)) == 0;
    });
}

namespace {

bool blockInRange(unsigned address, int count) {
    return count > 0 && address <= 0xFFFF && address + unsigned(count) - 1 <= 0xFFFF;
}

}  // namespace

bool SpiConnection::readBlock(unsigned address, int count, int* words, bool verify) {
    if (!blockInRange(address, count) || !words)
        return false;
    std::vector<unsigned short> buffer(size_t(count), 0);
    const bool ok = attempt([&] {
        return (verify ? fns_->readBlockVerify : fns_->readBlock)(
                   static_cast<unsigned short>(address), static_cast<unsigned short>(count), buffer.data()) == 0;
    });
    for (int i = 0; i < count; ++i)
        words[i] = buffer[size_t(i)];
    return ok;
}

bool SpiConnection::writeBlock(unsigned address, int count, const int* words, bool verify) {
    if (!blockInRange(address, count) || !words)
        return false;
    std::vector<unsigned short> buffer(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        buffer[size_t(i)] = static_cast<unsigned short>(words[i]);
    return attempt([&] {
        return (verify ? fns_->writeBlockVerify : fns_->writeBlock)(
                   static_cast<unsigned short>(address), static_cast<unsigned short>(count), buffer.data()) == 0;
    });
}

bool SpiConnection::go() {
    return attempt([&] { return fns_->vekGo() == 0; });
}

bool SpiConnection::stop() {
    return attempt([&] { return fns_->vekStop() == 0; });
}

bool SpiConnection::isStopped() {
    if (!isEnabled())
        return false;
    const chipwait::LockHold lock = lockHold();
    if (!lock.goesOn())
        return false;
    QMutexLocker locked(&gTovelinkMutex);
    bool refused = false;
    int stopped = 0;
    callTovelink(
        [&] {
            stopped = fns_->vekStopped();
            return true;
        },
        &refused);
    // A query that failed tells nothing of the Vek, and the chip that
    // answers the next access may be another: it confirms the chip first.
    if (!refused && stopped < 0) {
        noteFailure();
        unconfirmed_ = true;
    }
    return !refused && stopped != 0;
}

void SpiConnection::setShiftPeriodMode(int mode) {
    if (!isUsable())
        return;
    const chipwait::LockHold lock = lockHold();
    if (!lock.goesOn())
        return;
    QMutexLocker locked(&gTovelinkMutex);
    bool refused = false;
    callTovelink([&] { return fns_->setVar("SPISHIFTPERIODMODE", QByteArray::number(mode).constData()) == 0; },
                 &refused);
}

void SpiConnection::record(bool success) {
    int good = 0;
    {
        QMutexLocker state(&stateMutex_);
        if (!filled_) {
            for (bool& slot : quality_)
                slot = success;
            filled_ = true;
        } else {
            quality_[next_] = success;
            next_ = (next_ + 1) % 5;
        }
        for (bool slot : quality_)
            good += slot ? 1 : 0;
    }
    if (!events_)
        return;
    const QString text = tr("SPI: %1%").arg(20 * good);
    if (!relay_ || QThread::currentThread() == relay_->thread()) {
        events_->statusInfo(text, 2);
        return;
    }
    const std::shared_ptr<std::atomic<IExecutionEvents*>> target = statusTarget_;
    QMetaObject::invokeMethod(
        relay_,
        [target, text] {
            if (IExecutionEvents* events = *target)
                events->statusInfo(text, 2);
        },
        Qt::QueuedConnection);
}
