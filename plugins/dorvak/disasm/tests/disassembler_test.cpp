#include "dorvak/plugin/disasm/disassembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string text(unsigned word, int variant, unsigned previous = 0, unsigned address = 0x100,
                 dorvak::DisassemblySymbolCallback callback = nullptr, void* context = nullptr) {
    char buffer[128];
    EXPECT_EQ(dorvak::disassemble(address, previous, word, variant, buffer, sizeof buffer, callback, context), 0);
    return buffer;
}

struct Golden {
    unsigned previous;
    unsigned word;
    int variants;  // bit 0: variant 0, bit 1: variant 1
    const char* text;
};

constexpr int kBoth = 3, kBase = 1, kExtended = 2;

// A golden is named by its words and the sets it holds for.
void PrintTo(const Golden& g, std::ostream* out) {
    char name[64];
    std::snprintf(name, sizeof name, "0x%08X after 0x%08X in %s", g.word, g.previous,
                  g.variants == kBoth   ? "both"
                  : g.variants == kBase ? "base"
                                        : "extended");
    *out << name;
}

class Goldens : public testing::TestWithParam<Golden> {};

TEST_P(Goldens, Text) {
    for (int variant = 0; variant <= 1; ++variant) {
        if (!(GetParam().variants & (1 << variant)))
            continue;
        EXPECT_EQ(text(GetParam().word, variant, GetParam().previous), GetParam().text) << "variant " << variant;
    }
}

const Golden kGoldens[] = {
    // Constants and targets.
    {0, 0x01230012, kBoth, "R0 = R1 + 0x12;"},
    {0, 0x0123FFFF, kBoth, "R0 = R1 + -0x1;"},
    {0xFD0000FF, 0x0123FFFF, kBoth, "R0 = R1 + 0xffffff;"},
    {0, 0x95234000, kBoth, "R0 = R1 * 0.5 (frac);"},
    {0, 0x95238000, kBoth, "R0 = R1 * -1 (frac);"},
    {0, 0xDDF0FFFE, kExtended, "jump 0xfe;"},
    {0, 0xDDF0FFFE, kBase, "jump 0xfffffe;"},
    {0xFD000012, 0xF4000000, kBoth, "dorcode(12,f4000000);"},
    {0, 0xF4000000, kBoth, "dorcode(f4000000);"},
    // The opcode groups.
    {0, 0x00235141, kBoth, "IF NE R0 = R1 + R2, R3 = M[I0,M1];"},
    {0, 0x04235141, kBoth, "IF NE R0 = R1 + R2 + Carry, R3 = M[I0,M1];"},
    {0, 0x18235141, kBoth, "IF NE M[R0] = R1 + R2, R3 = M[I0,M1];"},
    {0, 0x29235141, kBoth, "R0 = R1 - M[0x5141];"},
    {0, 0x03231112, kBoth, "R0 = R0 + R1, RMAC = M[I0,1], RMAC = M[I4,2];"},
    {0, 0x4A000000, kBoth, "dorcode(4a000000);"},
    {0, 0xD8000000, kBoth, "IF EQ Null = SignDet Null;"},
    {0, 0xD9000003, kBoth, ";"},
    {0, 0xDC080005, kBoth, "IF POS jump R6;"},
    {0, 0xDC0D000F, kBase, "jump RLINK;"},
    {0, 0xDC0D000F, kExtended, "rts;"},
    {0, 0x8F100380, kExtended, "RMAC = RMAC LSHIFT Null (56bit);"},
    {0, 0xD6A31112, kExtended, "rMAC = rMAC + R0 * R1, r0 = r2 + rMACB, RMAC = M[I0,M1], RMAC = M[I4,M2];"},
    {0, 0xF1000005, kExtended, "pushm <FP(=SP), R0>;"},
    {0, 0xF1020106, kExtended, "pushm <rMAC1, rMAC0, rMACB1>;"},
    {0, 0xF1080002, kExtended, "Null = M[FP + 0x2];"},
    {0, 0xF00C0031, kExtended, "IF NE M[FP + R1] = Null;"},
    // A store move of a type 3 form: RMAC through I7, modified by 2.
    {0, 0x0323009E, kBoth, "R0 = R0 + R1, M[I7,2] = RMAC;"},
    // The condition 15 prints no prefix; the moves byte 0 nothing.
    {0, 0x0023004F, kBoth, "R0 = R1 + R2;"},
    // A PREFIX word alone prints nothing.
    {0, 0xFD000012, kBoth, ""},
    // Stack operations of the base set: a pop of the accumulator's middle
    // part, and plook.
    {0, 0xF014000F, kBase, "pop rMAC12;"},
    {0, 0xF1200005, kBase, "R0 = plook 0x5;"},
    {0, 0xF1210005, kBase, "push R0 + 0x5;"},
    // Shift by a constant into the accumulator's parts.
    {0, 0x8D110203, kBoth, "rMAC1 = RMAC LSHIFT 0x3;"},
    {0, 0x8D11007E, kBoth, "RMAC = RMAC LSHIFT -0x2 (MI);"},
    {0, 0x8D210003, kBoth, "R0 = RMAC LSHIFT 0x3;"},
    {0, 0x8D200103, kBoth, "dorcode(8d200103);"},
    // The extended set's stack: the pointers' arithmetic, lists with the
    // stack pointer's adjustment, stores by the stack pointer.
    {0, 0xF1240006, kExtended, "SP = SP - 0x2, popm <RMAC, R0>;"},
    {0, 0xF1200005, kExtended, "pushm <FP(=SP), R0>, SP = SP + 0x2;"},
    {0, 0xF103FFFE, kExtended, "SP = SP + -0x2;"},
    {0, 0xF007005F, kExtended, "FP = FP + R3;"},
    {0, 0xF13D8004, kExtended, "M[SP + 0x4] = I3;"},
    {0, 0xF1021000, kExtended, "dorcode(f1021000);"},
    // rMAC multiplies of types A and B are not in the extended set; its
    // dual forms take the types C of opcodes 53 and 55 to 59.
    {0, 0xA0000000, kBase, "IF EQ rMAC = rMAC + Null * Null (UU);"},
    {0, 0xA0000000, kExtended, "dorcode(a0000000);"},
    {0, 0xE7000000, kBase, "break;"},
    {0, 0xE7000000, kExtended, "rMACB = rMACB + rMACB * Null, r0 = r1 - rMAC;"},
    // Shifts into the 56-bit accumulator of the extended set.
    {0, 0x8EF00000, kBase, "RINTLINK = RINTLINK LSHIFT Null;"},
    {0, 0x8EF00000, kExtended, "RMACB = RMACB LSHIFT Null (56bit);"},
    {0, 0x8CF2000F, kExtended, "dorcode(8cf2000f);"},
    {0, 0x8CE1000F, kBase, "RFLAGS = RMAC LSHIFT Null;"},
    {0, 0x8CE1000F, kExtended, "RMAC = RMAC LSHIFT Null;"},
    // Sleep and break of the extended set, with a move after them.
    {0, 0xE400101F, kExtended, "break RMAC = M[I0,M0];"},
    {0, 0xE400004F, kExtended, "dorcode(e400004f);"},
};

INSTANTIATE_TEST_SUITE_P(Words, Goldens, testing::ValuesIn(kGoldens));

TEST(Disassembler, RelativeTargetsWithoutAnAddress) {
    EXPECT_EQ(text(0xDDF0FFFE, 1, 0, dorvak::kUnknownAddress), "jump PC - 0x2;");
    EXPECT_EQ(text(0xDDF00002, 1, 0, dorvak::kUnknownAddress), "jump PC + 0x2;");
    // A PREFIX word makes the target absolute in both sets.
    EXPECT_EQ(text(0xDDF00034, 1, 0xFD000012, dorvak::kUnknownAddress), "jump 0x120034;");
}

TEST(Disassembler, TargetsNamedByTheCallback) {
    struct Names {
        unsigned asked = 0;
        int kind = 0;
    } names;
    auto callback = [](int kind, unsigned address, void* context) -> const char* {
        auto* n = static_cast<Names*>(context);
        n->asked = address;
        n->kind = kind;
        return address == 0x42 ? "$main" : nullptr;
    };
    EXPECT_EQ(text(0xE1F00042, 0, 0, 0x100, callback, &names), "call $main;");
    EXPECT_EQ(names.asked, 0x42u);
    EXPECT_EQ(names.kind, 1);
    EXPECT_EQ(text(0xE1F00043, 0, 0, 0x100, callback, &names), "call 0x43;");
}

TEST(Disassembler, ShortBuffers) {
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(dorvak::disassemble(0x100, 0, 0x01230012, 0, buffer, 8, nullptr, nullptr), 1);
    EXPECT_STREQ(buffer, "R0 = R1");
    char untouched = 'x';
    EXPECT_EQ(dorvak::disassemble(0x100, 0, 0x01230012, 0, &untouched, 0, nullptr, nullptr), 1);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(dorvak::disassemble(0x100, 0, 0xFD000012, 0, &untouched, 0, nullptr, nullptr), 1);
    EXPECT_EQ(untouched, 'x');
    char exact[16];
    EXPECT_EQ(dorvak::disassemble(0x100, 0, 0x01230012, 0, exact, 16, nullptr, nullptr), 0);
    EXPECT_STREQ(exact, "R0 = R1 + 0x12;");
}

}  // namespace
