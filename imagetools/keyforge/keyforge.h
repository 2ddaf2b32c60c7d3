// keyforge: generates a 1024-bit RSA key pair with public exponent 3 and
// writes it as BASE.private.key and BASE.public.key.
#pragma once

#include <iosfwd>
#include <cstddef>
#include <string>
#include <vector>

#include "imagetools/signingkey.h"

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name), prints
// to `out` (nothing goes to `err`) and returns the exit status.  When no
// random file is named, the keystrokes for the seed come from standard input:
// the user types them at the tool's prompt.
int runKeyforge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The most a random file may hold: far more than the 513 characters a seed
// takes, and a bound on what is read of an endless input (/dev/zero).
inline constexpr std::size_t kMaxRandomFileBytes = 1 << 20;
enum class RandomFileRead { Read, CannotOpenOrEmpty, TooLarge };

// 1024 bits of seed from a random file: the first character is dropped, then
// each of 512 characters gives its two low bits, the file read again from
// its start whenever it runs out.
RandomFileRead ReadRandomFile(const std::string& file, std::vector<unsigned char>& seed);

// Generates a key pair from the seed, mixed with the operating system's
// random source.  The key holds the private exponent; the public key is the
// same with the exponent 3.  False when generation fails.
bool GenerateKeyPair(const std::vector<unsigned char>& seed, SigningKey& key);

}  // namespace imagetools
