/*
 * Tests the location evaluator and its related pieces, all against the TableResolver fake. A
 * table-driven suite pushes operation lists through LocationPiece::evaluate and checks either the
 * top value and space or a failure. Further tests cover how locations print and which kind they
 * report, copying and address bounds, reading and writing through literals, bit fields, registers
 * and multi-piece locations, and the byte-array helpers that the bit-field writes are built on.
 * Each test builds its own resolver, so no state is shared between tests.
 */
#include "dorvak/plugin/symbols/location.h"

#include "fakes.h"
#include "testsupport/qtprint.h"

#include <gtest/gtest.h>

namespace {

using Op = LocationOperation;

// Builds an operation from a kind and a signed operand; every other field keeps its default.
Op make(quint32 kind, qint32 operand = 0) {
    Op op;
    op.kind = kind;
    op.operand = operand;
    return op;
}
// Sets unsignedValue so that values above 0x7FFFFFFF, such as 0xFFFFFFF0, can be pushed without
// going through the signed operand.
Op lit(quint32 value) {
    Op op = make(Op::UnsignedLiteral);
    op.unsignedValue = value;
    return op;
}
Op reg(quint32 number) {
    Op op = make(Op::Register);
    op.registerNumber = number;
    return op;
}

// Adds the operations in list order, which is the order evaluate runs them.
LocationPiece pieceOf(const QList<Op>& ops) {
    LocationPiece piece;
    for (const Op& op : ops)
        piece.addOperation(op);
    return piece;
}

// One table row: when ok is false the row's top is never compared, so failing rows leave it empty.
struct StackCase {
    const char* name;
    QList<Op> ops;
    bool ok;
    LocationValue top;
};

// Test names and messages show the case by its name.
void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

class StackMachine : public testing::TestWithParam<StackCase> {};

TEST_P(StackMachine, LeavesTheExpectedTop) {
    TableResolver resolver;
    resolver.registers[4] = 0x1234;
    resolver.registers[5] = 0x5678;
    resolver.memory[{2, 0x40}] = 0x99;
    resolver.memory[{2, 0x41}] = 0x77;
    resolver.globals[QStringLiteral("g")] = {0x40, 2};
    resolver.failingAddresses.insert(0xBAD);
    // Starts ok at the opposite of the expected result, so the test passes only if evaluate
    // actually writes the flag.
    bool ok = !GetParam().ok;
    const LocationValue top = pieceOf(GetParam().ops).evaluate(&resolver, 1, &ok);
    EXPECT_EQ(ok, GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(top.value, GetParam().top.value);
        EXPECT_EQ(top.space, GetParam().top.space);
    }
}

Op named(const char* name) {
    Op op = make(Op::Memory);
    op.name = QLatin1String(name);
    return op;
}

// Binary operations combine the entry below with the top (10 minus 3 gives 7), but comparisons
// test the top against the entry below (3 > 10 gives 0). In the and_or_xor row, 0xF0 & 0x3C =
// 0x30, then | 1 = 0x31, then ^ 0xFF = 0xCE. In shift_amount_mod_32, 1 shifted left by 33 mod 32
// gives 2. In the rot rows, the stack 1,2,3 reads 2,1,3 from the top after the rotation. In dupn,
// the operand counts down from the top, so 2 copies 7 and 0 copies the top itself. In the register
// row, register 4 (0x1234) becomes the high half and register 5 (0x5678) the low half. A branch
// offset counts from the branch itself: 1 goes to the next operation, 2 skips one, and 0 would
// target the branch.
const StackCase kStackCases[] = {
    {"minus", {lit(10), lit(3), make(Op::ArithMinus)}, true, {7, -1}},
    {"div", {lit(10), lit(3), make(Op::ArithDiv)}, true, {3, -1}},
    {"gt_compares_top_with_below", {lit(10), lit(3), make(Op::TestGt)}, true, {0, -1}},
    {"lt", {lit(10), lit(3), make(Op::TestLt)}, true, {1, -1}},
    {"div_unsigned", {lit(0xFFFFFFF0), lit(2), make(Op::ArithDiv)}, true, {0x7FFFFFF8, -1}},
    {"ashiftr_keeps_sign", {lit(0xFFFFFFF0), lit(2), make(Op::ArithAShiftR)}, true, {0xFFFFFFFC, -1}},
    {"shiftr_logical", {lit(0xFFFFFFF0), lit(2), make(Op::ArithShiftR)}, true, {0x3FFFFFFC, -1}},
    {"shift_amount_mod_32", {lit(1), lit(33), make(Op::ArithShiftL)}, true, {2, -1}},
    {"address_plus_number_keeps_space", {Op::makeMemoryOp(0x10, 2), lit(4), make(Op::ArithPlus)}, true, {0x14, 2}},
    {"two_spaces_give_none",
     {Op::makeMemoryOp(0x10, 2), Op::makeMemoryOp(0x10, 3), make(Op::ArithPlus)},
     true,
     {0x20, -1}},
    {"eq_compares_spaces", {Op::makeMemoryOp(5, 2), lit(5), make(Op::TestEq)}, true, {0, -1}},
    {"ne_compares_spaces", {Op::makeMemoryOp(5, 2), lit(5), make(Op::TestNe)}, true, {1, -1}},
    {"ge_signed", {lit(0xFFFFFFFF), lit(1), make(Op::TestGe)}, true, {1, -1}},
    {"mod", {lit(10), lit(4), make(Op::ArithMod)}, true, {2, -1}},
    {"mul_wraps", {lit(0x10000), lit(0x10000), make(Op::ArithMul)}, true, {0, -1}},
    {"abs", {Op::makeLiteralOp(-5), make(Op::ArithAbs)}, true, {5, -1}},
    {"neg", {lit(5), make(Op::ArithNeg)}, true, {0xFFFFFFFB, -1}},
    {"not", {lit(0xF0), make(Op::ArithNot)}, true, {0xFFFFFF0F, -1}},
    {"and_or_xor",
     {lit(0xF0), lit(0x3C), make(Op::ArithAnd), lit(1), make(Op::ArithOr), lit(0xFF), make(Op::ArithXor)},
     true,
     {0xCE, -1}},
    {"rot", {lit(1), lit(2), lit(3), make(Op::StackRot)}, true, {2, -1}},
    {"rot_second", {lit(1), lit(2), lit(3), make(Op::StackRot), make(Op::StackPop)}, true, {1, -1}},
    {"rot_third", {lit(1), lit(2), lit(3), make(Op::StackRot), make(Op::StackPop), make(Op::StackPop)}, true, {3, -1}},
    {"swap", {lit(1), lit(2), make(Op::StackSwap)}, true, {1, -1}},
    {"dupn", {lit(7), lit(8), lit(9), make(Op::StackDupn, 2)}, true, {7, -1}},
    {"dupn_top", {lit(7), make(Op::StackDupn, 0)}, true, {7, -1}},
    {"offset", {Op::makeMemoryOp(0x40, 2), Op::makeOffsetOp(3)}, true, {0x43, 2}},
    {"data_pointer", {Op::makeMemoryOp(0x40, 2), make(Op::DataPointer)}, true, {0x99, 2}},
    {"code_pointer", {Op::makeMemoryOp(0x41, 2), make(Op::CodePointer)}, true, {0x77, 1}},
    {"deref_size", {Op::makeMemoryOp(0x40, 2), make(Op::StackDerefSize)}, true, {0x99, 1}},
    {"global_name", {named("g")}, true, {0x40, 2}},
    {"unknown_global_fails", {named("nope")}, false, {}},
    {"register", {reg(4)}, true, {0x12345678, -1}},
    {"register_then_data_pointer_skips_the_read", {reg(4), make(Op::DataPointer)}, true, {0x12345678, -1}},
    {"missing_register_fails", {reg(9)}, false, {}},
    {"condbranch_taken_skips", {lit(1), make(Op::CondBranch, 2), lit(7), lit(9)}, true, {9, -1}},
    {"condbranch_taken_pops_condition",
     {lit(5), lit(1), make(Op::CondBranch, 2), lit(7), lit(9), make(Op::StackPop)},
     true,
     {5, -1}},
    {"condbranch_untaken", {lit(0), make(Op::CondBranch, 2), lit(7), lit(9), make(Op::StackPop)}, true, {7, -1}},
    {"branch_one_is_no_jump", {lit(4), make(Op::Branch, 1), lit(5)}, true, {5, -1}},
    {"branch_beyond_the_end", {lit(4), make(Op::Branch, 5), lit(5)}, true, {4, -1}},
    {"branch_zero_fails", {lit(4), make(Op::Branch, 0)}, false, {}},
    {"noop", {lit(4), make(Op::NoOp)}, true, {4, -1}},
    {"invalid_fails", {lit(4), make(Op::Invalid)}, false, {}},
    {"no_location_fails", {make(Op::NoLocation)}, false, {}},
    {"xderef_fails", {lit(4), make(Op::StackXDeref)}, false, {}},
    {"xderef_size_fails", {lit(4), make(Op::StackXDerefSize)}, false, {}},
    {"unknown_kind_fails", {lit(4), make(41)}, false, {}},
    {"stack_and_frame_base_fail_without_support", {make(Op::Stack)}, false, {}},
    {"empty_stack_fails", {lit(4), make(Op::StackPop)}, false, {}},
    // Underflows, too-deep duplicates and zero divisors fail cleanly.
    {"underflow_binary", {lit(4), make(Op::ArithPlus)}, false, {}},
    {"underflow_unary", {make(Op::ArithNeg)}, false, {}},
    {"underflow_swap", {lit(1), make(Op::StackSwap)}, false, {}},
    {"underflow_rot", {lit(1), lit(2), make(Op::StackRot)}, false, {}},
    {"underflow_condbranch", {make(Op::CondBranch, 1), lit(1)}, false, {}},
    {"dupn_too_deep", {lit(1), make(Op::StackDupn, 1)}, false, {}},
    {"dupn_negative", {lit(1), make(Op::StackDupn, -1)}, false, {}},
    {"div_by_zero", {lit(1), lit(0), make(Op::ArithDiv)}, false, {}},
    {"mod_by_zero", {lit(1), lit(0), make(Op::ArithMod)}, false, {}},
    {"failed_pointer_read", {Op::makeMemoryOp(0xBAD, 2), make(Op::DataPointer)}, false, {}},
};

// The fourth argument names each generated test after its row, so a failure shows up as, for
// example, Operations/StackMachine.LeavesTheExpectedTop/div_by_zero.
INSTANTIATE_TEST_SUITE_P(Operations, StackMachine, testing::ValuesIn(kStackCases),
                         [](const testing::TestParamInfo<StackCase>& info) { return info.param.name; });

// A region name in parentheses appears only for space 2, the one named space, so spaces 5 and -1
// print bare. A bit field covering the whole 32 bits prints no field suffix. A global that
// resolves prints as its memory location, while an unknown one prints by name. Pieces are joined
// by '/', and an operation kind the printer does not know prints as "Unknown Operation".
TEST(LocationText, OperationsPiecesAndBitFields) {
    TableResolver resolver;
    resolver.globals[QStringLiteral("g")] = {0x40, 2};
    const Location location = Location().withMemory(0x1F0, 2).withOffset(3);
    EXPECT_EQ(location.toString(&resolver), QStringLiteral("Memory (DM) 0x1f0 [3]"));
    EXPECT_EQ(location.withBitField(4, 5).toString(&resolver),
              QStringLiteral("Memory (DM) 0x1f0 [3] (5 bits at pos 4)"));
    EXPECT_EQ(location.withBitField(0, 32).toString(&resolver), QStringLiteral("Memory (DM) 0x1f0 [3]"));
    EXPECT_EQ(Location().withMemory(0x10, 5).toString(&resolver), QStringLiteral("Memory 0x10"));
    EXPECT_EQ(Location().withMemory(0x10, -1).toString(&resolver), QStringLiteral("Memory 0x10"));
    EXPECT_EQ(Location().withLiteral(-5).toString(&resolver), QStringLiteral("Literal -5"));
    EXPECT_EQ(Location().toString(&resolver), QStringLiteral("Invalid"));
    EXPECT_EQ(pieceOf({named("g")}).toString(&resolver), QStringLiteral("Memory (DM) 0x40"));
    EXPECT_EQ(pieceOf({named("h")}).toString(&resolver), QStringLiteral("Global Symbol: h"));
    EXPECT_EQ(pieceOf({lit(4000000000u), reg(3), make(Op::StackDupn, 1), make(Op::CondBranch, -2), make(99)})
                  .toString(&resolver),
              QStringLiteral("Unsigned Literal 4000000000 Register 3 Stack_Dupn 1 CondBranch -2 Unknown Operation"));
    Location twoPieces;
    // Replacing the pieces list gives a two-piece location, which reports the kind name BytePieces
    // however its operations look.
    twoPieces.pieces = {pieceOf({lit(1)}), pieceOf({make(Op::ArithAShiftR), make(Op::NoOp)})};
    EXPECT_EQ(twoPieces.toString(&resolver), QStringLiteral("Unsigned Literal 1/Arith_AShiftR No-Op"));
    EXPECT_EQ(twoPieces.kindName(), QStringLiteral("BytePieces"));
}

// A default Location already has one empty piece, which is why pieces.first() can take an
// operation. Control operations such as NoOp do not decide the kind, so register followed by NoOp
// stays a register location, and a lone Branch reports Memory.
TEST(LocationKinds, FollowTheLastNonControlOperation) {
    EXPECT_EQ(Location().kind(), InvalidLocation);
    EXPECT_FALSE(Location().isValid());
    EXPECT_EQ(Location().withLiteral(1).kind(), ValueLocation);
    EXPECT_EQ(Location().withMemory(1, 2).kindName(), QStringLiteral("Memory"));
    EXPECT_EQ(pieceOf({reg(1), make(Op::NoOp)}).kind(), RegisterLocation);
    EXPECT_EQ(pieceOf({make(Op::Branch, 1)}).kind(), MemoryLocation);
    EXPECT_EQ(pieceOf({reg(1), make(Op::DataPointer)}).kind(), MemoryLocation);
    EXPECT_EQ(locationKindName(9), QStringLiteral("UnrecognisedType"));
    Location noLocation;
    noLocation.pieces.first().addOperation(make(Op::NoLocation));
    EXPECT_FALSE(noLocation.isValid());
    EXPECT_TRUE(Location().withOffset(1).isValid());
}

// withOffset returns a changed copy, leaving base at one operation. cleared() drops the operations
// but keeps the bit field. The bounds are half-open, [0x100, 0x200), so 0x1FF is current and 0x200
// is not, unless relative is set.
TEST(LocationBuilding, CopiesAndBounds) {
    const Location base = Location().withMemory(0x10, 2);
    const Location offset = base.withOffset(1);
    EXPECT_EQ(base.pieces.first().operations.size(), 1);
    EXPECT_EQ(offset.pieces.first().operations.size(), 2);
    const Location cleared = offset.withBitField(1, 2).cleared();
    EXPECT_EQ(cleared.kind(), InvalidLocation);
    EXPECT_TRUE(cleared.hasBitField);
    Location bounded = base;
    bounded.begin = 0x100;
    bounded.end = 0x200;
    EXPECT_FALSE(bounded.isCurrent(0xFF));
    EXPECT_TRUE(bounded.isCurrent(0x100));
    EXPECT_TRUE(bounded.isCurrent(0x1FF));
    EXPECT_FALSE(bounded.isCurrent(0x200));
    bounded.relative = true;
    EXPECT_TRUE(bounded.isCurrent(0x200));
}

// A literal gives its value, -5 as 0xFFFFFFFB, without any memory read, but refuses both byte
// reads and byte writes.
TEST(LocationRead, LiteralIsAValueNotBytes) {
    TableResolver resolver;
    const Location literal = Location().withLiteral(-5);
    bool ok = false;
    EXPECT_EQ(literal.readValue(&resolver, 1, &ok), 0xFFFFFFFBu);
    EXPECT_TRUE(ok);
    EXPECT_EQ(resolver.memoryReads, 0);
    literal.readBytes(&resolver, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(literal.writeBytes(QByteArray(3, '\1'), 1, &resolver));
}

// The byte read still returns one zero-filled unit, three bytes at the 24-bit default, even though
// it reports failure.
TEST(LocationRead, EmptyLocationFailsEveryRead) {
    TableResolver resolver;
    bool ok = true;
    Location().readValue(&resolver, 1, &ok);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(Location().readBytes(&resolver, 1, &ok), QByteArray(3, '\0'));
    EXPECT_FALSE(ok);
    ok = true;
    Location().resolvedAddress(&resolver, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Location().writeBytes(QByteArray(3, '\0'), 1, &resolver));
}

// With 0x1F0 in memory, a 5-bit field at bit 4 gives (0x1F0 >> 4) & 0x1F = 0x1F. A 32-bit field
// starting at bit 4 is expected to give the whole word, and the byte read puts the field value
// least significant byte first.
TEST(LocationRead, BitFields) {
    TableResolver resolver;
    resolver.memory[{2, 0x10}] = 0x1F0;
    const Location word = Location().withMemory(0x10, 2);
    bool ok = false;
    EXPECT_EQ(word.withBitField(4, 5).readValue(&resolver, 1, &ok), 0x1Fu);
    EXPECT_TRUE(ok);
    EXPECT_EQ(word.withBitField(4, 32).readValue(&resolver, 1, &ok), 0x1F0u);
    EXPECT_EQ(word.withBitField(4, 5).readBytes(&resolver, 1, &ok), QByteArray("\x1F\0\0", 3));
}

// The field covers bits 2 to 4, mask 0x1C, so writing zeros into 0xFF keeps the other bits: 0xFF &
// ~0x1C = 0xE3.
TEST(LocationWrite, BitFieldIsReadModifyWrite) {
    TableResolver resolver;
    resolver.memory[{2, 0x10}] = 0xFF;
    const Location field = Location().withMemory(0x10, 2).withBitField(2, 3);
    ASSERT_TRUE(field.writeBytes(QByteArray(3, '\0'), 1, &resolver));
    EXPECT_EQ(resolver.memory.value({2, 0x10}), 0xE3u);
}

// The word must be read before the field can be merged into it, so a failing read at 0x10 must
// leave the write log empty.
TEST(LocationWrite, FailedReadWritesNothing) {
    TableResolver resolver;
    resolver.failingAddresses.insert(0x10);
    EXPECT_FALSE(Location().withMemory(0x10, 2).withBitField(2, 3).writeBytes(QByteArray(3, '\0'), 1, &resolver));
    EXPECT_TRUE(resolver.writes.isEmpty());
}

// Register 4 gives the high half and register 5 the low half, 0xABCD1234; only its low 24 bits,
// 0xCD1234, come back, least significant byte first. Writing 01 02 03 is the value 0x030201:
// register 4 receives 0x03 and register 5 receives 0x0201, in that order.
TEST(LocationWrite, RegisterPieces) {
    TableResolver resolver;
    resolver.registers[4] = 0xABCD;
    resolver.registers[5] = 0x1234;
    Location location;
    location.pieces.first().addOperation(reg(4));
    bool ok = false;
    // 24 bits over two 16-bit registers, the lower number most significant.
    EXPECT_EQ(location.readBytes(&resolver, 1, &ok), QByteArray("\x34\x12\xCD", 3));
    EXPECT_TRUE(ok);
    ASSERT_TRUE(location.writeBytes(QByteArray("\x01\x02\x03", 3), 1, &resolver));
    EXPECT_EQ(resolver.writes, QStringList({QStringLiteral("r4=3"), QStringLiteral("r5=201")}));
}

// With 16-bit units, each one-unit piece supplies one byte at its own offset: 0xAA at byte 0 and
// 0xBB at byte 1 merge to 0xBBAA, and a write splits back the same way. A bit field over several
// pieces is refused, and a multi-piece location has no single resolved address.
TEST(LocationPieces, MergeByByteOffsets) {
    TableResolver resolver;
    resolver.unitBits = 16;
    resolver.memory[{2, 0}] = 0xAA;
    resolver.memory[{2, 1}] = 0xBB;
    Location location;
    LocationPiece low = pieceOf({Op::makeMemoryOp(0, 2)});
    low.size = 1;
    LocationPiece high = pieceOf({Op::makeMemoryOp(1, 2)});
    high.offset = 1;
    high.size = 1;
    location.pieces = {low, high};
    bool ok = false;
    EXPECT_EQ(location.readValue(&resolver, 1, &ok), 0xBBAAu);
    EXPECT_TRUE(ok);
    EXPECT_EQ(location.readBytes(&resolver, 1, &ok), QByteArray("\xAA\xBB", 2));
    EXPECT_TRUE(ok);
    ASSERT_TRUE(location.writeBytes(QByteArray("\x11\x22", 2), 1, &resolver));
    EXPECT_EQ(resolver.memory.value({2, 0}), 0x11u);
    EXPECT_EQ(resolver.memory.value({2, 1}), 0x22u);
    EXPECT_FALSE(location.withBitField(0, 4).writeBytes(QByteArray("\x11\x22", 2), 1, &resolver));
    location.resolvedAddress(&resolver, 1, &ok);
    EXPECT_FALSE(ok);
}

// Byte arrays hold the least significant byte first. mask(2,4,8) sets bits 4 to 11, giving F0 0F;
// for a single byte, bits above bit 7 are cut off, giving C0. and/or pad the shorter operand with
// zeros up to the longer length. Shifts carry bits across bytes: 0x0181 << 1 = 0x0302 gives 02 03,
// 0x8080 << 1 loses its top bit and gives 00 01, and shifting one byte right by 9 gives zero.
TEST(ByteValues, BuildingBlocks) {
    EXPECT_EQ(bytevalue::mask(2, 4, 8), QByteArray("\xF0\x0F", 2));
    EXPECT_EQ(bytevalue::mask(1, 6, 8), QByteArray("\xC0", 1));
    EXPECT_EQ(bytevalue::inverted(QByteArray("\xF0", 1)), QByteArray("\x0F", 1));
    EXPECT_EQ(bytevalue::andBytes(QByteArray("\xFF\xFF", 2), QByteArray("\x0F", 1)), QByteArray("\x0F\x00", 2));
    EXPECT_EQ(bytevalue::orBytes(QByteArray("\x01", 1), QByteArray("\x00\x02", 2)), QByteArray("\x01\x02", 2));
    EXPECT_EQ(bytevalue::shiftLeft(QByteArray("\x81\x01", 2), 1), QByteArray("\x02\x03", 2));
    EXPECT_EQ(bytevalue::shiftLeft(QByteArray("\x80\x80", 2), 1), QByteArray("\x00\x01", 2));
    EXPECT_EQ(bytevalue::shiftRight(QByteArray("\x02\x03", 2), 1), QByteArray("\x81\x01", 2));
    EXPECT_EQ(bytevalue::shiftRight(QByteArray("\xFF", 1), 9), QByteArray("\x00", 1));
}

}  // namespace
