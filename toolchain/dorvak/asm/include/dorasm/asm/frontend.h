// The assembler's side of the front end: its tokens turned into the
// assembler's, and a text tokenized the way the program reads sources.
#pragma once

#include <string>
#include <string_view>

#include "dorasm/asm/token.h"

namespace dorasm {

class t_token;

// Every field of `out` from a front-end token: kind, text, value and place
// (`out.pos.origin` points at the token).
void ToAssemblerToken(const t_token& token, assembler::Tok& out);

// The tokens of a text as the front end's scanner reads them (comments and
// whitespace markers left out, no preprocessing), each without an origin.
assembler::TokenVector TokenizeText(const std::string& name, std::string_view text);

}  // namespace dorasm
