// The assembler reads a preprocessed token list.  Each token carries its
// phase-102 keyword kind (identifiers, numbers and strings carry the kinds of
// "{ident}", "{int}", "{float}" and "{string}"), its text and its value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/language/kinds.h"
#include "dorasm/language/typecodes.h"

namespace dorasm::assembler {

// Written for every token read and held by the million in the window: the
// two ints stand side by side, so that they share one eight-byte word.
struct Tok {
    int kind = 0;  // asmkind::Kind, or asmkind::None for other keywords
    int valueType = 0;  // 0 none, else type::Identifier, Float24, Float16, Integer or String
    std::string_view text;  // as written (a string keeps its quotes); lives for the run
    int64_t ival = 0;
    bool overflow = false;
    double fval = 0;
    std::string_view sval;  // identifier name or string contents; lives for the run
    SourcePos pos;
    bool keywordHasAsmMeaning() const { return kind != kind::NoKind; }
};

using TokenVector = std::vector<Tok>;

// A token's description in "%s is not allowed here": the value's description
// when it has one, else the keyword's spelling.
std::string describe(const Tok& t);

}  // namespace dorasm::assembler
