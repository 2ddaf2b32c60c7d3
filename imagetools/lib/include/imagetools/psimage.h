// Persistent-store updates (.psr): text files of key lines that change keys
// of a chip's persistent store, and the word form in which they travel inside
// device-firmware-upgrade files.
//
// A key line: "&" in the first column, optional blanks, the key in hex, an
// optional blank run, the operator ("-" 0, "+" 1, "=" 2), then data words of
// one to four hex digits each.  Every other line is a comment.  Three keys are
// special: 0xF000 (a flag), 0xF001 (the signature) and 0xF002 (the variant
// mask, four words, most significant first).
//
// Word form, keys in ascending order: the 0xF000 flag, the number of ordinary
// keys, then per ordinary key its operator, key, data-word count and data;
// the signature words stand where key 0xF001 sorts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imagetools/blockprocess.h"
#include "imagetools/wordvector.h"

namespace imagetools {

class PSImage : public Signable {
public:
    static constexpr Word kFlagKey = 0xF000;
    static constexpr Word kSignatureKey = 0xF001;
    static constexpr Word kVariantKey = 0xF002;

    // What parse() answers.
    enum ParseResult { kRead = 0, kCannotOpen = 1, kUnreadable = 2, kDuplicateKeys = 3, kNoKeys = 4 };

    PSImage() = default;
    // An image that holds only words (a part of an upgrade file), written
    // back as key lines by writeFile; `variant` adds the 0xF002 line.
    PSImage(WordVector words, std::uint64_t variant) : words_(std::move(words)), variant_(variant) {}

    ParseResult parse(const std::filesystem::path& file);

    std::uint64_t variant() const { return variant_; }
    const WordVector& words() const { return words_; }
    WordVector& words() { return words_; }
    const std::vector<std::string>& lines() const { return lines_; }
    int signatureLine() const { return signatureLine_; }
    std::uint32_t signedLength() const { return signedLength_; }

    // Feeds the words before the signature to a signature processor, all
    // words to any other processor.
    void process(BlockProcess& processor) override;
    // Appends the processor's words; a signature replaces an earlier one and,
    // for an image read from text, adds the "; SIGNED BY: " and key lines.
    bool sign(BlockProcess& processor) override;

    // Comments out ("# " in front) every key line whose key is one of
    // `keys`, forgets the signature, and appends the lines.
    void replaceKeyLines(const std::vector<Word>& keys, const std::vector<std::string>& lines);

    // Replaces the file with the image: its text lines as read (signature
    // lines included), or for an image of words alone the key lines of
    // writeWords.  False, with the file left as it was, when the words do not
    // form whole entries or the file cannot be written.
    bool writeFile(const std::filesystem::path& file, std::string* error = nullptr) const;
    // The key lines of the word form (the signature when more than 64 words
    // follow the entries, the variant line when the mask is non-zero).  False
    // when an entry runs past the end; `out` then holds the lines before it.
    bool writeWords(std::string& out) const;

private:
    std::vector<std::string> lines_;
    WordVector words_;
    int signatureLine_ = -1;
    std::uint32_t signedLength_ = 0;
    std::uint64_t variant_ = 0;
};

// One key line: "&", the key, a blank, "-", "+" or "=" for the types 0, 1 and
// 2 (nothing for any other), then a blank and four upper-case hex digits per
// word, then a line feed.
void WritePsLine(std::string& out, Word key, Word type, const Word* first, const Word* last);

}  // namespace imagetools
