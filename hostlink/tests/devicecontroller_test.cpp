/*
 * Drives the device controller against a fake transport that records outgoing units and lets a
 * test inject chip bytes; received units are caught by a Recorder and reported problems by the
 * fixture's sink. Most tests call step by hand, so queueing, crediting and delivery happen on the
 * test thread in a fixed order, while two tests start the worker. They cover per-channel flow
 * control, HQ answers, reset, SCO bandwidth bookkeeping and worker idling.
 */
#include "hostlink/clock.h"
#include "hostlink/devicecontroller.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace hostlink;

namespace {

// A transport that records what it is asked to send and lets the test play
// the chip.
class FakeTransport : public VeltrixTransportImplementation {
public:
    // Keeps the receiver so chipSends can push bytes into the controller as if the chip had sent
    // them.
    FakeTransport(VeltrixTransportCallBack* receiver, VeltrixTransportFailure* failure)
        : VeltrixTransportImplementation("FakeTransport", receiver, failure, true), receiver_(receiver) {}
    bool start() override { return true; }
    bool waitForLink(uint32_t) override { return true; }
    void stop() override { stopped = true; }
    // A refused unit is neither recorded nor confirmed; with confirm off the unit is recorded but
    // signalSent is never called, which is how the reset test makes a send go unconfirmed.
    bool send(const PDU& unit) override {
        if (refuse)
            return false;
        sent.push_back(unit);
        if (confirm)
            signalSent();
        return true;
    }
    void scoBandwidth(uint32_t total) override { bandwidth.push_back(total); }
    void chipSends(int32_t channel, std::vector<uint8_t> bytes) {
        receiver_->onReceive(channel, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::vector<PDU> sent;
    std::vector<uint32_t> bandwidth;
    bool refuse = false;
    bool confirm = true;
    bool stopped = false;

private:
    VeltrixTransportCallBack* receiver_;
};

class FakeConfiguration : public TransportConfiguration {
public:
    FakeConfiguration() : TransportConfiguration(true) {}
    int kind() const override { return kVXSP; }
    TransportConfiguration* clone() const override { return new FakeConfiguration; }
    // The fixture reads last right after constructing the controller, so the transport is created
    // during construction; nothing here deletes it.
    VeltrixTransportImplementation* createTransport(VeltrixTransportCallBack* r,
                                                    VeltrixTransportFailure* f) const override {
        last = new FakeTransport(r, f);
        return last;
    }
    const name_store& portName() const override { return name_; }
    mutable FakeTransport* last = nullptr;

private:
    name_store name_{std::string("fake")};
};

struct Recorder : InterpretedCallBackProvider {
    std::vector<int32_t> channels;
    std::vector<uint16_t> vm;
    std::vector<uint32_t> failures;
    // With the worker running, units arrive on its thread: a waiting test
    // polls this count and reads the vectors only once the worker is stopped.
    std::atomic<size_t> vmArrived{0};
    // Records the channel of every unit, typed or not, before the base class dispatches it; the
    // interpreter test shows a VM unit then reaching onVM.
    void onPDU(const PDU& unit) override {
        channels.push_back(unit.channel());
        InterpretedCallBackProvider::onPDU(unit);
    }
    void onVM(const VM_PDU& unit) override {
        vm.push_back(unit.messageId());
        ++vmArrived;
    }
    void onTransportFailure(uint32_t code) override { failures.push_back(code); }
};

PDU hciCommand(uint16_t opcode) { return HCICommandPDU(opcode, 3); }

// Builds the event bytes with the length byte filled in last: commandComplete(0x0C03, 0) gives
// {0x0E, 4, 0, 0x03, 0x0C, 0}, with the opcode's low byte first.
std::vector<uint8_t> commandComplete(uint16_t opcode, uint8_t packets, std::vector<uint8_t> parameters = {}) {
    std::vector<uint8_t> e = {0x0E, 0, packets, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8), 0};
    for (uint8_t p : parameters)
        e.push_back(p);
    e[1] = static_cast<uint8_t>(e.size() - 2);
    return e;
}

class ControllerTest : public ::testing::Test {
protected:
    // Problems go into this fixture's vector so tests can count and search them.
    void SetUp() override {
        setProblemSink([this](const std::string& text) { problems.push_back(text); });
        controller = std::make_unique<VeltrixDeviceController_newStyle>(configuration, &provider);
        transport = configuration.last;
        impl = &controller->implementation();
    }
    // The controller is destroyed while the sink still points at problems, so anything reported
    // during destruction lands in a live vector.
    void TearDown() override {
        controller.reset();
        setProblemSink(nullptr);
    }
    // Lists the first word of each HCI unit sent, which is the opcode, and the word at offset 2 of
    // units on any other channel, in send order.
    std::vector<uint16_t> sentOn(int32_t channel) {
        std::vector<uint16_t> out;
        for (const PDU& u : transport->sent)
            if (u.channel() == channel)
                out.push_back(u.wordAt(channel == kChannelHci ? 0 : 2));
        return out;
    }

    FakeConfiguration configuration;
    Recorder provider;
    std::unique_ptr<VeltrixDeviceController_newStyle> controller;
    FakeTransport* transport = nullptr;
    VeltrixDeviceController::Implementation* impl = nullptr;
    std::vector<std::string> problems;
};

}  // namespace

// Only one VXCMD goes out at a time: the second stays queued through a step until a reply arrives,
// and the reply itself is still delivered to the provider.
TEST_F(ControllerTest, SecondVxcmdWaitsForAReply) {
    VXCMD_PDU first(0x2819, 18), second(0x1001, 18);
    controller->send(first, true);
    controller->send(second, true);
    impl->step();
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(VXCMD_PDU(transport->sent[0]).variableId(), 0x2819);
    impl->step();
    EXPECT_EQ(transport->sent.size(), 1u);
    transport->chipSends(kChannelVxcmd, std::vector<uint8_t>(18, 0));
    impl->step();  // takes the reply: the credit comes back
    impl->step();
    ASSERT_EQ(transport->sent.size(), 2u);
    EXPECT_EQ(VXCMD_PDU(transport->sent[1]).variableId(), 0x1001);
    EXPECT_EQ(provider.channels, std::vector<int32_t>{kChannelVxcmd});
}

TEST_F(ControllerTest, LostVxcmdReplyGivesTheCreditBackAfterTheTimeOut) {
    platform::TestClock clock(std::chrono::seconds(100));
    setClockSource(&clock);
    impl->setReplyTimeout(2000);
    controller->send(VXCMD_PDU(0x2819, 18), true);
    controller->send(VXCMD_PDU(0x1001, 18), true);
    impl->step();
    // At 1999 ms the 2000 ms timeout has not passed, so the second stays queued and nothing is
    // reported; 2 ms more crosses it.
    clock.advance(std::chrono::milliseconds(1999));
    impl->step();
    EXPECT_EQ(transport->sent.size(), 1u);
    EXPECT_TRUE(problems.empty());
    clock.advance(std::chrono::milliseconds(2));
    impl->step();
    // Restored before the assertions, so a failing ASSERT cannot leave the test clock installed
    // for later tests.
    setClockSource(nullptr);
    EXPECT_EQ(transport->sent.size(), 2u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("no VXCMD reply"), std::string::npos);
}

TEST_F(ControllerTest, HciCommandsFollowTheCommandCredits) {
    // A command complete with zero packets leaves no command credit, so the next ordinary command
    // must wait.
    transport->chipSends(kChannelHci, commandComplete(0x0C03, 0));
    impl->step();
    controller->send(hciCommand(0x0C25), true);
    controller->send(hciCommand(0x0C35), true);  // host number of completed packets: never waits
    impl->step();
    EXPECT_EQ(sentOn(kChannelHci), std::vector<uint16_t>{0x0C35});
    transport->chipSends(kChannelHci, {0x0F, 4, 0, 1, 0x01, 0x04});  // command status, 1 packet
    impl->step();
    // As in the VXCMD test, one step takes the reply and the next sends the waiting command.
    impl->step();
    EXPECT_EQ(sentOn(kChannelHci), (std::vector<uint16_t>{0x0C35, 0x0C25}));
}

TEST_F(ControllerTest, AclCreditsComeFromTheBufferSizeAndCompletedPackets) {
    // Four ACL units are queued before any buffer size is known, so none can go yet.
    for (uint8_t i = 0; i < 4; ++i)
        controller->send(PDU(kChannelAcl, std::vector<uint8_t>{i, 0, 0, 0}.data(), 4), true);
    impl->step();
    EXPECT_TRUE(sentOn(kChannelAcl).empty());
    // read buffer size: ACL length 0x100, SCO length 0x40, 2 ACL packets, 0 SCO
    transport->chipSends(kChannelHci, commandComplete(0x1005, 1, {0x00, 0x01, 0x40, 0x02, 0x00, 0x00, 0x00}));
    impl->step();
    impl->step();
    EXPECT_EQ(sentOn(kChannelAcl).size(), 2u);
    // A second reply does not reset the credits.
    transport->chipSends(kChannelHci, commandComplete(0x1005, 1, {0x00, 0x01, 0x40, 0x09, 0x00, 0x00, 0x00}));
    impl->step();
    impl->step();
    EXPECT_EQ(sentOn(kChannelAcl).size(), 2u);
    transport->chipSends(kChannelHci, {0x13, 5, 1, 0x01, 0x00, 0x01, 0x00});  // handle 1: 1 packet done
    impl->step();
    impl->step();
    EXPECT_EQ(sentOn(kChannelAcl).size(), 3u);
}

TEST_F(ControllerTest, HqRequestIsAnsweredAndDelivered) {
    // The request carries 0x1234 little-endian in its second word; the answer echoes it at offset
    // 2 after a first word of 1, and the request still reaches the provider.
    transport->chipSends(kChannelHq, {2, 0, 0x34, 0x12});
    impl->step();
    impl->step();
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0].channel(), kChannelHq);
    EXPECT_EQ(transport->sent[0].wordAt(0), 1);
    EXPECT_EQ(transport->sent[0].wordAt(2), 0x1234);
    EXPECT_EQ(provider.channels, std::vector<int32_t>{kChannelHq});
}

TEST_F(ControllerTest, UnitsWithoutTypedCallAreDroppedByTheInterpreter) {
    // Channel 9 has no typed call, so it shows up only in channels, while the VM unit also reaches
    // onVM with its message id.
    transport->chipSends(9, {1, 2});
    transport->chipSends(kChannelVm, {2, 0, 0x77, 0});
    impl->step();
    EXPECT_EQ(provider.channels, (std::vector<int32_t>{9, kChannelVm}));
    EXPECT_EQ(provider.vm, std::vector<uint16_t>{0x77});
}

TEST_F(ControllerTest, AtMostEightUnitsPerChannelPerRound) {
    // Ten queued units on one channel take two steps: eight in the first round and the other two
    // in the next.
    for (uint16_t i = 0; i < 10; ++i)
        controller->send(VM_PDU(std::vector<uint16_t>{2, i}.data(), 2), true);
    impl->step();
    EXPECT_EQ(transport->sent.size(), 8u);
    impl->step();
    EXPECT_EQ(transport->sent.size(), 10u);
}

TEST_F(ControllerTest, SendAnswersFalseWhenTheTransportRefuses) {
    transport->refuse = true;
    EXPECT_FALSE(controller->send(VM_PDU(nullptr), false));
    // Channels 64 and -1 are rejected even when queueing is asked for.
    EXPECT_FALSE(controller->send(PDU(64, 2), true));
    EXPECT_FALSE(controller->send(PDU(-1, 2), true));
    EXPECT_TRUE(controller->send(VM_PDU(nullptr), true));  // queued: refused later, reported
    impl->step();
    // Only the queued unit's later refusal is reported; the immediate refusals add no problem.
    EXPECT_EQ(problems.size(), 1u);
}

TEST_F(ControllerTest, ResetReportsAnUnconfirmedSend) {
    EXPECT_TRUE(impl->reset(100, 2));
    ASSERT_EQ(transport->sent.size(), 1u);
    VXCMD_PDU warm(transport->sent[0]);
    EXPECT_EQ(warm.variableId(), 0x4002);
    EXPECT_EQ(warm.type(), 2);
    EXPECT_EQ(warm.sequenceNumber(), 0x0E4D);
    transport->confirm = false;
    // Without confirmation, with a refused send and with type 7, reset answers false, yet only two
    // problems come from these three calls.
    EXPECT_FALSE(impl->reset(20, 1));
    transport->refuse = true;
    EXPECT_FALSE(impl->reset(20, 0));
    EXPECT_FALSE(impl->reset(20, 7));
    EXPECT_EQ(problems.size(), 2u);
}

TEST_F(ControllerTest, ScoBandwidthFollowsConnections) {
    // Sending this command, even unqueued, books 16000 as pending SCO bandwidth before any
    // connection exists.
    controller->send(hciCommand(0x0407), false);
    EXPECT_EQ(impl->pendingScoBandwidth(), 16000u);
    // connection complete, status 0, handle 5, link type 0 (SCO)
    transport->chipSends(kChannelHci, {0x03, 11, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    impl->step();
    EXPECT_EQ(impl->activeScoBandwidth(), 16000u);
    transport->chipSends(kChannelHci, {0x05, 4, 0, 5, 0, 0});
    impl->step();
    EXPECT_EQ(impl->activeScoBandwidth(), 0u);
    // The transport is told only active totals, first 16000 and then 0.
    EXPECT_EQ(transport->bandwidth, (std::vector<uint32_t>{16000, 0}));
}

TEST(Controller, WorkerDeliversOnItsThreadAndDestroyStopsIt) {
    FakeConfiguration configuration;
    Recorder provider;
    {
        // The inner scope destroys the controller, stopping its worker, before provider.vm is
        // read.
        VeltrixDeviceController_newStyle controller(configuration, &provider);
        ASSERT_TRUE(controller.start());
        ASSERT_TRUE(controller.waitForLink(10));
        controller.startWorker();
        configuration.last->chipSends(kChannelVm, {2, 0, 0x55, 0});
        // Polls for up to 200 times 5 ms, one second, for the unit to arrive on the worker thread.
        for (int i = 0; i < 200 && provider.vmArrived == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(provider.vm, std::vector<uint16_t>{0x55});
}

TEST(Controller, DestroyWithoutWorkerReturnsAtOnce) {
    FakeConfiguration configuration;
    Recorder provider;
    auto controller = std::make_unique<VeltrixDeviceController_newStyle>(configuration, &provider);
    // The queued unit is still unsent, yet destruction without a worker must finish within 500 ms.
    controller->send(VM_PDU(nullptr), true);
    const auto start = std::chrono::steady_clock::now();
    controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

namespace {
// CPU time used by all threads of the process, in seconds, so a busy worker shows up here.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
}  // namespace

// Eight commands go out on ten credits; then a command complete takes the
// credits away while the ninth waits: the worker must sleep, not spin.
TEST_F(ControllerTest, WorkerSleepsWhileCreditsAreTakenAwayFromWaitingUnits) {
    transport->chipSends(kChannelHci, commandComplete(0x0C03, 10));
    impl->step();
    for (int i = 0; i < 9; ++i)
        controller->send(hciCommand(static_cast<uint16_t>(0x0C40 + i)), true);
    transport->chipSends(kChannelHci, commandComplete(0x0C03, 0));
    // After this single step eight of the nine have gone, no credit is left and the ninth waits.
    impl->step();
    ASSERT_EQ(sentOn(kChannelHci).size(), 8u);
    ASSERT_EQ(impl->credits(kChannelHci), 0);
    ASSERT_EQ(impl->waiting(kChannelHci), 1u);

    controller->startWorker();
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A spinning worker would burn most of the 300 ms; less than 0.1 s means it slept, and the
    // ninth unit must still be waiting.
    EXPECT_LT(processCpuSeconds() - before, 0.1);
    EXPECT_EQ(impl->waiting(kChannelHci), 1u);
}

TEST_F(ControllerTest, ScoBookkeepingFollowsVoiceSettingFailuresAndAclConnections) {
    // Pads an event with zeros to size and sets its length byte to size minus 2: event({0x2C, 0,
    // 0, 7, 0}, 19) has 19 bytes with 17 in the second.
    auto event = [](std::vector<uint8_t> e, size_t size) {
        e.resize(size);
        e[1] = static_cast<uint8_t>(size - 2);
        return e;
    };
    auto chip = [&](std::vector<uint8_t> e) {
        transport->chipSends(kChannelHci, std::move(e));
        impl->step();
    };
    auto addSco = [&] { controller->send(hciCommand(0x0407), false); };

    // read voice setting: bit 0x20 clear gives 8-bit samples
    chip(commandComplete(0x0C25, 1, {0x40, 0x00}));
    addSco();
    // With 8-bit samples each add books 8000, half of what the earlier SCO test saw without a
    // voice setting read.
    EXPECT_EQ(impl->pendingScoBandwidth(), 8000u);
    // command status: the add failed
    chip({0x0F, 4, 0x0C, 1, 0x07, 0x04});
    EXPECT_EQ(impl->pendingScoBandwidth(), 0u);

    // synchronous connection complete, handle 7
    addSco();
    chip(event({0x2C, 0, 0, 7, 0}, 19));
    EXPECT_EQ(impl->activeScoBandwidth(), 8000u);
    EXPECT_EQ(impl->pendingScoBandwidth(), 8000u);
    // an ACL connection comes and goes without touching the SCO account
    chip(event({0x03, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1}, 13));
    chip({0x05, 4, 0, 9, 0, 0});
    EXPECT_EQ(impl->activeScoBandwidth(), 8000u);
    chip({0x05, 4, 0, 7, 0, 0});
    EXPECT_EQ(impl->activeScoBandwidth(), 0u);
    EXPECT_EQ(impl->pendingScoBandwidth(), 0u);

    // failed connections take back what the add asked for
    addSco();
    // A nonzero status in the third byte marks the connection complete as failed, which undoes the
    // add's pending 8000.
    chip(event({0x03, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 13));
    EXPECT_EQ(impl->pendingScoBandwidth(), 0u);
    addSco();
    chip(event({0x2C, 0, 1}, 19));
    EXPECT_EQ(impl->pendingScoBandwidth(), 0u);
    // a disconnection of handle 0 takes back only the pending share
    addSco();
    chip({0x05, 4, 0, 0, 0, 0});
    EXPECT_EQ(impl->pendingScoBandwidth(), 0u);
    EXPECT_EQ(impl->activeScoBandwidth(), 0u);

    // told: the failed add, the sync connection, its disconnection, the
    // failed connection complete, the disconnection of handle 0
    EXPECT_EQ(transport->bandwidth, (std::vector<uint32_t>{0, 8000, 0, 0, 0}));
}
