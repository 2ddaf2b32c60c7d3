// btwusb: a stand-in of the other vendor's Bluetooth USB driver, as far as
// the host link library uses it, on the kernel stand-in's USB bus.
//
// Each device is "\Device\btwusb<n>", opened by users as "btwusb-<n>", any
// number of handles at once.  Its controls (usbio/codes.h): START (0x2222C0)
// and STOP (0x2222C4) the device's reading; SEND_HCI_COMMAND (0x222278,
// input: opcode, length, parameters), SEND_ACL (0x222274, input: one ACL
// packet with its header), SEND_SCO (0x2222B8, input: one SCO packet with its
// header); READ_EVENTS (0x222280), READ_ACL (0x22227C) and READ_SCO
// (0x2222BC): input a 32-bit time in milliseconds, output what the device
// sent on that path since the last read, as a stream of bytes (as much as
// the output holds); a read finds nothing within the time and completes with
// no bytes.
//
// Inner working (its own): after START it keeps one read posted on the
// interrupt, the bulk IN and the isochronous IN pipe (alternate setting 5 of
// interface 1), and holds up to 64 KiB a path for its readers, posting no
// read on a path while it holds that much.
#pragma once

#include "kernel/wdm.h"

namespace btwusb {

inline constexpr const char16_t* kRegistryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\btwusb";

kernel::NTSTATUS DriverEntry(kernel::DRIVER_OBJECT* driver, kernel::UNICODE_STRING* registryPath);

}  // namespace btwusb
