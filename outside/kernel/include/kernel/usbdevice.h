// A device at the far end of a USB port, as the bus sees it: it takes
// transfers on its endpoints (control transfers on endpoint 0 carry the
// standard requests too: descriptors, configuration, interfaces, clearing a
// halt) and completes each exactly once, through its port, in its own time.
// The simulated chip and a real device reached through libusb are such
// devices.
#pragma once

#include "kernel/usb.h"

#include "platform/clock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kernel {

struct UsbSetupPacket {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

struct UsbIsoPacket {
    uint32_t offset;
    uint32_t length;  // OUT: bytes to send; IN: room
    uint32_t actual;
    USBD_STATUS status;
};

struct UsbTransfer {
    enum Type : uint8_t { Control, Isochronous, Bulk, Interrupt };
    uint64_t id = 0;
    Type type = Control;
    uint8_t endpoint = 0;  // address; bit 7 set for IN
    UsbSetupPacket setup{};  // control transfers
    uint8_t* data = nullptr;
    uint32_t length = 0;  // OUT: bytes to send; IN: room
    std::vector<UsbIsoPacket> packets;  // isochronous transfers
    // The outcome.
    uint32_t actual = 0;
    USBD_STATUS status = USBD_STATUS_PENDING;

    bool in() const { return type == Control ? (setup.bmRequestType & 0x80) != 0 : (endpoint & 0x80) != 0; }
};

// The bus's side of a port, as the device plugged into it sees it.
class UsbPort {
public:
    virtual ~UsbPort() = default;
    virtual platform::Clock& clock() = 0;
    // Runs a task in the host's context at a time (device timing).
    virtual void schedule(std::chrono::nanoseconds at, std::function<void()> task) = 0;
    // The transfer is done (status and counts set); once per transfer.
    virtual void complete(UsbTransfer& transfer) = 0;
    // The device restarted by itself: it leaves the bus and comes back as a
    // new device (as after a port cycle, without the reset).
    virtual void reconnect() = 0;
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // Plugged into a port; null when it is unplugged (every transfer still
    // pending completes with USBD_STATUS_DEVICE_GONE first).
    virtual void attach(UsbPort* port) = 0;
    virtual bool highSpeed() const = 0;
    // The device instance: "USB\VID_5A4B&PID_0001\SIM0".
    virtual std::string instanceId() const = 0;
    // The device power state of each system power state, as the bus
    // reports it in the device capabilities.
    virtual std::array<DEVICE_POWER_STATE, PowerSystemMaximum> powerMap() const;

    virtual void submit(UsbTransfer& transfer) = 0;
    // Completes the transfer with USBD_STATUS_CANCELED unless it is done.
    virtual void cancel(uint64_t id) = 0;
    // Cancels every transfer pending on the endpoint.
    virtual void abortEndpoint(uint8_t endpoint) = 0;
    // Suspended (a low device power state) or resumed.
    virtual void suspend(bool suspended) = 0;
    // The port is reset (cycled): the device starts again from its power-on
    // state, possibly in another mode.
    virtual void resetPort() = 0;
};

}  // namespace kernel
