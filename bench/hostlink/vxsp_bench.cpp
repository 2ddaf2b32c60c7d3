// Host link throughput over a pty pair: VXSP, H5 and H4.
//
// The host end is the library's transport of each protocol (stack thread,
// port layer) on the pty's slave, entered in the port map; the far end is
// the simulated chip's end of the same protocol, pumped by a thread on the
// master.  Each round moves 2 MiB of payload in 4000-byte reliable units
// from host to far end (VM units over VXSP, ACL packets over H5 and H4), and
// then the same number of wire bytes through the bare pty.  Rounds
// alternate; per protocol the median and the best of the payload rate
// against the raw rate are printed, with the framing overhead (wire bytes
// per payload byte) and the process CPU time per payload MB.  Aim: at least
// 400 kB/s of payload, the rate a 4 Mbaud line carries with this overhead.
//
//   vxsp_bench [rounds] [protocol]   (default 5 rounds, every protocol)
#include "hostlink/h4.h"
#include "hostlink/h5.h"
#include "hostlink/pdu.h"
#include "hostlink/transport.h"

#include "sim/chiplink.h"

#include "platform/serial.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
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

// The far end: the chip's end of the protocol on the pty's master, counting
// the payload it receives.
class FarEnd {
public:
    FarEnd(platform::ByteStream& stream, std::unique_ptr<sim::ChipLinkEngine> engine)
        : stream_(stream), engine_(std::move(engine)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~FarEnd() {
        stop_ = true;
        thread_.join();
    }
    uint64_t payload() const { return payload_; }
    uint64_t wireBytes() const { return wire_; }

private:
    void loop() {
        uint8_t buffer[1024];
        std::vector<uint8_t> pendingOut;
        while (!stop_) {
            const uint32_t now = nowMs();
            engine_->run(now);
            bool busy = false;
            if (pendingOut.empty()) {
                const uint32_t n = engine_->takeOutput(buffer, sizeof buffer, now);
                pendingOut.assign(buffer, buffer + n);
                busy = n > 0;
            }
            if (!pendingOut.empty()) {
                const long n = stream_.writeSome(pendingOut.data(), pendingOut.size());
                if (n > 0)
                    pendingOut.erase(pendingOut.begin(), pendingOut.begin() + n);
            }
            const uint32_t space = std::min<uint32_t>(engine_->inputSpace(), sizeof buffer);
            const long got = space ? stream_.readSome(buffer, space) : 0;
            if (got > 0) {
                wire_ += static_cast<uint64_t>(got);
                engine_->giveInput(buffer, static_cast<uint32_t>(got), now);
                busy = true;
            }
            for (const sim::ChipUnit& unit : engine_->takeUnits())
                payload_ += unit.bytes.size();
            if (!busy) {
                std::vector<platform::PollEntry> e{{stream_.descriptor(), true, !pendingOut.empty()}};
                platform::pollDescriptors(e, std::chrono::milliseconds(5));
            }
        }
    }

    platform::ByteStream& stream_;
    std::unique_ptr<sim::ChipLinkEngine> engine_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> payload_{0};
    std::atomic<uint64_t> wire_{0};
};

struct NoReceiver : VeltrixTransportCallBack {
    void onReceive(int32_t, const uint8_t*, uint32_t) override {}
};

struct Round {
    double vxspRate = 0;  // payload bytes per second
    double rawRate = 0;  // bytes per second
    double overhead = 0;  // wire bytes per payload byte
    double cpuPerMB = 0;  // process CPU seconds per payload MB
};

// Moves kPayload bytes through a transport in units of a channel; returns
// false on a stall.
bool linkRound(VeltrixTransportImplementation& transport, int32_t channel, FarEnd& far, Round& round) {
    const uint64_t payloadBefore = far.payload();
    const uint64_t wireBefore = far.wireBytes();
    std::vector<uint8_t> bytes(kUnit, 0x5A);
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    for (uint32_t i = 0; i < kUnits; ++i) {
        // An ACL header (handle, length) that H4 reads; one byte to escape
        // per unit, as real data has.
        bytes[0] = static_cast<uint8_t>(i);
        bytes[1] = 0x20;
        bytes[2] = static_cast<uint8_t>((kUnit - 4) & 0xFF);
        bytes[3] = static_cast<uint8_t>((kUnit - 4) >> 8);
        bytes[4] = 0xC0;
        transport.send(PDU(channel, bytes.data(), kUnit));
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

struct Protocol {
    const char* name;
    int32_t channel;
    std::function<TransportConfiguration*(const std::string& port)> configuration;
    std::function<std::unique_ptr<sim::ChipLinkEngine>()> chip;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the rounds of one protocol; false when it failed.
bool measure(const Protocol& protocol, int index, int rounds, double& medianRate) {
    platform::Pty pty;
    std::string error;
    const std::string port = "com" + std::to_string(index + 1);
    if (!platform::openPty(pty, &error) || !platform::mapPort(port, pty.slavePath, &error)) {
        std::fprintf(stderr, "vxsp_bench: %s\n", error.c_str());
        return false;
    }
    FarEnd far(*pty.master, protocol.chip());
    NoReceiver receiver;
    TransportConfigurationRef configuration(protocol.configuration(devicePath(port)));
    std::unique_ptr<VeltrixTransportImplementation> transport(configuration->createTransport(&receiver, nullptr));
    if (!transport->start() || !transport->waitForLink(5000)) {
        std::fprintf(stderr, "vxsp_bench: the %s link did not come up\n", protocol.name);
        return false;
    }
    std::vector<Round> results;
    for (int r = 0; r < rounds; ++r) {
        Round round;
        if (!linkRound(*transport, protocol.channel, far, round)) {
            std::fprintf(stderr, "vxsp_bench: %s round %d stalled\n", protocol.name, r + 1);
            return false;
        }
        rawRound(pty.slavePath, round);
        std::printf(
            "round %d: %-4s %8.0f kB/s payload (overhead %.4f, %.3f CPU s/MB)   raw pty %8.0f kB/s   ratio "
            "%.3f\n",
            r + 1, protocol.name, round.vxspRate / 1e3, round.overhead, round.cpuPerMB, round.rawRate / 1e3,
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
    const double overhead = results.back().overhead;
    // A 4 Mbaud line at ten bits a byte carries 400 kB/s; this much of it is
    // payload with the framing overhead measured.
    const double lineRate = 4e6 / 10 / overhead;
    medianRate = median(rates);
    std::printf(
        "%s payload rate: median %.0f kB/s, best %.0f kB/s (aim >= 400 kB/s: a 4 Mbaud line carries %.0f "
        "kB/s of payload at overhead %.4f)\n",
        protocol.name, medianRate / 1e3, *std::max_element(rates.begin(), rates.end()) / 1e3, lineRate / 1e3, overhead);
    std::printf("%s payload rate / raw pty byte rate: median %.3f, best %.3f\n", protocol.name, median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("%s CPU per payload MB (whole process, both ends): median %.3f s\n\n", protocol.name, median(cpu));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    char folder[] = "/tmp/vxsp-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setProblemSink([](const std::string&) {});

    const Protocol protocols[] = {
        {"VXSP", kChannelVm,
         [](const std::string& port) { return new VXSPConfiguration(port, 4000000, true, true, 16, 0); },
         [] { return sim::makeVxspChipEngine(true); }},
        {"H5", kChannelAcl, [](const std::string& port) { return new H5Configuration(port, 4000000, true); },
         [] { return sim::makeH5ChipEngine(true); }},
        {"H4", kChannelAcl, [](const std::string& port) { return new H4Configuration(port, 4000000, true); },
         [] { return sim::makeH4ChipEngine(); }},
    };
    bool fast = true;
    int index = 0;
    for (const Protocol& protocol : protocols) {
        double rate = 0;
        if (!only.empty() && only != protocol.name) {
            ++index;
            continue;
        }
        if (!measure(protocol, index++, rounds, rate))
            return 1;
        fast = fast && rate >= 400e3;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return fast ? 0 : 2;
}
