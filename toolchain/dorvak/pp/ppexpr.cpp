// Constant expressions: a recursive-descent parser over tokens with the
// value promotion rules of the preprocessor.
#include "dorasm/ppexpr.h"

#include <cmath>
#include <limits>

#include "dorasm/keywords.h"
#include "dorasm/messages.h"
#include "dorasm/preprocessor.h"
#include "dorasm/token.h"

namespace dorasm {
namespace {

// This is the hook installed by SetIdentifierResolver. While it is null, every identifier in an
// expression fails without a message of its own.
IdentifierResolver g_resolver = nullptr;

using namespace kind;

// Binary operator levels, lowest precedence first.
bool inLevel(int k, int level) {
    // binary(level) parses each operand at level + 1, so these cases run from loosest to tightest
    // binding. For example, 1 + 2 * 3 gives 7, because the right operand of + is parsed at level 9
    // and becomes 6. Shifts sit below + and -, so 1 << 2 + 1 is 1 << 3, which is 8.
    switch (level) {
    case 0: return k == PpOrOr;
    case 1: return k == PpAndAnd;
    case 2: return k == PpPipe;
    case 3: return k == PpCaret;
    case 4: return k == PpAmp;
    case 5: return k == PpEqualEqual || k == PpNotEqual;
    case 6: return k == PpGreater || k == PpLess || k == PpGreaterEqual || k == PpLessEqual;
    case 7: return k == PpShrArith || k == PpShr || k == PpShl;
    case 8: return k == PpPlus || k == PpMinus;
    case 9: return k == PpStar || k == PpSlash || k == PpPercent;
    default: return false;
    }
}
// binary hands this level to unary, so it must be one more than the highest level inLevel knows.
constexpr int kUnaryLevel = 10;

bool isFloatType(int t) { return t == type::Float24 || t == type::Float16; }

ExprValue fail() { return ExprValue(); }

// The shift amount is clamped into 0..64 before it reaches IntValue. For example, a shift by -3
// becomes 0 and a shift by 100 becomes 64.
int shiftCount(const IntValue& amount) {
    int64_t n = amount.value();
    if (n > 64)
        return 64;
    if (n < 0)
        return 0;
    return int(n);
}

// The parser walks the token chain with next() from the first token it is given. It stops at the
// first token the grammar cannot use, which EvaluateExpression then returns as the rest of the
// line.
class Parser {
public:
    explicit Parser(t_token* first) : cur_(first) {}

    ExprValue conditional();
    t_token* current() const { return cur_; }

private:
    ExprValue binary(int level);
    ExprValue unary();
    ExprValue primary();
    ExprValue conversion(bool toFloat);
    ExprValue apply(const t_token& op, ExprValue left, ExprValue right);
    void advance() {
        last_ = cur_;
        cur_ = cur_ ? cur_->next() : nullptr;
    }
    // When the line has run out, errors point at the last token consumed rather than at nothing.
    const t_token* here() const { return cur_ ? cur_ : last_; }
    // A token the grammar cannot use: a failure without a message of its
    // own (Evaluate reports it at the expression's first token).
    ExprValue silent(t_token*) { return fail(); }

    t_token* cur_;
    t_token* last_ = nullptr;
    // This counts the conditional() calls now open. Each parenthesised group, each conversion and
    // each ?: branch enters conditional() again.
    int depth_ = 0;
};

// Parentheses deeper than this are refused instead of exhausting the stack.
constexpr int kMaxNesting = 64;

ExprValue Parser::conditional() {
    if (depth_ >= kMaxNesting) {
        Error(cur_ ? cur_ : last_, "Expression nested more than %d deep", kMaxNesting);
        // Clearing the cursor makes every caller up the chain see the end of the line, so nothing
        // more is consumed.
        cur_ = nullptr;
        return fail();
    }
    // The destructor undoes the increment on every return path below.
    struct Nesting {
        int& depth;
        explicit Nesting(int& d) : depth(d) { ++depth; }
        ~Nesting() { --depth; }
    } nesting(depth_);
    t_token* conditionStart = cur_;
    ExprValue condition = binary(0);
    if (!cur_ || cur_->kind(kPhasePreprocessor) != PpQuestion)
        return condition;
    t_token* question = cur_;
    advance();
    if (!cur_) {
        Error(question, "Unexpected end of line found");
        return fail();
    }
    // A string or half-float condition is reported but not returned at once. Both branches are
    // still parsed, so the cursor ends after the whole expression and errors inside the branches
    // are still reported.
    bool usable = true;
    if (!condition.failed() && (condition.type == type::String || condition.type == type::Float16)) {
        Error(conditionStart, "%s is not allowed here", conditionStart->description());
        usable = false;
    }
    // Branches are parsed with conditional(), so a ? b : c ? d : e groups as a ? b : (c ? d : e).
    ExprValue whenTrue = conditional();
    if (!cur_ || cur_->kind(kPhasePreprocessor) != PpColon) {
        Error(here(), "Missing %s", ":");
        return fail();
    }
    t_token* colon = cur_;
    advance();
    if (!cur_) {
        Error(colon, "Unexpected end of line found");
        return fail();
    }
    ExprValue whenFalse = conditional();
    // Both branches have been parsed and evaluated by now. A failure in the branch not chosen has
    // already been reported, but only the chosen value is returned.
    if (!usable || condition.failed())
        return fail();
    bool truth = condition.type == type::Integer ? !condition.intValue.isZero() : condition.floatValue.value() != 0.0;
    return truth ? whenTrue : whenFalse;
}

ExprValue Parser::binary(int level) {
    if (level == kUnaryLevel)
        return unary();
    ExprValue left = binary(level + 1);
    // The loop makes operators of one level left-associative. For example, 10 - 3 - 2 is (10 - 3)
    // - 2, which is 5.
    while (cur_ && inLevel(cur_->kind(kPhasePreprocessor), level)) {
        t_token* op = cur_;
        advance();
        int errors = ErrorCount();
        t_token* operandStart = cur_;
        ExprValue right = cur_ ? binary(level + 1) : fail();
        // "Missing expression" is reported only when the operand failed silently and consumed
        // nothing, as in "1 +" at the end of the line or "1 + )". An operand that failed with its
        // own message is not reported twice. apply then fails quietly because right has failed.
        if (right.failed() && ErrorCount() == errors && cur_ == operandStart) {
            Error(op, "Missing expression after %s", op->text().c_str());
            return fail();
        }
        left = apply(*op, left, right);
    }
    return left;
}

ExprValue Parser::unary() {
    if (!cur_)
        return fail();
    int k = cur_->kind(kPhasePreprocessor);
    if (k != PpPlus && k != PpMinus && k != PpTilde && k != PpNot)
        return primary();
    t_token* op = cur_;
    advance();
    int errors = ErrorCount();
    t_token* operandStart = cur_;
    // The operand is a primary, not another unary. So in "- -1" the second minus is no primary,
    // nothing is consumed, and the error is "Missing expression after -".
    ExprValue value = cur_ ? primary() : fail();
    if (value.failed()) {
        if (ErrorCount() == errors && cur_ == operandStart)
            Error(op, "Missing expression after %s", op->text().c_str());
        return fail();
    }
    if (value.type == type::Integer) {
        if (k == PpMinus)
            value.intValue.negate();
        else if (k == PpTilde)
            value.intValue.complement();
        else if (k == PpNot)
            value.intValue = IntValue(value.intValue.isZero() ? 1 : 0);
        return value;
    }
    // Only + and - apply to a Float24. Any other operator on a float, and any unary operator on a
    // string or half float, is reported at the operator.
    if (value.type == type::Float24 && (k == PpPlus || k == PpMinus)) {
        if (k == PpMinus)
            value.floatValue.set(-value.floatValue.value());
        return value;
    }
    Error(op, "%s is not allowed here", op->text().c_str());
    return fail();
}

ExprValue Parser::conversion(bool toFloat) {
    t_token* word = cur_;
    advance();  // the opening parenthesis is taken as it is
    if (!cur_) {
        Error(word, "Unexpected end of line found");
        return fail();
    }
    advance();
    if (!cur_) {
        Error(word, "Unexpected end of line found");
        return fail();
    }
    int errors = ErrorCount();
    ExprValue value = conditional();
    // This failure was reported inside, so the closing parenthesis is not looked for. A silent
    // failure still needs the ")" checked and consumed first.
    if (value.failed() && ErrorCount() != errors)
        return value;  // reported once, inside
    if (!cur_ || cur_->kind(kPhasePreprocessor) != PpCloseParen) {
        Error(here(), "Missing )");
        return fail();
    }
    advance();
    if (value.failed())
        return value;
    if (value.type == type::String) {
        Error(word, "Type mismatch");
        return fail();
    }
    if (toFloat) {
        // float(x) turns an integer into a float value; values that are already float, including
        // half floats, pass through unchanged.
        if (value.type == type::Integer)
            return ExprValue::floating(double(value.intValue.value()));
        return value;
    }
    if (isFloatType(value.type)) {
        // Truncation toward zero through a 32-bit integer.
        double d = std::trunc(value.floatValue.value());
        int32_t n;
        // The checks keep the double-to-int32 conversion within range. For example, int(-3.7)
        // gives -3, int(3e10) gives 2147483647, and int of a NaN gives 0.
        if (std::isnan(d))
            n = 0;
        else if (d >= 2147483647.0)
            n = std::numeric_limits<int32_t>::max();
        else if (d <= -2147483648.0)
            n = std::numeric_limits<int32_t>::min();
        else
            n = int32_t(d);
        return ExprValue::integer(IntValue(n));
    }
    return value;
}

ExprValue Parser::primary() {
    if (!cur_)
        return fail();
    t_token* token = cur_;
    if (token->isInteger()) {
        advance();
        // Number literals take their value from the symbol the scanner attached to the token.
        return ExprValue::integer(token->identValue()->intValue);
    }
    if (token->isFloat()) {
        advance();
        t_symIdent* value = token->identValue();
        return ExprValue::floating(value->floatValue.value(), value->typeCode());
    }
    if (token->isString()) {
        advance();
        return ExprValue::string(token->stringValue()->contents);
    }
    int k = token->kind(kPhasePreprocessor);
    if (k == PpOpenParen) {
        advance();
        int errors = ErrorCount();
        ExprValue value = conditional();
        if (value.failed() && ErrorCount() != errors)
            return value;  // reported once, inside
        if (!cur_ || cur_->kind(kPhasePreprocessor) != PpCloseParen) {
            Error(here(), "Missing )");
            return fail();
        }
        advance();
        return value;
    }
    // Inside an expression, defined is accepted only in the form defined ( NAME ); it yields 1 or
    // 0.
    if (k == PpDefined) {
        advance();
        if (!cur_) {
            Error(token, "Unexpected end of line found");
            return fail();
        }
        if (cur_->kind(kPhasePreprocessor) != PpOpenParen) {
            Error(cur_, "Missing (");
            return fail();
        }
        advance();
        if (!cur_) {
            Error(token, "Unexpected end of line found");
            return fail();
        }
        if (!cur_->isIdentifier()) {
            Error(cur_, "%s is not allowed here", cur_->description());
            return fail();
        }
        bool defined = IsDefined(cur_->text());
        advance();
        if (!cur_ || cur_->kind(kPhasePreprocessor) != PpCloseParen) {
            Error(here(), "Missing )");
            return fail();
        }
        advance();
        return ExprValue::integer(IntValue(defined ? 1 : 0));
    }
    if (k == PpFloat)
        return conversion(true);
    if (k == PpInt)
        return conversion(false);
    if (token->isIdentifier()) {
        advance();
        // The resolver either supplies a value (returns true), or reports its own error and sets
        // reported. In any other case the identifier fails silently and EvaluateExpression reports
        // it at the expression's first token.
        if (g_resolver) {
            ExprValue value;
            bool reported = false;
            if (g_resolver(*token, value, reported))
                return value;
            if (reported)
                return fail();
        }
        return silent(token);
    }
    return silent(token);
}

ExprValue Parser::apply(const t_token& op, ExprValue left, ExprValue right) {
    // An operand that failed has had its message already, or will get one from EvaluateExpression,
    // so this failure adds none.
    if (left.failed() || right.failed())
        return fail();
    if (left.type != right.type) {
        if (left.type == type::String || right.type == type::String) {
            Error(&op, "Type mismatch");
            return fail();
        }
        // Promotion rules: a string never mixes with another type. Float24 mixed with Float16
        // makes both Float16, which then takes no operator. An integer takes the float operand's
        // type, so 1 + 0.5 evaluates in Float24 as 1.5.
        if (isFloatType(left.type) && isFloatType(right.type)) {
            left.type = right.type = type::Float16;
        } else if (left.type == type::Integer) {
            left = ExprValue::floating(double(left.intValue.value()), right.type);
        } else {
            right = ExprValue::floating(double(right.intValue.value()), left.type);
        }
    }
    int k = op.kind(kPhasePreprocessor);
    auto boolean = [](bool b) { return ExprValue::integer(IntValue(b ? 1 : 0)); };
    switch (left.type) {
    case type::Integer: {
        IntValue a = left.intValue;
        const IntValue& b = right.intValue;
        switch (k) {
        case PpPlus: return ExprValue::integer(a.add(b));
        case PpMinus: return ExprValue::integer(a.subtract(b));
        case PpStar: return ExprValue::integer(a.multiply(b));
        case PpSlash: return ExprValue::integer(a.divide(b));
        case PpPercent: return ExprValue::integer(a.modulo(b));
        case PpAmp: return ExprValue::integer(a.bitAnd(b));
        case PpPipe: return ExprValue::integer(a.bitOr(b));
        case PpCaret: return ExprValue::integer(a.bitXor(b));
        case PpShrArith: return ExprValue::integer(a.shiftRightArithmetic(shiftCount(b)));
        case PpShr: return ExprValue::integer(a.shiftRightLogical(shiftCount(b)));
        case PpShl: return ExprValue::integer(a.shiftLeft(shiftCount(b)));
        case PpGreater: return boolean(a.value() > b.value());
        case PpLess: return boolean(a.value() < b.value());
        case PpGreaterEqual: return boolean(a.greaterOrEqual(b));
        case PpLessEqual: return boolean(a.lessOrEqual(b));
        case PpEqualEqual: return boolean(a.equals(b));
        case PpNotEqual: return boolean(!a.equals(b));
        // Both operands of && and || are always parsed and evaluated before apply runs, so neither
        // side is skipped.
        case PpAndAnd: return boolean(!a.isZero() && !b.isZero());
        case PpOrOr: return boolean(!a.isZero() || !b.isZero());
        default: Error(&op, "Operator %s is not supported by %s", op.text().c_str(), "int numbers"); return fail();
        }
    }
    case type::Float24: {
        double a = left.floatValue.value();
        double b = right.floatValue.value();
        switch (k) {
        case PpPlus: return ExprValue::floating(a + b);
        case PpMinus: return ExprValue::floating(a - b);
        case PpStar: return ExprValue::floating(a * b);
        // Division by zero follows double arithmetic and gives an infinity or a NaN, with no
        // error.
        case PpSlash: return ExprValue::floating(a / b);
        case PpGreater: return boolean(a > b);
        case PpLess: return boolean(a < b);
        case PpGreaterEqual: return boolean(a >= b);
        case PpLessEqual: return boolean(a <= b);
        case PpEqualEqual: return boolean(a == b);
        case PpNotEqual: return boolean(a != b);
        case PpAndAnd: return boolean(a != 0.0 && b != 0.0);
        case PpOrOr: return boolean(a != 0.0 || b != 0.0);
        default: Error(&op, "Operator %s is not supported by %s", op.text().c_str(), "float numbers"); return fail();
        }
    }
    case type::String: {
        const std::string& a = left.text;
        const std::string& b = right.text;
        switch (k) {
        // For strings, + concatenates and comparisons use std::string ordering, which compares
        // characters lexicographically.
        case PpPlus: return ExprValue::string(a + b);
        case PpGreater: return boolean(a > b);
        case PpLess: return boolean(a < b);
        case PpGreaterEqual: return boolean(a >= b);
        case PpLessEqual: return boolean(a <= b);
        case PpEqualEqual: return boolean(a == b);
        case PpNotEqual: return boolean(a != b);
        default: Error(&op, "Operator %s is not supported by %s", op.text().c_str(), "strings"); return fail();
        }
    }
    case type::Float16: return fail();  // half-precision values take no operator
    default: DORASM_NOT_IMPLEMENTED();
    }
}

}  // namespace

ExprValue ExprValue::integer(IntValue value) {
    // Each factory starts from the same default value that fail() returns and gives it a type and
    // contents.
    ExprValue v;
    v.type = type::Integer;
    v.intValue = value;
    return v;
}

ExprValue ExprValue::floating(double value, int floatType) {
    ExprValue v;
    v.type = floatType;
    v.floatValue.set(value);
    return v;
}

ExprValue ExprValue::string(std::string text) {
    ExprValue v;
    v.type = type::String;
    v.text = std::move(text);
    return v;
}

// A null resolver turns the identifier hook off again.
void SetIdentifierResolver(IdentifierResolver resolver) { g_resolver = resolver; }

// The function returns the token after the expression, which is null when the expression filled
// the line. A failure that produced no message is reported once, here, at the first token; callers
// tell failure apart through value.failed().
t_token* EvaluateExpression(t_token* first, ExprValue& value) {
    int errors = ErrorCount();
    Parser parser(first);
    value = parser.conditional();
    if (value.failed() && ErrorCount() == errors) {
        if (first)
            Error(first, "%s is not allowed here", first->description());
        return nullptr;
    }
    return parser.current();
}

t_token* EvaluateIntoSymbol(t_token* first, std::unique_ptr<t_symIdent>& symbol) {
    // Reset first, so the symbol stays null after any failure or a string result.
    symbol.reset();
    ExprValue value;
    t_token* rest = EvaluateExpression(first, value);
    if (value.failed())
        return rest;
    if (value.type == type::String) {
        Error(first, "Expression must evaluate to a number");
        return rest;
    }
    // The symbol is named with the pooled text of the expression's first token. An integer's
    // overflow flag only adds a warning; the value is stored all the same.
    symbol = std::make_unique<t_symIdent>(first ? first->textPointer() : nullptr, value.type);
    if (value.type == type::Integer) {
        symbol->intValue = value.intValue;
        if (value.intValue.overflow())
            Warning(first, "Value overflow");
    } else {
        symbol->floatValue = value.floatValue;
    }
    return rest;
}

}  // namespace dorasm
