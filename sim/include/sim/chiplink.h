// The chip's end of a host link, whatever its protocol, without I/O: one
// engine per run of the link (a restart makes a new one).  HostLinkChip
// drives it on a pty or a pipe and adds the wire's faults, the stall and the
// log; tests and benchmarks drive it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct ChipUnit {
    int channel;
    std::vector<uint8_t> bytes;
};

class ChipLinkEngine {
public:
    virtual ~ChipLinkEngine() = default;
    // Runs the protocol's timers; the time of the next deadline.
    virtual uint32_t run(uint32_t now) = 0;
    virtual bool linkUp() const = 0;
    // The host started its end again (the chip restarts its own).
    virtual bool peerRestarted() const = 0;
    // Takes up to `max` bytes for the wire; the count taken.
    virtual uint32_t takeOutput(uint8_t* out, uint32_t max, uint32_t now) = 0;
    // How many bytes the engine takes now.
    virtual uint32_t inputSpace() const = 0;
    virtual void giveInput(const uint8_t* bytes, uint32_t count, uint32_t now) = 0;
    // The units that arrived since the last call.
    virtual std::vector<ChipUnit> takeUnits() = 0;
    virtual void send(int channel, std::vector<uint8_t> bytes) = 0;
    // Units given to send that the link has not finished with (0 where the
    // protocol does not count them).
    virtual size_t backlog() const { return 0; }
    // A line for the log about the protocol's own state, or empty.
    virtual std::string takeNote() { return {}; }
};

// The engines of each protocol.
std::unique_ptr<ChipLinkEngine> makeVxspChipEngine(bool useCrc);
std::unique_ptr<ChipLinkEngine> makeH4ChipEngine();
std::unique_ptr<ChipLinkEngine> makeH4dsChipEngine(uint32_t baud);
std::unique_ptr<ChipLinkEngine> makeH5ChipEngine(bool useCrc);

}  // namespace sim
