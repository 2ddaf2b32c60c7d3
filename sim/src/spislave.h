// The chip's SPI port as the parallel-port cable drives it, bit by bit (see
// sim/adapters.h): every port byte sets the clock, data and select lines;
// the chip answers on its data output, read back as status bit 6.
//
// A transfer starts when the select line goes low: a command byte, a 16-bit
// address, then for a read the echo word (command byte, address high byte)
// and the data words, for a write the data words.  Bits are taken on the
// rising clock, most significant first; the chip's output changes on the
// falling clock.  While selected and not shifting out, the output is high
// when the Vek processor is stopped and low while it runs; while not
// selected the line floats high.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class SpiSlave {
public:
    // What the SPI port reaches of the chip.
    class Bus {
    public:
        virtual ~Bus() = default;
        // One word of a read (0xFFFF when nothing answers).
        virtual uint16_t read(uint16_t address) = 0;
        // The words of a write transfer, once the chip is deselected.
        virtual void write(uint16_t address, const std::vector<uint16_t>& words) = 0;
        // The Vek processor is stopped, or nothing answers.
        virtual bool outputHighWhenIdle() = 0;
        // Whether the transfer now beginning finds no chip answering (its
        // data line then stays high).
        virtual bool transferFails() = 0;
    };

    static constexpr uint8_t kClock = 0x80;
    static constexpr uint8_t kDataIn = 0x40;  // to the chip
    static constexpr uint8_t kDeselect = 0x01;
    static constexpr uint8_t kDataOut = 0x40;  // status bit: from the chip

    explicit SpiSlave(Bus& bus) : bus_(bus) {}

    // Takes one port byte; returns the status byte read back with it.
    uint8_t step(uint8_t portByte);

private:
    enum class Phase { Header, Read, Write, Ignore };
    void select();
    void deselect();
    void rise(bool bit);
    void fall();

    Bus& bus_;
    bool selected_ = false;
    bool clock_ = false;
    bool output_ = true;
    bool idleOutput_ = true;
    bool failed_ = false;
    Phase phase_ = Phase::Header;
    unsigned bits_ = 0;  // bits taken since the select
    uint32_t shift_ = 0;
    uint8_t command_ = 0;
    uint16_t address_ = 0;
    uint16_t outWord_ = 0;
    unsigned outBit_ = 0;  // next bit of outWord_ to shift out
    unsigned outWords_ = 0;  // words begun: the echo, then data
    std::vector<uint16_t> written_;
};

}  // namespace sim
