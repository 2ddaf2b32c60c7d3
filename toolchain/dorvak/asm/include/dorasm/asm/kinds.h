// Keyword kinds of the assembler language (keyword phase 102) and of the
// object-file language (phase 103), as the keyword map numbers them.  The
// assembler works on kinds only; spellings are looked up when text is written.
#pragma once

#include <string_view>

namespace dorasm::asmkind {

enum Kind : int {
  None = 10000,
  // Phase-102 words, in keyword-map order.
  Module = 10063, EndModule, DefGroup, DefSegment, Segment, CodeSegment, Block,
  EndBlock, Const, Require, M, Circular, Var, BitReverse, Size, Float, And, Or,
  Xor, LShift, AShift, Jump, Call, If, Do, Sleep, Break, Rts, Rti, Nop, Div,
  SignDet, BlkSignDet, DivResult, DivRemainder, Null, Rmac, Rmac0, Rmac1, Rmac2,
  Rmac12, R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, I0, I1, I2, I3, I4, I5,
  I6, I7, M0, M1, M2, M3, L0, L1, L4, L5, RLink, RIntLink, RFlags, Defined,
  CondZ, CondNZ, CondC, CondNC, CondB, CondNB, CondNeg, CondPos, CondV, CondNV,
  CondHI, CondLS, CondGE, CondLT, CondGT, CondLE, CondUserDef, CondTrue,
  ModInt, ModSat, ModFrac, ModSE, ModZP, ModSS, ModSU, ModUS, ModUU, ModLO,
  ModMI, Carry, Borrow, Ident, IntLit, FloatLit, StringLit, Push, Pop, PLook,
  DoLoopStart, DoLoopEnd, Relocatable, DorCode, Rmac16_0, Rmac16_1, Private,
  String,
  // Phase-102 operators.
  LBracket = 10181, RBracket, Semicolon, LParen, RParen, Plus, Minus, Star,
  Slash, Percent, Amp, Pipe, Caret, Tilde, AndAnd, OrOr, Bang, Colon, Comma,
  Question, AShr, LShr, Shl, Gt, Lt, Ge, Le, EqEq, Assign, NotEq,
  // Unary minus as written in object files ("--", phase 103).
  NegateObj = 10236,
};

// The phase-102 spelling of a kind (operators and words), for messages and
// for object-file expressions.  `fullStyle` picks "length" over "size".
std::string_view spelling(int kind, bool fullStyle = false);

// Kind of a phase-102 spelling (case-insensitive), None when unknown.
int kindOf(std::string_view spelling);

inline bool isCondition(int k) { return k >= CondZ && k <= CondTrue; }
inline bool isModifier(int k) { return k >= ModInt && k <= ModMI; }

}  // namespace dorasm::asmkind
