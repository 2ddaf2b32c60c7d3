// The completion statuses of the USB device drivers (NTSTATUS values), as
// the drivers complete their requests and the client API hands them on.
#pragma once

#include <cstdint>
#include <string>

namespace usbio {

using NTSTATUS = int32_t;

// The statuses live in a namespace of their own as well, so that code
// written in the drivers' terms can take them alone.
inline namespace status {

inline constexpr NTSTATUS ntstatus(uint32_t value) { return static_cast<NTSTATUS>(value); }
inline constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = ntstatus(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = ntstatus(0x80000011);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = ntstatus(0xC0000001);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = ntstatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = ntstatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = ntstatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = ntstatus(0xC0000010);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = ntstatus(0xC0000016);
inline constexpr NTSTATUS STATUS_NO_MEMORY = ntstatus(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = ntstatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = ntstatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = ntstatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = ntstatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = ntstatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = ntstatus(0xC0000035);
inline constexpr NTSTATUS STATUS_DATA_ERROR = ntstatus(0xC000003E);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = ntstatus(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = ntstatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = ntstatus(0xC000009C);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = ntstatus(0xC000009D);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = ntstatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANCELLED = ntstatus(0xC0000120);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = ntstatus(0xC0000184);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = ntstatus(0xC0000206);
inline constexpr NTSTATUS STATUS_POWER_STATE_INVALID = ntstatus(0xC00002D3);

}  // namespace status

// "STATUS_CANCELLED (0xC0000120)", or the number alone for a status this
// table does not name.
std::string statusText(NTSTATUS status);

}  // namespace usbio
