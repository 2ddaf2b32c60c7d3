// The instruction set as the assembler's source names it: the chip's
// description (dorvak/isa/isa.h, whose names this namespace takes in) with
// the phase-102 keyword kinds of the registers, conditions and operators.
#pragma once

#include "dorasm/asm/kinds.h"
#include "dorvak/isa/isa.h"

namespace dorasm::isa {

using namespace ::dorvak::isa;

// Index of a register word in a bank, or -1; answered inline, as the
// encoder asks for every register operand.  Every source spelling maps to
// one index; several spellings may share one (rmac, rmac0, ... in bank1).
namespace detail {
struct BankTable {
    int8_t index[3][asmkind::String - asmkind::Module + 1];
};
extern const BankTable kBankTable;
inline int bankIndex(int bank, int kind) {
    if (kind < asmkind::Module || kind > asmkind::String)
        return -1;
    return kBankTable.index[bank][kind - asmkind::Module];
}
}  // namespace detail
inline int bank1Index(int kind) { return detail::bankIndex(0, kind); }
inline int bank2Index(int kind) { return detail::bankIndex(1, kind); }
inline int bank3Index(int kind) { return detail::bankIndex(2, kind); }

// rMAC sub-registers: rmac0, rmac1, rmac2, rmac12, rmac16_0, rmac16_1.
inline bool isRmacPart(int kind) {
    namespace k = asmkind;
    return kind == k::Rmac0 || kind == k::Rmac1 || kind == k::Rmac2 || kind == k::Rmac12 || kind == k::Rmac16_0 ||
           kind == k::Rmac16_1;
}
// Any register word of bank1 or bank2 (the operands the encoders accept).
inline bool isBank12Register(int kind) { return bank1Index(kind) >= 0 || bank2Index(kind) >= 0; }

// Code of a condition keyword kind (b is 3, nb is 2), or -1.
int conditionCode(int kind);

// The opcode of an operator of the arithmetic form (and, or, xor, lshift,
// ashift), or -1.
int operatorOpcode(int kind);

}  // namespace dorasm::isa
