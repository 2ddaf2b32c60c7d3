// The header of an upgrade file: its word form and the region offsets that
// follow from its size fields.
#include "imagetools/dfuimage.h"
#include "imagetools/trapsets.h"

namespace imagetools {

namespace {

// Word offsets follow from field widths. For example, a stack entry is 10 words (two 4-word masks
// and a 32-bit size), so (212 − 52) / 10 leaves room for 16 entries before the application table.
constexpr std::uint32_t kCommentWord = 8;
constexpr std::uint32_t kVx01SizesWord = 40;
constexpr std::uint32_t kLongCommentWord = 50;
constexpr std::uint32_t kStackTableWord = 52;
constexpr std::uint32_t kApplicationTableWord = 212;
constexpr std::uint32_t kPsTableWord = 324;
constexpr std::uint32_t kFileSystemTableWord = 484;

// Cuts or space-pads the text to `characters`, then packs two characters per word with the first
// in the low byte; "ab" with 4 gives 0x6261, 0x2020.
void appendText(WordVector& words, const std::string& text, std::size_t characters) {
    std::string padded = text.substr(0, characters);
    padded.resize(characters, ' ');
    for (std::size_t i = 0; i < characters; i += 2)
        words.append(static_cast<Word>(static_cast<unsigned char>(padded[i]) |
                                       (static_cast<unsigned char>(padded[i + 1]) << 8)));
}

// Reads characters/2 words from `at`. Padding spaces stay in the result, and words past the end
// come back as zero characters.
std::string readText(const WordVector& words, std::uint32_t at, std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters / 2; ++i) {
        const Word w = words.word(at + std::uint32_t(i));
        text += char(w & 0xFF);
        text += char(w >> 8);
    }
    return text;
}

// A 32-bit value is stored low word first, so 0x00012345 becomes 0x2345, 0x0001.
void append32(WordVector& words, std::uint32_t value) {
    words.append(static_cast<Word>(value));
    words.append(static_cast<Word>(value >> 16));
}

std::uint32_t read32(const WordVector& words, std::uint32_t at) {
    return std::uint32_t(words.word(at)) | (std::uint32_t(words.word(at + 1)) << 16);
}

// A trap-set mask takes four words; the stack entries read their two masks 4 words apart.
void appendMask(WordVector& words, std::uint64_t mask) { appendTrapSets(words, TrapSetMask{mask}); }

std::uint64_t readMask(const WordVector& words, std::uint32_t at) { return readTrapSets(words, at).bits; }

}  // namespace

// Returns the word offset where `region` ends, which is also where the next region's data starts:
// the header length, then each region's byte size halved, in file order. For example, a 1000-byte
// header and a 300-byte VX01 stack give a Vx01Stack end of 650. Asking for FileSystemTable sums
// every region.
std::uint64_t dfuRegionEnd(const DfuHeader& h, DfuRegion region) {
    std::uint64_t end = h.headerLength / 2;
    auto add = [&end](std::uint32_t bytes) { end += bytes / 2; };
    add(h.vx01StackSize);
    if (region == DfuRegion::Vx01Stack)
        return end;
    add(h.vx01ApplicationSize);
    if (region == DfuRegion::Vx01Application)
        return end;
    add(h.vx01PsSizes[0]);
    if (region == DfuRegion::Vx01Ps)
        return end;
    add(h.vx01PsSizes[1]);
    if (region == DfuRegion::Vx01StackPs)
        return end;
    add(h.vx01PsSizes[2]);
    if (region == DfuRegion::Vx01ApplicationPs)
        return end;
    add(h.longCommentSize);
    if (region == DfuRegion::LongComment)
        return end;
    for (const DfuStackEntry& e : h.stacks)
        add(e.size);
    if (region == DfuRegion::StackTable)
        return end;
    for (const DfuApplicationEntry& e : h.applications)
        add(e.size);
    if (region == DfuRegion::ApplicationTable)
        return end;
    for (const DfuPsEntry& e : h.psUpdates)
        for (std::uint32_t size : e.sizes)
            add(size);
    if (region == DfuRegion::PsTable)
        return end;
    for (const DfuFileSystemEntry& e : h.fileSystems)
        add(e.size);
    return end;
}

// Serialises the header in file order, and an unknown type leaves the image empty. Type 1 stops
// after the VX01 sizes; type 2 adds the long comment size and the stack, application and PS
// tables; type 3 also adds the file-system table.
void fhaImage::construct(const DfuHeader& h) {
    words_.clear();
    if (h.type < 1 || h.type > 3)
        return;
    appendText(words_, h.id, 8);
    words_.append(h.type);
    append32(words_, h.imageLength);
    words_.append(h.headerLength);
    appendText(words_, h.comment, kDfuCommentLength);
    append32(words_, h.vx01StackSize);
    append32(words_, h.vx01ApplicationSize);
    for (std::uint32_t size : h.vx01PsSizes)
        append32(words_, size);
    if (h.type >= 2) {
        append32(words_, h.longCommentSize);
        for (const DfuStackEntry& e : h.stacks) {
            appendMask(words_, e.variant);
            appendMask(words_, e.flashGeometry);
            append32(words_, e.size);
        }
        for (const DfuApplicationEntry& e : h.applications) {
            words_.append(e.vmVersion);
            appendMask(words_, e.trapSets);
            append32(words_, e.size);
        }
        for (const DfuPsEntry& e : h.psUpdates) {
            appendMask(words_, e.variant);
            for (std::uint32_t size : e.sizes)
                append32(words_, size);
        }
    }
    if (h.type >= 3) {
        for (const DfuFileSystemEntry& e : h.fileSystems) {
            words_.append(e.fileSystemVersion);
            words_.append(static_cast<Word>(e.applicationVersion));
            appendMask(words_, e.trapSets);
            append32(words_, e.size);
        }
    }
    // Word 7 holds the header's own byte size, so it is written last, once every field is in.
    if (words_.size() >= 8)
        words_.setWord(7, static_cast<Word>(words_.byteSize()));
}

// An empty image counts as valid. Otherwise word 7 must equal the byte size, and id, type and size
// must fit together: type 1 only with "ZYK-dfu1", type 3 only with "ZYK-dfu2", type 2 with either.
bool fhaImage::validate() const {
    if (words_.empty())
        return true;
    if (words_.size() < 8 || words_.word(7) != words_.byteSize())
        return false;
    const std::string id = readText(words_, 0, 8);
    if (id != "ZYK-dfu1" && id != "ZYK-dfu2")
        return false;
    const Word type = words_.word(4);
    const std::uint32_t bytes = words_.byteSize();
    return (type == 1 && id == "ZYK-dfu1" && bytes == kDfuHeaderBytes[1]) ||
           (type == 2 && bytes == kDfuHeaderBytes[2]) || (type == 3 && id == "ZYK-dfu2" && bytes == kDfuHeaderBytes[3]);
}

// Reads only the tables the image is long enough to hold, and anything shorter than the type-1
// size fails. Fields past the available size keep their DfuHeader() defaults; the type word is
// stored but not checked here.
bool fhaImage::parse(DfuHeader& h) const {
    if (words_.byteSize() < kDfuHeaderBytes[1])
        return false;
    h = DfuHeader();
    h.id = readText(words_, 0, 8);
    h.type = words_.word(4);
    h.imageLength = read32(words_, 5);
    h.headerLength = words_.word(7);
    h.comment = readText(words_, kCommentWord, kDfuCommentLength);
    h.vx01StackSize = read32(words_, kVx01SizesWord);
    h.vx01ApplicationSize = read32(words_, kVx01SizesWord + 2);
    for (std::uint32_t k = 0; k < 3; ++k)
        h.vx01PsSizes[k] = read32(words_, kVx01SizesWord + 4 + 2 * k);
    if (words_.byteSize() >= kDfuHeaderBytes[2]) {
        h.longCommentSize = read32(words_, kLongCommentWord);
        for (std::uint32_t i = 0; i < kDfuTableEntries; ++i) {
            const std::uint32_t s = kStackTableWord + 10 * i;
            h.stacks[i] = {readMask(words_, s), readMask(words_, s + 4), read32(words_, s + 8)};
            const std::uint32_t a = kApplicationTableWord + 7 * i;
            h.applications[i] = {words_.word(a), readMask(words_, a + 1), read32(words_, a + 5)};
            const std::uint32_t p = kPsTableWord + 10 * i;
            h.psUpdates[i].variant = readMask(words_, p);
            for (std::uint32_t k = 0; k < 3; ++k)
                h.psUpdates[i].sizes[k] = read32(words_, p + 4 + 2 * k);
        }
    }
    if (words_.byteSize() >= kDfuHeaderBytes[3]) {
        for (std::uint32_t i = 0; i < kDfuTableEntries; ++i) {
            const std::uint32_t f = kFileSystemTableWord + 8 * i;
            // In the words, a file-system entry puts both versions first, then the mask, with the
            // size last at word 6.
            h.fileSystems[i] = {read32(words_, f + 6), words_.word(f), words_.word(f + 1), readMask(words_, f + 2)};
        }
    }
    return true;
}

}  // namespace imagetools
