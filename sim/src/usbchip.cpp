/*
 * Simulates a USB HCI controller for a host driver under test. It answers descriptor and other
 * endpoint-0 requests, and runs bulk, interrupt and isochronous transfers frame by frame. In
 * upgrade mode it shows another product id and passes interface class requests to the upgrade
 * side. Host calls (submit, cancel, abortEndpoint, attach) queue or complete UsbTransfer objects
 * under lock_. A tick scheduled on the port's clock at 1 ms frame starts drains the queues:
 * control transfers first without the lock, then each endpoint queue under it. HCI commands go to
 * ChipAnswers, whose replies fill events_ and acl_ for the IN endpoints, and ACL and SCO OUT data
 * are echoed back into acl_ and sco_. Completions go out only through finish, after lock_ is
 * released.
 */
#include "sim/usbchip.h"

#include "sim/chipanswers.h"

#include "hcitunnel.h"

#include "hostlink/dfuprotocol.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace kernel;

namespace {

// Length of one bus frame; every tick is rounded up to a multiple of it, so ticks land on frame
// starts.
constexpr auto kFrame = std::chrono::milliseconds(1);
// Max packet size of endpoint 0, written into the device descriptor.
constexpr uint8_t kMaxPacket0 = 64;
// Max packet size of the events interrupt endpoint and also the number of event bytes runEndpoint
// moves per frame, so a 20-byte event takes two frames (16, then 4).
constexpr uint16_t kEventPacket = 16;
// Isochronous max packet sizes for alternate settings 0 to 5 at full speed, indexed by setting;
// setting 0 reserves no bandwidth, so SCO OUT packets carry no bytes until the host picks a higher
// setting.
constexpr std::array<uint16_t, 6> kFullSpeedSco{0, 9, 17, 25, 33, 49};
// The same table, used when options_.highSpeed is set.
constexpr std::array<uint16_t, 6> kHighSpeedSco{0, 11, 19, 27, 35, 51};
// Descriptor type written by classSpecific after each isochronous endpoint.
constexpr uint8_t kClassSpecificEndpoint = 0x25;

// Appends little-endian, as USB descriptors require: 0x0200 becomes 0x00, 0x02.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Appends a 9-byte standard interface descriptor with no string index.
void interfaceDescriptor(std::vector<uint8_t>& out, uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls,
                         uint8_t subclass, uint8_t protocol) {
    out.insert(out.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, cls, subclass, protocol, 0});
}

// Appends a 7-byte standard endpoint descriptor with maxPacket in little-endian.
void endpointDescriptor(std::vector<uint8_t>& out, uint8_t address, uint8_t attributes, uint16_t maxPacket,
                        uint8_t interval) {
    out.insert(out.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes});
    put16(out, maxPacket);
    out.push_back(interval);
}

// A class-specific descriptor after an isochronous endpoint (as audio
// endpoints carry them): the reason a reader must walk descriptors by their
// lengths.
void classSpecific(std::vector<uint8_t>& out, uint8_t setting) {
    // Seven bytes, with the alternate setting number in the fifth, so the descriptors of each
    // setting differ.
    out.insert(out.end(), {7, kClassSpecificEndpoint, 0x01, 0x00, setting, 0x00, 0x00});
}

}  // namespace

UsbChip::UsbChip(Chip& chip, UsbChipOptions options)
    : chip_(chip),
      options_(std::move(options)),
      answers_(std::make_unique<ChipAnswers>(chip)),
      tunnel_(std::make_unique<HciTunnel>()),
      upgradeMode_(options_.upgradeMode),
      upgrade_(chip, options_.dfuFaults) {
    // Starting in upgrade mode also puts the upgrade side into upgrade mode, so its state and the
    // product id it advertises agree from the first enumeration.
    if (options_.upgradeMode)
        upgrade_.enterUpgradeMode();
}

UsbChip::~UsbChip() = default;

// Builds a Windows-style device instance path: vendor and product id as four uppercase hex digits
// each, then the serial. The product id follows upgrade mode, so the host sees the upgrade device
// as a different device.
std::string UsbChip::instanceId() const {
    char text[64];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\", kVendorId,
                  upgradeMode() ? kUpgradeProductId : kProductId);
    return text + options_.serial;
}

// Builds the 18-byte standard device descriptor; only the class triple and the product id depend
// on upgrade mode.
std::vector<uint8_t> UsbChip::deviceDescriptor() const {
    const bool upgrade = upgradeMode();
    std::vector<uint8_t> d{18, USB_DEVICE_DESCRIPTOR_TYPE};
    // bcdUSB 2.00.
    put16(d, 0x0200);
    if (upgrade)
        d.insert(d.end(), {0xFE, 0x01, 0x00});
    else
        d.insert(d.end(), {0xE0, 0x01, 0x01});
    d.push_back(kMaxPacket0);
    put16(d, kVendorId);
    put16(d, upgrade ? kUpgradeProductId : kProductId);
    // Device release 1.00.
    put16(d, 0x0100);
    // String indexes 1, 2 and 3 for manufacturer, product and serial, matching the texts
    // standardRequest serves, then one configuration.
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

// Builds the whole configuration, with interfaces, endpoints and class-specific descriptors, so
// GET_DESCRIPTOR can return any prefix of it.
std::vector<uint8_t> UsbChip::configurationDescriptor() const {
    // Header: the total length is patched at the end and byte 4 (interface count) is set per mode;
    // configuration value 1, bus powered, drawing up to 50 units of 2 mA.
    std::vector<uint8_t> c{9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 0, 1, 0, 0x80, 50};
    if (upgradeMode()) {
        c[4] = 1;
        interfaceDescriptor(c, 0, 0, 0, 0xFE, 0x01, 0x02);
        // The DFU functional descriptor: download and upload, 1023-byte blocks.
        c.insert(c.end(), {9, 0x21, 0x0B, 0xFF, 0x00, 0xFF, 0x03, 0x10, 0x01});
    } else {
        const bool fast = options_.highSpeed;
        const auto& sizes = fast ? kHighSpeedSco : kFullSpeedSco;
        // Three interfaces: 0 holds the events and ACL endpoints, while 1 and 2 each have six
        // alternate settings.
        c[4] = 3;
        interfaceDescriptor(c, 0, 0, 3, 0xE0, 0x01, 0x01);
        endpointDescriptor(c, kEventsIn, USB_ENDPOINT_TYPE_INTERRUPT, kEventPacket, 1);
        endpointDescriptor(c, kAclIn, USB_ENDPOINT_TYPE_BULK, fast ? 512 : 64, 0);
        endpointDescriptor(c, kAclOut, USB_ENDPOINT_TYPE_BULK, fast ? 512 : 64, 0);
        // Interface 1 carries the SCO isochronous pair; its settings differ only in packet size,
        // taken from the table.
        for (uint8_t setting = 0; setting < 6; ++setting) {
            interfaceDescriptor(c, 1, setting, 2, 0xE0, 0x01, 0x01);
            endpointDescriptor(c, kScoIn, USB_ENDPOINT_TYPE_ISOCHRONOUS, sizes[setting], 1);
            classSpecific(c, setting);
            endpointDescriptor(c, kScoOut, USB_ENDPOINT_TYPE_ISOCHRONOUS, sizes[setting], 1);
            classSpecific(c, setting);
        }
        // Interface 2 repeats the six settings with a second ACL interrupt pair and a second SCO
        // pair, using the same packet sizes.
        for (uint8_t setting = 0; setting < 6; ++setting) {
            interfaceDescriptor(c, 2, setting, 4, 0xFF, 0x01, 0x01);
            endpointDescriptor(c, kAltAclIn, USB_ENDPOINT_TYPE_INTERRUPT, 64, 1);
            endpointDescriptor(c, kAltAclOut, USB_ENDPOINT_TYPE_INTERRUPT, 64, 1);
            endpointDescriptor(c, kHighSpeedScoIn, USB_ENDPOINT_TYPE_ISOCHRONOUS, sizes[setting], 1);
            classSpecific(c, setting);
            endpointDescriptor(c, kHighSpeedScoOut, USB_ENDPOINT_TYPE_ISOCHRONOUS, sizes[setting], 1);
            classSpecific(c, setting);
        }
    }
    // The total needs two bytes. In normal mode it is 39 + 6*37 + 6*51 = 567, so byte 2 gets 0x37
    // and byte 3 gets 2; in upgrade mode it is 27.
    c[2] = static_cast<uint8_t>(c.size());
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    return c;
}

// --- plugging -------------------------------------------------------------------

void UsbChip::attach(UsbPort* port) {
    // Plugs into a port, or unplugs with nullptr. Each call bumps generation_, so ticks and
    // delayed answers scheduled under an earlier plugging do nothing. On unplug, every queued
    // control and endpoint transfer fails with DEVICE_GONE and is completed through lastPort_.
    // Configuration and other device state are left as they were.
    Done gone;
    {
        std::lock_guard<std::mutex> guard(lock_);
        port_ = port;
        if (port)
            lastPort_ = port;
        ++generation_;
        // A pending tick time belongs to the old plugging; clearing it lets the next scheduleTick
        // set a fresh one.
        tickAt_.reset();
        if (!port) {
            for (UsbTransfer* t : control_)
                gone.push_back(t);
            control_.clear();
            for (auto& entry : endpoints_) {
                for (UsbTransfer* t : entry.second.queue)
                    gone.push_back(t);
                entry.second.queue.clear();
                // Partly sent isochronous transfers are gone, so the packet cursor starts over.
                entry.second.nextPacket = 0;
            }
            for (UsbTransfer* t : gone) {
                t->status = USBD_STATUS_DEVICE_GONE;
                t->actual = 0;
            }
        }
    }
    finish(gone);
}

// Returns the chip to its power-on state; the caller holds lock_. It leaves the chip unconfigured,
// with no alternate settings, injected faults or halts, and no buffered event, ACL or SCO data.
// Queued transfers stay queued.
void UsbChip::resetState() {
    configuration_ = 0;
    alternate_ = {};
    controlStalls_ = controlFailures_ = 0;
    for (auto& entry : endpoints_) {
        entry.second.halted = false;
        entry.second.failures = 0;
    }
    events_.clear();
    eventOffset_ = 0;
    acl_.clear();
    aclOffset_ = aclBytes_ = 0;
    sco_.clear();
    suspended_ = false;
    *tunnel_ = HciTunnel();
}

// Decides the chip's mode after a reset; the caller holds lock_, and upgradeLock_ is taken inside
// it. In normal mode the chip switches to upgrade mode once the upgrade side is in kDfuIdle or a
// higher state. In upgrade mode it stays there unless the upgrade waits for a reset after
// manifestation or firmware is already stored. Whenever the result is normal mode, the upgrade
// side is reset.
void UsbChip::chooseModeAfterReset() {
    std::lock_guard<std::mutex> guard(upgradeLock_);
    const uint8_t state = upgrade_.state();
    bool upgrade;
    if (!upgradeMode_) {
        // A detach asked for upgrade mode at the next reset.
        upgrade = state >= hostlink::dfu::kDfuIdle;
    } else {
        std::vector<uint8_t> firmware;
        upgrade = state != hostlink::dfu::kManifestWaitReset && !upgrade_.storedFirmware(firmware);
    }
    if (!upgrade)
        upgrade_.reset();
    upgradeMode_ = upgrade;
}

// A bus reset: state is cleared and the mode chosen, but unlike restart the port is not asked to
// reconnect.
void UsbChip::resetPort() {
    std::lock_guard<std::mutex> guard(lock_);
    resetState();
    chooseModeAfterReset();
}

// A restart started by the chip: port_ is read under lock_, and reconnect is called after the lock
// is released.
void UsbChip::restart() {
    UsbPort* port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        resetState();
        chooseModeAfterReset();
        port = port_;
    }
    if (port)
        port->reconnect();
}

// --- transfers ---------------------------------------------------------------------

bool UsbChip::knownEndpoint(uint8_t address) const {
    // Endpoints exist only outside upgrade mode and only once a configuration is set; submit
    // stalls any transfer to any other address.
    if (upgradeMode_)
        return false;
    switch (address) {
    case kEventsIn:
    case kAclIn:
    case kAclOut: return configuration_ != 0;
    case kScoIn:
    case kScoOut: return configuration_ != 0;
    case kAltAclIn:
    case kAltAclOut:
    case kHighSpeedScoIn:
    case kHighSpeedScoOut: return configuration_ != 0;
    default: return false;
    }
}

// Isochronous packet size for the current alternate setting of the endpoint's interface: alternate
// 3 on interface 1 at full speed gives 25 bytes. Non-isochronous addresses give 0.
size_t UsbChip::packetSize(uint8_t address) const {
    const auto& sizes = options_.highSpeed ? kHighSpeedSco : kFullSpeedSco;
    switch (address) {
    case kScoIn:
    case kScoOut: return sizes[alternate_[1]];
    case kHighSpeedScoIn:
    case kHighSpeedScoOut: return sizes[alternate_[2]];
    default: return 0;
    }
}

// Counts every transfer in stats_, keyed 0 for control transfers, and keeps the packet lengths of
// the last isochronous one. A transfer is refused with DEVICE_GONE while unplugged, or with STALL
// when its endpoint does not exist, and is completed at once. Others wait in a queue for the next
// tick. Control transfers are queued whatever their endpoint number or mode.
void UsbChip::submit(UsbTransfer& transfer) {
    Done refused;
    {
        std::lock_guard<std::mutex> guard(lock_);
        EndpointStats& stats = stats_[transfer.type == UsbTransfer::Control ? 0 : transfer.endpoint];
        ++stats.transfers;
        stats.packets += static_cast<unsigned>(transfer.packets.size());
        if (transfer.type == UsbTransfer::Isochronous) {
            stats.lastPacketLengths.clear();
            for (const UsbIsoPacket& packet : transfer.packets)
                stats.lastPacketLengths.push_back(packet.length);
        }
        if (transfer.type == UsbTransfer::Control)
            lastRequest_ = transfer.setup;
        if (!port_) {
            transfer.status = USBD_STATUS_DEVICE_GONE;
            refused.push_back(&transfer);
        } else if (transfer.type == UsbTransfer::Control) {
            control_.push_back(&transfer);
            scheduleTick();
        } else if (!knownEndpoint(transfer.endpoint)) {
            transfer.status = USBD_STATUS_STALL_PID;
            refused.push_back(&transfer);
        } else {
            // runEndpoint uses actual as the running byte count, and a zero there marks a fresh
            // transfer for the fault checks, so it must start at 0.
            transfer.actual = 0;
            endpoints_[transfer.endpoint].queue.push_back(&transfer);
            scheduleTick();
        }
    }
    finish(refused);
}

// Cancels the first queued transfer with this id, searching control_ first. A control transfer
// that a running tick has already taken is no longer in control_ and is not found.
void UsbChip::cancel(uint64_t id) {
    Done cancelled;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto take = [&](std::deque<UsbTransfer*>& queue, Endpoint* endpoint) {
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if ((*it)->id != id)
                    continue;
                // The front transfer may already have isochronous packets processed; resetting the
                // cursor stops the next transfer from starting midway.
                if (endpoint && it == queue.begin())
                    endpoint->nextPacket = 0;
                (*it)->status = USBD_STATUS_CANCELED;
                cancelled.push_back(*it);
                queue.erase(it);
                return true;
            }
            return false;
        };
        if (!take(control_, nullptr))
            for (auto& entry : endpoints_)
                if (take(entry.second.queue, &entry.second))
                    break;
    }
    finish(cancelled);
}

// Cancels all transfers queued on one endpoint; an endpoint never used has no entry and nothing to
// cancel.
void UsbChip::abortEndpoint(uint8_t endpoint) {
    Done cancelled;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = endpoints_.find(endpoint);
        if (it == endpoints_.end())
            return;
        for (UsbTransfer* t : it->second.queue) {
            t->status = USBD_STATUS_CANCELED;
            cancelled.push_back(t);
        }
        it->second.queue.clear();
        it->second.nextPacket = 0;
    }
    finish(cancelled);
}

// While suspended, tick returns without work and without rescheduling, so resuming must schedule a
// tick to restart the cycle.
void UsbChip::suspend(bool suspended) {
    std::lock_guard<std::mutex> guard(lock_);
    suspended_ = suspended;
    if (!suspended)
        scheduleTick();
}

// Completes transfers through lastPort_, reading it under lock_ but calling complete without the
// lock, so a completion handler can submit or cancel again without relocking the mutex. If no port
// was ever attached, the list is cleared and nothing is completed.
void UsbChip::finish(Done& done) {
    UsbPort* port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        port = lastPort_;
    }
    for (UsbTransfer* t : done)
        if (port)
            port->complete(*t);
    done.clear();
}

// Asks for a tick at the next frame start; does nothing while unplugged.
void UsbChip::scheduleTick() {
    if (port_)
        scheduleTickAt(port_->clock().now());
}

// Schedules one tick at or after at, rounded up to a frame start and never within the current
// frame. At now = 2.4 ms, a request for now becomes 3 ms, and a request for 5.2 ms becomes 6 ms. A
// pending tick that is as early or earlier is kept. A later one is superseded by bumping
// tickNumber_, so its callback returns. The callback holds a weak pointer, so ticks run only if
// the chip is owned by a std::shared_ptr.
void UsbChip::scheduleTickAt(std::chrono::nanoseconds at) {
    if (!port_)
        return;
    // Ticks fall on frame starts.
    const std::chrono::nanoseconds frame = kFrame;
    at = std::max<std::chrono::nanoseconds>(at, (port_->clock().now() / frame + 1) * frame);
    // Rounds up to the frame boundary.
    at = (at + frame - std::chrono::nanoseconds(1)) / frame * frame;
    if (tickAt_ && *tickAt_ <= at)
        return;
    tickAt_ = at;
    const uint64_t number = ++tickNumber_;
    std::weak_ptr<UsbChip> self = weak_from_this();
    const uint64_t generation = generation_;
    port_->schedule(at, [self, generation, number] {
        if (auto chip = self.lock()) {
            {
                std::lock_guard<std::mutex> guard(chip->lock_);
                // A tick that a sooner one replaced, or of an earlier plugging.
                if (chip->generation_ != generation || chip->tickNumber_ != number)
                    return;
                // Cleared before tick runs, so anything tick schedules sets a new time.
                chip->tickAt_.reset();
            }
            chip->tick();
        }
    });
}

// Feeds scripted chatter into events_ while the chip is configured in normal mode; the caller
// holds lock_. Returns when the next chatter is due, or nothing when the script is finished, the
// chip is unconfigured, or the event backlog has reached its limit.
std::optional<std::chrono::nanoseconds> UsbChip::playChatter() {
    if (!options_.chatter || !configuration_ || upgradeMode_ || !port_ || options_.chatter->finished())
        return std::nullopt;
    // Chatter runs on a millisecond clock truncated to 32 bits.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(port_->clock().now());
    const uint32_t nowMs = static_cast<uint32_t>(now.count());
    // The backlog is what waits for the host in the chip: each unit is one
    // vendor event or more.
    const uint32_t due = options_.chatter->play(nowMs, events_.size(),
                                                [&](int channel, const std::vector<uint8_t>& bytes) {
                                                    for (auto& event : HciTunnel::events(channel, bytes))
                                                        events_.push_back(std::move(event));
                                                });
    if (options_.chatter->finished() || events_.size() >= Chatter::kBacklogLimit)
        return std::nullopt;  // taken events bring the next tick
    // The difference is taken as signed, so a due time already past gives a time before now, which
    // scheduleTickAt moves to the next frame.
    return now + std::chrono::milliseconds(static_cast<int32_t>(due - nowMs));
}

// A halt fails every fresh transfer with STALL until it is cleared. Otherwise each of the counted
// failures fails one transfer with the stored status. The halt wins, and counted failures are kept
// while the endpoint is halted.
USBD_STATUS UsbChip::checkEndpoint(Endpoint& endpoint) {
    if (endpoint.halted)
        return USBD_STATUS_STALL_PID;
    if (endpoint.failures) {
        --endpoint.failures;
        return endpoint.failure;
    }
    return USBD_STATUS_SUCCESS;
}

void UsbChip::tick() {
    Done done;
    std::deque<UsbTransfer*> controls;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!port_ || suspended_)
            return;
        // Taking the whole list means control transfers submitted during this tick wait for the
        // next one.
        controls.swap(control_);
    }
    // Requests on endpoint 0 take a frame each and may call back into the
    // chip's firmware; they run without the lock.
    for (UsbTransfer* t : controls) {
        runControl(*t, done);
        done.push_back(t);
    }
    bool busy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Every endpoint with an entry runs, each with its own byte budget for the frame.
        for (auto& entry : endpoints_)
            runEndpoint(entry.first, entry.second, done);
        const std::optional<std::chrono::nanoseconds> chatterDue = playChatter();
        // Ticking continues every frame while work can progress by time alone: control transfers,
        // isochronous or OUT transfers, and halted or failing endpoints whose transfers fail when
        // tried. A queued IN bulk or interrupt transfer needs a tick only once data is buffered,
        // and enqueue and sendEvent schedule one then.
        busy = !control_.empty();
        for (const auto& entry : endpoints_) {
            const Endpoint& e = entry.second;
            if (e.queue.empty())
                continue;
            const uint8_t a = entry.first;
            const bool in = a & 0x80;
            const bool iso = a == kScoIn || a == kScoOut || a == kHighSpeedScoIn || a == kHighSpeedScoOut;
            if (iso || e.halted || e.failures || !in) {
                busy = true;
            } else if (a == kEventsIn) {
                busy = busy || !events_.empty();
            } else {
                busy = busy || !acl_.empty();
            }
        }
        // With nothing to move, the next tick waits for the next chatter, if any.
        if (busy)
            scheduleTick();
        else if (chatterDue)
            scheduleTickAt(*chatterDue);
    }
    finish(done);
}

// Moves one frame's worth of data for one endpoint and completes transfers into done; the caller
// holds lock_. The budget per frame is 16 bytes for events and 64 for the second ACL pair. The
// main ACL pair gets 8 * 13 * 512 = 53248 bytes at high speed or 19 * 64 = 1216 at full speed.
// Isochronous endpoints get one packet per frame at full speed and eight at high speed.
void UsbChip::runEndpoint(uint8_t address, Endpoint& endpoint, Done& done) {
    const bool fast = options_.highSpeed;
    const bool iso = address == kScoIn || address == kScoOut || address == kHighSpeedScoIn ||
                     address == kHighSpeedScoOut;
    size_t budget = address == kEventsIn                              ? kEventPacket
                    : (address == kAltAclIn || address == kAltAclOut) ? 64
                    : fast                                            ? 8 * 13 * 512
                                                                      : 19 * 64;
    size_t isoPackets = fast ? 8 : 1;
    while (!endpoint.queue.empty()) {
        UsbTransfer& t = *endpoint.queue.front();
        // Faults are checked only when a transfer first starts, so a partly moved transfer is
        // never failed halfway.
        if (endpoint.nextPacket == 0 && t.actual == 0) {
            const USBD_STATUS status = checkEndpoint(endpoint);
            // A counted failure fails one transfer and ends this endpoint's frame.
            if (status != USBD_STATUS_SUCCESS) {
                t.status = status;
                endpoint.queue.pop_front();
                done.push_back(&t);
                // A halted endpoint fails each transfer as it is tried.
                if (!endpoint.halted)
                    return;
                continue;
            }
        }
        if (iso) {
            // Read each frame from the alternate setting in force.
            const size_t size = packetSize(address);
            while (isoPackets > 0 && endpoint.nextPacket < t.packets.size()) {
                UsbIsoPacket& packet = t.packets[endpoint.nextPacket++];
                --isoPackets;
                packet.status = USBD_STATUS_SUCCESS;
                // Each IN packet takes one stored packet from sco_, cut to the packet's length;
                // with nothing stored, the packet succeeds empty.
                if (address & 0x80) {
                    packet.actual = 0;
                    if (!sco_.empty()) {
                        const std::vector<uint8_t>& stored = sco_.front();
                        packet.actual = static_cast<uint32_t>(std::min<size_t>(stored.size(), packet.length));
                        std::memcpy(t.data + packet.offset, stored.data(), packet.actual);
                        if (tap_)
                            tap_->moved(UsbChipTap::ScoIn, t.data + packet.offset, packet.actual);
                        sco_.pop_front();
                    }
                } else {
                    // OUT packets are cut to the current packet size, so under setting 0 nothing
                    // is taken. Bytes are kept for SCO IN until kScoRoom packets wait, and later
                    // ones are dropped; both SCO pairs share sco_.
                    packet.actual = static_cast<uint32_t>(std::min<size_t>(packet.length, size));
                    if (packet.actual) {
                        if (tap_)
                            tap_->moved(UsbChipTap::ScoOut, t.data + packet.offset, packet.actual);
                        if (sco_.size() < kScoRoom)
                            sco_.emplace_back(t.data + packet.offset, t.data + packet.offset + packet.actual);
                    }
                }
                t.actual += packet.actual;
            }
            // Packets are left, so the transfer stays at the front, and nextPacket marks where the
            // next frame resumes.
            if (endpoint.nextPacket < t.packets.size())
                return;
            endpoint.nextPacket = 0;
            t.status = USBD_STATUS_SUCCESS;
            endpoint.queue.pop_front();
            done.push_back(&t);
            continue;
        }
        if (address & 0x80) {
            // Events and ACL IN read from separate buffers, each with its own offset into its
            // front unit; the second ACL IN endpoint shares acl_ with the first.
            std::deque<std::vector<uint8_t>>& source = address == kEventsIn ? events_ : acl_;
            size_t& offset = address == kEventsIn ? eventOffset_ : aclOffset_;
            if (source.empty() || budget == 0)
                return;
            const std::vector<uint8_t>& unit = source.front();
            // Bounded by what is left of the unit, the frame budget and the room in the transfer.
            // A 20-byte event into a 64-byte transfer copies 16 bytes this frame and 4 the next,
            // then completes with 20. A 100-byte ACL unit fills one 64-byte transfer and leaves 36
            // bytes for the next.
            const size_t take = std::min({unit.size() - offset, budget, static_cast<size_t>(t.length - t.actual)});
            std::memcpy(t.data + t.actual, unit.data() + offset, take);
            t.actual += static_cast<uint32_t>(take);
            offset += take;
            budget -= take;
            const bool unitEnded = offset == unit.size();
            if (unitEnded) {
                // aclBytes_ counts whole buffered units and drops only once a unit is fully read.
                if (address != kEventsIn)
                    aclBytes_ -= unit.size();
                source.pop_front();
                offset = 0;
            }
            // A transfer ends with the unit (a short packet) or when full.
            if (unitEnded || t.actual == t.length) {
                if (tap_)
                    tap_->moved(address == kEventsIn ? UsbChipTap::Events : UsbChipTap::AclIn, t.data, t.actual);
                t.status = USBD_STATUS_SUCCESS;
                endpoint.queue.pop_front();
                done.push_back(&t);
            }
            continue;
        }
        // OUT: the chip takes a transfer only when it has room to echo it.
        if (aclBytes_ + t.length > kAclRoom && !acl_.empty())
            return;
        // A long OUT transfer takes several frames: 3000 bytes at full speed move as 1216, 1216,
        // then 568.
        const size_t take = std::min(budget, static_cast<size_t>(t.length - t.actual));
        t.actual += static_cast<uint32_t>(take);
        budget -= take;
        if (t.actual < t.length)
            return;
        if (tap_)
            tap_->moved(UsbChipTap::AclOut, t.data, t.length);
        // The whole transfer becomes one ACL unit, to be read back on an IN endpoint; a
        // zero-length transfer completes without an echo.
        if (t.length) {
            acl_.emplace_back(t.data, t.data + t.length);
            aclBytes_ += t.length;
        }
        t.status = USBD_STATUS_SUCCESS;
        endpoint.queue.pop_front();
        done.push_back(&t);
        // Several OUT transfers can finish in one frame while budget is left.
        if (budget == 0)
            return;
    }
}

// --- endpoint 0 ------------------------------------------------------------------------

void UsbChip::runControl(UsbTransfer& t, Done& done) {
    // Runs one endpoint-0 request with lock_ not held on entry. Injected stalls come before
    // counted failures, and each uses up one request. The type bits (5 and 6), the recipient bits
    // (0 to 4) and the direction bit (7) of bmRequestType pick the handler, and anything unmatched
    // stalls.
    t.actual = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (controlStalls_) {
            --controlStalls_;
            t.status = USBD_STATUS_STALL_PID;
            return;
        }
        if (controlFailures_) {
            --controlFailures_;
            t.status = controlFailure_;
            return;
        }
    }
    const UsbSetupPacket& s = t.setup;
    const uint8_t type = s.bmRequestType & 0x60;
    const uint8_t recipient = s.bmRequestType & 0x1F;
    bool ok = false;
    if (type == 0x00) {
        ok = standardRequest(t, done);
    } else if (type == 0x20 && recipient == 0 && !(s.bmRequestType & 0x80) && s.bRequest == 0 && !upgradeMode()) {
        UsbChipTap* tap;
        {
            std::lock_guard<std::mutex> guard(lock_);
            tap = tap_;
        }
        if (tap)
            tap->moved(UsbChipTap::Commands, t.data, t.length);
        // Called without lock_, because it takes the lock itself and may schedule a restart.
        hciCommand(t.data, t.length);
        t.actual = t.length;
        ok = true;
    } else if (type == 0x40 && s.bRequest == 0 && s.wValue == 1 && !(s.bmRequestType & 0x80)) {
        std::lock_guard<std::mutex> guard(lock_);
        ++closeRequests_;
        ok = true;
    } else if (type == 0x20 && recipient == 1) {
        // Class requests to an interface go to the upgrade side in either mode; an IN answer is
        // cut to the transfer's buffer.
        std::vector<uint8_t> data;
        const bool in = s.bmRequestType & 0x80;
        if (!in)
            data.assign(t.data, t.data + t.length);
        ok = upgradeRequest(s, data);
        if (ok && in) {
            t.actual = static_cast<uint32_t>(std::min<size_t>(data.size(), t.length));
            std::memcpy(t.data, data.data(), t.actual);
        } else if (ok) {
            t.actual = t.length;
        }
    }
    t.status = ok ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID;
}

// Like abortEndpoint, but for callers that already hold lock_; the transfers complete when the
// caller finishes done.
void UsbChip::dropTransfers(uint8_t endpoint, Done& done) {
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end())
        return;
    for (UsbTransfer* t : it->second.queue) {
        t->status = USBD_STATUS_CANCELED;
        done.push_back(t);
    }
    it->second.queue.clear();
    it->second.nextPacket = 0;
}

// Handles standard requests with lock_ held throughout; returning false stalls the request.
bool UsbChip::standardRequest(UsbTransfer& t, Done& done) {
    const UsbSetupPacket& s = t.setup;
    std::lock_guard<std::mutex> guard(lock_);
    switch (s.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        std::vector<uint8_t> d;
        // The high byte of wValue is the descriptor type, the low byte its index.
        const uint8_t kind = static_cast<uint8_t>(s.wValue >> 8);
        if (kind == USB_DEVICE_DESCRIPTOR_TYPE) {
            d = deviceDescriptor();
        } else if (kind == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            d = configurationDescriptor();
        } else if (kind == USB_STRING_DESCRIPTOR_TYPE) {
            const uint8_t index = static_cast<uint8_t>(s.wValue);
            const std::string texts[] = {"", "Zykron Devices", "Veltrix USB", options_.serial};
            if (index == 0) {
                // Index 0 lists the supported language ids, here just one.
                d = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
            } else if (index < 4) {
                // Strings are sent UTF-16LE by widening each byte: "ab" becomes 6, 3, 'a', 0, 'b',
                // 0.
                d = {0, USB_STRING_DESCRIPTOR_TYPE};
                for (char c : texts[index])
                    put16(d, static_cast<uint8_t>(c));
                d[0] = static_cast<uint8_t>(d.size());
            } else {
                // Indexes above 3 stall.
                return false;
            }
        } else {
            return false;
        }
        // Every descriptor is cut to the requested length, so a host can read the 9-byte
        // configuration header first and then all 567 bytes.
        t.actual = static_cast<uint32_t>(std::min<size_t>(d.size(), t.length));
        std::memcpy(t.data, d.data(), t.actual);
        return true;
    }
    // Only configurations 0 and 1 exist. Either one resets every interface to setting 0, clears
    // halts and cancels the transfers queued on every endpoint seen so far. Configuring also
    // restarts chatter from now and schedules a tick to play it.
    case USB_REQUEST_SET_CONFIGURATION:
        if (s.wValue > 1)
            return false;
        configuration_ = static_cast<uint8_t>(s.wValue);
        alternate_ = {};
        for (auto& entry : endpoints_) {
            entry.second.halted = false;
            dropTransfers(entry.first, done);
        }
        if (options_.chatter && configuration_ && port_) {
            options_.chatter->restart(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(port_->clock().now()).count()));
            scheduleTick();
        }
        return true;
    case USB_REQUEST_SET_INTERFACE: {
        const unsigned interface = s.wIndex;
        const unsigned setting = s.wValue;
        const unsigned interfaces = upgradeMode_ ? 1 : 3;
        // Upgrade mode has one interface. In normal mode, interface 0 has only setting 0, while
        // interfaces 1 and 2 have settings 0 to 5.
        if (!configuration_ || interface >= interfaces || setting > (interface == 0 || upgradeMode_ ? 0u : 5u))
            return false;
        alternate_[interface] = static_cast<uint8_t>(setting);
        // A new setting cancels the queued transfers on that interface's endpoints; interface 0
        // keeps its transfers.
        if (interface == 1) {
            dropTransfers(kScoIn, done);
            dropTransfers(kScoOut, done);
        } else if (interface == 2) {
            for (uint8_t endpoint : {kAltAclIn, kAltAclOut, kHighSpeedScoIn, kHighSpeedScoOut})
                dropTransfers(endpoint, done);
        }
        return true;
    }
    case USB_REQUEST_CLEAR_FEATURE: {
        // Only ENDPOINT_HALT for an endpoint recipient is supported. wIndex names the endpoint
        // address, an endpoint not seen before gets an entry, and counted failures stay in place.
        if ((s.bmRequestType & 0x1F) != 2 || s.wValue != USB_FEATURE_ENDPOINT_STALL)
            return false;
        endpoints_[static_cast<uint8_t>(s.wIndex)].halted = false;
        scheduleTick();
        return true;
    }
    default: return false;
    }
}

// A vendor command carries a tunnelled unit, and the tunnel may yield none, in which case nothing
// is answered. Any other command becomes a unit on channel 5. The tunnel is used under lock_, but
// ChipAnswers runs without it.
void UsbChip::hciCommand(const uint8_t* bytes, size_t length) {
    std::optional<ChipUnit> unit;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (HciTunnel::isVendorCommand(bytes, static_cast<uint32_t>(length)))
            unit = tunnel_->take(bytes, static_cast<uint32_t>(length));
        else
            unit = ChipUnit{5, std::vector<uint8_t>(bytes, bytes + length)};
    }
    if (!unit)
        return;
    std::vector<ChipUnit> replies = answers_->answer(*unit);
    if (ChipAnswers::isResetCommand(*unit)) {
        // The chip restarts once it has answered; the answer is lost with it.
        std::weak_ptr<UsbChip> self = weak_from_this();
        // The restart runs 10 ms later on the port's clock through a weak pointer, and only if the
        // chip is plugged in now.
        std::lock_guard<std::mutex> guard(lock_);
        if (port_)
            port_->schedule(port_->clock().now() + std::chrono::milliseconds(10), [self] {
                if (auto chip = self.lock())
                    chip->restart();
            });
        return;
    }
    queueReplies(replies);
}

// Units on channels 5 to 7 pass through, and the others are wrapped into vendor events on channel
// 5. With an answer delay set, the whole batch is queued later and dropped if the chip was
// replugged in the meantime.
void UsbChip::queueReplies(const std::vector<ChipUnit>& units) {
    std::vector<ChipUnit> packets;
    for (const ChipUnit& unit : units) {
        if (unit.channel >= 5 && unit.channel <= 7) {
            packets.push_back(unit);
            continue;
        }
        for (auto& event : HciTunnel::events(unit.channel, unit.bytes))
            packets.push_back({5, std::move(event)});
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (answerDelay_.count() > 0 && port_) {
        std::weak_ptr<UsbChip> self = weak_from_this();
        const uint64_t generation = generation_;
        port_->schedule(port_->clock().now() + answerDelay_, [self, generation, packets] {
            auto chip = self.lock();
            if (!chip)
                return;
            std::lock_guard<std::mutex> guard(chip->lock_);
            if (chip->generation_ == generation)
                chip->enqueue(packets);
        });
        return;
    }
    enqueue(packets);
}

// The caller holds lock_. Channel 5 goes to events_, and channel 6 to acl_ with its bytes counted
// in aclBytes_; other channels are not buffered.
void UsbChip::enqueue(const std::vector<ChipUnit>& packets) {
    for (const ChipUnit& packet : packets) {
        if (packet.channel == 5) {
            events_.push_back(packet.bytes);
        } else if (packet.channel == 6) {
            acl_.push_back(packet.bytes);
            aclBytes_ += packet.bytes.size();
        }
    }
    scheduleTick();
}

// --- faults and state -----------------------------------------------------------------------

void UsbChip::stall(uint8_t endpoint) {
    // On endpoint 0, each call stalls one more control request. Other endpoints halt until
    // CLEAR_FEATURE, SET_CONFIGURATION or a reset.
    std::lock_guard<std::mutex> guard(lock_);
    if (endpoint == 0)
        ++controlStalls_;
    else
        endpoints_[endpoint].halted = true;
    scheduleTick();
}

// Replaces, rather than adds to, the count of transfers to fail with the given status; the tick
// lets queued transfers meet the failures right away.
void UsbChip::failNext(uint8_t endpoint, unsigned count, USBD_STATUS status) {
    std::lock_guard<std::mutex> guard(lock_);
    if (endpoint == 0) {
        controlFailures_ = count;
        controlFailure_ = status;
    } else {
        endpoints_[endpoint].failures = count;
        endpoints_[endpoint].failure = status;
    }
    scheduleTick();
}

// A delay of zero or less queues replies at once.
void UsbChip::setAnswerDelay(std::chrono::nanoseconds delay) {
    std::lock_guard<std::mutex> guard(lock_);
    answerDelay_ = delay;
}

// Injects a raw event for the events endpoint.
void UsbChip::sendEvent(const std::vector<uint8_t>& event) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(event);
    scheduleTick();
}

// The tap sees data as it moves; nullptr stops it.
void UsbChip::setTap(UsbChipTap* tap) {
    std::lock_guard<std::mutex> guard(lock_);
    tap_ = tap;
}

bool UsbChip::upgradeRequest(const UsbSetupPacket& setup, std::vector<uint8_t>& data) {
    // The request as the upgrade side takes it on every link: the setup
    // packet, then what came; its answer: the request, the outcome, then
    // what goes back.
    std::vector<uint8_t> unit(hostlink::dfu::kSetupBytes + data.size());
    // wValue, wIndex and wLength follow bmRequestType and bRequest, each in little-endian.
    const uint16_t fields[3] = {setup.wValue, setup.wIndex, setup.wLength};
    unit[0] = setup.bmRequestType;
    unit[1] = setup.bRequest;
    for (int i = 0; i < 3; ++i) {
        unit[2 + 2 * i] = static_cast<uint8_t>(fields[i]);
        unit[3 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    }
    std::copy(data.begin(), data.end(), unit.begin() + hostlink::dfu::kSetupBytes);
    std::optional<std::vector<uint8_t>> answer;
    {
        std::lock_guard<std::mutex> guard(upgradeLock_);
        answer = upgrade_.answer(unit);
        upgrade_.takeNote();
    }
    // A chip that does not answer, or refuses, stalls the request.
    if (!answer || answer->size() < hostlink::dfu::kAnswerBytes || (*answer)[1] != hostlink::dfu::kAccepted)
        return false;
    // On success, data holds only what follows the answer header; for an OUT request it goes
    // unused.
    data.assign(answer->begin() + hostlink::dfu::kAnswerBytes, answer->end());
    return true;
}

bool UsbChip::programFirmware(const std::vector<uint8_t>& file, std::string& error) {
    std::lock_guard<std::mutex> guard(upgradeLock_);
    // upgradeLock_ also guards upgrade requests and the mode choice after a reset.
    return upgrade_.programFirmware(file, error);
}

bool UsbChip::storedFirmware(std::vector<uint8_t>& file) const {
    std::lock_guard<std::mutex> guard(upgradeLock_);
    return upgrade_.storedFirmware(file);
}

bool UsbChip::upgradeMode() const { return upgradeMode_; }

bool UsbChip::suspended() const {
    std::lock_guard<std::mutex> guard(lock_);
    return suspended_;
}

bool UsbChip::attached() const {
    std::lock_guard<std::mutex> guard(lock_);
    return port_ != nullptr;
}

unsigned UsbChip::closeRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return closeRequests_;
}

unsigned UsbChip::alternateSetting(unsigned interface) const {
    std::lock_guard<std::mutex> guard(lock_);
    // An interface out of range reads as setting 0.
    return interface < alternate_.size() ? alternate_[interface] : 0;
}

size_t UsbChip::pending(uint8_t endpoint) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = endpoints_.find(endpoint);
    return it == endpoints_.end() ? 0 : it->second.queue.size();
}

UsbChip::EndpointStats UsbChip::stats(uint8_t endpoint) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = stats_.find(endpoint);
    // An endpoint never used reports empty stats.
    return it == stats_.end() ? EndpointStats{} : it->second;
}

kernel::UsbSetupPacket UsbChip::lastRequest() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastRequest_;
}

// Control transfers that a running tick has taken are not counted.
size_t UsbChip::pendingTransfers() const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = control_.size();
    for (const auto& entry : endpoints_)
        count += entry.second.queue.size();
    return count;
}

}  // namespace sim
