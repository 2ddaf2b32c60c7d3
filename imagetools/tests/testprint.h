// Readable test failure output for the image types.
#pragma once

#include <iomanip>
#include <ostream>

#include "imagetools/wordimagefile.h"

namespace imagetools {

inline void PrintTo(const WordVector& words, std::ostream* os) {
    *os << "{" << std::hex << std::uppercase;
    for (std::uint32_t i = 0; i < words.size(); ++i)
        *os << (i ? ", " : "") << "0x" << words.word(i);
    *os << std::dec << "}";
}

inline void PrintTo(const GapRecord& gap, std::ostream* os) { *os << "(" << gap.first << ", " << gap.last << ")"; }

}  // namespace imagetools
