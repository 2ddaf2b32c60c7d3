/*
 * Implements a reliable serial link whose frames are a 4-byte checksummed header, an optional
 * payload and an optional CRC, all escaped and enclosed in delimiters. H5Engine frames outgoing
 * units and keeps a go-back window of reliable units with 3-bit sequence numbers. It also decodes
 * incoming bytes into frames and delivers them by packet type. H5LinkEngine supplies the
 * link-control side: the sync, config and sleep/wake handshake. The H5Stack thread calls
 * nextBlock, then blockDone, plus received, while other threads queue units under lock_.
 */
#include "hostlink/h5.h"

#include "hostlink/vxsp.h"

#include <algorithm>
#include <chrono>

namespace hostlink {

namespace h5 {

// Indexed by Message, with entry 0 unused. Each message is its row's two bytes; a config message
// or config response adds a third byte.
const uint8_t kMessageBytes[8][2] = {
    {0, 0}, {0x01, 0x7E}, {0x02, 0x7D}, {0x03, 0xFC}, {0x04, 0x7B}, {0x05, 0xFA}, {0x06, 0xF9}, {0x07, 0x78},
};

// A config response is recognised only at length 3 and every other message only at length 2. This
// is why linkControlReceived may read the third byte of a config response.
Message recognise(const uint8_t* bytes, uint32_t length) {
    if (length == 3)
        return bytes[0] == kMessageBytes[kConfigResponse][0] && bytes[1] == kMessageBytes[kConfigResponse][1]
                   ? kConfigResponse
                   : kNone;
    if (length != 2)
        return kNone;
    for (Message m : {kSync, kSyncResponse, kConfig, kWakeup, kWoken, kSleep})
        if (bytes[0] == kMessageBytes[m][0] && bytes[1] == kMessageBytes[m][1])
            return m;
    return kNone;
}

// Header layout: bit 7 marks a reliable frame, bit 6 a CRC, bits 5-3 the acknowledgement and bits
// 2-0 the sequence (reliable frames only). The type sits in the low nibble of byte 1, and the
// 12-bit length is split between byte 1's high nibble and byte 2. Byte 3 makes all four bytes sum
// to 0xFF: for example, 0x80, 0x12, 0x00 sum to 0x92, giving 0x6D.
void makeHeader(uint8_t header[4], bool reliable, uint32_t sequence, uint32_t acknowledgement, bool crc, uint8_t type,
                uint32_t length) {
    header[0] = static_cast<uint8_t>((reliable ? 0x80 : 0) | (crc ? 0x40 : 0) | ((acknowledgement & 7) << 3) |
                                     (reliable ? (sequence & 7) : 0));
    header[1] = static_cast<uint8_t>((type & 0x0F) | ((length & 0x0F) << 4));
    header[2] = static_cast<uint8_t>(length >> 4);
    header[3] = static_cast<uint8_t>(~(header[0] + header[1] + header[2]));
}

namespace {
// Each delimiter or escape byte becomes the escape byte plus a substitute, so neither appears
// inside a frame; decode reverses this.
void putEscaped(std::vector<uint8_t>& out, uint8_t byte) {
    if (byte == kDelimiter) {
        out.push_back(kEscape);
        out.push_back(0xDC);
    } else if (byte == kEscape) {
        out.push_back(kEscape);
        out.push_back(0xDD);
    } else {
        out.push_back(byte);
    }
}

// The CRC is chained: frame passes the header's CRC as the start value for the payload, giving one
// CRC over both, which matches frameEnded's single pass.
uint16_t crcOver(const uint8_t* bytes, size_t count, uint16_t crc = 0xFFFF) {
    for (size_t i = 0; i < count; ++i)
        crc = vxsp_crc_update(crc, bytes[i]);
    return crc;
}
}  // namespace

std::vector<uint8_t> frame(const uint8_t header[4], const uint8_t* payload, uint32_t length) {
    std::vector<uint8_t> out;
    // Worst case: every header, payload and CRC byte doubled by escaping, plus the two delimiters.
    out.reserve(2 * (length + 6) + 2);
    out.push_back(kDelimiter);
    for (int i = 0; i < 4; ++i)
        putEscaped(out, header[i]);
    for (uint32_t i = 0; i < length; ++i)
        putEscaped(out, payload[i]);
    // The CRC covers the unescaped header and payload and is escaped the same way they are.
    if (header[0] & 0x40) {
        uint8_t crc[2];
        vxsp_crc_bytes(crcOver(payload, length, crcOver(header, 4)), crc);
        putEscaped(out, crc[0]);
        putEscaped(out, crc[1]);
    }
    out.push_back(kDelimiter);
    return out;
}

}  // namespace h5

using namespace h5;

// --- framing and window -------------------------------------------------------

H5Engine::H5Engine(CallBackInterface* callBacks, uint32_t retransmitMs, uint32_t windowSize)
    : callBacks_(callBacks), window_(std::clamp<uint32_t>(windowSize, 1, 7)) {
    // The retransmit timer is the only timer this class creates itself; the link engine adds its
    // own timers through addTimer.
    retransmitTimer_.bind(this, &H5Engine::retransmit);
    retransmitTimer_.setPeriod(retransmitMs);
    timers_.push_back(&retransmitTimer_);
    frame_.reserve(kMaxFrame);
}

H5Engine::~H5Engine() { finish(); }

// Refuses a unit when the link is down, when the unit is empty or too large, or when it uses
// channel 0 or 1; if why is given, it names the unit and the reason. SCO units go to the
// unreliable queue and every other accepted unit to the reliable one.
bool H5Engine::queue(const PDU& unit, std::string* why) {
    const char* reason = nullptr;
    if (!linkActive())
        reason = "the link is not active";
    else if (unit.size() == 0 || unit.size() > kMaxPayload)
        reason = "a unit must hold 1 to 4095 bytes";
    else if (unit.channel() == 0 || unit.channel() == 1)
        reason = "channels 0 and 1 belong to the link itself";
    if (reason) {
        if (why)
            *why = std::string(reason) + "; a " + std::to_string(unit.size()) + "-byte unit on channel " +
                   std::to_string(unit.channel()) + " was not sent";
        return false;
    }
    CriticalSectionLock guard(lock_);
    (unit.channel() == kChannelSco ? unreliable_ : reliable_).push_back(unit);
    return true;
}

bool H5Engine::linkActive() const {
    CriticalSectionLock guard(lock_);
    return active_;
}

size_t H5Engine::backlog() const {
    CriticalSectionLock guard(lock_);
    return reliable_.size() + unacknowledged_.size() + unreliable_.size();
}

void H5Engine::setActive(bool active) {
    CriticalSectionLock guard(lock_);
    active_ = active;
}

void H5Engine::setConfiguration(bool crc, uint32_t window) {
    crcOnData_ = crc;
    // The window is held to 1..7. With 3-bit sequence numbers, 8 outstanding units would make
    // releaseAcknowledged unable to tell a full window from an empty one.
    window_ = std::clamp<uint32_t>(window, 1, 7);
}

// Forgets the window and both sequence counters. Units still waiting in reliable_ stay queued and
// go out starting from sequence 0.
void H5Engine::resetSequences() {
    CriticalSectionLock guard(lock_);
    oldest_ = unackedCount_ = nextSequence_ = 0;
    expected_ = lastAck_ = 0;
    ackPending_ = false;
    retries_ = 0;
    unacknowledged_.clear();
    retransmitTimer_.stop();
}

uint32_t H5Engine::runTimers(uint32_t now) {
    now_ = now;
    return checkTimers(timers_, kTimerLimitMs, now);
}

void H5Engine::retransmit() {
    CriticalSectionLock guard(lock_);
    if (unacknowledged_.empty())
        return;
    // After kRetryLimit retransmissions without progress, every queued and unacknowledged unit is
    // dropped and the link restarts through linkFailed. retries_ is cleared whenever an
    // acknowledgement frees a unit.
    if (++retries_ > kRetryLimit) {
        const size_t lost = unacknowledged_.size() + reliable_.size() + unreliable_.size();
        reportProblem("H5: no acknowledgement after " + std::to_string(kRetryLimit) + " retransmissions; " +
                      std::to_string(lost) + " units thrown away and the link started again");
        reliable_.clear();
        unreliable_.clear();
        resent_ = 0;
        resetSequences();
        linkFailed();
        callBacks_->report(kReportRetryLimit);
        return;
    }
    // Go back: everything unacknowledged goes again, in its order.
    reliable_.insert(reliable_.begin(), unacknowledged_.begin(), unacknowledged_.end());
    // resent_ counts the units at the front of reliable_ that were already sent once, so nextBlock
    // does not announce them again.
    resent_ += static_cast<uint32_t>(unacknowledged_.size());
    unacknowledged_.clear();
    // Resending starts from the oldest unacknowledged sequence, so each unit keeps its number.
    nextSequence_ = oldest_;
    unackedCount_ = 0;
}

// lastAck_ is the sequence the peer expects next, so last is the newest sequence it acknowledges.
// Example: oldest_ 5 with 3 outstanding (5, 6, 7) and lastAck_ 7 give last 6 and distance 1, so
// two units are freed and oldest_ becomes 7 with one outstanding. An acknowledgement equal to
// oldest_ gives distance 7, which is not below unackedCount_, so nothing is freed.
void H5Engine::releaseAcknowledged() {
    if (unackedCount_ == 0)
        return;
    const uint32_t last = (lastAck_ + 7) & 7;
    const uint32_t distance = (last - oldest_) & 7;
    if (distance >= unackedCount_)
        return;
    for (uint32_t i = 0; i <= distance && !unacknowledged_.empty(); ++i)
        unacknowledged_.pop_front();
    oldest_ = lastAck_;
    unackedCount_ -= distance + 1;
    retries_ = 0;
    if (unackedCount_ == 0)
        retransmitTimer_.stop();
}

// Nothing new is handed out until blockDone clears inFlight_. The order is: link control, then SCO
// units, then reliable units while the window has room, then a bare acknowledgement.
// Acknowledgements that arrived since the last call are applied first, so the window gets its room
// back.
bool H5Engine::nextBlock(std::vector<uint8_t>& block, uint32_t now) {
    now_ = now;
    if (inFlight_)
        return false;
    std::vector<uint8_t> message;
    uint8_t header[4];
    CriticalSectionLock guard(lock_);
    releaseAcknowledged();
    // Link-control frames are unreliable but carry expected_, so they also acknowledge and clear
    // ackPending_. They never notify the owner.
    auto linkControl = [&]() {
        if (!nextLinkControl(message))
            return false;
        makeHeader(header, false, 0, expected_, crcOnLinkControl(), kTypeLinkControl,
                   static_cast<uint32_t>(message.size()));
        ackPending_ = false;
        block = frame(header, message.data(), static_cast<uint32_t>(message.size()));
        inFlight_ = true;
        firstWrite_ = 0;
        return true;
    };
    if (linkControl())
        return true;
    // Nothing goes to a peer that sleeps; asking may have made a WAKEUP
    // pending, which goes at once, and the wake-up timer brings the thread
    // back for the next one, so the thread waits instead of polling.
    std::optional<PDU> unit;
    bool reliable = false;
    bool again = false;
    uint32_t sequence = 0;
    // A pending acknowledgement alone also needs maySend. When the peer may not be sent to, link
    // control is tried again, since maySend may have pended a WAKEUP.
    const bool data = !unreliable_.empty() || (unackedCount_ < window_ && !reliable_.empty());
    if ((data || ackPending_) && !maySend())
        return linkControl();
    if (!unreliable_.empty()) {
        unit = unreliable_.front();
        unreliable_.pop_front();
    } else if (unackedCount_ < window_ && !reliable_.empty()) {
        reliable = true;
        sequence = nextSequence_;
        nextSequence_ = (nextSequence_ + 1) & 7;
        ++unackedCount_;
        // Each reliable send restarts the retransmit timer, so the timeout is measured from the
        // newest unit.
        retransmitTimer_.start(now);
        unit = reliable_.front();
        reliable_.pop_front();
        unacknowledged_.push_back(*unit);
        if (resent_ > 0) {
            again = true;
            --resent_;
        }
    } else if (!ackPending_) {
        return false;
    }
    const uint32_t length = unit ? unit->size() : 0;
    // With no unit, this is a bare acknowledgement: type kTypeAck and no payload.
    makeHeader(header, reliable, sequence, expected_, crcOnData_, unit ? packetType(unit->channel()) : kTypeAck,
               length);
    ackPending_ = false;
    block = frame(header, unit ? unit->data() : nullptr, length);
    inFlight_ = true;
    // A unit counts as sent the first time it is written (its sequence was
    // never used before); a retransmission is not announced again.
    firstWrite_ = unit && !again ? 1 : 0;
    return true;
}

// The owner hears only of a data unit's first successful write; link control, acknowledgements and
// retransmissions are never announced.
void H5Engine::blockDone(bool written, uint32_t now) {
    now_ = now;
    inFlight_ = false;
    if (written && firstWrite_)
        callBacks_->sent();
    firstWrite_ = 0;
}

// Drops every queued and unacknowledged unit without calling back the owner.
void H5Engine::finish() {
    CriticalSectionLock guard(lock_);
    reliable_.clear();
    unacknowledged_.clear();
    unreliable_.clear();
    unackedCount_ = 0;
    resent_ = 0;
    inFlight_ = false;
}

void H5Engine::received(const uint8_t* bytes, uint32_t count, uint32_t now) {
    now_ = now;
    decode(bytes, count);
    updateReadSize();
}

// While hunting_ is set, everything up to the next delimiter is discarded, and that delimiter
// starts a fresh frame. afterDelimiter_ records whether the last byte handled was a delimiter, for
// updateReadSize.
void H5Engine::decode(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        afterDelimiter_ = b == kDelimiter;
        if (hunting_) {
            if (b == kDelimiter) {
                hunting_ = false;
                escaped_ = false;
                frame_.clear();
            }
            continue;
        }
        if (b == kDelimiter) {
            // Ends a frame (unless an escape was left open: a bad escape drops
            // it); further delimiters are skipped, and this one also opens
            // the next frame.
            if (!frame_.empty() && !escaped_)
                frameEnded();
            frame_.clear();
            escaped_ = false;
            continue;
        }
        uint8_t value = b;
        if (escaped_) {
            escaped_ = false;
            if (b == 0xDC) {
                value = kDelimiter;
            } else if (b == 0xDD) {
                value = kEscape;
            } else {
                hunting_ = true;  // a bad escape drops the frame
                continue;
            }
        } else if (b == kEscape) {
            escaped_ = true;
            continue;
        }
        // A frame longer than kMaxFrame unescaped bytes is dropped.
        if (frame_.size() >= kMaxFrame) {
            hunting_ = true;
            continue;
        }
        frame_.push_back(value);
        if (frame_.size() == 4 && static_cast<uint8_t>(frame_[0] + frame_[1] + frame_[2] + frame_[3]) != 0xFF)
            hunting_ = true;  // a wrong header checksum drops the frame at once
    }
}

// Estimates how many bytes are still needed, counted unescaped, so escapes make the real frame
// longer. Between frames, the smallest frame (a header between two delimiters) needs 6 bytes, or 5
// when its opening delimiter has already been read. Example: a header giving length 10 with CRC
// needs 4 + 10 + 2 + 1 = 17, so with 4 bytes held it asks for 13.
void H5Engine::updateReadSize() {
    uint32_t size;
    if (hunting_ || frame_.empty()) {
        size = afterDelimiter_ ? 5 : 6;
    } else if (frame_.size() < 4) {
        size = 4 - static_cast<uint32_t>(frame_.size());
    } else {
        const uint32_t length = (frame_[1] >> 4) | (frame_[2] << 4);
        const uint32_t whole = 4 + length + ((frame_[0] & 0x40) ? 2 : 0) + 1;
        size = whole > frame_.size() ? whole - static_cast<uint32_t>(frame_.size()) : 1;
    }
    nextReadSize_ = std::clamp<uint32_t>(size, 1, 1024);
}

void H5Engine::frameEnded() {
    const uint8_t* h = frame_.data();
    const uint32_t size = static_cast<uint32_t>(frame_.size());
    // The header checksum is checked again here because frames shorter than 4 bytes also arrive at
    // this point.
    if (size < 4 || static_cast<uint8_t>(h[0] + h[1] + h[2] + h[3]) != 0xFF)
        return;
    const bool reliable = h[0] & 0x80;
    const bool crc = h[0] & 0x40;
    const uint32_t sequence = h[0] & 7;
    const uint32_t acknowledgement = (h[0] >> 3) & 7;
    const uint8_t type = h[1] & 0x0F;
    const uint32_t length = (h[1] >> 4) | (h[2] << 4);
    // While the link is down, only unreliable link-control frames, the handshake itself, are
    // taken.
    if (!linkActive() && (reliable || type != kTypeLinkControl))
        return;
    // The unescaped frame must be exactly the header, the payload and, if flagged, the CRC.
    if (size != 4 + length + (crc ? 2 : 0))
        return;
    if (crc) {
        uint8_t expected[2];
        vxsp_crc_bytes(crcOver(h, 4 + length), expected);
        if (expected[0] != h[4 + length] || expected[1] != h[5 + length])
            return;
    }
    // Every reliable frame, in sequence or not, makes an acknowledgement pending, so a peer that
    // resent a duplicate hears again which sequence is expected. Only the expected sequence is
    // delivered.
    if (reliable) {
        ackPending_ = true;
        const bool inSequence = sequence == expected_;
        if (inSequence) {
            expected_ = (expected_ + 1) & 7;
            deliver(type, h + 4, length);
        }
    } else {
        deliver(type, h + 4, length);
    }
    // Every accepted frame carries the peer's acknowledgement; nextBlock applies it through
    // releaseAcknowledged.
    CriticalSectionLock guard(lock_);
    if (acknowledgement != lastAck_)
        lastAck_ = acknowledgement;
}

// Code 0 drops the payload and code 1 goes to the link-control handshake; the codes come from
// codeForType.
void H5Engine::deliver(uint8_t type, const uint8_t* payload, uint32_t length) {
    const int32_t code = codeForType(type);
    switch (code) {
    case 0: return;
    case 1: linkControlReceived(payload, length); return;
    case kChannelHci: callBacks_->receivedHCI(PDU(code, payload, length)); return;
    case kChannelAcl: callBacks_->receivedACL(PDU(code, payload, length)); return;
    case kChannelSco: callBacks_->receivedSCO(PDU(code, payload, length)); return;
    default: callBacks_->receivedOther(PDU(code, payload, length));
    }
}

// --- the host's link control ----------------------------------------------------

H5LinkEngine::H5LinkEngine(CallBackInterface* callBacks, const Settings& settings)
    : H5Engine(callBacks, settings.retransmitMs, settings.window),
      outOfFrame_(settings.outOfFrame),
      crc_(settings.crc),
      passive_(settings.passive) {
    // Applies the configured CRC setting along with the window, since the base constructor set
    // only the window.
    setConfiguration(settings.crc, settings.window);
    syncTimer_.bind(this, &H5LinkEngine::syncTimer);
    syncTimer_.setPeriod(settings.syncMs);
    configTimer_.bind(this, &H5LinkEngine::configTimer);
    configTimer_.setPeriod(settings.configMs);
    wakeupTimer_.bind(this, &H5LinkEngine::wakeupTimer);
    wakeupTimer_.setPeriod(settings.wakeupMs);
    addTimer(syncTimer_);
    addTimer(configTimer_);
    addTimer(wakeupTimer_);
    linkSet_.add(linkUp_);
}

H5LinkEngine::~H5LinkEngine() { linkSet_.remove(linkUp_); }

// A passive engine sends no SYNC until it hears one. Otherwise SYNC goes at once and the sync
// timer repeats it.
void H5LinkEngine::begin(uint32_t now) {
    setNow(now);
    if (!passive_) {
        pending_[kSync] = true;
        syncTimer_.start(now);
    }
}

void H5LinkEngine::requestSleep() { sleepRequested_ = true; }
void H5LinkEngine::requestWake() { wakeRequested_ = true; }

// Requests from other threads are atomic flags, each taken once by exchange on the engine thread;
// a sleep request is handled before a wake request.
void H5LinkEngine::takeRequests() {
    if (sleepRequested_.exchange(false))
        event(12);
    if (wakeRequested_.exchange(false))
        event(11);
}

// Waits in slices of at most 50 ms, so a link that comes up is noticed soon after, and returns
// false once the deadline passes.
bool H5LinkEngine::waitForLink(uint32_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (linkSet_.isSet(linkUp_) && state_ == active)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        linkSet_.wait(static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
}

// Channel 1 is link control. Channels other than the three known ones use their low 4 bits as the
// type.
uint8_t H5LinkEngine::packetType(int32_t channel) const {
    switch (channel) {
    case 1: return kTypeLinkControl;
    case kChannelHci: return kTypeCommand;
    case kChannelAcl: return kTypeAcl;
    case kChannelSco: return kTypeSco;
    default: return static_cast<uint8_t>(channel & 0x0F);
    }
}

// Maps the 4-bit type through the table; deliver drops code 0 and sends code 1 to link control.
int32_t H5LinkEngine::codeForType(uint8_t type) const {
    static const int32_t codes[16] = {0, 5, 6, 7, 5, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 1};
    return codes[type & 0x0F];
}

// Sends one pending message per call, in this fixed order. Requests from other threads are taken
// first so they can add messages. A config message carries a third byte holding the CRC,
// out-of-frame and window settings.
bool H5LinkEngine::nextLinkControl(std::vector<uint8_t>& message) {
    takeRequests();
    for (Message m : {kSync, kSyncResponse, kConfig, kConfigResponse, kWakeup, kWoken, kSleep}) {
        if (!pending_[m])
            continue;
        pending_[m] = false;
        message.assign(kMessageBytes[m], kMessageBytes[m] + 2);
        if (m == kConfig)
            message.push_back(configurationByte(crc_, outOfFrame_, windowSize()));
        return true;
    }
    return false;
}

void H5LinkEngine::linkControlReceived(const uint8_t* bytes, uint32_t length) {
    const Message m = recognise(bytes, length);
    if (m == kConfigResponse) {
        const uint8_t configuration = bytes[2];
        // The config response's third byte sets CRC (0x10), out-of-frame (0x08) and the window
        // (low 3 bits, where 0 becomes 1 through the clamp).
        crc_ = configuration & 0x10;
        outOfFrame_ = configuration & 0x08;
        setConfiguration(crc_, configuration & 7);
    }
    if (m != kNone)
        event(static_cast<int>(m));  // the messages are numbered as their events
}

// Data may go only to an awake peer. A sleeping peer is woken here, which pends a WAKEUP that
// nextBlock then sends; while the peer is being woken, only link control goes.
bool H5LinkEngine::maySend() {
    takeRequests();
    if (peer_ == asleep) {
        event(11);
        return false;
    }
    return peer_ == awake;
}

// Restarts from uninitialised with nothing pending. An engine that has stopped being passive
// starts syncing again at once.
void H5LinkEngine::linkFailed() {
    state_ = uninitialised;
    setActive(false);
    linkSet_.clear(linkUp_);
    peer_ = awake;
    for (bool& p : pending_)
        p = false;
    configTimer_.stop();
    wakeupTimer_.stop();
    if (!passive_) {
        pending_[kSync] = true;
        syncTimer_.start(now());
    }
}

void H5LinkEngine::startWaking() {
    peer_ = beingWoken;
    pending_[kWakeup] = true;
    wakeupTimer_.start(now());
}

// Event 1 pends a sync response in every state except active, where it is only reported. Event 2
// starts configuring from uninitialised. Event 4 in initialised makes the link active with clean
// sequences. Events 11 and 12 are the wake and sleep requests.
void H5LinkEngine::event(int e) {
    switch (state_.load()) {
    case uninitialised:
        if (e == 1) {
            if (passive_) {
                passive_ = false;
                pending_[kSync] = true;
                syncTimer_.start(now());
            }
            pending_[kSyncResponse] = true;
        } else if (e == 2) {
            pending_[kConfig] = true;
            configTimer_.start(now());
            state_ = initialised;
        } else if (e == 8 && !passive_) {
            pending_[kSync] = true;
            syncTimer_.start(now());
        }
        break;
    case initialised:
        if (e == 1) {
            pending_[kSyncResponse] = true;
        } else if (e == 3) {
            pending_[kConfigResponse] = true;
        } else if (e == 4) {
            // The link starts clean: the peer awake, the window empty, the
            // sequences at 0, whatever an earlier peer left.
            peer_ = awake;
            resetSequences();
            setActive(true);
            linkSet_.set(linkUp_);
            state_ = active;
        } else if (e == 9) {
            pending_[kConfig] = true;
            configTimer_.start(now());
        }
        break;
    case active:
        if (e == 1)
            callBacks()->report(1);
        else if (e == 3)
            pending_[kConfigResponse] = true;
        else if (e == 5) {
            peer_ = awake;
            pending_[kWoken] = true;
        } else if (e == 6)
            peer_ = awake;
        else if (e == 7)
            peer_ = asleep;
        else if (e == 10 && peer_ != awake)
            startWaking();
        else if (e == 11 && peer_ == asleep)
            startWaking();
        else if (e == 12) {
            peer_ = asleep;
            pending_[kSleep] = true;
        }
        break;
    }
}

// --- the stack --------------------------------------------------------------------

H5Stack::H5Stack(UARTAbstraction* port, H5Engine::CallBackInterface* callBacks, const H5LinkEngine::Settings& settings)
    : SerialStackThread(port, &engine_, "H5Stack", true), engine_(callBacks, settings) {}

H5Stack::~H5Stack() {
    requestStop();
    waitForExit(0);
}

// Returns false at once, without waiting, when the thread is not running.
bool H5Stack::waitForLink(uint32_t milliseconds) { return isRunning() && engine_.waitForLink(milliseconds); }

// Every refusal is reported through reportProblem with the reason queue gave. An accepted unit
// wakes the port so the thread frames it.
bool H5Stack::send(const PDU& unit) {
    std::string why;
    if (!isRunning())
        why = "the stack is not running; a unit on channel " + std::to_string(unit.channel()) + " was not sent";
    else if (engine_.queue(unit, &why)) {
        port().wake();
        return true;
    }
    reportProblem("H5Stack: " + why);
    return false;
}

void H5Stack::requestSleep() {
    // Wakes the port so the thread takes the request on its next pass.
    engine_.requestSleep();
    port().wake();
}

void H5Stack::requestWake() {
    engine_.requestWake();
    port().wake();
}

// --- configuration and transport ----------------------------------------------

H5Configuration::H5Configuration(const std::string& port, uint32_t baud, bool crc)
    : H5Configuration(UARTConfiguration(port, serialSettings(baud)), crc) {}

H5Configuration::H5Configuration(const UARTConfiguration& port, bool crc)
    : TransportConfiguration(true), impl_(new Impl) {
    impl_->port = port;
    // flag records the CRC choice, and H5Transport reads it back as settings.crc.
    impl_->flag = crc ? 1 : 0;
}

VeltrixTransportImplementation* H5Configuration::createTransport(VeltrixTransportCallBack* receiver,
                                                                 VeltrixTransportFailure* failure) const {
    return new H5Transport(*this, receiver, failure);
}

H5Transport::H5Transport(const H5Configuration& configuration, VeltrixTransportCallBack* receiver,
                         VeltrixTransportFailure* failure)
    : VeltrixTransportImplementation("H5Transport", receiver, failure, true) {
    const H5Configuration::Impl& r = configuration.record();
    // Copies the configuration record into engine settings. Out-of-frame starts off and changes
    // only through a config response.
    H5LinkEngine::Settings settings;
    settings.retransmitMs = r.times[0];
    settings.syncMs = r.times[1];
    settings.configMs = r.times[2];
    settings.crc = r.flag != 0;
    settings.outOfFrame = false;
    settings.window = r.window;
    settings.wakeupMs = r.wakeup;
    settings.passive = r.passive != 0;
    H5Engine::CallBackInterface* callBacks = this;
    stack_.reset(new H5Stack(r.port.createUART(), callBacks, settings));
}

H5Transport::~H5Transport() { stack_.reset(); }

bool H5Transport::start() { return stack_->start(); }
bool H5Transport::waitForLink(uint32_t milliseconds) { return stack_->waitForLink(milliseconds); }
void H5Transport::stop() { stack_->requestStop(); }

bool H5Transport::send(const PDU& unit) {
    const int32_t channel = unit.channel();
    if (channel == kChannelHci || channel == kChannelAcl || channel == kChannelSco)
        return stack_->send(unit);
    return tunnelSend(unit);
}

void H5Transport::setWatcher(UARTWatcher* watcher) { stack_->setWatcher(watcher); }

// Only records the request; the mode changes later on the stack's thread, so true means the change
// was asked for, not that it is done.
bool H5Transport::modeSwitch(bool sleep) {
    if (sleep)
        stack_->requestSleep();
    else
        stack_->requestWake();
    return true;
}

bool makeH5Configuration(const std::vector<std::string>& answers, TransportConfigurationRef& out) {
    UARTConfiguration port;
    if (!portFromAnswers(answers, H5Configuration::serialSettings(0), port))
        return false;
    // CRC on frames is turned on for every configuration built from answers.
    out.assign(new H5Configuration(port, true));
    return true;
}

}  // namespace hostlink
