// A soak of the dongle driver in simulated time: a client keeps HCI, ACL
// and SCO traffic with sequence numbers going through three minutes of
// stalls, data errors, slow answers, chip restarts, surprise removals and
// re-plugs, and idle power-downs with wake-ups.  It checks what users
// trust the driver with: every byte the chip sent reaches the reader once
// and in order (all of it where nothing took the device away), every write
// reported successful arrived once, every failure is reported, every
// request completes once (the kernel stand-in stops on a second
// completion), and every pool block is freed with its tag.
#include "hostfixture.h"

#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>

namespace zykvx::testing {
namespace {

using namespace usbio::zykvx;

constexpr uint32_t kScoSize = 9;  // alternate setting 1 at full speed
constexpr uint32_t kScoSlots = 36;

// What the chip moved, per path, in the device incarnation it moved it in.
class Tap : public sim::UsbChipTap {
public:
    explicit Tap(const int& incarnation) : incarnation_(incarnation) {}
    void moved(Path path, const uint8_t* bytes, size_t count) override {
        std::vector<uint8_t>& into = bytes_[{incarnation_, path}];
        into.insert(into.end(), bytes, bytes + count);
        if (path == AclOut)
            aclOut.emplace_back(bytes, bytes + count);
        if (path == Commands)
            commands.emplace_back(bytes, bytes + count);
    }
    const std::vector<uint8_t>& sent(int incarnation, Path path) { return bytes_[{incarnation, path}]; }
    std::vector<std::vector<uint8_t>> aclOut;
    std::vector<std::vector<uint8_t>> commands;

private:
    const int& incarnation_;
    std::map<std::pair<int, Path>, std::vector<uint8_t>> bytes_;
};

struct Request {
    Pending pending;
    bool busy = false;
    usbio::RequestId id = 0;
    std::vector<uint8_t> buffer;
    void start() {
        pending.done = false;
        busy = true;
    }
    bool finished() const { return busy && pending.done; }
};

bool gone(usbio::NTSTATUS status) {
    return status == usbio::STATUS_DELETE_PENDING || status == usbio::STATUS_DEVICE_NOT_CONNECTED ||
           status == usbio::STATUS_INVALID_HANDLE;
}

class SoakTest : public HostTest {
protected:
    // The client: one handle at a time, an event read, an ACL read and two
    // SCO receives kept posted, and writes, tunnelled VM commands and SCO
    // sends with sequence numbers.
    struct Handle {
        std::unique_ptr<usbio::Device> device;
        int incarnation = 0;
        bool broken = false;
        Request events, acl, write, command, scoSend;
        Request sco[2];
    };

    void openHandle() {
        usbio::NTSTATUS status = 0;
        auto device = usbio::open("zyk0", &status);
        if (!device)
            return;
        handle = std::make_unique<Handle>();
        handle->device = std::move(device);
        handle->incarnation = incarnation;
        const uint8_t setting[4] = {1, 0, 0, 0};
        const usbio::Result started = handle->device->call(START_SCO_DATA, setting, 4, nullptr, 0, 1000ms);
        if (!started.ok())
            handle->broken = true;
        ++opens;
    }

    // Reads what is queued for a handle whose device went (READ still
    // serves queued ACL bytes), then closes it.
    void closeHandle() {
        if (!handle)
            return;
        std::vector<uint8_t> buffer(1024);
        if (!handle->acl.busy) {
            for (;;) {
                const usbio::Result r = handle->device->readNow(buffer.data(), 1024, 10ms);
                if (!r.ok() || r.information == 0)
                    break;
                takeAcl(buffer.data(), r.information);
            }
        }
        handle->device->close();
        finishAll();
        handle.reset();
    }

    void takeAcl(const uint8_t* bytes, uint32_t count) {
        std::vector<uint8_t>& got = received[{handle->incarnation, sim::UsbChipTap::AclIn}];
        got.insert(got.end(), bytes, bytes + count);
    }

    // Looks at what completed, keeps requests posted and traffic going.
    void step(uint32_t now) {
        if (!handle) {
            if (!closedUntil || now >= closedUntil) {
                closedUntil = 0;
                openHandle();
            }
            return;
        }
        finishAll();
        if (handle->broken) {
            closeHandle();
            return;
        }
        Handle& h = *handle;
        usbio::Device& d = *h.device;
        auto post = [&](Request& r, auto start) {
            if (r.busy)
                return;
            r.start();
            r.id = start(r);
        };
        post(h.events, [&](Request& r) {
            r.buffer.assign(64, 0);
            return d.deviceIoControl(GET_HCI_EVENT, nullptr, 0, r.buffer.data(), 64, r.pending.completion());
        });
        post(h.acl, [&](Request& r) {
            r.buffer.assign(1024, 0);
            return d.read(r.buffer.data(), 1024, r.pending.completion());
        });
        for (Request& r : h.sco)
            post(r, [&](Request& rq) {
                rq.buffer.assign(kScoSlots * kScoSize, 0);
                return d.deviceIoControl(GET_SCO_DATA_DIRECT, nullptr, 0, rq.buffer.data(), kScoSlots * kScoSize,
                                         rq.pending.completion());
            });
        if (now % 20 == 0)
            post(h.write, [&](Request& r) {
                // An ACL packet: handle 1, the sequence number, some filler.
                const uint32_t seq = ++writeSeq;
                std::vector<uint8_t> data(4 + seq % 200);
                std::memcpy(data.data(), &seq, 4);
                for (size_t i = 4; i < data.size(); ++i)
                    data[i] = static_cast<uint8_t>(seq + i);
                r.buffer = aclPacket(data);
                return d.write(r.buffer.data(), static_cast<uint32_t>(r.buffer.size()), r.pending.completion());
            });
        if (now % 50 == 0)
            post(h.command, [&](Request& r) {
                // A VM unit on channel 13 in one vendor command: echoed as a vendor event.
                const uint32_t seq = ++commandSeq;
                r.buffer = {0x00, 0xFC, 9, 0xCD, 4, 0, 0x01, 0x00};
                r.buffer.insert(r.buffer.end(), reinterpret_cast<const uint8_t*>(&seq),
                                reinterpret_cast<const uint8_t*>(&seq) + 4);
                return d.deviceIoControl(SEND_HCI_COMMAND, r.buffer.data(), static_cast<uint32_t>(r.buffer.size()),
                                         nullptr, 0, r.pending.completion());
            });
        if (now % 36 == 0)
            post(h.scoSend, [&](Request& r) {
                r.buffer.assign(kScoSlots * kScoSize, 0);
                for (uint32_t slot = 0; slot < kScoSlots; ++slot) {
                    const uint32_t seq = ++scoSeq;
                    uint8_t* at = r.buffer.data() + slot * kScoSize;
                    at[0] = 0xA5;  // marks a slot that holds a packet
                    std::memcpy(at + 1, &seq, 4);
                }
                return d.deviceIoControl(SEND_SCO_DATA, r.buffer.data(), static_cast<uint32_t>(r.buffer.size()),
                                         nullptr, 0, r.pending.completion());
            });
    }

    void finishAll() {
        if (!handle)
            return;
        Handle& h = *handle;
        auto check = [&](Request& r, auto use) {
            if (!r.finished())
                return;
            r.busy = false;
            const usbio::Result result = r.pending.result;
            ++completions;
            if (!result.ok()) {
                ++failures;
                if (gone(result.status) || result.status == usbio::STATUS_CANCELLED)
                    h.broken = true;
            }
            use(result);
        };
        check(h.events, [&](const usbio::Result& r) {
            if (r.ok()) {
                std::vector<uint8_t>& got = received[{h.incarnation, sim::UsbChipTap::Events}];
                got.insert(got.end(), h.events.buffer.begin(), h.events.buffer.begin() + r.information);
            }
        });
        check(h.acl, [&](const usbio::Result& r) {
            if (r.ok())
                takeAcl(h.acl.buffer.data(), r.information);
        });
        for (Request& s : h.sco)
            check(s, [&](const usbio::Result& r) {
                // A cancelled receive brings what moved before it ended.
                if (!r.ok() && (r.status != usbio::STATUS_CANCELLED || r.information == 0))
                    return;
                uint32_t filled = 0;
                std::vector<uint8_t>& got = received[{h.incarnation, sim::UsbChipTap::ScoIn}];
                for (uint32_t slot = 0; slot < kScoSlots; ++slot) {
                    const uint8_t* at = s.buffer.data() + slot * kScoSize;
                    if (at[0] == 0)
                        continue;
                    got.insert(got.end(), at, at + kScoSize);
                    filled += kScoSize;
                }
                // The count says what really moved.
                EXPECT_EQ(r.information, filled);
            });
        check(h.write, [&](const usbio::Result& r) {
            if (r.ok()) {
                EXPECT_EQ(r.information, h.write.buffer.size());
                writesDone.push_back(h.write.buffer);
            }
        });
        check(h.command, [&](const usbio::Result& r) {
            if (r.ok())
                commandsDone.push_back(h.command.buffer);
        });
        check(h.scoSend, [&](const usbio::Result&) {});
    }

    std::unique_ptr<Handle> handle;
    int incarnation = 0;
    uint32_t closedUntil = 0;
    uint32_t writeSeq = 0;
    uint32_t commandSeq = 0;
    uint32_t scoSeq = 0;
    unsigned opens = 0;
    unsigned completions = 0;
    unsigned failures = 0;
    std::map<std::pair<int, sim::UsbChipTap::Path>, std::vector<uint8_t>> received;
    std::vector<std::vector<uint8_t>> writesDone;
    std::vector<std::vector<uint8_t>> commandsDone;
};

TEST_F(SoakTest, ThreeMinutesOfTrafficThroughFaultsLoseAndRepeatNothing) {
    setRegistry("USB\\VID_5A4B&PID_0001\\SIM0", "IdleTime", 30u);
    makeHost();
    Tap tap(incarnation);
    int port = plug();
    host->chip(port)->setTap(&tap);
    std::mt19937 random(42);
    std::set<int> cut;  // incarnations a removal ended
    unsigned faults = 0, removals = 0, restarts = 0, idles = 0;
    const uint32_t end = 180'000;
    for (uint32_t now = 0; now < end; now += 2) {
        machine().runFor(2ms);
        // Left alone long enough to be powered down, then woken.
        if ((now == 40'000 || now == 110'000) && handle) {
            closeHandle();
            closedUntil = now + 35'000;
            ++idles;
        }
        if (now > 1000 && now < end - 20'000 && now % 500 == 0 && !closedUntil) {
            auto chip = host->chip(port);
            const unsigned roll = random() % 100;
            if (roll < 10) {
                const uint8_t endpoints[] = {sim::UsbChip::kAclIn, sim::UsbChip::kEventsIn, sim::UsbChip::kAclOut};
                chip->stall(endpoints[roll % 3]);
            } else if (roll < 20) {
                const uint8_t endpoints[] = {sim::UsbChip::kAclIn, sim::UsbChip::kEventsIn, sim::UsbChip::kAclOut, 0};
                chip->failNext(endpoints[roll % 4], 1 + roll % 2,
                               roll % 3 ? kernel::USBD_STATUS_CRC : kernel::USBD_STATUS_DEV_NOT_RESPONDING);
            } else if (roll < 25) {
                chip->setAnswerDelay(std::chrono::milliseconds(roll % 2 ? 40 : 0));
            } else if (roll < 28) {
                // Pulled out, and plugged in again a little later.
                cut.insert(incarnation);
                ++incarnation;
                host->unplug(port);
                machine().runFor(100ms);
                port = plug();
                host->chip(port)->setTap(&tap);
                ++removals;
            } else if (roll < 31) {
                cut.insert(incarnation);
                ++incarnation;
                chip->restart();
                ++restarts;
            } else {
                continue;
            }
            ++faults;
        }
        step(now);
    }
    // The end: no more faults; everything still on the way arrives.
    machine().runFor(5s);
    finishAll();
    if (handle && !handle->broken)
        for (int i = 0; i < 2000 && host->chip(port) && host->chip(port)->pendingTransfers() > 4; ++i)
            machine().runFor(2ms);
    machine().runFor(2s);
    finishAll();
    closeHandle();

    EXPECT_GT(faults, 30u);
    EXPECT_GT(removals + restarts, 2u);
    EXPECT_GT(idles, 0u);
    EXPECT_GT(opens, 3u);
    EXPECT_GT(failures, 0u);
    EXPECT_GT(writesDone.size(), 4000u);
    EXPECT_GT(commandsDone.size(), 1500u);

    for (int i = 0; i <= incarnation; ++i) {
        for (auto path : {sim::UsbChipTap::Events, sim::UsbChipTap::AclIn, sim::UsbChipTap::ScoIn}) {
            const std::vector<uint8_t>& sent = tap.sent(i, path);
            const std::vector<uint8_t>& got = received[{i, path}];
            ASSERT_LE(got.size(), sent.size()) << "incarnation " << i << " path " << path;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()))
                << "what the reader got is not what the chip sent, in order: incarnation " << i << " path " << path;
            // Without a removal nothing may stay behind (SCO aside: the
            // chip's packets of the last frames may still be on the way).
            if (!cut.count(i) && path != sim::UsbChipTap::ScoIn) {
                EXPECT_EQ(got.size(), sent.size()) << "incarnation " << i << " path " << path;
            }
        }
    }
    // Every write reported done arrived once, in order; nothing else did.
    EXPECT_EQ(tap.aclOut, writesDone);
    std::vector<std::vector<uint8_t>> vendorCommands;
    for (const auto& command : tap.commands)
        if (command.size() > 1 && command[1] == 0xFC)
            vendorCommands.push_back(command);
    EXPECT_EQ(vendorCommands, commandsDone);
}

}  // namespace
}  // namespace zykvx::testing
