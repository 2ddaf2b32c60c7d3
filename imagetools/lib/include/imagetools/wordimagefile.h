// Word-image text files: the .vpv/.vdv code and constant tables, application
// images (.app), file-system images (.fs), merged and packed DSP images.
//
// A file is a header (every line before the first "@" line), then data lines
// "@<address> <word>" in hex.  Addresses that the text skips become gap
// records filled with 0xFFFF, so that the image stays indexable and a writer
// can leave them out again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "imagetools/wordvector.h"

namespace imagetools {

// A run of word indices, first..last inclusive, that the text did not define.
struct GapRecord {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const GapRecord&) const = default;
};

class WordImageFile {
public:
    // The bounds readers pass: no lower bound, and the first address (27 bits)
    // that ends reading when no upper bound is wanted.
    static constexpr std::int32_t kNoLowBound = -1;
    static constexpr std::int32_t kNoHighBound = 0x7FFFFFF;

    WordImageFile() = default;
    WordImageFile(const Word* first, const Word* last) : words_(first, last) {}
    explicit WordImageFile(WordVector words) : words_(std::move(words)) {}
    // Moved, not copied, where a whole image changes hands (the virtual
    // destructor would otherwise leave only the copies).
    WordImageFile(const WordImageFile&) = default;
    WordImageFile(WordImageFile&&) = default;
    WordImageFile& operator=(const WordImageFile&) = default;
    WordImageFile& operator=(WordImageFile&&) = default;
    virtual ~WordImageFile() = default;

    // Reads a word-image text file, appending to this image.  Returns the base
    // address (the address of word 0), `low` when no data line was kept, and
    // -1 when the file cannot be read or a data address repeats or goes
    // backwards (then readError() says which line; the image is left as it
    // was).  Words already in the image are followed by the new ones.
    std::int32_t read(const std::filesystem::path& path, std::int32_t low, std::int32_t high);
    // As read, from an open stream.
    std::int32_t parse(std::istream& in, std::int32_t low, std::int32_t high);
    // As read, from text held in memory.
    std::int32_t parseText(std::string_view text, std::int32_t low, std::int32_t high);
    // Why the last read or parse failed: the file is there but could not be
    // read, it is longer than any word image or holds a longer line than any
    // valid one, or a data line contradicts the others.  Empty when it did
    // not fail, or when the file is not there.
    const std::string& readError() const { return readError_; }
    // Whether the last read failed because the file, though there, could
    // not be read at all (a folder, no permission), rather than on what it
    // holds.
    bool unreadable() const { return unreadable_; }

    // The longest line read: longer than any line a writer of the suite
    // makes, the assemblers' source comments included.
    static constexpr std::size_t kMaxLineLength = std::size_t(1) << 25;
    // The largest text read: every address below kNoHighBound on a line of
    // its own (16 bytes), and more.
    static constexpr std::size_t kMaxTextSize = std::size_t(kNoHighBound + 1) * 16;

    // Address of the first "@<hex>" line; -1 when none or unreadable.
    static std::int32_t firstAddress(const std::filesystem::path& path);

    // Writes header, alignment line and one line per defined word, with bare
    // line feeds.  `digits` address digits: the address is cut to its low
    // digits below eight and zero-padded above.
    void write(std::ostream& out, std::int32_t base, int digits) const;
    // Appends the same text to `out`, with CR LF line ends when asked.  With
    // a flush, `out` is handed to it whenever about a megabyte has gathered
    // (it empties `out`; false stops the writing).
    void writeText(std::string& out, std::int32_t base, int digits, bool crlf,
                   const std::function<bool(std::string&)>& flush = {}) const;
    // Writes the text with CR LF line ends, replacing the file as a whole.
    // False, with which file and why in `error`, when it cannot be written.
    bool writeFile(const std::filesystem::path& path, std::int32_t base, int digits,
                   std::string* error = nullptr) const;
    // Appends the word count (4 bytes) and the words, most significant byte first.
    bool writeBinary(const std::filesystem::path& path) const;

    const std::string& header() const { return header_; }
    void setHeader(const std::string& text) { header_ = text; }
    // Adds "#!TRAP_INFO " + text + "\n" to the header (text: number, blank, description).
    void addTrapInfo(const std::string& text);
    // Appends to out the description (and a line feed) of every trap-info
    // line of the header whose number is n.
    void findTrapInfo(int n, std::string& out) const;

    // Places another image's words at index `at`: beyond the end (filling the
    // hole as a gap) or inside one gap record.  0 when placed, 1 when it does not fit.
    int insertImage(const WordImageFile& other, std::uint32_t at);
    // Word i exists and lies in no gap.
    bool isDefined(std::uint32_t i) const;

    const std::vector<GapRecord>& gaps() const { return gaps_; }
    std::int32_t alignment() const { return alignment_; }
    void setAlignment(std::int32_t value) { alignment_ = value; }

    WordVector& words() { return words_; }
    const WordVector& words() const { return words_; }
    Word word(std::uint32_t i) const { return words_.word(i); }
    std::uint32_t size() const { return words_.size(); }

protected:
    WordVector words_;
    std::string header_;
    std::vector<GapRecord> gaps_;
    std::int32_t alignment_ = 0;
    std::string readError_;
    bool unreadable_ = false;

private:
    // Reads the text a piece at a time as it comes (see wordimagefile.cpp).
    class TextParser;
    void takeAlignmentFromHeader();
};

}  // namespace imagetools
