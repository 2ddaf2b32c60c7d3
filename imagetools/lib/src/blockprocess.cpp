#include "imagetools/blockprocess.h"

#include "platform/crc32.h"

#include <array>

namespace imagetools {

namespace {

using platform::crc32::kPolynomial;
constexpr const std::array<std::uint32_t, 256>& kCrcTable = platform::crc32::kTable;

// Tables for up to eight bytes at a step: entry i of table k is byte i
// followed by k zero bytes.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr SliceTables makeSliceTables() {
    SliceTables t{};
    t[0] = kCrcTable;
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ kCrcTable[t[k - 1][i] & 0xFF];
    return t;
}
constexpr SliceTables kSliceTables = makeSliceTables();

// Undoes one zero byte run through the register.
std::uint32_t unstepZeroByte(std::uint32_t x) {
    for (int k = 0; k < 8; ++k)
        x = (x & 0x80000000u) ? ((x ^ kPolynomial) << 1) | 1u : x << 1;
    return x;
}

using Matrix = std::array<std::uint32_t, 32>;  // column j: the image of bit j

std::uint32_t apply(const Matrix& m, std::uint32_t v) {
    std::uint32_t r = 0;
    for (int j = 0; v != 0; ++j, v >>= 1)
        if (v & 1)
            r ^= m[std::size_t(j)];
    return r;
}

}  // namespace

void crcgen::step(std::uint8_t byte) { register_ = platform::crc32::step(register_, byte); }

namespace {

// The four bytes of a block, low byte of word 0 first, in one step.
inline std::uint32_t stepBlock(std::uint32_t reg, const Word* block) {
    const std::uint32_t x = reg ^ (std::uint32_t(block[0]) | (std::uint32_t(block[1]) << 16));
    return kSliceTables[3][x & 0xFF] ^ kSliceTables[2][(x >> 8) & 0xFF] ^ kSliceTables[1][(x >> 16) & 0xFF] ^
           kSliceTables[0][x >> 24];
}

// Two blocks, eight bytes, in one step.
inline std::uint32_t stepTwoBlocks(std::uint32_t reg, const Word* blocks) {
    const std::uint32_t x = reg ^ (std::uint32_t(blocks[0]) | (std::uint32_t(blocks[1]) << 16));
    const std::uint32_t y = std::uint32_t(blocks[2]) | (std::uint32_t(blocks[3]) << 16);
    return kSliceTables[7][x & 0xFF] ^ kSliceTables[6][(x >> 8) & 0xFF] ^ kSliceTables[5][(x >> 16) & 0xFF] ^
           kSliceTables[4][x >> 24] ^ kSliceTables[3][y & 0xFF] ^ kSliceTables[2][(y >> 8) & 0xFF] ^
           kSliceTables[1][(y >> 16) & 0xFF] ^ kSliceTables[0][y >> 24];
}

}  // namespace

void crcgen::process(const Word* block) { register_ = stepBlock(register_, block); }

void crcgen::processRun(const Word* words, std::size_t blocks) {
    std::uint32_t reg = register_;
    std::size_t k = 0;
    for (; k + 2 <= blocks; k += 2, words += 4)
        reg = stepTwoBlocks(reg, words);
    if (k < blocks)
        reg = stepBlock(reg, words);
    register_ = reg;
}

bool crcgen::finish(WordVector& out) {
    if (pending() == 1) {
        step(static_cast<std::uint8_t>(block()[0] & 0xFF));
        step(static_cast<std::uint8_t>(block()[0] >> 8));
    }
    out.append(static_cast<Word>(register_));
    out.append(static_cast<Word>(register_ >> 16));
    return true;
}

void crcgen::finishRewound(std::uint32_t count, WordVector& out) {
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

bool appendResult(BlockProcess& processor, WordVector& words) {
    WordVector result;
    if (!processor.finish(result))
        return false;
    words.append(result);
    return true;
}

bool Signable::appendCrc() {
    crcgen crc;
    process(crc);
    return sign(crc);
}

}  // namespace imagetools
