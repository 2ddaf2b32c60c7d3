// The printer over the instruction-set description in its two spellings:
// the linker map's listing (every form and every diagnostic), and the
// assembler's source form (the round trip through the assembler is
// encoding_test's).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "dorvak/isa/printer.h"

namespace {

namespace isa = dorvak::isa;

// One listing case: an encoded word and the exact text the listing must give for it, which for a
// malformed word is the diagnostic rather than a statement.
struct Word {
    uint32_t word;
    const char* text;
};

// Each entry becomes one ListingWords test; diagnostics sit beside well-formed words of the same
// operation, so both paths are covered, e.g. 0xDC03000F prints JUMP R1 while 0xDC23000F is
// rejected for its RegC.
const Word kWords[] = {
    {0x03000000, "NOP;"},
    {0xFD000012, "PREFIX(0x12);"},
    {0xFD001212, "Non-zero bits in prefix"},
    {0x8D23007D, "R0 = R1 LSHIFT -3;"},  // type B shift by -3
    {0x91130082, "rMAC = R1 ASHIFT 2 (lo);"},
    {0x91130202 | 0x200, "rMAC12 = R1 ASHIFT 2;"},
    {0x8D230400, "Invalid K16 value (0x400) in LSHIFT"},
    {0x8D230080, "Invalid dest value (0x1) in LSHIFT"},
    {0x00230040, "if EQ R0 = R1 + R2;"},
    {0x0023004F, "R0 = R1 + R2;"},
    {0x0423004F, "R0 = R1 + R2 + carry;"},
    {0x032341D3, "R0 = R0 + R1   R2 = M[I0,1]   M[I4,-1] = R3;"},
    {0x0223412C, "R0 = R0 + R1   R2 = M[I0,M1]   R0 = M[I7,M0];"},
    {0xAC02003F, "rMAC = rMAC + R0 * R1 (ss);"},
    {0xD9030000, "Div = rMac / R1;"},
    {0xD9300001, "R1 = DivResult;"},
    {0xD9130005, "Invalid K16 value (0x5) in divide"},
    {0xE5F00010, "DO 0x10;"},
    {0xE5000010, "Illegal RegC (0x0) in DO"},
    {0xDC03000F, "JUMP R1;"},
    {0xDC23000F, "Illegal RegC value (0x2) in JUMP"},
    {0xE400000F, "SLEEP;"},
    {0xE8000000, "Unknown type A opcode 3A"},
    {0xDDF00000, "JUMP 0x0;"},
    {0xDD000004, "if EQ JUMP 0x4;"},
    {0xDF000000, "if EQ RTS;"},
    {0xDE030000, "Illegal RegA value (0x3) in RTS"},
    {0xD8230000 | 0x03000000, "R0 = BlkSignDet R1;"},
    {0xD820000F, "R0 = SignDet NULL;"},
    {0xD823001F, "Invalid RegB value (0x1) in SignDet"},
    {0x4520003F, "Illegal Type B B2RS field 1"},
    {0x4A20003F, "Illegal Type C B2RS field 2"},
    {0x12000000 | 0x230000, "Illegal AM value 4"},
    {0xF0950000 | 0xF, "PUSH <bank3 register 9>;"},
    {0xF0980000 | 0xF, "POP Stack Register Bank Select value (RegA) invalid (0x8);"},
    {0xF1200005, "R0 = PLOOK 0x5;"},
    {0xF1210005, "PUSH R0 + 0x5;"},
    {0xF9000000, "Unknown type B opcode 3E"},
    {0xE9230005, "R0 = 0x5 LSHIFT R1;"},
    {0xED230005, "R0 = 0x5 ASHIFT R1;"},
    {0xD023004F, "R0 = M[R1 + R2];"},
    {0xD423004F, "M[R1 + R2] = R0;"},
    {0xD2230000, "R0 = M[R0 + R1];"},
    {0x0823004F, "R0 = R1 + M[R2];"},
    {0x1023004F, "R0 = M[R1] + R2;"},
    {0x1823004F, "M[R0] = R1 + R2;"},
    {0x0A230000, "R0 = R0 + M[R1];"},
    {0x5023004F, "I2 = R1 + R2;"},
    {0x65230005, "R0 = 0x5 - R1;"},
    {0x7A030000, "I0 = I0 - R1;"},
    {0xF0213600, "if EQ PUSH R0   R1 = M[I1,M2];"},
    {0xF320C157, "POP R0   M[I0,1] = R2   R3 = M[I5,-1];"},
    {0xF3550000, "PUSH DivResult;"},
    {0xF1280005, "PLOOK Stack Register Bank Select value (RegA) invalid (0x8);"},
    {0x8D130005, "rMAC = R1 LSHIFT 5 (mi);"},
    {0x8D130105, "rMAC = R1 LSHIFT 5 (hi);"},
    {0x8D130282, "rMAC0 = R1 LSHIFT 2;"},
    {0x8D130302, "rMAC2 = R1 LSHIFT 2;"},
    {0xA1034000, "rMAC = rMAC + R1 * 0x4000 (uu);"},
    {0xA1230000, "Invalid regC value (0x2) in type B opcode 0x28"},
    {0xE003000F, "CALL R1;"},
    {0xE2100000, "if NE RTI;"},
    {0xE7F00000, "BREAK;"},
    {0xE7000000, "Illegal RegC (0x0) in BREAK"},
    {0xD9200002, "R0 = DivRemainder;"},
    {0xD9230002, "Invalid RegA value (0x3) in DivRemainder"},
    {0xD9230001, "Invalid RegA value (0x3) in DivResult"},
    {0xD9230000, "Invalid RegC value (0x2) in Div"},
    {0xE1030000, "Illegal RegA value (0x3) in CALL"},
    {0xDD030000, "Illegal RegA value (0x3) in JUMP"},
    {0xE013000F, "Illegal RegC value (0x1) in CALL"},
    {0xE410000F, "Illegal RegC (0x1) in SLEEP"},
    {0xE2130000, "Illegal RegA value (0x3) in RTI"},
    {0xD6000000, "Unknown type C opcode 35"},
    {0xEA000000, "Unknown type C opcode 3A"},
    {0xF5000000, "Unknown type B opcode 3D"},
    {0x9423004F, "R0 = R1 * R2 (frac);"},
    {0x9C23004F, "R0 = R1 * R2 (int) (sat);"},
    {0xB403004F, "rMAC = rMAC - R1 * R2 (us);"},
    {0xCC03004F, "rMAC = R1 * R2 (ss);"},
    {0x25230005, "R0 = R1 - 0x5 - borrow;"},
    {0x19230010, "M[0x10] = R0 + R1;"},
    {0xD1230010, "R0 = M[R1 + 0x10];"},
    {0xD5230010, "M[R1 + 0x10] = R0;"},
    {0x89230005, "R0 = R1 XOR 0x5;"},
    {0x8E230000, "R0 = R0 LSHIFT R1;"},
    {0xE4000000, "if EQ SLEEP;"},
};

// googletest finds this overload by argument-dependent lookup and uses it to show a failing
// parameter as 0x and eight upper-case hex digits; the 11-byte buffer holds exactly those ten
// characters and the terminator.
void PrintTo(const Word& w, std::ostream* os) {
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(w.word));
    *os << hex;
}

// Empty fixture that only carries Word as the test parameter.
class ListingWords : public ::testing::TestWithParam<Word> {};

TEST_P(ListingWords, ReadInTheListingSpelling) {
    // The listing printer gets the word alone, with no PrintContext, so a prefix word is listed as
    // its own PREFIX line.
    EXPECT_EQ(isa::listingPrinter().print(GetParam().word), GetParam().text) << std::hex << GetParam().word;
}

// ValuesIn makes one test per kWords entry, each reported through PrintTo's hex spelling.
INSTANTIATE_TEST_SUITE_P(Each, ListingWords, ::testing::ValuesIn(kWords));

// The source form parts accesses by commas (directly after a jump or call
// through a register and after sleep), gives constants the value they stand
// for (with the PREFIX word's byte), pops the accumulator's middle part as
// rMAC12, and spells what no statement makes as a dorcode word.
TEST(SourceWords, ReadAsStatementsThatMakeThem) {
    // The word, the byte of the PREFIX word before it or -1, and the source text; a prefix word
    // itself must print as an empty string, and 0xF320C157 reads with commas here where the
    // listing uses spaces.
    const struct {
        uint32_t word;
        int prefix;  // -1: none
        const char* text;
    } words[] = {
        {0x0034005F, -1, "R1 = R2 + R3;"},
        {0x00340050, -1, "if EQ R1 = R2 + R3;"},
        {0x02342600, -1, "R1 = R1 + R2, R0 = M[I1,M2];"},
        {0x03000097, -1, "NULL = NULL + NULL, M[I5,-1] = rMAC;"},
        {0xDC02300F, -1, "JUMP R0 R1 = M[I0,M0];"},
        {0xE400200F, -1, "SLEEP R0 = M[I0,M0];"},
        {0xDEF02031, -1, "RTS, R0 = M[I0,M0], R1 = M[I4,M1];"},
        {0x0134FFFF, -1, "R1 = R2 + 0xFFFFFF;"},
        {0x8530FFFF, 0xFF, "R1 = NULL OR 0xFFFFFF;"},
        {0x85302345, 0x01, "R1 = NULL OR 0x12345;"},
        {0x95344000, -1, "R1 = R2 * 0x400000 (frac);"},
        {0x95340001, 0x40, "R1 = R2 * 0x400001 (frac);"},
        {0x09200020, -1, "R0 = NULL + M[0x20];"},
        {0x8D1300F8, -1, "rMAC = R1 LSHIFT -8 (lo);"},
        {0xF3140000, -1, "POP rMAC12;"},
        {0xF3520000, -1, "POP I5;"},
        {0x0434005F, -1, "R1 = R2 + R3 + carry;"},
        {0x91210068, -1, "R0 = rMAC ASHIFT -24;"},
        {0x8D120200, -1, "rMAC12 = R0 LSHIFT 0;"},
        {0xF3150000, -1, "PUSH rMAC1;"},
        {0xF320C157, -1, "POP R0, M[I0,1] = R2, R3 = M[I5,-1];"},
        {0xD9020000, -1, "Div = rMac / R0;"},
        {0xDDF00123, -1, "JUMP 0x123;"},
        {0xE8000000, -1, "dorcode 0xE8000000;"},
        {0xF0980000, -1, "dorcode 0xF0980000;"},
        {0xFD000012, -1, ""},
    };
    for (const auto& w : words) {
        // A fresh context per word keeps one entry's prefix from reaching the next.
        isa::PrintContext context;
        // The prefix byte joins k16 in the printed constant: 0x85302345 with prefix 0x01 prints
        // 0x12345, the same split ConstantsSplitAndWidenBack expects for Or's 0x012345.
        if (w.prefix >= 0)
            context.prefix = uint8_t(w.prefix);
        // An encoding no statement makes, such as 0xE8000000, which the listing reports as an
        // unknown opcode, must come out here as a dorcode word.
        EXPECT_EQ(isa::sourcePrinter().print(w.word, context), w.text) << std::hex << w.word;
    }
}

}  // namespace
