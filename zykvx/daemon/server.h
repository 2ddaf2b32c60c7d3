// zykvxd's work: a threaded driver host whose devices are served as Unix
// sockets usb/<name> in the runtime folder (each connection one handle,
// carrying the requests and completions of usbio/wire.h), and a control
// socket through which `zykvxd --ctl` plugs, unplugs, stalls and resets the
// simulated chips.
#pragma once

#include "sim/dfuresponder.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zykvx {

struct DaemonOptions {
    unsigned simulated = 0;  // --sim N: chips for zykvx
    unsigned btwusb = 0;  // --btw N: chips for the btwusb stand-in
    std::vector<std::pair<uint16_t, uint16_t>> libusb;  // --libusb VID:PID
    std::string chatterPath;  // --chatter FILE: what every simulated chip plays (sim/chatter.h)
    uint32_t chatterRate = 0;  // --chatter-rate N: at most N units a second (0: as the host takes them)
    std::string firmwarePath;  // --firmware FILE: the upgrade file in every simulated chip's flash
    sim::DfuFaults dfuFaults;  // --dfu-fail STAGE, --dfu-corrupt, --dfu-no-upload: the chips' upgrade faults
};

// Serves until `stop` is set (or a control client asks it to stop).  What
// it serves goes to `out`, problems to `err`; the exit status.
int runDaemon(const DaemonOptions& options, std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

// Sends one control command to the running daemon and prints its answer;
// the exit status (0, or 1 when the daemon is not running or refused).
int runControl(const std::vector<std::string>& command, std::ostream& out, std::ostream& err);

// The control commands, for the usage text.
extern const char* const kControlUsage;

}  // namespace zykvx
