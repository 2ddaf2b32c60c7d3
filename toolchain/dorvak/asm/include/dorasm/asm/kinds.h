// Keyword kinds of the assembler language (keyword phase 102), under the
// assembler's own names: the numbers are the keyword map's
// (dorasm/language/keywords.def).  The assembler works on kinds only;
// spellings are looked up when text is written.
#pragma once

#include <string_view>

#include "dorasm/language/kinds.h"

namespace dorasm::asmkind {

enum Kind : int {
    None = kind::NoKind,
#define DORASM_ASM_WORD(Name, spelling, flags) Name = kind::Asm##Name,
#define DORASM_ASM_OP(Name, spelling) Name = kind::Asm##Name,
#include "dorasm/language/keywords.def"
    // Unary minus as written in object files ("--", phase 103).
    NegateObj = kind::ObjUnaryMinus,
    // What the assembler's token window answers past the last token.
    EndOfText = kind::AfterLast,
};

// The phase-102 spelling of a kind (operators and words), for messages and
// for object-file expressions.  `fullStyle` picks "length" over "size".
std::string_view spelling(int kind, bool fullStyle = false);

// Kind of a phase-102 spelling (case-insensitive), None when unknown.
int kindOf(std::string_view spelling);

inline bool isCondition(int k) { return k >= CondZ && k <= CondTrue; }
inline bool isModifier(int k) { return k >= ModInt && k <= ModMI; }

}  // namespace dorasm::asmkind
