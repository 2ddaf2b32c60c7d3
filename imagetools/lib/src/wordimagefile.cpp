#include "imagetools/wordimagefile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/atomicfile.h"
#include "platform/files.h"

namespace imagetools {

namespace {

// Digit values of the hexadecimal digits; 0xFF for every other character.
constexpr std::array<std::uint8_t, 256> makeHexTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        table[std::size_t(c)] = std::uint8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[std::size_t(c)] = std::uint8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[std::size_t(c)] = std::uint8_t(c - 'a' + 10);
    return table;
}
constexpr std::array<std::uint8_t, 256> kHexValue = makeHexTable();

std::uint8_t hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// The separator between address and word: blank, tab, CR, LF, VT, FF.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Hex digits from pos on, accumulated in 32 bits (more than eight wrap).
// Returns the number of digits taken.
std::size_t readHex(std::string_view text, std::size_t pos, std::uint32_t& value) {
    std::size_t n = 0;
    value = 0;
    for (std::uint8_t digit; pos + n < text.size() && (digit = hexValue(text[pos + n])) != 0xFF; ++n)
        value = (value << 4) | digit;
    return n;
}

// The same over the characters from `at` to `end`; returns where the digits end.
const char* readHex(const char* at, const char* end, std::uint32_t& value) {
    value = 0;
    for (std::uint8_t digit; at < end && (digit = hexValue(*at)) != 0xFF; ++at)
        value = (value << 4) | digit;
    return at;
}

// A decimal number as the old C library read it: leading blanks, an optional
// sign, digits up to the first other character, kept in 32 bits.
std::int32_t readDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + std::uint32_t(text[i] - '0');
        ++i;
    }
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::string hexAddress(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int k = 7; k >= 0; --k, value >>= 4)
        text[std::size_t(k)] = digits[value & 0xF];
    return text;
}

}  // namespace

// The text of a word image, parsed line by line as its pieces come, so that
// a large file is parsed where it was read into and never held whole.  A
// line cut by the end of a piece waits for the rest of it; an address whose
// word is on a later line waits for that line.
class WordImageFile::TextParser {
public:
    // `textSize`: about how long the text is (0 when not known).
    TextParser(WordImageFile& image, std::int32_t low, std::int32_t high, std::size_t textSize)
        : image_(image),
          low_(low),
          high_(high),
          base_(low),
          oldSize_(image.words_.size()),
          oldGaps_(image.gaps_.size()),
          oldHeader_(image.header_),
          oldAlignment_(image.alignment_) {
        image_.readError_.clear();
        // A data line takes at least 8 characters; room for that many words
        // spares a large image most of its growing.
        image_.words_.data().reserve(oldSize_ + textSize / 8);
    }

    // The next piece of the text, of any length.
    void take(std::string_view piece) {
        if (stopped_)
            return;  // the rest cannot change the result
        const char* at = piece.data();
        const char* const end = at + piece.size();
        if (!partial_.empty()) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', piece.size()));
            if (!feed) {
                partial_.append(at, end);
                return;
            }
            partial_.append(at, feed);
            line(partial_.data(), partial_.data() + partial_.size());
            partial_.clear();
            at = feed + 1;
        }
        while (at < end && !stopped_) {
            if (const char* next = plainDataLine(at, end)) {
                at = next;
                continue;
            }
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
            if (!feed) {
                partial_.assign(at, end);
                return;
            }
            line(at, feed);
            at = feed + 1;
        }
    }

    // After the last piece: the base address, `low` when no data line was
    // kept, -1 when the text contradicts itself (the image is then as it was).
    std::int32_t finish() {
        if (!partial_.empty() && !stopped_)
            line(partial_.data(), partial_.data() + partial_.size());  // the last line has no line feed
        partial_.clear();
        if (failed_) {
            abandon();
            return -1;
        }
        if (inHeader_)
            image_.takeAlignmentFromHeader();
        return kept_ ? static_cast<std::int32_t>(base_) : low_;
    }

    // The text is not taken after all: the image goes back to what it was.
    void abandon() {
        image_.words_.data().resize(oldSize_);
        image_.gaps_.resize(oldGaps_);
        image_.header_ = oldHeader_;
        image_.alignment_ = oldAlignment_;
    }

private:
    // Most lines of a large image are plain data lines, "@<address>", blanks
    // or tabs, "<word>", CR LF or LF, as the writers make them: such a line
    // whole within the piece is taken here in one pass, and where the line
    // ends is learnt on the way.  Returns the start of the next line, or
    // null for any other line (line() takes it).
    const char* plainDataLine(const char* at, const char* end) {
        if (inHeader_ || awaitingWord_ || *at != '@')
            return nullptr;
        std::uint32_t address = 0;
        const char* p = readHex(at + 1, end, address);
        if (p == at + 1 || p == end || (*p != ' ' && *p != '\t'))
            return nullptr;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        std::uint32_t value = 0;
        const char* wordEnd = readHex(p, end, value);
        if (wordEnd == p || wordEnd == end)
            return nullptr;
        if (*wordEnd == '\r' && wordEnd + 1 < end)
            ++wordEnd;
        if (*wordEnd != '\n')
            return nullptr;
        ++lineNumber_;
        place(address, value, lineNumber_);
        return wordEnd + 1;
    }

    // One whole line, its line feed left out.
    void line(const char* begin, const char* end) {
        ++lineNumber_;
        if (inHeader_) {
            // Every line before the first "@" line, without a CR before its end.
            if (begin == end || *begin != '@') {
                const std::size_t length = std::size_t(end - begin) - (end > begin && end[-1] == '\r' ? 1 : 0);
                image_.header_.append(begin, length);
                image_.header_ += '\n';
                return;
            }
            inHeader_ = false;
            image_.takeAlignmentFromHeader();
        }
        if (awaitingWord_) {
            // The line end is part of the separator: the word starts the
            // next line that holds anything but white space.
            const char* at = begin;
            while (at < end && isSeparator(*at))
                ++at;
            if (at == end)
                return;
            awaitingWord_ = false;
            std::uint32_t value = 0;
            if (readHex(at, end, value) != at) {
                place(awaitingAddress_, value, awaitingLine_);
                return;  // the rest of the word's line is not read
            }
            // The address line was malformed; this line is read on its own.
        }
        if (begin == end || *begin != '@')
            return;
        std::uint32_t address = 0;
        const char* at = readHex(begin + 1, end, address);
        if (at == begin + 1)
            return;
        if (at < end && !isSeparator(*at))
            return;
        while (at < end && isSeparator(*at))
            ++at;
        if (at == end) {
            awaitingWord_ = true;
            awaitingAddress_ = address;
            awaitingLine_ = lineNumber_;
            return;
        }
        std::uint32_t value = 0;
        if (readHex(at, end, value) == at)
            return;
        place(address, value, lineNumber_);
    }

    // The word of the data line `lineNumber` at its place in the image.
    void place(std::uint32_t address, std::uint32_t value, std::size_t lineNumber) {
        const std::int32_t signedAddress = static_cast<std::int32_t>(address);
        if (signedAddress < low_)
            return;
        if (signedAddress >= high_) {
            stopped_ = true;
            return;
        }
        // An address that repeats or goes backwards would, placed at the
        // end, land at another address: the file contradicts itself, so the
        // read fails.  (Words already in the image before this parse are
        // simply followed by the new ones.)
        if (kept_ && signedAddress <= previousAddress_) {
            image_.readError_ = "line " + std::to_string(lineNumber) + ": data address " + hexAddress(address) +
                                " repeats or goes backwards";
            failed_ = stopped_ = true;
            return;
        }
        if (!kept_) {
            kept_ = true;
            base_ = low_ != -1 ? low_ : signedAddress;
        }
        previousAddress_ = signedAddress;
        WordVector& words = image_.words_;
        const std::int64_t index = std::int64_t(signedAddress) - base_;
        if (index > std::int64_t(words.size())) {
            // Room for the gap and the word in one allocation: a far address
            // asks for a large image, and growing it twice would double that.
            words.data().reserve(static_cast<std::size_t>(index) + 1);
            image_.gaps_.push_back({words.size(), static_cast<std::uint32_t>(index - 1)});
            words.appendOnes(static_cast<std::uint32_t>(index - words.size()));
        }
        words.append(static_cast<Word>(value));
    }

    WordImageFile& image_;
    const std::int32_t low_;
    const std::int32_t high_;
    std::int64_t base_;
    // Kept so that a failed parse leaves the image as it was.
    const std::uint32_t oldSize_;
    const std::size_t oldGaps_;
    const std::string oldHeader_;
    const std::int32_t oldAlignment_;

    std::string partial_;  // the start of a line cut by the end of a piece
    std::size_t lineNumber_ = 0;  // of the line last taken, 1 for the first
    bool inHeader_ = true;
    bool awaitingWord_ = false;  // an address line without its word
    std::uint32_t awaitingAddress_ = 0;
    std::size_t awaitingLine_ = 0;
    bool kept_ = false;
    std::int64_t previousAddress_ = 0;  // of the last line kept by this parse
    bool stopped_ = false;  // past the high bound, or failed
    bool failed_ = false;
};

std::int32_t WordImageFile::read(const std::filesystem::path& path, std::int32_t low, std::int32_t high) {
    readError_.clear();
    unreadable_ = false;
    // Read through the platform layer (a folder or an unreadable file is a
    // file that cannot be opened, not an exception from deep in a stream)
    // and parsed a piece at a time as it is read.  The bounds hold for the
    // whole file: a parse that ends early still reads on to them.
    platform::BoundedTextReader reader(kMaxLineLength, kMaxTextSize);
    if (reader.open(path)) {
        TextParser parser(*this, low, high, reader.expectedSize());
        for (std::string_view piece; reader.next(piece);)
            parser.take(piece);
        if (reader.result().outcome == platform::TextRead::Read) {
            const std::int32_t base = parser.finish();
            if (!readError_.empty())
                readError_ = path.string() + ", " + readError_;
            return base;
        }
        parser.abandon();
    }
    const platform::BoundedText& got = reader.result();
    readError_.clear();
    switch (got.outcome) {
    case platform::TextRead::Read: break;
    case platform::TextRead::Missing: break;
    case platform::TextRead::CannotRead:
        unreadable_ = true;
        readError_ = "cannot read " + path.string() + ": " + got.error;
        break;
    case platform::TextRead::LineTooLong:
        readError_ = path.string() + ", line " + std::to_string(got.line) + ": longer than " +
                     std::to_string(kMaxLineLength) + " characters";
        break;
    case platform::TextRead::TooLarge:
        readError_ = path.string() + ": larger than any word image (" + std::to_string(kMaxTextSize) + " bytes)";
        break;
    }
    return -1;
}

std::int32_t WordImageFile::parse(std::istream& in, std::int32_t low, std::int32_t high) {
    readError_.clear();
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // A file stream throws from its buffer when the read itself fails.
        readError_ = "the text cannot be read";
        return -1;
    }
    return parseText(text, low, high);
}

std::int32_t WordImageFile::parseText(std::string_view text, std::int32_t low, std::int32_t high) {
    TextParser parser(*this, low, high, text.size());
    parser.take(text);
    return parser.finish();
}

void WordImageFile::takeAlignmentFromHeader() {
    static const std::string kAlign = "#!ALIGN ";
    const std::size_t at = header_.find(kAlign);
    if (at == std::string::npos)
        return;
    const std::size_t numberStart = at + kAlign.size();
    std::size_t lineEnd = header_.find('\n', numberStart);
    if (lineEnd == std::string::npos)
        lineEnd = header_.size();
    alignment_ = readDecimal(header_.substr(numberStart, lineEnd - numberStart));
    header_.erase(at, lineEnd - at);
}

std::int32_t WordImageFile::firstAddress(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    std::string line;
    while (std::getline(in, line)) {
        std::uint32_t address = 0;
        if (!line.empty() && line[0] == '@' && readHex(line, 1, address) > 0)
            return static_cast<std::int32_t>(address);
    }
    return -1;
}

void WordImageFile::writeText(std::string& out, std::int32_t base, int digits, bool crlf,
                              const std::function<bool(std::string&)>& flush) const {
    static const char hex[] = "0123456789ABCDEF";
    if (digits < 1)
        digits = 1;
    const char* lineEnd = crlf ? "\r\n" : "\n";
    auto appendLines = [&](const std::string& text) {
        for (char c : text) {
            if (c == '\n')
                out += lineEnd;
            else
                out += c;
        }
    };
    appendLines(header_);
    if (alignment_ != 0)
        appendLines("#!ALIGN " + std::to_string(alignment_) + "\n");

    // One line: "@", the address, three blanks, the word, the line end.
    const std::size_t padding = digits > 8 ? std::size_t(digits - 8) : 0;
    const std::size_t addressDigits = std::size_t(std::min(digits, 8));
    char line[64];
    const std::size_t lineLength = 1 + padding + addressDigits + 3 + 4 + (crlf ? 2 : 1);
    const bool fits = lineLength <= sizeof line;
    // Without a flush the whole text is built at once; with one, in pieces.
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    out.reserve(out.size() + (flush ? kPiece + 64 : (fits ? lineLength : 32) * words_.size()));
    std::size_t gap = 0;
    for (std::uint32_t i = 0; i < words_.size(); ++i) {
        while (gap < gaps_.size() && gaps_[gap].last < i)
            ++gap;
        if (gap < gaps_.size() && gaps_[gap].first <= i) {
            i = gaps_[gap].last;  // skip the whole record
            if (i == 0xFFFFFFFFu)
                break;
            continue;
        }
        std::uint32_t address = static_cast<std::uint32_t>(base) + i;
        const Word w = words_.word(i);
        if (!fits) {
            out += "@" + std::string(padding, '0') + hexAddress(address) + "   ";
            out += {hex[(w >> 12) & 0xF], hex[(w >> 8) & 0xF], hex[(w >> 4) & 0xF], hex[w & 0xF]};
            out += lineEnd;
            continue;
        }
        char* p = line;
        *p++ = '@';
        for (std::size_t k = 0; k < padding; ++k)
            *p++ = '0';
        for (std::size_t k = addressDigits; k-- > 0; address >>= 4)
            p[k] = hex[address & 0xF];
        p += addressDigits;
        *p++ = ' ';
        *p++ = ' ';
        *p++ = ' ';
        *p++ = hex[(w >> 12) & 0xF];
        *p++ = hex[(w >> 8) & 0xF];
        *p++ = hex[(w >> 4) & 0xF];
        *p++ = hex[w & 0xF];
        if (crlf)
            *p++ = '\r';
        *p++ = '\n';
        out.append(line, std::size_t(p - line));
        if (flush && out.size() >= kPiece && !flush(out))
            return;
    }
}

void WordImageFile::write(std::ostream& out, std::int32_t base, int digits) const {
    std::string text;
    writeText(text, base, digits, false);
    out << text;
}

bool WordImageFile::writeFile(const std::filesystem::path& path, std::int32_t base, int digits,
                              std::string* error) const {
    // Written a piece at a time into a temporary file that replaces the
    // target only when everything was written.
    platform::AtomicFile file(path);
    if (!file.open(error))
        return false;
    bool ok = true;
    std::string text;
    writeText(text, base, digits, true, [&file, &ok](std::string& piece) {
        ok = file.write(piece);
        piece.clear();
        return ok;
    });
    // A failed write is kept by the file and reported by its commit.
    if (ok)
        file.write(text);
    return file.commit(error);
}

bool WordImageFile::writeBinary(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out)
        return false;
    std::string bytes;
    const std::uint32_t n = words_.size();
    bytes += char(n >> 24);
    bytes += char(n >> 16);
    bytes += char(n >> 8);
    bytes += char(n);
    for (Word w : words_.data()) {
        bytes += char(w >> 8);
        bytes += char(w & 0xFF);
    }
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.flush();
    return bool(out);
}

void WordImageFile::addTrapInfo(const std::string& text) { header_ += "#!TRAP_INFO " + text + "\n"; }

void WordImageFile::findTrapInfo(int n, std::string& out) const {
    static const std::string kPrefix = "#!TRAP_INFO ";
    std::size_t at = header_.find(kPrefix);
    while (at != std::string::npos) {
        const std::size_t start = at + kPrefix.size();
        std::size_t lineEnd = header_.find('\n', start);
        if (lineEnd == std::string::npos)
            lineEnd = header_.size();
        // The number runs to the next blank on the same line; a line with no
        // blank after the number has an empty description.
        std::size_t blank = header_.find(' ', start);
        if (blank == std::string::npos || blank > lineEnd)
            blank = lineEnd;
        const int number = readDecimal(header_.substr(start, blank - start));
        if (number == n) {
            const std::size_t descriptionStart = std::min(blank + 1, lineEnd);
            out += header_.substr(descriptionStart, lineEnd - descriptionStart);
            out += "\n";
        }
        at = header_.find(kPrefix, start);
    }
}

int WordImageFile::insertImage(const WordImageFile& other, std::uint32_t at) {
    const std::uint32_t n = other.size();
    if (at >= words_.size()) {
        if (at > words_.size()) {
            gaps_.push_back({words_.size(), at - 1});
            words_.appendOnes(at - words_.size());
        }
        words_.append(other.words_);
        return 0;
    }
    if (n == 0)
        return 0;
    const std::uint64_t blockLast = std::uint64_t(at) + n - 1;
    auto record = std::find_if(gaps_.begin(), gaps_.end(),
                               [&](const GapRecord& g) { return g.first <= at && blockLast <= g.last; });
    if (record == gaps_.end())
        return 1;
    const GapRecord old = *record;
    record = gaps_.erase(record);
    if (std::uint64_t(at) + n <= old.last)
        record = gaps_.insert(record, {at + n, old.last});
    if (at > old.first)
        gaps_.insert(record, {old.first, at - 1});
    words_.overwrite(at, other.words_);
    return 0;
}

bool WordImageFile::isDefined(std::uint32_t i) const {
    if (i >= words_.size())
        return false;
    return std::none_of(gaps_.begin(), gaps_.end(), [i](const GapRecord& g) { return g.first <= i && i <= g.last; });
}

}  // namespace imagetools
