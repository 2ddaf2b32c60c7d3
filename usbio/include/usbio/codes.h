// The device I/O control codes of the USB drivers, and the names under which
// their devices are opened.
//
// zykvx, the dongle driver: every code is device type 0x22, any access, the
// function number, and the transfer method in the two low bits (0 buffered,
// 2 output-direct; the output-direct codes carry their input as the buffered
// ones do and map the output straight into the caller's buffer).
// btwusb: the other vendor's Bluetooth USB driver, as far as the host link
// library uses it.
#pragma once

#include <cstdint>

namespace usbio {

// A code's transfer method: 0 buffered, 1 input-direct, 2 output-direct, 3 neither.
inline constexpr uint32_t methodOf(uint32_t code) { return code & 3; }

namespace zykvx {

inline constexpr uint32_t SEND_HCI_COMMAND = 0x220000;
inline constexpr uint32_t SEND_HCI_COMMAND_DIRECT = 0x220002;
inline constexpr uint32_t GET_HCI_EVENT = 0x220004;
inline constexpr uint32_t GET_BUS_SPEED = 0x220008;
inline constexpr uint32_t GET_DRIVER_NAME = 0x22000C;
inline constexpr uint32_t GET_CONFIGURATION_DESCRIPTOR = 0x220010;
inline constexpr uint32_t GET_DEVICE_DESCRIPTOR = 0x220014;
inline constexpr uint32_t CYCLE_PORT = 0x220018;
inline constexpr uint32_t SEND_ACL_DATA = 0x220028;
inline constexpr uint32_t SEND_ACL_DATA_DIRECT = 0x22002A;
inline constexpr uint32_t GET_ACL_DATA = 0x22002C;
inline constexpr uint32_t WAIT_HCI_EVENT = 0x220030;
inline constexpr uint32_t WAIT_ACL_DATA = 0x220034;
inline constexpr uint32_t CLASS_CONTROL_TRANSFER = 0x220038;
inline constexpr uint32_t START_SCO_DATA = 0x220040;
inline constexpr uint32_t SEND_SCO_DATA = 0x220044;
inline constexpr uint32_t GET_SCO_DATA = 0x220048;
inline constexpr uint32_t NO_EFFECT_4C = 0x22004C;
inline constexpr uint32_t NO_EFFECT_50 = 0x220050;
inline constexpr uint32_t NO_EFFECT_54 = 0x220054;
inline constexpr uint32_t GET_SCO_DATA_DIRECT = 0x22005A;

// The output of GET_DRIVER_NAME: the text followed by zero bytes up to 38.
inline constexpr const char* kDriverName = "Zyk Veltrix USB Kernel Device Driver";
inline constexpr uint32_t kDriverNameLength = 38;

// GET_BUS_SPEED answers.
inline constexpr uint32_t kFullSpeed = 1;
inline constexpr uint32_t kHighSpeed = 2;

// The largest WRITE the driver takes.
inline constexpr uint32_t kMaxWrite = 1024;

}  // namespace zykvx

namespace btwusb {

inline constexpr uint32_t START = 0x2222C0;
inline constexpr uint32_t STOP = 0x2222C4;
inline constexpr uint32_t SEND_HCI_COMMAND = 0x222278;
inline constexpr uint32_t SEND_ACL = 0x222274;
inline constexpr uint32_t SEND_SCO = 0x2222B8;
inline constexpr uint32_t READ_EVENTS = 0x222280;
inline constexpr uint32_t READ_ACL = 0x22227C;
inline constexpr uint32_t READ_SCO = 0x2222BC;

// The 32-bit input of every read: the longest it waits for data, in
// milliseconds, before it completes with nothing.
inline constexpr uint32_t kReadWaitMs = 100;

}  // namespace btwusb

}  // namespace usbio
