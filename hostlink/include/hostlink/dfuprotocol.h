// The firmware upgrade protocol: the class requests of USB Device Firmware
// Upgrade 1.1 (detach, download, upload, get status, clear status, get
// state, abort).  On USB they are class control transfers to the DFU
// interface; on a host link (a COM port) they travel on a channel of their
// own, one request per unit, each answered by one unit:
//
//   request  bmRequestType (0x21 out, 0xA1 in), bRequest, wValue, wIndex,
//            wLength (16-bit values low byte first), then, for an out
//            request, wLength data bytes
//   answer   bRequest, outcome (0 accepted, 1 stalled), then, for an
//            accepted in request, at most wLength data bytes
//
// A stalled request leaves the reason in the status that get status reads.
// Get status answers six bytes: bStatus, bwPollTimeout (three bytes, low
// first, milliseconds), bState, iString.  Over a host link the reset that
// ends manifestation (on USB a bus reset) is the warm reset command of the
// chip's command channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostlink::dfu {

// The host-link channel of the upgrade requests.
inline constexpr int32_t kChannel = 12;

inline constexpr uint8_t kRequestOut = 0x21;
inline constexpr uint8_t kRequestIn = 0xA1;
inline constexpr size_t kSetupBytes = 8;
inline constexpr size_t kAnswerBytes = 2;
inline constexpr uint8_t kAccepted = 0;
inline constexpr uint8_t kStalled = 1;
inline constexpr size_t kStatusBytes = 6;

enum Request : uint8_t {
    kDetach = 0,
    kDownload = 1,
    kUpload = 2,
    kGetStatus = 3,
    kClearStatus = 4,
    kGetState = 5,
    kAbort = 6,
};

enum State : uint8_t {
    kAppIdle = 0,
    kAppDetach = 1,
    kDfuIdle = 2,
    kDownloadSync = 3,
    kDownloadBusy = 4,
    kDownloadIdle = 5,
    kManifestSync = 6,
    kManifest = 7,
    kManifestWaitReset = 8,
    kUploadIdle = 9,
    kDfuError = 10,
};

enum Status : uint8_t {
    kOk = 0,
    kErrTarget = 1,  // the file is not for this device
    kErrFile = 2,  // the file fails the device's checks
    kErrWrite = 3,
    kErrErase = 4,
    kErrCheckErased = 5,
    kErrProg = 6,
    kErrVerify = 7,
    kErrAddress = 8,  // the file does not fit the device's memory
    kErrNotDone = 9,  // download ended before the file was complete
    kErrFirmware = 10,  // the device's firmware is corrupt
    kErrVendor = 11,
    kErrUsbReset = 12,
    kErrPowerOnReset = 13,
    kErrUnknown = 14,
    kErrStalledPacket = 15,  // a request the device does not support
};

}  // namespace hostlink::dfu
