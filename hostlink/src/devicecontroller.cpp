/*
 * Carries protocol units between a client and a transport, paced per channel by credits. send puts
 * counted units on per-channel queues; a worker thread (workerLoop, step) sends each queued unit
 * once its channel has a credit, and drains units that the Collector gathers on the transport's
 * thread. received and hciEvent turn incoming units back into credits: VXCMD replies, HCI
 * command-complete and command-status events, and completed-packet counts. They also track SCO
 * bandwidth and pass it to the transport. The queues, credits and VXCMD reply timer are shared
 * across threads under each queue's mutex, and the signals in wake_ tell the worker which queue or
 * the collector needs it.
 */
#include "hostlink/devicecontroller.h"

#include "hostlink/clock.h"
#include "hostlink/text.h"

#include <algorithm>

namespace hostlink {
namespace {

constexpr uint16_t kOpAddScoConnection = 0x0407;
constexpr uint16_t kOpReadVoiceSetting = 0x0C25;
constexpr uint16_t kOpReadBufferSize = 0x1005;
constexpr uint16_t kResetSequence = 0x0E4D;

constexpr uint8_t kEvConnectionComplete = 0x03;
constexpr uint8_t kEvDisconnectionComplete = 0x05;
constexpr uint8_t kEvCommandComplete = 0x0E;
constexpr uint8_t kEvCommandStatus = 0x0F;
constexpr uint8_t kEvNumberCompletedPackets = 0x13;
constexpr uint8_t kEvSyncConnectionComplete = 0x2C;

// HCI commands that never wait for a command credit.
bool uncounted(const PDU& unit) {
    if (unit.channel() != kChannelHci)
        return false;
    const uint16_t op = unit.wordAt(0);
    // These opcodes go straight to the transport, bypassing the HCI queue and its credit.
    return op == 0x0C03 || op == 0x0C35 || (op >= 0x040B && op <= 0x040E) || op == 0xFC00;
}

}  // namespace

// Hands each unit to the typed callback for its channel, wrapped in that channel's view class.
void InterpretedCallBackProvider::onPDU(const PDU& unit) {
    switch (unit.channel()) {
    case kChannelVxcmd: onVXCMD(VXCMD_PDU(unit)); break;
    case kChannelHq: onHQ(HQ_PDU(unit)); break;
    case kChannelHci: onHCIEvent(HCIEventPDU(unit)); break;
    case kChannelAcl: onACL(HCIACLPDU(unit)); break;
    case kChannelSco: onSCO(HCISCOPDU(unit)); break;
    case kChannelVmDebug: onDebug(unit); break;
    case kChannelVm: onVM(VM_PDU(unit)); break;
    default: break;  // no typed call for this channel
    }
}

// Forwards to the implementation, which decides between queueing and a direct transport send.
bool VeltrixDeviceController::send(const PDU& unit, bool queued) { return implementation().send(unit, queued); }

using Impl = VeltrixDeviceController::Implementation;

// VXCMD and HCI start with one credit each. ACL starts with none, so ACL units wait until a
// read-buffer-size reply sets the count.
Impl::Implementation(const TransportConfiguration& configuration, CallBackProvider* provider)
    : provider_(provider), fail_(provider) {
    wake_.add(stop_);
    doneSet_.add(done_);
    // done_ starts set, so a controller whose worker never ran is already seen as finished.
    doneSet_.set(done_);
    wake_.add(collectorSignal_);
    for (int ch = 0; ch < kChannelCount; ++ch)
        wake_.add(queues_[ch].signal);
    queues_[kChannelVxcmd].credits = 1;
    queues_[kChannelHci].credits = 1;
    queues_[kChannelAcl].credits = 0;
    transport_.reset(configuration.createTransport(&collector_, &fail_));
}

// The transport is stopped first, so no more units are collected, and only then is the worker told
// to stop and awaited. Signals are removed only after the worker has exited.
Impl::~Implementation() {
    transport_->stop();
    wake_.set(stop_);
    if (worker_) {
        while (!doneSet_.isSet(done_))
            doneSet_.wait(SignalSet::kWaitForever);
    }
    worker_.reset();
    transport_.reset();
    for (auto& q : queues_)
        wake_.remove(q.signal);
    wake_.remove(collectorSignal_);
    wake_.remove(stop_);
    doneSet_.remove(done_);
}

bool Impl::send(const PDU& unit, bool queued) {
    const int32_t channel = unit.channel();
    // The bandwidth of a requested SCO connection is counted as pending as soon as the request is
    // sent, before any event confirms it.
    if (channel == kChannelHci && unit.wordAt(0) == kOpAddScoConnection)
        pendingSco_ += sampleSize_ * 1000;
    // Only units on a known channel that are not on the uncounted list are queued; the range check
    // keeps queues_ from being indexed out of bounds. Everything else is sent directly below.
    if (queued && channel >= 0 && channel < kChannelCount && !uncounted(unit)) {
        Queue& q = queues_[channel];
        std::lock_guard<std::mutex> guard(q.lock);
        q.units.push_back(unit);
        ++q.count;
        if (q.credits != 0)
            wake_.set(q.signal);
        return true;
    }
    if (channel < 0 || channel >= kChannelCount)
        return false;  // no queue and no tunnel descriptor can name it
    return transport_->send(unit);
}

bool Impl::sendBytes(int32_t channel, const uint8_t* bytes, uint32_t length, bool queued) {
    return send(PDU(channel, bytes, length), queued);
}

// Kind 0 sends an HCI reset, kinds 1 and 2 send a cold or warm VXCMD reset as a set-request, and
// any other kind returns false without sending. sendAndWait goes around the queues and credits.
bool Impl::reset(uint32_t milliseconds, uint32_t kind) {
    std::unique_ptr<PDU> unit;
    if (kind == 0) {
        unit = std::make_unique<HCI_RESET_T_PDU>();
    } else if (kind == 1 || kind == 2) {
        std::unique_ptr<VXCMD_PDU> command;
        if (kind == 1)
            command = std::make_unique<VXCMD_COLD_RESET_PDU>();
        else
            command = std::make_unique<VXCMD_WARM_RESET_PDU>();
        command->setType(VXCMD_PDU::kTypeSetRequest);
        command->setSequenceNumber(kResetSequence);
        unit = std::move(command);
    } else {
        return false;
    }
    if (!transport_->sendAndWait(*unit, milliseconds)) {
        reportProblem("reset (kind " + std::to_string(kind) + ") was not confirmed within " +
                      std::to_string(milliseconds) + " ms");
        return false;
    }
    return true;
}

// Once the link has been reported up, later calls return true without asking the transport again.
bool Impl::waitForLink(uint32_t milliseconds) {
    if (linkUp_)
        return true;
    linkUp_ = transport_->waitForLink(milliseconds);
    return linkUp_;
}

// done_ is cleared before start, so the destructor waits for this run even if the thread has not
// yet reached workerLoop.
void Impl::startWorker() {
    if (!worker_)
        worker_ = std::make_unique<Worker>(*this);
    if (!worker_->isRunning()) {
        doneSet_.clear(done_);
        worker_->start();
    }
}

uint32_t Impl::Worker::run() {
    owner_.workerLoop();
    return 0;
}

void Impl::workerLoop() {
    doneSet_.clear(done_);
    for (;;) {
        // A timed-out wait returns false. The timeout is set by untilReplyTimeout, so a wait can
        // end just when a VXCMD reply becomes overdue.
        if (!wake_.wait(static_cast<int>(untilReplyTimeout()))) {
            checkReplyTimeout();
            continue;
        }
        if (wake_.isSet(stop_))
            break;
        step();
    }
    doneSet_.set(done_);
}

// These read under the queue lock, so they can be called from any thread while the worker runs.
int32_t Impl::credits(int32_t channel) {
    std::lock_guard<std::mutex> guard(queues_[channel].lock);
    return queues_[channel].credits;
}

uint32_t Impl::waiting(int32_t channel) {
    std::lock_guard<std::mutex> guard(queues_[channel].lock);
    return queues_[channel].count;
}

uint32_t Impl::untilReplyTimeout() {
    // An outstanding command's reply is given up on when its time is out,
    // not at the next whole second: the next command waits behind it.
    constexpr uint32_t kIdleMs = 1000;
    std::lock_guard<std::mutex> guard(queues_[kChannelVxcmd].lock);
    if (!vxcmdOutstanding_)
        return kIdleMs;
    const uint32_t elapsed = nowMs() - vxcmdSentAt_;
    // For example, with a 2500 ms timeout and 2000 ms elapsed, the wait is min(1000, 500) = 500
    // ms; once 2500 ms have passed it is 1 ms, so the check runs almost at once.
    return elapsed >= replyTimeoutMs_ ? 1 : std::min(kIdleMs, replyTimeoutMs_ - elapsed);
}

void Impl::checkReplyTimeout() {
    bool expired = false;
    {
        std::lock_guard<std::mutex> guard(queues_[kChannelVxcmd].lock);
        expired = vxcmdOutstanding_ && nowMs() - vxcmdSentAt_ >= replyTimeoutMs_;
        if (expired)
            vxcmdOutstanding_ = false;
    }
    // The credit is restored outside the block because setCredits takes the same non-recursive
    // mutex.
    if (expired) {
        reportProblem("no VXCMD reply within " + std::to_string(replyTimeoutMs_) + " ms; the next command goes out");
        setCredits(kChannelVxcmd, 1);
    }
}

void Impl::step() {
    checkReplyTimeout();
    for (int32_t ch = 0; ch < kChannelCount; ++ch) {
        Queue& q = queues_[ch];
        // Each channel sends at most kUnitsPerRound units per step. Its signal stays set while
        // units and credits remain, so the next wait returns at once and the channel continues.
        for (int i = 0; i < kUnitsPerRound; ++i) {
            PDU unit(0, 0u);
            {
                std::lock_guard<std::mutex> guard(q.lock);
                if (q.count == 0 || q.credits == 0) {
                    // Credits taken away while units waited (a command
                    // complete reporting none) leave nothing to do here: a
                    // signal left set would keep the worker spinning.
                    if (i == 0)
                        wake_.clear(q.signal);
                    break;
                }
                unit = q.units.front();
                q.units.pop_front();
                --q.count;
                // A negative credit count is never decremented, so such a channel never runs out.
                if (q.credits > 0)
                    --q.credits;
                if (q.credits == 0 || q.count == 0)
                    wake_.clear(q.signal);
                // When the single VXCMD credit is spent, the reply clock starts. It stops when any
                // VXCMD unit arrives or when the timeout expires.
                if (ch == kChannelVxcmd && q.credits == 0) {
                    vxcmdOutstanding_ = true;
                    vxcmdSentAt_ = nowMs();
                }
            }
            if (!transport_->send(unit))
                reportProblem("the transport refused a queued unit on channel " + std::to_string(ch));
        }
    }
    // Received units are taken one at a time under collectorLock_. The signal is cleared only when
    // the list is empty, so any units left over wake the worker again.
    for (int i = 0; i < kUnitsPerRound; ++i) {
        PDU unit(0, 0u);
        {
            std::lock_guard<std::mutex> guard(collectorLock_);
            if (collected_.empty()) {
                wake_.clear(collectorSignal_);
                break;
            }
            unit = collected_.front();
            collected_.pop_front();
            if (collected_.empty())
                wake_.clear(collectorSignal_);
        }
        // Credits and SCO state are updated before the provider sees the unit.
        received(unit);
        if (provider_)
            provider_->onPDU(unit);
    }
}

// Runs on the transport's thread. It only appends the unit and wakes the worker; all handling
// happens in step.
void Impl::Collector::onReceive(int32_t channel, const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> guard(owner_.collectorLock_);
    owner_.collected_.emplace_back(channel, bytes, length);
    owner_.wake_.set(owner_.collectorSignal_);
}

void Impl::received(const PDU& unit) {
    switch (unit.channel()) {
    // Every unit arriving on the VXCMD channel counts as the reply to the outstanding command.
    case kChannelVxcmd: {
        {
            std::lock_guard<std::mutex> guard(queues_[kChannelVxcmd].lock);
            vxcmdOutstanding_ = false;
        }
        setCredits(kChannelVxcmd, 1);
        break;
    }
    case kChannelHq: {
        HQ_PDU hq(unit);
        if (hq.type() == HQ_PDU::kTypeRequest) {
            HQ_PDU answer(unit.clone());
            answer.setType(HQ_PDU::kTypeAnswer);
            // The answer is a clone of the request with its type changed, queued on the HQ channel
            // like any client unit.
            send(answer, true);
        }
        break;
    }
    case kChannelHci: hciEvent(unit); break;
    default: break;
    }
}

void Impl::hciEvent(const PDU& unit) {
    const uint32_t scoUnit = sampleSize_ * 1000;
    switch (unit.byteAt(0)) {
    case kEvCommandComplete: {
        HCICommandCompletePDU complete(unit);
        // The chip's reported count replaces the HCI credit outright; a count of zero pauses HCI
        // commands until a later event.
        setCredits(kChannelHci, complete.numberOfCommandPackets());
        if (complete.commandOpcode() == kOpReadVoiceSetting && complete.status() == 0) {
            sampleSize_ = (HCI_READ_VOICE_SETTING_RET_T_PDU(unit).voiceSetting() & 0x20) ? 16 : 8;
        } else if (complete.commandOpcode() == kOpReadBufferSize && complete.status() == 0 && !bufferSizeSeen_) {
            bufferSizeSeen_ = true;
            setCredits(kChannelAcl, HCI_READ_BUFFER_SIZE_RET_T_PDU(unit).totalAclDataPackets());
        }
        break;
    }
    case kEvCommandStatus: {
        HCI_EV_COMMAND_STATUS_T_PDU status(unit);
        setCredits(kChannelHci, status.numberOfCommandPackets());
        // A refused SCO request takes back the bandwidth that send counted as pending.
        if (status.commandOpcode() == kOpAddScoConnection && status.status() != 0) {
            pendingSco_ -= scoUnit;
            tellSco();
        }
        break;
    }
    case kEvNumberCompletedPackets: {
        HCI_EV_NUMBER_COMPLETED_PKTS_T_PDU done(unit);
        // Each handle's completed-packet count is added back as ACL credits.
        for (uint32_t i = 0; i < done.numberOfHandles(); ++i)
            addCredits(kChannelAcl, done.completedPackets(i));
        break;
    }
    case kEvConnectionComplete: {
        HCI_EV_CONN_COMPLETE_T_PDU c(unit);
        if (c.status() == 0 && c.linkType() == HCI_EV_CONN_COMPLETE_T_PDU::kLinkSco) {
            addScoConnection(c.connectionHandle());
            tellSco();
        } else if (c.status() == 0 && c.linkType() == HCI_EV_CONN_COMPLETE_T_PDU::kLinkAcl) {
            aclConnections_.insert(c.connectionHandle());
        } else if (c.status() != 0 && c.linkType() == HCI_EV_CONN_COMPLETE_T_PDU::kLinkSco) {
            pendingSco_ -= scoUnit;
            tellSco();
        }
        break;
    }
    case kEvDisconnectionComplete: {
        HCI_EV_DISCONNECT_COMPLETE_T_PDU d(unit);
        if (d.status() == 0) {
            // A handle missing from the ACL set is treated as an SCO connection.
            if (aclConnections_.erase(d.connectionHandle()) == 0) {
                removeScoConnection(d.connectionHandle());
                tellSco();
            }
        }
        break;
    }
    case kEvSyncConnectionComplete: {
        HCI_EV_SYNC_CONN_COMPLETE_T_PDU s(unit);
        if (s.status() == 0) {
            addScoConnection(s.connectionHandle());
            tellSco();
        } else {
            pendingSco_ -= scoUnit;
        }
        break;
    }
    default: break;
    }
}

// The signal is raised only when there is both a credit and a waiting unit, so the worker is not
// woken for nothing.
void Impl::setCredits(int32_t channel, int32_t credits) {
    Queue& q = queues_[channel];
    std::lock_guard<std::mutex> guard(q.lock);
    q.credits = credits;
    if (q.credits != 0 && q.count > 0)
        wake_.set(q.signal);
}

void Impl::addCredits(int32_t channel, int32_t credits) {
    Queue& q = queues_[channel];
    std::lock_guard<std::mutex> guard(q.lock);
    q.credits += credits;
    if (q.credits != 0 && q.count > 0)
        wake_.set(q.signal);
}

void Impl::tellSco() { transport_->scoBandwidth(activeSco_); }

uint32_t Impl::addScoConnection(uint16_t handle) {
    const uint32_t bandwidth = sampleSize_ * 1000;
    scoConnections_[handle] = bandwidth;
    // If pending equals active, this connection had no send-side request (for example, the peer
    // started it), so pending is raised too. For example, with 16-bit samples and both at 0,
    // pending and active each become 16000. After a request from send, pending is already 16000
    // and only active rises.
    if (pendingSco_ == activeSco_)
        pendingSco_ += bandwidth;
    activeSco_ += bandwidth;
    return activeSco_;
}

uint32_t Impl::removeScoConnection(uint16_t handle) {
    // Handle 0 only lowers pending by one connection's bandwidth. An unknown handle lowers both
    // totals by zero.
    if (handle == 0) {
        pendingSco_ -= sampleSize_ * 1000;
        return activeSco_;
    }
    uint32_t bandwidth = 0;
    auto it = scoConnections_.find(handle);
    if (it != scoConnections_.end()) {
        bandwidth = it->second;
        scoConnections_.erase(it);
    }
    activeSco_ -= bandwidth;
    pendingSco_ -= bandwidth;
    return activeSco_;
}

VeltrixDeviceController_newStyle::VeltrixDeviceController_newStyle(const TransportConfiguration& configuration,
                                                                   CallBackProvider* provider)
    : impl_(std::make_unique<Implementation>(configuration, provider)) {}

VeltrixDeviceController_newStyle::~VeltrixDeviceController_newStyle() = default;

// Returns null when the reference holds no configuration.
std::unique_ptr<VeltrixDeviceController_newStyle> ConfigurationRef::newDeviceController(
    CallBackProvider* provider) const {
    if (!configuration_)
        return nullptr;
    return std::make_unique<VeltrixDeviceController_newStyle>(*configuration_, provider);
}

// Leaves out unchanged when there is no configuration or when the configuration has neither name;
// a wide name is preferred over a narrow one.
void ConfigurationRef::describe(std::wstring& out) const {
    if (!configuration_)
        return;
    const wchar_t* wide = configuration_->wideName();
    if (wide)
        out = wide;
    else if (configuration_->narrowName())
        out = toWide(configuration_->narrowName());
}

}  // namespace hostlink
