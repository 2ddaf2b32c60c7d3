/*
 * Implements the client side of the device API: status names, the synchronous request forms, name
 * checking, opening and listing devices, and the socket device that talks to the daemon. A socket
 * device keeps each started request in a map under one lock and writes it to the socket under a
 * second lock. Its receiver thread reads completions, copies their output into the caller's
 * buffer, removes the entry and calls the completion function, then wakes `waitFor`. `close` must
 * run its steps in order: refuse new requests, cancel outstanding ones, stop sending, wait for the
 * receiver, join it, then fail whatever remains.
 */
#include "usbio/device.h"

#include "usbio/wire.h"

#include "platform/localsocket.h"
#include "platform/paths.h"
#include "platform/serial.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// The wire structs are sent and received as raw bytes with no conversion, so the host's own byte
// order must already be the wire's.
static_assert(std::endian::native == std::endian::little, "the device sockets carry little-endian numbers");

namespace usbio {
namespace {

// Only the pointer is guarded; `open` and `deviceNames` call the provider after the lock is
// released, which is why the caller must keep it alive until it is removed.
std::mutex providerLock;
Provider* installedProvider = nullptr;

Provider* currentProvider() {
    std::lock_guard<std::mutex> guard(providerLock);
    return installedProvider;
}

struct StatusName {
    NTSTATUS status;
    const char* name;
};

// Searched front to back by `statusText`; a status missing here prints as its number alone.
constexpr StatusName kStatusNames[] = {
    {STATUS_SUCCESS, "STATUS_SUCCESS"},
    {STATUS_TIMEOUT, "STATUS_TIMEOUT"},
    {STATUS_PENDING, "STATUS_PENDING"},
    {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW"},
    {STATUS_DEVICE_BUSY, "STATUS_DEVICE_BUSY"},
    {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
    {STATUS_INVALID_HANDLE, "STATUS_INVALID_HANDLE"},
    {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
    {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE"},
    {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
    {STATUS_MORE_PROCESSING_REQUIRED, "STATUS_MORE_PROCESSING_REQUIRED"},
    {STATUS_NO_MEMORY, "STATUS_NO_MEMORY"},
    {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED"},
    {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
    {STATUS_OBJECT_TYPE_MISMATCH, "STATUS_OBJECT_TYPE_MISMATCH"},
    {STATUS_OBJECT_NAME_INVALID, "STATUS_OBJECT_NAME_INVALID"},
    {STATUS_OBJECT_NAME_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND"},
    {STATUS_OBJECT_NAME_COLLISION, "STATUS_OBJECT_NAME_COLLISION"},
    {STATUS_DATA_ERROR, "STATUS_DATA_ERROR"},
    {STATUS_DELETE_PENDING, "STATUS_DELETE_PENDING"},
    {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
    {STATUS_DEVICE_DATA_ERROR, "STATUS_DEVICE_DATA_ERROR"},
    {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED"},
    {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED"},
    {STATUS_CANCELLED, "STATUS_CANCELLED"},
    {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE"},
    {STATUS_INVALID_BUFFER_SIZE, "STATUS_INVALID_BUFFER_SIZE"},
    {STATUS_POWER_STATE_INVALID, "STATUS_POWER_STATE_INVALID"},
};

// A device served by zykvxd: one connection to its socket.  A thread of its
// own takes the completions and copies what they return into the callers'
// buffers.
class SocketDevice : public Device {
public:
    // The thread starts in the constructor's body, after every member has been constructed.
    explicit SocketDevice(std::unique_ptr<platform::LocalSocket> socket) : socket_(std::move(socket)) {
        receiver_ = std::thread([this] { receive(); });
    }
    // Harmless after an explicit `close`: `closing_` makes the second call return at once.
    ~SocketDevice() override { close(); }

    RequestId read(void* buffer, uint32_t length, Completion done) override {
        return start(wire::kRead, 0, nullptr, 0, buffer, length, std::move(done));
    }
    RequestId write(const void* bytes, uint32_t length, Completion done) override {
        return start(wire::kWrite, 0, bytes, length, nullptr, 0, std::move(done));
    }
    RequestId deviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                              uint32_t outputLength, Completion done) override {
        return start(wire::kControl, code, input, inputLength, output, outputLength, std::move(done));
    }

    // Returns false for an id that has already completed, was refused, or belongs to a device
    // whose daemon has gone away. The send goes outside `lock_` so that a blocked socket never
    // holds up the receiver's bookkeeping.
    bool cancel(RequestId id) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!pending_.count(id) || broken_)
                return false;
        }
        const wire::Request request{wire::kCancel, 0, id, 0, 0};
        std::lock_guard<std::mutex> guard(sendLock_);
        return socket_->sendAll(&request, sizeof request);
    }

    void close() override {
        std::vector<RequestId> outstanding;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A second close, such as the destructor after an explicit one, returns here.
            if (closing_)
                return;
            // Set before anything else, so any `start` from now on completes at once with
            // STATUS_INVALID_HANDLE.
            closing_ = true;
            for (const auto& entry : pending_)
                outstanding.push_back(entry.first);
        }
        // Cancels are sent after `lock_` is released, because `cancel` takes that lock itself and
        // it is not recursive.
        for (RequestId id : outstanding)
            cancel(id);
        // The daemon answers cancelled requests at once; give a driver that
        // holds on to one a little time before the handle goes anyway.
        waitFor([this] { return pending_.empty() || broken_; }, std::chrono::milliseconds(5000));
        // As with a driver's handle, the device is free again once close
        // returns: the daemon hangs up when it has closed its handle.  The
        // receiver reads up to the hang-up (completions sent meanwhile still
        // reach their callers); only a daemon that never hangs up is left.
        {
            std::lock_guard<std::mutex> guard(sendLock_);
            // Tells the daemon that no more requests are coming; its hang-up then ends the
            // receiver's loop.
            socket_->shutdownSending();
        }
        // The receiver clears `receiving_` on its way out. If the daemon never hangs up, the wake
        // event set next ends the receiver's wait instead.
        waitFor([this] { return !receiving_; }, std::chrono::milliseconds(5000));
        wake_.set();
        if (receiver_.joinable())
            receiver_.join();
        // Requests the daemon never answered complete here as cancelled, so every completion
        // function runs exactly once before close returns.
        failAll(STATUS_CANCELLED);
    }

    // The condition is evaluated with `lock_` held, so it may read `pending_` or the flags but
    // must not take `lock_` itself. It is re-checked after each `notify`. A negative timeout waits
    // without limit and returns true.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> guard(lock_);
        if (timeout.count() < 0) {
            changed_.wait(guard, condition);
            return true;
        }
        return changed_.wait_for(guard, timeout, condition);
    }

private:
    // The caller's output buffer and length, kept so the receiver can copy a completion's output
    // straight into it.
    struct Pending {
        void* output;
        uint32_t outputLength;
        Completion done;
    };

    // An id is drawn even for a refused request, so every call returns a distinct id. A refusal is
    // reported to `done` before `start` returns, with `pended` false.
    RequestId start(uint32_t kind, uint32_t code, const void* input, uint32_t inputLength, void* output,
                    uint32_t outputLength, Completion done) {
        NTSTATUS refusal = STATUS_SUCCESS;
        RequestId id = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            id = nextId_++;
            if (closing_)
                refusal = STATUS_INVALID_HANDLE;
            else if (broken_)
                refusal = STATUS_DEVICE_NOT_CONNECTED;
            else if (inputLength > wire::kMaxTransfer || outputLength > wire::kMaxTransfer)
                refusal = STATUS_INVALID_PARAMETER;
            else if (pending_.size() >= wire::kMaxOutstanding)
                refusal = STATUS_INSUFFICIENT_RESOURCES;
            else
                pending_.emplace(id, Pending{output, outputLength, done});
        }
        if (refusal != STATUS_SUCCESS) {
            if (done)
                done(Result{refusal, 0, false});
            return id;
        }
        const wire::Request request{kind, code, id, inputLength, outputLength};
        bool sent;
        {
            std::lock_guard<std::mutex> guard(sendLock_);
            // Header and input go out under one lock so that requests from different threads never
            // interleave their bytes. With `inputLength` 0, only the 24-byte header is sent.
            sent = socket_->sendAll(&request, sizeof request) && (!inputLength || socket_->sendAll(input, inputLength));
        }
        if (!sent)
            broken();
        return id;
    }

    // The receiver is the socket's one reader.  It ends at the daemon's
    // hang-up, a broken stream, or close's wake-up.
    void receive() {
        // Index 0 is the socket and index 1 the wake event; `ready` follows the same order.
        const std::vector<int> descriptors{socket_->descriptor(), wake_.descriptor()};
        for (;;) {
            const std::vector<bool> ready = platform::waitReadable(descriptors, std::chrono::milliseconds(-1));
            if (ready.size() > 1 && ready[1])
                break;
            wire::Completion header;
            // Once a completion header has begun to arrive, the rest of it must follow within 10
            // seconds, or the stream counts as broken.
            if (!socket_->receiveAll(&header, sizeof header, std::chrono::milliseconds(10000)))
                break;
            // The entry is copied, so the completion function can run without `lock_` held. For an
            // unknown id, `output` stays null, so `fits` is 0 and the whole output is read and
            // dropped.
            Pending pending{nullptr, 0, nullptr};
            {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = pending_.find(header.id);
                if (it != pending_.end())
                    pending = it->second;
            }
            // The output goes straight into the caller's buffer; whatever the
            // daemon sent beyond it (it never should) is read and dropped.
            const uint32_t fits = std::min(header.outputLength, pending.output ? pending.outputLength : 0u);
            // Checked before `rest` is allocated, so an oversized header cannot make the receiver
            // allocate its size.
            if (header.outputLength > wire::kMaxTransfer)
                break;
            if (fits && !socket_->receiveAll(pending.output, fits, std::chrono::milliseconds(10000)))
                break;
            std::vector<uint8_t> rest(header.outputLength - fits);
            if (!rest.empty() && !socket_->receiveAll(rest.data(), rest.size(), std::chrono::milliseconds(10000)))
                break;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // The entry may already have been taken by `failAll`. Its completion function has
                // then run, and skipping here keeps it from running twice.
                if (!pending_.erase(header.id))
                    continue;
            }
            // Called without `lock_`, so the completion function may start new requests on this
            // device.
            if (pending.done)
                pending.done(Result{header.status, header.information, (header.flags & wire::kPended) != 0});
            notify();
        }
        bool closing;
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing = closing_;
            // Together with `closing_`, decides whose hang-up this was. Clearing `receiving_`
            // releases `close`'s wait.
            receiving_ = false;
        }
        // After close the hang-up is the daemon's answer: close fails what
        // is left as cancelled.  Before it, the daemon went away.
        if (closing)
            notify();
        else
            broken();
    }

    // The daemon went away: every outstanding request fails.
    void broken() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // From now on, `start` refuses with STATUS_DEVICE_NOT_CONNECTED and `cancel` returns
            // false.
            broken_ = true;
        }
        failAll(STATUS_DEVICE_NOT_CONNECTED);
    }

    void failAll(NTSTATUS status) {
        std::map<RequestId, Pending> failed;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Swapping the map out empties `pending_` in one step. The completion functions then
            // run outside the lock, each reporting `pended` true.
            failed.swap(pending_);
        }
        for (auto& entry : failed)
            if (entry.second.done)
                entry.second.done(Result{status, 0, true});
        notify();
    }

    void notify() {
        { std::lock_guard<std::mutex> guard(lock_); }
        changed_.notify_all();
    }

    std::unique_ptr<platform::LocalSocket> socket_;
    platform::WakeEvent wake_;
    std::mutex lock_;
    std::condition_variable changed_;
    // `lock_` guards this map, `nextId_` and the three flags.
    std::map<RequestId, Pending> pending_;
    // Ids start at 1 and grow by one per call, refused requests included.
    RequestId nextId_ = 1;
    bool closing_ = false;
    bool broken_ = false;
    bool receiving_ = true;
    // Serialises socket writes only, separately from `lock_`.
    std::mutex sendLock_;
    std::thread receiver_;
};

}  // namespace

std::string statusText(NTSTATUS status) {
    char number[16];
    // Eight hex digits fit the 16-byte buffer. For example, 0xC0000120 gives "STATUS_CANCELLED
    // (0xC0000120)", and an unlisted 0xC0000999 gives "0xC0000999".
    std::snprintf(number, sizeof number, "0x%08X", static_cast<uint32_t>(status));
    for (const StatusName& entry : kStatusNames)
        if (entry.status == status)
            return std::string(entry.name) + " (" + number + ")";
    return number;
}

template <typename Start>
Result Device::wait(Start start, std::chrono::milliseconds timeout) {
    struct State {
        std::atomic<bool> done{false};
        Result result;
    };
    // Shared with the completion function, which the device may copy and keep apart from this
    // call.
    auto state = std::make_shared<State>();
    const RequestId id = start([state](const Result& result) {
        state->result = result;
        // The release store pairs with the acquire load in `done`, so `result` is complete when
        // `done` reads true.
        state->done.store(true, std::memory_order_release);
    });
    auto done = [&] { return state->done.load(std::memory_order_acquire); };
    // A refused request has already completed inside `start`, so this returns at once. On timeout,
    // the cancel is followed by an unlimited wait, so the caller's buffers are no longer in use
    // when `wait` returns.
    if (!waitFor(done, timeout)) {
        cancel(id);
        waitFor(done, kForever);
    }
    return state->result;
}

Result Device::call(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                    std::chrono::milliseconds timeout) {
    // Capturing by reference is fine here, because `wait` calls the lambda before it returns.
    return wait([&](Completion done) { return deviceIoControl(code, input, inputLength, output, outputLength, done); },
                timeout);
}

Result Device::readNow(void* buffer, uint32_t length, std::chrono::milliseconds timeout) {
    return wait([&](Completion done) { return read(buffer, length, done); }, timeout);
}

Result Device::writeNow(const void* bytes, uint32_t length, std::chrono::milliseconds timeout) {
    return wait([&](Completion done) { return write(bytes, length, done); }, timeout);
}

std::string deviceName(const std::string& pathOrName) {
    std::string name = pathOrName;
    if (name.rfind("\\\\.\\", 0) == 0)
        name = name.substr(4);
    // Names starting with '.' are refused as well, so "." and ".." never become a path in the
    // socket folder.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    return name;
}

std::unique_ptr<Device> open(const std::string& pathOrName, NTSTATUS* status) {
    // This default is what lets the daemon be tried. A refusal from the provider with any other
    // status, or an invalid name, skips the socket.
    NTSTATUS result = STATUS_OBJECT_NAME_NOT_FOUND;
    const std::string name = deviceName(pathOrName);
    std::unique_ptr<Device> device;
    if (name.empty()) {
        result = STATUS_OBJECT_NAME_INVALID;
    } else if (Provider* provider = currentProvider()) {
        device = provider->open(name, result);
    }
    if (!device && result == STATUS_OBJECT_NAME_NOT_FOUND) {
        // A failed connect leaves STATUS_OBJECT_NAME_NOT_FOUND. A short, foreign or wrong-version
        // reply gives STATUS_DEVICE_NOT_CONNECTED, and a failed driver status, such as
        // STATUS_DEVICE_BUSY, is passed on as it stands.
        if (auto socket = platform::LocalSocket::connect(socketFolder() / name)) {
            wire::OpenReply reply{};
            if (!socket->receiveAll(&reply, sizeof reply, std::chrono::milliseconds(10000)) ||
                reply.magic != wire::kMagic || reply.version != wire::kVersion)
                result = STATUS_DEVICE_NOT_CONNECTED;
            else if (!NT_SUCCESS(reply.status))
                result = reply.status;
            else
                device = std::make_unique<SocketDevice>(std::move(socket));
        }
    }
    if (device)
        result = STATUS_SUCCESS;
    if (status)
        *status = result;
    return device;
}

std::vector<std::string> deviceNames() {
    std::vector<std::string> names;
    if (Provider* provider = currentProvider())
        names = provider->names();
    std::error_code error;
    // The error-code forms turn a missing socket folder into no entries rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(socketFolder(), error))
        if (entry.is_socket(error))
            names.push_back(entry.path().filename().string());
    // The list is sorted as a whole, and `unique` leaves a name served by both the provider and
    // the daemon only once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void setProvider(Provider* provider) {
    std::lock_guard<std::mutex> guard(providerLock);
    installedProvider = provider;
}

std::filesystem::path socketFolder() { return platform::runtimeFolder() / "usb"; }

std::filesystem::path controlSocket() { return platform::runtimeFolder() / "zykvxd-control"; }

}  // namespace usbio
