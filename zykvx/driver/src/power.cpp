// Power: system power requests turned into device power requests, powering
// down and up, and the idle power-down of a device no handle holds open.
#include "extension.h"

#include <cstring>

namespace zykvx {

namespace {

// Carries a device power-down request and its target state to powerDownWork, which frees both the
// work item and this block.
struct PowerDownContext {
    IO_WORKITEM* Item;
    IRP* Irp;
    DEVICE_POWER_STATE State;
};

// An IdlePeriod of 0 leaves the timer unset, so IdleDpc never fires and idle power-down stays off.
void restartIdleTimer(DeviceExtension* device) {
    if (device->IdlePeriod > 0)
        KeSetTimerEx(&device->IdleTimer, device->IdleDueTime, static_cast<LONG>(device->IdlePeriod), &device->IdleDpc);
}

// Completes the system request held by systemPowerDone and releases the count DispatchPower took
// for it. A second call finds nullptr and returns, so the request completes once, whether the D0
// request or devicePowerDone gets here first.
void finishSystemRequest(DeviceExtension* device, NTSTATUS status) {
    IRP* system = device->PendingSystemPower;
    device->PendingSystemPower = nullptr;
    if (!system)
        return;
    PoStartNextPowerIrp(system);
    CompleteRequest(system, status);
    IoDecrement(device);
}

void devicePowerDone(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK* status) {
    finishSystemRequest(static_cast<DeviceExtension*>(context), status->Status);
}

// Runs after the lower drivers finish a system query or set. On success, the system request is
// held, and a device request is asked for; devicePowerDone later finishes it.
NTSTATUS systemPowerDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* device = static_cast<DeviceExtension*>(context);
    const NTSTATUS status = irp->IoStatus.Status;
    if (!NT_SUCCESS(status)) {
        PoStartNextPowerIrp(irp);
        IoDecrement(device);
        return status;
    }
    device->PendingSystemPower = irp;
    const SYSTEM_POWER_STATE system = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
    POWER_STATE state;
    // Working maps to D0; any other system state maps through the capabilities table. For example,
    // S3 with DeviceState[S3] = D2 asks for D2, and an unspecified entry falls back to D3.
    state.DeviceState = system == PowerSystemWorking ? PowerDeviceD0 : device->Capabilities.DeviceState[system];
    if (state.DeviceState == PowerDeviceUnspecified)
        state.DeviceState = PowerDeviceD3;
    // The device request takes the same minor function, so a system query asks a device query and
    // a set asks a set.
    const NTSTATUS requested = PoRequestPowerIrp(device->Physical, IoGetCurrentIrpStackLocation(irp)->MinorFunction,
                                                 state, devicePowerDone, device, nullptr);
    // Any result other than STATUS_PENDING means no callback will come. The system request is
    // released here, and returning that status lets its completion go on.
    if (requested != STATUS_PENDING) {
        // The system request ends with the failure at once.
        device->PendingSystemPower = nullptr;
        irp->IoStatus.Status = requested;
        PoStartNextPowerIrp(irp);
        IoDecrement(device);
        return requested;
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Completion of a power-up request. The new state is recorded only after the lower drivers have
// powered the device; then both read paths post reads again and the idle timer restarts.
NTSTATUS poweredUp(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* device = static_cast<DeviceExtension*>(context);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        const POWER_STATE state = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State;
        device->PowerState = state.DeviceState;
        PoSetPowerState(device->Self, DevicePowerState, state);
        PoStartNextPowerIrp(irp);
        IoDecrement(device);
        SetReadPaths(device, true);
        SubmitEventRead(device);
        SubmitAclRead(device);
        restartIdleTimer(device);
    } else {
        PoStartNextPowerIrp(irp);
        IoDecrement(device);
    }
    return irp->IoStatus.Status;
}

// Runs from a work item queued by setDevicePowerRequest. The state is recorded and reads are
// stopped and cancelled while the device is still powered, before the request goes down.
void powerDownWork(DEVICE_OBJECT* self, PVOID raw) {
    auto* context = static_cast<PowerDownContext*>(raw);
    DeviceExtension* device = extensionOf(self);
    IRP* irp = context->Irp;
    POWER_STATE state;
    state.DeviceState = context->State;
    PoSetPowerState(self, DevicePowerState, state);
    device->PowerState = context->State;
    SetReadPaths(device, false);
    CancelInFlightReads(device);
    irp->IoStatus.Status = STATUS_SUCCESS;
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    PoCallDriver(device->Lower, irp);
    IoFreeWorkItem(context->Item);
    ExFreePoolWithTag(context, kTagPowerDownContext);
    // Releases the count that DispatchPower took for this request.
    IoDecrement(device);
}

NTSTATUS setDevicePowerRequest(DeviceExtension* device, IRP* irp) {
    const DEVICE_POWER_STATE target = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
    // Going to D0 finishes any held system request at once, before the device request itself is
    // handled.
    if (device->PendingSystemPower && target == PowerDeviceD0)
        finishSystemRequest(device, STATUS_SUCCESS);
    // Lower device states have more power (D0 below D3): a D3 device asked for D0 takes the
    // power-up path. Equal or lower-power targets take the work-item path.
    if (target < device->PowerState) {
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, poweredUp, device, true, true, true);
        PoCallDriver(device->Lower, irp);
        return STATUS_PENDING;
    }
    auto* context = static_cast<PowerDownContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(PowerDownContext), kTagPowerDownContext));
    IO_WORKITEM* item = context ? IoAllocateWorkItem(device->Self) : nullptr;
    // If either allocation fails, the device request is completed with
    // STATUS_INSUFFICIENT_RESOURCES and never goes down.
    if (!item) {
        ExFreePoolWithTag(context, kTagPowerDownContext);
        PoStartNextPowerIrp(irp);
        CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
        IoDecrement(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->Item = item;
    context->Irp = irp;
    context->State = target;
    IoMarkIrpPending(irp);
    IoQueueWorkItem(item, powerDownWork, DelayedWorkQueue, context);
    return STATUS_PENDING;
}

// Lets the next power request start, passes this one down, then releases the count DispatchPower
// took.
NTSTATUS passDownCounted(DeviceExtension* device, IRP* irp, bool copy) {
    PoStartNextPowerIrp(irp);
    if (copy)
        IoCopyCurrentIrpStackLocationToNext(irp);
    else
        IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = PoCallDriver(device->Lower, irp);
    IoDecrement(device);
    return status;
}

}  // namespace

NTSTATUS DispatchPower(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Each power request is counted once here. It is released by passDownCounted, a completion
    // routine, the power-down work or the allocation failure.
    IoIncrement(device);
    switch (stack->MinorFunction) {
    case IRP_MN_WAIT_WAKE: return passDownCounted(device, irp, false);
    case IRP_MN_QUERY_POWER:
    case IRP_MN_SET_POWER:
        // System requests go down first; their device request is asked for only when they come
        // back, in systemPowerDone.
        if (stack->Parameters.Power.Type == SystemPowerState) {
            IoMarkIrpPending(irp);
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, systemPowerDone, device, true, true, true);
            PoCallDriver(device->Lower, irp);
            return STATUS_PENDING;
        }
        if (stack->MinorFunction == IRP_MN_QUERY_POWER)
            return passDownCounted(device, irp, false);
        return setDevicePowerRequest(device, irp);
    default: return passDownCounted(device, irp, true);
    }
}

namespace {

// The status is stored before the event is set, so the waiter in SetDevicePower reads the final
// value. The decrement balances that function's IoIncrement on its pending path.
void ownPowerRequestDone(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK* status) {
    auto* device = static_cast<DeviceExtension*>(context);
    device->LastPowerStatus = status->Status;
    KeSetEvent(&device->PowerEvent, 0, false);
    IoDecrement(device);
}

}  // namespace

NTSTATUS SetDevicePower(DeviceExtension* device, DEVICE_POWER_STATE target) {
    if (target == device->PowerState)
        return STATUS_SUCCESS;
    IoIncrement(device);
    // While this is raised, IdleRequest returns at once, so no second decision overlaps this one.
    device->PowerRequestInProgress = 1;
    KeClearEvent(&device->PowerEvent);
    POWER_STATE state;
    state.DeviceState = target;
    const NTSTATUS status = PoRequestPowerIrp(device->Physical, IRP_MN_SET_POWER, state, ownPowerRequestDone, device,
                                              nullptr);
    if (status != STATUS_PENDING) {
        device->PowerRequestInProgress = 0;
        IoDecrement(device);
        return status;
    }
    // Waited for either way, so that the state is recorded before the next
    // decision to power up or down is taken.
    KeWaitForSingleObject(&device->PowerEvent, Executive, KernelMode, false, nullptr);
    KeClearEvent(&device->PowerEvent);
    device->PowerRequestInProgress = 0;
    return device->LastPowerStatus;
}

// Power up only while a handle is open; power down only while none is. For example, OpenHandles of
// 1 with powerDown true returns at once. An IdleState of PowerDeviceUnspecified turns idle
// power-down off altogether.
NTSTATUS IdleRequest(DeviceExtension* device, bool powerDown) {
    if (powerDown && device->IdleState == PowerDeviceUnspecified)
        return STATUS_SUCCESS;
    if (!CanAcceptIo(device))
        return STATUS_DELETE_PENDING;
    if (device->PendingSystemPower || device->PowerRequestInProgress)
        return STATUS_SUCCESS;
    if (powerDown == (device->OpenHandles > 0))
        return STATUS_SUCCESS;
    if (device->UpgradeMode)
        return STATUS_SUCCESS;
    if (!powerDown) {
        KeWaitForSingleObject(&device->IdleTurn, Executive, KernelMode, false, nullptr);
        const NTSTATUS status = SetDevicePower(device, PowerDeviceD0);
        KeSetEvent(&device->IdleTurn, 0, false);
        return status;
    }
    // The timer is cancelled first, so no new idle DPC starts while this power-down is under way.
    KeCancelTimer(&device->IdleTimer);
    SetReadPaths(device, false);
    CancelInFlightReads(device);
    KeWaitForSingleObject(&device->StopEvent, Executive, KernelMode, false, nullptr);
    // Decided again in turn with opens: a handle may have come meanwhile.
    KeWaitForSingleObject(&device->IdleTurn, Executive, KernelMode, false, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    // Both conditions are checked again inside the turn, because a removal or an open may have
    // come during the waits above.
    if (!CanAcceptIo(device))
        status = STATUS_DELETE_PENDING;
    else if (device->OpenHandles == 0)
        status = SetDevicePower(device, device->IdleState);
    KeSetEvent(&device->IdleTurn, 0, false);
    return status;
}

namespace {

// Checks the conditions again at passive level, since they may have changed after the DPC queued
// this work.
void idleWork(DEVICE_OBJECT* self, PVOID context) {
    DeviceExtension* device = extensionOf(self);
    if (device->OpenHandles == 0 && device->PowerState == PowerDeviceD0)
        IdleRequest(device, true);
    IoFreeWorkItem(static_cast<IO_WORKITEM*>(context));
    // The flag is cleared and the event set last, so that removal, waiting on IdleWorkDone, goes
    // on only after this work is done with the device.
    device->IdleWorkQueued = false;
    KeSetEvent(&device->IdleWorkDone, 0, false);
}

}  // namespace

// Runs at DISPATCH_LEVEL, where waiting is not allowed, so the waiting power-down is passed to a
// work item. IdleWorkQueued keeps a second item from being queued while one is pending.
void IdleDpc(KDPC*, PVOID context, PVOID, PVOID) {
    auto* device = static_cast<DeviceExtension*>(context);
    if (device->OpenHandles != 0 || device->PowerState != PowerDeviceD0 || device->IdleWorkQueued)
        return;
    IO_WORKITEM* item = IoAllocateWorkItem(device->Self);
    if (!item)
        return;
    device->IdleWorkQueued = true;
    // Cleared before queueing, so that a waiter sees the work as outstanding until idleWork sets
    // the event.
    KeClearEvent(&device->IdleWorkDone);
    IoQueueWorkItem(item, idleWork, DelayedWorkQueue, item);
}

}  // namespace zykvx
