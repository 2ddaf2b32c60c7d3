// What a VM message from the chip (channel 13) shows.
//
// A message is 16-bit little-endian words: word 0 the number of words, word
// 1 the message id.  Ids 0 to 127 are word messages, 128 a character of a
// character stream (word 2 its stream key, the low byte of word 3 the
// character), 256 to 767 byte streams (the low byte of the id is the stream
// number; the high byte says whether the last data word carries one byte or
// two).  Anything else, and a message of no bytes or no words, shows nothing.
#pragma once

#include "hostlink/pdu.h"

#include <cstdint>
#include <string>

namespace lurkview {

struct VmShown {
    enum Kind { Nothing, Line, Character } kind = Nothing;
    std::string line;  // Line: the text of the VM data window's line
    int32_t key = 0;  // Character: the stream key
    uint8_t character = 0;
};

VmShown decodeVmUnit(const hostlink::PDU& unit);

}  // namespace lurkview
