// What the kernel's own parts share and drivers do not see.
#pragma once

#include "kernel/machine.h"

#include <atomic>
#include <string>

namespace kernel {

// The calling thread's interrupt request level.
KIRQL& threadIrql();

// Raises the thread to dispatch level for a scope (completions, cancels).
class DispatchLevel {
public:
    DispatchLevel() : previous_(threadIrql()) { threadIrql() = DISPATCH_LEVEL; }
    ~DispatchLevel() { threadIrql() = previous_; }
    DispatchLevel(const DispatchLevel&) = delete;
    DispatchLevel& operator=(const DispatchLevel&) = delete;

private:
    KIRQL previous_;
};

// The machine of the calling thread; a kernel service called outside any
// stops the process.
Machine& me();

struct DeviceObjectPrivate {
    Machine* machine = nullptr;
    std::string name;  // "\Device\..." or empty
    DEVICE_OBJECT* lower = nullptr;  // the device this one is attached to
    std::atomic<int> references{1};
    bool deleted = false;
    std::string instanceId;  // physical devices: the device instance
    POWER_STATE devicePower{};
    void* extension = nullptr;
};

// Who receives a request at its end (after the last completion routine).
struct IrpOrigin {
    virtual ~IrpOrigin() = default;
    virtual void finished(IRP* irp) = 0;
};

// A request the kernel built for a waiting caller: at its end the output is
// copied back, the status block filled, the request freed, the event set.
struct SynchronousOrigin : IrpOrigin {
    KEVENT* event = nullptr;
    IO_STATUS_BLOCK* status = nullptr;
    PVOID output = nullptr;
    ULONG outputLength = 0;
    bool copyBack = false;
    void finished(IRP* irp) override;
};

inline constexpr ULONG kIrpTag = tag("Irp ");
inline constexpr ULONG kSystemBufferTag = tag("IoSB");
inline constexpr ULONG kMdlTag = tag("Mdl ");
inline constexpr ULONG kStringTag = tag("Ustr");

// Sends a request of the major (and minor) function to the top of the
// device's stack and waits for it; the request's status.
NTSTATUS sendAndWait(DEVICE_OBJECT* device, UCHAR major, UCHAR minor, FILE_OBJECT* file,
                     void (*fill)(IO_STACK_LOCATION*, void*) = nullptr, void* context = nullptr);

}  // namespace kernel
