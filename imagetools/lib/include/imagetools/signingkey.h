// Signing key files (.private.key, .public.key): a 1024-bit RSA key with its
// Montgomery constants, so that a reader can exponentiate without division.
//
// In memory a key is 322 words, every number 64 words least significant first:
//   0-63 exponent   64 word count (64)   65-128 modulus N   129 n' = -N^-1 mod 2^16
//   130-193 R^2 mod N   194-257 R mod N   258-321 the number one   (R = 2^1024)
//
// On disk: optional comment lines, then five blocks, each a line "@" followed
// by its numbers in lower-case hex, each after one blank: the exponent, N,
// n' (one number), R^2 mod N and R mod N.  Words 64 and 258-321 are not stored.
// The two files of a pair differ only in the exponent: d in the private file,
// the public exponent 3 in the public one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "imagetools/wordvector.h"

namespace imagetools {

inline constexpr std::size_t kKeyNumberWords = 64;
inline constexpr std::size_t kSigningKeyWords = 322;
// The exponent every key pair's public half carries.
inline constexpr Word kPublicExponent = 3;

struct SigningKey {
    static constexpr std::size_t kExponent = 0;
    static constexpr std::size_t kWordCount = 64;
    static constexpr std::size_t kModulus = 65;
    static constexpr std::size_t kNPrime = 129;
    static constexpr std::size_t kRSquared = 130;
    static constexpr std::size_t kR = 194;
    static constexpr std::size_t kOne = 258;

    std::array<Word, kSigningKeyWords> words{};

    // Whether this is the public half of a pair (its exponent is the public
    // exponent, as read from a .public.key file): enough to check a
    // signature or to be planted in a loader, but a signature made with it
    // could never be checked.
    bool isPublicOnly() const;
};

// Reads a key file.  `description` must come in empty; it receives every line
// before the first block, each followed by a line feed.  False unless all
// five blocks were read, every number fitting 16 bits.  Either file of a pair
// reads; SigningKey::isPublicOnly tells which one it was.
bool ReadKeyFile(const std::filesystem::path& file, SigningKey& key, std::string& description);

// The text of a key file (line feeds only); a description adds one comment
// line per line of it.
std::string KeyFileText(const SigningKey& key, const std::string& description);

// Whether a description can be written as comment lines: none of its lines
// may begin with "@", which a reader would take for the first block.
bool IsWritableDescription(const std::string& description);

// Writes one key file as a whole.  A private file is created with mode 0600.
// False when the name is empty, the description is not writable or the file
// cannot be written.
bool WriteKeyFile(const SigningKey& key, const std::filesystem::path& file, const std::string& description,
                  bool isPrivate);

}  // namespace imagetools
