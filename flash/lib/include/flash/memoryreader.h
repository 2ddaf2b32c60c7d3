// A source of 16-bit words addressed by memory space and byte address: a
// chip, an image in memory or a chunked image file.  The firmware look-up
// table is read through it from any of them.
#pragma once

#include "tovelink/tovelink.h"

class IMemoryReaderGP {
public:
    virtual ~IMemoryReaderGP() = default;
    // Reads `count` words from `where` into `out`; false when they cannot be
    // read.
    virtual bool read_mem(GenericPointer where, unsigned short count, unsigned short* out) = 0;
};
