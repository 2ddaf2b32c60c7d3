// keyplant: puts the public half of a signing key (modulus and Montgomery
// constants) into a loader's constant table or into the stack's
// persistent-store file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/fwimage.h"
#include "imagetools/signingkey.h"

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name), prints
// to `out` (nothing goes to `err`) and returns the exit status.
int runKeyplant(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The 129 loader words: N and R^2 mod N most significant word first, n'
// between them.
std::vector<Word> KeyToLoaderWords(const SigningKey& key);

// The five PS keys 0x015E to 0x0162 as (key, words).
struct PsKeyEntry {
    Word key = 0;
    std::vector<Word> words;
};
std::vector<PsKeyEntry> KeyToPsEntries(const SigningKey& key);
// Their text lines.
std::vector<std::string> KeyToPsLines(const SigningKey& key);

// Why a loader could not take a key.
enum class PlaceResult { kPlaced, kSignable, kNoKeyEntry, kHasKey, kRefused };
// Points slot-table entry 10 at the constant table's end, appends the key
// words there and renews the checksum.  A loader whose entry 10 already
// points at a key is left alone.
PlaceResult PlaceLoaderKey(FWImage& image, const std::vector<Word>& words);

}  // namespace imagetools
