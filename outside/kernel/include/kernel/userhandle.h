// The I/O manager's user side: a handle opened on a device by the name users
// see, and the READ, WRITE and device I/O control requests issued on it.
// Buffered requests get a system buffer (input copied in, output copied
// back); direct ones a memory descriptor list over the caller's buffer.
// Each request completes once, through its function, with the status, the
// byte count and whether the driver kept it pending.
#pragma once

#include "kernel/machine.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kernel {

class PnpManager;

class UserHandle {
public:
    using Done = std::function<void(NTSTATUS status, ULONG information, bool pended)>;

    ~UserHandle();
    UserHandle(const UserHandle&) = delete;
    UserHandle& operator=(const UserHandle&) = delete;

    // Opens "zyk0" (the link \DosDevices\zyk0) or "\\?\..." (a device
    // interface): the create request to the top of the device's stack.
    // Null with STATUS_OBJECT_NAME_NOT_FOUND or the driver's status.
    static std::unique_ptr<UserHandle> open(Machine& machine, PnpManager* pnp, const std::string& name,
                                            NTSTATUS& status);

    uint64_t read(void* buffer, ULONG length, Done done);
    uint64_t write(const void* bytes, ULONG length, Done done);
    uint64_t control(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength, Done done);
    // Cancels a request still outstanding; false when there is none.
    bool cancel(uint64_t id);
    // Cancels every outstanding request, waits for them, then sends the
    // cleanup and close requests.
    void close();

    size_t outstanding() const;
    Machine& machine() { return machine_; }
    DEVICE_OBJECT* device() const { return device_; }

    struct Request;

private:
    UserHandle(Machine& machine, PnpManager* pnp, DEVICE_OBJECT* device);
    uint64_t start(UCHAR major, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                   Done done);
    void finished(Request* request);
    friend struct Request;

    Machine& machine_;
    PnpManager* pnp_;
    DEVICE_OBJECT* device_;
    FILE_OBJECT file_{};
    mutable std::mutex lock_;
    std::map<uint64_t, Request*> requests_;
    uint64_t nextId_ = 1;
    bool closed_ = false;
    // Requests between the check of closed_ and their dispatch: close waits
    // for them as the object manager waits for a call that is using a handle.
    int entering_ = 0;
};

}  // namespace kernel
