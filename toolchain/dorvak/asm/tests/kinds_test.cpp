// The assembler's kinds against the program's keyword map and scanner.
#include <gtest/gtest.h>

#include "dorasm/asm/kinds.h"
#include "dorasm/keywords.h"
#include "test_lexer.h"

namespace dorasm::assembler::testing {
namespace {

TEST(Kinds, EveryAssemblerKindIsTheKeywordMapsKind) {
    int checked = 0;
    // For every keyword-map entry, a spelling with an assembler kind must lex to that kind and
    // must round-trip through spelling(). Entries without an assembler kind must give None.
    for (const auto& [spelling, keyword] : keywordMap().entries()) {
        const int mapKind = keyword->kind(kPhaseAssembler);
        if (mapKind == kNoKind) {
            EXPECT_EQ(asmkind::kindOf(spelling), asmkind::None) << spelling;
            continue;
        }
        EXPECT_EQ(asmkind::kindOf(spelling), mapKind) << spelling;
        // Spellings written back (messages, object files) find the same keyword.
        EXPECT_EQ(keywordMap().find(asmkind::spelling(mapKind))->kind(kPhaseAssembler), mapKind) << spelling;
        ++checked;
    }
    // A nonzero count keeps an empty map or phase from passing without any check.
    EXPECT_GT(checked, 0);
}

TEST(Kinds, TheScannerGivesTheAssemblersKinds) {
    struct Case {
        const char* text;
        std::vector<int> kinds;
    };
    using namespace asmkind;
    const Case cases[] = {
        {"if NE r1 = M[I0, m1];", {If, CondNZ, R1, Assign, M, LBracket, I0, Comma, M1, RBracket, Semicolon}},
        {"x >>> 2 >> 1 != y", {Ident, AShr, IntLit, LShr, IntLit, NotEq, Ident}},
        {".DataSegment \"s\" 1.5 LENGTH", {Segment, StringLit, FloatLit, Size}},
        {"rMAC16_1 doloopend", {Rmac16_1, DoLoopEnd}},
    };
    for (const Case& c : cases) {
        std::vector<int> kinds;
        // Besides plain punctuation, .DataSegment must come out as Segment, LENGTH as Size and NE
        // as CondNZ. Mixed case, as in rMAC16_1, still matches.
        for (const Tok& t : lex(c.text))
            kinds.push_back(t.kind);
        EXPECT_EQ(kinds, c.kinds) << c.text;
    }
}

}  // namespace
}  // namespace dorasm::assembler::testing
