/*
 * Runs the two drivers inside a kernel::Machine with a UsbBus and hands users HostedDevice handles
 * on the devices they expose. Construction builds the machine (on the system clock or a
 * TestClock), then the bus on it, then load() calls each DriverEntry once. plugChip and plugDevice
 * give devices to the bus bound to one of the two DRIVER_OBJECTs; plugChip also records the chip
 * and its model by port in plugged_, under lock_. open goes through the bus's PnP manager to a
 * UserHandle, clean reports what the machine still has allocated, and the destructor undoes
 * everything in reverse order.
 */
#include "zykvx/host.h"

#include "zykvx/driver.h"

#include "btwusb/driver.h"

#include "kernel/registry.h"
#include "kernel/userhandle.h"

namespace zykvx {

namespace {

// A handle on a device of a host in this process.
class HostedDevice : public usbio::Device {
public:
    // The machine is held by reference and must outlive the handle, which is why the host's
    // handles have to be closed before the host goes.
    HostedDevice(kernel::Machine& machine, std::unique_ptr<kernel::UserHandle> handle)
        : machine_(machine), handle_(std::move(handle)) {}
    ~HostedDevice() override { close(); }

    // Reads, writes and controls pass straight to the UserHandle; only the completion is rewrapped
    // by report.
    usbio::RequestId read(void* buffer, uint32_t length, usbio::Completion done) override {
        return handle_->read(buffer, length, report(std::move(done)));
    }
    usbio::RequestId write(const void* bytes, uint32_t length, usbio::Completion done) override {
        return handle_->write(bytes, length, report(std::move(done)));
    }
    usbio::RequestId deviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                     uint32_t outputLength, usbio::Completion done) override {
        return handle_->control(code, input, inputLength, output, outputLength, report(std::move(done)));
    }
    bool cancel(usbio::RequestId id) override { return handle_->cancel(id); }
    void close() override { handle_->close(); }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) override {
        // A negative timeout leaves the deadline empty, so the wait has no limit; otherwise the
        // deadline is in the machine's own time, so on a manual host a 500 ms timeout at 10 s
        // simulated means 10.5 s simulated, not real time.
        std::optional<std::chrono::nanoseconds> deadline;
        if (timeout.count() >= 0)
            deadline = machine_.now() + timeout;
        // The wait runs inside a Machine::Scope, as load and the destructor do around their calls
        // into the machine.
        kernel::Machine::Scope scope(machine_);
        return machine_.wait(condition, deadline);
    }

private:
    // Packs status, information and pended into one usbio::Result; an empty completion makes the
    // callback do nothing, so a request may be posted with no completion at all.
    static kernel::UserHandle::Done report(usbio::Completion done) {
        return [done = std::move(done)](usbio::NTSTATUS status, kernel::ULONG information, bool pended) {
            if (done)
                done(usbio::Result{status, information, pended});
        };
    }

    kernel::Machine& machine_;
    std::unique_ptr<kernel::UserHandle> handle_;
};

// An empty path picks the registry's default file for zykvx; any other path is used as given.
std::filesystem::path registryFileOr(std::filesystem::path file) {
    return file.empty() ? kernel::Registry::defaultFile("zykvx") : file;
}

}  // namespace

// machine_ is declared before bus_, so it is built first and the bus can take *machine_; load()
// then needs both.
DeviceHost::DeviceHost(std::filesystem::path registryFile)
    : machine_(std::make_unique<kernel::Machine>(platform::systemClock(), registryFileOr(std::move(registryFile)))),
      bus_(std::make_unique<kernel::UsbBus>(*machine_)) {
    load();
}

DeviceHost::DeviceHost(platform::TestClock& clock, std::filesystem::path registryFile)
    : machine_(std::make_unique<kernel::Machine>(clock, registryFileOr(std::move(registryFile)))),
      bus_(std::make_unique<kernel::UsbBus>(*machine_)) {
    load();
}

// Each DRIVER_OBJECT's DriverExtension points at its own Extension member before its entry runs;
// the statuses DriverEntry returns are kept for driverStatus, and a failed entry does not stop the
// host from being built.
void DeviceHost::load() {
    kernel::Machine::Scope scope(*machine_);
    for (auto* driver : {&zykvxDriver_, &btwusbDriver_})
        driver->DriverExtension = &driver->Extension;
    zykvxDriver_.Name = "zykvx";
    btwusbDriver_.Name = "btwusb";
    kernel::UNICODE_STRING path;
    kernel::RtlInitUnicodeString(&path, kRegistryPath);
    zykvxStatus_ = DriverEntry(&zykvxDriver_, &path);
    kernel::RtlInitUnicodeString(&path, btwusb::kRegistryPath);
    btwusbStatus_ = btwusb::DriverEntry(&btwusbDriver_, &path);
}

// Unplugging first lets the drivers see their devices removed while still loaded; a manual machine
// then runs what is ready and a threaded one is flushed, so work queued by the removals finishes
// before DriverUnload, which runs only for a driver that set it. The bus goes before the machine
// it was built on.
DeviceHost::~DeviceHost() {
    for (int port : bus_->ports())
        unplug(port);
    kernel::Machine::Scope scope(*machine_);
    if (machine_->mode() == kernel::Machine::Mode::Manual)
        machine_->runReady();
    else
        machine_->flush();
    for (auto* driver : {&zykvxDriver_, &btwusbDriver_})
        if (driver->DriverUnload)
            driver->DriverUnload(driver);
    bus_.reset();
    machine_.reset();
}

// Any value other than Zykvx reads the btwusb status.
usbio::NTSTATUS DeviceHost::driverStatus(Driver driver) const {
    return driver == Driver::Zykvx ? zykvxStatus_ : btwusbStatus_;
}

int DeviceHost::plugChip(const sim::UsbChipOptions& options, Driver driver, usbio::NTSTATUS* status) {
    // The chip model lives as long as its USB side.
    auto model = std::make_shared<sim::Chip>();
    // The serial is replaced only when it equals the default UsbChipOptions serial, but chipsMade_
    // counts every call: plug a default chip (SIM0), one with its own serial, then a default one,
    // and the last is SIM2.
    sim::UsbChipOptions chosen = options;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (chosen.serial == sim::UsbChipOptions{}.serial)
            chosen.serial = "SIM" + std::to_string(chipsMade_);
        ++chipsMade_;
    }
    std::shared_ptr<sim::UsbChip> chip(new sim::UsbChip(*model, chosen), [model](sim::UsbChip* c) { delete c; });
    // bus_->plug runs without lock_ held, and the record is added only after it returns, so
    // chip(port) finds nothing while the plug is in progress.
    const int port = bus_->plug(chip, driver == Driver::Zykvx ? &zykvxDriver_ : &btwusbDriver_, status);
    std::lock_guard<std::mutex> guard(lock_);
    plugged_[port] = Plugged{model.get(), chip};
    return port;
}

// Devices plugged here get no plugged_ entry, so chip and chipModel return null for their ports.
int DeviceHost::plugDevice(std::shared_ptr<kernel::UsbDevice> device, Driver driver, usbio::NTSTATUS* status) {
    return bus_->plug(std::move(device), driver == Driver::Zykvx ? &zykvxDriver_ : &btwusbDriver_, status);
}

bool DeviceHost::unplug(int port) {
    // The record is erased whatever the bus reports.
    const bool done = bus_->unplug(port);
    std::lock_guard<std::mutex> guard(lock_);
    plugged_.erase(port);
    return done;
}

std::shared_ptr<sim::UsbChip> DeviceHost::chip(int port) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = plugged_.find(port);
    return it == plugged_.end() ? nullptr : it->second.chip;
}

// The raw model pointer stays valid only while some shared_ptr to its chip is held, such as one
// returned by chip().
sim::Chip* DeviceHost::chipModel(int port) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = plugged_.find(port);
    return it == plugged_.end() ? nullptr : it->second.model;
}

std::vector<std::string> DeviceHost::names() { return machine_->names().userNames(); }

// On failure null is returned and the status UserHandle::open set is left for the caller.
std::unique_ptr<usbio::Device> DeviceHost::open(const std::string& name, usbio::NTSTATUS& status) {
    auto handle = kernel::UserHandle::open(*machine_, &bus_->pnp(), name, status);
    if (!handle)
        return nullptr;
    return std::make_unique<HostedDevice>(*machine_, std::move(handle));
}

// Zero counts add nothing, so an empty text means clean; two outstanding "HCId" blocks and one
// live device object give "left behind: HCId x2 device objects x1".
bool DeviceHost::clean(std::string* report) {
    std::string text;
    for (const auto& entry : machine_->pool().outstanding())
        text += " " + entry.first + " x" + std::to_string(entry.second);
    if (int devices = machine_->liveDevices().load())
        text += " device objects x" + std::to_string(devices);
    if (int items = machine_->liveWorkItems().load())
        text += " work items x" + std::to_string(items);
    if (report)
        *report = text.empty() ? "clean" : "left behind:" + text;
    return text.empty();
}

}  // namespace zykvx
