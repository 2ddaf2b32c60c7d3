// Throughput of tovelink's block reads and writes over simlace.
//
// Moves 1 MiB of words (512 Ki words, in blocks) with tovel_read_block,
// tovel_write_block and their verified forms, on a chip in this process and
// on the chip of the veltrixsim daemon.  Prints words per second, plug-in
// calls per block, and the share of the time spent in tovelink itself
// (everything outside the plug-in's entry points), beside what a real
// adapter's SPI clock would allow (4 MHz, 16 clocks a word: 250000 words/s).
// The daemon is one of the bench's own, in a runtime folder of its own,
// stopped at the end: the user's chip is neither written nor left running.
//
//   tovelink_bench [block words]   (default 4096)
#include "tovelink/tovelink.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTotalWords = 512 * 1024;  // 1 MiB
constexpr double kAdapterWordsPerSecond = 4e6 / 16;
constexpr unsigned short kBase = 0x1000;  // plain memory of the simulated Veltrix
constexpr unsigned kSpan = 0x4000;

struct Stats {
    void (*get)(uint64_t*, uint64_t*) = nullptr;
    void (*reset)() = nullptr;
};

void run(const char* chip, const char* what, unsigned block, const Stats& stats,
         const std::function<int(unsigned short, unsigned short, unsigned short*)>& transfer) {
    std::vector<unsigned short> buffer(block);
    for (unsigned i = 0; i < block; ++i)
        buffer[i] = static_cast<unsigned short>(i * 31 + 7);
    const unsigned blocks = kTotalWords / block;
    // The best of several rounds: one round of 1 MiB takes about a
    // millisecond in process, too short to stand alone.
    constexpr int kRounds = 7;
    double seconds = 0;
    uint64_t calls = 0, pluginNs = 0;
    unsigned failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        stats.reset();
        const auto start = std::chrono::steady_clock::now();
        for (unsigned b = 0; b < blocks; ++b) {
            const unsigned short address = static_cast<unsigned short>(kBase + (b * block) % kSpan);
            failures += transfer(address, static_cast<unsigned short>(block), buffer.data()) != 0;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round == 0 || elapsed < seconds) {
            seconds = elapsed;
            stats.get(&calls, &pluginNs);
        }
    }
    const double wordsPerSecond = kTotalWords / seconds;
    const double ownSeconds = seconds - pluginNs / 1e9;
    const double ownShare = ownSeconds / seconds;
    // Beside the peer: tovelink's own time per block against the time a
    // 4 MHz adapter needs to clock the block's words.
    const double adapterMicroseconds = 1e6 * block / kAdapterWordsPerSecond;
    std::printf(
        "%-10s %-18s %12.0f words/s  %4.2f plug-in calls/block  tovelink %5.1f%% = %6.2f us/block"
        " (adapter: %.0f us/block)%s\n",
        chip, what, wordsPerSecond, static_cast<double>(calls) / blocks, 100.0 * ownShare, 1e6 * ownSeconds / blocks,
        adapterMicroseconds, failures ? "  FAILURES" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned block = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0)) : 4096;
    if (block == 0 || block > kSpan || kTotalWords % block) {
        std::fprintf(stderr, "tovelink_bench: block size must divide %u and be at most %u words\n", kTotalWords, kSpan);
        return 1;
    }
    setenv("BENCHLACE_TARGET", SIMLACE_DIR "/simlace.so", 1);
    void* shim = dlopen(BENCHLACE, RTLD_NOW | RTLD_LOCAL);
    if (!shim) {
        std::fprintf(stderr, "tovelink_bench: %s\n", dlerror());
        return 1;
    }
    const auto runtime = std::filesystem::temp_directory_path() / ("tovelink_bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Stats stats;
    stats.get = reinterpret_cast<void (*)(uint64_t*, uint64_t*)>(dlsym(shim, "benchlace_stats"));
    stats.reset = reinterpret_cast<void (*)()>(dlsym(shim, "benchlace_reset"));

    std::printf("1 MiB of words in blocks of %u words; peer: a 4 MHz SPI adapter moves %.0f words/s\n", block,
                kAdapterWordsPerSecond);
    for (const char* chip : {"INPROCESS", "DAEMON"}) {
        const std::string options = std::string("SPITRANS=") + BENCHLACE + " SIMCHIP=" + chip;
        if (tovel_open(options.c_str(), -1, -1) != 1) {
            const char* text = nullptr;
            tovel_get_last_error(nullptr, &text);
            std::fprintf(stderr, "tovelink_bench: open (%s) failed: %s\n", chip, text);
            continue;
        }
        const char* label = chip[0] == 'I' ? "in-process" : "daemon";
        run(label, "write_block", block, stats,
            [](unsigned short a, unsigned short n, unsigned short* w) { return tovel_write_block(a, n, w); });
        run(label, "read_block", block, stats, tovel_read_block);
        run(label, "write_block_verify", block, stats,
            [](unsigned short a, unsigned short n, unsigned short* w) { return tovel_write_block_verify(a, n, w); });
        run(label, "read_block_verify", block, stats, tovel_read_block_verify);
        tovel_close();
    }
    // simlace started the daemon on demand; it would serve the removed
    // folder until its idle time ran out.
    if (std::system("'" SIMLACE_DIR "/veltrixsim' --stop >/dev/null") != 0)
        std::fprintf(stderr, "tovelink_bench: veltrixsim --stop failed\n");
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return 0;
}
