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

#include "dorasm/language/kinds.h"
#include "dorasm/symbols.h"

namespace dorasm {

class t_token;

enum Phase : int {
    kPhasePreprocessor = 101,
    kPhaseAssembler = 102,
    kPhaseObject = 103,
};

// The keyword has no meaning in that phase.
constexpr int kNoKind = kind::NoKind;

// Flag bits, per phase.
enum KeywordFlag : uint32_t {
    kFlagDirective = 1,  // acted on only as the first token of a line
    kFlagConditional = 2,  // acted on even while lines are skipped
    kFlagShortSpelling = 4,  // compact object-file spelling
    kFlagRegisterLike = 8,  // register-like operand word of the assembler
    kFlagWhitespaceMarker = 16  // kept in token lists, skipped by next()
};

// A statement handler: gets the statement's first token, consumes the
// statement and returns the token that begins the next one (null ends the
// dispatch).
using KeywordHandler = t_token* (*)(t_token* statement);

// A keyword: its name is its spelling.
class t_keyword : public t_symNotList {
public:
    explicit t_keyword(const std::string* spelling);

    int typeCode() const override { return type::Keyword; }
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
        if (phase < kPhasePreprocessor || phase > kPhaseObject)
            illegalPhase(phase);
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

    // The map's answer for a spelling, remembered, and what the scanner
    // keeps beside it: the pooled text as written (null until the scanner
    // has it) and the kind in the assembler of the spelling's keyword (an
    // identifier's when it names none), so that a token passed on as scanned
    // needs neither the text's record nor the keyword's.  One is looked at
    // for nearly every token: it is kept to 40 bytes.
    struct SpellingNote {
        t_keyword* keyword = nullptr;
        uint64_t word = 0;  // the spelling's bytes (findWord)
        const std::string* text = nullptr;
        const char* characters = nullptr;  // text->data(), as many as the spelling has
        uint32_t generation = 0;  // valid while it equals generation_
        uint16_t length = 0;
        uint16_t assemblerKind = 0;
    };
    static_assert(kind::AfterLast <= 0xFFFF, "a kind fits a spelling note");
    static_assert(sizeof(SpellingNote) <= 40, "a spelling note is kept small");

    bool isOperatorStart(unsigned char c) const { return operatorStart_[c]; }
    bool isOperatorContinuation(unsigned char c) const { return operatorContinuation_[c]; }
    // find() for the tokenizer: the same words come again and again, so
    // the answers for short spellings (as written) are remembered until
    // the next keyword is added.
    t_keyword* findCharacter(unsigned char c) const {
        SpellingNote* note;
        return findCharacter(c, note);
    }
    t_keyword* findWord(std::string_view spelling) const {
        SpellingNote* note;
        return findWord(spelling, packedSpelling(spelling), note);
    }
    // The same with the spelling's note, whose text the scanner fills once
    // (null: a spelling too long to be remembered has none).
    t_keyword* findCharacter(unsigned char c, SpellingNote*& note) const {
        SpellingNote& r = oneCharacter_[c];
        if (r.generation != generation_)
            remember(r, find(std::string_view(reinterpret_cast<const char*>(&c), 1)), 0, 1);
        note = &r;
        return r.keyword;
    }
    // `packed` holds the spelling's bytes when it has eight or fewer (see
    // packedSpelling): the scanner has them at hand.  Asked for every word
    // the scanner reads: a remembered answer is given inline.
    t_keyword* findWord(std::string_view spelling, uint64_t packed, SpellingNote*& note) const {
        if (spelling.empty() || spelling.size() > sizeof(uint64_t)) {
            note = nullptr;
            return find(spelling);
        }
        SpellingNote& r = words_[spellingSlot(packed, spelling.size(), kWordBits)];
        if (r.generation != generation_ || r.word != packed || r.length != spelling.size())
            remember(r, find(spelling), packed, spelling.size());
        note = &r;
        return r.keyword;
    }
    // The kind in the assembler of a token of this keyword (null: an
    // identifier).
    int assemblerKind(const t_keyword* keyword) const {
        const t_keyword* of = keyword ? keyword : ident_;
        return of ? of->kind(kPhaseAssembler) : kNoKind;
    }
    // The slot of a spelling of up to eight characters (its bytes packed) in
    // a table of 2^bits slots that remembers spellings.
    static size_t spellingSlot(uint64_t packed, size_t length, int bits) {
        return size_t(((packed + length) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }
    // The bytes of a spelling of up to eight characters, the first lowest.
    static uint64_t packedSpelling(std::string_view spelling) {
        uint64_t word = 0;
        for (size_t i = 0; i < spelling.size() && i < sizeof(uint64_t); ++i)
            word |= uint64_t((unsigned char)spelling[i]) << (8 * i);
        return word;
    }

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
    void remember(SpellingNote& r, t_keyword* keyword, uint64_t word, size_t length) const {
        r = {keyword, word, nullptr, nullptr, generation_, uint16_t(length), uint16_t(assemblerKind(keyword))};
    }
    uint32_t generation_ = 1;  // counts the keywords added
    mutable SpellingNote oneCharacter_[256] = {};
    static constexpr int kWordBits = 10;
    mutable SpellingNote words_[size_t(1) << kWordBits] = {};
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
