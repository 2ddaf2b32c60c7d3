// spidevsim: the stand-in drivers of the SPI adapters on the simulated chip.
// It makes the devices that pinlace (transport USB) and portlace (transport
// LPT) open, and answers them as the simulated chip's Tangle adapters and
// parallel-port SPI cable, until interrupted.  The chip is the one the
// daemon veltrixsim serves (started when it is not running), so programs on
// every transport see one chip; --inprocess gives the devices a chip of
// their own.  SPIDEVSIM_KILL_AFTER_SELECTING=N in the environment kills the
// first program that selects position N, once the adapter has taken the
// selection (see DeviceServer::killOnSelecting): for tests of programs that
// die at the worst moment.
#include "spidevices/server.h"

#include "spidrivers/devices.h"

#include "sim/link.h"

#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: spidevsim [--adapters N] [--ports N] [--inprocess]\n"
                 "  Serves N Tangle USB adapters (default 1; 0 none) in %s\n"
                 "  and the parallel ports LPT1 to LPTN (default 1; 0 none) as lptspi<n> in %s,\n"
                 "  on the chip of veltrixsim (or, with --inprocess, on a chip of their own).\n",
                 spidrivers::tangleDeviceFolder().c_str(), platform::runtimeFolder().c_str());
}

bool count(const char* text, int maximum, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!*text || *end || parsed < 0 || parsed > maximum)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int adapters = 1;
    int ports = 1;
    bool inProcess = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-version" || arg == "--version") {
            std::printf("spidevsim: %s, %s\n%s\n",
                        platform::versionValue(platform::programVersionTable(), "FileDescription").c_str(),
                        product::kKitRelease, product::kNoticeLine);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--inprocess") {
            inProcess = true;
            continue;
        }
        if ((arg == "--adapters" || arg == "--ports") && i + 1 < argc) {
            const bool isAdapters = arg == "--adapters";
            if (!count(argv[++i], isAdapters ? 99 : spidrivers::kLastLptPort, isAdapters ? adapters : ports)) {
                std::fprintf(stderr, "spidevsim: bad count \"%s\" for %s\n", argv[i], arg.c_str());
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "spidevsim: unknown argument \"%s\"\n", arg.c_str());
        usage(stderr);
        return 2;
    }

    std::unique_ptr<sim::ChipLink> chip;
    if (inProcess) {
        chip = std::make_unique<sim::LocalChipLink>();
    } else {
        sim::Failure failure;
        chip = sim::RemoteChipLink::connect(sim::daemonSocketPath(),
                                            platform::programPath().parent_path() / "veltrixsim", failure);
        if (!chip) {
            std::fprintf(stderr, "spidevsim: %s\n", failure.text.c_str());
            return 1;
        }
    }
    std::vector<int> portList;
    for (int port = 1; port <= ports; ++port)
        portList.push_back(port);
    std::string error;
    auto server = spidevices::DeviceServer::start(*chip, adapters, portList, &error);
    if (!server) {
        std::fprintf(stderr, "spidevsim: %s\n", error.c_str());
        return 1;
    }
    if (const char* position = std::getenv("SPIDEVSIM_KILL_AFTER_SELECTING")) {
        int value = 0;
        if (!count(position, 16, value)) {
            std::fprintf(stderr, "spidevsim: bad position \"%s\" in SPIDEVSIM_KILL_AFTER_SELECTING\n", position);
            return 2;
        }
        server->killOnSelecting(value, [value](uint32_t pid) {
            std::printf("spidevsim: killed process %u after its selection of position %d\n", pid, value);
            std::fflush(stdout);
        });
    }
    std::atomic<bool> stop{false};
    platform::stopOnTerminationSignals(&stop);
    std::printf("spidevsim: serving %d Tangle adapter%s in %s and %d parallel port%s in %s\n", adapters,
                adapters == 1 ? "" : "s", spidrivers::tangleDeviceFolder().c_str(), ports, ports == 1 ? "" : "s",
                platform::runtimeFolder().c_str());
    std::fflush(stdout);
    server->run(stop);
    return 0;
}
