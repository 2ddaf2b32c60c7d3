// What passes over a device socket between the client API and zykvxd.  All
// numbers are little-endian.
//
// Connecting to usb/<name> opens the device: the daemon sends an OpenReply
// with the driver's status and, when the open failed, hangs up.  Then the
// client sends requests and cancels; the daemon answers every request with
// one completion, in the order the driver completes them.  Hanging up closes
// the handle (every outstanding request is cancelled first).
#pragma once

#include <cstdint>

namespace usbio::wire {

inline constexpr uint32_t kMagic = 0x4253555A;  // "ZUSB"
inline constexpr uint32_t kVersion = 1;

// Inputs and outputs above this are refused (the connection is dropped).
inline constexpr uint32_t kMaxTransfer = 1u << 20;
// Requests a connection may have outstanding; more are refused.
inline constexpr uint32_t kMaxOutstanding = 256;

struct OpenReply {
    uint32_t magic;
    uint32_t version;
    int32_t status;
};

enum Kind : uint32_t { kRead = 1, kWrite = 2, kControl = 3, kCancel = 4 };

// Followed by inputLength bytes (write data, control input).
struct Request {
    uint32_t kind;
    uint32_t code;  // control code
    uint64_t id;
    uint32_t inputLength;
    uint32_t outputLength;  // read length, control output length
};

enum CompletionFlags : uint32_t { kPended = 1 };

// Followed by outputLength bytes (what the request returned).
struct Completion {
    uint64_t id;
    int32_t status;
    uint32_t information;
    uint32_t flags;
    uint32_t outputLength;
};

static_assert(sizeof(OpenReply) == 12 && sizeof(Request) == 24 && sizeof(Completion) == 24);

}  // namespace usbio::wire
