// The keyword map: every reserved word and operator of dorasm2's three
// languages (preprocessor, assembler, object files), told apart by phase.
// A keyword carries per phase a kind number, flag bits and a statement
// handler.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include <string_view>

#include "dorasm/symbols.h"

namespace dorasm {

class t_token;

enum Phase : int {
    kPhasePreprocessor = 101,
    kPhaseAssembler = 102,
    kPhaseObject = 103,
};

// Kind 10000: the keyword has no meaning in that phase.
constexpr int kNoKind = 10000;

// Flag bits, per phase.
enum KeywordFlag : uint32_t {
    kFlagDirective = 1,        // acted on only as the first token of a line
    kFlagConditional = 2,      // acted on even while lines are skipped
    kFlagShortSpelling = 4,    // compact object-file spelling
    kFlagRegisterLike = 8,     // register-like operand word of the assembler
    kFlagWhitespaceMarker = 16 // kept in token lists, skipped by next()
};

// A statement handler: gets the statement's first token, consumes the
// statement and returns the token that begins the next one (null ends the
// dispatch).
using KeywordHandler = t_token* (*)(t_token* statement);

namespace kind {
// Phase 101: preprocessor directives and words.
enum : int {
    PpDefine = 10001, PpFile, PpLine, PpInclude, PpError, PpWarning, PpMessage, PpUndef,
    PpIf, PpElse, PpEndif, PpIfdef, PpIfndef, PpElif, PpElifdef, PpElifndef,
    PpDefined = 10017, PpFloat, PpInt, PpEval, PpHex,
    PpBlank = 10022, PpDspVersion = 10023,
    PpHashDefine = 10024, PpHashInclude, PpHashError, PpHashWarning, PpHashUndef,
    PpHashIf, PpHashElse, PpHashEndif, PpHashIfdef, PpHashIfndef, PpHashElif,
    PpConcat = 10035,
};
// Phase 101 operators.
enum : int {
    PpOpenParen = 10036, PpCloseParen, PpPlus, PpMinus, PpStar, PpSlash, PpPercent,
    PpAmp, PpPipe, PpCaret, PpTilde, PpAndAnd, PpOrOr, PpNot, PpColon, PpComma,
    PpQuestion, PpShrArith, PpShr, PpShl, PpGreater, PpLess, PpGreaterEqual,
    PpLessEqual, PpEqualEqual, PpAssign, PpNotEqual = 10062,
};
// Phase 102: assembler words (synonyms share a kind: eq = z, ne = nz,
// length = size, .datasegment = .segment).
enum : int {
    AsmDirModule = 10063,  // .module
    AsmDirEndmodule = 10064,  // .endmodule
    AsmDirDefgroup = 10065,  // .defgroup
    AsmDirDefsegment = 10066,  // .defsegment
    AsmDirSegment = 10067,  // .segment
    AsmDirCodesegment = 10068,  // .codesegment
    AsmDirBlock = 10069,  // .block
    AsmDirEndblock = 10070,  // .endblock
    AsmDirConst = 10071,  // .const
    AsmDirRequire = 10072,  // .require
    AsmM = 10073,  // m
    AsmCircular = 10074,  // circular
    AsmDirVar = 10075,  // .var
    AsmBitreverse = 10076,  // bitreverse
    AsmSize = 10077,  // size
    AsmFloat = 10078,  // float
    AsmAnd = 10079,  // and
    AsmOr = 10080,  // or
    AsmXor = 10081,  // xor
    AsmLshift = 10082,  // lshift
    AsmAshift = 10083,  // ashift
    AsmJump = 10084,  // jump
    AsmCall = 10085,  // call
    AsmIf = 10086,  // if
    AsmDo = 10087,  // do
    AsmSleep = 10088,  // sleep
    AsmBreak = 10089,  // break
    AsmRts = 10090,  // rts
    AsmRti = 10091,  // rti
    AsmNop = 10092,  // nop
    AsmDiv = 10093,  // div
    AsmSigndet = 10094,  // signdet
    AsmBlksigndet = 10095,  // blksigndet
    AsmDivresult = 10096,  // divresult
    AsmDivremainder = 10097,  // divremainder
    AsmNull = 10098,  // null
    AsmRmac = 10099,  // rmac
    AsmRmac0 = 10100,  // rmac0
    AsmRmac1 = 10101,  // rmac1
    AsmRmac2 = 10102,  // rmac2
    AsmRmac12 = 10103,  // rmac12
    AsmR0 = 10104,  // r0
    AsmR1 = 10105,  // r1
    AsmR2 = 10106,  // r2
    AsmR3 = 10107,  // r3
    AsmR4 = 10108,  // r4
    AsmR5 = 10109,  // r5
    AsmR6 = 10110,  // r6
    AsmR7 = 10111,  // r7
    AsmR8 = 10112,  // r8
    AsmR9 = 10113,  // r9
    AsmR10 = 10114,  // r10
    AsmI0 = 10115,  // i0
    AsmI1 = 10116,  // i1
    AsmI2 = 10117,  // i2
    AsmI3 = 10118,  // i3
    AsmI4 = 10119,  // i4
    AsmI5 = 10120,  // i5
    AsmI6 = 10121,  // i6
    AsmI7 = 10122,  // i7
    AsmM0 = 10123,  // m0
    AsmM1 = 10124,  // m1
    AsmM2 = 10125,  // m2
    AsmM3 = 10126,  // m3
    AsmL0 = 10127,  // l0
    AsmL1 = 10128,  // l1
    AsmL4 = 10129,  // l4
    AsmL5 = 10130,  // l5
    AsmRlink = 10131,  // rlink
    AsmRintlink = 10132,  // rintlink
    AsmRflags = 10133,  // rflags
    AsmDefined = 10134,  // defined
    AsmZ = 10135,  // z
    AsmNz = 10136,  // nz
    AsmC = 10137,  // c
    AsmNc = 10138,  // nc
    AsmB = 10139,  // b
    AsmNb = 10140,  // nb
    AsmNeg = 10141,  // neg
    AsmPos = 10142,  // pos
    AsmV = 10143,  // v
    AsmNv = 10144,  // nv
    AsmHi = 10145,  // hi
    AsmLs = 10146,  // ls
    AsmGe = 10147,  // ge
    AsmLt = 10148,  // lt
    AsmGt = 10149,  // gt
    AsmLe = 10150,  // le
    AsmUserdef = 10151,  // userdef
    AsmTrue = 10152,  // true
    AsmInt = 10153,  // int
    AsmSat = 10154,  // sat
    AsmFrac = 10155,  // frac
    AsmSe = 10156,  // se
    AsmZp = 10157,  // zp
    AsmSs = 10158,  // ss
    AsmSu = 10159,  // su
    AsmUs = 10160,  // us
    AsmUu = 10161,  // uu
    AsmLo = 10162,  // lo
    AsmMi = 10163,  // mi
    AsmCarry = 10164,  // carry
    AsmBorrow = 10165,  // borrow
    AsmIdentValue = 10166,  // {ident}
    AsmIntValue = 10167,  // {int}
    AsmFloatValue = 10168,  // {float}
    AsmStringValue = 10169,  // {string}
    AsmPush = 10170,  // push
    AsmPop = 10171,  // pop
    AsmPlook = 10172,  // plook
    AsmDoLoopStart = 10173,  // doLoopStart
    AsmDoLoopEnd = 10174,  // doLoopEnd
    AsmRelocatable = 10175,  // relocatable
    AsmDorcode = 10176,  // dorcode
    AsmRmac16_0 = 10177,  // rmac16_0
    AsmRmac16_1 = 10178,  // rmac16_1
    AsmDirPrivate = 10179,  // .private
    AsmSTRING = 10180,  // STRING
};
// Phase 102 operators.
enum : int {
    AsmOpenBracket = 10181, AsmCloseBracket, AsmSemicolon, AsmOpenParen, AsmCloseParen,
    AsmPlus, AsmMinus, AsmStar, AsmSlash, AsmPercent, AsmAmp, AsmPipe, AsmCaret, AsmTilde,
    AsmAndAnd, AsmOrOr, AsmNot, AsmColon, AsmComma, AsmQuestion, AsmShrArith, AsmShr,
    AsmShl, AsmGreater, AsmLess, AsmGreaterEqual, AsmLessEqual, AsmEqualEqual, AsmAssign,
    AsmNotEqual = 10210,
};
// Phase 103: object-file words.
enum : int {
    ObjModule = 10211, ObjEndmodule, ObjAsmgroup, ObjFile, ObjSegment, ObjEndsegment,
    ObjBlock, ObjEndblock, ObjCode, ObjLabel, ObjName, ObjDefgroup, ObjBitreverse,
    ObjSize, ObjInt, ObjFloat, ObjIdentValue, ObjIntValue, ObjFloatValue, ObjStringValue,
    ObjRelocatable, ObjPrivate = 10232,
};
// Phase 103 operators.
enum : int {
    ObjAt = 10233, ObjDollar, ObjSemicolon, ObjUnaryMinus, ObjPlus, ObjMinus, ObjStar,
    ObjSlash, ObjPercent, ObjAmp, ObjPipe, ObjCaret, ObjTilde, ObjAndAnd, ObjOrOr, ObjNot,
    ObjQuestion, ObjColon, ObjShrArith, ObjShr, ObjShl, ObjGreater, ObjLess,
    ObjGreaterEqual, ObjLessEqual, ObjEqualEqual, ObjAssign, ObjNotEqual = 10260,
};
}  // namespace kind

// A keyword: its name is its spelling.
class t_keyword : public t_symNotList {
public:
    explicit t_keyword(const std::string* spelling);

    int typeCode() const override { return 201; }
    const char* description() const override;
    t_symNotList* clone() const override;  // keywords are unique: internal error

    // Asked for every token by every phase: answered inline.
    int kind(int phase) const { return phases_[slot(phase)].kind; }
    uint32_t flags(int phase) const { return phases_[slot(phase)].flags; }
    bool hasFlag(int phase, uint32_t flag) const { return (flags(phase) & flag) != 0; }
    KeywordHandler handler(int phase) const;

    // The pooled text of the spelling last read in another case than the
    // name's ("I0" for "i0"): the tokenizer finds it again without the pool.
    const std::string* otherSpelling() const { return otherSpelling_; }
    void setOtherSpelling(const std::string* spelling) const { otherSpelling_ = spelling; }

    void setMeaning(int phase, int kind, uint32_t flags, KeywordHandler handler);
    void setHandler(int phase, KeywordHandler handler);

private:
    struct PhaseMeaning {
        KeywordHandler handler = nullptr;
        int kind = kNoKind;
        uint32_t flags = 0;
    };
    static int slot(int phase) {
        if (phase < kPhasePreprocessor || phase > kPhaseObject) illegalPhase(phase);
        return phase - kPhasePreprocessor;
    }
    [[noreturn]] static void illegalPhase(int phase);
    PhaseMeaning phases_[3];
    mutable const std::string* otherSpelling_ = nullptr;
};

// Case-insensitive order of spellings (upper case taken as lower case, the
// shorter spelling first).
struct KeywordLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class KeywordMap {
public:
    using Map = std::map<std::string, t_keyword*, KeywordLess>;

    KeywordMap() = default;
    KeywordMap(const KeywordMap&) = delete;
    KeywordMap& operator=(const KeywordMap&) = delete;
    ~KeywordMap();  // the map owns its keywords

    // The keyword with this spelling (any case), or null.
    t_keyword* find(std::string_view spelling) const;
    // Sets the handler of every keyword whose kind in the phase is `kind`.
    void setHandler(int phase, int kind, KeywordHandler handler);

    // The value keywords.
    t_keyword* stringKeyword() const { return string_; }
    t_keyword* identKeyword() const { return ident_; }
    t_keyword* intKeyword() const { return int_; }
    t_keyword* floatKeyword() const { return float_; }
    // The whitespace marker (a single blank).
    t_keyword* blankKeyword() const { return blank_; }

    // The spelling of a kind in a phase: the first in map order, or with
    // preferShort the first with the short-spelling flag (else the last).
    // None: empty when quiet, else the internal error "Id %d not found".
    std::string keywordText(int phase, int kind, bool preferShort, bool quiet = false) const;

    bool isOperatorStart(unsigned char c) const { return operatorStart_[c]; }
    bool isOperatorContinuation(unsigned char c) const { return operatorContinuation_[c]; }
    // find() for the tokenizer: the same words come again and again, so
    // the answers for short spellings (as written) are remembered until
    // the next keyword is added.
    t_keyword* findCharacter(unsigned char c) const {
        Remembered& r = oneCharacter_[c];
        if (r.generation != generation_) r = {find(std::string_view(reinterpret_cast<const char*>(&c), 1)), 0, 0,
                                              generation_};
        return r.keyword;
    }
    t_keyword* findWord(std::string_view spelling) const;

    const Map& entries() const { return map_; }
    bool built() const { return string_ != nullptr; }

private:
    friend bool BuildKeywordMap();
    t_keyword* findOrCreate(std::string_view spelling, bool* created = nullptr);

    // Case-insensitive hash index over map_: the tokenizer looks up every
    // word it reads, and the ordered map's folding compares cost far more.
    struct IndexEntry {
        size_t hash = 0;
        const std::string* spelling = nullptr;
        t_keyword* keyword = nullptr;
    };
    void indexKeyword(t_keyword* keyword);
    std::vector<IndexEntry> index_;  // open addressing, size a power of two
    size_t indexed_ = 0;

    Map map_;
    t_keyword* string_ = nullptr;
    t_keyword* ident_ = nullptr;
    t_keyword* int_ = nullptr;
    t_keyword* float_ = nullptr;
    t_keyword* blank_ = nullptr;
    struct Remembered {
        t_keyword* keyword = nullptr;
        uint64_t word = 0;      // the spelling's bytes (findWord)
        uint32_t length = 0;
        uint32_t generation = 0;  // valid while it equals generation_
    };
    uint32_t generation_ = 1;  // counts the keywords added
    mutable Remembered oneCharacter_[256] = {};
    mutable Remembered words_[1024] = {};
    bool operatorStart_[256] = {};
    bool operatorContinuation_[256] = {};
};

// Builds the map once (later calls do nothing); true on success.
bool BuildKeywordMap();
// The map (built on first use when needed).
KeywordMap& keywordMap();

// The preset dictionary of deflated private modules: the spellings of the
// keywords whose assembler kind is one of eleven fixed kinds, in map order,
// at most eleven of them.
std::string BuildPresetDictionary();

}  // namespace dorasm
