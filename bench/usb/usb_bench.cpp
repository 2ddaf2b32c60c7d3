// The USB path through zykvxd beside the same traffic straight to the driver
// in this process.  Both reach a simulated chip with full-speed bus timing
// (1 ms frames, 19 bulk packets of 64 bytes a frame each way, 16 bytes of
// events a frame); the daemon adds the socket and its session thread.
//
// Each round, for each of the two: ACL loopback throughput (1020-byte ACL
// packets written one at a time, as the driver takes them, and read back
// with three reads posted) over 1 MiB, and HCI command-to-event time (an
// HCI reset sent, its Command Complete read) over 100 commands.  Rounds
// alternate the two; the medians and the best of the ratios are printed.
// Aim: throughput through the daemon at least 0.8 of the in-process
// figure, event time at most 1 ms more.
//
//   usb_bench [rounds]   (default 5)
#include "zykvx/host.h"

#include "usbio/codes.h"
#include "usbio/device.h"

#include "platform/localsocket.h"
#include "platform/paths.h"
#include "platform/spawn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace usbio::zykvx;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBytes = 1 << 20;
constexpr uint32_t kPacket = 1024;
constexpr int kCommands = 100;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Bytes per second of ACL data echoed by the chip.
double throughput(usbio::Device& device) {
    std::vector<uint8_t> packet(kPacket);
    packet[0] = 0x01;
    packet[2] = static_cast<uint8_t>((kPacket - 4) & 0xFF);
    packet[3] = static_cast<uint8_t>((kPacket - 4) >> 8);
    struct Read {
        uint8_t buffer[4096];
        std::atomic<bool> done{true};
        usbio::Result result;
        usbio::RequestId id = 0;
    } reads[3];
    std::atomic<uint64_t> received{0};
    const auto start = Clock::now();
    uint64_t sent = 0;
    auto repost = [&] {
        for (Read& read : reads) {
            if (!read.done)
                continue;
            if (read.result.ok())
                received += read.result.information;
            read.result = usbio::Result{};
            read.done = false;
            read.id = device.read(read.buffer, sizeof read.buffer, [&read](const usbio::Result& r) {
                read.result = r;
                read.done = true;
            });
        }
    };
    repost();
    while (received < kBytes) {
        if (sent < kBytes) {
            const usbio::Result written = device.writeNow(packet.data(), kPacket, 5s);
            if (!written.ok()) {
                std::fprintf(stderr, "usb_bench: a write failed: %s\n", usbio::statusText(written.status).c_str());
                std::exit(1);
            }
            sent += written.information;
        } else {
            device.waitFor([&] { return reads[0].done || reads[1].done || reads[2].done; }, 100ms);
        }
        repost();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The reads still posted go before their buffers do.
    for (Read& read : reads)
        if (!read.done)
            device.cancel(read.id);
    device.waitFor([&] { return reads[0].done && reads[1].done && reads[2].done; }, usbio::Device::kForever);
    return static_cast<double>(received) / seconds;
}

// Median milliseconds from an HCI reset sent to its Command Complete read.
double eventTime(usbio::Device& device) {
    const uint8_t reset[] = {0x03, 0x0C, 0};
    std::vector<double> times;
    for (int i = 0; i < kCommands; ++i) {
        uint8_t event[64];
        std::atomic<bool> done{false};
        usbio::Result result;
        const auto start = Clock::now();
        device.deviceIoControl(GET_HCI_EVENT, nullptr, 0, event, sizeof event, [&](const usbio::Result& r) {
            result = r;
            done = true;
        });
        device.call(SEND_HCI_COMMAND, reset, sizeof reset, nullptr, 0, 5s);
        device.waitFor([&] { return done.load(); }, 5000ms);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!result.ok() || event[0] != 0x0E) {
            std::fprintf(stderr, "usb_bench: no Command Complete (%s)\n", usbio::statusText(result.status).c_str());
            std::exit(1);
        }
    }
    return median(times);
}

struct Figures {
    double rate;
    double eventMs;
};

Figures measure(usbio::Provider* provider) {
    usbio::setProvider(provider);
    usbio::NTSTATUS status = 0;
    auto device = usbio::open("zyk0", &status);
    if (!device) {
        std::fprintf(stderr, "usb_bench: zyk0 does not open: %s\n", usbio::statusText(status).c_str());
        std::exit(1);
    }
    Figures figures{throughput(*device), eventTime(*device)};
    device.reset();
    usbio::setProvider(nullptr);
    return figures;
}

void stopDaemon() {
    if (auto control = platform::LocalSocket::connect(usbio::controlSocket())) {
        const char line[] = "stop\n";
        control->sendAll(line, sizeof line - 1, 2000ms);
        char answer[64];
        control->receiveAll(answer, 1, 2000ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char folder[] = "/tmp/usb_bench.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("usb_bench");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("XDG_CONFIG_HOME", folder, 1);
    const auto daemon = platform::programPath().parent_path().parent_path() / "stage" / "bin" / "zykvxd";
    std::string error;
    if (!platform::spawnDetached(daemon, {"--sim", "1"}, &error)) {
        std::fprintf(stderr, "usb_bench: %s: %s\n", daemon.c_str(), error.c_str());
        return 1;
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(usbio::socketFolder() / "zyk0"); ++i)
        std::this_thread::sleep_for(10ms);
    zykvx::DeviceHost host(std::filesystem::path(folder) / "zykvx.ini");
    host.plugChip();

    std::vector<double> rateRatios, eventDifferences, daemonRates, localRates, daemonEvents, localEvents;
    for (int round = 0; round < rounds; ++round) {
        const Figures viaDaemon = measure(nullptr);
        const Figures inProcess = measure(&host);
        daemonRates.push_back(viaDaemon.rate);
        localRates.push_back(inProcess.rate);
        daemonEvents.push_back(viaDaemon.eventMs);
        localEvents.push_back(inProcess.eventMs);
        rateRatios.push_back(viaDaemon.rate / inProcess.rate);
        eventDifferences.push_back(viaDaemon.eventMs - inProcess.eventMs);
        std::printf("round %d: ACL %.0f kB/s through zykvxd, %.0f kB/s in process; event %.3f ms / %.3f ms\n",
                    round + 1, viaDaemon.rate / 1e3, inProcess.rate / 1e3, viaDaemon.eventMs, inProcess.eventMs);
        std::fflush(stdout);
    }
    stopDaemon();
    for (int port : host.ports())
        host.unplug(port);
    std::printf("ACL loopback: zykvxd median %.0f kB/s, in process median %.0f kB/s\n", median(daemonRates) / 1e3,
                median(localRates) / 1e3);
    std::printf("throughput ratio (zykvxd / in process): median %.3f, best %.3f (aim >= 0.8; %d alternating rounds)\n",
                median(rateRatios), *std::max_element(rateRatios.begin(), rateRatios.end()), rounds);
    std::printf("HCI command-to-event: zykvxd median %.3f ms, in process median %.3f ms\n", median(daemonEvents),
                median(localEvents));
    std::printf("event time added by zykvxd: median %.3f ms, best %.3f ms (aim <= 1 ms)\n", median(eventDifferences),
                *std::min_element(eventDifferences.begin(), eventDifferences.end()));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
