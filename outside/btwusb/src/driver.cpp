/*
 * Creates one device object per attached USB device and names it after the first free number. On
 * the Plug and Play start it selects the configuration, maps the pipes, creates the user link and
 * allocates one reader per IN path. START sets reading and posts one read per path. Each read's
 * completion appends its bytes to that path's deque under the lock, hands them to the read request
 * waiting there, and posts again. A request with nothing to take waits alone with a timer and a
 * cancel routine. Sends submit one URB and wait for it. outstanding counts posted reads and
 * pending requests, and removal drops its base 1 and waits for zero before freeing anything.
 */
#include "btwusb/driver.h"

#include "kernel/usb.h"

#include "usbio/codes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>

namespace btwusb {

using namespace kernel;
using namespace usbio::btwusb;

namespace {

// post() posts no read while a path holds this many bytes or more. A read already in flight can
// still add one buffer's worth past it.
constexpr size_t kStreamRoom = 64 * 1024;
// Each posted isochronous IN read has 16 packets of c bytes, c being scoPacket. With c = 48 it
// asks for 768 bytes.
constexpr ULONG kScoPackets = 16;
constexpr UCHAR kScoSetting = 5;
constexpr ULONG kTagUrb = tag("BtwU");
constexpr ULONG kTagDescriptor = tag("BtwD");
constexpr ULONG kTagReader = tag("BtwR");
// addDevice tries these numbers in order and fails once every one is taken.
constexpr int kDevices = 9;  // btwusb-0 to btwusb-8

// Path indexes streams and readers, and Pipe indexes pipes.
enum Path { kEvents = 0, kAcl = 1, kSco = 2 };
enum Pipe { kEventsIn = 0, kAclIn = 1, kAclOut = 2, kScoIn = 3, kScoOut = 4 };

struct Extension;

// The read kept posted on one of the device's IN pipes.
struct Reader {
    Extension* device;
    Path path;
    IRP* irp;
    URB* urb;
    bool inFlight;
    UCHAR buffer[4096];
};

// What one path received, for its readers, and the read waiting for it.
struct Stream {
    Extension* device = nullptr;
    Path path = kEvents;
    std::deque<UCHAR> bytes;
    IRP* waiting = nullptr;
    KTIMER timer{};
    KDPC dpc{};
};

// Built with placement new in the device extension by addDevice, and destroyed explicitly on
// removal or on a failed attach.
struct Extension {
    DEVICE_OBJECT* self = nullptr;
    DEVICE_OBJECT* lower = nullptr;
    LONG number = -1;
    WCHAR link[64] = {};
    WCHAR name[64] = {};
    bool linkCreated = false;
    USB_CONFIGURATION_DESCRIPTOR* configuration = nullptr;
    // Written by takePipes during configure and read by post and send, which run at other times.
    std::atomic<USBD_PIPE_HANDLE> pipes[5] = {};
    std::atomic<ULONG> scoPacket{0};
    std::atomic<bool> started{false};
    // START sets this, and STOP or stopReading clears it. post() checks it before posting.
    std::atomic<bool> reading{false};
    std::atomic<bool> removed{false};
    KSPIN_LOCK lock;  // the streams and readers
    Stream streams[3];
    Reader* readers[3] = {};
    // Each posted read and each queued read request adds one. countOut sets idle at zero, which
    // can only happen after REMOVE drops this base 1.
    LONG outstanding = 1;  // the base count; removal waits for the rest
    KSPIN_LOCK countLock;
    KEVENT idle;
};

Extension* extensionOf(DEVICE_OBJECT* device) { return static_cast<Extension*>(device->DeviceExtension); }

void countIn(Extension* device) {
    KIRQL irql;
    KeAcquireSpinLock(&device->countLock, &irql);
    ++device->outstanding;
    KeReleaseSpinLock(&device->countLock, irql);
}

// idle is a notification event, so once set it stays set for the waiter on removal.
void countOut(Extension* device) {
    KIRQL irql;
    KeAcquireSpinLock(&device->countLock, &irql);
    if (--device->outstanding == 0)
        KeSetEvent(&device->idle, 0, false);
    KeReleaseSpinLock(&device->countLock, irql);
}

// Returns the status so dispatch routines can return it directly. The IRP must not be touched
// after this.
NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Sends the URB in an IRP it builds and waits without a timeout, so the caller must be able to
// block. An NT success that carries a USBD failure in the URB becomes STATUS_UNSUCCESSFUL.
NTSTATUS submitSync(Extension* device, URB* urb) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    IO_STATUS_BLOCK status{};
    IRP* irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, device->lower, nullptr, 0, nullptr, 0, true,
                                             &event, &status);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    IoCallDriver(device->lower, irp);
    KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr);
    if (NT_SUCCESS(status.Status) && !USBD_SUCCESS(urb->UrbHeader.Status))
        return STATUS_UNSUCCESSFUL;
    return status.Status;
}

// Returns zeroed pool or null. Callers free it with kTagUrb.
URB* newUrb(SIZE_T size) {
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size, kTagUrb));
    if (urb)
        std::memset(urb, 0, size);
    return urb;
}

// --- the read paths ----------------------------------------------------------------

IO_COMPLETION_ROUTINE readDone;

// The checks and the setting of inFlight share one lock hold, so when read, readDone and START
// race, only one of them posts. The URB is filled after the lock is released because only the
// holder of inFlight touches it.
void post(Extension* device, Path path) {
    Reader* reader = device->readers[path];
    {
        KIRQL irql;
        KeAcquireSpinLock(&device->lock, &irql);
        const bool room = device->streams[path].bytes.size() < kStreamRoom;
        if (!reader || reader->inFlight || !room || !device->reading || device->removed) {
            KeReleaseSpinLock(&device->lock, irql);
            return;
        }
        reader->inFlight = true;
        KeReleaseSpinLock(&device->lock, irql);
    }
    URB* urb = reader->urb;
    if (path == kSco) {
        const ULONG c = device->scoPacket;
        // Each of the 16 packets gets its own c-byte slot. With c = 48 the offsets are 0, 48, ...
        // 720.
        std::memset(urb, 0, GET_ISO_URB_SIZE(kScoPackets));
        auto& iso = urb->UrbIsochronousTransfer;
        iso.Hdr.Length = sizeof(_URB_ISOCH_TRANSFER);
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = device->pipes[kScoIn];
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP;
        iso.TransferBuffer = reader->buffer;
        iso.TransferBufferLength = kScoPackets * c;
        iso.NumberOfPackets = kScoPackets;
        for (ULONG k = 0; k < kScoPackets; ++k)
            isoPackets(urb)[k].Offset = k * c;
    } else {
        // Only the bulk part is cleared, inside a URB allocated at iso size so one URB serves
        // either kind.
        std::memset(urb, 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
        auto& bulk = urb->UrbBulkOrInterruptTransfer;
        bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        bulk.PipeHandle = device->pipes[path == kEvents ? kEventsIn : kAclIn];
        bulk.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        bulk.TransferBuffer = reader->buffer;
        // Event reads ask for 64 bytes and ACL reads for the whole buffer. Short transfers are
        // allowed, and readDone uses the length written back.
        bulk.TransferBufferLength = path == kEvents ? 64 : sizeof reader->buffer;
    }
    IoReuseIrp(reader->irp, STATUS_SUCCESS);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(reader->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The routine runs on success, error and cancel alike, so inFlight is always cleared.
    IoSetCompletionRoutine(reader->irp, readDone, reader, true, true, true);
    // Counted before the call because readDone, and its countOut, can run before IoCallDriver
    // returns.
    countIn(device);
    IoCallDriver(device->lower, reader->irp);
}

// Gives the path's waiting read what the stream holds (lock held); the
// request to complete, if any, with its byte count.
IRP* serveWaiting(Stream& stream, ULONG& count) {
    IRP* irp = stream.waiting;
    count = 0;
    if (!irp || stream.bytes.empty())
        return nullptr;
    if (!IoSetCancelRoutine(irp, nullptr))
        return nullptr;  // being cancelled: its cancel routine has it
    stream.waiting = nullptr;
    // If the timer's DPC is already queued, it finds waiting null and does nothing.
    KeCancelTimer(&stream.timer);
    const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // Example: with room for 1024 bytes and 3000 held, 1024 are copied and erased, and 1976 stay
    // for the next read.
    count = static_cast<ULONG>(std::min<size_t>(room, stream.bytes.size()));
    std::copy_n(stream.bytes.begin(), count, static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer));
    stream.bytes.erase(stream.bytes.begin(), stream.bytes.begin() + count);
    return irp;
}

// Returns STATUS_MORE_PROCESSING_REQUIRED so the I/O manager leaves the IRP to the reader, which
// reuses it for the next read.
NTSTATUS readDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* reader = static_cast<Reader*>(context);
    Extension* device = reader->device;
    Stream& stream = device->streams[reader->path];
    URB* urb = reader->urb;
    const bool ok = NT_SUCCESS(irp->IoStatus.Status) && USBD_SUCCESS(urb->UrbHeader.Status);
    IRP* served = nullptr;
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    // Cleared under the same lock post() checks, so the repost below can claim the reader.
    reader->inFlight = false;
    if (ok && reader->path == kSco) {
        const auto& iso = urb->UrbIsochronousTransfer;
        // Only each packet's received Length is appended, in packet order, so the unused tail of
        // each slot is skipped.
        for (ULONG k = 0; k < iso.NumberOfPackets; ++k) {
            const USBD_ISO_PACKET_DESCRIPTOR& packet = isoPackets(urb)[k];
            stream.bytes.insert(stream.bytes.end(), reader->buffer + packet.Offset,
                                reader->buffer + packet.Offset + packet.Length);
        }
    } else if (ok) {
        // The lower driver writes the actual byte count back into TransferBufferLength.
        const ULONG length = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        stream.bytes.insert(stream.bytes.end(), reader->buffer, reader->buffer + length);
    }
    served = serveWaiting(stream, count);
    KeReleaseSpinLock(&device->lock, irql);
    if (served) {
        complete(served, STATUS_SUCCESS, count);
        // Drops the count that read() took when it queued this request.
        countOut(device);
    }
    // A failed read is not posted again until the next START: the device
    // went away, or was stopped.
    if (ok)
        post(device, reader->path);
    // Drops the count post() took for this read. It comes last so the extension stays alive while
    // this routine still uses it.
    countOut(device);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Completes the waiting request with success and no bytes. If a serve or the cancel routine
// cleared the cancel routine first, it leaves the request to them.
void readTimedOut(KDPC*, PVOID context, PVOID, PVOID) {
    auto* stream = static_cast<Stream*>(context);
    Extension* device = stream->device;
    IRP* irp = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    if (stream->waiting && IoSetCancelRoutine(stream->waiting, nullptr)) {
        irp = stream->waiting;
        stream->waiting = nullptr;
    }
    KeReleaseSpinLock(&device->lock, irql);
    if (irp) {
        complete(irp, STATUS_SUCCESS, 0);
        countOut(device);
    }
}

// When another path finds IoSetCancelRoutine returning null, it leaves stream.waiting set, so this
// routine finds the IRP there and completes it. If the IRP was already claimed, mine stays false.
void readCancelled(DEVICE_OBJECT* self, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Extension* device = extensionOf(self);
    bool mine = false;
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    for (Stream& stream : device->streams)
        if (stream.waiting == irp) {
            stream.waiting = nullptr;
            KeCancelTimer(&stream.timer);
            mine = true;
        }
    KeReleaseSpinLock(&device->lock, irql);
    if (mine) {
        complete(irp, STATUS_CANCELLED);
        countOut(device);
    }
}

// A request is served at once from held bytes, or answered with no bytes when waitMs is 0.
// Otherwise it becomes the path's one waiting request. A second request while one waits gets
// STATUS_DEVICE_BUSY.
NTSTATUS read(Extension* device, Path path, IRP* irp, ULONG inputLength, ULONG outputLength) {
    auto* system = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (!system || outputLength == 0)
        return complete(irp, STATUS_INVALID_PARAMETER);
    ULONG waitMs = kReadWaitMs;
    if (inputLength >= 4)
        std::memcpy(&waitMs, system, 4);
    Stream& stream = device->streams[path];
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    if (!stream.bytes.empty()) {
        const ULONG count = static_cast<ULONG>(std::min<size_t>(outputLength, stream.bytes.size()));
        std::copy_n(stream.bytes.begin(), count, system);
        stream.bytes.erase(stream.bytes.begin(), stream.bytes.begin() + count);
        KeReleaseSpinLock(&device->lock, irql);
        // Draining may bring the stream below kStreamRoom, so a read held back for room can be
        // posted again.
        post(device, path);
        return complete(irp, STATUS_SUCCESS, count);
    }
    if (stream.waiting || waitMs == 0) {
        KeReleaseSpinLock(&device->lock, irql);
        return complete(irp, stream.waiting ? STATUS_DEVICE_BUSY : STATUS_SUCCESS, 0);
    }
    // If already cancelled and this clear wins, the request is completed here. If the clear loses,
    // readCancelled blocks on device->lock until waiting is set below, and then finds the request.
    IoSetCancelRoutine(irp, readCancelled);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&device->lock, irql);
        return complete(irp, STATUS_CANCELLED);
    }
    stream.waiting = irp;
    IoMarkIrpPending(irp);
    countIn(device);
    LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units: 500 ms gives -5,000,000.
    due.QuadPart = -static_cast<LONGLONG>(waitMs) * 10'000;
    KeSetTimerEx(&stream.timer, due, 0, &stream.dpc);
    KeReleaseSpinLock(&device->lock, irql);
    // Makes sure a read is posted on the path so data can arrive for this request.
    post(device, path);
    return STATUS_PENDING;
}

// --- sends ----------------------------------------------------------------------------

NTSTATUS send(Extension* device, ULONG code, const UCHAR* bytes, ULONG length) {
    // Sends block in submitSync until the lower driver finishes, so the request's buffer stays
    // valid throughout.
    if (!device->started)
        return STATUS_DEVICE_NOT_CONNECTED;
    if (code == SEND_SCO) {
        const ULONG c = device->scoPacket;
        if (!c || !length)
            return STATUS_INVALID_PARAMETER;
        // c-byte packets with a shorter last one: length 100 and c = 48 give 3 packets at offsets
        // 0, 48 and 96, with lengths 48, 48 and 4.
        const ULONG packets = (length + c - 1) / c;
        if (packets > 1024)
            return STATUS_INVALID_PARAMETER;
        URB* urb = newUrb(GET_ISO_URB_SIZE(packets));
        if (!urb)
            return STATUS_INSUFFICIENT_RESOURCES;
        auto& iso = urb->UrbIsochronousTransfer;
        iso.Hdr.Length = sizeof(_URB_ISOCH_TRANSFER);
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = device->pipes[kScoOut];
        iso.TransferFlags = USBD_START_ISO_TRANSFER_ASAP;
        iso.TransferBuffer = const_cast<UCHAR*>(bytes);
        iso.TransferBufferLength = length;
        iso.NumberOfPackets = packets;
        for (ULONG k = 0; k < packets; ++k) {
            isoPackets(urb)[k].Offset = k * c;
            isoPackets(urb)[k].Length = std::min(c, length - k * c);
        }
        const NTSTATUS status = submitSync(device, urb);
        ExFreePoolWithTag(urb, kTagUrb);
        return status;
    }
    URB* urb = newUrb(sizeof(URB));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The HCI command is a class request to the device with no pipe handle. newUrb left every
    // other field zero.
    if (code == SEND_HCI_COMMAND) {
        auto& r = urb->UrbControlVendorClassRequest;
        r.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
        r.Hdr.Function = URB_FUNCTION_CLASS_DEVICE;
        r.TransferBuffer = const_cast<UCHAR*>(bytes);
        r.TransferBufferLength = length;
    } else {
        auto& bulk = urb->UrbBulkOrInterruptTransfer;
        bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        bulk.PipeHandle = device->pipes[kAclOut];
        bulk.TransferBuffer = const_cast<UCHAR*>(bytes);
        bulk.TransferBufferLength = length;
    }
    const NTSTATUS status = submitSync(device, urb);
    ExFreePoolWithTag(urb, kTagUrb);
    return status;
}

// Clearing reading first keeps post() from posting again. The cancelled reads complete
// unsuccessfully, so readDone does not post them again.
void stopReading(Extension* device) {
    device->reading = false;
    for (Reader* reader : device->readers)
        if (reader)
            IoCancelIrp(reader->irp);
}

// --- dispatch ------------------------------------------------------------------------------

NTSTATUS dispatchCreateClose(DEVICE_OBJECT* self, IRP* irp) {
    Extension* device = extensionOf(self);
    const bool create = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE;
    // Opens are refused until the Plug and Play start and after removal. Closes always succeed.
    return complete(irp, create && (!device->started || device->removed) ? STATUS_DELETE_PENDING : STATUS_SUCCESS);
}

NTSTATUS dispatchControl(DEVICE_OBJECT* self, IRP* irp) {
    Extension* device = extensionOf(self);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Every control is refused until the Plug and Play start completes and after removal.
    if (!device->started || device->removed)
        return complete(irp, STATUS_DELETE_PENDING);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* system = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    switch (code) {
    case START:
        // Set before posting, since post() does nothing while reading is false.
        device->reading = true;
        post(device, kEvents);
        post(device, kAcl);
        post(device, kSco);
        return complete(irp, STATUS_SUCCESS);
    case STOP: stopReading(device); return complete(irp, STATUS_SUCCESS);
    case SEND_HCI_COMMAND:
    case SEND_ACL:
    case SEND_SCO: {
        // A null system buffer counts as zero length. On success, Information reports every input
        // byte as sent.
        const NTSTATUS status = send(device, code, system, system ? inputLength : 0);
        return complete(irp, status, NT_SUCCESS(status) ? inputLength : 0);
    }
    case READ_EVENTS: return read(device, kEvents, irp, inputLength, outputLength);
    case READ_ACL: return read(device, kAcl, irp, inputLength, outputLength);
    case READ_SCO: return read(device, kSco, irp, inputLength, outputLength);
    default: return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// --- Plug and Play and power -------------------------------------------------------------

NTSTATUS belowDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    // Signals only when the lower driver returned pending, matching passDownAndWait, which waits
    // only then. Keeping the IRP lets the caller complete it afterwards.
    if (irp->PendingReturned)
        KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The IRP comes back to the caller still uncompleted, and the caller must complete it.
NTSTATUS passDownAndWait(Extension* device, IRP* irp) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, belowDone, &event, true, true, true);
    if (IoCallDriver(device->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr);
    return irp->IoStatus.Status;
}

// The lower driver completes the IRP, so it must not be touched after this.
NTSTATUS passDown(Extension* device, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->lower, irp);
}

// The first read takes the fixed header only, to learn wTotalLength. The second reads the whole
// descriptor into pool kept in device->configuration, and the returned length and the header must
// both match the total. A total smaller than the header is a data error.
NTSTATUS readConfiguration(Extension* device) {
    URB* urb = newUrb(sizeof(URB));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    USB_CONFIGURATION_DESCRIPTOR head{};
    auto& request = urb->UrbControlDescriptorRequest;
    request.Hdr.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    request.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    request.TransferBuffer = &head;
    request.TransferBufferLength = sizeof head;
    NTSTATUS status = submitSync(device, urb);
    const ULONG total = head.wTotalLength;
    if (NT_SUCCESS(status) && total >= sizeof head) {
        device->configuration = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(
            ExAllocatePoolWithTag(NonPagedPool, total, kTagDescriptor));
        if (!device->configuration) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            request.TransferBuffer = device->configuration;
            request.TransferBufferLength = total;
            status = submitSync(device, urb);
            if (NT_SUCCESS(status) &&
                (request.TransferBufferLength != total || device->configuration->wTotalLength != total))
                status = STATUS_DEVICE_DATA_ERROR;
        }
    } else if (NT_SUCCESS(status)) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    ExFreePoolWithTag(urb, kTagUrb);
    return status;
}

// Later calls overwrite earlier handles, which lets configure replace interface 1's pipes with
// those of the alternate setting. Any bulk pipe, on any interface, goes to ACL.
void takePipes(Extension* device, const USBD_INTERFACE_INFORMATION& info) {
    for (ULONG p = 0; p < info.NumberOfPipes && p < USBD_MAX_PIPES; ++p) {
        const USBD_PIPE_INFORMATION& pipe = info.Pipes[p];
        // The direction bit of the endpoint address is set for IN endpoints.
        const bool in = pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK;
        if (pipe.PipeType == UsbdPipeTypeInterrupt && in && info.InterfaceNumber == 0)
            device->pipes[kEventsIn] = pipe.PipeHandle;
        else if (pipe.PipeType == UsbdPipeTypeBulk)
            device->pipes[in ? kAclIn : kAclOut] = pipe.PipeHandle;
        else if (pipe.PipeType == UsbdPipeTypeIsochronous && info.InterfaceNumber == 1) {
            device->pipes[in ? kScoIn : kScoOut] = pipe.PipeHandle;
            if (!in)
                device->scoPacket = pipe.MaximumPacketSize;
        }
    }
}

// Selects the configuration with the default settings of up to 3 interfaces, then selects setting
// 5 on interface 1. If that second selection fails, the default-setting pipes stay in use and it
// still returns success.
NTSTATUS configure(Extension* device) {
    NTSTATUS status = readConfiguration(device);
    if (!NT_SUCCESS(status))
        return status;
    USB_CONFIGURATION_DESCRIPTOR* configuration = device->configuration;
    // Four entries with at most 3 used, so at least one zeroed entry always ends the list.
    USBD_INTERFACE_LIST_ENTRY list[4] = {};
    const int count = std::min<int>(configuration->bNumInterfaces, 3);
    for (int n = 0; n < count; ++n) {
        list[n].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(configuration, configuration, n, 0, -1, -1,
                                                                          -1);
        if (!list[n].InterfaceDescriptor)
            return STATUS_DEVICE_DATA_ERROR;
    }
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = submitSync(device, urb);
    // The handle is copied out before the URB is freed, since the interface selection below needs
    // it.
    USBD_CONFIGURATION_HANDLE handle = urb->UrbSelectConfiguration.ConfigurationHandle;
    if (NT_SUCCESS(status))
        for (int n = 0; n < count; ++n)
            takePipes(device, *list[n].Interface);
    // USBD_CreateConfigurationRequestEx allocated this request, so it is freed with USBD_POOL_TAG.
    ExFreePoolWithTag(urb, USBD_POOL_TAG);
    if (!NT_SUCCESS(status) || count < 2)
        return status;
    // The SCO path uses interface 1's widest alternate setting.
    URB* select = newUrb(sizeof(URB));
    if (!select)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto& s = select->UrbSelectInterface;
    s.Hdr.Length = sizeof(_URB_SELECT_INTERFACE);
    s.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    s.ConfigurationHandle = handle;
    s.Interface.Length = sizeof(USBD_INTERFACE_INFORMATION);
    s.Interface.InterfaceNumber = 1;
    s.Interface.AlternateSetting = kScoSetting;
    if (NT_SUCCESS(submitSync(device, select)))
        takePipes(device, s.Interface);
    ExFreePoolWithTag(select, kTagUrb);
    return STATUS_SUCCESS;
}

NTSTATUS start(Extension* device) {
    NTSTATUS status = configure(device);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING link;
    UNICODE_STRING name;
    RtlInitUnicodeString(&link, device->link);
    RtlInitUnicodeString(&name, device->name);
    // linkCreated stops a repeated start from creating the link twice. goAway clears it when it
    // deletes the link.
    if (!device->linkCreated) {
        status = IoCreateSymbolicLink(&link, &name);
        if (!NT_SUCCESS(status))
            return status;
        device->linkCreated = true;
    }
    for (int p = 0; p < 3; ++p) {
        auto* reader = static_cast<Reader*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Reader), kTagReader));
        if (!reader)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Only the fields before the 4096-byte buffer are cleared.
        std::memset(reader, 0, offsetof(Reader, buffer));
        reader->device = device;
        reader->path = static_cast<Path>(p);
        reader->irp = IoAllocateIrp(device->lower->StackSize, false);
        reader->urb = newUrb(GET_ISO_URB_SIZE(kScoPackets));
        // Stored before the check so release() finds and frees a reader even when it was only
        // partly built.
        device->readers[p] = reader;
        if (!reader->irp || !reader->urb)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Set only after every step succeeded. Until then, opens and controls are refused.
    device->started = true;
    return STATUS_SUCCESS;
}

// Called only after removal has waited for idle, so no read still uses a reader's IRP or URB.
void release(Extension* device) {
    for (Reader*& reader : device->readers) {
        if (!reader)
            continue;
        IoFreeIrp(reader->irp);
        ExFreePoolWithTag(reader->urb, kTagUrb);
        ExFreePoolWithTag(reader, kTagReader);
        reader = nullptr;
    }
    ExFreePoolWithTag(device->configuration, kTagDescriptor);
    device->configuration = nullptr;
}

// Runs on surprise removal and again on remove. Each waiting request is claimed the same way
// readTimedOut claims it, then completed as cancelled.
void goAway(Extension* device) {
    device->removed = true;
    stopReading(device);
    for (Stream& stream : device->streams) {
        IRP* irp = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&device->lock, &irql);
        if (stream.waiting && IoSetCancelRoutine(stream.waiting, nullptr)) {
            irp = stream.waiting;
            stream.waiting = nullptr;
            KeCancelTimer(&stream.timer);
        }
        KeReleaseSpinLock(&device->lock, irql);
        if (irp) {
            complete(irp, STATUS_CANCELLED);
            countOut(device);
        }
    }
    if (device->linkCreated) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, device->link);
        IoDeleteSymbolicLink(&link);
        device->linkCreated = false;
    }
}

NTSTATUS dispatchPnp(DEVICE_OBJECT* self, IRP* irp) {
    Extension* device = extensionOf(self);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The lower drivers must finish starting the device before it can be configured, so the
        // IRP is passed down and waited on first.
        NTSTATUS status = passDownAndWait(device, irp);
        if (NT_SUCCESS(status))
            status = start(device);
        return complete(irp, status);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        goAway(device);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return passDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
        goAway(device);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = passDown(device, irp);
        // Cancels the timers and flushes queued DPCs so no readTimedOut runs after the extension
        // is destroyed. Dropping the base count then lets idle fire once every read and request is
        // done.
        for (Stream& stream : device->streams)
            KeCancelTimer(&stream.timer);
        KeFlushQueuedDpcs();
        countOut(device);
        KeWaitForSingleObject(&device->idle, Executive, KernelMode, false, nullptr);
        release(device);
        IoDetachDevice(device->lower);
        // Matches the placement new in addDevice.
        device->~Extension();
        IoDeleteDevice(self);
        return status;
    }
    default:
        // STOP only halts reading. Every other minor code passes down with success.
        if (IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_STOP_DEVICE)
            stopReading(device);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return passDown(device, irp);
    }
}

NTSTATUS dispatchPower(DEVICE_OBJECT* self, IRP* irp) {
    // Lets the next power IRP start, then passes this one down unchanged.
    PoStartNextPowerIrp(irp);
    return passDown(extensionOf(self), irp);
}

NTSTATUS addDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    DEVICE_OBJECT* self = nullptr;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    LONG number = 0;
    WCHAR name[64];
    // Takes the first number whose name is free. An error other than a collision ends the search
    // and is returned.
    for (; number < kDevices; ++number) {
        UNICODE_STRING text{0, sizeof name, name};
        RtlUnicodeStringPrintf(&text, u"\\Device\\btwusb%d", number);
        status = IoCreateDevice(driver, sizeof(Extension), &text, FILE_DEVICE_UNKNOWN, 0, false, &self);
        if (status != STATUS_OBJECT_NAME_COLLISION)
            break;
    }
    // All nine names were taken.
    if (number == kDevices)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status))
        return status;
    auto* device = new (self->DeviceExtension) Extension;
    device->self = self;
    device->number = number;
    std::memcpy(device->name, name, sizeof name);
    UNICODE_STRING link{0, sizeof device->link, device->link};
    // The link uses the same number, so users open device n as btwusb-n.
    RtlUnicodeStringPrintf(&link, u"\\DosDevices\\btwusb-%d", number);
    KeInitializeSpinLock(&device->lock);
    KeInitializeSpinLock(&device->countLock);
    KeInitializeEvent(&device->idle, NotificationEvent, false);
    for (int p = 0; p < 3; ++p) {
        Stream& stream = device->streams[p];
        stream.device = device;
        stream.path = static_cast<Path>(p);
        KeInitializeTimer(&stream.timer);
        KeInitializeDpc(&stream.dpc, readTimedOut, &stream);
    }
    // With buffered I/O, control input and output come through SystemBuffer, which read and send
    // use.
    self->Flags |= DO_BUFFERED_IO;
    device->lower = IoAttachDeviceToDeviceStack(self, physicalDevice);
    if (!device->lower) {
        device->~Extension();
        IoDeleteDevice(self);
        return STATUS_NO_SUCH_DEVICE;
    }
    self->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

}  // namespace

// The registry path is unused.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    driver->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatchPower;
    driver->DriverExtension->AddDevice = addDevice;
    return STATUS_SUCCESS;
}

}  // namespace btwusb
