// The user-mode interface: open and close, READ and WRITE, and the device
// I/O controls.
#include "extension.h"

#include <cstring>

namespace zykvx {

using namespace usbio::zykvx;

namespace {

// A class or vendor request to the device on endpoint 0, waited for.
NTSTATUS controlRequest(DeviceExtension* device, URB* urb, USHORT function, bool in, UCHAR request, USHORT value,
                        USHORT index, PVOID data, ULONG length, ULONG* transferred) {
    // Only the vendor-or-class part of the URB is cleared, so the caller's block must be at least
    // that large; every field not set below stays zero, including the MDL.
    std::memset(urb, 0, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    auto& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    r.Hdr.Function = function;
    // Without the IN flag the data stage goes host to device. USBD_SHORT_TRANSFER_OK lets an IN
    // transfer that brings fewer bytes than `length` still succeed.
    r.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK;
    r.TransferBuffer = data;
    r.TransferBufferLength = length;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    // SubmitUrbChecked waits for the request and turns a success whose URB status failed into
    // STATUS_UNSUCCESSFUL.
    NTSTATUS status = SubmitUrbChecked(device, urb);
    // The bus stack rewrites TransferBufferLength with the bytes actually moved, so this reports
    // the real count (for example 2 of a 64-byte IN buffer), and it is reported whether or not the
    // request succeeded.
    if (transferred)
        *transferred = r.TransferBufferLength;
    return status;
}

// Sends a vendor request to the device with request 0, value 1, index 0 and no data stage. If the
// URB cannot be allocated, the request is skipped, and its status is not looked at.
void sendCloseRequest(DeviceExtension* device) {
    auto* urb = static_cast<URB*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), kTagVendorClassUrb));
    if (!urb)
        return;
    controlRequest(device, urb, URB_FUNCTION_VENDOR_DEVICE, false, 0, 1, 0, nullptr, 0, nullptr);
    ExFreePoolWithTag(urb, kTagVendorClassUrb);
}

}  // namespace

// Admits one handle at a time: an open while OpenHandles is above zero gets STATUS_DEVICE_BUSY.
// The IoIncrement/IoDecrement pair brackets the whole request so that removal waits for it.
NTSTATUS DispatchCreate(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    IoIncrement(device);
    NTSTATUS status = STATUS_SUCCESS;
    if (!CanAcceptIo(device)) {
        status = STATUS_DELETE_PENDING;
    } else if (device->OpenHandles > 0) {
        status = STATUS_DEVICE_BUSY;
    } else {
        // The count is raised before IdleRequest because IdleRequest(false) returns at once while
        // no handle is open. With the count at 1, it takes its turn and brings the device to D0.
        ++device->OpenHandles;
        device->Open = 1;
        status = IdleRequest(device, false);
        if (!NT_SUCCESS(status)) {
            // A device that does not come back to full power is not opened.
            --device->OpenHandles;
            device->Open = 0;
        }
    }
    // The request is completed before the read paths are enabled. SetReadPaths and the disarming
    // of the close-time request run whatever status the open got.
    CompleteRequest(irp, status);
    SetReadPaths(device, true);
    globalsOf(self->DriverObject).closeRequestArmed = false;
    IoDecrement(device);
    return status;
}

NTSTATUS DispatchClose(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    IoIncrement(device);
    // exchange(false) tests and clears the marker in one step, so each arming sends the vendor
    // request on one close only.
    if (globalsOf(self->DriverObject).closeRequestArmed.exchange(false))
        sendCloseRequest(device);
    // The count is never taken below zero, and the read paths stop posting only when the last
    // handle is gone.
    if (device->OpenHandles > 0)
        --device->OpenHandles;
    device->Open = 0;
    if (device->OpenHandles == 0)
        SetReadPaths(device, false);
    CompleteRequest(irp, STATUS_SUCCESS);
    IoDecrement(device);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchRead(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    if (device->UpgradeMode)
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    // A zero-length read, or one without an MDL, completes at once with no bytes.
    if (length == 0 || !irp->MdlAddress)
        return CompleteRequest(irp, STATUS_SUCCESS);
    auto* buffer = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    if (!buffer)
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    // Counted in here and not counted out, because ReadOrWait completes the request and counts it
    // out itself.
    IoIncrement(device);
    return ReadOrWait(device, device->Acl, irp, buffer, length);
}

namespace {

// `context` is the two-pointer block that DispatchWrite built: [0] the URB, [1] the device. The
// routine completes the request itself and frees both blocks afterward, so it returns
// STATUS_MORE_PROCESSING_REQUIRED to end the completion that called it.
NTSTATUS writeCompleted(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* write = static_cast<void**>(context);
    auto* urb = static_cast<URB*>(write[0]);
    auto* device = static_cast<DeviceExtension*>(write[1]);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    // Releases the count taken just before IoCallDriver and frees the single write slot, so that
    // the next WRITE can be admitted.
    IoDecrement(device);
    --device->WritesInFlight;
    const USBD_STATUS urbStatus = urb->UrbHeader.Status;
    // Information is the byte count that the bus stack wrote back into the URB, not the length
    // that was asked for.
    irp->IoStatus.Information = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    // The request reports how the bulk transfer went (a failed one with the
    // bytes the bus took, as a rule none).
    if (NT_SUCCESS(irp->IoStatus.Status) && !USBD_SUCCESS(urbStatus))
        irp->IoStatus.Status = statusOfUrb(urbStatus);
    // ResetPipe waits for its request, and a completion routine may run at raised IRQL, so the
    // reset is handed to a work item.
    if (urbStatus == USBD_STATUS_STALL_PID) {
        // The halted pipe is cleared before the next write needs it.
        IO_WORKITEM* item = IoAllocateWorkItem(device->Self);
        if (item) {
            // This count keeps the device counted in until the reset has run. The work item frees
            // itself through its context.
            IoIncrement(device);
            IoQueueWorkItem(
                item,
                [](DEVICE_OBJECT* self, PVOID context) {
                    DeviceExtension* d = extensionOf(self);
                    // The pipe handle is read when the work runs, not when the stall was seen.
                    ResetPipe(d, d->BulkOutPipe);
                    IoFreeWorkItem(static_cast<IO_WORKITEM*>(context));
                    IoDecrement(d);
                },
                DelayedWorkQueue, item);
        }
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ExFreePoolWithTag(urb, kTagWriteUrb);
    ExFreePoolWithTag(write, kTagWriteContext);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS DispatchWrite(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    if (device->UpgradeMode)
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    if (!CanAcceptIo(device))
        return CompleteRequest(irp, STATUS_DELETE_PENDING);
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    // Lengths above MaxWriteLength are refused before the write slot is claimed, so a refusal here
    // leaves the slot alone.
    if (length > device->MaxWriteLength)
        return CompleteRequest(irp, STATUS_DATA_ERROR);
    // Writes go strictly one at a time.
    LONG idle = 0;
    // The swap from 0 to 1 claims the one write slot. A WRITE that arrives while another is in
    // flight fails at once with STATUS_DATA_ERROR; it is not queued.
    if (!device->WritesInFlight.compare_exchange_strong(idle, 1))
        return CompleteRequest(irp, STATUS_DATA_ERROR);
    // From here on, every refusal must give the slot back, or no later WRITE could be admitted.
    auto refuse = [&](NTSTATUS status) {
        --device->WritesInFlight;
        return CompleteRequest(irp, status);
    };
    if (!device->BulkOutPipe)
        return refuse(STATUS_INVALID_HANDLE);
    // An empty write succeeds with no transfer, after the slot is released.
    if (length == 0 || !irp->MdlAddress)
        return refuse(STATUS_SUCCESS);
    auto* urb = static_cast<URB*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), kTagWriteUrb));
    auto* context = static_cast<void**>(ExAllocatePoolWithTag(NonPagedPool, 2 * sizeof(void*), kTagWriteContext));
    if (!urb || !context) {
        ExFreePoolWithTag(urb, kTagWriteUrb);
        ExFreePoolWithTag(context, kTagWriteContext);
        return refuse(STATUS_INSUFFICIENT_RESOURCES);
    }
    std::memset(urb, 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    auto& bulk = urb->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = device->BulkOutPipe;
    bulk.TransferFlags = USBD_SHORT_TRANSFER_OK;
    // The bus reads straight from the caller's locked pages through the request's MDL; nothing is
    // copied.
    bulk.TransferBufferMDL = irp->MdlAddress;
    bulk.TransferBufferLength = length;
    context[0] = urb;
    context[1] = device;
    // The same IRP is reused as the bus request: the next stack location turns it into an internal
    // submit-URB call carrying the URB.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The routine runs on success, error and cancel, so the slot, the count and both pool blocks
    // are always released.
    IoSetCompletionRoutine(irp, writeCompleted, context, true, true, true);
    IoIncrement(device);
    // Marked pending before the call, because writeCompleted may complete the request before
    // IoCallDriver returns.
    IoMarkIrpPending(irp);
    IoCallDriver(device->Lower, irp);
    return STATUS_PENDING;
}

// --- device I/O control -----------------------------------------------------------------------

namespace {

// Only these six codes are refused in upgrade mode. The two WAIT codes are answered by the caller,
// and every other code goes on as usual.
bool refusedInUpgradeMode(ULONG code) {
    switch (code) {
    case SEND_HCI_COMMAND:
    case SEND_HCI_COMMAND_DIRECT:
    case GET_HCI_EVENT:
    case SEND_ACL_DATA:
    case SEND_ACL_DATA_DIRECT:
    case GET_ACL_DATA: return true;
    default: return false;
    }
}

// A missing descriptor gives STATUS_DEVICE_DATA_ERROR. A short output buffer gives
// STATUS_BUFFER_TOO_SMALL with nothing copied: for example, a configuration with a wTotalLength of
// 25 against an 18-byte buffer.
NTSTATUS copyDescriptor(IRP* irp, const void* descriptor, ULONG length, ULONG capacity, ULONG_PTR& information) {
    if (!descriptor)
        return STATUS_DEVICE_DATA_ERROR;
    if (capacity < length)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, descriptor, length);
    information = length;
    return STATUS_SUCCESS;
}

// A synchronous bulk OUT from the system buffer. Unlike WRITE, it does not claim the write slot,
// and it resets a stalled pipe inline before returning.
NTSTATUS sendAclData(DeviceExtension* device, const void* bytes, ULONG length) {
    if (!device->BulkOutPipe)
        return STATUS_INVALID_HANDLE;
    auto* urb = static_cast<URB*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), kTagVendorClassUrb));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    auto& bulk = urb->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = device->BulkOutPipe;
    bulk.TransferBuffer = const_cast<void*>(bytes);
    bulk.TransferBufferLength = length;
    NTSTATUS status = SubmitUrbChecked(device, urb);
    if (urb->UrbHeader.Status == USBD_STATUS_STALL_PID)
        ResetPipe(device, device->BulkOutPipe);
    ExFreePoolWithTag(urb, kTagVendorClassUrb);
    return status;
}

// The setup header is bmRequestType, bRequest, wValue and wIndex, the last two little-endian. Only
// bit 7 of the first byte (direction) is used; the request always goes out as a class request to
// an interface.
NTSTATUS classControlTransfer(DeviceExtension* device, IRP* irp, ULONG inputLength, ULONG outputLength,
                              ULONG_PTR& information) {
    // The six bytes of the setup header must be there.
    if (inputLength < 6)
        return STATUS_INVALID_PARAMETER;
    // One transfer at a time uses the device's control block.
    bool idle = false;
    // Claims the device's single ControlUrb. A second transfer that arrives meanwhile gets
    // STATUS_DEVICE_BUSY.
    if (!device->ControlUrbBusy.compare_exchange_strong(idle, true))
        return STATUS_DEVICE_BUSY;
    auto* setup = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    const bool in = setup[0] & 0x80;
    const UCHAR request = setup[1];
    const USHORT value = static_cast<USHORT>(setup[2] | setup[3] << 8);
    const USHORT index = static_cast<USHORT>(setup[4] | setup[5] << 8);
    // IN data is written over the start of the system buffer the setup came in. OUT data is
    // whatever follows the six header bytes: for example, an inputLength of 10 sends 4 bytes.
    PVOID data = in ? irp->AssociatedIrp.SystemBuffer : setup + 6;
    const ULONG length = in ? outputLength : inputLength - 6;
    ULONG transferred = 0;
    const NTSTATUS status = controlRequest(device, device->ControlUrb, URB_FUNCTION_CLASS_INTERFACE, in, request, value,
                                           index, length ? data : nullptr, length, &transferred);
    // The claim is released whatever the outcome.
    device->ControlUrbBusy = false;
    information = transferred;
    return status;
}

}  // namespace

// Every case that ends through done() completes the request and releases the count taken below. A
// case that returns a callee's status leaves both to that callee; ReadOrWait, for one, completes
// and counts out itself.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (!CanAcceptIo(device))
        return CompleteRequest(irp, STATUS_DELETE_PENDING);
    IoIncrement(device);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* system = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ULONG_PTR information = 0;
    NTSTATUS status = STATUS_SUCCESS;
    auto done = [&](NTSTATUS result) {
        CompleteRequest(irp, result, information);
        IoDecrement(device);
        return result;
    };
    if (device->UpgradeMode) {
        if (refusedInUpgradeMode(code))
            return done(STATUS_INVALID_PARAMETER);
        // In upgrade mode, both WAIT codes succeed at once without waiting.
        if (code == WAIT_HCI_EVENT || code == WAIT_ACL_DATA)
            return done(STATUS_SUCCESS);
    }
    switch (code) {
    case SEND_HCI_COMMAND:
    // A missing system buffer is sent as zero bytes.
    case SEND_HCI_COMMAND_DIRECT: return done(SendHciCommand(device, system, system ? inputLength : 0));
    case GET_HCI_EVENT: return ReadOrWait(device, device->Event, irp, system, system ? outputLength : 0);
    case GET_BUS_SPEED:
        if (outputLength < 4)
            return done(STATUS_INVALID_BUFFER_SIZE);
        {
            const ULONG speed = device->HighSpeed ? kHighSpeed : kFullSpeed;
            std::memcpy(system, &speed, 4);
        }
        information = 4;
        return done(STATUS_SUCCESS);
    case GET_DRIVER_NAME:
        if (outputLength < kDriverNameLength)
            return done(STATUS_INVALID_BUFFER_SIZE);
        // Zero-filling first makes the reply a fixed kDriverNameLength bytes: the name at the
        // front, zeros after it.
        std::memset(system, 0, kDriverNameLength);
        std::memcpy(system, kDriverName, std::strlen(kDriverName));
        information = kDriverNameLength;
        return done(STATUS_SUCCESS);
    case GET_CONFIGURATION_DESCRIPTOR:
        return done(copyDescriptor(irp, device->ConfigurationDescriptor,
                                   device->ConfigurationDescriptor ? device->ConfigurationDescriptor->wTotalLength : 0,
                                   outputLength, information));
    case GET_DEVICE_DESCRIPTOR:
        return done(copyDescriptor(irp, device->DeviceDescriptor,
                                   device->DeviceDescriptor ? device->DeviceDescriptor->bLength : 0, outputLength,
                                   information));
    case CYCLE_PORT: {
        // Hold is raised before the port is cycled and is left raised on every outcome here.
        device->Hold = 1;
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, false);
        IO_STATUS_BLOCK result{};
        // The internal IOCTL is built with an event, and the thread waits on that event, so
        // result.Status is final by the time it is returned.
        IRP* cycle = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, device->Lower, nullptr, 0, nullptr, 0,
                                                   true, &event, &result);
        if (!cycle)
            return done(STATUS_INSUFFICIENT_RESOURCES);
        IoCallDriver(device->Lower, cycle);
        KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr);
        return done(result.Status);
    }
    case SEND_ACL_DATA:
    case SEND_ACL_DATA_DIRECT: return done(sendAclData(device, system, system ? inputLength : 0));
    case GET_ACL_DATA: {
        ReadPath& path = device->Acl;
        // Held-back bytes are handed on first, so that they can reach the queue before it is read.
        RetryHeldReads(device, path);
        KIRQL irql;
        KeAcquireSpinLock(&path.Lock, &irql);
        // Starts true on an empty queue, so that a GET_ACL_DATA finding nothing also tops up the
        // reads. An empty queue still succeeds, with 0 bytes.
        bool emptied = !path.Head;
        if (path.Head && system)
            information = TakeQueued(device, path, system, outputLength, emptied);
        KeReleaseSpinLock(&path.Lock, irql);
        status = done(STATUS_SUCCESS);
        // Reads are topped up only after the request completes and the path lock is dropped.
        if (emptied)
            TopUpReads(device, path);
        return status;
    }
    // Reads are topped up before waiting, so that the path has reads out that can bring the data
    // the wait is for.
    case WAIT_HCI_EVENT: TopUpReads(device, device->Event); return WaitForNotification(device, device->Event, irp);
    case WAIT_ACL_DATA: TopUpReads(device, device->Acl); return WaitForNotification(device, device->Acl, irp);
    case CLASS_CONTROL_TRANSFER:
        return done(classControlTransfer(device, irp, system ? inputLength : 0, outputLength, information));
    case START_SCO_DATA: {
        // Alternate settings 0 through 5 of interface 1 are accepted; anything else is refused
        // before any selection.
        if (!system || inputLength < 1 || system[0] > 5)
            return done(STATUS_INVALID_PARAMETER);
        status = SelectInterface(device, 1, system[0]);
        if (NT_SUCCESS(status)) {
            ResetPipe(device, device->IsoInPipe);
            ResetPipe(device, device->IsoOutPipe);
        }
        return done(status);
    }
    case SEND_SCO_DATA:
        // A send clears ScoReceiveOff. While that flag is set, GET_SCO_DATA requests succeed at
        // once with no bytes and never reach IsoTransfer.
        device->ScoReceiveOff = 0;
        return IsoTransfer(device, irp, inputLength, IsoDirection::Send, false);
    case GET_SCO_DATA:
    case GET_SCO_DATA_DIRECT:
        if (device->ScoReceiveOff)
            return done(STATUS_SUCCESS);
        return IsoTransfer(device, irp, outputLength, IsoDirection::Receive, code == GET_SCO_DATA_DIRECT);
    case NO_EFFECT_4C:
    case NO_EFFECT_54:
    case NO_EFFECT_50:
        // 0x220050 carries a 32-bit value that changes nothing.
        return done(STATUS_SUCCESS);
    // Unknown codes are refused with STATUS_INVALID_PARAMETER.
    default: return done(STATUS_INVALID_PARAMETER);
    }
}

}  // namespace zykvx
