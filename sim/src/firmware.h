// The chip firmware's VXCMD handler: answers one unit in place.
//
// A unit is a run of 16-bit words: type, length in words, sequence number,
// variable id, status, then the payload.  Answers keep the sequence number
// and variable id, carry type 1 (get response) and the firmware's status.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class DspCore;

// What the firmware reaches of the chip.
class FirmwareHost {
public:
    virtual ~FirmwareHost() = default;
    virtual uint16_t readWord(uint16_t address) = 0;
    virtual void writeWord(uint16_t address, uint16_t value) = 0;
    virtual void warmReset() = 0;
    virtual uint16_t buildId() const = 0;
    // The chip's DSP core; null when it has none.
    virtual DspCore* dspCore() = 0;
};

// Answers the unit held in `words` (`count` words available) and returns the
// answer's status.
uint16_t answerVxcmdUnit(uint16_t* words, size_t count, FirmwareHost& host);

// Answers one DSP debug unit of `length` words (dordebug.cpp) and returns
// its status.
uint16_t answerDorDebugUnit(uint16_t* words, size_t length, DspCore* dsp);

}  // namespace sim
