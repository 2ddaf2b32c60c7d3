#include "imagetools/blockprocess.h"

#include <array>

namespace imagetools {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeTable();
static_assert(kCrcTable[1] == 0x77073096u);

// Undoes one zero byte run through the register.
std::uint32_t unstepZeroByte(std::uint32_t x)
{
    for (int k = 0; k < 8; ++k)
        x = (x & 0x80000000u) ? ((x ^ kPolynomial) << 1) | 1u : x << 1;
    return x;
}

using Matrix = std::array<std::uint32_t, 32>;  // column j: the image of bit j

std::uint32_t apply(const Matrix& m, std::uint32_t v)
{
    std::uint32_t r = 0;
    for (int j = 0; v != 0; ++j, v >>= 1)
        if (v & 1)
            r ^= m[std::size_t(j)];
    return r;
}

}  // namespace

void crcgen::step(std::uint8_t byte)
{
    register_ = kCrcTable[(register_ ^ byte) & 0xFF] ^ (register_ >> 8);
}

void crcgen::process(const Word* block)
{
    step(static_cast<std::uint8_t>(block[0] & 0xFF));
    step(static_cast<std::uint8_t>(block[0] >> 8));
    step(static_cast<std::uint8_t>(block[1] & 0xFF));
    step(static_cast<std::uint8_t>(block[1] >> 8));
}

bool crcgen::finish(WordVector& out)
{
    if (pending() == 1) {
        step(static_cast<std::uint8_t>(block()[0] & 0xFF));
        step(static_cast<std::uint8_t>(block()[0] >> 8));
    }
    out.append(static_cast<Word>(register_));
    out.append(static_cast<Word>(register_ >> 16));
    return true;
}

void crcgen::finishRewound(std::uint32_t count, WordVector& out)
{
    // The backward step over one zero byte is linear; stepping back over
    // `count` bytes applies its matrix count times, by repeated squaring.
    Matrix m;
    for (std::size_t i = 0; i < 32; ++i)
        m[i] = unstepZeroByte(std::uint32_t(1) << i);
    std::uint32_t r = register_;
    while (count != 0) {
        if (count & 1)
            r = apply(m, r);
        count >>= 1;
        if (count == 0)
            break;
        Matrix square;
        for (std::size_t j = 0; j < 32; ++j)
            square[j] = apply(m, m[j]);
        m = square;
    }
    out.append(static_cast<Word>(r));
    out.append(static_cast<Word>(r >> 16));
}

bool Signable::appendCrc()
{
    crcgen crc;
    process(crc);
    return sign(crc);
}

}  // namespace imagetools
