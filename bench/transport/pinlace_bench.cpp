// Block transfers through pinlace on the stand-in driver of the Tangle
// adapter, beside simlace.
//
// Reads and writes blocks of 65535 words (the most one tovelink call moves)
// through transport USB (pinlace, the stand-in's adapter on a chip in this
// process) and through transport DORSIM (simlace, a chip in this process),
// alternating the two for several rounds at each SPICLOCK setting.  Prints
// words per second, adapter exchanges per block, the median and best ratio
// of the rates, and pinlace's own time: the time of a block against an
// adapter that answers at once, less the driver's round trips for the same
// packets, beside the time a 4 MHz SPI clock needs for the words (16 clocks
// a word).
//
//   pinlace_bench [rounds]   (default 7)
#include "tovelink/tovelink.h"

#include "spidevices/server.h"
#include "spidrivers/devices.h"

#include "sim/link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned short kBlock = 65535;
constexpr unsigned short kBase = 0x0000;
constexpr double kFourMegahertzWordSeconds = 16 / 4e6;

// The chip behind the stand-in, counting the adapter's exchanges; in
// `instant` mode the adapter answers reads and writes at once without the
// chip (status 0x0100 first, then zeros), to leave only the host's side.
class CountingChip final : public sim::ChipLink {
public:
    std::atomic<unsigned> exchanges{0};
    std::atomic<bool> instant{false};

    bool runSequence(sim::SequenceItem* items, size_t count, sim::Failure& failure) override {
        return chip_.runSequence(items, count, failure);
    }
    int vekRunState() override { return chip_.vekRunState(); }
    bool vxcmdInit(int first, int second, sim::Failure& failure) override {
        return chip_.vxcmdInit(first, second, failure);
    }
    bool vxcmdCommand(uint16_t* words, size_t count, bool want, sim::Failure& failure) override {
        return chip_.vxcmdCommand(words, count, want, failure);
    }
    void chipSelect(int device) override { chip_.chipSelect(device); }
    std::optional<std::string> command(const std::string& text) override { return chip_.command(text); }
    std::string variable(const std::string& name) override { return chip_.variable(name); }
    sim::TangleReply tangleExchange(int adapter, const std::vector<uint8_t>& request,
                                    uint64_t onlyInPowerOn = 0) override {
        ++exchanges;
        if (!instant)
            return chip_.tangleExchange(adapter, request, onlyInPowerOn);
        sim::TangleReply reply;
        reply.bytes.assign(static_cast<size_t>(request[2] | request[3] << 8), 0);
        if (reply.bytes.size() >= 2)
            reply.bytes[0] = 0x01;
        return reply;
    }
    bool portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) override {
        return chip_.portBytes(port, bytes, status, count);
    }

private:
    sim::LocalChipLink chip_;
};

double seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool open(const std::string& options) {
    if (tovel_open(options.c_str(), -1, -1) == 1)
        return true;
    const char* text = nullptr;
    tovel_get_last_error(nullptr, &text);
    std::fprintf(stderr, "pinlace_bench: %s: %s\n", options.c_str(), text ? text : "");
    return false;
}

// One block of the operation; false when it failed.
bool block(bool read, std::vector<unsigned short>& words) {
    return (read ? tovel_read_block(kBase, kBlock, words.data()) : tovel_write_block(kBase, kBlock, words.data())) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Devices and the chip's lock files in a runtime folder of the bench's own.
    const auto runtime = std::filesystem::temp_directory_path() / ("pinlace_bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("SIMCHIP", "INPROCESS", 1);

    CountingChip chip;
    std::string error;
    auto server = spidevices::DeviceServer::start(chip, 1, {}, &error);
    if (!server) {
        std::fprintf(stderr, "pinlace_bench: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread serving([&] { server->run(stop, std::chrono::milliseconds(5)); });

    std::vector<unsigned short> words(kBlock);
    for (unsigned i = 0; i < kBlock; ++i)
        words[i] = static_cast<unsigned short>(i * 7 + 3);

    std::printf("blocks of %u words, %d alternating rounds of pinlace (USB, stand-in adapter) and simlace (DORSIM)\n",
                kBlock, rounds);
    std::printf("%-6s %-5s %12s %9s %12s %12s %9s %9s\n", "clock", "op", "adapter w/s", "exch/blk", "pinlace w/s",
                "simlace w/s", "median", "best");
    for (const char* clock : {"20", "1000", "4000"}) {
        for (bool read : {true, false}) {
            std::vector<double> pinlaceRates, simlaceRates, ratios;
            unsigned exchanges = 0;
            double adapterRate = 0;
            bool failed = false;
            for (int round = 0; round < rounds && !failed; ++round) {
                // The clock set at open is at most SPIMAXCLOCK.
                if (!open(std::string("SPITRANS=USB SPIMAXCLOCK=4000 SPICLOCK=") + clock))
                    return 1;
                // The clock the adapter's delay gives, in kHz.
                adapterRate = std::atof(tovel_getvar("SPICLOCK")) * 1000 / 16;
                chip.exchanges = 0;
                const double p = seconds([&] { failed = !block(read, words) || failed; });
                exchanges = chip.exchanges;
                tovel_close();
                if (!open(std::string("SPITRANS=DORSIM SPIMAXCLOCK=4000 SPICLOCK=") + clock))
                    return 1;
                const double s = seconds([&] { failed = !block(read, words) || failed; });
                tovel_close();
                pinlaceRates.push_back(kBlock / p);
                simlaceRates.push_back(kBlock / s);
                ratios.push_back(pinlaceRates.back() / simlaceRates.back());
            }
            std::printf("%-6s %-5s %12.0f %9u %12.0f %12.0f %9.3f %9.3f%s\n", clock, read ? "read" : "write",
                        adapterRate, exchanges, median(pinlaceRates), median(simlaceRates), median(ratios),
                        *std::max_element(ratios.begin(), ratios.end()), failed ? "  FAILED" : "");
        }
    }

    // pinlace's own time: blocks against an adapter that answers at once,
    // less the driver's round trips for packets of the same sizes.
    if (!open("SPITRANS=USB"))
        return 1;
    chip.instant = true;
    std::vector<double> own, driver;
    unsigned exchanges = 0;
    for (int round = 0; round < rounds; ++round) {
        chip.exchanges = 0;
        const double whole = seconds([&] { block(true, words); });
        exchanges = chip.exchanges;
        // The same number of I/O controls: a 7-byte body, a 1016-byte reply.
        const std::vector<uint8_t> request{7, 0, 0xF8, 0x03, 0, 0x01, 0, 0, 0, 0x01, 0xF9};
        const auto device = spidrivers::tangleDevicePath(0);
        const double trips = seconds([&] {
            for (unsigned i = 0; i < exchanges; ++i)
                spidrivers::tangleIoControl(device, request, 1016, std::chrono::milliseconds(1000));
        });
        driver.push_back(trips);
        own.push_back(std::max(0.0, whole - trips));
    }
    tovel_close();
    const double spiSeconds = kBlock * kFourMegahertzWordSeconds;
    std::printf(
        "pinlace's own time for a %u-word read in %u exchanges: %.2f ms (driver round trips %.2f ms) = "
        "%.1f%% of the %.0f ms a 4 MHz SPI clock needs (aim: under 10%%)\n",
        kBlock, exchanges, 1e3 * median(own), 1e3 * median(driver), 100 * median(own) / spiSeconds, 1e3 * spiSeconds);

    stop = true;
    serving.join();
    server.reset();
    std::filesystem::remove_all(runtime);
    return 0;
}
