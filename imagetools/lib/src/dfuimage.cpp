// Building an upgrade file: header, comments, the closing CRCs and suffix,
// and writing the file.  Where each input goes is in dfuplacement.cpp.
#include "imagetools/dfuimage.h"

#include <algorithm>

#include "imagetools/numbertext.h"
#include "platform/atomicfile.h"

namespace imagetools {

namespace {
// Words that close a file after its parts: the file CRC, then the suffix
// with its CRC.
constexpr std::size_t kClosingWords = 2 + kDfuSuffixWords;
}  // namespace

DFUImage::DFUImage(MessageLog& log, int type) : log_(log) {
    log_.add(1, "Creating new DFU image.\n");
    initHeader(type);
}

// Starts over with a header holding only the type (0 for anything outside 1..3), whose words
// become the whole image. This makes the header length known before any part is placed.
// formatLevel_ becomes 2, 1 or 0 for types 1, 2 and 3; later placements lower or raise it, and
// finishHeader acts on it.
void DFUImage::initHeader(int type) {
    words_.clear();
    header_ = DfuHeader();
    header_.type = (type >= 1 && type <= 3) ? Word(type) : Word(0);
    formatLevel_ = 3 - header_.type;
    fhaImage provisional;
    provisional.construct(header_);
    words_.append(provisional.words());
    header_.headerLength = static_cast<Word>(provisional.words().byteSize());
}

std::uint32_t DFUImage::regionEnd(DfuRegion region) const {
    return static_cast<std::uint32_t>(dfuRegionEnd(header_, region));
}

// Checks the length in decoded characters, not bytes. Each character keeps only its low byte,
// anything outside printable 32..126 becomes a space, and the comment is space-padded to its fixed
// length.
bool DFUImage::setComment(const std::string& text) {
    const std::vector<char32_t> characters = decodeText(text);
    if (characters.size() > kDfuCommentLength) {
        log(1, "File information too long (max 64 chars).\n");
        return false;
    }
    std::string comment(kDfuCommentLength, ' ');
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto byte = static_cast<unsigned char>(characters[i] & 0xFF);
        comment[i] = byte < 32 || byte > 126 ? ' ' : char(byte);
    }
    header_.comment = comment;
    log(1, messages::comment(text));
    state_ = 2;
    return true;
}

namespace {

// hexDigitValue is negative for a non-digit, and `value` is written even then.
bool isHex(char32_t c, unsigned& value) {
    const int v = hexDigitValue(c);
    value = unsigned(v);
    return v >= 0;
}

// Reads an escape's number from at most `width` characters after `from`:
// leading blanks, an optional sign, an optional 0x, then hex digits.
// Returns the characters used, 0 when no digit was found.
std::size_t readEscapeNumber(const std::vector<char32_t>& text, std::size_t from, std::size_t width,
                             std::uint32_t& value) {
    const std::size_t end = std::min(text.size(), from + width);
    std::size_t i = from;
    while (i < end && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned digit = 0;
    // The 0x prefix is skipped only when a hex digit follows it, so a bare "0x" reads as the digit
    // 0 with the 'x' left unused.
    if (i + 2 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && isHex(text[i + 2], digit))
        i += 2;
    std::uint32_t v = 0;
    std::size_t digits = 0;
    for (; i < end && isHex(text[i], digit); ++i, ++digits)
        v = (v << 4) | digit;
    if (digits == 0)
        return 0;
    // A minus sign gives the two's complement, so -1 becomes 0xFFFFFFFF.
    value = negative ? 0u - v : v;
    return i - from;
}

}  // namespace

bool DFUImage::setLongComment(const std::string& text) {
    if (header_.type < 2 || header_.longCommentSize != 0)
        return false;
    const std::vector<char32_t> characters = decodeText(text);
    WordVector units;
    auto appendCharacter = [&units](char32_t c) {
        if (c <= 0xFFFF) {
            units.append(static_cast<Word>(c));
        } else if (c <= 0x10FFFF) {
            // Past the 16-bit range: a UTF-16 surrogate pair, never a cut value.
            c -= 0x10000;
            // For example, U+1F600 leaves 0xF600 after the subtraction and gives 0xD83D, 0xDE00.
            units.append(static_cast<Word>(0xD800 + (c >> 10)));
            units.append(static_cast<Word>(0xDC00 + (c & 0x3FF)));
        } else {
            // No character has this number (an escape past U+10FFFF, or a
            // negative one): its low 16 bits stand, as they always have.
            units.append(static_cast<Word>(c));
        }
    };
    for (std::size_t i = 0; i < characters.size();) {
        if (characters[i] == '\\' && i + 1 < characters.size() &&
            (characters[i + 1] == 'u' || characters[i + 1] == 'U')) {
            const std::size_t width = characters[i + 1] == 'u' ? 4 : 8;
            std::uint32_t value = 0;
            const std::size_t used = readEscapeNumber(characters, i + 2, width, value);
            // An escape with no digits becomes one '?' and consumes only the backslash and letter;
            // whatever follows stays as text.
            if (used == 0) {
                units.append('?');
                i += 2;
            } else {
                appendCharacter(value);
                i += 2 + used;
            }
            continue;
        }
        appendCharacter(characters[i]);
        ++i;
    }
    placeWords(units, regionEnd(DfuRegion::LongComment), header_.longCommentSize);
    return true;
}

// insertWords clips the offset to the image size, and the part's byte size goes into `sizeField`.
// Reserving first also leaves room for the closing CRCs and suffix.
void DFUImage::placeWords(const WordVector& words, std::uint32_t offset, std::uint32_t& sizeField) {
    makeRoom(words.size());
    words_.insertWords(offset, words);
    sizeField = words.byteSize();
    state_ = 2;
}

// Places two parts back to back at one offset under a single size field, as for a stack's prog and
// const words.
void DFUImage::placeWords(const WordVector& first, const WordVector& second, std::uint32_t offset,
                          std::uint32_t& sizeField) {
    makeRoom(first.size() + second.size());
    const std::uint32_t at = std::min(offset, words_.size());
    words_.insertWords(at, first);
    words_.insertWords(at + first.size(), second);
    sizeField = first.byteSize() + second.byteSize();
    state_ = 2;
}

// Does the same as the two-part placeWords, but can build the result inside `first`'s buffer and
// then swap buffers. Afterwards `first` holds the old image words.
void DFUImage::placeTakenWords(WordVector&& first, const WordVector& second, std::uint32_t offset,
                               std::uint32_t& sizeField) {
    std::vector<Word>& image = words_.data();
    std::vector<Word>& part = first.data();
    // Taken over only when that moves fewer words than a copy and needs no
    // new memory: a fresh megabyte costs more than moving one that is there.
    if (part.size() < image.size() || part.capacity() < image.size() + part.size() + second.size() + kClosingWords) {
        placeWords(first, second, offset, sizeField);
        return;
    }
    const auto at = static_cast<std::ptrdiff_t>(std::min(offset, words_.size()));
    sizeField = first.byteSize() + second.byteSize();
    // The result is image prefix, first, second, then image suffix. The prefix goes in at the
    // front, then second and the suffix are appended.
    part.insert(part.begin(), image.begin(), image.begin() + at);
    part.insert(part.end(), second.data().begin(), second.data().end());
    part.insert(part.end(), image.begin() + at, image.end());
    image.swap(part);
    state_ = 2;
}

// Grows capacity by at least half, so repeated placements stay amortised linear. For example,
// capacity 1000 with 1200 needed reserves 1500.
void DFUImage::makeRoom(std::uint32_t more) {
    std::vector<Word>& words = words_.data();
    const std::size_t needed = words.size() + std::size_t(more) + kClosingWords;
    if (words.capacity() < needed)
        words.reserve(std::max(needed, words.capacity() + words.capacity() / 2));
}

// Makes the header final. Level 2 (a VX01 part was placed) forces the older id unless the type is
// 3. Level 0 (a file system was placed) turns the header into type 3.
bool DFUImage::finishHeader() {
    // The older id marks files that VX01 parts or applications need; a
    // type-3 header is only ever read with the newer one.
    if (formatLevel_ == 2 && header_.type != 3)
        header_.id = "ZYK-dfu1";
    if (formatLevel_ == 0) {
        if (header_.headerLength < kDfuHeaderBytes[3]) {
            // Zero words go in at the front, lengthening the image by the bytes the type-3 header
            // needs. The rebuilt header, written over the first words, then covers the old header
            // and the padding, and the parts keep their order behind it.
            const std::uint32_t extra = kDfuHeaderBytes[3] - header_.headerLength;
            WordVector zeros;
            zeros.appendZeros(extra / 2);
            words_.insertWords(0, zeros);
            header_.imageLength += extra;
        }
        header_.type = 3;
        header_.headerLength = kDfuHeaderBytes[3];
    }
    fhaImage rebuilt;
    rebuilt.construct(header_);
    // Fails when the rebuilt header's length differs from the length the parts were placed behind,
    // since writing it would cut into a part or leave old header words.
    if (rebuilt.words().byteSize() != header_.headerLength || rebuilt.words().size() != header_.headerLength / 2u)
        return false;
    words_.overwrite(0, rebuilt.words());
    return true;
}

// Returns 0xFFFF for the suffix's device version when no stack was placed or stacks differ in
// build. Builds below 10000 put one decimal digit per nibble, so 1234 gives 0x1234; larger builds
// are used as they are.
Word DFUImage::deviceVersion() const {
    if (stackRecords_.empty())
        return 0xFFFF;
    const Word b = stackRecords_.front().buildNumber;
    for (const StackRecord& r : stackRecords_)
        if (r.buildNumber != b)
            return 0xFFFF;
    if (b >= 10000)
        return b;
    return static_cast<Word>(((b / 1000) << 12) | (((b / 100) % 10) << 8) | (((b / 10) % 10) << 4) | (b % 10));
}

// The image must end exactly where the parts end. imageLength counts the words so far plus 4
// bytes, the size of the two-word CRC that appendCrc adds for a nonzero type.
bool DFUImage::addSuffix(Word vendorId, Word productId) {
    if (words_.size() != partsEnd()) {
        log(1, messages::internalError("3"));
        return false;
    }
    header_.imageLength = 2 * words_.size() + 4;
    if (!finishHeader()) {
        log(1, messages::internalError("2"));
        return false;
    }
    if (header_.type != 0)
        appendCrc();
    // Appends device version, product id and vendor id, then three fixed words. The CRC that
    // follows covers the whole image including these.
    for (Word w : {deviceVersion(), productId, vendorId, Word(0x0100), Word(0x4655), Word(0x1044)})
        words_.append(w);
    appendCrc();
    // State 1 marks a finished file; each placement sets it back to 2, and only state 1 can be
    // written.
    state_ = 1;
    return true;
}

// Writes each word low byte first and commits the output only when the write succeeded.
bool DFUImage::writeFile(const std::filesystem::path& file) {
    if (state_ != 1) {
        log(1, "Cannot write file until suffix is added.\n");
        return false;
    }
    platform::AtomicFile out(file);
    if (!out.open()) {
        log(1, messages::cannotOpen(file.string()));
        return false;
    }
    std::string bytes;
    bytes.reserve(words_.byteSize());
    for (Word w : words_.data()) {
        bytes += char(w & 0xFF);
        bytes += char(w >> 8);
    }
    const bool ok = out.write(bytes) && out.commit();
    log(1, messages::output("DFU file", ok));
    return ok;
}

// process and sign feed the whole word image and append the result to it, which is how appendCrc
// checksums and extends the image.
void DFUImage::process(BlockProcess& processor) { processor.feed(words_); }

bool DFUImage::sign(BlockProcess& processor) { return appendResult(processor, words_); }

}  // namespace imagetools
