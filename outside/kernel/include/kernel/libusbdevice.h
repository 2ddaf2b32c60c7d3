// Real USB devices reached through libusb-1.0: each is a UsbDevice the bus
// can take, its transfers made asynchronous libusb transfers (the standard
// requests that change the configuration, an interface's setting or clear a
// halt go through libusb's own calls, which the operating system requires).
// A build without libusb-1.0 finds no devices and says why.
#pragma once

#include "kernel/usbdevice.h"

#include <memory>
#include <string>
#include <vector>

namespace kernel {

// The devices with these ids that can be opened; `problem` says what went
// wrong with any that could not.
std::vector<std::shared_ptr<UsbDevice>> openLibusbDevices(uint16_t vendor, uint16_t product, std::string& problem);

}  // namespace kernel
