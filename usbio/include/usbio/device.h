// The client side of the USB device drivers: open a device by the name its
// driver gives it ("zyk0", "zykDFU0", "btwusb-0"), issue READ, WRITE and
// device I/O control requests on the handle, cancel them, close it.
//
// Requests are overlapped: each call starts a request and returns its id;
// the request completes later with an NTSTATUS and a byte count, reported to
// the completion function given with it (on a thread of the client API, or
// before the call returns when the driver completes at once).  Requests may
// overlap and complete in any order.  The buffers belong to the caller and
// must stay valid until the request has completed.  The synchronous forms
// (`call`, `readNow`, `writeNow`) start a request and wait for it.
//
// Devices come from the driver host daemon zykvxd, which serves each device
// as the Unix socket usb/<name> in the runtime folder, or from a driver host
// inside the process (tests, benchmarks), which installs itself as the
// provider.  The provider is asked first.
#pragma once

#include "usbio/ntstatus.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usbio {

struct Result {
    NTSTATUS status = STATUS_SUCCESS;
    uint32_t information = 0;  // the byte count
    // Whether the driver kept the request pending (false: it completed the
    // request before the call that started it returned, as a Win32 call that
    // does not answer ERROR_IO_PENDING).
    bool pended = false;

    bool ok() const { return NT_SUCCESS(status); }
};

using Completion = std::function<void(const Result&)>;
using RequestId = uint64_t;

// One open handle.  Every member may be called from any thread.
class Device {
public:
    static constexpr std::chrono::milliseconds kForever{-1};

    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // ACL data from the device (zykvx), or the driver's own meaning.
    virtual RequestId read(void* buffer, uint32_t length, Completion done) = 0;
    virtual RequestId write(const void* bytes, uint32_t length, Completion done) = 0;
    virtual RequestId deviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                      uint32_t outputLength, Completion done) = 0;
    // Asks the driver to cancel the request; false when it is no longer
    // outstanding.  The request still completes (with the status the driver
    // gives it, STATUS_CANCELLED as a rule).
    virtual bool cancel(RequestId id) = 0;
    // Cancels every outstanding request, waits until each has completed and
    // closes the handle.  Later requests complete at once with
    // STATUS_INVALID_HANDLE.  The destructor closes too.
    virtual void close() = 0;
    // Waits until the condition holds (re-checked whenever a request of this
    // handle completes) or the time is up.  Where the driver host runs in
    // simulated time in this very thread, the wait runs it.
    virtual bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) = 0;

    // The synchronous forms: start, then wait at most `timeout` (a negative
    // time without limit); a request not complete by then is cancelled and
    // waited for, so the buffers are free when they return.
    Result call(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                std::chrono::milliseconds timeout = kForever);
    Result readNow(void* buffer, uint32_t length, std::chrono::milliseconds timeout = kForever);
    Result writeNow(const void* bytes, uint32_t length, std::chrono::milliseconds timeout = kForever);

protected:
    Device() = default;

private:
    template <typename Start>
    Result wait(Start start, std::chrono::milliseconds timeout);
};

// Opens a device by name, with or without a leading "\\.\".  Null when it
// cannot be opened, with the reason in `status`: STATUS_OBJECT_NAME_NOT_FOUND
// when nobody serves the name, otherwise the status the driver refused the
// open with (STATUS_DEVICE_BUSY while another handle is open, ...).
std::unique_ptr<Device> open(const std::string& name, NTSTATUS* status = nullptr);

// The names served now: the provider's, then the daemon's sockets, in
// ascending order.
std::vector<std::string> deviceNames();

// A driver host in this process.
class Provider {
public:
    virtual ~Provider() = default;
    // Null with STATUS_OBJECT_NAME_NOT_FOUND when it has no such name.
    virtual std::unique_ptr<Device> open(const std::string& name, NTSTATUS& status) = 0;
    virtual std::vector<std::string> names() = 0;
};
// Installs the provider (null removes it).  The caller keeps it alive until
// it is removed again.
void setProvider(Provider* provider);

// The folder of the daemon's device sockets: usb/ in the runtime folder.
std::filesystem::path socketFolder();
// The daemon's control socket.
std::filesystem::path controlSocket();
// The name without a leading "\\.\"; empty when what remains cannot be a
// device name (empty, or holding a "/" or a NUL).
std::string deviceName(const std::string& pathOrName);

}  // namespace usbio
