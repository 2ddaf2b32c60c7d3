// H4DS: H4 with deep sleep.  Between the HCI packets the two ends exchange
// twelve-byte H4DS messages (a fixed preamble and a four-byte body) that
// establish the link (sync, Sack, conf, Cack), agree when the chip may sleep
// ("yms", you may sleep), and wake it again (a run of "tick" messages, a zero
// message and "wu", answered by "ia", I am awake).
//
// H4DSEngine is the protocol without I/O, for either end (the two ends run
// the same machines; only the packets each end receives differ).  H4DSStack
// runs the host's end over a port with hardware flow control on a thread of
// its own, H4DSTransport carries the device controller's units over it, and
// H4DSConfiguration describes such a link.
#pragma once

#include "hostlink/criticalsection.h"
#include "hostlink/h4.h"
#include "hostlink/passivetimer.h"
#include "hostlink/pdu.h"
#include "hostlink/serialstack.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace hostlink {

namespace h4ds {
constexpr uint8_t kPreamble[8] = {0x40, 0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50};
constexpr uint32_t kMessageSize = 12;
enum Code {
    kIncomplete = 0,
    kMismatch = 1,
    kTick,
    kZero,
    kWakeUp,
    kIAmAwake,
    kYouMaySleep,
    kSync,
    kSack,
    kConf,
    kCack
};
// The sleep machine's states.
enum class SleepState : uint32_t {
    Start = 0,
    GoingToSleep = 1,
    Asleep = 2,
    WakingThePeer = 3,
    PeerUnresponsive = 4,
    Awake = 5,
    WeOfferedSleep = 6,
    PeerOfferedSleep = 7,
};
// The sleep machine's events.  Start is the one the engine gives itself when
// it is made; state Start takes any event to Asleep.
enum class SleepEvent {
    Start = 0,
    SomethingToSend = 1,
    IAmAwakeReceived = 2,
    WakeUpReceived = 3,
    YouMaySleepReceived = 4,
    WakeUpRepeatTimer = 5,
    SettleTimer = 6,
    InactivityTimer = 7,
    BytesFromUnresponsivePeer = 8,
    CtsQuiet = 9,
};
// The whole twelve bytes of a message (kTick to kCack).
std::vector<uint8_t> message(Code code);
// The wake-up message: N "tick" messages, the zero message and "wu", with
// N = baud rate x wake-up time / 120000.
std::vector<uint8_t> wakeUpMessage(uint32_t baud, uint32_t wakeUpTime);
}  // namespace h4ds

class H4DSEngine : public SerialLinkEngine {
public:
    class CallBackInterface : public NoCopy {
    public:
        // A queued unit was written (true) or thrown away (false).
        virtual void sent(bool written) = 0;
        // A unit arrived: channel 5 events (commands at the chip's end), 6 ACL, 7 SCO.
        virtual void received(const PDU& unit) = 0;
        // 3 link trouble, 1 the peer restarted.
        virtual void report(uint32_t code) = 0;
    };
    static constexpr uint32_t kTimerLimitMs = 5000;
    static constexpr uint32_t kWakeUpAttempts = 20;
    static constexpr uint32_t kReportTrouble = 3;
    static constexpr uint32_t kReportPeerRestarted = 1;

    // `cts` reads the port's clear-to-send line (null: never on).
    H4DSEngine(CallBackInterface* callBacks, uint32_t baud, uint32_t wakeUpTime, bool chipSide = false,
               std::function<bool()> cts = nullptr);
    ~H4DSEngine() override;

    // Queues a unit with its indicator (any thread).
    void queue(const PDU& unit, uint8_t indicator);
    uint32_t establishment() const { return establishment_; }
    h4ds::SleepState sleepState() const { return sleep_; }
    bool peerUnresponsive() const { return unresponsive_; }
    const std::vector<uint8_t>& wakeUp() const { return wakeUp_; }

    void begin(uint32_t now) override;
    uint32_t readSize() const override;
    void received(const uint8_t* bytes, uint32_t count, uint32_t now) override;
    bool nextBlock(std::vector<uint8_t>& block, uint32_t now) override;
    void blockDone(bool written, uint32_t now) override;
    uint32_t runTimers(uint32_t now) override;
    void finish() override;

private:
    struct Entry {
        PDU unit;
        uint8_t indicator;
        bool notify;
    };
    enum SleepMessage { kSendWakeUp = 1, kSendIa = 2, kSendYms = 3 };

    bool sendData(std::vector<uint8_t>& block);
    bool sendControl(std::vector<uint8_t>& block);
    void sleepEvent(h4ds::SleepEvent e);
    // Awake, or waking the peer or offering it sleep: H4 packets are taken and
    // stray bytes count as trouble.
    bool peerListening() const;
    // Awake, or the peer offered sleep: data may go.
    bool peerAwake() const { return sleep_ == h4ds::SleepState::Awake || sleep_ == h4ds::SleepState::PeerOfferedSleep; }
    void establishmentEvent(int e);
    void pend(int which);
    bool establishmentPending() const;
    void queueSleepMessage(SleepMessage m);
    void sendWakeUpMessage();
    void ctsPollOff();
    void startCtsPoll();
    void receiveByte(uint8_t b);
    void messageComplete(h4ds::Code code);
    bool acceptsData() const;
    bool reportsTrouble() const;

    // Timer call-backs.
    void ctsPollFired();
    void wakeRepeatFired() { sleepEvent(h4ds::SleepEvent::WakeUpRepeatTimer); }
    void settleFired() { sleepEvent(h4ds::SleepEvent::SettleTimer); }
    void inactivityFired() { sleepEvent(h4ds::SleepEvent::InactivityTimer); }
    void syncFired();
    void confFired();

    CallBackInterface* callBacks_;
    bool chipSide_;
    std::function<bool()> cts_;
    PassiveTimer ctsPoll_, wakeRepeat_, settle_, inactivity_, syncTimer_, confTimer_;
    PassiveTimerList timers_;
    h4ds::SleepState sleep_ = h4ds::SleepState::Start;
    uint32_t attempts_ = 0;
    bool activity_ = false, ctsPollDeferred_ = false, unresponsive_ = false, ctsPollActive_ = false;
    uint32_t ctsCount_ = 0;
    std::atomic<uint32_t> establishment_{0};
    bool timerEventsHeld_ = false, syncHeld_ = false, confHeld_ = false;
    bool pending_[4] = {};  // sync, Sack, conf, Cack
    std::vector<uint8_t> wakeUp_;
    std::deque<SleepMessage> sleepMessages_;
    bool transmitWanted_ = false;
    // receiver
    int mode_ = 0;  // 0 between packets, 1 in an H4 packet, 2 in an H4DS message
    uint8_t indicator_ = 0;
    uint32_t headerLength_ = 0, total_ = 0;
    std::vector<uint8_t> packet_;
    uint32_t scanned_ = 0;
    int entry_ = -1;
    // transmitter
    mutable CriticalSection lock_;
    std::deque<Entry> queue_;
    bool writePending_ = false;
    int notifyOnWrite_ = 0;  // 1: the block in flight is a unit whose owner waits for sent()
    uint32_t now_ = 0;
};

class H4DSStack : public SerialStackThread {
public:
    H4DSStack(UARTAbstraction* port, H4DSEngine::CallBackInterface* callBacks, uint32_t wakeUpTime);
    ~H4DSStack() override;

    // Opens the port and starts the thread (normal priority).
    bool start() { return startOn(false); }
    // True as soon as the thread runs and the link is being established or
    // established; checked every 100 ms until the time has passed.
    bool waitForLink(uint32_t milliseconds);
    // Queue a unit; when the thread does not run, sent(false) is reported at
    // once and false comes back.
    bool sendCommand(const PDU& unit) { return send(unit, kH4Command); }
    bool sendACL(const PDU& unit) { return send(unit, kH4Acl); }
    bool sendSCO(const PDU& unit) { return send(unit, kH4Sco); }
    void setWatcher(UARTWatcher* watcher) { port().setWatcher(watcher); }
    H4DSEngine& engine() { return *engine_; }

private:
    bool send(const PDU& unit, uint8_t indicator);
    H4DSEngine::CallBackInterface* callBacks_;
    std::unique_ptr<H4DSEngine> engine_;
};

class H4DSConfiguration : public BaseH4Configuration {
public:
    H4DSConfiguration(const std::string& port, uint32_t baud, bool tunnel, uint32_t wakeUpTime)
        : BaseH4Configuration(UARTConfiguration(port, serialSettings(baud)), tunnel), wakeUp_(wakeUpTime) {}
    H4DSConfiguration(const UARTConfiguration& port, bool tunnel, uint32_t wakeUpTime)
        : BaseH4Configuration(port, tunnel), wakeUp_(wakeUpTime) {}

    int kind() const override { return kH4DS; }
    TransportConfiguration* clone() const override { return new H4DSConfiguration(*this); }
    VeltrixTransportImplementation* createTransport(VeltrixTransportCallBack* receiver,
                                                    VeltrixTransportFailure* failure) const override;
    uint32_t wakeUpTime() const { return wakeUp_; }

private:
    uint32_t wakeUp_;
};

class H4DSTransport : public VeltrixTransportImplementation, private H4DSEngine::CallBackInterface {
public:
    H4DSTransport(const H4DSConfiguration& configuration, VeltrixTransportCallBack* receiver,
                  VeltrixTransportFailure* failure);
    ~H4DSTransport() override;

    bool start() override;
    bool waitForLink(uint32_t milliseconds) override;
    void stop() override;
    bool send(const PDU& unit) override;
    void setWatcher(UARTWatcher* watcher) override;

    H4DSStack& stack() { return *stack_; }

private:
    void sent(bool written) override;
    void received(const PDU& unit) override { deliver(unit.channel(), unit.data(), unit.size()); }
    void report(uint32_t code) override { fail(code); }

    std::unique_ptr<H4DSStack> stack_;
};

bool makeH4DSConfiguration(const std::vector<std::string>& answers, TransportConfigurationRef& out);

}  // namespace hostlink
