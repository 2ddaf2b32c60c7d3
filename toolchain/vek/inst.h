// The items that statements become (instructions, data, reservations, label
// markers), the Vek instruction set as a table, and the rules by which items
// size and encode themselves into 16-bit words.
#pragma once

#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "lexstream.h"
#include "sourceloc.h"

namespace vek {

// Instruction classes.
enum class InstClass { None, Data, Register, LoadStore, Operand, Plain, Branch };

// A field of the instruction word that comes from the statement rather than
// from the table.
inline constexpr int kFieldRegister = -1;  // RegisterCode of the statement's register
inline constexpr int kFieldMode = -2;  // the addressing mode

// One row of the instruction set.
struct InstructionInfo {
    int code;
    const char* mnemonic;
    InstClass cls;
    bool escaped;  // a word 0x0009 comes first
    int op;  // bits 7..4
    int sel;  // bits 3..2, or kFieldRegister
    int low;  // bits 1..0, or kFieldMode
    uint16_t word;  // the whole word of a plain instruction
};

// The row of an instruction code (45..97), or nullptr.
const InstructionInfo* FindInstruction(int code);

bool IsDataInstruction(int code);
bool IsRegisterInstruction(int code);
bool IsLoadStoreInstruction(int code);
bool IsOperandInstruction(int code);
bool IsPlainInstruction(int code);
bool IsBranchInstruction(int code);
bool IsEscapedInstruction(int code);

uint16_t PackInstructionWord(int a, int b, int c, int d);
int RegisterCode(int reg);
int OperandWordCount(int64_t v);
// Writes the prefix words that carry the parts of v above its operand byte;
// returns the number written.
int WritePrefixWords(int32_t v, uint16_t* buffer);
int WriteBranchPrefixWords(int32_t v, uint16_t* buffer, int n);
int FixedBranchWords(int code);

// Addressing modes.
enum AddressingMode : int { mode_immediate = 0, mode_direct = 1, mode_index_x = 2, mode_index_y = 3 };

// Item::Type values.
enum InstType : int {
    INST_TYPE_VEK = 0,
    INST_TYPE_DC = 1,
    INST_TYPE_DCSTRING = 2,
    INST_TYPE_DS = 3,
    INST_TYPE_MARKER = 5
};

// What an item is: an instruction of one of four operand shapes, a constant,
// a reservation, a packed text or a label's place.
enum class ItemKind : uint8_t {
    Plain,  // an instruction without operand
    Operand,  // an operand, no register (shifts, multiplies, branches, frames)
    Register,  // a register and an operand
    LoadStore,  // LD and ST: a register, which may be a special one, and an operand
    Constant,  // DC
    Reservation,  // DS
    Text,  // DC P'...'
    Label,  // where a label stands (no words)
};

class ProgramRep;

// Reservations larger than this many words are refused after the passes; the
// passes lay them out no larger, so addresses stay within range.
inline constexpr int kMaximumReservation = 0x1000000;

// One statement's item.  A program has one for nearly every line, so an item
// holds only numbers (24 bytes): the tokens of a longer expression and a
// packed text are kept by the program and found by number, and the segment
// that holds it knows where it stands and where it comes from (ItemList::Run).
struct Item {
    ItemKind Kind() const { return static_cast<ItemKind>(kind_); }
    void SetKind(ItemKind kind) { kind_ = static_cast<uint32_t>(kind) & 7; }
    // The register named by the statement (REG_AL when none).
    int Register() const { return REG_FIRST_TOK + static_cast<int>(register_); }
    void SetRegister(int reg) { register_ = static_cast<uint32_t>(reg - REG_FIRST_TOK) & 15; }

private:
    uint32_t kind_ : 3 = 0;

public:
    uint32_t code : 7 = 0;  // the instruction code
    uint32_t mode : 2 = mode_immediate;
    // The expression's value can no longer change: it has been evaluated and
    // names nothing (no label, equate or "$").
    uint32_t constant : 1 = 0;
    // The expression is the one token held in `operand`.
    uint32_t single : 1 = 0;

private:
    uint32_t register_ : 4 = REG_AL - REG_FIRST_TOK;

public:
    // The low bits of the column; the segment keeps the rest (ItemList::Run).
    static constexpr int kColumnBits = 14;
    uint32_t columnLow : kColumnBits = 0;
    int32_t line = 0;
    int32_t offset = -1;
    int32_t value = 0;  // the value before the first pass, so the first pass counts a change
    // The expression: its one token (single), or where its tokens are in the
    // program's token pool; most expressions are a single name or number.
    // A label's symbol code and a text's index and length use the room of
    // the latter.
    struct Stored {
        uint32_t handle = 0;
        uint32_t count = 0;
    };
    union Operand {
        Operand() : stored() {}
        Stored stored;
        StoredToken token;
    } operand;

    int Type() const {
        switch (Kind()) {
        case ItemKind::Constant: return INST_TYPE_DC;
        case ItemKind::Reservation: return INST_TYPE_DS;
        case ItemKind::Text: return INST_TYPE_DCSTRING;
        case ItemKind::Label: return INST_TYPE_MARKER;
        default: return INST_TYPE_VEK;
        }
    }
    bool HasExpression() const { return Kind() != ItemKind::Text && Kind() != ItemKind::Label; }
    // The words the item takes; `start` is the start address of its segment.
    int Size(int start) const;
    // Writes Size(start) words.
    void Encode(const ProgramRep& rep, int start, uint16_t* buffer) const;
    // The name whose address the item takes (LD #name, DC name), or empty.
    std::string Comment(const ProgramRep& rep) const;
    // The warning the item's operand earns once its value is known (empty:
    // none): shown before the code table is written, never by Encode.
    // `loc` is where the item comes from.
    std::string OperandWarning(const SourceLoc& loc) const;
    // A label's symbol code.
    int Symbol() const { return static_cast<int>(operand.stored.handle); }

private:
    int BranchWords(int start) const;
    int OperandValue() const;
};
static_assert(sizeof(Item) == 24 && INST_LIST_END < 128 && REG_LAST_TOK - REG_FIRST_TOK < 16,
              "an item holds numbers only");

// A segment's items in order, in blocks of a fixed number: a growing segment
// copies at most its first block, and never has more than one block's worth
// of room unused.
class ItemList {
public:
    // Where a stretch of items comes from: the items from `first` to the next
    // run share their place (file and module, see ProgramRep::Place) and the
    // high bits of their columns.  A segment's items come in long stretches
    // from one place, so a run serves thousands of items.
    struct Run {
        uint32_t first;
        uint32_t place;
        int32_t columnHigh;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Item& operator[](size_t i) { return blocks_[i >> kShift][i & kMask]; }
    const Item& operator[](size_t i) const { return blocks_[i >> kShift][i & kMask]; }
    // Adds the item, from the place and at the column given.
    void push_back(Item item, uint32_t place, int column) {
        const int32_t high = column >> Item::kColumnBits;
        item.columnLow = static_cast<uint32_t>(column) & ((1u << Item::kColumnBits) - 1);
        if (runs_.empty() || runs_.back().place != place || runs_.back().columnHigh != high)
            runs_.push_back(Run{static_cast<uint32_t>(size_), place, high});
        if ((size_ & kMask) == 0)
            blocks_.emplace_back().reserve(size_ == 0 ? 4 : kBlock);
        std::vector<Item>& block = blocks_.back();
        // The first block grows with its segment: a program may have many
        // small segments.
        if (block.size() == block.capacity())
            block.reserve(std::min(block.capacity() * 2, kBlock));
        block.push_back(item);
        ++size_;
    }

    template <class List, class Value>
    class Walk {
    public:
        Walk(List* list, size_t at) : list_(list), at_(at) {}
        Value& operator*() const { return (*list_)[at_]; }
        Value* operator->() const { return &(*list_)[at_]; }
        Walk& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Walk& other) const { return at_ != other.at_; }

    private:
        List* list_;
        size_t at_;
    };
    using iterator = Walk<ItemList, Item>;
    using const_iterator = Walk<const ItemList, const Item>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    // The run of the item at `index`.  `hint` is a run to try first, and
    // becomes the item's: a walk in order finds each run at once, anything
    // else by a binary search.
    const Run& RunOf(size_t index, size_t& hint) const {
        if (hint < runs_.size() && runs_[hint].first <= index) {
            if (hint + 1 == runs_.size() || runs_[hint + 1].first > index)
                return runs_[hint];
            if (hint + 2 == runs_.size() || runs_[hint + 2].first > index)
                return runs_[++hint];
        }
        const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                            [](size_t at, const Run& run) { return at < run.first; });
        hint = static_cast<size_t>(after - runs_.begin()) - 1;
        return runs_[hint];
    }
    static int Column(const Item& item, const Run& run) {
        return static_cast<int>(static_cast<uint32_t>(run.columnHigh) << Item::kColumnBits | item.columnLow);
    }

private:
    static constexpr size_t kShift = 12;
    static constexpr size_t kBlock = size_t(1) << kShift;
    static constexpr size_t kMask = kBlock - 1;
    std::vector<std::vector<Item>> blocks_;
    std::vector<Run> runs_;
    size_t size_ = 0;
};

// The name an expression refers to, as the symbol table marks it taken.
std::string ReferencedName(const TokenPool& pool, TokenList expr);

}  // namespace vek
