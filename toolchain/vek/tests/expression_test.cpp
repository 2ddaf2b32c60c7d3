/*
 * Assembles short programs and checks what the expression evaluator yields: the value a DC
 * statement holds after the passes, or the exact message and a failed run when an expression is
 * wrong. Further tests cover the location counter, labels defined later, redefinable and
 * self-referring equates, equates evaluated after the passes, packed segment placement, and the
 * limits on nesting, equate growth and address wraparound. Comparisons give -1 for true and 0 for
 * false.
 */
#include <gtest/gtest.h>

#include "vektest.h"

namespace {

// The value a DC statement holds after the passes, or the messages when the
// expression fails.
struct ExprCase {
    const char* expression;
    int32_t value;
    const char* message;  // empty when the expression succeeds
};

TEST(VekExpression, ValuesAndMessages) {
    // Division and MOD truncate toward zero (-9 / 2 is -4, -3 MOD 2 is -1), SHR keeps the sign (-8
    // SHR 1 is -4), and 1 SHL 36 is expected to be 16, the same as a shift of 4. INT32_MIN divided
    // by -1 is expected to give INT32_MIN back instead of failing.
    const ExprCase cases[] = {
        {"5 LT 3", 0, ""},
        {"3 LT 5", -1, ""},
        {"1 EQ 1", -1, ""},
        {"2 NE 2", 0, ""},
        {"2 GE 2", -1, ""},
        {"-3 MOD 2", -1, ""},
        {"7 SHR 1", 3, ""},
        {"-8 SHR 1", -4, ""},
        {"1 SHL 36", 16, ""},
        {"2 + 3 * 4", 14, ""},
        {"10 - 3 - 2", 5, ""},
        {"(1 + 2) * 3", 9, ""},
        {"-9 / 2", -4, ""},
        {"HWRD H'12345678", 0x1234, ""},
        {"LWRD H'12345678", 0x5678, ""},
        {"NOT 0", -1, ""},
        {"ABS -5", 5, ""},
        {"LOGIC 7", -1, ""},
        {"LENGTH 3", 3, ""},
        {"+4 - -4", 8, ""},
        {"-H'80000000 / -1", INT32_MIN, ""},
        {"(1 + 2", 0, "[t.asm:00004] Mismatched brace\n"},
        {"3 * (", 0, "[t.asm:00004] Syntax error (perhaps empty expression)\n"},
        {"()", 0, "[t.asm:00004] Unsupported operator )\n"},
        {"5 AND 3", 0, "[t.asm:00004] bad token AND\n"},
        {"'text'", 0, "[t.asm:00004] bad token text\n"},
        {"5 ! 3", 0, "[t.asm:00004] bad operator !\n"},
        {"5 3", 0, "[t.asm:00004] bad token3\n"},
        {"FRBIT 1", 0, "[t.asm:00004] Unsupported operator FRBIT\n"},
        {"FEXP 1", 0, "[t.asm:00004] bad operator FEXP\n"},
        {"nowhere", 0, "[t.asm:00004] Identifier not a label or equate \"^m.nowhere\".\n"},
        {"7 / 0", 0, "[t.asm:00004] Division by zero\n"},
        {"7 MOD (2 - 2)", 0, "[t.asm:00004] Remainder of division by zero\n"},
    };
    for (const ExprCase& c : cases) {
        const auto program = vektest::assemble(std::string("\tMODULE m\n\t.CONST\n\tORG 0\n\tDC ") + c.expression +
                                               "\n");
        // A case with a message must fail the run (lastChange -1) and print exactly that text on
        // standard error.
        if (*c.message) {
            EXPECT_EQ(program.lastChange, -1) << c.expression;
            EXPECT_EQ(program.err, c.message) << c.expression;
            continue;
        }
        if (program.lastChange != 0) {
            ADD_FAILURE() << c.expression << " does not assemble\n" << program.err;
            continue;
        }
        // The DC is the only item in CONST, so its value is at index 0.
        const vek::Item& dc = program.rep->FindSegment("CONST")->Insts[0];
        EXPECT_EQ(dc.value, c.value) << c.expression;
        EXPECT_EQ(program.err, "") << c.expression;
    }
}

TEST(VekExpression, LocationCounterAndLabels) {
    // $ is 0x101, which does not fit a signed operand byte, so LD AL,#$ takes a prefix word. The
    // LD of ahead (0x106) needs two words as well, at 0x103 and 0x104, so later lands at 0x105.
    // step takes $ from the LD that uses it, which is at 0x106, so it gives 0x108.
    const auto program = vektest::assemble(
        "\tMODULE m\n\t.CODE\n\tORG H'100\n"
        "\tNOP\n"
        "\tLD AL,#$\n"  // its own first word, prefix included
        "ahead EQU later+1\n"  // a label defined further on
        "\tLD AL,#ahead\n"
        "later:\tNOP\n"
        "step EQU $+2\n"
        "\tLD AL,#step\n");  // $ taken where the equate is used
    ASSERT_EQ(program.lastChange, 0) << program.err;
    const auto& items = program.rep->FindSegment("CODE")->Insts;
    auto value = [&](int i) { return items[i].value; };
    EXPECT_EQ(value(1), 0x101);
    EXPECT_EQ(value(2), 0x106);
    EXPECT_EQ(vek::ItemAddress({program.rep->FindSegment("CODE"), 3}), 0x105);
    EXPECT_EQ(value(5), 0x106 + 2);
}

TEST(VekExpression, RedefinableEquateTakesItsValueWhereUsed) {
    // count = count * 2 reads the value 4 that is in force at that line, so the third DC holds 8.
    const auto program = vektest::assemble(
        "\tMODULE m\n\t.CONST\n\tORG 0\n"
        "count = 3\n\tDC count\ncount = 4\n\tDC count\ncount = count * 2\n\tDC count\n");
    ASSERT_EQ(program.lastChange, 0) << program.err;
    const auto& items = program.rep->FindSegment("CONST")->Insts;
    EXPECT_EQ(items[0].value, 3);
    EXPECT_EQ(items[1].value, 4);
    EXPECT_EQ(items[2].value, 8);
}

TEST(VekExpression, EquatesThatReferToThemselvesEndWithAMessage) {
    // Each source refers back to its own name, either directly or through another equate, using
    // EQU or =; every one must fail with the self-reference message.
    const char* sources[] = {
        "aa EQU aa\n\tDC aa\n",
        "aa EQU bb\nbb EQU aa+1\n\tDC bb\n",
        "aa = aa\n\tDC aa\n",
        "aa EQU aa+1\nbb = aa\n\tDC bb\n",
    };
    for (const char* source : sources) {
        const auto program = vektest::assemble(std::string("\tMODULE m\n\t.CONST\n\tORG 0\n") + source);
        EXPECT_EQ(program.lastChange, -1) << source;
        EXPECT_NE(program.err.find("is defined in terms of itself."), std::string::npos) << source << program.err;
    }
}

TEST(VekExpression, EquatesAfterThePasses) {
    const auto program = vektest::assemble(
        "\tMODULE m\n\t.CODE\n\tORG 0\nstart:\tNOP\nback CEQU start-1\nhere DEQU $\nlate CEQU 4*2\n");
    ASSERT_EQ(program.lastChange, 0) << program.err;
    EXPECT_FALSE(vek::EvaluateEquates(*program.rep));
    const std::string err = program.reported();
    EXPECT_EQ(err, "[t.asm:00006] Invalid use of location counter ($) in EQU/CEQU/DEQU. \n");
    EXPECT_EQ(program.rep->cequ.at("^m.back").value, -1);
    EXPECT_EQ(program.rep->cequ.at("^m.late").value, 8);
}

TEST(VekExpression, PackedSegmentsFollowEachOther) {
    // A holds one DC word and four DS words from H'100, so B, packed right after it, must start at
    // H'105.
    const auto program = vektest::assemble("\t.PACK {A, B}, H'100\n\t.SEG A\n\tDC 1\n\tDS 4\n\t.SEG B\n\tDC 2\n");
    ASSERT_EQ(program.lastChange, 0) << program.err;
    EXPECT_EQ(vek::SegmentStart(program.rep->FindSegment("A")), 0x100);
    EXPECT_EQ(vek::SegmentStart(program.rep->FindSegment("B")), 0x105);
}

}  // namespace

namespace {

TEST(VekExpression, NestingAndGrowthAreBounded) {
    // Five thousand nested parentheses must be refused with a message instead of being parsed.
    std::string deep = "\tMODULE m\n\t.CONST\n\tORG 0\n\tDC " + std::string(5000, '(') + "1" + std::string(5000, ')') +
                       "\n";
    auto program = vektest::assemble(deep);
    EXPECT_EQ(program.lastChange, -1);
    EXPECT_EQ(program.err, "[t.asm:00004] Expression nested too deeply.\n");

    // Each equate doubles the one before: the expansion is refused, not grown.
    std::string doubling = "\tMODULE m\n\t.CONST\n\tORG 0\nb0 EQU 1\n";
    for (int i = 0; i < 30; ++i)
        doubling += "b" + std::to_string(i + 1) + " EQU b" + std::to_string(i) + "+b" + std::to_string(i) + "\n";
    program = vektest::assemble(doubling + "\tDC b30\n");
    EXPECT_EQ(program.lastChange, -1);
    EXPECT_EQ(program.err, "[t.asm:00035] Expression too long after equate substitution.\n");

    // A redefinable equate is copied where it is used, so redefining it in
    // terms of itself doubles it line by line: the copying stops with a
    // message and a failed statement rather than exhausting memory.
    std::string redefined = "\tMODULE m\n\t.CONST\n\tORG 0\naa = 1\n";
    for (int i = 0; i < 60; ++i)
        redefined += "aa = aa+aa\n";
    program = vektest::assemble(redefined + "\tDC aa\n");
    EXPECT_TRUE(program.run->diagnostics.errorFlag);
    EXPECT_NE(program.err.find("] Expression too long after equate substitution.\n"), std::string::npos) << program.err;
    EXPECT_EQ(program.lastChange, -1);
}

TEST(VekExpression, AddressesNearTheTopWrapWithoutFault) {
    // next follows last at INT32_MAX, so its address wraps to INT32_MIN, and DC next must hold
    // that value.
    const auto program = vektest::assemble("\tMODULE m\n\t.CONST\n\tORG 2147483647\nlast\tDC 1\nnext\tDC next\n");
    ASSERT_EQ(program.lastChange, 0) << program.err;
    const auto& items = program.rep->FindSegment("CONST")->Insts;
    EXPECT_EQ(items[3].value, INT32_MIN);
}

}  // namespace
