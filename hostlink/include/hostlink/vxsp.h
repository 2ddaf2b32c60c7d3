// The VXSP link engine: the chip's serial link protocol.
//
// Frames are delimited by 0xC0 with SLIP escapes (0xC0 -> DB DC, 0xDB -> DB DD)
// and carry a four-byte header (sequence and acknowledgement numbers, CRC and
// reliable bits, channel, 12-bit length, header checksum), the payload and an
// optional CRC-16.  Sixteen channels: 0 acknowledgements only, 1 link
// establishment, 2 to 15 the client's units, each reliable (acknowledged,
// retransmitted go-back-N, in order) or unreliable.
//
// The engine is procedural code over one context record and knows nothing of
// ports, threads or clocks.  Its owner feeds received bytes into the 32-byte
// input ring, takes the bytes to send from the 32-byte output ring, tells it
// the time and calls vxsp_run.  Inside, ten cooperative tasks share the
// context; each keeps its progress in the context and gives control back to
// the scheduler when it has to wait (for a queue entry, ring bytes or space, a
// descriptor or a timer).  No task ever waits on a system object.
//
// Threads: vxsp_send, vxsp_post_receive and vxsp_open_channel may be called on
// any thread (they touch only the client queues and channel flags, under the
// owner's lock call-backs, then signal); everything else, including every
// completion call, happens on the owner's thread.
#pragma once

#include <cstdint>

namespace hostlink {

inline constexpr int kVxspChannels = 16;
inline constexpr int kVxspTasks = 10;
inline constexpr int kVxspRingSize = 32;
inline constexpr int kVxspWindowSlots = 8;
// The largest payload the 12-bit length field carries.
inline constexpr uint32_t kVxspMaxPayload = 4095;

// Request status.
enum VxspStatus : uint32_t {
    kVxspDone = 0,
    kVxspPending = 1,
    kVxspTruncated = 2,  // delivered cut to the posted buffer
    kVxspCancelled = 3,
};

// Channel flags.
enum VxspChannelFlag : uint8_t {
    kVxspChannelReliable = 0x02,
    kVxspChannelCopyOnSend = 0x04,
    kVxspChannelOpen = 0x80,
};

struct VXSPLinkSettings {
    uint32_t retransmitPeriod;  // ms
    uint32_t retryLimit;  // rounds without progress before retryLimit; 0 none
    uint32_t establishmentPeriodDown;  // ms between sync/conf while the link is down
    uint32_t establishmentPeriodUp;  // ms while up; delay before the first conf
    uint16_t confCountAtLinkUp;
    uint8_t windowSize;  // reliable frames in flight, at most 8
    uint8_t useCrc;
    // 0: the link counts as up from the start; 2 (passive): no sync is sent
    // until the peer's first sync arrives; any other value: active.
    uint32_t linkEstablishment;
};

// Retransmit 250 ms, retry limit 20, establishment 300/250 ms, conf count 2,
// window 4, CRC on, link establishment on.
const VXSPLinkSettings& vxspDefaultSettings();

struct VXSPRequest;
using VxspCompletion = void (*)(VXSPRequest* request, uint32_t status, void* user);

// The client's record of one send or one posted receive buffer.  The client
// may extend it behind these fields.
struct VXSPRequest {
    VXSPRequest* next;
    uint8_t* data;
    VxspCompletion completion;
    void* user;
    uint32_t status;
    uint16_t length;  // send: the byte count; receive: capacity, then bytes delivered
    uint8_t channel;
};

// One frame inside the engine.  The memory comes from the owner.
struct VXSPDescriptor {
    VXSPDescriptor* next;
    VXSPRequest* request;
    uint32_t header;
    uint8_t* payload;
    uint8_t ownsPayload;
    uint8_t receiveKind;  // counted against the receive descriptors
};

struct VXSPCallbacks {
    void* (*alloc)(void* user, uint32_t length);
    void (*free)(void* user, void* buffer);
    void (*lock)(void* user);
    void (*unlock)(void* user);
    void (*signal)(void* user);
    void (*peerRestarted)(void* user);
    void (*retryLimit)(void* user);
    void (*releaseDescriptor)(void* user, VXSPDescriptor* descriptor);
    uint32_t clockMask;
    void* user;
};

// Heap allocation, empty lock, signal and notification functions, mask all ones.
const VXSPCallbacks& vxspDefaultCallbacks();

template <typename T>
struct VxspQueue {
    T* head;
    T* tail;
    uint16_t waiters;
};

struct VxspRing {
    uint16_t waiters;
    uint8_t data[kVxspRingSize];
    uint8_t count;
    uint8_t writePosition;
    uint8_t threshold;
};

struct VxspTimer {
    uint16_t waiters;
    uint32_t deadline;
};

struct VXSPContext {
    const VXSPCallbacks* callbacks;
    // Client side, under the lock.
    VxspQueue<VXSPRequest> postedReceives;
    VxspQueue<VXSPRequest> submittedSends;
    // Engine side.
    VxspQueue<VXSPDescriptor> unreliableFrames;
    VxspQueue<VXSPDescriptor> reliableFrames;
    VxspQueue<VXSPDescriptor> receivedFrames;
    VxspQueue<VXSPDescriptor> deliveryFrames;
    VxspQueue<VXSPDescriptor> establishmentFrames;
    VXSPDescriptor* currentFrame;
    uint16_t transmitterFree;
    uint16_t frameReady;
    uint16_t transmitDescriptorAvailable;
    uint16_t receiveDescriptorAvailable;
    VxspQueue<VXSPDescriptor> pool;
    uint8_t transmitInUse;
    uint8_t receiveInUse;
    uint8_t owned;
    VxspRing output;
    VxspRing input;
    const VXSPLinkSettings* settings;
    uint32_t now;
    uint32_t nextDeadline;
    VxspTimer retransmitTimer;
    VxspTimer establishmentTimer;
    VXSPDescriptor* window[kVxspWindowSlots];
    uint16_t unsentAvailable;
    uint16_t space;
    uint8_t capacity;
    uint8_t oldest;
    uint8_t insert;
    uint8_t unsent;
    uint8_t inWindow;
    uint8_t nextToSend;
    VxspQueue<VXSPRequest> sendQueue;
    VxspQueue<VXSPRequest> receiveBuffers[kVxspChannels];
    uint8_t channelFlags[kVxspChannels];
    struct {
        uint8_t state;
        const uint8_t* data;
        uint8_t header[4];
        uint16_t left;
        uint16_t crc;
        uint8_t crcBytes[2];
    } tx;
    struct {
        uint8_t state;
        VXSPDescriptor* descriptor;
        uint8_t* destination;
        uint8_t header[4];
        uint8_t crc[2];
        uint16_t left;
        uint16_t register_;
    } rx;
    uint16_t acknowledgementWanted;
    uint16_t linkUpWaiters;
    uint32_t runningTask;
    VXSPDescriptor acknowledgementFrame;
    uint16_t confCounter;
    uint16_t blocked;
    // As wide as the retry limit: a limit above 255 must be reachable too.
    uint32_t retryCounter;
    uint8_t expectedSequence;
    uint8_t lastAcknowledgement;
    uint8_t nextSequence;
    uint8_t establishmentState;  // 0 shy, 1 curious, 2 garrulous
    uint8_t peerSyncSeen;  // a sync came from the peer (passive establishment waits for it)
    uint8_t linkUp;
    uint8_t acknowledgementPending;
};

// The handle of one open channel.
struct VXSPChannel {
    VXSPContext* context;
    uint8_t channel;
};

// Header fields.
namespace vxsp_header {
inline uint32_t sequence(uint32_t h) { return h & 7; }
inline uint32_t acknowledgement(uint32_t h) { return (h >> 3) & 7; }
inline bool crc(uint32_t h) { return (h & 0x40) != 0; }
inline bool reliable(uint32_t h) { return (h & 0x80) != 0; }
inline uint32_t channel(uint32_t h) { return (h >> 8) & 0xF; }
inline uint32_t length(uint32_t h) { return (h >> 12) & 0xFFF; }
}  // namespace vxsp_header

// The CRC register after one byte (low nibble first), and the two bytes sent
// for a register (its bits reversed, most significant byte first).
uint16_t vxsp_crc_update(uint16_t crc, uint8_t byte);
void vxsp_crc_bytes(uint16_t crc, uint8_t out[2]);

void vxsp_init(VXSPContext* context);
void vxsp_set_callbacks(VXSPContext* context, const VXSPCallbacks* callbacks);
void vxsp_set_settings(VXSPContext* context, const VXSPLinkSettings* settings);
void vxsp_add_descriptor(VXSPContext* context, VXSPDescriptor* descriptor);
bool vxsp_open_channel(VXSPContext* context, VXSPChannel* handle, uint8_t channel, bool reliable, bool copy);
void vxsp_request_init(VXSPRequest* request, uint8_t* data, uint16_t length, VxspCompletion completion, void* user);
void vxsp_request_reset(VXSPRequest* request, uint8_t* data, uint16_t length);
void vxsp_post_receive(VXSPChannel* handle, VXSPRequest* request);
// Submits a send.  A request longer than the 12-bit length field allows is
// refused (false; not queued, no completion call).
bool vxsp_send(VXSPChannel* handle, VXSPRequest* request);
// One scheduler run at time `now`; returns the next deadline.
uint32_t vxsp_run(VXSPContext* context, uint32_t now);
uint32_t vxsp_output_count(const VXSPContext* context);
void vxsp_take_output(VXSPContext* context, uint8_t* buffer, uint32_t count);
uint32_t vxsp_input_space(const VXSPContext* context);
void vxsp_give_input(VXSPContext* context, const uint8_t* bytes, uint32_t count);
bool vxsp_link_up(const VXSPContext* context);
void vxsp_set_link_up(VXSPContext* context);
bool vxsp_all_blocked(const VXSPContext* context);
// Cancels (status 3) and releases everything; hands every pool descriptor to
// releaseDescriptor.
void vxsp_destroy(VXSPContext* context);

}  // namespace hostlink
