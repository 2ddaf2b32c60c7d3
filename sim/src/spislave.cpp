/*
 * Follows the SPI lines one port byte at a time: step turns select and clock edges into select,
 * deselect, rise and fall, which share the bit count, shift register and phase. Rises gather the
 * command, address and write words; falls shift out read words; a write reaches the bus at
 * deselect.
 */
#include "spislave.h"

namespace sim {

uint8_t SpiSlave::step(uint8_t portByte) {
    const bool selectLow = (portByte & kDeselect) == 0;
    const bool clock = (portByte & kClock) != 0;
    // A select edge wins over a clock edge in the same byte; that clock edge is lost, as clock_
    // takes its level anyway.
    if (selectLow && !selected_)
        select();
    else if (!selectLow && selected_)
        deselect();
    else if (selected_ && clock != clock_) {
        if (clock)
            rise((portByte & kDataIn) != 0);
        else
            fall();
    }
    clock_ = clock;
    return output_ ? kDataOut : 0;
}

void SpiSlave::select() {
    selected_ = true;
    phase_ = Phase::Header;
    bits_ = 0;
    shift_ = 0;
    failed_ = false;
    outWords_ = 0;
    outBit_ = 0;
    written_.clear();
    idleOutput_ = bus_.outputHighWhenIdle();
    output_ = idleOutput_;
}

void SpiSlave::deselect() {
    if (phase_ == Phase::Write && !written_.empty() && !failed_)
        bus_.write(address_, written_);
    written_.clear();
    selected_ = false;
    output_ = true;
}

void SpiSlave::rise(bool bit) {
    ++bits_;
    shift_ = shift_ << 1 | (bit ? 1u : 0u);
    if (bits_ == 8) {
        command_ = static_cast<uint8_t>(shift_ & 0xFF);
        const unsigned kind = command_ & 3u;
        if (kind == 2 || kind == 3)
            failed_ = bus_.transferFails();
    } else if (bits_ == 24) {
        address_ = static_cast<uint16_t>(shift_ & 0xFFFF);
        const unsigned kind = command_ & 3u;
        phase_ = kind == 3 ? Phase::Read : kind == 2 ? Phase::Write : Phase::Ignore;
    } else if (bits_ > 24 && phase_ == Phase::Write && (bits_ - 24) % 16 == 0) {
        // Every 16 bits after the address make a word: bits 40, 56 and so on.
        written_.push_back(static_cast<uint16_t>(shift_ & 0xFFFF));
    }
}

void SpiSlave::fall() {
    if (phase_ != Phase::Read)
        return;
    if (outBit_ == 0) {
        // A word begins: the echo first, then the data from the address up.
        // Nothing is read from a chip that does not answer.
        if (outWords_ == 0)
            outWord_ = static_cast<uint16_t>(command_ << 8 | address_ >> 8);
        else
            outWord_ = failed_ ? 0xFFFF : bus_.read(static_cast<uint16_t>(address_ + outWords_ - 1));
        ++outWords_;
    }
    // A failing transfer keeps the line high; otherwise bits go out most significant first.
    output_ = failed_ || ((outWord_ >> (15 - outBit_)) & 1u) != 0;
    outBit_ = (outBit_ + 1) % 16;
}

}  // namespace sim
