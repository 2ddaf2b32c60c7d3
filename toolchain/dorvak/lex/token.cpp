/*
 * Implements tokens and token lists: slab allocation of tokens, lazily created code-word lists and
 * deep copies. Navigation passes over tokens that are skipped by the next one, and over whitespace
 * markers at a list's ends. A TokenList can free tokens from its front, keeping their text for
 * preprocessor output when that output is wanted, and it writes that output at most once.
 * DispatchStatements walks a list from its first token, and each keyword's handler for the phase
 * returns the token to continue from.
 */
#include "dorasm/token.h"

#include "dorasm/context.h"
#include "dorasm/listing.h"
#include "dorasm/messages.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/slab.h"

namespace dorasm {
namespace {}  // namespace

namespace {
SlabAllocator<sizeof(t_token)>& tokenSlabs() {
    static auto* slabs = new SlabAllocator<sizeof(t_token)>;  // outlives every static token list
    return *slabs;
}
}  // namespace

void* t_token::operator new(size_t size) {
    return size == sizeof(t_token) ? tokenSlabs().allocate() : ::operator new(size);
}

void t_token::operator delete(void* pointer, size_t size) {
    if (size == sizeof(t_token))
        tokenSlabs().release(pointer);
    else
        ::operator delete(pointer);
}

std::vector<t_item*>& t_token::codeWords() {
    if (!codeWords_)
        codeWords_ = std::make_unique<std::vector<t_item*>>();
    return *codeWords_;
}

const std::vector<t_item*>& t_token::codeWords() const {
    static const std::vector<t_item*> none;
    return codeWords_ ? *codeWords_ : none;
}

t_token* t_token::clone() const {
    auto* copy = new t_token(keyword_, text_, file_, line_, column_, flags_);
    if (value_)
        copy->setValue(value_->clone());
    return copy;
}

t_symIdent* t_token::identValue() const { return dynamic_cast<t_symIdent*>(value_.get()); }
t_symString* t_token::stringValue() const { return dynamic_cast<t_symString*>(value_.get()); }

void t_token::setValue(t_symNotList* value) {
    value_.reset(value);
    // The ownership flag always matches whether a value is held: it is set for a value and cleared
    // for null.
    if (value)
        flags_ |= kTokenOwnsValue;
    else
        flags_ &= uint8_t(~kTokenOwnsValue);
}

void t_token::setPosition(const std::string* file, int line, int column) {
    file_ = file;
    line_ = line;
    column_ = column;
}

bool t_token::isIdentifier() const { return keyword_ == keywordMap().identKeyword(); }
bool t_token::isString() const { return keyword_ == keywordMap().stringKeyword(); }
bool t_token::isInteger() const { return keyword_ == keywordMap().intKeyword(); }
bool t_token::isFloat() const { return keyword_ == keywordMap().floatKeyword(); }

const char* t_token::description() const { return value_ ? value_->description() : keyword_->description(); }
int t_token::typeCode() const { return value_ ? value_->typeCode() : keyword_->typeCode(); }

t_token* t_token::previousRaw() const { return static_cast<t_token*>(previousItem()); }

t_token* t_token::previous() const {
    t_token* token = previousRaw();
    // Walks back past every token whose skippedByNext() holds, ending at null if the list's start
    // is reached.
    while (token && token->skippedByNext())
        token = token->previousRaw();
    return token;
}

TokenList::~TokenList() {
    // Clears the context's pointer so it is not left pointing at a destroyed list.
    if (currentContext().activeTokenList == this)
        currentContext().activeTokenList = nullptr;
    writeOutputNow();
}

void TokenList::writeOutputNow() {
    if (!writeOutput_)
        return;
    // The flag is cleared before writing, so the output is written once, and the destructor's call
    // does nothing after an earlier call.
    writeOutput_ = false;
    WritePreprocessorOutput(*this, outputName_);
}

void TokenList::releaseBefore(const t_token* keep) {
    // Deletes tokens from the front up to keep. If keep is null or not in the list, every token is
    // deleted.
    while (t_token* t = firstRaw()) {
        if (t == keep)
            break;
        if (writeOutput_) {
            // The buffer for released text is created the first time it is needed, following the
            // lineDirectives setting.
            if (!released_)
                released_ = std::make_unique<PreprocessorOutputText>(settings().lineDirectives);
            released_->add(*t);
        }
        delete t;
    }
}

t_token* TokenList::first() const {
    t_token* token = firstRaw();
    // In a list that is not raw, a whitespace marker at the very start or end is stepped past.
    if (token && !raw_ && token->keywordFlag(kPhasePreprocessor, kFlagWhitespaceMarker))
        token = token->next();
    return token;
}

t_token* TokenList::last() const {
    t_token* token = lastRaw();
    if (token && !raw_ && token->keywordFlag(kPhasePreprocessor, kFlagWhitespaceMarker))
        token = token->previous();
    return token;
}

void TokenList::appendToken(t_token* token) {
    // Only the first token appended after nextStartsFile_ is set gets the start-of-file flag.
    if (nextStartsFile_) {
        token->addFlags(kTokenStartsFile);
        nextStartsFile_ = false;
    }
    append(token);
}

void SetActiveTokenList(TokenList* list) { currentContext().activeTokenList = list; }
TokenList* ActiveTokenList() { return currentContext().activeTokenList; }

void DispatchStatements(TokenList& tokens, int phase, const std::string& listingName,
                        void (*beforeStatement)(t_token*)) {
    t_token* token = tokens.first();
    while (token) {
        tokens.setCurrent(token);
        if (beforeStatement)
            beforeStatement(token);
        KeywordHandler handler = token->keyword()->handler(phase);
        // A handler returns the token to go on from, so it may consume several tokens. A null
        // return ends the walk, and a keyword with no handler for this phase advances by one
        // token.
        token = handler ? handler(token) : token->next();
    }
    // Reset so that no current token is left over once the dispatch ends.
    tokens.setCurrent(nullptr);
    if (!listingName.empty())
        WriteListing(tokens, listingName);
}

}  // namespace dorasm
