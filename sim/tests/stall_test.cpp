// Clients that stall: a half-sent request holds up no other client and is
// dropped after the frame time-out; a daemon that stops answering fails the
// call after the reply time-out, and the next call connects afresh; requests
// that waited for a held-up daemon run in the order they came, but for one
// whose sender has gone.
#include "servedchip.h"

#include "platform/clock.h"
#include "platform/localsocket.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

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

// What spidevsim sends ahead of another program's selection of position 1
// on adapter 0 while the daemon is held up (a loaded machine, or a daemon
// frozen): each of its requests on a connection of its own, as it gives up
// on one before it makes the next.
struct HeldUpCase {
    const char* what;
    std::vector<uint8_t> request;  // Tangle request packet
    bool senderGone;  // its connection closed before the daemon reads it
};

void PrintTo(const HeldUpCase& c, std::ostream* os) { *os << c.what; }

class DaemonHeldUp : public ServedChip, public testing::WithParamInterface<HeldUpCase> {
public:
    // The program at position 1 writes here; the word after it is written by
    // nobody but the request ahead of its selection.
    static constexpr uint16_t kAddress = 0x0A40;

    // A Tangle request packet of 16-bit words: its header (body and reply
    // lengths) and its body, which starts with a zero byte.
    static std::vector<uint8_t> packet(std::initializer_list<unsigned> words) {
        std::vector<uint8_t> body(1, 0);
        for (unsigned word : words) {
            body.push_back(static_cast<uint8_t>(word >> 8));
            body.push_back(static_cast<uint8_t>(word));
        }
        std::vector<uint8_t> request{static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8), 0, 0};
        request.insert(request.end(), body.begin(), body.end());
        return request;
    }
    static std::vector<uint8_t> selection(unsigned position) { return packet({0x0E00, position}); }

protected:
    bool servesAtOnce() const override { return false; }
    // The daemon's frame of a Tangle exchange with adapter 0.
    static std::vector<uint8_t> frame(const std::vector<uint8_t>& request) {
        std::vector<uint8_t> payload{9};  // TangleExchange
        auto put = [&](auto value) {
            uint8_t bytes[sizeof value];
            std::memcpy(bytes, &value, sizeof value);
            payload.insert(payload.end(), bytes, bytes + sizeof value);
        };
        put(int32_t{0});
        put(uint64_t{0});
        put(static_cast<uint32_t>(request.size()));
        payload.insert(payload.end(), request.begin(), request.end());
        std::vector<uint8_t> bytes(4);
        const auto length = static_cast<uint32_t>(payload.size());
        std::memcpy(bytes.data(), &length, 4);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
};

TEST_P(DaemonHeldUp, TheLaterSelectionHoldsAndNothingOfAGoneSenderRuns) {
    const HeldUpCase& c = GetParam();
    // Chips at positions 1 and 3, their words cleared; the adapter at
    // position 3, where the program before last left it.
    for (const char* position : {"1", "3"}) {
        uint16_t zeros[2] = {0, 0};
        sim::SequenceItem items[] = {{sim::ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", position},
                                     {sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMPRESENT", "1"},
                                     {sim::ItemKind::Write, kAddress, 2, zeros, nullptr, nullptr}};
        sim::Failure failure;
        ASSERT_TRUE(chip_.runSequence(items, 3, failure)) << failure.text;
    }
    const auto third = selection(3);
    ASSERT_EQ(chip_.tangleExchange(0, third.data(), third.size()).outcome, sim::TangleReply::Outcome::Answered);
    chip_.setMultiplexerSelection(0);

    // Both requests wait for the daemon, the program's selection after the
    // other one; then the daemon goes on.
    auto earlier = platform::LocalSocket::connect(socket());
    ASSERT_TRUE(earlier);
    const auto earlierFrame = frame(c.request);
    ASSERT_TRUE(earlier->sendAll(earlierFrame.data(), earlierFrame.size()));
    if (c.senderGone)
        earlier.reset();
    auto program = platform::LocalSocket::connect(socket());
    ASSERT_TRUE(program);
    const auto programsFrame = frame(selection(1));
    ASSERT_TRUE(program->sendAll(programsFrame.data(), programsFrame.size()));
    serve();

    uint32_t length = 0;
    ASSERT_TRUE(program->receiveAll(&length, sizeof length, 5000ms)) << "the program's selection was not answered";
    if (earlier) {
        ASSERT_TRUE(earlier->receiveAll(&length, sizeof length, 5000ms)) << "the earlier request was not answered";
    }
    // The program's write, once its selection is answered.
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(socket(), {}, failure, 5000ms);
    ASSERT_TRUE(link) << failure.text;
    EXPECT_EQ(link->tangleExchange(0, packet({0x0200, kAddress, 1, 0xAAAA})).outcome,
              sim::TangleReply::Outcome::Answered);
    auto wordsAt = [&](const char* position) {
        std::vector<uint16_t> words{0xDEAD, 0xDEAD};
        sim::SequenceItem items[] = {{sim::ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", position},
                                     {sim::ItemKind::Read, kAddress, 2, words.data(), nullptr, nullptr}};
        EXPECT_TRUE(link->runSequence(items, 2, failure)) << failure.text;
        return words;
    };
    EXPECT_EQ(wordsAt("1"), (std::vector<uint16_t>{0xAAAA, 0x0000})) << "the program's chip is not as it wrote it";
    EXPECT_EQ(wordsAt("3"), (std::vector<uint16_t>{0x0000, 0x0000})) << "a word reached the chip at position 3";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonHeldUp,
    testing::Values(HeldUpCase{"a selection of position 3 whose sender waits", DaemonHeldUp::selection(3), false},
                    HeldUpCase{"a write at position 3 whose sender has gone",
                               DaemonHeldUp::packet({0x0200, DaemonHeldUp::kAddress + 1, 1, 0xBBBB}), true}));

}  // namespace
