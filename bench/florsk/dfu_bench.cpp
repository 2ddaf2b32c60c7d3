// florskmot's download of an upgrade file over VXSP on a pty, beside the raw
// VXSP payload rate of vxsp_bench.
//
// The simulated chip serves VXSP on a new pty (a 1,024-sector flash, so that
// a 4 MB file fits) in this process; each round times the engine's download
// stage of the file (every block a download request and a get status, the
// chip erasing and programming its flash), then runs `vxsp_bench 1 VXSP`
// for the payload rate the same link carries when nothing waits for
// answers.  Rounds alternate; per round and as median and best it prints the
// download's payload rate and its ratio to the raw VXSP rate.  Aim: >= 0.5.
//
//   dfu_bench FILE.dfu [rounds]   (default 5)
#include "florskmot/florskmot.h"

#include "sim/hostlinkserver.h"

#include "hostlink/transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class StageWaiter : public Florskmot::Callback {
public:
    void StageStarted(uint32_t, const Florskmot::Status& s) override {
        if (s.stage == Florskmot::StageDownload)
            downloadStarted_ = Clock::now();
    }
    void Progress(uint32_t, const Florskmot::Status&) override {}
    void StageEnded(uint32_t, const Florskmot::Status& s) override {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = s;
        endedAt_ = Clock::now();
        done_ = true;
        changed_.notify_all();
    }
    bool wait(Florskmot::Status& status) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::minutes(5), [&] { return done_; });
        status = ended_;
        const bool ended = done_;
        done_ = false;
        return ended;
    }
    double downloadSeconds() const { return std::chrono::duration<double>(endedAt_ - downloadStarted_).count(); }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    Florskmot::Status ended_;
    Clock::time_point downloadStarted_;
    Clock::time_point endedAt_;
};

// One download of the file; its payload rate in bytes per second (0 on failure).
double downloadRound(const std::wstring& port, const std::wstring& file, uint64_t bytes) {
    Florskmot engine;
    StageWaiter waiter;
    engine.SetCallback(&waiter);
    engine.CreateCOMVXSP(CStringX(port), CStringX(L"921600"), false, Florskmot::LinkEnabled);
    Florskmot::Status status;
    if (!engine.StartReconfigure(false, true, CStringX(file)) || !waiter.wait(status) || !status.result)
        return 0;
    if (!engine.StartDownload(CStringX(file)) || !waiter.wait(status) || !status.result)
        return 0;
    const double seconds = waiter.downloadSeconds();
    engine.SetCallback(nullptr);
    engine.Destroy();
    return static_cast<double>(bytes) / seconds;
}

// vxsp_bench's VXSP payload rate for one round, in bytes per second.
double rawVxspRound(const std::filesystem::path& vxspBench) {
    const std::string command = vxspBench.string() + " 1 VXSP 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    const std::string key = "VXSP payload rate: median ";
    const size_t at = output.find(key);
    if (at == std::string::npos)
        std::fprintf(stderr, "dfu_bench: vxsp_bench said:\n%s\n", output.c_str());
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + key.size()) * 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dfu_bench FILE.dfu [rounds]\n");
        return 2;
    }
    const std::filesystem::path file = std::filesystem::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::error_code error;
    const uint64_t bytes = std::filesystem::file_size(file, error);
    if (error || !Florskmot::IsDFUFileValid(CStringX(file.wstring()))) {
        std::fprintf(stderr, "dfu_bench: %s is not a valid upgrade file\n", argv[1]);
        return 2;
    }
    char folder[] = "/tmp/dfu-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    hostlink::setProblemSink([](const std::string&) {});

    sim::HostLinkServerOptions options;
    options.pty = true;
    options.port = "com30";
    options.sectors = 1024;
    std::atomic<bool> stop{false};
    std::ostringstream out;
    std::ostringstream err;
    std::thread chip([&] { sim::serveHostLink(options, stop, out, err); });
    for (int i = 0; i < 500 && !std::filesystem::exists(std::filesystem::path(folder) / "zyk" / "ports" / "com30"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::filesystem::path vxspBench = std::filesystem::canonical("/proc/self/exe").parent_path() / "vxsp_bench";
    std::vector<double> rates, raws, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double rate = downloadRound(L"com30", file.wstring(), bytes);
        const double raw = rawVxspRound(vxspBench);
        if (rate <= 0 || raw <= 0) {
            std::fprintf(stderr, "dfu_bench: round %d failed (download %.0f, raw %.0f bytes/s)\n", r + 1, rate, raw);
            stop = true;
            chip.join();
            return 1;
        }
        rates.push_back(rate);
        raws.push_back(raw);
        ratios.push_back(rate / raw);
        std::printf("round %d: florskmot download %8.0f kB/s   vxsp_bench VXSP payload %8.0f kB/s   ratio %.3f\n",
                    r + 1, rate / 1e3, raw / 1e3, rate / raw);
        std::fflush(stdout);
    }
    stop = true;
    chip.join();
    std::filesystem::remove_all(folder, error);
    std::printf("upgrade file %.1f MB, %d alternating rounds\n", static_cast<double>(bytes) / 1e6, rounds);
    std::printf("florskmot download: median %.0f kB/s, best %.0f kB/s\n", median(rates) / 1e3,
                *std::max_element(rates.begin(), rates.end()) / 1e3);
    std::printf("raw VXSP payload:   median %.0f kB/s\n", median(raws) / 1e3);
    std::printf("download / raw VXSP: median %.3f, best %.3f (aim >= 0.5)\n", median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    return median(ratios) >= 0.5 ? 0 : 2;
}
