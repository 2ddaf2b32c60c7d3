/*
 * Loads a key-per-line PS text file into two forms: lines_ keeps every line byte for byte so the
 * file can be rewritten with its comments and layout, and words_ holds a packed word image of the
 * keys for digesting and signing. The packed form is word 0 for the flag, word 1 for the count of
 * ordinary keys, then op, key, length and data for each ordinary key in key order, with signature
 * data appended raw. parse must run first; process then feeds the words to a BlockProcess, and
 * sign appends its result and updates both forms. writeFile prefers the kept lines and regenerates
 * text from the words only when there are none.
 */
#include "imagetools/psimage.h"

#include <algorithm>
#include <cstdio>

#include "imagetools/numbertext.h"
#include "imagetools/trapsets.h"
#include "platform/files.h"

namespace imagetools {

namespace {

// One parsed key line: op is 0, 1 or 2 for '-', '+' or '=', and data holds the hexadecimal words
// that follow it.
struct KeyRecord {
    Word op = 0;
    Word key = 0;
    std::vector<Word> data;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) { return hexDigitValue(static_cast<unsigned char>(c)); }

// Reads a key line; false when the line is a comment.
bool readKeyLine(const std::string& line, KeyRecord& record) {
    // Only lines with '&' in the first column can be keys; a malformed key line also returns false
    // and is then kept as plain text.
    if (line.empty() || line[0] != '&')
        return false;
    std::size_t i = 1;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    std::uint32_t key = 0;
    std::size_t digits = 0;
    // The key takes every hex digit present; past eight digits the high ones shift out of the
    // 32-bit value before the cast to Word.
    for (; i < line.size() && hexValue(line[i]) >= 0; ++i, ++digits)
        key = (key << 4) | std::uint32_t(hexValue(line[i]));
    if (digits == 0)
        return false;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i >= line.size())
        return false;
    switch (line[i]) {
    case '-': record.op = 0; break;
    case '+': record.op = 1; break;
    case '=': record.op = 2; break;
    default: return false;
    }
    ++i;
    record.key = static_cast<Word>(key);
    record.data.clear();
    for (;;) {
        std::size_t j = i;
        while (j < line.size() && isBlank(line[j]))
            ++j;
        Word w = 0;
        std::size_t n = 0;
        // Each data word takes at most four hex digits, so "12345" reads as 1234 followed by 5; a
        // trailing CR or any other non-hex character ends the data list without failing the line.
        for (; n < 4 && j + n < line.size() && hexValue(line[j + n]) >= 0; ++n)
            w = static_cast<Word>((w << 4) | hexValue(line[j + n]));
        if (n == 0)
            break;
        record.data.push_back(w);
        i = j + n;
    }
    return true;
}

}  // namespace

PSImage::ParseResult PSImage::parse(const std::filesystem::path& file) {
    words_.clear();
    lines_.clear();
    signatureLine_ = -1;
    signedLength_ = 0;
    variant_ = 0;
    std::string text;
    if (!platform::readWholeFile(file, text))
        return kCannotOpen;

    std::vector<KeyRecord> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        // Read as bytes: a line keeps a CR before its line feed, so that the
        // file is written back with the line ends it had.
        std::string line = text.substr(start, end - start);
        KeyRecord record;
        if (readKeyLine(line, record)) {
            // When several lines carry the signature key, the last one is the line remembered.
            if (record.key == kSignatureKey)
                signatureLine_ = static_cast<int>(lines_.size());
            records.push_back(std::move(record));
        }
        lines_.push_back(std::move(line));
        start = next;
    }
    // Sorting puts equal keys side by side, which lets the loop below find duplicates by comparing
    // each record with the previous one only.
    std::stable_sort(records.begin(), records.end(),
                     [](const KeyRecord& a, const KeyRecord& b) { return a.key < b.key; });
    if (records.empty())
        return kNoKeys;

    // Becomes kDuplicateKeys or kUnreadable when the loop stops early; words_ is cleared in each
    // such case, which is how the final return tells failure from success.
    ParseResult failure = kUnreadable;
    // Placeholders for the flag word and the ordinary-key count, which are filled in below.
    words_.append(0);
    words_.append(0);
    Word ordinaryKeys = 0;
    bool havePrevious = false;
    Word previous = 0;
    for (const KeyRecord& r : records) {
        // The variant key must be the largest key present: any record sorted after it makes the
        // file unreadable, as does a repeat of the previous key.
        if (havePrevious && (previous == kVariantKey || r.key == previous)) {
            failure = r.key == previous ? kDuplicateKeys : kUnreadable;
            words_.clear();
            break;
        }
        havePrevious = true;
        previous = r.key;
        if (r.key == kFlagKey) {
            // Only a '-' op sets the flag word to 1; '+' or '=' leave it 0, and writeWords maps 0
            // back to '+'.
            if (r.op == 0)
                words_.setWord(0, 1);
        } else if (r.key == kVariantKey) {
            // The variant needs exactly four data words and a nonzero result; otherwise the whole
            // parse fails as unreadable.
            variant_ = r.data.size() == 4 ? fromWords(r.data[0], r.data[1], r.data[2], r.data[3]).bits : 0;
            if (variant_ == 0) {
                words_.clear();
                break;
            }
        } else if (r.key == kSignatureKey) {
            // Marks where the signature data starts so that process can digest only the words
            // before it; it is at least 2 because of the two header words.
            signedLength_ = words_.size();
            words_.append(r.data.data(), r.data.data() + r.data.size());
        } else {
            words_.append(r.op);
            words_.append(r.key);
            words_.append(static_cast<Word>(r.data.size()));
            words_.append(r.data.data(), r.data.data() + r.data.size());
            ++ordinaryKeys;
        }
    }
    // Skipped when a failure has cleared words_.
    if (words_.size() > 1)
        words_.setWord(1, ordinaryKeys);
    return words_.empty() ? failure : kRead;
}

void PSImage::process(BlockProcess& processor) {
    // Only a 64-word block processor is treated as the signer; for it the words of an existing
    // signature are left out, so signing again digests the same input.
    const std::uint32_t n = processor.blockSize() == 64 && signedLength_ != 0 ? std::min(signedLength_, words_.size())
                                                                              : words_.size();
    const Word* w = words_.data().data();
    processor.feed(w, w + n);
}

bool PSImage::sign(BlockProcess& processor) {
    WordVector result;
    if (!processor.finish(result))
        return false;
    const bool signature = processor.blockSize() == 64;
    // Drops earlier signature words before appending the new ones, so signing twice does not stack
    // two signatures.
    if (signature && signedLength_ != 0 && signedLength_ < words_.size())
        words_.data().resize(signedLength_);
    words_.append(result);
    if (signature && !lines_.empty()) {
        // The old signature line is disabled by turning its leading '&' into '#', which
        // readKeyLine no longer reads as a key.
        if (signatureLine_ >= 0 && std::size_t(signatureLine_) < lines_.size() && !lines_[signatureLine_].empty())
            lines_[std::size_t(signatureLine_)][0] = '#';
        lines_.push_back("; SIGNED BY: " + processor.name());
        char piece[16];
        // The new line uses lowercase hex, which readKeyLine accepts, and it becomes the signature
        // line for any later sign.
        std::snprintf(piece, sizeof piece, "&%04x =", unsigned(kSignatureKey));
        std::string line = piece;
        for (Word w : result.data()) {
            std::snprintf(piece, sizeof piece, " %04x", unsigned(w));
            line += piece;
        }
        lines_.push_back(line);
        signatureLine_ = static_cast<int>(lines_.size()) - 1;
    }
    return true;
}

// Words are written as four uppercase digits; a type other than 0, 1 or 2 writes no op character,
// and readKeyLine would then reject the line.
void WritePsLine(std::string& out, Word key, Word type, const Word* first, const Word* last) {
    out += "&" + Hex4(key) + " ";
    switch (type) {
    case 0: out += "-"; break;
    case 1: out += "+"; break;
    case 2: out += "="; break;
    default: break;
    }
    for (const Word* w = first; w != last; ++w)
        out += " " + Hex4(*w);
    out += "\n";
}

bool PSImage::writeWords(std::string& out) const {
    const std::vector<Word>& w = words_.data();
    // The flag line carries no data: a word 0 of 0 is written as '+' and any other value as '-',
    // the inverse of parse.
    WritePsLine(out, kFlagKey, words_.word(0) == 0 ? 1 : 0, nullptr, nullptr);
    const std::size_t entries = words_.word(1);
    std::size_t at = 2;
    for (std::size_t e = 0; e < entries; ++e) {
        // Each entry's stored length is checked against the vector before use, so a count or
        // length that runs past the end fails the write instead of reading beyond it.
        if (at + 3 > w.size())
            return false;
        const std::size_t n = w[at + 2];
        if (at + 3 + n > w.size())
            return false;
        WritePsLine(out, w[at + 1], w[at], w.data() + at + 3, w.data() + at + 3 + n);
        at += 3 + n;
    }
    // Words after the last entry are written as a signature only when more than 64 remain, and
    // then exactly the first 64 of them.
    if (w.size() > at && w.size() - at > 64)
        WritePsLine(out, kSignatureKey, 2, w.data() + at, w.data() + at + 64);
    if (variant_ != 0) {
        const auto mask = toWords(TrapSetMask{variant_});
        WritePsLine(out, kVariantKey, 2, mask.data(), mask.data() + mask.size());
    }
    return true;
}

void PSImage::replaceKeyLines(const std::vector<Word>& keys, const std::vector<std::string>& lines) {
    // The signature positions no longer describe lines_ after the replacement, so both are reset.
    signatureLine_ = -1;
    signedLength_ = 0;
    for (std::string& line : lines_) {
        unsigned key = 0;
        // sscanf skips blanks after '&' and reads the key in hex, so "&  01a2 = ..." matches key
        // 0x01a2, while keys above 0xFFFF never match. Matching lines are kept as "# " comments
        // instead of being removed, and the new lines go at the end.
        if (std::sscanf(line.c_str(), "& %x", &key) == 1 &&
            std::find(keys.begin(), keys.end(), Word(key)) != keys.end() && key <= 0xFFFF)
            line = "# " + line;
    }
    lines_.insert(lines_.end(), lines.begin(), lines.end());
}

bool PSImage::writeFile(const std::filesystem::path& file, std::string* error) const {
    std::string text;
    if (!lines_.empty()) {
        // Every line gets a line feed, the last one included, even when the file that was read did
        // not end with one.
        for (const std::string& line : lines_)
            text += line + "\n";
    } else if (!writeWords(text)) {
        return false;
    }
    return platform::writeFileAtomically(file, text, error);
}

}  // namespace imagetools
