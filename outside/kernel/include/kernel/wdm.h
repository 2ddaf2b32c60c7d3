// The kernel services a Windows driver model driver is written against, in
// user space: I/O request packets with their stack locations, completion and
// cancel routines, device and driver objects, spin locks, events, timers and
// DPCs, work items, pools and look-aside lists, memory descriptor lists,
// counted UTF-16 strings, registry values, and the Plug and Play and power
// requests.  Names, fields and rules follow the driver model, so that a
// driver reads as it would in the kernel; what only a user-space stand-in
// needs is marked so.
//
// Every service works on the Machine whose code the calling thread runs
// (Machine::current(), see machine.h): the machine enters itself before it
// runs a task, a request or a Plug and Play step.  The rules a driver must
// keep are checked, and breaking one stops the machine (bugCheck): a request
// completed twice or with its cancel routine still set, a wait at dispatch
// level, a pool block freed with another tag, a request that runs out of
// stack locations.
#pragma once

#include "usbio/ntstatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kernel {

using usbio::NTSTATUS;
using namespace usbio::status;

class Machine;

using UCHAR = uint8_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using BOOLEAN = bool;
using CCHAR = int8_t;
using KIRQL = uint8_t;
using PVOID = void*;
using WCHAR = char16_t;

union LARGE_INTEGER {
    LONGLONG QuadPart;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};

// --- interrupt request levels --------------------------------------------

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

// The level of the calling thread: dispatch level while it holds a spin
// lock or runs a DPC, a completion or a cancel routine.
KIRQL KeGetCurrentIrql();

// --- lists ------------------------------------------------------------------

struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};

inline void InitializeListHead(LIST_ENTRY* head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry) {
    entry->Flink = head;
    entry->Blink = head->Blink;
    head->Blink->Flink = entry;
    head->Blink = entry;
}
inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry) {
    entry->Flink = head->Flink;
    entry->Blink = head;
    head->Flink->Blink = entry;
    head->Flink = entry;
}
inline bool RemoveEntryList(LIST_ENTRY* entry) {
    LIST_ENTRY* next = entry->Flink;
    LIST_ENTRY* previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    entry->Flink = entry->Blink = entry;
    return next == previous;
}
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head) {
    LIST_ENTRY* entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}

#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// --- pool -------------------------------------------------------------------

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

// A tag as its four characters lie in memory: tag("HCIr").
constexpr ULONG tag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<uint8_t>(text[0])) | static_cast<ULONG>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<uint8_t>(text[3])) << 24;
}

// A block of `size` bytes marked with `tag`; null when the pool refuses (a
// fault the machine can inject).  Its contents are not cleared.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
// Frees a block; a block allocated with another tag stops the machine.
void ExFreePoolWithTag(PVOID block, ULONG tag);

struct NPAGED_LOOKASIDE_LIST {
    SIZE_T Size;
    ULONG Tag;
    USHORT Depth;
};
void ExInitializeNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, PVOID allocate, PVOID free, ULONG flags, SIZE_T size,
                                     ULONG tag, USHORT depth);
PVOID ExAllocateFromNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list);
void ExFreeToNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, PVOID block);
void ExDeleteNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list);

LONG InterlockedIncrement(std::atomic<LONG>* value);
LONG InterlockedDecrement(std::atomic<LONG>* value);

// --- counted strings ----------------------------------------------------------

struct UNICODE_STRING {
    USHORT Length;  // bytes, without a terminating zero
    USHORT MaximumLength;  // bytes
    WCHAR* Buffer;
};

// Points the string at a zero-terminated text (no copy).
void RtlInitUnicodeString(UNICODE_STRING* string, const WCHAR* text);
// Appends; STATUS_BUFFER_TOO_SMALL (nothing appended) when it does not fit.
NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING* string, const WCHAR* text);
NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING* string, const UNICODE_STRING* more);
// Formats into the string's buffer: %s takes a zero-terminated UTF-16 text,
// %wZ a UNICODE_STRING*, %d an int.  STATUS_BUFFER_OVERFLOW when the result
// does not fit (the string holds what fitted).
NTSTATUS RtlUnicodeStringPrintf(UNICODE_STRING* string, const WCHAR* format, ...);
// Frees a string the kernel allocated (IoRegisterDeviceInterface).
void RtlFreeUnicodeString(UNICODE_STRING* string);

// --- synchronisation ---------------------------------------------------------

struct KSPIN_LOCK {
    std::mutex lock;
};
void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
struct KEVENT {
    EVENT_TYPE Type;
    bool Signaled;
};
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
// Both return the previous state.
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
LONG KeResetEvent(KEVENT* event);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE { KernelMode = 0, UserMode = 1 };
// STATUS_SUCCESS when the event was (or became) signalled, STATUS_TIMEOUT
// after the time (100-nanosecond units; negative relative, 0 only tests).
// Without a time it waits as long as it takes; only a wait that tests may
// come at dispatch level.
NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               LARGE_INTEGER* timeout);

struct KDPC;
using KDEFERRED_ROUTINE = void(KDPC* dpc, PVOID context, PVOID argument1, PVOID argument2);
struct KDPC {
    KDEFERRED_ROUTINE* DeferredRoutine;
    PVOID DeferredContext;
    uint64_t Queued;  // stand-in: the machine's task while queued, else 0
};
void KeInitializeDpc(KDPC* dpc, KDEFERRED_ROUTINE* routine, PVOID context);
// False when it is queued already.
BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID argument1, PVOID argument2);
BOOLEAN KeRemoveQueueDpc(KDPC* dpc);
// Returns once every DPC queued before the call has run.
void KeFlushQueuedDpcs();

struct KTIMER {
    uint64_t Task;  // stand-in: the machine's task while set, else 0
    LONG Period;
    KDPC* Dpc;
    bool Signaled;
};
void KeInitializeTimer(KTIMER* timer);
// Due time in 100-nanosecond units (negative: relative), then every `period`
// milliseconds when it is above 0.  True when the timer was set already.
BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG period, KDPC* dpc);
// True when the timer was set.
BOOLEAN KeCancelTimer(KTIMER* timer);

// --- objects ---------------------------------------------------------------

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct FILE_OBJECT;
struct MDL;

using DRIVER_DISPATCH = NTSTATUS(DEVICE_OBJECT* device, IRP* irp);
using DRIVER_ADD_DEVICE = NTSTATUS(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
using DRIVER_UNLOAD = void(DRIVER_OBJECT* driver);
using DRIVER_CANCEL = void(DEVICE_OBJECT* device, IRP* irp);
using IO_COMPLETION_ROUTINE = NTSTATUS(DEVICE_OBJECT* device, IRP* irp, PVOID context);

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

inline constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
inline constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

inline constexpr ULONG DO_BUFFERED_IO = 0x0004;
inline constexpr ULONG DO_DIRECT_IO = 0x0010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x0080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x2000;
inline constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;

enum SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7
};
enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
};
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };

struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    bool SurpriseRemovalOK;
    bool Removable;
    ULONG Address;
    ULONG UINumber;
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
};

// The common head of the interfaces a bus hands out.
struct INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    void (*InterfaceReference)(PVOID context);
    void (*InterfaceDereference)(PVOID context);
};

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

// One driver's view of a request.  The parameters of every kind lie side by
// side (the kernel overlays them).
struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    struct {
        struct {
            ULONG Length;
        } Read, Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
        } Power;
        struct {
            const GUID* InterfaceType;
            USHORT Size;
            USHORT Version;
            INTERFACE* Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    IO_COMPLETION_ROUTINE* CompletionRoutine;
    PVOID Context;
};

struct IrpOrigin;  // stand-in: who receives the request when it is complete

struct IRP {
    MDL* MdlAddress;
    ULONG Flags;
    struct {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    std::atomic<BOOLEAN> Cancel;  // set by a canceller on any thread
    KIRQL CancelIrql;
    std::atomic<DRIVER_CANCEL*> CancelRoutine;
    PVOID UserBuffer;
    struct {
        struct {
            PVOID DriverContext[4];
            LIST_ENTRY ListEntry;
        } Overlay;
    } Tail;
    // Stand-in: the stack locations (StackCount of them, after the packet),
    // who gets the request at its end, and whether it reached its end.
    IO_STACK_LOCATION* Stack;
    IrpOrigin* Origin;
    std::atomic<bool> Completed;
    // The device whose driver set the cancel routine (the cancel routine's
    // argument), noted when it is set, since the request may complete on
    // another thread while it is cancelled.
    std::atomic<DEVICE_OBJECT*> CancelDevice;
};

struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    PVOID FsContext;
};

struct DRIVER_EXTENSION {
    DRIVER_ADD_DEVICE* AddDevice;
};

struct DRIVER_OBJECT {
    DRIVER_DISPATCH* MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    DRIVER_EXTENSION* DriverExtension;
    DRIVER_UNLOAD* DriverUnload;
    DRIVER_EXTENSION Extension;  // stand-in: where DriverExtension points
    const char* Name;  // stand-in: for reports
    // Stand-in: the driver's own driver-wide state (a kernel driver keeps it
    // in globals; here several machines may load one driver in a process).
    PVOID DriverContext;
};

struct DeviceObjectPrivate;  // stand-in: name, machine, references

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* AttachedDevice;  // the device above this one
    PVOID DeviceExtension;
    ULONG Flags;
    ULONG DeviceType;
    CCHAR StackSize;
    DeviceObjectPrivate* Private;
};

// --- memory descriptor lists ---------------------------------------------------

struct MDL {
    MDL* Next;
    PVOID StartVa;
    ULONG ByteCount;
};
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

MDL* IoAllocateMdl(PVOID address, ULONG length, BOOLEAN secondary, BOOLEAN chargeQuota, IRP* irp);
void IoFreeMdl(MDL* mdl);
// Describes `length` bytes at `address` inside the source's buffer.
void IoBuildPartialMdl(MDL* source, MDL* target, PVOID address, ULONG length);
// Null when the buffer cannot be mapped (a fault the machine can inject).
PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY priority);
inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) { return mdl->StartVa; }
inline ULONG MmGetMdlByteCount(const MDL* mdl) { return mdl->ByteCount; }

// --- requests ------------------------------------------------------------------

IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(IRP* irp);
// Makes a request allocated by the driver ready for its next use.
void IoReuseIrp(IRP* irp, NTSTATUS status);

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) { return &irp->Stack[irp->CurrentLocation - 1]; }
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) { return &irp->Stack[irp->CurrentLocation - 2]; }
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetNextIrpStackLocation(IRP* irp);
inline void IoMarkIrpPending(IRP* irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE* routine, PVOID context, BOOLEAN onSuccess, BOOLEAN onError,
                            BOOLEAN onCancel);
// Exchanges the cancel routine; the previous one.
DRIVER_CANCEL* IoSetCancelRoutine(IRP* irp, DRIVER_CANCEL* routine);

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void IoCompleteRequest(IRP* irp, CCHAR priorityBoost);
inline constexpr CCHAR IO_NO_INCREMENT = 0;
// Marks the request cancelled and calls its cancel routine (with the cancel
// spin lock held, which the routine releases).  True when a routine ran.
BOOLEAN IoCancelIrp(IRP* irp);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// A request for the device (not yet sent) whose end sets the event and
// fills the status block; the kernel frees it.  The caller sends it with
// IoCallDriver.  Buffered: the input is copied in and the output copied back.
IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, PVOID input, ULONG inputLength, PVOID output,
                                   ULONG outputLength, BOOLEAN internal, KEVENT* event, IO_STATUS_BLOCK* status);
// The same for a request of another major function without buffers (Plug
// and Play queries): its next stack location is the caller's to fill.
IRP* IoBuildSynchronousFsdRequest(UCHAR majorFunction, DEVICE_OBJECT* device, PVOID buffer, ULONG length,
                                  LARGE_INTEGER* offset, KEVENT* event, IO_STATUS_BLOCK* status);

// --- devices ---------------------------------------------------------------------

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type,
                        ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** device);
void IoDeleteDevice(DEVICE_OBJECT* device);
// Attaches the source above the top of the target's stack; that top.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
void IoDetachDevice(DEVICE_OBJECT* lower);
DEVICE_OBJECT* IoGetAttachedDeviceReference(DEVICE_OBJECT* device);
void ObReferenceObject(DEVICE_OBJECT* device);
void ObDereferenceObject(DEVICE_OBJECT* device);

NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* deviceName);
NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link);
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* interfaceClass, UNICODE_STRING* reference,
                                   UNICODE_STRING* linkName);
NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* linkName, BOOLEAN enable);

struct IO_WORKITEM;
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };
using IO_WORKITEM_ROUTINE = void(DEVICE_OBJECT* device, PVOID context);
IO_WORKITEM* IoAllocateWorkItem(DEVICE_OBJECT* device);
void IoFreeWorkItem(IO_WORKITEM* item);
// Runs the routine at passive level on a system thread; the device object
// stays until it has run.
void IoQueueWorkItem(IO_WORKITEM* item, IO_WORKITEM_ROUTINE* routine, WORK_QUEUE_TYPE queue, PVOID context);

// --- power ---------------------------------------------------------------------

using REQUEST_POWER_COMPLETE = void(DEVICE_OBJECT* device, UCHAR minorFunction, POWER_STATE state, PVOID context,
                                    IO_STATUS_BLOCK* status);
void PoStartNextPowerIrp(IRP* irp);
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);
// Sends a power request of the minor function to the top of the physical
// device's stack; the function runs when it has completed.  STATUS_PENDING
// when it was sent.
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* physicalDevice, UCHAR minorFunction, POWER_STATE state,
                           REQUEST_POWER_COMPLETE* complete, PVOID context, IRP** irp);
POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state);

// --- registry -----------------------------------------------------------------

using HANDLE = PVOID;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
inline constexpr ULONG KEY_READ = 0x20019;
inline constexpr ULONG KEY_WRITE = 0x20006;
inline constexpr ULONG KEY_ALL_ACCESS = 0xF003F;

inline constexpr ULONG RTL_REGISTRY_SERVICES = 1;
inline constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;

struct RTL_QUERY_REGISTRY_TABLE {
    PVOID QueryRoutine;  // null: only direct queries are offered
    ULONG Flags;
    const WCHAR* Name;  // null ends the table
    PVOID EntryContext;  // a direct REG_SZ query: the UNICODE_STRING to fill
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
};
// Direct queries of values under a path relative to the services key
// ("zykvx\Parameters").  A value that is missing takes its default; a text
// longer than the string's buffer gives STATUS_BUFFER_TOO_SMALL.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, const WCHAR* path, RTL_QUERY_REGISTRY_TABLE* table, PVOID context,
                                PVOID environment);

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physicalDevice, ULONG keyType, ULONG access, HANDLE* key);
enum KEY_VALUE_INFORMATION_CLASS { KeyValuePartialInformation = 2 };
struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[4];
};
// STATUS_OBJECT_NAME_NOT_FOUND for a missing value; STATUS_BUFFER_TOO_SMALL
// (with the length needed) when it does not fit.
NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* name, KEY_VALUE_INFORMATION_CLASS kind, PVOID information,
                         ULONG length, ULONG* resultLength);
NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* name, ULONG titleIndex, ULONG type, PVOID data, ULONG size);
NTSTATUS ZwClose(HANDLE key);

}  // namespace kernel
