// Read-only file-system images (.fs): a header, an entry table, a name area,
// a data area and a footer that repeats size and magic, so that the image can
// be found at the end of a larger (merged) image.
//
//   0-1   "File" (0x4669, 0x6C65)      2-3  S, the size in words
//   4     number of entries, the root included
//   5..   six words per entry: flags and name index, first child or data
//         index, child count or length in bytes (each 32 bits, high word first)
//   ...   name records (length, one character per word), data items
//   S-11  application version   S-10..S-7 trap-set mask   S-6 check word
//   S-5   format version        S-4..S-3 S                S-2..S-1 "File"
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imagetools/trapsets.h"
#include "imagetools/wordimagefile.h"

namespace imagetools {

inline constexpr Word kFileSystemMagic0 = 0x4669;  // "Fi"
inline constexpr Word kFileSystemMagic1 = 0x6C65;  // "le"
inline constexpr Word kFileSystemFormatVersion = 0x0100;
inline constexpr std::uint32_t kDirectoryFlag = 0x80000000u;
inline constexpr std::uint32_t kWordFileFlag = 0x40000000u;
inline constexpr std::uint32_t kNameIndexMask = 0x00FFFFFFu;
// Header (magic, size, entry count) and footer sizes in words.
inline constexpr std::uint32_t kFileSystemHeaderWords = 5;
inline constexpr std::uint32_t kFileSystemFooterWords = 11;

// One entry of a finished layout (the root is not among them).
struct LayoutEntry {
    std::uint32_t flags = 0;  // kDirectoryFlag, kWordFileFlag or 0 for a byte file
    std::uint32_t nameOffset = 0;  // counted from the start of the name area
    std::uint32_t firstChild = 0;  // directories: 0-based position of the first child in the entry list
    std::uint32_t dataOffset = 0;  // files: counted from the start of the data area
    std::uint32_t count = 0;  // children of a directory, bytes of a file
};

// A stored piece of file contents, shared by every file with the same
// contents and alignment.
struct DataItem {
    std::string contents;  // bytes; word files as words, high byte first
    std::int32_t alignment = 0;  // from "#!ALIGN "; 0 for byte files
    std::uint32_t padding = 0;  // zero words after the contents
};

// Everything an image is assembled from.
struct ImageLayout {
    std::vector<LayoutEntry> entries;
    std::vector<std::string> names;
    std::vector<DataItem> items;
    Word applicationVersion = 0;
    TrapSetMask trapSets;
    Word rootChildCount = 0;
    std::string header;
};

class FileSystemImage;

// One entry of an image, 1-based (entry 1 is the root).  Reads are clipped
// to the image, so a node of a damaged image gives short or empty results;
// FileSystemImage::checkTree says whether the tree can be trusted.  A node
// points at its image, which must outlive it.
class FileSystemNode {
public:
    FileSystemNode(const FileSystemImage& image, std::uint32_t entry) : image_(&image), entry_(entry) {}

    std::uint32_t entry() const { return entry_; }
    std::uint32_t flags() const;
    bool isDirectory() const { return (flags() & kDirectoryFlag) != 0; }
    bool isWordFile() const { return !isDirectory() && (flags() & kWordFileFlag) != 0; }
    bool isByteFile() const { return !isDirectory() && !isWordFile(); }
    // Words 2-3 (first child or data index) and 4-5 (child count or byte length).
    std::uint32_t reference() const;
    std::uint32_t count() const;

    std::string name() const;
    std::string bytes() const;
    WordImageFile words() const;
    std::vector<FileSystemNode> children() const;

private:
    std::uint32_t entryIndex() const { return kFileSystemHeaderWords + 6 * (entry_ - 1); }

    const FileSystemImage* image_;
    std::uint32_t entry_;
};

class FileSystemImage : public WordImageFile {
public:
    FileSystemImage() = default;
    explicit FileSystemImage(const std::filesystem::path& path) { load(path); }
    explicit FileSystemImage(const WordImageFile& image) { extractTrailing(image); }

    // Reads a word-image text file and cuts out the file system at its end.
    // -1 when the file cannot be read or holds no data line, else 0 (also
    // when no file system was found: the image is then empty).
    int load(const std::filesystem::path& path);
    // Why the last load failed on a data line (empty otherwise).
    const std::string& loadError() const { return readError_; }
    bool save(const std::filesystem::path& path) const { return writeFile(path, 0, 6); }

    // Appends the file system that ends `other`, if its last words describe one.
    void extractTrailing(const WordImageFile& other);
    // Magic, size and XOR check all hold.
    bool isFileSystem() const;
    // Every reference of the tree below the root points inside the image and
    // no entry is reached twice (no cycles).  When it fails `why` says what.
    bool checkTree(std::string* why = nullptr) const;

    // Builds the image from a finished layout; false (with `error`) when the
    // layout cannot be expressed (too many entries, name area too large).
    bool assemble(const ImageLayout& layout, std::string* error = nullptr);

    FileSystemNode root() const { return FileSystemNode(*this, 1); }
    Word entryCount() const { return word(4); }
    Word formatVersion() const { return footerWord(5); }
    Word checkWord() const { return footerWord(6); }
    Word applicationVersion() const;
    Word trapWord(unsigned i) const;
    TrapSetMask trapSets() const;
    std::uint32_t readLong(std::uint32_t i) const { return (std::uint32_t(word(i)) << 16) | word(i + 1); }

private:
    // Word S - k of the footer; 0 when the image is shorter than k words.
    Word footerWord(std::uint32_t k) const { return size() >= k ? word(size() - k) : Word(0); }
};

inline TrapSetMask trapSets(const FileSystemImage& image) { return image.trapSets(); }

}  // namespace imagetools
