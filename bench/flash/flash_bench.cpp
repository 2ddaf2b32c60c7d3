// flash_bench: burns and verifies a full 64-sector image on the simulated
// chip (in this process) with a modelled 4 MHz SPI clock (16 bits a word,
// 4 us), and prints the words moved over SPI beside the minimum the
// protocol needs and the simulated time beside the clock bound (that
// minimum at the clock).  Then a second burn of the same image, which
// should move only the CRC traffic.  Several rounds; median and best.
//
// Counting starts when an operation begins its boot-program download: the
// chip's reset before it is tovelink's, not the flash protocol's.
#include "flash/flash.h"
#include "flash/flashimage.h"

#include "tovelink/tovelink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSectors = 64;
constexpr unsigned kWordNs = 4000;  // 4 MHz, 16 bits a word
constexpr unsigned kProgramUs = 8000;  // programming one sector
constexpr unsigned kReadUs = 200;  // CRC of one sector
constexpr int kRounds = 5;

// What the protocol cannot do without, per operation.
constexpr unsigned long kDownload = 4137 + 589 + 1 + 1;  // stub images, bank word, test mode
constexpr unsigned long kCrcs = kSectors + 2 * kSectors;  // wanted list, CRC rows
constexpr unsigned long kPerSector = 4096 + 2 + 1 + 2;  // buffer, parameter, mailbox, result

unsigned long long counter(const char* name) { return std::strtoull(tovel_getvar(name), nullptr, 10); }

struct Meter {
    unsigned long long words = 0;
    unsigned long long micros = 0;
    unsigned long long startWords = 0;
    unsigned long long startMicros = 0;
    bool running = false;

    void begin() {
        startWords = counter("SIMWORDS");
        startMicros = counter("SIMCLOCK");
        running = true;
    }
    void end() {
        if (!running)
            return;
        words += counter("SIMWORDS") - startWords;
        micros += counter("SIMCLOCK") - startMicros;
        running = false;
    }
};

Meter* meter = nullptr;

void onMessage(flash_error_level_t, flash_error_t, const char* text, void*) {
    // Called on the operation's worker thread, which holds tovelink's lock.
    if (meter && std::strcmp(text, "Downloading Flash Stub...") == 0)
        meter->begin();
}

bool runOperation(flash& f, int started) {
    if (!started)
        return false;
    while (f.IsBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (meter)
        meter->end();
    return f.GetErrorCode() == FLASH_ERR_NONE;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    setenv("SIMCHIP", "INPROCESS", 1);
    if (tovel_open("SPITRANS=DORSIM", -1, -1) != 1) {
        std::fprintf(stderr, "flash_bench: cannot open the simulated chip\n");
        return 1;
    }
    tovel_setvar("SIMSECTORS", std::to_string(kSectors).c_str());
    tovel_setvar("SIMWORDNS", std::to_string(kWordNs).c_str());
    tovel_setvar("SIMPROGRAMUS", std::to_string(kProgramUs).c_str());
    tovel_setvar("SIMREADUS", std::to_string(kReadUs).c_str());

    FlashImage image(kSectors);
    uint32_t state = 12345;
    for (int a = 0; a < kSectors * 4096; ++a) {
        state = state * 1103515245u + 12345u;
        image.Write(a, static_cast<unsigned short>(state >> 16));
    }
    flash f;
    f.SetCallbackFn(&onMessage, nullptr);
    f.UseImage(&image);

    const unsigned long minimum = 2 * (kDownload + kCrcs) + kSectors * kPerSector;
    // A single-device download is written verified: every stub word is read
    // back once.
    const unsigned long crcMinimum = 2 * kDownload + kCrcs;
    const double boundUs = minimum * (kWordNs / 1000.0);
    std::printf("flash_bench: burn + verify of %d sectors, SPI %.1f MHz (%u ns a word)\n", kSectors, 16000.0 / kWordNs,
                kWordNs);
    std::printf("%-6s %12s %12s %8s %12s %12s %8s %12s\n", "round", "words", "minimum", "ratio", "time us", "bound us",
                "ratio", "reburn words");
    std::vector<double> wordRatios, timeRatios, reburnRatios;
    for (int round = 1; round <= kRounds; ++round) {
        meter = nullptr;
        if (!runOperation(f, f.flash_erase())) {
            std::fprintf(stderr, "flash_bench: erase failed: %s\n", f.GetErrorString());
            return 1;
        }
        Meter burn;
        meter = &burn;
        if (!runOperation(f, f.flash_burn()) || !runOperation(f, f.flash_verify())) {
            std::fprintf(stderr, "flash_bench: burn or verify failed: %s\n", f.GetErrorString());
            return 1;
        }
        Meter reburn;
        meter = &reburn;
        if (!runOperation(f, f.flash_burn()) || std::strcmp(f.GetErrorString(), "Download Unnecessary.") != 0) {
            std::fprintf(stderr, "flash_bench: second burn: %s\n", f.GetErrorString());
            return 1;
        }
        meter = nullptr;
        const double wordRatio = double(burn.words) / minimum;
        const double timeRatio = double(burn.micros) / boundUs;
        wordRatios.push_back(wordRatio);
        timeRatios.push_back(timeRatio);
        reburnRatios.push_back(double(reburn.words) / crcMinimum);
        std::printf("%-6d %12llu %12lu %8.3f %12llu %12.0f %8.3f %12llu\n", round, burn.words, minimum, wordRatio,
                    burn.micros, boundUs, timeRatio, reburn.words);
    }
    std::printf("words against the minimum: median %.3f, best %.3f\n", median(wordRatios),
                *std::min_element(wordRatios.begin(), wordRatios.end()));
    std::printf("time against the clock bound: median %.3f, best %.3f\n", median(timeRatios),
                *std::min_element(timeRatios.begin(), timeRatios.end()));
    std::printf(
        "second burn, words against the verified stub download and the CRC traffic (%lu): median %.3f, best %.3f\n",
        crcMinimum, median(reburnRatios), *std::min_element(reburnRatios.begin(), reburnRatios.end()));
    f.SetCallbackFn(nullptr, nullptr);
    tovel_close();
    return 0;
}
