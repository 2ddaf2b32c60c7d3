// The device controller: the one object through which a program talks to a
// chip over its host link.
//
// Built from a transport configuration (which creates the transport) and a
// call-back provider.  It keeps one outgoing queue per channel with its own
// credits, runs a worker thread that drains the queues into the transport and
// sorts what the transport received, follows the chip's HCI flow control,
// answers the chip's HQ requests itself, keeps account of SCO bandwidth, and
// hands every received unit to the provider on the worker thread.
//
// Credits: positive is the number of units that may still go, zero blocks
// the queue, negative is unlimited.  Channel 2 (VXCMD) starts at 1 and gets
// its credit back with each VXCMD reply, so one command is outstanding at a
// time; when no reply comes within the reply time-out the credit comes back
// anyway (reported), so one lost reply does not block every later command.
#pragma once

#include "hostlink/hcipdu.h"
#include "hostlink/pdu.h"
#include "hostlink/signalset.h"
#include "hostlink/threadable.h"
#include "hostlink/transport.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace hostlink {

// Supplied by the program.
class CallBackProvider {
public:
    virtual ~CallBackProvider() = default;
    virtual void onPDU(const PDU& unit) = 0;
    virtual void onTransportFailure(uint32_t code) = 0;
};

// A provider that sorts units by channel into typed calls.
class InterpretedCallBackProvider : public CallBackProvider {
public:
    void onPDU(const PDU& unit) override;
    virtual void onVXCMD(const VXCMD_PDU&) {}
    virtual void onHQ(const HQ_PDU&) {}
    virtual void onHCIEvent(const HCIEventPDU&) {}
    virtual void onACL(const HCIACLPDU&) {}
    virtual void onSCO(const HCISCOPDU&) {}
    virtual void onDebug(const PDU&) {}
    virtual void onVM(const VM_PDU&) {}
};

class VeltrixDeviceController {
public:
    class Implementation;
    virtual ~VeltrixDeviceController() = default;
    virtual Implementation& implementation() = 0;
    // Hands a unit on: queued (waiting for its channel's credit, sent by the
    // worker) or sent at once.  False when an immediate send is refused by
    // the transport or the channel is outside 0 to 63.
    bool send(const PDU& unit, bool queued);
};

class VeltrixDeviceController::Implementation {
public:
    static constexpr int kUnitsPerRound = 8;
    static constexpr uint32_t kDefaultReplyTimeoutMs = 5000;

    Implementation(const TransportConfiguration& configuration, CallBackProvider* provider);
    virtual ~Implementation();

    // Sends a reset with send-and-wait: kind 0 HCI reset, 1 cold reset, 2
    // warm reset.  False for another kind, or when the transport refused the
    // unit or confirmed nothing within the time.
    virtual bool reset(uint32_t milliseconds, uint32_t kind);
    virtual bool sendBytes(int32_t channel, const uint8_t* bytes, uint32_t length, bool queued);
    virtual bool query() { return transport_->query(); }
    virtual VeltrixTransportImplementation& transport() { return *transport_; }
    // One round of the worker: sends, then sorts received units.
    virtual void step();

    bool send(const PDU& unit, bool queued);
    bool start() { return transport_->start(); }
    bool waitForLink(uint32_t milliseconds);
    void startWorker();

    // Time after which a VXCMD without reply gives its credit back.
    void setReplyTimeout(uint32_t milliseconds) { replyTimeoutMs_ = milliseconds; }
    int32_t credits(int32_t channel);
    uint32_t waiting(int32_t channel);
    uint32_t activeScoBandwidth() const { return activeSco_; }
    uint32_t pendingScoBandwidth() const { return pendingSco_; }

private:
    class Collector : public VeltrixTransportCallBack {
    public:
        explicit Collector(Implementation& owner) : owner_(owner) {}
        void onReceive(int32_t channel, const uint8_t* bytes, uint32_t length) override;

    private:
        Implementation& owner_;
    };
    class TransportFail : public VeltrixTransportFailure {
    public:
        explicit TransportFail(CallBackProvider* provider) : provider_(provider) {}
        void failed(uint32_t code) override {
            if (provider_)
                provider_->onTransportFailure(code);
        }

    private:
        CallBackProvider* provider_;
    };
    class Worker : public Threadable {
    public:
        explicit Worker(Implementation& owner) : owner_(owner) {}
        ~Worker() override { stop(1000); }

    protected:
        uint32_t run() override;

    private:
        Implementation& owner_;
    };
    struct Queue {
        int32_t credits = -10;
        uint32_t count = 0;
        std::deque<PDU> units;
        std::mutex lock;
        Signal signal;
    };

    void workerLoop();
    void received(const PDU& unit);
    void hciEvent(const PDU& unit);
    void setCredits(int32_t channel, int32_t credits);
    void addCredits(int32_t channel, int32_t credits);
    void tellSco();
    uint32_t addScoConnection(uint16_t handle);
    uint32_t removeScoConnection(uint16_t handle);
    void checkReplyTimeout();
    // How long the worker may sleep before a reply is given up on.
    uint32_t untilReplyTimeout();

    CallBackProvider* provider_;
    SignalSet wake_;
    Signal stop_;
    SignalSet doneSet_;
    Signal done_;
    bool linkUp_ = false;
    std::unique_ptr<Worker> worker_;

    // The collector's queue.
    std::mutex collectorLock_;
    std::deque<PDU> collected_;
    Signal collectorSignal_;
    Collector collector_{*this};

    Queue queues_[kChannelCount];
    std::set<uint16_t> aclConnections_;
    uint32_t sampleSize_ = 16;
    std::map<uint16_t, uint32_t> scoConnections_;
    uint32_t pendingSco_ = 0;
    uint32_t activeSco_ = 0;
    bool bufferSizeSeen_ = false;

    uint32_t replyTimeoutMs_ = kDefaultReplyTimeoutMs;
    bool vxcmdOutstanding_ = false;
    uint32_t vxcmdSentAt_ = 0;

    TransportFail fail_;
    std::unique_ptr<VeltrixTransportImplementation> transport_;
};

class VeltrixDeviceController_newStyle : public VeltrixDeviceController {
public:
    VeltrixDeviceController_newStyle(const TransportConfiguration& configuration, CallBackProvider* provider);
    ~VeltrixDeviceController_newStyle() override;

    Implementation& implementation() override { return *impl_; }
    bool start() { return impl_->start(); }
    bool waitForLink(uint32_t milliseconds) { return impl_->waitForLink(milliseconds); }
    void startWorker() { impl_->startWorker(); }

private:
    std::unique_ptr<Implementation> impl_;
};

}  // namespace hostlink
