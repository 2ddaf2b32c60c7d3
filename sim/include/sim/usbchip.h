// The simulated chip's USB side: a USB device as the Bluetooth dongle of the
// chip family presents itself, plugged into the USB bus of the kernel
// stand-in.
//
// Descriptors: the device (class 0xE0/0x01/0x01; in firmware-upgrade mode
// 0xFE/0x01/0x00), and a configuration of more than 521 bytes: interface 0
// (HCI events on interrupt IN 0x81, ACL data on bulk IN 0x82 and bulk OUT
// 0x02), interface 1 with alternate settings 0 to 5 (isochronous IN 0x83 and
// OUT 0x03, packet sizes 0, 9, 17, 25, 33, 49 at full speed and 0, 11, 19,
// 27, 35, 51 at high speed), interface 2 with alternate settings 0 to 5
// (interrupt IN 0x84 and OUT 0x04, the alternate ACL pipes, and
// isochronous IN 0x85 and OUT 0x05), with class-specific descriptors
// between the endpoints.  In firmware-upgrade mode one interface, the DFU
// interface, without endpoints.
//
// HCI commands arrive as class device requests on endpoint 0 and are
// answered on the interrupt pipe: vendor commands carry the chip's other
// channels (VXCMD, VM, debug text; see ChipAnswers), answered in vendor
// events; an HCI reset is completed.  ACL data and SCO packets come back as
// they went (loop-back).  The vendor request 0 with value 1 (the close-time
// request of the dongle driver) is counted.  A VXCMD reset restarts the chip,
// which leaves the bus and comes back.  Class interface requests are the
// requests of the firmware upgrade protocol (hostlink/dfuprotocol.h), which
// the chip's upgrade side answers (sim/dfuresponder.h): a detach followed by
// a reset brings the chip back in firmware-upgrade mode; a reset after
// manifestation brings it back as an application on its new firmware, as
// does any other reset once its flash holds a firmware that passes its
// checks.  With a chatter, the chip
// plays it in vendor events from the time the host configures it, as a
// running application sends debug text and VM messages unasked; it holds
// the rest back while a few units wait for the host.
//
// Timing is that of the bus: 1 ms frames; at full speed 16 bytes of events
// per frame, 19 packets of 64 bytes of bulk data per frame each way, one
// isochronous packet per frame per endpoint (8 at high speed).  A transfer
// that cannot move (nothing to read, no room for what is written) waits,
// as the device answers NAK; nothing is lost.
//
// Faults: a halted endpoint (stall; endpoint 0: the next request stalls),
// failing transfers (data errors, a device that does not respond), answers
// that come late, a restart.
#pragma once

#include "sim/chatter.h"
#include "sim/chip.h"
#include "sim/chiplink.h"
#include "sim/dfuresponder.h"

#include "kernel/usbdevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ChipAnswers;
class HciTunnel;

// Told of every byte the chip moves on the bus (for tests; it must not call
// the chip).
class UsbChipTap {
public:
    enum Path { Commands, Events, AclOut, AclIn, ScoOut, ScoIn };
    virtual ~UsbChipTap() = default;
    // One transfer's bytes (for SCO: one packet's).
    virtual void moved(Path path, const uint8_t* bytes, size_t count) = 0;
};

struct UsbChipOptions {
    std::string serial = "SIM0";
    bool highSpeed = false;
    bool upgradeMode = false;
    std::array<kernel::DEVICE_POWER_STATE, kernel::PowerSystemMaximum> powerMap{
        kernel::PowerDeviceUnspecified, kernel::PowerDeviceD0, kernel::PowerDeviceD2, kernel::PowerDeviceD2,
        kernel::PowerDeviceD3,          kernel::PowerDeviceD3, kernel::PowerDeviceD3};
    // Played from its beginning each time the host configures the chip;
    // none: the chip speaks only when spoken to.
    std::optional<Chatter> chatter;
    DfuFaults dfuFaults;
};

class UsbChip : public kernel::UsbDevice, public std::enable_shared_from_this<UsbChip> {
public:
    static constexpr uint16_t kVendorId = 0x5A4B;
    static constexpr uint16_t kProductId = 0x0001;
    static constexpr uint16_t kUpgradeProductId = 0x0002;
    static constexpr uint8_t kEventsIn = 0x81, kAclIn = 0x82, kAclOut = 0x02;
    static constexpr uint8_t kScoIn = 0x83, kScoOut = 0x03;
    static constexpr uint8_t kAltAclIn = 0x84, kAltAclOut = 0x04;
    static constexpr uint8_t kHighSpeedScoIn = 0x85, kHighSpeedScoOut = 0x05;
    // What the chip holds for the host before it stops taking more.
    static constexpr size_t kAclRoom = 64 * 1024;
    static constexpr size_t kScoRoom = 4096;  // packets

    UsbChip(Chip& chip, UsbChipOptions options = {});
    ~UsbChip() override;

    // kernel::UsbDevice
    void attach(kernel::UsbPort* port) override;
    bool highSpeed() const override { return options_.highSpeed; }
    std::string instanceId() const override;
    std::array<kernel::DEVICE_POWER_STATE, kernel::PowerSystemMaximum> powerMap() const override {
        return options_.powerMap;
    }
    void submit(kernel::UsbTransfer& transfer) override;
    void cancel(uint64_t id) override;
    void abortEndpoint(uint8_t endpoint) override;
    void suspend(bool suspended) override;
    void resetPort() override;

    // Faults.  The endpoint halts until the host clears it (endpoint 0: the
    // next request stalls).
    void stall(uint8_t endpoint);
    // The next `count` transfers on the endpoint fail with the status
    // (nothing moves: IN data stay in the chip, OUT data do not arrive).
    void failNext(uint8_t endpoint, unsigned count, kernel::USBD_STATUS status = kernel::USBD_STATUS_CRC);
    // Answers to HCI commands come this much later.
    void setAnswerDelay(std::chrono::nanoseconds delay);
    // The chip restarts: it leaves the bus and comes back.
    void restart();

    // An event the chip sends by itself.
    void sendEvent(const std::vector<uint8_t>& event);

    void setTap(UsbChipTap* tap);
    // Programs an upgrade file into the chip's flash as the factory would;
    // false (with `error`) when it does not fit.
    bool programFirmware(const std::vector<uint8_t>& file, std::string& error);
    // The firmware the flash holds, as a file; false when it is corrupt.
    bool storedFirmware(std::vector<uint8_t>& file) const;

    bool upgradeMode() const;
    bool suspended() const;
    bool attached() const;
    // How often the close-time vendor request came.
    unsigned closeRequests() const;
    unsigned alternateSetting(unsigned interface) const;
    size_t pendingTransfers() const;
    // Transfers waiting on one endpoint.
    size_t pending(uint8_t endpoint) const;
    // What the host asked of an endpoint so far.
    struct EndpointStats {
        unsigned transfers = 0;
        unsigned packets = 0;
        std::vector<uint32_t> lastPacketLengths;  // of the last isochronous transfer
    };
    EndpointStats stats(uint8_t endpoint) const;
    // The last request on endpoint 0 and the data it carried to the chip.
    kernel::UsbSetupPacket lastRequest() const;

    std::vector<uint8_t> deviceDescriptor() const;
    std::vector<uint8_t> configurationDescriptor() const;

private:
    struct Endpoint {
        std::deque<kernel::UsbTransfer*> queue;
        bool halted = false;
        unsigned failures = 0;
        kernel::USBD_STATUS failure = 0;
        size_t nextPacket = 0;  // isochronous: the head transfer's next packet
    };
    using Done = std::vector<kernel::UsbTransfer*>;

    // A tick at the next frame, or at `at` when that is later (lock held).
    void scheduleTick();
    void scheduleTickAt(std::chrono::nanoseconds at);
    void tick();
    // Gives the chatter's due units to the event queue; when it next has
    // something to do, if it does (lock held).
    std::optional<std::chrono::nanoseconds> playChatter();
    // One frame of an endpoint's traffic (lock held); finished transfers go to `done`.
    void runEndpoint(uint8_t address, Endpoint& endpoint, Done& done);
    void runControl(kernel::UsbTransfer& transfer, Done& done);
    bool standardRequest(kernel::UsbTransfer& transfer, Done& done);
    // Ends the transfers of an endpoint (its pipe went with a new
    // configuration or setting; lock held).
    void dropTransfers(uint8_t endpoint, Done& done);
    void hciCommand(const uint8_t* bytes, size_t length);
    void queueReplies(const std::vector<ChipUnit>& units);
    void enqueue(const std::vector<ChipUnit>& packets);  // lock held
    void resetState();  // lock held
    // The mode the chip comes back in after a reset (lock held).
    void chooseModeAfterReset();
    // A class request to an interface: one request of the upgrade protocol.
    // Device-to-host: `data` receives the answer; host-to-device: it holds
    // what came.  False stalls the request.
    bool upgradeRequest(const kernel::UsbSetupPacket& setup, std::vector<uint8_t>& data);
    void finish(Done& done);
    kernel::USBD_STATUS checkEndpoint(Endpoint& endpoint);
    bool knownEndpoint(uint8_t address) const;
    size_t packetSize(uint8_t address) const;

    Chip& chip_;
    UsbChipOptions options_;
    std::unique_ptr<ChipAnswers> answers_;
    std::unique_ptr<HciTunnel> tunnel_;

    mutable std::mutex lock_;
    kernel::UsbPort* port_ = nullptr;  // while plugged in
    kernel::UsbPort* lastPort_ = nullptr;  // what transfers complete through
    std::atomic<bool> upgradeMode_;
    bool suspended_ = false;
    // The time of the tick to come, and the number that tells it from the
    // ones it replaced.
    std::optional<std::chrono::nanoseconds> tickAt_;
    uint64_t tickNumber_ = 0;
    uint64_t generation_ = 0;
    uint8_t configuration_ = 0;
    std::array<uint8_t, 3> alternate_{};
    unsigned controlStalls_ = 0;
    unsigned controlFailures_ = 0;
    kernel::USBD_STATUS controlFailure_ = 0;
    std::deque<kernel::UsbTransfer*> control_;
    std::map<uint8_t, Endpoint> endpoints_;
    std::deque<std::vector<uint8_t>> events_;
    size_t eventOffset_ = 0;
    std::deque<std::vector<uint8_t>> acl_;
    size_t aclOffset_ = 0;
    size_t aclBytes_ = 0;
    std::deque<std::vector<uint8_t>> sco_;
    std::chrono::nanoseconds answerDelay_{0};
    unsigned closeRequests_ = 0;
    UsbChipTap* tap_ = nullptr;
    // The upgrade side, under a lock of its own: its requests run without
    // the chip's lock, as requests on endpoint 0 do.
    mutable std::mutex upgradeLock_;
    DfuResponder upgrade_;
    std::map<uint8_t, EndpointStats> stats_;
    kernel::UsbSetupPacket lastRequest_{};
};

}  // namespace sim
