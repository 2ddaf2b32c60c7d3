// Kind numbers of every keyword of dorasm2's three languages, numbered by
// the order of keywords.def: preprocessor words and operators (Pp...),
// assembler words and operators (Asm...), object-file words and operators
// (Obj...).
#pragma once

namespace dorasm::kind {

enum : int {
    // A keyword without a meaning in a phase carries this kind there.
    NoKind = 10000,
#define DORASM_PP_WORD(Name, spelling, flags, handler) Pp##Name,
#define DORASM_PP_OP(Name, spelling) Pp##Name,
#define DORASM_ASM_WORD(Name, spelling, flags) Asm##Name,
#define DORASM_ASM_OP(Name, spelling) Asm##Name,
#define DORASM_OBJ_WORD(Name, spelling) Obj##Name,
#define DORASM_OBJ_OP(Name, spelling) Obj##Name,
#include "dorasm/language/keywords.def"
    AfterLast
};

// The first and last kinds of each group.
constexpr int FirstPp = PpDefine, LastPp = PpNotEqual;
constexpr int FirstAsmWord = AsmModule, LastAsmWord = AsmString;
constexpr int FirstAsmOp = AsmLBracket, LastAsmOp = AsmNotEq;
constexpr int FirstObj = ObjModule, LastObj = ObjNotEqual;

// Kind numbers reach the preset dictionary of private modules and every
// keyword look-up; the rows above must keep them where they have always been.
static_assert(PpDefine == 10001 && PpOpenParen == 10036 && AsmModule == 10063 && AsmLBracket == 10181 &&
              ObjModule == 10211 && ObjAt == 10233 && ObjNotEqual == 10260);

}  // namespace dorasm::kind
