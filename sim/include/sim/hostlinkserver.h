// What veltrixvxsp does once its command line is read: a simulated chip with
// its host link side, served on a new pty (entered in the port map when
// asked) or on a pipe, until asked to stop.
#pragma once

#include "sim/hostlinkchip.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace sim {

struct HostLinkServerOptions {
    HostLinkChipOptions link;
    bool pty = false;  // serve on a new pty (else on the pipe)
    std::string port;  // with a pty: its name in the port map (comN), or empty
    std::string pipe;  // the pipe's NAME (pipe\NAME)
    std::optional<uint16_t> buildId;  // what BUILDID answers, when not the chip's own
    std::optional<uint32_t> sectors;  // the flash's size, when not the chip's own
    std::string flashFolder;  // keeps the flash in flashFolder/flash-0.bin, or empty
    std::string firmware;  // an upgrade file programmed into the flash first, or empty
    std::string chatterPath;  // a chatter file to play once the link is up (sim/chatter.h), or empty
    uint32_t chatterRate = 0;  // its units a second; 0: as fast as the link takes them
};

// Serves until `stop` is set.  Where it serves goes to `out` ("veltrixvxsp:
// serving ..."), problems to `err`; the result is the program's exit status
// (0, or 1 when the pty, the pipe, the log, the chatter file, the flash
// folder or the firmware cannot be had).
int serveHostLink(const HostLinkServerOptions& options, const std::atomic<bool>& stop, std::ostream& out,
                  std::ostream& err);

}  // namespace sim
