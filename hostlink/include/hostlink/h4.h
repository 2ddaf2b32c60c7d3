// H4: the plain UART framing of HCI.  Every packet is one indicator byte (1
// command, 2 ACL data, 3 SCO data, 4 event) followed by the unchanged HCI
// packet; there is no checksum, acknowledgement or resynchronisation marker.
//
// H4Engine is the protocol without I/O, for either end of the link: the host
// sends commands and receives events, the chip the other way round.
// H4Stack runs the host's end over a port on a thread of its own;
// H4Transport carries the device controller's units over it, and
// H4Configuration describes such a link.
#pragma once

#include "hostlink/criticalsection.h"
#include "hostlink/serialstack.h"
#include "hostlink/transport.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace hostlink {

enum H4Indicator : uint8_t { kH4Command = 1, kH4Acl = 2, kH4Sco = 3, kH4Event = 4 };

// Told once whether a packet was written (1) or thrown away (0); the stack
// deletes the record afterwards.
struct H4Completion {
    using Function = void (*)(bool sent, void* user);
    H4Completion(Function f, void* u) : function(f), user(u) {}
    virtual ~H4Completion() = default;
    Function function;
    void* user;
};

// The header length of a packet that this end receives after its indicator,
// or 0 when the indicator does not start a packet on this end.
uint32_t h4HeaderLength(uint8_t indicator, bool chipSide);
// The payload length given by a complete header.
uint32_t h4PayloadLength(uint8_t indicator, const uint8_t* header);

class H4Engine : public SerialLinkEngine {
public:
    using Handler = void (*)(const uint8_t* bytes, uint32_t length, void* user);
    using Hook = void (*)(void* user);
    static constexpr uint32_t kReadChunk = 256;
    static constexpr const char* kSyncLostText = "H4Stack: sync lost";

    explicit H4Engine(bool chipSide = false);
    ~H4Engine() override;

    // Queues a packet (any thread).  The bytes are not copied: the caller
    // keeps them until the completion.
    void queue(uint8_t indicator, const uint8_t* bytes, uint32_t length, H4Completion* completion);
    // The handler of received packets with this indicator.
    void setHandler(uint8_t indicator, Handler handler, void* user);
    void setSyncLostHook(Hook hook, void* user) { syncLost_ = {hook, user}; }
    void setSecondHook(Hook hook, void* user) { second_ = {hook, user}; }
    bool hasQueued() const;

    void begin(uint32_t) override {}
    uint32_t readSize() const override;
    void received(const uint8_t* bytes, uint32_t count, uint32_t now) override;
    bool nextBlock(std::vector<uint8_t>& block, uint32_t now) override;
    void blockDone(bool written, uint32_t now) override;
    uint32_t runTimers(uint32_t) override { return 1000; }
    void finish() override;

private:
    struct Entry {
        uint8_t indicator;
        const uint8_t* bytes;
        uint32_t length;
        H4Completion* completion;
    };
    struct Slot {
        Handler handler = nullptr;
        void* user = nullptr;
    };
    struct HookSlot {
        Hook hook = nullptr;
        void* user = nullptr;
    };
    void lostSync();

    bool chipSide_;
    mutable CriticalSection lock_;
    std::deque<Entry> queue_;
    bool inFlight_ = false;
    // receive state: 0 indicator, 2 header, 3 payload
    int stage_ = 0;
    uint8_t indicator_ = 0;
    uint32_t headerLength_ = 0;
    uint32_t total_ = 0;
    std::vector<uint8_t> packet_;
    bool syncLostReported_ = false;
    HookSlot syncLost_, second_;
    Slot handlers_[5];
};

class H4Stack : public SerialStackThread {
public:
    // Takes a reference to the port (opened by start).
    explicit H4Stack(UARTAbstraction* port);
    ~H4Stack() override;

    // Opens the port and starts the thread at raised priority.
    bool start() { return startOn(true); }

    void sendCommand(const uint8_t* bytes, uint16_t length, H4Completion* completion);
    void sendACL(const uint8_t* bytes, uint32_t length, H4Completion* completion);
    void sendSCO(const uint8_t* bytes, uint16_t length, H4Completion* completion);

    // Commands never reach the host's end: that handler is kept but not called.
    void setCommandHandler(void* user, H4Engine::Handler handler) { commandHandler_ = {handler, user}; }
    void setEventHandler(void* user, H4Engine::Handler handler) { engine_.setHandler(kH4Event, handler, user); }
    void setACLHandler(void* user, H4Engine::Handler handler) { engine_.setHandler(kH4Acl, handler, user); }
    void setSCOHandler(void* user, H4Engine::Handler handler) { engine_.setHandler(kH4Sco, handler, user); }
    void setSyncLostHook(H4Engine::Hook hook, void* user) { engine_.setSyncLostHook(hook, user); }
    void setSecondHook(H4Engine::Hook hook, void* user) { engine_.setSecondHook(hook, user); }
    void setWatcher(UARTWatcher* watcher) { port().setWatcher(watcher); }

private:
    void queue(uint8_t indicator, const uint8_t* bytes, uint32_t length, H4Completion* completion);
    H4Engine engine_;
    struct {
        H4Engine::Handler handler = nullptr;
        void* user = nullptr;
    } commandHandler_;
};

// The serial port of an H4 or H4DS link.
class BaseH4Configuration : public TransportConfiguration {
public:
    BaseH4Configuration(const UARTConfiguration& port, bool tunnel) : TransportConfiguration(tunnel), port_(port) {}
    const name_store& portName() const override { return port_.name(); }
    const UARTConfiguration& port() const { return port_; }

    // Parity none, one stop bit, flow control on, read interval 1 ms.
    static RealUARTSettings serialSettings(uint32_t baud) { return RealUARTSettings{baud, 0, 1, 1, 1}; }

private:
    UARTConfiguration port_;
};

class H4Configuration : public BaseH4Configuration {
public:
    H4Configuration(const std::string& port, uint32_t baud, bool tunnel)
        : BaseH4Configuration(UARTConfiguration(port, serialSettings(baud)), tunnel) {}
    H4Configuration(const UARTConfiguration& port, bool tunnel) : BaseH4Configuration(port, tunnel) {}

    int kind() const override { return kH4; }
    TransportConfiguration* clone() const override { return new H4Configuration(*this); }
    VeltrixTransportImplementation* createTransport(VeltrixTransportCallBack* receiver,
                                                    VeltrixTransportFailure* failure) const override;
};

class H4Transport : public VeltrixTransportImplementation {
public:
    H4Transport(const BaseH4Configuration& configuration, VeltrixTransportCallBack* receiver,
                VeltrixTransportFailure* failure);
    ~H4Transport() override;

    bool start() override;
    bool waitForLink(uint32_t milliseconds) override;
    void stop() override;
    bool send(const PDU& unit) override;
    void setWatcher(UARTWatcher* watcher) override;

    H4Stack& stack() { return *stack_; }

private:
    struct Route {
        H4Transport* transport;
        int32_t channel;
    };
    struct Sent;
    static void received(const uint8_t* bytes, uint32_t length, void* user);
    static void sent(bool ok, void* user);
    static void syncLost(void* user);
    static void secondHook(void* user);

    Route routes_[3];
    std::unique_ptr<H4Stack> stack_;
};

// The makers of makeTransportConfiguration for "h4" (also every serial
// protocol on a pipe).
bool makeH4Configuration(const std::vector<std::string>& answers, TransportConfigurationRef& out);

}  // namespace hostlink
