/*
 * Checks the watch-expression evaluator against a table of expressions, each paired with the text
 * its result should describe. An Expressions object builds a small symbol map of integers, arrays,
 * a two-member struct and one symbol with two locations. It hands each text to evaluateExpression
 * with that map, a DorStrBuilder and the fake target's resolver. describe() turns the returned
 * symbol into either its location text or "error: " plus the error symbol's name, so one string
 * comparison covers both outcomes. The other tests cover error symbols, a literal with no builder,
 * the exceptions for several locations, and reading and writing values through a result.
 */
#include "dorvak/plugin/symbols/dorstrbuilder.h"
#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "dorvak/plugin/symbols/watchexpression.h"

#include "fakes.h"
#include "testsupport/qtprint.h"

#include <gtest/gtest.h>

namespace {

// The symbols the expressions are evaluated against.
class Expressions {
public:
    // Each symbol gets its own data-memory address, so the described location shows which symbol
    // an expression reached. The upper bound given to array() is the highest valid index: "a"
    // (upper 2) accepts a[2] but not a[3], and "one" (upper 0) has a single element.
    Expressions() {
        builder.reset();
        add("x", &word, 0x10);
        add("a", array(2, &word), 0x20);
        add("one", array(0, &word), 0x30);
        // An array of one-element arrays, so the same symbol serves for indexing twice
        // ("pp[0][0]") and dereferencing twice ("**pp"), which describe identically.
        add("pp", array(0, array(0, &word)), 0x38);
        add("t", array(19, &word), 0x100);
        add("s", &pair, 0x40);
        add("_under", &word, 0x50);
        // The one symbol with two locations, 0x60 and 0x70. setLocations keeps the first and adds
        // the second; it is kept out of add() and used only by the several-locations test.
        Symbol multi(QStringLiteral("multi"), array(2, &word), Location().withMemory(0x60, DspTarget::kData), true);
        multi.setLocations({multi.onlyLocation(), Location().withMemory(0x70, DspTarget::kData)});
        visible.insert(multi.name(), multi);
    }

    // Every evaluation sees the same visible map, builder and target resolver, so cases differ
    // only in their text.
    Symbol evaluate(const QString& text) { return evaluateExpression(text, visible, &builder, &target.resolver); }

    // "error: <message>" or the location's text.
    QString describe(const QString& text) {
        // An invalid result carries its message in its name. A valid one is described by its first
        // location, where each index or member step adds " [n]" after the base address: "a[1]"
        // gives "Memory (DM) 0x20 [1]".
        const Symbol symbol = evaluate(text);
        if (!symbol.isValid())
            return QStringLiteral("error: ") + symbol.name();
        return symbol.location(0).toString(&target.resolver);
    }

    DspTarget target;

private:
    // `upper` is the highest index, not the element count.
    ArrayType* array(int upper, SymbolType* element) { return types.makeArray(upper, element); }
    void add(const char* name, SymbolType* type, quint32 address) {
        visible.insert(QLatin1String(name),
                       Symbol(QLatin1String(name), type, Location().withMemory(address, DspTarget::kData), true));
    }

    GlobalSymbols globals;
    SourceSymbols sources;
    DorStrBuilder builder{&globals, &sources};
    DorStrTypeBuilder types;
    // A 24-bit word; the value test prints it as six hex digits.
    IntegerType word{QStringLiteral(" "), 24, false, false};
    // Member a is at bit 0 and b at bit 24, one word each, so "s.b" describes as "[1]" and its
    // value lies one address past s, at 0x41.
    StructType pair{QStringLiteral(" "),
                    6,
                    {TypeElement(QStringLiteral("a"), &word, 0, 24), TypeElement(QStringLiteral("b"), &word, 24, 24)}};
    SymbolMap visible;
};

// `name` becomes the gtest name suffix, so it must contain only letters, digits and underscores.
// `result` is read as Latin-1.
struct ExpressionCase {
    const char* name;
    QString text;
    const char* result;
};

// Test names and messages show the case by its name.
void PrintTo(const ExpressionCase& c, std::ostream* out) { *out << c.name; }

// Parameterised over kExpressionCases; each case runs as its own test.
class WatchExpressions : public testing::TestWithParam<ExpressionCase> {};

// A fresh Expressions per case, so no builder state carries from one case to the next. On failure,
// the expression text is printed.
TEST_P(WatchExpressions, Evaluate) {
    Expressions expressions;
    EXPECT_EQ(expressions.describe(GetParam().text), QString::fromLatin1(GetParam().result))
        << GetParam().text.toStdString();
}

// 1500 levels of nesting that must still parse to x. The deep_stars case, 20000 prefix operators,
// must instead end with an error result rather than a crash.
const QString kDeepParentheses = QString(1500, QLatin1Char('(')) + QStringLiteral("x") +
                                 QString(1500, QLatin1Char(')'));

// The cases show how literals are read: a leading 0 means octal ("017" is 15), "0x" means hex, and
// a 0 followed by 9 is read as decimal ("019" is 19). A hex literal ends at its first non-hex
// character, so "0x1G" gives 1. An error from a name passes through later member or index steps
// unchanged.
const ExpressionCase kExpressionCases[] = {
    {"empty", "", "error: Undefined"},
    {"name", "x", "Memory (DM) 0x10"},
    {"unknown_name", "nope", "error: Undefined"},
    {"names_are_case_sensitive", "X", "error: Undefined"},
    {"one_underscore", "_under", "Memory (DM) 0x50"},
    {"two_names", "x y", "error: syntax error"},
    {"latin1_letter", QStringLiteral("x\u00e9"), "error: syntax error"},
    {"blanks_only", "   ", "error: syntax error"},
    {"blanks_and_tabs_ignored", " \t x \t", "Memory (DM) 0x10"},
    {"newline", "x\n", "error: syntax error"},
    {"parentheses", "(((x)))", "Memory (DM) 0x10"},
    {"deep_parentheses_read_whole", kDeepParentheses, "Memory (DM) 0x10"},
    {"index", "a[1]", "Memory (DM) 0x20 [1]"},
    {"index_chain", "pp[0][0]", "Memory (DM) 0x38 [0] [0]"},
    {"index_out_of_range", "a[3]", "error: Index out of range"},
    {"one_element_index_1", "one[1]", "error: Index out of range"},
    {"minus_index", "a[-1]", "error: syntax error"},
    {"octal_index", "t[017]", "Memory (DM) 0x100 [15]"},
    {"hex_index", "t[0x10]", "Memory (DM) 0x100 [16]"},
    {"eight_is_decimal", "t[019]", "Memory (DM) 0x100 [19]"},
    {"index_must_be_a_number", "a[x]", "error: syntax error"},
    {"unclosed_index", "a[1", "error: syntax error"},
    {"dereference_one_element", "*one", "Memory (DM) 0x30 [0]"},
    {"dereference_twice", "**pp", "Memory (DM) 0x38 [0] [0]"},
    {"dereference_integer", "*x", "error: Cannot dereference non-pointer"},
    {"dereference_array", "*a", "error: Cannot dereference non-pointer"},
    {"postfix_binds_tighter", "*pp[0]", "Memory (DM) 0x38 [0] [0]"},
    {"member", "s.b", "Memory (DM) 0x40 [1]"},
    {"member_of_parenthesised", "(s).a", "Memory (DM) 0x40 [0]"},
    {"missing_member", "s.q", "error: q is not a member"},
    {"member_of_literal", "5.q", "error: q is not a member"},
    {"member_of_error_passes_it", "nope.q", "error: Undefined"},
    {"index_of_error_passes_it", "nope[1]", "error: Undefined"},
    {"literal", "5", "Literal 5"},
    {"octal_literal", "017", "Literal 15"},
    {"hex_literal_stops_at_a_non_digit", "0x1G", "Literal 1"},
    {"hex_literal_stops_at_bracket", "0x1]", "error: syntax error"},
    {"zero_x_then_name", "0xg", "error: syntax error"},
    {"number_then_name", "9a", "error: syntax error"},
    {"unbalanced_open", "(x", "error: syntax error"},
    {"unbalanced_close", "x)", "error: syntax error"},
    {"dangling_dot", "x.", "error: syntax error"},
    {"plus", "x+1", "error: syntax error"},
    {"deep_stars", QString(20000, QLatin1Char('*')) + QStringLiteral("x"), "error: memory exhausted"},
};

// The lambda names each instantiated test after its case's `name`.
INSTANTIATE_TEST_SUITE_P(Table, WatchExpressions, testing::ValuesIn(kExpressionCases),
                         [](const testing::TestParamInfo<ExpressionCase>& info) { return info.param.name; });

// An error symbol has a null type, exactly one location of kind InvalidLocation, and is not
// global.
TEST(WatchExpression, ErrorSymbolsHaveNoTypeAndOneEmptyLocation) {
    Expressions expressions;
    const Symbol error = expressions.evaluate(QStringLiteral("x y"));
    EXPECT_EQ(error.type(), nullptr);
    ASSERT_EQ(error.locations().size(), 1);
    EXPECT_EQ(error.locations().first().kind(), InvalidLocation);
    EXPECT_FALSE(error.isGlobal());
}

TEST(WatchExpression, LiteralWithoutBuilder) {
    // With no builder and no resolver, no literal can be made; the failure comes back as a symbol
    // whose name holds the message.
    const Symbol literal = evaluateExpression(QStringLiteral("12"), {}, nullptr, nullptr);
    EXPECT_EQ(literal.name(), QStringLiteral("Error creating literal : 12"));
}

// Indexing or taking a member of a symbol with several locations throws BadSyntaxException while
// the program counter is readable. Once it is not, the evaluator throws SymbolException naming the
// symbol. The last check shows that evaluation still works after these throws.
TEST(WatchExpression, SeveralLocationsAtThePcThrow) {
    Expressions expressions;
    EXPECT_THROW(expressions.evaluate(QStringLiteral("multi[1]")), BadSyntaxException);
    EXPECT_THROW(expressions.evaluate(QStringLiteral("multi.a")), BadSyntaxException);
    // Without a readable program counter the only location is asked for.
    expressions.target.dsp.pcReadable = false;
    // try/catch instead of EXPECT_THROW so that the exception's message can be checked too.
    try {
        expressions.evaluate(QStringLiteral("multi[1]"));
        FAIL() << "no exception";
    } catch (const SymbolException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Multiple locations found for symbol : multi"));
    }
    EXPECT_EQ(expressions.describe(QStringLiteral("a[2]")), QStringLiteral("Memory (DM) 0x20 [2]"));
}

// s is at 0x40 and b is its second word, so b reads dm[0x41]. Writing "9" to a[2] lands at 0x20 +
// 2 = 0x22.
TEST(WatchExpression, ValuesThroughTheResult) {
    Expressions expressions;
    expressions.target.dsp.dm[0x41] = 0x77;
    const Symbol b = expressions.evaluate(QStringLiteral("s.b"));
    EXPECT_EQ(b.valueText(&expressions.target.resolver, 0), QStringLiteral("0x000077"));
    EXPECT_TRUE(expressions.evaluate(QStringLiteral("a[2]"))
                    .setValueText(QStringLiteral("9"), &expressions.target.resolver, 0));
    EXPECT_EQ(expressions.target.dsp.dm.value(0x22), 9u);
}

}  // namespace
