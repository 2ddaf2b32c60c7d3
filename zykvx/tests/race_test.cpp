// Cancellation races of the dongle driver: a cancel meets the data, the
// completion or the removal that would have ended the same request.  Under
// a chosen order (a simulated machine running its ready work in an order a
// seed picks), and with real threads (run under ThreadSanitizer in the
// sanitizer build).  Every request completes exactly once (the kernel
// stand-in stops on a second completion), nothing the chip sent is lost,
// and every pool block comes back.
#include "hostfixture.h"

#include <cstring>
#include <random>
#include <thread>

namespace zykvx::testing {
namespace {

using namespace usbio::zykvx;

constexpr int kSeeds = 150;

class ChosenOrderTest : public HostTest {
protected:
    // Runs ready work in an order the seed picks.
    void choose(unsigned seed) {
        auto random = std::make_shared<std::mt19937>(seed);
        machine().setChooser([random](size_t count) { return (*random)() % count; });
    }
    // Cancels the request from the machine's own work, so that it meets
    // what else is ready in the chosen order.
    void cancelSoon(usbio::Device* device, usbio::RequestId id) {
        ++cancelsPosted;
        machine().post(
            [this, device, id] {
                device->cancel(id);
                ++cancelsRun;
            },
            kernel::PASSIVE_LEVEL);
    }
    // Every cancel posted has run (before the next round, or the end).
    bool cancelsDone() {
        return runUntil([&] { return cancelsRun == cancelsPosted; }, 1s);
    }
    void TearDown() override {
        cancelsDone();
        HostTest::TearDown();
    }
    unsigned cancelsPosted = 0;
    unsigned cancelsRun = 0;
};

TEST_F(ChosenOrderTest, AReadCancelledAsItsDataArrivesLosesNothing) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    unsigned cancelled = 0;
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        choose(seed);
        const std::vector<uint8_t> packet = aclPacket(std::vector<uint8_t>(20, static_cast<uint8_t>(seed)));
        uint8_t in[64];
        Pending read;
        const usbio::RequestId id = device->read(in, sizeof in, read.completion());
        Pending write;
        device->write(packet.data(), static_cast<uint32_t>(packet.size()), write.completion());
        machine().runFor(std::chrono::milliseconds(seed % 4));
        cancelSoon(device, id);
        ASSERT_TRUE(runUntil([&] { return read.done && write.done; }, 1s)) << "seed " << seed;
        ASSERT_TRUE(cancelsDone());
        ASSERT_EQ(write.result.status, usbio::STATUS_SUCCESS);
        if (read.result.status == usbio::STATUS_CANCELLED) {
            ++cancelled;
            // The bytes wait for the next read.
            const usbio::Result again = device->readNow(in, sizeof in, 1s);
            ASSERT_EQ(again.information, packet.size()) << "seed " << seed;
        } else {
            ASSERT_EQ(read.result.status, usbio::STATUS_SUCCESS) << "seed " << seed;
            ASSERT_EQ(read.result.information, packet.size()) << "seed " << seed;
        }
        EXPECT_EQ(0, std::memcmp(in, packet.data(), packet.size())) << "seed " << seed;
    }
    // Both outcomes happened.
    EXPECT_GT(cancelled, 0u);
    EXPECT_LT(cancelled, static_cast<unsigned>(kSeeds));
}

TEST_F(ChosenOrderTest, WaitsAndEventReadsCancelledAsEventsArriveEndOnce) {
    const int port = plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    auto chip = host->chip(port);
    size_t delivered = 0;
    size_t sent = 0;
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        choose(seed);
        std::vector<uint8_t> event{0x3E, 2, static_cast<uint8_t>(seed), 0xAA};
        Pending wait, get;
        std::vector<uint8_t> out(64);
        const usbio::RequestId waitId = device->deviceIoControl(WAIT_HCI_EVENT, nullptr, 0, nullptr, 0,
                                                                wait.completion());
        const usbio::RequestId getId = device->deviceIoControl(GET_HCI_EVENT, nullptr, 0, out.data(), 64,
                                                               get.completion());
        chip->sendEvent(event);
        sent += event.size();
        machine().runFor(std::chrono::milliseconds(seed % 3));
        cancelSoon(device, waitId);
        cancelSoon(device, getId);
        ASSERT_TRUE(runUntil([&] { return wait.done && get.done; }, 1s)) << "seed " << seed;
        ASSERT_TRUE(cancelsDone());
        EXPECT_TRUE(wait.result.status == usbio::STATUS_SUCCESS || wait.result.status == usbio::STATUS_CANCELLED);
        if (get.result.ok())
            delivered += get.result.information;
        else
            EXPECT_EQ(get.result.status, usbio::STATUS_CANCELLED);
    }
    // Whatever a cancelled read did not take is still queued.
    machine().runFor(50ms);
    for (;;) {
        std::vector<uint8_t> out(64);
        const usbio::Result r = device->call(GET_HCI_EVENT, nullptr, 0, out.data(), 64, 5ms);
        if (!r.ok() || r.information == 0)
            break;
        delivered += r.information;
    }
    EXPECT_EQ(delivered, sent);
}

TEST_F(ChosenOrderTest, AnIsochronousRequestCancelledWhileItsTransfersEndCompletesOnce) {
    plug();
    usbio::Device* device = open("zyk0");
    ASSERT_TRUE(device);
    ASSERT_EQ(control(device, START_SCO_DATA, {1}).status, usbio::STATUS_SUCCESS);
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        choose(seed);
        std::vector<uint8_t> in(300 * 9);
        Pending receive;
        const usbio::RequestId id = device->deviceIoControl(GET_SCO_DATA_DIRECT, nullptr, 0, in.data(),
                                                            static_cast<uint32_t>(in.size()), receive.completion());
        // Two sub-transfers of 255 and 45 packets, one packet a frame: the
        // cancel comes before, between or after their ends.
        machine().runFor(std::chrono::milliseconds(seed * 2 % 320));
        cancelSoon(device, id);
        ASSERT_TRUE(runUntil([&] { return receive.done.load(); }, 1s)) << "seed " << seed;
        ASSERT_TRUE(cancelsDone());
        const auto status = receive.result.status;
        EXPECT_TRUE(status == usbio::STATUS_CANCELLED || status == usbio::STATUS_SUCCESS) << "seed " << seed;
        EXPECT_LE(receive.result.information, in.size());
    }
}

TEST_F(ChosenOrderTest, ARemovalAmongWaitingRequestsCompletesEachOnce) {
    for (unsigned seed = 0; seed < 40; ++seed) {
        choose(seed);
        const int port = plug();
        usbio::Device* device = open("zyk0");
        ASSERT_TRUE(device) << "seed " << seed;
        ASSERT_EQ(control(device, START_SCO_DATA, {1}).status, usbio::STATUS_SUCCESS);
        uint8_t in[64];
        std::vector<uint8_t> event(64), sco(36 * 9);
        Pending read, get, wait, receive;
        device->read(in, sizeof in, read.completion());
        device->deviceIoControl(GET_HCI_EVENT, nullptr, 0, event.data(), 64, get.completion());
        device->deviceIoControl(WAIT_ACL_DATA, nullptr, 0, nullptr, 0, wait.completion());
        device->deviceIoControl(GET_SCO_DATA_DIRECT, nullptr, 0, sco.data(), 36 * 9, receive.completion());
        machine().runFor(std::chrono::milliseconds(seed % 5));
        host->unplug(port);
        ASSERT_TRUE(runUntil([&] { return read.done && get.done && wait.done && receive.done; }, 1s))
            << "seed " << seed;
        for (Pending* p : {&read, &get, &wait})
            EXPECT_EQ(p->result.status, usbio::STATUS_CANCELLED) << "seed " << seed;
        close(device);
        machine().runFor(10ms);
        std::string report;
        ASSERT_TRUE(host->clean(&report)) << "seed " << seed << ": " << report;
    }
}

// --- real threads -----------------------------------------------------------------------

TEST(ThreadedRaceTest, ReadsAndWaitsCancelledFromAnotherThreadEndOnceAndLoseNothing) {
    testsupport::TempDir temp;
    DeviceHost host(temp / "zykvx.ini");
    host.plugChip();
    NTSTATUS status = 0;
    auto device = host.open("zyk0", status);
    ASSERT_TRUE(device) << usbio::statusText(status);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    // A writer keeps echoed ACL data coming.
    std::thread writer([&] {
        std::vector<uint8_t> packet = aclPacket(std::vector<uint8_t>(60, 1));
        while (!stop) {
            const usbio::Result r = device->writeNow(packet.data(), static_cast<uint32_t>(packet.size()), 2000ms);
            if (r.ok())
                written += r.information;
        }
    });
    // Readers whose requests another thread cancels at once.
    uint64_t read = 0;
    std::atomic<usbio::RequestId> latest{0};
    std::thread canceller([&] {
        while (!stop) {
            if (const usbio::RequestId id = latest.load())
                device->cancel(id);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 3000; ++i) {
        uint8_t in[64];
        Pending pending;
        latest = device->read(in, sizeof in, pending.completion());
        ASSERT_TRUE(device->waitFor([&] { return pending.done.load(); }, 5000ms)) << i;
        if (pending.result.ok())
            read += pending.result.information;
        else
            ASSERT_EQ(pending.result.status, usbio::STATUS_CANCELLED);
        Pending wait;
        latest = device->deviceIoControl(WAIT_ACL_DATA, nullptr, 0, nullptr, 0, wait.completion());
        ASSERT_TRUE(device->waitFor([&] { return wait.done.load(); }, 5000ms)) << i;
    }
    latest = 0;
    stop = true;
    writer.join();
    canceller.join();
    // Every byte written came back once: what the loop did not read waits.
    for (;;) {
        uint8_t in[64];
        const usbio::Result r = device->readNow(in, sizeof in, 200ms);
        if (!r.ok() || r.information == 0)
            break;
        read += r.information;
    }
    EXPECT_EQ(read, written.load());
    device.reset();
    for (int port : host.ports())
        host.unplug(port);
}

// A handle closed while another thread is starting requests on it: each
// request either reaches the driver and is cancelled by the close, or is
// refused as made on a closed handle; none goes to the device after its
// close, and each completes once.
TEST(ThreadedRaceTest, RequestsStartedWhileTheHandleClosesAreCancelledOrRefused) {
    testsupport::TempDir temp;
    DeviceHost host(temp / "zykvx.ini");
    host.plugChip();
    for (int round = 0; round < 200; ++round) {
        NTSTATUS status = 0;
        auto device = host.open("zyk0", status);
        ASSERT_TRUE(device) << usbio::statusText(status) << " round " << round;
        std::atomic<int> started{0}, completed{0};
        std::atomic<bool> refused{false};
        std::thread reader([&] {
            static uint8_t in[64];
            while (!refused) {
                ++started;
                device->read(in, sizeof in, [&](const usbio::Result& result) {
                    if (result.status == usbio::STATUS_INVALID_HANDLE)
                        refused = true;
                    ++completed;
                });
            }
        });
        for (int spin = round % 50; spin > 0; --spin)
            std::this_thread::yield();
        device->close();
        reader.join();
        ASSERT_TRUE(device->waitFor([&] { return completed == started; }, 5000ms)) << "round " << round;
        device.reset();
    }
    for (int port : host.ports())
        host.unplug(port);
}

}  // namespace
}  // namespace zykvx::testing
