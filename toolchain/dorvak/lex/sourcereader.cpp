// The source reader: logical lines and the token scanner.
#include "dorasm/sourcereader.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>

#include "dorasm/context.h"
#include "dorasm/keywords.h"
#include "dorasm/messages.h"
#include "dorasm/settings.h"
#include "dorasm/stringpool.h"
#include "dorasm/token.h"

namespace dorasm {
namespace {

constexpr bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
// '$' may only start a name and digits only continue one. So "$a1" is one name, while "1a" is a
// number followed by a name.
constexpr bool isIdentifierStart(int c) { return c == '_' || c == '.' || c == '$' || c == '#' || isLetter(c); }
constexpr bool isIdentifierContinuation(int c) { return c == '_' || c == '.' || c == '#' || isLetter(c) || isDigit(c); }
bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// '\r' counts as blank because the line reader leaves it in a logical line only as the
// continuation marker.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// The characters the line reader decides on (comments, continuations,
// strings, line ends), as a table: the search runs over every character of
// the source.
constexpr auto kStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : {'/', '\\', '"', '\n', '\r'})
        stops[c] = true;
    return stops;
}();

// The first of text[i, end) that the line reader decides on, or end.
size_t findStop(const char* text, size_t i, size_t end) {
#if defined(__SSE2__)
    // Sixteen characters at a time while no stop is among them.
    const __m128i slash = _mm_set1_epi8('/'), backslash = _mm_set1_epi8('\\'), quote = _mm_set1_epi8('"'),
                  lineFeed = _mm_set1_epi8('\n'), carriageReturn = _mm_set1_epi8('\r');
    // Each pass needs 16 unread bytes for an unaligned load. movemask sets bit k when byte k is a
    // stop, so the lowest set bit is the earliest stop: a line feed at byte 5 of a chunk gives i +
    // 5. The scalar loop covers the last bytes, fewer than 16, and is the whole search without
    // SSE2.
    for (; end - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, slash), _mm_cmpeq_epi8(chunk, backslash)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, lineFeed)),
                         _mm_cmpeq_epi8(chunk, carriageReturn)));
        if (const int found = _mm_movemask_epi8(stops))
            return i + size_t(std::countr_zero(unsigned(found)));
    }
#endif
    while (i < end && !kStops[(unsigned char)text[i]])
        ++i;
    return i;
}

}  // namespace

namespace {

std::vector<std::string>& inputFiles() { return currentContext().inputFiles; }

// The error_code form reports a missing file, or any other failure, as false instead of throwing.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

}  // namespace

const std::vector<std::string>& InputFiles() { return inputFiles(); }

// The inputs are every file tryOpen has opened so far. The first one the output names makes the
// result false, and it is reported when report is set.
bool OutputSparesInputs(const std::string& output, bool report) {
    for (const std::string& input : inputFiles()) {
        if (!sameFile(output, input))
            continue;
        if (report)
            Error(nullptr, "Output file %s would replace the input file %s", output.c_str(), input.c_str());
        return false;
    }
    return true;
}

// Binding keywords_ builds the current context's keyword map if it is not built yet.
SourceReader::SourceReader() : fileName_(pooled("")), keywords_(keywordMap()) {}

SourceReader::~SourceReader() {
    if (file_)
        std::fclose(file_);
}

void SourceReader::setFileName(const std::string& name) { fileName_ = pooled(name); }

bool SourceReader::inflatePrivate(std::string_view deflated, std::string& text) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    // The dictionary must match the one that compressed the module. zlib asks for it through
    // Z_NEED_DICT, and inflating then goes on.
    std::string dictionary = BuildPresetDictionary();
    // The output grows as needed: a module may compress far better than any
    // fixed ratio.
    text.assign(deflated.size() * 12 + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = uInt(deflated.size());
    int result = Z_OK;
    // Each pass points zlib at the unused tail of text, and the size doubles once a pass has
    // filled it. For 100 deflated bytes, the output starts at 1264 and grows to 2528, 5056 and so
    // on.
    while (true) {
        if (stream.total_out >= text.size())
            text.resize(text.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(text.data() + stream.total_out);
        stream.avail_out = uInt(text.size() - stream.total_out);
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_NEED_DICT) {
            if (inflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                     uInt(dictionary.size())) != Z_OK)
                break;
            continue;
        }
        if (result == Z_STREAM_END)
            break;
        if (result == Z_BUF_ERROR && stream.avail_out != 0)
            break;  // input ended early
        // Z_BUF_ERROR with a full output buffer loops again so the next pass can double text; any
        // other error code stops the loop.
        if (result != Z_OK && result != Z_BUF_ERROR)
            break;
    }
    // text keeps only the bytes produced, whether or not inflating finished; only Z_STREAM_END
    // counts as success.
    text.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

// Returns false with no other effect for an embedded NUL, a directory or a failed fopen. An
// already open reader is an internal error.
bool SourceReader::tryOpen(const std::string& fileName, bool privateText) {
    if (open_)
        DORASM_INTERNAL_ERROR("File %s is already open", this->fileName().c_str());
    // The system would open the name only up to a NUL: another file.
    if (fileName.find('\0') != std::string::npos)
        return false;
    // A folder opens like an empty file on this system; it is no text.
    std::error_code error;
    if (std::filesystem::is_directory(fileName, error))
        return false;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return false;
    // The file is recorded at once, so OutputSparesInputs covers it even before any of it is read.
    inputFiles().push_back(fileName);
    physicalLine_ = 1;
    lineOffset_ = 0;
    bufferPosition_ = 0;
    fileName_ = pooled(fileName);
    open_ = true;
    // A private file is read whole and inflated into buffer_. file_ stays null, so refill returns
    // false once the buffer is used up. A failed inflate is an internal error rather than a false
    // return.
    if (privateText) {
        std::string deflated;
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            deflated.append(chunk, n);
        std::fclose(file);
        if (!inflatePrivate(deflated, buffer_))
            DORASM_INTERNAL_ERROR("Fault condition detected");
        fromBuffer_ = true;
    } else {
        // Read in large chunks (see refill): a character at a time through
        // the stream costs more than all the scanning.
        file_ = file;
        buffer_.clear();
        fromBuffer_ = true;
    }
    return true;
}

void SourceReader::open(const std::string& fileName, bool privateText) {
    if (!tryOpen(fileName, privateText))
        Fatal(nullptr, "Unable to open file %s", fileName.c_str());
}

std::unique_ptr<SourceReader> OpenSourceFile(const std::string& fileName, bool privateText) {
    auto reader = std::make_unique<SourceReader>();
    reader->open(fileName, privateText);
    return reader;
}

void SourceReader::openText(const std::string& name, std::string_view text, int firstLine) {
    if (open_)
        DORASM_INTERNAL_ERROR("File %s is already open", fileName().c_str());
    open_ = true;
    fromBuffer_ = true;
    buffer_.assign(text);
    bufferPosition_ = 0;
    physicalLine_ = 1;
    lineOffset_ = firstLine - 1;
    fileName_ = pooled(name);
}

// Replaces the whole buffer with the next 64 KiB of the file, so a view into buffer_ holds only
// until the next refill. At end of file the file is closed and file_ cleared, so later calls
// return false at once.
bool SourceReader::refill() {
    if (!file_)
        return false;
    constexpr size_t kChunk = 65536;
    buffer_.resize(kChunk);
    size_t n = std::fread(buffer_.data(), 1, kChunk, file_);
    buffer_.resize(n);
    bufferPosition_ = 0;
    if (n == 0) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

// A pushed-back character comes first. Otherwise bytes come from buffer_, refilled as needed, with
// every carriage return dropped, so "\r\n" reads as "\n". Every line feed returned, a pushed-back
// one too, advances physicalLine_.
int SourceReader::getChar() {
    int c;
    if (pushBack_ >= 0) {
        c = pushBack_;
        pushBack_ = -1;
    } else {
        do {
            if (bufferPosition_ < buffer_.size() || refill())
                c = (unsigned char)buffer_[bufferPosition_++];
            else
                c = EOF;
        } while (c == '\r');
    }
    if (c == '\n')
        ++physicalLine_;
    return c;
}

// There is one character of push-back. Ungetting a line feed takes back the count getChar added,
// so the count stays right when the line feed is read again. EOF is never stored, so the next read
// goes to the buffer again.
void SourceReader::ungetChar(int c) {
    if (c == EOF)
        return;
    if (c == '\n')
        --physicalLine_;
    pushBack_ = c;
}

// columns_ is filled only once some character's column differs from its index + 1. Until then the
// column of line_[i] is i + 1 and columns_ stays empty. This fills in the implied columns of all
// characters taken so far.
void SourceReader::listColumns() {
    columns_.resize(line_.size());
    for (size_t i = 0; i < columns_.size(); ++i)
        columns_[i] = int(i) + 1;
    columnsListed_ = true;
}

void SourceReader::put(char c, int column) {
    if (!columnsListed_ && size_t(column) != line_.size() + 1)
        listColumns();
    line_.push_back(c);
    if (columnsListed_)
        columns_.push_back(column);
}

// inBlockComment_ and pushBack_ are left alone here because they carry over from one line to the
// next.
void SourceReader::startLine() {
    line_.clear();
    columns_.clear();
    columnsListed_ = false;
    quoteReported_ = false;
    position_ = 0;
    continuations_ = 0;
}

// A line whose characters up to its line feed all lie in the input buffer
// and need no decision of the line reader: read in place.
bool SourceReader::readPlainLine() {
    // Each of these cases needs getChar, so the slow path takes them.
    if (inBlockComment_ || pushBack_ >= 0 || bufferPosition_ >= buffer_.size())
        return false;
    const char* const text = buffer_.data();
    const size_t start = bufferPosition_;
    const size_t end = buffer_.size();
    // The first stop must be the line feed, or "\r\n", inside the buffer. A slash, backslash,
    // quote, lone carriage return or a line running past the buffer's end goes the slow way.
    const size_t stop = findStop(text, start, end);
    // A carriage return just before the line feed is dropped, as the line
    // reader drops every one.
    const size_t lineFeed = stop + 1 < end && text[stop] == '\r' ? stop + 1 : stop;
    // The line reader also stops a line at the length limit.
    if (lineFeed >= end || text[lineFeed] != '\n' || stop - start >= kMaxLineLength)
        return false;
    startLine();
    // The line is counted as getChar would count its line feed.
    firstLine_ = physicalLine_;
    ++physicalLine_;
    bufferPosition_ = lineFeed + 1;
    // text_ points into buffer_ without a copy and holds until the next refill.
    text_ = std::string_view(text + start, stop - start);
    return true;
}

// Returns false only at end of input with nothing read; an empty line gives true with empty text_.
bool SourceReader::readLogicalLine() {
    if (readPlainLine())
        return true;
    const bool read = gatherLine();
    text_ = line_;
    return read;
}

bool SourceReader::gatherLine() {
    startLine();
    int column = 0;
    int c;
    // End of input inside the comment gives false. firstLine_ is set after the skip, so this
    // logical line's numbers start where the comment closes.
    if (inBlockComment_) {
        // A comment left open by an earlier line: skip to its end; the
        // comment counts as one blank.
        int previous = 0;
        while (true) {
            c = getChar();
            if (c == EOF)
                return false;
            ++column;
            if (c == '\n')
                column = 0;
            if (previous == '*' && c == '/')
                break;
            previous = c;
        }
        inBlockComment_ = false;
        firstLine_ = physicalLine_;
        put(' ', column);
    } else {
        firstLine_ = physicalLine_;
    }

    bool any = !line_.empty();
    bool inString = false;
    bool escaped = false;
    while (true) {
        // The bulk copy is valid only outside comments and strings and with nothing pushed back,
        // since those states need each character looked at.
        if (!inBlockComment_ && !inString && pushBack_ < 0)
            takeOrdinaryCharacters(column, any);
        if ((c = getChar()) == EOF)
            break;
        // A text without line feeds (a device, a corrupt file) would
        // otherwise be gathered into memory without end.
        if (line_.size() >= kMaxLineLength)
            Fatal(nullptr, "%s %d: Line longer than %zu characters", fileName().c_str(), lineOffset_ + firstLine_,
                  kMaxLineLength);
        any = true;
        ++column;
        // A line feed inside a comment ends the logical line but leaves inBlockComment_ set, so
        // the next call first skips the rest of the comment.
        if (inBlockComment_) {
            if (c == '\n')
                return true;  // the comment stays open for the next line
            if (c == '*') {
                int after = getChar();
                if (after == '/') {
                    ++column;
                    inBlockComment_ = false;
                    // The comment becomes one blank at the column of its closing '*'.
                    put(' ', column - 1);
                    continue;
                }
                ungetChar(after);
            }
            continue;
        }
        // Inside a string only the quote rules apply, so comments and continuations are text. A
        // backslash escapes the next character, so \" does not close the string.
        if (inString) {
            // The line feed was already counted, hence the - 1. A closing quote is supplied so
            // scanString sees a closed string, and quoteReported_ keeps it from reporting a second
            // time.
            if (c == '\n') {
                Error(nullptr, "%s %d: Missing close quote before end of line", fileName().c_str(),
                      lineOffset_ + physicalLine_ - 1);
                quoteReported_ = true;
                put('"', column);
                return true;
            }
            put(char(c), column);
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '/') {
            int after = getChar();
            if (after == '*') {
                ++column;
                inBlockComment_ = true;
                continue;
            }
            // A line comment is dropped through its line feed and ends the logical line; neither
            // slash is kept.
            if (after == '/') {
                while ((c = getChar()) != EOF && c != '\n') {
                }
                return true;
            }
            ungetChar(after);
        } else if (c == '\\') {
            int after = getChar();
            if (after == '\n') {
                put('\r', 0);  // invisible continuation marker
                column = 0;
                continue;
            }
            ungetChar(after);
        } else if (c == '"') {
            inString = true;
            escaped = false;
        } else if (c == '\n') {
            return true;
        }
        put(char(c), column);
    }
    // At end of input an open string is reported and closed the same way. No line feed was counted
    // here, so there is no - 1.
    if (inString) {
        Error(nullptr, "%s %d: Missing close quote before end of line", fileName().c_str(),
              lineOffset_ + physicalLine_);
        quoteReported_ = true;
        put('"', column);
    }
    // any is false only when end of input came before any character.
    return any;
}

void SourceReader::takeOrdinaryCharacters(int& column, bool& any) {
    // Characters that need no decision of the line reader are copied as a
    // run; the run stops short of the line-length limit so that the limit
    // is still met one character at a time.
    if (bufferPosition_ >= buffer_.size() && !refill())
        return;
    const char* text = buffer_.data();
    size_t end = buffer_.size();
    // room caps the run so that line_ reaches at most kMaxLineLength here. The next character then
    // meets the per-character check in gatherLine.
    size_t room = line_.size() < kMaxLineLength ? kMaxLineLength - line_.size() : 0;
    if (end - bufferPosition_ > room)
        end = bufferPosition_ + room;
    size_t start = bufferPosition_;
    size_t i = start;
    i = findStop(text, i, end);
    if (i == start)
        return;
    any = true;
    // column here is the column of the last character taken. The next character matches its index
    // exactly when column equals line_.size(), which is put's test with one added.
    if (!columnsListed_ && size_t(column) != line_.size())
        listColumns();
    line_.append(text + start, i - start);
    if (columnsListed_) {
        size_t at = columns_.size();
        columns_.resize(at + (i - start));
        int next = column;  // a local count: the reference could alias the columns
        for (int *out = columns_.data() + at, *stop = out + (i - start); out != stop; ++out)
            *out = ++next;
    }
    column += int(i - start);
    bufferPosition_ = i;
}

// Consumes blanks and counts the continuation markers among them, so a later message names the
// right physical line.
bool SourceReader::atEndOfLine() {
    while (position_ < text_.size() && isBlank((unsigned char)text_[position_])) {
        if (text_[position_] == '\r')
            ++continuations_;
        ++position_;
    }
    return position_ >= text_.size();
}

// The line named is the physical line the scanner is on: the logical line's first line plus the
// continuations passed.
void SourceReader::fatalHere(const char* format, const std::string& argument) {
    Fatal(nullptr, format, fileName().c_str(), lineOffset_ + firstLine_ + continuations_, argument.c_str());
}

t_token* SourceReader::makeToken(ScannedToken& scanned) {
    auto* token = new t_token(scanned.keyword, scanned.text, scanned.file, scanned.line, scanned.column,
                              scanned.afterBlank ? kTokenAfterBlank : 0);
    // valueType 0 is a keyword or operator token with no value. Every type not listed, here
    // Float16 and Float24, takes the float value.
    switch (scanned.valueType) {
    case 0: break;
    case type::String: token->setValue(new t_symString(std::move(scanned.contents))); break;
    case type::Identifier: token->setValue(new t_symIdent(scanned.text, type::Identifier)); break;
    case type::Integer: {
        auto* value = new t_symIdent(scanned.text, type::Integer);
        value->intValue = scanned.intValue;
        token->setValue(value);
        break;
    }
    default: {
        auto* value = new t_symIdent(scanned.text, scanned.valueType);
        value->floatValue = scanned.floatValue;
        token->setValue(value);
        // The warning is issued here, where a token exists for the message to point at.
        if (scanned.halfOutsideMode16)
            Warning(token, "16-bit mode not specified, treating as normal floating point number");
        break;
    }
    }
    return token;
}

// scratch_ is reused for every token, so its contents string keeps its storage.
t_token* SourceReader::nextToken() {
    ScannedToken& scanned = scratch_;
    return scanToken(scanned) ? makeToken(scanned) : nullptr;
}

namespace {
// Spellings are a few characters: compared in place rather than through memcmp.
bool sameText(const std::string* text, std::string_view spelling) {
    if (!text || text->size() != spelling.size())
        return false;
    for (size_t i = 0; i < spelling.size(); ++i)
        if ((*text)[i] != spelling[i])
            return false;
    return true;
}
}  // namespace

// Keeps the pooled text of one spelling besides the name for each keyword, because lookup ignores
// case and "MOV" can reach a keyword named "mov". A third spelling replaces the remembered second
// one.
const std::string* SourceReader::pooledSpelling(std::string_view spelling, const t_keyword* keyword) {
    if (!keyword)
        return pooled(spelling);
    if (sameText(keyword->namePointer(), spelling))
        return keyword->namePointer();
    if (sameText(keyword->otherSpelling(), spelling))
        return keyword->otherSpelling();
    const std::string* text = pooled(spelling);
    keyword->setOtherSpelling(text);
    return text;
}

namespace {
// What a character starts, as a table: the scanner asks for every token.
enum CharacterClass : uint8_t { kOther, kBlank, kQuote, kNameStart, kDigit };
// kOther covers operator characters and every byte no other class claims, including all bytes 128
// and above.
constexpr auto kClasses = [] {
    std::array<CharacterClass, 256> classes{};
    for (int c = 0; c < 256; ++c)
        classes[c] = c == ' ' || c == '\t' || c == '\r' ? kBlank
                     : c == '"'                         ? kQuote
                     : isIdentifierStart(c)             ? kNameStart
                     : isDigit(c)                       ? kDigit
                                                        : kOther;
    return classes;
}();
// The characters that continue a name.
constexpr auto kContinues = [] {
    std::array<bool, 256> continues{};
    for (int c = 0; c < 256; ++c)
        continues[c] = isIdentifierContinuation(c);
    return continues;
}();
}  // namespace

// The scanner proper, inline in its two callers: a line's tokens are
// scanned in one loop (scanRest) and one at a time (scanToken).
[[gnu::always_inline]] inline bool SourceReader::scanOne(ScannedToken& out) {
    const char* const text = text_.data();
    const size_t size = text_.size();
    size_t start = position_;
    bool afterBlank = false;
    while (start < size && kClasses[(unsigned char)text[start]] == kBlank) {
        if (text[start] == '\r')
            ++continuations_;
        afterBlank = true;
        ++start;
    }
    position_ = start;
    if (start >= size)
        return false;

    const KeywordMap& map = keywords_;
    const unsigned char c = (unsigned char)text[start];
    out.file = fileName_;
    out.line = lineOffset_ + firstLine_ + continuations_;
    out.column = columnAt(start);
    out.afterBlank = afterBlank;
    out.valueType = 0;
    out.halfOutsideMode16 = false;

    switch (kClasses[c]) {
    case kNameStart: {
        size_t i = start + 1;
        while (i < size && kContinues[(unsigned char)text[i]])
            ++i;
        position_ = i;
        const std::string_view spelling(text + start, i - start);
        // The spelling's bytes in one load where the line holds eight from
        // its start.
        uint64_t packed;
        // Reads eight bytes from the line even when the name is shorter, then masks to the name's
        // length: "mov" keeps its three low bytes under (1 << 24) - 1. An eight-byte name needs no
        // mask, where a shift by 64 would be undefined. Longer names, big-endian hosts and fewer
        // than eight bytes left use packedSpelling.
        if (std::endian::native == std::endian::little && size - start >= sizeof packed &&
            spelling.size() <= sizeof packed) {
            std::memcpy(&packed, text + start, sizeof packed);
            if (spelling.size() < sizeof packed)
                packed &= (uint64_t(1) << (8 * spelling.size())) - 1;
        } else {
            packed = KeywordMap::packedSpelling(spelling);
        }
        KeywordMap::SpellingNote* note;
        t_keyword* keyword = map.findWord(spelling, packed, note);
        takeSpelling(out, spelling, keyword, note);
        if (keyword) {
            out.keyword = keyword;
        } else {
            // Names that are no keyword all share the {ident} keyword and carry an identifier
            // value.
            out.keyword = map.identKeyword();
            out.valueType = type::Identifier;
        }
        return true;
    }
    case kDigit: scanNumber(out, start); return true;
    case kQuote: scanString(out, start); return true;
    default: break;
    }

    // Longest match: the spelling grows by one character while the next is a continuation and the
    // longer text is itself a keyword. So a three-character operator is reached only if its
    // two-character prefix is also a keyword.
    if (map.isOperatorStart(c)) {
        size_t end = start + 1;
        while (end < size && map.isOperatorContinuation((unsigned char)text[end]) &&
               map.find(std::string_view(text + start, end + 1 - start)))
            ++end;
        const std::string_view spelling(text + start, end - start);
        KeywordMap::SpellingNote* note = nullptr;
        t_keyword* keyword = end == start + 1 ? map.findCharacter(c, note) : map.find(spelling);
        // A start character whose spelling is no keyword is fatal, as is, below, a character of no
        // class that starts no operator.
        if (!keyword)
            fatalHere("%s %d: Illegal token '%s'", std::string(spelling));
        position_ = end;
        takeSpelling(out, spelling, keyword, note);
        out.keyword = keyword;
        return true;
    }

    Fatal(nullptr, "%s %d: Illegal character '%c'", fileName().c_str(), lineOffset_ + firstLine_ + continuations_,
          char(c));
}

bool SourceReader::scanToken(ScannedToken& out) { return scanOne(out); }

// Appends one token per scan and drops the slot left by the failed scan at line end. It also stops
// right after a half float outside 16-bit mode, leaving the rest of the line for later scans.
void SourceReader::scanRest(ScannedTokens& out) {
    while (true) {
        ScannedToken& token = out.append();
        if (!scanOne(token)) {
            out.pop_back();
            return;
        }
        if (token.halfOutsideMode16)
            return;
    }
}

// Escapes \0, \a, \n, \r and \t become control characters, and any other escaped character stands
// for itself, so \" gives ". A backslash at the line's end is kept as is. An unclosed string runs
// to the end of the logical line. The token text is the whole spelling, quotes included.
void SourceReader::scanString(ScannedToken& out, size_t start) {
    std::string& contents = out.contents;
    contents.clear();
    size_t i = start + 1;
    bool closed = false;
    while (i < text_.size()) {
        char ch = text_[i++];
        if (ch == '"') {
            closed = true;
            break;
        }
        if (ch == '\\' && i < text_.size()) {
            char escapedChar = text_[i++];
            switch (escapedChar) {
            case '0': contents.push_back('\0'); break;
            case 'a': contents.push_back('\a'); break;
            case 'n': contents.push_back('\n'); break;
            case 'r': contents.push_back('\r'); break;
            case 't': contents.push_back('\t'); break;
            default: contents.push_back(escapedChar); break;
            }
            continue;
        }
        contents.push_back(ch);
    }
    // A string the line reader already closed (after a trailing
    // backslash, say) is reported once.
    if (!closed && !quoteReported_)
        Error(nullptr, "%s %d: Missing close quote before end of line", fileName().c_str(),
              lineOffset_ + firstLine_ + continuations_);
    position_ = i;
    out.keyword = keywords_.stringKeyword();
    takeText(out, pooled(text_.substr(start, i - start)), out.keyword);
    out.valueType = type::String;
}

void SourceReader::scanNumber(ScannedToken& out, size_t start) {
    const std::string_view s = text_;
    size_t i = start;
    int radix = 10;
    size_t digitsStart = start;
    // 0x or 0X selects base 16, and 0b or 0B selects base 2; "0x" as the last two characters of
    // the line is fatal. Any other leading 0 selects 8, so "017" is read in base 8, and so is "0"
    // alone.
    if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X' || s[i + 1] == 'b' || s[i + 1] == 'B')) {
        radix = (s[i + 1] == 'x' || s[i + 1] == 'X') ? 16 : 2;
        if (i + 2 >= s.size())
            Fatal(nullptr, "%s %d: Illegal number format", fileName().c_str(),
                  lineOffset_ + firstLine_ + continuations_);
        i += 2;
        digitsStart = i;
    } else if (s[i] == '0') {
        radix = 8;
    }
    if (radix == 16) {
        while (i < s.size() && isHexDigit((unsigned char)s[i]))
            ++i;
    } else if (radix == 2) {
        while (i < s.size() && (s[i] == '0' || s[i] == '1'))
            ++i;
    } else {
        // Octal literals take 8 and 9 with their decimal values.
        while (i < s.size() && isDigit((unsigned char)s[i]))
            ++i;
    }
    size_t digitsEnd = i;
    bool isFloat = false;
    bool half = false;
    std::string_view fraction;
    std::string_view exponent;
    // Only base 8 and 10 numbers can be floats, so "0.5" is one (base 8, digits "0") and "0x1.5"
    // is not.
    if (radix == 8 || radix == 10) {
        if (i + 1 < s.size() && s[i] == '.' && isDigit((unsigned char)s[i + 1])) {
            isFloat = true;
            size_t fractionStart = ++i;
            while (i < s.size() && isDigit((unsigned char)s[i]))
                ++i;
            fraction = std::string_view(s).substr(fractionStart, i - fractionStart);
            // An 's' right after the fraction marks a half-precision float, as in "1.5s", and
            // rules out an exponent.
            if (i < s.size() && (s[i] == 's' || s[i] == 'S')) {
                half = true;
                ++i;
            }
        }
        // A number with no fraction can still take an exponent, so "2e3" and "1e+5" are floats.
        if (!half && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            isFloat = true;
            size_t marker = i;
            size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-'))
                ++j;
            bool signOrDigit = j > i + 1 || (j < s.size() && isDigit((unsigned char)s[j]));
            if (signOrDigit) {
                while (j < s.size() && isDigit((unsigned char)s[j]))
                    ++j;
                exponent = std::string_view(s).substr(marker + 1, j - marker - 1);
                i = j;
            }
            // Otherwise the marker is left for the next token.
        }
    }
    position_ = i;
    const std::string_view spelling = s.substr(start, i - start);
    NumberNote* note = nullptr;
    uint64_t packed = 0;
    // Integer spellings of up to eight characters are cached in numberNotes_, a table of
    // 2^kNumberNoteBits slots made on first use and indexed by the packed spelling. A hit returns
    // the earlier value and pooled text without parsing. Floats are never cached.
    if (!isFloat && spelling.size() <= sizeof packed) {
        if (!numberNotes_)
            numberNotes_ = std::make_unique<NumberNote[]>(size_t(1) << kNumberNoteBits);
        packed = KeywordMap::packedSpelling(spelling);
        note = &numberNotes_[KeywordMap::spellingSlot(packed, spelling.size(), kNumberNoteBits)];
        if (note->length == spelling.size() && note->spelling == packed) {
            out.keyword = keywords_.intKeyword();
            out.valueType = type::Integer;
            out.intValue = IntValue::fromInt64(note->value);
            out.text = note->text;
            out.view = std::string_view(note->characters, spelling.size());
            out.assemblerKind = keywords_.assemblerKind(out.keyword);
            return;
        }
    }
    const std::string* text = pooled(spelling);
    std::string_view digits = std::string_view(s).substr(digitsStart, digitsEnd - digitsStart);
    if (isFloat) {
        out.keyword = keywords_.floatKeyword();
        takeText(out, text, out.keyword);
        // Float16 needs both the 's' suffix and 16-bit mode. Otherwise the suffix gives a Float24
        // and sets the flag that makes makeToken warn and scanRest stop.
        out.valueType = half && settings().mode16 ? type::Float16 : type::Float24;
        out.halfOutsideMode16 = half && !settings().mode16;
        out.floatValue = FloatValue();
        out.floatValue.parse(digits, fraction, exponent);
    } else {
        out.keyword = keywords_.intKeyword();
        takeText(out, text, out.keyword);
        out.valueType = type::Integer;
        out.intValue = IntValue();
        out.intValue.parseDigits(digits, radix);
        // Only values without overflow are stored, so an overflowing spelling is parsed on every
        // occurrence. A later spelling that lands in the same slot replaces the earlier one.
        if (note && !out.intValue.overflow())
            *note = {packed, text, out.view.data(), out.intValue.value(), uint32_t(spelling.size())};
    }
}

}  // namespace dorasm
