// The assembler's names for the instruction set: which keyword is which
// register, condition and operator.
#include "dorasm/asm/isa.h"

#include "dorasm/asm/kinds.h"

namespace dorasm::isa {
using namespace asmkind;

namespace {

struct RegisterKind {
    int kind;  // phase-102 keyword kind of the source spelling
    int index;  // index in its bank
};

// Every accumulator spelling maps to index 1 in this bank, R0 to R7 map to 2 through 9, and Null
// holds 0.
constexpr RegisterKind kBank1Kinds[] = {
    {Null, 0}, {Rmac, 1}, {Rmac0, 1}, {Rmac1, 1},  {Rmac2, 1},   {Rmac12, 1},    {Rmac16_0, 1}, {Rmac16_1, 1},
    {R0, 2},   {R1, 3},   {R2, 4},    {R3, 5},     {R4, 6},      {R5, 7},        {R6, 8},       {R7, 9},
    {R8, 10},  {R9, 11},  {R10, 12},  {RLink, 13}, {RFlags, 14}, {RIntLink, 15},
};
constexpr RegisterKind kBank2Kinds[] = {
    {I0, 0}, {I1, 1}, {I2, 2},  {I3, 3},  {I4, 4},  {I5, 5},  {I6, 6},  {I7, 7},
    {M0, 8}, {M1, 9}, {M2, 10}, {M3, 11}, {L0, 12}, {L1, 13}, {L4, 14}, {L5, 15},
};
// Here the accumulator spellings are split: Rmac0 and Rmac16_0 share 0, while Rmac1, Rmac12 and
// Rmac16_1 share 1.
constexpr RegisterKind kBank3Kinds[] = {
    {Rmac0, 0}, {Rmac16_0, 0},    {Rmac1, 1},     {Rmac12, 1},    {Rmac16_1, 1},
    {Rmac2, 2}, {DoLoopStart, 3}, {DoLoopEnd, 4}, {DivResult, 5}, {DivRemainder, 6},
};

struct ConditionKind {
    int kind, code;
};
// Paired spellings share a code: CondC and CondNB give 2, and CondNC and CondB give 3.
constexpr ConditionKind kConditionKinds[] = {
    {CondZ, 0},   {CondNZ, 1},  {CondC, 2},   {CondNB, 2},  {CondNC, 3},       {CondB, 3},
    {CondNeg, 4}, {CondPos, 5}, {CondV, 6},   {CondNV, 7},  {CondHI, 8},       {CondLS, 9},
    {CondGE, 10}, {CondLT, 11}, {CondGT, 12}, {CondLE, 13}, {CondUserDef, 14}, {CondTrue, 15},
};

struct OperatorKind {
    int kind, opcode;
};
constexpr OperatorKind kOperatorKinds[] = {
    {And, op::And}, {Or, op::Or}, {Xor, op::Xor}, {LShift, op::LShift}, {AShift, op::AShift},
};

}  // namespace

namespace detail {
namespace {
// Fills every slot with -1, meaning not in that bank, then writes each bank's indexes at the
// kind's offset from Module. A kind listed in two banks, such as Rmac0, gets its own index in each
// of them.
constexpr BankTable makeBankTable() {
    BankTable table{};
    for (auto& bank : table.index)
        for (auto& i : bank)
            i = -1;
    for (const RegisterKind& r : kBank1Kinds)
        table.index[0][r.kind - asmkind::Module] = int8_t(r.index);
    for (const RegisterKind& r : kBank2Kinds)
        table.index[1][r.kind - asmkind::Module] = int8_t(r.index);
    for (const RegisterKind& r : kBank3Kinds)
        table.index[2][r.kind - asmkind::Module] = int8_t(r.index);
    return table;
}
}  // namespace
// Built at compile time from the bank tables.
constexpr BankTable kBankTable = makeBankTable();
}  // namespace detail

// Linear search over the table; gives -1 for a kind that is not a condition.
int conditionCode(int kind) {
    for (const ConditionKind& c : kConditionKinds)
        if (c.kind == kind)
            return c.code;
    return -1;
}

// Gives -1 for a kind that is not one of the five listed operators.
int operatorOpcode(int kind) {
    for (const OperatorKind& o : kOperatorKinds)
        if (o.kind == kind)
            return o.opcode;
    return -1;
}

}  // namespace dorasm::isa
