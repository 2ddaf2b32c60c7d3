// The instruction-set description holds together: every opcode has a row,
// every packing has its unpacking, and a constant split for a word widens
// back to the value it was split from.
#include <gtest/gtest.h>

#include <string>

#include "dorvak/isa/isa.h"

namespace isa = dorvak::isa;

// The rows must tile the opcodes with no gap or overlap: expected holds the opcode the next row
// has to start at, and each opcode inside a row must map back through opcodeRow to that very table
// entry, compared by address rather than by value.
TEST(InstructionSet, EveryOpcodeHasOneRowAndTheRowsFollowEachOther) {
    int expected = 0;
    for (int r = 0; r < isa::kOpcodeRowCount; ++r) {
        const isa::OpcodeRow& row = isa::kOpcodeTable[r];
        EXPECT_EQ(row.first, expected) << "row " << r;
        EXPECT_LE(row.first, row.last);
        expected = row.last + 1;
        for (int opcode = row.first; opcode <= row.last; ++opcode)
            EXPECT_EQ(isa::opcodeRow(opcode), &row) << opcode;
    }
    // After the last row expected is one past its last opcode, so 64 means the table ends exactly
    // at opcode 63.
    EXPECT_EQ(expected, 64);
}

// Each packer's arguments must come back as the same-named fields after decode; decodeWord also
// classifies the word into an operation form.
TEST(InstructionSet, WordsDecodeToTheFieldsTheyWereMadeOf) {
    const isa::Fields a = isa::decode(isa::wordA(52, 3, 4, 0x26, 5, 1));
    EXPECT_EQ(a.opcode, 52);
    EXPECT_EQ(a.type, isa::TypeA);
    EXPECT_EQ(a.regC, 3);
    EXPECT_EQ(a.regA, 4);
    EXPECT_EQ(a.access1, 0x26);
    EXPECT_EQ(a.regB, 5);
    EXPECT_EQ(a.cond, 1);
    const isa::Fields b = isa::decode(isa::wordB(33, 15, 2, 0xBEEF));
    EXPECT_EQ(b.opcode, 33);
    EXPECT_EQ(b.type, isa::TypeB);
    EXPECT_EQ(b.regC, 15);
    EXPECT_EQ(b.regA, 2);
    EXPECT_EQ(b.k16, 0xBEEF);
    // The access bytes 0x97 and 0x26 are the two packed in AccessBytesUnpackToWhatPacksThem, so
    // this type C3 word carries both accesses at once.
    const isa::Decoded c = isa::decodeWord(isa::wordC(53, isa::TypeC3, 1, 2, 0x97, 0x26));
    EXPECT_EQ(c.fields.type, isa::TypeC3);
    EXPECT_EQ(c.fields.access1, 0x97);
    EXPECT_EQ(c.fields.access2, 0x26);
    EXPECT_EQ(c.form, isa::OpForm::Undefined);  // a store has no type C form
    EXPECT_EQ(isa::decodeWord(0xDFF00000).form, isa::OpForm::Rts);
    // 0xFD000012 is the word prefixWord(0x12) yields in ConstantsSplitAndWidenBack, so the decoder
    // recognises the prefix words the encoder emits.
    EXPECT_EQ(isa::decodeWord(0xFD000012).form, isa::OpForm::Prefix);
}

TEST(InstructionSet, AccessBytesUnpackToWhatPacksThem) {
    // Every one of the 256 byte values survives unpack then pack, so unpackAccess drops no bit
    // that packAccess needs.
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(isa::packAccess(isa::unpackAccess(uint8_t(byte))), byte);
    // r0 = M[I1, M2] and M[I5, -1] = rMAC (I5 is index 1 of AG2).
    EXPECT_EQ(isa::packAccess({false, 2, 1, 2}), 0x26);
    // The fourth field takes the increment's code rather than the increment itself, so -1 goes
    // through constantIncrementCode.
    EXPECT_EQ(isa::packAccess({true, 1, 1, isa::constantIncrementCode(-1)}), 0x97);
    for (int increment = -1; increment <= 2; ++increment)
        EXPECT_EQ(isa::constantIncrement(isa::constantIncrementCode(increment)), increment);
    // Increments outside -1 to 2 have no code and yield -1.
    EXPECT_EQ(isa::constantIncrementCode(3), -1);
    EXPECT_EQ(isa::constantIncrementCode(-2), -1);
}

// Each widening class on its edges, and every split value widening back.
TEST(InstructionSet, ConstantsSplitAndWidenBack) {
    // One expected split: k16 is the constant held in the word, and prefix is the byte a PREFIX
    // word must carry, or -1 when k16 alone widens back to the value.
    struct Case {
        int opcode;
        uint32_t value;
        uint16_t k16;
        int prefix;  // -1: none
    } cases[] = {
        {isa::op::Or, 0x012345, 0x2345, 0x01},
        {isa::op::Or, 0xFFFFFF, 0xFFFF, 0xFF},
        {isa::op::Or, 0x00FFFF, 0xFFFF, -1},
        {isa::op::Add, 0xFFFFFF, 0xFFFF, -1},
        {isa::op::Add, 0x007FFF, 0x7FFF, -1},
        {isa::op::Add, 0x008000, 0x8000, 0x00},
        {isa::op::Add, 0xFF7FFF, 0x7FFF, 0xFF},
        {isa::op::MultiplyFrac, 0x400000, 0x4000, -1},
        {isa::op::MultiplyFrac, 0x400001, 0x0001, 0x40},
        {isa::op::MacAdd, 0xFFFF00, 0xFFFF, -1},
    };
    // The cases show each opcode's widening: Or's 0x00FFFF fits alone but 0xFFFFFF needs 0xFF; Add
    // fits 0x007FFF and 0xFFFFFF yet needs 0x00 for 0x008000, so its k16 acts as signed;
    // MultiplyFrac takes 0x400000 as k16 0x4000 but 0x400001 needs 0x40; MacAdd turns k16 0xFFFF
    // into 0xFFFF00.
    for (const Case& c : cases) {
        // Tags any failure below with the case's opcode and value, since the expectations print
        // only the mismatched field.
        SCOPED_TRACE(std::to_string(c.opcode) + " " + std::to_string(c.value));
        const isa::K16Split split = isa::splitConstant(c.opcode, c.value);
        EXPECT_EQ(split.k16, c.k16);
        // An absent prefix becomes -1 to match the table's spelling.
        EXPECT_EQ(split.prefix ? int(*split.prefix) : -1, c.prefix);
    }
    // Stepping by 0x1F3 samples the 24-bit range; each sample is also tried with its low byte
    // flipped and with bits 15 to 23 set, so values on both sides of the signed edges reach
    // widenConstant.
    for (int opcode : {int(isa::op::And), int(isa::op::Add), int(isa::op::MultiplyFrac)})
        for (uint32_t v = 0; v <= 0xFFFFFF; v += 0x1F3)
            for (uint32_t value : {v, v ^ 0xFF, v | 0xFF8000}) {
                const isa::K16Split split = isa::splitConstant(opcode, value);
                // ASSERT stops at the first mismatch instead of reporting every failing sample of
                // a broken opcode.
                ASSERT_EQ(isa::widenConstant(opcode, split.k16, split.prefix), value & 0xFFFFFF)
                    << opcode << " " << value;
            }
    EXPECT_EQ(isa::prefixWord(0x12), 0xFD000012u);
    EXPECT_TRUE(isa::isPrefixWord(0xFD000012));
    // A stray bit outside the low byte, or a different top byte, makes the word not a prefix.
    EXPECT_FALSE(isa::isPrefixWord(0xFD010012));
    EXPECT_FALSE(isa::isPrefixWord(0xFC000012));
}

TEST(InstructionSet, ShiftConstantsHoldTheirSelectAndAmount) {
    // For each select and every amount from -63 to 63, the packed k16 must keep the unused bits
    // clear and give both parts back, so negative amounts keep their sign.
    for (int select : {0, 1, 2, 4, 5, 6})
        for (int amount = -63; amount <= 63; ++amount) {
            const uint16_t k16 = isa::shiftConstant(select, amount);
            EXPECT_EQ(k16 & isa::kShiftConstantUnused, 0);
            EXPECT_EQ(isa::shiftSelect(k16), select);
            EXPECT_EQ(isa::shiftAmount(k16), amount);
        }
    EXPECT_EQ(isa::shiftConstant(isa::SelHi, 3), 0x103);  // rMAC = r1 ashift 3 (hi)
}

// registerListing returns nullptr past a bank's last index or for an unknown bank, matching
// bankSize(3) of 7, which allows indices 0 to 6.
TEST(InstructionSet, BanksAndConditionsHaveTheirListingNames) {
    EXPECT_STREQ(isa::registerListing(1, 0), "NULL");
    EXPECT_STREQ(isa::registerListing(1, 2), "R0");
    EXPECT_STREQ(isa::registerListing(1, 15), "rIntLink");
    EXPECT_STREQ(isa::registerListing(2, 11), "M3");
    EXPECT_STREQ(isa::registerListing(2, 15), "L5");
    EXPECT_STREQ(isa::registerListing(3, 6), "DivRemainder");
    EXPECT_EQ(isa::registerListing(3, 7), nullptr);
    EXPECT_EQ(isa::registerListing(4, 0), nullptr);
    EXPECT_EQ(isa::bankSize(3), 7);
    EXPECT_STREQ(isa::conditionListing(3), "NC");
    EXPECT_STREQ(isa::conditionListing(isa::kConditionAlways), "TRUE");
    EXPECT_TRUE(isa::conditionTestsCarryOrOverflow(2));
    EXPECT_FALSE(isa::conditionTestsCarryOrOverflow(14));
    // reverseShiftOpcode yields -1 for an opcode that has no reversed shift form.
    EXPECT_EQ(isa::reverseShiftOpcode(isa::op::AShift), isa::op::AShiftReverse);
    EXPECT_EQ(isa::reverseShiftOpcode(isa::op::Or), -1);
}
