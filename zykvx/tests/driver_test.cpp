// The dongle driver over simulated chips, in simulated time: names,
// registry values, descriptors, opens, reads and writes, the command path's
// own commands, SCO, power, and the faults it mends.
#include "hostfixture.h"

#include "kernel/userhandle.h"

#include <cstring>

namespace zykvx::testing {
namespace {

using namespace usbio::zykvx;

// names() is compared after sorting, so its order does not matter.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class DriverTest : public HostTest {};

TEST_F(DriverTest, DevicesAreNumberedAndAFreedLinkNumberIsTakenAgain) {
    const int first = plug();
    plug();
    // Each device is listed twice: by its interface path, which carries its serial (SIM0 and SIM1
    // from the host's counter), and by its short link name.
    EXPECT_EQ(sorted(host->names()),
              (std::vector<std::string>{"\\\\?\\USB#VID_5A4B&PID_0001#SIM0#{f12d3cf8-b11d-457e-8641-be2af2d6d204}",
                                        "\\\\?\\USB#VID_5A4B&PID_0001#SIM1#{f12d3cf8-b11d-457e-8641-be2af2d6d204}",
                                        "zyk0", "zyk1"}));
    // Unplugging zyk0's chip and running 10 ms of simulated time lets the removal finish, so the
    // third chip takes zyk0, the lowest free number, while the second keeps zyk1.
    host->unplug(first);
    machine().runFor(10ms);
    plug();
    std::vector<std::string> links;
    for (const std::string& name : host->names())
        if (name.rfind("zyk", 0) == 0)
            links.push_back(name);
    EXPECT_EQ(sorted(links), (std::vector<std::string>{"zyk0", "zyk1"}));
    // The device behind zyk0 now is the third chip.
    EXPECT_TRUE(open("zyk0"));
}

TEST_F(DriverTest, TheRegistryPrefixNamesTheDevices) {
    // Set before makeHost, so the rebuilt host starts with the prefix: the device is then abc0 and
    // no zyk0 exists.
    setRegistry("Parameters", "FDName", std::string("abc"));
    makeHost();
    plug();
    EXPECT_TRUE(open("abc0"));
    EXPECT_FALSE(open("zyk0"));
}

TEST_F(DriverTest, AnUpgradeModeDeviceIsNamedForIt) {
    sim::UsbChipOptions options;
    options.upgradeMode = true;
    plug(options);
    // An upgrade-mode chip is named with the zykDFU prefix instead of zyk.
    usbio::Device* device = open("zykDFU0");
    ASSERT_TRUE(device);
    EXPECT_FALSE(open("zyk0"));
    // WAIT_HCI_EVENT still succeeds, but HCI commands, event reads and plain reads are refused
    // with STATUS_INVALID_PARAMETER.
    EXPECT_EQ(control(device, WAIT_HCI_EVENT).status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(control(device, SEND_HCI_COMMAND, hciCommand(0x0C03)).status, usbio::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control(device, GET_HCI_EVENT).status, usbio::STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> out(18);
    ASSERT_EQ(control(device, GET_DEVICE_DESCRIPTOR, {}, &out).status, usbio::STATUS_SUCCESS);
    // Bytes 4 to 6 of a USB device descriptor are its class, subclass and protocol fields.
    EXPECT_EQ(out[4], 0xFE);
    EXPECT_EQ(out[5], 0x01);
    EXPECT_EQ(out[6], 0x00);
    uint8_t buffer[4];
    EXPECT_EQ(device->readNow(buffer, 4, 100ms).status, usbio::STATUS_INVALID_PARAMETER);
}

struct IdleCase {
    const char* name;
    std::optional<uint32_t> value;  // IdleTime as written before the device is added
    uint32_t written;  // what the registry holds afterwards
    int powersDownAfterSeconds;  // 0: never
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    if (c.value)
        *os << "IdleTime=" << *c.value;
    else
        *os << "no IdleTime";
}

class IdleTimeTest : public DriverTest, public ::testing::WithParamInterface<IdleCase> {};

// The value is set before makeHost, and after the plug the test reads back what the registry
// holds. With IdleTime 10 the value stays 10 but the chip sleeps only after 30 s; with 45 it
// sleeps after 45 s; absent or 0 leaves 0 and it never sleeps within 200 s.
TEST_P(IdleTimeTest, IdleTimeDecidesWhenAnUnusedDeviceSleeps) {
    const IdleCase& c = GetParam();
    const std::string group = "USB\\VID_5A4B&PID_0001\\SIM0";
    if (c.value)
        setRegistry(group, "IdleTime", *c.value);
    makeHost();
    const int port = plug();
    const auto written = kernel::Registry(registry()).get(group, "IdleTime");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(std::get<uint32_t>(*written), c.written);
    auto chip = host->chip(port);
    if (!c.powersDownAfterSeconds) {
        machine().runFor(200s);
        EXPECT_FALSE(chip->suspended());
        return;
    }
    // Checked half a second before the expected time and half a second after: for IdleTime 10,
    // awake at 29.5 s and suspended at 30.5 s.
    machine().runFor(std::chrono::seconds(c.powersDownAfterSeconds) - 500ms);
    EXPECT_FALSE(chip->suspended());
    machine().runFor(1s);
    EXPECT_TRUE(chip->suspended());
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleTimeTest,
                         ::testing::Values(IdleCase{"Absent", std::nullopt, 0, 0}, IdleCase{"Zero", 0u, 0, 0},
                                           IdleCase{"TenIsThirty", 10u, 10, 30}, IdleCase{"FortyFive", 45u, 45, 45}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, AnOpenWaitsForTheDeviceToComeBackFromIdle) {
    setRegistry("USB\\VID_5A4B&PID_0001\\SIM0", "IdleTime", 45u);
    makeHost();
    const int port = plug();
    auto chip = host->chip(port);
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    close(device);
    // 46 s passes the 45 s idle time with no handle open, and the suspended chip has no event read
    // posted.
    machine().runFor(46s);
    ASSERT_TRUE(chip->suspended());
    EXPECT_EQ(chip->pending(sim::UsbChip::kEventsIn), 0u);
    device = open("zyk0");
    ASSERT_TRUE(device);
    // The open returned with the device at full power and reads posted again.
    EXPECT_FALSE(chip->suspended());
    EXPECT_GE(chip->pending(sim::UsbChip::kEventsIn), 1u);
    EXPECT_GE(chip->pending(sim::UsbChip::kAclIn), 1u);
}

TEST_F(DriverTest, SystemSleepAndWakeTakeTheDeviceDownAndUp) {
    setRegistry("USB\\VID_5A4B&PID_0001\\SIM0", "IdleTime", 30u);
    makeHost();
    const int port = plug();
    auto chip = host->chip(port);
    // Idle first (D2), then the system sleeps: the mapped state (D3).
    machine().runFor(31s);
    ASSERT_TRUE(chip->suspended());
    EXPECT_EQ(host->bus().pnp().setSystemPower(kernel::PowerSystemSleeping3), usbio::STATUS_SUCCESS);
    EXPECT_TRUE(chip->suspended());
    // The system wakes: the device comes back to full power with its reads.
    EXPECT_EQ(host->bus().pnp().setSystemPower(kernel::PowerSystemWorking), usbio::STATUS_SUCCESS);
    // 5 ms of simulated time lets the wake finish before the chip is checked.
    machine().runFor(5ms);
    EXPECT_FALSE(chip->suspended());
    EXPECT_GE(chip->pending(sim::UsbChip::kEventsIn), 1u);
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    std::vector<uint8_t> speed(4);
    // A request after the wake shows the device answers normally.
    EXPECT_EQ(control(device, GET_BUS_SPEED, {}, &speed).status, usbio::STATUS_SUCCESS);
}

TEST_F(DriverTest, AChipMappingEverySleepToD3IsNeverIdled) {
    setRegistry("USB\\VID_5A4B&PID_0001\\SIM0", "IdleTime", 30u);
    makeHost();
    sim::UsbChipOptions options;
    // Every entry after the working state's D0 is D3, so the device has no lighter sleeping state
    // to idle into.
    options.powerMap = {kernel::PowerDeviceUnspecified, kernel::PowerDeviceD0, kernel::PowerDeviceD3,
                        kernel::PowerDeviceD3,          kernel::PowerDeviceD3, kernel::PowerDeviceD3,
                        kernel::PowerDeviceD3};
    const int port = plug(options);
    // 100 s is far past the 30 s idle time, yet the chip stays at full power.
    machine().runFor(100s);
    EXPECT_FALSE(host->chip(port)->suspended());
}

TEST_F(DriverTest, AnUpgradeModeDeviceStaysAtFullPower) {
    // The key names PID_0002, the product id this test's upgrade-mode chip is registered under, so
    // the idle time does apply to it.
    setRegistry("USB\\VID_5A4B&PID_0002\\SIM0", "IdleTime", 30u);
    makeHost();
    sim::UsbChipOptions options;
    options.upgradeMode = true;
    const int port = plug(options);
    machine().runFor(100s);
    EXPECT_FALSE(host->chip(port)->suspended());
}

TEST_F(DriverTest, TheWholeLongConfigurationIsRead) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    const std::vector<uint8_t> expected = host->chip(port)->configurationDescriptor();
    // The descriptor must be longer than 521 bytes; a buffer one byte short is refused whole, and
    // a bigger one gets exactly the descriptor's length.
    ASSERT_GT(expected.size(), 521u);
    std::vector<uint8_t> out(expected.size() - 1);
    EXPECT_EQ(control(device, GET_CONFIGURATION_DESCRIPTOR, {}, &out).status, usbio::STATUS_BUFFER_TOO_SMALL);
    out.resize(expected.size() + 10);
    const usbio::Result result = control(device, GET_CONFIGURATION_DESCRIPTOR, {}, &out);
    ASSERT_EQ(result.status, usbio::STATUS_SUCCESS);
    ASSERT_EQ(result.information, expected.size());
    out.resize(result.information);
    EXPECT_EQ(out, expected);
}

TEST_F(DriverTest, OneHandleAtATime) {
    plug();
    usbio::Device* first = open("zyk0");
    ASSERT_TRUE(first);
    NTSTATUS status = 0;
    // A second open while the first handle is held fails with STATUS_DEVICE_BUSY; after the close
    // the name opens again.
    EXPECT_FALSE(open("zyk0", &status));
    EXPECT_EQ(status, usbio::STATUS_DEVICE_BUSY);
    close(first);
    EXPECT_TRUE(open("zyk0"));
}

struct BufferCase {
    uint32_t code;
    uint32_t size;
    NTSTATUS status;
    uint32_t information;
};

TEST_F(DriverTest, FixedSizeAnswersCheckTheirBuffers) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // One byte short of each answer's size fails with nothing returned, and the exact size
    // succeeds with information equal to it; short name and speed buffers give
    // STATUS_INVALID_BUFFER_SIZE, a short descriptor buffer STATUS_BUFFER_TOO_SMALL, and an
    // unknown code is an invalid parameter.
    const BufferCase cases[] = {
        {GET_DRIVER_NAME, 37, usbio::STATUS_INVALID_BUFFER_SIZE, 0},
        {GET_DRIVER_NAME, 38, usbio::STATUS_SUCCESS, 38},
        {GET_BUS_SPEED, 3, usbio::STATUS_INVALID_BUFFER_SIZE, 0},
        {GET_BUS_SPEED, 4, usbio::STATUS_SUCCESS, 4},
        {GET_DEVICE_DESCRIPTOR, 17, usbio::STATUS_BUFFER_TOO_SMALL, 0},
        {GET_DEVICE_DESCRIPTOR, 18, usbio::STATUS_SUCCESS, 18},
        {0x22FFF0, 4, usbio::STATUS_INVALID_PARAMETER, 0},
    };
    for (const BufferCase& c : cases) {
        std::vector<uint8_t> out(c.size);
        const usbio::Result result = control(device, c.code, {}, &out);
        EXPECT_EQ(result.status, c.status) << std::hex << c.code << " " << std::dec << c.size;
        EXPECT_EQ(result.information, c.information) << std::hex << c.code;
    }
    std::vector<uint8_t> name(38);
    control(device, GET_DRIVER_NAME, {}, &name);
    // The 38-byte answer ends in zero bytes, and its text stops before them.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.data())), "Zyk Veltrix USB Kernel Device Driver");
    EXPECT_EQ(name[37], 0);
    std::vector<uint8_t> speed(4);
    control(device, GET_BUS_SPEED, {}, &speed);
    // Bus speed 1 for this default chip; the high-speed chip further down reports 2.
    EXPECT_EQ(speed[0], 1);
}

TEST_F(DriverTest, EventReadsDoNotJoinTwoTransfers) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    std::vector<uint8_t> first(100), second(20, 0x55);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i);
    // Two events back to back: the 100-byte one is read as 64 then 36 bytes, and the 20-byte one
    // comes by itself, never joined onto the 36-byte tail.
    host->chip(port)->sendEvent(first);
    host->chip(port)->sendEvent(second);
    // The wait and 50 ms of simulated time give both events time to arrive before any is read.
    control(device, WAIT_HCI_EVENT);
    machine().runFor(50ms);
    std::vector<uint8_t> out(64);
    usbio::Result r = control(device, GET_HCI_EVENT, {}, &out);
    ASSERT_EQ(r.information, 64u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 64),
              std::vector<uint8_t>(first.begin(), first.begin() + 64));
    r = control(device, GET_HCI_EVENT, {}, &out);
    ASSERT_EQ(r.information, 36u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 36),
              std::vector<uint8_t>(first.begin() + 64, first.end()));
    r = control(device, GET_HCI_EVENT, {}, &out);
    ASSERT_EQ(r.information, 20u);
    EXPECT_EQ(out[0], 0x55);
}

// The chip's chatter in simulated time: it goes on after its pauses by
// itself, holds back while the host does not read, and every unit comes
// once, in order.
TEST_F(DriverTest, TheChipChatsOnAfterItsPausesAndHoldsBackForTheHost) {
    // Twelve three-byte units on channel 11, with a pause step of 200 after every fourth unit
    // (after i = 3, 7 and 11).
    std::vector<sim::ChatterStep> steps;
    for (uint8_t i = 0; i < 12; ++i) {
        steps.push_back({11, {'a', static_cast<uint8_t>('a' + i), '\n'}, 0});
        if (i % 4 == 3)
            steps.push_back({-1, {}, 200});
    }
    sim::UsbChipOptions options;
    options.chatter = sim::Chatter(steps, 1, 0);
    plug(options);
    machine().runFor(2s);  // nobody reads: the chip holds its units
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // A vendor event: code 0xFF, length, descriptor (channel 11, first and
    // last fragment), the text.
    std::vector<uint8_t> heard;
    std::vector<std::chrono::nanoseconds> times;
    std::vector<uint8_t> out(64);
    // Collects event bytes until all twelve 6-byte events (72 bytes) have come, noting the
    // simulated time after each read.
    while (heard.size() < 12 * 6) {
        const usbio::Result r = control(device, GET_HCI_EVENT, {}, &out, 1000ms);
        ASSERT_TRUE(r.ok()) << heard.size() << ": " << usbio::statusText(r.status);
        heard.insert(heard.end(), out.begin(), out.begin() + r.information);
        times.push_back(machine().now());
    }
    for (uint8_t i = 0; i < 12; ++i)
        EXPECT_EQ(std::vector<uint8_t>(heard.begin() + i * 6, heard.begin() + i * 6 + 6),
                  (std::vector<uint8_t>{0xFF, 4, 0xCB, 'a', static_cast<uint8_t>('a' + i), '\n'}))
            << int(i);
    // The first pause passed while the chip held back; the second runs
    // while the host reads.
    EXPECT_GE(times.back() - times.front(), 200ms);
    EXPECT_LT(times.back() - times.front(), 300ms);
}

TEST_F(DriverTest, WaitingReadsShareATransferAndTheRestIsQueued) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    std::vector<uint8_t> data(96);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> packet = aclPacket(data);  // 100 bytes
    // Two READs of 64 wait; the echoed 100-byte transfer is split between them.
    uint8_t a[64], b[64];
    Pending first, second;
    device->read(a, 64, first.completion());
    device->read(b, 64, second.completion());
    ASSERT_EQ(device->writeNow(packet.data(), static_cast<uint32_t>(packet.size()), 1s).status, usbio::STATUS_SUCCESS);
    ASSERT_TRUE(runUntil([&] { return first.done && second.done; }));
    EXPECT_EQ(first.result.information, 64u);
    EXPECT_EQ(second.result.information, 36u);
    EXPECT_EQ(0, std::memcmp(a, packet.data(), 64));
    EXPECT_EQ(0, std::memcmp(b, packet.data() + 64, 36));
    // With one READ waiting the other 36 bytes are queued for the next.
    Pending third;
    device->read(a, 64, third.completion());
    ASSERT_EQ(device->writeNow(packet.data(), static_cast<uint32_t>(packet.size()), 1s).status, usbio::STATUS_SUCCESS);
    ASSERT_TRUE(runUntil([&] { return third.done.load(); }));
    EXPECT_EQ(third.result.information, 64u);
    // The queued 36 bytes answer this read at once, so it is not pended.
    const usbio::Result rest = device->readNow(b, 64, 1s);
    EXPECT_EQ(rest.information, 36u);
    EXPECT_FALSE(rest.pended);
    EXPECT_EQ(0, std::memcmp(b, packet.data() + 64, 36));
}

TEST_F(DriverTest, WritesAreCheckedAndGoOneAtATime) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // 1025 bytes, one past the largest write, is refused with STATUS_DATA_ERROR; 1024 is taken.
    std::vector<uint8_t> big(1025, 1);
    EXPECT_EQ(device->writeNow(big.data(), 1025, 1s).status, usbio::STATUS_DATA_ERROR);
    // A 1004-byte packet padded with zeros to the 1024-byte limit.
    std::vector<uint8_t> packet = aclPacket(std::vector<uint8_t>(1000, 7));
    packet.resize(1024);
    Pending first, second;
    device->write(packet.data(), 1024, first.completion());
    device->write(packet.data(), 1024, second.completion());
    // The second write fails at once, before any time runs, because the first is still in flight.
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.result.status, usbio::STATUS_DATA_ERROR);
    ASSERT_TRUE(runUntil([&] { return first.done.load(); }));
    EXPECT_EQ(first.result.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(first.result.information, 1024u);
}

TEST_F(DriverTest, AWriteReportsTheBulkTransfersFailure) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    const std::vector<uint8_t> packet = aclPacket({1, 2, 3});
    // With kAclOut halted the bulk OUT transfer fails, and the write reports no bytes moved.
    host->chip(port)->stall(sim::UsbChip::kAclOut);
    const usbio::Result failed = device->writeNow(packet.data(), static_cast<uint32_t>(packet.size()), 1s);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.information, 0u);
    // The driver clears the halted pipe: the next write goes.
    machine().runFor(10ms);
    EXPECT_EQ(device->writeNow(packet.data(), static_cast<uint32_t>(packet.size()), 1s).status, usbio::STATUS_SUCCESS);
}

TEST_F(DriverTest, ThreeEventReadsWithoutTrafficLeaveThreeReadsOfEachKind) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // Three event reads, each timing out after 10 ms with no traffic.
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> out(64);
        control(device, GET_HCI_EVENT, {}, &out, 10ms);
    }
    machine().runFor(10ms);
    auto chip = host->chip(port);
    // After the three reads the chip holds three posted reads on each IN pipe, no more.
    EXPECT_EQ(chip->pending(sim::UsbChip::kEventsIn), 3u);
    EXPECT_EQ(chip->pending(sim::UsbChip::kAclIn), 3u);
}

TEST_F(DriverTest, TheMarkerArmsTheCloseTimeRequest) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    auto chip = host->chip(port);
    // The endpoint 0 transfer count before the command.
    const unsigned commandsBefore = chip->stats(0).transfers;
    // The driver takes this command itself: no control transfer reaches the chip, and nothing is
    // sent until the handle closes.
    EXPECT_EQ(control(device, SEND_HCI_COMMAND, {0xBF, 0xFB, 0x12, 0x36, 0x64, 0x99, 0x46}).status,
              usbio::STATUS_SUCCESS);
    EXPECT_EQ(chip->stats(0).transfers, commandsBefore);
    EXPECT_EQ(chip->closeRequests(), 0u);
    close(device);
    machine().runFor(5ms);
    // Closing sends exactly one request: a host-to-device vendor request (bmRequestType 0x40) with
    // bRequest 0 and wValue 1.
    EXPECT_EQ(chip->closeRequests(), 1u);
    const kernel::UsbSetupPacket request = chip->lastRequest();
    EXPECT_EQ(request.bmRequestType, 0x40);
    EXPECT_EQ(request.bRequest, 0);
    EXPECT_EQ(request.wValue, 1);
}

TEST_F(DriverTest, AWarmResetHoldsTheDeviceUntilItComesBack) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // The 12 given bytes are padded with zeros to 22.
    std::vector<uint8_t> reset{0x00, 0xFC, 0x13, 0xC2, 0x02, 0x00, 0x09, 0x00, 0x07, 0x00, 0x02, 0x40};
    reset.resize(22, 0);
    EXPECT_EQ(control(device, SEND_HCI_COMMAND, reset).status, usbio::STATUS_SUCCESS);
    // Once the command is accepted the device is going away: controls and writes get
    // STATUS_DELETE_PENDING.
    EXPECT_EQ(control(device, GET_BUS_SPEED).status, usbio::STATUS_DELETE_PENDING);
    uint8_t byte = 0;
    EXPECT_EQ(device->writeNow(&byte, 1, 1s).status, usbio::STATUS_DELETE_PENDING);
    // The chip restarts and comes back as a new device.
    machine().runFor(100ms);
    // The old handle is closed, and 10 ms later zyk0 opens on the device the chip came back as.
    close(device);
    machine().runFor(10ms);
    EXPECT_TRUE(open("zyk0"));
    EXPECT_TRUE(host->chip(port)->attached());
}

// A chip that stalls the first request on endpoint 0 after it restarted
// (the request that starts its driver) is reset and read again by the bus,
// as a hub does, and comes back under its name instead of being lost.
TEST_F(DriverTest, AStallWhileARestartedChipIsReadAgainIsRetried) {
    const int port = plug();
    auto chip = host->chip(port);
    // Restarting and then stalling endpoint 0 makes the first control request after the restart
    // stall.
    chip->restart();
    chip->stall(0);
    machine().runFor(100ms);
    EXPECT_TRUE(open("zyk0"));
    EXPECT_TRUE(chip->attached());
    // The chip is still on its one port: the bus retried there instead of dropping it.
    EXPECT_EQ(host->ports(), std::vector<int>{port});
}

TEST_F(DriverTest, ThePipeSwitchNeedsAnAlternateInterruptPipe) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // The command is accepted, yet at this default speed no transfer moves to the alternate pipe.
    const std::vector<uint8_t> toAlternate{0x00, 0xFC, 0x18, 0xD4, 0x18, 'r', 0};
    EXPECT_EQ(control(device, SEND_HCI_COMMAND, toAlternate).status, usbio::STATUS_SUCCESS);
    // Nothing changed: echoed ACL data still come through the bulk pipe.
    const std::vector<uint8_t> packet = aclPacket({9, 8, 7});
    device->writeNow(packet.data(), static_cast<uint32_t>(packet.size()), 1s);
    uint8_t in[16];
    EXPECT_EQ(device->readNow(in, 16, 1s).information, packet.size());
    EXPECT_EQ(host->chip(port)->stats(sim::UsbChip::kAltAclIn).transfers, 0u);
}

TEST_F(DriverTest, AtHighSpeedThePipeSwitchMovesAclToTheInterruptPipes) {
    sim::UsbChipOptions options;
    options.highSpeed = true;
    const int port = plug(options);
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    std::vector<uint8_t> speed(4);
    control(device, GET_BUS_SPEED, {}, &speed);
    EXPECT_EQ(speed[0], 2);
    // Both switch commands, which differ only in their 'r' or 't' byte, are sent before the echoed
    // ACL packet goes out and comes back through the alternate pipes.
    EXPECT_EQ(control(device, SEND_HCI_COMMAND, {0x00, 0xFC, 0x18, 0xD4, 0x18, 'r', 0}).status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(control(device, SEND_HCI_COMMAND, {0x00, 0xFC, 0x18, 0xD4, 0x18, 't', 0}).status, usbio::STATUS_SUCCESS);
    const std::vector<uint8_t> packet = aclPacket({1, 2, 3, 4});
    ASSERT_EQ(device->writeNow(packet.data(), static_cast<uint32_t>(packet.size()), 1s).status, usbio::STATUS_SUCCESS);
    uint8_t in[16];
    EXPECT_EQ(device->readNow(in, 16, 1s).information, packet.size());
    auto chip = host->chip(port);
    EXPECT_GE(chip->stats(sim::UsbChip::kAltAclOut).transfers, 1u);
    EXPECT_GE(chip->stats(sim::UsbChip::kAltAclIn).transfers, 1u);
}

TEST_F(DriverTest, ScoSettingsAndSizes) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    auto chip = host->chip(port);
    // A one-byte setting 6 and an empty input are refused; 0 is taken and makes
    // alternateSetting(1) 0, a setting on which SCO data cannot be sent.
    EXPECT_EQ(control(device, START_SCO_DATA, {6}).status, usbio::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control(device, START_SCO_DATA, {}).status, usbio::STATUS_INVALID_PARAMETER);
    ASSERT_EQ(control(device, START_SCO_DATA, {0}).status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(chip->alternateSetting(1), 0u);
    std::vector<uint8_t> some(20);
    EXPECT_EQ(control(device, SEND_SCO_DATA, some).status, usbio::STATUS_INVALID_DEVICE_STATE);
    // The 32-bit value the host link library sends selects by its first byte.
    ASSERT_EQ(control(device, START_SCO_DATA, {3, 0, 0, 0}).status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(chip->alternateSetting(1), 3u);
    // c is the packet size this test takes for setting 3; 24 bytes, one short of a packet, is
    // refused.
    const uint32_t c = 25;
    std::vector<uint8_t> shorter(c - 1);
    EXPECT_EQ(control(device, SEND_SCO_DATA, shorter).status, usbio::STATUS_INVALID_PARAMETER);
    // 10 × 25 + 5 = 255 bytes go out as ten 25-byte packets and one of 5.
    std::vector<uint8_t> send(10 * c + 5, 0x11);
    const usbio::Result sent = control(device, SEND_SCO_DATA, send);
    EXPECT_EQ(sent.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(sent.information, send.size());
    std::vector<uint32_t> lengths(10, c);
    lengths.push_back(5);
    EXPECT_EQ(chip->stats(sim::UsbChip::kScoOut).lastPacketLengths, lengths);
}

TEST_F(DriverTest, ScoReceptionReportsWhatMoved) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    auto chip = host->chip(port);
    ASSERT_EQ(control(device, START_SCO_DATA, {1}).status, usbio::STATUS_SUCCESS);
    // With setting 1 and 9-byte packets, 36 × 9 = 324 bytes are sent and then read back whole by
    // the direct request.
    const uint32_t c = 9;
    std::vector<uint8_t> send(36 * c);
    for (size_t i = 0; i < send.size(); ++i)
        send[i] = static_cast<uint8_t>(i % 251 + 1);
    ASSERT_EQ(control(device, SEND_SCO_DATA, send).status, usbio::STATUS_SUCCESS);
    std::vector<uint8_t> in(36 * c);
    const usbio::Result direct = device->call(GET_SCO_DATA_DIRECT, nullptr, 0, in.data(), 36 * c, 2s);
    ASSERT_EQ(direct.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(direct.information, 36 * c);
    EXPECT_EQ(in, send);
    // One URB of 36 packets at full speed.
    EXPECT_EQ(chip->stats(sim::UsbChip::kScoIn).transfers, 1u);
    EXPECT_EQ(chip->stats(sim::UsbChip::kScoIn).packets, 36u);
    // Nothing sent: nothing moves, and the request says so.
    const usbio::Result empty = device->call(GET_SCO_DATA, nullptr, 0, in.data(), 36 * c, 2s);
    EXPECT_EQ(empty.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(empty.information, 0u);
    // Half sent: the buffered variant reports up to the last packet that came.
    send.resize(18 * c);
    ASSERT_EQ(control(device, SEND_SCO_DATA, send).status, usbio::STATUS_SUCCESS);
    const usbio::Result half = device->call(GET_SCO_DATA, nullptr, 0, in.data(), 36 * c, 2s);
    EXPECT_EQ(half.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(half.information, 18 * c);
}

TEST_F(DriverTest, ACancelledIsochronousRequestSaysSoWithWhatMoved) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    ASSERT_EQ(control(device, START_SCO_DATA, {1}).status, usbio::STATUS_SUCCESS);
    // 50 packets of 9 bytes are sent, far fewer than the 500 the receive asks for.
    ASSERT_EQ(control(device, SEND_SCO_DATA, std::vector<uint8_t>(50 * 9, 0x42)).status, usbio::STATUS_SUCCESS);
    std::vector<uint8_t> in(500 * 9);
    Pending receive;
    const usbio::RequestId id = device->deviceIoControl(GET_SCO_DATA_DIRECT, nullptr, 0, in.data(),
                                                        static_cast<uint32_t>(in.size()), receive.completion());
    // Two URBs of 255 and 245 packets, one packet a frame: cancel after 100.
    machine().runFor(100ms);
    EXPECT_FALSE(receive.done);
    device->cancel(id);
    ASSERT_TRUE(runUntil([&] { return receive.done.load(); }));
    EXPECT_EQ(receive.result.status, usbio::STATUS_CANCELLED);
    // The cancel lands inside the first URB, yet information still counts the 50 × 9 = 450 bytes
    // that came.
    EXPECT_EQ(receive.result.information, 50u * 9);
    EXPECT_EQ(in[0], 0x42);
}

TEST_F(DriverTest, ScoReceptionIsOffAfterAStopUntilTheNextSend) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    ASSERT_EQ(control(device, START_SCO_DATA, {1}).status, usbio::STATUS_SUCCESS);
    close(device);
    // The device is stopped and restarted through PnP while no handle is open.
    kernel::DEVICE_OBJECT* pdo = host->bus().physicalDevice(port);
    ASSERT_EQ(host->bus().pnp().stopAndRestart(pdo), usbio::STATUS_SUCCESS);
    device = open("zyk0");
    ASSERT_TRUE(device);
    std::vector<uint8_t> in(36 * 9);
    // After the restart a direct SCO read answers at once with no bytes and is not pended.
    const usbio::Result off = device->call(GET_SCO_DATA_DIRECT, nullptr, 0, in.data(), 36 * 9, 1s);
    EXPECT_EQ(off.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(off.information, 0u);
    EXPECT_FALSE(off.pended);
    ASSERT_EQ(control(device, START_SCO_DATA, {1}).status, usbio::STATUS_SUCCESS);
    ASSERT_EQ(control(device, SEND_SCO_DATA, std::vector<uint8_t>(9, 3)).status, usbio::STATUS_SUCCESS);
    const usbio::Result on = device->call(GET_SCO_DATA_DIRECT, nullptr, 0, in.data(), 36 * 9, 1s);
    // After a new START and a send the read waits, so reception is on again.
    EXPECT_TRUE(on.pended);
}

TEST_F(DriverTest, AClassTransferWithOnlyItsHeaderHasNoDataStage) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // A request the chip's upgrade side does not know stalls; the request went.
    const usbio::Result result = control(device, CLASS_CONTROL_TRANSFER, {0x21, 0x09, 0x34, 0x12, 0x02, 0x00});
    EXPECT_FALSE(result.ok());
    const kernel::UsbSetupPacket request = host->chip(port)->lastRequest();
    EXPECT_EQ(request.bmRequestType, 0x21);
    EXPECT_EQ(request.bRequest, 0x09);
    EXPECT_EQ(request.wValue, 0x1234);
    EXPECT_EQ(request.wIndex, 2);
    EXPECT_EQ(request.wLength, 0);
    // Two bytes fall short of that header and are refused.
    EXPECT_EQ(control(device, CLASS_CONTROL_TRANSFER, {0x21, 0x05}).status, usbio::STATUS_INVALID_PARAMETER);
}

TEST_F(DriverTest, QueryStopFailsWithAWriteInFlight) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    std::vector<uint8_t> packet = aclPacket(std::vector<uint8_t>(1000, 1));
    Pending write;
    // A 1004-byte write is left in flight.
    device->write(packet.data(), static_cast<uint32_t>(packet.size()), write.completion());
    kernel::DEVICE_OBJECT* pdo = host->bus().physicalDevice(port);
    // With the write in flight the query-stop fails; once it finishes the query succeeds, and
    // requests get STATUS_DELETE_PENDING until the stop is cancelled.
    EXPECT_EQ(host->bus().pnp().send(pdo, kernel::IRP_MN_QUERY_STOP_DEVICE), usbio::STATUS_UNSUCCESSFUL);
    ASSERT_TRUE(runUntil([&] { return write.done.load(); }));
    EXPECT_EQ(host->bus().pnp().send(pdo, kernel::IRP_MN_QUERY_STOP_DEVICE), usbio::STATUS_SUCCESS);
    EXPECT_EQ(control(device, GET_BUS_SPEED).status, usbio::STATUS_DELETE_PENDING);
    EXPECT_EQ(host->bus().pnp().send(pdo, kernel::IRP_MN_CANCEL_STOP_DEVICE), usbio::STATUS_SUCCESS);
    std::vector<uint8_t> speed(4);
    EXPECT_EQ(control(device, GET_BUS_SPEED, {}, &speed).status, usbio::STATUS_SUCCESS);
}

TEST_F(DriverTest, ACancelledWaitForAclDataSaysItWasCancelled) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // Both wait kinds must finish with STATUS_CANCELLED when cancelled after 5 ms of waiting.
    for (uint32_t code : {WAIT_ACL_DATA, WAIT_HCI_EVENT}) {
        Pending wait;
        const usbio::RequestId id = device->deviceIoControl(code, nullptr, 0, nullptr, 0, wait.completion());
        machine().runFor(5ms);
        EXPECT_FALSE(wait.done);
        device->cancel(id);
        ASSERT_TRUE(runUntil([&] { return wait.done.load(); }));
        EXPECT_EQ(wait.result.status, usbio::STATUS_CANCELLED) << std::hex << code;
    }
}

TEST_F(DriverTest, ANewerWaitReleasesTheOlder) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    Pending older;
    device->deviceIoControl(WAIT_HCI_EVENT, nullptr, 0, nullptr, 0, older.completion());
    machine().runFor(5ms);
    EXPECT_FALSE(older.done);
    // The second wait completes the first with STATUS_SUCCESS instead of cancelling it.
    EXPECT_EQ(control(device, WAIT_HCI_EVENT).status, usbio::STATUS_SUCCESS);
    EXPECT_TRUE(older.done);
    EXPECT_EQ(older.result.status, usbio::STATUS_SUCCESS);
}

TEST_F(DriverTest, AnHciResetIsAnsweredOnTheInterruptPipe) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    // 0x0C03 is the HCI Reset opcode; its command-complete event comes back as 6 bytes ending in
    // status 0.
    ASSERT_EQ(control(device, SEND_HCI_COMMAND, hciCommand(0x0C03)).status, usbio::STATUS_SUCCESS);
    std::vector<uint8_t> event(64);
    const usbio::Result result = control(device, GET_HCI_EVENT, {}, &event);
    ASSERT_EQ(result.information, 6u);
    EXPECT_EQ(std::vector<uint8_t>(event.begin(), event.begin() + 6),
              (std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
}

// --- faults the driver mends ---------------------------------------------------------

TEST_F(DriverTest, ADeviceWhoseLinkCannotBeMadeDoesNotStart) {
    // The next symbolic-link creation fails, so the plug reports a failure and no zyk0 exists.
    machine().faults().failNext("IoCreateSymbolicLink");
    NTSTATUS status = 0;
    host->plugChip({}, DeviceHost::Driver::Zykvx, &status);
    EXPECT_FALSE(usbio::NT_SUCCESS(status));
    EXPECT_FALSE(open("zyk0"));
}

TEST_F(DriverTest, AnOpenFailsWhenThePowerUpFails) {
    setRegistry("USB\\VID_5A4B&PID_0001\\SIM0", "IdleTime", 30u);
    makeHost();
    const int port = plug();
    machine().runFor(31s);
    ASSERT_TRUE(host->chip(port)->suspended());
    // Only the next power request fails: that open returns STATUS_INSUFFICIENT_RESOURCES, and the
    // open after it powers the chip up.
    machine().faults().failNext("PoRequestPowerIrp");
    NTSTATUS status = 0;
    EXPECT_FALSE(open("zyk0", &status));
    EXPECT_EQ(status, usbio::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(open("zyk0"));
    EXPECT_FALSE(host->chip(port)->suspended());
}

TEST_F(DriverTest, APathWithoutQueueEntriesHoldsBackAndLosesNothing) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    auto chip = host->chip(port);
    // HCId-tagged pool allocations are made to fail (count 1000) while five 44-byte packets are
    // written and echoed.
    machine().pool().failNext(kernel::tag("HCId"), 1000);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(aclPacket(std::vector<uint8_t>(40, static_cast<uint8_t>(i))));
        ASSERT_EQ(device->writeNow(sent.back().data(), static_cast<uint32_t>(sent.back().size()), 1s).status,
                  usbio::STATUS_SUCCESS);
    }
    machine().runFor(100ms);
    // The path posts no reads while it holds bytes it could not queue: the
    // chip keeps the rest.
    EXPECT_EQ(chip->pending(sim::UsbChip::kAclIn), 0u);
    // With the fault lifted, each read returns exactly one packet in the order sent, so nothing
    // was lost or merged.
    machine().pool().failNext(kernel::tag("HCId"), 0);
    for (const auto& packet : sent) {
        std::vector<uint8_t> in(64);
        const usbio::Result r = device->readNow(in.data(), 64, 1s);
        ASSERT_EQ(r.information, packet.size());
        in.resize(r.information);
        EXPECT_EQ(in, packet);
    }
}

}  // namespace
}  // namespace zykvx::testing
