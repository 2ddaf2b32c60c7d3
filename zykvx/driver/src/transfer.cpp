// The transfer engine: commands, the two read paths with their queues and
// waiting requests, and the isochronous path.
#include "extension.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zykvx {

namespace {

// Byte pattern that isResetCommand compares against the first 8 bytes of a command.
constexpr UCHAR kResetCommand[8] = {0x00, 0xFC, 0x13, 0xC2, 0x02, 0x00, 0x09, 0x00};
// Byte pattern that, when it starts a command, makes SendHciCommand arm a driver-wide flag instead
// of sending anything.
constexpr UCHAR kMarker[7] = {0xBF, 0xFB, 0x12, 0x36, 0x64, 0x99, 0x46};
// Five-byte prefix of a pipe-switch command; the byte after it picks the case in switchPipes.
constexpr UCHAR kPipeSwitch[5] = {0x00, 0xFC, 0x18, 0xD4, 0x18};

// A command matches only if all of these hold: it is at least 22 bytes long, its first 8 bytes
// equal kResetCommand, byte 10 is 1 or 2, byte 11 is 0x40, and bytes 12 through 21 are all zero. A
// 21-byte command never matches, even with the right prefix.
bool isResetCommand(const UCHAR* bytes, ULONG length) {
    if (length < 22 || std::memcmp(bytes, kResetCommand, 8) != 0 || (bytes[10] != 0x01 && bytes[10] != 0x02) ||
        bytes[11] != 0x40)
        return false;
    for (int i = 12; i < 22; ++i)
        if (bytes[i])
            return false;
    return true;
}

// Pipe handles live in atomics, read with load(). The IN cases also set PipeSwitched and abort the
// pipe that is no longer used, so its posted reads complete. The OUT cases only swap handles. A
// selector with no matching case, or a switch to a pipe the device lacks, returns success and
// changes nothing.
NTSTATUS switchPipes(DeviceExtension* device, UCHAR selector) {
    switch (selector) {
    case 0x72:  // 'r': the alternate interrupt IN pipe receives ACL data
        if (!device->AltInterruptInPipe)
            return STATUS_SUCCESS;
        device->SavedBulkInPipe = device->BulkInPipe.load();
        device->BulkInPipe = device->AltInterruptInPipe.load();
        device->PipeSwitched = 1;
        return PipeRequest(device, device->SavedBulkInPipe, URB_FUNCTION_ABORT_PIPE);
    case 0x73:  // 's': the bulk IN pipe again
        if (!device->SavedBulkInPipe)
            return STATUS_SUCCESS;
        device->BulkInPipe = device->SavedBulkInPipe.load();
        device->PipeSwitched = 1;
        return PipeRequest(device, device->AltInterruptInPipe, URB_FUNCTION_ABORT_PIPE);
    case 0x74:  // 't': the alternate interrupt OUT pipe sends ACL data
        if (device->AltInterruptOutPipe) {
            device->SavedBulkOutPipe = device->BulkOutPipe.load();
            device->BulkOutPipe = device->AltInterruptOutPipe.load();
        }
        return STATUS_SUCCESS;
    case 0x75:  // 'u': the bulk OUT pipe again
        if (device->SavedBulkOutPipe)
            device->BulkOutPipe = device->SavedBulkOutPipe.load();
        return STATUS_SUCCESS;
    default: return STATUS_SUCCESS;
    }
}

}  // namespace

// Maps the flag used throughout this file to a path: true is the event (interrupt) path and false
// is the ACL path.
ReadPath& pathOf(DeviceExtension* device, bool event) { return event ? device->Event : device->Acl; }

// --- commands --------------------------------------------------------------------

NTSTATUS SendHciCommand(DeviceExtension* device, const UCHAR* bytes, ULONG length) {
    // The read paths are stopped and Hold is set, but control falls through, so the reset command
    // itself is still sent below.
    if (isResetCommand(bytes, length)) {
        // The chip restarts: no reads any more, and the device takes no new
        // requests until it comes back as a new device.
        SetReadPaths(device, false);
        device->Hold = 1;
    }
    if (length >= 7 && std::memcmp(bytes, kMarker, 7) == 0) {
        globalsOf(device->Self->DriverObject).closeRequestArmed = true;
        return STATUS_SUCCESS;
    }
    // The selector is byte 5, so more than 6 bytes are needed even though only 6 are read.
    if (length > 6 && std::memcmp(bytes, kPipeSwitch, 5) == 0)
        return switchPipes(device, bytes[5]);
    // The caller's buffer is sent in place; only the URB is allocated, and it is freed as soon as
    // the submit returns.
    auto* urb = static_cast<URB*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), kTagVendorClassUrb));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    auto& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    r.Hdr.Function = URB_FUNCTION_CLASS_DEVICE;
    r.TransferBuffer = const_cast<UCHAR*>(bytes);
    r.TransferBufferLength = length;
    NTSTATUS status = SubmitUrbChecked(device, urb);
    ExFreePoolWithTag(urb, kTagVendorClassUrb);
    // A data error on the command also gets the bulk OUT pipe reset before the status goes back to
    // the caller.
    if (status == STATUS_DEVICE_DATA_ERROR)
        ResetPipe(device, device->BulkOutPipe);
    return status;
}

// --- reads -------------------------------------------------------------------------

namespace {

IO_COMPLETION_ROUTINE readCompleted;

// A path is held back when its queue has reached kQueueLimit bytes, or when completed reads are
// still waiting to be delivered. New reads would otherwise overtake them or grow the queue.
bool heldBack(const ReadPath& path) { return path.QueuedBytes >= kQueueLimit || !IsListEmpty(&path.HeldReads); }

// The path lock and then the pool lock are taken, always in that order. The context goes onto
// InFlight before the lock is dropped, so CancelInFlightReads can find it as soon as it is posted.
// IoIncrement is balanced by IoDecrement at the end of readCompleted. STATUS_SUCCESS is returned
// whatever IoCallDriver yields, because the completion routine handles every outcome.
NTSTATUS submitRead(DeviceExtension* device, bool event) {
    ReadPath& path = pathOf(device, event);
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    // At most kReadsPerPath reads are posted per path at a time.
    if (path.InFlightCount >= kReadsPerPath) {
        KeReleaseSpinLock(&path.Lock, irql);
        return STATUS_DEVICE_BUSY;
    }
    // A path that holds as much as its reader may leave unread, or bytes it
    // could not queue, posts no read until the reader takes some: the chip
    // keeps the rest.
    if (heldBack(path) || path.Resetting) {
        KeReleaseSpinLock(&path.Lock, irql);
        return STATUS_DEVICE_BUSY;
    }
    KIRQL poolIrql;
    KeAcquireSpinLock(&device->PoolLock, &poolIrql);
    ReadContext* context = nullptr;
    if (!IsListEmpty(&device->FreeContexts))
        context = CONTAINING_RECORD(RemoveHeadList(&device->FreeContexts), ReadContext, Link);
    KeReleaseSpinLock(&device->PoolLock, poolIrql);
    if (!context) {
        KeReleaseSpinLock(&path.Lock, irql);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    InsertTailList(&path.InFlight, &context->Link);
    ++path.InFlightCount;
    // Setting ReadsEnabled here lets TopUpReads keep this path supplied with reads after later
    // completions.
    path.ReadsEnabled = 1;
    KeReleaseSpinLock(&path.Lock, irql);

    context->EventRead = event;
    context->Held = context->HeldOffset = 0;
    std::memset(context->Buffer, 0, kReadBuffer);
    URB* urb = context->Urb;
    std::memset(urb, 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    auto& bulk = urb->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = event ? device->InterruptPipe : device->BulkInPipe;
    bulk.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    bulk.TransferBuffer = context->Buffer;
    bulk.TransferBufferLength = event ? kEventRead : kAclRead;
    IRP* irp = context->Irp;
    // Each context owns one IRP and one URB, which are reused for every read. This is why
    // readCompleted returns STATUS_MORE_PROCESSING_REQUIRED rather than letting the IRP finish.
    IoReuseIrp(irp, STATUS_SUCCESS);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, readCompleted, context, true, true, true);
    IoIncrement(device);
    IoCallDriver(device->Lower, irp);
    return STATUS_SUCCESS;
}

// Puts a context back on the device-wide free list under PoolLock, where submitRead on either path
// can take it again.
void returnContext(DeviceExtension* device, ReadContext* context) {
    KIRQL irql;
    KeAcquireSpinLock(&device->PoolLock, &irql);
    InsertTailList(&device->FreeContexts, &context->Link);
    KeReleaseSpinLock(&device->PoolLock, irql);
}

// The bytes of one transfer reach waiting requests, or the queue.  False
// when a queue entry could not be had: `offset` tells how far it came.
bool deliver(DeviceExtension* device, ReadPath& path, const UCHAR* bytes, ULONG length, ULONG& offset) {
    // Waiting requests are served first, in arrival order; each takes as many bytes as it has room
    // for. For example, 300 bytes with a first waiter of capacity 256 give that waiter 256 bytes,
    // and the next waiter or the queue gets the remaining 44. Only when no waiter is left does the
    // rest go into one queue entry.
    const bool event = &path == &device->Event;
    while (offset < length) {
        KIRQL irql;
        KeAcquireSpinLock(&path.Lock, &irql);
        if (!IsListEmpty(&path.Waiting)) {
            LIST_ENTRY* entry = RemoveHeadList(&path.Waiting);
            IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
            // If the cancel routine could not be cleared, the request is left to that routine and
            // the loop moves on to the next waiter.
            if (!IoSetCancelRoutine(irp, nullptr)) {
                // Its cancellation has begun: the cancel routine has it.
                KeReleaseSpinLock(&path.Lock, irql);
                continue;
            }
            KeReleaseSpinLock(&path.Lock, irql);
            UCHAR* to = nullptr;
            ULONG capacity = 0;
            // Event requests arrive as device controls with a system buffer; ACL requests arrive
            // as reads with an MDL. This matches how waitingCancelled tells the two paths apart.
            if (event) {
                to = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
                capacity = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
            } else if (irp->MdlAddress) {
                to = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
                capacity = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
            }
            // A request with nowhere to copy is still completed and consumes nothing, so the bytes
            // go to the next waiter.
            if (!to || capacity == 0) {
                CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
            } else {
                const ULONG copied = std::min(capacity, length - offset);
                std::memcpy(to, bytes + offset, copied);
                offset += copied;
                CompleteRequest(irp, STATUS_SUCCESS, copied);
            }
            // Every request completed here is paired with one IoDecrement.
            IoDecrement(device);
            continue;
        }
        const ULONG rest = length - offset;
        // The lock is still held here, so the entry is linked and QueuedBytes updated atomically
        // with the check that no request was waiting. Event entries come from pool and ACL entries
        // from the lookaside list; TakeQueued and FreeQueues free each kind the same way.
        auto* queued = static_cast<QueuedEntry*>(
            event ? ExAllocatePoolWithTag(NonPagedPool, kEventEntrySize, kTagEventEntry)
                  : ExAllocateFromNPagedLookasideList(&device->AclEntries));
        if (!queued) {
            // The offset stays where delivery stopped, so a later retry resumes at the first byte
            // that was not delivered.
            KeReleaseSpinLock(&path.Lock, irql);
            return false;
        }
        queued->Next = nullptr;
        queued->Length = rest;
        queued->Consumed = 0;
        std::memcpy(queued->Data, bytes + offset, rest);
        offset = length;
        if (path.Tail)
            path.Tail->Next = queued;
        else
            path.Head = queued;
        path.Tail = queued;
        path.QueuedBytes += rest;
        // A pending notification request in the slot is taken out under the lock and completed
        // once data is queued.
        IRP* notification = path.WaitingNotification;
        path.WaitingNotification = nullptr;
        KeReleaseSpinLock(&path.Lock, irql);
        if (notification) {
            IoSetCancelRoutine(notification, nullptr);
            CompleteRequest(notification, STATUS_SUCCESS);
            IoDecrement(device);
        }
    }
    return true;
}

inline constexpr ULONG kTagPipeReset = tag("PRst");

// Heap record passed to the work item: the work item to free, and which path stalled.
struct PipeReset {
    IO_WORKITEM* Item;
    bool Event;
};

// A stalled IN pipe is cleared at passive level; the path posts reads again
// afterwards.
void resetStalledPipe(DEVICE_OBJECT* self, PVOID context) {
    auto* reset = static_cast<PipeReset*>(context);
    DeviceExtension* device = extensionOf(self);
    ReadPath& path = pathOf(device, reset->Event);
    // ResetPipe runs outside the path lock, and Resetting stays true until it returns, so
    // submitRead posts nothing on this path during the reset.
    ResetPipe(device, reset->Event ? device->InterruptPipe : device->BulkInPipe);
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    path.Resetting = false;
    KeReleaseSpinLock(&path.Lock, irql);
    IoFreeWorkItem(reset->Item);
    ExFreePoolWithTag(reset, kTagPipeReset);
    // Reads are posted again only after the flag is cleared; the final IoDecrement balances the
    // IoIncrement in scheduleStallReset.
    TopUpReads(device, path);
    IoDecrement(device);
}

// Resetting is tested and set under the lock, so repeated stalls queue at most one reset per path.
// If allocation fails, the flag is cleared again so the path can post reads, but no reset is done.
void scheduleStallReset(DeviceExtension* device, ReadPath& path, bool event) {
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    const bool already = path.Resetting;
    path.Resetting = true;
    KeReleaseSpinLock(&path.Lock, irql);
    if (already)
        return;
    auto* reset = static_cast<PipeReset*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PipeReset), kTagPipeReset));
    IO_WORKITEM* item = reset ? IoAllocateWorkItem(device->Self) : nullptr;
    if (!item) {
        ExFreePoolWithTag(reset, kTagPipeReset);
        KeAcquireSpinLock(&path.Lock, &irql);
        path.Resetting = false;
        KeReleaseSpinLock(&path.Lock, irql);
        return;
    }
    reset->Item = item;
    reset->Event = event;
    IoIncrement(device);
    IoQueueWorkItem(item, resetStalledPipe, DelayedWorkQueue, reset);
}

// Runs on every read completion, successful or not. The context leaves InFlight first, and
// othersHeld is sampled in the same critical section, which fixes the ordering decision for this
// transfer's bytes.
NTSTATUS readCompleted(DEVICE_OBJECT*, IRP* irp, PVOID raw) {
    auto* context = static_cast<ReadContext*>(raw);
    DeviceExtension* device = context->Device;
    const bool event = context->EventRead;
    ReadPath& path = pathOf(device, event);
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    RemoveEntryList(&context->Link);
    --path.InFlightCount;
    const bool othersHeld = !IsListEmpty(&path.HeldReads);
    KeReleaseSpinLock(&path.Lock, irql);

    const NTSTATUS status = irp->IoStatus.Status;
    const USBD_STATUS urbStatus = context->Urb->UrbHeader.Status;
    bool keep = false;
    if (NT_SUCCESS(status) && USBD_SUCCESS(urbStatus)) {
        // After completion the URB's TransferBufferLength holds the bytes actually received; it is
        // capped at the context buffer size.
        const ULONG length = std::min(context->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength, kReadBuffer);
        ULONG offset = 0;
        // Bytes go on in the order the chip sent them: behind any held back.
        if (othersHeld || !deliver(device, path, context->Buffer, length, offset)) {
            // Held is the full length and HeldOffset is how far delivery got. The context stays
            // out of the free list until RetryHeldReads finishes it.
            context->Held = length;
            context->HeldOffset = offset;
            KeAcquireSpinLock(&path.Lock, &irql);
            InsertTailList(&path.HeldReads, &context->Link);
            KeReleaseSpinLock(&path.Lock, irql);
            keep = true;
        }
    } else {
        // These statuses disable the path's reads, so TopUpReads stops reposting on a device that
        // is gone. Other errors leave reads enabled.
        const bool gone = status == STATUS_DEVICE_NOT_CONNECTED || urbStatus == USBD_STATUS_INVALID_PARAMETER ||
                          urbStatus == USBD_STATUS_DEV_NOT_RESPONDING;
        KeAcquireSpinLock(&path.Lock, &irql);
        if (gone)
            path.ReadsEnabled = 0;
        KeReleaseSpinLock(&path.Lock, irql);
        // Any failed ACL read clears PipeSwitched, which switchPipes set.
        if (!event && device->PipeSwitched)
            device->PipeSwitched = 0;
        if (urbStatus == USBD_STATUS_STALL_PID)
            scheduleStallReset(device, path, event);
    }
    if (!keep)
        returnContext(device, context);
    else
        RetryHeldReads(device, path);
    // Whatever the outcome, the path tries to replace the read that just finished.
    TopUpReads(device, path);
    IoDecrement(device);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS SubmitEventRead(DeviceExtension* device) { return submitRead(device, true); }
NTSTATUS SubmitAclRead(DeviceExtension* device) { return submitRead(device, false); }

// Only the given path's ReadsEnabled flag is checked. When it is set, one read is attempted on
// each path, and each submitRead applies its own path's limits and returns busy when they are
// reached.
void TopUpReads(DeviceExtension* device, ReadPath& path) {
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    const bool enabled = path.ReadsEnabled != 0;
    KeReleaseSpinLock(&path.Lock, irql);
    if (!enabled)
        return;
    SubmitEventRead(device);
    SubmitAclRead(device);
}

// Held contexts are retried oldest first, and the loop stops at the first one that still cannot be
// fully delivered, so bytes keep the order the chip sent them. The Retrying flag stops a second
// caller, for example readCompleted racing ReadOrWait, from delivering the same head context while
// the lock is dropped around deliver.
void RetryHeldReads(DeviceExtension* device, ReadPath& path) {
    bool resumed = false;
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    if (path.Retrying) {
        KeReleaseSpinLock(&path.Lock, irql);
        return;
    }
    path.Retrying = true;
    while (!IsListEmpty(&path.HeldReads)) {
        ReadContext* context = CONTAINING_RECORD(path.HeldReads.Flink, ReadContext, Link);
        KeReleaseSpinLock(&path.Lock, irql);
        ULONG offset = context->HeldOffset;
        const bool delivered = deliver(device, path, context->Buffer, context->Held, offset);
        KeAcquireSpinLock(&path.Lock, &irql);
        context->HeldOffset = offset;
        if (!delivered)
            break;
        RemoveEntryList(&context->Link);
        KeReleaseSpinLock(&path.Lock, irql);
        returnContext(device, context);
        resumed = true;
        KeAcquireSpinLock(&path.Lock, &irql);
    }
    path.Retrying = false;
    KeReleaseSpinLock(&path.Lock, irql);
    // Once held reads are gone, heldBack may no longer block the path, so reads are posted again.
    if (resumed)
        TopUpReads(device, path);
}

// The caller holds path.Lock. A read takes bytes from the head entry only, never across entries.
// With a 100-byte head entry and capacity 30, 30 bytes are copied, Consumed becomes 30 and emptied
// stays false. A following read of capacity 100 gets the other 70, the entry is freed and emptied
// is set.
ULONG TakeQueued(DeviceExtension* device, ReadPath& path, UCHAR* to, ULONG capacity, bool& emptied) {
    QueuedEntry* head = path.Head;
    emptied = false;
    if (!head)
        return 0;
    const ULONG remaining = head->Length - head->Consumed;
    if (capacity < remaining) {
        std::memcpy(to, head->Data + head->Consumed, capacity);
        head->Consumed += capacity;
        path.QueuedBytes -= capacity;
        return capacity;
    }
    std::memcpy(to, head->Data + head->Consumed, remaining);
    path.Head = head->Next;
    if (!path.Head)
        path.Tail = nullptr;
    path.QueuedBytes -= remaining;
    if (&path == &device->Event)
        ExFreePoolWithTag(head, kTagEventEntry);
    else
        ExFreeToNPagedLookasideList(&device->AclEntries, head);
    emptied = true;
    return remaining;
}

namespace {

// The path is chosen the way deliver tells request kinds apart: device controls wait on the event
// path, everything else on the ACL path.
void waitingCancelled(DEVICE_OBJECT* self, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    DeviceExtension* device = extensionOf(self);
    ReadPath& path = pathOf(device, IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL);
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&path.Lock, irql);
    CompleteRequest(irp, STATUS_CANCELLED);
    IoDecrement(device);
}

void notificationCancelled(DEVICE_OBJECT* self, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    DeviceExtension* device = extensionOf(self);
    // Whoever takes a request out of its slot completes it, perhaps at this
    // very moment: the request is only compared, never read, to find its
    // slot.
    for (ReadPath* path : {&device->Event, &device->Acl}) {
        KIRQL irql;
        KeAcquireSpinLock(&path->Lock, &irql);
        const bool holds = path->WaitingNotification == irp;
        if (holds)
            path->WaitingNotification = nullptr;
        KeReleaseSpinLock(&path->Lock, irql);
        if (holds) {
            // WAIT_ACL_DATA too: a cancelled wait says so.
            CompleteRequest(irp, STATUS_CANCELLED);
            IoDecrement(device);
            return;
        }
    }
}

}  // namespace

// When data is queued, the request is served at once from the queue without waiting; a null buffer
// completes it with insufficient resources and takes nothing. Otherwise the request joins Waiting
// with a cancel routine set. If it was cancelled before the routine could be set, it is taken back
// out and cancelled here. Either way the caller's request is completed or pended exactly once.
NTSTATUS ReadOrWait(DeviceExtension* device, ReadPath& path, IRP* irp, UCHAR* to, ULONG capacity) {
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    if (path.Head) {
        bool emptied = false;
        const ULONG copied = to ? TakeQueued(device, path, to, capacity, emptied) : 0;
        KeReleaseSpinLock(&path.Lock, irql);
        CompleteRequest(irp, to ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES, copied);
        IoDecrement(device);
        // An emptied ACL entry, or any event read, may have lifted the queue limit, so reads are
        // posted again. Held reads are retried because queue space or order may now allow them
        // through.
        if (emptied || &path == &device->Event)
            TopUpReads(device, path);
        RetryHeldReads(device, path);
        return to ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    InsertTailList(&path.Waiting, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, waitingCancelled);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(&path.Lock, irql);
        CompleteRequest(irp, STATUS_CANCELLED);
        IoDecrement(device);
        return STATUS_CANCELLED;
    }
    IoMarkIrpPending(irp);
    KeReleaseSpinLock(&path.Lock, irql);
    // A request that waits has reads posted for it (a READ too: with none
    // posted it could wait for ever).
    TopUpReads(device, path);
    RetryHeldReads(device, path);
    return STATUS_PENDING;
}

// Each path has one notification slot. If data is already queued or the slot is full, both the old
// and the new request complete at once with success, which leaves the slot empty.
NTSTATUS WaitForNotification(DeviceExtension* device, ReadPath& path, IRP* irp) {
    KIRQL irql;
    KeAcquireSpinLock(&path.Lock, &irql);
    if (path.Head || path.WaitingNotification) {
        IRP* older = path.WaitingNotification;
        path.WaitingNotification = nullptr;
        KeReleaseSpinLock(&path.Lock, irql);
        if (older) {
            // Whoever takes a request from the slot completes it.
            IoSetCancelRoutine(older, nullptr);
            CompleteRequest(older, STATUS_SUCCESS);
            IoDecrement(device);
        }
        CompleteRequest(irp, STATUS_SUCCESS);
        IoDecrement(device);
        return STATUS_SUCCESS;
    }
    IoSetCancelRoutine(irp, notificationCancelled);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&path.Lock, irql);
        CompleteRequest(irp, STATUS_CANCELLED);
        IoDecrement(device);
        return STATUS_CANCELLED;
    }
    path.WaitingNotification = irp;
    IoMarkIrpPending(irp);
    KeReleaseSpinLock(&path.Lock, irql);
    return STATUS_PENDING;
}

// Both locks are taken, ACL then Event, so one consistent snapshot of in-flight IRPs is made.
// IoCancelIrp runs only after the locks are released, because a cancelled read may complete
// synchronously into readCompleted, which takes the path lock. The IRPs stay valid because each
// context's IRP is reused, not freed, on completion.
void CancelInFlightReads(DeviceExtension* device) {
    IRP* irps[kReadContexts];
    int count = 0;
    KIRQL aclIrql;
    KIRQL eventIrql;
    KeAcquireSpinLock(&device->Acl.Lock, &aclIrql);
    KeAcquireSpinLock(&device->Event.Lock, &eventIrql);
    for (ReadPath* path : {&device->Acl, &device->Event})
        for (LIST_ENTRY* entry = path->InFlight.Flink; entry != &path->InFlight && count < kReadContexts;
             entry = entry->Flink)
            irps[count++] = CONTAINING_RECORD(entry, ReadContext, Link)->Irp;
    KeReleaseSpinLock(&device->Event.Lock, eventIrql);
    KeReleaseSpinLock(&device->Acl.Lock, aclIrql);
    for (int i = 0; i < count; ++i)
        IoCancelIrp(irps[i]);
}

// In-flight reads are cancelled first. Each path's waiters and notification are then moved out
// under the lock and completed outside it with STATUS_CANCELLED.
void FlushPendingRequests(DeviceExtension* device) {
    CancelInFlightReads(device);
    for (ReadPath* path : {&device->Event, &device->Acl}) {
        LIST_ENTRY waiting;
        InitializeListHead(&waiting);
        KIRQL irql;
        KeAcquireSpinLock(&path->Lock, &irql);
        IRP* notification = path->WaitingNotification;
        path->WaitingNotification = nullptr;
        while (!IsListEmpty(&path->Waiting))
            InsertTailList(&waiting, RemoveHeadList(&path->Waiting));
        KeReleaseSpinLock(&path->Lock, irql);
        if (notification) {
            IoSetCancelRoutine(notification, nullptr);
            CompleteRequest(notification, STATUS_CANCELLED);
            IoDecrement(device);
        }
        while (!IsListEmpty(&waiting)) {
            IRP* irp = CONTAINING_RECORD(RemoveHeadList(&waiting), IRP, Tail.Overlay.ListEntry);
            // One whose cancel routine runs already is that routine's.
            if (!IoSetCancelRoutine(irp, nullptr))
                continue;
            CompleteRequest(irp, STATUS_CANCELLED);
            IoDecrement(device);
        }
    }
}

// Each queued entry is freed with the same allocator deliver took it from. Resetting QueuedBytes
// and HeldReads means heldBack no longer blocks the path.
void FreeQueues(DeviceExtension* device) {
    for (ReadPath* path : {&device->Event, &device->Acl}) {
        while (QueuedEntry* head = path->Head) {
            path->Head = head->Next;
            if (path == &device->Event)
                ExFreePoolWithTag(head, kTagEventEntry);
            else
                ExFreeToNPagedLookasideList(&device->AclEntries, head);
        }
        path->Tail = nullptr;
        path->QueuedBytes = 0;
        InitializeListHead(&path->HeldReads);
    }
}

// --- isochronous transfers ------------------------------------------------------------------

namespace {

IO_COMPLETION_ROUTINE isoSubCompleted;
DRIVER_CANCEL isoCancelled;

// Sub entries that were never built are null, because IsoTransfer value-initializes the context,
// so freeing both slots is valid after a partial build.
void freeSubTransfers(IsoContext* context) {
    for (ULONG i = 0; i < 2; ++i) {
        IsoSubTransfer& sub = context->Sub[i];
        if (sub.Irp)
            IoFreeIrp(sub.Irp);
        sub.Irp = nullptr;
    }
}

// Frees the partial MDL and the URB of one sub-transfer; slots already emptied by isoSubCompleted
// hold nulls.
void freeSubBuffers(IsoSubTransfer& sub) {
    if (sub.Mdl)
        IoFreeMdl(sub.Mdl);
    sub.Mdl = nullptr;
    ExFreePoolWithTag(sub.Urb, kTagIsoSubUrb);
    sub.Urb = nullptr;
}

// The request's end: what really moved; a cancelled request says so.  A
// buffered receive reports up to the end of the last packet that brought
// bytes, since that many bytes of its buffer are copied back.
void finishIso(IsoContext* context, IRP* request, bool cancelled) {
    DeviceExtension* device = context->Device;
    // Example: a buffered receive whose last packet with data ends at byte 49728 reports 49728
    // even if earlier packets came back short. Sends and direct receives report the summed packet
    // lengths.
    const ULONG moved = context->Receiving && context->Buffered && context->BytesTransferred > 0
                            ? context->ReceivedExtent
                            : context->BytesTransferred;
    // Success when anything moved; otherwise the status of the sub-transfer that completed last.
    NTSTATUS status = moved > 0 ? STATUS_SUCCESS : context->LastStatus;
    if (cancelled)
        status = STATUS_CANCELLED;
    freeSubTransfers(context);
    ExFreeToNPagedLookasideList(&device->IsoContexts, context);
    CompleteRequest(request, status, moved);
    IoDecrement(device);
}

NTSTATUS isoSubCompleted(DEVICE_OBJECT*, IRP* irp, PVOID raw) {
    auto* context = static_cast<IsoContext*>(raw);
    KIRQL irql;
    KeAcquireSpinLock(&context->Lock, &irql);
    // The URB and MDL are detached from the context under its lock, so isoCancelled and the other
    // sub-transfer's completion never see them half-freed.
    IsoSubTransfer* sub = context->Sub[0].Irp == irp ? &context->Sub[0] : &context->Sub[1];
    // This sub-transfer's URB and partial list are freed here, the others'
    // by their own completions: taken out of the context under its lock.
    IsoSubTransfer mine{nullptr, sub->Urb, sub->Buffer, sub->Mdl};
    sub->Urb = nullptr;
    sub->Mdl = nullptr;
    // What moved is what the packets that went brought, even in a
    // sub-transfer that was cancelled part of the way.
    URB* urb = mine.Urb;
    // base is this sub-transfer's offset within the request buffer. For example, the second
    // sub-transfer of a 60000-byte request with 192-byte packets starts at 48960, so packet 3
    // (offset 576, 192 bytes) extends ReceivedExtent to 49728.
    const ULONG base = static_cast<ULONG>(static_cast<UCHAR*>(mine.Buffer) -
                                          static_cast<UCHAR*>(context->Sub[0].Buffer));
    const USBD_ISO_PACKET_DESCRIPTOR* packets = isoPackets(urb);
    for (ULONG k = 0; k < urb->UrbIsochronousTransfer.NumberOfPackets; ++k) {
        if (!USBD_SUCCESS(packets[k].Status) || packets[k].Length == 0)
            continue;
        context->BytesTransferred += packets[k].Length;
        context->ReceivedExtent = std::max(context->ReceivedExtent, base + packets[k].Offset + packets[k].Length);
    }
    context->LastStatus = irp->IoStatus.Status;
    IRP* request = nullptr;
    bool claimed = false;
    bool last = false;
    // Only the last sub-transfer to finish decides how the request ends. If it clears the cancel
    // routine, it owns the request outright. If not, the cancel routine is running or about to
    // run, and the two sides share References, which starts at 2.
    if (--context->Outstanding == 0) {
        request = context->Request;
        claimed = IoSetCancelRoutine(request, nullptr) != nullptr;
        if (!claimed)
            last = --context->References == 0;
    }
    KeReleaseSpinLock(&context->Lock, irql);
    freeSubBuffers(mine);
    // Claimed: the request is this side's to end.  Otherwise its cancel
    // routine runs, and whichever side lets go last ends it.
    if (claimed)
        finishIso(context, request, false);
    else if (last)
        finishIso(context, request, true);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The request's context was stored in DriverContext[0] by IsoTransfer.
void isoCancelled(DEVICE_OBJECT*, IRP* request) {
    IoReleaseCancelSpinLock(request->CancelIrql);
    auto* context = static_cast<IsoContext*>(request->Tail.Overlay.DriverContext[0]);
    // The sub-transfers are cancelled while this side holds its reference,
    // so that none is freed under it.
    for (IsoSubTransfer& sub : context->Sub)
        if (sub.Irp)
            IoCancelIrp(sub.Irp);
    KIRQL irql;
    KeAcquireSpinLock(&context->Lock, &irql);
    const bool last = --context->References == 0;
    KeReleaseSpinLock(&context->Lock, irql);
    if (last)
        finishIso(context, request, true);
}

}  // namespace

// The request length is split into packets of IsoPacketSize and then into at most two
// sub-transfers of up to d packets each; lengths beyond 2*c*d are cut to that. For example, with c
// 192 at full speed (d 255), 60000 bytes give 312 packets plus 96 bytes, in two sub-transfers: 255
// packets (48960 bytes), then 57 packets plus the remainder (11040 bytes). Every return either
// pends the request or completes it through finish.
NTSTATUS IsoTransfer(DeviceExtension* device, IRP* irp, ULONG length, IsoDirection direction, bool direct) {
    auto finish = [&](NTSTATUS status) {
        CompleteRequest(irp, status);
        IoDecrement(device);
        return status;
    };
    const ULONG c = device->IsoPacketSize;
    // Rejecting c of 0 keeps the divisions below safe, and requiring length ≥ c guarantees at
    // least one packet and one sub-transfer.
    if (c == 0)
        return finish(STATUS_INVALID_DEVICE_STATE);
    if (length < c)
        return finish(STATUS_INVALID_PARAMETER);
    const bool sending = direction == IsoDirection::Send;
    const ULONG d = device->HighSpeed ? 1024 : 255;
    if (length > 2 * c * d)
        length = 2 * c * d;
    const ULONG packets = length / c;
    const ULONG remainder = length - packets * c;
    const ULONG subTransfers = (packets + d - 1) / d;
    USBD_PIPE_HANDLE pipe = sending ? device->IsoOutPipe : device->IsoInPipe;
    if (!pipe)
        return finish(STATUS_INVALID_DEVICE_STATE);
    UCHAR* base = nullptr;
    if (direct) {
        if (!irp->MdlAddress)
            return finish(STATUS_INVALID_PARAMETER);
        base = static_cast<UCHAR*>(MmGetMdlVirtualAddress(irp->MdlAddress));
    } else {
        base = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        if (!base)
            return finish(STATUS_INVALID_PARAMETER);
    }

    auto* context = static_cast<IsoContext*>(ExAllocateFromNPagedLookasideList(&device->IsoContexts));
    if (!context)
        return finish(STATUS_INSUFFICIENT_RESOURCES);
    // Value-initializing the context makes both Sub entries null, which the cleanup paths depend
    // on.
    new (context) IsoContext{};
    KeInitializeSpinLock(&context->Lock);
    context->Request = irp;
    context->Buffered = !direct;
    context->Receiving = !sending;
    // One reference belongs to the completion side and one to the cancel routine; see
    // isoSubCompleted.
    context->References = 2;
    context->SubTransfers = subTransfers;
    context->Outstanding = subTransfers;
    context->RequestedLength = length;
    context->Device = device;
    context->LastStatus = STATUS_SUCCESS;
    irp->Tail.Overlay.DriverContext[0] = context;

    ULONG offset = 0;
    ULONG left = packets;
    bool built = true;
    for (ULONG i = 0; i < subTransfers && built; ++i) {
        IsoSubTransfer& sub = context->Sub[i];
        const ULONG p = std::min(d, left);
        left -= p;
        const bool lastSub = i + 1 == subTransfers;
        const ULONG bytes = p * c + (lastSub ? remainder : 0);
        // Sends get an extra short packet carrying the remainder, so 57 packets plus 96 bytes
        // become 58 descriptors. Receives do not get the extra packet.
        const ULONG count = p + (sending && lastSub && remainder > 0 ? 1 : 0);
        sub.Irp = IoAllocateIrp(static_cast<CCHAR>(device->Lower->StackSize + 1), false);
        sub.Urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, GET_ISO_URB_SIZE(count), kTagIsoSubUrb));
        if (direct && sub.Irp && sub.Urb) {
            sub.Mdl = IoAllocateMdl(base + offset, bytes, false, false, nullptr);
            if (sub.Mdl)
                IoBuildPartialMdl(irp->MdlAddress, sub.Mdl, base + offset, bytes);
        }
        if (!sub.Irp || !sub.Urb || (direct && !sub.Mdl)) {
            built = false;
            break;
        }
        sub.Buffer = base + offset;
        std::memset(sub.Urb, 0, GET_ISO_URB_SIZE(count));
        auto& iso = sub.Urb->UrbIsochronousTransfer;
        iso.Hdr.Length = static_cast<USHORT>(sizeof(_URB_ISOCH_TRANSFER));
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = pipe;
        iso.TransferFlags = USBD_START_ISO_TRANSFER_ASAP | (sending ? 0 : USBD_TRANSFER_DIRECTION_IN);
        iso.TransferBufferLength = bytes;
        if (direct)
            iso.TransferBufferMDL = sub.Mdl;
        else
            iso.TransferBuffer = base + offset;
        iso.NumberOfPackets = count;
        USBD_ISO_PACKET_DESCRIPTOR* descriptors = isoPackets(sub.Urb);
        for (ULONG k = 0; k < p; ++k) {
            descriptors[k].Offset = k * c;
            // Sending packets carry a full c bytes each; receiving packets start at length 0, and
            // the USB stack fills in the lengths on completion.
            descriptors[k].Length = sending ? c : 0;
        }
        if (count > p) {
            descriptors[p].Offset = p * c;
            descriptors[p].Length = remainder;
        }
        // The first stack location is the driver's: it records the URB.
        IoSetNextIrpStackLocation(sub.Irp);
        IoGetCurrentIrpStackLocation(sub.Irp)->Parameters.Others.Argument1 = sub.Urb;
        IoGetCurrentIrpStackLocation(sub.Irp)->Parameters.Others.Argument2 = sub.Mdl;
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(sub.Irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = sub.Urb;
        IoSetCompletionRoutine(sub.Irp, isoSubCompleted, context, true, true, true);
        offset += bytes;
    }
    // Whatever was built is freed and the request completes with insufficient resources; no
    // sub-transfer has been sent yet.
    if (!built) {
        for (IsoSubTransfer& sub : context->Sub)
            freeSubBuffers(sub);
        freeSubTransfers(context);
        ExFreeToNPagedLookasideList(&device->IsoContexts, context);
        return finish(STATUS_INSUFFICIENT_RESOURCES);
    }

    KIRQL irql;
    // The cancel routine is set under the context lock. If the request was already cancelled and
    // the routine can be taken back, nothing is sent and the request completes as cancelled.
    KeAcquireSpinLock(&context->Lock, &irql);
    IoSetCancelRoutine(irp, isoCancelled);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&context->Lock, irql);
        for (IsoSubTransfer& sub : context->Sub)
            freeSubBuffers(sub);
        freeSubTransfers(context);
        ExFreeToNPagedLookasideList(&device->IsoContexts, context);
        return finish(STATUS_CANCELLED);
    }
    IoMarkIrpPending(irp);
    KeReleaseSpinLock(&context->Lock, irql);
    // The IRP pointers are copied first, because once the first sub-transfer is sent its
    // completion may free the context before the loop reads the second.
    IRP* subs[2] = {context->Sub[0].Irp, context->Sub[1].Irp};
    for (IRP* sub : subs)
        if (sub)
            IoCallDriver(device->Lower, sub);
    return STATUS_PENDING;
}

}  // namespace zykvx
