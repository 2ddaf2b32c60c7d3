// zykvxd: the driver host daemon.  It runs zykvx (and the btwusb stand-in)
// over a USB bus in user space, plugs simulated chips (--sim, --btw) or real
// devices (--libusb VID:PID), and serves each device as the socket
// usb/<name> in the runtime folder until it is interrupted.  `zykvxd --ctl`
// sends a command to the running daemon.
#include "server.h"

#include "platform/signals.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

void usage(std::ostream& to) {
    to << "usage: zykvxd [--sim N] [--btw N] [--libusb VID:PID ...]\n"
          "       zykvxd --ctl COMMAND [ARGUMENTS]\n"
          "  Runs the zykvx dongle driver over a USB bus in user space and serves its devices\n"
          "  as usb/<name> in the runtime folder (zyk0, zykDFU0, btwusb-0, ...) until interrupted.\n"
          "  --sim N             plugs N simulated chips for zykvx\n"
          "  --btw N             plugs N simulated chips for the btwusb stand-in\n"
          "  --libusb VID:PID    takes the real devices with these hexadecimal ids (libusb-1.0)\n"
          "  --ctl COMMAND       sends a command to the running daemon:\n"
       << zykvx::kControlUsage;
}

bool readCount(const char* text, unsigned& value) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    value = static_cast<unsigned>(n);
    return end && *end == '\0' && text[0] != '-' && n <= 64;
}

bool readIds(const std::string& text, std::pair<uint16_t, uint16_t>& ids) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    char* end = nullptr;
    const unsigned long vendor = std::strtoul(text.substr(0, colon).c_str(), &end, 16);
    if (!end || *end || vendor > 0xFFFF)
        return false;
    const unsigned long product = std::strtoul(text.substr(colon + 1).c_str(), &end, 16);
    if (!end || *end || product > 0xFFFF)
        return false;
    ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zykvx::DaemonOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-version" || arg == "--version") {
            const auto* table = platform::programVersionTable();
            std::printf("zykvxd: %s, %s\n%s\n", platform::versionValue(table, "FileDescription").c_str(),
                        product::kKitRelease, product::kNoticeLine);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        }
        if (arg == "--ctl") {
            if (!hasValue) {
                usage(std::cerr);
                return 2;
            }
            return zykvx::runControl(std::vector<std::string>(argv + i + 1, argv + argc), std::cout, std::cerr);
        }
        if (arg != "--sim" && arg != "--btw" && arg != "--libusb") {
            std::cerr << "zykvxd: unknown argument \"" << arg << "\"\n";
            usage(std::cerr);
            return 2;
        }
        bool ok = hasValue;
        if (ok && arg == "--sim") {
            ok = readCount(argv[++i], options.simulated);
        } else if (ok && arg == "--btw") {
            ok = readCount(argv[++i], options.btwusb);
        } else if (ok) {
            std::pair<uint16_t, uint16_t> ids;
            ok = readIds(argv[++i], ids);
            options.libusb.push_back(ids);
        }
        if (!ok) {
            std::cerr << "zykvxd: bad or missing value for " << arg << "\n";
            return 2;
        }
    }
    std::atomic<bool> stop{false};
    platform::stopOnTerminationSignals(&stop);
    return zykvx::runDaemon(options, stop, std::cout, std::cerr);
}
