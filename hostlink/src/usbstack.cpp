/*
 * Drives a Bluetooth controller through a USB driver. HCI commands and ACL data go out as single
 * requests that block until the driver completes them. Two reader threads pull events and ACL data
 * and cut them into whole packets for registered handlers, and optional SCO threads move audio in
 * buffers of fixed-size slots. All waiting uses the stack's one mutex and condition variable:
 * completions set flags under the lock and notify, and stopPath sets stopping_ and wakes every
 * waiter. SCO threads wait for the driver to complete START_SCO_DATA (scoGo_), and a change of
 * setting first drains the receiver's buffers.
 */
#include "hostlink/usb.h"

#include "usbio/codes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace hostlink {

using namespace usbio::zykvx;
using namespace std::chrono_literals;

// --- the base ---------------------------------------------------------------------

USBAbstraction::USBAbstraction(const USBDeviceDescription& description)
    : name_(description.name), supplied_(description.handle) {}

void USBAbstraction::setErrorHook(ErrorHook hook, void* user) {
    // Hook and user are set together under the lock, so reportError never pairs one hook with
    // another's user.
    std::lock_guard<std::mutex> guard(hookLock_);
    errorHook_ = hook;
    errorUser_ = user;
}

// The hook is copied under the lock and called outside it, so a hook may call setErrorHook without
// deadlocking.
void USBAbstraction::reportError(uint32_t code) {
    ErrorHook hook;
    void* user;
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        hook = errorHook_;
        user = errorUser_;
    }
    if (hook)
        hook(code, user);
}

void USBAbstraction::setHandler(Path path, Handler handler, void* user) {
    std::lock_guard<std::mutex> guard(handlerLock_);
    // Replaces any handler set earlier for the same path.
    handlers_[path] = {handler, user};
}

bool USBAbstraction::hasHandler(Path path) {
    std::lock_guard<std::mutex> guard(handlerLock_);
    return handlers_[path].handler != nullptr;
}

// The watcher hears the packet before the handler does. The handler is copied under the lock and
// called outside it, so one replaced meanwhile may still run once.
void USBAbstraction::deliver(Path path, const uint8_t* bytes, uint32_t length) {
    tellReceived(bytes, length);
    HandlerSlot slot;
    {
        std::lock_guard<std::mutex> guard(handlerLock_);
        slot = handlers_[path];
    }
    if (slot.handler)
        slot.handler(bytes, length, slot.user);
}

// buffer holds filled bytes; each whole packet at its front is delivered and the rest moved down.
// Example, taking a four-byte ACL header with bytes 2 and 3 of 0x1B and 0x00: payload 27, whole
// 31, so 40 bytes filled deliver one packet and leave 9 at the front.
void USBAbstraction::deliverWhole(Path path, std::vector<uint8_t>& buffer, uint32_t& filled) {
    static const uint32_t headers[3] = {2, 4, 3};
    const uint32_t header = headers[path];
    // A partial header or payload stays in the buffer until the next read completes it.
    while (filled >= header) {
        // ACL length is a little-endian 16-bit field at bytes 2 and 3; other paths take it from
        // the header's last byte.
        const uint32_t payload = path == kAclPath ? (buffer[2] | buffer[3] << 8) : buffer[header - 1];
        const uint32_t whole = header + payload;
        if (filled < whole)
            return;
        deliver(path, buffer.data(), whole);
        std::memmove(buffer.data(), buffer.data() + whole, filled - whole);
        filled -= whole;
    }
}

std::string USBAbstraction::deviceName() const { return usbio::deviceName(name_.text()); }

// --- SCO slots ----------------------------------------------------------------------

std::vector<std::vector<uint8_t>> ScoUnpacker::unpack(const uint8_t* buffer, uint32_t length) {
    std::vector<std::vector<uint8_t>> packets;
    const uint32_t size = slots_.slotSize;
    // A zero slot size yields nothing and leaves any carried bytes as they were.
    if (!size)
        return packets;
    // Trailing bytes shorter than one slot are ignored.
    const uint32_t slots = length / size;
    const uint32_t span = slots_.kind == 1 ? 3 : 1;
    const uint32_t whole = span * size;
    auto finish = [&](std::vector<uint8_t> packet) {
        // Kept length is 3 plus the length byte, capped at the packet's slots. Example: slot size
        // 17, span 1 and a length byte of 10 keep 13 bytes.
        const uint32_t used = std::min<uint32_t>(whole, 3 + packet[2]);
        packet.resize(used);
        packets.push_back(std::move(packet));
    };
    uint32_t slot = 0;
    if (!carried_.empty()) {
        // The rest of a packet the last buffer cut.
        const uint32_t missing = whole - static_cast<uint32_t>(carried_.size());
        // If this buffer is still too short, the carry grows and waits for the next one.
        const uint32_t take = std::min(missing, slots * size);
        carried_.insert(carried_.end(), buffer, buffer + take);
        if (carried_.size() == whole) {
            finish(std::move(carried_));
            carried_.clear();
        }
        // Both whole and the carried length are multiples of the slot size, so this skips exactly
        // the slots consumed.
        slot = take / size;
    }
    while (slot < slots) {
        const uint8_t* start = buffer + slot * size;
        if (start[0] == 0) {
            ++slot;  // no packet starts here
            continue;
        }
        // The packet runs past this buffer's end, so its slots are kept for the next call.
        if (slot + span > slots) {
            carried_.assign(start, buffer + slots * size);
            break;
        }
        finish(std::vector<uint8_t>(start, start + whole));
        slot += span;
    }
    return packets;
}

// Bytes 0 and 1 give a little-endian handle and byte 2 is skipped; the payload joins that handle's
// queue. Packets of 3 bytes or fewer add nothing, and the return value is the payload length.
uint32_t ScoQueues::add(const uint8_t* packet, uint32_t count) {
    if (count <= 3)
        return 0;
    const uint16_t handle = static_cast<uint16_t>(packet[0] | packet[1] << 8);
    std::deque<uint8_t>& queue = queues_[handle];
    queue.insert(queue.end(), packet + 3, packet + count);
    return count - 3;
}

// Round-robin over handles: each position takes up to room bytes from one handle behind a 3-byte
// header of handle and count. Example: handles 5 and 9 queued with next_ 6 serve 9 first, set
// next_ to 10 and wrap to 5. Unused positions stay zero.
std::vector<uint8_t> ScoQueues::fill(const ScoSlots& slots, uint32_t slotCount) {
    std::vector<uint8_t> buffer(slotCount * slots.slotSize, 0);
    const uint32_t room = slots.packetBytes() - 3;
    // Stops at the last position, when every queue is drained, or when packets have no room for
    // payload.
    for (uint32_t position = 0; position < slots.positions(slotCount) && !queues_.empty() && room; ++position) {
        auto it = queues_.lower_bound(next_);
        if (it == queues_.end())
            it = queues_.begin();
        std::deque<uint8_t>& queue = it->second;
        const uint32_t take = std::min<uint32_t>(room, static_cast<uint32_t>(queue.size()));
        uint8_t* at = buffer.data() + position * slots.packetBytes();
        at[0] = static_cast<uint8_t>(it->first);
        at[1] = static_cast<uint8_t>(it->first >> 8);
        at[2] = static_cast<uint8_t>(take);
        std::copy_n(queue.begin(), take, at + 3);
        queue.erase(queue.begin(), queue.begin() + take);
        next_ = static_cast<uint16_t>(it->first + 1);
        if (queue.empty())
            queues_.erase(it);
    }
    return buffer;
}

// --- threads ------------------------------------------------------------------------

class USBStack::Reader : public Threadable {
public:
    Reader(USBStack& stack, bool acl) : stack_(stack), acl_(acl) {}
    ~Reader() override { stop(0); }
    // Also wakes the stack, but readLoop checks only the stack's stopping_, so a reader ends once
    // stopPath has set it.
    void requestStop() override {
        Threadable::requestStop();
        stack_.wake();
    }

protected:
    uint32_t run() override {
        stack_.readLoop(acl_);
        return 0;
    }

private:
    USBStack& stack_;
    bool acl_;
};

// A SCO thread: it tells when it has started, waits for the stream to be
// selected and runs until it or the stack stops.
class USBStack::ScoThread : public Threadable {
public:
    explicit ScoThread(USBStack& stack) : stack_(stack) {}
    ~ScoThread() override { stop(0); }
    // Sets the thread's own flag, so this thread stops while the rest of the stack goes on.
    void requestStop() override {
        Threadable::requestStop();
        stopping_ = true;
        stack_.wake();
    }
    std::atomic<bool> started{false};

protected:
    // One isochronous request of the thread: its buffer, and how it ended.
    struct Request {
        std::vector<uint8_t> bytes;
        usbio::RequestId id = 0;
        // outstanding means issued and not yet collected by the thread; done means the driver's
        // completion has arrived.
        bool outstanding = false;
        bool done = false;
        usbio::Result result;
        // Whether the driver failed it before its start returned (lock held).
        bool failedAtOnce() const { return done && !result.pended && !result.ok(); }
    };
    // Starts a request of the device on the buffer; its completion is noted
    // under the stack's lock.
    template <typename Start>
    void issue(Request& request, Start startOn) {
        {
            std::lock_guard<std::mutex> guard(stack_.lock_);
            // Flags are reset before the start call, so a completion that arrives during it is not
            // overwritten.
            request.done = false;
            request.outstanding = true;
        }
        // The completion may run on another thread and writes into request; cancelOutstanding
        // keeps each request alive until its completion has run.
        request.id = startOn([this, &request](const usbio::Result& result) {
            {
                std::lock_guard<std::mutex> guard(stack_.lock_);
                request.result = result;
                request.done = true;
            }
            stack_.changed_.notify_all();
        });
    }
    // Cancels the outstanding requests and waits until each has completed.
    template <size_t N>
    void cancelOutstanding(Request (&requests)[N]) {
        // Cancels outside the lock, then waits for every outstanding request, whose completion
        // takes the lock to record itself.
        if (usbio::Device* d = stack_.device())
            for (Request& request : requests)
                if (request.outstanding)
                    d->cancel(request.id);
        std::unique_lock<std::mutex> guard(stack_.lock_);
        stack_.changed_.wait(guard, [&] {
            for (const Request& request : requests)
                if (request.outstanding && !request.done)
                    return false;
            return true;
        });
        for (Request& request : requests)
            request.outstanding = false;
    }
    bool stopping() const { return stopping_ || stack_.stopping_; }
    // Tells that the thread runs and waits for the stream; false when
    // stopped first.
    bool waitForGo() {
        // selectSetting polls this flag to know the thread is waiting before it asks the driver to
        // start.
        started = true;
        std::unique_lock<std::mutex> guard(stack_.lock_);
        stack_.changed_.wait(guard, [&] { return stack_.scoGo_ || stopping(); });
        return !stopping();
    }

    USBStack& stack_;

private:
    std::atomic<bool> stopping_{false};
};

class USBStack::ScoReceiver : public ScoThread {
public:
    using ScoThread::ScoThread;

protected:
    uint32_t run() override;

private:
    void post(Request& buffer, uint32_t index);

    // Three receive buffers kept in flight in rotation.
    Request buffers_[3];
};

class USBStack::ScoSender : public ScoThread {
public:
    using ScoThread::ScoThread;

protected:
    uint32_t run() override;

private:
    Request slots_[kScoSenderSlots];
};

// --- the stack ------------------------------------------------------------------------

USBStack::USBStack(const USBDeviceDescription& description) : USBAbstraction(description) {}

USBStack::~USBStack() { close(); }

void USBStack::wake() {
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_all();
}

template <typename Condition>
bool USBStack::waitFor(Condition condition, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    // Returns the condition's value at the end: false only when the limit passed with the
    // condition still false.
    return changed_.wait_for(guard, limit, condition);
}

// Blocks until the driver completes the request. If the stack stops or *stop turns true first, it
// cancels and still waits for the completion, returning with stopped set.
USBStack::Outcome USBStack::perform(const std::function<usbio::RequestId(usbio::Completion)>& start,
                                    const std::atomic<bool>* stop) {
    struct State {
        bool done = false;
        usbio::Result result;
    };
    auto state = std::make_shared<State>();
    const usbio::RequestId id = start([this, state](const usbio::Result& result) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            state->result = result;
            state->done = true;
        }
        changed_.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return state->done || stopping_ || (stop && *stop); });
    if (state->done)
        return Outcome{state->result, false};
    // Unlocked across cancel, since a completion run from within cancel must take the same lock.
    guard.unlock();
    if (usbio::Device* d = device())
        d->cancel(id);
    guard.lock();
    changed_.wait(guard, [&] { return state->done; });
    return Outcome{state->result, true};
}

bool USBStack::open() {
    // An already open stack is left as is.
    if (isOpen())
        return true;
    close();
    stopping_ = false;
    // A handle supplied with the description is used as is; otherwise the stack opens and owns its
    // own.
    usbio::Device* d = supplied_;
    if (!d) {
        owned_ = usbio::open(name_.text());
        d = owned_.get();
    }
    if (!d)
        return false;
    uint32_t speed = 0;
    uint8_t descriptor[18] = {};
    // Bus speed is asked first; the descriptor is asked only when that succeeds, each with a
    // five-second limit.
    const usbio::Result kind = d->call(GET_BUS_SPEED, nullptr, 0, &speed, 4, 5s);
    const usbio::Result described = kind.ok() ? d->call(GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 18, 5s)
                                              : usbio::Result{usbio::STATUS_UNSUCCESSFUL, 0, false};
    // A device in firmware-upgrade mode is not a Bluetooth device.
    const bool upgradeMode = descriptor[4] == 0xFE && descriptor[5] == 0x01 && descriptor[6] == 0x00;
    // Bytes 4 to 6 of the standard device descriptor are class, subclass and protocol; a short
    // descriptor is refused as well.
    if (!kind.ok() || !described.ok() || described.information < 18 || upgradeMode) {
        owned_.reset();
        return false;
    }
    kind_ = speed;
    // Byte 7 of the standard device descriptor is the control endpoint's maximum packet size.
    maxPacket0_ = descriptor[7];
    scoMode_ = kind_ == 1 || kind_ == 2 ? kind_ : 0;
    // device_ is set before the readers start, since they read it through device().
    device_ = d;
    eventReader_ = std::make_unique<Reader>(*this, false);
    aclReader_ = std::make_unique<Reader>(*this, true);
    eventReader_->start();
    aclReader_->start();
    return true;
}

// Reports closed as soon as stopping_ is set, even while the device is still held.
bool USBStack::isOpen() const { return device() && !stopping_; }

void USBStack::stopPath(bool failed) {
    // A request refused because the path is closing tells of no lost device.
    const bool wasStopping = stopping_.exchange(true);
    if (failed && !wasStopping)
        reportError(kErrorDeviceLost);
    for (Threadable* thread :
         std::initializer_list<Threadable*>{eventReader_.get(), aclReader_.get(), scoReceiver_.get(), scoSender_.get()})
        if (thread)
            thread->requestStop();
    wake();
    std::this_thread::yield();
    // Only a handle the stack opened itself is closed here, under closing_, to end requests still
    // in flight; a supplied handle is left to its owner.
    if (!supplied_) {
        CriticalSectionLock guard(closing_);
        if (usbio::Device* d = device())
            d->close();
    }
}

void USBStack::close() {
    if (!device() && !owned_)
        return;
    stopPath(false);
    bool ended = true;
    for (auto* reader : {eventReader_.get(), aclReader_.get()})
        if (reader)
            ended = reader->stop(300) && ended;
    // SCO threads are stopped after the readers.
    stopSco();
    CriticalSectionLock guard(closing_);
    device_ = nullptr;
    if (ended) {
        eventReader_.reset();
        aclReader_.reset();
        owned_.reset();
    } else {
        // A reader that did not end still holds the handle: it is kept.
        (void)owned_.release();
        (void)eventReader_.release();
        (void)aclReader_.release();
    }
}

// False when the maximum packet size is unknown (0). Example: with 64, a length of 128 is true and
// 100 is false.
bool USBStack::isPacketMultiple(uint32_t length) const { return maxPacket0_ && length % maxPacket0_ == 0; }

uint32_t USBStack::sendCommand(const uint8_t* bytes, uint32_t count) {
    usbio::Device* d = device();
    if (!d || stopping_)
        return 0;
    tellSent(bytes, count);
    const Outcome outcome = perform(
        [&](usbio::Completion done) { return d->deviceIoControl(SEND_HCI_COMMAND, bytes, count, nullptr, 0, done); });
    // A request failed at once stops the path and reports the device as lost.
    if (outcome.failedAtOnce())
        stopPath(true);
    // Returns count only when the driver succeeded and nothing cancelled the request; otherwise 0.
    return outcome.result.ok() && !outcome.stopped ? count : 0;
}

uint32_t USBStack::sendACL(const uint8_t* bytes, uint32_t count) {
    usbio::Device* d = device();
    if (!d || stopping_)
        return 0;
    tellSent(bytes, count);
    const Outcome outcome = perform([&](usbio::Completion done) { return d->write(bytes, count, done); });
    if (outcome.failedAtOnce())
        stopPath(true);
    // Returns the byte count the driver reports as written.
    return outcome.result.ok() && !outcome.stopped ? outcome.result.information : 0;
}

// Only queues the packet; ScoSender sends it. Returns the payload bytes queued, 0 without SCO mode
// or an open stack.
uint32_t USBStack::sendSCO(const uint8_t* bytes, uint32_t count) {
    if (!scoMode_ || !isOpen())
        return 0;
    uint32_t added;
    {
        std::lock_guard<std::mutex> guard(lock_);
        added = scoQueues_.add(bytes, count);
        if (added)
            scoQueued_ = true;
    }
    if (added)
        changed_.notify_all();
    return added;
}

uint32_t USBStack::readOnce(bool acl, uint8_t* into, uint32_t size, uint32_t& errors) {
    usbio::Device* d = device();
    if (!d) {
        ++errors;
        return 0;
    }
    // errors counts reads that returned nothing; after one, the loop first waits for the driver to
    // hold data rather than read again at once.
    if (errors > 0) {
        // Wait until the driver holds something.
        const Outcome waited = perform([&](usbio::Completion done) {
            return d->deviceIoControl(acl ? WAIT_ACL_DATA : WAIT_HCI_EVENT, nullptr, 0, nullptr, 0, done);
        });
        if (waited.stopped)
            return 0;
        if (waited.failedAtOnce()) {
            stopPath(true);
            return 0;
        }
    }
    auto read = [&](uint32_t length) {
        return perform([&](usbio::Completion done) {
            return acl ? d->read(into, length, done)
                       : d->deviceIoControl(GET_HCI_EVENT, nullptr, 0, into, length, done);
        });
    };
    Outcome outcome = read(size);
    // An event read refused as an invalid parameter is tried once more with at most 16 bytes.
    if (!acl && outcome.failedAtOnce() && outcome.result.status == usbio::STATUS_INVALID_PARAMETER && size != 16)
        outcome = read(std::min<uint32_t>(size, 16));
    if (outcome.stopped)
        return 0;
    if (outcome.failedAtOnce()) {
        stopPath(true);
        return 0;
    }
    if (outcome.result.ok() && outcome.result.information > 0) {
        errors = 0;
        // Clamped so a larger count from the driver cannot move filled past the buffer.
        return std::min(outcome.result.information, size);
    }
    ++errors;
    return 0;
}

void USBStack::readLoop(bool acl) {
    const uint32_t capacity = acl ? kAclBuffer : kEventBuffer;
    std::vector<uint8_t> buffer(capacity);
    uint32_t filled = 0;
    uint32_t errors = 0;
    while (!stopping_) {
        // Whole packets are taken out before each read, so the space offered shrinks only by bytes
        // still waiting for the rest of their packet.
        deliverWhole(acl ? kAclPath : kEventPath, buffer, filled);
        filled += readOnce(acl, buffer.data() + filled, std::min(kReadSize, capacity - filled), errors);
    }
}

// --- SCO ---------------------------------------------------------------------------------

namespace {

constexpr uint32_t kHighSpeedSizes[6] = {0, 11, 19, 27, 35, 51};
constexpr uint32_t kFullSpeedSizes[6] = {0, 9, 17, 25, 33, 49};

}  // namespace

bool USBStack::scoRunning() const { return scoReceiver_ && scoReceiver_->isRunning(); }

bool USBStack::setSCOBandwidth(uint32_t bytesPerSecond) {
    if (!scoMode_)
        return false;
    uint32_t setting;
    if (bytesPerSecond == 0)
        setting = 0;
    else if (bytesPerSecond <= 8000)
        setting = 1;
    else if (bytesPerSecond <= 16000)
        setting = 2;
    else if (bytesPerSecond <= 24000)
        setting = 3;
    else if (bytesPerSecond <= 32000)
        setting = 4;
    else if (bytesPerSecond <= 48000)
        setting = 5;
    else
        return false;
    selectSetting(setting);
    return true;
}

void USBStack::stopSco() {
    // Each thread gets 300 ms; clearing scoGo_ afterwards makes new threads wait for the next
    // START_SCO_DATA completion.
    for (Threadable* thread : std::initializer_list<Threadable*>{scoReceiver_.get(), scoSender_.get()})
        if (thread)
            thread->stop(300);
    scoReceiver_.reset();
    scoSender_.reset();
    std::lock_guard<std::mutex> guard(lock_);
    scoGo_ = false;
}

bool USBStack::selectSetting(uint32_t setting) {
    // Not running and nonzero starts both threads. Running and nonzero drains the receiver first.
    // Running and zero stops SCO, and not running with zero only sends the request.
    const bool running = scoRunning();
    if (!running && setting != 0) {
        scoReceiver_ = std::make_unique<ScoReceiver>(*this);
        scoSender_ = std::make_unique<ScoSender>(*this);
        scoReceiver_->start();
        scoSender_->start();
        // Both threads wait for the go before the setting is asked for.
        for (int i = 0; i < 100 && !(scoReceiver_->started && scoSender_->started); ++i)
            std::this_thread::sleep_for(10ms);
    } else if (running && setting != 0) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            scoGo_ = false;
            scoDrained_ = false;
        }
        reconfiguring_ = true;
        // The receiver holds back three completed buffers, sets scoDrained_ and waits for the new
        // go; the wait gives up after five seconds.
        waitFor([this] { return scoDrained_ || stopping_; }, 5000ms);
        {
            std::lock_guard<std::mutex> guard(lock_);
            scoDrained_ = false;
        }
        reconfiguring_ = false;
    } else if (running) {
        stopSco();
    }
    // Indexed by setting; setSCOBandwidth only passes 0 to 5.
    scoPacketSize_ = (kind_ == 2 ? kHighSpeedSizes : kFullSpeedSizes)[setting];
    usbio::Device* d = device();
    if (!d)
        return false;
    const uint32_t input = setting;
    // The completion sets scoGo_ even when the request failed, so waiting threads carry on either
    // way.
    d->deviceIoControl(START_SCO_DATA, &input, 4, nullptr, 0, [this](const usbio::Result& result) {
        if (!result.ok())
            std::printf("Failed to issue START_SCO_DATA IoControlCode (err=%08x)\n",
                        static_cast<uint32_t>(result.status));
        {
            std::lock_guard<std::mutex> guard(lock_);
            scoGo_ = true;
        }
        changed_.notify_all();
    });
    return true;
}

void USBStack::ScoReceiver::post(Request& buffer, uint32_t index) {
    usbio::Device* d = stack_.device();
    if (!d)
        return;
    const uint32_t size = stack_.scoPacketSize_;
    // Sized at least one byte per slot so data() stays usable when the packet size is 0.
    buffer.bytes.assign(kScoSlots * std::max<uint32_t>(size, 1), 0);
    issue(buffer, [&](usbio::Completion done) {
        return d->deviceIoControl(GET_SCO_DATA_DIRECT, nullptr, 0, buffer.bytes.data(), kScoSlots * size, done);
    });
    // result is written by the completion under the lock, so it is read under it too.
    std::lock_guard<std::mutex> guard(stack_.lock_);
    if (buffer.failedAtOnce())
        std::printf("*** BAD STATUS in request_sco_buffer(%u) (err=%08x)!\n", index,
                    static_cast<uint32_t>(buffer.result.status));
}

uint32_t USBStack::ScoReceiver::run() {
    if (!waitForGo())
        return 0;
    ScoUnpacker unpacker({stack_.kind_, stack_.scoPacketSize_});
    for (uint32_t i = 0; i < 3; ++i)
        post(buffers_[i], i);
    uint32_t drained = 0;
    while (!stopping()) {
        const uint32_t size = stack_.scoPacketSize_;
        // With no handler or a zero packet size, buffers already posted stay outstanding while the
        // thread idles in one-second waits.
        if (!stack_.hasHandler(kScoPath) || size == 0) {
            stack_.waitFor([&] { return stopping(); }, 1000ms);
            continue;
        }
        int ready = -1;
        stack_.waitFor(
            [&] {
                for (int i = 0; i < 3; ++i)
                    if (buffers_[i].outstanding && buffers_[i].done) {
                        ready = i;
                        return true;
                    }
                return stopping();
            },
            100ms);
        if (ready < 0)
            continue;
        Request& buffer = buffers_[ready];
        // A cancelled request is expected while stopping and is not logged.
        if (!buffer.result.ok() && buffer.result.status != usbio::STATUS_CANCELLED)
            std::printf("GetOverlappedResult failed (err = %08x)\n", static_cast<uint32_t>(buffer.result.status));
        for (const auto& packet : unpacker.unpack(buffer.bytes.data(), kScoSlots * size))
            stack_.deliver(kScoPath, packet.data(), static_cast<uint32_t>(packet.size()));
        buffer.outstanding = false;
        // In normal running the same buffer is posted again at once.
        if (!stack_.reconfiguring_) {
            post(buffer, static_cast<uint32_t>(ready));
            continue;
        }
        // During reconfiguration completed buffers are held back until all three have come in.
        if (++drained < 3)
            continue;
        drained = 0;
        {
            std::lock_guard<std::mutex> guard(stack_.lock_);
            stack_.scoDrained_ = true;
        }
        stack_.changed_.notify_all();
        if (!waitForGo())
            break;
        // A new unpacker drops any packet carried over from the old packet size.
        unpacker = ScoUnpacker({stack_.kind_, stack_.scoPacketSize_});
        for (uint32_t i = 0; i < 3; ++i)
            post(buffers_[i], i);
    }
    cancelOutstanding(buffers_);
    return 0;
}

uint32_t USBStack::ScoSender::run() {
    // The result is not checked here; the loop's stopping() test ends the thread instead.
    waitForGo();
    while (!stopping()) {
        // Wakes for a stop, newly queued data or a finished slot, or after one second.
        stack_.waitFor(
            [&] {
                if (stopping() || stack_.scoQueued_)
                    return true;
                for (const Request& slot : slots_)
                    if (slot.outstanding && slot.done)
                        return true;
                return false;
            },
            1000ms);
        if (stopping())
            break;
        for (Request& slot : slots_) {
            bool finished;
            usbio::Result result;
            {
                std::lock_guard<std::mutex> guard(stack_.lock_);
                finished = slot.outstanding && slot.done;
                result = slot.result;
            }
            if (!finished)
                continue;
            if (!result.ok())
                std::printf("BAD GetOverlappedResult STATUS in send_sco_round_robin (err=%08x)\n",
                            static_cast<uint32_t>(result.status));
            // The watcher sees only the bytes the driver reports as sent, capped at the slot's
            // buffer size.
            stack_.tellSent(slot.bytes.data(),
                            std::min<uint32_t>(result.information, static_cast<uint32_t>(slot.bytes.size())));
            slot.outstanding = false;
        }
        const ScoSlots layout{stack_.kind_, stack_.scoPacketSize_};
        usbio::Device* d = stack_.device();
        for (Request& slot : slots_) {
            if (slot.outstanding || !d || layout.slotSize == 0)
                continue;
            {
                std::lock_guard<std::mutex> guard(stack_.lock_);
                // scoQueued_ is cleared before the queues are read, so a sendSCO after this point
                // sets it again and wakes the next round.
                stack_.scoQueued_ = false;
                // With the queues empty, the remaining idle slots stay idle.
                if (stack_.scoQueues_.empty())
                    break;
                slot.bytes = stack_.scoQueues_.fill(layout, kScoSlots);
            }
            issue(slot, [&](usbio::Completion done) {
                return d->deviceIoControl(SEND_SCO_DATA, slot.bytes.data(), static_cast<uint32_t>(slot.bytes.size()),
                                          nullptr, 0, done);
            });
            std::lock_guard<std::mutex> guard(stack_.lock_);
            // A slot refused at once is freed so the next round can reuse it.
            if (slot.failedAtOnce()) {
                std::printf("BAD STATUS in send_sco_round_robin (err=%08x)\n",
                            static_cast<uint32_t>(slot.result.status));
                slot.outstanding = false;
            }
        }
    }
    // Slots still in flight are cancelled and waited for.
    cancelOutstanding(slots_);
    return 0;
}

}  // namespace hostlink
