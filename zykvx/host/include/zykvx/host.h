// The driver host: a machine of the kernel stand-in with its USB bus, the
// dongle driver zykvx and the stand-in of the other vendor's driver btwusb
// loaded, and devices plugged into the bus (simulated chips, or real ones
// through libusb).  Users open its devices through the client API: the
// daemon zykvxd serves a threaded host over sockets, and a host in a test or
// benchmark installs itself as the client API's provider.
#pragma once

#include "kernel/machine.h"
#include "kernel/usbbus.h"

#include "sim/chip.h"
#include "sim/usbchip.h"

#include "usbio/device.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zykvx {

class DeviceHost : public usbio::Provider {
public:
    enum class Driver { Zykvx, Btwusb };

    // A threaded host on the real clock, with the registry values of
    // `registryFile` (zykvx.ini in the user's configuration by default).
    explicit DeviceHost(std::filesystem::path registryFile = {});
    // A manual host in the simulated time of `clock`.
    explicit DeviceHost(platform::TestClock& clock, std::filesystem::path registryFile = {});
    // Unplugs what is still plugged and unloads the drivers.  Handles opened
    // on its devices must be closed first.
    ~DeviceHost() override;
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;

    kernel::Machine& machine() { return *machine_; }
    kernel::UsbBus& bus() { return *bus_; }
    // What the drivers' entries returned.
    usbio::NTSTATUS driverStatus(Driver driver) const;

    // Plugs a new simulated chip (a chip model of its own behind its USB
    // side) bound to the driver; its port.
    int plugChip(const sim::UsbChipOptions& options = {}, Driver driver = Driver::Zykvx,
                 usbio::NTSTATUS* status = nullptr);
    // Plugs a device (a real one) bound to the driver; its port.
    int plugDevice(std::shared_ptr<kernel::UsbDevice> device, Driver driver, usbio::NTSTATUS* status = nullptr);
    bool unplug(int port);
    std::shared_ptr<sim::UsbChip> chip(int port) const;
    sim::Chip* chipModel(int port) const;
    std::vector<int> ports() const { return bus_->ports(); }

    // usbio::Provider: the names users open now ("zyk0", "zykDFU0",
    // "btwusb-0", "\\?\USB#...").
    std::vector<std::string> names() override;
    std::unique_ptr<usbio::Device> open(const std::string& name, usbio::NTSTATUS& status) override;

    // Whether everything the drivers allocated is back (pool blocks, device
    // objects, work items), with a line on what is not.
    bool clean(std::string* report = nullptr);

private:
    void load();

    std::unique_ptr<kernel::Machine> machine_;
    std::unique_ptr<kernel::UsbBus> bus_;
    kernel::DRIVER_OBJECT zykvxDriver_{};
    kernel::DRIVER_OBJECT btwusbDriver_{};
    usbio::NTSTATUS zykvxStatus_ = 0;
    usbio::NTSTATUS btwusbStatus_ = 0;
    mutable std::mutex lock_;
    struct Plugged {
        sim::Chip* model;  // owned with the chip
        std::shared_ptr<sim::UsbChip> chip;
    };
    std::map<int, Plugged> plugged_;
    int chipsMade_ = 0;
};

}  // namespace zykvx
