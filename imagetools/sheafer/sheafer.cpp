/*
 * Packs one or more directory trees into one file-system word image, or lists their files.
 * runSheafer parses the arguments, and TreeWalker merges every argument into one root node while
 * filing .dap images by DSP revision. build then reads each file's contents and merges identical
 * pairs of alignment and contents into one data item. It pads the items for alignment, optionally
 * searching for a cheaper order, builds the directory entries, gathers application versions and
 * trap sets, and writes the image to the output through an atomic file. Any error throws
 * SheaferError, which runSheafer prints, returning status 1.
 */
#include "sheafer.h"
#include "zyk/product.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <ostream>
#include <set>
#include <sstream>
#include <utility>

#include "imagetools/application.h"
#include "imagetools/wordimagefile.h"
#include "platform/atomicfile.h"
#include "platform/files.h"
#include "platform/version.h"

namespace fs = std::filesystem;

namespace imagetools {

namespace {

// Ends the run with a message on standard error and status 1.
struct SheaferError {
    std::string message;
};

// Throwing rather than exiting lets runSheafer print the message and unwinds any open AtomicFile
// before its commit is reached.
[[noreturn]] void Fail(const std::string& message) { throw SheaferError{message}; }

struct FileEntry {
    std::string path;
    std::string name;
    // Set from the name alone. Word files are parsed as word images and packed two bytes per word;
    // other files are packed byte for byte.
    bool wordFile = false;
    // Filled when the contents are read.
    std::string contents;
    // Taken from the word image's alignment header, and 0 for other files. Together with contents
    // it forms the key that merges identical data items.
    std::int32_t alignment = 0;
};

// The root node has an empty name and holds the top level of every argument.
struct DirectoryNode {
    std::string name;
    std::vector<DirectoryNode> subdirectories;
    std::vector<FileEntry> files;
    // Subdirectories plus files; this becomes the child count of the directory's entry.
    std::uint32_t childCount() const { return std::uint32_t(subdirectories.size() + files.size()); }
};

// The DSP revisions a packed DSP image may be built for, and their names.
constexpr int kDspRevisions = 4;
// Index r names revision r + 1, as returned by dspRevision.
const char* const kDspRevisionNames[kDspRevisions] = {"vx3mm", "vx5mm", "vx5rom", "vx5amap"};
using RevisionLists = std::vector<std::string>[kDspRevisions];

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Word 0 of a packed DSP image says its format: the tagged format's tags
// (revision 1), or the DSP version of a typed-record image.
unsigned dspRevision(const std::string& path) {
    WordImageFile image;
    // Low bound 0 and high bound 1 keep only address 0, and the parse stops at the first data line
    // past it.
    image.read(path, 0, 1);
    if (image.size() == 0)
        return 0xFFFF;
    const Word w = image.word(0);
    // Any tag from 0xFFF0 to 0xFFF5 counts as revision 1. Any other word is the revision itself,
    // so 0x0003 gives 3.
    return (w >= 0xFFF0 && w <= 0xFFF5) ? 1u : unsigned(w);
}

class TreeWalker {
public:
    TreeWalker(bool listMode, RevisionLists& revisions, std::ostream& err)
        : listMode_(listMode), revisions_(revisions), err_(err) {}

    // A missing argument is skipped in list mode and is fatal otherwise. Every argument adds to
    // the same root, so the top levels of two arguments merge.
    void walkArgument(const std::string& path, DirectoryNode& root) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || status.type() == fs::file_type::not_found) {
            if (listMode_)
                return;
            Fail("Unable to access " + path);
        }
        walk(path, status, root);
    }

private:
    void walk(const std::string& path, const fs::file_status& status, DirectoryNode& node) {
        // An argument that names a file, not a directory, also ends here and is fatal.
        if (!fs::is_directory(status))
            Fail("Not a directory " + path);
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec)
            Fail("Unable to open directory " + path);
        // A failed step sets ec, which is reported after the loop.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (FileNameClassifier::isIgnored(name))
                continue;
            // The path is joined with "/" as text, so listed paths keep the argument's spelling.
            const std::string full = path + "/" + name;
            std::error_code entryError;
            // fs::status follows symbolic links, so a link to a directory is walked as a
            // directory.
            const fs::file_status entryStatus = fs::status(full, entryError);
            if (entryError || entryStatus.type() == fs::file_type::not_found)
                Fail("Unable to access " + full);
            if (fs::is_directory(entryStatus)) {
                node.subdirectories.push_back(DirectoryNode{name, {}, {}});
                // The child is filled in place. back() stays valid because nothing else is pushed
                // to this vector until the recursion returns.
                walk(full, entryStatus, node.subdirectories.back());
                continue;
            }
            // A pipe, socket or device has no contents to pack (and opening
            // a pipe would wait for a writer that may never come).
            if (!fs::is_regular_file(entryStatus)) {
                err_ << "Skipping " << full << ": not a regular file\n";
                continue;
            }
            FileEntry file;
            file.path = full;
            file.name = name;
            file.wordFile = FileNameClassifier::isWordFile(name);
            // Only .dap word files are probed for a revision, and each is filed under it for
            // CheckDapRevisions.
            if (file.wordFile && name.size() > 3 && endsWith(name, ".dap")) {
                const unsigned revision = dspRevision(full);
                // The revision is unsigned, so both 0 and the 0xFFFF of an empty image fail. The
                // number is printed with at least three digits, so 7 appears as 007.
                if (revision < 1 || revision > kDspRevisions) {
                    char number[16];
                    std::snprintf(number, sizeof number, "%03u", revision);
                    Fail(std::string("Unknown DSP revision (") + number + ") in file " + full);
                }
                revisions_[revision - 1].push_back(full);
            }
            node.files.push_back(std::move(file));
        }
        if (ec)
            Fail("Unable to close directory " + path);
    }

    bool listMode_;
    RevisionLists& revisions_;
    std::ostream& err_;
};

// Depth first: a directory's subdirectories are listed before its own files, one full path per
// line.
void ListTree(const DirectoryNode& node, std::ostream& out) {
    for (const DirectoryNode& sub : node.subdirectories)
        ListTree(sub, out);
    for (const FileEntry& file : node.files)
        out << file.path << "\n";
}

// Returns the single revision used by .dap files, or 0 when there are none. Two or more revisions
// are fatal, and the message lists every .dap path grouped by revision name.
int CheckDapRevisions(const RevisionLists& revisions) {
    int used = 0, revision = 0;
    for (int r = 0; r < kDspRevisions; ++r) {
        if (!revisions[r].empty()) {
            ++used;
            revision = r + 1;
        }
    }
    if (used <= 1)
        return revision;
    std::string message = "Can't have dap files for multiple dsp revisions in one filesystem. \n";
    for (int r = 0; r < kDspRevisions; ++r) {
        if (revisions[r].empty())
            continue;
        message += std::string(kDspRevisionNames[r]) + " format daps: \n";
        for (const std::string& path : revisions[r])
            message += path + "\n";
    }
    Fail(message);
}

class NameTable {
public:
    // Files come before subdirectories in each directory. A repeated name keeps the offset of its
    // first appearance.
    void collect(const DirectoryNode& node) {
        for (const FileEntry& file : node.files)
            enter(file.name);
        for (const DirectoryNode& sub : node.subdirectories) {
            enter(sub.name);
            collect(sub);
        }
    }
    // at() throws for a name that was never collected. collect runs over the same root before any
    // entry is built.
    std::uint32_t offset(const std::string& name) const { return offsets_.at(name); }
    const std::vector<std::string>& names() const { return names_; }

private:
    void enter(const std::string& name) {
        if (offsets_.emplace(name, next_).second) {
            names_.push_back(name);
            // Each name takes one unit more than its characters. For example, "ab" then "xyz" get
            // offsets 0 and 3, and the next name would get 7.
            next_ += 1 + std::uint32_t(name.size());
        }
    }
    std::map<std::string, std::uint32_t> offsets_;
    std::vector<std::string> names_;
    std::uint32_t next_ = 0;
};

// A word file becomes two bytes per word, high byte first, so its contents always have even
// length; other files keep their raw bytes and alignment 0. wordFiles holds pointers into the
// tree, which stay valid only while no vector in it is resized.
void ReadContents(DirectoryNode& node, std::vector<const FileEntry*>& wordFiles) {
    for (FileEntry& file : node.files) {
        if (file.wordFile) {
            WordImageFile image;
            // The read has no bounds, so every data line is kept, and a result of -1 is taken as
            // failure.
            if (image.read(file.path, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound) == -1)
                Fail("Problem reading " + file.path);
            file.contents.reserve(2 * image.size());
            for (Word w : image.words().data()) {
                file.contents += char(w >> 8);
                file.contents += char(w & 0xFF);
            }
            file.alignment = image.alignment();
            wordFiles.push_back(&file);
        } else {
            if (!platform::readWholeFile(file.path, file.contents))
                Fail("Unable to read " + file.path);
            file.alignment = 0;
        }
    }
    for (DirectoryNode& sub : node.subdirectories)
        ReadContents(sub, wordFiles);
}

using ItemKey = std::pair<std::int32_t, std::string>;

// Orders by alignment, then contents, the same order std::set<ItemKey> gives. The sorted item list
// is therefore the first permutation for next_permutation.
bool itemLess(const DataItem& a, const DataItem& b) {
    // std::string compares its characters as unsigned bytes, a proper prefix first.
    return std::tie(a.alignment, a.contents) < std::tie(b.alignment, b.contents);
}

// One item as the padding walk sees it: its words and alignment.
struct ItemShape {
    // Contents bytes rounded up to whole words, so 5 bytes make 3 words.
    std::uint32_t words = 0;
    std::uint32_t alignment = 0;
};

// An item must not straddle a multiple of its alignment. If [a - words, a) crosses one, the item
// moves down to end at the multiple below a. Example: alignment 8, a = 20 and 6 words give 19/8 =
// 2 and 14/8 = 1, which differ, so the padding is 20 % 8 = 4 and the item takes [10, 16).
std::uint32_t paddingOf(const ItemShape& item, std::uint32_t a) {
    if (item.alignment != 0 && (a - 1) / item.alignment != (a - item.words) / item.alignment)
        return a % item.alignment;
    return 0;
}

// Total padding of the items in the given order, the last item ending at the data end.
std::uint32_t totalPadding(const std::vector<ItemShape>& shapes, const std::vector<std::size_t>& order) {
    // Items are laid from the data end downwards with the last item of the order nearest the end,
    // so the walk runs backwards.
    std::uint32_t a = kFileSystemDataEnd, total = 0;
    for (std::size_t k = order.size(); k-- > 0;) {
        const ItemShape& item = shapes[order[k]];
        const std::uint32_t p = paddingOf(item, a);
        a = a - item.words - p;
        total += p;
    }
    return total;
}

// Computed once, so the permutation search compares sizes without touching the contents.
std::vector<ItemShape> shapesOf(const std::vector<DataItem>& items) {
    std::vector<ItemShape> shapes;
    shapes.reserve(items.size());
    for (const DataItem& item : items)
        shapes.push_back({std::uint32_t((item.contents.size() + 1) / 2), std::uint32_t(item.alignment)});
    return shapes;
}

// Applications inside the tree decide the version and trap sets in the footer.
class ApplicationCheck {
public:
    void check(const FileEntry& file) {
        WordImageFile image;
        // Addresses below kApplicationBase are dropped. A file without a valid application header
        // is ignored, so every data file can pass through here.
        image.read(file.path, kApplicationBase, WordImageFile::kNoHighBound);
        const ApplicationHeader header(image);
        if (!header.isValid())
            return;
        const Word version = header.versionWord();
        const unsigned major = version >> 8, minor = version & 0xFF;
        // Major versions must agree across applications. The minor is the highest seen and the
        // trap sets are their union, so 0x0203 and 0x0205 give 0x0205.
        if (major_ != 0 && major_ != major)
            Fail("File system contains multiple applications with incompatible major_version versions.");
        major_ = major;
        minor_ = std::max(minor_, minor);
        mask_ |= header.trapSets();
    }
    // With no application this is 0.
    Word versionWord() const { return Word((major_ << 8) | minor_); }
    TrapSetMask mask() const { return mask_; }

private:
    unsigned major_ = 0;
    unsigned minor_ = 0;
    TrapSetMask mask_;
};

class EntryBuilder {
public:
    EntryBuilder(const NameTable& names, const std::map<ItemKey, std::uint32_t>& dataOffsets, ApplicationCheck& check,
                 std::vector<LayoutEntry>& entries)
        : names_(names), dataOffsets_(dataOffsets), check_(check), entries_(entries) {}

    // A directory's children form one contiguous block of entries, subdirectories first and then
    // files. Each subdirectory's own block is appended after that, and its start becomes the
    // subdirectory entry's firstChild. Example: a root holding dirs A and B and one file uses
    // entries 0 to 2, and A's block starts at 3.
    void buildBlock(const DirectoryNode& node) {
        const std::size_t blockStart = entries_.size();
        for (const DirectoryNode& sub : node.subdirectories)
            entries_.push_back({kDirectoryFlag, names_.offset(sub.name), 0, 0, sub.childCount()});
        for (const FileEntry& file : node.files) {
            const std::uint32_t flags = file.wordFile ? kWordFileFlag : 0u;
            // Files with the same alignment and contents share one data offset, so duplicates take
            // flash once. The last value is the length in bytes.
            entries_.push_back({flags, names_.offset(file.name), 0,
                                dataOffsets_.at(ItemKey(file.alignment, file.contents)),
                                std::uint32_t(file.contents.size())});
            check_.check(file);
        }
        for (std::size_t k = 0; k < node.subdirectories.size(); ++k) {
            // The index is set before the recursion, because the child's block starts at the
            // current end.
            entries_[blockStart + k].firstChild = std::uint32_t(entries_.size());
            buildBlock(node.subdirectories[k]);
        }
    }

private:
    const NameTable& names_;
    const std::map<ItemKey, std::uint32_t>& dataOffsets_;
    ApplicationCheck& check_;
    std::vector<LayoutEntry>& entries_;
};

void SetDspRevisionTraps(int revision, TrapSetMask& mask) {
    // Revisions 1 to 3 pass 64 - revision to set, so revision 1 gives 63 and revision 3 gives 61.
    // Revision 0 or 4 sets nothing.
    if (revision >= 1 && revision <= 3)
        mask.set(unsigned(64 - revision));
}

int build(DirectoryNode& root, RevisionLists& revisions, const std::string& output, bool optimise, std::ostream& err) {
    // The output is opened before any reading, so an unwritable path fails early.
    platform::AtomicFile file(output);
    if (!file.open())
        Fail("Unable to write to " + output);

    const int revision = CheckDapRevisions(revisions);

    NameTable names;
    names.collect(root);

    std::vector<const FileEntry*> wordFiles;
    ReadContents(root, wordFiles);

    // Every distinct pair of alignment and contents, in sorted order.
    std::set<ItemKey> keys;
    // The order of this walk does not matter, because the set sorts the keys.
    std::vector<const DirectoryNode*> pending{&root};
    while (!pending.empty()) {
        const DirectoryNode* node = pending.back();
        pending.pop_back();
        for (const FileEntry& f : node->files)
            keys.emplace(f.alignment, f.contents);
        for (const DirectoryNode& sub : node->subdirectories)
            pending.push_back(&sub);
    }
    ImageLayout layout;
    for (const ItemKey& key : keys)
        layout.items.push_back(DataItem{key.second, key.first, 0});

    bool fits = true;
    if (optimise) {
        const PermutationResult result = BestPermutation(layout.items);
        err << "Optimisation reduced flash used for alignment from " << result.firstTotal << " to " << result.bestTotal
            << "\n";
        // BestPermutation has already set the padding. This call only learns whether the chosen
        // order fits.
        AlignmentPadding(layout.items, &fits);
    } else {
        const std::uint32_t total = AlignmentPadding(layout.items, &fits);
        if (total != 0)
            err << total << " words used to enforce data alignment.\n";
    }

    std::map<ItemKey, std::uint32_t> dataOffsets;
    std::uint64_t offset = 0;
    for (const DataItem& item : layout.items) {
        dataOffsets.emplace(ItemKey(item.alignment, item.contents), std::uint32_t(offset));
        // Offsets count words from the start of the data, each item followed by its padding. A
        // 3-byte item with padding 1 followed by a 4-byte item gives offsets 0 and 3. At the end,
        // offset holds the data size in words.
        offset += (item.contents.size() + 1) / 2 + item.padding;
    }

    layout.rootChildCount = Word(root.childCount());

    // Each word file is parsed again only for its header text. The headers are joined in the order
    // ReadContents met the files.
    for (const FileEntry* wordFile : wordFiles) {
        WordImageFile image;
        if (image.read(wordFile->path, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound) == -1)
            Fail("Problem reading " + wordFile->path);
        layout.header += image.header();
    }

    ApplicationCheck check;
    EntryBuilder(names, dataOffsets, check, layout.entries).buildBlock(root);
    layout.trapSets = check.mask();
    // Applied after the applications' union, so the revision bit is added to their trap sets.
    SetDspRevisionTraps(revision, layout.trapSets);
    layout.applicationVersion = check.versionWord();
    layout.names = names.names();

    // The image sits at the top of the file-system flash area; one that
    // would reach below its start cannot be placed at all.
    std::uint64_t nameWords = 0;
    for (const std::string& name : layout.names)
        nameWords += 1 + name.size();
    // Six words per entry, two fixed runs of 11, the name table and the data. For example, 2
    // entries, names totalling 3 and 10 data words give 12 + 11 + 3 + 10 + 11 = 47.
    const std::uint64_t imageWords = 6 * std::uint64_t(layout.entries.size()) + 11 + nameWords + offset + 11;
    if (!fits || imageWords > kFileSystemFlashEnd)
        Fail("File system of " + std::to_string(imageWords) + " words does not fit in the " +
             std::to_string(kFileSystemFlashEnd) + " words of flash below its end");

    FileSystemImage image;
    std::string why;
    if (!image.assemble(layout, &why))
        Fail(why);
    std::string text;
    // Six address digits, base 0 and LF line ends. Pieces of about 1 MiB go out through the
    // callback, and whatever is left in text is written afterwards.
    image.writeText(text, 0, 6, false, [&file](std::string& piece) {
        const bool ok = file.write(piece);
        piece.clear();
        return ok;
    });
    // The commit runs only after every piece is written, and a failure of either is fatal.
    if (!file.write(text) || !file.commit())
        Fail("Unable to write to " + output);
    return 0;
}

}  // namespace

// Matches the exact dot, dot-dot and version-control names, plus any name ending in ~ or .bak.
bool FileNameClassifier::isIgnored(const std::string& name) {
    static const char* const kNames[] = {".", "..", "CVS", "RCS", "SCCS"};
    for (const char* ignored : kNames)
        if (name == ignored)
            return true;
    return endsWith(name, "~") || endsWith(name, ".bak");
}

// A .app or .dap suffix, or a name of exactly three decimal digits such as 042.
bool FileNameClassifier::isWordFile(const std::string& name) {
    if (endsWith(name, ".app") || endsWith(name, ".dap"))
        return true;
    return name.size() == 3 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Uses the same backward walk as totalPadding and stores each item's padding. fits is cleared when
// an item and its padding would reach below address 0, where the unsigned address would wrap.
std::uint32_t AlignmentPadding(std::vector<DataItem>& items, bool* fits) {
    std::uint32_t a = kFileSystemDataEnd, total = 0;
    bool inside = true;
    for (std::size_t k = items.size(); k-- > 0;) {
        const ItemShape shape{std::uint32_t((items[k].contents.size() + 1) / 2), std::uint32_t(items[k].alignment)};
        const std::uint32_t p = paddingOf(shape, a);
        if (std::uint64_t(shape.words) + p > a)
            inside = false;
        items[k].padding = p;
        a = a - shape.words - p;
        total += p;
    }
    if (fits)
        *fits = inside;
    return total;
}

// Expects the items in itemLess order, as build supplies them, so the search starts from the first
// permutation. It tries orders in next_permutation sequence and stops early once the padding is 0.
// It keeps the first order with the least padding, then reorders the items and sets their padding.
PermutationResult BestPermutation(std::vector<DataItem>& items, std::uint64_t budget) {
    const std::vector<ItemShape> shapes = shapesOf(items);
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    // For example, a budget of 1000 with 10 items allows 100 orders. At least one order is always
    // allowed, and an empty list divides by 1.
    const std::uint64_t orders = std::max<std::uint64_t>(1, budget / std::max<std::size_t>(items.size(), 1));

    PermutationResult result;
    result.firstTotal = result.bestTotal = totalPadding(shapes, order);
    std::vector<std::size_t> best = order;
    auto less = [&items](std::size_t a, std::size_t b) { return itemLess(items[a], items[b]); };
    std::uint64_t tried = 1;
    while (result.bestTotal != 0 && tried < orders && std::next_permutation(order.begin(), order.end(), less)) {
        ++tried;
        const std::uint32_t total = totalPadding(shapes, order);
        if (total < result.bestTotal) {
            result.bestTotal = total;
            best = order;
        }
    }
    std::vector<DataItem> reordered;
    reordered.reserve(items.size());
    // The items are moved out in the best order and the whole list is replaced, so no moved-from
    // element remains.
    for (std::size_t k : best)
        reordered.push_back(std::move(items[k]));
    items = std::move(reordered);
    AlignmentPadding(items);
    return result;
}

int runSheafer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Recognised only as the first argument.
    if (args.size() > 1 && (args[1] == "-version" || args[1] == "--version")) {
        out << "sheafer from " << product::kKitRelease << ".\n" << product::kNoticeLine << "\n";
        return 1;
    }
    bool optimise = false, listMode = false;
    std::vector<std::string> names;
    // Options may appear anywhere. Without -list, the last other argument is the output, so
    // "sheafer a out" packs a into out. In list mode every other argument is a directory.
    for (std::size_t k = 1; k < args.size(); ++k) {
        if (args[k] == "-optimise")
            optimise = true;
        else if (args[k] == "-list")
            listMode = true;
        else
            names.push_back(args[k]);
    }
    std::string output;
    if (!listMode && !names.empty()) {
        output = names.back();
        names.pop_back();
    }
    // A single argument without -list leaves nothing to walk, which is a usage error.
    if (names.empty()) {
        err << "Usage: " << (args.empty() ? "sheafer" : args[0]) << " [-optimise] dir1 ... dirN [output|-list]\n";
        return 1;
    }
    try {
        RevisionLists revisions;
        DirectoryNode root;
        TreeWalker walker(listMode, revisions, err);
        for (const std::string& dir : names)
            walker.walkArgument(dir, root);
        if (listMode) {
            ListTree(root, out);
            return 0;
        }
        return build(root, revisions, output, optimise, err);
    } catch (const SheaferError& e) {
        err << e.message << "\n";
        return 1;
    }
}

}  // namespace imagetools
