// Constant expressions of the preprocessor (.if, .elif, .line, .file,
// eval(...)); the assembler evaluates its constant expressions through the
// same evaluator.
#pragma once

#include <memory>
#include <string>

#include "dorasm/symbols.h"
#include "dorasm/values.h"

namespace dorasm {

class t_token;

// The value of an expression: type 200 (failed), 205 (float, 24-bit
// class), 214 (float, half precision), 206 (integer) or 207 (string).
struct ExprValue {
    int type = type::Base;
    IntValue intValue;
    FloatValue floatValue;
    std::string text;

    bool failed() const { return type == type::Base; }
    static ExprValue integer(IntValue value);
    static ExprValue floating(double value, int floatType = type::Float24);
    static ExprValue string(std::string text);
};

// Resolves an identifier while an assembly's symbol table exists.  Returns
// true when it produced a value (or reported a message itself, setting
// `reported`).  Without a resolver every identifier fails silently.
using IdentifierResolver = bool (*)(const t_token& identifier, ExprValue& value, bool& reported);
void SetIdentifierResolver(IdentifierResolver resolver);

// Parses one conditional expression starting at `first`, stores its value
// and returns the token after the expression (null at the end).  A failed
// value that produced no message reports "%s is not allowed here" with the
// first token's description and returns null.
t_token* EvaluateExpression(t_token* first, ExprValue& value);

// As EvaluateExpression, then stores a number in a t_symIdent (type 205,
// 214 or 206).  An overflowed integer warns "Value overflow"; a string
// reports "Expression must evaluate to a number".  `symbol` is null when
// there is no number.
t_token* EvaluateIntoSymbol(t_token* first, std::unique_ptr<t_symIdent>& symbol);

}  // namespace dorasm
