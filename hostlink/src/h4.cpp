/*
 * Frames and unframes H4 packets, where each packet is one indicator byte, a header whose length
 * depends on the indicator and on which side is receiving, and a payload whose length is given in
 * the header. H4Engine parses received bytes in stages (indicator, header, payload) and passes
 * each complete packet to the handler for its indicator. For sending, it keeps a locked queue and
 * hands out one block (indicator plus bytes) at a time, completing and deleting that entry's
 * completion record when blockDone reports the write. H4Stack runs the engine on a serial thread,
 * and H4Transport maps the HCI, ACL and SCO channels onto it, sending other channels through the
 * tunnel.
 */
#include "hostlink/h4.h"

#include "hostlink/problems.h"

#include <algorithm>

namespace hostlink {

// A zero length marks an indicator that this side does not accept: commands only reach the chip
// side and events only reach the host side.
uint32_t h4HeaderLength(uint8_t indicator, bool chipSide) {
    switch (indicator) {
    case kH4Command: return chipSide ? 3 : 0;
    case kH4Acl: return 4;
    case kH4Sco: return 3;
    case kH4Event: return chipSide ? 0 : 2;
    default: return 0;
    }
}

uint32_t h4PayloadLength(uint8_t indicator, const uint8_t* header) {
    switch (indicator) {
    case kH4Command:
    case kH4Sco: return header[2];
    // The ACL length is little-endian in header bytes 2 and 3. For example, 0x10 and 0x01 give
    // 272, so the whole packet is 276 bytes.
    case kH4Acl: return static_cast<uint32_t>(header[2] | (header[3] << 8));
    case kH4Event: return header[1];
    default: return 0;
    }
}

// --- the engine -----------------------------------------------------------

H4Engine::H4Engine(bool chipSide) : chipSide_(chipSide) {}

H4Engine::~H4Engine() { finish(); }

// The bytes are not copied, so they must stay valid until the entry's completion is called.
void H4Engine::queue(uint8_t indicator, const uint8_t* bytes, uint32_t length, H4Completion* completion) {
    CriticalSectionLock guard(lock_);
    queue_.push_back({indicator, bytes, length, completion});
}

// Indicators of 5 or more are ignored.
void H4Engine::setHandler(uint8_t indicator, Handler handler, void* user) {
    if (indicator < 5)
        handlers_[indicator] = {handler, user};
}

bool H4Engine::hasQueued() const {
    CriticalSectionLock guard(lock_);
    return !queue_.empty();
}

uint32_t H4Engine::readSize() const {
    switch (stage_) {
    // In stage 2, the read size is the number of header bytes still missing.
    case 2: return headerLength_ - static_cast<uint32_t>(packet_.size());
    case 3:
        // The first read fills the packet's first 256 bytes, header included;
        // later ones take up to 256 more each.
        if (packet_.size() == headerLength_)
            return std::min(total_, kReadChunk) - headerLength_;
        return std::min(kReadChunk, total_ - static_cast<uint32_t>(packet_.size()));
    // Stage 0 reads one byte at a time, since only the indicator is wanted.
    default: return 1;
    }
}

// A run of bad bytes is reported once; the flag is reset when a valid indicator arrives.
void H4Engine::lostSync() {
    if (syncLostReported_)
        return;
    syncLostReported_ = true;
    if (syncLost_.hook)
        syncLost_.hook(syncLost_.user);
    else
        reportMessage(kSyncLostText);
}

void H4Engine::received(const uint8_t* bytes, uint32_t count, uint32_t) {
    uint32_t i = 0;
    while (i < count) {
        // Stage 0 expects an indicator, stage 2 gathers the header and stage 3 gathers the
        // payload. Packets may be split across calls, and several may arrive in one call.
        if (stage_ == 0) {
            indicator_ = bytes[i++];
            headerLength_ = h4HeaderLength(indicator_, chipSide_);
            if (headerLength_ == 0) {
                lostSync();  // hunt byte by byte for the next indicator
                continue;
            }
            syncLostReported_ = false;
            packet_.clear();
            stage_ = 2;
            continue;
        }
        if (stage_ == 2) {
            packet_.push_back(bytes[i++]);
            if (packet_.size() < headerLength_)
                continue;
            // With a zero-length payload, total_ equals the header length, and the check below
            // delivers the packet right away.
            total_ = headerLength_ + h4PayloadLength(indicator_, packet_.data());
            packet_.reserve(total_);
            stage_ = 3;
        } else {
            const uint32_t take = std::min(count - i, total_ - static_cast<uint32_t>(packet_.size()));
            packet_.insert(packet_.end(), bytes + i, bytes + i + take);
            i += take;
        }
        // The handler sees the packet without its indicator byte. The buffer is cleared right
        // after the call, so a handler that keeps the bytes must copy them.
        if (packet_.size() == total_) {
            const Slot& slot = handlers_[indicator_];
            if (slot.handler)
                slot.handler(packet_.data(), total_, slot.user);
            packet_.clear();
            stage_ = 0;
        }
    }
}

bool H4Engine::nextBlock(std::vector<uint8_t>& block, uint32_t) {
    CriticalSectionLock guard(lock_);
    if (inFlight_ || queue_.empty())
        return false;
    // The entry stays at the queue's front until blockDone, so only one block is ever in flight.
    // The block is appended to, not cleared.
    const Entry& e = queue_.front();
    block.push_back(e.indicator);
    block.insert(block.end(), e.bytes, e.bytes + e.length);
    inFlight_ = true;
    return true;
}

void H4Engine::blockDone(bool written, uint32_t) {
    Entry entry;
    {
        CriticalSectionLock guard(lock_);
        // A completion report with nothing in flight is ignored.
        if (!inFlight_ || queue_.empty())
            return;
        inFlight_ = false;
        entry = queue_.front();
        queue_.pop_front();
    }
    // The callback runs outside the lock, and the engine then deletes the completion record, so
    // the record must be heap-allocated and handed over.
    if (entry.completion) {
        if (entry.completion->function)
            entry.completion->function(written, entry.completion->user);
        delete entry.completion;
    }
}

// Every queued entry, including the one in flight, is completed with false; then the parser is
// reset to hunt for an indicator.
void H4Engine::finish() {
    std::deque<Entry> left;
    {
        CriticalSectionLock guard(lock_);
        left.swap(queue_);
        inFlight_ = false;
    }
    for (Entry& e : left) {
        if (e.completion) {
            if (e.completion->function)
                e.completion->function(false, e.completion->user);
            delete e.completion;
        }
    }
    stage_ = 0;
    packet_.clear();
}

// --- the stack ------------------------------------------------------------

H4Stack::H4Stack(UARTAbstraction* port) : SerialStackThread(port, &engine_, "H4Stack", false) {}

// The thread is stopped and awaited before the members it uses are destroyed.
H4Stack::~H4Stack() {
    requestStop();
    waitForExit(0);
}

// Waking the port lets the stack thread pick up the new block without waiting for its own timeout.
void H4Stack::queue(uint8_t indicator, const uint8_t* bytes, uint32_t length, H4Completion* completion) {
    engine_.queue(indicator, bytes, length, completion);
    port().wake();
}

void H4Stack::sendCommand(const uint8_t* bytes, uint16_t length, H4Completion* completion) {
    queue(kH4Command, bytes, length, completion);
}
void H4Stack::sendACL(const uint8_t* bytes, uint32_t length, H4Completion* completion) {
    queue(kH4Acl, bytes, length, completion);
}
void H4Stack::sendSCO(const uint8_t* bytes, uint16_t length, H4Completion* completion) {
    queue(kH4Sco, bytes, length, completion);
}

// --- the transport ----------------------------------------------------------

VeltrixTransportImplementation* H4Configuration::createTransport(VeltrixTransportCallBack* receiver,
                                                                 VeltrixTransportFailure* failure) const {
    return new H4Transport(*this, receiver, failure);
}

// Holds its own PDU, so the bytes handed to the engine stay valid until the write completes and
// the engine deletes the record.
struct H4Transport::Sent : H4Completion {
    Sent(H4Transport* t, const PDU& u) : H4Completion(H4Transport::sent, t), unit(u) {}
    PDU unit;
};

H4Transport::H4Transport(const BaseH4Configuration& configuration, VeltrixTransportCallBack* receiver,
                         VeltrixTransportFailure* failure)
    : VeltrixTransportImplementation("H4Transport", receiver, failure, configuration.tunnel()),
      routes_{{this, kChannelHci}, {this, kChannelAcl}, {this, kChannelSco}},
      stack_(std::make_unique<H4Stack>(configuration.port().createUART())) {
    // Commands and events share route 0, so both are delivered on the HCI channel.
    stack_->setCommandHandler(&routes_[0], received);
    stack_->setEventHandler(&routes_[0], received);
    stack_->setACLHandler(&routes_[1], received);
    stack_->setSCOHandler(&routes_[2], received);
}

H4Transport::~H4Transport() { stack_.reset(); }

bool H4Transport::start() {
    if (!stack_->start())
        return false;
    stack_->setSyncLostHook(syncLost, this);
    stack_->setSecondHook(secondHook, this);
    return true;
}

// H4 has no link establishment, so the link counts as up while the stack thread runs, and the
// timeout is not used.
bool H4Transport::waitForLink(uint32_t) { return stack_->isRunning(); }

void H4Transport::stop() { stack_->requestStop(); }

bool H4Transport::send(const PDU& unit) {
    const int32_t channel = unit.channel();
    if (channel != kChannelHci && channel != kChannelAcl && channel != kChannelSco)
        return tunnelSend(unit);
    // HCI and SCO lengths are narrowed to 16 bits below, so longer units are refused rather than
    // cut short. ACL passes its full length.
    if (channel != kChannelAcl && unit.size() > 0xFFFF) {
        reportProblem("H4Transport: a " + std::to_string(unit.size()) + "-byte unit on channel " +
                      std::to_string(channel) + " is longer than its packet carries; not sent");
        return false;
    }
    auto* record = new Sent(this, unit);
    const uint8_t* bytes = record->unit.data();
    if (channel == kChannelHci)
        stack_->sendCommand(bytes, static_cast<uint16_t>(unit.size()), record);
    else if (channel == kChannelAcl)
        stack_->sendACL(bytes, unit.size(), record);
    else
        stack_->sendSCO(bytes, static_cast<uint16_t>(unit.size()), record);
    return true;
}

void H4Transport::setWatcher(UARTWatcher* watcher) { stack_->setWatcher(watcher); }

void H4Transport::received(const uint8_t* bytes, uint32_t length, void* user) {
    auto* route = static_cast<Route*>(user);
    route->transport->deliver(route->channel, bytes, length);
}

// Only a completed write signals; a failed or cancelled one is dropped silently.
void H4Transport::sent(bool ok, void* user) {
    if (ok)
        static_cast<H4Transport*>(user)->signalSent();
}

void H4Transport::syncLost(void* user) { static_cast<H4Transport*>(user)->fail(kFailureSyncLost); }
void H4Transport::secondHook(void* user) { static_cast<H4Transport*>(user)->fail(kFailureUnused); }

// Builds the port from the answers, using the base H4 serial settings as the defaults. On failure,
// out is left untouched.
bool makeH4Configuration(const std::vector<std::string>& answers, TransportConfigurationRef& out) {
    UARTConfiguration port;
    if (!portFromAnswers(answers, BaseH4Configuration::serialSettings(0), port))
        return false;
    out.assign(new H4Configuration(port, true));
    return true;
}

}  // namespace hostlink
