// The USB stacks: a chip on USB reached through a driver that offers its HCI
// command, event, ACL and SCO paths.  USBStack talks to the suite's own
// dongle driver zykvx through one handle and its device I/O controls;
// USBWidStack to the other vendor's Bluetooth USB driver ("btwusb-%d")
// through four handles.  Both deliver whole HCI packets (header and payload,
// no indicator) to the handlers the transport registered, from reader
// threads of their own.  Devices are opened through the USB client API
// (usbio), so a stack runs over zykvxd or a driver host in the process.
//
// USBTransport carries the device controller's units over a stack and
// H2Configuration describes such a link: the answers (h2, zyk0) of the
// transport questions.
#pragma once

#include "hostlink/counted.h"
#include "hostlink/criticalsection.h"
#include "hostlink/namedmutex.h"
#include "hostlink/nocopy.h"
#include "hostlink/questions.h"
#include "hostlink/signalset.h"
#include "hostlink/threadable.h"
#include "hostlink/transport.h"
#include "hostlink/uart.h"

#include "usbio/device.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace hostlink {

// The device of a USB link: its path ("\\.\zyk0") and a handle supplied
// with it (none in every configuration this library builds; when there is
// one it is used instead of opening the path, and never closed here).
struct USBDeviceDescription {
    name_store name;
    usbio::Device* handle = nullptr;
};

class USBAbstraction : public NoCopy, public Watched, public Counter {
public:
    using Handler = void (*)(const uint8_t* bytes, uint32_t length, void* user);
    using ErrorHook = void (*)(uint32_t code, void* user);
    // The code the error hook gets when a stack gives up on its device.
    static constexpr uint32_t kErrorDeviceLost = 5;

    explicit USBAbstraction(const USBDeviceDescription& description);
    ~USBAbstraction() override = default;

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Whether a command of this length must be shortened: the endpoint-0
    // packet size is known and divides it (USBStack only).
    virtual bool isPacketMultiple(uint32_t) const { return false; }
    // Each send returns the bytes that went (0 on failure).
    virtual uint32_t sendCommand(const uint8_t* bytes, uint32_t count) = 0;
    virtual uint32_t sendACL(const uint8_t* bytes, uint32_t count) = 0;
    virtual uint32_t sendSCO(const uint8_t* bytes, uint32_t count) = 0;
    // The handlers the readers call, each with its user value.
    virtual void setEventHandler(Handler handler, void* user) { setHandler(kEventPath, handler, user); }
    virtual void setACLHandler(Handler handler, void* user) { setHandler(kAclPath, handler, user); }
    virtual void setSCOHandler(Handler handler, void* user) { setHandler(kScoPath, handler, user); }
    // SCO in bytes per second (0 stops it); false when it cannot be had.
    virtual bool setSCOBandwidth(uint32_t) { return false; }

    void setErrorHook(ErrorHook hook, void* user);
    const name_store& name() const { return name_; }

protected:
    enum Path { kEventPath = 0, kAclPath = 1, kScoPath = 2 };
    struct HandlerSlot {
        Handler handler = nullptr;
        void* user = nullptr;
    };
    void setHandler(Path path, Handler handler, void* user);
    bool hasHandler(Path path);
    // Hands a packet to the watcher and the path's handler.
    void deliver(Path path, const uint8_t* bytes, uint32_t length);
    // Hands every whole packet at the start of a reader's buffer (events
    // with a 2-byte header, ACL 4, SCO 3) to the watcher and the path's
    // handler, and moves what is left of a packet to the front.
    void deliverWhole(Path path, std::vector<uint8_t>& buffer, uint32_t& filled);
    void reportError(uint32_t code);
    // The path without its "\\.\" (what the client API and the mutex take).
    std::string deviceName() const;

    name_store name_;
    usbio::Device* supplied_;

private:
    std::mutex hookLock_;
    ErrorHook errorHook_ = nullptr;
    void* errorUser_ = nullptr;
    std::mutex handlerLock_;
    HandlerSlot handlers_[3];
};

// The SCO packets inside isochronous packet slots, as USBStack packs and
// unpacks them.  Driver kind 2 (a high-speed device): every slot holds one
// SCO packet.  Kind 1: one SCO packet spans three slots.
struct ScoSlots {
    uint32_t kind = 1;
    uint32_t slotSize = 0;
    // Bytes of one SCO packet position (header and payload).
    uint32_t packetBytes() const { return kind == 1 ? 3 * slotSize : slotSize; }
    uint32_t positions(uint32_t slots) const { return kind == 1 ? slots / 3 : slots; }
};

// Unpacks received slot buffers into SCO packets: kind 2, each slot whose
// first byte is not 0, cut to 3 + its length byte; kind 1, a packet that
// starts in a slot and spans three, one cut by the end of a buffer being
// completed from the start of the next.
class ScoUnpacker {
public:
    explicit ScoUnpacker(ScoSlots slots) : slots_(slots) {}
    // The packets of one received buffer of whole slots, in order.
    std::vector<std::vector<uint8_t>> unpack(const uint8_t* buffer, uint32_t length);

private:
    ScoSlots slots_;
    std::vector<uint8_t> carried_;  // a kind-1 packet cut by the last buffer's end
};

// The SCO data queued for sending, per connection handle, and how it is
// packed into a send buffer.
class ScoQueues {
public:
    // Appends a packet's payload (after its 3-byte header) to the queue of
    // its handle; the bytes added.
    uint32_t add(const uint8_t* packet, uint32_t count);
    bool empty() const { return queues_.empty(); }
    // Fills a buffer of `slots` slots: each packet position takes the next
    // connection in turn, its handle, a length byte and as much of its
    // queue as the position holds; a connection whose queue is empty is
    // dropped; positions left over are zero.
    std::vector<uint8_t> fill(const ScoSlots& slots, uint32_t slotCount);

private:
    std::map<uint16_t, std::deque<uint8_t>> queues_;
    uint16_t next_ = 0;  // the connection whose turn is next
};

class USBStack : public USBAbstraction {
public:
    static constexpr uint32_t kEventBuffer = 320;
    static constexpr uint32_t kAclBuffer = 65600;
    static constexpr uint32_t kReadSize = 64;
    static constexpr uint32_t kScoSlots = 36;
    static constexpr uint32_t kScoSenderSlots = 5;

    explicit USBStack(const USBDeviceDescription& description);
    ~USBStack() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool isPacketMultiple(uint32_t length) const override;
    uint32_t sendCommand(const uint8_t* bytes, uint32_t count) override;
    uint32_t sendACL(const uint8_t* bytes, uint32_t count) override;
    uint32_t sendSCO(const uint8_t* bytes, uint32_t count) override;
    bool setSCOBandwidth(uint32_t bytesPerSecond) override;

    // 2 for a high-speed device, 1 otherwise (what the driver answers).
    uint32_t driverKind() const { return kind_; }
    uint32_t scoPacketSize() const { return scoPacketSize_; }
    bool scoRunning() const;

    class Reader;
    class ScoThread;
    class ScoReceiver;
    class ScoSender;

private:
    friend class Reader;
    friend class ScoThread;
    friend class ScoReceiver;
    friend class ScoSender;

    // A request started and waited for, or for the stop (it is then
    // cancelled and waited for, so that its buffers are free).
    struct Outcome {
        usbio::Result result;
        bool stopped = false;
        bool failedAtOnce() const { return !stopped && !result.pended && !result.ok(); }
    };
    Outcome perform(const std::function<usbio::RequestId(usbio::Completion)>& start,
                    const std::atomic<bool>* stop = nullptr);
    // One read of an event or ACL reader; the bytes read.
    uint32_t readOnce(bool acl, uint8_t* into, uint32_t size, uint32_t& errors);
    void readLoop(bool acl);
    // Gives up on the device: reports the failure (when `failed`), stops the
    // threads and closes the handle.
    void stopPath(bool failed);
    bool selectSetting(uint32_t setting);
    void stopSco();
    usbio::Device* device() const { return device_.load(); }
    void wake();
    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds limit);

    std::unique_ptr<usbio::Device> owned_;
    std::atomic<usbio::Device*> device_{nullptr};
    uint32_t kind_ = 0;
    uint32_t scoMode_ = 0;
    uint8_t maxPacket0_ = 0;
    CriticalSection closing_;

    // Every wait of the stack's threads is on this one condition: requests
    // completing, the stop, and the SCO signals.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> stopping_{false};
    bool scoGo_ = false;  // manual reset: set when START_SCO_DATA completes
    bool scoDrained_ = false;  // automatic reset
    bool scoQueued_ = false;  // automatic reset
    std::atomic<bool> reconfiguring_{false};
    std::atomic<uint32_t> scoPacketSize_{0};

    std::unique_ptr<Reader> eventReader_;
    std::unique_ptr<Reader> aclReader_;
    std::unique_ptr<ScoReceiver> scoReceiver_;
    std::unique_ptr<ScoSender> scoSender_;
    ScoQueues scoQueues_;  // under lock_
};

class USBWidStack : public USBAbstraction {
public:
    static constexpr uint32_t kEventBuffer = 552;
    static constexpr uint32_t kDataBuffer = 131112;

    explicit USBWidStack(const USBDeviceDescription& description);
    ~USBWidStack() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    uint32_t sendCommand(const uint8_t* bytes, uint32_t count) override;
    uint32_t sendACL(const uint8_t* bytes, uint32_t count) override;
    uint32_t sendSCO(const uint8_t* bytes, uint32_t count) override;

    class Reader;

private:
    uint32_t send(int handle, uint32_t code, const uint8_t* bytes, uint32_t count);

    enum Handle { kControl = 0, kAcl = 1, kSco = 2, kCommand = 3 };
    std::array<std::unique_ptr<usbio::Device>, 4> handles_;
    std::unique_ptr<NamedMutex> held_;
    CriticalSection lock_;
    std::atomic<int> startCounter_{3};
    std::array<std::unique_ptr<Reader>, 3> readers_;
};

class H2Configuration : public TransportConfiguration {
public:
    H2Configuration(const USBDeviceDescription& device, bool tunnel)
        : TransportConfiguration(tunnel), device_(device) {}
    int kind() const override { return kH2; }
    TransportConfiguration* clone() const override { return new H2Configuration(*this); }
    VeltrixTransportImplementation* createTransport(VeltrixTransportCallBack* receiver,
                                                    VeltrixTransportFailure* failure) const override;
    const name_store& portName() const override { return device_.name; }
    const USBDeviceDescription& device() const { return device_; }

private:
    USBDeviceDescription device_;
};

class USBTransport : public VeltrixTransportImplementation {
public:
    USBTransport(const H2Configuration& configuration, VeltrixTransportCallBack* receiver,
                 VeltrixTransportFailure* failure);
    ~USBTransport() override;

    bool start() override;
    bool waitForLink(uint32_t milliseconds) override;
    void stop() override;
    bool unsendableLength(const PDU& unit) const override;
    bool send(const PDU& unit) override;
    void setWatcher(UARTWatcher* watcher) override;
    void scoBandwidth(uint32_t total) override;

    // The stack of a device path: USBWidStack for "\\.\b..." (any case),
    // USBStack for "\\.\z..." or "\\?\..." paths, none otherwise.
    static USBAbstraction* stackFor(const USBDeviceDescription& device);
    USBAbstraction* stack() { return stack_.get(); }

private:
    static void received(const uint8_t* bytes, uint32_t length, void* user);
    static void lost(uint32_t code, void* user);
    struct Route {
        USBTransport* transport;
        int32_t channel;
    };
    Route routes_[3];
    CountedRef<USBAbstraction> stack_;
};

// The maker of makeTransportConfiguration for "h2": the device path of the
// answers, widened, tunnelling.
bool makeH2Configuration(const std::vector<std::string>& answers, TransportConfigurationRef& out);

// The question "USB Device": zyk0 to zyk127, then btwusb-0 to btwusb-8,
// each that opens now (and is closed again at once).
Question usbDeviceQuestion();

}  // namespace hostlink
