// The watch-expression language: a symbol name, array elements, members and
// dereferences in a small C-like notation, such as *table[3].next.
//
//   expr := NAME | NUMBER | expr "[" NUMBER "]" | "*" expr | expr "." NAME | "(" expr ")"
//
// Postfix forms bind tighter than "*" and chain from left to right.  Numbers
// are decimal, octal with a leading 0, or hexadecimal after 0x; names begin
// with a letter, "_", "!" or "$".  Blanks and tabs between tokens are skipped;
// any other character is a syntax error.
#pragma once

#include "dorvak/plugin/symbols/symbol.h"

#include <QString>

class LocationResolver;
class SymbolBuilder;

// The symbol the text denotes among the visible symbols, or a typeless symbol
// whose name is the message: "Undefined", "Error creating literal : %1",
// "Index out of range", "Cannot dereference non-pointer", "%1 is not a
// member", "syntax error" or "memory exhausted".  A symbol with several
// locations at the program counter lets its BadSyntaxException through.
Symbol evaluateExpression(const QString& text, const SymbolMap& visible, SymbolBuilder* builder,
                          LocationResolver* resolver);
