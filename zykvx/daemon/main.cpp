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

// The command list at the end comes from the daemon's control code.
void usage(std::ostream& to) {
    to << "usage: zykvxd [--sim N] [--btw N] [--libusb VID:PID ...] [--chatter FILE [--chatter-rate N]]\n"
          "              [--firmware FILE] [--dfu-fail STAGE] [--dfu-corrupt] [--dfu-no-upload]\n"
          "       zykvxd --ctl COMMAND [ARGUMENTS]\n"
          "  Runs the zykvx dongle driver over a USB bus in user space and serves its devices\n"
          "  as usb/<name> in the runtime folder (zyk0, zykDFU0, btwusb-0, ...) until interrupted.\n"
          "  --sim N             plugs N simulated chips for zykvx\n"
          "  --btw N             plugs N simulated chips for the btwusb stand-in\n"
          "  --libusb VID:PID    takes the real devices with these hexadecimal ids (libusb-1.0)\n"
          "  --chatter FILE      the simulated chips send the debug text and VM messages of a chatter file\n"
          "                      once the host has configured them\n"
          "  --chatter-rate N    at most N chatter units a second (default: as the host takes them)\n"
          "  --firmware FILE     programs this upgrade file into each simulated chip's flash\n"
          "  --dfu-fail STAGE    the chips' upgrade stage reconfigure, upload, download or manifest fails\n"
          "  --dfu-corrupt       the chips report their firmware corrupt to an upload\n"
          "  --dfu-no-upload     the chips do not support upload\n"
          "  --ctl COMMAND       sends a command to the running daemon:\n"
       << zykvx::kControlUsage;
}

// Decimal over the whole text and at most `limit`. For example, "64" passes the limit of 64, while
// "65", "", "12x" and "-1" fail. The leading '-' is refused because `strtoul` would otherwise wrap
// a negative value round.
bool readNumber(const char* text, unsigned long limit, unsigned& value) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    value = static_cast<unsigned>(n);
    return end && end != text && *end == '\0' && text[0] != '-' && n <= limit;
}

// Two hexadecimal halves, neither empty and each at most 0xFFFF. For example, "0a12:0001" gives
// {0x0A12, 0x0001}, while ":0001" and "0a12:" fail.
bool readIds(const std::string& text, std::pair<uint16_t, uint16_t>& ids) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    // Each half is kept while strtoul's end, which points into it, is read.
    const std::string vendorText = text.substr(0, colon);
    const std::string productText = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long vendor = std::strtoul(vendorText.c_str(), &end, 16);
    if (!end || *end || vendor > 0xFFFF)
        return false;
    const unsigned long product = std::strtoul(productText.c_str(), &end, 16);
    if (!end || *end || product > 0xFFFF)
        return false;
    ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    return true;
}

}  // namespace

// Arguments are read left to right. `--version`, `--help` and `--ctl` end the parse at the point
// where they appear, and any error exits with 2.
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
            // Everything after `--ctl` belongs to the command, even text that looks like an
            // option.
            return zykvx::runControl(std::vector<std::string>(argv + i + 1, argv + argc), std::cout, std::cerr);
        }
        // These two are the only options that take no value.
        if (arg == "--dfu-corrupt" || arg == "--dfu-no-upload") {
            (arg == "--dfu-corrupt" ? options.dfuFaults.corruptFirmware : options.dfuFaults.uploadUnsupported) = true;
            continue;
        }
        if (arg != "--sim" && arg != "--btw" && arg != "--libusb" && arg != "--chatter" && arg != "--chatter-rate" &&
            arg != "--firmware" && arg != "--dfu-fail") {
            std::cerr << "zykvxd: unknown argument \"" << arg << "\"\n";
            usage(std::cerr);
            return 2;
        }
        // Starting from `hasValue` makes a value-taking option that comes last fail with the "bad
        // or missing value" message.
        bool ok = hasValue;
        if (ok && arg == "--sim") {
            ok = readNumber(argv[++i], 64, options.simulated);
        } else if (ok && arg == "--btw") {
            ok = readNumber(argv[++i], 64, options.btwusb);
        } else if (ok && arg == "--chatter") {
            options.chatterPath = argv[++i];
        } else if (ok && arg == "--firmware") {
            options.firmwarePath = argv[++i];
        } else if (ok && arg == "--chatter-rate") {
            ok = readNumber(argv[++i], 1000000, options.chatterRate);
        } else if (ok && arg == "--dfu-fail") {
            ok = sim::dfuStageFromName(argv[++i], options.dfuFaults.failStage);
        } else if (ok) {
            // `--libusb` may be given more than once; each occurrence adds one vendor and product
            // pair.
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
    // A termination signal sets `stop`, which `runDaemon` watches. Its return value becomes the
    // exit code.
    platform::stopOnTerminationSignals(&stop);
    return zykvx::runDaemon(options, stop, std::cout, std::cerr);
}
