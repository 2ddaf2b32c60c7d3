/*
 * Drives a device through usbio control calls. open may take a named lock, opens a handle for
 * every slot, issues START on the control handle and starts three Reader threads: path 0 for
 * events, 1 for ACL and 2 for SCO. Each reader drains stale data and then lowers startCounter_,
 * and send waits for that counter to reach zero. close stops the readers, issues STOP, waits for
 * the threads and then drops the handles. lock_ keeps send from picking up a handle while close is
 * releasing it.
 */
#include "hostlink/usb.h"

#include "usbio/codes.h"

#include <algorithm>
#include <thread>

namespace hostlink {

using namespace usbio::btwusb;
using namespace std::chrono_literals;

// One of the three readers: events on the control handle, ACL and SCO on
// their own, each read waiting at most 100 ms for data.
class USBWidStack::Reader : public Threadable {
public:
    Reader(USBWidStack& stack, int path) : stack_(stack), path_(path) {}
    ~Reader() override { stop(0); }

protected:
    uint32_t run() override {
        // Both tables are indexed by path. Each read asks for the smaller of the room left and
        // that path's limit.
        static const uint32_t codes[3] = {READ_EVENTS, READ_ACL, READ_SCO};
        static const uint32_t limits[3] = {276, 65556, 65556};
        // Path 0 reads on the control handle. Paths 1 and 2 use the handle whose slot number is
        // the path itself.
        usbio::Device* handle = stack_.handles_[path_ == 0 ? kControl : path_].get();
        const uint32_t capacity = path_ == 0 ? kEventBuffer : kDataBuffer;
        std::vector<uint8_t> buffer(capacity);
        auto read = [&](uint8_t* into, uint32_t room, uint32_t wait) -> uint32_t {
            // The wait travels as the 4-byte input of the call. A failed call counts as zero
            // bytes, the same as no data.
            const usbio::Result result = handle->call(codes[path_], &wait, 4, into, std::min(room, limits[path_]), 5s);
            return result.ok() ? result.information : 0;
        };
        // What the driver held from before is not for this link.  The drain
        // takes only that, without waiting: a chip that keeps talking would
        // send more within every wait, and the link would never start.
        while (keepGoing() && read(buffer.data(), capacity, 0) > 0) {
        }
        // startCounter_ counts the readers still draining; once all three get here, senders stop
        // waiting.
        --stack_.startCounter_;
        uint32_t filled = 0;
        while (keepGoing()) {
            // deliverWhole sees the buffer before every read, the first time with filled at 0; the
            // next read appends after the filled bytes.
            stack_.deliverWhole(static_cast<Path>(path_), buffer, filled);
            filled += read(buffer.data() + filled, capacity - filled, kReadWaitMs);
        }
        return 0;
    }

private:
    USBWidStack& stack_;
    int path_;
};

USBWidStack::USBWidStack(const USBDeviceDescription& description) : USBAbstraction(description) {}

USBWidStack::~USBWidStack() { close(); }

bool USBWidStack::open() {
    if (isOpen())
        return true;
    const std::string name = deviceName();
    // Only wide names take the named mutex. If another holder has it, open fails before any handle
    // is opened.
    if (name_.isWide()) {
        // One program at a time: the other vendor's driver does not say.
        held_ = std::make_unique<NamedMutex>(name, true);
        if (!held_->isLocked()) {
            held_.reset();
            return false;
        }
    }
    // Every slot opens its own handle on the same name. Any failure closes the ones already open.
    for (auto& handle : handles_) {
        handle = usbio::open(name);
        if (!handle) {
            close();
            return false;
        }
    }
    if (!handles_[kControl]->call(START, nullptr, 0, nullptr, 0, 5s).ok()) {
        close();
        return false;
    }
    // Set before the readers start, so a send issued right after open waits for the drains.
    startCounter_ = 3;
    for (int path = 0; path < 3; ++path) {
        readers_[path] = std::make_unique<Reader>(*this, path);
        readers_[path]->start();
    }
    return true;
}

bool USBWidStack::isOpen() const { return handles_[kCommand] != nullptr; }

void USBWidStack::close() {
    // Readers are asked to stop before STOP, and then each is given up to 2000 ms. They are
    // destroyed before the handles they read from.
    for (auto& reader : readers_)
        if (reader)
            reader->requestStop();
    {
        CriticalSectionLock guard(lock_);
        if (handles_[kControl])
            handles_[kControl]->call(STOP, nullptr, 0, nullptr, 0, 5s);
    }
    for (auto& reader : readers_)
        if (reader)
            reader->stop(2000);
    for (auto& reader : readers_)
        reader.reset();
    CriticalSectionLock guard(lock_);
    for (auto& handle : handles_)
        handle.reset();
    held_.reset();
}

uint32_t USBWidStack::send(int handle, uint32_t code, const uint8_t* bytes, uint32_t count) {
    // Waits at most 500 × 10 ms, and stops waiting early if the stack closes.
    for (int i = 0; i < 500 && startCounter_ > 0 && isOpen(); ++i)
        std::this_thread::sleep_for(10ms);
    usbio::Device* device;
    {
        CriticalSectionLock guard(lock_);
        if (!handles_[kControl])
            return 0;
        // The device pointer is taken under lock_, but the call itself runs outside it.
        device = handles_[handle].get();
    }
    // The watcher sees the bytes before the call, whether or not the call succeeds.
    tellSent(bytes, count);
    const usbio::Result result = device->call(code, bytes, count, nullptr, 0, 5s);
    return result.ok() ? result.information : 0;
}

uint32_t USBWidStack::sendCommand(const uint8_t* bytes, uint32_t count) {
    return send(kCommand, SEND_HCI_COMMAND, bytes, count);
}
uint32_t USBWidStack::sendACL(const uint8_t* bytes, uint32_t count) { return send(kAcl, SEND_ACL, bytes, count); }
uint32_t USBWidStack::sendSCO(const uint8_t* bytes, uint32_t count) { return send(kSco, SEND_SCO, bytes, count); }

}  // namespace hostlink
