#include "dorvak/plugin/spi/spiconnection.h"

#include "dorvak/plugin/common/debugtransport.h"
#include "morrow/interfaces.h"
#include "tovelink/opennotice.h"
#include "tovelink/tovelink.h"

#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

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

#define TOVELINK_AND_LOOK_UP(member, name) &&lookUp(library, member, #name)
    // The version entry; false when it is missing.
    bool resolveVersion(QLibrary& library) { return true TOVELINK_VERSION_ENTRY(TOVELINK_AND_LOOK_UP); }
    // The entries after the version, in order; false at the first missing.
    bool resolve(QLibrary& library) { return true TOVELINK_ENTRIES(TOVELINK_AND_LOOK_UP); }
#undef TOVELINK_AND_LOOK_UP
};

SpiConnection::SpiConnection(const QString& library, QObject* parent)
    : QObject(parent), fns_(new Functions), libraryName_(library) {}

SpiConnection::~SpiConnection() {
    {
        QMutexLocker locked(&gTovelinkMutex);
        if (fns_->command)
            fns_->command("RELEASESPI");
        if (fns_->isOpen && fns_->close && fns_->isOpen())
            fns_->close();
    }
    delete fns_;
}

bool SpiConnection::open(IExecutionEvents* events, const QString& options) {
    events_ = events;
    {
        QMutexLocker locked(&gTovelinkMutex);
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
    bool ok = false;
    QString notForwarded;
    {
        QMutexLocker locked(&gTovelinkMutex);
        fns_->clearLastError();
        if (fns_->isOpen())
            ok = true;
        else
            ok = fns_->open(options.toLatin1().constData(), -1, -1) != 0;
        // A remote transport that left settings of the options behind is
        // open: the far chip is used as the far host set it up, and the user
        // is told which settings did not reach it.
        if (ok)
            notForwarded = QString::fromLatin1(tovelink::openNotice(fns_->lastError).c_str());
        if (notForwarded.isEmpty() && ok && fns_->lastError(nullptr, nullptr) != 0)
            ok = false;
        enabled_ = usable_ = ok;
    }
    if (!notForwarded.isEmpty())
        emit print(notForwarded + QLatin1Char('\n'));
    if (!ok)
        emit print(tr("Failed to initialise SPI: tovelink initialisation failed.\n"));
    return ok;
}

bool SpiConnection::enable(bool on) {
    QMutexLocker locked(&gTovelinkMutex);
    enabled_ = on && usable_;
    lost_ = false;
    return enabled_;
}

bool SpiConnection::isEnabled() const {
    QMutexLocker locked(&gTovelinkMutex);
    return enabled_;
}

bool SpiConnection::isUsable() const {
    QMutexLocker locked(&gTovelinkMutex);
    return usable_;
}

QString SpiConnection::lastFailure() const {
    QMutexLocker locked(&gTovelinkMutex);
    return lastFailure_;
}

void SpiConnection::setSession(Session session) {
    QMutexLocker locked(&gTovelinkMutex);
    session_ = std::move(session);
}

void SpiConnection::noteFailure() { lastFailure_ = tovelinkFailureText(fns_->lastError); }

SpiConnection::Reached SpiConnection::readMarks() {
    // What ends a session for good is read with care: verified, and a mark
    // that reads otherwise once more, so that a word garbled on a noisy
    // link is not taken for a chip started again.
    constexpr int kReads = 2;
    for (const Mark& mark : session_.marks) {
        bool agrees = false;
        for (int read = 0; read < kReads && !agrees; ++read) {
            unsigned short word = 0;
            if (fns_->readVerify(static_cast<unsigned short>(mark.address), &word) != 0) {
                noteFailure();
                return Reached::Unreachable;
            }
            agrees = (word & mark.mask) == mark.value;
        }
        if (!agrees)
            return Reached::StartedAgain;
    }
    return Reached::SessionsChip;
}

void SpiConnection::stopAccesses() {
    enabled_ = false;
    lost_ = true;
}

SpiConnection::Reached SpiConnection::reconnectLocked() {
    if (!usable_)
        return Reached::Unreachable;
    const Reached reached = readMarks();
    enabled_ = reached == Reached::SessionsChip;
    lost_ = !enabled_;
    return reached;
}

SpiConnection::Reached SpiConnection::reconnect() {
    QMutexLocker locked(&gTovelinkMutex);
    return reconnectLocked();
}

template <typename Call>
bool SpiConnection::attempt(Call call) {
    bool ok = false;
    bool tried = false;
    Reached reached = Reached::SessionsChip;
    QString failure;
    bool lost = false;
    std::function<void(Reached, const QString&)> failed;
    {
        QMutexLocker locked(&gTovelinkMutex);
        // A connection that an outage stopped goes on only where the session
        // lets an access try the link again, and only with its chip.
        if (!enabled_ && lost_) {
            if (session_.mayReconnect && session_.mayReconnect())
                reached = reconnectLocked();
            else
                reached = Reached::Unreachable;
        }
        if (enabled_) {
            tried = true;
            for (int i = 0; i < kTries && !ok; ++i) {
                // A try after a failed one may meet another chip: it goes
                // only when the session's marks say the chip is its own.
                // One that cannot even read them has met a link that is
                // down, which more tries would only wait out again.
                if (i > 0 && !session_.marks.isEmpty()) {
                    reached = readMarks();
                    if (reached != Reached::SessionsChip)
                        break;
                }
                ok = call();
            }
            if (!ok) {
                if (reached != Reached::StartedAgain) {
                    reached = Reached::Unreachable;
                    noteFailure();
                }
                stopAccesses();
            }
        }
        failure = lastFailure_;
        lost = lost_;
        failed = session_.failed;
    }
    if (tried)
        record(ok);
    if (!ok && lost && failed)
        failed(reached, failure);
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
    QMutexLocker locked(&gTovelinkMutex);
    return enabled_ && fns_->vekStopped() != 0;
}

void SpiConnection::setShiftPeriodMode(int mode) {
    QMutexLocker locked(&gTovelinkMutex);
    if (usable_)
        fns_->setVar("SPISHIFTPERIODMODE", QByteArray::number(mode).constData());
}

void SpiConnection::record(bool success) {
    if (!filled_) {
        for (bool& slot : quality_)
            slot = success;
        filled_ = true;
    } else {
        quality_[next_] = success;
        next_ = (next_ + 1) % 5;
    }
    if (!events_)
        return;
    int good = 0;
    for (bool slot : quality_)
        good += slot ? 1 : 0;
    events_->statusInfo(tr("SPI: %1%").arg(20 * good), 2);
}
