#include "imagetools/wordimagefile.h"

#include <algorithm>
#include <array>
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

// Walks a text line by line without copying it: lines end at LF, and a CR
// before the LF belongs to the line end.  `number` is the 1-based number of
// the line last returned.
struct LineCursor {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t number = 0;

    bool next(std::string_view& line) {
        if (pos >= text.size())
            return false;
        std::size_t end = text.find('\n', pos);
        const std::size_t after = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = after;
        ++number;
        return true;
    }
};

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

std::int32_t WordImageFile::read(const std::filesystem::path& path, std::int32_t low, std::int32_t high) {
    readError_.clear();
    unreadable_ = false;
    // Read through the platform layer: a folder or an unreadable file is a
    // file that cannot be opened, not an exception from deep in a stream.
    std::string text;
    const platform::BoundedText got = platform::readBoundedText(path, text, kMaxLineLength, kMaxTextSize);
    switch (got.outcome) {
    case platform::TextRead::Read: break;
    case platform::TextRead::Missing: return -1;
    case platform::TextRead::CannotRead:
        unreadable_ = true;
        readError_ = "cannot read " + path.string() + ": " + got.error;
        return -1;
    case platform::TextRead::LineTooLong:
        readError_ = path.string() + ", line " + std::to_string(got.line) + ": longer than " +
                     std::to_string(kMaxLineLength) + " characters";
        return -1;
    case platform::TextRead::TooLarge:
        readError_ = path.string() + ": larger than any word image (" + std::to_string(kMaxTextSize) + " bytes)";
        return -1;
    }
    std::int32_t base = parseText(text, low, high);
    if (!readError_.empty())
        readError_ = path.string() + ", " + readError_;
    return base;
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
    readError_.clear();
    // Kept so that a failed parse leaves the image as it was.
    const std::uint32_t oldSize = words_.size();
    const std::size_t oldGaps = gaps_.size();
    const std::string oldHeader = header_;
    const std::int32_t oldAlignment = alignment_;

    // A data line takes at least 8 characters; room for that many words
    // spares a large image most of its growing.
    words_.data().reserve(oldSize + text.size() / 8);
    LineCursor cursor{text};
    std::string_view line;
    bool haveLine = false;
    while ((haveLine = cursor.next(line)) && (line.empty() || line[0] != '@')) {
        header_.append(line);
        header_ += '\n';
    }
    takeAlignmentFromHeader();

    bool kept = false;
    std::int64_t base = low;
    std::int64_t previousAddress = 0;  // of the last line kept by this parse
    for (; haveLine; haveLine = cursor.next(line)) {
        const std::size_t lineNumber = cursor.number;
        if (line.empty() || line[0] != '@')
            continue;
        std::uint32_t address = 0;
        std::size_t pos = 1;
        const std::size_t addressDigits = readHex(line, pos, address);
        if (addressDigits == 0)
            continue;
        pos += addressDigits;
        if (pos < line.size() && !isSeparator(line[pos]))
            continue;
        while (pos < line.size() && isSeparator(line[pos]))
            ++pos;
        std::uint32_t value = 0;
        if (pos < line.size()) {
            if (readHex(line, pos, value) == 0)
                continue;
        } else {
            // The line end is part of the separator: the word starts the
            // next line that holds anything but white space.
            LineCursor look = cursor;
            std::string_view nextLine;
            std::size_t at = 0;
            bool found = false;
            while (!found && look.next(nextLine)) {
                at = 0;
                while (at < nextLine.size() && isSeparator(nextLine[at]))
                    ++at;
                found = at < nextLine.size();
            }
            if (!found || readHex(nextLine, at, value) == 0)
                continue;  // a malformed line; what follows is read on its own
            cursor = look;
        }

        const std::int32_t signedAddress = static_cast<std::int32_t>(address);
        if (signedAddress < low)
            continue;
        if (signedAddress >= high)
            break;
        // An address that repeats or goes backwards would, placed at the
        // end, land at another address: the file contradicts itself, so the
        // read fails.  (Words already in the image before this parse are
        // simply followed by the new ones.)
        if (kept && signedAddress <= previousAddress) {
            std::ostringstream why;
            why << "line " << lineNumber << ": data address " << hexAddress(address) << " repeats or goes backwards";
            readError_ = why.str();
            words_.data().resize(oldSize);
            gaps_.resize(oldGaps);
            header_ = oldHeader;
            alignment_ = oldAlignment;
            return -1;
        }
        if (!kept) {
            kept = true;
            base = low != -1 ? low : signedAddress;
        }
        previousAddress = signedAddress;
        const std::int64_t index = std::int64_t(signedAddress) - base;
        if (index > std::int64_t(words_.size())) {
            // Room for the gap and the word in one allocation: a far address
            // asks for a large image, and growing it twice would double that.
            words_.data().reserve(static_cast<std::size_t>(index) + 1);
            gaps_.push_back({words_.size(), static_cast<std::uint32_t>(index - 1)});
            words_.appendOnes(static_cast<std::uint32_t>(index - words_.size()));
        }
        words_.append(static_cast<Word>(value));
    }
    return kept ? static_cast<std::int32_t>(base) : low;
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
