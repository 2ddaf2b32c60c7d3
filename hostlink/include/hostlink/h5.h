// H5, the three-wire UART transport of HCI: SLIP-framed packets with a
// four-byte header (sequence and acknowledgement numbers, reliable and CRC
// bits, packet type, payload length, header checksum), a sliding window of 1
// to 7 reliable packets with go-back-N retransmission, an optional CRC (the
// CCITT check VXSP uses) and link-control messages that establish the link
// and put the peer to sleep and wake it.
//
// H5Engine is the framing and the window without I/O; H5LinkEngine adds the
// host's link-control state machine.  H5Stack runs it over a port on a thread
// of its own; H5Transport carries the device controller's units (HCI on
// channels 5, 6 and 7, every other channel through the HCI tunnel), and
// H5Configuration describes such a link.
#pragma once

#include "hostlink/counted.h"
#include "hostlink/criticalsection.h"
#include "hostlink/passivetimer.h"
#include "hostlink/pdu.h"
#include "hostlink/serialstack.h"
#include "hostlink/signalset.h"
#include "hostlink/transport.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace hostlink {

namespace h5 {
constexpr uint8_t kDelimiter = 0xC0;
constexpr uint8_t kEscape = 0xDB;
constexpr uint32_t kMaxPayload = 4095;
constexpr uint32_t kMaxFrame = 4 + kMaxPayload + 2;
constexpr uint8_t kTypeAck = 0, kTypeCommand = 1, kTypeAcl = 2, kTypeSco = 3, kTypeEvent = 4, kTypeLinkControl = 15;
// Link-control messages.
enum Message { kNone, kSync, kSyncResponse, kConfig, kConfigResponse, kWakeup, kWoken, kSleep };
// The two bytes of each message (index: Message).
extern const uint8_t kMessageBytes[8][2];
// The configuration byte: window in bits 0-2, out-of-frame flow control bit 3, CRC bit 4.
inline uint8_t configurationByte(bool crc, bool outOfFrame, uint32_t window) {
    return static_cast<uint8_t>((crc ? 0x10 : 0) | (outOfFrame ? 0x08 : 0) | (window & 7));
}
// Which message a received link-control payload holds: 2-byte messages by
// table (not CONFIG RESPONSE), a 3-byte one only as CONFIG RESPONSE; kNone
// otherwise.
Message recognise(const uint8_t* bytes, uint32_t length);
// The header of a packet, its checksum filled in.
void makeHeader(uint8_t header[4], bool reliable, uint32_t sequence, uint32_t acknowledgement, bool crc, uint8_t type,
                uint32_t length);
// A whole frame: delimiter, escaped header, payload and CRC, delimiter.
std::vector<uint8_t> frame(const uint8_t header[4], const uint8_t* payload, uint32_t length);
}  // namespace h5

class H5Engine : public SerialLinkEngine {
public:
    class CallBackInterface : public NoCopy {
    public:
        virtual void receivedACL(const PDU& unit) = 0;  // channel 6
        virtual void receivedSCO(const PDU& unit) = 0;  // channel 7
        virtual void receivedHCI(const PDU& unit) = 0;  // channel 5
        virtual void receivedOther(const PDU& unit) = 0;  // any other channel
        // 1 the peer restarted; 2 the peer stopped acknowledging.
        virtual void report(uint32_t code) = 0;
        // A unit was written to the wire for the first time.
        virtual void sent() {}
    };

    static constexpr uint32_t kTimerLimitMs = 1000;
    // Retransmissions in a row without an acknowledgement before the link
    // counts as failed.
    static constexpr uint32_t kRetryLimit = 20;
    static constexpr uint32_t kReportRetryLimit = 2;

    H5Engine(CallBackInterface* callBacks, uint32_t retransmitMs, uint32_t windowSize);
    ~H5Engine() override;

    // Queues a unit (any thread): channel 7 unreliable, any other reliable.
    // False, with the reason in `why`, when the link is not active, the unit
    // is empty or longer than 4095 bytes, or its channel is 0 or 1.
    bool queue(const PDU& unit, std::string* why = nullptr);
    bool linkActive() const;
    uint32_t windowSize() const { return window_; }
    bool crcOnData() const { return crcOnData_; }
    // Units queued or unacknowledged.
    size_t backlog() const;

    uint32_t readSize() const override { return nextReadSize_; }
    void received(const uint8_t* bytes, uint32_t count, uint32_t now) override;
    bool nextBlock(std::vector<uint8_t>& block, uint32_t now) override;
    void blockDone(bool written, uint32_t now) override;
    uint32_t runTimers(uint32_t now) override;
    void finish() override;

protected:
    // The protocol's slots.
    virtual uint8_t packetType(int32_t channel) const = 0;
    virtual int32_t codeForType(uint8_t type) const = 0;
    virtual bool crcOnLinkControl() const { return false; }
    virtual bool nextLinkControl(std::vector<uint8_t>& message) = 0;
    virtual void linkControlReceived(const uint8_t* bytes, uint32_t length) = 0;
    virtual bool maySend() = 0;
    // The link failed for good (the retry limit): start it afresh.
    virtual void linkFailed() = 0;

    // The link is active: data packets are accepted.
    void setActive(bool active);
    void setConfiguration(bool crc, uint32_t window);
    void addTimer(PassiveTimer& timer) { timers_.push_back(&timer); }
    // Forgets the window and sequence numbers (a new link).
    void resetSequences();
    uint32_t now() const { return now_; }
    void setNow(uint32_t now) { now_ = now; }
    CallBackInterface* callBacks() const { return callBacks_; }

private:
    void retransmit();
    void releaseAcknowledged();
    void decode(const uint8_t* bytes, uint32_t count);
    void frameEnded();
    void updateReadSize();
    void deliver(uint8_t type, const uint8_t* payload, uint32_t length);

    CallBackInterface* callBacks_;
    mutable CriticalSection lock_;
    std::deque<PDU> reliable_, unacknowledged_, unreliable_;
    PassiveTimerList timers_;
    PassiveTimer retransmitTimer_;
    uint32_t window_;
    bool crcOnData_ = true;
    uint32_t oldest_ = 0, unackedCount_ = 0, nextSequence_ = 0;
    uint32_t nextReadSize_ = 6;
    bool active_ = false;
    bool ackPending_ = false;
    uint32_t expected_ = 0, lastAck_ = 0;
    uint32_t retries_ = 0;
    uint32_t resent_ = 0;  // units at the front of reliable_ that went before
    bool hunting_ = true, escaped_ = false, afterDelimiter_ = false;
    std::vector<uint8_t> frame_;
    uint32_t now_ = 0;
    bool inFlight_ = false;
    int firstWrite_ = 0;  // units in the block handed out that go for the first time
};

// The host's end: link establishment (SYNC, CONFIG), sleep and wake-up.
class H5LinkEngine : public H5Engine {
public:
    struct Settings {
        uint32_t retransmitMs = 250;
        uint32_t syncMs = 250;
        uint32_t configMs = 250;
        bool crc = true;
        bool outOfFrame = false;
        uint32_t window = 4;
        uint32_t wakeupMs = 50;
        bool passive = false;
    };
    enum LinkState { uninitialised = 0, initialised = 1, active = 2 };
    enum PeerSleep { awake = 0, asleep = 1, beingWoken = 2 };

    H5LinkEngine(CallBackInterface* callBacks, const Settings& settings);
    ~H5LinkEngine() override;

    void begin(uint32_t now) override;
    // Events 12 and 11 of the state machine (any thread; the stack wakes its
    // thread after them).
    void requestSleep();
    void requestWake();
    // Waits for the link to become active; false after `milliseconds`.
    bool waitForLink(uint32_t milliseconds);

    LinkState state() const { return state_.load(); }
    PeerSleep peerSleep() const { return peer_; }

protected:
    uint8_t packetType(int32_t channel) const override;
    int32_t codeForType(uint8_t type) const override;
    bool nextLinkControl(std::vector<uint8_t>& message) override;
    void linkControlReceived(const uint8_t* bytes, uint32_t length) override;
    bool maySend() override;
    void linkFailed() override;

private:
    void event(int e);
    void syncTimer() { event(8); }
    void configTimer() { event(9); }
    void wakeupTimer() { event(10); }
    void startWaking();
    // Requests of other threads, taken on the stack's thread.
    void takeRequests();

    PassiveTimer syncTimer_, configTimer_, wakeupTimer_;
    bool outOfFrame_;
    bool crc_;
    std::atomic<LinkState> state_{uninitialised};
    bool passive_;
    bool pending_[8] = {};
    PeerSleep peer_ = awake;
    std::atomic<bool> sleepRequested_{false}, wakeRequested_{false};
    SignalSet linkSet_;
    Signal linkUp_;
};

class H5Stack : public SerialStackThread {
public:
    H5Stack(UARTAbstraction* port, H5Engine::CallBackInterface* callBacks, const H5LinkEngine::Settings& settings);
    ~H5Stack() override;

    bool start() { return startOn(true); }
    // The thread runs and the link became active within the time.
    bool waitForLink(uint32_t milliseconds);
    // Queues a unit; false (with a report) when it cannot go.
    bool send(const PDU& unit);
    void requestSleep();
    void requestWake();
    void setWatcher(UARTWatcher* watcher) { port().setWatcher(watcher); }
    H5LinkEngine& engine() { return engine_; }

private:
    H5LinkEngine engine_;
};

class H5Configuration : public TransportConfiguration {
public:
    // The record shared by clones.
    struct Impl : Counter {
        UARTConfiguration port;
        uint8_t flag;  // the CRC flag
        uint32_t times[3] = {250, 250, 250};  // retransmit, SYNC, CONFIG periods
        uint8_t window = 4;
        uint8_t passive = 0;
        uint32_t wakeup = 50;
    };
    // Even parity, one stop bit, no flow control, read interval 1 ms.
    static RealUARTSettings serialSettings(uint32_t baud) { return RealUARTSettings{baud, 2, 1, 0, 1}; }

    H5Configuration(const std::string& port, uint32_t baud, bool crc);
    H5Configuration(const UARTConfiguration& port, bool crc);

    int kind() const override { return kH5; }
    TransportConfiguration* clone() const override { return new H5Configuration(*this); }
    VeltrixTransportImplementation* createTransport(VeltrixTransportCallBack* receiver,
                                                    VeltrixTransportFailure* failure) const override;
    const name_store& portName() const override { return impl_->port.name(); }
    const Impl& record() const { return *impl_; }
    Impl& record() { return *impl_; }

private:
    CountedRef<Impl> impl_;
};

class H5Transport : public VeltrixTransportImplementation, private H5Engine::CallBackInterface {
public:
    H5Transport(const H5Configuration& configuration, VeltrixTransportCallBack* receiver,
                VeltrixTransportFailure* failure);
    ~H5Transport() override;

    bool start() override;
    bool waitForLink(uint32_t milliseconds) override;
    void stop() override;
    bool send(const PDU& unit) override;
    void setWatcher(UARTWatcher* watcher) override;
    bool modeSwitch(bool sleep) override;
    bool modeQuery() override { return true; }

    H5Stack& stack() { return *stack_; }

private:
    void receivedACL(const PDU& u) override { deliver(kChannelAcl, u.data(), u.size()); }
    void receivedSCO(const PDU& u) override { deliver(kChannelSco, u.data(), u.size()); }
    void receivedHCI(const PDU& u) override { deliver(kChannelHci, u.data(), u.size()); }
    void receivedOther(const PDU&) override {}
    void report(uint32_t code) override { fail(code); }
    void sent() override { signalSent(); }

    std::unique_ptr<H5Stack> stack_;
};

bool makeH5Configuration(const std::vector<std::string>& answers, TransportConfigurationRef& out);

}  // namespace hostlink
