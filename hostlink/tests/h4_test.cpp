// Passive timers, and the H4 engine, stack and transport.
#include "hostlink/h4.h"
#include "hostlink/passivetimer.h"

#include "platform/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace hostlink;

namespace {

// Records which bound call-back ran and in what order; second() can restart the timer in again at
// the time held in now, so a test can see a timer started again from inside its own call-back.
struct Fired {
    std::vector<int> order;
    PassiveTimer* again = nullptr;
    uint32_t now = 0;
    void first() { order.push_back(1); }
    void second() {
        order.push_back(2);
        if (again)
            again->start(now);
    }
};

TEST(PassiveTimer, StatesAndCheck) {
    PassiveTimer t;
    bool fired = false;
    // With the default period of 0, start returns 0 and the timer stays stopped; checking a
    // stopped timer answers kNever and leaves fired untouched.
    EXPECT_EQ(t.start(100), 0u) << "period 0 never starts";
    EXPECT_EQ(t.state(), PassiveTimer::stopped);
    EXPECT_EQ(t.check(200, fired), PassiveTimer::kNever);
    t.setPeriod(50);
    // The deadline is start plus period modulo 2^32: 0xFFFFFFF0 + 50 = 0x100000022, which wraps to
    // 0x22.
    EXPECT_EQ(t.start(0xFFFFFFF0u), 0x22u) << "deadlines wrap";
    // Time left is deadline minus now, also modulo 2^32: 0x22 - 0xFFFFFFFF wraps to 0x23, so a
    // deadline past the wrap still counts as ahead and nothing fires.
    EXPECT_EQ(t.check(0xFFFFFFFFu, fired), 0x23u);
    EXPECT_FALSE(fired);
    // At the deadline check sets fired and answers kNever, since nothing is left to wait for, and
    // the timer is left expired rather than stopped.
    EXPECT_EQ(t.check(0x22u, fired), PassiveTimer::kNever);
    EXPECT_TRUE(fired);
    EXPECT_EQ(t.state(), PassiveTimer::expired);
    t.start(0);
    t.stop();
    // start(0) with period 50 sets the deadline 50; stop changes only the state.
    EXPECT_EQ(t.deadline(), 50u) << "stop keeps the deadline";
}

TEST(PassiveTimer, CheckTimersFiresDueOnesInOrderOnce) {
    Fired f;
    PassiveTimer a, b, idle;
    a.bind(&f, &Fired::first);
    b.bind(&f, &Fired::second);
    a.setPeriod(10);
    b.setPeriod(10);
    f.again = &b;  // b starts itself again from its call-back
    // b is listed first so the firing order can be seen to follow the list and not the order of
    // starting; idle keeps period 0, never runs, and must be skipped.
    PassiveTimerList list{&b, &idle, &a};
    // checkTimers answers the time until the nearest running deadline, capped at the limit.
    EXPECT_EQ(checkTimers(list, 5000, 1000), 5000u) << "no running timer gives the limit";
    a.start(1000);
    b.start(1000);
    // Both deadlines are 1000 + 10 = 1010, so at 1004 the answer is 6.
    EXPECT_EQ(checkTimers(list, 5000, 1004), 6u);
    f.now = 1010;
    // At 1010 both are due and each fires once, b before a as listed; b's call-back restarts it at
    // 1010, deadline 1020, which gives the 10 returned, and it is not fired again in the same
    // pass.
    EXPECT_EQ(checkTimers(list, 5000, 1010), 10u);
    EXPECT_EQ(f.order, (std::vector<int>{2, 1}));
    // b has 9 ms left at 1011, more than the limit of 5, so the limit is returned.
    EXPECT_EQ(checkTimers(list, 5, 1011), 5u);
}

// The engine in isolation.
struct Collected {
    // Each packet with the route number of the handler that got it (in the engine tests the H4
    // type it was registered for) and a copy of its bytes.
    std::vector<std::pair<int, std::vector<uint8_t>>> packets;
    int syncLost = 0;
    // On a running stack packets arrive on its thread: a waiting test polls
    // this count and reads the packets only once the stack is stopped.
    std::atomic<size_t> arrived{0};
    // user is the route given at registration, a Collected and a number, so one static function
    // serves every handler and still tells them apart.
    static void take(const uint8_t* bytes, uint32_t length, void* user) {
        auto* route = static_cast<std::pair<Collected*, int>*>(user);
        route->first->packets.push_back({route->second, std::vector<uint8_t>(bytes, bytes + length)});
        ++route->first->arrived;
    }
};

class H4EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            // The routes are fixture members beside the engine, so the pointers handed to
            // setHandler stay valid for the whole test; handler i tags its packets with i.
            routes[i] = {&c, i};
            engine.setHandler(static_cast<uint8_t>(i), Collected::take, &routes[i]);
        }
        // Counts sync losses in c instead of letting them go to standard error.
        engine.setSyncLostHook([](void* user) { ++static_cast<Collected*>(user)->syncLost; }, &c);
    }
    void feed(std::vector<uint8_t> bytes) { engine.received(bytes.data(), static_cast<uint32_t>(bytes.size()), 0); }
    H4Engine engine;
    Collected c;
    std::pair<Collected*, int> routes[5];
};

TEST_F(H4EngineTest, GoldenEventAndZeroLengthAcl) {
    // Nothing has been read yet, so the engine asks for the one indicator byte.
    EXPECT_EQ(engine.readSize(), 1u);
    // Event indicator 0x04, event code 0x0E, parameter length 4 and four parameters; the handler
    // gets the packet without its indicator, 6 bytes.
    feed({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    // ACL indicator 0x02, handle bytes 0x01 0x20 and a two-byte length of 0: the packet is just
    // its 4-byte header.
    feed({0x02, 0x01, 0x20, 0x00, 0x00});
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[0].first, kH4Event);
    EXPECT_EQ(c.packets[0].second, (std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(c.packets[1].first, kH4Acl);
    EXPECT_EQ(c.packets[1].second.size(), 4u);
}

TEST_F(H4EngineTest, ReadsAskForWhatTheStageNeeds) {
    feed({0x02, 0x01});
    // After the indicator and one handle byte the engine wants the other handle byte and both
    // length bytes, 3 in all.
    EXPECT_EQ(engine.readSize(), 3u);
    // The length is little-endian, 0x2C + 0x01 * 256.
    feed({0x00, 0x2C, 0x01});  // 300 payload bytes
    EXPECT_EQ(engine.readSize(), 252u) << "the first 256 bytes of the packet, header included";
    feed(std::vector<uint8_t>(200, 7));
    // 4 + 200 of the 304 bytes are in, and the engine asks for the remaining 100 in one read.
    EXPECT_EQ(engine.readSize(), 100u);
    feed(std::vector<uint8_t>(100, 7));
    ASSERT_EQ(c.packets.size(), 1u);
    // 4 header bytes plus 300 payload bytes, handed over as one packet.
    EXPECT_EQ(c.packets[0].second.size(), 304u);
}

TEST_F(H4EngineTest, StrayBytesAreReportedOncePerLoss) {
    // On the host side 0x01 starts no packet, so 0x01 0xFF are one stray run; the zero-length
    // event 0x04 0x0E 0x00 ends it; the next 0x01 begins a second run, ended by SCO indicator 0x03
    // with handle 0x02 0x00 and length 0.
    feed({0x01, 0xFF, 0x04, 0x0E, 0x00, 0x01, 0x03, 0x02, 0x00, 0x00});
    EXPECT_EQ(c.syncLost, 2) << "a stray run is reported once, a later one again";
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[1].first, kH4Sco);
}

TEST(H4Engine, WithoutAHookSyncLossGoesToStandardError) {
    H4Engine engine;
    testing::internal::CaptureStderr();
    const uint8_t stray = 0x01;
    engine.received(&stray, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "H4Stack: sync lost\n");
}

TEST(H4Engine, ChipSideTakesCommands) {
    // Built with true the engine plays the chip's side, where 0x01 begins an incoming command
    // instead of being a stray byte.
    H4Engine chip(true);
    Collected c;
    std::pair<Collected*, int> route{&c, 1};
    chip.setHandler(kH4Command, Collected::take, &route);
    // Command indicator, opcode bytes 0x03 0x0C and parameter length 0; the handler gets the 3
    // bytes after the indicator.
    const uint8_t reset[] = {0x01, 0x03, 0x0C, 0x00};
    chip.received(reset, 4, 0);
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].second, (std::vector<uint8_t>{0x03, 0x0C, 0x00}));
}

struct Completions {
    std::vector<bool> results;
    // Keeps each completion's result in the order the completions ran.
    static void note(bool sent, void* user) { static_cast<Completions*>(user)->results.push_back(sent); }
};

TEST(H4Engine, QueuedPacketsGoInOrderAndCompleteOnce) {
    H4Engine engine;
    Completions done;
    const uint8_t a[] = {0x03, 0x0C, 0x00}, b[] = {0x01, 0x10, 0x00}, d[] = {0x05, 0x0C, 0x00};
    for (const uint8_t* p : {a, b, d})
        engine.queue(kH4Command, p, 3, new H4Completion(Completions::note, &done));
    std::vector<uint8_t> wire, block;
    // Drains the engine as a writer would: take a block, then report it written before asking for
    // the next.
    while (engine.nextBlock(block, 0)) {
        EXPECT_FALSE(engine.nextBlock(block, 0)) << "one block at a time";
        engine.blockDone(true, 0);
    }
    // block is never cleared here, so it ends holding all three packets in queue order, each
    // behind indicator 1.
    EXPECT_EQ(block, (std::vector<uint8_t>{1, 3, 0x0C, 0, 1, 1, 0x10, 0, 1, 5, 0x0C, 0}));
    EXPECT_EQ(done.results, (std::vector<bool>{true, true, true}));
    engine.queue(kH4Acl, a, 3, new H4Completion(Completions::note, &done));
    // finish completes what is still queued with false, since it was never written.
    engine.finish();
    EXPECT_EQ(done.results.back(), false) << "thrown away at the end";
}

// The stack over a pty, the test playing the chip on the master end.
TEST(H4Stack, CarriesPacketsBothWaysOverAPty) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    // The stack opens the slave end while the test reads and writes the master end as the chip
    // would.
    H4Stack stack(UARTConfiguration(pty.slavePath, BaseH4Configuration::serialSettings(115200)).createUART());
    Collected c;
    std::pair<Collected*, int> route{&c, kH4Event};
    // Event packets are tagged kH4Event and arrive on the stack's own thread.
    stack.setEventHandler(&route, Collected::take);
    ASSERT_TRUE(stack.start());
    Completions done;
    const uint8_t reset[] = {0x03, 0x0C, 0x00};
    stack.sendCommand(reset, 3, new H4Completion(Completions::note, &done));
    std::vector<uint8_t> got;
    uint8_t buffer[64];
    // Polls for up to about 200 × 5 ms = 1 s, since the 4 bytes may come in more than one read.
    for (int i = 0; i < 200 && got.size() < 4; ++i) {
        const long n = pty.master->readSome(buffer, sizeof buffer);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 3, 0x0C, 0}));
    const uint8_t complete[] = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    // The chip's reply: event code 0x0E with 4 parameter bytes, 7 bytes with its indicator.
    ASSERT_EQ(pty.master->writeSome(complete, sizeof complete), 7);
    for (int i = 0; i < 200 && c.arrived == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopped before the packets are read, as Collected requires.
    stack.requestStop();
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].second.size(), 6u);
    EXPECT_EQ(done.results, std::vector<bool>{true});
    EXPECT_TRUE(stack.finished()) << "the stop waits for the body to finish";
}

// Drops every unit, for a test that only looks at what goes out.
struct NoReceiver : VeltrixTransportCallBack {
    void onReceive(int32_t, const uint8_t*, uint32_t) override {}
};

// A 600-byte unit of a channel H4 cannot carry goes out as three vendor
// commands of 254, 254 and 92 bytes, each behind the command indicator.
TEST(H4Transport, TunnelledUnitOnTheWire) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    H4Configuration configuration(pty.slavePath.string(), 115200, true);
    NoReceiver receiver;
    std::unique_ptr<VeltrixTransportImplementation> transport(configuration.createTransport(&receiver, nullptr));
    ASSERT_TRUE(transport->start());
    ASSERT_TRUE(transport->waitForLink(0));
    // Each byte holds its index modulo 256, so a fragment's first payload byte shows where in the
    // unit it starts.
    std::vector<uint8_t> unit(600);
    for (size_t i = 0; i < unit.size(); ++i)
        unit[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(transport->sendAndWait(PDU(2, unit.data(), 600), 2000));
    // Each fragment has 5 bytes before its payload: indicator, opcode bytes 0x00 0xFC, a length
    // and a descriptor; three of them plus 600 bytes gives 615.
    const size_t expected = 3 * 5 + 600;
    std::vector<uint8_t> wire;
    uint8_t buffer[1024];
    for (int i = 0; i < 400 && wire.size() < expected; ++i) {
        const long n = pty.master->readSome(buffer, sizeof buffer);
        if (n > 0)
            wire.insert(wire.end(), buffer, buffer + n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    transport->stop();
    ASSERT_EQ(wire.size(), expected);
    size_t at = 0;
    const struct {
        uint8_t length, descriptor;
        size_t from;
    } fragments[] = {{255, 0x42, 0}, {255, 0x02, 254}, {93, 0x82, 508}};
    for (const auto& f : fragments) {
        EXPECT_EQ(std::vector<uint8_t>(wire.begin() + at, wire.begin() + at + 5),
                  (std::vector<uint8_t>{kH4Command, 0x00, 0xFC, f.length, f.descriptor}));
        // An offset of 508 reads back as 508 mod 256 = 252, the same cast the unit's bytes got.
        EXPECT_EQ(wire[at + 5], static_cast<uint8_t>(f.from));
        // Skips 5 header bytes and length - 1 payload bytes: 5 + 254 = 259 for the first fragment.
        at += 5 + f.length - 1u;
    }
}

TEST(H4Stack, StopRightAfterStartReturns) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    // Twenty quick start-stop cycles on the same slave path, so a stop that races the start of the
    // stack's thread shows up as a hang.
    for (int i = 0; i < 20; ++i) {
        H4Stack stack(UARTConfiguration(pty.slavePath, BaseH4Configuration::serialSettings(115200)).createUART());
        ASSERT_TRUE(stack.start());
        stack.requestStop();
    }
}

// A port whose reads and writes fail at once (the far end went) is reported
// and read again: reception does not stop in silence, and a packet that
// cannot be written completes with 0.
TEST(H4Stack, FailedReadIsReportedAndReceptionGoesOn) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    std::vector<std::string> problems;
    std::mutex lock;
    // The sink can be called from the stack's thread while the test runs, hence the lock.
    setProblemSink([&](const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        problems.push_back(text);
    });
    {
        H4Stack stack(UARTConfiguration(pty.slavePath, BaseH4Configuration::serialSettings(115200)).createUART());
        ASSERT_TRUE(stack.start());
        pty.master.reset();  // the far end goes: reads fail at once
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        // After 350 ms of failing reads the stack still runs: failures are reported and reading
        // goes on.
        EXPECT_TRUE(stack.isRunning());
        Completions done;
        const uint8_t reset[] = {0x03, 0x0C, 0x00};
        stack.sendCommand(reset, 3, new H4Completion(Completions::note, &done));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stack.requestStop();
        // The command could not be written, so its completion gave false.
        EXPECT_EQ(done.results, std::vector<bool>{false});
    }
    // Cleared while problems and lock are still in scope, so no later report reaches them.
    setProblemSink(nullptr);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("H4Stack: a read from"), std::string::npos) << problems[0];
    size_t reads = 0, writes = 0;
    for (const auto& p : problems) {
        reads += p.find("a read from") != std::string::npos;
        writes += p.find("a write to") != std::string::npos;
    }
    EXPECT_EQ(reads, 1u) << "reported once per failure, not once per retry";
    EXPECT_EQ(writes, 1u);
}

TEST(H4Configuration, AnswersGiveH4WithFlowControl) {
    TransportConfigurationRef c;
    // Without a baud rate no configuration is made.
    EXPECT_FALSE(makeTransportConfiguration({"h4", "com3"}, c));
    ASSERT_TRUE(makeTransportConfiguration({"h4", "com3", "115200"}, c));
    auto* h4 = dynamic_cast<H4Configuration*>(c.get());
    ASSERT_NE(h4, nullptr);
    EXPECT_EQ(h4->kind(), TransportConfiguration::kH4);
    EXPECT_STREQ(h4->narrowName(), "\\\\.\\com3");
    auto* real = dynamic_cast<const RealUARTConfiguration*>(h4->port().implementation());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->settings().baud, 115200u);
    EXPECT_EQ(real->settings().parity, 0u);
    EXPECT_EQ(real->settings().flowControl, 1);
    EXPECT_TRUE(h4->tunnel());
    // A pipe needs no baud rate, and "h5" on it still gives an H4 configuration.
    ASSERT_TRUE(makeTransportConfiguration({"h5", "pipe\\zyk0"}, c));
    EXPECT_EQ(c->kind(), TransportConfiguration::kH4) << "on a pipe every serial protocol is H4";
    EXPECT_TRUE(dynamic_cast<H4Configuration*>(c.get())->port().isPipe());
}

}  // namespace
