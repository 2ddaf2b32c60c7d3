// The word encoder of instruction statements: an instruction record, as a
// statement reader makes it, turned into its type A, B or C word (with any
// PREFIX word, fixups and parallel memory accesses) by looking the opcode up
// in the instruction-set table.  A pure step: it reads nothing of the
// assembler and prints nothing; what it finds wrong (or worth a warning)
// comes back in its result, in the order found, for the caller to report.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/asm/objmodel.h"

namespace dorasm::assembler {

// A parallel memory access of an instruction statement: either the
// assignment tree the general parser made, or the plain forms `r = M[I, M]`
// and `M[I, M] = r` read straight from their tokens, whose registers were
// found valid there; what depends on the word (the address generators still
// free, the kind of increment the others use) is checked as it is encoded.
struct ParallelAccess {
    t_tree* tree = nullptr;  // as parsed; null when read from the tokens
    const SourcePos* pos = nullptr;  // the assignment: messages about the whole access
    // Read from the tokens: the access byte, whether its increment is a
    // constant, its address generator and the index register's place.
    uint8_t byte = 0;
    bool constant = false;
    bool ag1 = true;
    const SourcePos* indexPos = nullptr;
};

// How a type B word's constant is taken: as a value, subtracted from or
// shifted by (K - r, K SHIFT r), or as an address (no PREFIX word).
enum class BMode { Normal, Reverse, Address };

enum class WordForm { A, B, C };
struct Operand {
    const t_tree* node = nullptr;  // the node that named it (for messages), if any
    int kind = asmkind::Null;  // its register word
};
inline Operand operand(const t_tree* node) { return Operand{node, node ? node->reg_ : int(asmkind::Null)}; }

// The operands of one instruction word as a statement reads them: the
// opcode, the word type, the register operands, the condition, the
// constant of a type B word and the parallel accesses.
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
    // The statement's parallel accesses, and whether its main expression
    // writes memory (an address then takes no PREFIX word).
    std::span<const ParallelAccess> accesses{};
    bool memoryWrite = false;
    // A shift of rMAC by a constant: the part the (hi), (lo) or (mi)
    // modifier names (isa::SelHi, SelLo, SelMi).
    int rmacPart = isa::SelMi;
};

// What the encoder found, in order.
struct EncodeMessage {
    bool warning = false;
    const SourcePos* at = nullptr;  // null: the statement's first token
    std::string text;
};

struct EncodeResult {
    bool ok = true;
    // The word leaves the carry and overflow flags as they were (the mark
    // the statements' carry/overflow warning follows).
    bool flagsUnchanged = false;
    std::vector<EncodeMessage> messages;
    // A symbolic constant went into a PREFIX word: the caller checks that
    // its names were written with & (a warning of the statement's).
    const t_tree* ampersandsToCheck = nullptr;
};

// Where the words go: appended to `words` (each at `place`, its file
// numbered in `files`), their compact fixups held in `fixups`.
struct EncodeTarget {
    int variant = 1;
    const SourcePos& place;
    std::vector<t_codeword>& words;
    FixupNames& fixups;
    WordFiles& files;
};

// The one way from an instruction record to words.
EncodeResult encode(const Instruction& in, const EncodeTarget& target);

// The access byte of `M[I, M] = r` or `r = M[I, M]`, where the address
// generators allowed; what is wrong with it in `why` (when given).
struct AccessCode {
    uint8_t byte = 0;
    bool constant = false;
    bool ag1 = true;
};
std::optional<AccessCode> accessCode(const t_tree& e, bool ag1Ok, bool ag2Ok, EncodeMessage* why = nullptr);
std::optional<AccessCode> accessCode(const ParallelAccess& e, bool ag1Ok, bool ag2Ok, EncodeMessage* why = nullptr);

// The 24-bit word of a folded number; a number out of range is clamped with
// the warning "Expression overflow", anything else fails with "Unable to
// convert expression to a numeric type" (the message in `why`).
WordResult convertToWord(const t_tree& t, EncodeMessage* why);

// A register operand's listing text (its spelling as written).
std::string registerText(const t_tree& t);
// Whether the tree holds the keyword kind anywhere.
bool containsKind(const t_tree& t, int kind);

}  // namespace dorasm::assembler
