// veltrixvxsp: the simulated Veltrix chip at the far end of a host link (VXSP
// unless another protocol is asked for), on a new pseudo-terminal (optionally
// entered in the port map as comN) or on a named pipe.  It runs until
// interrupted.  This file reads the command line; sim::serveHostLink serves.
#include "sim/chip.h"
#include "sim/hostlinkserver.h"

#include "platform/signals.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using Options = sim::HostLinkServerOptions;

// Accepts the value only if strtod consumed the whole text and the result lies in 0..1, so "0.5"
// passes while "0.5x" and "1.5" fail; "nan" also fails, because every comparison with NaN is
// false.
bool readRate(const char* text, double& rate) {
    char* end = nullptr;
    rate = std::strtod(text, &end);
    return end && *end == '\0' && rate >= 0 && rate <= 1;
}

// strtoul would silently wrap "-1" to a huge value, hence the explicit '-' test. The upper bound
// rejects values that fit an unsigned long but not 32 bits, e.g. "4294967296". The value is
// written even when false is returned.
bool readNumber(const char* text, uint32_t& value, int base = 10) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, base);
    value = static_cast<uint32_t>(n);
    return end && *end == '\0' && text[0] != '-' && n <= 0xFFFFFFFFul;
}

// Names are case-sensitive: "H5" is rejected.
bool isProtocol(const std::string& name) { return name == "vxsp" || name == "h4" || name == "h4ds" || name == "h5"; }

// Requires "com" or "COM" followed by at least one digit and nothing else: "com7" and "COM12"
// pass, "com", "Com7" and "com7a" fail.
bool isComName(const std::string& name) {
    return name.size() > 3 && (name.compare(0, 3, "com") == 0 || name.compare(0, 3, "COM") == 0) &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

bool isPipeName(const std::string& name) {
    return !name.empty() && name[0] != '.' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
               std::string::npos;
}

// One option: its name, the value it takes (null for a switch), its line in
// the usage, and what it does to the options (false: a bad value).  A row
// without a name is a heading of the usage.
struct Option {
    const char* name;
    const char* value;
    const char* help;
    // Called with null for a switch. Returning false makes main report a bad value and exit with
    // status 2.
    bool (*apply)(Options& options, const char* value);
};

// Where the --set options read so far take effect (--set-after).
uint32_t controlsAfter = 0;

// The table order is the usage order, and findOption searches it front to back. Rows with a null
// name are headings, and findOption skips them.
const Option kOptions[] = {
    {"--protocol", "P", "vxsp (default), h4, h4ds or h5",
     [](Options& o, const char* v) {
         // Stored before it is checked. A false return ends the program, so an invalid protocol is
         // never used.
         o.link.protocol = v;
         return isProtocol(v);
     }},
    {"--baud", "N", "the host's baud rate, for the H4DS wake-up (default 115200)",
     [](Options& o, const char* v) { return readNumber(v, o.link.baud) && o.link.baud > 0; }},
    {"--pty", nullptr, "on a new pseudo-terminal (its path is printed)",
     [](Options& o, const char*) {
         o.pty = true;
         return true;
     }},
    {"--port", "comN", "enter the pseudo-terminal in the port map as comN",
     [](Options& o, const char* v) {
         o.port = v;
         return isComName(o.port);
     }},
    {"--pipe", "NAME", "on the pipe pipe\\NAME (for example zyk0)",
     [](Options& o, const char* v) {
         o.pipe = v;
         return isPipeName(o.pipe);
     }},
    {nullptr, nullptr, "Faults on the wire start once the link is up:", nullptr},
    {"--flip", "RATE", "flip one bit of a byte with this chance (0..1)",
     [](Options& o, const char* v) { return readRate(v, o.link.flipRate); }},
    {"--drop", "RATE", "lose a byte with this chance",
     [](Options& o, const char* v) { return readRate(v, o.link.dropRate); }},
    {"--duplicate", "RATE", "send a byte twice with this chance",
     [](Options& o, const char* v) { return readRate(v, o.link.duplicateRate); }},
    {"--seed", "N", "seed of the fault injection (default 1)",
     [](Options& o, const char* v) { return readNumber(v, o.link.seed); }},
    {"--stall-after", "N", "stop reading and writing after N units from the host",
     [](Options& o, const char* v) { return readNumber(v, o.link.stallAfterUnits); }},
    {"--stall-ms", "MS", "for this long (default 2000)",
     [](Options& o, const char* v) { return readNumber(v, o.link.stallMs); }},
    {"--no-crc", nullptr, "send frames without CRC",
     [](Options& o, const char*) {
         o.link.useCrc = false;
         return true;
     }},
    {"--build-id", "HEX", "the firmware build id BUILDID answers",
     [](Options& o, const char* v) {
         uint32_t id = 0;
         // Parsed as hexadecimal, without a "0x" prefix required, and limited to 16 bits so the
         // cast below cannot truncate.
         if (!readNumber(v, id, 16) || id > 0xFFFF)
             return false;
         o.buildId = static_cast<uint16_t>(id);
         return true;
     }},
    {"--log", "FILE", "append the traffic log to FILE",
     [](Options& o, const char* v) {
         o.link.logPath = v;
         return true;
     }},
    {"--sectors", "N", "the flash's size in 4,096-word sectors (default 64)",
     [](Options& o, const char* v) {
         uint32_t sectors = 0;
         // Bounds the flash to 1..1024 sectors; zero or anything larger is a bad value.
         if (!readNumber(v, sectors) || sectors < 1 || sectors > 1024)
             return false;
         o.sectors = sectors;
         return true;
     }},
    {"--flash", "DIR", "keep the flash in DIR/flash-0.bin",
     [](Options& o, const char* v) {
         o.flashFolder = v;
         return true;
     }},
    {"--firmware", "FILE", "program this upgrade file into the flash first",
     [](Options& o, const char* v) {
         o.firmware = v;
         return true;
     }},
    {"--set", "NAME=VALUE", "set a control of the chip (transport DORSIM's SIM... variables)",
     [](Options& o, const char* v) {
         const std::string text = v;
         // Splits at the first '=', so "NAME=a=b" gives the value "a=b". A text without '=' or an
         // unknown control name is a bad value.
         const size_t equals = text.find('=');
         if (equals == std::string::npos || !sim::Chip::isControl(text.substr(0, equals)))
             return false;
         // Each control captures controlsAfter as it stands now, so command-line order matters.
         // "--set A=1 --set-after 50 --set B=2" applies A from the start and B after 50 units.
         o.link.controls.push_back({text.substr(0, equals), text.substr(equals + 1), controlsAfter});
         return true;
     }},
    {"--set-after", "N", "the --set options after this one act once N units came from the host",
     [](Options&, const char* v) { return readNumber(v, controlsAfter); }},
    {nullptr, nullptr, "Faults of the firmware upgrade side:", nullptr},
    {"--dfu-fail", "STAGE", "reconfigure, upload, download or manifest fails",
     [](Options& o, const char* v) { return sim::dfuStageFromName(v, o.link.dfuFaults.failStage); }},
    {"--dfu-corrupt", nullptr, "the firmware is reported corrupt to an upload",
     [](Options& o, const char*) {
         o.link.dfuFaults.corruptFirmware = true;
         return true;
     }},
    {"--dfu-no-upload", nullptr, "upload is not supported",
     [](Options& o, const char*) {
         o.link.dfuFaults.uploadUnsupported = true;
         return true;
     }},
    {"--dfu-stall-after", "N", "no answer to upgrade requests after the N-th",
     [](Options& o, const char* v) {
         // Zero is rejected; the count must be at least 1.
         return readNumber(v, o.link.dfuFaults.stallAfter) && o.link.dfuFaults.stallAfter > 0;
     }},
    {nullptr, nullptr, "Unprompted traffic once the link is up:", nullptr},
    {"--chatter", "FILE", "send the debug text and VM messages of a chatter file",
     [](Options& o, const char* v) {
         o.chatterPath = v;
         return true;
     }},
    {"--chatter-rate", "N", "at most N chatter units a second (default: as the link takes them)",
     [](Options& o, const char* v) { return readNumber(v, o.chatterRate); }},
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: veltrixvxsp (--pty [--port comN] | --pipe NAME) [options]\n"
                 "  Serves the simulated chip's host link.\n");
    for (const Option& option : kOptions) {
        if (!option.name) {
            std::fprintf(to, "  %s\n", option.help);
            continue;
        }
        // Forms the left column, e.g. "--baud N", which is padded to 19 characters below.
        const std::string head = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
        std::fprintf(to, "  %-19s %s\n", head.c_str(), option.help);
    }
}

// Only the exact option text matches; a joined form such as "--baud=9600" is an unknown argument.
const Option* findOption(const std::string& name) {
    for (const Option& option : kOptions)
        if (option.name && name == option.name)
            return &option;
    return nullptr;
}

}  // namespace

// Arguments are applied left to right, and the first bad one exits with status 2. --version and
// --help exit at once with status 0, wherever they appear.
int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
        const Option* option = findOption(arg);
        if (!option) {
            std::fprintf(stderr, "veltrixvxsp: unknown argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        // A switch never needs a following argument. A valued option at the end of argv, e.g. a
        // trailing "--seed", yields false here.
        const bool hasValue = !option->value || i + 1 < argc;
        // The short-circuit means argv[++i] is consumed only when it exists, and the value is
        // skipped so the loop does not read it as an option.
        if (!hasValue || !option->apply(options, option->value ? argv[++i] : nullptr)) {
            std::fprintf(stderr, "veltrixvxsp: bad or missing value for %s\n", arg.c_str());
            return 2;
        }
    }
    // Exactly one of --pty and --pipe must be given, since both or neither make the two sides
    // equal. --port is only accepted together with --pty.
    if (options.pty == !options.pipe.empty() || (!options.port.empty() && !options.pty)) {
        usage(stderr);
        return 2;
    }
    std::atomic<bool> stop{false};
    // The termination-signal handling is given the flag; serveHostLink watches it to know when to
    // stop, and its result becomes the exit status.
    platform::stopOnTerminationSignals(&stop);
    return sim::serveHostLink(options, stop, std::cout, std::cerr);
}
