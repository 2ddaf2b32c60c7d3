#include "dorvak/plugin/spi/spiconnection.h"

#include "morrow/interfaces.h"

#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <vector>

namespace {

// Every call into tovelink, from every connection of the process.
QMutex gTovelinkMutex;

// tovelink's entry points in the order they are looked up.
const char* const kNames[] = {
    "tovel_get_version",
    "tovel_open",
    "tovel_close",
    "tovel_isopen",
    "tovel_read",
    "tovel_write",
    "tovel_read_verify",
    "tovel_write_verify",
    "tovel_write_block",
    "tovel_read_block",
    "tovel_vek_stopped",
    "tovel_vek_reset_and_stop",
    "tovel_vek_reset_and_go",
    "tovel_vek_go",
    "tovel_vek_stop",
    "tovel_write_block_verify",
    "tovel_read_block_verify",
    "tovel_command",
    "tovel_setvar",
    "tovel_getvar",
    "tovel_get_last_error",
    "tovel_clear_last_error",
};
constexpr int kNameCount = int(sizeof kNames / sizeof kNames[0]);
static_assert(kNameCount == 22);

}  // namespace

struct SpiConnection::Functions {
    using Version = int (*)();
    using Open = int (*)(const char*, int, int);
    using Void = void (*)();
    using Int = int (*)();
    using Read = int (*)(unsigned short, unsigned short*);
    using Write = int (*)(unsigned short, unsigned short);
    using WriteBlock = int (*)(unsigned short, unsigned short, const unsigned short*);
    using ReadBlock = int (*)(unsigned short, unsigned short, unsigned short*);
    using Command = const char* (*)(const char*);
    using SetVar = int (*)(const char*, const char*);
    using GetVar = const char* (*)(const char*);
    using LastError = int (*)(unsigned short*, const char**);

    // In the order of kNames.
    Version getVersion = nullptr;
    Open open = nullptr;
    Void close = nullptr;
    Int isOpen = nullptr;
    Read read = nullptr;
    Write write = nullptr;
    Read readVerify = nullptr;
    Write writeVerify = nullptr;
    WriteBlock writeBlock = nullptr;
    ReadBlock readBlock = nullptr;
    Int vekStopped = nullptr;
    Int vekResetAndStop = nullptr;
    Int vekResetAndGo = nullptr;
    Int vekGo = nullptr;
    Int vekStop = nullptr;
    WriteBlock writeBlockVerify = nullptr;
    ReadBlock readBlockVerify = nullptr;
    Command command = nullptr;
    SetVar setVar = nullptr;
    GetVar getVar = nullptr;
    LastError lastError = nullptr;
    Int clearLastError = nullptr;

    // The 21 entries after the version, in order; false when one is missing.
    bool resolve(QLibrary& library) {
        void** entries[] = {
            reinterpret_cast<void**>(&open),
            reinterpret_cast<void**>(&close),
            reinterpret_cast<void**>(&isOpen),
            reinterpret_cast<void**>(&read),
            reinterpret_cast<void**>(&write),
            reinterpret_cast<void**>(&readVerify),
            reinterpret_cast<void**>(&writeVerify),
            reinterpret_cast<void**>(&writeBlock),
            reinterpret_cast<void**>(&readBlock),
            reinterpret_cast<void**>(&vekStopped),
            reinterpret_cast<void**>(&vekResetAndStop),
            reinterpret_cast<void**>(&vekResetAndGo),
            reinterpret_cast<void**>(&vekGo),
            reinterpret_cast<void**>(&vekStop),
            reinterpret_cast<void**>(&writeBlockVerify),
            reinterpret_cast<void**>(&readBlockVerify),
            reinterpret_cast<void**>(&command),
            reinterpret_cast<void**>(&setVar),
            reinterpret_cast<void**>(&getVar),
            reinterpret_cast<void**>(&lastError),
            reinterpret_cast<void**>(&clearLastError),
        };
        static_assert(sizeof entries / sizeof entries[0] == kNameCount - 1);
        for (int i = 1; i < kNameCount; ++i) {
            *entries[i - 1] = reinterpret_cast<void*>(library.resolve(kNames[i]));
            if (!*entries[i - 1])
                return false;
        }
        return true;
    }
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
    enabled_ = usable_ = false;
    // Never unloaded: other parts of the process may hold tovelink's state.
    QLibrary library(libraryName_);
    if (library.load()) {
        fns_->getVersion = reinterpret_cast<Functions::Version>(library.resolve(kNames[0]));
        if (fns_->getVersion && fns_->getVersion() != kTovelinkVersion) {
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
    {
        QMutexLocker locked(&gTovelinkMutex);
        fns_->clearLastError();
        if (fns_->isOpen())
            ok = true;
        else
            ok = fns_->open(options.toLatin1().constData(), -1, -1) != 0;
        if (ok && fns_->lastError(nullptr, nullptr) != 0)
            ok = false;
    }
    enabled_ = usable_ = ok;
    if (!ok)
        emit print(tr("Failed to initialise SPI: tovelink initialisation failed.\n"));
    return ok;
}

bool SpiConnection::enable(bool on) {
    enabled_ = on && usable_;
    return enabled_;
}

template <typename Call>
bool SpiConnection::attempt(Call call) {
    if (!enabled_)
        return false;
    bool ok = false;
    {
        QMutexLocker locked(&gTovelinkMutex);
        for (int i = 0; i < kTries && !ok; ++i)
            ok = call();
    }
    record(ok);
    if (!ok)
        enabled_ = false;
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
    if (!enabled_ || !blockInRange(address, count) || !words)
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
    if (!enabled_ || !blockInRange(address, count) || !words)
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
    if (!enabled_)
        return false;
    QMutexLocker locked(&gTovelinkMutex);
    return fns_->vekStopped() != 0;
}

void SpiConnection::setShiftPeriodMode(int mode) {
    if (!usable_)
        return;
    QMutexLocker locked(&gTovelinkMutex);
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
