// The preprocessor: line-by-line reading, directives, conditionals and
// macro expansion.
#include "dorasm/preprocessor.h"

#include "dorasm/context.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "dorasm/keywords.h"
#include "dorasm/messages.h"
#include "dorasm/ppexpr.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "dorasm/stringpool.h"
#include "dorasm/token.h"
#include "pp/directives.h"

namespace dorasm {
namespace pp {

// Ordered by std::less<> so that a scanned name is looked up without a copy.
using DefineMap = std::map<std::string, std::unique_ptr<t_symIdent>, std::less<>>;

struct Conditional {
    bool emitting = true;
    bool insideIf = false;
    bool elseSeen = false;
    bool taken = false;
};

struct OpenText {
    std::unique_ptr<SourceReader> reader;
    bool producedTokens = false;
};

// The pooled texts of the names that macro expansion replaces: each define's
// name, and the name with a dollar sign before it.  Asked about every name of
// every line passed on as scanned, so by pointer (pooled texts are equal only
// when they are one), not by text; made again after the defines change.
class ReplacedNames {
public:
    void defineChanged() { stale_ = true; }
    // A new define (`defineCount` with it): its two names join the table as
    // it stands, so that a source defining names between its lines does not
    // make the table again for each; past a quarter of the slots per define,
    // it is made again when next asked.
    void added(const std::string& name, size_t defineCount) {
        if (stale_)
            return;
        if (4 * defineCount > slots_.size()) {
            stale_ = true;
            return;
        }
        insert(pooled(name));
        insert(pooled("$" + name));
    }
    bool contains(const std::string* text, const DefineMap& defines) {
        if (stale_)
            rebuild(defines);
        for (size_t i = home(text);; i = (i + 1) & mask_) {
            if (slots_[i] == text)
                return true;
            if (!slots_[i])
                return false;
        }
    }

private:
    size_t home(const std::string* text) const {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(text)) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void insert(const std::string* name) {
        size_t i = home(name);
        while (slots_[i] && slots_[i] != name)
            i = (i + 1) & mask_;
        slots_[i] = name;
    }
    void rebuild(const DefineMap& defines) {
        int bits = 4;
        while ((size_t(1) << bits) < 4 * defines.size())
            ++bits;
        slots_.assign(size_t(1) << bits, nullptr);
        mask_ = slots_.size() - 1;
        shift_ = 64 - bits;
        for (const auto& entry : defines) {
            insert(pooled(entry.first));
            insert(pooled("$" + entry.first));
        }
        stale_ = false;
    }

    std::vector<const std::string*> slots_;  // open addressing, at most half full
    size_t mask_ = 0;
    int shift_ = 64;
    bool stale_ = true;
};

struct PreprocessorState {
    // Changed only through setDefine, undefine and clearDefines, which keep
    // replacedNames in step.
    DefineMap defines;
    ReplacedNames replacedNames;
    void setDefine(const std::string& name, std::unique_ptr<t_symIdent> define) {
        // A redefinition replaces no other names.
        if (defines.insert_or_assign(name, std::move(define)).second)
            replacedNames.added(name, defines.size());
    }
    void undefine(const std::string& name) {
        defines.erase(name);
        replacedNames.defineChanged();
    }
    void clearDefines() {
        defines.clear();
        replacedNames.defineChanged();
    }
    DefineMap commandLineDefines;
    Conditional conditional;
    std::vector<Conditional> stack;
    std::vector<OpenText> readers;
    TokenList* output = nullptr;
    // Where lines that need nothing of the preprocessor go (see
    // SetDirectOutput); null: every line goes to the output list.
    ScannedTokens* direct = nullptr;
    int errorsAtFileStart = 0;  // of the file being preprocessed
};

}  // namespace pp

namespace {

using namespace kind;
using pp::Conditional;
using pp::DefineMap;
using pp::OpenText;
using pp::PreprocessorState;

PreprocessorState& ppState() {
    Context& context = currentContext();
    if (!context.preprocessor)
        context.preprocessor = {new PreprocessorState, [](PreprocessorState* state) { delete state; }};
    return *context.preprocessor;
}

t_symIdent* findDefine(const std::string& name) {
    auto it = ppState().defines.find(name);
    return it == ppState().defines.end() ? nullptr : it->second.get();
}

std::unique_ptr<t_symIdent> copyDefine(const t_symIdent& define) {
    return std::unique_ptr<t_symIdent>(static_cast<t_symIdent*>(define.clone()));
}

int ppKind(const t_token* token) { return token ? token->kind(kPhasePreprocessor) : kNoKind; }

void emit(t_token* token) {
    PreprocessorState& s = ppState();
    if (!s.readers.empty())
        s.readers.back().producedTokens = true;
    s.output->appendToken(token);
}

// Reports tokens after a complete directive.
bool noTrailing(const t_token* last) {
    if (t_token* extra = last ? last->nextRaw() : nullptr) {
        Error(extra, "%s found, no more data is expected here", extra->text().c_str());
        return false;
    }
    return true;
}

// A token made from text (a keyword when the text is one, else an
// identifier) at the position of another.
t_token* tokenFromText(const std::string& text, const t_token& position) {
    t_keyword* keyword = keywordMap().find(text);
    auto* token = new t_token(keyword ? keyword : keywordMap().identKeyword(), pooled(text), position.filePointer(),
                              position.line(), position.column(), position.flags() & kTokenAfterBlank);
    if (!keyword)
        token->setValue(new t_symIdent(token->textPointer(), type::Identifier));
    return token;
}

void deleteAll(std::vector<t_token*>& tokens) {
    for (t_token* t : tokens)
        delete t;
    tokens.clear();
}

// Every token a line's expansion produces counts against this budget, so
// that defines which multiply each other stop with a message instead of
// exhausting memory long before the pass limit is reached.
[[noreturn]] void expansionTooLarge(const t_token& name) {
    Fatal(&name, "Macro expansion produces more than %d tokens", kMaxExpansionTokens);
}

// One macro use at `name`: builds the replacement and puts it in place of
// the name and its argument list.  Returns the token after the use, or null
// with `failed` set after an error.
t_token* expandOne(TokenList& list, t_token* name, const t_symIdent& define, int& budget, bool& failed) {
    failed = false;
    t_token* after = name->nextRaw();
    std::vector<std::vector<t_token*>> arguments;
    if (define.withParentheses) {
        if (ppKind(after) != PpOpenParen) {
            Error(name, "Missing (");
            failed = true;
            return nullptr;
        }
        std::vector<t_token*> argument;
        bool any = false;
        bool closed = false;
        int depth = 0;
        t_token* p = after->nextRaw();
        for (; p; p = p->nextRaw()) {
            int k = ppKind(p);
            if (k == PpOpenParen) {
                ++depth;
            } else if (k == PpCloseParen) {
                if (depth == 0) {
                    closed = true;
                    break;
                }
                --depth;
            } else if (k == PpComma && depth == 0) {
                arguments.push_back(std::move(argument));
                argument.clear();
                any = true;
                continue;
            }
            argument.push_back(p);
            any = true;
        }
        if (!closed) {
            Error(name, "Missing )");
            failed = true;
            return nullptr;
        }
        if (any)
            arguments.push_back(std::move(argument));
        after = p->nextRaw();
        int count = int(arguments.size());
        if (count > define.parameterCount) {
            if (define.parameterCount == 0)
                Error(name, "Missing )");
            else
                Error(name, "Too many parameters for macro %s", name->text().c_str());
            failed = true;
            return nullptr;
        }
        if (count < define.parameterCount) {
            Error(name, "Not enough parameters to macro %s", name->text().c_str());
            failed = true;
            return nullptr;
        }
    }

    std::vector<t_token*> produced;
    std::vector<t_token*> pieces;  // of one body token; kept, so that it is allocated once
    bool joinNext = false;
    const TokenList* body = define.body.get();
    for (t_token* b = body ? body->firstRaw() : nullptr; b; b = b->nextRaw()) {
        if (ppKind(b) == PpConcat) {
            if (b == body->firstRaw() || b == body->lastRaw()) {
                Error(name, "The concatenation operator (##) requires a token on each side");
                deleteAll(produced);
                failed = true;
                return nullptr;
            }
            joinNext = true;
            continue;
        }
        pieces.clear();
        t_symIdent* value = b->identValue();
        if (value && value->typeCode() == type::MacroParameter) {
            for (t_token* a : arguments[size_t(value->parameterIndex)])
                pieces.push_back(a->clone());
        } else {
            t_token* copy = b->clone();
            copy->setPosition(name->filePointer(), name->line(), name->column());
            copy->clearFlags(kTokenStartsFile | kTokenEndsFile);
            pieces.push_back(copy);
        }
        budget -= int(pieces.size());
        if (budget < 0) {
            deleteAll(pieces);
            deleteAll(produced);
            expansionTooLarge(*name);
        }
        size_t start = 0;
        if (joinNext && !pieces.empty() && !produced.empty()) {
            t_token* left = produced.back();
            t_token* joined = tokenFromText(left->text() + pieces[0]->text(), *left);
            delete left;
            delete pieces[0];
            produced.back() = joined;
            start = 1;
        }
        joinNext = false;
        for (size_t i = start; i < pieces.size(); ++i)
            produced.push_back(pieces[i]);
    }

    // The first replacement token inherits the name's place at the start of
    // a file.
    uint8_t fileFlags = name->flags() & kTokenStartsFile;
    if (fileFlags) {
        if (produced.empty() && !after) {
            // Nothing replaces the only token of a new file: a whitespace
            // marker keeps the file's start for the listing and the output.
            produced.push_back(new t_token(keywordMap().blankKeyword(), pooled(""), name->filePointer(), name->line(),
                                           name->column()));
        }
        if (!produced.empty())
            produced.front()->addFlags(fileFlags);
        else
            after->addFlags(fileFlags);
    }
    if (!produced.empty()) {
        produced.front()->clearFlags(kTokenAfterBlank);
        produced.front()->addFlags(name->flags() & kTokenAfterBlank);
    }
    for (t_token* t : produced)
        list.insertBefore(name, t);
    for (t_token* t = name; t != after;) {
        t_token* next = t->nextRaw();
        delete t;
        t = next;
    }
    return after;
}

// Expands macros from `start` to the end of the list, pass after pass.
void expandMacros(TokenList& list, t_token* start) {
    // Without a define there is nothing to replace (a $NAME names a define
    // too): the line is not walked.
    if (!start || ppState().defines.empty())
        return;
    t_token* anchor = start->previousRaw();
    SourceLocation lastName;
    int budget = kMaxExpansionTokens;
    for (int pass = 1;; ++pass) {
        bool replaced = false;
        int errors = ErrorCount();
        t_token* t = anchor ? anchor->nextRaw() : list.firstRaw();
        while (t) {
            if (ppKind(t) == PpDefined) {
                // defined ( name ) is left as written.
                t_token* open = t->nextRaw();
                t_token* id = open ? open->nextRaw() : nullptr;
                t_token* close = id ? id->nextRaw() : nullptr;
                if (ppKind(open) == PpOpenParen && id && id->isIdentifier() && ppKind(close) == PpCloseParen) {
                    t = close->nextRaw();
                    continue;
                }
                t = t->nextRaw();
                continue;
            }
            if (!t->isIdentifier()) {
                t = t->nextRaw();
                continue;
            }
            const t_symIdent* define = findDefine(t->text());
            if (!define) {
                const std::string& text = t->text();
                const t_symIdent* target = text.size() > 1 && text[0] == '$' ? findDefine(text.substr(1)) : nullptr;
                t_token* firstBody = target && target->body ? target->body->firstRaw() : nullptr;
                if (firstBody) {
                    // $NAME: one token, the define's first body token with a
                    // dollar sign before its text.
                    t_token* replacement = tokenFromText("$" + firstBody->text(), *t);
                    replacement->addFlags(t->flags() & kTokenStartsFile);
                    list.insertBefore(t, replacement);
                    lastName = locationOf(*t);
                    delete t;
                    t = replacement->nextRaw();
                    replaced = true;
                    continue;
                }
                t = t->nextRaw();
                continue;
            }
            lastName = locationOf(*t);
            bool failed = false;
            t_token* after = expandOne(list, t, *define, budget, failed);
            if (failed)
                return;
            replaced = true;
            t = after;
        }
        if (ErrorCount() != errors || !replaced)
            return;
        if (pass == kMaxMacroPasses)
            FatalAt(lastName, "Macros nested more than %d deep", kMaxMacroPasses);
    }
}

// --- conditionals ------------------------------------------------------

bool enclosingEmitting() {
    const PreprocessorState& s = ppState();
    return s.stack.empty() || s.stack.back().emitting;
}

void pushConditional() {
    PreprocessorState& s = ppState();
    s.stack.push_back(s.conditional);
    s.conditional.insideIf = true;
    s.conditional.elseSeen = false;
    s.conditional.taken = false;
}

// Applies a condition's value to the emitting state.
void applyCondition(const ExprValue& value) {
    Conditional& c = ppState().conditional;
    if (c.taken) {
        c.emitting = false;
    } else {
        if (value.type == type::Integer)
            c.emitting = !value.intValue.isZero();
        else if (value.type == type::Float24)
            c.emitting = value.floatValue.value() != 0.0;
        else
            c.emitting = true;  // a failed expression, a string or a half float
        if (c.emitting)
            c.taken = true;
    }
    if (!enclosingEmitting()) {
        c.emitting = false;
        c.taken = true;
    }
}

// The condition goes through a number symbol: an overflowed integer warns
// and a string is refused, as everywhere a number is expected.
void evaluateCondition(t_token* directive) {
    ExprValue value;
    t_token* first = directive->nextRaw();
    if (!first) {
        Error(directive, "Missing expression after %s", directive->text().c_str());
    } else {
        std::unique_ptr<t_symIdent> number;
        t_token* rest = EvaluateIntoSymbol(first, number);
        if (number && rest) {
            Error(rest, "%s found, no more data is expected here", rest->text().c_str());
        } else if (number && number->typeCode() == type::Integer) {
            value = ExprValue::integer(number->intValue);
        } else if (number) {
            value = ExprValue::floating(number->floatValue.value(), number->typeCode());
        }
    }
    applyCondition(value);
}

void definedCondition(t_token* directive, bool wantDefined) {
    ExprValue value;
    t_token* t = directive->nextRaw();
    bool parenthesised = ppKind(t) == PpOpenParen;
    if (parenthesised)
        t = t->nextRaw();
    if (!t) {
        Error(directive, "Unexpected end of line found");
    } else if (!t->isIdentifier()) {
        Error(t, "%s is not allowed here", t->description());
    } else {
        bool defined = IsDefined(t->text());
        t_token* last = t;
        bool ok = true;
        if (parenthesised) {
            if (ppKind(t->nextRaw()) != PpCloseParen) {
                Error(t->nextRaw() ? t->nextRaw() : t, "Missing )");
                ok = false;
            } else {
                last = t->nextRaw();
            }
        }
        if (ok && noTrailing(last))
            value = ExprValue::integer(IntValue(defined == wantDefined ? 1 : 0));
    }
    applyCondition(value);
}

bool checkInsideIf(t_token* directive) {
    if (!ppState().conditional.insideIf) {
        Error(directive, "%s with no matching .if", directive->text().c_str());
        return false;
    }
    return true;
}

bool checkElifAllowed(t_token* directive) {
    if (!checkInsideIf(directive))
        return false;
    if (ppState().conditional.elseSeen) {
        Error(directive, "%s may not occur after an .else (missing .if?)", directive->text().c_str());
        return false;
    }
    return true;
}

// --- messages ----------------------------------------------------------

void printMessageLine(t_token* directive, const char* label) {
    StartMessageLine();
    PrintF("%s%s %d: ", label, directive->file().c_str(), directive->line());
    for (t_token* t = directive->nextRaw(); t;) {
        Print(" ");
        if (ppKind(t) == PpEval) {
            t = t->keyword()->handler(kPhasePreprocessor)(t);
            continue;
        }
        if (t->isString())
            Print(t->stringValue()->contents);
        else
            Print(t->text());
        t = t->nextRaw();
    }
    Print("\n");
}

// --- reading -----------------------------------------------------------

bool isVerbatimDirective(int k) {
    switch (k) {
    case PpDefine:
    case PpHashDefine:
    case PpUndef:
    case PpHashUndef:
    case PpIfdef:
    case PpHashIfdef:
    case PpIfndef:
    case PpHashIfndef:
    case PpElifdef:
    case PpElifndef: return true;
    default: return false;
    }
}

// The rest of an emitted line (the tokens of `scanned` from `scannedFrom`
// on, then the reader's) goes to the output list, and its macros are
// expanded.  The caller drops the scanned tokens.
void emitLine(SourceReader& reader, t_token* first, ScannedTokens* scanned = nullptr, size_t scannedFrom = 0) {
    PreprocessorState& s = ppState();
    emit(first);
    TokenList& output = *s.output;
    if (scanned) {
        for (size_t i = scannedFrom; i < scanned->size(); ++i)
            output.appendToken(SourceReader::makeToken((*scanned)[i]));
    }
    while (t_token* t = reader.nextToken())
        output.appendToken(t);
    expandMacros(output, first);
}

// True when the token needs the token list: a name that macro expansion
// replaces (a define's, or $ and a define's), or a number that warns.
bool needsTokenList(PreprocessorState& s, const ScannedToken& token) {
    if (token.halfOutsideMode16)
        return true;
    if (token.valueType != type::Identifier || s.defines.empty())
        return false;
    return s.replacedNames.contains(token.text, s.defines);
}

// An emitted line that starts with no directive, its tokens scanned into
// `out` from `start` (up to a number that warns, after which the reader has
// the rest): passed on as scanned up to the first token that needs the token
// list, which takes that token and the rest of the line (expansion never
// reaches back before the name it replaces).
void passLine(PreprocessorState& s, SourceReader& reader, ScannedTokens& out, size_t start) {
    // The scan stops after a number that warns: without a define, only the
    // last token can need the list.
    size_t listed = s.defines.empty() ? out.size() - 1 : start;
    while (listed < out.size() && !needsTokenList(s, out[listed]))
        ++listed;
    // Expansion leaves the name in `defined ( NAME )` as written, which it
    // sees only from `defined`, also when the parentheses come from a
    // replacement (`defined NAME`, NAME replaced by `( OTHER )`): the list
    // starts at a `defined` just before (neither it nor the parenthesis is
    // ever replaced).
    if (listed < out.size()) {
        auto ppKindAt = [&](size_t back) {
            return listed >= start + back ? out[listed - back].keyword->kind(kPhasePreprocessor) : kNoKind;
        };
        if (ppKindAt(1) == PpDefined)
            listed -= 1;
        else if (ppKindAt(1) == PpOpenParen && ppKindAt(2) == PpDefined)
            listed -= 2;
    }
    if (listed > start) {
        // As when its tokens are appended to the list: the text has produced
        // tokens, and the next file's first token is still to come.
        s.readers.back().producedTokens = true;
        s.output->setNextStartsFile(false);
    }
    if (listed < out.size()) {
        t_token* first = SourceReader::makeToken(out[listed]);
        emitLine(reader, first, &out, listed + 1);
        out.shrink(listed);
    }
}

void processLine(PreprocessorState& s, SourceReader& reader, int errorsBefore) {
    t_token* first = nullptr;
    // A directive's tokens scanned with the line's first (made into t_tokens
    // in order, so that a number's warning keeps its place).
    ScannedTokens* scanned = nullptr;
    size_t scannedFrom = 0;
    if (s.direct && s.conditional.emitting) {
        ScannedTokens& out = *s.direct;
        const size_t start = out.size();
        reader.scanRest(out);
        if (out.size() == start)
            return;
        if (!out[start].keyword->hasFlag(kPhasePreprocessor, kFlagDirective)) {
            passLine(s, reader, out, start);
            return;
        }
        first = SourceReader::makeToken(out[start]);
        scanned = &out;
        scannedFrom = start;
    } else {
        first = reader.nextToken();
        if (!first)
            return;
    }
    t_keyword* keyword = first->keyword();
    if (keyword->hasFlag(kPhasePreprocessor, kFlagDirective)) {
        if (!s.conditional.emitting && !keyword->hasFlag(kPhasePreprocessor, kFlagConditional)) {
            delete first;
            return;
        }
        TokenList line;
        line.append(first);
        if (scanned) {
            for (size_t i = scannedFrom + 1; i < scanned->size(); ++i)
                line.append(SourceReader::makeToken((*scanned)[i]));
            scanned->shrink(scannedFrom);
        }
        while (t_token* t = reader.nextToken())
            line.append(t);
        if (!isVerbatimDirective(keyword->kind(kPhasePreprocessor)))
            expandMacros(line, first->nextRaw());
        // The directive's line keeps its place in the output (the listing
        // reaches it through this marker).
        emit(new t_token(keywordMap().blankKeyword(), pooled(""), first->filePointer(), first->line(), first->column(),
                         first->flags() & kTokenAfterBlank));
        if (ErrorCount() == errorsBefore) {
            if (KeywordHandler handler = keyword->handler(kPhasePreprocessor))
                handler(first);
        }
        return;
    }
    if (!s.conditional.emitting) {
        delete first;
        return;
    }
    // The rest of the line goes to the same output (and marks the same text
    // as having produced tokens).
    emitLine(reader, first);
}

void endOfText() {
    PreprocessorState& s = ppState();
    OpenText& text = s.readers.back();
    if (text.producedTokens) {
        t_token* last = s.output->lastRaw();
        if (last && last->hasFlag(kTokenEndsFile)) {
            // The text ended with an include whose last token already marks
            // the end of that file: a whitespace marker of this text's own
            // carries its end, so that the listing comes back to it.
            const SourceReader& reader = *text.reader;
            last = new t_token(keywordMap().blankKeyword(), pooled(""), reader.fileNamePointer(),
                               reader.lineOffset() + reader.physicalLine(), 1);
            s.output->appendToken(last);
        }
        if (last)
            last->addFlags(kTokenEndsFile);
    } else {
        s.output->setNextStartsFile(false);  // the text gave no token to mark
    }
    s.readers.pop_back();
}

void beginFile(const std::string& fileName, TokenList& list, bool privateText, PreprocessMode mode) {
    PreprocessorState& s = ppState();
    auto reader = std::make_unique<SourceReader>();
    reader->open(fileName, privateText);
    Progress(mode == PreprocessMode::Assembler ? "Preprocessing file %s..." : "Loading file %s...", fileName.c_str());
    s.errorsAtFileStart = ErrorCount();
    // Every file starts outside any conditional.
    s.conditional = Conditional();
    s.stack.clear();
    s.output = &list;
    s.readers.push_back({std::move(reader), false});
    list.setNextStartsFile(true);
}

// One logical line (or the end of one text); false once the file is done.
bool stepFile(PreprocessorState& s) {
    if (s.readers.empty())
        return false;
    SourceReader& current = *s.readers.back().reader;
    int errorsBefore = ErrorCount();
    if (!current.readLogicalLine())
        endOfText();
    else
        processLine(s, current, errorsBefore);
    return true;
}

void endFile() {
    PreprocessorState& s = ppState();
    if (ErrorCount() == s.errorsAtFileStart && !s.stack.empty())
        Error(nullptr, "Missing .endif");
    s.stack.clear();
    s.conditional = Conditional();
}

void processFile(const std::string& fileName, TokenList& list, bool privateText, PreprocessMode mode) {
    // A whole file goes to its list: nothing takes lines from the side.
    PreprocessorState& s = ppState();
    ScannedTokens* direct = std::exchange(s.direct, nullptr);
    beginFile(fileName, list, privateText, mode);
    while (stepFile(s)) {
    }
    endFile();
    s.direct = direct;
}

}  // namespace

// --- directive handlers --------------------------------------------------
namespace pp {

t_token* DefineDirective(t_token* directive) {
    t_token* name = directive->nextRaw();
    if (!name) {
        Error(directive, "Unexpected end of line found");
        return nullptr;
    }
    if (!name->isIdentifier()) {
        Error(name, "%s is not allowed here", name->description());
        return nullptr;
    }
    auto define = std::make_unique<t_symIdent>(name->textPointer(), type::Define);
    std::vector<std::string> parameters;
    t_token* p = name->nextRaw();
    if (ppKind(p) == PpOpenParen && !p->hasFlag(kTokenAfterBlank)) {
        define->withParentheses = true;
        t_token* last = p;
        p = p->nextRaw();
        if (ppKind(p) == PpCloseParen) {
            p = p->nextRaw();
        } else {
            while (true) {
                if (!p) {
                    Error(last, "Unexpected end of line found");
                    return nullptr;
                }
                if (!p->isIdentifier()) {
                    Error(p, "%s is not allowed here", p->description());
                    return nullptr;
                }
                for (const std::string& existing : parameters) {
                    if (existing == p->text()) {
                        Error(p, "%s is already defined", p->text().c_str());
                        return nullptr;
                    }
                }
                parameters.push_back(p->text());
                last = p;
                p = p->nextRaw();
                if (!p) {
                    Error(last, "Unexpected end of line found");
                    return nullptr;
                }
                if (ppKind(p) == PpCloseParen) {
                    p = p->nextRaw();
                    break;
                }
                if (ppKind(p) != PpComma) {
                    Error(p, "%s is not allowed here", p->description());
                    return nullptr;
                }
                last = p;
                p = p->nextRaw();
            }
        }
    }
    define->parameterCount = int(parameters.size());
    define->body = std::make_unique<TokenList>();
    while (p) {
        t_token* next = p->nextRaw();
        if (p->isIdentifier()) {
            for (size_t i = 0; i < parameters.size(); ++i) {
                if (parameters[i] == p->text()) {
                    auto* reference = new t_symIdent(p->textPointer(), type::MacroParameter);
                    reference->parameterIndex = int(i);
                    p->setValue(reference);
                    break;
                }
            }
        }
        define->body->append(p);
        p = next;
    }

    if (const t_symIdent* existing = findDefine(name->text())) {
        bool same = existing->withParentheses == define->withParentheses &&
                    existing->parameterCount == define->parameterCount &&
                    existing->body->size() == define->body->size();
        for (t_token *a = existing->body->firstRaw(), *b = define->body->firstRaw(); same && a && b;
             a = a->nextRaw(), b = b->nextRaw())
            same = a->text() == b->text();
        if (same)
            Warning(name, "Benign redefinition of %s", name->text().c_str());
        else
            Error(name, "%s is already defined", name->text().c_str());
        return nullptr;
    }
    ppState().setDefine(name->text(), std::move(define));
    return nullptr;
}

t_token* UndefDirective(t_token* directive) {
    t_token* name = directive->nextRaw();
    if (!name) {
        Error(directive, "Unexpected end of line found");
        return nullptr;
    }
    if (!name->isIdentifier()) {
        Error(name, "%s is not allowed here", name->description());
        return nullptr;
    }
    if (!findDefine(name->text())) {
        Error(name, "%s is not defined", name->text().c_str());
        return nullptr;
    }
    if (!noTrailing(name))
        return nullptr;
    ppState().undefine(name->text());
    return nullptr;
}

t_token* IncludeDirective(t_token* directive) {
    PreprocessorState& s = ppState();
    t_token* argument = directive->nextRaw();
    if (!argument) {
        Error(directive, "No filename specified after %s", directive->text().c_str());
        return nullptr;
    }
    if (!argument->isString()) {
        Error(argument, "%s is not allowed here", argument->description());
        return nullptr;
    }
    if (!noTrailing(argument))
        return nullptr;
    if (int(s.readers.size()) >= kMaxIncludeDepth)
        Fatal(directive, "Include files nested more than %d deep", kMaxIncludeDepth);
    const std::string& name = argument->stringValue()->contents;
    if (name.find('\0') != std::string::npos) {
        Error(argument, "Include file name holds a NUL character");
        return nullptr;
    }
    auto reader = std::make_unique<SourceReader>();
    bool opened = reader->tryOpen(name);
    for (size_t i = 0; !opened && i < settings().includePaths.size(); ++i)
        opened = reader->tryOpen(settings().includePaths[i] + name);
    if (!opened)
        Fatal(directive, "Unable to open file %s", name.c_str());
    s.readers.push_back({std::move(reader), false});
    s.output->setNextStartsFile(true);
    return nullptr;
}

t_token* IfDirective(t_token* directive) {
    pushConditional();
    evaluateCondition(directive);
    return nullptr;
}

t_token* IfdefDirective(t_token* directive) {
    pushConditional();
    definedCondition(directive, true);
    return nullptr;
}

t_token* IfndefDirective(t_token* directive) {
    pushConditional();
    definedCondition(directive, false);
    return nullptr;
}

t_token* ElifDirective(t_token* directive) {
    if (checkElifAllowed(directive))
        evaluateCondition(directive);
    return nullptr;
}

t_token* ElifdefDirective(t_token* directive) {
    if (checkElifAllowed(directive))
        definedCondition(directive, true);
    return nullptr;
}

t_token* ElifndefDirective(t_token* directive) {
    if (checkElifAllowed(directive))
        definedCondition(directive, false);
    return nullptr;
}

t_token* ElseDirective(t_token* directive) {
    Conditional& c = ppState().conditional;
    if (!checkInsideIf(directive))
        return nullptr;
    if (c.elseSeen) {
        Error(directive, "Each .if may only have one .else (missing .if?)");
        return nullptr;
    }
    if (!c.taken && !c.emitting) {
        c.emitting = true;
        c.taken = true;
    } else {
        c.emitting = false;
    }
    if (!enclosingEmitting())
        c.emitting = false;
    c.elseSeen = true;
    noTrailing(directive);
    return nullptr;
}

t_token* EndifDirective(t_token* directive) {
    PreprocessorState& s = ppState();
    if (!checkInsideIf(directive))
        return nullptr;
    s.conditional = s.stack.back();
    s.stack.pop_back();
    noTrailing(directive);
    return nullptr;
}

t_token* ErrorDirective(t_token* directive) {
    printMessageLine(directive, "ERROR:   ");
    CountError();
    return nullptr;
}

t_token* WarningDirective(t_token* directive) {
    if (settings().warningsAsErrors)
        return ErrorDirective(directive);
    printMessageLine(directive, "WARNING: ");
    return nullptr;
}

t_token* MessageDirective(t_token* directive) {
    printMessageLine(directive, "MESSAGE: ");
    return nullptr;
}

// The value of a directive whose one argument is an expression filling the
// rest of its line; its first token, or null (reported) when the line ends,
// the expression fails or more follows it.
static t_token* directiveValue(t_token* directive, ExprValue& value) {
    t_token* first = directive->nextRaw();
    if (!first) {
        Error(directive, "Unexpected end of line found");
        return nullptr;
    }
    t_token* rest = EvaluateExpression(first, value);
    if (value.failed())
        return nullptr;
    if (rest) {
        Error(rest, "%s found, no more data is expected here", rest->text().c_str());
        return nullptr;
    }
    return first;
}

t_token* FileDirective(t_token* directive) {
    ExprValue value;
    t_token* first = directiveValue(directive, value);
    if (!first)
        return nullptr;
    if (value.type != type::String) {
        Error(first, "Type mismatch");
        return nullptr;
    }
    ppState().readers.back().reader->setFileName(value.text);
    SetErrorContextOn(false);
    return nullptr;
}

t_token* LineDirective(t_token* directive) {
    ExprValue value;
    t_token* first = directiveValue(directive, value);
    if (!first)
        return nullptr;
    // Far beyond any real line, and safe from overflowing the line counters.
    constexpr int64_t kLineLimit = 1000000000;
    int64_t number;
    if (value.type == type::Integer) {
        number = std::clamp<int64_t>(value.intValue.value(), -kLineLimit, kLineLimit);
    } else if (value.type == type::Float24 || value.type == type::Float16) {
        double line = value.floatValue.value();
        number = std::isnan(line) ? 0 : int64_t(std::clamp<double>(line, -kLineLimit, kLineLimit));
    } else {
        Error(first, "Type mismatch");
        return nullptr;
    }
    ppState().readers.back().reader->setNextLineNumber(int(number));
    SetErrorContextOn(false);
    return nullptr;
}

t_token* DspVersionDirective(t_token* directive) {
    t_token* number = directive->nextRaw();
    if (!number) {
        Error(directive, "Unexpected end of file found");
        return nullptr;
    }
    if (!number->isInteger()) {
        Error(number, "Expression must evaluate to a number");
        return nullptr;
    }
    t_token* semicolon = number->nextRaw();
    if (!semicolon) {
        Error(number, "Unexpected end of file found");
        return nullptr;
    }
    if (semicolon->text() != ";") {
        Error(semicolon, "Missing %s", ";");
        return nullptr;
    }
    noTrailing(semicolon);
    ppState().output->setDspVersion(int(number->identValue()->intValue.value()));
    return nullptr;
}

t_token* EvalPrinter(t_token* eval) {
    t_token* open = eval->nextRaw();
    if (ppKind(open) != PpOpenParen) {
        Error(open ? open : eval, "Missing (");
        return nullptr;
    }
    t_token* t = open->nextRaw();
    bool hex = false;
    if (ppKind(t) == PpHex) {
        hex = true;
        t = t->nextRaw();
    }
    if (!t) {
        Error(open, "Unexpected end of line found");
        return nullptr;
    }
    ExprValue value;
    t_token* rest = EvaluateExpression(t, value);
    if (value.failed())
        return nullptr;
    if (!rest) {
        Error(eval, "Unexpected end of line found");
        return nullptr;
    }
    if (ppKind(rest) != PpCloseParen) {
        Error(rest, "Missing )");
        return nullptr;
    }
    if (value.type == type::Integer) {
        value.intValue.print(hex);
    } else if (value.type == type::String) {
        int width = int(value.text.size()) + 1;
        PrintF("%*.*s", width, width, value.text.c_str());
    } else {
        value.floatValue.print();
    }
    return rest->nextRaw();
}

}  // namespace pp

TokenList* Preprocess(const PreprocessContext& context, TokenList* list, PreprocessMode mode, bool privateText) {
    if (!list)
        list = new TokenList;
    if (!context.outputName.empty())
        list->setOutputName(context.outputName);
    processFile(context.fileName, *list, privateText, mode);
    return list;
}

void BeginPreprocess(const PreprocessContext& context, TokenList& list, PreprocessMode mode) {
    if (!context.outputName.empty())
        list.setOutputName(context.outputName);
    beginFile(context.fileName, list, false, mode);
}

bool PreprocessMore() {
    PreprocessorState& s = ppState();
    if (!s.output)
        return false;
    const size_t before = s.output->size();
    const size_t directBefore = s.direct ? s.direct->size() : 0;
    while (s.output->size() == before && (!s.direct || s.direct->size() == directBefore)) {
        if (!stepFile(s)) {
            endFile();
            s.output = nullptr;
            return false;
        }
    }
    return true;
}

void SetDirectOutput(ScannedTokens* out) { ppState().direct = out; }

void ResetPreprocessor() {
    PreprocessorState& s = ppState();
    s.direct = nullptr;
    s.clearDefines();
    for (const auto& [name, define] : s.commandLineDefines)
        s.setDefine(name, copyDefine(*define));
    s.stack.clear();
    s.conditional = Conditional();
    s.readers.clear();
    s.output = nullptr;
}

void EndPreprocessorJob() {
    PreprocessorState& s = ppState();
    s.direct = nullptr;
    s.clearDefines();
    s.stack.clear();
    s.readers.clear();
    s.output = nullptr;
}

bool AddCommandLineDefine(std::string_view text) {
    bool savedContext = ErrorContextOn();
    SetErrorContextOn(false);
    SourceReader reader;
    reader.openText("<command line>", text, -1);
    bool stored = false;
    std::vector<t_token*> tokens;
    if (reader.readLogicalLine())
        while (t_token* t = reader.nextToken())
            tokens.push_back(t);
    if (tokens.empty()) {
        Error(nullptr, "Missing define name");
    } else if (!tokens[0]->isIdentifier()) {
        Error(tokens[0], "%s is not allowed here", tokens[0]->description());
    } else if (tokens.size() > 1 && tokens[1]->text() != "=") {
        Error(tokens[1], "Expected '=' in -D");
    } else {
        auto define = std::make_unique<t_symIdent>(tokens[0]->textPointer(), type::Define);
        define->body = std::make_unique<TokenList>();
        for (size_t i = 2; i < tokens.size(); ++i) {
            define->body->append(tokens[i]);
            tokens[i] = nullptr;
        }
        ppState().commandLineDefines[tokens[0]->text()] = std::move(define);
        stored = true;
    }
    for (t_token* t : tokens)
        delete t;
    SetErrorContextOn(savedContext);
    return stored;
}

void ClearCommandLineDefines() { ppState().commandLineDefines.clear(); }

bool IsDefined(const std::string& name) { return findDefine(name) != nullptr; }

}  // namespace dorasm
