/*
 * Carries bytes over one of two links behind the same UARTAbstraction: a real serial port opened
 * through the platform layer, or a named pipe. Opening a pipe first tries to connect as a client
 * and otherwise listens as the server. Two named mutexes per pipe, -in-use for the client and
 * -exists for the server, arbitrate who may take which end. write and read each try once without
 * blocking. What cannot finish at once is kept as a pending write or read, and wait polls the
 * stream, the listening server and two wake events until something completes, is woken, aborted or
 * times out. Sent and received bytes are forwarded to an optional watcher under a lock.
 */
#include "hostlink/uart.h"

#include "hostlink/namedmutex.h"
#include "hostlink/text.h"

#include "platform/serial.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace hostlink {
namespace {

// Prefix that devicePath adds and withoutDevicePrefix strips, so a name given with or without it
// leads to the same device, pipe file and mutexes.
constexpr const char* kDevicePrefix = "\\\\.\\";
// A pipe has no line rate; baudRate reports this fixed value for every pipe.
constexpr uint32_t kPipeBaudRate = 1000000;
constexpr uint32_t kFailed = 5;  // what lastError reports for a failed transfer

// The pipe's file name: "pipe\NAME" gives NAME, which must be a plain name.
std::string pipeFileName(const std::string& name) {
    // Example: "\\.\pipe\zyk3" and "pipe\zyk3" both give "zyk3"; "pipe\" alone or any other folder
    // gives an empty result.
    std::string bare = withoutDevicePrefix(name);
    const std::string prefix = "pipe\\";
    if (bare.size() <= prefix.size() || bare.compare(0, prefix.size(), prefix) != 0)
        return {};
    bare = bare.substr(prefix.size());
    // bare cannot be empty here because the length check above demanded at least one character
    // after the prefix; a name starting with a dot is refused.
    if (bare[0] == '.')
        return {};
    // Only letters, digits, underscore, hyphen and dot are kept; any other character, a separator
    // included, empties the result and so makes the pipe unavailable.
    for (char c : bare)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return {};
    return bare;
}

// The mutex names of a pipe end, from its device path.
std::string pipeMutexName(const std::string& name, const char* suffix) {
    // The full device path is used whether or not the caller gave the prefix, so both spellings of
    // one pipe name the same mutex.
    return devicePath(withoutDevicePrefix(name)) + suffix;
}

platform::SerialSettings serialSettings(const RealUARTSettings& s) {
    platform::SerialSettings out;
    out.baud = s.baud;
    // Parity code 0 is none, 1 is odd, and every other value, out-of-range ones included, becomes
    // even.
    out.parity = s.parity == 0   ? platform::Parity::None
                 : s.parity == 1 ? platform::Parity::Odd
                                 : platform::Parity::Even;
    // Only the value 2 selects two stop bits; anything else, 0 included, gives one.
    out.stopBits = s.stopBits == 2 ? 2 : 1;
    out.flowControl = s.flowControl != 0;
    out.parityErrorByte = 0xC0;
    return out;
}

}  // namespace

std::string devicePath(const std::string& name) { return kDevicePrefix + name; }

std::string pipeName(int number) { return "pipe\\zyk" + std::to_string(number); }

std::string withoutDevicePrefix(const std::string& path) {
    const std::string prefix = kDevicePrefix;
    // A path shorter than the prefix compares unequal and is returned unchanged.
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// The wide form is converted anew on each call; the narrow form is returned as stored.
std::string name_store::text() const { return wide_ ? toNarrow(wideName_) : narrow_; }

UARTConfiguration::UARTConfiguration(const std::string& name, const RealUARTSettings& settings)
    : impl_(new RealUARTConfiguration(name_store(name), settings)) {}
UARTConfiguration::UARTConfiguration(const std::wstring& name, const RealUARTSettings& settings)
    : impl_(new RealUARTConfiguration(name_store(name), settings)) {}
UARTConfiguration::UARTConfiguration(const std::string& name) : impl_(new PipeConfiguration(name_store(name))) {}
UARTConfiguration::UARTConfiguration(const std::wstring& name) : impl_(new PipeConfiguration(name_store(name))) {}

// A configuration without an implementation answers with a static empty name instead of touching a
// null pointer.
const name_store& UARTConfiguration::name() const {
    static const name_store none;
    return impl_ ? impl_->name() : none;
}

UARTAbstraction* RealUARTConfiguration::createUART() const { return new UARTAbstraction(*this); }
UARTAbstraction* PipeConfiguration::createUART() const { return new UARTAbstraction(*this); }

bool RealUARTConfiguration::isAvailable() const {
    const auto device = platform::resolvePortName(withoutDevicePrefix(name().text()));
    std::error_code ec;
    // The error_code overload makes a missing or unreadable device report false rather than throw.
    return !device.empty() && std::filesystem::exists(device, ec);
}

bool PipeConfiguration::isAvailable() const {
    const std::string pipe = name().text();
    if (pipeFileName(pipe).empty())
        return false;
    // Available means the -in-use mutex could be taken here while -exists could not, which in
    // openPipe's scheme is a listening server that has no client yet.
    NamedMutex inUse(pipeMutexName(pipe, "-in-use"), true);
    NamedMutex exists(pipeMutexName(pipe, "-exists"), true);
    return inUse.isLocked() && !exists.isLocked();
}

// Per-port state; it derives from Watched so the same watcher lock covers bytes reported from
// write, read and wait.
struct UARTAbstraction::implementation : Watched {
    using Watched::tellReceived;
    using Watched::tellSent;
    bool pipe = false;
    std::string name;
    RealUARTSettings settings;

    std::unique_ptr<platform::ByteStream> stream;
    std::unique_ptr<platform::PipeServer> server;  // the pipe's server end
    // Owns the mutex of the end this port took, so no other port takes the same end while this one
    // lives.
    std::unique_ptr<NamedMutex> held;  // -in-use (client) or -exists (server)
    platform::WakeEvent wakeEvent;
    platform::WakeEvent abortEvent;

    // Holds only the tail a write could not send at once; writeAt is the offset of the next unsent
    // byte in it.
    std::vector<uint8_t> writeRest;  // what a pending write still has to send
    size_t writeAt = 0;
    // The caller's buffer for a pending read; it must stay valid until wait reports readDone or
    // aborted.
    uint8_t* readBuffer = nullptr;
    uint32_t readCount = 0;
    bool readPending = false;
    // Last outcome: 0 on success, ENOENT for a name that cannot resolve, kFailed for other
    // failures.
    uint32_t error = 0;

    // Leaves server and held in place, which is what lets reopen keep the pipe end this port
    // holds.
    void close() {
        stream.reset();
        writeRest.clear();
        writeAt = 0;
        readPending = false;
    }

    bool openRealPort() {
        const auto device = platform::resolvePortName(withoutDevicePrefix(name));
        if (device.empty()) {
            error = ENOENT;
            return false;
        }
        stream = platform::openSerialDevice(device, serialSettings(settings));
        error = stream ? 0 : kFailed;
        // A port opens empty: bytes left in the driver from before belong to
        // nobody on this link.
        if (stream)
            stream->discard();
        return stream != nullptr;
    }

    std::filesystem::path pipePath() const { return platform::pipeFolder() / pipeFileName(name); }

    bool openPipe() {
        if (pipeFileName(name).empty()) {
            error = ENOENT;
            return false;
        }
        // Ends from an earlier open are let go before the client attempt takes its mutex.
        held.reset();
        server.reset();
        // Client attempt: only when -in-use can be taken, and the mutex is kept after a successful
        // connect so no second client joins.
        auto inUse = std::make_unique<NamedMutex>(pipeMutexName(name, "-in-use"), true);
        if (inUse->isLocked()) {
            stream = platform::connectPipe(pipePath());
            if (stream) {
                held = std::move(inUse);
                error = 0;
                return true;
            }
        }
        // A failed client attempt lets -in-use go before trying to become the server.
        inUse.reset();
        // Server attempt: taking -exists makes this port the pipe's only listener.
        auto exists = std::make_unique<NamedMutex>(pipeMutexName(name, "-exists"), true);
        if (exists->isLocked()) {
            server = platform::PipeServer::listen(pipePath());
            if (server) {
                held = std::move(exists);
                error = 0;
                return true;
            }
        }
        // Neither end could be taken, for example when both a server and a client are already
        // there.
        error = kFailed;
        return false;
    }

    // The server end takes a waiting client.
    void acceptClient() {
        if (server && !stream)
            stream = server->accept();
    }

    // Sends what a pending write still holds; true when all is gone.
    bool flushWrite() {
        while (writeAt < writeRest.size()) {
            // A missing stream counts the same as a failed write.
            const long n = stream ? stream->writeSome(writeRest.data() + writeAt, writeRest.size() - writeAt) : -1;
            if (n < 0) {
                // The bytes cannot go: the transfer completes as failed.
                writeRest.clear();
                writeAt = 0;
                return true;
            }
            // Zero bytes means the stream is full for now; writeAt is kept so the next ready poll
            // resumes from the same byte.
            if (n == 0)
                return false;
            writeAt += static_cast<size_t>(n);
        }
        writeRest.clear();
        writeAt = 0;
        return true;
    }

    // A real port or a pipe client keeps its stream after a failure.
    void lostStream() {
        // A pipe server goes back to waiting for a client.
        if (server)
            stream.reset();
    }
};

UARTAbstraction::UARTAbstraction(const RealUARTConfiguration& configuration) : d_(new implementation) {
    d_->name = configuration.name().text();
    d_->settings = configuration.settings();
}

UARTAbstraction::UARTAbstraction(const PipeConfiguration& configuration) : d_(new implementation) {
    d_->pipe = true;
    d_->name = configuration.name().text();
}

// Bytes still buffered are thrown away before the stream is dropped.
UARTAbstraction::~UARTAbstraction() {
    if (d_->stream)
        d_->stream->discard();
    d_->close();
}

// Always starts from a closed state; for a pipe, openPipe also lets go of any end held before.
bool UARTAbstraction::open() {
    d_->close();
    return d_->pipe ? d_->openPipe() : d_->openRealPort();
}

bool UARTAbstraction::reopen() {
    if (d_->stream)
        d_->stream->discard();
    // A pipe keeps its mutex and, for a server, its listener, so no other port can take its end
    // while it reconnects.
    if (d_->pipe && d_->held) {
        // Keep the end this port holds: a client connects again, a server
        // waits for its client again.
        d_->close();
        if (!d_->server)
            d_->stream = platform::connectPipe(d_->pipePath());
        d_->error = (d_->stream || d_->server) ? 0 : kFailed;
        return d_->error == 0;
    }
    d_->close();
    return d_->openRealPort();
}

// A pipe server counts as open while it still waits for a client.
bool UARTAbstraction::isOpen() const { return d_->stream || d_->server; }

// Returns true only when every byte went at once. False with lastError 0 means a tail is pending,
// and the caller must call wait until it reports written. Example: count 100 with 40 accepted
// keeps 60 bytes in writeRest and writePending turns true.
bool UARTAbstraction::write(const uint8_t* bytes, uint32_t count, uint32_t* written) {
    *written = 0;
    // The watcher sees all count bytes before any are sent, even when the write then fails.
    d_->tellSent(bytes, count);
    d_->acceptClient();
    if (!d_->stream) {
        d_->error = kFailed;
        return false;
    }
    const long n = d_->stream->writeSome(bytes, count);
    if (n < 0) {
        d_->error = kFailed;
        d_->lostStream();
        return false;
    }
    if (static_cast<uint32_t>(n) == count) {
        *written = count;
        d_->error = 0;
        return true;
    }
    // The rest goes out while the owner waits.
    d_->writeRest.assign(bytes + n, bytes + count);
    d_->writeAt = 0;
    d_->error = 0;
    return false;
}

// Returns true with data at once; false with lastError 0 means the read is pending and wait fills
// the same buffer later.
bool UARTAbstraction::read(uint8_t* buffer, uint32_t count, uint32_t* readCount) {
    *readCount = 0;
    d_->acceptClient();
    if (!d_->stream) {
        d_->error = kFailed;
        return false;
    }
    const long n = d_->stream->readSome(buffer, count);
    if (n < 0) {
        d_->error = kFailed;
        d_->lostStream();
        return false;
    }
    if (n > 0) {
        *readCount = static_cast<uint32_t>(n);
        // Only the bytes actually read are passed to the watcher.
        d_->tellReceived(buffer, *readCount);
        d_->error = 0;
        return true;
    }
    d_->readBuffer = buffer;
    d_->readCount = count;
    d_->readPending = true;
    d_->error = 0;
    return false;
}

// Each round rebuilds the poll list: the wake and abort events always sit at entries 0 and 1. The
// stream is added only while a write or read is pending, and the server only while it has no
// client. A ready stream is handled before the events, so a transfer that completes together with
// a wake is reported as that transfer.
uint32_t UARTAbstraction::wait(uint32_t milliseconds, uint32_t* readCount) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    *readCount = 0;
    for (;;) {
        implementation& d = *d_;
        const bool writing = !d.writeRest.empty();
        std::vector<platform::PollEntry> entries;
        entries.push_back({d.wakeEvent.descriptor(), true, false});
        entries.push_back({d.abortEvent.descriptor(), true, false});
        int streamEntry = -1;
        int serverEntry = -1;
        if (d.stream && (writing || d.readPending)) {
            streamEntry = static_cast<int>(entries.size());
            entries.push_back({d.stream->descriptor(), d.readPending, writing});
        }
        if (d.server && !d.stream) {
            serverEntry = static_cast<int>(entries.size());
            entries.push_back({d.server->descriptor(), true, false});
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A deadline already passed is clamped to zero, so the round still polls once without
        // blocking.
        const int n = platform::pollDescriptors(entries, std::max(left, std::chrono::milliseconds(0)));
        if (n < 0)
            return waitFailed;
        if (streamEntry >= 0 && entries[streamEntry].ready) {
            // Partial progress falls through and the loop polls again for the rest.
            if (writing && d.flushWrite())
                return written;
            if (d.readPending) {
                const long got = d.stream->readSome(d.readBuffer, d.readCount);
                // Zero bytes keeps the read pending; a negative result ends it as readDone with a
                // count of 0 and lets a pipe server drop the stream.
                if (got != 0) {
                    d.readPending = false;
                    *readCount = got > 0 ? static_cast<uint32_t>(got) : 0;
                    if (got > 0)
                        d.tellReceived(d.readBuffer, *readCount);
                    else
                        d.lostStream();
                    return readDone;
                }
            }
        }
        if (entries[0].ready && d.wakeEvent.clear())
            return woken;
        // Abort drops buffered bytes and forgets both pending transfers; the caller's read buffer
        // is no longer referenced afterwards.
        if (entries[1].ready && d.abortEvent.clear()) {
            if (d.stream)
                d.stream->discard();
            d.writeRest.clear();
            d.writeAt = 0;
            d.readPending = false;
            return aborted;
        }
        // Accepting a client does not return: the next round adds the new stream so pending work
        // can go on.
        if (serverEntry >= 0 && entries[serverEntry].ready)
            d.acceptClient();
        // A poll result of 0 means the poll itself timed out.
        if (n == 0 || Clock::now() >= deadline)
            return timedOut;
    }
}

void UARTAbstraction::wake() { d_->wakeEvent.set(); }
void UARTAbstraction::abort() { d_->abortEvent.set(); }
uint32_t UARTAbstraction::lastError() const { return d_->error; }
uint32_t UARTAbstraction::baudRate() const { return d_->pipe ? kPipeBaudRate : d_->settings.baud; }
bool UARTAbstraction::getCTS() const { return !d_->pipe && d_->stream && d_->stream->clearToSend(); }
bool UARTAbstraction::setBaudRate(uint32_t baud) {
    if (d_->pipe)
        return false;
    // The value is stored even when the port is closed; the call then returns false, but a later
    // open uses it.
    d_->settings.baud = baud;
    return d_->stream && platform::configureSerialDevice(*d_->stream, serialSettings(d_->settings));
}

bool UARTAbstraction::setFlowControl(bool on) {
    if (d_->pipe)
        return false;
    d_->settings.flowControl = on ? 1 : 0;
    return d_->stream && platform::configureSerialDevice(*d_->stream, serialSettings(d_->settings));
}

// Reported from the settings alone, not from what setRTS last asked for.
bool UARTAbstraction::isRTSOn() const { return d_->pipe || d_->settings.flowControl == 0; }

void UARTAbstraction::setRTS(bool on) {
    // RTS is driven by hand only on an open real port without flow control; otherwise the call
    // does nothing.
    if (!d_->pipe && d_->stream && d_->settings.flowControl == 0)
        d_->stream->setReadyToSend(on);
}

bool UARTAbstraction::writePending() const { return !d_->writeRest.empty(); }
std::string UARTAbstraction::name() const { return d_->name; }

void Watched::setWatcher(UARTWatcher* watcher) {
    std::lock_guard<std::mutex> guard(watcherLock_);
    watcher_ = watcher;
}

void Watched::tellSent(const uint8_t* bytes, uint32_t count) {
    std::lock_guard<std::mutex> guard(watcherLock_);
    if (watcher_)
        watcher_->sent(bytes, count);
}

void Watched::tellReceived(const uint8_t* bytes, uint32_t count) {
    std::lock_guard<std::mutex> guard(watcherLock_);
    // Received bytes are reported only when there are some, while tellSent reports even a zero
    // count.
    if (watcher_ && count)
        watcher_->received(bytes, count);
}

void UARTAbstraction::setWatcher(UARTWatcher* watcher) { d_->setWatcher(watcher); }

// Example: "USB Serial (COM12)" lowers to "usb serial (com12)" and gives "com12". A "com" with no
// digits after it is skipped and the search resumes one character later; no match gives an empty
// string.
std::string comNameFromFriendlyName(const std::string& friendlyName) {
    std::string lower = friendlyName;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = lower.find("com"); at != std::string::npos; at = lower.find("com", at + 1)) {
        size_t end = at + 3;
        while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end])))
            ++end;
        if (end > at + 3)
            return lower.substr(at, end - at);
    }
    return {};
}

std::vector<std::string> listComPorts() {
    std::vector<std::string> names;
    int missing = 0;
    // Probes at most 128 pipe numbers and stops after 16 misses in a row. With pipes 0 and 20
    // only, numbers 1 to 16 miss and pipe 20 is never found.
    for (int n = 0; n < 128 && missing < 16; ++n) {
        if (PipeConfiguration(name_store(devicePath(pipeName(n)))).isAvailable()) {
            names.push_back(pipeName(n));
            missing = 0;
        } else {
            ++missing;
        }
    }
    for (const std::string& mapped : platform::mappedPorts()) {
        const std::string com = comNameFromFriendlyName(mapped);
        if (!com.empty())
            names.push_back(com);
    }
    for (const auto& device : platform::serialDevices())
        names.push_back(device.first);
    // Plain string order; a name found by more than one source appears more than once.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace hostlink
