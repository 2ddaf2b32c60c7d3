// The USB stacks and the USB transport over a driver host in this process
// (zykvx and the btwusb stand-in over simulated chips, on the real clock).
#include "hostlink/devicecontroller.h"
#include "hostlink/hcipdu.h"
#include "hostlink/questions.h"
#include "hostlink/text.h"
#include "hostlink/usb.h"

#include "zykvx/host.h"

#include "testsupport/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <sstream>

namespace hostlink {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh simulated DeviceHost installed as the usbio provider, so stacks opened by
// name reach its chips. TearDown clears the provider before destroying the host, so the provider
// never points at a freed host.
class UsbStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<zykvx::DeviceHost>();
        usbio::setProvider(host.get());
    }
    void TearDown() override {
        usbio::setProvider(nullptr);
        host.reset();
    }
    // Returns the port number plugChip gives the new chip, which tests pass to host->chip() and
    // unplug(). Chips use the zykvx driver unless told otherwise.
    int plug(const sim::UsbChipOptions& options = {},
             zykvx::DeviceHost::Driver driver = zykvx::DeviceHost::Driver::Zykvx) {
        return host->plugChip(options, driver);
    }
    // Builds a stack's description from a bare device name by turning it into a device path and
    // widening it.
    static USBDeviceDescription device(const std::string& name) {
        return USBDeviceDescription{name_store(toWide(devicePath(name))), nullptr};
    }

    std::unique_ptr<zykvx::DeviceHost> host;
};

// Collects what a stack delivers.
struct Received {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> packets;
    // Matches the stacks' handler signature: user carries the Received passed at registration.
    // Each delivery is copied whole under the lock, so one call becomes one entry in packets.
    static void add(const uint8_t* bytes, uint32_t length, void* user) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->packets.emplace_back(bytes, bytes + length);
        self->changed.notify_all();
    }
    // Returns false when fewer than count packets have arrived within limit, which is five seconds
    // by default.
    bool waitFor(size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return packets.size() >= count; });
    }
};

// Paths choose the stack by prefix, in either letter case. Zyk and \\?\USB# paths give USBStack,
// btwusb- paths give USBWidStack, and an unknown name gives no stack at all.
TEST_F(UsbStackTest, TheDevicePathChoosesTheStack) {
    struct Case {
        const char* path;
        const char* stack;  // "USBStack", "USBWidStack" or ""
    } cases[] = {{"\\\\.\\zyk2", "USBStack"},        {"\\\\.\\ZYK0", "USBStack"},
                 {"\\\\.\\btwusb-0", "USBWidStack"}, {"\\\\.\\Btwusb-1", "USBWidStack"},
                 {"\\\\?\\USB#VID_1", "USBStack"},   {"\\\\.\\abc0", ""}};
    for (const Case& c : cases) {
        std::unique_ptr<USBAbstraction> stack(
            USBTransport::stackFor(USBDeviceDescription{name_store(toWide(c.path)), nullptr}));
        if (!*c.stack) {
            EXPECT_FALSE(stack) << c.path;
            continue;
        }
        ASSERT_TRUE(stack) << c.path;
        // Any stack that is not a USBWidStack counts as a USBStack here.
        const bool wid = dynamic_cast<USBWidStack*>(stack.get()) != nullptr;
        EXPECT_EQ(wid ? "USBWidStack" : "USBStack", std::string(c.stack)) << c.path;
    }
    TransportConfigurationRef configuration;
    // The answers h2 and zyk2 make an H2 configuration whose wide name is the device path
    // \\.\zyk2. With the device answer missing, no configuration is made.
    ASSERT_TRUE(makeTransportConfiguration({"h2", "zyk2"}, configuration));
    EXPECT_EQ(configuration->kind(), TransportConfiguration::kH2);
    ASSERT_TRUE(configuration->nameIsWide());
    EXPECT_EQ(toNarrow(configuration->wideName()), "\\\\.\\zyk2");
    EXPECT_FALSE(makeTransportConfiguration({"h2"}, configuration));
}

// Three chips are plugged, and the second zykvx chip, zyk1, is held open. The device question
// therefore lists only zyk0 and btwusb-0: a device that cannot be opened is left out, and picking
// one ends the questions.
TEST_F(UsbStackTest, TheUsbQuestionOffersTheDevicesThatOpen) {
    plug();
    plug({}, zykvx::DeviceHost::Driver::Btwusb);
    plug();
    auto busy = usbio::open("zyk1");
    ASSERT_TRUE(busy);
    const Question question = firstQuestion().nextQuestion("h2");
    EXPECT_EQ(question.title(), "USB Device");
    std::vector<std::string> answers;
    for (auto it = question.answersBegin(); it != question.answersEnd(); ++it)
        answers.push_back(it->value);
    EXPECT_EQ(answers, (std::vector<std::string>{"zyk0", "btwusb-0"}));
    EXPECT_TRUE(question.nextQuestion("zyk0").isTerminal());
    // Each time "h2" is followed the devices are looked at again.
    busy.reset();
    // Once zyk1 is released it opens again, so the new question's answers differ and it compares
    // unequal to the old one.
    EXPECT_FALSE(firstQuestion().nextQuestion("h2") == question);
}

// A chip in upgrade mode is reached under a zykDFU name; open fails and leaves the stack closed.
TEST_F(UsbStackTest, AnUpgradeModeDeviceIsRefused) {
    sim::UsbChipOptions options;
    options.upgradeMode = true;
    plug(options);
    USBStack stack(device("zykDFU0"));
    EXPECT_FALSE(stack.open());
    EXPECT_FALSE(stack.isOpen());
}

// A 257-byte event (code, length 255, then 255 bytes) is followed by a short one. Each must arrive
// as exactly one delivery, with nothing of the second mixed into the first.
TEST_F(UsbStackTest, ALongEventReadInPiecesIsDeliveredOnceWhole) {
    const int port = plug();
    CountedRef<USBStack> stack(new USBStack(device("zyk0")));
    Received events;
    stack->setEventHandler(Received::add, &events);
    ASSERT_TRUE(stack->open());
    std::vector<uint8_t> event{0x3E, 255};
    for (int i = 0; i < 255; ++i)
        event.push_back(static_cast<uint8_t>(i));
    host->chip(port)->sendEvent(event);
    host->chip(port)->sendEvent({0x0E, 1, 7});
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.packets[0], event);
    EXPECT_EQ(events.packets[1], (std::vector<uint8_t>{0x0E, 1, 7}));
    stack->close();
}

// The requested SCO bandwidth picks the chip's alternateSetting(1) and the SCO packet size. 8000
// gives setting 1 with 9-byte packets, 40000 gives setting 5 with 49-byte packets, 48001 is
// refused, and 0 stops SCO.
TEST_F(UsbStackTest, BandwidthChoosesTheAlternateSetting) {
    const int port = plug();
    CountedRef<USBStack> stack(new USBStack(device("zyk0")));
    Received sco;
    stack->setSCOHandler(Received::add, &sco);
    ASSERT_TRUE(stack->open());
    EXPECT_EQ(stack->driverKind(), 1u);
    EXPECT_TRUE(stack->setSCOBandwidth(8000));
    // The new setting may reach the chip only after setSCOBandwidth returns, so the test polls for
    // it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return host->chip(port)->alternateSetting(1) == 1; }));
    EXPECT_EQ(stack->scoPacketSize(), 9u);
    EXPECT_TRUE(stack->scoRunning());
    EXPECT_FALSE(stack->setSCOBandwidth(48001));
    EXPECT_TRUE(stack->setSCOBandwidth(40000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return host->chip(port)->alternateSetting(1) == 5; }));
    EXPECT_EQ(stack->scoPacketSize(), 49u);
    EXPECT_TRUE(stack->setSCOBandwidth(0));
    EXPECT_FALSE(stack->scoRunning());
    stack->close();
}

// Each SCO packet sent must come back equal to what was sent, header and all.
TEST_F(UsbStackTest, ScoPacketsGoOutAndComeBack) {
    plug();
    CountedRef<USBStack> stack(new USBStack(device("zyk0")));
    Received sco;
    stack->setSCOHandler(Received::add, &sco);
    ASSERT_TRUE(stack->open());
    ASSERT_TRUE(stack->setSCOBandwidth(8000));
    // Kind 1, setting 1: a packet position is three 9-byte slots, 24 bytes of payload.
    std::vector<uint8_t> a{0x01, 0x00, 24}, b{0x02, 0x00, 24};
    for (int i = 0; i < 24; ++i) {
        a.push_back(static_cast<uint8_t>(0x10 + i));
        b.push_back(static_cast<uint8_t>(0x80 + i));
    }
    // sendSCO counts only payload: of the 27 bytes passed in, three are header, so 24 are
    // reported.
    EXPECT_EQ(stack->sendSCO(a.data(), 27), 24u);
    EXPECT_EQ(stack->sendSCO(b.data(), 27), 24u);
    ASSERT_TRUE(sco.waitFor(2));
    EXPECT_EQ(sco.packets[0], a);
    EXPECT_EQ(sco.packets[1], b);
    stack->close();
}

// One unpacking scenario: slots gives the kind and the slot size, buffers are fed in turn to a
// single unpacker, and packets is everything it must yield across them.
struct UnpackCase {
    const char* name;
    ScoSlots slots;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<std::vector<uint8_t>> packets;
};

// In kind 2 the first 4-byte slot holds a 1-byte packet, the all-zero slot is skipped, and the
// third slot claims 9 bytes but keeps only the one byte its slot holds. In kind 1, 3 header and 9
// payload bytes fill three slots. A packet split between two unpack calls is held until the next
// buffer completes it.
TEST(ScoSlotsTest, ReceivedSlotsBecomePackets) {
    // Slot size 4 for brevity.
    const UnpackCase cases[] = {
        {"kind 2: a packet a slot, empty slots skipped, cut to its length",
         {2, 4},
         {{0x01, 0x00, 1, 0xAA, 0, 0, 0, 0, 0x02, 0x00, 9, 0xBB}},
         {{0x01, 0x00, 1, 0xAA}, {0x02, 0x00, 9, 0xBB}}},
        {"kind 1: a packet spans three slots",
         {1, 4},
         {{0x01, 0x00, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0}},
         {{0x01, 0x00, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
        {"kind 1: a packet cut by the end of a buffer is completed from the next",
         {1, 4},
         {{0, 0, 0, 0, 0x05, 0x00, 9, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 0x06, 0x00, 1, 0x77, 0, 0, 0, 0, 0, 0, 0, 0}},
         {{0x05, 0x00, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x06, 0x00, 1, 0x77}}},
    };
    for (const UnpackCase& c : cases) {
        // One unpacker per case, so a packet left incomplete by one buffer can only be finished by
        // the next buffer of the same case.
        ScoUnpacker unpacker(c.slots);
        std::vector<std::vector<uint8_t>> packets;
        for (const auto& buffer : c.buffers)
            for (auto& packet : unpacker.unpack(buffer.data(), static_cast<uint32_t>(buffer.size())))
                packets.push_back(packet);
        EXPECT_EQ(packets, c.packets) << c.name;
    }
}

// add returns the payload bytes queued, 6 and 3, leaving out each 3-byte header. Fill then gives
// one slot at a time to each connection in turn, 2 payload bytes per slot. The buffer holds
// connection 1, 2, 1, then 2 with one byte zero-padded, then 1, and a sixth all-zero slot.
TEST(ScoSlotsTest, ConnectionsShareASendBufferInTurn) {
    ScoQueues queues;
    const std::vector<uint8_t> first{0x01, 0x00, 6, 1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> second{0x02, 0x00, 3, 7, 8, 9};
    EXPECT_EQ(queues.add(first.data(), 9), 6u);
    EXPECT_EQ(queues.add(second.data(), 6), 3u);
    // Kind 2, slot size 5: two bytes of payload a position.
    const std::vector<uint8_t> buffer = queues.fill({2, 5}, 6);
    const std::vector<uint8_t> expected{0x01, 0x00, 2, 1, 2, 0x02, 0x00, 2, 7, 8, 0x01, 0x00, 2, 3, 4,
                                        0x02, 0x00, 1, 9, 0, 0x01, 0x00, 2, 5, 6, 0,    0,    0, 0, 0};
    EXPECT_EQ(buffer, expected);
    EXPECT_TRUE(queues.empty());
}

// The device controller's provider, collecting units.
struct Units : InterpretedCallBackProvider {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<HCIEventPDU> events;
    std::vector<VXCMD_PDU> replies;
    std::vector<VM_PDU> echoes;
    std::vector<HCIACLPDU> acl;
    std::vector<uint32_t> failures;
    std::vector<std::vector<uint8_t>> debug;
    // Changes a list under the lock and wakes every waiter, so waitUntil's predicate sees each
    // update whole.
    template <typename F>
    void add(F f) {
        std::lock_guard<std::mutex> guard(lock);
        f();
        changed.notify_all();
    }
    void onHCIEvent(const HCIEventPDU& unit) override {
        add([&] { events.push_back(unit); });
    }
    void onVXCMD(const VXCMD_PDU& unit) override {
        add([&] { replies.push_back(unit); });
    }
    void onVM(const VM_PDU& unit) override {
        add([&] { echoes.push_back(unit); });
    }
    void onACL(const HCIACLPDU& unit) override {
        add([&] { acl.push_back(unit); });
    }
    void onTransportFailure(uint32_t code) override {
        add([&] { failures.push_back(code); });
    }
    void onDebug(const PDU& unit) override {
        add([&] { debug.emplace_back(unit.data(), unit.data() + unit.size()); });
    }
    // The predicate runs with the lock held, so it may read the lists directly. False means it
    // still failed after limit, which is ten seconds by default.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, done);
    }
};

// The parameter is the device answer, zyk0 or btwusb-0, which also picks the driver of the plugged
// chip.
class UsbTransportTest : public UsbStackTest, public ::testing::WithParamInterface<const char*> {};

// One unit of each kind is sent after the link is up and the worker is started. The test waits
// until something comes back on every channel, then checks only the first unit of each.
TEST_P(UsbTransportTest, TheChipAnswersThroughTheUsbTransport) {
    const bool wid = std::string(GetParam()) == "btwusb-0";
    plug({}, wid ? zykvx::DeviceHost::Driver::Btwusb : zykvx::DeviceHost::Driver::Zykvx);
    TransportConfigurationRef configuration;
    // The answers line [h2|name] is the saved form of the two answers that
    // makeTransportConfiguration otherwise takes as a list.
    ASSERT_TRUE(configurationFromAnswersLine(std::string("[h2|") + GetParam() + "]", configuration));
    Units units;
    auto controller = ConfigurationRef(configuration).newDeviceController(&units);
    ASSERT_TRUE(controller->start());
    ASSERT_TRUE(controller->waitForLink(1000));
    controller->startWorker();
    controller->send(HCI_RESET_T_PDU(), true);
    VXCMD_PDU buildId(0x2819, 18);
    buildId.setSequenceNumber(1);
    controller->send(buildId, true);
    // Four words; the echo must carry 0x1234 back as word 2.
    const uint16_t vm[] = {4, 0x0100, 0x1234, 0x5678};
    controller->send(VM_PDU(vm, 4), true);
    // ACL data go at once (the queue waits for the chip's buffer credits).
    const uint8_t data[] = {0x01, 0x00, 3, 0, 'a', 'b', 'c'};
    controller->send(PDU(kChannelAcl, data, sizeof data), false);
    ASSERT_TRUE(units.waitUntil([&] {
        return !units.events.empty() && !units.replies.empty() && !units.echoes.empty() && !units.acl.empty();
    })) << "events "
        << units.events.size() << " replies " << units.replies.size() << " echoes " << units.echoes.size() << " acl "
        << units.acl.size();
    EXPECT_EQ(units.events[0].eventCode(), 0x0E);
    EXPECT_EQ(units.replies[0].variableId(), 0x2819);
    EXPECT_EQ(units.echoes[0].word(2), 0x1234);
    EXPECT_EQ(units.acl[0].size(), sizeof data);
    EXPECT_TRUE(units.failures.empty());
    controller.reset();
}

INSTANTIATE_TEST_SUITE_P(Drivers, UsbTransportTest, ::testing::Values("zyk0", "btwusb-0"),
                         [](const auto& info) { return std::string(info.param[0] == 'z' ? "zykvx" : "btwusb"); });

// A chip that chats without end while the host asks it things: every unit
// it sends arrives once and in order, and its answers still come.
TEST_P(UsbTransportTest, AChattingChipIsHeardWholeAndStillAnswers) {
    const bool wid = std::string(GetParam()) == "btwusb-0";
    // Forty pairs of steps: a text line numbered i, and a word unit whose fifth byte is i, which
    // later comes back as word 2.
    std::vector<sim::ChatterStep> steps;
    for (int i = 0; i < 40; ++i) {
        const std::string text = "line " + std::to_string(i) + "\n";
        steps.push_back({11, std::vector<uint8_t>(text.begin(), text.end()), 0});
        steps.push_back({13, {3, 0, 5, 0, static_cast<uint8_t>(i), 0}, 0});
    }
    sim::UsbChipOptions options;
    options.chatter = sim::Chatter(steps, 0, 0);
    plug(options, wid ? zykvx::DeviceHost::Driver::Btwusb : zykvx::DeviceHost::Driver::Zykvx);
    TransportConfigurationRef configuration;
    ASSERT_TRUE(makeTransportConfiguration({"h2", GetParam()}, configuration));
    Units units;
    auto controller = ConfigurationRef(configuration).newDeviceController(&units);
    ASSERT_TRUE(controller->start());
    ASSERT_TRUE(controller->waitForLink(1000));
    controller->startWorker();
    // 200 of each is more than the 40 steps, so the chatter has gone round its list several times
    // before any question is asked.
    ASSERT_TRUE(units.waitUntil([&] { return units.debug.size() >= 200 && units.echoes.size() >= 200; }))
        << "debug " << units.debug.size() << " vm " << units.echoes.size();
    // Each round waits for its own reply before the next is sent, so 20 replies show that answers
    // get through during the chatter.
    for (int round = 0; round < 20; ++round) {
        VXCMD_PDU buildId(0x2819, 18);
        buildId.setSequenceNumber(static_cast<uint16_t>(round + 1));
        controller->send(buildId, true);
        ASSERT_TRUE(units.waitUntil([&] { return units.replies.size() > static_cast<size_t>(round); }))
            << "round " << round << ": debug " << units.debug.size() << " vm " << units.echoes.size();
    }
    controller.reset();
    // In order from the first one heard (the other vendor's stack drops what
    // its driver held before the link started; zykvx's keeps every one).
    std::lock_guard<std::mutex> guard(units.lock);
    const size_t firstText = wid ? std::stoul(std::string(units.debug[0].begin() + 5, units.debug[0].end())) : 0;
    for (size_t i = 0; i < units.debug.size(); ++i) {
        const std::string text = "line " + std::to_string((firstText + i) % 40) + "\n";
        ASSERT_EQ(std::string(units.debug[i].begin(), units.debug[i].end()), text) << i;
    }
    // The same rule applies to the word units, starting from word 2 of the first one heard.
    const size_t firstWords = wid ? units.echoes[0].word(2) : 0;
    for (size_t i = 0; i < units.echoes.size(); ++i)
        ASSERT_EQ(units.echoes[i].word(2), (firstWords + i) % 40) << i;
    EXPECT_TRUE(units.failures.empty());
}

// The device is unplugged after the controller starts, and the first failure reported to the
// provider must be kErrorDeviceLost.
TEST_F(UsbStackTest, AnUnpluggedDeviceIsReportedAsLost) {
    const int port = plug();
    TransportConfigurationRef configuration;
    ASSERT_TRUE(makeTransportConfiguration({"h2", "zyk0"}, configuration));
    Units units;
    auto controller = ConfigurationRef(configuration).newDeviceController(&units);
    ASSERT_TRUE(controller->start());
    controller->startWorker();
    host->unplug(port);
    EXPECT_TRUE(units.waitUntil([&] { return !units.failures.empty(); }));
    EXPECT_EQ(units.failures[0], USBAbstraction::kErrorDeviceLost);
    controller.reset();
}

// Closing stops the readers while their requests are refused: that is no
// device lost.
TEST_F(UsbStackTest, ClosingReportsNoLostDevice) {
    std::vector<sim::ChatterStep> steps;
    for (int i = 0; i < 40; ++i)
        steps.push_back({13, {3, 0, 5, 0, static_cast<uint8_t>(i), 0}, 0});
    sim::UsbChipOptions options;
    options.chatter = sim::Chatter(steps, 0, 0);
    plug(options);
    // The error hook counts every error any stack reports; twenty open-close cycles against a
    // chatting chip must leave the count at zero.
    std::atomic<int> lost{0};
    for (int round = 0; round < 20; ++round) {
        CountedRef<USBStack> stack(new USBStack(device("zyk0")));
        stack->setErrorHook([](uint32_t, void* user) { ++*static_cast<std::atomic<int>*>(user); }, &lost);
        ASSERT_TRUE(stack->open()) << "round " << round;
        stack->close();
    }
    EXPECT_EQ(lost, 0);
}

// Two stacks share the same btwusb device, and the second is opened from other threads. Join makes
// each thread's result visible before it is checked.
TEST_F(UsbStackTest, TheOtherVendorsDeviceIsOneProgramsAtATime) {
    plug({}, zykvx::DeviceHost::Driver::Btwusb);
    CountedRef<USBWidStack> first(new USBWidStack(device("btwusb-0")));
    CountedRef<USBWidStack> second(new USBWidStack(device("btwusb-0")));
    ASSERT_TRUE(first->open());
    // Another program (here another thread) is refused while it is held.
    bool opened = true;
    std::thread([&] { opened = second->open(); }).join();
    EXPECT_FALSE(opened);
    first->close();
    std::thread([&] {
        opened = second->open();
        second->close();
    }).join();
    EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace hostlink
