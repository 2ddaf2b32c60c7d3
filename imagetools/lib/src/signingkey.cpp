/*
 * Reads and writes signing-key text files: free description lines, then five '@' blocks of
 * whitespace-separated hexadecimal words holding, in order, the exponent, the modulus, one n-prime
 * word, R squared and R. ReadKeyFile parses them into fixed offsets of SigningKey::words through
 * the KeyText reader and fills in the word count and the one block itself. KeyFileText writes the
 * same five blocks back in the same order, and IsWritableDescription stops a description from
 * producing text that would read back differently.
 */
#include "imagetools/signingkey.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/files.h"

namespace imagetools {

namespace {

// A reader over the key file's bytes that behaves like a hexadecimal stream:
// numbers are separated by white space and must fit 16 bits.
class KeyText {
public:
    explicit KeyText(std::string bytes) : text_(std::move(bytes)) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    // Valid only when atEnd() is false, which callers check first.
    char peek() const { return text_[pos_]; }

    // One line without its line end (a CR before the LF is dropped).
    std::string line() {
        const std::size_t end = text_.find('\n', pos_);
        std::string l = text_.substr(pos_, end == std::string::npos ? std::string::npos : end - pos_);
        pos_ = end == std::string::npos ? text_.size() : end + 1;
        // Dropping the CR lets a CRLF file give the same description as an LF one.
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        return l;
    }
    // Past the next "@"; false when there is none.
    bool skipPastAt() {
        // The '@' may be anywhere after the current position, not only at the start of a line.
        const std::size_t at = text_.find('@', pos_);
        if (at == std::string::npos)
            return false;
        pos_ = at + 1;
        return true;
    }
    bool number(Word& out) {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // A value above 0xFFFF fails at once, so "10000" fails while "0ffff", with a leading zero,
        // still reads as 0xFFFF.
        while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
            const char c = text_[pos_++];
            value = value * 16 +
                    std::uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
            if (value > 0xFFFF)
                return false;
            ++digits;
        }
        out = Word(value);
        // No digits counts as failure, which also catches a block that ends early at the next '@'
        // or at the end of the text.
        return digits > 0;
    }
    bool numbers(Word* out, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            if (!number(out[k]))
                return false;
        return true;
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
};

void appendBlock(std::string& text, const Word* words, std::size_t count) {
    // Lowercase hex without leading zeros, one space before each word, all on one '@' line.
    text += "@";
    char piece[8];
    for (std::size_t k = 0; k < count; ++k) {
        std::snprintf(piece, sizeof piece, " %x", unsigned(words[k]));
        text += piece;
    }
    text += "\n";
}

}  // namespace

bool SigningKey::isPublicOnly() const {
    // The first exponent word is the least significant, matching importWords, so this tests for an
    // exponent equal to kPublicExponent with all higher words zero.
    const auto exponent = words.begin() + kExponent;
    return exponent[0] == kPublicExponent &&
           std::all_of(exponent + 1, exponent + kKeyNumberWords, [](Word w) { return w == 0; });
}

bool ReadKeyFile(const std::filesystem::path& file, SigningKey& key, std::string& description) {
    std::string bytes;
    // description must arrive empty because the description lines are appended to it.
    if (file.empty() || !description.empty() || !platform::readWholeFile(file, bytes))
        return false;
    KeyText text(std::move(bytes));
    // The description ends at the first line that begins with '@'; each kept line gets an LF back.
    while (!text.atEnd() && text.peek() != '@')
        description += text.line() + "\n";
    // A file with no such line holds no key data.
    if (text.atEnd())
        return false;
    Word* w = key.words.data();
    // Cannot fail here, because the loop stopped on an '@'.
    text.skipPastAt();
    if (!text.numbers(w + SigningKey::kExponent, kKeyNumberWords))
        return false;
    if (!text.skipPastAt() || !text.numbers(w + SigningKey::kModulus, kKeyNumberWords))
        return false;
    if (!text.skipPastAt() || !text.numbers(w + SigningKey::kNPrime, 1))
        return false;
    if (!text.skipPastAt() || !text.numbers(w + SigningKey::kRSquared, kKeyNumberWords))
        return false;
    if (!text.skipPastAt() || !text.numbers(w + SigningKey::kR, kKeyNumberWords))
        return false;
    // kWordCount and the kOne block are not stored in the file; kOne holds 1 in its lowest word
    // and zeros up to the end of words, which ModularExponent returns for exponent 0.
    w[SigningKey::kWordCount] = kKeyNumberWords;
    std::fill(w + SigningKey::kOne, w + kSigningKeyWords, Word(0));
    w[SigningKey::kOne] = 1;
    return true;
}

bool IsWritableDescription(const std::string& description) {
    std::size_t start = 0;
    // Checks the first character of every line, including any text after the last LF; a line
    // starting with '@' would be read back as key data.
    while (start <= description.size()) {
        if (start < description.size() && description[start] == '@')
            return false;
        const std::size_t end = description.find('\n', start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::string KeyFileText(const SigningKey& key, const std::string& description) {
    std::string text;
    // The added LF ends the description's last line, so the first '@' block starts on a line of
    // its own.
    if (!description.empty())
        text += description + "\n";
    const Word* w = key.words.data();
    appendBlock(text, w + SigningKey::kExponent, kKeyNumberWords);
    appendBlock(text, w + SigningKey::kModulus, kKeyNumberWords);
    appendBlock(text, w + SigningKey::kNPrime, 1);
    appendBlock(text, w + SigningKey::kRSquared, kKeyNumberWords);
    appendBlock(text, w + SigningKey::kR, kKeyNumberWords);
    return text;
}

bool WriteKeyFile(const SigningKey& key, const std::filesystem::path& file, const std::string& description,
                  bool isPrivate) {
    if (file.empty() || !IsWritableDescription(description))
        return false;
    // A private key is written with mode 0600, readable and writable by its owner only; 0 is
    // passed for any other key.
    return platform::writeFileAtomically(file, KeyFileText(key, description), nullptr, isPrivate ? 0600 : 0);
}

}  // namespace imagetools
