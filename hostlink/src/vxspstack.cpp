/*
 * Runs a protocol engine (the vxsp_* functions) over a UART port on its own thread. The loop
 * repeatedly lets the engine run, moves its output to the port and port input back into it, and
 * sleeps in the port until the next engine deadline. Every engine call holds the recursive mutex
 * lock_, which the engine also takes through its lock callbacks. Engine memory gets a guard word,
 * and a tracker of the frame being sent lets a stalled port be reopened and that frame resent from
 * its start.
 */
#include "hostlink/vxspstack.h"

#include "hostlink/clock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace hostlink {
namespace {

// Written in front of every engine allocation and checked again when it is released.
constexpr uint32_t kGuard = 0x7FA569CC;
constexpr uint8_t kDelimiter = 0xC0;

// Wrap-safe ordering of millisecond times: a=5, b=0xFFFFFFFB gives a-b=10, so a counts as later.
bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

VXSPImplementation::VXSPImplementation(UARTAbstraction* port) : port_(port), context_(new VXSPContext) {
    vxsp_init(context_);
    for (auto& d : descriptors_) {
        d = new VXSPDescriptor;
        vxsp_add_descriptor(context_, d);
    }
    // Every callback is static and receives this as its user pointer, which each one casts back to
    // reach the instance.
    callbacks_ = {alloc,      release,           lock,        unlock, signal, peerRestarted,
                  retryLimit, releaseDescriptor, 0xFFFFFFFFu, this};
    vxsp_set_callbacks(context_, &callbacks_);
}

VXSPImplementation::~VXSPImplementation() {
    // The thread must be stopped before the context it drives is destroyed.
    stop(1000);
    waitForExit(0);
    vxsp_destroy(context_);
    for (auto& d : descriptors_)
        delete d;
    delete context_;
}

bool VXSPImplementation::start() {
    // Reset before the thread starts, or a previous stop would end the new loop at once.
    stop_ = false;
    if (!port_->open())
        return false;
    return Threadable::start();
}

void VXSPImplementation::requestStop() {
    Threadable::requestStop();
    stop_ = true;
    // Makes a blocked port call return so the loop reaches its stop_ check.
    port_->abort();
}

bool VXSPImplementation::waitForLink(uint32_t milliseconds) {
    const uint32_t start = nowMs();
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            if (vxsp_link_up(context_))
                return true;
        }
        // Unsigned subtraction keeps the elapsed time correct across a clock wrap.
        if (nowMs() - start >= milliseconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void VXSPImplementation::setPeerRestartedHook(Hook hook, void* user) { peerRestartedHook_ = {hook, user}; }
void VXSPImplementation::setRetryLimitHook(Hook hook, void* user) { retryLimitHook_ = {hook, user}; }
void VXSPImplementation::setThirdHook(Hook hook, void* user) { thirdHook_ = {hook, user}; }

void* VXSPImplementation::alloc(void*, uint32_t length) {
    // Reserves one extra word in front of the caller's bytes for the guard, and the caller gets
    // the address just past it.
    auto* block = static_cast<uint32_t*>(std::malloc(length + sizeof(uint32_t)));
    if (!block)
        return nullptr;
    *block = kGuard;
    return block + 1;
}

void VXSPImplementation::release(void*, void* buffer) {
    if (!buffer)
        return;
    uint32_t* block = static_cast<uint32_t*>(buffer) - 1;
    if (*block != kGuard)
        std::abort();  // the engine's memory is corrupt: nothing it does can be trusted
    std::free(block);
}

// lock_ is recursive, so an engine callback that locks while the loop already holds lock_ does not
// deadlock.
void VXSPImplementation::lock(void* user) { static_cast<VXSPImplementation*>(user)->lock_.lock(); }
void VXSPImplementation::unlock(void* user) { static_cast<VXSPImplementation*>(user)->lock_.unlock(); }
// Wakes the port's wait so the loop runs the engine sooner than its deadline.
void VXSPImplementation::signal(void* user) { static_cast<VXSPImplementation*>(user)->port_->wake(); }

void VXSPImplementation::peerRestarted(void* user) {
    auto& slot = static_cast<VXSPImplementation*>(user)->peerRestartedHook_;
    if (slot.hook)
        slot.hook(slot.user);
}

void VXSPImplementation::retryLimit(void* user) {
    auto& slot = static_cast<VXSPImplementation*>(user)->retryLimitHook_;
    if (slot.hook)
        slot.hook(slot.user);
}

void VXSPImplementation::releaseDescriptor(void* user, VXSPDescriptor* descriptor) {
    auto* self = static_cast<VXSPImplementation*>(user);
    for (auto& d : self->descriptors_) {
        if (d == descriptor) {
            delete d;
            // Nulling the slot makes the destructor's delete of it a no-op.
            d = nullptr;
            return;
        }
    }
}

uint32_t VXSPImplementation::run() {
    // With linkEstablishment zero, the link is marked up at once, without waiting for the peer.
    if (context_->settings->linkEstablishment == 0) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        vxsp_set_link_up(context_);
    }
    loop();
    return 0;
}

// Keeps the bytes of the frame currently being sent, starting at its opening delimiter. For
// example, C0 01 02 leaves frame_ as C0 01 02, and a following C0 closes the frame and empties it.
void FrameInProgress::written(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == kDelimiter) {
            if (!inside_ || frame_.size() == 1) {
                frame_.assign(1, kDelimiter);  // an opening delimiter (two in a row count as one)
                inside_ = true;
            } else {
                frame_.clear();
                inside_ = false;
            }
        } else if (inside_) {
            frame_.push_back(byte);
        }
    }
}

std::vector<uint8_t> FrameInProgress::rewrite(const std::vector<uint8_t>& pending) {
    std::vector<uint8_t> again;
    again.reserve(frame_.size() + 1 + pending.size());
    // Resends the partial frame only if it holds more than its opener. For frame_ C0 01 02 and
    // pending 03 C0, the result is C0 C0 01 02 03 C0.
    if (inside_ && frame_.size() > 1) {
        again.push_back(kDelimiter);
        for (uint8_t byte : frame_)
            again.push_back(byte);
    }
    for (uint8_t byte : pending)
        again.push_back(byte);
    frame_.clear();
    inside_ = false;
    return again;
}

void VXSPImplementation::wroteBuffer() {
    // Feeds the sent bytes to the tracker. Emptying the buffer lets the loop take more engine
    // output.
    frame_.written(writeBuffer_.data(), writeBuffer_.size());
    writeBuffer_.clear();
}

void VXSPImplementation::reopenStalledPort(uint32_t now) {
    // Restarts the stall watchdog. The cleared flags let the loop issue a fresh write and read on
    // the reopened port.
    writeStarted_ = now;
    writePending_ = false;
    readPending_ = false;
    writeBuffer_ = frame_.rewrite(writeBuffer_);
    port_->reopen();
    ++reopens_;
}

void VXSPImplementation::loop() {
    while (!stop_) {
        uint32_t now = nowMs();
        uint32_t next;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            next = vxsp_run(context_, now);
            // New output is taken only after the previous buffer has been written or dropped.
            if (!writePending_ && writeBuffer_.empty()) {
                const uint32_t n = vxsp_output_count(context_);
                if (n) {
                    writeBuffer_.resize(n);
                    vxsp_take_output(context_, writeBuffer_.data(), n);
                }
            }
        }
        bool progressed = false;
        if (!writePending_ && !writeBuffer_.empty()) {
            writePending_ = true;
            writeStarted_ = now;
            uint32_t written = 0;
            // true means the write finished now. false with no error means it completes later,
            // which wait reports as written.
            if (port_->write(writeBuffer_.data(), static_cast<uint32_t>(writeBuffer_.size()), &written)) {
                writePending_ = false;
                wroteBuffer();
                progressed = true;
            } else if (port_->lastError() != 0) {
                writePending_ = false;
                writeBuffer_.clear();  // nobody to write to: the engine retransmits what matters
            }
        }
        // A read is issued only once the previous input has been handed to the engine, sized to
        // the room the engine has right now.
        if (!readPending_ && readBytes_ == 0) {
            uint32_t space;
            {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                space = vxsp_input_space(context_);
            }
            if (space) {
                readPending_ = true;
                uint32_t got = 0;
                if (port_->read(readBuffer_, space, &got)) {
                    readPending_ = false;
                    readBytes_ = got;
                    progressed = true;
                } else if (port_->lastError() != 0) {
                    readPending_ = false;
                }
            }
        }
        bool blocked;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            blocked = vxsp_all_blocked(context_);
        }
        if (!progressed && blocked) {
            now = nowMs();
            // With no progress and the engine blocked, the loop either runs again for a due
            // deadline, reopens a port whose write has been pending too long, or waits in the
            // port.
            if (!later(next, now)) {
                // a deadline is due: run the engine again
            } else if (writePending_ && now - writeStarted_ > kStalledWriteMs) {
                reopenStalledPort(now);
            } else {
                uint32_t timeout = next - now;
                if (writePending_) {
                    // The +1 wakes the loop just past the threshold that the strict > test needs.
                    // Were kStalledWriteMs 500, writeStarted_ 1000 and now 1200, this gives 301.
                    const uint32_t watchdog = writeStarted_ + kStalledWriteMs + 1 - now;
                    if (watchdog < timeout)
                        timeout = watchdog;
                }
                uint32_t got = 0;
                const uint32_t result = port_->wait(timeout, &got);
                if (result == UARTAbstraction::written) {
                    writePending_ = false;
                    wroteBuffer();
                } else if (result == UARTAbstraction::readDone) {
                    readPending_ = false;
                    readBytes_ = got;
                } else if (result == UARTAbstraction::aborted) {
                    writePending_ = false;
                    // stop_ is checked at the top of the loop.
                    readPending_ = false;
                }
            }
        }
        if (readBytes_) {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            // Input that does not fit yet stays in readBuffer_ and is offered again on the next
            // pass.
            if (vxsp_input_space(context_) >= readBytes_) {
                vxsp_give_input(context_, readBuffer_, readBytes_);
                readBytes_ = 0;
            }
        }
    }
}

}  // namespace hostlink
