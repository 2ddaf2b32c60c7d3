// Statements written as text in the test tables, read by the program's own
// scanner.
#pragma once

#include <string>

#include "dorasm/asm/frontend.h"

namespace dorasm::assembler::testing {

inline TokenVector lex(const std::string& text, const std::string& file = "t.asm") { return TokenizeText(file, text); }

}  // namespace dorasm::assembler::testing
