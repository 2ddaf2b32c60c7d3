// VXSP throughput over a pty pair.
//
// The host end is the library's VXSP transport (stack thread, port layer)
// on the pty's slave, entered in the port map; the far end is a second
// engine pumped by a thread on the master.  Each round moves 2 MiB of
// payload in 4000-byte reliable units from host to far end, and then the
// same number of wire bytes through the bare pty.  Rounds alternate; the
// median and the best of the payload rate against the raw rate are printed,
// with the framing overhead (wire bytes per payload byte) and the process
// CPU time per payload MB.  Aim: at least 400 kB/s of payload, the rate a
// 4 Mbaud line carries with this overhead.
//
//   vxsp_bench [rounds]   (default 5)
#include "hostlink/pdu.h"
#include "hostlink/transport.h"
#include "hostlink/vxsp.h"

#include "platform/serial.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using namespace hostlink;

namespace {

constexpr uint32_t kUnit = 4000;
constexpr uint32_t kPayload = 2 * 1024 * 1024;
constexpr uint32_t kUnits = kPayload / kUnit;

using Clock = std::chrono::steady_clock;

uint32_t nowMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The far end: an engine on the pty's master, counting what it receives.
class FarEnd {
public:
    explicit FarEnd(platform::ByteStream& stream) : stream_(stream) {
        vxsp_init(&context_);
        for (auto& d : descriptors_)
            vxsp_add_descriptor(&context_, &d);
        callbacks_ = vxspDefaultCallbacks();
        callbacks_.user = this;
        vxsp_set_callbacks(&context_, &callbacks_);
        for (uint8_t ch = 2; ch < kVxspChannels; ++ch) {
            vxsp_open_channel(&context_, &channels_[ch], ch, ch != 7, false);
            for (auto& r : receives_[ch]) {
                r.owner = this;
                vxsp_request_init(&r, r.buffer, sizeof r.buffer, received, nullptr);
                vxsp_post_receive(&channels_[ch], &r);
            }
        }
        thread_ = std::thread([this] { loop(); });
    }
    ~FarEnd() {
        stop_ = true;
        thread_.join();
        vxsp_destroy(&context_);
    }
    bool linkUp() const { return up_; }
    uint64_t payload() const { return payload_; }
    uint64_t wireBytes() const { return wire_; }

private:
    struct Receive : VXSPRequest {
        FarEnd* owner;
        uint8_t buffer[4096];
    };
    static void received(VXSPRequest* request, uint32_t status, void*) {
        auto* r = static_cast<Receive*>(request);
        if (status == kVxspCancelled)
            return;
        r->owner->payload_ += r->length;
        vxsp_request_reset(r, r->buffer, sizeof r->buffer);
        vxsp_post_receive(&r->owner->channels_[r->channel], r);
    }
    void loop() {
        uint8_t buffer[kVxspRingSize];
        std::vector<uint8_t> pendingOut;
        while (!stop_) {
            const uint32_t now = nowMs();
            vxsp_run(&context_, now);
            up_ = vxsp_link_up(&context_);
            bool busy = false;
            if (pendingOut.empty() && vxsp_output_count(&context_)) {
                const uint32_t n = vxsp_output_count(&context_);
                pendingOut.resize(n);
                vxsp_take_output(&context_, pendingOut.data(), n);
                busy = true;
            }
            if (!pendingOut.empty()) {
                const long n = stream_.writeSome(pendingOut.data(), pendingOut.size());
                if (n > 0)
                    pendingOut.erase(pendingOut.begin(), pendingOut.begin() + n);
            }
            const uint32_t space = vxsp_input_space(&context_);
            const long got = space ? stream_.readSome(buffer, space) : 0;
            if (got > 0) {
                wire_ += static_cast<uint64_t>(got);
                vxsp_give_input(&context_, buffer, static_cast<uint32_t>(got));
                busy = true;
            }
            if (!busy) {
                std::vector<platform::PollEntry> e{{stream_.descriptor(), true, !pendingOut.empty()}};
                platform::pollDescriptors(e, std::chrono::milliseconds(5));
            }
        }
    }

    platform::ByteStream& stream_;
    VXSPContext context_;
    VXSPDescriptor descriptors_[10];
    VXSPCallbacks callbacks_;
    VXSPChannel channels_[kVxspChannels];
    Receive receives_[kVxspChannels][2];
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> up_{false};
    std::atomic<uint64_t> payload_{0};
    std::atomic<uint64_t> wire_{0};
};

struct NoReceiver : VeltrixTransportCallBack {
    void onReceive(int32_t, const uint8_t*, uint32_t) override {}
};

struct Round {
    double vxspRate = 0;  // payload bytes per second
    double rawRate = 0;   // bytes per second
    double overhead = 0;  // wire bytes per payload byte
    double cpuPerMB = 0;  // process CPU seconds per payload MB
};

// Moves kPayload bytes through the VXSP transport; returns false on a stall.
bool vxspRound(VeltrixTransportImplementation& transport, FarEnd& far, Round& round) {
    const uint64_t payloadBefore = far.payload();
    const uint64_t wireBefore = far.wireBytes();
    std::vector<uint8_t> bytes(kUnit, 0x5A);
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    for (uint32_t i = 0; i < kUnits; ++i) {
        bytes[0] = static_cast<uint8_t>(i);
        bytes[1] = 0xC0;  // one byte to escape per unit, as real data has
        transport.send(PDU(kChannelVm, bytes.data(), kUnit));
    }
    const uint64_t want = payloadBefore + static_cast<uint64_t>(kUnits) * kUnit;
    while (far.payload() < want) {
        if (Clock::now() - start > std::chrono::seconds(60))
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double payload = static_cast<double>(far.payload() - payloadBefore);
    round.vxspRate = payload / seconds;
    round.overhead = static_cast<double>(far.wireBytes() - wireBefore) / payload;
    round.cpuPerMB = (cpuSeconds() - cpuBefore) / (payload / 1e6);
    return true;
}

// Moves the same number of wire bytes through the bare pty.
void rawRound(const std::filesystem::path& slave, Round& round) {
    platform::Pty pty;
    platform::openPty(pty);
    platform::SerialSettings settings;
    auto host = platform::openSerialDevice(pty.slavePath, settings);
    const uint64_t total = static_cast<uint64_t>(kPayload * round.overhead);
    std::vector<uint8_t> chunk(4096, 0x5A);
    const auto start = Clock::now();
    std::thread reader([&] {
        uint64_t got = 0;
        std::vector<uint8_t> buffer(65536);
        while (got < total) {
            const long n = pty.master->readSome(buffer.data(), buffer.size());
            if (n > 0) {
                got += static_cast<uint64_t>(n);
            } else {
                std::vector<platform::PollEntry> e{{pty.master->descriptor(), true, false}};
                platform::pollDescriptors(e, std::chrono::milliseconds(5));
            }
        }
    });
    uint64_t sent = 0;
    while (sent < total) {
        const long n = host->writeSome(chunk.data(), std::min<uint64_t>(chunk.size(), total - sent));
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
        } else {
            std::vector<platform::PollEntry> e{{host->descriptor(), false, true}};
            platform::pollDescriptors(e, std::chrono::milliseconds(5));
        }
    }
    reader.join();
    round.rawRate = static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - start).count();
    (void)slave;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char folder[] = "/tmp/vxsp-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setProblemSink([](const std::string&) {});

    platform::Pty pty;
    std::string error;
    if (!platform::openPty(pty, &error) || !platform::mapPort("com1", pty.slavePath, &error)) {
        std::fprintf(stderr, "vxsp_bench: %s\n", error.c_str());
        return 1;
    }
    FarEnd far(*pty.master);
    NoReceiver receiver;
    VXSPConfiguration configuration(devicePath("com1"), 4000000, true, true, 16, 0);
    std::unique_ptr<VeltrixTransportImplementation> transport(configuration.createTransport(&receiver, nullptr));
    if (!transport->start() || !transport->waitForLink(5000)) {
        std::fprintf(stderr, "vxsp_bench: the link did not come up\n");
        return 1;
    }

    std::vector<Round> results;
    for (int r = 0; r < rounds; ++r) {
        Round round;
        if (!vxspRound(*transport, far, round)) {
            std::fprintf(stderr, "vxsp_bench: round %d stalled\n", r + 1);
            return 1;
        }
        rawRound(pty.slavePath, round);
        std::printf("round %d: VXSP %8.0f kB/s payload (overhead %.4f, %.3f CPU s/MB)   raw pty %8.0f kB/s   ratio %.3f\n",
                    r + 1, round.vxspRate / 1e3, round.overhead, round.cpuPerMB, round.rawRate / 1e3,
                    round.vxspRate / round.rawRate);
        results.push_back(round);
    }
    transport->stop();

    std::vector<double> ratios, rates, cpu;
    for (const Round& r : results) {
        ratios.push_back(r.vxspRate / r.rawRate);
        rates.push_back(r.vxspRate);
        cpu.push_back(r.cpuPerMB);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double overhead = results.back().overhead;
    // A 4 Mbaud line at ten bits a byte carries 400 kB/s; this much of it is
    // payload with the framing overhead measured.
    const double lineRate = 4e6 / 10 / overhead;
    std::printf("\nVXSP payload rate: median %.0f kB/s, best %.0f kB/s (aim >= 400 kB/s: a 4 Mbaud line carries %.0f "
                "kB/s of payload at overhead %.4f)\n",
                median(rates) / 1e3, *std::max_element(rates.begin(), rates.end()) / 1e3, lineRate / 1e3, overhead);
    std::printf("VXSP payload rate / raw pty byte rate: median %.3f, best %.3f\n", median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("CPU per payload MB (whole process, both ends): median %.3f s\n", median(cpu));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return median(rates) >= 400e3 ? 0 : 2;
}
