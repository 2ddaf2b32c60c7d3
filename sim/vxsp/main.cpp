// veltrixvxsp: the simulated Veltrix chip at the far end of a host link (VXSP
// unless another protocol is asked for), on a new pseudo-terminal (optionally
// entered in the port map as comN) or on a named pipe.  It runs until
// interrupted.
#include "sim/chip.h"
#include "sim/hostlinkchip.h"

#include "hostlink/namedmutex.h"
#include "hostlink/uart.h"

#include "platform/files.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: veltrixvxsp (--pty [--port comN] | --pipe NAME) [options]\n"
                 "  Serves the simulated chip's host link.\n"
                 "  --protocol P        vxsp (default), h4, h4ds or h5\n"
                 "  --baud N            the host's baud rate, for the H4DS wake-up (default 115200)\n"
                 "  --pty               on a new pseudo-terminal (its path is printed)\n"
                 "  --port comN         enter the pseudo-terminal in the port map as comN\n"
                 "  --pipe NAME         on the pipe pipe\\NAME (for example zyk0)\n"
                 "  Faults on the wire start once the link is up:\n"
                 "  --flip RATE         flip one bit of a byte with this chance (0..1)\n"
                 "  --drop RATE         lose a byte with this chance\n"
                 "  --duplicate RATE    send a byte twice with this chance\n"
                 "  --seed N            seed of the fault injection (default 1)\n"
                 "  --stall-after N     stop reading and writing after N units from the host\n"
                 "  --stall-ms MS       for this long (default 2000)\n"
                 "  --no-crc            send frames without CRC\n"
                 "  --build-id HEX      the firmware build id BUILDID answers\n"
                 "  --log FILE          append the traffic log to FILE\n"
                 "  --sectors N         the flash's size in 4,096-word sectors (default 64)\n"
                 "  --flash DIR         keep the flash in DIR/flash-0.bin\n"
                 "  --firmware FILE     program this upgrade file into the flash first\n"
                 "  Faults of the firmware upgrade side:\n"
                 "  --dfu-fail STAGE    reconfigure, upload, download or manifest fails\n"
                 "  --dfu-corrupt       the firmware is reported corrupt to an upload\n"
                 "  --dfu-no-upload     upload is not supported\n"
                 "  --dfu-stall-after N no answer to upgrade requests after the N-th\n");
}

bool readRate(const char* text, double& rate) {
    char* end = nullptr;
    rate = std::strtod(text, &end);
    return end && *end == '\0' && rate >= 0 && rate <= 1;
}

bool readNumber(const char* text, uint32_t& value, int base = 10) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, base);
    value = static_cast<uint32_t>(n);
    return end && *end == '\0' && text[0] != '-' && n <= 0xFFFFFFFFul;
}

bool isProtocol(const std::string& name) { return name == "vxsp" || name == "h4" || name == "h4ds" || name == "h5"; }

bool isComName(const std::string& name) {
    return name.size() > 3 && (name.compare(0, 3, "com") == 0 || name.compare(0, 3, "COM") == 0) &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

bool isPipeName(const std::string& name) {
    return !name.empty() && name[0] != '.' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
               std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    sim::HostLinkChipOptions options;
    bool pty = false;
    std::string port;
    std::string pipe;
    std::string buildId;
    std::string sectors;
    std::string flashFolder;
    std::string firmware;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-version" || arg == "--version") {
            const auto* table = platform::programVersionTable();
            std::printf("veltrixvxsp: %s, %s\n%s\n", platform::versionValue(table, "FileDescription").c_str(),
                        product::kKitRelease, product::kNoticeLine);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        bool ok = true;
        if (arg == "--pty") {
            pty = true;
        } else if (arg == "--no-crc") {
            options.useCrc = false;
        } else if (arg == "--dfu-corrupt") {
            options.dfuFaults.corruptFirmware = true;
        } else if (arg == "--dfu-no-upload") {
            options.dfuFaults.uploadUnsupported = true;
        } else if (!hasValue) {
            ok = false;
        } else if (arg == "--protocol") {
            options.protocol = argv[++i];
            ok = isProtocol(options.protocol);
        } else if (arg == "--baud") {
            ok = readNumber(argv[++i], options.baud) && options.baud > 0;
        } else if (arg == "--port") {
            port = argv[++i];
            ok = isComName(port);
        } else if (arg == "--pipe") {
            pipe = argv[++i];
            ok = isPipeName(pipe);
        } else if (arg == "--flip") {
            ok = readRate(argv[++i], options.flipRate);
        } else if (arg == "--drop") {
            ok = readRate(argv[++i], options.dropRate);
        } else if (arg == "--duplicate") {
            ok = readRate(argv[++i], options.duplicateRate);
        } else if (arg == "--seed") {
            ok = readNumber(argv[++i], options.seed);
        } else if (arg == "--stall-after") {
            ok = readNumber(argv[++i], options.stallAfterUnits);
        } else if (arg == "--stall-ms") {
            ok = readNumber(argv[++i], options.stallMs);
        } else if (arg == "--build-id") {
            uint32_t value = 0;
            buildId = argv[++i];
            ok = readNumber(buildId.c_str(), value, 16) && value <= 0xFFFF;
        } else if (arg == "--log") {
            options.logPath = argv[++i];
        } else if (arg == "--sectors") {
            uint32_t value = 0;
            sectors = argv[++i];
            ok = readNumber(sectors.c_str(), value) && value >= 1 && value <= 1024;
        } else if (arg == "--flash") {
            flashFolder = argv[++i];
        } else if (arg == "--firmware") {
            firmware = argv[++i];
        } else if (arg == "--dfu-fail") {
            ok = sim::dfuStageFromName(argv[++i], options.dfuFaults.failStage);
        } else if (arg == "--dfu-stall-after") {
            ok = readNumber(argv[++i], options.dfuFaults.stallAfter) && options.dfuFaults.stallAfter > 0;
        } else {
            std::fprintf(stderr, "veltrixvxsp: unknown argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "veltrixvxsp: bad or missing value for %s\n", arg.c_str());
            return 2;
        }
    }
    if (pty == !pipe.empty() || (!port.empty() && !pty)) {
        usage(stderr);
        return 2;
    }

    if (!options.logPath.empty()) {
        FILE* log = std::fopen(options.logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "veltrixvxsp: cannot write the log %s: %s\n", options.logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::fclose(log);
    }

    sim::Chip chip;
    if (!buildId.empty()) {
        sim::Failure failure;
        chip.setVariable("SIMBUILDID", buildId.c_str(), failure);
    }
    if (!flashFolder.empty() && !chip.setFlashFolder(flashFolder)) {
        std::fprintf(stderr, "veltrixvxsp: cannot keep the flash in %s\n", flashFolder.c_str());
        return 1;
    }
    if (!sectors.empty()) {
        sim::Failure failure;
        chip.setVariable("SIMSECTORS", sectors.c_str(), failure);
    }
    sim::HostLinkChip link(chip, options);
    if (!firmware.empty()) {
        std::string bytes;
        std::string problem;
        if (!platform::readWholeFile(firmware, bytes, &problem) ||
            !link.upgradeSide().programFirmware(std::vector<uint8_t>(bytes.begin(), bytes.end()), problem)) {
            std::fprintf(stderr, "veltrixvxsp: %s: %s\n", firmware.c_str(), problem.c_str());
            return 1;
        }
    }
    std::atomic<bool> stop{false};
    platform::stopOnTerminationSignals(&stop);
    std::string error;

    if (pty) {
        platform::Pty terminal;
        if (!platform::openPty(terminal, &error)) {
            std::fprintf(stderr, "veltrixvxsp: %s\n", error.c_str());
            return 1;
        }
        // Holding the slave end open keeps the master usable while no host
        // has the port open.
        platform::SerialSettings raw;
        auto keepOpen = platform::openSerialDevice(terminal.slavePath, raw, &error);
        if (!port.empty() && !platform::mapPort(port, terminal.slavePath, &error)) {
            std::fprintf(stderr, "veltrixvxsp: %s\n", error.c_str());
            return 1;
        }
        std::printf("veltrixvxsp: serving %s%s%s\n", terminal.slavePath.c_str(), port.empty() ? "" : " as ",
                    port.c_str());
        std::fflush(stdout);
        // The port is exclusive: let the host open it while the chip keeps
        // its own descriptor.
        if (keepOpen)
            platform::releaseExclusive(*keepOpen);
        link.serve(*terminal.master, stop);
        if (!port.empty())
            platform::unmapPort(port);
        return 0;
    }

    const std::string pipePath = hostlink::devicePath("pipe\\" + pipe);
    hostlink::NamedMutex exists(pipePath + "-exists", true);
    if (!exists.isLocked()) {
        std::fprintf(stderr, "veltrixvxsp: pipe\\%s is served already\n", pipe.c_str());
        return 1;
    }
    auto server = platform::PipeServer::listen(platform::pipeFolder() / pipe, &error);
    if (!server) {
        std::fprintf(stderr, "veltrixvxsp: %s\n", error.c_str());
        return 1;
    }
    std::printf("veltrixvxsp: serving pipe\\%s\n", pipe.c_str());
    std::fflush(stdout);
    link.serve(*server, stop);
    return 0;
}
