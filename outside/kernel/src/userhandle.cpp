/*
 * Lets a caller outside any driver open a named device, issue read, write and device-control
 * requests to it without blocking, and close it again, with each request's result reported through
 * its Done callback. open resolves the name, sends a create and tells the PnP manager about the
 * handle. start builds one IRP per request, chooses how buffers reach the driver from the device
 * flags or the control code, records the request in requests_ and calls the driver. A request is
 * reported once both its dispatch has returned and its IRP has reached its end. close refuses new
 * requests, waits for dispatches in flight, cancels what remains, waits for the map to empty, then
 * sends cleanup and close.
 */
#include "kernel/userhandle.h"

#include "kernel/pnp.h"

#include "private.h"

#include <cstring>

namespace kernel {

// One request of a handle.  It completes when both its dispatch has
// returned and the request has reached its end; whichever comes second
// reports it.  The handle's map holds one reference, a cancel in progress
// another: the packet goes with the last.
struct UserHandle::Request : IrpOrigin {
    // The handle whose finished() reports this request and whose lock_ guards references.
    UserHandle* handle = nullptr;
    // Key in the handle's requests_, taken from nextId_ under lock_, and the value start returns.
    uint64_t id = 0;
    IRP* irp = nullptr;
    Done done;
    // Set only for buffered transfers; at the end the system buffer is copied back here, capped at
    // the smaller of information and outputLength (information 16 with outputLength 8 copies 8
    // bytes).
    void* output = nullptr;
    ULONG outputLength = 0;
    bool copyBack = false;
    int references = 1;  // under the handle's lock

    // Guards dispatched, ended and the results, so exactly one of start and finished() sees both
    // flags set and reports.
    std::mutex lock;
    bool dispatched = false;
    bool ended = false;
    // What IoCallDriver returned; the callback learns from it whether the request pended.
    NTSTATUS dispatchStatus = STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG information = 0;

    // Runs from IoCompleteRequest at the IRP's end: records the result, copies buffered output
    // back, and frees the system buffer and MDL now so the IRP carries neither when freed; it
    // reports only if the dispatch has already returned, otherwise start does.
    void finished(IRP* packet) override {
        status = packet->IoStatus.Status;
        information = static_cast<ULONG>(packet->IoStatus.Information);
        if (copyBack && output && packet->AssociatedIrp.SystemBuffer)
            std::memcpy(output, packet->AssociatedIrp.SystemBuffer, std::min(information, outputLength));
        if (packet->AssociatedIrp.SystemBuffer) {
            ExFreePoolWithTag(packet->AssociatedIrp.SystemBuffer, kSystemBufferTag);
            packet->AssociatedIrp.SystemBuffer = nullptr;
        }
        if (packet->MdlAddress) {
            IoFreeMdl(packet->MdlAddress);
            packet->MdlAddress = nullptr;
        }
        bool both;
        {
            std::lock_guard<std::mutex> guard(lock);
            ended = true;
            both = dispatched;
        }
        if (both)
            handle->finished(this);
    }
};

// file_ names the device, so the create and every later request carry a file object that points at
// it.
UserHandle::UserHandle(Machine& machine, PnpManager* pnp, DEVICE_OBJECT* device)
    : machine_(machine), pnp_(pnp), device_(device) {
    file_.DeviceObject = device;
}

// Dropping a handle closes it, which cancels its requests and waits for them to end.
UserHandle::~UserHandle() { close(); }

// On success the handle owns the device reference openUserName returned; status receives the
// create's result or STATUS_OBJECT_NAME_NOT_FOUND.
std::unique_ptr<UserHandle> UserHandle::open(Machine& machine, PnpManager* pnp, const std::string& name,
                                             NTSTATUS& status) {
    Machine::Scope scope(machine);
    DEVICE_OBJECT* device = machine.names().openUserName(name);
    if (!device) {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    std::unique_ptr<UserHandle> handle(new UserHandle(machine, pnp, device));
    // Blocks until the driver's create has reached its end.
    status = sendAndWait(device, IRP_MJ_CREATE, 0, &handle->file_);
    if (!NT_SUCCESS(status)) {
        // Marked closed so the destructor's close returns at once instead of sending cleanup and
        // close for a create that failed; the device reference is dropped here instead.
        handle->closed_ = true;
        ObDereferenceObject(device);
        handle->device_ = nullptr;
        return nullptr;
    }
    if (pnp)
        pnp->handleOpened(device);
    return handle;
}

uint64_t UserHandle::read(void* buffer, ULONG length, Done done) {
    return start(IRP_MJ_READ, 0, nullptr, 0, buffer, length, std::move(done));
}

uint64_t UserHandle::write(const void* bytes, ULONG length, Done done) {
    return start(IRP_MJ_WRITE, 0, bytes, length, nullptr, 0, std::move(done));
}

uint64_t UserHandle::control(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                             Done done) {
    return start(IRP_MJ_DEVICE_CONTROL, code, input, inputLength, output, outputLength, std::move(done));
}

// Always returns an id. When the handle is closed or allocation fails, done is called with the
// failure status before this returns, and the id is never registered.
uint64_t UserHandle::start(UCHAR major, ULONG code, const void* input, ULONG inputLength, void* output,
                           ULONG outputLength, Done done) {
    Machine::Scope scope(machine_);
    auto* request = new Request;
    request->handle = this;
    request->done = std::move(done);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The id is taken before the closed check, so even a refused request gets an id no other
        // request shares.
        request->id = nextId_++;
        if (closed_) {
            const uint64_t id = request->id;
            Done report = std::move(request->done);
            delete request;
            if (report)
                report(STATUS_INVALID_HANDLE, 0, false);
            return id;
        }
        // Counts starts between here and the return of their dispatch; close waits for it to reach
        // zero.
        ++entering_;
    }
    // From here until the dispatch returns close waits: device_ stays valid,
    // and a request registered now is among those close cancels.
    auto entered = [this] {
        {
            std::lock_guard<std::mutex> guard(lock_);
            --entering_;
        }
        machine_.signalled();
    };
    IRP* irp = IoAllocateIrp(device_->StackSize, false);
    // Ends a request that never reached the driver: frees the IRP and the request, then reports
    // the status with no bytes and not pending.
    auto refuse = [&](NTSTATUS status) {
        entered();
        const uint64_t id = request->id;
        Done report = std::move(request->done);
        if (irp)
            IoFreeIrp(irp);
        delete request;
        if (report)
            report(status, 0, false);
        return id;
    };
    if (!irp)
        return refuse(STATUS_INSUFFICIENT_RESOURCES);
    request->irp = irp;
    irp->Origin = request;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = &file_;
    // A device with both flags set gets direct I/O, because direct is tested first.
    const bool direct = (device_->Flags & DO_DIRECT_IO) != 0;
    const bool buffered = (device_->Flags & DO_BUFFERED_IO) != 0;
    // Allocates a zeroed buffer of size bytes and copies in the first fromLength bytes; a size of
    // zero leaves no buffer and counts as success.
    auto systemBuffer = [&](ULONG size, const void* from, ULONG fromLength) {
        if (!size)
            return true;
        irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, size, kSystemBufferTag);
        if (!irp->AssociatedIrp.SystemBuffer)
            return false;
        std::memset(irp->AssociatedIrp.SystemBuffer, 0, size);
        if (fromLength)
            std::memcpy(irp->AssociatedIrp.SystemBuffer, from, fromLength);
        return true;
    };
    // IoAllocateMdl with this IRP attaches the MDL as irp->MdlAddress; a zero length needs none.
    auto describe = [&](const void* buffer, ULONG length) {
        return length == 0 || IoAllocateMdl(const_cast<void*>(buffer), length, false, false, irp) != nullptr;
    };
    bool ok = true;
    if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
        const ULONG length = major == IRP_MJ_READ ? outputLength : inputLength;
        void* buffer = major == IRP_MJ_READ ? output : const_cast<void*>(input);
        // Both length fields are filled, so the driver finds the length whichever member it reads.
        next->Parameters.Read.Length = length;
        next->Parameters.Write.Length = length;
        if (direct) {
            ok = describe(buffer, length);
        } else if (buffered) {
            // A read gets a zeroed buffer of outputLength with nothing copied in and is the only
            // case copied back; a write's buffer holds the caller's bytes.
            ok = systemBuffer(length, major == IRP_MJ_WRITE ? input : nullptr, major == IRP_MJ_WRITE ? length : 0);
            request->output = output;
            request->outputLength = outputLength;
            request->copyBack = major == IRP_MJ_READ;
        } else {
            // Neither flag set: the driver gets the caller's own pointer.
            irp->UserBuffer = buffer;
        }
    } else {
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
        next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
        // The low two bits of the code choose the transfer: 0 shares one buffer sized for the
        // larger side (input 4 and output 12 gives 12 bytes, the first 4 holding input), 1 and 2
        // copy the input and describe the output with an MDL, 3 passes both pointers unchanged.
        switch (code & 3) {
        case 0:
            ok = systemBuffer(std::max(inputLength, outputLength), input, inputLength);
            request->output = output;
            request->outputLength = outputLength;
            request->copyBack = true;
            break;
        case 1:
        case 2: ok = systemBuffer(inputLength, input, inputLength) && describe(output, outputLength); break;
        default:
            next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
            irp->UserBuffer = output;
            break;
        }
    }
    // Whatever was allocated before the failure is freed here; refuse then frees the IRP.
    if (!ok) {
        if (irp->AssociatedIrp.SystemBuffer)
            ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
        if (irp->MdlAddress)
            IoFreeMdl(irp->MdlAddress);
        return refuse(STATUS_INSUFFICIENT_RESOURCES);
    }
    const uint64_t id = request->id;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Registered before the call, so a completion during dispatch, a cancel, or a close can
        // find the request.
        requests_[id] = request;
    }
    const NTSTATUS status = IoCallDriver(device_, irp);
    bool both;
    {
        // If the IRP already ended during dispatch, this side sees ended and reports; otherwise
        // finished() will report at the end.
        std::lock_guard<std::mutex> guard(request->lock);
        request->dispatched = true;
        request->dispatchStatus = status;
        both = request->ended;
    }
    // Only after dispatched is recorded may close proceed past its wait on entering_.
    entered();
    // A non-pending return while the IRP has not yet ended means the driver neither completed nor
    // pended it.
    if (status != STATUS_PENDING && !both)
        machine_.bugCheck("a dispatch routine returned " + usbio::statusText(status) +
                          " without completing its request (it must complete it, or mark it pending and return "
                          "STATUS_PENDING)");
    if (both)
        finished(request);
    return id;
}

// Calls done with the status, the byte count and whether the dispatch returned STATUS_PENDING,
// then removes the request and drops the map's reference; the IRP and request are freed only when
// no cancel still holds one.
void UserHandle::finished(Request* request) {
    // Kept in a local because this handle may be destroyed as soon as the map empties.
    Machine& machine = machine_;
    if (request->done)
        request->done(request->status, request->information, request->dispatchStatus == STATUS_PENDING);
    bool last;
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.erase(request->id);
        last = --request->references == 0;
    }
    // The handle may be gone from here on: its close waits only for the map
    // to empty.
    machine.signalled();
    if (last) {
        Machine::Scope scope(machine);
        IoFreeIrp(request->irp);
        delete request;
    }
}

// The extra reference keeps the request alive while IoCancelIrp runs, even if it completes
// meanwhile; whichever of this and finished() drops the last reference frees it. Returns false for
// an id already reported, refused or never issued.
bool UserHandle::cancel(uint64_t id) {
    Request* request;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = requests_.find(id);
        if (it == requests_.end())
            return false;
        request = it->second;
        ++request->references;
    }
    Machine::Scope scope(machine_);
    IoCancelIrp(request->irp);
    bool last;
    {
        std::lock_guard<std::mutex> guard(lock_);
        last = --request->references == 0;
    }
    if (last) {
        IoFreeIrp(request->irp);
        delete request;
    }
    return true;
}

size_t UserHandle::outstanding() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
}

// Setting closed_ first makes later starts refuse; a second close returns at once.
void UserHandle::close() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_)
            return;
        closed_ = true;
    }
    Machine::Scope scope(machine_);
    // A request another thread is starting finishes its dispatch first, so
    // that it is cancelled with the rest rather than sent to a closed device.
    machine_.wait(
        [this] {
            std::lock_guard<std::mutex> guard(lock_);
            return entering_ == 0;
        },
        std::nullopt);
    {
        // The ids are copied under lock_ because cancel takes lock_ itself and finished() may
        // erase entries meanwhile.
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& entry : requests_)
            ids.push_back(entry.first);
    }
    for (uint64_t id : ids)
        cancel(id);
    // Waits until every request, cancelled or not, has been reported.
    machine_.wait(
        [this] {
            std::lock_guard<std::mutex> guard(lock_);
            return requests_.empty();
        },
        std::nullopt);
    // Cleanup precedes close, each waited on; the PnP manager hears of the close before the device
    // reference is dropped.
    sendAndWait(device_, IRP_MJ_CLEANUP, 0, &file_);
    sendAndWait(device_, IRP_MJ_CLOSE, 0, &file_);
    DEVICE_OBJECT* device = device_;
    device_ = nullptr;
    if (pnp_)
        pnp_->handleClosed(device);
    ObDereferenceObject(device);
}

}  // namespace kernel
