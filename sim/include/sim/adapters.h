// The host adapters wired to the simulated chip's SPI bus, as their drivers
// see them.
//
// Tangle USB-to-SPI adapter: one request packet in, one reply out.  The
// packet is a 4-byte header (16-bit little-endian body length, 16-bit
// little-endian reply length) and the body: a zero byte, then commands, each
// after the first preceded by 2 filler bytes.  A command starts with a
// big-endian command word whose high byte is the code; parameters and data
// are big-endian 16-bit words:
//   0x01 read      address, count      reply: status 0x0100, address, count, data
//   0x02 write     address, count, data
//   0x03 set delay value               0x05 get delay      reply: status, delay
//   0x04 run state                     reply: status 0x0400, non-zero when stopped
//   0x06 firmware-upgrade mode         0x07 identity       reply: status, high, low
//   0x08 firmware version              reply: status, version
//   0x09 protocol  1 JTAG, 0 SPI       0x0E multiplexer    device number
//   0x0F command bits  0 read or 1 write, value
//   0x40 VXCMD mailbox  first, second
//   0x41 VXCMD     count n, n words    reply: status (0x4101: the chip failed), n, n words
// A status word is the command code in its high byte and 1 in its low byte
// when the command failed.  The reply is exactly the length the header asks
// for (cut, or filled with zeros).
//
// Parallel-port SPI cable: each byte written to the port's data register
// gives the status byte read back with it.  Data bit 7 is the SPI clock,
// bit 6 the data to the chip, bit 0 low selects the chip; status bit 6 is the
// chip's data output.  The chip takes a command byte (low bits 3 read, 2
// write), a 16-bit address and then, for a read, shifts out an echo word
// (command byte, address high byte) before the data words; for a write it
// takes the data words.  Bits travel most significant first; the chip takes
// a bit on the rising clock and changes its output on the falling clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// What a Tangle adapter did with one request packet.
struct TangleReply {
    enum class Outcome {
        Answered,  // `bytes` holds the reply
        DriverFailed,  // the driver gave up at once (the I/O failed)
        NoAnswer,  // the adapter never answers (the driver's wait runs out)
        Restarted,  // the adapter was not in the power-on the request was
        // meant for: nothing was done
    };
    Outcome outcome = Outcome::Answered;
    std::vector<uint8_t> bytes;
    // The adapter's power-on that the request met (Answered, Restarted): a
    // number drawn anew, never 0, each time the adapter starts, as a USB
    // device that lost its power comes back as a new device.
    uint64_t powerOn = 0;
};

// The size of a request packet's header.
inline constexpr size_t kTangleHeaderBytes = 4;

}  // namespace sim
