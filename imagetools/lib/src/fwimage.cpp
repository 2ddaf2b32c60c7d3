/*
 * Turns a prog file and a const file into a firmware image that can be checksummed, signed and
 * written back. readFiles resets state, loads both files, lets layOut place the prog and const
 * areas in device addresses from a clue in the const slot table, and calls finalise to fill
 * headers, the length block, the checksum and, for signable images, the CRC. process feeds those
 * areas to any BlockProcess, and sign stores the result in a place chosen by its size. fromWords
 * splits a packed image back into its two parts, and WriteFirmwarePair replaces both files through
 * temporary names. SignedFileSystemImage puts an id and a header holding a CRC and a 64-word
 * signature in front of a file system image.
 */
#include "imagetools/fwimage.h"

#include <random>
#include <system_error>

#include <algorithm>
#include <string>
#include <utility>
#include <cstdio>

#include "imagetools/trapsets.h"

namespace imagetools {

namespace {

constexpr std::uint32_t kProgOffset = 0x10000;  // prog addresses = .vpv addresses + this
constexpr std::int64_t kProgStartDefault = 0x18000;
constexpr std::int64_t kConstStartDefault = 0x4000;

// Output longer than 95 characters is cut off.
std::string format(const char* pattern, std::uint32_t a, std::uint32_t b, std::uint32_t c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, unsigned(a), unsigned(b), unsigned(c));
    return text;
}

// A negative length becomes 0, and anything past 32 bits becomes 0xFFFFFFFF.
std::uint32_t clampLength(std::int64_t value) {
    return value < 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(value, 0xFFFFFFFFll));
}

bool startsWithId(const WordVector& words, const Word (&id)[4]) {
    return words.size() >= 4 && words.word(0) == id[0] && words.word(1) == id[1] && words.word(2) == id[2] &&
           words.word(3) == id[3];
}

}  // namespace

// signable_ holds only when argument is 0. It switches on the id header, the signature space and
// the CRC.
FWImage::FWImage(MessageLog& log, int argument) : log_(log), signable_(argument == 0) {}

Word FWImage::slotWord(Word slot) {
    if (constImage_.size() == 0)
        return 0;
    return constImage_.word(constImage_.entryValue(slot));
}

// A zero pointer means the slot is absent, and the mask is then 0.
std::uint64_t FWImage::slotMask(Word slot) {
    const Word at = constImage_.entryValue(slot);
    if (at == 0)
        return 0;
    return readTrapSets(constImage_.words(), at).bits;
}

std::uint64_t FWImage::variant() { return slotMask(kVariantSlot); }
std::uint64_t FWImage::flashGeometry() { return slotMask(kFlashGeometrySlot); }

// A missing or empty mask becomes 1, bit 0 alone.
std::uint64_t FWImage::trapSets() {
    const std::uint64_t mask = slotMask(kTrapSetsSlot);
    return mask != 0 ? mask : 1;
}

bool FWImage::readFiles(const std::filesystem::path& progFile, const std::filesystem::path& constFile) {
    // Resetting first means a failed read leaves no part of an earlier image behind.
    progImage_ = WordImageFile();
    constImage_ = SlotTableImage();
    constArea_ = {0x4000, 0};
    constArea2_ = {0, 0};
    progArea_ = {0x18000, 0};
    log("Reading Files.\n");

    WordImageFile prog;
    const std::int32_t progFirst = prog.read(progFile, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound);
    // A negative first address counts as 0. Prog addresses sit kProgOffset higher than in the
    // file, so a file starting at 0x8000 gives progBase_ 0x18000.
    progBase_ = static_cast<std::uint32_t>(std::max<std::int32_t>(progFirst, 0)) + kProgOffset;
    if (prog.size() == 0) {
        log(progFile.string() + " contains no useful data.\n");
        return false;
    }
    WordImageFile data;
    const std::int32_t constFirst = data.read(constFile, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound);
    constBase_ = static_cast<std::uint32_t>(std::max<std::int32_t>(constFirst, 0));
    if (data.size() == 0) {
        log(constFile.string() + " contains no useful data.\n");
        return false;
    }
    progImage_ = std::move(prog);
    constImage_ = SlotTableImage(data);
    if (!layOut(progFile.string()))
        return false;
    finalise();
    return true;
}

// Without a clue slot, const runs from the table base to the end of the const data and prog covers
// the whole prog file. In that case a signable build must start prog at 0x18000.
bool FWImage::layOut(const std::string& name) {
    const std::int64_t C = constImage_.size();
    const std::int64_t P = progImage_.size();
    const std::int64_t cb = constBase_;

    if (!constImage_.hasEntry(kLayoutClueSlot)) {
        if (signable_ && progBase_ != kProgStartDefault) {
            log(name + " is not a stack file.\n");
            return false;
        }
        const std::int64_t constStart = std::int64_t(constImage_.tableBase()) + cb;
        constArea_ = {static_cast<std::uint32_t>(constStart), clampLength(C + cb - constStart)};
        progArea_ = {progBase_, clampLength(P)};
        return true;
    }

    // The clue is a plain number, not a pointer, so it is taken as stored.
    const Word clue = constImage_.word(constImage_.findEntry(kLayoutClueSlot));
    log(format("flash geometry clue = %d\n", clue, 0));
    if (clue > 7) {
        log(name + " flash layout clues unrecognised.\n");
        return false;
    }
    // Clues 3 and 7 are accepted only for signable builds; every other clue requires a build that
    // is not signable.
    const bool loaderOrRom = clue == 3 || clue == 7;
    if (loaderOrRom && !signable_) {
        log(name + " is not a loader or a rom.\n");
        return false;
    }
    if (!loaderOrRom && signable_) {
        log(name + " is not signable.\n");
        return false;
    }

    // The const data end: the first prog address, moved down over the gaps
    // that end right before it.
    auto dataEnd = [this](std::int64_t progStart) {
        std::int64_t a = progStart - 1;
        for (const GapRecord& g : constImage_.gaps())
            if (std::int64_t(g.last) == a)
                a = std::int64_t(g.first) - 1;
        return a + 1;
    };

    std::int64_t constStart = 0, constLength = 0, progStart = 0, progLength = 0, limit = 0;
    std::int64_t const2Start = 0, const2Length = 0;
    // Clues 0 and 1 put const at 0 and prog at 0x10000. Clues 2, 3 and 7 start const at 0x4000,
    // with prog at 0x18000 for clue 3 and at 0x10000 otherwise. Clues 4 to 6 start prog inside the
    // const range, at 0x8000, 0x4000 or 0x6000, so const ends where dataEnd says.
    switch (clue) {
    case 0:
    case 1:
        constStart = 0;
        constLength = C;
        progStart = 0x10000;
        progLength = P;
        limit = clue == 0 ? 8192 : 0x4000;
        break;
    case 2:
    case 3:
    case 7:
        constStart = kConstStartDefault;
        constLength = C + cb - kConstStartDefault;
        progStart = clue == 3 ? kProgStartDefault : 0x10000;
        progLength = P;
        limit = clue == 7 ? 0 : 0x4000;
        break;
    case 4:
        progStart = 0x8000;
        progLength = C + cb - 0x8000;
        constLength = dataEnd(progStart);
        break;
    case 5:
        progStart = 0x4000;
        progLength = P > 0 ? P + 0xC000 : C + 0x4000 - cb;
        constLength = dataEnd(progStart);
        break;
    case 6:
        progStart = 0x6000;
        progLength = P + C + cb - 0x6000;
        constLength = dataEnd(progStart);
        // Layout 6 keeps at most 8192 words in the first const area and moves the rest into a
        // second area at 0x4000.
        if (constLength > 8192) {
            const2Start = 0x4000;
            const2Length = constLength - 0x4000;
            constLength = 8192;
        }
        break;
    default: break;
    }
    // Going over the limit only logs a warning; the layout is still used.
    if (limit != 0 && constLength > limit)
        log("const too long, continuing.\n");
    constArea_ = {static_cast<std::uint32_t>(constStart), clampLength(constLength)};
    constArea2_ = {static_cast<std::uint32_t>(const2Start), clampLength(const2Length)};
    progArea_ = {static_cast<std::uint32_t>(progStart), clampLength(progLength)};
    return true;
}

// Sets at to the slot's pointer and returns true only when all four block words, at to at+3, lie
// in the image.
bool FWImage::lengthBlock(std::uint32_t& at) {
    if (!constImage_.hasEntry(kLengthBlockSlot))
        return false;
    at = constImage_.entryValue(kLengthBlockSlot);
    // A slot pointing past the image has no block: reading it as zeros would
    // reserve the signature space again every time the stack is read.
    return std::uint64_t(at) + 3 < constImage_.size();
}

// Stores the prog length as a long (high word first), then the const length less the reserved
// signature words (0 if it is shorter), then a zero word that sign later fills with the checksum.
// Word at+2 thus also gives the index where a signature belongs.
void FWImage::writeLengthBlock(std::uint32_t at) {
    WordVector& c = constImage_.words();
    const std::uint32_t reserved = signable_ ? kSignatureWords : 0;
    const std::uint32_t constLength = constArea_.length + constArea2_.length;
    c.setWord(at, static_cast<Word>(progArea_.length >> 16));
    c.setWord(at + 1, static_cast<Word>(progArea_.length));
    c.setWord(at + 2, static_cast<Word>(constLength >= reserved ? constLength - reserved : 0));
    c.setWord(at + 3, 0);
}

// For signable builds this writes the id into prog words 0 to 3 and the byte length into words 6
// (low) and 7 (high), and zeroes the CRC words 4 and 5. If word at+2 is still 0, the length block
// is written now, after reserving signature space. The order matters: word 8 takes the const byte
// size after that padding, and the checksum goes into the const image before the CRC that covers
// it.
void FWImage::finalise() {
    WordVector& prog = progImage_.words();
    if (signable_) {
        for (std::uint32_t i = 0; i < 4; ++i)
            prog.setWord(i, kId[i]);
        // The first 20 bytes (10 words) are left out, so a prog of 1000 words stores 1980.
        // fromWords adds the 20 back.
        const std::uint32_t length = prog.byteSize() - 20;
        prog.setWord(4, 0);
        prog.setWord(5, 0);
        prog.setWord(6, static_cast<Word>(length));
        prog.setWord(7, static_cast<Word>(length >> 16));
        prog.setWord(9, 1);
    }
    if (std::uint32_t at = 0; lengthBlock(at)) {
        if (constImage_.word(at + 2) == 0) {
            if (signable_) {
                // The signature space belongs to the last const area.
                constImage_.words().appendZeros(kSignatureWords);
                (constArea2_.start != 0 ? constArea2_ : constArea_).length += kSignatureWords;
            }
            writeLengthBlock(at);
        }
    }
    if (signable_)
        prog.setWord(8, static_cast<Word>(constImage_.words().byteSize()));
    applyChecksum();
    if (signable_)
        appendCrc();
}

// The xor result is one word, so sign puts it into word 3 of the length block.
void FWImage::applyChecksum() {
    xorgen checksum;
    process(checksum);
    sign(checksum);
}

// Indices are clamped to the const file, so a range outside it feeds nothing.
void FWImage::feedConst(BlockProcess& processor, std::int64_t from, std::int64_t to) {
    const std::int64_t C = constImage_.size();
    from = std::clamp<std::int64_t>(from, 0, C);
    to = std::clamp<std::int64_t>(to, from, C);
    log(format("Const from %x to %x\n", std::uint32_t(from), std::uint32_t(to)));
    const Word* w = constImage_.words().data().data();
    processor.feed(w + from, w + to);
}

// Feeds the prog range in device addresses. The part below 0x10000 comes from the const file, as
// layouts 4 to 6 place prog there, and the rest from the prog file. The const areas follow,
// without the signature space unless a CRC (block size 2) is being made. For the checksum (block
// size 1), the length block is rewritten first and the first magicOffset words are skipped.
void FWImage::process(BlockProcess& processor) {
    const std::size_t n = processor.blockSize();
    log(n == 2 ? "CRC\n" : n == 64 ? "signature\n" : n == 1 ? "Checksum\n" : "");
    log(format("prog area: %06x-%06x (%06x)\n", progArea_.start, progArea_.start + progArea_.length, progArea_.length));
    log(format("const area: %04x-%04x (%04x)\n", constArea_.start, constArea_.start + constArea_.length,
               constArea_.length));
    log(format("const area2: %04x-%04x (%04x)\n", constArea2_.start, constArea2_.start + constArea2_.length,
               constArea2_.length));

    const std::int64_t cb = constBase_;
    // A signable prog's first 6 words (id and CRC) are never fed.
    std::int64_t e = std::int64_t(progArea_.start) + (signable_ ? 6 : 0);
    const std::int64_t d = std::int64_t(progArea_.start) + progArea_.length;
    if (e < 0x10000) {
        feedConst(processor, e - cb, std::min<std::int64_t>(d, 0x10000) - cb);
        e = 0x10000;
    }
    const std::int64_t P = progImage_.size();
    const std::int64_t from = std::clamp<std::int64_t>(e - progBase_, 0, P);
    const std::int64_t to = std::clamp<std::int64_t>(d - progBase_, from, P);
    log(format("Prog from %x to %x\n", std::uint32_t(from), std::uint32_t(to)));
    const Word* w = progImage_.words().data().data();
    processor.feed(w + from, w + to);

    Area first = constArea_;
    Area second = constArea2_;
    if (signable_ && n != 2) {
        Area& last = second.start != 0 ? second : first;
        last.length -= std::min(last.length, kSignatureWords);
    }
    if (n == 1) {
        if (std::uint32_t at = 0; lengthBlock(at))
            writeLengthBlock(at);
        const std::uint32_t skip = std::min<std::uint32_t>(constImage_.magicOffset(), first.length);
        first.start += skip;
        first.length -= skip;
    }
    feedConst(processor, std::int64_t(first.start) - cb, std::int64_t(first.start) - cb + first.length);
    if (second.start != 0)
        feedConst(processor, std::int64_t(second.start) - cb, std::int64_t(second.start) - cb + second.length);
}

// Chooses where to store by result size. 0 is an error, 1 is the checksum for length-block word 3,
// and 2 is the CRC for prog words 4 and 5. A signature goes into the reserved space at the index
// in length-block word 2, or is appended when that space is unavailable.
bool FWImage::sign(BlockProcess& processor) {
    WordVector result;
    const bool ok = processor.finish(result);
    WordVector& c = constImage_.words();
    std::uint32_t at = 0;
    const bool haveLengthBlock = lengthBlock(at);
    switch (result.size()) {
    case 0:
        log("Zero length Signature.\n");
        log("Possibly corrupt keyfile.  Aborting.\n");
        return false;
    case 1:
        if (haveLengthBlock)
            c.setWord(at + 3, result.word(0));
        return ok;
    case 2:
        if (signable_) {
            progImage_.words().setWord(4, result.word(0));
            progImage_.words().setWord(5, result.word(1));
        }
        return ok;
    case kSignatureWords:
        if (ok && signable_ && haveLengthBlock) {
            c.overwrite(c.word(at + 2), result);
            return ok;
        }
        [[fallthrough]];
    default:
        if (ok && signable_)
            c.append(result);
        return ok;
    }
}

// Checks the id, then the CRC of words 6 onward against words 4 and 5, and finally that the
// lengths in words 6 to 8 cover every word. A byte length of 1980 gives P = (1980 + 20) / 2 = 1000
// prog words.
bool FWImage::fromWords(const WordVector& words) {
    log("Reading image.\n");
    if (words.size() < 10) {
        log("Potential FW image contains no data.\n");
        return false;
    }
    if (!startsWithId(words, kId)) {
        log("Bad id string.\n");
        return false;
    }
    crcgen crc;
    const Word* w = words.data().data();
    crc.feed(w + 6, w + words.size());
    WordVector result;
    crc.finish(result);
    if (result.word(0) != words.word(4) || result.word(1) != words.word(5)) {
        log("Bad crc.\n");
        return false;
    }
    const std::uint64_t P = (std::uint64_t(words.word(6)) + 65536ull * words.word(7) + 20) / 2;
    const std::uint64_t C = words.word(8) / 2;
    if (P + C != words.size()) {
        log("Mismatched lengths.");
        return false;
    }
    const auto split = static_cast<std::uint32_t>(P);
    progImage_ = WordImageFile(w, w + split);
    constImage_ = SlotTableImage(WordImageFile(w + split, w + words.size()));
    // A packed image always uses the default bases and a single const area.
    progBase_ = 0x18000;
    constBase_ = 0x4000;
    progArea_ = {0x18000, split};
    constArea_ = {0x4000, static_cast<std::uint32_t>(C)};
    constArea2_ = {0, 0};
    return true;
}

bool FWImage::writeFiles(const std::filesystem::path& progFile, const std::filesystem::path& constFile,
                         std::string* error) const {
    if (!progImage_.writeFile(progFile, static_cast<std::int32_t>(progBase_ - kProgOffset), 6, error))
        return false;
    return constImage_.writeFile(constFile, static_cast<std::int32_t>(constBase_), 4, error);
}

WordVector FWImage::words() const {
    WordVector all;
    all.data().reserve(progImage_.size() + constImage_.size());
    all.append(progImage_.words());
    // Prog comes first, then const, the order fromWords expects.
    all.append(constImage_.words());
    return all;
}

// --- SignedFileSystemImage ---------------------------------------------------

bool SignedFileSystemImage::hasId() const { return size() > kHeaderWords && startsWithId(words_, kId); }

// Prepends the id and zeros up to kHeaderWords, shifts each gap record by the same amount so it
// still marks the same words, then appends the CRC.
void SignedFileSystemImage::wrap() {
    WordVector front(kId, kId + 4);
    front.appendZeros(kHeaderWords - 4);
    words_.insertWords(0, front);
    for (GapRecord& g : gaps_) {
        g.first += kHeaderWords;
        g.last += kHeaderWords;
    }
    appendCrc();
}

// The file system is the image with the header stripped off.
FileSystemImage SignedFileSystemImage::fileSystem() const {
    if (size() <= kHeaderWords)
        return FileSystemImage();
    return FileSystemImage(WordImageFile(words_.slice(kHeaderWords, size())));
}

void SignedFileSystemImage::process(BlockProcess& processor) {
    const Word* w = words_.data().data();
    // For the CRC, two zero words stand in for the CRC field and the header is skipped. Other
    // processors get the words from kCrcIndex up to the last but one.
    if (processor.blockSize() == 2) {
        processor.feed(0);
        processor.feed(0);
        if (size() > kHeaderWords)
            processor.feed(w + kHeaderWords, w + size());
        return;
    }
    if (size() > kCrcIndex + 1)
        processor.feed(w + kCrcIndex, w + size() - 1);
}

bool SignedFileSystemImage::sign(BlockProcess& processor) {
    if (size() < kHeaderWords)
        return false;
    if (processor.blockSize() == 2) {
        WordVector completed;
        processor.finish(completed);
        // Bytes fed: the two zero words standing for the CRC, then words 70 on.
        WordVector rewound;
        processor.finishRewound(2 * size() - 2 * kHeaderWords + 4, rewound);
        words_.setWord(kCrcIndex, rewound.word(0));
        words_.setWord(kCrcIndex + 1, rewound.word(1));
        return true;
    }
    // The 64-word signature is written into the header at kSignatureIndex.
    if (processor.blockSize() == 64) {
        WordVector signature;
        if (!processor.finish(signature) || signature.size() != 64)
            return false;
        words_.overwrite(kSignatureIndex, signature);
        return true;
    }
    return false;
}

namespace {

// A name beside the target for the file that will replace it.
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    // The temporary sits in the target's folder so that the later rename stays on one file system;
    // a random suffix keeps names apart.
    static std::random_device source;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    return folder / ("." + target.filename().string() + ".new-" + std::to_string(source()));
}

}  // namespace

// Both files are written to temporaries first, so a failed write leaves the targets as they were.
// Prog is replaced before const, and const is left alone if that rename fails. The temporaries are
// removed in every case, and the function returns true only when both renames succeeded.
bool WriteFirmwarePair(const FWImage& image, const std::filesystem::path& progFile,
                       const std::filesystem::path& constFile, std::string* error) {
    const std::filesystem::path progTemp = temporaryBeside(progFile), constTemp = temporaryBeside(constFile);
    std::error_code ignored, renamed;
    if (image.writeFiles(progTemp, constTemp, error)) {
        std::filesystem::rename(progTemp, progFile, renamed);
        if (renamed && error)
            *error = "cannot replace " + progFile.string() + ": " + renamed.message();
        if (!renamed) {
            std::filesystem::rename(constTemp, constFile, renamed);
            if (renamed && error)
                *error = "cannot replace " + constFile.string() + ": " + renamed.message();
        }
    } else {
        // Any value here makes the function report failure.
        renamed = std::make_error_code(std::errc::io_error);
        // The message names the file the user asked for, not its stand-in.
        for (const auto& [temp, target] : {std::pair{progTemp, progFile}, std::pair{constTemp, constFile}}) {
            const size_t at = error ? error->find(temp.string()) : std::string::npos;
            if (at != std::string::npos)
                error->replace(at, temp.string().size(), target.string());
        }
    }
    std::filesystem::remove(progTemp, ignored);
    std::filesystem::remove(constTemp, ignored);
    return !renamed;
}

// Needs a name ending in vpv that is at least 4 characters long. The middle letter is changed, so
// stack.vpv becomes stack.vdv.
bool defaultDataFileName(const std::string& progFile, std::string& dataFile) {
    if (progFile.size() < 4 || progFile.compare(progFile.size() - 3, 3, "vpv") != 0)
        return false;
    dataFile = progFile;
    dataFile[dataFile.size() - 2] = 'd';
    return true;
}

}  // namespace imagetools
