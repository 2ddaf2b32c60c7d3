// The word encoder of instruction statements: an operand record, as each
// statement form reads it, turned into its type A, B or C word (with any
// PREFIX word, fixups and parallel memory accesses) by looking the opcode up
// in the instruction-set table.  Private to the assembler's statements.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorasm/asm/assembler.h"
#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"

namespace dorasm::assembler {

// How a type B word's constant is taken: as a value, subtracted from or
// shifted by (K - r, K SHIFT r), or as an address (no PREFIX word).
enum class BMode { Normal, Reverse, Address };

// The operands of one instruction word as a statement form reads them: the
// opcode, the word type, the register operands with the nodes that named
// them (for messages), the condition, and the constant of a type B word.
// WordEncoder::encode turns it into the word and any PREFIX word.
enum class WordForm { A, B, C };
struct Operand {
    const t_tree* node = nullptr;
    int kind = asmkind::Null;
};
inline Operand operand(const t_tree* node) { return Operand{node, node ? node->reg_ : int(asmkind::Null)}; }
struct Instruction {
    int op = 0;
    WordForm form = WordForm::A;
    Operand c{}, a{}, b{};  // RegC, RegA, RegB as register words
    int condition = isa::kConditionAlways;
    t_tree* k = nullptr;  // the constant of a type B word
    // Where the caller holds `k` when it has no more use for it: the word's
    // fixup takes it rather than a copy.
    std::unique_ptr<t_tree>* kOwner = nullptr;
    BMode mode = BMode::Normal;
    // Fields given as numbers rather than registers: RegA holds the stack
    // opcode's bank select, RegC a condition code or the index of a register
    // in the bank the select names; K16 a selector or a checked constant.
    int fieldA = -1, fieldC = -1;
    int k16 = -1;
};

// A register operand's listing text (its spelling as written).
std::string registerText(const t_tree& t);
// Whether the tree holds the keyword kind anywhere.
bool containsKind(const t_tree& t, int kind);

// The words of one instruction statement, with the lists it is read into.
class WordEncoder {
public:
    // The access and expression lists are the assembler's own, used by one
    // statement at a time and left empty after it, so that statements
    // allocate none; the word list is borrowed for the statement and given
    // back grown.
    WordEncoder(Assembler& a, const Tok& first)
        : a_(a), d_(a.diag_), first_(first), accesses_(a.encoderScratch_.accesses), exprs_(a.encoderScratch_.exprs) {
        Assembler::EncoderScratch& scratch = a.encoderScratch_;
        if (scratch.busy)
            DORASM_INTERNAL("Fault condition detected");
        scratch.busy = true;
        words_.swap(scratch.words);
    }
    ~WordEncoder() {
        exprs_.clear();
        accesses_.clear();
        words_.clear();
        Assembler::EncoderScratch& scratch = a_.encoderScratch_;
        if (scratch.words.capacity() < words_.capacity())
            scratch.words.swap(words_);
        scratch.busy = false;
    }
    WordEncoder(const WordEncoder&) = delete;
    WordEncoder& operator=(const WordEncoder&) = delete;

    Assembler& a_;
    Diagnostics& d_;
    const Tok& first_;
    std::vector<t_codeword> words_;  // in order; the main word is last
    std::vector<ParallelAccess>& accesses_;
    std::vector<std::unique_ptr<t_tree>>& exprs_;  // the expressions read through the general parser

    void addAccess(t_tree* e) { accesses_.push_back(ParallelAccess{.tree = e, .pos = &e->pos}); }

    int variant() const { return a_.opt_.variant; }
    int cond() const { return a_.condition_; }
    const SourcePos& at() const { return first_.pos; }

    bool fail(const SourcePos* p, const std::string& text) {
        d_.error(p ? p : &first_.pos, text);
        return false;
    }
    bool bad(const SourcePos* p = nullptr) { return fail(p, "Bad DSP instruction"); }

    // Whether the statement named the modifier; it counts as used.
    bool ask(int kind) {
        int s = modifierSlot(kind);
        if (s < 0 || !a_.mods_[s].given)
            return false;
        a_.mods_[s].used = true;
        return true;
    }

    // Adds a word of the statement; the word is held by value, so the
    // answer is good until the next word is added.
    t_codeword* emit(uint32_t value, uint32_t flags = 0) {
        words_.push_back(a_.newWord(value, flags, at()));
        return &words_.back();
    }

    // ---- register resolution ---------------------------------------------------
    struct Reg {
        int kind = asmkind::Null;
        int bank = 1;
        int index = 0;
    };
    std::optional<Reg> resolve(int kind) {
        if (isa::bank1Index(kind) >= 0)
            return Reg{kind, 1, isa::bank1Index(kind)};
        if (isa::bank2Index(kind) >= 0)
            return Reg{kind, 2, isa::bank2Index(kind)};
        if (variant() != 1 && isa::bank3Index(kind) >= 0)
            return Reg{kind, 3, isa::bank3Index(kind)};
        return std::nullopt;
    }
    Reg mustResolve(int kind) {
        auto r = resolve(kind);
        if (!r)
            DORASM_INTERNAL("Fault condition detected");
        return *r;
    }

    // ---- memory accesses -----------------------------------------------------------
    struct AccessCode {
        uint8_t byte = 0;
        bool constant = false;
        bool ag1 = true;
    };
    // The access byte of `M[I, M] = r` or `r = M[I, M]`, where the address
    // generators allowed; errors reported when `report` is set.
    std::optional<AccessCode> encodeMemoryAccess(t_tree& e, bool ag1Ok, bool ag2Ok, bool report);
    std::optional<AccessCode> encodeMemoryAccess(const ParallelAccess& e, bool ag1Ok, bool ag2Ok, bool report);

    // ---- words -----------------------------------------------------------------------
    // What an opcode means in a word type, from the instruction-set table.
    static isa::OpForm form(int op, int type) { return isa::formOf(op, type); }
    // Words whose effect on the flags the carry and overflow warning does
    // not follow: the stack opcode's and, but on VX3-MM, the subtractions'.
    bool flagsNotFollowed(int op) const {
        const isa::OpForm f = form(op, isa::TypeA);
        return f == isa::OpForm::Stack || (f == isa::OpForm::AddSub && (op & isa::op::Subtract) && variant() != 1);
    }
    // The one way from an operand record to words.
    bool encode(const Instruction& in);

private:
    // False after refusing an rMAC part as the operand `kind` (named by `node`).
    bool refuseRmacPart(const t_tree* node, int kind) { return !isa::isRmacPart(kind) || reportRmacPart(node, kind); }
    bool reportRmacPart(const t_tree* node, int kind);  // says it is not allowed here; false
    bool resolveCA(const Instruction& in, Reg& c, Reg& ra);
    void markTypeA(int op, const Reg& c, const Reg& ra, const Reg& rb);
    bool encodeTypeA(const Instruction& in);
    bool encodeTypeB(const Instruction& in);
    bool encodeTypeC(const Instruction& in);
    void checkAmpersands(const t_tree& t, bool underSize);
};

}  // namespace dorasm::assembler
