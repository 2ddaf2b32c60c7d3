// The USB bus: the bus driver that owns a physical device object for every
// device plugged into one of its ports, and takes the URBs its function
// drivers send (IOCTL_INTERNAL_USB_SUBMIT_URB) to the device: descriptors,
// configuration and interface selection with their pipe handles, control,
// bulk, interrupt and isochronous transfers, pipe abort and reset, and port
// cycling (the device is taken away and comes back as a new device).  It
// answers the Plug and Play queries of its children (capabilities with the
// device's power map, the USB bus interface with IsDeviceHighSpeed) and
// passes their device power states on to the device (suspend and resume).
#pragma once

#include "kernel/pnp.h"
#include "kernel/usbdevice.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kernel {

class UsbBus {
public:
    explicit UsbBus(Machine& machine);
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    PnpManager& pnp() { return pnp_; }

    // Plugs a device into a new port and has the driver bound to it; the
    // port number (1 and up), and the driver's status in `status`.
    int plug(std::shared_ptr<UsbDevice> device, DRIVER_OBJECT* driver, NTSTATUS* status = nullptr);
    // Pulls the device out: every transfer fails, the driver gets the
    // surprise removal, and the removal once no handle is open.  False for
    // an empty port.
    bool unplug(int port);
    // Cycles the port as IOCTL_INTERNAL_USB_CYCLE_PORT does: the device goes
    // and comes back (reset, unless it restarted by itself) as a new device
    // on the same port.
    bool cycle(int port, bool reset = true);

    std::shared_ptr<UsbDevice> device(int port) const;
    DEVICE_OBJECT* physicalDevice(int port) const;
    std::vector<int> ports() const;

    struct Port;
    struct Pdo;

private:
    friend struct Port;
    static DRIVER_DISPATCH dispatchPnp;
    static DRIVER_DISPATCH dispatchPower;
    static DRIVER_DISPATCH dispatchInternal;
    static DRIVER_DISPATCH dispatchOther;
    // Creates the physical device for the port's device and binds the
    // driver, again after a port reset when a stalled request failed it.
    NTSTATUS enumerate(Port& port);
    NTSTATUS enumerateOnce(Port& port);
    void goneAway(Port& port);
    std::shared_ptr<Port> portShared(int number) const;

    Machine& machine_;
    PnpManager pnp_;
    DRIVER_OBJECT driver_{};
    mutable std::mutex lock_;
    std::map<int, std::shared_ptr<Port>> ports_;
    int nextPort_ = 1;
};

}  // namespace kernel
