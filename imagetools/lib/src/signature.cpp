/*
 * Produces a signature: the words fed to a Signature are digested with an MD5-style transform, the
 * digest is spread into a key-sized number, and that number is raised to the key file's exponent
 * modulo its modulus with GMP. Signable::signWithKey runs the steps in the order they need:
 * process feeds the words, then sign finishes the Signature. finish reads the key file, does the
 * exponentiation and appends the result most significant word first. Numbers move between word
 * arrays and GMP least significant word first.
 */
#include "imagetools/signature.h"

#include <gmp.h>

#include <algorithm>

#include <memory>

namespace imagetools {

namespace {

// Per-step additive constants for Md5Transform, indexed by step 0..63.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Per-step left-rotation amounts; every entry lies between 4 and 23, so rotl never shifts by 0 or
// 32.
constexpr unsigned kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                                 14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                 4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

std::uint32_t rotl(std::uint32_t x, unsigned s) { return (x << s) | (x >> (32 - s)); }

// Lets unique_ptr own a GMP integer: mpz_clear releases its limbs before the struct itself is
// deleted.
struct MpzDeleter {
    void operator()(__mpz_struct* z) const {
        mpz_clear(z);
        delete z;
    }
};
using Mpz = std::unique_ptr<__mpz_struct, MpzDeleter>;
// Each Mpz made here is initialised before it is returned, so the deleter clears an initialised
// value.
Mpz newMpz() {
    Mpz z(new __mpz_struct);
    mpz_init(z.get());
    return z;
}

void importWords(mpz_ptr z, const Word* words, std::size_t count) {
    // Order -1 takes words[0] as least significant; each word uses native byte order and all of
    // its bits.
    mpz_import(z, count, -1, sizeof(Word), 0, 0, words);
}

void exportWords(mpz_srcptr z, Word* words, std::size_t count) {
    std::fill(words, words + count, Word(0));
    std::size_t written = 0;
    // A value wider than the array is not exported at all, which leaves the output all zeros
    // instead of overflowing it; zero also exports nothing and stays zeros from the fill.
    if (mpz_sizeinbase(z, 2) <= 16 * count)
        mpz_export(words, &written, -1, sizeof(Word), 0, 0, z);
}

}  // namespace

void Md5Transform(Md5Lane& lane, const Word* block) {
    std::uint32_t m[16];
    for (unsigned k = 0; k < 16; ++k)
        m[k] = std::uint32_t(block[k]) + 65536u * block[k + 1];
    // Four working registers run 64 steps in four rounds of 16, each round with its own mixing
    // function and message-word order; the results are then added back into the lane.
    std::uint32_t a = lane[0], b = lane[1], c = lane[2], d = lane[3];
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Each step rotates a + f + constant + message word and adds b, then the registers move
        // along one place.
        const std::uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    lane[0] += a;
    lane[1] += b;
    lane[2] += c;
    lane[3] += d;
}

void ModularExponent(std::array<Word, kKeyNumberWords>& number, const SigningKey& key) {
    const Word* exponentWords = key.words.data() + SigningKey::kExponent;
    // Zero raised to any exponent above 0 stays zero, so the number is returned unchanged without
    // building GMP values.
    const bool zero = std::all_of(number.begin(), number.end(), [](Word w) { return w == 0; });
    if (zero)
        return;
    auto e = newMpz(), n = newMpz(), x = newMpz();
    importWords(e.get(), exponentWords, kKeyNumberWords);
    // Exponent 0 yields the one block that ReadKeyFile stores at kOne.
    if (mpz_sgn(e.get()) == 0) {
        std::copy(key.words.begin() + SigningKey::kOne, key.words.begin() + SigningKey::kOne + kKeyNumberWords,
                  number.begin());
        return;
    }
    // Exponent 1 leaves the number as it is.
    if (mpz_cmp_ui(e.get(), 1) == 0)
        return;
    importWords(n.get(), key.words.data() + SigningKey::kModulus, kKeyNumberWords);
    importWords(x.get(), number.data(), kKeyNumberWords);
    // ApplySigningKey rejects an all-zero modulus before calling, because mpz_powm needs a nonzero
    // one.
    mpz_powm(x.get(), x.get(), e.get(), n.get());
    exportWords(x.get(), number.data(), kKeyNumberWords);
}

bool ApplySigningKey(const std::filesystem::path& keyFile, WordVector& number, std::string& name) {
    SigningKey key;
    if (keyFile.empty() || !ReadKeyFile(keyFile, key, name))
        return false;
    // ReadKeyFile sets kWordCount to kKeyNumberWords, so this check also makes the copy into x
    // below fit exactly.
    if (number.size() != key.words[SigningKey::kWordCount])
        return false;
    const auto modulus = key.words.begin() + SigningKey::kModulus;
    if (std::all_of(modulus, modulus + kKeyNumberWords, [](Word w) { return w == 0; }))
        return false;
    std::array<Word, kKeyNumberWords> x;
    std::copy(number.data().begin(), number.data().end(), x.begin());
    ModularExponent(x, key);
    number = WordVector(x.data(), x.data() + x.size());
    return true;
}

std::array<Word, kKeyNumberWords> DigestNumber(const SignatureDigest& digest) {
    // Zero-initialised, so any words after the first 64 stay zero.
    std::array<Word, kKeyNumberWords> x{};
    // The 32 lane values are taken in reverse so the last becomes least significant, each split
    // low half first: for j = 0, k = 31 comes from lane 7, slot 3, into words 0 and 1.
    for (std::size_t j = 0; j < 32; ++j) {
        const std::size_t k = 31 - j;
        const std::uint32_t s = digest.lanes()[k / 4][k % 4];
        x[2 * j] = Word(s);
        x[2 * j + 1] = Word(s >> 16);
    }
    return x;
}

bool Signature::finish(WordVector& out) {
    // The partial block still buffered is digested before finalising.
    if (pending() > 0)
        digest_.update(block().data(), pending());
    digest_.finalize();
    const std::array<Word, kKeyNumberWords> x = DigestNumber(digest_);
    WordVector number(x.data(), x.data() + x.size());
    std::string name;
    if (!ApplySigningKey(keyFile_, number, name))
        return false;
    // Set only after the key has been applied, so a failed signing keeps the previous name_.
    name_ = name;
    // Counting down from the top word appends the number most significant word first; out is only
    // appended to.
    for (std::uint32_t k = kKeyNumberWords; k-- > 0;)
        out.append(number.word(k));
    return true;
}

bool Signable::signWithKey(const std::string& keyFile) {
    // process feeds the words first and sign then finishes the same Signature, so the two calls
    // must stay in this order.
    Signature signature(keyFile);
    process(signature);
    return sign(signature);
}

}  // namespace imagetools
