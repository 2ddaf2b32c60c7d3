/*
 * Emulates a USB bus driver. Each plugged device gets a port, and each enumeration of that port
 * gets a physical device object whose extension holds a pointer to a Pdo record. Driver URBs
 * arrive as internal device controls; they are checked, turned into UsbTransfer objects and handed
 * to the device. A transfer in flight is a Pending kept in its port's map by id. The device
 * reports back through Port::complete, which runs on the machine's thread, lets the request's
 * finish step copy results into the URB, and completes the IRP. Unplugging or cycling marks the
 * Pdo absent, detaches the device so that transfers in flight fail, then reports surprise removal;
 * the Pdo is freed when a remove request arrives for an absent device.
 */
#include "kernel/usbbus.h"

#include "private.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

namespace kernel {

namespace {

// An endpoint descriptor's fields plus the interface it belongs to. A pipe handle given to a
// driver is the address of one of these inside Pdo::pipes.
struct Pipe {
    UCHAR interfaceNumber;
    UCHAR endpoint;
    USBD_PIPE_TYPE type;
    USHORT maxPacket;
    UCHAR interval;
};

// Shared by every port and bus, so two transfers in flight never carry the same id unless the
// counter wraps.
std::atomic<uint64_t> nextTransferId{1};

}  // namespace

// The bus's side of a plugged device, handed to it through attach. The device uses it for time,
// for scheduling, for reporting finished transfers and for asking to be enumerated again.
struct UsbBus::Port : UsbPort {
    Port(UsbBus& b, int n, std::shared_ptr<UsbDevice> d, DRIVER_OBJECT* driver)
        : bus(b), number(n), device(std::move(d)), driver(driver) {}
    platform::Clock& clock() override { return bus.machine_.clock(); }
    void schedule(std::chrono::nanoseconds at, std::function<void()> task) override {
        // Tasks the device schedules run at dispatch level on the machine.
        bus.machine_.at(at, std::move(task), DISPATCH_LEVEL);
    }
    void complete(UsbTransfer& transfer) override;
    void reconnect() override {
        // The posted task holds a shared pointer, so the port outlives an unplug that happens
        // before the task runs. A port already unplugged posts nothing, and reset false
        // re-enumerates without resetting the port.
        std::shared_ptr<Port> self = bus.portShared(number);
        if (self)
            bus.machine_.post([self] { self->bus.cycle(self->number, false); }, PASSIVE_LEVEL);
    }

    UsbBus& bus;
    int number;
    std::shared_ptr<UsbDevice> device;
    DRIVER_OBJECT* driver;
    // Null from goneAway until the next enumeration sets a new one.
    DEVICE_OBJECT* pdo = nullptr;  // the device's present physical device object
    bool plugged = true;
    // A request on endpoint 0 stalled since the enumeration began.
    std::atomic<bool> controlStalled{false};

    // Guards pdo, pending and every Pending's reference count. It also guards the pipe state of
    // this port's Pdo: pipes, valid and configuration.
    std::mutex lock;
    struct Pending;
    // Keyed by transfer id. An entry leaves when the device completes the transfer, or at once
    // when startTransfer finds the IRP already cancelled.
    std::map<uint64_t, Pending*> pending;
};

// A transfer in flight for a URB request.  The completion side holds one
// reference; a cancel routine that runs takes another while it asks the
// device to cancel.
struct UsbBus::Port::Pending {
    Port* port;
    IRP* irp;
    URB* urb;
    UsbTransfer transfer;
    // One reference for the completion side; a cancel routine adds one while it runs. The release
    // that brings the count to zero deletes the Pending.
    int references = 1;
    // Null for requests whose URB needs nothing filled in, such as clearing a stall.
    std::function<void(Pending&)> finish;  // fills the URB from the transfer
};

// The extension of a physical device object.
struct UsbBus::Pdo {
    // Shared, so the port stays alive after an unplug for as long as this record lingers.
    std::shared_ptr<Port> port;
    DEVICE_OBJECT* self = nullptr;
    bool present = true;
    // A deque keeps existing elements in place on push_back, so the addresses of pipes from
    // earlier selections stay readable. Whether a handle may still be used is decided only by
    // valid; the deque only grows.
    std::deque<Pipe> pipes;  // pipe handles point into here
    std::set<const Pipe*> valid;  // those of the selected configuration and interfaces
    std::vector<UCHAR> configuration;  // the descriptor last selected
    // Last device power state set through a power request; dispatchPower suspends or resumes the
    // device when it changes.
    DEVICE_POWER_STATE power = PowerDeviceD0;
};

namespace {

// The extension is exactly one Pdo pointer, stored by enumerateOnce.
UsbBus::Pdo* pdoOf(DEVICE_OBJECT* device) { return *static_cast<UsbBus::Pdo**>(device->DeviceExtension); }

// The low two bits of bmAttributes give control, isochronous, bulk or interrupt, in the same order
// as USBD_PIPE_TYPE.
USBD_PIPE_TYPE pipeType(UCHAR attributes) { return static_cast<USBD_PIPE_TYPE>(attributes & USB_ENDPOINT_TYPE_MASK); }

// Fills the interface information for interface `number`, setting
// `alternate`, from a configuration descriptor, walking the descriptors by
// their lengths; false when the setting is not there or the descriptor is
// malformed.
bool describeInterface(const UCHAR* configuration, ULONG total, UCHAR number, UCHAR alternate,
                       USBD_INTERFACE_INFORMATION& info, std::vector<Pipe>& pipes) {
    ULONG offset = 0;
    bool inside = false;
    pipes.clear();
    while (offset + 2 <= total) {
        const UCHAR length = configuration[offset];
        const UCHAR type = configuration[offset + 1];
        // A length under 2 or running past the end makes the whole selection fail.
        if (length < 2 || offset + length > total)
            return false;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            USB_INTERFACE_DESCRIPTOR d;
            std::memcpy(&d, configuration + offset, sizeof d);
            // The next interface descriptor, even another setting of the same interface, ends the
            // endpoints of the one matched.
            if (inside)
                break;
            // Endpoints before the match belong to other settings and are passed over, because
            // inside is still false. For interface 0 setting 1, setting 0's endpoints are skipped.
            if (d.bInterfaceNumber == number && d.bAlternateSetting == alternate) {
                inside = true;
                info.InterfaceNumber = number;
                info.AlternateSetting = alternate;
                info.Class = d.bInterfaceClass;
                info.SubClass = d.bInterfaceSubClass;
                info.Protocol = d.bInterfaceProtocol;
            }
        } else if (inside && type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            USB_ENDPOINT_DESCRIPTOR e;
            std::memcpy(&e, configuration + offset, sizeof e);
            // Endpoints beyond USBD_MAX_PIPES are dropped, so the pipes always fit the Pipes array
            // of the interface information.
            if (pipes.size() < USBD_MAX_PIPES)
                pipes.push_back(
                    Pipe{number, e.bEndpointAddress, pipeType(e.bmAttributes), e.wMaxPacketSize, e.bInterval});
        }
        offset += length;
    }
    return inside;
}

}  // namespace

// Every major function first goes to dispatchOther; then only PnP, power and internal device
// control are given handlers of their own.
UsbBus::UsbBus(Machine& machine) : machine_(machine), pnp_(machine) {
    driver_.Name = "usbbus";
    driver_.DriverExtension = &driver_.Extension;
    for (auto& dispatch : driver_.MajorFunction)
        dispatch = dispatchOther;
    driver_.MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    driver_.MajorFunction[IRP_MJ_POWER] = dispatchPower;
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatchInternal;
}

UsbBus::~UsbBus() = default;

// Returns the port number even when enumeration failed; the port stays registered and status
// receives the failure.
int UsbBus::plug(std::shared_ptr<UsbDevice> device, DRIVER_OBJECT* driver, NTSTATUS* status) {
    // Kernel services called below look up the calling thread's machine, and this scope ties the
    // thread to machine_ for their duration.
    Machine::Scope scope(machine_);
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        port = std::make_shared<Port>(*this, nextPort_++, std::move(device), driver);
        ports_[port->number] = port;
    }
    // The device must be attached before enumeration, since enumeration may send it control
    // transfers.
    port->device->attach(port.get());
    const NTSTATUS result = enumerate(*port);
    if (status)
        *status = result;
    return port->number;
}

NTSTATUS UsbBus::enumerate(Port& port) {
    // A hub whose device stalls a request while it is being set up resets
    // the port and reads the device again: a device that has just come up
    // may stall one request (the first after a restart, say) and be fine
    // after.  Every other failure stands at once.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        port.controlStalled = false;
        const NTSTATUS status = enumerateOnce(port);
        // A first attempt that stalled on endpoint 0 leads to goneAway, a port reset, a new attach
        // and another attempt. The third attempt's status stands whatever it is. A port unplugged
        // meanwhile also stops the retries.
        if (NT_SUCCESS(status) || !port.controlStalled || attempt == kAttempts || !portShared(port.number))
            return status;
        goneAway(port);
        port.device->resetPort();
        port.device->attach(&port);
    }
}

NTSTATUS UsbBus::enumerateOnce(Port& port) {
    // Numbers count up across all buses and are never reused: "\Device\USBPDO-1", then "-2", and
    // so on. A retried enumeration gets a new name.
    static std::atomic<int> pdoNumber{1};
    const std::u16string name = u"\\Device\\USBPDO-" + toUtf16(std::to_string(pdoNumber++));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name.c_str());
    DEVICE_OBJECT* pdo = nullptr;
    // The extension is sized for a Pdo pointer only; the record itself lives on the heap.
    NTSTATUS status = IoCreateDevice(&driver_, sizeof(Pdo*), &text, FILE_DEVICE_UNKNOWN, 0, false, &pdo);
    if (!NT_SUCCESS(status))
        return status;
    auto* record = new Pdo;
    record->self = pdo;
    record->port = portShared(port.number);
    if (!record->port) {
        // Pulled out meanwhile.
        delete record;
        IoDeleteDevice(pdo);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    *static_cast<Pdo**>(pdo->DeviceExtension) = record;
    pdo->Private->instanceId = port.device->instanceId();
    // The initializing flag is cleared before the device object is handed to PnP.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    {
        std::lock_guard<std::mutex> guard(port.lock);
        // Set under the port lock because goneAway and physicalDevice read it from other paths.
        port.pdo = pdo;
    }
    // Whatever the driver's arrival handling returns becomes the result of this enumeration
    // attempt.
    return pnp_.arrived(pdo, port.driver);
}

void UsbBus::goneAway(Port& port) {
    DEVICE_OBJECT* pdo;
    {
        std::lock_guard<std::mutex> guard(port.lock);
        pdo = port.pdo;
        // Taking the pointer and clearing it in one locked step makes a second goneAway find null
        // and report nothing twice.
        port.pdo = nullptr;
    }
    if (pdo)
        pdoOf(pdo)->present = false;
    // Every transfer in flight fails now; then the driver hears of it.
    port.device->attach(nullptr);
    if (pdo)
        pnp_.surpriseRemoved(pdo);
}

bool UsbBus::unplug(int number) {
    Machine::Scope scope(machine_);
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = ports_.find(number);
        if (it == ports_.end())
            return false;
        port = it->second;
        // Leaving the map first makes portShared fail for this number, which stops enumerate's
        // retries and reconnect's posts.
        ports_.erase(it);
    }
    port->plugged = false;
    goneAway(*port);
    return true;
}

std::shared_ptr<UsbBus::Port> UsbBus::portShared(int number) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = ports_.find(number);
    return it == ports_.end() ? nullptr : it->second;
}

// reset true also resets the port before re-attaching. The enumeration's result is dropped; true
// only says the port existed.
bool UsbBus::cycle(int number, bool reset) {
    Machine::Scope scope(machine_);
    std::shared_ptr<Port> port = portShared(number);
    if (!port)
        return false;
    goneAway(*port);
    if (reset)
        port->device->resetPort();
    port->device->attach(port.get());
    enumerate(*port);
    return true;
}

std::shared_ptr<UsbDevice> UsbBus::device(int number) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = ports_.find(number);
    return it == ports_.end() ? nullptr : it->second->device;
}

DEVICE_OBJECT* UsbBus::physicalDevice(int number) const {
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = ports_.find(number);
        if (it == ports_.end())
            return nullptr;
        port = it->second;
    }
    std::lock_guard<std::mutex> guard(port->lock);
    // May be null while the port is between enumerations.
    return port->pdo;
}

std::vector<int> UsbBus::ports() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int> numbers;
    for (const auto& entry : ports_)
        numbers.push_back(entry.first);
    return numbers;
}

// --- transfers --------------------------------------------------------------------

namespace {

// The decrement happens under the port lock, the same lock cancelTransfer uses to add its
// reference.
void release(UsbBus::Port::Pending* pending) {
    bool last;
    {
        std::lock_guard<std::mutex> guard(pending->port->lock);
        last = --pending->references == 0;
    }
    if (last)
        delete pending;
}

// Called with the cancel spin lock held. The extra reference keeps the Pending alive after the
// spin lock is released, in case Port::complete releases its own reference while device->cancel is
// still running.
void cancelTransfer(DEVICE_OBJECT*, IRP* irp) {
    auto* pending = static_cast<UsbBus::Port::Pending*>(irp->Tail.Overlay.DriverContext[0]);
    {
        std::lock_guard<std::mutex> guard(pending->port->lock);
        ++pending->references;
    }
    IoReleaseCancelSpinLock(irp->CancelIrql);
    pending->port->device->cancel(pending->transfer.id);
    release(pending);
}

// Information is always 0; any byte count is carried in the URB by the finish step. The IRP's
// status is derived from the URB status through statusOfUrb.
void completeUrb(IRP* irp, URB* urb, USBD_STATUS status) {
    urb->UrbHeader.Status = status;
    irp->IoStatus.Status = statusOfUrb(status);
    irp->IoStatus.Information = 0;
    // Completion runs at dispatch level for the rest of this function.
    DispatchLevel level;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace

void UsbBus::Port::complete(UsbTransfer& transfer) {
    Machine& machine = bus.machine_;
    // The lambda captures transfer by reference, so the transfer must still exist when the posted
    // task runs on the machine's thread.
    if (Machine::current() != &machine) {
        // A device finishing on a thread of its own: the machine finishes it.
        machine.post([this, &transfer] { complete(transfer); });
        return;
    }
    Pending* pending = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = this->pending.find(transfer.id);
        if (it == this->pending.end())
            machine.bugCheck("a USB device completed a transfer it was not given, or twice");
        pending = it->second;
        this->pending.erase(it);
    }
    // Records the stall for enumerate, which retries only when a control request stalled.
    if (transfer.type == UsbTransfer::Control && transfer.status == USBD_STATUS_STALL_PID)
        controlStalled = true;
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Once the routine is cleared under the spin lock, no new cancel can start. One already
    // running holds its own reference, so the Pending is not freed under it.
    IoSetCancelRoutine(pending->irp, nullptr);
    IoReleaseCancelSpinLock(irql);
    // The URB is filled before completion, so the driver's completion routine already sees the
    // results.
    if (pending->finish)
        pending->finish(*pending);
    completeUrb(pending->irp, pending->urb, transfer.status);
    // Drops the completion side's reference; the Pending goes here unless a cancel routine still
    // holds one.
    release(pending);
}

namespace {

// Starts a transfer for a URB request: pending, cancellable, then given to
// the device.
NTSTATUS startTransfer(UsbBus::Port& port, IRP* irp, URB* urb, UsbTransfer transfer,
                       std::function<void(UsbBus::Port::Pending&)> finish) {
    auto* pending = new UsbBus::Port::Pending{&port, irp, urb, std::move(transfer), 1, std::move(finish)};
    // The id, status and actual length are set here, whatever the caller put in the transfer.
    pending->transfer.id = nextTransferId++;
    pending->transfer.status = USBD_STATUS_PENDING;
    pending->transfer.actual = 0;
    // Lets cancelTransfer find the Pending from the IRP alone.
    irp->Tail.Overlay.DriverContext[0] = pending;
    {
        std::lock_guard<std::mutex> guard(port.lock);
        // Put in the map before the device sees the transfer, so a completion that comes back at
        // once finds it.
        port.pending[pending->transfer.id] = pending;
    }
    // Every path from here returns STATUS_PENDING, even when the IRP is completed right away
    // below.
    IoMarkIrpPending(irp);
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // A cancel that came before the routine was set is handled here: the transfer is never
    // submitted and the IRP completes as cancelled.
    if (irp->Cancel) {
        IoReleaseCancelSpinLock(irql);
        {
            std::lock_guard<std::mutex> guard(port.lock);
            port.pending.erase(pending->transfer.id);
        }
        completeUrb(irp, urb, USBD_STATUS_CANCELED);
        release(pending);
        return STATUS_PENDING;
    }
    IoSetCancelRoutine(irp, cancelTransfer);
    IoReleaseCancelSpinLock(irql);
    port.device->submit(pending->transfer);
    return STATUS_PENDING;
}

// The setup packet's length field is 16 bits, so both it and the transfer length are clamped;
// 70000 becomes 65535.
UsbTransfer controlTransfer(UCHAR requestType, UCHAR request, USHORT value, USHORT index, void* data, ULONG length) {
    UsbTransfer t;
    t.type = UsbTransfer::Control;
    t.setup = UsbSetupPacket{requestType, request, value, index,
                             static_cast<uint16_t>(std::min<ULONG>(length, 0xFFFF))};
    t.data = static_cast<uint8_t*>(data);
    t.length = std::min<ULONG>(length, 0xFFFF);
    return t;
}

// The buffer of a transfer URB: its address, or its memory descriptor list
// mapped; null (with a length) when it cannot be mapped.
bool bufferOf(PVOID buffer, MDL* mdl, ULONG length, uint8_t*& out) {
    // A direct buffer address wins over the MDL. False only when neither gives an address and the
    // length is not zero.
    out = static_cast<uint8_t*>(buffer);
    if (!out && mdl)
        out = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    return out || length == 0;
}

// The pipe of a handle of the selected configuration; a copy, since a new
// selection may replace it while the transfer runs.
bool pipeOf(UsbBus::Pdo& pdo, USBD_PIPE_HANDLE handle, Pipe& out) {
    // The handle is looked up in valid before it is dereferenced, so a handle from an older
    // selection, or any other pointer, is never read.
    std::lock_guard<std::mutex> guard(pdo.port->lock);
    auto* pipe = static_cast<const Pipe*>(handle);
    if (!pdo.valid.count(pipe))
        return false;
    out = *pipe;
    return true;
}

// Makes the pipes of an interface the valid ones (port lock held).
void fillPipes(UsbBus::Pdo& pdo, USBD_INTERFACE_INFORMATION& info, const std::vector<Pipe>& pipes) {
    // Only pipes of this interface number are dropped; handles of other interfaces stay valid. The
    // old Pipe objects remain in the deque.
    for (auto it = pdo.valid.begin(); it != pdo.valid.end();)
        it = (*it)->interfaceNumber == info.InterfaceNumber ? pdo.valid.erase(it) : std::next(it);
    info.NumberOfPipes = static_cast<ULONG>(pipes.size());
    // The interface handle is simply the Pdo's address.
    info.InterfaceHandle = &pdo;
    for (size_t i = 0; i < pipes.size(); ++i) {
        pdo.pipes.push_back(pipes[i]);
        const Pipe* pipe = &pdo.pipes.back();
        pdo.valid.insert(pipe);
        USBD_PIPE_INFORMATION& p = info.Pipes[i];
        p.MaximumPacketSize = pipe->maxPacket;
        p.EndpointAddress = pipe->endpoint;
        p.Interval = pipe->interval;
        p.PipeType = pipe->type;
        p.PipeHandle = const_cast<Pipe*>(pipe);
    }
}

// Each path completes the IRP, either here through fail or later through the transfer. A started
// transfer returns STATUS_PENDING; a failure returns the NTSTATUS of its URB status.
NTSTATUS submitUrb(UsbBus::Pdo& pdo, IRP* irp, URB* urb) {
    UsbBus::Port& port = *pdo.port;
    // The value returned matches statusOfUrb of device gone, the same as fail would give.
    if (!pdo.present) {
        completeUrb(irp, urb, USBD_STATUS_DEVICE_GONE);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    auto fail = [&](USBD_STATUS status) {
        completeUrb(irp, urb, status);
        return statusOfUrb(status);
    };
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        uint8_t* data;
        if (!bufferOf(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, data))
            return fail(USBD_STATUS_INSUFFICIENT_RESOURCES);
        // 0x80 is a standard device-to-host request to the device. wValue carries the descriptor
        // type high and the index low: type 2, index 0 gives 0x0200. The language id goes in
        // wIndex.
        return startTransfer(
            port, irp, urb,
            controlTransfer(0x80, USB_REQUEST_GET_DESCRIPTOR, static_cast<USHORT>(r.DescriptorType << 8 | r.Index),
                            r.LanguageId, data, r.TransferBufferLength),
            [](UsbBus::Port::Pending& p) {
                // Reports the bytes the device actually sent.
                p.urb->UrbControlDescriptorRequest.TransferBufferLength = p.transfer.actual;
            });
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        auto& r = urb->UrbSelectConfiguration;
        // A null descriptor sends SET_CONFIGURATION 0 to unconfigure. Only if the device accepts
        // does every pipe handle become invalid.
        if (!r.ConfigurationDescriptor) {
            return startTransfer(port, irp, urb, controlTransfer(0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, nullptr, 0),
                                 [&pdo](UsbBus::Port::Pending& p) {
                                     std::lock_guard<std::mutex> guard(pdo.port->lock);
                                     if (USBD_SUCCESS(p.transfer.status)) {
                                         pdo.valid.clear();
                                         pdo.configuration.clear();
                                     }
                                 });
        }
        const ULONG total = r.ConfigurationDescriptor->wTotalLength;
        // wTotalLength is trusted for the copy below once it covers the configuration descriptor's
        // own header.
        if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR) || r.NumberOfInterfaces > std::size(r.Interface))
            return fail(USBD_STATUS_INVALID_PARAMETER);
        // The descriptor is copied now, and the copy is kept by the finish step until the device
        // answers.
        auto configuration = std::make_shared<std::vector<UCHAR>>(
            reinterpret_cast<UCHAR*>(r.ConfigurationDescriptor),
            reinterpret_cast<UCHAR*>(r.ConfigurationDescriptor) + total);
        auto found = std::make_shared<std::vector<std::vector<Pipe>>>(r.NumberOfInterfaces);
        // All requested interfaces are parsed before anything is sent. One missing setting fails
        // the whole request and the device is never asked.
        for (ULONG i = 0; i < r.NumberOfInterfaces; ++i)
            if (!describeInterface(configuration->data(), total, r.Interface[i].InterfaceNumber,
                                   r.Interface[i].AlternateSetting, r.Interface[i], (*found)[i]))
                return fail(USBD_STATUS_INVALID_PARAMETER);
        const UCHAR value = r.ConfigurationDescriptor->bConfigurationValue;
        return startTransfer(port, irp, urb, controlTransfer(0x00, USB_REQUEST_SET_CONFIGURATION, value, 0, nullptr, 0),
                             [&pdo, configuration, found](UsbBus::Port::Pending& p) {
                                 // On failure the previous configuration and its handles stay in
                                 // force.
                                 if (!USBD_SUCCESS(p.transfer.status))
                                     return;
                                 std::lock_guard<std::mutex> guard(pdo.port->lock);
                                 auto& select = p.urb->UrbSelectConfiguration;
                                 pdo.valid.clear();
                                 pdo.configuration = *configuration;
                                 for (ULONG i = 0; i < select.NumberOfInterfaces; ++i)
                                     fillPipes(pdo, select.Interface[i], (*found)[i]);
                                 // SELECT_INTERFACE later accepts only this handle.
                                 select.ConfigurationHandle = &pdo;
                             });
    }
    case URB_FUNCTION_SELECT_INTERFACE: {
        auto& r = urb->UrbSelectInterface;
        auto pipes = std::make_shared<std::vector<Pipe>>();
        // A copy taken under the lock, since a selection finishing meanwhile may replace the
        // stored descriptor.
        std::vector<UCHAR> configuration;
        {
            std::lock_guard<std::mutex> guard(port.lock);
            configuration = pdo.configuration;
        }
        if (r.ConfigurationHandle != &pdo || configuration.empty() ||
            !describeInterface(configuration.data(), static_cast<ULONG>(configuration.size()),
                               r.Interface.InterfaceNumber, r.Interface.AlternateSetting, r.Interface, *pipes))
            return fail(USBD_STATUS_INVALID_PARAMETER);
        // 0x01 is a standard host-to-device request to an interface: wValue is the alternate
        // setting and wIndex the interface number.
        return startTransfer(port, irp, urb,
                             controlTransfer(0x01, USB_REQUEST_SET_INTERFACE, r.Interface.AlternateSetting,
                                             r.Interface.InterfaceNumber, nullptr, 0),
                             [&pdo, pipes](UsbBus::Port::Pending& p) {
                                 std::lock_guard<std::mutex> guard(pdo.port->lock);
                                 if (USBD_SUCCESS(p.transfer.status))
                                     fillPipes(pdo, p.urb->UrbSelectInterface.Interface, *pipes);
                             });
    }
    // Handled at once: the device is asked to abort the endpoint and the IRP completes with
    // success, returning STATUS_SUCCESS.
    case URB_FUNCTION_ABORT_PIPE: {
        Pipe pipe;
        if (!pipeOf(pdo, urb->UrbPipeRequest.PipeHandle, pipe))
            return fail(USBD_STATUS_INVALID_PARAMETER);
        port.device->abortEndpoint(pipe.endpoint);
        return fail(USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        Pipe pipe;
        if (!pipeOf(pdo, urb->UrbPipeRequest.PipeHandle, pipe))
            return fail(USBD_STATUS_INVALID_PARAMETER);
        // 0x02 sends the request to an endpoint; the endpoint-stall feature is cleared on the
        // pipe's endpoint address. The URB needs nothing filled in afterwards.
        return startTransfer(
            port, irp, urb,
            controlTransfer(0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, pipe.endpoint, nullptr, 0),
            nullptr);
    }
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE: {
        auto& r = urb->UrbControlVendorClassRequest;
        const USHORT function = urb->UrbHeader.Function;
        // Builds bmRequestType. Class to interface with the IN flag gives 0x80|0x20|0x01 = 0xA1;
        // vendor to device, out, gives 0x40. The driver's reserved bits are ORed in last.
        UCHAR type = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? 0x80 : 0x00;
        type |= (function == URB_FUNCTION_CLASS_DEVICE || function == URB_FUNCTION_CLASS_INTERFACE) ? 0x20 : 0x40;
        type |= (function == URB_FUNCTION_CLASS_INTERFACE || function == URB_FUNCTION_VENDOR_INTERFACE) ? 0x01 : 0x00;
        type |= r.RequestTypeReservedBits;
        uint8_t* data;
        if (!bufferOf(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, data))
            return fail(USBD_STATUS_INSUFFICIENT_RESOURCES);
        return startTransfer(port, irp, urb,
                             controlTransfer(type, r.Request, r.Value, r.Index, data, r.TransferBufferLength),
                             [](UsbBus::Port::Pending& p) {
                                 p.urb->UrbControlVendorClassRequest.TransferBufferLength = p.transfer.actual;
                             });
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto& r = urb->UrbBulkOrInterruptTransfer;
        Pipe pipe;
        // Only bulk and interrupt pipes are accepted here; other pipe types fail.
        if (!pipeOf(pdo, r.PipeHandle, pipe) || (pipe.type != UsbdPipeTypeBulk && pipe.type != UsbdPipeTypeInterrupt))
            return fail(USBD_STATUS_INVALID_PARAMETER);
        UsbTransfer t;
        t.type = pipe.type == UsbdPipeTypeBulk ? UsbTransfer::Bulk : UsbTransfer::Interrupt;
        t.endpoint = pipe.endpoint;
        t.length = r.TransferBufferLength;
        if (!bufferOf(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, t.data))
            return fail(USBD_STATUS_INSUFFICIENT_RESOURCES);
        return startTransfer(port, irp, urb, std::move(t), [](UsbBus::Port::Pending& p) {
            p.urb->UrbBulkOrInterruptTransfer.TransferBufferLength = p.transfer.actual;
        });
    }
    case URB_FUNCTION_ISOCH_TRANSFER: {
        auto& r = urb->UrbIsochronousTransfer;
        Pipe pipe;
        // A transfer must have between 1 and 1024 packets.
        if (!pipeOf(pdo, r.PipeHandle, pipe) || pipe.type != UsbdPipeTypeIsochronous || r.NumberOfPackets == 0 ||
            r.NumberOfPackets > 1024)
            return fail(USBD_STATUS_INVALID_PARAMETER);
        UsbTransfer t;
        t.type = UsbTransfer::Isochronous;
        t.endpoint = pipe.endpoint;
        t.length = r.TransferBufferLength;
        if (!bufferOf(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, t.data))
            return fail(USBD_STATUS_INSUFFICIENT_RESOURCES);
        USBD_ISO_PACKET_DESCRIPTOR* packets = isoPackets(urb);
        for (ULONG i = 0; i < r.NumberOfPackets; ++i) {
            // A packet runs from its offset to the next one's (the last to
            // the end of the buffer).
            const ULONG start = packets[i].Offset;
            // With a 300-byte buffer and offsets 0, 100, 250, the packets are 100, 150 and 50
            // bytes. An offset smaller than the one before it fails the whole URB.
            const ULONG end = i + 1 < r.NumberOfPackets ? packets[i + 1].Offset : r.TransferBufferLength;
            if (start > end || end > r.TransferBufferLength)
                return fail(USBD_STATUS_INVALID_PARAMETER);
            // Each packet starts as not accessed with nothing transferred; the device fills in the
            // outcome.
            t.packets.push_back(UsbIsoPacket{start, end - start, 0, USBD_STATUS_NOT_ACCESSED});
        }
        return startTransfer(port, irp, urb, std::move(t), [](UsbBus::Port::Pending& p) {
            auto& iso = p.urb->UrbIsochronousTransfer;
            USBD_ISO_PACKET_DESCRIPTOR* out = isoPackets(p.urb);
            iso.ErrorCount = 0;
            ULONG total = 0;
            for (size_t i = 0; i < p.transfer.packets.size(); ++i) {
                const UsbIsoPacket& packet = p.transfer.packets[i];
                out[i].Status = packet.status;
                // Packet lengths are written back only for IN transfers. ErrorCount counts packets
                // that did not succeed, and TransferBufferLength becomes the sum of all actual
                // lengths.
                if (p.transfer.in())
                    out[i].Length = packet.actual;
                if (!USBD_SUCCESS(packet.status))
                    ++iso.ErrorCount;
                total += packet.actual;
            }
            iso.TransferBufferLength = total;
        });
    }
    default: return fail(USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

}  // namespace

// --- dispatch ------------------------------------------------------------------------

NTSTATUS UsbBus::dispatchInternal(DEVICE_OBJECT* device, IRP* irp) {
    // Internal device controls reach only physical device objects this bus created, so the
    // extension always holds a Pdo pointer.
    Pdo* pdo = pdoOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        auto* urb = static_cast<URB*>(stack->Parameters.Others.Argument1);
        if (!urb) {
            irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_INVALID_PARAMETER;
        }
        // submitUrb completes the IRP itself on every path.
        return submitUrb(*pdo, irp, urb);
    }
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (code == IOCTL_INTERNAL_USB_CYCLE_PORT) {
        // An absent device fails the cycle request with not connected and nothing is posted.
        status = pdo->present ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED;
        if (pdo->present) {
            // The cycle takes the device away, which waits for the driver's
            // requests (this one too): it runs once this one is complete.
            std::shared_ptr<Port> port = pdo->port;
            Machine& machine = port->bus.machine_;
            machine.post([port] { port->bus.cycle(port->number); }, PASSIVE_LEVEL);
        }
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

namespace {

BOOLEAN isDeviceHighSpeed(PVOID context) { return static_cast<UsbBus::Pdo*>(context)->port->device->highSpeed(); }

// Reports the port clock's milliseconds, truncated to 32 bits, as the frame number.
NTSTATUS queryBusTime(PVOID context, ULONG* frame) {
    auto* pdo = static_cast<UsbBus::Pdo*>(context);
    *frame = static_cast<ULONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(pdo->port->clock().now()).count());
    return STATUS_SUCCESS;
}

// Reference and dereference do nothing; holders of the interface keep no count on the Pdo.
void noReference(PVOID) {}

}  // namespace

NTSTATUS UsbBus::dispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    Pdo* pdo = pdoOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Minor functions not handled below leave the status as it came in the IRP.
    NTSTATUS status = irp->IoStatus.Status;
    bool deleteAfter = false;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL: status = STATUS_SUCCESS; break;
    case IRP_MN_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        // Removing a device that is still present succeeds but keeps the device object. Only one
        // already gone, after goneAway, is deleted.
        deleteAfter = !pdo->present;
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = stack->Parameters.DeviceCapabilities.Capabilities;
        // A capabilities block smaller than the structure fails with invalid parameter.
        if (caps && caps->Size >= sizeof(DEVICE_CAPABILITIES)) {
            const auto map = pdo->port->device->powerMap();
            std::copy(map.begin(), map.end(), caps->DeviceState);
            caps->Removable = true;
            caps->SurpriseRemovalOK = false;
            // The port number serves as both the bus address and the UI number.
            caps->Address = static_cast<ULONG>(pdo->port->number);
            caps->UINumber = static_cast<ULONG>(pdo->port->number);
            caps->SystemWake = PowerSystemUnspecified;
            caps->DeviceWake = PowerDeviceUnspecified;
            status = STATUS_SUCCESS;
        } else {
            status = STATUS_INVALID_PARAMETER;
        }
        break;
    }
    case IRP_MN_QUERY_INTERFACE: {
        auto& q = stack->Parameters.QueryInterface;
        // Only version 1 or later of the USBDI interface is answered, and only if the caller's
        // buffer is large enough; other queries keep the incoming status.
        if (q.InterfaceType && *q.InterfaceType == USB_BUS_INTERFACE_USBDI_GUID && q.Interface &&
            q.Version >= USB_BUSIF_USBDI_VERSION_1 && q.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V1)) {
            auto* bus = reinterpret_cast<USB_BUS_INTERFACE_USBDI_V1*>(q.Interface);
            bus->Head.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
            bus->Head.Version = USB_BUSIF_USBDI_VERSION_1;
            // Both contexts are the Pdo, which the bus-time and high-speed callbacks read the port
            // from.
            bus->Head.Context = pdo;
            bus->Head.InterfaceReference = noReference;
            bus->Head.InterfaceDereference = noReference;
            bus->BusContext = pdo;
            bus->QueryBusTime = queryBusTime;
            bus->IsDeviceHighSpeed = isDeviceHighSpeed;
            status = STATUS_SUCCESS;
        }
        break;
    }
    default: break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Deletion comes after completion: the device's interfaces are dropped from the names, then
    // the Pdo record is freed, then the device object.
    if (deleteAfter) {
        device->Private->machine->names().removeInterfacesOf(device);
        delete pdo;
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS UsbBus::dispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    Pdo* pdo = pdoOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        // Any change of state while present calls suspend: true for every state but D0, false when
        // going back to D0. Going from D2 to D3 calls suspend(true) again.
        if (pdo->present && state != pdo->power)
            pdo->port->device->suspend(state != PowerDeviceD0);
        // The state is recorded even for an absent device, so no suspend call follows a later
        // change to the same state.
        pdo->power = state;
        PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
    } else if (stack->MinorFunction == IRP_MN_WAIT_WAKE) {
        status = STATUS_NOT_SUPPORTED;
    }
    // The next power IRP is started before this one is completed.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS UsbBus::dispatchOther(DEVICE_OBJECT*, IRP* irp) {
    // System control requests keep the status they came with; every other unhandled major function
    // fails as an invalid device request.
    const NTSTATUS status = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_SYSTEM_CONTROL
                                ? irp->IoStatus.Status
                                : STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace kernel
