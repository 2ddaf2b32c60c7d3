/*
 * Provides, on an in-process Machine, the WDM kernel services a driver calls: pool, counted
 * Unicode strings, spin locks and events, DPCs and timers, MDLs, IRP allocation, dispatch,
 * completion and cancellation, device objects and stacks, names, links and interfaces, work items,
 * power requests and registry values. Every service finds its machine through me(), which aborts
 * outside one, and rule breaks end in the machine's bug check. IRQL is a per-thread value that
 * spin locks raise to DISPATCH_LEVEL and restore, and services that must not run there check it.
 * Each IRP carries an IrpOrigin that IoCompleteRequest calls after the last completion routine,
 * and that origin frees or reports the request. DPCs and timers are tasks posted to the machine;
 * timerLock guards their task ids so a stale or cancelled task does nothing.
 */
#include "private.h"

#include "kernel/registry.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace kernel {

// Each thread starts at PASSIVE_LEVEL; the spin-lock acquires raise it and their releases restore
// it.
KIRQL& threadIrql() {
    thread_local KIRQL irql = PASSIVE_LEVEL;
    return irql;
}

// Aborts rather than returning null, so callers never check for a missing machine.
Machine& me() {
    Machine* machine = Machine::current();
    if (!machine) {
        std::fprintf(stderr, "kernel: a kernel service was called outside any machine\n");
        std::abort();
    }
    return *machine;
}

KIRQL KeGetCurrentIrql() { return threadIrql(); }

// --- pool -------------------------------------------------------------------

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    Machine& machine = me();
    // Paged pool is refused at DISPATCH_LEVEL or above; nonpaged pool is allowed at any level.
    if (type == PagedPool && threadIrql() >= DISPATCH_LEVEL)
        machine.bugCheck("IRQL_NOT_LESS_OR_EQUAL: paged pool allocated at dispatch level");
    return machine.pool().allocate(size, tag);
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    if (block)
        me().pool().free(block, tag);
}

// Only the size, tag and depth are kept: allocations and frees go straight to the pool under the
// list's tag, with nothing held back between calls.
void ExInitializeNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, PVOID, PVOID, ULONG, SIZE_T size, ULONG tag,
                                     USHORT depth) {
    list->Size = size;
    list->Tag = tag;
    list->Depth = depth;
}

PVOID ExAllocateFromNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list) {
    return ExAllocatePoolWithTag(NonPagedPool, list->Size, list->Tag);
}

void ExFreeToNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, PVOID block) { ExFreePoolWithTag(block, list->Tag); }

void ExDeleteNPagedLookasideList(NPAGED_LOOKASIDE_LIST*) {}

// Both return the new value, as the kernel's interlocked calls do.
LONG InterlockedIncrement(std::atomic<LONG>* value) { return ++*value; }
LONG InterlockedDecrement(std::atomic<LONG>* value) { return --*value; }

// --- strings --------------------------------------------------------------------

void RtlInitUnicodeString(UNICODE_STRING* string, const WCHAR* text) {
    size_t length = 0;
    while (text && text[length])
        ++length;
    string->Buffer = const_cast<WCHAR*>(text);
    string->Length = static_cast<USHORT>(length * 2);
    string->MaximumLength = static_cast<USHORT>(text ? length * 2 + 2 : 0);
}

namespace {

// Appends all or nothing: a string that would overflow is left unchanged. The terminator is
// written only if room remains (Length 6, MaximumLength 10, appending two units fills all 10 bytes
// with no terminator).
NTSTATUS appendUnits(UNICODE_STRING* string, const WCHAR* units, size_t count) {
    if (string->Length + count * 2 > string->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(reinterpret_cast<char*>(string->Buffer) + string->Length, units, count * 2);
    string->Length = static_cast<USHORT>(string->Length + count * 2);
    if (string->Length + 2 <= string->MaximumLength)
        string->Buffer[string->Length / 2] = 0;
    return STATUS_SUCCESS;
}

}  // namespace

// A null text appends nothing and succeeds.
NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING* string, const WCHAR* text) {
    size_t length = 0;
    while (text && text[length])
        ++length;
    return appendUnits(string, text, length);
}

NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING* string, const UNICODE_STRING* more) {
    return appendUnits(string, more->Buffer, more->Length / 2);
}

// Understands %s, %wZ, %d and %%; any other specifier drops both the percent sign and its letter,
// and a trailing percent ends the text. The result is cut to MaximumLength/2 - 1 units plus a
// terminator (MaximumLength 8 keeps 3 units) and reports STATUS_BUFFER_OVERFLOW when cut.
NTSTATUS RtlUnicodeStringPrintf(UNICODE_STRING* string, const WCHAR* format, ...) {
    std::u16string text;
    va_list arguments;
    va_start(arguments, format);
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            text += *p;
            continue;
        }
        ++p;
        if (*p == u's') {
            const WCHAR* value = va_arg(arguments, const WCHAR*);
            text += value ? value : u"(null)";
        } else if (*p == u'w' && p[1] == u'Z') {
            ++p;
            const UNICODE_STRING* value = va_arg(arguments, const UNICODE_STRING*);
            // A null UNICODE_STRING or one without a buffer adds nothing.
            if (value && value->Buffer)
                text.append(value->Buffer, value->Length / 2);
        } else if (*p == u'd') {
            for (char c : std::to_string(va_arg(arguments, int)))
                text += static_cast<WCHAR>(c);
        } else if (*p == u'%') {
            text += u'%';
        } else if (!*p) {
            break;
        }
    }
    va_end(arguments);
    const size_t room = string->MaximumLength / 2;
    const size_t take = room ? std::min(text.size(), room - 1) : 0;
    if (room)
        std::memcpy(string->Buffer, text.data(), take * 2);
    if (room)
        string->Buffer[take] = 0;
    string->Length = static_cast<USHORT>(take * 2);
    return take == text.size() ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// Frees under kStringTag, which matches buffers such as the one IoRegisterDeviceInterface returns.
void RtlFreeUnicodeString(UNICODE_STRING* string) {
    ExFreePoolWithTag(string->Buffer, kStringTag);
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

// --- spin locks and events -----------------------------------------------------------

void KeInitializeSpinLock(KSPIN_LOCK*) {}

// The mutex is taken before the IRQL is raised, and the release lowers it before unlocking, so the
// level stays raised for as long as the lock is held.
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    lock->lock.lock();
    *oldIrql = threadIrql();
    threadIrql() = DISPATCH_LEVEL;
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
    threadIrql() = oldIrql;
    lock->lock.unlock();
}

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    event->Type = type;
    event->Signaled = state;
}

// Sets the state under the dispatcher lock, then signals the machine so waiters check again;
// returns the previous state.
LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
    Machine& machine = me();
    bool previous;
    {
        std::lock_guard<std::mutex> guard(machine.dispatcherLock());
        previous = event->Signaled;
        event->Signaled = true;
    }
    machine.signalled();
    return previous;
}

// No signal here: clearing an event cannot satisfy a waiter.
LONG KeResetEvent(KEVENT* event) {
    Machine& machine = me();
    std::lock_guard<std::mutex> guard(machine.dispatcherLock());
    const bool previous = event->Signaled;
    event->Signaled = false;
    return previous;
}

void KeClearEvent(KEVENT* event) { KeResetEvent(event); }

LONG KeReadStateEvent(KEVENT* event) {
    Machine& machine = me();
    std::lock_guard<std::mutex> guard(machine.dispatcherLock());
    return event->Signaled;
}

namespace {

// Units are 100 ns: -10000 is 1 ms after the machine's current time, and 10000 is the absolute
// time 1 ms on its clock.
std::chrono::nanoseconds dueTimeFrom(Machine& machine, LONGLONG units) {
    // Negative: relative; otherwise an absolute time on the machine's clock.
    return units < 0 ? machine.now() + std::chrono::nanoseconds(-units * 100) : std::chrono::nanoseconds(units * 100);
}

}  // namespace

// Waits only on events; any wait reason, mode or alertable flag is accepted.
NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* timeout) {
    Machine& machine = me();
    auto ready = [event] {
        if (!event->Signaled)
            return false;
        // A synchronization event resets as it satisfies a wait, so only one waiter takes each
        // signal; a notification event stays set.
        if (event->Type == SynchronizationEvent)
            event->Signaled = false;
        return true;
    };
    // A zero timeout only polls, which is allowed at DISPATCH_LEVEL; any real wait there is a bug
    // check.
    if (timeout && timeout->QuadPart == 0) {
        std::lock_guard<std::mutex> guard(machine.dispatcherLock());
        return ready() ? STATUS_SUCCESS : STATUS_TIMEOUT;
    }
    if (threadIrql() >= DISPATCH_LEVEL)
        machine.bugCheck("IRQL_NOT_LESS_OR_EQUAL: a wait at dispatch level");
    std::optional<std::chrono::nanoseconds> deadline;
    if (timeout)
        deadline = dueTimeFrom(machine, timeout->QuadPart);
    return machine.wait(ready, deadline) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

// --- DPCs and timers --------------------------------------------------------------------

void KeInitializeDpc(KDPC* dpc, KDEFERRED_ROUTINE* routine, PVOID context) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->Queued = 0;
}

// Queued holds the machine's task id, or 0. A second insert while queued returns false and keeps
// the first arguments.
BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID argument1, PVOID argument2) {
    Machine& machine = me();
    std::lock_guard<std::mutex> guard(machine.timerLock());
    if (dpc->Queued)
        return false;
    dpc->Queued = machine.post(
        [&machine, dpc, argument1, argument2] {
            {
                std::lock_guard<std::mutex> guard(machine.timerLock());
                // A task whose id no longer matches was removed or replaced and does nothing.
                // Queued is cleared before the routine runs, so the routine may queue the DPC
                // again.
                if (dpc->Queued != Machine::currentTask())
                    return;
                dpc->Queued = 0;
            }
            dpc->DeferredRoutine(dpc, dpc->DeferredContext, argument1, argument2);
        },
        DISPATCH_LEVEL, true);
    return true;
}

namespace {

// Takes back the machine's task of a DPC or a timer; false when none was set.
bool cancelTask(uint64_t& task) {
    Machine& machine = me();
    std::lock_guard<std::mutex> guard(machine.timerLock());
    if (!task)
        return false;
    machine.cancel(task);
    task = 0;
    return true;
}

}  // namespace

BOOLEAN KeRemoveQueueDpc(KDPC* dpc) { return cancelTask(dpc->Queued); }

// Flushing waits for work, so it is refused at DISPATCH_LEVEL.
void KeFlushQueuedDpcs() {
    Machine& machine = me();
    if (threadIrql() >= DISPATCH_LEVEL)
        machine.bugCheck("IRQL_NOT_LESS_OR_EQUAL: DPCs flushed at dispatch level");
    machine.flush();
}

void KeInitializeTimer(KTIMER* timer) {
    timer->Task = 0;
    timer->Period = 0;
    timer->Dpc = nullptr;
    timer->Signaled = false;
}

namespace {

// Called with timerLock held; it only records the new task id, which the task checks when it runs.
void armTimer(Machine& machine, KTIMER* timer, std::chrono::nanoseconds when) {
    timer->Task = machine.at(
        when,
        [&machine, timer] {
            KDPC* dpc;
            {
                std::lock_guard<std::mutex> guard(machine.timerLock());
                if (timer->Task != Machine::currentTask())
                    return;
                timer->Signaled = true;
                timer->Task = 0;
                // A periodic timer re-arms Period milliseconds after it fires, not after its
                // previous due time.
                if (timer->Period > 0)
                    armTimer(machine, timer, machine.now() + std::chrono::milliseconds(timer->Period));
                dpc = timer->Dpc;
            }
            // KeInsertQueueDpc takes timerLock itself, so the DPC is queued only after the guard
            // is released.
            if (dpc)
                KeInsertQueueDpc(dpc, nullptr, nullptr);
        },
        DISPATCH_LEVEL, true);
}

}  // namespace

// Cancels any earlier arming before the new one and returns whether the timer was set.
BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG period, KDPC* dpc) {
    Machine& machine = me();
    std::lock_guard<std::mutex> guard(machine.timerLock());
    const bool wasSet = timer->Task != 0;
    if (wasSet)
        machine.cancel(timer->Task);
    timer->Period = period;
    timer->Dpc = dpc;
    timer->Signaled = false;
    armTimer(machine, timer, dueTimeFrom(machine, dueTime.QuadPart));
    return wasSet;
}

BOOLEAN KeCancelTimer(KTIMER* timer) { return cancelTask(timer->Task); }

// --- memory descriptor lists ----------------------------------------------------------------

MDL* IoAllocateMdl(PVOID address, ULONG length, BOOLEAN secondary, BOOLEAN, IRP* irp) {
    auto* mdl = static_cast<MDL*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
    if (!mdl)
        return nullptr;
    mdl->Next = nullptr;
    mdl->StartVa = address;
    mdl->ByteCount = length;
    if (irp && !secondary)
        irp->MdlAddress = mdl;
    return mdl;
}

void IoFreeMdl(MDL* mdl) { ExFreePoolWithTag(mdl, kMdlTag); }

// Re-points target at the sub-range; the source MDL is not read.
void IoBuildPartialMdl(MDL*, MDL* target, PVOID address, ULONG length) {
    target->StartVa = address;
    target->ByteCount = length;
}

// The system address is the MDL's own address, unless fault injection fails the call.
PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY) {
    if (!mdl || me().faults().shouldFail("MmGetSystemAddressForMdlSafe"))
        return nullptr;
    return mdl->StartVa;
}

// --- requests ------------------------------------------------------------------------------

IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    if (stackSize < 1)
        stackSize = 1;
    const SIZE_T size = sizeof(IRP) + static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION);
    void* block = ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag);
    if (!block)
        return nullptr;
    IRP* irp = new (block) IRP{};
    irp->StackCount = stackSize;
    irp->Stack = reinterpret_cast<IO_STACK_LOCATION*>(static_cast<char*>(block) + sizeof(IRP));
    // Sets CurrentLocation to StackCount + 1, so the first IoCallDriver lands on the top location.
    IoReuseIrp(irp, STATUS_SUCCESS);
    return irp;
}

void IoFreeIrp(IRP* irp) {
    if (!irp)
        return;
    // A cancel routine still set at free time is a bug check; the IRP is then destroyed in place
    // and its block returned, matching the placement new.
    if (irp->CancelRoutine.load())
        me().bugCheck("CANCEL_STATE_IN_COMPLETED_IRP: a request freed with its cancel routine set");
    irp->~IRP();
    ExFreePoolWithTag(irp, kIrpTag);
}

// Clears every field a driver may have changed, including Origin, so a reused IRP needs a new
// origin before it reaches its end.
void IoReuseIrp(IRP* irp, NTSTATUS status) {
    irp->MdlAddress = nullptr;
    irp->Flags = 0;
    irp->AssociatedIrp.SystemBuffer = nullptr;
    irp->IoStatus = IO_STATUS_BLOCK{status, 0};
    irp->PendingReturned = false;
    irp->CurrentLocation = static_cast<CCHAR>(irp->StackCount + 1);
    irp->Cancel = false;
    irp->CancelIrql = PASSIVE_LEVEL;
    irp->CancelRoutine.store(nullptr);
    irp->CancelDevice.store(nullptr);
    irp->UserBuffer = nullptr;
    std::memset(&irp->Tail, 0, sizeof irp->Tail);
    std::memset(irp->Stack, 0, static_cast<size_t>(irp->StackCount) * sizeof(IO_STACK_LOCATION));
    irp->Origin = nullptr;
    irp->Completed.store(false);
}

// Moving up one undoes IoCallDriver's step down, so the lower driver reuses this location.
void IoSkipCurrentIrpStackLocation(IRP* irp) { ++irp->CurrentLocation; }

void IoSetNextIrpStackLocation(IRP* irp) { --irp->CurrentLocation; }

// The completion fields are cleared so the lower location does not run this driver's routine.
void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE* routine, PVOID context, BOOLEAN onSuccess, BOOLEAN onError,
                            BOOLEAN onCancel) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

// Records the device of the current location, so IoCancelIrp can pass it; before any dispatch,
// when the location lies past the stack, it records null. Returns the previous routine, swapped
// atomically.
DRIVER_CANCEL* IoSetCancelRoutine(IRP* irp, DRIVER_CANCEL* routine) {
    if (routine)
        irp->CancelDevice = irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                                                    : nullptr;
    return irp->CancelRoutine.exchange(routine);
}

// Steps down one location before dispatch: an IRP with one location starts at 2, the first call
// lands on 1, and a call from there reaches 0 and bug-checks.
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    Machine& machine = me();
    --irp->CurrentLocation;
    if (irp->CurrentLocation <= 0)
        machine.bugCheck("NO_MORE_IRP_STACK_LOCATIONS: a request sent further down than its stack reaches");
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = device;
    DRIVER_DISPATCH* dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
    // A function missing from the table completes the IRP here, so its origin still sees the end.
    if (!dispatch) {
        // What the kernel puts in the table for a function a driver leaves out.
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(device, irp);
}

// Walks from the current location up to the top, running each completion routine its flags select;
// STATUS_MORE_PROCESSING_REQUIRED stops the walk and leaves the IRP to that routine, which may
// complete it again since Completed is still false.
void IoCompleteRequest(IRP* irp, CCHAR) {
    Machine& machine = me();
    if (irp->Completed.load())
        machine.bugCheck("MULTIPLE_IRP_COMPLETE_REQUESTS: a request completed twice");
    if (irp->IoStatus.Status == STATUS_PENDING)
        machine.bugCheck("a request completed with STATUS_PENDING");
    if (irp->CancelRoutine.load())
        machine.bugCheck("CANCEL_STATE_IN_COMPLETED_IRP: a request completed with its cancel routine set");
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        IO_COMPLETION_ROUTINE* routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        const UCHAR control = stack->Control;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        ++irp->CurrentLocation;
        const NTSTATUS status = irp->IoStatus.Status;
        const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                        (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine set in a lower location belongs to the driver above, so it gets that
            // driver's device, or null at the top.
            DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                                        ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                        : nullptr;
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
    }
    if (irp->Completed.exchange(true))
        machine.bugCheck("MULTIPLE_IRP_COMPLETE_REQUESTS: a request completed twice");
    // Only an IRP with an origin may end here; that origin's finished() now owns the IRP.
    if (!irp->Origin)
        machine.bugCheck("a request a driver allocated reached its end: its completion routine must keep it");
    irp->Origin->finished(irp);
}

// One cancel lock per machine, handled like a spin lock: mutex first, then the IRQL raised to
// DISPATCH_LEVEL.
void IoAcquireCancelSpinLock(KIRQL* irql) {
    me().cancelSpinLock().lock();
    *irql = threadIrql();
    threadIrql() = DISPATCH_LEVEL;
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    threadIrql() = irql;
    me().cancelSpinLock().unlock();
}

// Swapping out the routine lets only one caller run it. The routine is entered with the cancel
// lock still held and the old IRQL in CancelIrql, so it must release the lock; with no routine the
// lock is released here and false returned.
BOOLEAN IoCancelIrp(IRP* irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = true;
    DRIVER_CANCEL* routine = irp->CancelRoutine.exchange(nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return false;
    }
    irp->CancelIrql = irql;
    routine(irp->CancelDevice.load(), irp);
    return true;
}

// The event pointer is read first because the origin deletes itself before setting it, and the
// status block and output are written before the event wakes the waiter.
void SynchronousOrigin::finished(IRP* irp) {
    KEVENT* done = event;
    if (status)
        *status = irp->IoStatus;
    if (copyBack && output && irp->AssociatedIrp.SystemBuffer)
        std::memcpy(output, irp->AssociatedIrp.SystemBuffer,
                    std::min<ULONG_PTR>(irp->IoStatus.Information, outputLength));
    if (irp->AssociatedIrp.SystemBuffer)
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
    if (irp->MdlAddress)
        IoFreeMdl(irp->MdlAddress);
    IoFreeIrp(irp);
    delete this;
    if (done)
        KeSetEvent(done, 0, false);
}

namespace {

// An IRP whose completion sets the event and fills the status block.
IRP* synchronousIrp(DEVICE_OBJECT* device, KEVENT* event, IO_STATUS_BLOCK* status) {
    IRP* irp = IoAllocateIrp(device->StackSize, false);
    if (!irp)
        return nullptr;
    auto* origin = new SynchronousOrigin;
    origin->event = event;
    origin->status = status;
    irp->Origin = origin;
    return irp;
}

}  // namespace

// The code's low two bits pick the buffer method as in UserHandle::start; the output of method 0
// is copied back when the IRP ends.
IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, PVOID input, ULONG inputLength, PVOID output,
                                   ULONG outputLength, BOOLEAN internal, KEVENT* event, IO_STATUS_BLOCK* status) {
    IRP* irp = synchronousIrp(device, event, status);
    if (!irp)
        return nullptr;
    auto* origin = static_cast<SynchronousOrigin*>(irp->Origin);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    switch (code & 3) {
    case 0: {
        const ULONG size = std::max(inputLength, outputLength);
        if (size) {
            irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, size, kSystemBufferTag);
            // On allocation failure the origin and IRP are both released, so the caller only sees
            // null.
            if (!irp->AssociatedIrp.SystemBuffer) {
                irp->Origin = nullptr;
                delete origin;
                IoFreeIrp(irp);
                return nullptr;
            }
            if (inputLength)
                std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        }
        origin->output = output;
        origin->outputLength = outputLength;
        origin->copyBack = true;
        break;
    }
    case 1:
    case 2:
        if (inputLength) {
            irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, inputLength, kSystemBufferTag);
            if (irp->AssociatedIrp.SystemBuffer)
                std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        }
        if (outputLength)
            IoAllocateMdl(output, outputLength, false, false, irp);
        break;
    default:
        next->Parameters.DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
        break;
    }
    return irp;
}

// Only the major function is set; the buffer, length and offset arguments are not read.
IRP* IoBuildSynchronousFsdRequest(UCHAR majorFunction, DEVICE_OBJECT* device, PVOID, ULONG, LARGE_INTEGER*,
                                  KEVENT* event, IO_STATUS_BLOCK* status) {
    IRP* irp = synchronousIrp(device, event, status);
    if (!irp)
        return nullptr;
    IoGetNextIrpStackLocation(irp)->MajorFunction = majorFunction;
    return irp;
}

// Returns the status the driver left in the IRP, written by the origin before the event is set.
// The dispatch's own return is not used; the wait covers both pended and immediate ends.
NTSTATUS sendAndWait(DEVICE_OBJECT* device, UCHAR major, UCHAR minor, FILE_OBJECT* file,
                     void (*fill)(IO_STACK_LOCATION*, void*), void* context) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    IO_STATUS_BLOCK status{};
    IRP* irp = IoBuildSynchronousFsdRequest(major, device, nullptr, 0, nullptr, &event, &status);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request starts as STATUS_NOT_SUPPORTED, the result if every driver passes it down
    // untouched; any other request starts as success.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = minor;
    next->FileObject = file;
    if (fill)
        fill(next, context);
    // The event is set at the request's end, whether it pended or not.
    IoCallDriver(device, irp);
    KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr);
    return status.Status;
}

// --- devices -------------------------------------------------------------------------------

namespace {
// One lock for the whole process guards every AttachedDevice and lower link.
std::mutex& stackLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

// *out stays null on every failure. A name is registered before the extension is allocated, so a
// duplicate name frees only the two objects. The extension is zero-filled, and the device starts
// with StackSize 1 and DO_DEVICE_INITIALIZING.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type, ULONG, BOOLEAN,
                        DEVICE_OBJECT** out) {
    Machine& machine = me();
    *out = nullptr;
    if (machine.faults().shouldFail("IoCreateDevice"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* device = new DEVICE_OBJECT{};
    auto* priv = new DeviceObjectPrivate;
    priv->machine = &machine;
    device->Private = priv;
    if (name) {
        priv->name = toUtf8(*name);
        const NTSTATUS status = machine.names().addDevice(priv->name, device);
        if (!NT_SUCCESS(status)) {
            delete priv;
            delete device;
            return status;
        }
    }
    priv->extension = extensionSize ? std::calloc(1, extensionSize) : nullptr;
    device->DriverObject = driver;
    device->DeviceExtension = priv->extension;
    device->DeviceType = type;
    device->StackSize = 1;
    device->Flags = DO_DEVICE_INITIALIZING;
    ++machine.liveDevices();
    *out = device;
    return STATUS_SUCCESS;
}

void ObReferenceObject(DEVICE_OBJECT* device) { ++device->Private->references; }

// The objects are freed only when the count reaches zero; reaching zero before IoDeleteDevice has
// run is a bug check.
void ObDereferenceObject(DEVICE_OBJECT* device) {
    if (--device->Private->references > 0)
        return;
    Machine& machine = *device->Private->machine;
    if (!device->Private->deleted)
        machine.bugCheck("REFERENCE_BY_POINTER: a device object's last reference dropped before it was deleted");
    std::free(device->Private->extension);
    delete device->Private;
    delete device;
    --machine.liveDevices();
}

// Removes the name, marks the device deleted and drops a reference; a second delete is a bug
// check.
void IoDeleteDevice(DEVICE_OBJECT* device) {
    DeviceObjectPrivate* priv = device->Private;
    if (priv->deleted)
        priv->machine->bugCheck("a device object deleted twice");
    if (!priv->name.empty())
        priv->machine->names().removeDevice(priv->name);
    priv->deleted = true;
    ObDereferenceObject(device);
}

// Attaches above the current top of target's stack, not target itself, and returns that top as the
// device to pass requests to; the new device's stack is one deeper.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    std::lock_guard<std::mutex> guard(stackLock());
    DEVICE_OBJECT* top = target;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    top->AttachedDevice = source;
    source->Private->lower = top;
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// Clears the link in both directions.
void IoDetachDevice(DEVICE_OBJECT* lower) {
    std::lock_guard<std::mutex> guard(stackLock());
    if (DEVICE_OBJECT* upper = lower->AttachedDevice)
        upper->Private->lower = nullptr;
    lower->AttachedDevice = nullptr;
}

// Returns the top of the stack with a reference the caller must drop.
DEVICE_OBJECT* IoGetAttachedDeviceReference(DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> guard(stackLock());
    DEVICE_OBJECT* top = device;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    ObReferenceObject(top);
    return top;
}

// Fault injection fails this with STATUS_ACCESS_DENIED.
NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* deviceName) {
    Machine& machine = me();
    if (machine.faults().shouldFail("IoCreateSymbolicLink"))
        return STATUS_ACCESS_DENIED;
    return machine.names().addLink(toUtf8(*link), toUtf8(*deviceName));
}

NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link) { return me().names().removeLink(toUtf8(*link)); }

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* interfaceClass, UNICODE_STRING*,
                                   UNICODE_STRING* linkName) {
    Machine& machine = me();
    if (machine.faults().shouldFail("IoRegisterDeviceInterface"))
        return STATUS_INSUFFICIENT_RESOURCES;
    std::string instance = physicalDevice->Private->instanceId;
    if (instance.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    for (char& c : instance)
        if (c == '\\')
            c = '#';
    char guid[40];
    std::snprintf(guid, sizeof guid, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", interfaceClass->Data1,
                  interfaceClass->Data2, interfaceClass->Data3, interfaceClass->Data4[0], interfaceClass->Data4[1],
                  interfaceClass->Data4[2], interfaceClass->Data4[3], interfaceClass->Data4[4],
                  interfaceClass->Data4[5], interfaceClass->Data4[6], interfaceClass->Data4[7]);
    const std::string name = "\\??\\" + instance + "#" + guid;
    const std::u16string wide = toUtf16(name);
    const SIZE_T bytes = (wide.size() + 1) * 2;
    auto* buffer = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes, kStringTag));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, wide.c_str(), bytes);
    linkName->Buffer = buffer;
    linkName->Length = static_cast<USHORT>(wide.size() * 2);
    linkName->MaximumLength = static_cast<USHORT>(bytes);
    machine.names().addInterface(name, physicalDevice);
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* linkName, BOOLEAN enable) {
    return me().names().enableInterface(toUtf8(*linkName), enable);
}

// A work item only remembers the device it was allocated for.
struct IO_WORKITEM {
    DEVICE_OBJECT* device;
};

IO_WORKITEM* IoAllocateWorkItem(DEVICE_OBJECT* device) {
    Machine& machine = me();
    if (machine.faults().shouldFail("IoAllocateWorkItem"))
        return nullptr;
    ++machine.liveWorkItems();
    return new IO_WORKITEM{device};
}

void IoFreeWorkItem(IO_WORKITEM* item) {
    --me().liveWorkItems();
    delete item;
}

// The device is referenced until the routine returns, so it outlives the wait in the queue; the
// routine runs as a machine task at PASSIVE_LEVEL.
void IoQueueWorkItem(IO_WORKITEM* item, IO_WORKITEM_ROUTINE* routine, WORK_QUEUE_TYPE, PVOID context) {
    DEVICE_OBJECT* device = item->device;
    ObReferenceObject(device);
    me().post(
        [device, routine, context] {
            routine(device, context);
            ObDereferenceObject(device);
        },
        PASSIVE_LEVEL);
}

// --- power -----------------------------------------------------------------------------------

void PoStartNextPowerIrp(IRP*) {}

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) { return IoCallDriver(device, irp); }

namespace {

// Reports a power request's end to the requester's callback.
struct PowerOrigin : IrpOrigin {
    DEVICE_OBJECT* physicalDevice;
    UCHAR minor;
    POWER_STATE state;
    REQUEST_POWER_COMPLETE* complete;
    PVOID context;
    void finished(IRP* irp) override {
        // The status is copied before the IRP is freed, and the callback gets a pointer to that
        // copy.
        IO_STATUS_BLOCK status = irp->IoStatus;
        IoFreeIrp(irp);
        if (complete)
            complete(physicalDevice, minor, state, context, &status);
        delete this;
    }
};

}  // namespace

// Sends a device-power IRP to the top of the physical device's stack and always returns
// STATUS_PENDING once sent; the result arrives through complete. *out is set before dispatch, and
// the IRP may already be freed by the time this returns.
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* physicalDevice, UCHAR minorFunction, POWER_STATE state,
                           REQUEST_POWER_COMPLETE* complete, PVOID context, IRP** out) {
    Machine& machine = me();
    if (machine.faults().shouldFail("PoRequestPowerIrp"))
        return STATUS_INSUFFICIENT_RESOURCES;
    DEVICE_OBJECT* top = IoGetAttachedDeviceReference(physicalDevice);
    IRP* irp = IoAllocateIrp(top->StackSize, false);
    if (!irp) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* origin = new PowerOrigin;
    origin->physicalDevice = physicalDevice;
    origin->minor = minorFunction;
    origin->state = state;
    origin->complete = complete;
    origin->context = context;
    irp->Origin = origin;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minorFunction;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = state;
    if (out)
        *out = irp;
    IoCallDriver(top, irp);
    ObDereferenceObject(top);
    return STATUS_PENDING;
}

// Only device power states are recorded; the previous device state is returned either way.
POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state) {
    POWER_STATE previous = device->Private->devicePower;
    if (type == DevicePowerState)
        device->Private->devicePower = state;
    return previous;
}

// --- registry -----------------------------------------------------------------------------------

namespace {

// A key handle points at one of these; the group is the device's instance ID.
struct RegistryKey {
    std::string group;
};

// Keeps what follows the first backslash ("Services\name" gives "name"), or the whole path when
// there is none.
std::string groupOfServicePath(const WCHAR* path) {
    const std::string text = toUtf8(path);
    const size_t slash = text.find('\\');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

// Accepts only service-relative paths and direct entries without a query routine. Each found
// string is copied with its terminator into the caller's UNICODE_STRING ("ab" needs a
// MaximumLength of 6); a missing value takes a REG_SZ default or leaves the target untouched. The
// first failure returns at once, keeping entries already written.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, const WCHAR* path, RTL_QUERY_REGISTRY_TABLE* table, PVOID, PVOID) {
    Machine& machine = me();
    if ((relativeTo & ~RTL_REGISTRY_OPTIONAL) != RTL_REGISTRY_SERVICES)
        return STATUS_INVALID_PARAMETER;
    const std::string group = groupOfServicePath(path);
    for (RTL_QUERY_REGISTRY_TABLE* entry = table; entry->Name; ++entry) {
        if (!(entry->Flags & RTL_QUERY_REGISTRY_DIRECT) || entry->QueryRoutine)
            return STATUS_INVALID_PARAMETER;
        auto* out = static_cast<UNICODE_STRING*>(entry->EntryContext);
        std::u16string text;
        const auto value = machine.registry().get(group, toUtf8(entry->Name));
        if (value) {
            const auto* found = std::get_if<std::string>(&*value);
            if (!found)
                return STATUS_OBJECT_TYPE_MISMATCH;
            text = toUtf16(*found);
        } else if (entry->DefaultType == REG_SZ && entry->DefaultData) {
            text = static_cast<const WCHAR*>(entry->DefaultData);
        } else {
            continue;
        }
        if ((text.size() + 1) * 2 > out->MaximumLength)
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(out->Buffer, text.c_str(), (text.size() + 1) * 2);
        out->Length = static_cast<USHORT>(text.size() * 2);
    }
    return STATUS_SUCCESS;
}

// Only the device key of a device with an instance ID can be opened; ZwClose frees the handle.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physicalDevice, ULONG keyType, ULONG, HANDLE* key) {
    *key = nullptr;
    if (me().faults().shouldFail("IoOpenDeviceRegistryKey"))
        return STATUS_ACCESS_DENIED;
    if (keyType != PLUGPLAY_REGKEY_DEVICE || physicalDevice->Private->instanceId.empty())
        return STATUS_INVALID_PARAMETER;
    *key = new RegistryKey{physicalDevice->Private->instanceId};
    return STATUS_SUCCESS;
}

// A DWORD becomes 4 bytes and a string becomes UTF-16 with its terminator. The needed size is
// reported even when the buffer is too small, so a caller can query once with a short buffer and
// again with one of that size.
NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* name, KEY_VALUE_INFORMATION_CLASS kind, PVOID information,
                         ULONG length, ULONG* resultLength) {
    if (!key || kind != KeyValuePartialInformation)
        return STATUS_INVALID_PARAMETER;
    const auto value = me().registry().get(static_cast<RegistryKey*>(key)->group, toUtf8(*name));
    if (!value)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::string data;
    ULONG type;
    if (const auto* number = std::get_if<uint32_t>(&*value)) {
        type = REG_DWORD;
        data.assign(reinterpret_cast<const char*>(number), 4);
    } else {
        type = REG_SZ;
        const std::u16string text = toUtf16(std::get<std::string>(*value));
        data.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    }
    const ULONG needed = static_cast<ULONG>(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + data.size());
    if (resultLength)
        *resultLength = needed;
    if (length < needed)
        return STATUS_BUFFER_TOO_SMALL;
    auto* partial = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(information);
    partial->TitleIndex = 0;
    partial->Type = type;
    partial->DataLength = static_cast<ULONG>(data.size());
    std::memcpy(partial->Data, data.data(), data.size());
    return STATUS_SUCCESS;
}

// A DWORD needs exactly 4 bytes; a string loses its trailing NULs before it is stored.
NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* name, ULONG, ULONG type, PVOID data, ULONG size) {
    if (!key)
        return STATUS_INVALID_PARAMETER;
    Registry::Value value;
    if (type == REG_DWORD && size == 4) {
        uint32_t number;
        std::memcpy(&number, data, 4);
        value = number;
    } else if (type == REG_SZ) {
        std::u16string text(static_cast<const WCHAR*>(data), size / 2);
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        value = toUtf8(text.c_str());
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    // A value the file cannot keep still holds for this run (reported).
    me().registry().set(static_cast<RegistryKey*>(key)->group, toUtf8(*name), value);
    return STATUS_SUCCESS;
}

// Frees the key handle that IoOpenDeviceRegistryKey allocated.
NTSTATUS ZwClose(HANDLE key) {
    delete static_cast<RegistryKey*>(key);
    return STATUS_SUCCESS;
}

}  // namespace kernel
