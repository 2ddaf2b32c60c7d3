// The assembler driver: statement dispatch and the operations shared by all
// statement handlers.
#include <cstdint>
#include <cstdio>

#include "dorasm/asm/assembler.h"
#include "statements.h"
#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/asm/objwriter.h"

namespace dorasm::assembler {
using namespace asmkind;

// Gives a placeholder that names the value category for tokens whose valueType is one of the five
// listed types, so an identifier or literal is not echoed back in a message; any other token gives
// its own source text. readIdentifier and doVar use it in their "is not allowed here" errors.
std::string describe(const Tok& t) {
    switch (t.valueType) {
    case type::Identifier: return "<identifier>";
    case type::Float24: return "<24-bit precision floating point number>";
    case type::Integer: return "<integer>";
    case type::String: return "<string>";
    case type::Float16: return "<16-bit precision floating point number>";
    }
    return std::string(t.text);
}

// Linear search of a fixed 12-entry order: a kind's index in that list is its slot, so ModInt
// gives 0, ModFrac gives 2 and ModZP gives 11. A kind not in the list gives -1.
int modifierSlot(int kind) {
    static const int order[12] = {ModInt, ModSat, ModFrac, ModSS,  ModSU, ModUS,
                                  ModUU,  ModLO,  ModMI,   CondHI, ModSE, ModZP};
    for (int i = 0; i < 12; ++i)
        if (order[i] == kind)
            return i;
    return -1;
}

namespace {
// A source of one token at a time as a feed.
Assembler::TokenFeed feedOf(Assembler::TokenSource source) {
    // The lambda adds one unset slot to the window and lets the source fill it. When the source
    // has no more tokens, the slot is removed again, so the window never holds a slot the source
    // did not fill.
    return [source = std::move(source)](TokenQueue& window) {
        // Filled in place: a token is large, and most are taken once.  The
        // source sets every field, so the slot is not cleared first.
        if (source(window.appendUnset()))
            return true;
        window.pop_back();
        return false;
    };
}
}  // namespace

// When the options carry no anonymous-block counter, opt_ is pointed at the assembler's own
// counter, so doBlock can always dereference it. The output's dspVersion is taken from the variant
// chosen in the options.
Assembler::Assembler(const AsmOptions& options, Diagnostics& diag)
    : opt_(options), diag_(diag), out_(std::make_unique<AssemblyOutput>()) {
    if (!opt_.anonymousBlocks)
        opt_.anonymousBlocks = &ownAnonymousBlocks_;
    out_->dspVersion = opt_.variant;
}
Assembler::~Assembler() {
    // Internal errors after this assembly go straight to the output.
    setInternalErrorSink(nullptr);
}

// Pulls tokens from the feed until `index` is in the cache or the feed runs dry; a missing feed
// counts as dry. Once dry, exhausted_ turns later calls into no-ops. end_ becomes an EndOfText
// token placed at the last real token's position, so an end-of-file error points at the last
// source line.
void Assembler::fill(size_t index) {
    while (toks_.size() <= index && !exhausted_) {
        if (!feed_ || !feed_(toks_)) {
            exhausted_ = true;
            end_ = Tok();
            end_.kind = EndOfText;
            if (!toks_.empty())
                end_.pos = toks_.back().pos;
        }
    }
}
// Gives the current token's position, or the last token's when reading has run past the end. It
// gives null only when no token was ever read. Callers that keep the position copy it first, as
// readNumberArgument does.
const SourcePos* Assembler::here() {
    fill(pos_);
    if (pos_ < toks_.size())
        return &toks_[pos_].pos;
    if (!toks_.empty())
        return &toks_.back().pos;
    return nullptr;
}

// Error recovery: consumes tokens up to and including the next semicolon, or to the end of input.
void Assembler::skipStatement() {
    while (!atEnd())
        if (take().kind == Semicolon)
            break;
    // The same flag hand-over that requireToken does on a ';', so a skipped statement ends like a
    // completed one: the ending statement's flag becomes the previous one, and the next starts at
    // false.
    prevFlagsUnchanged_ = flagsUnchanged_;
    flagsUnchanged_ = false;
}

bool Assembler::acceptToken(int kind) {
    if (peek().kind == kind) {
        take();
        return true;
    }
    return false;
}

// Three different errors for a missing token: end of input, a ';' that ends the statement too
// early, or any other token. On failure nothing is consumed, and callers then call skipStatement.
bool Assembler::requireToken(int kind) {
    const Tok& t = peek();
    if (t.kind == EndOfText) {
        diag_.error(here(), "Unexpected end of file found");
        return false;
    }
    if (t.kind != kind) {
        if (t.kind == Semicolon)
            diag_.error(&t.pos, "Missing parameters");
        else
            diag_.error(&t.pos, format("Missing %s", std::string(spelling(kind)).c_str()));
        return false;
    }
    take();
    if (kind == Semicolon) {
        prevFlagsUnchanged_ = flagsUnchanged_;
        flagsUnchanged_ = false;
    }
    return true;
}

bool Assembler::endStatement() { return requireToken(Semicolon); }

// Optional argument: consumes a string literal when one is next and reports nothing otherwise.
bool Assembler::readStringArgument(std::string& out) {
    if (peek().kind == StringLit) {
        out = take().sval;
        return true;
    }
    return false;
}

// Consumes the identifier when one is next and stays silent otherwise, unlike readIdentifier,
// which reports an error.
bool Assembler::peekIdentifier(std::string& out) {
    if (peek().kind == Ident) {
        out = take().sval;
        return true;
    }
    return false;
}

bool Assembler::readIdentifier(std::string& out) {
    const Tok& t = peek();
    if (t.kind == EndOfText) {
        diag_.error(here(), "Unexpected end of file found");
        return false;
    }
    if (t.kind == Ident) {
        out = take().sval;
        return true;
    }
    if (t.kind == Semicolon)
        diag_.error(&t.pos, "Missing parameters");
    else
        diag_.error(&t.pos, format("%s is not allowed here", describe(t).c_str()));
    return false;
}

// Looks the name up and reports "is not defined" at `at` when it is missing; the caller gets null
// in that case and must stop.
t_symNotList* Assembler::definedSymbol(const std::string& name, const SourcePos& at) {
    t_symNotList* found = symbol(name);
    if (!found)
        diag_.error(&at, format("%s is not defined", name.c_str()));
    return found;
}

// Reads and folds one expression and clamps it into [min, max] with a warning rather than failing.
// With bounds 0..0xFFFF, 70000 warns "Value more than 65535" and gives 65535, and 2.7 gives 2. It
// returns false only when parsing or folding fails or the result is not a number; "Type mismatch"
// is added only when the parse reported nothing itself.
bool Assembler::readNumberArgument(int64_t min, int64_t max, int64_t& out) {
    if (atEnd()) {
        diag_.error(here(), "Unexpected end of file found");
        return false;
    }
    int before = diag_.errorCount();
    const SourcePos* at = here();
    // The position is copied before parsing moves past the expression.
    SourcePos where = at ? *at : SourcePos{};
    auto e = parseExpression(true, false);
    if (!e || !fold(e))
        return false;
    if (!e->isNumber()) {
        if (diag_.errorCount() == before)
            diag_.error(&where, "Type mismatch");
        return false;
    }
    // A floating-point value is compared before it is truncated: a huge one
    // has no integer of its own.
    int64_t v = e->type == TypeInteger      ? e->ival.v
                : e->fval > double(max)     ? max + 1
                : !(e->fval >= double(min)) ? min - 1
                                            : int64_t(e->fval);
    // An integer that overflowed while folding is set to max whatever its sign.
    if (e->type == TypeInteger && e->ival.overflow) {
        diag_.warning(&where, "Value overflow");
        v = max;
    } else if (v < min) {
        diag_.warning(&where, format("Value less than %d", int(min)));
        v = min;
    } else if (v > max) {
        diag_.warning(&where, format("Value more than %d", int(max)));
        v = max;
    }
    out = v;
    return true;
}

// Reports the token's raw source text, then drops the rest of its statement.
void Assembler::notAllowedHere(const Tok& t) {
    diag_.error(&t.pos, format("%s is not allowed here", t.text.data()));
    skipStatement();
}

// Routes the first token of each statement to its handler. Directive keywords have their own
// handlers. Instruction keywords, a plain identifier and M all go to doInstruction.
void Assembler::dispatch(const Tok& t) {
    switch (t.kind) {
    case Module: doModule(t); return;
    case EndModule: doEndModule(t); return;
    case Segment: doSegment(t, false); return;
    case CodeSegment: doSegment(t, true); return;
    case DefSegment: doDefSegment(t); return;
    case Const: doConst(t); return;
    case Require: doRequire(t); return;
    case Var: doVar(t); return;
    case Private: doPrivate(t); return;
    case DefGroup: doDefGroup(t); return;
    case Block: doBlock(t); return;
    case EndBlock: doEndBlock(t); return;
    case Jump:
    case Call:
    case If:
    case Do:
    case Sleep:
    case Break:
    case Rts:
    case Rti:
    case Nop:
    case Div:
    case Push:
    case Pop:
    case DorCode:
    case Ident:
    case M: doInstruction(t); return;
    case None: return;  // a keyword without meaning for the assembler is passed over
    }
    // Kinds not named in the switch come here. Any kind with an index in either isa bank table,
    // and the four DIV/DO register kinds, also start an instruction. Anything else is reported and
    // skipped.
    if (isa::bank1Index(t.kind) >= 0 || isa::bank2Index(t.kind) >= 0 || t.kind == DivResult || t.kind == DivRemainder ||
        t.kind == DoLoopStart || t.kind == DoLoopEnd) {
        doInstruction(t);
        return;
    }
    notAllowedHere(t);
}

bool Assembler::assembleTokens(TokenVector tokens) {
    // The vector goes behind a shared_ptr because std::function needs a copyable callable, and
    // copies of this lambda then share one token list instead of duplicating it. Each token is
    // moved out exactly once, and `next` is the read position.
    auto shared = std::make_shared<TokenVector>(std::move(tokens));
    size_t next = 0;
    return assembleStream([shared, next](Tok& out) mutable {
        if (next >= shared->size())
            return false;
        out = std::move((*shared)[next++]);
        return true;
    });
}

bool Assembler::assembleStream(TokenSource source) { return assembleStream(feedOf(std::move(source))); }

// Resets all per-stream state and routes internal errors to diag_ for the run, then dispatches
// statements until input ends. It returns true only when this stream added no errors. A module
// left open is reported only when nothing else failed.
bool Assembler::assembleStream(TokenFeed feed) {
    setInternalErrorSink(&diag_);
    int before = diag_.errorCount();
    flagsUnchanged_ = prevFlagsUnchanged_ = false;
    toks_.clear();
    feed_ = std::move(feed);
    exhausted_ = false;
    pos_ = 0;
    while (true) {
        // Statements look back one token at most: the blocks wholly before
        // that token go as soon as one is spent, so that the slots that come
        // back for the next tokens are still in the cache.
        if (pos_ > TokenQueue::kBlock) {
            // Worked case: with pos_ = 2*kBlock+1, spent is 2, so two whole blocks are dropped and
            // pos_ becomes 1. The token just taken then sits at index 0, which keeps toks_[pos_ -
            // 1] valid for the handlers that read the name they just consumed.
            const size_t spent = (pos_ - 1) / TokenQueue::kBlock;
            toks_.dropBlocks(spent);
            pos_ -= spent * TokenQueue::kBlock;
        }
        if (atEnd())
            break;
        const Tok& t = take();
        // Each statement starts with the always-true condition, so a condition set by one
        // instruction never carries into the next.
        condition_ = isa::kConditionAlways;
        if (onStatement)
            onStatement(t.pos);
        dispatch(t);
    }
    if (diag_.errorCount() == before && module_)
        diag_.error(nullptr, format("Missing %s", ".endmodule"));
    return diag_.errorCount() == before;
}

bool Assembler::assembleFile(TokenSource source, const std::string& objectFile, const std::string& sourceFolder,
                             const std::function<void()>& writeListing) {
    return assembleFile(feedOf(std::move(source)), objectFile, sourceFolder, writeListing);
}

// sourceFolder_ is stored before assembling because insertFileTokens resolves included files
// against it. The listing callback runs even when errors occurred. The object file is written only
// when this assembly added no errors, and its writer's result is returned.
bool Assembler::assembleFile(TokenFeed feed, const std::string& objectFile, const std::string& sourceFolder,
                             const std::function<void()>& writeListing) {
    sourceFolder_ = sourceFolder;
    diag_.progress("Assembling...\n");
    int before = diag_.errorCount();
    assembleStream(std::move(feed));
    if (writeListing)
        writeListing();
    if (diag_.errorCount() != before)
        return false;
    ObjectWriterOptions wo;
    wo.fullStyle = opt_.fullStyle;
    wo.dictionary = opt_.dictionary;
    wo.mayWrite = opt_.mayWrite;
    wo.writeFailureText = opt_.writeFailureText;
    return writeObjectAndPrivateForm(*out_, objectFile, wo, diag_);
}

// ---- object model helpers ------------------------------------------------------
t_codeword Assembler::newWord(uint32_t value, uint32_t flags, const SourcePos& at) {
    t_codeword w;
    w.value = value;
    // Only the low 8 bits of `flags` are kept in the word.
    w.flags = uint8_t(flags);
    w.setPlace(out_->wordFiles.place(at));
    return w;
}

t_codeword* Assembler::appendWord(t_segment* seg, t_codeword&& w, const SourcePos& at) {
    // Whether the segment has an open block is read before the append. Words that go into a block
    // keep their exact source position in blockWordPlaces_, so finishBlock can report a second
    // initialisation at the var statement's line.
    const bool intoBlock = seg->openBlock != nullptr;
    t_codeword* held = seg->append(std::move(w));
    if (intoBlock)
        blockWordPlaces_.emplace(held, at);
    if (onCodeWord)
        onCodeWord(at, *held);
    return held;
}

t_label* Assembler::defineSymbol(const std::string& name, uint32_t size, t_segment* seg, bool replace, bool variable,
                                 const SourcePos& at) {
    // A symbol tied to a segment needs an open module; a constant (seg null) may be defined
    // outside one.
    if (!module_ && seg) {
        diag_.error(&at, "Not in a module");
        return nullptr;
    }
    // Names starting with '$' are global and kept as written; inside a module, other names get the
    // module prefix. In module $io, buf becomes "$io.buf", while "$buf" stays "$buf".
    std::string full = (!name.empty() && name[0] == '$') || !module_ ? name : module_->name + "." + name;
    if (variable)
        variableNames_.insert(name);
    // With `replace` set, symbols_ is neither checked nor updated: the label is created and placed
    // but cannot be found by name through this call.
    t_symNotList** slot = replace ? nullptr : &symbols_[full];
    if (slot && *slot) {
        diag_.error(&at, format("%s is already defined", full.c_str()));
        return nullptr;
    }
    auto item = std::make_unique<t_labelItem>();
    item->label = std::make_unique<t_label>(full);
    t_label* label = item->label.get();
    label->size = size;
    label->pos = at;
    // Segment labels carry LbCircular when their segment definition is circular, and constants
    // carry LbConstant; both are marked LbInSegment.
    if (seg)
        label->flags = (seg->def->circular ? uint32_t(LbCircular) : 0u) | LbInSegment;
    else
        label->flags = LbConstant | LbInSegment;
    // The item is owned by the segment when one is given, otherwise by the module, otherwise by
    // the file's top-level items.
    if (seg)
        seg->append(std::move(item));
    else if (module_)
        module_->labels.push_back(std::move(item));
    else
        out_->fileItems.push_back(std::move(item));
    if (slot)
        *slot = label;
    return label;
}

bool Assembler::resolveLabel(t_label& l, int depth) {
    // A label with nothing pending is already settled and succeeds at once.
    if (!(l.flags & LbPending) || !l.expression)
        return true;
    // Nesting beyond 99 levels goes to fatal rather than returning false.
    if (depth > 99)
        diag_.fatal(&l.pos, "Fixup is too complex");
    // resolveDepth_ is set for the fold and restored after it, so a nested resolution unwinds to
    // its caller's depth.
    int saveDepth = resolveDepth_;
    resolveDepth_ = depth;
    int before = diag_.errorCount();
    bool ok = fold(l.expression);
    resolveDepth_ = saveDepth;
    if (!ok || diag_.errorCount() != before)
        return false;
    t_tree& e = *l.expression;
    // Only a fold that reduces to an integer operand settles the label. Any other result stays
    // pending with its folded expression, and the call still returns true. The accepted range runs
    // from INT32_MIN to UINT32_MAX, so both signed and unsigned 32-bit readings pass without a
    // warning.
    if (e.nodeKind == t_tree::Operand && e.type == TypeInteger) {
        // The object file carries a constant as a 32-bit number; a wider value
        // would reach the linker cut, so it is reported here.
        if (e.ival.overflow || e.ival.v < INT32_MIN || e.ival.v > int64_t(UINT32_MAX))
            diag_.warning(&l.pos, "Expression overflow");
        l.value = e.ival.v;
        l.expression.reset();
        l.flags &= ~uint32_t(LbPending);
    }
    return true;
}

}  // namespace dorasm::assembler
