/*
 * Maps between token kinds and their spellings. The word and operator spellings come from
 * keywords.def in kind order, and static_asserts check that each array has one entry for each kind
 * in its range. spelling finds a text by its offset from the range start. kindOf searches the
 * words ignoring case, then the operators matching case exactly, then the synonyms ignoring case.
 */
#include "dorasm/asm/kinds.h"

#include <cctype>
#include <string>

namespace dorasm::asmkind {

namespace {
// Spellings of the assembler's words and operators, in kind order.
constexpr std::string_view kWords[] = {
#define DORASM_ASM_WORD(Name, spelling, flags) spelling,
#include "dorasm/language/keywords.def"
};
constexpr std::string_view kOps[] = {
#define DORASM_ASM_OP(Name, spelling) spelling,
#include "dorasm/language/keywords.def"
};
struct Synonym {
    std::string_view spelling;
    int kind;
};
constexpr Synonym kSynonyms[] = {
#define DORASM_ASM_SYNONYM(Name, spelling) {spelling, Name},
#include "dorasm/language/keywords.def"
};
// These checks keep the kind offsets used by spelling and kindOf inside the arrays.
static_assert(std::size(kWords) == kind::LastAsmWord - kind::FirstAsmWord + 1);
static_assert(std::size(kOps) == kind::LastAsmOp - kind::FirstAsmOp + 1);

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}
}  // namespace

std::string_view spelling(int kind, bool fullStyle) {
    // Size is answered before the range lookup, and fullStyle chooses "length" over "size".
    if (kind == Size)
        return fullStyle ? "length" : "size";
    if (kind == NegateObj)
        return "--";
    if (kind >= Module && kind <= String)
        return kWords[kind - Module];
    if (kind >= LBracket && kind <= NotEq)
        return kOps[kind - LBracket];
    // Kinds outside both ranges have no spelling.
    return "";
}

int kindOf(std::string_view s) {
    for (int k = Module; k <= String; ++k)
        if (equalNoCase(s, kWords[k - Module]))
            return k;
    for (int k = LBracket; k <= NotEq; ++k)
        if (s == kOps[k - LBracket])
            return k;
    // Synonyms are tried last, so a word or operator with the same text wins over a synonym.
    for (const Synonym& synonym : kSynonyms)
        if (equalNoCase(s, synonym.spelling))
            return synonym.kind;
    return None;
}

}  // namespace dorasm::asmkind
