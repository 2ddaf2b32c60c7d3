/*
 * Runs a framed, acknowledged link over a byte stream as the cooperative tasks of kTasks, driven
 * by vxsp_run. A task runs until it blocks, which sets its bit in blocked and registers it on a
 * waiter word. Whatever gives it work calls unblock on that word, and vxsp_run loops until every
 * bit is set. Frames are escaped bytes between kEnd delimiters, with a 4-byte header holding
 * length, channel, reliability, a CRC flag, sequence and acknowledgement numbers and a checksum,
 * and an optional 16-bit CRC. Reliable frames go through a window of 3-bit sequence numbers with
 * timed retransmission, and an exchange of establishment messages on channel 1 brings the link up.
 * Callers queue requests under the callback lock, while the byte side moves through
 * vxsp_give_input and vxsp_take_output.
 */
#include "hostlink/vxsp.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace hostlink {
namespace {

// kEnd delimits frames. Inside a frame, kEsc followed by kEscEnd or kEscEsc stands for a kEnd or
// kEsc byte.
constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEsc = 0xDB;
constexpr uint8_t kEscEnd = 0xDC;
constexpr uint8_t kEscEsc = 0xDD;
// One bit per task; vxsp_run ends its loop when all of them are set.
constexpr uint16_t kAllBlocked = (1u << kVxspTasks) - 1;

// These four-byte messages are compared whole in establishmentReceiver and sent as payload of
// unreliable channel-1 frames.
const uint8_t kSync[4] = {0xDA, 0xDC, 0xED, 0xED};
const uint8_t kSyncResponse[4] = {0xAC, 0xAF, 0xEF, 0xEE};
const uint8_t kConf[4] = {0xAD, 0xEF, 0xAC, 0xED};
const uint8_t kConfResponse[4] = {0xDE, 0xAD, 0xD0, 0xD0};

const VXSPLinkSettings kDefaultSettings = {250, 20, 300, 250, 2, 4, 1, 1};

// A zero length still asks malloc for 1 byte.
void* defaultAlloc(void*, uint32_t length) { return std::malloc(length ? length : 1); }
void defaultFree(void*, void* buffer) { std::free(buffer); }
void nothing(void*) {}
void defaultRelease(void*, VXSPDescriptor*) {}

// A clock mask of all ones uses the full 32-bit clock; by default lock, unlock and signal do
// nothing.
const VXSPCallbacks kDefaultCallbacks = {defaultAlloc, defaultFree, nothing,        nothing,     nothing,
                                         nothing,      nothing,     defaultRelease, 0xFFFFFFFFu, nullptr};

// --- blocking -------------------------------------------------------------

uint16_t taskBit(const VXSPContext* c) { return static_cast<uint16_t>(c->runningTask); }
// Marks interest without blocking, so a task can wait on several words and block on the last one.
void registerOn(VXSPContext* c, uint16_t& word) { word |= taskBit(c); }
void blockOn(VXSPContext* c, uint16_t& word) {
    word |= taskBit(c);
    c->blocked |= taskBit(c);
}
// No waiter word holds this bit, so no unblock ever clears it.
void blockForGood(VXSPContext* c) { c->blocked |= taskBit(c); }
// Wakes every task registered on word and empties it.
void unblock(VXSPContext* c, uint16_t& word) {
    c->blocked &= static_cast<uint16_t>(~word);
    word = 0;
}

// --- time -----------------------------------------------------------------

uint32_t mask(const VXSPContext* c) { return c->callbacks->clockMask; }
// This comparison handles wraparound: a counts as at or after b when (a - b) masked lies in the
// lower half of the range. With the full mask, a = 5 and b = 0xFFFFFFFE give 7, so 5 counts as
// later.
bool atOrAfter(const VXSPContext* c, uint32_t a, uint32_t b) { return ((a - b) & mask(c)) < mask(c) / 2 + 1; }

void startTimer(VXSPContext* c, VxspTimer& timer, uint32_t period) {
    timer.deadline = (c->now + period) & mask(c);
    // This keeps nextDeadline at the earliest armed deadline, which vxsp_run returns.
    if (!atOrAfter(c, timer.deadline, c->nextDeadline))
        c->nextDeadline = timer.deadline;
}

void startTimerAndWait(VXSPContext* c, VxspTimer& timer, uint32_t period) {
    startTimer(c, timer, period);
    // vxsp_run clears the timer's waiters once now reaches the deadline; a period of 0 also blocks
    // until that next run.
    if (atOrAfter(c, timer.deadline, c->now))
        blockOn(c, timer.waiters);
}

// --- queues ---------------------------------------------------------------

template <typename T>
void append(VXSPContext* c, VxspQueue<T>& q, T* item) {
    item->next = nullptr;
    if (q.tail)
        q.tail->next = item;
    else
        q.head = item;
    q.tail = item;
    // A null context wakes nobody; this is used for the lists filled from outside vxsp_run.
    if (c)
        unblock(c, q.waiters);
}

template <typename T>
T* takeFront(VxspQueue<T>& q) {
    T* item = q.head;
    if (item) {
        q.head = item->next;
        if (!q.head)
            q.tail = nullptr;
        item->next = nullptr;
    }
    return item;
}

// A null return means the running task is now blocked and must return.
template <typename T>
T* takeOrBlock(VXSPContext* c, VxspQueue<T>& q) {
    T* item = takeFront(q);
    if (!item)
        blockOn(c, q.waiters);
    return item;
}

// Leaves the item queued, so a task can check a second resource before taking it.
template <typename T>
T* peekOrBlock(VXSPContext* c, VxspQueue<T>& q) {
    if (!q.head)
        blockOn(c, q.waiters);
    return q.head;
}

void complete(VXSPRequest* request, uint32_t status) {
    // A null request is allowed; frames with no owning request pass null here.
    if (!request)
        return;
    request->status = status;
    if (request->completion)
        request->completion(request, status, request->user);
}

// --- descriptors ----------------------------------------------------------

// Each direction leaves the last two descriptors to the other, except for
// an answer to the peer's link establishment: a peer that restarted while
// this end's sends fill their share would otherwise never hear the answer,
// never come up, and never acknowledge what holds the descriptors.
VXSPDescriptor* getDescriptor(VXSPContext* c, bool receiveKind, uint32_t length, bool establishmentAnswer = false) {
    uint16_t& word = receiveKind ? c->receiveDescriptorAvailable : c->transmitDescriptorAvailable;
    uint8_t& inUse = receiveKind ? c->receiveInUse : c->transmitInUse;
    // With 8 descriptors owned and 6 of this kind in use, 8 - 6 = 2, so the call blocks; the other
    // direction always keeps two.
    if (!establishmentAnswer && c->owned - inUse <= 2) {
        blockOn(c, word);
        return nullptr;
    }
    VXSPDescriptor* d = takeOrBlock(c, c->pool);
    if (!d)
        return nullptr;
    ++inUse;
    d->request = nullptr;
    // Only the 12-bit length is set; the caller fills in the rest of the header. A payload is
    // allocated only for a nonzero length.
    d->header = (length & 0xFFF) << 12;
    d->payload = nullptr;
    d->ownsPayload = 0;
    d->receiveKind = receiveKind;
    if (length) {
        d->payload = static_cast<uint8_t*>(c->callbacks->alloc(c->callbacks->user, length));
        d->ownsPayload = 1;
    }
    return d;
}

void freeDescriptor(VXSPContext* c, VXSPDescriptor* d) {
    // acknowledgementFrame belongs to the context and never enters the pool.
    if (!d || d == &c->acknowledgementFrame)
        return;
    if (d->receiveKind) {
        unblock(c, c->receiveDescriptorAvailable);
        --c->receiveInUse;
    } else {
        unblock(c, c->transmitDescriptorAvailable);
        --c->transmitInUse;
    }
    if (d->ownsPayload && d->payload)
        c->callbacks->free(c->callbacks->user, d->payload);
    d->payload = nullptr;
    d->ownsPayload = 0;
    d->request = nullptr;
    // Going back into the pool wakes tasks blocked in takeOrBlock on it.
    append(c, c->pool, d);
}

uint32_t makeHeader(uint32_t channel, bool reliable, uint32_t length) {
    // Length goes in bits 12–23, the channel in bits 8–11 and reliability in 0x80. The sequence
    // number, acknowledgement, CRC flag and checksum are added later.
    return ((length & 0xFFF) << 12) | ((channel & 0xF) << 8) | (reliable ? 0x80u : 0u);
}

uint32_t withChecksum(uint32_t header) {
    const uint32_t sum = (header & 0xFF) + ((header >> 8) & 0xFF) + ((header >> 16) & 0xFF);
    // The top byte becomes the complement of the low-byte sum of the other three. For bytes 0x12,
    // 0x34 and 0x56 the sum is 0x9C, so the checksum is 0x63; receiver checks the same rule.
    return (header & 0x00FFFFFFu) | ((~sum & 0xFFu) << 24);
}

// --- rings ----------------------------------------------------------------

uint32_t ringSpace(const VxspRing& r) { return kVxspRingSize - r.count; }

// Blocks the running task until the output ring has `n` free bytes.
bool needSpace(VXSPContext* c, uint32_t n) {
    if (ringSpace(c->output) >= n)
        return true;
    // The threshold lets vxsp_take_output wake the task only once n bytes are free; here n is at
    // most 2.
    c->output.threshold = static_cast<uint8_t>(n);
    blockOn(c, c->output.waiters);
    return false;
}

bool needInput(VXSPContext* c, uint32_t n) {
    if (c->input.count >= n)
        return true;
    c->input.threshold = static_cast<uint8_t>(n);
    blockOn(c, c->input.waiters);
    return false;
}

void put(VxspRing& r, uint8_t byte) {
    r.data[r.writePosition] = byte;
    r.writePosition = (r.writePosition + 1) % kVxspRingSize;
    ++r.count;
}

uint8_t peekAt(const VxspRing& r, uint32_t offset) {
    // There is no read index. The oldest byte lies count bytes behind writePosition, and offset
    // counts forward from it.
    return r.data[(r.writePosition + kVxspRingSize - r.count + offset) % kVxspRingSize];
}

uint8_t take(VxspRing& r) {
    const uint8_t byte = peekAt(r, 0);
    // Lowering count moves the implied read position forward.
    --r.count;
    return byte;
}

// --- CRC ------------------------------------------------------------------

uint16_t crcNibble(uint16_t crc, uint8_t nibble) {
    // One nibble step; vxsp_crc_update makes two per byte, low nibble first.
    return static_cast<uint16_t>((crc >> 4) ^ (((crc ^ nibble) & 0xF) * 0x1081));
}

// --- the tasks ------------------------------------------------------------

void retransmission(VXSPContext* c) {
    // On each expiry with frames in the window, sending rewinds to the oldest frame so the whole
    // window goes out again.
    if (c->inWindow) {
        c->unsent = c->inWindow;
        c->nextToSend = c->oldest;
        unblock(c, c->unsentAvailable);
        ++c->retryCounter;
        // A retryLimit of 0 disables the callback. After the callback fires, the counter starts
        // again from 0.
        if (c->settings->retryLimit && c->retryCounter >= c->settings->retryLimit) {
            c->callbacks->retryLimit(c->callbacks->user);
            c->retryCounter = 0;
        }
    }
    startTimerAndWait(c, c->retransmitTimer, c->settings->retransmitPeriod);
}

void framePicker(VXSPContext* c) {
    while (!c->currentFrame) {
        // Priority order is unreliable frames first, then unsent window frames, then a bare
        // acknowledgement.
        VXSPDescriptor* frame = takeFront(c->unreliableFrames);
        if (!frame && c->unsent) {
            frame = c->window[c->nextToSend];
            c->nextToSend = (c->nextToSend + 1) % c->capacity;
            --c->unsent;
        }
        if (!frame && c->acknowledgementPending) {
            c->acknowledgementPending = 0;
            frame = &c->acknowledgementFrame;
        }
        if (!frame) {
            // The task waits on all three sources at once and blocks on the last.
            registerOn(c, c->unreliableFrames.waiters);
            registerOn(c, c->unsentAvailable);
            blockOn(c, c->acknowledgementWanted);
            return;
        }
        // The acknowledgement bits (0x38) and the CRC flag are rewritten each time, so a
        // retransmitted frame carries the current expectedSequence. The checksum is then
        // recomputed over the new header.
        uint32_t header = frame->header & ~(0x38u | 0x40u);
        header |= static_cast<uint32_t>(c->expectedSequence & 7) << 3;
        if (c->settings->useCrc)
            header |= 0x40;
        frame->header = withChecksum(header);
        c->currentFrame = frame;
        unblock(c, c->frameReady);
    }
    // After handing over a frame, the task waits until transmitter has finished with it.
    blockOn(c, c->transmitterFree);
}

void windowAdmission(VXSPContext* c) {
    for (;;) {
        // Admission stops when the window is full; retransmission rewinds unsent up to inWindow.
        if (c->unsent >= c->capacity || c->inWindow >= c->capacity) {
            blockOn(c, c->space);
            return;
        }
        VXSPDescriptor* frame = takeOrBlock(c, c->reliableFrames);
        if (!frame)
            return;
        // The timer starts only when the window goes from empty to non-empty.
        if (c->inWindow == 0)
            startTimer(c, c->retransmitTimer, c->settings->retransmitPeriod);
        // A frame gets its sequence number once, here, so retransmissions keep it.
        frame->header = (frame->header & ~7u) | (c->nextSequence & 7);
        c->nextSequence = (c->nextSequence + 1) & 7;
        c->window[c->insert] = frame;
        c->insert = (c->insert + 1) % c->capacity;
        ++c->unsent;
        ++c->inWindow;
        unblock(c, c->unsentAvailable);
    }
}

// Whether an acknowledgement names a frame of the window or the one after the
// newest: anything else (a stale or corrupt number) must not release frames.
bool acknowledgementInWindow(const VXSPContext* c, uint32_t ack) {
    // With an empty window, only the next number to be assigned is accepted.
    if (c->inWindow == 0)
        return ack == c->nextSequence;
    const uint32_t oldestSequence = vxsp_header::sequence(c->window[c->oldest]->header);
    // Example: oldest sequence 6 with 3 frames (6, 7, 0). Acknowledgements 6, 7, 0 and 1 give
    // differences 0–3 and are accepted; 2 gives 4 and is rejected.
    return ((ack - oldestSequence) & 7) <= c->inWindow;
}

void processAcknowledgement(VXSPContext* c, uint32_t ack) {
    // An acknowledgement names the next sequence the peer expects; a repeat of the last one
    // releases nothing.
    if (ack == c->lastAcknowledgement || !acknowledgementInWindow(c, ack))
        return;
    c->lastAcknowledgement = static_cast<uint8_t>(ack);
    // Frames are freed and completed oldest first, up to the acknowledged number.
    while (c->inWindow && vxsp_header::sequence(c->window[c->oldest]->header) != ack) {
        VXSPDescriptor* frame = c->window[c->oldest];
        c->window[c->oldest] = nullptr;
        if (frame == c->currentFrame)
            c->tx.state = 5;  // its bytes may go with the request: end it now
        VXSPRequest* request = frame->request;
        frame->request = nullptr;
        freeDescriptor(c, frame);
        complete(request, kVxspDone);
        c->oldest = (c->oldest + 1) % c->capacity;
        --c->inWindow;
    }
    // If the retransmission rewind pointed at frames just released, sending restarts from the new
    // oldest frame.
    if (c->inWindow < c->unsent) {
        c->nextToSend = c->oldest;
        c->unsent = c->inWindow;
    }
    // Any progress re-arms the timer, clears the retry count and lets windowAdmission add frames.
    startTimer(c, c->retransmitTimer, c->settings->retransmitPeriod);
    c->retryCounter = 0;
    unblock(c, c->space);
}

void receiveDispatch(VXSPContext* c) {
    for (;;) {
        VXSPDescriptor* frame = takeOrBlock(c, c->receivedFrames);
        if (!frame)
            return;
        const uint32_t h = frame->header;
        // Every frame's acknowledgement is processed, even for frames dropped below.
        processAcknowledgement(c, vxsp_header::acknowledgement(h));
        const uint32_t channel = vxsp_header::channel(h);
        // Sequence, channel and length all zero is the shape of acknowledgementFrame, which
        // carries nothing but the acknowledgement.
        if (vxsp_header::sequence(h) == 0 && channel == 0 && vxsp_header::length(h) == 0) {
            freeDescriptor(c, frame);
        } else if (!c->linkUp && (channel != 1 || vxsp_header::reliable(h))) {
            // Before link-up only the establishment messages count: a
            // reliable frame (a dead peer's, say) is neither taken nor
            // acknowledged, so it cannot move the sequence numbers.
            freeDescriptor(c, frame);
        } else if (!vxsp_header::reliable(h)) {
            // Unreliable channel-1 frames are establishment messages; other unreliable frames go
            // straight to delivery.
            append(c, channel == 1 ? c->establishmentFrames : c->deliveryFrames, frame);
        } else {
            // An out-of-order reliable frame is dropped. Either way an acknowledgement is queued,
            // so the peer learns the expected number.
            if (vxsp_header::sequence(h) == c->expectedSequence) {
                append(c, c->deliveryFrames, frame);
                c->expectedSequence = (c->expectedSequence + 1) & 7;
            } else {
                freeDescriptor(c, frame);
            }
            c->acknowledgementPending = 1;
            unblock(c, c->acknowledgementWanted);
        }
    }
}

// Puts one byte escaped, with CRC when asked; false when the task blocked.
bool putEscaped(VXSPContext* c, uint8_t byte, bool withCrc) {
    const bool escape = byte == kEnd || byte == kEsc;
    // Both bytes of an escape pair are reserved together, so a pair is never split across a block.
    // The CRC covers the unescaped byte.
    if (!needSpace(c, escape ? 2 : 1))
        return false;
    if (escape) {
        put(c->output, kEsc);
        put(c->output, byte == kEnd ? kEscEnd : kEscEsc);
    } else {
        put(c->output, byte);
    }
    if (withCrc)
        c->tx.crc = vxsp_crc_update(c->tx.crc, byte);
    return true;
}

void transmitter(VXSPContext* c) {
    for (;;) {
        VXSPDescriptor* frame = c->currentFrame;
        if (!frame) {
            blockOn(c, c->frameReady);
            return;
        }
        // tx.state keeps its place across blocks: 0 opening kEnd, 1 header, 2 payload, 3 CRC, 4
        // release, 5 closing kEnd.
        switch (c->tx.state) {
        case 0:
            if (!needSpace(c, 1))
                return;
            put(c->output, kEnd);
            for (int i = 0; i < 4; ++i)
                c->tx.header[i] = static_cast<uint8_t>(frame->header >> (8 * i));
            // The CRC starts at 0xFFFF and always covers the header; it covers the payload only
            // when the frame's CRC flag is set.
            c->tx.crc = 0xFFFF;
            c->tx.left = 4;
            c->tx.state = 1;
            break;
        case 1:
            while (c->tx.left) {
                if (!putEscaped(c, c->tx.header[4 - c->tx.left], true))
                    return;
                --c->tx.left;
            }
            c->tx.data = frame->payload;
            c->tx.left = static_cast<uint16_t>(vxsp_header::length(frame->header));
            c->tx.state = 2;
            break;
        case 2:
            while (c->tx.left) {
                if (!putEscaped(c, *c->tx.data, vxsp_header::crc(frame->header)))
                    return;
                ++c->tx.data;
                --c->tx.left;
            }
            if (vxsp_header::crc(frame->header)) {
                vxsp_crc_bytes(c->tx.crc, c->tx.crcBytes);
                c->tx.left = 2;
                c->tx.state = 3;
            } else {
                c->tx.state = 4;
            }
            break;
        case 3:
            while (c->tx.left) {
                if (!putEscaped(c, c->tx.crcBytes[2 - c->tx.left], false))
                    return;
                --c->tx.left;
            }
            c->tx.state = 4;
            break;
        case 4:
            // Reliable frames stay in the window until acknowledged. acknowledgementFrame belongs
            // to the context.
            if (!vxsp_header::reliable(frame->header) && frame != &c->acknowledgementFrame) {
                VXSPRequest* request = frame->request;
                frame->request = nullptr;
                const bool copied = c->channelFlags[vxsp_header::channel(frame->header)] & kVxspChannelCopyOnSend;
                freeDescriptor(c, frame);
                // Copied sends were already completed in sendIntake.
                if (!copied)
                    complete(request, kVxspDone);
            }
            c->tx.state = 5;
            break;
        default:
            if (!needSpace(c, 1))
                return;
            put(c->output, kEnd);
            c->tx.state = 0;
            c->currentFrame = nullptr;
            // Frees framePicker to choose the next frame.
            unblock(c, c->transmitterFree);
            break;
        }
    }
}

void dropReceived(VXSPContext* c) {
    if (c->rx.descriptor)
        freeDescriptor(c, c->rx.descriptor);
    c->rx.descriptor = nullptr;
    // State 0 hunts for the next kEnd.
    c->rx.state = 0;
}

// Reads one unescaped byte: 1 read, 0 blocked for input, -1 a framing error
// (the offending bytes consumed).
int readUnescaped(VXSPContext* c, uint8_t* byte) {
    if (!needInput(c, 1))
        return 0;
    const uint8_t first = peekAt(c->input, 0);
    // A bare kEnd inside a frame is consumed and reported as an error.
    if (first == kEnd) {
        take(c->input);
        return -1;
    }
    if (first != kEsc) {
        *byte = take(c->input);
        return 1;
    }
    // Nothing of an escape pair is consumed until both bytes are present, so a block never leaves
    // half a pair read.
    if (!needInput(c, 2))
        return 0;
    const uint8_t second = peekAt(c->input, 1);
    take(c->input);
    if (second == kEscEnd || second == kEscEsc) {
        take(c->input);
        *byte = second == kEscEnd ? kEnd : kEsc;
        return 1;
    }
    // The kEsc is always consumed, and so is an invalid second byte unless it is kEnd.
    if (second != kEnd)
        take(c->input);  // a delimiter stays for the hunt
    return -1;
}

// Reads rx.left bytes into `to` (advancing it), with CRC when asked.  1 done,
// 0 blocked, -1 dropped.
int readInto(VXSPContext* c, uint8_t* to, bool withCrc) {
    // rx.left is updated byte by byte, so a blocked read resumes where it stopped.
    while (c->rx.left) {
        uint8_t byte;
        const int got = readUnescaped(c, &byte);
        if (got <= 0)
            return got;
        *to++ = byte;
        if (withCrc)
            c->rx.register_ = vxsp_crc_update(c->rx.register_, byte);
        --c->rx.left;
    }
    return 1;
}

void receiver(VXSPContext* c) {
    for (;;) {
        switch (c->rx.state) {
        case 0: {
            // A kEnd is needed first. A second kEnd right behind it is dropped too, so
            // back-to-back delimiters start a single frame.
            if (!needInput(c, 2))
                return;
            if (take(c->input) != kEnd)
                break;
            if (peekAt(c->input, 0) == kEnd)
                take(c->input);
            c->rx.left = 4;
            c->rx.register_ = 0xFFFF;
            c->rx.state = 1;
            break;
        }
        case 1: {
            // rx.left is 0 only on re-entry after getDescriptor blocked: the header is already
            // checked and only the descriptor is retried.
            if (c->rx.left) {
                const int got = readInto(c, c->rx.header + (4 - c->rx.left), true);
                if (got == 0)
                    return;
                if (got < 0) {
                    dropReceived(c);
                    break;
                }
                const uint8_t sum = static_cast<uint8_t>(c->rx.header[0] + c->rx.header[1] + c->rx.header[2]);
                if (c->rx.header[3] != static_cast<uint8_t>(~sum)) {
                    dropReceived(c);
                    break;
                }
            }
            const uint32_t header = c->rx.header[0] | (c->rx.header[1] << 8) | (c->rx.header[2] << 16) |
                                    (static_cast<uint32_t>(c->rx.header[3]) << 24);
            // Receive descriptors keep the two-descriptor reserve for transmit.
            VXSPDescriptor* d = getDescriptor(c, true, vxsp_header::length(header));
            if (!d)
                return;
            d->header = header;
            c->rx.descriptor = d;
            c->rx.destination = d->payload;
            c->rx.left = static_cast<uint16_t>(vxsp_header::length(header));
            c->rx.state = 2;
            break;
        }
        case 2: {
            const bool withCrc = vxsp_header::crc(c->rx.descriptor->header);
            const uint32_t before = c->rx.left;
            const int got = readInto(c, c->rx.destination, withCrc);
            // The destination advances by the bytes read, even when the read blocked partway.
            c->rx.destination += before - c->rx.left;
            if (got == 0)
                return;
            if (got < 0) {
                dropReceived(c);
                break;
            }
            if (withCrc) {
                c->rx.left = 2;
                c->rx.state = 3;
            } else {
                c->rx.state = 4;
            }
            break;
        }
        case 3: {
            const int got = readInto(c, c->rx.crc + (2 - c->rx.left), false);
            if (got == 0)
                return;
            uint8_t expected[2];
            // The received CRC is compared in the byte form vxsp_crc_bytes produces.
            vxsp_crc_bytes(c->rx.register_, expected);
            if (got < 0 || c->rx.crc[0] != expected[0] || c->rx.crc[1] != expected[1]) {
                dropReceived(c);
                break;
            }
            c->rx.state = 4;
            break;
        }
        case 4:
            if (!needInput(c, 1))
                return;
            // The payload or CRC must end in kEnd, or the frame is dropped.
            if (take(c->input) != kEnd) {
                dropReceived(c);
                break;
            }
            c->rx.state = 5;
            break;
        default:
            // A complete frame goes to receiveDispatch.
            append(c, c->receivedFrames, c->rx.descriptor);
            c->rx.descriptor = nullptr;
            c->rx.state = 0;
            break;
        }
    }
}

void sendIntake(VXSPContext* c) {
    for (;;) {
        // Send requests wait in sendQueue until link-up.
        if (!c->linkUp) {
            blockOn(c, c->linkUpWaiters);
            return;
        }
        // The request stays queued until a descriptor is found, so a block loses nothing.
        VXSPRequest* request = peekOrBlock(c, c->sendQueue);
        if (!request)
            return;
        const uint8_t flags = c->channelFlags[request->channel & 0xF];
        const bool copy = flags & kVxspChannelCopyOnSend;
        VXSPDescriptor* d = getDescriptor(c, false, copy ? request->length : 0);
        if (!d)
            return;
        takeFront(c->sendQueue);
        const bool reliable = flags & kVxspChannelReliable;
        d->header = makeHeader(request->channel, reliable, request->length);
        // A copied payload is completed at once. Otherwise the descriptor points at the caller's
        // data, and completion waits for the acknowledgement (reliable) or for sending
        // (unreliable).
        if (copy) {
            if (request->length)
                std::memcpy(d->payload, request->data, request->length);
            complete(request, kVxspDone);
        } else {
            d->payload = request->data;
            d->request = request;
        }
        append(c, reliable ? c->reliableFrames : c->unreliableFrames, d);
    }
}

void delivery(VXSPContext* c) {
    for (;;) {
        // A frame stays queued until its channel has a posted buffer.
        VXSPDescriptor* frame = peekOrBlock(c, c->deliveryFrames);
        if (!frame)
            return;
        VXSPRequest* request = takeOrBlock(c, c->receiveBuffers[vxsp_header::channel(frame->header)]);
        if (!request)
            return;
        const uint32_t length = vxsp_header::length(frame->header);
        // Example: a 300-byte frame into a 256-byte buffer copies 256, sets length to 256 and
        // reports kVxspTruncated.
        const uint32_t count = length < request->length ? length : request->length;
        if (count)
            std::memcpy(request->data, frame->payload, count);
        const bool truncated = length > request->length;
        request->length = static_cast<uint16_t>(count);
        takeFront(c->deliveryFrames);
        freeDescriptor(c, frame);
        complete(request, truncated ? kVxspTruncated : kVxspDone);
    }
}

VXSPDescriptor* establishmentMessage(VXSPContext* c, const uint8_t* bytes, bool answer = false) {
    VXSPDescriptor* d = getDescriptor(c, false, 0, answer);
    // The payload points at a static message with ownsPayload 0, so it is never freed. An answer
    // bypasses the descriptor reserve.
    if (d) {
        d->payload = const_cast<uint8_t*>(bytes);
        d->header = makeHeader(1, false, 4);
    }
    return d;
}

void establishmentSender(VXSPContext* c) {
    // establishmentState 0 sends sync, 1 sends conf and 2 means up. Link-up sets confCounter to
    // the settings value, so this task stops then for good.
    if (c->establishmentState == 2 && c->confCounter == c->settings->confCountAtLinkUp) {
        blockForGood(c);
        return;
    }
    // A passive end stays silent until the peer's first sync.
    if (c->settings->linkEstablishment == 2 && c->establishmentState == 0 && !c->peerSyncSeen) {
        startTimerAndWait(c, c->establishmentTimer, c->settings->establishmentPeriodDown);
        return;
    }
    const bool curious = c->establishmentState == 1;
    VXSPDescriptor* d = establishmentMessage(c, curious ? kConf : kSync);
    if (!d)
        return;
    if (curious)
        ++c->confCounter;
    append(c, c->unreliableFrames, d);
    // The period depends on linkUp, which vxsp_set_link_up can set before establishmentState
    // reaches 2.
    startTimerAndWait(c, c->establishmentTimer,
                      c->linkUp ? c->settings->establishmentPeriodUp : c->settings->establishmentPeriodDown);
}

// A link comes up from a clean state: whatever sequence numbers a peer
// before this one left behind are forgotten, so both ends start at 0.  No
// reliable frame has gone out yet (sends wait for link-up).
void bringLinkUp(VXSPContext* c) {
    c->expectedSequence = 0;
    c->lastAcknowledgement = 0;
    c->nextSequence = 0;
    c->acknowledgementPending = 0;
    c->linkUp = 1;
    unblock(c, c->linkUpWaiters);
}

void establishmentReceiver(VXSPContext* c) {
    for (;;) {
        VXSPDescriptor* frame = peekOrBlock(c, c->establishmentFrames);
        if (!frame)
            return;
        const uint8_t* message = nullptr;
        // Only a 4-byte payload that matches one of the four messages counts; anything else is
        // freed without an answer.
        if (vxsp_header::length(frame->header) == 4) {
            for (const uint8_t* known : {kSync, kSyncResponse, kConf, kConfResponse})
                if (std::memcmp(frame->payload, known, 4) == 0)
                    message = known;
        }
        const uint8_t* answer = nullptr;
        if (message == kSync && c->establishmentState != 2)
            answer = kSyncResponse;
        else if (message == kConf && c->establishmentState != 0)
            answer = kConfResponse;
        // The received frame's descriptor goes back first, so that the
        // answer always finds one, even when the pool was empty.
        takeFront(c->establishmentFrames);
        freeDescriptor(c, frame);
        VXSPDescriptor* reply = answer ? establishmentMessage(c, answer, true) : nullptr;
        if (reply)
            append(c, c->unreliableFrames, reply);
        if (message == kSync && !c->peerSyncSeen) {
            c->peerSyncSeen = 1;
            // A passive end answers with its own sync at once.
            if (c->settings->linkEstablishment == 2 && c->establishmentState == 0)
                startTimer(c, c->establishmentTimer, 0);
        }
        // A sync while up only reports a peer restart; state and sequence numbers stay as they
        // are.
        if (message == kSync && c->establishmentState == 2) {
            c->callbacks->peerRestarted(c->callbacks->user);
        } else if (message == kSyncResponse && c->establishmentState == 0) {
            c->establishmentState = 1;
            startTimer(c, c->establishmentTimer, c->settings->establishmentPeriodUp);
        } else if (message == kConfResponse && c->establishmentState == 1) {
            c->confCounter = c->settings->confCountAtLinkUp;
            c->establishmentState = 2;
            bringLinkUp(c);
        }
    }
}

using Task = void (*)(VXSPContext*);
// Bit i of blocked belongs to kTasks[i], and this order is the run order within each pass.
const Task kTasks[kVxspTasks] = {
    retransmission, framePicker, windowAdmission, receiveDispatch,     transmitter,
    receiver,       sendIntake,  delivery,        establishmentSender, establishmentReceiver};

// The lock guards postedReceives and submittedSends, which callers fill from outside vxsp_run.
void lock(VXSPContext* c) { c->callbacks->lock(c->callbacks->user); }
void unlock(VXSPContext* c) { c->callbacks->unlock(c->callbacks->user); }

void cancelFrame(VXSPContext* c, VXSPDescriptor* frame) {
    if (!frame || frame == &c->acknowledgementFrame)
        return;
    VXSPRequest* request = frame->request;
    frame->request = nullptr;
    freeDescriptor(c, frame);
    // The request, if any, completes with kVxspCancelled after its descriptor is freed.
    complete(request, kVxspCancelled);
}

void cancelFrames(VXSPContext* c, VxspQueue<VXSPDescriptor>& q) {
    while (VXSPDescriptor* frame = takeFront(q))
        cancelFrame(c, frame);
}

void cancelRequests(VxspQueue<VXSPRequest>& q) {
    while (VXSPRequest* request = takeFront(q))
        complete(request, kVxspCancelled);
}

}  // namespace

const VXSPLinkSettings& vxspDefaultSettings() { return kDefaultSettings; }
const VXSPCallbacks& vxspDefaultCallbacks() { return kDefaultCallbacks; }

uint16_t vxsp_crc_update(uint16_t crc, uint8_t byte) {
    crc = crcNibble(crc, byte & 0xF);
    return crcNibble(crc, byte >> 4);
}

// Bit-reverses the register and writes the high byte first; both ends compare in this form.
void vxsp_crc_bytes(uint16_t crc, uint8_t out[2]) {
    uint16_t reversed = 0;
    for (int i = 0; i < 16; ++i)
        if (crc & (1u << i))
            reversed |= static_cast<uint16_t>(1u << (15 - i));
    out[0] = static_cast<uint8_t>(reversed >> 8);
    out[1] = static_cast<uint8_t>(reversed);
}

void vxsp_init(VXSPContext* c) {
    // Zeroing leaves every queue empty, every task unblocked and the link down. capacity is set
    // only here.
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->callbacks = &kDefaultCallbacks;
    c->settings = &kDefaultSettings;
    c->capacity = kDefaultSettings.windowSize;
}

// Only the pointer is kept, so the callbacks must outlive the context.
void vxsp_set_callbacks(VXSPContext* c, const VXSPCallbacks* callbacks) { c->callbacks = callbacks; }

void vxsp_set_settings(VXSPContext* c, const VXSPLinkSettings* settings) { c->settings = settings; }

// The descriptor is zeroed and counted in owned, which sets the reserve in getDescriptor;
// vxsp_destroy returns it through releaseDescriptor.
void vxsp_add_descriptor(VXSPContext* c, VXSPDescriptor* d) {
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    append(c, c->pool, d);
    ++c->owned;
}

bool vxsp_open_channel(VXSPContext* c, VXSPChannel* handle, uint8_t channel, bool reliable, bool copy) {
    // A channel at or above kVxspChannels is refused. Reopening returns false and leaves the first
    // flags and the handle untouched.
    if (channel >= kVxspChannels)
        return false;
    lock(c);
    const bool wasOpen = c->channelFlags[channel] & kVxspChannelOpen;
    if (!wasOpen) {
        c->channelFlags[channel] = static_cast<uint8_t>(kVxspChannelOpen | (reliable ? kVxspChannelReliable : 0) |
                                                        (copy ? kVxspChannelCopyOnSend : 0));
        handle->context = c;
        handle->channel = channel;
    }
    unlock(c);
    return !wasOpen;
}

void vxsp_request_init(VXSPRequest* request, uint8_t* data, uint16_t length, VxspCompletion completion, void* user) {
    std::memset(static_cast<void*>(request), 0, sizeof *request);
    request->data = data;
    request->length = length;
    request->completion = completion;
    request->user = user;
}

// Only data and length change; completion and user stay, so a request can be reused.
void vxsp_request_reset(VXSPRequest* request, uint8_t* data, uint16_t length) {
    request->data = data;
    request->length = length;
}

void vxsp_post_receive(VXSPChannel* handle, VXSPRequest* request) {
    VXSPContext* c = handle->context;
    request->status = kVxspPending;
    request->channel = handle->channel;
    lock(c);
    // The request is queued without waking anyone, since vxsp_run moves it under the lock; signal
    // asks the owner to run.
    append<VXSPRequest>(nullptr, c->postedReceives, request);
    unlock(c);
    c->callbacks->signal(c->callbacks->user);
}

bool vxsp_send(VXSPChannel* handle, VXSPRequest* request) {
    // An oversized request is refused before anything in it is changed.
    if (request->length > kVxspMaxPayload)
        return false;
    VXSPContext* c = handle->context;
    request->status = kVxspPending;
    request->channel = handle->channel;
    lock(c);
    append<VXSPRequest>(nullptr, c->submittedSends, request);
    unlock(c);
    c->callbacks->signal(c->callbacks->user);
    return true;
}

uint32_t vxsp_run(VXSPContext* c, uint32_t now) {
    c->now = now & mask(c);
    // Without timers the next deadline is 10000 ahead. Example: now 0xFFFFF000 with the full mask
    // gives 0x00001710.
    c->nextDeadline = (c->now + 10000) & mask(c);
    for (VxspTimer* timer : {&c->retransmitTimer, &c->establishmentTimer}) {
        if (atOrAfter(c, c->now, timer->deadline))
            unblock(c, timer->waiters);
        else if (!atOrAfter(c, timer->deadline, c->nextDeadline))
            c->nextDeadline = timer->deadline;
    }
    lock(c);
    // These appends pass the context, so moving requests wakes the tasks waiting for them.
    while (VXSPRequest* request = takeFront(c->postedReceives))
        append(c, c->receiveBuffers[request->channel & 0xF], request);
    while (VXSPRequest* request = takeFront(c->submittedSends))
        append(c, c->sendQueue, request);
    unlock(c);
    // Each pass runs every unblocked task; the loop ends only when every task has blocked.
    while (c->blocked != kAllBlocked) {
        for (int i = 0; i < kVxspTasks; ++i) {
            if (!(c->blocked & (1u << i))) {
                c->runningTask = 1u << i;
                kTasks[i](c);
            }
        }
    }
    c->runningTask = 0;
    return c->nextDeadline;
}

uint32_t vxsp_output_count(const VXSPContext* c) { return c->output.count; }

void vxsp_take_output(VXSPContext* c, uint8_t* buffer, uint32_t count) {
    if (count > c->output.count)
        count = c->output.count;
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = take(c->output);
    // Freeing output space wakes the transmitter once its threshold is met.
    if (c->output.threshold && ringSpace(c->output) >= c->output.threshold) {
        c->output.threshold = 0;
        unblock(c, c->output.waiters);
    }
}

uint32_t vxsp_input_space(const VXSPContext* c) { return ringSpace(c->input); }

void vxsp_give_input(VXSPContext* c, const uint8_t* bytes, uint32_t count) {
    // Bytes beyond the free space are dropped; vxsp_input_space gives the limit.
    if (count > ringSpace(c->input))
        count = ringSpace(c->input);
    for (uint32_t i = 0; i < count; ++i)
        put(c->input, bytes[i]);
    if (c->input.threshold && c->input.count >= c->input.threshold) {
        c->input.threshold = 0;
        unblock(c, c->input.waiters);
    }
}

bool vxsp_link_up(const VXSPContext* c) { return c->linkUp != 0; }

// Brings the link up without establishment, resetting the sequence numbers.
void vxsp_set_link_up(VXSPContext* c) { bringLinkUp(c); }

bool vxsp_all_blocked(const VXSPContext* c) { return c->blocked == kAllBlocked; }

void vxsp_destroy(VXSPContext* c) {
    c->output.count = 0;
    c->input.count = 0;
    // One run at time 0 moves posted receives and submitted sends into the queues, so they are
    // cancelled below.
    vxsp_run(c, 0);
    c->output.count = 0;
    c->input.count = 0;
    VXSPDescriptor* onWire = c->currentFrame;
    c->currentFrame = nullptr;
    bool inWindow = false;
    for (int i = 0; i < kVxspWindowSlots; ++i)
        inWindow = inWindow || (onWire && c->window[i] == onWire);
    // A current frame that is also in the window is cancelled with the window, so it is freed only
    // once.
    if (!inWindow)
        cancelFrame(c, onWire);
    for (VxspQueue<VXSPDescriptor>* q :
         {&c->unreliableFrames, &c->reliableFrames, &c->receivedFrames, &c->deliveryFrames, &c->establishmentFrames})
        cancelFrames(c, *q);
    if (c->rx.descriptor)
        freeDescriptor(c, c->rx.descriptor);
    c->rx.descriptor = nullptr;
    cancelRequests(c->sendQueue);
    for (auto& q : c->receiveBuffers)
        cancelRequests(q);
    c->unsent = c->inWindow;
    c->nextToSend = c->oldest;
    while (c->inWindow) {
        VXSPDescriptor* frame = c->window[c->oldest];
        c->window[c->oldest] = nullptr;
        c->oldest = (c->oldest + 1) % c->capacity;
        --c->inWindow;
        cancelFrame(c, frame);
    }
    c->unsent = 0;
    // Every descriptor freed above went back to the pool, so all of them are handed back here.
    while (VXSPDescriptor* d = takeFront(c->pool)) {
        --c->owned;
        c->callbacks->releaseDescriptor(c->callbacks->user, d);
    }
}

}  // namespace hostlink
