// Image signatures: 64 words (1024 bits) computed from a digest of an
// image's words, raised to the exponent of a key file modulo its modulus.
// With the private file of a key pair this is an RSA signature with public
// exponent 3, which is what the chip's boot code checks.
//
// The digest runs eight MD5 chaining states ("lanes") side by side over
// 16-bit words: blocks of 32 words go to the lanes in turn, and MD5 message
// word k of a block is built from the 16-bit words k and k+1 (not 2k and
// 2k+1).  Words 17 to 31 of every block therefore never enter the digest;
// chips verify exactly this scheme, so it stays as it is.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "imagetools/blockprocess.h"
#include "imagetools/signingkey.h"

namespace imagetools {

// One MD5 chaining state: A, B, C, D.
using Md5Lane = std::array<std::uint32_t, 4>;

// MD5's compression function on a lane, message word k being
// block[k] + 65536 x block[k + 1] of a 32-word block.
void Md5Transform(Md5Lane& lane, const Word* block);

// The framing shared by the image digest (eight lanes) and the DSP packer's
// line digest (one lane).
template <std::size_t Lanes>
class LaneDigest {
public:
    LaneDigest() { lanes_.fill(Md5Lane{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u}); }

    void update(const Word* words, std::size_t count) {
        std::size_t index = std::size_t(bitCount_ / 16) % 32;
        bitCount_ += 16 * std::uint64_t(count);
        std::size_t used = 0;
        if (count >= 32 - index) {
            std::copy(words, words + (32 - index), buffer_.begin() + std::ptrdiff_t(index));
            transform(buffer_.data());
            used = 32 - index;
            for (; used + 32 <= count; used += 32)
                transform(words + used);
            index = 0;
        }
        std::copy(words + used, words + count, buffer_.begin() + std::ptrdiff_t(index));
    }

    // Pads, appends the bit count and clears the top bit of the first lane's A.
    void finalize() {
        const std::size_t index = std::size_t(bitCount_ / 16) % 32;
        const std::size_t p = index < 28 ? 28 - index : 60 - index;
        std::array<Word, 64> padding{};
        padding[0] = 0x0080;
        update(padding.data(), p);
        const std::uint64_t bits = bitCount_;
        const Word count[4] = {Word(bits), Word(bits >> 16), Word(bits >> 32), Word(bits >> 48)};
        update(count, 4);
        lanes_[0][0] &= 0x7FFFFFFFu;
    }

    const std::array<Md5Lane, Lanes>& lanes() const { return lanes_; }
    std::uint64_t bitCount() const { return bitCount_; }

private:
    void transform(const Word* block) {
        Md5Transform(lanes_[next_], block);
        next_ = (next_ + 1) % Lanes;
    }

    std::array<Md5Lane, Lanes> lanes_;
    std::size_t next_ = 0;
    std::uint64_t bitCount_ = 0;
    std::array<Word, 32> buffer_{};
};

using SignatureDigest = LaneDigest<8>;

// number := number ^ exponent mod N, for 64-word numbers (least significant
// word first) and the key's exponent, modulus and one.  An exponent of 0
// gives one, of 1 leaves the number; a zero number stays zero.
void ModularExponent(std::array<Word, kKeyNumberWords>& number, const SigningKey& key);

// Reads the key file and applies its exponent to the number, which must be
// exactly 64 words.  The key's comment lines go to `name`.  False when the
// key cannot be read (or its modulus is 0) or the length differs.
bool ApplySigningKey(const std::filesystem::path& keyFile, WordVector& number, std::string& name);

// The digest's number: lane words S0..S31 (S0 most significant), as 64
// words least significant first.
std::array<Word, kKeyNumberWords> DigestNumber(const SignatureDigest& digest);

class Signature : public BlockProcess {
public:
    explicit Signature(std::filesystem::path keyFile) : BlockProcess(64), keyFile_(std::move(keyFile)) {}

    void process(const Word* block) override { digest_.update(block, 64); }
    // Completes the digest, applies the key and appends the 64 signature
    // words, most significant first.  False, with nothing appended, when the
    // key cannot be applied.
    bool finish(WordVector& out) override;
    void finishRewound(std::uint32_t, WordVector&) override {}

private:
    std::filesystem::path keyFile_;
    SignatureDigest digest_;
};

}  // namespace imagetools
