// zykvx, the dongle driver: a function driver of the kernel stand-in that
// presents a chip on USB as a Bluetooth device and offers its HCI command,
// event, ACL and SCO paths to user mode through READ, WRITE and device I/O
// control requests (usbio/codes.h).  Devices are named "\Device\<prefix><n>"
// and opened by users as "<prefix><n>", or "<prefix>DFU<n>" in
// firmware-upgrade mode; the prefix is the registry value FDName of the
// service's parameters (default "zyk").
#pragma once

#include "kernel/wdm.h"

namespace zykvx {

// {F12D3CF8-B11D-457E-8641-BE2AF2D6D204}
inline constexpr kernel::GUID kDeviceInterface = {
    0xF12D3CF8, 0xB11D, 0x457E, {0x86, 0x41, 0xBE, 0x2A, 0xF2, 0xD6, 0xD2, 0x04}};

// The service's registry path, as the kernel gives it at driver entry.
inline constexpr const char16_t* kRegistryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\zykvx";

// Sets the driver's entry points and reads its parameters; the status of
// the FDName query.
kernel::NTSTATUS DriverEntry(kernel::DRIVER_OBJECT* driver, kernel::UNICODE_STRING* registryPath);

}  // namespace zykvx
