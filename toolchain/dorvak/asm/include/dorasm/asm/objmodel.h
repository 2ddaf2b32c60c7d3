// The object model of an assembled program: modules own segments (one per
// segment definition they use); a segment holds code words, labels and
// blocks in address order.  The object-file writer walks it, the object-file
// reader rebuilds it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/exprcode.h"
#include "dorasm/asm/texttable.h"
#include "dorasm/asm/tree.h"

namespace dorasm::assembler {

// Code-word flags.
enum CodeWordFlags : uint32_t {
    CwPrefixZero = 0x01,  // prefix removable when its byte is 0
    CwReserved = 0x02,  // occupies an address, no value of its own
    CwPrefixMovable = 0x04,  // prefix whose byte can move into the next word
    CwPrefixSign = 0x08,  // sign-extension prefix
    CwPrefixRemoved = 0x10,
    CwInserted = 0x20,  // added by the assembler
    CwNopFollows = 0x40,  // a no-operation word must follow
};
// A word keeps its flags in one byte (a new flag belongs in this list).
static_assert((CwPrefixZero | CwReserved | CwPrefixMovable | CwPrefixSign | CwPrefixRemoved | CwInserted |
               CwNopFollows) <= 0xFF,
              "code-word flags no longer fit a word's byte");

// Label flags.
enum LabelFlags : uint32_t {
    LbInSegment = 0x01,
    LbCircular = 0x02,
    LbCode = 0x04,
    LbData = 0x08,
    LbConstant = 0x10,
    LbPending = 0x20,
    LbPlaced = 0x40,
    LbRequire = 0x80,
};

// What the linker puts into a word: an expression, shifted (left for a
// positive shift) and masked.  The expression is a tree, or, for the most
// common fixups, a symbol's address and an address with an integer added
// or subtracted, only the name and the integer: those cost no tree nodes;
// the fixups of an assembly's words keep any other expression coded in the
// assembly's FixupNames.  Every form writes the same object text.
struct Fixup {
    int64_t mask = -1;
    std::unique_ptr<t_tree> expr;  // null in the compact form
    int shift = 0;

    Fixup() = default;
    // A fixup of one name, with `op` (Plus or Minus) and `constant` after
    // it or (`op` 0) alone: "name", "name + 3".  The text must outlive the
    // fixup (see FixupNames).
    static Fixup ofName(std::string_view name, int shift, int64_t mask, int op = 0, int64_t constant = 0);
    // A fixup of an expression coded in the assembly's FixupNames.
    static Fixup ofCode(ExprCode::Ref code, int shift, int64_t mask);
    bool isCompact() const { return nameText_ != nullptr; }
    // The expression coded in the assembly's FixupNames (FixupNames::code).
    bool isCoded() const { return code_ != ExprCode::kNone; }
    ExprCode::Ref code() const { return code_; }
    std::string_view name() const { return {nameText_, nameLength_}; }
    int constantOp() const { return constantOp_; }  // 0: the name alone
    int64_t constant() const { return constant_; }
    // The expression as a tree in either form (a new one for the compact form).
    std::unique_ptr<t_tree> tree() const;
    Fixup clone() const;
    bool equals(const Fixup& o) const;

private:
    uint32_t nameLength_ = 0;
    const char* nameText_ = nullptr;
    int64_t constant_ = 0;
    int constantOp_ = 0;
    ExprCode::Ref code_ = ExprCode::kNone;
    friend class FixupNames;
};

// The names that the assembly's compact fixups refer to, each text held
// once, and those fixups themselves: a compact fixup keeps a view of its
// name's text here instead of an expression tree, and a word whose one
// fixup is compact points at the one record of that fixup kept here.
class FixupNames {
public:
    FixupNames() = default;
    FixupNames(const FixupNames&) = delete;
    FixupNames& operator=(const FixupNames&) = delete;
    FixupNames(FixupNames&&) = default;
    FixupNames& operator=(FixupNames&&) = default;
    // The held text equal to `name` (kept now if it is new).
    std::string_view hold(std::string_view name);
    // The held fixup equal to the compact fixup `f` (its name held here).
    const Fixup& fixupOf(const Fixup& f);
    // A fixup of the expression coded here (its names held here); false,
    // nothing made, for an expression with a part the code does not hold
    // (then it stays a tree).
    bool coded(const t_tree& expr, int shift, int64_t mask, Fixup& f);
    // The expressions coded here (without places: they are only written).
    const ExprCode& code() const { return code_; }

private:
    // The same compact fixup: the same name and the same other fields.
    static bool same(const Fixup& a, const Fixup& b) {
        return a.shift == b.shift && a.mask == b.mask && a.constantOp_ == b.constantOp_ && a.constant_ == b.constant_ &&
               a.name() == b.name();
    }
    // The held texts, each with its latest held fixup (plus one, 0: none
    // yet), whose `next` leads to the name's earlier ones: the name is
    // hashed once, and a name has few fixups (a word's and its prefix's).
    // Neither texts nor records move while the tables live.
    TextTable<uint32_t> texts_;
    struct Held {
        Fixup fixup;
        uint32_t next;
    };
    std::deque<Held> fixups_;
    std::string_view last_;  // a word and its prefix name the same symbol
    // The two records met last (a word's and its prefix's).
    const Fixup* recent_[2] = {nullptr, nullptr};
    ExprCode code_{false};
    bool codeTree(const t_tree& t);
};

// The fixups of a code word, at most two, fixed once added.  Most words
// have none, and most of the others one: the list takes the room of one
// pointer, and the fixups are allocated to their number (the low bit of
// the address holds the number less one).  A single compact fixup is not
// allocated at all: the list points at the assembly's record of it (see
// FixupNames; the next bit marks it).
class FixupList {
public:
    static constexpr size_t kMax = 2;
    FixupList() = default;
    FixupList(FixupList&& o) noexcept : bits_(o.bits_) { o.bits_ = 0; }
    FixupList& operator=(FixupList&& o) noexcept {
        if (this != &o) {
            clear();
            bits_ = o.bits_;
            o.bits_ = 0;
        }
        return *this;
    }
    ~FixupList() { clear(); }
    bool empty() const { return bits_ == 0; }
    size_t size() const { return bits_ == 0 ? 0 : size_t(bits_ & kCountBit) + 1; }
    // An internal error past the second.
    void push_back(Fixup f);
    // The one fixup of an empty list, held elsewhere for longer than the list.
    void shareOne(const Fixup& held);
    void clear() {
        if (bits_)
            release();
    }
    const Fixup& operator[](size_t i) const { return items()[i]; }
    const Fixup* begin() const { return items(); }
    const Fixup* end() const { return items() + size(); }
    FixupList clone() const;

private:
    static constexpr uintptr_t kCountBit = 1, kSharedBit = 2;
    Fixup* items() const { return reinterpret_cast<Fixup*>(bits_ & ~(kCountBit | kSharedBit)); }
    bool shared() const { return (bits_ & kSharedBit) != 0; }
    void release();
    uintptr_t bits_ = 0;
};

class t_module;
class t_segment;

class t_symNotList {
public:
    explicit t_symNotList(std::string n) : name(std::move(n)) {}
    virtual ~t_symNotList() = default;
    virtual int typeCode() const { return type::Base; }
    virtual std::string description() const { return "<token>"; }
    std::string name;
};

class t_asmgroup : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::GroupUse; }
    std::string description() const override { return "<.defgroup name>"; }
    int width = 0;
    uint32_t start = 0, end = 0;
    std::string tag;
    bool relocatable = false;
};

class t_segdef : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::SegmentDefinition; }
    std::string description() const override { return "<.defsegment name>"; }
    bool circular = false;
    int linkOrder = 1;
    std::vector<t_asmgroup*> groups;
    int width() const { return groups.empty() ? 0 : groups.front()->width; }
};

class t_label : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::Label; }
    std::string description() const override { return "<label>"; }
    uint32_t flags = 0;
    uint32_t size = 0;
    int64_t value = 0;
    // No module of its own: a label's is the one that holds it (or its
    // segment), and a link reads a label for every one its objects define.
    SourcePos pos;
    // The pending value (flag 0x20), null once worked out; a label of
    // the linker's is made for every one an object file defines, so the
    // expression is a tree alone, without a fixup's mask and shift.
    std::unique_ptr<t_tree> expression;
};

// An item of a segment: a code word, a label or a block.  Items are held
// by their segment (see t_segment) and met through this base; it has no
// virtual functions, so that a code word is no bigger than its fields.
class t_object {
public:
    enum Kind : uint8_t { CodeWord = 0, Label = 1, Block = 2 };
    Kind kind() const { return kind_; }
    uint32_t address = 0;

protected:
    explicit t_object(Kind kind) : kind_(kind) {}
    t_object(const t_object&) = default;
    t_object& operator=(const t_object&) = default;
    ~t_object() = default;

private:
    Kind kind_;
};

// Where a code word was written, as the object file and the linker's
// listings give it: the file (by its number in the run's WordFiles) and
// the line.  Messages that point at a word's token keep its full place
// themselves.
struct WordPlace {
    uint16_t fileNumber = 0;
    int line = -1;
};

// The names of the files one run's code words come from (an assembly's, or
// an object file's as read), each held once under a number, so that a word
// keeps two bytes for its file.  Number 0 is the empty name.  Owned by the
// output the words belong to, beside the names of their fixups: two runs in
// one process (the IDE's, a test's) never share or fill each other's
// numbers.  A run with more files than the numbers hold stops with an
// internal error.  One thread at a time: a run makes its words on one.
class WordFiles {
public:
    WordFiles() : names_{std::string_view()} {}
    WordFiles(const WordFiles&) = delete;
    WordFiles& operator=(const WordFiles&) = delete;
    WordFiles(WordFiles&&) = default;
    WordFiles& operator=(WordFiles&&) = default;

    std::string_view name(uint16_t number) const { return names_[number]; }
    // Words come in runs from one file: the number handed out last is
    // tried first.
    uint16_t number(std::string_view name) { return names_[last_] == name ? last_ : numberOf(name); }
    WordPlace place(const SourcePos& at) { return WordPlace{number(at.file), at.line}; }
    // A position holding the file and the line only.
    SourcePos pos(const WordPlace& p) const {
        SourcePos at;
        at.file = name(p.fileNumber);
        at.line = p.line;
        return at;
    }

private:
    uint16_t numberOf(std::string_view name);
    // The texts stay where they are made: names_ and numbers_ point into them.
    std::deque<std::string> texts_;
    std::vector<std::string_view> names_;
    std::unordered_map<std::string_view, uint16_t> numbers_;
    uint16_t last_ = 0;
};

// One code word.  Words are made by the hundred thousand and live until the
// object file is written: they are held by value in their segment's word
// store and moved, never copied by accident, and kept to 24 bytes (the
// flags in the item's spare bytes, the file by its number).  A word's
// module is the module of the segment that holds it.
class t_codeword : public t_object {
public:
    t_codeword() : t_object(CodeWord) {}
    t_codeword(t_codeword&&) = default;
    t_codeword& operator=(t_codeword&&) = default;
    ~t_codeword() = default;
    // CodeWordFlags: the assembler's fit in a byte, and so must a read word's.
    uint8_t flags = 0;

private:
    uint16_t fileNumber_ = 0;

public:
    uint32_t value = 0;

private:
    int line_ = -1;

public:
    FixupList fixups;  // at most two

    WordPlace place() const { return WordPlace{fileNumber_, line_}; }
    void setPlace(const WordPlace& p) {
        fileNumber_ = p.fileNumber;
        line_ = p.line;
    }
    // The file's number in the WordFiles of the output that holds the word.
    uint16_t fileNumber() const { return fileNumber_; }
    int line() const { return line_; }

    // A fixup of the tree as given.
    void addFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask, Diagnostics& diag);
    // A fixup of the expression, kept compact where it has a compact form
    // (the name held in `names`); the tree is taken, or copied, otherwise.
    void addFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask, FixupNames& names);
    void addFixup(const t_tree& expr, int shift, int64_t mask, FixupNames& names);
    // A fixup of an expression coded before (a PREFIX word's, for the word
    // it serves).
    void addFixup(ExprCode::Ref code, int shift, int64_t mask) { fixups.push_back(Fixup::ofCode(code, shift, mask)); }

private:
    bool addCompactFixup(const t_tree& expr, int shift, int64_t mask, FixupNames& names);
};

class t_labelItem : public t_object {
public:
    t_labelItem() : t_object(Label) {}
    std::unique_ptr<t_label> label;
};

// A value of a .block line, kept until the block ends: a word with the full
// place of its token (for the listing and the messages).
struct BlockValue {
    t_codeword word;
    SourcePos at;
};

class t_block : public t_object {
public:
    t_block() : t_object(Block) {}
    std::vector<t_object*> contents;  // words and labels, held by the block's segment
    std::vector<BlockValue> initial;  // values from the .block line
    uint32_t flags = 0;
    uint32_t size = 0;
};

// The code words of a segment, by value, in blocks that never move: the
// segment's item list, the listing, the DO-loop check and the linker keep
// their addresses.  Blocks grow from small (most data segments hold a few
// words) to large, and are released in one sweep.
class WordStore {
public:
    WordStore() = default;
    WordStore(const WordStore&) = delete;
    WordStore& operator=(const WordStore&) = delete;
    ~WordStore();
    // `nextInMemory` tells whether the word is held right after the one
    // added before it (false for the first word of a block).
    t_codeword* add(t_codeword&& w, bool& nextInMemory) {
        nextInMemory = left_ != 0 && next_ != nullptr;
        if (left_ == 0)
            grow();
        t_codeword* at = next_++;
        --left_;
        return new (at) t_codeword(std::move(w));
    }

private:
    void grow();
    struct Chunk {
        t_codeword* words;
        size_t room;
    };
    std::vector<Chunk> chunks_;
    t_codeword* next_ = nullptr;
    size_t left_ = 0;
};

// The items of a segment in order.  Words follow one another in their
// word store, so a run of them is kept as its first word and its length,
// and a label or block on its own: a segment of thousands of words keeps a
// few runs, not a pointer for every word.
class ItemList {
    struct Entry {
        t_object* first;
        uint32_t words;  // 0: one label or block; else a run of words from `first`
    };

public:
    class iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = t_object*;
        iterator() = default;
        t_object* operator*() const {
            return entry_->words ? static_cast<t_codeword*>(entry_->first) + at_ : entry_->first;
        }
        iterator& operator++() {
            if (entry_->words == 0 || ++at_ == entry_->words) {
                ++entry_;
                at_ = 0;
            }
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const iterator&) const = default;

    private:
        friend class ItemList;
        iterator(const Entry* entry, uint32_t at) : entry_(entry), at_(at) {}
        const Entry* entry_ = nullptr;
        uint32_t at_ = 0;
    };

    // `nextInMemory`: the item is a word held right after the word held
    // before it, in the same block of the store (it may continue a run).
    void push_back(t_object* item, bool nextInMemory = false) {
        ++size_;
        if (nextInMemory && !entries_.empty()) {
            Entry& last = entries_.back();
            if (last.words && static_cast<t_codeword*>(last.first) + last.words == static_cast<t_codeword*>(item)) {
                ++last.words;
                return;
            }
        }
        entries_.push_back({item, item->kind() == t_object::CodeWord ? 1u : 0u});
    }
    // Calls `visit` with every item in order (quicker than the iterators).
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (const Entry& e : entries_) {
            if (e.words == 0) {
                visit(e.first);
                continue;
            }
            t_codeword* const words = static_cast<t_codeword*>(e.first);
            for (uint32_t i = 0; i < e.words; ++i)
                visit(static_cast<t_object*>(words + i));
        }
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    iterator begin() const { return {entries_.data(), 0}; }
    iterator end() const { return {entries_.data() + entries_.size(), 0}; }
    // The item at `index`, found by walking the runs (for a few look-ups).
    t_object* operator[](size_t index) const;

private:
    std::vector<Entry> entries_;
    size_t size_ = 0;
};

class t_segment {
public:
    explicit t_segment(t_segdef* d) : def(d) {}
    t_segment(const t_segment&) = delete;
    t_segment& operator=(const t_segment&) = delete;
    t_segdef* def;
    // The items in order; the segment holds them.
    ItemList objects;
    t_block* openBlock = nullptr;
    bool sizedBlock = false;
    uint32_t remaining = 0;
    uint32_t addressCounter = 0;

    // Each takes the item, gives it the next address and appends it (to the
    // open block, if there is one); returns where it is held now.
    t_codeword* append(t_codeword&& word) {
        bool nextInMemory = false;
        t_codeword* held = words_.add(std::move(word), nextInMemory);
        place(*held, nextInMemory);
        return held;
    }
    t_labelItem* append(std::unique_ptr<t_labelItem> label);
    t_block* append(std::unique_ptr<t_block> block);
    // False (after the error) when a block is already open.
    bool open(t_block* block, uint32_t size, Diagnostics& diag, const SourcePos* at);
    void close();
    bool isCode() const { return def->width() == 32; }

private:
    void place(t_object& item, bool nextInMemory = false) {
        item.address = addressCounter;
        const bool isWord = item.kind() == t_object::CodeWord;
        if (isWord)
            ++addressCounter;
        if (openBlock)
            placeInBlock(item, isWord);
        else
            objects.push_back(&item, nextInMemory);
    }
    void placeInBlock(t_object& item, bool isWord);
    WordStore words_;
    std::vector<std::unique_ptr<t_labelItem>> labels_;
    std::vector<std::unique_ptr<t_block>> blocks_;
};

class t_module : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::Module; }
    std::string description() const override { return "<module name>"; }
    std::vector<std::unique_ptr<t_segment>> segments;
    std::vector<t_asmgroup*> groups;  // each group once
    std::vector<std::unique_ptr<t_labelItem>> labels;  // constants and requires outside segments
    bool isPrivate = false;
    // The module's segment of a definition, created (with its groups) at first use.
    t_segment* segmentFor(t_segdef* def);
};

// What one assembly produces: the object writer's input.
struct AssemblyOutput {
    std::vector<std::unique_ptr<t_asmgroup>> groups;  // .defgroup, in order
    std::vector<std::unique_ptr<t_segdef>> segdefs;
    std::vector<std::unique_ptr<t_module>> modules;
    std::vector<std::unique_ptr<t_labelItem>> fileItems;  // labels outside any module
    FixupNames fixupNames;  // what the words' compact fixups refer to
    WordFiles wordFiles;  // the files the words were written in
    bool privateMark = false;
    int dspVersion = 1;
};

}  // namespace dorasm::assembler
