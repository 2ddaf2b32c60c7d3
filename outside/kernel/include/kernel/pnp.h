// The Plug and Play and power managers: they bind a driver to a physical
// device (AddDevice, then start), take it away again (surprise removal, then
// removal once no handle is open; or an orderly query remove and remove),
// stop and restart it, and carry the system's power states to every device
// stack.  Each step is a request sent to the top of the device's stack and
// waited for.
#pragma once

#include "kernel/wdm.h"

#include <map>
#include <mutex>
#include <vector>

namespace kernel {

class PnpManager {
public:
    explicit PnpManager(Machine& machine) : machine_(machine) {}

    // A new physical device: the driver's AddDevice, then the start request.
    // The driver's status (a device whose start failed stays, not started).
    NTSTATUS arrived(DEVICE_OBJECT* physicalDevice, DRIVER_OBJECT* driver);
    // The device has gone: the surprise removal now, the removal once no
    // handle is open on its stack.
    void surpriseRemoved(DEVICE_OBJECT* physicalDevice);
    // Orderly removal: query remove, then remove (cancel remove when the
    // query fails, whose status is returned).
    NTSTATUS remove(DEVICE_OBJECT* physicalDevice);
    // Rebalancing: query stop, stop and start again (cancel stop when the
    // query fails, whose status is returned).
    NTSTATUS stopAndRestart(DEVICE_OBJECT* physicalDevice);
    // One request of the minor function, as it stands (tests).
    NTSTATUS send(DEVICE_OBJECT* physicalDevice, UCHAR minorFunction);

    // The system goes to a power state: query, then set, for every stack.
    // The first failure, or STATUS_SUCCESS.
    NTSTATUS setSystemPower(SYSTEM_POWER_STATE state);

    // The I/O manager's count of open handles on a stack.
    void handleOpened(DEVICE_OBJECT* device);
    void handleClosed(DEVICE_OBJECT* device);
    // Whether the stack of the physical device still exists (not removed).
    bool present(DEVICE_OBJECT* physicalDevice) const;

    // The physical device at the bottom of a device's stack.
    static DEVICE_OBJECT* physicalDeviceOf(DEVICE_OBJECT* device);

private:
    struct Stack {
        DRIVER_OBJECT* driver = nullptr;
        bool surpriseRemoved = false;
        bool removed = false;
        int handles = 0;
    };
    NTSTATUS sendRemove(DEVICE_OBJECT* physicalDevice);
    void sendRemovalToBare(DEVICE_OBJECT* physicalDevice);

    Machine& machine_;
    mutable std::mutex lock_;
    std::map<DEVICE_OBJECT*, Stack> stacks_;
};

}  // namespace kernel
