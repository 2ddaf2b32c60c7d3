// The keyword map and its tables.
#include "dorasm/keywords.h"

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "dorasm/messages.h"
#include "dorasm/stringpool.h"
#include "dorasm/token.h"
#include "pp/directives.h"

namespace dorasm {
namespace {

// Phase-101 words that are not directives: only reachable by mistake, since
// the preprocessor dispatches directive rows alone.
t_token* notImplementedHandler(t_token* token) { Fatal(token, "Function not implemented"); }
// An operator at the start of an object-file statement ends the dispatch of
// the list that holds it.
t_token* objectOperatorHandler(t_token* token) {
    Error(token, "%s is not allowed here", token->text().c_str());
    return nullptr;
}
// An operator at the start of an assembler statement: the statement is
// passed over up to and including its ";".
t_token* assemblerOperatorHandler(t_token* token) {
    Error(token, "%s is not allowed here", token->text().c_str());
    t_token* t = token;
    while (t && t->kind(kPhaseAssembler) != kind::AsmSemicolon) t = t->next();
    return t ? t->next() : nullptr;
}
// The whitespace marker of a directive line.
t_token* blankHandler(t_token* token) { return token ? token->nextRaw() : nullptr; }

struct KeywordRow {
    int phase;
    const char* spelling;
    int kind;
    uint32_t flags;
    KeywordHandler handler;
};

using namespace kind;
constexpr uint32_t D = kFlagDirective;
constexpr uint32_t C = kFlagDirective | kFlagConditional;

const KeywordRow kPreprocessorRows[] = {
    {101, ".define", PpDefine, D, pp::DefineDirective},
    {101, ".file", PpFile, D, pp::FileDirective},
    {101, ".line", PpLine, D, pp::LineDirective},
    {101, ".include", PpInclude, D, pp::IncludeDirective},
    {101, ".error", PpError, D, pp::ErrorDirective},
    {101, ".warning", PpWarning, D, pp::WarningDirective},
    {101, ".message", PpMessage, D, pp::MessageDirective},
    {101, ".undef", PpUndef, D, pp::UndefDirective},
    {101, ".if", PpIf, C, pp::IfDirective},
    {101, ".else", PpElse, C, pp::ElseDirective},
    {101, ".endif", PpEndif, C, pp::EndifDirective},
    {101, ".ifdef", PpIfdef, C, pp::IfdefDirective},
    {101, ".ifndef", PpIfndef, C, pp::IfndefDirective},
    {101, ".elif", PpElif, C, pp::ElifDirective},
    {101, ".elifdef", PpElifdef, C, pp::ElifdefDirective},
    {101, ".elifndef", PpElifndef, C, pp::ElifndefDirective},
    {101, "defined", PpDefined, 0, notImplementedHandler},
    {101, "float", PpFloat, 0, notImplementedHandler},
    {101, "int", PpInt, 0, notImplementedHandler},
    {101, "eval", PpEval, 0, pp::EvalPrinter},
    {101, "hex", PpHex, 0, notImplementedHandler},
    {101, " ", PpBlank, kFlagWhitespaceMarker, blankHandler},
    {101, ".dspVersion", PpDspVersion, D, pp::DspVersionDirective},
    {101, "#define", PpHashDefine, D, pp::DefineDirective},
    {101, "#include", PpHashInclude, D, pp::IncludeDirective},
    {101, "#error", PpHashError, D, pp::ErrorDirective},
    {101, "#warning", PpHashWarning, D, pp::WarningDirective},
    {101, "#undef", PpHashUndef, D, pp::UndefDirective},
    {101, "#if", PpHashIf, C, pp::IfDirective},
    {101, "#else", PpHashElse, C, pp::ElseDirective},
    {101, "#endif", PpHashEndif, C, pp::EndifDirective},
    {101, "#ifdef", PpHashIfdef, C, pp::IfdefDirective},
    {101, "#ifndef", PpHashIfndef, C, pp::IfndefDirective},
    {101, "#elif", PpHashElif, C, pp::ElifDirective},
    {101, "##", PpConcat, 0, notImplementedHandler},
};

// Assembler words in kind order from .module (10063) to STRING (10180).
const char* const kAssemblerWords[] = {
    ".module", ".endmodule", ".defgroup", ".defsegment", ".segment", ".codesegment", ".block",
    ".endblock", ".const", ".require", "m", "circular", ".var", "bitreverse", "size", "float",
    "and", "or", "xor", "lshift", "ashift", "jump", "call", "if", "do", "sleep", "break", "rts",
    "rti", "nop", "div", "signdet", "blksigndet", "divresult", "divremainder", "null", "rmac",
    "rmac0", "rmac1", "rmac2", "rmac12", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8",
    "r9", "r10", "i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "m0", "m1", "m2", "m3", "l0",
    "l1", "l4", "l5", "rlink", "rintlink", "rflags", "defined", "z", "nz", "c", "nc", "b", "nb",
    "neg", "pos", "v", "nv", "hi", "ls", "ge", "lt", "gt", "le", "userdef", "true", "int", "sat",
    "frac", "se", "zp", "ss", "su", "us", "uu", "lo", "mi", "carry", "borrow", "{ident}", "{int}",
    "{float}", "{string}", "push", "pop", "plook", "doLoopStart", "doLoopEnd", "relocatable",
    "dorcode", "rmac16_0", "rmac16_1", ".private", "STRING",
};

struct Synonym {
    const char* spelling;
    int kind;
};
const Synonym kAssemblerSynonyms[] = {
    {"eq", AsmZ}, {"ne", AsmNz}, {"length", AsmSize}, {".datasegment", AsmDirSegment},
};

bool isRegisterLike(std::string_view word) {
    static const char* const words[] = {"divresult", "divremainder", "null", "rlink", "rintlink",
                                        "rflags", "carry", "borrow", "doLoopStart", "doLoopEnd",
                                        "l0", "l1", "l4", "l5"};
    for (const char* w : words)
        if (word == w) return true;
    if (word.substr(0, 4) == "rmac") return true;
    if (word.size() >= 2 && (word[0] == 'r' || word[0] == 'i' || word[0] == 'm') &&
        std::isdigit((unsigned char)word[1]))
        return true;
    return false;
}

const KeywordRow kObjectRows[] = {
    {103, ".module", ObjModule, 0, nullptr},        {103, ".a", ObjModule, kFlagShortSpelling, nullptr},
    {103, ".endmodule", ObjEndmodule, 0, nullptr},  {103, ".b", ObjEndmodule, kFlagShortSpelling, nullptr},
    {103, ".asmgroup", ObjAsmgroup, 0, nullptr},    {103, ".c", ObjAsmgroup, kFlagShortSpelling, nullptr},
    {103, ".file", ObjFile, 0, nullptr},            {103, ".d", ObjFile, kFlagShortSpelling, nullptr},
    {103, ".segment", ObjSegment, 0, nullptr},      {103, ".e", ObjSegment, kFlagShortSpelling, nullptr},
    {103, ".endsegment", ObjEndsegment, 0, nullptr}, {103, ".f", ObjEndsegment, kFlagShortSpelling, nullptr},
    {103, ".block", ObjBlock, 0, nullptr},          {103, ".g", ObjBlock, kFlagShortSpelling, nullptr},
    {103, ".endblock", ObjEndblock, 0, nullptr},    {103, ".h", ObjEndblock, kFlagShortSpelling, nullptr},
    {103, ".code", ObjCode, 0, nullptr},            {103, ".i", ObjCode, kFlagShortSpelling, nullptr},
    {103, ".label", ObjLabel, 0, nullptr},          {103, ".j", ObjLabel, kFlagShortSpelling, nullptr},
    {103, ".name", ObjName, 0, nullptr},            {103, ".k", ObjName, kFlagShortSpelling, nullptr},
    {103, ".defgroup", ObjDefgroup, 0, nullptr},
    {103, "bitreverse", ObjBitreverse, 0, nullptr}, {103, ".l", ObjBitreverse, kFlagShortSpelling, nullptr},
    {103, "size", ObjSize, 0, nullptr},             {103, "length", ObjSize, 0, nullptr},
    {103, ".m", ObjSize, kFlagShortSpelling, nullptr},
    {103, "int", ObjInt, 0, nullptr},
    {103, "float", ObjFloat, 0, nullptr},
    {103, "{ident}", ObjIdentValue, 0, nullptr},
    {103, "{int}", ObjIntValue, 0, nullptr},
    {103, "{float}", ObjFloatValue, 0, nullptr},
    {103, "{string}", ObjStringValue, 0, nullptr},
    {103, "relocatable", ObjRelocatable, 0, nullptr},
    {103, ".private", ObjPrivate, 0, nullptr},      {103, ".v", ObjPrivate, kFlagShortSpelling, nullptr},
};

// Operators by phase, in kind order.
const char* const kPreprocessorOperators[] = {
    "(", ")", "+", "-", "*", "/", "%", "&", "|", "^", "~", "&&", "||", "!", ":", ",", "?",
    ">>>", ">>", "<<", ">", "<", ">=", "<=", "==", "=", "!="};
const char* const kAssemblerOperators[] = {
    "[", "]", ";", "(", ")", "+", "-", "*", "/", "%", "&", "|", "^", "~", "&&", "||", "!", ":",
    ",", "?", ">>>", ">>", "<<", ">", "<", ">=", "<=", "==", "=", "!="};
const char* const kObjectOperators[] = {
    "@", "$", ";", "--", "+", "-", "*", "/", "%", "&", "|", "^", "~", "&&", "||", "!", "?", ":",
    ">>>", ">>", "<<", ">", "<", ">=", "<=", "==", "=", "!="};

// The assembler kinds whose spellings make up the preset dictionary.
const int kDictionaryKinds[] = {AsmDirModule, AsmDirEndmodule, AsmDirSegment, AsmDirBlock,
                                AsmDirEndblock, AsmSize, AsmFloat, AsmInt, AsmRelocatable,
                                AsmBitreverse, AsmDirPrivate};

KeywordMap g_map;

}  // namespace

t_keyword::t_keyword(const std::string* spelling) : t_symNotList(spelling) {}

const char* t_keyword::description() const { return name().c_str(); }

t_symNotList* t_keyword::clone() const { DORASM_NOT_IMPLEMENTED(); }

void t_keyword::illegalPhase(int phase) { DORASM_INTERNAL_ERROR("Illegal phase value %d", phase); }

KeywordHandler t_keyword::handler(int phase) const { return phases_[slot(phase)].handler; }

void t_keyword::setMeaning(int phase, int kind, uint32_t flags, KeywordHandler handler) {
    PhaseMeaning& meaning = phases_[slot(phase)];
    if (meaning.kind != kNoKind) DORASM_INTERNAL_ERROR("Attempt to redefine keyword %s", name().c_str());
    meaning.kind = kind;
    meaning.flags = flags;
    meaning.handler = handler;
}

void t_keyword::setHandler(int phase, KeywordHandler handler) { phases_[slot(phase)].handler = handler; }

bool KeywordLess::operator()(std::string_view a, std::string_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower((unsigned char)a[i]);
        int y = std::tolower((unsigned char)b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

KeywordMap::~KeywordMap() {
    for (auto& [spelling, keyword] : map_) delete keyword;
}

namespace {
// Upper case taken as lower case, as a table: every character of every
// spelling looked up goes through it.
constexpr auto kFoldedCase = [] {
    std::array<unsigned char, 256> folded{};
    for (int c = 0; c < 256; ++c) folded[c] = (unsigned char)((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return folded;
}();
unsigned char foldCase(unsigned char c) { return kFoldedCase[c]; }

size_t foldedHash(std::string_view text) {
    size_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ foldCase(c)) * 1099511628211ull;
    return h;
}

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase((unsigned char)a[i]) != foldCase((unsigned char)b[i])) return false;
    return true;
}
}  // namespace

t_keyword* KeywordMap::findWord(std::string_view spelling) const {
    if (spelling.empty() || spelling.size() > sizeof(uint64_t)) return find(spelling);
    uint64_t word = 0;
    for (size_t i = 0; i < spelling.size(); ++i) word |= uint64_t((unsigned char)spelling[i]) << (8 * i);
    Remembered& r = words_[((word + spelling.size()) * 0x9E3779B97F4A7C15ull) >> (64 - 10)];
    if (r.generation == generation_ && r.word == word && r.length == spelling.size()) return r.keyword;
    r = {find(spelling), word, uint32_t(spelling.size()), generation_};
    return r.keyword;
}

void KeywordMap::indexKeyword(t_keyword* keyword) {
    ++generation_;  // what was remembered may name another keyword now
    if ((indexed_ + 1) * 2 > index_.size()) {
        std::vector<IndexEntry> old;
        old.swap(index_);
        index_.assign(old.empty() ? 1024 : old.size() * 2, IndexEntry());
        indexed_ = 0;
        for (const IndexEntry& entry : old)
            if (entry.keyword) indexKeyword(entry.keyword);
    }
    size_t hash = foldedHash(keyword->name());
    size_t mask = index_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (!index_[i].keyword) {
            index_[i] = {hash, &keyword->name(), keyword};
            ++indexed_;
            return;
        }
    }
}

t_keyword* KeywordMap::find(std::string_view spelling) const {
    if (index_.empty()) return nullptr;
    size_t hash = foldedHash(spelling);
    size_t mask = index_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const IndexEntry& entry = index_[i];
        if (!entry.keyword) return nullptr;
        if (entry.hash == hash && equalFolded(*entry.spelling, spelling)) return entry.keyword;
    }
}

t_keyword* KeywordMap::findOrCreate(std::string_view spelling, bool* created) {
    if (t_keyword* existing = find(spelling)) {
        if (created) *created = false;
        return existing;
    }
    auto* keyword = new t_keyword(pooled(spelling));
    map_.emplace(std::string(spelling), keyword);
    indexKeyword(keyword);
    if (created) *created = true;
    return keyword;
}

void KeywordMap::setHandler(int phase, int kind, KeywordHandler handler) {
    for (auto& [spelling, keyword] : map_)
        if (keyword->kind(phase) == kind) keyword->setHandler(phase, handler);
}

std::string KeywordMap::keywordText(int phase, int kind, bool preferShort, bool quiet) const {
    const t_keyword* first = nullptr;
    const t_keyword* last = nullptr;
    for (const auto& [spelling, keyword] : map_) {
        if (keyword->kind(phase) != kind) continue;
        if (!first) first = keyword;
        last = keyword;
        if (!preferShort) break;
        if (keyword->hasFlag(phase, kFlagShortSpelling)) return keyword->name();
    }
    if (!first) {
        if (quiet) return {};
        DORASM_INTERNAL_ERROR("Id %d not found", kind);
    }
    return preferShort ? last->name() : first->name();
}


bool BuildKeywordMap() {
    KeywordMap& map = g_map;
    if (map.built()) return true;
    map.string_ = map.findOrCreate("{string}");
    map.ident_ = map.findOrCreate("{ident}");
    map.int_ = map.findOrCreate("{int}");
    map.float_ = map.findOrCreate("{float}");
    map.findOrCreate("thezyksymbolrules");

    auto addRow = [&](const KeywordRow& row) {
        map.findOrCreate(row.spelling)->setMeaning(row.phase, row.kind, row.flags, row.handler);
    };
    for (const KeywordRow& row : kPreprocessorRows) addRow(row);
    int kindNumber = AsmDirModule;
    for (const char* word : kAssemblerWords) {
        uint32_t flags = isRegisterLike(word) ? uint32_t(kFlagRegisterLike) : 0u;
        addRow({102, word, kindNumber++, flags, nullptr});
    }
    for (const Synonym& synonym : kAssemblerSynonyms) addRow({102, synonym.spelling, synonym.kind, 0, nullptr});
    for (const KeywordRow& row : kObjectRows) addRow(row);
    map.blank_ = map.find(" ");

    auto addOperators = [&](int phase, const char* const* spellings, size_t count, int firstKind,
                            KeywordHandler handler) {
        for (size_t i = 0; i < count; ++i) {
            bool created = false;
            t_keyword* keyword = map.findOrCreate(spellings[i], &created);
            keyword->setMeaning(phase, firstKind + int(i), 0, handler);
            if (created) {
                const char* text = spellings[i];
                if (*text == ' ') ++text;
                if (*text) {
                    map.operatorStart_[(unsigned char)*text] = true;
                    for (++text; *text; ++text) map.operatorContinuation_[(unsigned char)*text] = true;
                }
            }
        }
    };
    addOperators(101, kPreprocessorOperators, std::size(kPreprocessorOperators), PpOpenParen,
                 notImplementedHandler);
    addOperators(102, kAssemblerOperators, std::size(kAssemblerOperators), AsmOpenBracket,
                 assemblerOperatorHandler);
    addOperators(103, kObjectOperators, std::size(kObjectOperators), ObjAt, objectOperatorHandler);
    return true;
}

KeywordMap& keywordMap() {
    if (!g_map.built()) BuildKeywordMap();
    return g_map;
}

std::string BuildPresetDictionary() {
    std::string dictionary;
    int taken = 0;
    for (const auto& [spelling, keyword] : keywordMap().entries()) {
        int assemblerKind = keyword->kind(kPhaseAssembler);
        bool wanted = false;
        for (int k : kDictionaryKinds) wanted = wanted || k == assemblerKind;
        if (!wanted) continue;
        dictionary += keyword->name();
        if (++taken == 11) break;
    }
    return dictionary;
}

}  // namespace dorasm
