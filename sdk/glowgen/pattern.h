// glowgen's model of an LED description, its reader and its writers.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace glowgen {

constexpr int kLedSlots = 16;
constexpr int kMaxPatterns = 50;
constexpr int kMaxEntries = 32;

// A fault in a description, with the number of its line.
struct GlowgenError {
    std::string text;
    int line = 0;
};

struct PatternEntry {
    unsigned led_mask = 0;
    std::string state_word;
    std::string time_word;
};

class Pattern_c {
public:
    Pattern_c(std::string name, std::string repeatWord)
        : pattern_name(std::move(name)), repeat_word(std::move(repeatWord)) {}
    void AddEntry(unsigned mask, const std::string& state, const std::string& time);
    void PrintEntriesToCFile(std::string& out) const;
    void PrintStructToCFile(std::string& out, bool last) const;
    void PrintToHFile(std::string& out, bool last) const;

    std::string pattern_name;
    std::string repeat_word;
    int entry_count = 0;
    std::vector<PatternEntry> pattern_entries;
};

// Everything the reader finds.
struct LedDescription {
    std::array<std::string, kLedSlots> gLedNames;  // empty: slot not bound
    std::vector<Pattern_c> gPatterns;
    bool gSpecialLEDsUsed = false;
};

// Reads a description; throws GlowgenError.
LedDescription extract(const std::string& text);
// The n-th word (from 1) of a line; empty when it has fewer.
std::string GetWord(const std::string& line, int n);

// The generated files.  `cfile` is appended to (it already holds the
// comment block and the include line).
void writeCFile(const LedDescription& description, std::string& cfile);
void writeHFile(const LedDescription& description, std::string& header);
// The comment block both files start with.
std::string commentBlock();

// The fixed texts around the generated parts.
extern const char* const StartOfCFile;
extern const char* const EndOfCFile;
extern const char* const StartOfHFile;
extern const char* const EndOfHFile;

const char* get_example_textfile();

}  // namespace glowgen
