// The simulated chip's host link side: the chip end of a VXSP, H4, H4DS or H5
// link on a pty or a pipe.
//
// It runs the protocol over the byte stream and answers what arrives (on H4,
// H4DS and H5 the other channels travel inside HCI vendor commands and
// events, as the host's transports tunnel them; an HCI reset is answered
// with a Command Complete event, ACL data is echoed):
// VXCMD units on channel 2 go to the chip's firmware (BUILDID, MEMORY get and
// set, warm reset) and come back answered; VM units on channel 13 are echoed;
// anything on channel 11 asks for debug text, which comes back on channel 11;
// firmware upgrade requests on channel 12 go to the chip's upgrade side
// (sim/dfuresponder.h), which a warm reset restarts.
// A sync while the link is up (the host started again) restarts the chip's
// end of the link, as a real chip resets.
//
// With a chatter, the chip also sends debug text and VM messages of its own
// once the link is up, as a running application does.
//
// Faults are injected on the wire once the link is up, in both directions:
// flipped bits, dropped and duplicated bytes, and a stall (the chip stops
// reading and writing for a while).  Everything is written to a traffic log, one line per event.
#pragma once

#include "sim/chatter.h"
#include "sim/chip.h"
#include "sim/dfuresponder.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ByteStream;
class PipeServer;
}  // namespace platform

namespace sim {

struct HostLinkChipOptions {
    std::string protocol = "vxsp";  // "vxsp", "h4", "h4ds" or "h5"
    uint32_t baud = 115200;  // H4DS: sizes the wake-up message
    double flipRate = 0;  // chance per byte that one bit flips
    double dropRate = 0;  // chance per byte that it is lost
    double duplicateRate = 0;  // chance per byte that it goes twice
    uint32_t seed = 1;
    // After this many units from the host (0: never), stall for stallMs.
    uint32_t stallAfterUnits = 0;
    uint32_t stallMs = 2000;
    bool useCrc = true;
    std::filesystem::path logPath;  // empty: no log
    DfuFaults dfuFaults;
    // Played from its beginning each time the link comes up; none: the chip
    // speaks only when spoken to.
    std::shared_ptr<Chatter> chatter;
    // The chip's controls to set, each at the start or once so many units
    // came from the host.
    struct Control {
        std::string name;
        std::string value;
        uint32_t afterUnits = 0;  // 0: at the start
    };
    std::vector<Control> controls;
};

class HostLinkChip {
public:
    HostLinkChip(Chip& chip, const HostLinkChipOptions& options);
    ~HostLinkChip();
    HostLinkChip(const HostLinkChip&) = delete;
    HostLinkChip& operator=(const HostLinkChip&) = delete;

    // Serves the link on a stream (a pty's master end) until `stop` is set;
    // after a hang-up the next host to open the pty is met by a fresh end of
    // the link.
    void serve(platform::ByteStream& stream, const std::atomic<bool>& stop);
    // Serves the link to the clients of a pipe, one after the other, each
    // met by a fresh end of the link.
    void serve(platform::PipeServer& server, const std::atomic<bool>& stop);

    // Units answered so far.
    uint32_t unitsReceived() const;
    // The chip's firmware upgrade side.
    DfuResponder& upgradeSide();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace sim
