// Driver entry, device objects, start-up and the Plug and Play requests.
#include "extension.h"

#include <cstring>
#include <new>

namespace zykvx {

namespace {

DRIVER_UNLOAD Unload;

// Frees the globals DriverEntry allocated and clears the pointer the other routines reach them
// through.
void Unload(DRIVER_OBJECT* driver) {
    delete static_cast<DriverGlobals*>(driver->DriverContext);
    driver->DriverContext = nullptr;
}

}  // namespace

// The globals exist from DriverEntry until Unload; the driver must have been entered before this
// is called.
DriverGlobals& globalsOf(DRIVER_OBJECT* driver) { return *static_cast<DriverGlobals*>(driver->DriverContext); }

// Fills the dispatch table, then makes the globals. The prefix string points at prefixBuffer
// inside them, so the registry query below writes FDName straight into it, bounded by that
// buffer's size. Its result is the status of that query, or of copying the default prefix when the
// parameters' path cannot be built.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;

    // Value-initialized, so every link number starts free.
    auto* globals = new DriverGlobals{};
    driver->DriverContext = globals;
    KeInitializeSpinLock(&globals->linkLock);
    globals->prefix.Buffer = globals->prefixBuffer;
    globals->prefix.MaximumLength = sizeof globals->prefixBuffer;
    globals->prefix.Length = 0;

    // The service's name is what follows the last backslash of its path;
    // its parameters live under "<service>\Parameters".
    UNICODE_STRING service{};
    if (registryPath && registryPath->Buffer) {
        // Length counts bytes and each WCHAR is two: for a path ending in "\Services\zykvx" the
        // walk stops just after the last backslash and `service` is "zykvx", 10 bytes.
        USHORT start = registryPath->Length / 2;
        while (start > 0 && registryPath->Buffer[start - 1] != u'\\')
            --start;
        service.Buffer = registryPath->Buffer + start;
        service.Length = static_cast<USHORT>(registryPath->Length - start * 2);
        service.MaximumLength = service.Length;
    }
    // 32 WCHARs, 64 bytes: the service name plus "\Parameters" (11 characters) plus a terminator
    // must fit. A 20-character name gives 62 bytes and fits; 21 characters give 64, leaving no
    // room for the terminator, and the default prefix is used.
    WCHAR pathBuffer[32];
    UNICODE_STRING path{0, sizeof pathBuffer, pathBuffer};
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // With RTL_QUERY_REGISTRY_DIRECT a string value is stored straight into the UNICODE_STRING
    // given as EntryContext; the default applies when FDName is missing.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = u"FDName";
    table[0].EntryContext = &globals->prefix;
    table[0].DefaultType = REG_SZ;
    table[0].DefaultData = const_cast<WCHAR*>(u"zyk");
    // "zyk" with its terminator in UTF-16: 4 characters of 2 bytes.
    table[0].DefaultLength = 8;
    if (!NT_SUCCESS(RtlAppendUnicodeStringToString(&path, &service)) ||
        !NT_SUCCESS(RtlAppendUnicodeToString(&path, u"\\Parameters")) || path.Length + 2 > path.MaximumLength) {
        // The parameters cannot be addressed: the default prefix holds.
        RtlInitUnicodeString(&service, u"zyk");
        return RtlAppendUnicodeStringToString(&globals->prefix, &service);
    }
    // RtlQueryRegistryValues takes a zero-terminated path; the check above kept the two bytes this
    // needs.
    path.Buffer[path.Length / 2] = 0;
    // RTL_REGISTRY_SERVICES reads the path under the Services key; with RTL_REGISTRY_OPTIONAL a
    // missing key is not an error. Any other failure is returned and fails the driver's load.
    return RtlQueryRegistryValues(RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, path.Buffer, table, nullptr, nullptr);
}

// --- counting ---------------------------------------------------------------------

void IoIncrement(DeviceExtension* device) {
    KIRQL irql;
    KeAcquireSpinLock(&device->IoCountLock, &irql);
    // OutstandingIo holds a base reference from AddDevice plus one per request being handled.
    // StopEvent is cleared as the first reference above the base arrives: base 1, a request makes
    // 2.
    if (++device->OutstandingIo == 2)
        KeClearEvent(&device->StopEvent);
    KeReleaseSpinLock(&device->IoCountLock, irql);
}

void IoDecrement(DeviceExtension* device) {
    KIRQL irql;
    KeAcquireSpinLock(&device->IoCountLock, &irql);
    const LONG count = --device->OutstandingIo;
    // Back to the base alone: StopEvent tells the surprise-removal wait that no request is left.
    // Zero happens only after remove drops the base, and sets RemoveEvent.
    if (count == 1)
        KeSetEvent(&device->StopEvent, 0, false);
    if (count == 0)
        KeSetEvent(&device->RemoveEvent, 0, false);
    KeReleaseSpinLock(&device->IoCountLock, irql);
}

bool CanAcceptIo(DeviceExtension* device) {
    // All four states refuse new I/O: not yet started, removed, held between a query-remove and
    // its outcome, or a stop pending.
    return device->Started && !device->Removed && !device->Hold && !device->StopPending;
}

void SetReadPaths(DeviceExtension* device, bool enabled) {
    for (ReadPath* path : {&device->Acl, &device->Event}) {
        KIRQL irql;
        KeAcquireSpinLock(&path->Lock, &irql);
        // Written under each path's own lock, as the code that reads the flag holds that lock.
        path->ReadsEnabled = enabled ? 1 : 0;
        KeReleaseSpinLock(&path->Lock, irql);
    }
}

NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The status is returned from the argument, so a dispatch routine can return it without
    // touching the IRP after its completion.
    return status;
}

// --- requests to the lower driver ------------------------------------------------------

NTSTATUS SubmitUrbSync(DeviceExtension* device, URB* urb) {
    // Waits on the event only when the lower driver pended; either way the result is the IRP's
    // status, not the URB's own status.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    IO_STATUS_BLOCK status{};
    IRP* irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, device->Lower, nullptr, 0, nullptr, 0, true,
                                             &event, &status);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The URB travels in Argument1 of the next stack location, where IOCTL_INTERNAL_USB_SUBMIT_URB
    // carries it.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    // Pending or completed at once, the status block holds its outcome.
    if (IoCallDriver(device->Lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr);
    return status.Status;
}

NTSTATUS SubmitUrbChecked(DeviceExtension* device, URB* urb) {
    const NTSTATUS status = SubmitUrbSync(device, urb);
    // An IRP that succeeded with a failed USBD status in the URB becomes STATUS_UNSUCCESSFUL; an
    // IRP failure passes through unchanged.
    return NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status) ? STATUS_UNSUCCESSFUL : status;
}

NTSTATUS ResetPipe(DeviceExtension* device, USBD_PIPE_HANDLE pipe) {
    // A pipe never found in the configuration is refused before any allocation.
    if (!pipe)
        return STATUS_INVALID_PARAMETER;
    return PipeRequest(device, pipe, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
}

NTSTATUS PipeRequest(DeviceExtension* device, USBD_PIPE_HANDLE pipe, USHORT function) {
    // Sized for a pipe request only; freed once the synchronous submit returns.
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), kTagPipeUrb));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, sizeof(_URB_PIPE_REQUEST));
    urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbHeader.Function = function;
    urb->UrbPipeRequest.PipeHandle = pipe;
    const NTSTATUS status = SubmitUrbSync(device, urb);
    ExFreePoolWithTag(urb, kTagPipeUrb);
    return status;
}

namespace {

// A Plug and Play request sent down and waited for.
NTSTATUS completedBelow(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    // STATUS_MORE_PROCESSING_REQUIRED keeps the IRP for this driver to complete after the wait.
    // The event is set only when the lower driver pended, since otherwise IoCallDriver returns the
    // final status and no wait happens.
    if (irp->PendingReturned)
        KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The caller must still complete the IRP, as DispatchPnp does for start and capabilities.
NTSTATUS passDownAndWait(DeviceExtension* device, IRP* irp) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, completedBelow, &event, true, true, true);
    if (IoCallDriver(device->Lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS passDown(DeviceExtension* device, IRP* irp) {
    // The lower driver completes the IRP; this driver must not touch it after IoCallDriver.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->Lower, irp);
}

// A Plug and Play query of the device's own stack, or of the lower device.
NTSTATUS queryPnp(DEVICE_OBJECT* target, UCHAR minor, void (*fill)(IO_STACK_LOCATION*, void*), void* context) {
    // Builds a new PnP IRP to `target`, lets `fill` set the minor function's parameters, and waits
    // for the result; `context` is passed to `fill` unchanged.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    IO_STATUS_BLOCK status{};
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &event, &status);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP IRP must start with STATUS_NOT_SUPPORTED, so a stack that handles nothing leaves that
    // as the answer.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = minor;
    fill(next, context);
    // The event is set at the request's end, whether it pended or not.
    IoCallDriver(target, irp);
    KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr);
    return status.Status;
}

void freeLinkNumber(DeviceExtension* device) {
    // -1 means no number is held, which lets both the add failure path and removal call this more
    // than once.
    if (device->LinkNumber < 0)
        return;
    DriverGlobals& globals = globalsOf(device->Self->DriverObject);
    KIRQL irql;
    KeAcquireSpinLock(&globals.linkLock, &irql);
    globals.linkTaken[device->LinkNumber] = false;
    KeReleaseSpinLock(&globals.linkLock, irql);
    device->LinkNumber = -1;
}

void deleteLink(DeviceExtension* device) {
    if (device->LinkCreated) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, device->LinkNameText);
        // The link goes before its number is freed, so a number is offered again only once its
        // name is gone.
        IoDeleteSymbolicLink(&link);
        device->LinkCreated = false;
    }
    freeLinkNumber(device);
}

void freeInterfaceCopies(DeviceExtension* device) {
    for (int i = 0; i < 3; ++i) {
        // Each slot records the tag it was allocated with, since copies come both from
        // configuration and from interface selection.
        ExFreePoolWithTag(device->Interfaces[i], device->InterfaceTags[i]);
        device->Interfaces[i] = nullptr;
    }
}

void freeDescriptors(DeviceExtension* device) {
    ExFreePoolWithTag(device->DeviceDescriptor, kTagDeviceDescriptor);
    device->DeviceDescriptor = nullptr;
    ExFreePoolWithTag(device->ConfigurationDescriptor, kTagConfiguration);
    device->ConfigurationDescriptor = nullptr;
    freeInterfaceCopies(device);
}

// Frees what add device built: the read contexts with their requests and
// URBs, the control-transfer URB.
void freeContexts(DeviceExtension* device) {
    // Copes with a partial build from AddDevice's failure path: empty slots are skipped and a
    // context without an IRP skips IoFreeIrp.
    for (ReadContext*& context : device->Contexts) {
        if (!context)
            continue;
        if (context->Irp)
            IoFreeIrp(context->Irp);
        ExFreePoolWithTag(context->Urb, kTagReadUrb);
        ExFreePoolWithTag(context, kTagReadContext);
        context = nullptr;
    }
    // The free list pointed into the contexts just freed, so it is reset to empty.
    InitializeListHead(&device->FreeContexts);
    ExFreePoolWithTag(device->ControlUrb, kTagControlUrb);
    device->ControlUrb = nullptr;
}

void destroyDevice(DeviceExtension* device) {
    // Self is read first, as the extension lives inside the device object: it was constructed in
    // place by AddDevice and is destroyed before IoDeleteDevice frees that memory.
    DEVICE_OBJECT* self = device->Self;
    device->~DeviceExtension();
    IoDeleteDevice(self);
}

// --- descriptors and configuration --------------------------------------------------

void buildDescriptorRequest(URB* urb, UCHAR type, PVOID buffer, ULONG length) {
    // Index and language stay zero, so descriptor index 0 is asked for.
    std::memset(urb, 0, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    urb->UrbHeader.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb->UrbControlDescriptorRequest.DescriptorType = type;
    urb->UrbControlDescriptorRequest.TransferBuffer = buffer;
    urb->UrbControlDescriptorRequest.TransferBufferLength = length;
}

// Reads a descriptor into a new block of `length` bytes; the bytes read.
NTSTATUS readDescriptor(DeviceExtension* device, UCHAR type, ULONG length, ULONG tag, PVOID& block, ULONG& read) {
    // The block is null after any failure, so callers may free it whatever happened. On success
    // `read` is the length the device returned, which may be below `length`.
    block = nullptr;
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kTagDescriptorUrb));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    block = ExAllocatePoolWithTag(NonPagedPool, length, tag);
    if (!block) {
        ExFreePoolWithTag(urb, kTagDescriptorUrb);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(block, 0, length);
    buildDescriptorRequest(urb, type, block, length);
    const NTSTATUS status = SubmitUrbChecked(device, urb);
    read = urb->UrbControlDescriptorRequest.TransferBufferLength;
    ExFreePoolWithTag(urb, kTagDescriptorUrb);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(block, tag);
        block = nullptr;
    }
    return status;
}

// The endpoints of an interface descriptor: the endpoint descriptors that
// follow it up to the next interface descriptor, found by walking the
// descriptors by their lengths and types; -1 when the walk leaves the
// descriptor or meets a malformed one.
int endpointsOf(const USB_CONFIGURATION_DESCRIPTOR* configuration, const USB_INTERFACE_DESCRIPTOR* interface) {
    // Starts just after the interface descriptor. E.g. an interface at offset 9, 9 bytes long,
    // followed by two 7-byte endpoints and then another interface: the walk reads offsets 18 and
    // 25, stops at the interface at 32 and returns 2.
    const auto* base = reinterpret_cast<const UCHAR*>(configuration);
    const ULONG total = configuration->wTotalLength;
    ULONG offset = static_cast<ULONG>(reinterpret_cast<const UCHAR*>(interface) - base) + interface->bLength;
    int count = 0;
    while (offset < total) {
        // The length and type bytes must both lie inside the descriptor before they are read.
        if (offset + 2 > total)
            return -1;
        const UCHAR length = base[offset];
        const UCHAR type = base[offset + 1];
        // A length below 2 would stop the walk from advancing, a zero length never moving the
        // offset at all.
        if (length < 2 || offset + length > total)
            return -1;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_ENDPOINT_DESCRIPTOR))
                return -1;
            ++count;
        }
        offset += length;
    }
    return count;
}

// Every descriptor of the configuration lies inside it and is at least
// two bytes long.
bool wellFormed(const USB_CONFIGURATION_DESCRIPTOR* configuration, ULONG read) {
    // The whole length must be what was read: a configuration claiming 600 bytes of which 521
    // arrived is refused. The walk then checks that each descriptor's length keeps it inside.
    const ULONG total = configuration->wTotalLength;
    if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR) || total != read ||
        configuration->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        configuration->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE)
        return false;
    const auto* base = reinterpret_cast<const UCHAR*>(configuration);
    for (ULONG offset = 0; offset < total;) {
        if (offset + 2 > total || base[offset] < 2 || offset + base[offset] > total)
            return false;
        offset += base[offset];
    }
    return true;
}

// The first interrupt pipe and the first bulk pipe of each direction are kept, across all
// interfaces offered. Isochronous pipes are overwritten instead, so the last one seen in each
// direction wins, with the OUT pipe's packet size.
void takePipes(DeviceExtension* device, const USBD_INTERFACE_INFORMATION& info) {
    for (ULONG p = 0; p < info.NumberOfPipes && p < USBD_MAX_PIPES; ++p) {
        const USBD_PIPE_INFORMATION& pipe = info.Pipes[p];
        const bool in = pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK;
        switch (pipe.PipeType) {
        case UsbdPipeTypeInterrupt:
            if (!device->InterruptPipe)
                device->InterruptPipe = pipe.PipeHandle;
            break;
        case UsbdPipeTypeBulk:
            if (in && !device->BulkInPipe)
                device->BulkInPipe = pipe.PipeHandle;
            if (!in && !device->BulkOutPipe)
                device->BulkOutPipe = pipe.PipeHandle;
            break;
        case UsbdPipeTypeIsochronous:
            if (in) {
                device->IsoInPipe = pipe.PipeHandle;
            } else {
                device->IsoOutPipe = pipe.PipeHandle;
                device->IsoPacketSize = pipe.MaximumPacketSize;
            }
            break;
        default: break;
        }
    }
}

// Selects the configuration with alternate setting 0 of every interface. On success the old
// interface copies and every pipe handle are dropped and taken again from interfaces 0 to 2. Then
// interface 2 when high speed, else interface 1, moves to its setting 0; that selection's status
// does not change the result.
NTSTATUS SelectConfiguration(DeviceExtension* device) {
    USB_CONFIGURATION_DESCRIPTOR* configuration = device->ConfigurationDescriptor;
    const ULONG count = configuration->bNumInterfaces;
    auto* list = static_cast<USBD_INTERFACE_LIST_ENTRY*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(USBD_INTERFACE_LIST_ENTRY) * (count + 1), kTagInterfaceList));
    if (!list)
        return STATUS_INSUFFICIENT_RESOURCES;
    // count + 1 zeroed entries: the last one stays empty and ends the list for
    // USBD_CreateConfigurationRequestEx.
    std::memset(list, 0, sizeof(USBD_INTERFACE_LIST_ENTRY) * (count + 1));
    for (ULONG n = 0; n < count; ++n) {
        list[n].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(configuration, configuration,
                                                                          static_cast<LONG>(n), 0, -1, -1, -1);
        if (!list[n].InterfaceDescriptor || endpointsOf(configuration, list[n].InterfaceDescriptor) < 0) {
            // A configuration whose interfaces cannot be found is not used.
            ExFreePoolWithTag(list, kTagInterfaceList);
            return STATUS_DEVICE_DATA_ERROR;
        }
    }
    // The request fills each list entry's Interface pointer with information held inside this URB,
    // so the copies below must be made before the URB is freed.
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (!urb) {
        ExFreePoolWithTag(list, kTagInterfaceList);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SubmitUrbChecked(device, urb);
    if (NT_SUCCESS(status)) {
        device->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        freeInterfaceCopies(device);
        device->InterruptPipe = device->BulkInPipe = device->BulkOutPipe = nullptr;
        device->IsoInPipe = device->IsoOutPipe = nullptr;
        device->AltInterruptInPipe = device->AltInterruptOutPipe = nullptr;
        device->SavedBulkInPipe = device->SavedBulkOutPipe = nullptr;
        device->PipeSwitched = 0;
        device->IsoPacketSize = 0;
        for (ULONG n = 0; n < count && n < 3; ++n) {
            const USBD_INTERFACE_INFORMATION* info = list[n].Interface;
            auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(
                ExAllocatePoolWithTag(NonPagedPool, sizeof(USBD_INTERFACE_INFORMATION), kTagInterfaceAtConfiguration));
            if (!copy) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            std::memcpy(copy, info, sizeof *copy);
            device->Interfaces[n] = copy;
            device->InterfaceTags[n] = kTagInterfaceAtConfiguration;
        }
        for (ULONG n = 0; n < 3 && NT_SUCCESS(status); ++n)
            if (device->Interfaces[n])
                takePipes(device, *device->Interfaces[n]);
    }
    // The URB was allocated by USBD, so it is freed with USBD's tag.
    ExFreePoolWithTag(urb, USBD_POOL_TAG);
    ExFreePoolWithTag(list, kTagInterfaceList);
    if (!NT_SUCCESS(status))
        return status;
    SelectInterface(device, device->HighSpeed ? 2 : 1, 0);
    return STATUS_SUCCESS;
}

BOOLEAN isHighSpeed(DeviceExtension* device) {
    // Asks the top of this device's own stack for the USBDI bus interface; any failure or a
    // missing routine counts as full speed.
    USB_BUS_INTERFACE_USBDI_V1 bus{};
    struct Query {
        USB_BUS_INTERFACE_USBDI_V1* bus;
    } query{&bus};
    const NTSTATUS status = queryPnp(
        device->Self, IRP_MN_QUERY_INTERFACE,
        [](IO_STACK_LOCATION* next, void* context) {
            auto* q = static_cast<Query*>(context);
            next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
            next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
            next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
            next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(q->bus);
        },
        &query);
    if (!NT_SUCCESS(status) || !bus.IsDeviceHighSpeed)
        return false;
    const BOOLEAN fast = bus.IsDeviceHighSpeed(bus.BusContext);
    // The reference the query took is given back once the routine has been used.
    if (bus.Head.InterfaceDereference)
        bus.Head.InterfaceDereference(bus.Head.Context);
    return fast;
}

NTSTATUS StartDevice(DeviceExtension* device, IRP* irp) {
    // The lower drivers must start first: until they do, no URB can reach the device.
    NTSTATUS status = passDownAndWait(device, irp);
    if (!NT_SUCCESS(status))
        return status;
    // A start after a stop reads everything again.
    freeDescriptors(device);

    PVOID block;
    ULONG read = 0;
    status = readDescriptor(device, USB_DEVICE_DESCRIPTOR_TYPE, sizeof(USB_DEVICE_DESCRIPTOR), kTagDeviceDescriptor,
                            block, read);
    // A device descriptor shorter than the structure counts as a failed start.
    if (!NT_SUCCESS(status) || read < sizeof(USB_DEVICE_DESCRIPTOR)) {
        ExFreePoolWithTag(block, kTagDeviceDescriptor);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* descriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(block);
    // The device descriptor's class, subclass and protocol decide upgrade mode, which picks the
    // link name form below.
    device->UpgradeMode = descriptor->bDeviceClass == 0xFE && descriptor->bDeviceSubClass == 0x01 &&
                          descriptor->bDeviceProtocol == 0x00;
    const UNICODE_STRING& prefix = globalsOf(device->Self->DriverObject).prefix;
    UNICODE_STRING name{0, sizeof device->DeviceNameText, device->DeviceNameText};
    // The device name follows the number AddDevice created it with, the link the separate link
    // number: with prefix "zyk", device 0 and link 1, "\DosDevices\zyk1" (or
    // "\DosDevices\zykDFU1") points at "\Device\zyk0".
    RtlUnicodeStringPrintf(&name, u"\\Device\\%wZ%d", &prefix, device->DeviceNumber);
    UNICODE_STRING link{0, sizeof device->LinkNameText, device->LinkNameText};
    RtlUnicodeStringPrintf(&link, device->UpgradeMode ? u"\\DosDevices\\%wZDFU%d" : u"\\DosDevices\\%wZ%d", &prefix,
                           device->LinkNumber);
    // A start after a stop finds the link already made and keeps it.
    if (!device->LinkCreated) {
        // Users reach the device only through its link: a device whose link
        // cannot be made does not start.
        status = IoCreateSymbolicLink(&link, &name);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(block, kTagDeviceDescriptor);
            return status;
        }
        device->LinkCreated = true;
    }
    device->DeviceDescriptor = descriptor;
    // Known before configuration, as SelectConfiguration picks its interface by it.
    device->HighSpeed = isHighSpeed(device);

    // The configuration: a first read of 521 bytes, and the whole of it when
    // it is longer.
    status = readDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, kFirstConfigurationRead, kTagConfiguration,
                            block, read);
    // When the header says the configuration is longer than the first read, it is read again with
    // exactly wTotalLength bytes.
    if (NT_SUCCESS(status) && read >= sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        const ULONG total = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(block)->wTotalLength;
        if (total > kFirstConfigurationRead) {
            ExFreePoolWithTag(block, kTagConfiguration);
            status = readDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, total, kTagConfiguration, block, read);
        }
    }
    // A successful read still fails the start when it is shorter than the header or its
    // descriptors do not chain inside it.
    if (NT_SUCCESS(status) && (read < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
                               !wellFormed(static_cast<USB_CONFIGURATION_DESCRIPTOR*>(block), read)))
        status = STATUS_DEVICE_DATA_ERROR;
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(block, kTagConfiguration);
        return status;
    }
    device->ConfigurationDescriptor = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(block);
    status = SelectConfiguration(device);
    if (!NT_SUCCESS(status))
        return status;
    // Set only once the configuration is selected, so CanAcceptIo refuses I/O until the pipes
    // exist.
    device->Started = 1;
    if (device->IdlePeriod > 0)
        KeSetTimerEx(&device->IdleTimer, device->IdleDueTime, static_cast<LONG>(device->IdlePeriod), &device->IdleDpc);
    return STATUS_SUCCESS;
}

NTSTATUS Deconfigure(DeviceExtension* device) {
    // The select-configuration URB's descriptor stays null from the memset, which asks for the
    // device to be left unconfigured.
    auto* urb = static_cast<URB*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_SELECT_CONFIGURATION), kTagDeconfigureUrb));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, sizeof(_URB_SELECT_CONFIGURATION));
    urb->UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    const NTSTATUS status = SubmitUrbSync(device, urb);
    ExFreePoolWithTag(urb, kTagDeconfigureUrb);
    return status;
}

// Reads "IdleTime" from the device's hardware key, writing 0 when it is
// missing; the seconds.
LONG readIdleTime(DeviceExtension* device) {
    // Opened for writing too, so a missing value can be created as 0. The buffer holds exactly one
    // ULONG of data: a value that is not a 4-byte REG_DWORD, or any query failure other than a
    // missing name, reads as 0 and writes nothing.
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(device->Physical, PLUGPLAY_REGKEY_DEVICE, KEY_READ | KEY_WRITE, &key)))
        return 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"IdleTime");
    const ULONG size = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(ULONG);
    auto* value = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(
        ExAllocatePoolWithTag(PagedPool, size, kTagRegistryQuery));
    LONG seconds = 0;
    if (value) {
        ULONG length = 0;
        const NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, value, size, &length);
        if (NT_SUCCESS(status) && value->Type == REG_DWORD && value->DataLength == sizeof(ULONG)) {
            std::memcpy(&seconds, value->Data, sizeof seconds);
        } else if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
            ULONG zero = 0;
            ZwSetValueKey(key, &name, 0, REG_DWORD, &zero, sizeof zero);
        }
        ExFreePoolWithTag(value, kTagRegistryQuery);
    }
    ZwClose(key);
    return seconds;
}

}  // namespace

// --- add device ------------------------------------------------------------------------

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    // Creates the device object with the first free device number, takes the lowest free link
    // number, registers the interface, attaches to the stack, reads the capabilities and
    // preallocates the read contexts; the fail lambda undoes whatever part of this is done.
    DriverGlobals& globals = globalsOf(driver);
    DEVICE_OBJECT* self = nullptr;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    LONG number = 0;
    // Tries \Device\<prefix>0, 1, 2 and so on; a name collision means another device holds that
    // number: with zyk0 and zyk1 existing, the new device gets 2.
    for (; number < kLinkNumbers; ++number) {
        WCHAR text[256];
        UNICODE_STRING name{0, sizeof text, text};
        RtlUnicodeStringPrintf(&name, u"\\Device\\%wZ%d", &globals.prefix, number);
        status = IoCreateDevice(driver, sizeof(DeviceExtension), &name, FILE_DEVICE_UNKNOWN, 0, false, &self);
        if (status != STATUS_OBJECT_NAME_COLLISION)
            break;
    }
    // Every name was taken; a failure other than a collision ends the loop early and is returned
    // below.
    if (number == kLinkNumbers)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status))
        return status;
    // Constructed in place in the extension memory IoCreateDevice allocated; destroyDevice runs
    // its destructor.
    auto* device = new (self->DeviceExtension) DeviceExtension{};
    device->DeviceNumber = number;
    device->LinkNumber = -1;
    device->Self = self;
    device->Physical = physicalDevice;
    for (ReadPath* path : {&device->Event, &device->Acl}) {
        KeInitializeSpinLock(&path->Lock);
        InitializeListHead(&path->InFlight);
        InitializeListHead(&path->Waiting);
        InitializeListHead(&path->HeldReads);
    }
    InitializeListHead(&device->FreeContexts);
    KeInitializeSpinLock(&device->PoolLock);
    KeInitializeSpinLock(&device->IoCountLock);

    // Undoes in reverse order and copes with each step not yet done: null contexts, no interface
    // name, no link number, not attached.
    auto fail = [&](NTSTATUS failure) {
        freeContexts(device);
        if (device->InterfaceLinkName.Buffer)
            RtlFreeUnicodeString(&device->InterfaceLinkName);
        freeLinkNumber(device);
        if (device->Lower)
            IoDetachDevice(device->Lower);
        destroyDevice(device);
        return failure;
    };

    KIRQL irql;
    KeAcquireSpinLock(&globals.linkLock, &irql);
    // The lowest free link number is taken under linkLock, independent of the device number, as
    // other devices are added and removed at the same time.
    for (LONG link = 0; link < kLinkNumbers; ++link)
        if (!globals.linkTaken[link]) {
            globals.linkTaken[link] = true;
            device->LinkNumber = link;
            break;
        }
    KeReleaseSpinLock(&globals.linkLock, irql);
    if (device->LinkNumber < 0)
        return fail(STATUS_INSUFFICIENT_RESOURCES);

    status = IoRegisterDeviceInterface(physicalDevice, &kDeviceInterface, nullptr, &device->InterfaceLinkName);
    if (!NT_SUCCESS(status))
        return fail(status);
    device->MaxWriteLength = kMaxWriteLength;
    KeInitializeEvent(&device->RemoveEvent, NotificationEvent, false);
    // StopEvent starts signalled as no request is in flight, IdleWorkDone as no idle work is
    // running; IdleTurn is an auto-reset event, so one waiter at a time passes.
    KeInitializeEvent(&device->StopEvent, NotificationEvent, true);
    KeInitializeEvent(&device->PowerEvent, NotificationEvent, false);
    KeInitializeEvent(&device->IdleWorkDone, NotificationEvent, true);
    KeInitializeEvent(&device->IdleTurn, SynchronizationEvent, true);
    ExInitializeNPagedLookasideList(&device->AclEntries, nullptr, nullptr, 0, kAclEntrySize, kTagAclEntry, 0);
    ExInitializeNPagedLookasideList(&device->IsoContexts, nullptr, nullptr, 0, sizeof(IsoContext), kTagIsoContext, 0);

    // DO_DIRECT_IO makes read and write buffers arrive as MDLs.
    self->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    device->Lower = IoAttachDeviceToDeviceStack(self, physicalDevice);
    if (!device->Lower)
        return fail(STATUS_NO_SUCH_DEVICE);

    // The device's capabilities, for the device power states of the system
    // states; what the query returns is not examined.
    DEVICE_CAPABILITIES& caps = device->Capabilities;
    std::memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    caps.Version = 1;
    // The capabilities query expects Address and UINumber set to -1 before it is sent.
    caps.Address = static_cast<ULONG>(-1);
    caps.UINumber = static_cast<ULONG>(-1);
    queryPnp(
        device->Lower, IRP_MN_QUERY_CAPABILITIES,
        [](IO_STACK_LOCATION* next, void* context) {
            next->Parameters.DeviceCapabilities.Capabilities = static_cast<DEVICE_CAPABILITIES*>(context);
        },
        &caps);
    device->IdleState = PowerDeviceUnspecified;
    // Each sleeping state mapped to a known state shallower than D3 overwrites the last: S1 to D1
    // and S2 to D2 give D2; S1 to D1 and S3 to D3 give D1.
    for (SYSTEM_POWER_STATE s : {PowerSystemSleeping1, PowerSystemSleeping2, PowerSystemSleeping3}) {
        const DEVICE_POWER_STATE mapped = caps.DeviceState[s];
        if (mapped != PowerDeviceUnspecified && mapped < PowerDeviceD3)
            device->IdleState = mapped;
    }
    device->PowerState = PowerDeviceD0;
    // The base reference, dropped only by the remove request.
    IoIncrement(device);

    for (ReadContext*& context : device->Contexts) {
        context = static_cast<ReadContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ReadContext), kTagReadContext));
        if (!context)
            return fail(STATUS_INSUFFICIENT_RESOURCES);
        // Only the header fields are zeroed; the Buffer that follows is left as allocated.
        std::memset(context, 0, offsetof(ReadContext, Buffer));
        context->Device = device;
        // Each context's IRP is sized for the lower stack, as it is sent straight to the lower
        // driver.
        context->Irp = IoAllocateIrp(device->Lower->StackSize, false);
        context->Urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kTagReadUrb));
        if (!context->Irp || !context->Urb)
            return fail(STATUS_INSUFFICIENT_RESOURCES);
        InsertTailList(&device->FreeContexts, &context->Link);
    }
    device->ControlUrb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kTagControlUrb));
    if (!device->ControlUrb)
        return fail(STATUS_INSUFFICIENT_RESOURCES);

    // The interface is enabled only once every allocation above has succeeded, so a failed add
    // never leaves it enabled.
    IoSetDeviceInterfaceState(&device->InterfaceLinkName, true);

    LONG seconds = readIdleTime(device);
    // 1 to 29 seconds are raised to 30; 0, negative or a missing value leaves the idle timer off.
    // E.g. 10 gives a 30000 ms period and a due time of -300000000.
    if (seconds > 0 && seconds < 30)
        seconds = 30;
    if (seconds > 0) {
        device->IdlePeriod = static_cast<ULONG>(seconds) * 1000;
        device->IdleDueTime.QuadPart = -static_cast<LONGLONG>(seconds) * 10'000'000;
    }
    KeInitializeTimer(&device->IdleTimer);
    KeInitializeDpc(&device->IdleDpc, IdleDpc, device);
    // Cleared last, once the extension is fully built.
    self->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// --- Plug and Play ------------------------------------------------------------------------

NTSTATUS DispatchPnp(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Each PnP request is counted while handled; the surprise-removal and remove cases do their
    // own decrements and return early.
    IoIncrement(device);
    NTSTATUS status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: status = CompleteRequest(irp, StartDevice(device, irp)); break;
    case IRP_MN_QUERY_STOP_DEVICE:
        if (!device->Started) {
            status = passDown(device, irp);
        } else if (device->WritesInFlight.load() > 0) {
            status = CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        } else {
            device->StopPending = 1;
            irp->IoStatus.Status = STATUS_SUCCESS;
            status = passDown(device, irp);
        }
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (device->Started) {
            device->StopPending = 0;
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        status = passDown(device, irp);
        break;
    case IRP_MN_STOP_DEVICE: {
        // Reads are turned off before deconfiguring; if deconfiguring fails, the request is
        // completed here and never passed down, and the device stays started.
        device->ScoReceiveOff = 1;
        SetReadPaths(device, false);
        status = Deconfigure(device);
        if (NT_SUCCESS(status))
            device->Started = 0;
        device->StopPending = 0;
        if (!NT_SUCCESS(status)) {
            CompleteRequest(irp, status);
        } else {
            irp->IoStatus.Status = STATUS_SUCCESS;
            status = passDown(device, irp);
        }
        break;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (device->Started) {
            // Hold refuses new I/O from the query until the remove or its cancel.
            device->Hold = 1;
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        status = passDown(device, irp);
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (device->Started) {
            device->Hold = 0;
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        status = passDown(device, irp);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        device->ScoReceiveOff = 1;
        device->Removed = 1;
        SetReadPaths(device, false);
        FlushPendingRequests(device);
        IoSetDeviceInterfaceState(&device->InterfaceLinkName, false);
        // Nothing but the base count may stay: this request is counted out
        // before the wait.
        IoDecrement(device);
        KeWaitForSingleObject(&device->StopEvent, Executive, KernelMode, false, nullptr);
        // The link goes here, so the user name vanishes at the surprise removal rather than
        // waiting for the remove.
        deleteLink(device);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return passDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
        device->ScoReceiveOff = 1;
        device->Removed = 1;
        SetReadPaths(device, false);
        FlushPendingRequests(device);
        // The idle timer is cancelled and queued DPCs flushed, so no idle DPC starts once teardown
        // begins.
        KeCancelTimer(&device->IdleTimer);
        KeFlushQueuedDpcs();
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = passDown(device, irp);
        // The first decrement drops this request's count, the second the base; RemoveEvent is set
        // only when every request has ended, and only then is anything freed.
        IoDecrement(device);
        KeWaitForSingleObject(&device->IdleWorkDone, Executive, KernelMode, false, nullptr);
        IoDecrement(device);
        KeWaitForSingleObject(&device->RemoveEvent, Executive, KernelMode, false, nullptr);
        IoSetDeviceInterfaceState(&device->InterfaceLinkName, false);
        freeDescriptors(device);
        FreeQueues(device);
        freeContexts(device);
        RtlFreeUnicodeString(&device->InterfaceLinkName);
        deleteLink(device);
        ExDeleteNPagedLookasideList(&device->AclEntries);
        ExDeleteNPagedLookasideList(&device->IsoContexts);
        IoDetachDevice(device->Lower);
        destroyDevice(device);
        // The device is gone here, so nothing of it is touched after this and the final decrement
        // below is skipped.
        return status;
    }
    case IRP_MN_QUERY_CAPABILITIES:
        status = passDownAndWait(device, irp);
        if (NT_SUCCESS(status) && stack->Parameters.DeviceCapabilities.Capabilities)
            stack->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = true;
        CompleteRequest(irp, status, irp->IoStatus.Information);
        break;
    default: status = passDown(device, irp); break;
    }
    IoDecrement(device);
    return status;
}

NTSTATUS DispatchSystemControl(DEVICE_OBJECT* self, IRP* irp) {
    DeviceExtension* device = extensionOf(self);
    // Counted around the pass-down, like every other request.
    IoIncrement(device);
    const NTSTATUS status = passDown(device, irp);
    IoDecrement(device);
    return status;
}

// --- interface selection ---------------------------------------------------------------------

NTSTATUS SelectInterface(DeviceExtension* device, UCHAR interfaceNumber, UCHAR alternateSetting) {
    // Selects the given alternate setting of one interface, asking for a 512-byte maximum transfer
    // on each pipe. On success a copy of the returned information replaces the slot for interfaces
    // 0 to 2, with its tag recorded, and its isochronous and interrupt pipes are taken. If the
    // copy cannot be allocated, the old copy stays while the pipes are still taken.
    USB_CONFIGURATION_DESCRIPTOR* configuration = device->ConfigurationDescriptor;
    if (!configuration)
        return STATUS_INVALID_PARAMETER;
    USB_INTERFACE_DESCRIPTOR* interface = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, interfaceNumber, alternateSetting, -1, -1, -1);
    if (!interface)
        return STATUS_INVALID_PARAMETER;
    const int endpoints = endpointsOf(configuration, interface);
    // More endpoints than USBD_MAX_PIPES would not fit the Pipes array the request carries.
    if (endpoints < 0 || static_cast<ULONG>(endpoints) > USBD_MAX_PIPES)
        return STATUS_INVALID_PARAMETER;
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kTagSelectInterfaceUrb));
    if (!urb)
        return STATUS_NO_MEMORY;
    std::memset(urb, 0, sizeof(URB));
    auto& select = urb->UrbSelectInterface;
    select.Hdr.Length = sizeof(_URB_SELECT_INTERFACE);
    select.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    select.ConfigurationHandle = device->ConfigurationHandle;
    select.Interface.Length = sizeof(USBD_INTERFACE_INFORMATION);
    select.Interface.InterfaceNumber = interfaceNumber;
    select.Interface.AlternateSetting = alternateSetting;
    select.Interface.Class = interface->bInterfaceClass;
    select.Interface.SubClass = interface->bInterfaceSubClass;
    select.Interface.Protocol = interface->bInterfaceProtocol;
    select.Interface.NumberOfPipes = static_cast<ULONG>(endpoints);
    for (int p = 0; p < endpoints; ++p) {
        select.Interface.Pipes[p].MaximumTransferSize = 512;
        select.Interface.Pipes[p].PipeFlags = 0;
    }
    NTSTATUS status = SubmitUrbChecked(device, urb);
    if (NT_SUCCESS(status)) {
        const USBD_INTERFACE_INFORMATION& info = select.Interface;
        if (interfaceNumber < 3) {
            auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(
                ExAllocatePoolWithTag(NonPagedPool, sizeof(USBD_INTERFACE_INFORMATION), kTagInterfaceAtSelection));
            if (copy) {
                std::memcpy(copy, &info, sizeof *copy);
                ExFreePoolWithTag(device->Interfaces[interfaceNumber], device->InterfaceTags[interfaceNumber]);
                device->Interfaces[interfaceNumber] = copy;
                device->InterfaceTags[interfaceNumber] = kTagInterfaceAtSelection;
            }
        }
        for (ULONG p = 0; p < info.NumberOfPipes && p < USBD_MAX_PIPES; ++p) {
            const USBD_PIPE_INFORMATION& pipe = info.Pipes[p];
            const bool in = pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK;
            if (pipe.PipeType == UsbdPipeTypeIsochronous && in) {
                device->IsoInPipe = pipe.PipeHandle;
            } else if (pipe.PipeType == UsbdPipeTypeIsochronous) {
                device->IsoOutPipe = pipe.PipeHandle;
                device->IsoPacketSize = pipe.MaximumPacketSize;
            } else if (pipe.PipeType == UsbdPipeTypeInterrupt && in) {
                // Interrupt pipes of a selected setting go to separate handles, leaving the
                // configuration's InterruptPipe as it was.
                device->AltInterruptInPipe = pipe.PipeHandle;
            } else if (pipe.PipeType == UsbdPipeTypeInterrupt) {
                device->AltInterruptOutPipe = pipe.PipeHandle;
            }
        }
    }
    ExFreePoolWithTag(urb, kTagSelectInterfaceUrb);
    return status;
}

}  // namespace zykvx
