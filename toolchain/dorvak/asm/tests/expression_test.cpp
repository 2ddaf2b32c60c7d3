// Expressions: grouping, folding, the integer and floating-point rules, the
// conversion to a DSP word, and every message of the expression table.
#include <gtest/gtest.h>

#include "asm_fixture.h"
#include "dorasm/asm/kinds.h"

using namespace dorasm::assembler;
using namespace dorasm::assembler::testing;

namespace {

// Searches the file-level items first, then each module's labels in turn, and returns the first
// label whose stored name matches exactly, or nullptr if none does. Labels defined inside a module
// are found under their qualified name, such as "$main.cc".
const t_label* findLabel(const Assembled& a, const std::string& name) {
    for (auto& i : a.as->output().fileItems)
        if (auto* l = dynamic_cast<t_labelItem*>(i.get()); l && l->label->name == name)
            return l->label.get();
    for (auto& m : a.as->output().modules) {
        for (auto& i : m->labels)
            if (auto* l = dynamic_cast<t_labelItem*>(i.get()); l && l->label->name == name)
                return l->label.get();
    }
    return nullptr;
}

// One folding case: the source text of an expression and the 64-bit value it must fold to.
struct ConstRow {
    const char* expr;
    int64_t value;
};

// Data words of a variable initialised with one expression.
std::vector<uint32_t> dataWords(const Assembled& a) {
    // Gathers the value of every CodeWord object in each non-code segment, across all modules and
    // in order. The callers expect exactly one word, so any extra data word makes them fail.
    std::vector<uint32_t> out;
    for (auto& m : a.as->output().modules)
        for (auto& s : m->segments)
            if (!s->isCode())
                for (t_object* o : s->objects)
                    if (o->kind() == t_object::CodeWord)
                        out.push_back(static_cast<t_codeword*>(o)->value);
    return out;
}

}  // namespace

TEST(Expressions, FoldToTheirValues) {
    // The rows pin the less obvious rules. % keeps the sign of the dividend and / truncates toward
    // zero. >>> shifts arithmetically while >> shifts in zeros. Shift counts below 0 or of 64 and
    // above give 0. int() truncates and saturates to ±INT64_MAX. A leading 0 reads as octal, so
    // 017 is 15.
    const ConstRow rows[] = {
        {"10 - 2 * 3 - 1", 3},
        {"(10 - 2) * 3", 24},
        {"1 ? 2 : 3", 2},
        {"0 ? 2 : 3", 3},
        {"-7 % 2", -1},
        {"7 % -2", -1},
        {"-7 % -2", 1},
        {"-7 / 2", -3},
        {"-8 >>> 1", -4},
        {"-8 >> 1", 0x7FFFFFFFFFFFFFFC},
        {"1 << -1", 0},
        {"1 << 64", 0},
        {"1.5 != 1.5", 0},
        {"1.5 != 2.5", 1},
        {"\"ab\" != \"ab\"", 0},
        {"\"ab\" < \"cd\"", 1},
        {"bitreverse(1)", 0x4000},
        {"bitreverse(0x8001)", 0xC000},
        {"int(-2.7)", -2},
        {"int(1e30)", INT64_MAX},
        {"int(-1e30)", -INT64_MAX},
        {"~0", -1},
        {"!5", 0},
        {"3 && 0", 0},
        {"3 || 0", 1},
        {"6 & 3 | 8 ^ 1", (6 & 3) | (8 ^ 1)},
        {"2 + 3 > 4 == 1", 1},
        {"0x10 * 0x10", 256},
        {"017", 15},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expr);
        auto a = assemble(std::string(".const $X ") + row.expr + ";");
        // A value wider than an object file's 32 bits is folded all the same, and reported.
        bool fits = row.value >= INT32_MIN && row.value <= int64_t(UINT32_MAX);
        EXPECT_EQ(a.messages(),
                  fits ? std::vector<std::string>{} : std::vector<std::string>{"WARNING: Expression overflow"});
        const t_label* l = findLabel(a, "$X");
        if (!l) {
            ADD_FAILURE() << "$X is not defined";
            continue;
        }
        // A cleared LbPending means the expression folded completely at assembly time, with
        // nothing left for the linker.
        EXPECT_FALSE(l->flags & LbPending);
        EXPECT_EQ(l->value, row.value);
    }
}

TEST(Expressions, GroupingFollowsPrecedenceFromTheLeft) {
    auto a = assemble(".const $Y p - q * s - t;");
    const t_label* l = findLabel(a, "$Y");
    ASSERT_NE(l, nullptr);
    // None of p, q, s or t is defined, so the label stays pending and keeps its expression tree
    // for inspection.
    ASSERT_TRUE(l->flags & LbPending);
    const t_tree& t = *l->expression;  // (a - (b * c)) - d
    // The root is the last minus, which shows that equal-precedence operators group from the left
    // while * binds tighter.
    ASSERT_EQ(t.op, dorasm::asmkind::Minus);
    EXPECT_EQ(t.right->sval, "t");
    ASSERT_EQ(t.left->op, dorasm::asmkind::Minus);
    EXPECT_EQ(t.left->left->sval, "p");
    EXPECT_EQ(t.left->right->op, dorasm::asmkind::Star);
}

TEST(Expressions, StringsJoinAndFloatsConvert) {
    // String + concatenates at fold time, and float(3) yields a TypeFloat24 node rather than an
    // integer.
    auto a = assemble(".const $S \"ab\" + \"cd\";\n.const $F float(3);");
    const t_label* s = findLabel(a, "$S");
    ASSERT_TRUE(s && s->expression);
    EXPECT_EQ(s->expression->sval, "abcd");
    const t_label* f = findLabel(a, "$F");
    ASSERT_TRUE(f && f->expression);
    EXPECT_EQ(f->expression->type, TypeFloat24);
    EXPECT_EQ(f->expression->fval, 3.0);
}

TEST(Expressions, NumbersConvertToDspWords) {
    struct Row {
        const char* expr;
        uint32_t word;
        bool overflow;
    } rows[] = {
        {"0.5", 0x400000, false},     {"0.5s", 0x4000, false},       {"-0.5", 0xC00000, false},
        {"-0.5s", 0xC000, false},     {"1.0", 0x7FFFFF, false},      {"-1.0", 0x800000, false},
        {"2.0", 0x7FFFFF, true},      {"16777215", 0xFFFFFF, false}, {"16777216", 0xFFFFFF, true},
        {"-8388609", 0x800000, true}, {"7 % 0", 0xFFFFFF, true},     {"-1", 0xFFFFFF, false},
    };
    AsmOptions m16;
    // Every row in this table is assembled with mode16 set.
    m16.mode16 = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expr);
        auto a = assembleStatements(std::string(".var val = ") + row.expr + ";", m16);
        EXPECT_EQ(a.messages(),
                  row.overflow ? std::vector<std::string>{"WARNING: Expression overflow"} : std::vector<std::string>{});
        EXPECT_EQ(dataWords(a), std::vector<uint32_t>{row.word});
    }
}

TEST(Expressions, EveryMessageOfTheExpressionTable) {
    struct Row {
        const char* source;
        std::string message;
        // Rows run under variant 2 unless they name another. The pop row uses variant 1 so that it
        // meets the variant check instead of the "not allowed here" error.
        int variant = 2;
    } rows[] = {
        {".const $Z 1 / 0;", "ERROR: Illegal division by zero in expression"},
        {".const $Z 1 : 2;", "ERROR: : is not allowed here"},
        {".const $Z 1 ? 2;", "ERROR: Missing ':'"},
        {".const $Z \"a\" * \"b\";", "ERROR: Operator * is not supported by strings"},
        {".const $Z 1.5 % 2.0;", "ERROR: Operator % is not supported by float numbers"},
        {".const $Z 1 and 2;", "ERROR: Operator and is not supported by int numbers"},
        {".const $Z \"a\" + 1;", "ERROR: Type mismatch"},
        {".const $Z \"a\" ? 1 : 2;", "ERROR: Type mismatch"},
        {".const $Z 1 +;", "ERROR: Missing expression after +"},
        {".const $Z (1 + 2;", "ERROR: Missing )"},
        {".const $Z bitreverse 1;", "ERROR: Missing ("},
        {".const $Z m[1;", "ERROR: Missing ]"},
        {".const $Z push 1;", "ERROR: Operator push is not allowed here"},
        {".const $Z pop 1;", "ERROR: Opcode pop is only supported on the Dorvak inside VX5-MM and later", 1},
        {".const $Z &5;", "ERROR: & is not allowed here"},
        {".const $Z CODE;", "ERROR: <.defsegment name> is not allowed here"},
        {".const $Z defined(x);", "ERROR: defined is not allowed here"},
        {".const $Z", "ERROR: Unexpected end of file found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        AsmOptions o;
        o.variant = row.variant;
        auto a = assemble(std::string(kPreamble) + row.source, o);
        const auto messages = a.messages();
        // Only the first message is compared. The "no message" placeholder makes a source that
        // assembles silently fail visibly instead of dereferencing an empty vector.
        EXPECT_EQ(messages.empty() ? std::string("no message") : messages.front(), row.message);
    }
    // Inside an initialiser, a bare variable name is refused, while the same reference prefixed
    // with & assembles cleanly.
    auto v = assembleStatements(".var aa;\n.var bb = aa;");
    EXPECT_EQ(v.messages(), std::vector<std::string>{
                                "ERROR: Variable references in initialiser elements need a preceding ampersand (&)"});
    EXPECT_TRUE(assembleStatements(".var aa;\n.var bb = &aa;").messages().empty());
    EXPECT_EQ(assembleStatements(".var cc = r1;").messages(),
              std::vector<std::string>{"ERROR: A register is not allowed here"});
    EXPECT_EQ(assembleStatements(".var cc = 1, \"x\";").messages(),
              std::vector<std::string>{"ERROR: Unable to convert expression to a numeric type"});
}

TEST(Expressions, NamesAreQualifiedByTheModule) {
    // buf and $buf are separate constants: cc folds to 1 + 2 = 3, so each name resolves to its own
    // definition. cc itself is stored under the module-qualified name $main.cc.
    auto a = assembleStatements(".const buf 1;\n.const $buf 2;\n.const cc buf + $buf;");
    EXPECT_EQ(a.messages(), std::vector<std::string>{});
    const t_label* c = findLabel(a, "$main.cc");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->value, 3);
}

TEST(Expressions, DeepNestingIsRefusedNotACrash) {
    // Three shapes must each hit the depth limit instead of exhausting the stack: nested
    // parentheses, a run of unary minuses, and a 100000-term left-grouped + chain whose tree
    // deepens on the left.
    std::string deep(200000, '(');
    auto a = assemble(".const $Z " + deep + "1;");
    ASSERT_FALSE(a.messages().empty());
    EXPECT_EQ(a.messages().front(), "ERROR: Expression is nested too deeply");
    std::string minuses;
    for (int i = 0; i < 200000; ++i)
        minuses += "- ";
    auto b = assemble(".const $Z " + minuses + "1;");
    EXPECT_EQ(b.messages().front(), "ERROR: Expression is nested too deeply");
    std::string chain = "1";
    for (int i = 0; i < 100000; ++i)
        chain += " + 1";
    auto c = assemble(".const $Z " + chain + ";");
    EXPECT_EQ(c.messages().front(), "ERROR: Expression is nested too deeply");
    std::string shorter = "1";
    for (int i = 0; i < 400; ++i)
        shorter += " + 1";
    // 600 parentheses around a 400-term chain still assemble with no message, so ordinary deep
    // expressions stay below the limit.
    auto d = assemble(".const $Z " + std::string(600, '(') + shorter + std::string(600, ')') + ";");
    EXPECT_EQ(d.messages(), std::vector<std::string>{});
}

TEST(Expressions, ConstantChainsResolveUpToTheirLimit) {
    // Each constant names the next one, defined later: reading the first one
    // resolves the whole chain, one nested resolution per link.
    auto chain = [](int links) {
        std::string s;
        // Each $Ki is defined as $K(i+1) + 1 before $K(i+1) exists, so nothing can fold until the
        // final link is read.
        for (int i = 0; i < links; ++i)
            s += ".const $K" + std::to_string(i) + " $K" + std::to_string(i + 1) + " + 1;\n";
        // The last link is 0, and $TOP reads $K0, which starts one nested resolution per link.
        s += ".const $K" + std::to_string(links) + " 0;\n.const $TOP $K0;\n";
        return assemble(s);
    };
    auto shortChain = chain(50);
    EXPECT_EQ(shortChain.messages(), std::vector<std::string>{});
    // The leaves that asked stay for the linker; only the depth is limited.
    const t_label* top = findLabel(shortChain, "$TOP");
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->flags & LbPending);
    auto longChain = chain(150);
    // At 150 links the resolution depth is exceeded. Assembly fails and the final message reports
    // "Fixup is too complex", while 50 links pass silently.
    EXPECT_FALSE(longChain.ok);
    ASSERT_FALSE(longChain.messages().empty());
    EXPECT_NE(longChain.messages().back().find("Fixup is too complex"), std::string::npos)
        << ::testing::PrintToString(longChain.messages());
}

TEST(Expressions, ConstantsWiderThanTheObjectFileAreReported) {
    // An object file holds a constant in 32 bits.
    struct Row {
        const char* expr;
        bool overflow;
    } rows[] = {
        {"0xFFFFFFFF", false}, {"-2147483648", false}, {"0x100000000", true},
        {"-2147483649", true}, {"7 % 0", true},        {"1 << 40 >> 40", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expr);
        auto a = assemble(std::string(".const $X ") + row.expr + ";");
        EXPECT_EQ(a.messages(),
                  row.overflow ? std::vector<std::string>{"WARNING: Expression overflow"} : std::vector<std::string>{});
    }
}
