// sheafer: packs directory trees into a read-only file-system image, or
// lists the files it would pack.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/filesystem.h"

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name) and
// returns its exit status.
int runSheafer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Which names are packed, and which of them hold word-image text.
class FileNameClassifier {
public:
    static bool isIgnored(const std::string& name);
    static bool isWordFile(const std::string& name);
};

// The last data word of an image lies just below the footer, which ends at
// the top of the file-system flash area.
inline constexpr std::uint32_t kFileSystemDataEnd = 0x6FFF5;
inline constexpr std::uint32_t kFileSystemFlashEnd = 0x70000;

// Sets each item's padding for the items in their order so that no aligned
// item straddles an alignment boundary, the data ending at kFileSystemDataEnd.
// Returns the total padding; `fits` turns false when the items would reach
// below flash address 0.
std::uint32_t AlignmentPadding(std::vector<DataItem>& items, bool* fits = nullptr);

// Searches the orders of the items (in lexicographic permutation order from
// the sorted one) for the least padding and leaves the best order, with its
// paddings, in `items`.  Each order tried costs one step per item; the search
// stops at zero padding, after every order, or when `budget` steps are spent,
// so that a large tree still finishes.  The default budget tries every order
// of up to nine items.  Returns the first and the best totals.
struct PermutationResult {
    std::uint32_t firstTotal = 0;
    std::uint32_t bestTotal = 0;
};
inline constexpr std::uint64_t kPermutationBudget = 4000000;
PermutationResult BestPermutation(std::vector<DataItem>& items, std::uint64_t budget = kPermutationBudget);

}  // namespace imagetools
