/*
 * Reads, checks and builds a word-addressed file system image. The image is a header (magic pair,
 * total size, entry count, root entry), a table of six-word entries, a names area, file data and a
 * footer that repeats the size and magic pair. FileSystemNode views one entry through a pointer to
 * its FileSystemImage and reads the entry's flags, reference and count longs as a name, packed
 * bytes, words or a run of child entries. FileSystemImage::load keeps only a trailing system whose
 * ends agree. isFileSystem and checkTree then validate it, and assemble lays out a new one from an
 * ImageLayout.
 */
#include "imagetools/filesystem.h"

#include <sstream>

namespace imagetools {

// --- nodes -----------------------------------------------------------------

std::uint32_t FileSystemNode::flags() const { return image_->readLong(entryIndex()); }
std::uint32_t FileSystemNode::reference() const { return image_->readLong(entryIndex() + 2); }
std::uint32_t FileSystemNode::count() const { return image_->readLong(entryIndex() + 4); }

// The low bits of flags give the word index of a length word, followed by one character per word
// (low byte only). An index past the image yields an empty name, and a length running past the end
// is cut there.
std::string FileSystemNode::name() const {
    const std::uint32_t at = flags() & kNameIndexMask;
    if (at >= image_->size())
        return {};
    const std::uint64_t length = image_->word(at);
    std::string text;
    for (std::uint64_t k = 1; k <= length && at + k < image_->size(); ++k)
        text += static_cast<char>(image_->word(static_cast<std::uint32_t>(at + k)) & 0xFF);
    return text;
}

// Bytes are packed two per word, high byte first. A count of 5 reads words reference to
// reference+2, and the last word's low byte is unused.
std::string FileSystemNode::bytes() const {
    if (!isByteFile())
        return {};
    const std::uint64_t start = reference();
    const std::uint64_t length = count();
    // (length + 1) / 2 rounds an odd count up to whole words. A range past the image gives an
    // empty string, never a partial one.
    if (start + (length + 1) / 2 > image_->size())
        return {};
    std::string data(length, '\0');
    for (std::uint64_t k = 0; k < length; ++k) {
        const Word w = image_->word(static_cast<std::uint32_t>(start + k / 2));
        data[k] = static_cast<char>(k % 2 == 0 ? w >> 8 : w & 0xFF);
    }
    return data;
}

// The count is in bytes, so an 8-byte word file yields the 4 words starting at reference. An
// out-of-range span yields an empty file.
WordImageFile FileSystemNode::words() const {
    if (!isWordFile())
        return {};
    const std::uint64_t start = reference();
    const std::uint64_t n = count() / 2;
    if (start + n > image_->size())
        return {};
    const Word* first = image_->words().data().data() + start;
    return WordImageFile(first, first + n);
}

// Children are the count consecutive entries starting at reference. Entries are numbered from 1,
// so reference 3 with count 2 needs at least 4 entries, and any range that fails this gives no
// children at all.
std::vector<FileSystemNode> FileSystemNode::children() const {
    std::vector<FileSystemNode> nodes;
    if (!isDirectory())
        return nodes;
    const std::uint64_t first = reference();
    const std::uint64_t n = count();
    const std::uint64_t entries = image_->entryCount();
    if (n == 0 || first == 0 || first + n - 1 > entries)
        return nodes;
    for (std::uint64_t k = 0; k < n; ++k)
        nodes.emplace_back(*image_, static_cast<std::uint32_t>(first + k));
    return nodes;
}

// --- the image ---------------------------------------------------------------

int FileSystemImage::load(const std::filesystem::path& path) {
    WordImageFile text;
    // The base tells nothing here (a first address of 0xFFFFFFFF is -1 too):
    // a file that cannot be read or holds no data line leaves no words.
    text.read(path, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound);
    readError_ = text.readError();
    if (!readError_.empty() || text.size() == 0)
        return -1;
    // Returning 0 does not mean a file system was found: extractTrailing adds nothing when the
    // tail fails its checks, so isFileSystem is the real test.
    extractTrailing(text);
    return 0;
}

// The size long four words from the end says how far back the system starts. With n = 100 and b =
// 20, words 80 to 99 are taken, but only if both ends carry the magic pair and the header's size
// long also equals b. The words are appended to whatever words_ already holds.
void FileSystemImage::extractTrailing(const WordImageFile& other) {
    const std::uint32_t n = other.size();
    if (n <= 7)
        return;
    const std::uint32_t b = (std::uint32_t(other.word(n - 4)) << 16) | other.word(n - 3);
    if (b > n || b < 4)
        return;
    if (other.word(n - 2) != kFileSystemMagic0 || other.word(n - 1) != kFileSystemMagic1)
        return;
    const std::uint32_t start = n - b;
    if (other.word(start) != kFileSystemMagic0 || other.word(start + 1) != kFileSystemMagic1)
        return;
    if (((std::uint32_t(other.word(start + 2)) << 16) | other.word(start + 3)) != b)
        return;
    words_.append(other.words().data().data() + start, other.words().data().data() + n);
}

// Requires the magic pair at both ends, the size long at word 2 and at s-4 equal to the word
// count, and an XOR of all words equal to zero, which assemble arranges through its check word.
bool FileSystemImage::isFileSystem() const {
    const std::uint32_t s = size();
    if (s <= 7)
        return false;
    if (word(0) != kFileSystemMagic0 || word(1) != kFileSystemMagic1)
        return false;
    if (readLong(2) != s || readLong(s - 4) != s)
        return false;
    if (word(s - 2) != kFileSystemMagic0 || word(s - 1) != kFileSystemMagic1)
        return false;
    return words_.xorChecksum(0, s) == 0;
}

// Walks the tree depth-first from root entry 1 with an explicit stack. It checks that each name
// and data range ends before the footer and that each child range stays inside the table. why
// receives only the first problem found.
bool FileSystemImage::checkTree(std::string* why) const {
    auto fail = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    auto hex = [](std::uint64_t v) {
        std::ostringstream s;
        s << "0x" << std::hex << std::uppercase << v;
        return s.str();
    };
    const std::uint64_t s = size();
    // The minimum is a header, the six-word root entry and a footer.
    if (s < kFileSystemHeaderWords + 6 + kFileSystemFooterWords)
        return fail("the image is too short to hold a root entry");
    // References must stay in front of the footer.
    const std::uint64_t limit = s - kFileSystemFooterWords;
    const std::uint64_t entries = entryCount();
    if (entries == 0 || kFileSystemHeaderWords + 6 * entries > limit)
        return fail("the entry table (" + std::to_string(entries) + " entries) runs past the end of the image");
    if (!root().isDirectory())
        return fail("the root entry is not a directory");

    // seen marks every entry already pushed. An entry listed by two directories, or by a directory
    // inside itself, fails the check instead of looping forever.
    std::vector<bool> seen(entries + 1, false);
    std::vector<std::uint32_t> pending{1};
    seen[1] = true;
    while (!pending.empty()) {
        const FileSystemNode node(*this, pending.back());
        pending.pop_back();
        const std::string where = "entry " + std::to_string(node.entry()) + ": ";
        // The root's name is not checked.
        if (node.entry() != 1) {
            const std::uint64_t nameAt = node.flags() & kNameIndexMask;
            // A name needs its length word plus that many character words, all before the footer.
            if (nameAt >= limit || nameAt + 1 + word(static_cast<std::uint32_t>(nameAt)) > limit)
                return fail(where + "name reference " + hex(nameAt) + " lies outside the image");
        }
        const std::uint64_t ref = node.reference();
        const std::uint64_t count = node.count();
        if (node.isDirectory()) {
            // An empty directory has no range to check, so its reference may hold anything.
            if (count == 0)
                continue;
            if (ref == 0 || ref + count - 1 > entries)
                return fail(where + "child entries " + std::to_string(ref) + " to " + std::to_string(ref + count - 1) +
                            " lie outside the entry table");
            // Children are pushed highest first, so they are popped and checked in ascending
            // order.
            for (std::uint64_t k = ref + count; k-- > ref;) {
                if (seen[k])
                    return fail(where + "child entry " + std::to_string(k) +
                                " is reached twice (the directories form a cycle)");
                seen[k] = true;
                pending.push_back(static_cast<std::uint32_t>(k));
            }
        } else if (ref + (count + 1) / 2 > limit) {
            return fail(where + "data reference " + hex(ref) + " with " + std::to_string(count) +
                        " bytes lies outside the image");
        } else if (node.isWordFile() && count % 2 != 0) {
            // A word file's length is twice its word count; an odd one would
            // lose its last byte on the way out.
            return fail(where + "word file of an odd number of bytes (" + std::to_string(count) + ")");
        }
    }
    return true;
}

// Builds the whole image in one pass: header, entry table, names, data items with their padding,
// then the footer. Layout offsets are relative, so name offsets get h added, data offsets get d,
// and child indices get 2 because layout entries follow root entry 1. With 3 entries, h = 6*3 + 11
// = 29, the first word after the 11-word header and the 18-word table.
bool FileSystemImage::assemble(const ImageLayout& layout, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    const std::uint64_t n = layout.entries.size();
    // The entry count, root included, must fit in the single count word.
    if (n + 1 > 0xFFFF)
        return fail("too many entries for one file system (" + std::to_string(n + 1) + ")");
    const std::uint64_t h = 6 * n + 11;
    std::uint64_t namesSize = 0;
    for (const std::string& name : layout.names)
        namesSize += 1 + name.size();
    const std::uint64_t d = h + namesSize;
    std::uint64_t dataSize = 0;
    for (const DataItem& item : layout.items)
        dataSize += (item.contents.size() + 1) / 2 + item.padding;
    const std::uint64_t s = dataSize + d + kFileSystemFooterWords;
    // d must fit in the name-index bits of flags, and the total size s must fit in 32 bits.
    if (d > kNameIndexMask || s > 0xFFFFFFFFu)
        return fail("the file system is too large");

    WordVector image;
    auto append32 = [&image](std::uint64_t v) {
        image.append(static_cast<Word>(v >> 16));
        image.append(static_cast<Word>(v));
    };
    image.append(kFileSystemMagic0);
    image.append(kFileSystemMagic1);
    append32(s);
    image.append(static_cast<Word>(n + 1));
    append32(kDirectoryFlag);
    append32(2);
    append32(layout.rootChildCount);
    for (const LayoutEntry& entry : layout.entries) {
        // The name index shares a long with the flags, so it is added into the low bits.
        append32((entry.flags + h + entry.nameOffset) & 0xFFFFFFFFu);
        if (entry.flags & kDirectoryFlag)
            append32(entry.firstChild + 2);
        else
            append32((d + entry.dataOffset) & 0xFFFFFFFFu);
        append32(entry.count);
    }
    for (const std::string& name : layout.names) {
        image.append(static_cast<Word>(name.size()));
        for (unsigned char c : name)
            image.append(c);
    }
    for (const DataItem& item : layout.items) {
        const std::string& bytes = item.contents;
        // Each pair of bytes becomes one word, high byte first; an odd last byte gets a zero low
        // byte.
        for (std::size_t k = 0; k < bytes.size(); k += 2) {
            const Word high = static_cast<unsigned char>(bytes[k]);
            const Word low = k + 1 < bytes.size() ? static_cast<unsigned char>(bytes[k + 1]) : 0;
            image.append(static_cast<Word>((high << 8) | low));
        }
        image.appendZeros(item.padding);
    }
    setHeader(layout.header);
    image.append(layout.applicationVersion);
    appendTrapSets(image, layout.trapSets);
    // The check word is written as 0 first and later set to the XOR of everything else, which
    // makes the XOR over the whole image zero, as isFileSystem requires.
    const std::uint32_t check = image.size();
    image.append(0);
    image.append(kFileSystemFormatVersion);
    append32(s);
    image.append(kFileSystemMagic0);
    image.append(kFileSystemMagic1);
    image.setWord(check, image.xorChecksum(0, image.size()));
    words_ = std::move(image);
    // The image is rebuilt wholly, so no earlier gaps apply to it.
    gaps_.clear();
    return true;
}

// Images older than the current format have no application version word, so 0 is returned for
// them.
Word FileSystemImage::applicationVersion() const {
    return formatVersion() >= kFileSystemFormatVersion ? footerWord(11) : Word(0);
}

// For older formats, word 3 is reported as 1 and the others as 0; indices past 3 always give 0.
Word FileSystemImage::trapWord(unsigned i) const {
    if (formatVersion() < kFileSystemFormatVersion)
        return i == 3 ? Word(1) : Word(0);
    return i < 4 ? footerWord(10 - i) : Word(0);
}

TrapSetMask FileSystemImage::trapSets() const { return fromWords(trapWord(0), trapWord(1), trapWord(2), trapWord(3)); }

}  // namespace imagetools
