// What the linker holds while it links: the modules read, the symbol
// tables, the groups and the two linked segments.  Shared by the linker's
// steps and its writers (output file, map).
//
// A link reads hundreds of thousands of code words: a word is a record of
// a few numbers in one table, its fixups expressions in one buffer
// (assembler::ExprCode), a segment a list of small item numbers, and a
// linked segment a list of the runs of items placed together.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dorasm/asm/exprcode.h"
#include "dorasm/asm/groups.h"
#include "dorasm/asm/objmodel.h"
#include "dorasm/asm/texttable.h"
#include "dorasm/link/linker.h"
#include "dorasm/stringpool.h"
#include "platform/largememory.h"

namespace dorasm::link {

using assembler::ExprCode;
using assembler::t_defgroup;
using assembler::t_label;
using assembler::t_labelItem;
using assembler::t_module;
using assembler::t_segdef;
using assembler::t_symNotList;

// One code word as read: its value, its address once placed, and in one
// more word its flags (the low bits of the code-word flags of the object
// model, all that a link looks at), the number of its fixups and where in
// the link's fixup list they start, counted from the first fixup of the
// word's block of the table (see WordTable::firstFixup).  The table keeps
// the source file and line of each word apart, for the runs of words that
// share a file and the small steps between their lines.
struct LinkWord {
    uint32_t value;
    uint32_t address;
    uint32_t flags : 8;
    uint32_t fixups : 2;
    uint32_t fixupInBlock : 22;
};
static_assert(sizeof(LinkWord) == 12, "a link holds a word record for every word");
static_assert(assembler::FixupList::kMax < 4, "a word's fixups are counted in two bits");

// The words of a link, numbered in reading order, in blocks that never
// move (so that no growth holds two copies of them), each whole large pages.
class WordTable {
public:
    WordTable() = default;
    WordTable(const WordTable&) = delete;
    WordTable& operator=(const WordTable&) = delete;
    ~WordTable() {
        for (LinkWord* block : blocks_)
            platform::FreeLarge(block, kBlockBytes);
    }
    // Adds a word whose fixups start at `firstFixup` in the link's list
    // (after those of the words before it), made at `line` of the source
    // file of that number in the link's name table.
    uint32_t add(LinkWord w, uint32_t firstFixup, uint32_t file, int32_t line) {
        const uint32_t at = count_ & kMask;
        if (at == 0) {  // filled as words come
            blocks_.push_back(static_cast<LinkWord*>(platform::AllocateLarge(kBlockBytes)));
            fixupBase_.push_back(firstFixup);
        }
        const uint32_t inPiece = count_ & kStepMask;
        if (inPiece == 0)
            steps_.push_back(std::make_unique_for_overwrite<int8_t[]>(kSteps));
        // A block's words have at most kBlock * FixupList::kMax fixups.
        w.fixupInBlock = firstFixup - fixupBase_.back();
        blocks_.back()[at] = w;
        if (files_.empty() || files_.back().file != file)
            files_.push_back({count_, file});
        // A line is its step from the line before; every kLinesEvery words
        // the line itself, and a step too large for a byte kept aside.
        if ((count_ & (kLinesEvery - 1)) == 0)
            lineMarks_.push_back(line);
        const int64_t step = int64_t(line) - lastLine_;
        if (step > INT8_MIN && step <= INT8_MAX) {
            steps_.back()[inPiece] = int8_t(step);
        } else {
            steps_.back()[inPiece] = INT8_MIN;
            farLines_.push_back({count_, line});  // words come in rising order
        }
        lastLine_ = line;
        return count_++;
    }
    LinkWord& operator[](uint32_t i) { return blocks_[i >> kShift][i & kMask]; }
    const LinkWord& operator[](uint32_t i) const { return blocks_[i >> kShift][i & kMask]; }
    uint32_t size() const { return count_; }
    // Where the fixups of word i start in the link's fixup list.
    uint32_t firstFixup(uint32_t i) const { return fixupBase_[i >> kShift] + (*this)[i].fixupInBlock; }
    // Where a reader of the words' files and lines is: words are mostly
    // asked for in reading order, so the file run and the line of the word
    // asked for before serve the next.  Each reader has its own, so that
    // several can read the table at once.
    struct ReadingPlace {
        size_t run = 0;
        uint32_t asked = UINT32_MAX - 1;
        int32_t askedLine = 0;
    };
    // The number of word i's source file: the run of the word asked for
    // before is tried first (a place's run is always one of the table's:
    // the first run starts at word 0).
    uint32_t fileOf(uint32_t i, ReadingPlace& place) const {
        const size_t n = files_.size();
        size_t& run = place.run;
        if (!(files_[run].first <= i && (run + 1 == n || i < files_[run + 1].first)))
            run = size_t(std::upper_bound(files_.begin(), files_.end(), i,
                                          [](uint32_t word, const FileRun& r) { return word < r.first; }) -
                         files_.begin()) -
                  1;
        return files_[run].file;
    }
    // The source line of word i: from the line of the word asked for before
    // when that is the word before it (the usual order), else from the last
    // line kept whole before it.
    int32_t lineOf(uint32_t i, ReadingPlace& place) const {
        if (i != place.asked + 1 || (i & (kLinesEvery - 1)) == 0) {
            place.asked = i & ~(kLinesEvery - 1);
            place.askedLine = lineMarks_[i / kLinesEvery];
        }
        while (place.asked < i) {
            const uint32_t next = ++place.asked;
            const int8_t step = steps_[next >> kStepShift][next & kStepMask];
            place.askedLine = step == INT8_MIN ? farLine(next) : place.askedLine + step;
        }
        return place.askedLine;
    }

private:
    int32_t farLine(uint32_t i) const {
        return std::lower_bound(farLines_.begin(), farLines_.end(), i,
                                [](const std::pair<uint32_t, int32_t>& f, uint32_t word) { return f.first < word; })
            ->second;
    }
    // Blocks of 2^19 words: 6 MiB of records (whole large pages).  The line
    // steps come from the heap in pieces of 64 KiB, so that the last piece
    // holds little room no word takes.
    static constexpr int kShift = 19, kStepShift = 16;
    static constexpr uint32_t kSteps = 1u << kStepShift, kStepMask = kSteps - 1;
    static constexpr uint32_t kBlock = 1u << kShift, kMask = kBlock - 1;
    static constexpr size_t kBlockBytes = kBlock * sizeof(LinkWord);
    static_assert(kBlockBytes % platform::kLargePageBytes == 0, "a block is whole large pages");
    static_assert(uint64_t(kBlock) * assembler::FixupList::kMax < (uint64_t(1) << 22), "fixupInBlock holds them");
    static constexpr uint32_t kLinesEvery = 64;
    std::vector<LinkWord*> blocks_;
    std::vector<std::unique_ptr<int8_t[]>> steps_;  // in pieces, each word's line less the line before
    std::vector<uint32_t> fixupBase_;  // of each block, the first fixup of its first word
    // The words from `first` up to the next run's first come from `file`.
    struct FileRun {
        uint32_t first, file;
    };
    std::vector<FileRun> files_;
    std::vector<int32_t> lineMarks_;  // the line of every kLinesEvery-th word
    std::vector<std::pair<uint32_t, int32_t>> farLines_;  // the lines of words whose step is too large, by word
    int32_t lastLine_ = 0;
    uint32_t count_ = 0;
};

// An item of a segment: a word (its number in the word table), a label or
// a block (their places in the segment's lists), kind and number in one.
struct Item {
    enum Kind : uint32_t { Word = 0, Label = 1, Block = 2 };
    static constexpr int kIndexBits = 30;
    uint32_t bits;
    static Item of(Kind k, uint32_t index) { return Item{uint32_t(k) << kIndexBits | index}; }
    Kind kind() const { return Kind(bits >> kIndexBits); }
    uint32_t index() const { return bits & ((1u << kIndexBits) - 1); }
};

// A variable of a data segment: the items after it in the segment's list,
// up to its size in words.
struct LinkBlock {
    uint32_t flags = 0;
    uint32_t size = 0;
    uint32_t count = 0;  // items of the block, which follow it in the list
};

// A module's segment: its items in order (a block's contents after it).
struct LinkSegment {
    explicit LinkSegment(t_segdef* d) : def(d) {}
    t_segdef* def;
    std::vector<Item> items;
    std::vector<t_labelItem> labels;
    std::vector<LinkBlock> blocks;
    // While read: the block that takes the items that come, and for a
    // sized one the words it still takes.
    int64_t openBlock = -1;
    uint32_t openAt = 0;  // the block's place in `items`
    bool sizedBlock = false;
    uint32_t remaining = 0;
};

struct LinkModule : t_module {
    using t_module::t_module;
    std::vector<std::unique_ptr<LinkSegment>> linkSegments;
    // The module's segment of a definition, made at first use.
    LinkSegment* segmentFor(t_segdef* def);
};

// Items placed together: a range of one segment's list (its blocks passed
// over), in one group, from one module.
struct Run {
    LinkModule* module;
    LinkSegment* segment;
    t_defgroup* group;
    uint32_t first, last;
};

// A linked segment: the runs in placement order.
struct LinkedSegment {
    std::vector<Run> runs;
    uint32_t addressCounter = 0;

    // Calls fn(item, run) for every placed item in order.
    template <class Fn>
    void forEach(Fn&& fn) const {
        for (const Run& r : runs)
            for (uint32_t i = r.first; i < r.last; ++i) {
                const Item item = r.segment->items[i];
                if (item.kind() != Item::Block)
                    fn(item, r);
            }
    }
};

// Writes the low `digits` (up to 8) hexadecimal digits of v (upper case)
// at `at`; the end of them.  The output and the map have a few for every
// word: the digits are made all eight at once, a nibble to a byte, and
// turned into characters together.
inline char* putHex(char* at, uint32_t v, int digits) {
    // The digits wanted at the top, then each nibble spread to a byte of
    // its own, the first digit in the highest byte.
    uint64_t x = (uint64_t(v) << (4 * (8 - digits))) & 0xFFFFFFFFu;
    x = ((x & 0xFFFF0000u) << 16) | (x & 0xFFFFu);
    x = ((x & 0x0000FF000000FF00u) << 8) | (x & 0x000000FF000000FFu);
    x = ((x & 0x00F000F000F000F0u) << 4) | (x & 0x000F000F000F000Fu);
    // '0' to each byte, and 'A' - '0' - 10 more where the nibble is 10 or more.
    const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    x += 0x3030303030303030u + letters * 7;
    // The highest byte first.
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::little)
        x = __builtin_bswap64(x);
    std::memcpy(at, &x, size_t(digits));
    return at + digits;
}

// Text written out in pieces as it is made, through a buffer of a fixed
// size that is handed on whenever the next piece would not fit.  A sink
// that keeps its text (see Keeping) grows its buffer instead, and its text
// is taken from it whole.
class TextSink {
public:
    TextSink() : buffer_(new char[kSize]), size_(kSize) {}
    virtual ~TextSink() = default;
    void append(std::string_view text) {
        if (text.size() > size_ - used_) {
            if (keeps_) {
                grow(text.size());
            } else {
                flush();
                if (text.size() > size_) {  // a piece larger than the buffer goes on its own
                    if (!write(text))
                        failed_ = true;
                    return;
                }
            }
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void append(const char* text, size_t size) { append(std::string_view(text, size)); }
    TextSink& operator+=(std::string_view text) {
        append(text);
        return *this;
    }
    TextSink& operator+=(char c) {
        append(std::string_view(&c, 1));
        return *this;
    }
    // Room for `size` characters at the end, to be given back with commit().
    char* room(size_t size) {
        if (size > size_ - used_) {
            if (keeps_) {
                grow(size);
            } else {
                flush();
                if (size > size_) {  // (a line with a name of megabytes)
                    buffer_.reset(new char[size]);
                    size_ = size;
                }
            }
        }
        return buffer_.get() + used_;
    }
    void commit(const char* end) { used_ = size_t(end - buffer_.get()); }
    // Hands the buffered text on; false once anything has failed.
    bool flush() {
        if (used_ > 0 && !write(std::string_view(buffer_.get(), used_)))
            failed_ = true;
        used_ = 0;
        return !failed_;
    }

protected:
    virtual bool write(std::string_view text) = 0;

    struct Keeping {};
    // A sink whose text stays in its buffer, which starts at `size` and
    // grows as the text needs, until taken with kept() and dropKept().
    TextSink(Keeping, size_t size) : buffer_(new char[size]), size_(size), keeps_(true) {}
    std::string_view kept() const { return std::string_view(buffer_.get(), used_); }
    void dropKept() { used_ = 0; }

private:
    // Room for `more` characters after the text kept, which moves along.
    void grow(size_t more) {
        const size_t size = std::max(size_ * 2, used_ + more);
        std::unique_ptr<char[]> bigger(new char[size]);
        std::memcpy(bigger.get(), buffer_.get(), used_);
        buffer_ = std::move(bigger);
        size_ = size;
    }

    static constexpr size_t kSize = size_t(1) << 20;
    std::unique_ptr<char[]> buffer_;
    size_t size_, used_ = 0;
    bool failed_ = false;
    bool keeps_ = false;
};

struct LinkState {
    LinkSettings settings;
    assembler::GroupTable groups;
    std::vector<std::unique_ptr<LinkModule>> modules;  // module list, reading order
    std::vector<std::unique_ptr<t_segdef>> segdefs;
    std::unordered_map<const t_segdef*, std::vector<t_defgroup*>> segdefGroups;
    std::unordered_set<const t_module*> selected;
    // The symbol tables, by names that live for the run (the front end's
    // string pool, see key()).
    // Global symbol table: modules, segment definitions and labels, each
    // with whether a module defines it (a segment definition has none) and
    // which (null: a constant several modules define alike).
    struct Global {
        t_symNotList* symbol = nullptr;
        bool defined = false;
        t_module* definer = nullptr;
    };
    // Open addressing over the entries, which stay in insertion order; the
    // names are the run's pooled texts.
    using GlobalTable = assembler::TextTable<Global, std::string_view>;
    GlobalTable globals;
    // The modules that reference each name of the fixups, by the name's
    // number in `expressions`: the first of its list in `references` (the
    // module met last first), kNoReference for a name no fixup has named.
    struct Reference {
        t_module* module;
        uint32_t next;
    };
    static constexpr uint32_t kNoReference = UINT32_MAX;
    std::vector<uint32_t> referencesOf;
    std::vector<Reference> references;
    std::map<std::string, std::string> required;
    // Tag of the relocatable first group of a label's segment definition.
    std::unordered_map<std::string, std::string> relocatableTag;
    // The words read, their fixups (expressions in `expressions`, a word's
    // consecutive from WordTable::firstFixup) and the names both refer to.
    WordTable words;
    ExprCode expressions;
    std::vector<ExprCode::Ref> fixups;
    LinkedSegment code, data;
    // Set once the placed words hold the values of all their fixups.
    bool fixupsResolved = false;

    bool isSelected(const t_module* m) const { return selected.count(m) != 0; }
    // The symbol of a name, or null.
    t_symNotList* global(std::string_view name) const {
        const Global* g = globals.find(name);
        return g ? g->symbol : nullptr;
    }
    // The entry of a name that a module defines, or null.
    const Global* definition(std::string_view name) const {
        const Global* g = globals.find(name);
        return g && g->defined ? g : nullptr;
    }
    // A name as the symbol tables hold it.
    static std::string_view key(std::string_view name) { return *pooled(name); }
    LinkWord& word(Item item) { return words[item.index()]; }
    const LinkWord& word(Item item) const { return words[item.index()]; }
    t_labelItem& labelItem(LinkSegment& s, Item item) const { return s.labels[item.index()]; }
    const t_labelItem& labelItem(const LinkSegment& s, Item item) const { return s.labels[item.index()]; }
    // Calls fn(module, label) for each constant the selected modules define,
    // in reading order; a name a module only requires is no constant of its.
    template <class Fn>
    void forEachConstant(Fn&& fn) const {
        for (const auto& m : modules) {
            if (!isSelected(m.get()))
                continue;
            for (const auto& item : m->labels) {
                const t_label& l = *static_cast<const t_labelItem&>(*item).label;
                if ((l.flags & assembler::LbConstant) && !(l.flags & assembler::LbRequire))
                    fn(*m, l);
            }
        }
    }
    const std::vector<t_defgroup*>& groupsOf(const t_segdef* def) const {
        static const std::vector<t_defgroup*> none;
        auto it = segdefGroups.find(def);
        return it == segdefGroups.end() ? none : it->second;
    }
    bool isCodeDefinition(const t_segdef* def) const {
        const auto& g = groupsOf(def);
        return !g.empty() && g.front()->isCode();
    }
};

class TaskGroup;

// How a writer shares out the making of its lines (one for every word):
// the threads that make them, the writing thread one of them, the items of
// the chunks each thread takes, and the group the other threads come from
// (none: a group of the writer's own).
struct ChunkPlan {
    unsigned threads = 1;
    uint32_t items = 2048;
    TaskGroup* tasks = nullptr;
};

// Writes the linker output file into `out`.
void WriteLinkerOutput(const LinkState& state, const std::string& outputName, TextSink& out, const ChunkPlan& plan);
// Writes the map file into `out`.
void WriteLinkerListing(const LinkState& state, const std::string& mapName, TextSink& out, const ChunkPlan& plan);

}  // namespace dorasm::link
