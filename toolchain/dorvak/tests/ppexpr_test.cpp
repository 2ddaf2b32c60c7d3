// Preprocessor expressions: values, promotion and messages.
#include <gtest/gtest.h>

#include <string>

#include "dorasm/messages.h"
#include "dorasm/ppexpr.h"
#include "dorasm/preprocessor.h"
#include "dorasm/sourcereader.h"
#include "dorasm/token.h"

namespace {

using namespace dorasm;

// Holds the outcome of one evaluation as strings so the table can compare them directly.
struct Evaluated {
    std::string value;  // "int 7", "float 3.5", "string abcd", "failed"
    std::string messages;  // what was printed
    std::string rest;  // text of the token after the expression
};

// Tokens come from the first logical line only, under the file name "e", which is why every
// expected message begins with "e 1".
Evaluated evaluate(const std::string& text) {
    SourceReader reader;
    reader.openText("e", text);
    TokenList tokens;
    if (reader.readLogicalLine())
        while (t_token* t = reader.nextToken())
            tokens.append(t);
    // Capture starts after the reading so that only messages from the evaluation itself are kept.
    testing::internal::CaptureStdout();
    ExprValue value;
    // rest is the first token the expression did not use, or null when the whole line was used.
    t_token* rest = EvaluateExpression(tokens.first(), value);
    Evaluated result;
    result.messages = testing::internal::GetCapturedStdout();
    // Any type other than these four gives "failed", which is what the error cases of the table
    // expect.
    switch (value.type) {
    case type::Integer: result.value = "int " + value.intValue.text(); break;
    case type::Float24: result.value = "float " + value.floatValue.text(); break;
    case type::Float16: result.value = "half " + value.floatValue.text(); break;
    case type::String: result.value = "string " + value.text; break;
    default: result.value = "failed"; break;
    }
    if (rest)
        result.rest = rest->text();
    return result;
}

struct ExprCase {
    const char* text;
    const char* value;
    const char* messages;
};

// Traced rows: -7 % 2 is -1. >>> keeps the sign (-16 >>> 2 is -4), while >> fills with zeros (-16
// >> 60 is 15). << binds tighter than | (1 << 4 | 1 is 17), and & binds tighter than ^ (6 & 3 ^ 1
// is 2 ^ 1, which is 3). int() cuts toward zero. Overflow and division by zero give the overflow
// text without a message, and comparing an int with a float gives an int.
const ExprCase kCases[] = {
    {"1 + 2 * 3", "int 7", ""},
    {"(1 + 2) * 3", "int 9", ""},
    {"1 ? 2 : 3", "int 2", ""},
    {"0 ? 1 : 2", "int 2", ""},
    {"7 / 2.0", "float 3.5", ""},
    {"1 == 1.0", "int 1", ""},
    {"1.5 != 1.5", "int 0", ""},
    {"1.5 != 2.5", "int 1", ""},
    {"\"ab\" + \"cd\"", "string abcd", ""},
    {"\"ab\" < \"b\"", "int 1", ""},
    {"-7 % 2", "int -1", ""},
    {"-16 >>> 2", "int -4", ""},
    {"-16 >> 60", "int 15", ""},
    {"1 << 4 | 1", "int 17", ""},
    {"6 & 3 ^ 1", "int 3", ""},
    {"!0 && ~0 == -1", "int 1", ""},
    {"0 || 0", "int 0", ""},
    {"float(3) / 2", "float 1.5", ""},
    {"int(-2.9)", "int -2", ""},
    {"int(7)", "int 7", ""},
    {"-2.5", "float -2.5", ""},
    {"0x7FFFFFFFFFFFFFFF + 1", "int ## Overflow ##", ""},
    {"1 / 0", "int ## Overflow ##", ""},
    {"defined(NOTHING)", "int 0", ""},
    {"\"ab\" + 1", "failed", "ERROR:   e 1: Type mismatch\n"},
    {"2.0 % 1", "failed", "ERROR:   e 1: Operator % is not supported by float numbers\n"},
    {"\"a\" * \"b\"", "failed", "ERROR:   e 1: Operator * is not supported by strings\n"},
    {"defined X", "failed", "ERROR:   e 1: Missing (\n"},
    {"defined(3)", "failed", "ERROR:   e 1: <integer> is not allowed here\n"},
    {"UNKNOWN", "failed", "ERROR:   e 1: <identifier> is not allowed here\n"},
    {"(1 + 2", "failed", "ERROR:   e 1: Missing )\n"},
    {"1 +", "failed", "ERROR:   e 1: Missing expression after +\n"},
    {"-", "failed", "ERROR:   e 1: Missing expression after -\n"},
    {"~1.5", "failed", "ERROR:   e 1: ~ is not allowed here\n"},
    {"1 ? 2", "failed", "ERROR:   e 1: Missing :\n"},
    {"1 ?", "failed", "ERROR:   e 1: Unexpected end of line found\n"},
    {"\"s\" ? 1 : 2", "failed", "ERROR:   e 1: <string> is not allowed here\n"},
    {")", "failed", "ERROR:   e 1: ) is not allowed here\n"},
};

TEST(PreprocessorExpressions, Table) {
    for (const ExprCase& c : kCases) {
        Evaluated result = evaluate(c.text);
        EXPECT_EQ(result.value, c.value) << c.text;
        EXPECT_EQ(result.messages, c.messages) << c.text;
    }
}

// Two numbers in a row end the expression at the second one: 1 + 2 gives 3, and rest points at the
// token 3.
TEST(PreprocessorExpressions, StopsAtTheFirstTokenItCannotUse) {
    Evaluated result = evaluate("1 + 2 3");
    EXPECT_EQ(result.value, "int 3");
    EXPECT_EQ(result.rest, "3");
}

// 100000 open parentheses are refused with a single message once nesting passes 64, while 60
// levels still evaluate.
TEST(PreprocessorExpressions, DeepNestingIsRefusedNotACrash) {
    std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    Evaluated result = evaluate(deep);
    EXPECT_EQ(result.value, "failed");
    EXPECT_EQ(result.messages, "ERROR:   e 1: Expression nested more than 64 deep\n");
    std::string fine = std::string(60, '(') + "1" + std::string(60, ')');
    EXPECT_EQ(evaluate(fine).value, "int 1");
}

TEST(PreprocessorExpressions, IntoSymbol) {
    SourceReader reader;
    reader.openText("e", "0x7FFFFFFFFFFFFFFF * 2\n\"text\"\n");
    for (const char* expected :
         {"WARNING: e 1: Value overflow\n", "ERROR:   e 2: Expression must evaluate to a number\n"}) {
        TokenList tokens;
        // A missing line is reported and skipped so the other expectation still runs.
        if (!reader.readLogicalLine()) {
            ADD_FAILURE() << "no line for " << expected;
            continue;
        }
        while (t_token* t = reader.nextToken())
            tokens.append(t);
        testing::internal::CaptureStdout();
        // The symbol is held in a unique_ptr, so whatever EvaluateIntoSymbol stores there is freed
        // at the end of each pass.
        std::unique_ptr<t_symIdent> symbol;
        EvaluateIntoSymbol(tokens.first(), symbol);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
}

}  // namespace
