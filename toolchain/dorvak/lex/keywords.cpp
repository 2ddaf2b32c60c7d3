// The keyword map and its tables.
#include "dorasm/keywords.h"

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "dorasm/context.h"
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
    // Nothing is skipped here, unlike the assembler handler below: the null result ends the list
    // at this token.
    Error(token, "%s is not allowed here", token->text().c_str());
    return nullptr;
}
// An operator at the start of an assembler statement: the statement is
// passed over up to and including its ";".
t_token* assemblerOperatorHandler(t_token* token) {
    Error(token, "%s is not allowed here", token->text().c_str());
    // Walks the token chain one token at a time. If no ";" follows, the result is null and the
    // rest of the input is passed over with the statement.
    t_token* t = token;
    while (t && t->kind(kPhaseAssembler) != kind::AsmSemicolon)
        t = t->next();
    return t ? t->next() : nullptr;
}
// The whitespace marker of a directive line.
t_token* blankHandler(t_token* token) { return token ? token->nextRaw() : nullptr; }

// One meaning of one spelling in one phase. The row tables below fill the phase with 101 for
// preprocessor rows, 102 for assembler rows and 103 for object-file rows.
struct KeywordRow {
    int phase;
    const char* spelling;
    int kind;
    uint32_t flags;
    KeywordHandler handler;
};

using namespace kind;
// These are flag sets for the rows of keywords.def. D and C both mark directives, and C also marks
// a conditional. W, R and S each carry one flag; keywordText looks for the flag in S.
constexpr uint32_t D = kFlagDirective;
constexpr uint32_t C = kFlagDirective | kFlagConditional;
constexpr uint32_t W = kFlagWhitespaceMarker;
constexpr uint32_t R = kFlagRegisterLike;
constexpr uint32_t S = kFlagShortSpelling;

// Every word of the three languages, and the other spellings, in the order
// of keywords.def.
const KeywordRow kWordRows[] = {
#define DORASM_PP_WORD(Name, spelling, flags, handler) {101, spelling, Pp##Name, flags, handler},
#define DORASM_ASM_WORD(Name, spelling, flags) {102, spelling, Asm##Name, flags, nullptr},
#define DORASM_ASM_SYNONYM(Name, spelling) {102, spelling, Asm##Name, 0, nullptr},
#define DORASM_OBJ_WORD(Name, spelling) {103, spelling, Obj##Name, 0, nullptr},
#define DORASM_OBJ_SPELLING(Name, spelling, flags) {103, spelling, Obj##Name, flags, nullptr},
#include "dorasm/language/keywords.def"
};

// Operators by phase, in kind order.
const KeywordRow kOperatorRows[] = {
#define DORASM_PP_OP(Name, spelling) {101, spelling, Pp##Name, 0, notImplementedHandler},
#define DORASM_ASM_OP(Name, spelling) {102, spelling, Asm##Name, 0, assemblerOperatorHandler},
#define DORASM_OBJ_OP(Name, spelling) {103, spelling, Obj##Name, 0, objectOperatorHandler},
#include "dorasm/language/keywords.def"
};

// The assembler kinds whose spellings make up the preset dictionary.
const int kDictionaryKinds[] = {AsmModule, AsmEndModule, AsmSegment,     AsmBlock,      AsmEndBlock, AsmSize,
                                AsmFloat,  AsmModInt,    AsmRelocatable, AsmBitReverse, AsmPrivate};

}  // namespace

t_keyword::t_keyword(const std::string* spelling) : t_symNotList(spelling) {}

const char* t_keyword::description() const { return name().c_str(); }

t_symNotList* t_keyword::clone() const { DORASM_NOT_IMPLEMENTED(); }

void t_keyword::illegalPhase(int phase) { DORASM_INTERNAL_ERROR("Illegal phase value %d", phase); }

KeywordHandler t_keyword::handler(int phase) const { return phases_[slot(phase)].handler; }

// Each phase of a spelling takes one meaning, and a second setMeaning for the same phase stops
// with an internal error. Different phases are independent, so one spelling can carry a
// preprocessor, an assembler and an object-file kind at once.
void t_keyword::setMeaning(int phase, int kind, uint32_t flags, KeywordHandler handler) {
    PhaseMeaning& meaning = phases_[slot(phase)];
    if (meaning.kind != kNoKind)
        DORASM_INTERNAL_ERROR("Attempt to redefine keyword %s", name().c_str());
    meaning.kind = kind;
    meaning.flags = flags;
    meaning.handler = handler;
}

// Unlike setMeaning, this replaces the handler with no check and leaves the kind and flags as they
// are.
void t_keyword::setHandler(int phase, KeywordHandler handler) { phases_[slot(phase)].handler = handler; }

// Orders spellings while ignoring case through std::tolower. Where one spelling is a prefix of the
// other, the shorter sorts first, so "mod" comes before "MODULE". "Mov" and "mov" are equivalent,
// since neither is less.
bool KeywordLess::operator()(std::string_view a, std::string_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower((unsigned char)a[i]);
        int y = std::tolower((unsigned char)b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// The map owns every t_keyword that findOrCreate made. index_ holds only borrowed pointers to
// them, so it needs no cleanup of its own.
KeywordMap::~KeywordMap() {
    for (auto& [spelling, keyword] : map_)
        delete keyword;
}

namespace {
// Upper case taken as lower case, as a table: every character of every
// spelling looked up goes through it.
constexpr auto kFoldedCase = [] {
    // Only A to Z fold, by adding 32 ('A' is 65, 'a' is 97). Bytes 128 and above stay as they are,
    // so lookups ignore ASCII case alone.
    std::array<unsigned char, 256> folded{};
    for (int c = 0; c < 256; ++c)
        folded[c] = (unsigned char)((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return folded;
}();
unsigned char foldCase(unsigned char c) { return kFoldedCase[c]; }

size_t foldedHash(std::string_view text) {
    // FNV-1a over the folded bytes, so "MOV" and "mov" hash alike. find relies on this, since it
    // compares hashes before spellings.
    size_t h = 14695981039346656037ull;
    for (unsigned char c : text)
        h = (h ^ foldCase(c)) * 1099511628211ull;
    return h;
}

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase((unsigned char)a[i]) != foldCase((unsigned char)b[i]))
            return false;
    return true;
}
}  // namespace

void KeywordMap::indexKeyword(t_keyword* keyword) {
    ++generation_;  // what was remembered may name another keyword now
    // Open addressing with linear probing over a power-of-two table that is kept at most half
    // full. With 1024 slots, the 513th keyword doubles the table to 2048. Growing reinserts every
    // old entry through this same method, rebuilding indexed_. The half-full bound means the probe
    // below always meets an empty slot.
    if ((indexed_ + 1) * 2 > index_.size()) {
        std::vector<IndexEntry> old;
        old.swap(index_);
        index_.assign(old.empty() ? 1024 : old.size() * 2, IndexEntry());
        indexed_ = 0;
        for (const IndexEntry& entry : old)
            if (entry.keyword)
                indexKeyword(entry.keyword);
    }
    // Nothing here checks whether the spelling is already indexed; findOrCreate looks it up first.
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

// An empty slot ends the search. Entries are never removed, so a spelling missing from its probe
// run is missing from the map. The stored hash filters candidates before the case-folded compare.
t_keyword* KeywordMap::find(std::string_view spelling) const {
    if (index_.empty())
        return nullptr;
    size_t hash = foldedHash(spelling);
    size_t mask = index_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const IndexEntry& entry = index_[i];
        if (!entry.keyword)
            return nullptr;
        if (entry.hash == hash && equalFolded(*entry.spelling, spelling))
            return entry.keyword;
    }
}

// A spelling that matches an existing one in any case returns that keyword, so "MOV" after "mov"
// creates nothing. A new keyword keeps the spelling as first given. created, when not null, tells
// the two outcomes apart.
t_keyword* KeywordMap::findOrCreate(std::string_view spelling, bool* created) {
    if (t_keyword* existing = find(spelling)) {
        if (created)
            *created = false;
        return existing;
    }
    auto* keyword = new t_keyword(pooled(spelling));
    map_.emplace(std::string(spelling), keyword);
    indexKeyword(keyword);
    if (created)
        *created = true;
    return keyword;
}

// Every spelling that has this kind in the phase gets the handler, synonyms included.
void KeywordMap::setHandler(int phase, int kind, KeywordHandler handler) {
    for (auto& [spelling, keyword] : map_)
        if (keyword->kind(phase) == kind)
            keyword->setHandler(phase, handler);
}

// Without preferShort, the result is the first spelling of the kind in map order. With it, the
// result is the first spelling flagged kFlagShortSpelling, or failing that the last spelling of
// the kind. When no spelling has the kind, quiet gives empty text and otherwise it is an internal
// error.
std::string KeywordMap::keywordText(int phase, int kind, bool preferShort, bool quiet) const {
    const t_keyword* first = nullptr;
    const t_keyword* last = nullptr;
    for (const auto& [spelling, keyword] : map_) {
        if (keyword->kind(phase) != kind)
            continue;
        if (!first)
            first = keyword;
        last = keyword;
        if (!preferShort)
            break;
        if (keyword->hasFlag(phase, kFlagShortSpelling))
            return keyword->name();
    }
    if (!first) {
        if (quiet)
            return {};
        DORASM_INTERNAL_ERROR("Id %d not found", kind);
    }
    return preferShort ? last->name() : first->name();
}

bool BuildKeywordMap() {
    KeywordMap& map = currentContext().keywords;
    if (map.built())
        return true;
    // These placeholder keywords carry the string, identifier, integer and float tokens that
    // scanString, scanOne and scanNumber make.
    map.string_ = map.findOrCreate("{string}");
    map.ident_ = map.findOrCreate("{ident}");
    map.int_ = map.findOrCreate("{int}");
    map.float_ = map.findOrCreate("{float}");
    map.findOrCreate("thezyksymbolrules");

    auto addRow = [&](const KeywordRow& row) {
        map.findOrCreate(row.spelling)->setMeaning(row.phase, row.kind, row.flags, row.handler);
    };
    // Words go in before operators. The whitespace marker is then taken from the spelling " " if
    // the word rows put one in, and is null otherwise.
    for (const KeywordRow& row : kWordRows)
        addRow(row);
    map.blank_ = map.find(" ");

    // Only a spelling this loop creates marks its characters. The first character after an
    // optional leading space becomes an operator start and the rest become continuations; for a
    // spelling "<=", that would be '<' and '='. A spelling already made by a word row or an
    // earlier phase leaves the tables as they are.
    for (const KeywordRow& row : kOperatorRows) {
        bool created = false;
        t_keyword* keyword = map.findOrCreate(row.spelling, &created);
        keyword->setMeaning(row.phase, row.kind, row.flags, row.handler);
        if (created) {
            const char* text = row.spelling;
            if (*text == ' ')
                ++text;
            if (*text) {
                map.operatorStart_[(unsigned char)*text] = true;
                for (++text; *text; ++text)
                    map.operatorContinuation_[(unsigned char)*text] = true;
            }
        }
    }
    return true;
}

// The map is built on first use, once per current context.
KeywordMap& keywordMap() {
    KeywordMap& map = currentContext().keywords;
    if (!map.built())
        BuildKeywordMap();
    return map;
}

// Concatenates, with no separators, the names of keywords whose assembler kind is in
// kDictionaryKinds, in the order entries() yields them. inflatePrivate hands this to zlib as the
// preset dictionary, so these exact bytes must come out for existing private modules to inflate.
std::string BuildPresetDictionary() {
    std::string dictionary;
    int taken = 0;
    for (const auto& [spelling, keyword] : keywordMap().entries()) {
        int assemblerKind = keyword->kind(kPhaseAssembler);
        bool wanted = false;
        for (int k : kDictionaryKinds)
            wanted = wanted || k == assemblerKind;
        if (!wanted)
            continue;
        dictionary += keyword->name();
        // Stops after the eleventh name taken.
        if (++taken == 11)
            break;
    }
    return dictionary;
}

}  // namespace dorasm
