// USB connections go through the dongle driver's user-mode interface: its
// devices in firmware-upgrade mode, with the upgrade requests as class
// control transfers.  That interface is not part of this build yet, so no
// USB device is listed and none can be opened.
#include "connection.h"

namespace florskmot {

std::vector<std::wstring> usbDeviceNames() { return {}; }

std::unique_ptr<Connection> makeUsbConnection(const std::wstring&) { return nullptr; }

}  // namespace florskmot
