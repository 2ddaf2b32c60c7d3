// The dongle driver's own records: the driver-wide state, the per-device
// record (the device object's extension), read contexts, queued entries and
// isochronous transfer contexts, the pool tags, and the operations its parts
// share.
#pragma once

#include "zykvx/driver.h"

#include "kernel/usb.h"

#include "usbio/codes.h"

#include <atomic>

namespace zykvx {

using namespace kernel;

// Pool tags, as their characters lie in memory.
inline constexpr ULONG kTagInterfaceList = tag("I_le");
inline constexpr ULONG kTagConfiguration = tag("Decd");
inline constexpr ULONG kTagDeviceDescriptor = tag("Dedd");
inline constexpr ULONG kTagInterfaceAtConfiguration = tag("Deui");
inline constexpr ULONG kTagInterfaceAtSelection = tag("DeIn");
inline constexpr ULONG kTagDescriptorUrb = tag("Ucdr");
inline constexpr ULONG kTagSelectInterfaceUrb = tag("Usir");
inline constexpr ULONG kTagDeconfigureUrb = tag("U_sc");
inline constexpr ULONG kTagPipeUrb = tag("U_pr");
inline constexpr ULONG kTagVendorClassUrb = tag("Uvcr");
inline constexpr ULONG kTagControlUrb = tag("U_ct");
inline constexpr ULONG kTagWriteUrb = tag("Ubit");
inline constexpr ULONG kTagWriteContext = tag("RW_c");
inline constexpr ULONG kTagIsoSubUrb = tag("SubU");
inline constexpr ULONG kTagReadContext = tag("HCIr");
inline constexpr ULONG kTagReadUrb = tag("HCIu");
inline constexpr ULONG kTagEventEntry = tag("HCIE");
inline constexpr ULONG kTagAclEntry = tag("HCId");
inline constexpr ULONG kTagIsoContext = tag("IsoR");
inline constexpr ULONG kTagRegistryQuery = tag("RegQ");
inline constexpr ULONG kTagPowerDownContext = tag("PDWC");

inline constexpr int kLinkNumbers = 256;
inline constexpr int kReadContexts = 6;
inline constexpr int kReadsPerPath = 3;
inline constexpr ULONG kReadBuffer = 4096;
inline constexpr ULONG kEventRead = 128;
inline constexpr ULONG kAclRead = 4096;
inline constexpr ULONG kMaxWriteLength = 1024;
inline constexpr ULONG kFirstConfigurationRead = 521;
// What each path holds for its reader before it posts no more reads.
inline constexpr ULONG kQueueLimit = 256 * 1024;

struct DriverGlobals {
    WCHAR prefixBuffer[256];  // 512 bytes
    UNICODE_STRING prefix;
    bool linkTaken[kLinkNumbers];
    KSPIN_LOCK linkLock;
    // The close-time vendor request: armed by the marker, cleared by opens.
    std::atomic<bool> closeRequestArmed{false};
};

DriverGlobals& globalsOf(DRIVER_OBJECT* driver);

struct DeviceExtension;

// One received transfer's bytes, or what remains of them.
struct QueuedEntry {
    QueuedEntry* Next;
    ULONG Length;
    ULONG Consumed;
    UCHAR Data[1];
};
inline constexpr SIZE_T kEventEntrySize = offsetof(QueuedEntry, Data) + kEventRead;
inline constexpr SIZE_T kAclEntrySize = offsetof(QueuedEntry, Data) + kAclRead;

// A read of the interrupt or the bulk IN pipe, with a request of its own.
struct ReadContext {
    IRP* Irp;
    URB* Urb;
    LIST_ENTRY Link;
    DeviceExtension* Device;
    bool EventRead;
    ULONG Held;  // bytes of this read not yet delivered (a held-back path)
    ULONG HeldOffset;
    UCHAR Buffer[kReadBuffer];
};

struct IsoSubTransfer {
    IRP* Irp;
    URB* Urb;
    PVOID Buffer;
    MDL* Mdl;
};

struct IsoContext {
    IRP* Request;
    LONG References;
    ULONG BytesTransferred;
    ULONG RequestedLength;
    ULONG SubTransfers;
    ULONG Outstanding;
    KSPIN_LOCK Lock;
    DeviceExtension* Device;
    IsoSubTransfer Sub[2];
    NTSTATUS LastStatus;
    ULONG ReceivedExtent;  // receiving: the end of the last packet that brought bytes
    bool Buffered;
    bool Receiving;
};

// One of the two read paths: the event path (interrupt pipe, event queue,
// GET_HCI_EVENT, WAIT_HCI_EVENT) or the ACL path (bulk IN, ACL queue, READ,
// WAIT_ACL_DATA).
struct ReadPath {
    QueuedEntry* Head;
    QueuedEntry* Tail;
    ULONG ReadsEnabled;
    KSPIN_LOCK Lock;
    IRP* WaitingNotification;
    LIST_ENTRY InFlight;
    LONG InFlightCount;
    LIST_ENTRY Waiting;  // READ or GET_HCI_EVENT requests
    // What the path holds back for, so that nothing is lost: the bytes
    // queued, and reads whose bytes found no queue entry (oldest first).
    ULONG QueuedBytes;
    LIST_ENTRY HeldReads;
    bool Resetting;  // a stalled pipe is being reset
    bool Retrying;  // held bytes are being handed on
};

struct DeviceExtension {
    LONG DeviceNumber;
    LONG LinkNumber;
    std::atomic<ULONG> UpgradeMode;
    std::atomic<ULONG> Open;
    DEVICE_OBJECT* Self;
    DEVICE_OBJECT* Lower;
    DEVICE_OBJECT* Physical;
    std::atomic<DEVICE_POWER_STATE> PowerState;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;
    USB_DEVICE_DESCRIPTOR* DeviceDescriptor;
    USBD_INTERFACE_INFORMATION* Interfaces[3];
    ULONG InterfaceTags[3];  // the tag each copy was allocated with
    DEVICE_CAPABILITIES Capabilities;
    ReadPath Event;
    ReadPath Acl;
    std::atomic<IRP*> PendingSystemPower;
    std::atomic<UCHAR> ScoReceiveOff;
    std::atomic<LONG> WritesInFlight;
    KEVENT RemoveEvent;
    KEVENT StopEvent;
    KEVENT PowerEvent;
    LONG OutstandingIo;
    KSPIN_LOCK IoCountLock;
    std::atomic<LONG> OpenHandles;
    // Pipes and flags are read by requests on any thread while Plug and
    // Play, power and the pipe switch change them.
    std::atomic<USBD_PIPE_HANDLE> InterruptPipe;
    std::atomic<USBD_PIPE_HANDLE> BulkOutPipe;  // the ACL send pipe
    std::atomic<USBD_PIPE_HANDLE> BulkInPipe;  // the ACL receive pipe
    std::atomic<USBD_PIPE_HANDLE> IsoOutPipe;
    std::atomic<USBD_PIPE_HANDLE> IsoInPipe;
    std::atomic<USBD_PIPE_HANDLE> AltInterruptInPipe;
    std::atomic<USBD_PIPE_HANDLE> AltInterruptOutPipe;
    std::atomic<USBD_PIPE_HANDLE> SavedBulkInPipe;
    std::atomic<USBD_PIPE_HANDLE> SavedBulkOutPipe;
    std::atomic<ULONG> IsoPacketSize;
    std::atomic<UCHAR> Removed;
    std::atomic<UCHAR> Hold;
    std::atomic<UCHAR> StopPending;
    std::atomic<UCHAR> Started;
    std::atomic<UCHAR> PowerRequestInProgress;
    DEVICE_POWER_STATE IdleState;
    ULONG MaxWriteLength;
    std::atomic<UCHAR> HighSpeed;
    NPAGED_LOOKASIDE_LIST AclEntries;
    NPAGED_LOOKASIDE_LIST IsoContexts;
    UNICODE_STRING InterfaceLinkName;
    std::atomic<UCHAR> PipeSwitched;
    LIST_ENTRY FreeContexts;
    KSPIN_LOCK PoolLock;
    URB* ControlUrb;
    std::atomic<bool> ControlUrbBusy;
    LARGE_INTEGER IdleDueTime;
    ULONG IdlePeriod;
    KTIMER IdleTimer;
    KDPC IdleDpc;
    WCHAR DeviceNameText[256];
    WCHAR LinkNameText[256];
    bool LinkCreated;
    // Idle power-down: whether its work item is queued (removal waits for
    // it), and the turn that decisions to power down or up take.
    std::atomic<bool> IdleWorkQueued;
    KEVENT IdleWorkDone;
    KEVENT IdleTurn;
    std::atomic<NTSTATUS> LastPowerStatus;
    ReadContext* Contexts[kReadContexts];
};

inline DeviceExtension* extensionOf(DEVICE_OBJECT* device) {
    return static_cast<DeviceExtension*>(device->DeviceExtension);
}

// --- driver.cpp: entry, devices, Plug and Play ------------------------------------
DRIVER_ADD_DEVICE AddDevice;
DRIVER_DISPATCH DispatchPnp;
DRIVER_DISPATCH DispatchSystemControl;
void IoIncrement(DeviceExtension* device);
void IoDecrement(DeviceExtension* device);
bool CanAcceptIo(DeviceExtension* device);
NTSTATUS SubmitUrbSync(DeviceExtension* device, URB* urb);
// SubmitUrbSync, where a success whose URB status is a failure becomes
// STATUS_UNSUCCESSFUL.
NTSTATUS SubmitUrbChecked(DeviceExtension* device, URB* urb);
NTSTATUS ResetPipe(DeviceExtension* device, USBD_PIPE_HANDLE pipe);
// A pipe request (reset, abort) sent and waited for.
NTSTATUS PipeRequest(DeviceExtension* device, USBD_PIPE_HANDLE pipe, USHORT function);
NTSTATUS SelectInterface(DeviceExtension* device, UCHAR interfaceNumber, UCHAR alternateSetting);
// Lets the ACL and event paths post reads, or stops them from posting more.
void SetReadPaths(DeviceExtension* device, bool enabled);
// Completes a request with its status and information.
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information = 0);

// --- interface.cpp: the user-mode interface ----------------------------------------
DRIVER_DISPATCH DispatchCreate;
DRIVER_DISPATCH DispatchClose;
DRIVER_DISPATCH DispatchRead;
DRIVER_DISPATCH DispatchWrite;
DRIVER_DISPATCH DispatchDeviceControl;

// --- transfer.cpp: the transfer engine -------------------------------------------------
NTSTATUS SendHciCommand(DeviceExtension* device, const UCHAR* bytes, ULONG length);
NTSTATUS SubmitEventRead(DeviceExtension* device);
NTSTATUS SubmitAclRead(DeviceExtension* device);
void TopUpReads(DeviceExtension* device, ReadPath& path);
enum class IsoDirection { Send, Receive };
NTSTATUS IsoTransfer(DeviceExtension* device, IRP* irp, ULONG length, IsoDirection direction, bool direct);
void FlushPendingRequests(DeviceExtension* device);
void CancelInFlightReads(DeviceExtension* device);
// Takes queued bytes for a request; the count copied.  `emptied` tells
// whether an entry was used up (path lock held).
ULONG TakeQueued(DeviceExtension* device, ReadPath& path, UCHAR* to, ULONG capacity, bool& emptied);
// A READ or GET_HCI_EVENT: takes queued bytes into `to`, or waits for data
// when nothing is queued.  Completes the request (and counts it out) itself.
NTSTATUS ReadOrWait(DeviceExtension* device, ReadPath& path, IRP* irp, UCHAR* to, ULONG capacity);
// WAIT_HCI_EVENT and WAIT_ACL_DATA.
NTSTATUS WaitForNotification(DeviceExtension* device, ReadPath& path, IRP* irp);
// Hands on the bytes of reads that a path held back, when it can.
void RetryHeldReads(DeviceExtension* device, ReadPath& path);
void FreeQueues(DeviceExtension* device);
ReadPath& pathOf(DeviceExtension* device, bool event);

// --- power.cpp ------------------------------------------------------------------------------
DRIVER_DISPATCH DispatchPower;
NTSTATUS SetDevicePower(DeviceExtension* device, DEVICE_POWER_STATE target);
NTSTATUS IdleRequest(DeviceExtension* device, bool powerDown);
KDEFERRED_ROUTINE IdleDpc;

}  // namespace zykvx
