// Clients that stall: a half-sent request holds up no other client and is
// dropped after the frame time-out; a daemon that stops answering fails the
// call after the reply time-out, and the next call connects afresh.
#include "servedchip.h"

#include "platform/clock.h"
#include "platform/localsocket.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The frame time-out runs on a clock of the test.
class StalledClient : public ServedChip {
protected:
    void configure(sim::ChipServer& server) override { server.setFrameTimeout(1000ms, clock_); }
    platform::TestClock clock_;
};

TEST_F(StalledClient, HoldsUpNobodyAndIsDroppedAfterTheFrameTimeout) {
    // A request frame of 9 bytes of which only the length word and one byte
    // come.
    auto stalled = platform::LocalSocket::connect(socket());
    ASSERT_TRUE(stalled);
    const uint8_t part[] = {9, 0, 0, 0, 1};
    ASSERT_TRUE(stalled->sendAll(part, sizeof part));

    // Another client opens and is served meanwhile.
    sim::Failure failure;
    auto other = sim::RemoteChipLink::connect(socket(), {}, failure, 5000ms);
    ASSERT_TRUE(other) << failure.text;
    EXPECT_EQ(other->vekRunState(), 0);
    EXPECT_EQ(other->variable("SIMPROFILE"), "veltrix");

    // Within its time the stalled client stays connected...
    clock_.advance(900ms);
    EXPECT_EQ(other->vekRunState(), 0);
    uint8_t byte = 0;
    EXPECT_EQ(stalled->receiveAvailable(&byte, 1), 0);
    // ...after it, the daemon hangs up on it.
    clock_.advance(200ms);
    ASSERT_TRUE(platform::waitReadable({stalled->descriptor()}, 5000ms)[0]) << "not dropped";
    EXPECT_EQ(stalled->receiveAvailable(&byte, 1), -1);
    EXPECT_EQ(other->vekRunState(), 0);
}

TEST_F(StalledClient, ARequestSentInPiecesIsServed) {
    auto client = platform::LocalSocket::connect(socket());
    ASSERT_TRUE(client);
    // RunState, sent a byte at a time.
    const uint8_t frame[] = {1, 0, 0, 0, 2};
    for (uint8_t byte : frame) {
        ASSERT_TRUE(client->sendAll(&byte, 1));
        std::this_thread::yield();
    }
    uint32_t length = 0;
    ASSERT_TRUE(client->receiveAll(&length, sizeof length, 5000ms));
    EXPECT_EQ(length, 4u);
    int32_t state = -1;
    ASSERT_TRUE(client->receiveAll(&state, sizeof state, 5000ms));
    EXPECT_EQ(state, 0);
}

TEST(FrozenDaemon, FailsTheCallAsNotReachableAndTheNextCallConnectsAfresh) {
    testsupport::TempDir dir;
    const auto path = dir / "chip.sock";
    // Listens, so connections are made, but never answers.
    auto frozen = platform::LocalServer::listen(path);
    ASSERT_TRUE(frozen);
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(path, {}, failure, 100ms);
    ASSERT_TRUE(link) << failure.text;

    const auto began = std::chrono::steady_clock::now();
    uint16_t word = 0;
    sim::SequenceItem read{sim::ItemKind::Read, 0x0010, 1, &word};
    EXPECT_FALSE(link->runSequence(&read, 1, failure));
    EXPECT_EQ(failure.code, sim::errors::kChipUnreachable);
    EXPECT_NE(failure.text.find("not reachable"), std::string::npos) << failure.text;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(link->vekRunState(), -1);

    // The daemon comes back: the next call reaches it.
    frozen.reset();
    sim::Chip chip;
    auto server = sim::ChipServer::listen(chip, path, nullptr);
    ASSERT_TRUE(server);
    std::thread serving([&] { server->run(std::chrono::milliseconds(-1)); });
    EXPECT_TRUE(link->runSequence(&read, 1, failure)) << failure.text;
    EXPECT_TRUE(link->shutdown());
    serving.join();
}

}  // namespace
