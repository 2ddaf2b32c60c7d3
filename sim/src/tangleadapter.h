// The Tangle USB-to-SPI adapter's firmware (see sim/adapters.h for its
// packets): it runs the reads and writes of a packet on the chip's SPI bus
// as one sequence, answers its own questions (identity, firmware version,
// delay, run state) and passes VXCMD units to the chip's mailbox.  The
// multiplexer in front of the chips is driven by the adapter's own pins: each
// adapter keeps the position it was last told (0 at power-on), whatever
// another adapter, or a program on another transport, selected meanwhile.
// Each adapter object is one power-on of the adapter, with a number of its
// own that its driver reports (see TangleReply::powerOn).
#pragma once

#include "sim/adapters.h"

#include <cstddef>
#include <cstdint>

namespace sim {

class Chip;

class TangleAdapter {
public:
    TangleAdapter(uint32_t identity, uint16_t firmware);

    // Performs one request packet (header and body) on the chip.  A packet
    // whose header does not match its size is a failed driver call.
    TangleReply exchange(Chip& chip, const uint8_t* request, size_t size);

    void setIdentity(uint32_t identity) { identity_ = identity; }
    void setFirmware(uint16_t firmware) { firmware_ = firmware; }
    uint64_t powerOn() const { return powerOn_; }
    uint16_t delay() const { return delay_; }
    bool jtag() const { return jtag_; }

private:
    uint32_t identity_;
    uint16_t firmware_;
    uint64_t powerOn_;
    uint16_t delay_ = 0;
    bool jtag_ = false;
    int multiplexer_ = 0;  // as Chip::multiplexerSelection() gives it
};

}  // namespace sim
