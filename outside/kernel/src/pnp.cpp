/*
 * Plays the plug-and-play and power manager for the simulated kernel: it sends PnP and power
 * requests to the top of each device stack and keeps, per physical device, the driver, the count
 * of open handles and whether the stack was removed or surprise-removed. A device arrives through
 * AddDevice and a start request, and leaves through remove, which asks first, or surpriseRemoved,
 * which puts off the final remove request while handles are open. handleOpened and handleClosed
 * keep the counts those decisions read. Requests are sent synchronously with the machine current
 * on the thread.
 */
#include "kernel/pnp.h"

#include "private.h"

namespace kernel {

// Walks the lower links to the bottom of the stack; a null device or one with nothing below it is
// returned as it is.
DEVICE_OBJECT* PnpManager::physicalDeviceOf(DEVICE_OBJECT* device) {
    while (device && device->Private->lower)
        device = device->Private->lower;
    return device;
}

namespace {

// The top of the stack is held by a reference for the synchronous send; fill, when given, sets up
// the next stack location using context.
NTSTATUS sendToTop(DEVICE_OBJECT* physicalDevice, UCHAR major, UCHAR minor,
                   void (*fill)(IO_STACK_LOCATION*, void*) = nullptr, void* context = nullptr) {
    DEVICE_OBJECT* top = IoGetAttachedDeviceReference(physicalDevice);
    const NTSTATUS status = sendAndWait(top, major, minor, nullptr, fill, context);
    ObDereferenceObject(top);
    return status;
}

}  // namespace

// The stack is recorded after AddDevice succeeds and before the start request, so the removal sent
// on a failed start finds it.
NTSTATUS PnpManager::arrived(DEVICE_OBJECT* physicalDevice, DRIVER_OBJECT* driver) {
    Machine::Scope scope(machine_);
    NTSTATUS status = driver->DriverExtension->AddDevice(driver, physicalDevice);
    if (!NT_SUCCESS(status))
        return status;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stacks_[physicalDevice] = Stack{driver};
    }
    status = sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_START_DEVICE);
    // A device that does not start is taken down again.
    if (!NT_SUCCESS(status))
        sendRemove(physicalDevice);
    return status;
}

// Marked removed before the request so present turns false at once; the entry is erased once the
// request returns.
NTSTATUS PnpManager::sendRemove(DEVICE_OBJECT* physicalDevice) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stacks_[physicalDevice].removed = true;
    }
    // The physical device may go with the removal: hold it for the request.
    ObReferenceObject(physicalDevice);
    const NTSTATUS status = sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
    {
        std::lock_guard<std::mutex> guard(lock_);
        stacks_.erase(physicalDevice);
    }
    ObDereferenceObject(physicalDevice);
    return status;
}

// A second surprise removal of the same stack does nothing. With handles open, the remove request
// waits for handleClosed; removed is set under the lock, so only one of the two paths sends it.
void PnpManager::surpriseRemoved(DEVICE_OBJECT* physicalDevice) {
    Machine::Scope scope(machine_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = stacks_.find(physicalDevice);
        if (it != stacks_.end() && it->second.surpriseRemoved)
            return;
        if (it == stacks_.end()) {
            // No driver on it (its start failed, or it was removed): the
            // bus takes the physical device away.
            sendRemovalToBare(physicalDevice);
            return;
        }
    }
    sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL);
    bool removeNow;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Stack& stack = stacks_[physicalDevice];
        stack.surpriseRemoved = true;
        removeNow = stack.handles == 0 && !stack.removed;
        if (removeNow)
            stack.removed = true;
    }
    if (removeNow)
        sendRemove(physicalDevice);
}

void PnpManager::sendRemovalToBare(DEVICE_OBJECT* physicalDevice) {
    ObReferenceObject(physicalDevice);
    sendAndWait(physicalDevice, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr);
    ObDereferenceObject(physicalDevice);
}

NTSTATUS PnpManager::remove(DEVICE_OBJECT* physicalDevice) {
    Machine::Scope scope(machine_);
    // A failed query, or any open handle, sends a cancel; a driver that agrees while one handle is
    // open still gets the cancel, and the call returns STATUS_DEVICE_BUSY.
    NTSTATUS status = sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE);
    bool busy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        busy = stacks_[physicalDevice].handles > 0;
    }
    if (NT_SUCCESS(status) && busy)
        status = STATUS_DEVICE_BUSY;
    if (!NT_SUCCESS(status)) {
        sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE);
        return status;
    }
    return sendRemove(physicalDevice);
}

NTSTATUS PnpManager::stopAndRestart(DEVICE_OBJECT* physicalDevice) {
    Machine::Scope scope(machine_);
    NTSTATUS status = sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(status)) {
        sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE);
        return status;
    }
    status = sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_STOP_DEVICE);
    // A failed stop after a successful query returns with no restart sent.
    if (!NT_SUCCESS(status))
        return status;
    return sendToTop(physicalDevice, IRP_MJ_PNP, IRP_MN_START_DEVICE);
}

NTSTATUS PnpManager::send(DEVICE_OBJECT* physicalDevice, UCHAR minorFunction) {
    Machine::Scope scope(machine_);
    return sendToTop(physicalDevice, IRP_MJ_PNP, minorFunction);
}

// Devices are gathered under the lock and sent to outside it. Each gets a query and, if that
// succeeds, a set; a failure does not stop the rest, and the first failing status is returned.
NTSTATUS PnpManager::setSystemPower(SYSTEM_POWER_STATE state) {
    Machine::Scope scope(machine_);
    std::vector<DEVICE_OBJECT*> devices;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& entry : stacks_)
            if (!entry.second.removed && !entry.second.surpriseRemoved)
                devices.push_back(entry.first);
    }
    auto fill = [](IO_STACK_LOCATION* next, void* context) {
        next->Parameters.Power.Type = SystemPowerState;
        next->Parameters.Power.State.SystemState = *static_cast<SYSTEM_POWER_STATE*>(context);
    };
    NTSTATUS result = STATUS_SUCCESS;
    for (DEVICE_OBJECT* device : devices) {
        NTSTATUS status = sendToTop(device, IRP_MJ_POWER, IRP_MN_QUERY_POWER, fill, &state);
        if (NT_SUCCESS(status))
            status = sendToTop(device, IRP_MJ_POWER, IRP_MN_SET_POWER, fill, &state);
        if (!NT_SUCCESS(status) && NT_SUCCESS(result))
            result = status;
    }
    return result;
}

// Handles on a device with no recorded stack are not counted.
void PnpManager::handleOpened(DEVICE_OBJECT* device) {
    DEVICE_OBJECT* physicalDevice = physicalDeviceOf(device);
    std::lock_guard<std::mutex> guard(lock_);
    auto it = stacks_.find(physicalDevice);
    if (it != stacks_.end())
        ++it->second.handles;
}

// The count never goes below zero. Closing the last handle on a surprise-removed stack sends the
// remove request that surpriseRemoved put off.
void PnpManager::handleClosed(DEVICE_OBJECT* device) {
    DEVICE_OBJECT* physicalDevice = physicalDeviceOf(device);
    bool removeNow = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = stacks_.find(physicalDevice);
        if (it == stacks_.end())
            return;
        Stack& stack = it->second;
        if (stack.handles > 0)
            --stack.handles;
        removeNow = stack.handles == 0 && stack.surpriseRemoved && !stack.removed;
        if (removeNow)
            stack.removed = true;
    }
    if (removeNow) {
        Machine::Scope scope(machine_);
        sendRemove(physicalDevice);
    }
}

bool PnpManager::present(DEVICE_OBJECT* physicalDevice) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = stacks_.find(physicalDevice);
    return it != stacks_.end() && !it->second.removed;
}

}  // namespace kernel
