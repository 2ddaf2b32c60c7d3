/*
 * Runs a serial link that sends host packets, each prefixed by an indicator byte, alongside fixed
 * control messages made of an 8-byte preamble and a 4-byte body. The two sides use these messages
 * to establish the link (SYNC, SACK, CONF, CACK) and to put each other to sleep and wake each
 * other. H4DSEngine keeps two state machines, establishment and sleep, driven by received
 * messages, timers and the CTS line. The owning thread asks nextBlock for one block at a time and
 * must report each block through blockDone before it gets another. Incoming bytes go through
 * receiveByte, which switches between idle, packet and message-scan modes. H4DSStack runs the
 * engine on a serial thread, and H4DSTransport routes units to the stack by channel.
 */
#include "hostlink/h4ds.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace hostlink {

namespace h4ds {
namespace {
// The bodies, in the order the scanner searches them.
struct Body {
    Code code;
    uint8_t bytes[4];
};
// Each body's first byte differs from every other body's first byte, so receiveByte picks the
// entry from that byte alone and then only checks the rest.
constexpr Body kBodies[] = {
    {kTick, {'t', 'i', 'c', 'k'}},      {kZero, {0, 0, 0, 0}},
    {kWakeUp, {'w', 'u', 0, 0}},        {kIAmAwake, {'i', 'a', 0, 0}},
    {kYouMaySleep, {'y', 'm', 's', 0}}, {kSync, {'s', 'y', 'n', 'c'}},
    {kSack, {'S', 'a', 'c', 'k'}},      {kConf, {'c', 'o', 'n', 'f'}},
    {kCack, {'C', 'a', 'c', 'k'}},
};
}  // namespace

// Builds the 8-byte preamble followed by the body whose code matches; a code with no entry yields
// the preamble alone.
std::vector<uint8_t> message(Code code) {
    std::vector<uint8_t> bytes(kPreamble, kPreamble + 8);
    for (const Body& b : kBodies)
        if (b.code == code)
            bytes.insert(bytes.end(), b.bytes, b.bytes + 4);
    return bytes;
}

std::vector<uint8_t> wakeUpMessage(uint32_t baud, uint32_t wakeUpTime) {
    // The 64-bit product keeps baud * wakeUpTime from wrapping; 921600 * 5000 already exceeds
    // 2^32. For example, baud 115200 and wakeUpTime 50 give 115200 * 50 / 120000 = 48 tick
    // messages, with integer division dropping any remainder.
    const uint64_t ticks = static_cast<uint64_t>(baud) * wakeUpTime / 120000;
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> tick = message(kTick);
    for (uint64_t i = 0; i < ticks; ++i)
        bytes.insert(bytes.end(), tick.begin(), tick.end());
    // The wake-up block is the ticks, then one zero message, then the wake-up message. The
    // constructor computes it once and sendControl resends it whole.
    for (Code c : {kZero, kWakeUp}) {
        const std::vector<uint8_t> m = message(c);
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    return bytes;
}
}  // namespace h4ds

using namespace h4ds;

namespace {
// These values index pending_. sendControl walks the array in this order, so a pending SYNC goes
// before SACK, CONF and CACK.
enum Pending { kPendSync = 0, kPendSack = 1, kPendConf = 2, kPendCack = 3 };
constexpr Code kPendingMessage[4] = {kSync, kSack, kConf, kCack};
}  // namespace

H4DSEngine::H4DSEngine(CallBackInterface* callBacks, uint32_t baud, uint32_t wakeUpTime, bool chipSide,
                       std::function<bool()> cts)
    : callBacks_(callBacks), chipSide_(chipSide), cts_(std::move(cts)), wakeUp_(wakeUpMessage(baud, wakeUpTime)) {
    ctsPoll_.bind(this, &H4DSEngine::ctsPollFired);
    wakeRepeat_.bind(this, &H4DSEngine::wakeRepeatFired);
    settle_.bind(this, &H4DSEngine::settleFired);
    inactivity_.bind(this, &H4DSEngine::inactivityFired);
    syncTimer_.bind(this, &H4DSEngine::syncFired);
    confTimer_.bind(this, &H4DSEngine::confFired);
    // runTimers checks exactly these six timers; each one is bound before the list is built.
    timers_ = {&ctsPoll_, &wakeRepeat_, &settle_, &inactivity_, &syncTimer_, &confTimer_};
    packet_.reserve(260);
    // The Start case sets the wake-repeat, settle, inactivity and CTS-poll periods and clears the
    // activity flags. The two establishment timer periods are set separately, just below.
    sleepEvent(SleepEvent::Start);  // to Asleep
    syncTimer_.setPeriod(250);
    confTimer_.setPeriod(250);
}

H4DSEngine::~H4DSEngine() { finish(); }

// Every entry queued here asks to be notified. sendData takes entries under the same lock from the
// engine thread.
void H4DSEngine::queue(const PDU& unit, uint8_t indicator) {
    CriticalSectionLock guard(lock_);
    queue_.push_back({unit, indicator, true});
}

// Starts establishment by pending a SYNC. Each sync timer expiry in state 0 pends another SYNC and
// restarts the timer, until a SACK moves the machine on.
void H4DSEngine::begin(uint32_t now) {
    now_ = now;
    pend(kPendSync);
    syncTimer_.start(now);
}

uint32_t H4DSEngine::runTimers(uint32_t now) {
    now_ = now;
    return checkTimers(timers_, kTimerLimitMs, now);
}

// --- transmitting -----------------------------------------------------------

bool H4DSEngine::nextBlock(std::vector<uint8_t>& block, uint32_t now) {
    // Only one block may be out at a time: until blockDone clears writePending_, nothing new is
    // handed out. Data is tried before control messages.
    now_ = now;
    if (writePending_)
        return false;
    if (sendData(block))
        return true;
    // This loops because a failed sendControl can raise transmitWanted_ again. For example, asking
    // the sleep machine to wake the peer queues a wake-up, which the next pass sends.
    while (transmitWanted_) {
        transmitWanted_ = false;
        if (sendControl(block))
            return true;
    }
    return false;
}

bool H4DSEngine::sendData(std::vector<uint8_t>& block) {
    Entry entry{PDU(0, 0u), 0, false};
    {
        CriticalSectionLock guard(lock_);
        if (queue_.empty())
            return false;
        // Data waits until establishment has reached state 2, no establishment message is pending,
        // the peer is awake and no sleep message is queued.
        const bool mayGo = establishment_ == 2 && !establishmentPending() && peerAwake() && sleepMessages_.empty();
        if (!mayGo) {
            // Something waits: wake the peer (a unit is queued, so this does
            // not wake a peer that may sleep for nothing).
            if (establishment_ == 2)
                sleepEvent(SleepEvent::SomethingToSend);
            return false;
        }
        entry = queue_.front();
        queue_.pop_front();
    }
    // The block is the indicator byte followed by the unit's bytes.
    block.push_back(entry.indicator);
    block.insert(block.end(), entry.unit.data(), entry.unit.data() + entry.unit.size());
    // The owner hears of it once the block is written, not before.
    notifyOnWrite_ = entry.notify ? 1 : 0;
    writePending_ = true;
    activity_ = true;
    return true;
}

bool H4DSEngine::sendControl(std::vector<uint8_t>& block) {
    bool wrote = false;
    // Sleep messages go first. After each one, transmitWanted_ stays set while sleep or
    // establishment messages remain, so the next nextBlock call carries on.
    if (!sleepMessages_.empty()) {
        const SleepMessage m = sleepMessages_.front();
        sleepMessages_.pop_front();
        if (m == kSendWakeUp)
            block = wakeUp_;
        else
            block = message(m == kSendIa ? kIAmAwake : kYouMaySleep);
        if (!sleepMessages_.empty() || establishmentPending())
            transmitWanted_ = true;
        wrote = true;
    } else if (establishmentPending() && !timerEventsHeld_) {
        if (!peerAwake() || !sleepMessages_.empty()) {
            sleepEvent(SleepEvent::SomethingToSend);
        } else {
            for (int i = 0; i < 4; ++i) {
                if (!pending_[i])
                    continue;
                pending_[i] = false;
                block = message(kPendingMessage[i]);
                break;
            }
            if (establishmentPending())
                transmitWanted_ = true;
            wrote = true;
        }
    }
    // A CTS poll that was deferred because something was waiting restarts here, after the attempt
    // to send that something.
    if (ctsPollDeferred_) {
        ctsPollDeferred_ = false;
        startCtsPoll();
    }
    // Control blocks never notify the owner when they are written.
    if (wrote) {
        notifyOnWrite_ = 0;
        writePending_ = true;
    }
    return wrote;
}

// sent is called only for a data block, with the write's outcome. The flag is then cleared so a
// later control block cannot repeat the call.
void H4DSEngine::blockDone(bool written, uint32_t now) {
    now_ = now;
    writePending_ = false;
    if (notifyOnWrite_)
        callBacks_->sent(written);
    notifyOnWrite_ = 0;
}

// Empties the queue under the lock but calls sent(false) for each entry only after releasing it,
// so the owner's callback never runs while the queue is locked.
void H4DSEngine::finish() {
    std::deque<Entry> left;
    {
        CriticalSectionLock guard(lock_);
        left.swap(queue_);
    }
    for (const Entry& e : left)
        if (e.notify)
            callBacks_->sent(false);
}

// --- machines ---------------------------------------------------------------

bool H4DSEngine::establishmentPending() const { return pending_[0] || pending_[1] || pending_[2] || pending_[3]; }

void H4DSEngine::pend(int which) {
    pending_[which] = true;
    transmitWanted_ = true;
}

void H4DSEngine::queueSleepMessage(SleepMessage m) {
    sleepMessages_.push_back(m);
    transmitWanted_ = true;
}

// Starts a wake-up round: one wake-up is queued, the repeat timer runs, and attempts_ counts this
// wake-up as the first.
void H4DSEngine::sendWakeUpMessage() {
    queueSleepMessage(kSendWakeUp);
    wakeRepeat_.start(now_);
    attempts_ = 1;
    sleep_ = SleepState::WakingThePeer;
}

void H4DSEngine::ctsPollOff() {
    ctsPollActive_ = false;
    ctsPoll_.stop();
}

void H4DSEngine::startCtsPoll() {
    ctsPollActive_ = true;
    ctsCount_ = 0;
    ctsPoll_.start(now_);
}

// Counts consecutive polls in which no block is being written and CTS reads true; any other
// reading restarts the count. With the 20 ms period set at Start, three in a row take about 60 ms.
// After the third, polling stops. If nothing waits to be sent, the sleep machine hears CtsQuiet;
// otherwise the poll is deferred until sendControl runs.
void H4DSEngine::ctsPollFired() {
    if (!ctsPollActive_)
        return;
    if (!writePending_ && cts_ && cts_()) {
        if (++ctsCount_ >= 3) {
            ctsPollOff();
            if (!transmitWanted_ && sleepMessages_.empty() && !establishmentPending())
                sleepEvent(SleepEvent::CtsQuiet);
            else
                ctsPollDeferred_ = true;
            return;
        }
    } else {
        ctsCount_ = 0;
    }
    ctsPoll_.start(now_);
}

// While the peer is unresponsive, the expiry is only remembered. It is replayed when bytes arrive
// from the peer.
void H4DSEngine::syncFired() {
    if (timerEventsHeld_)
        syncHeld_ = true;
    else
        establishmentEvent(5);
}

void H4DSEngine::confFired() {
    if (timerEventsHeld_)
        confHeld_ = true;
    else
        establishmentEvent(6);
}

// Events 1 to 4 are a received SYNC, SACK, CONF and CACK; events 5 and 6 are the sync and conf
// timers. State 0 answers SYNC with SACK and moves to state 1 on SACK, sending CONF. State 1 moves
// to state 2 on CACK. In state 2 a fresh SYNC means the peer restarted, and the link goes to state
// 3, where every event is ignored.
void H4DSEngine::establishmentEvent(int e) {
    switch (establishment_.load()) {
    case 0:
        if (e == 1) {
            pend(kPendSack);
        } else if (e == 2) {
            pend(kPendConf);
            confTimer_.start(now_);
            establishment_ = 1;
        } else if (e == 5) {
            pend(kPendSync);
            syncTimer_.start(now_);
        }
        break;
    case 1:
        if (e == 1)
            pend(kPendSack);
        else if (e == 3)
            pend(kPendCack);
        else if (e == 4)
            establishment_ = 2;
        else if (e == 6) {
            pend(kPendConf);
            confTimer_.start(now_);
        }
        break;
    case 2:
        if (e == 1) {
            callBacks_->report(kReportPeerRestarted);
            establishment_ = 3;
            callBacks_->report(kReportTrouble);
        } else if (e == 3) {
            pend(kPendCack);
        }
        break;
    default: break;  // the link is dead
    }
}

// This is the sleep machine. Outgoing data wakes the peer from Asleep, GoingToSleep or
// WeOfferedSleep, and a received wake-up is answered with I-am-awake. From Awake, a full
// inactivity period with no activity offers sleep. Once both sides have offered, GoingToSleep ends
// in Asleep on the settle timer or when CTS stays quiet.
void H4DSEngine::sleepEvent(SleepEvent e) {
    using E = SleepEvent;
    switch (sleep_) {
    case SleepState::Start:
        wakeRepeat_.setPeriod(250);
        settle_.setPeriod(20);
        inactivity_.setPeriod(50);
        ctsPoll_.setPeriod(20);
        ctsPollActive_ = false;
        activity_ = ctsPollDeferred_ = unresponsive_ = false;
        sleep_ = SleepState::Asleep;
        break;
    case SleepState::GoingToSleep:
        // Stops the CTS poll and the settle timer before waking, so neither can later report the
        // link as quiet.
        if (e == E::SomethingToSend || e == E::WakeUpReceived) {
            ctsPollOff();
            settle_.stop();
            sendWakeUpMessage();
            if (e == E::WakeUpReceived)
                queueSleepMessage(kSendIa);
        } else if (e == E::SettleTimer) {
            ctsPollOff();
            sleep_ = SleepState::Asleep;
        } else if (e == E::CtsQuiet) {
            settle_.stop();
            sleep_ = SleepState::Asleep;
        }
        break;
    case SleepState::Asleep:
        if (e == E::SomethingToSend || e == E::WakeUpReceived) {
            sendWakeUpMessage();
            if (e == E::WakeUpReceived)
                queueSleepMessage(kSendIa);
        }
        break;
    case SleepState::WakingThePeer:
        if (e == E::IAmAwakeReceived) {
            wakeRepeat_.stop();
            activity_ = false;
            inactivity_.start(now_);
            sleep_ = SleepState::Awake;
            // Establishment messages held for the peer's waking go now, not
            // at their next timer.
            if (establishmentPending())
                transmitWanted_ = true;
        } else if (e == E::WakeUpReceived) {
            queueSleepMessage(kSendIa);
        } else if (e == E::WakeUpRepeatTimer) {
            // attempts_ started at 1 with the first wake-up, so kWakeUpAttempts counts every
            // wake-up sent in this round. Once the attempts are spent, timer-driven establishment
            // is held until the peer sends something.
            if (attempts_ < kWakeUpAttempts) {
                queueSleepMessage(kSendWakeUp);
                wakeRepeat_.start(now_);
                ++attempts_;
            } else {
                unresponsive_ = true;
                timerEventsHeld_ = true;
                sleep_ = SleepState::PeerUnresponsive;
            }
        }
        break;
    case SleepState::PeerUnresponsive:
        // received() raises this event for the first bytes from the peer. Held timer events are
        // replayed before a fresh wake-up round starts.
        if (e == E::BytesFromUnresponsivePeer) {
            timerEventsHeld_ = false;
            if (syncHeld_) {
                syncHeld_ = false;
                establishmentEvent(5);
            }
            if (confHeld_) {
                confHeld_ = false;
                establishmentEvent(6);
            }
            sendWakeUpMessage();
        }
        break;
    case SleepState::Awake:
        if (e == E::WakeUpReceived) {
            queueSleepMessage(kSendIa);
            inactivity_.start(now_);
        } else if (e == E::YouMaySleepReceived) {
            sleep_ = SleepState::PeerOfferedSleep;
        } else if (e == E::InactivityTimer) {
            // Any activity during the last period buys one more period; only a fully idle period
            // leads to a sleep offer.
            if (activity_) {
                activity_ = false;
                inactivity_.start(now_);
            } else {
                queueSleepMessage(kSendYms);
                sleep_ = SleepState::WeOfferedSleep;
            }
        }
        break;
    case SleepState::WeOfferedSleep:
        if (e == E::SomethingToSend || e == E::WakeUpReceived) {
            sendWakeUpMessage();
            if (e == E::WakeUpReceived)
                queueSleepMessage(kSendIa);
        } else if (e == E::YouMaySleepReceived) {
            // Both sides have now offered sleep. CTS is polled and the settle timer runs, and
            // whichever finishes first moves the machine to Asleep.
            startCtsPoll();
            settle_.start(now_);
            sleep_ = SleepState::GoingToSleep;
        }
        break;
    case SleepState::PeerOfferedSleep:
        if (e == E::WakeUpReceived) {
            queueSleepMessage(kSendIa);
            inactivity_.start(now_);
            sleep_ = SleepState::Awake;
        } else if (e == E::InactivityTimer) {
            if (activity_) {
                activity_ = false;
                inactivity_.start(now_);
            } else {
                // The peer offered sleep earlier and this side has now been idle for a full
                // period, so it answers with you-may-sleep and starts going to sleep.
                startCtsPoll();
                settle_.start(now_);
                sleep_ = SleepState::GoingToSleep;
                queueSleepMessage(kSendYms);
            }
        }
        break;
    }
}

// --- receiving ----------------------------------------------------------------

bool H4DSEngine::peerListening() const {
    // The peer counts as listening only in these three states; received data and trouble reports
    // depend on it.
    return sleep_ == SleepState::WakingThePeer || sleep_ == SleepState::Awake || sleep_ == SleepState::WeOfferedSleep;
}

// Packets are accepted in establishment state 1 as well as state 2, while trouble is reported only
// in state 2.
bool H4DSEngine::acceptsData() const { return peerListening() && (establishment_ == 1 || establishment_ == 2); }

bool H4DSEngine::reportsTrouble() const { return peerListening() && establishment_ == 2; }

// Asks for exactly the bytes that finish the current part: the rest of the header, then, once
// total_ is known, the rest of the packet, or else the rest of a control message. When idle it
// asks for one byte, so the next indicator or preamble byte is seen on its own. For example, with
// headerLength_ 3 and one byte held, it asks for 2.
uint32_t H4DSEngine::readSize() const {
    uint32_t size = 1;
    if (mode_ == 1)
        size = packet_.size() < headerLength_ ? headerLength_ - static_cast<uint32_t>(packet_.size())
                                              : total_ - static_cast<uint32_t>(packet_.size());
    else if (mode_ == 2)
        size = kMessageSize - scanned_;
    return std::clamp<uint32_t>(size, 1, 1024);
}

void H4DSEngine::received(const uint8_t* bytes, uint32_t count, uint32_t now) {
    now_ = now;
    // The first bytes after the peer stopped answering reach the sleep machine before any byte is
    // parsed. This way its held timer events and a new wake-up round come first.
    if (unresponsive_ && count) {
        unresponsive_ = false;
        sleepEvent(SleepEvent::BytesFromUnresponsivePeer);
    }
    for (uint32_t i = 0; i < count; ++i)
        receiveByte(bytes[i]);
}

void H4DSEngine::receiveByte(uint8_t b) {
    // In packet mode, the header's last byte fixes total_ from the payload length h4PayloadLength
    // returns. A zero-length payload therefore completes on that same byte.
    if (mode_ == 1) {
        packet_.push_back(b);
        if (packet_.size() == headerLength_)
            total_ = headerLength_ + h4PayloadLength(indicator_, packet_.data());
        if (packet_.size() >= headerLength_ && packet_.size() == total_) {
            // ACL and SCO indicators keep their own channels; any other indicator is delivered as
            // HCI.
            const int32_t channel = indicator_ == kH4Acl   ? kChannelAcl
                                    : indicator_ == kH4Sco ? kChannelSco
                                                           : kChannelHci;
            callBacks_->received(PDU(channel, packet_.data(), total_));
            packet_.clear();
            mode_ = 0;
        }
        return;
    }
    if (mode_ == 2) {
        bool match;
        // In scan mode, the first 8 bytes must match the preamble, the ninth byte picks the body
        // by its first byte, and every later byte must match that body.
        if (scanned_ < 8) {
            match = b == kPreamble[scanned_];
        } else if (scanned_ == 8) {
            entry_ = -1;
            for (int k = 0; k < 9 && entry_ < 0; ++k)
                if (kBodies[k].bytes[0] == b)
                    entry_ = k;
            match = entry_ >= 0;
        } else {
            match = b == kBodies[entry_].bytes[scanned_ - 8];
        }
        // On a mismatch, the partial message is dropped and counts as activity. The byte is then
        // parsed again in idle mode, which does not recurse any further.
        if (!match) {
            mode_ = 0;
            activity_ = true;
            if (reportsTrouble())
                callBacks_->report(kReportTrouble);
            receiveByte(b);  // the offending byte may start something
            return;
        }
        if (++scanned_ == kMessageSize) {
            mode_ = 0;
            messageComplete(kBodies[entry_].code);
        }
        return;
    }
    // An indicator byte starts a packet only while data is accepted; otherwise it is dropped
    // without a trouble report.
    if (h4HeaderLength(b, chipSide_) != 0) {
        if (acceptsData()) {
            indicator_ = b;
            headerLength_ = h4HeaderLength(b, chipSide_);
            total_ = 0;
            packet_.clear();
            mode_ = 1;
        }
        return;
    }
    if (b == kPreamble[0]) {
        mode_ = 2;
        scanned_ = 1;
        entry_ = -1;
        return;
    }
    // Any other byte outside a packet or message is treated as noise.
    if (reportsTrouble())
        callBacks_->report(kReportTrouble);
}

// Ticks and zeros never count as activity, and neither does a you-may-sleep. Marking a
// you-may-sleep as activity would make the next inactivity expiry only restart the timer, instead
// of letting this side go to sleep.
void H4DSEngine::messageComplete(Code code) {
    switch (code) {
    case kTick:
    case kZero: return;
    case kWakeUp: sleepEvent(SleepEvent::WakeUpReceived); break;
    case kIAmAwake: sleepEvent(SleepEvent::IAmAwakeReceived); break;
    case kYouMaySleep: sleepEvent(SleepEvent::YouMaySleepReceived); return;
    case kSync: establishmentEvent(1); break;
    case kSack: establishmentEvent(2); break;
    case kConf: establishmentEvent(3); break;
    case kCack: establishmentEvent(4); break;
    default: return;
    }
    activity_ = true;
}

// --- stack, configuration and transport -----------------------------------------

H4DSStack::H4DSStack(UARTAbstraction* port, H4DSEngine::CallBackInterface* callBacks, uint32_t wakeUpTime)
    : SerialStackThread(port, nullptr, "H4DSStack", true), callBacks_(callBacks) {
    UARTAbstraction* p = &this->port();
    // The engine runs on the host side (chipSide is false) and reads CTS through the port pointer
    // captured here.
    engine_ = std::make_unique<H4DSEngine>(callBacks, p->baudRate(), wakeUpTime, false, [p] { return p->getCTS(); });
    setEngine(engine_.get());
}

// Stops the thread before the engine it drives is destroyed along with engine_.
H4DSStack::~H4DSStack() {
    requestStop();
    waitForExit(0);
}

// Polls every 100 ms. State 1 already counts as linked, even though sendData holds data until
// state 2; a zero timeout checks only once.
bool H4DSStack::waitForLink(uint32_t milliseconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const uint32_t state = engine_->establishment();
        if (isRunning() && (state == 1 || state == 2))
            return true;
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A refused unit is still reported through sent(false), the same way finish reports units it
// drops.
bool H4DSStack::send(const PDU& unit, uint8_t indicator) {
    if (finished() || !isRunning()) {
        callBacks_->sent(false);
        return false;
    }
    engine_->queue(unit, indicator);
    // Wakes the port so the thread asks nextBlock for the new unit.
    port().wake();
    return true;
}

VeltrixTransportImplementation* H4DSConfiguration::createTransport(VeltrixTransportCallBack* receiver,
                                                                   VeltrixTransportFailure* failure) const {
    return new H4DSTransport(*this, receiver, failure);
}

H4DSTransport::H4DSTransport(const H4DSConfiguration& configuration, VeltrixTransportCallBack* receiver,
                             VeltrixTransportFailure* failure)
    : VeltrixTransportImplementation("H4DSTransport", receiver, failure, configuration.tunnel()) {
    // This transport receives the engine's callbacks.
    H4DSEngine::CallBackInterface* callBacks = this;
    stack_.reset(new H4DSStack(configuration.port().createUART(), callBacks, configuration.wakeUpTime()));
}

H4DSTransport::~H4DSTransport() { stack_.reset(); }

bool H4DSTransport::start() { return stack_->start(); }
bool H4DSTransport::waitForLink(uint32_t milliseconds) { return stack_->waitForLink(milliseconds); }
void H4DSTransport::stop() { stack_->requestStop(); }

bool H4DSTransport::send(const PDU& unit) {
    switch (unit.channel()) {
    case kChannelHci: return stack_->sendCommand(unit);
    case kChannelAcl: return stack_->sendACL(unit);
    case kChannelSco: return stack_->sendSCO(unit);
    default: return tunnelSend(unit);
    }
}

void H4DSTransport::setWatcher(UARTWatcher* watcher) { stack_->setWatcher(watcher); }

// Only written units are signalled; a failed write ends here without any signal.
void H4DSTransport::sent(bool written) {
    if (written)
        signalSent();
}

// Fails if the answers give no port; the configuration's other arguments are fixed.
bool makeH4DSConfiguration(const std::vector<std::string>& answers, TransportConfigurationRef& out) {
    UARTConfiguration port;
    if (!portFromAnswers(answers, BaseH4Configuration::serialSettings(0), port))
        return false;
    out.assign(new H4DSConfiguration(port, true, 10));
    return true;
}

}  // namespace hostlink
