/*
 * Builds the program representation and evaluates it. Segments are made and filled through
 * AddItem, which also records each item's place, meaning its file and module, as a small number.
 * RunPass lays every segment out and then walks the items again, evaluating each non-constant
 * expression through a file-local Evaluator. The Evaluator substitutes equates, marks unary
 * operators and parses by precedence climbing over one scratch token list owned by the ProgramRep.
 * During a pass, ProgramRep::cursor lets CurrentAddress shift the addresses of items not yet
 * re-laid. The remaining free functions check and report on the result.
 */
#include "rep.h"

#include <algorithm>

#include "context.h"

namespace vek {

// A token of an expression being evaluated.
struct EvalToken {
    int type;
    int code;
    // For tokens copied from the source, both code and value hold the token's D, so one field
    // serves as an operator's code and as a literal's value.
    int32_t value;
    const char* text;  // the source token's text (null: a value made here)
    size_t textLength;
    // Set only for label identifiers, by Substitute; null otherwise.
    const CSourceSymbolData* symbol;
};

// ---------------------------------------------------------------- ProgramRep

std::unique_ptr<CSourceSymbolData> CSegment::Clone() const {
    // pPackedSegList is copied as a pointer, so the clone points at the same list object, whose
    // segments vector still names only the original.
    auto copy = std::make_unique<CSegment>(Name, baseSeg);
    copy->loc = loc;
    copy->referenced = referenced;
    copy->Offset = Offset;
    copy->size = size;
    copy->pPackedSegList = pPackedSegList;
    copy->reservations = reservations;
    copy->Insts = Insts;
    return copy;
}

// The evaluator's working list, kept for its room: every operand of every
// pass is evaluated through it.
struct ProgramRep::EvalScratch {
    std::vector<EvalToken> tokens;
};

// The one scratch list is cleared by every Evaluator's constructor, so only one evaluation at a
// time may use a given ProgramRep.
ProgramRep::ProgramRep(Diagnostics& diagnostics) : diag(diagnostics), evalScratch_(std::make_unique<EvalScratch>()) {}
ProgramRep::~ProgramRep() = default;

// A non-const reference from a const method: the vector lives behind the unique_ptr, so evaluation
// of a const representation can still reuse it.
std::vector<EvalToken>& ProgramRep::EvaluationTokens() const { return evalScratch_->tokens; }

// Order matters: RunPass walks segments in vector order, and SegmentsByAddress's stable sort keeps
// this order for equal start addresses.
void ProgramRep::CreateDefaultSegments() {
    AddSegment("CODE", SEG_CODE);
    AddSegment("VAR", SEG_VAR);
    AddSegment("DATA", SEG_DATA);
    AddSegment("CONST", SEG_CONST);
}

CSegment* ProgramRep::FindSegment(const std::string& name) const {
    auto it = segmentsByName_.find(name);
    return it == segmentsByName_.end() ? nullptr : it->second;
}

// The unique_ptr keeps each segment's address fixed as the vector grows, so the raw pointer in the
// map stays valid. emplace keeps an existing entry, so for a repeated name FindSegment still
// returns the first segment.
CSegment* ProgramRep::AddSegment(const std::string& name, int type) {
    segments.push_back(std::make_unique<CSegment>(name, type));
    CSegment* segment = segments.back().get();
    segmentsByName_.emplace(name, segment);
    return segment;
}

SegmentLoc ProgramRep::AddItem(CSegment* segment, const Item& item, const SourceLoc& loc, int module) {
    // The index is taken before the push, so it is the new item's index.
    SegmentLoc where{segment, static_cast<int>(segment->Insts.size())};
    // A new item shifts later offsets, so the layout and settled state of earlier passes no longer
    // hold.
    laidOut = false;
    settled = false;
    // Counted so that CheckReservations can skip segments without any DS item.
    if (item.Type() == INST_TYPE_DS)
        ++segment->reservations;
    segment->Insts.push_back(item, PlaceOf(loc.File, module), loc.Column);
    NoteAddressTaken(segment, item);
    return where;
}

void ProgramRep::NoteAddressTaken(const CSegment* segment, const Item& item) {
    // Most items take no address: the comment is empty at once for them, so the
    // segment's name is compared only for the few that do.
    std::string name = item.Comment(*this);
    // Names taken inside the DEBUG segment are not recorded.
    if (name.empty() || segment->Name == "DEBUG")
        return;
    addressTaken.insert(std::move(name));
}

void ProgramRep::SetExpression(Item& item, Expression& tokens) {
    // `single` decides which member of item.operand is valid. One token is held inline in the
    // item, and Expr returns it as a one-element list pointing into the item. Longer expressions
    // go into the pool as a handle plus a count.
    item.single = tokens.size() == 1;
    if (item.single) {
        item.operand.token = itemTokens.Make(tokens[0]);
        tokens.clear();
        return;
    }
    const auto count = static_cast<uint32_t>(tokens.size());
    item.operand.stored = Item::Stored{itemTokens.Store(tokens), count};
}

SourceLoc ProgramRep::Location(const CSegment& segment, size_t index) const {
    size_t run = 0;
    // With `run` at 0 the run search starts afresh. Loops such as RunPass instead keep one `run`
    // across consecutive indices and pass it each time.
    return Location(segment.Insts[index], segment.Insts.RunOf(index, run));
}

uint32_t ProgramRep::PlaceOf(SourceFile* file, int module) {
    // Items come in runs from one place: the last one asked for is tried
    // first.
    if (lastPlace_ < places_.size() && places_[lastPlace_].file == file && places_[lastPlace_].module == module)
        return lastPlace_;
    // The new number is the current size of places_, and the push below makes it valid. Example:
    // (f,-1) gives 0, then (g,2) gives 1, and (f,-1) again finds 0 without a push.
    const auto [found, added] = placeNumbers_.try_emplace({file, module}, static_cast<uint32_t>(places_.size()));
    if (added)
        places_.push_back(Place{file, module});
    lastPlace_ = found->second;
    return lastPlace_;
}

const std::string& ProgramRep::ModuleName(int moduleNo) const {
    // A static empty string, so the returned reference stays valid for a module number out of
    // range, including -1 for no module.
    static const std::string none;
    if (moduleNo < 0 || static_cast<size_t>(moduleNo) >= modules.size())
        return none;
    return modules[moduleNo];
}

int ProgramRep::CurrentAddress(const SegmentLoc& where) const {
    const int address = ItemAddress(where);
    // Items at or after the cursor in its segment still hold last layout's offsets, so they are
    // shifted as the items before them were. Example: cursor at index 5 with shift 2, and a label
    // at index 7 stored at 100, reads as 102. A label at index 3 already has its new offset and
    // reads as stored. Outside a pass the cursor's segment is null and nothing shifts.
    if (where.pSeg == cursor.segment && where.index >= cursor.index)
        return WrapAdd(address, cursor.shift);
    return address;
}

int SegmentStart(const CSegment* segment) {
    const CPackedSegList* list = segment->pPackedSegList;
    if (!list)
        return segment->Offset < 0 ? 0 : segment->Offset;
    // A packed segment starts after the sizes of the segments before it. Sizes of 0 or less, such
    // as -1 before the first pass, add nothing. Example: start 0x100, A of size 0x20, B of size
    // -1: C starts at 0x120.
    int address = list->start;
    for (const CSegment* s : list->segments) {
        if (s == segment)
            return address;
        if (s->size > 0)
            address = WrapAdd(address, s->size);
    }
    // Reached only when the segment is not in the list it points to.
    throw EAsm("i != pPackedSegList->GetSegCount()");
}

int ItemAddress(const SegmentLoc& where) {
    return WrapAdd(SegmentStart(where.pSeg), where.pSeg->Insts[static_cast<size_t>(where.index)].offset);
}

// Only VEK, DC and DCSTRING items count as initialised; DS reservations and other items do not.
bool HasInitialisedItems(const CSegment* segment) {
    for (const Item& item : segment->Insts) {
        const int type = item.Type();
        if (type == INST_TYPE_VEK || type == INST_TYPE_DC || type == INST_TYPE_DCSTRING)
            return true;
    }
    return false;
}

bool CheckSegmentPlacement(const ProgramRep& rep) {
    bool placed = true;
    for (const auto& segment : rep.segments) {
        // Empty segments need no address. Every unplaced one is reported rather than only the
        // first.
        if (segment->Insts.empty() || segment->pPackedSegList || segment->Offset >= 0)
            continue;
        rep.diag.text("Segment " + segment->Name + " has no start address (no ORG and no .PACK); it is placed at 0.\n");
        placed = false;
    }
    return placed;
}

// ---------------------------------------------------------------- evaluation

namespace {

// A token of an expression after equate substitution.  Numbers made from "$"
// have no source token.

// Deeper nesting than this (brackets or unary operators) is refused before it
// can exhaust the stack.
constexpr int kMaximumNesting = 1000;

// Beyond this many tokens an expression cannot be the work of equates that
// merely refer to one another; it is refused rather than grown further.
constexpr size_t kMaximumExpandedTokens = 100000;

// Arithmetic is done in uint32_t so overflow wraps instead of being undefined for int. Example:
// wrapAdd(INT32_MAX, 1) gives INT32_MIN.
int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// wrapNeg(INT32_MIN) gives INT32_MIN.
int32_t wrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// Matches by code both operator tokens and expression-word tokens.
bool isOp(const EvalToken& t, int code) {
    return (t.type == TOKEN_OPERATOR || t.type == TOKEN_EXPRESSION) && t.code == code;
}

// Evaluates one expression. Run flattens equates into toks_ with Substitute, turns leading signs
// into unary operators with MarkUnary, then parses from pos_ with EvaluateBinary and
// EvaluatePrimary.
class Evaluator {
public:
    Evaluator(const ProgramRep& rep, const SegmentLoc& where, const SourceLoc& loc)
        : rep_(rep), where_(where), loc_(loc), toks_(rep.EvaluationTokens()) {
        toks_.clear();
    }

    template <class T>
    bool Run(std::span<const T> expr, int32_t& result) {
        // A lone number or label, the commonest operand, needs no machinery.
        if (expr.size() == 1) {
            const T& tok = expr[0];
            if (tok.Type == TOKEN_DWORD_LITERAL) {
                result = tok.D;
                return true;
            }
            // A D above 0 is the symbol code the parser stored; otherwise the name is looked up
            // later, in Substitute.
            if (tok.Type == TOKEN_IDENTIFIER && tok.D > 0) {
                const CSourceSymbolData* data = rep_.symbols.GetData(tok.D);
                if (data && data->GetType() == SYM_LABEL && static_cast<const CLabelSymbolData*>(data)->where.pSeg) {
                    result = rep_.CurrentAddress(static_cast<const CLabelSymbolData*>(data)->where);
                    return true;
                }
            }
        }
        if (expr.empty()) {
            Error("Syntax error (perhaps empty expression)");
            return false;
        }
        if (!Substitute(expr) || !MarkUnary())
            return false;
        // pos_ must be 0 here, since Substitute and MarkUnary do not move it.
        pos_ = 0;
        return EvaluateBinary(0, result);
    }

private:
    // Every message is prefixed with the source location given to the evaluator.
    void Error(const std::string& text) { rep_.diag.text(loc_.Text() + text + "\n"); }

    static std::string Text(const EvalToken& t) {
        // A token made here, the "$" literal, has no text and shows its decimal value.
        return t.text ? std::string(t.text, t.textLength) : std::to_string(t.value);
    }

    std::string_view TextOf(const Token& t) const { return t.S; }
    std::string_view TextOf(const StoredToken& t) const { return rep_.itemTokens.Text(t); }

    template <class T>
    bool Substitute(std::span<const T> expr) {
        for (const T& tok : expr) {
            const std::string_view text = TextOf(tok);
            // The length limit applies only inside an equate, so an expression as written is never
            // refused for its length. The test runs before each push, so toks_ may pass the limit
            // by a few tokens.
            if (!active_.empty() && toks_.size() > kMaximumExpandedTokens) {
                Error("Expression too long after equate substitution.");
                return false;
            }
            if (tok.Type != TOKEN_IDENTIFIER) {
                // text points into the source token or into the item token pool, and is read only
                // while this evaluation runs.
                toks_.push_back({static_cast<int>(tok.Type), tok.D, tok.D, text.data(), text.size(), nullptr});
                continue;
            }
            // The parser stored each name's symbol code in the token.
            const int code = tok.D > 0 ? tok.D : rep_.symbols.Lookup(text);
            const CSourceSymbolData* data = code >= 0 ? rep_.symbols.GetData(code) : nullptr;
            if (!data) {
                Error("Unknown identifier \"" + std::string(text) + "\".");
                return false;
            }
            const int type = data->GetType();
            if (IsEquateType(type)) {
                // active_ is the stack of equates being expanded. Example: with A EQU B+1 and B
                // EQU A, expanding A then B meets A again here.
                if (std::find(active_.begin(), active_.end(), code) != active_.end()) {
                    Error("Equate \"" + data->Name + "\" is defined in terms of itself.");
                    return false;
                }
                if (active_.size() >= static_cast<size_t>(kMaximumNesting)) {
                    Error("Equates nested too deeply at \"" + data->Name + "\".");
                    return false;
                }
                active_.push_back(code);
                // The equate's tokens are spliced in flat, with no brackets added. Example: with X
                // EQU 1+2, the expression X*3 becomes 1+2*3 and gives 7.
                const bool ok = Substitute(
                    std::span<const Token>(static_cast<const CExpressionSymbolData*>(data)->expr));
                active_.pop_back();
                if (!ok)
                    return false;
            } else if (type == SYM_LABEL) {
                // A label is kept as a name with its symbol. Its address is read in
                // EvaluatePrimary, which also reports a label that has no segment.
                toks_.push_back({TOKEN_IDENTIFIER, code, 0, text.data(), text.size(), data});
            } else if (text == "$") {
                // EvaluateEquates passes an empty SegmentLoc, so "$" has no item to stand for
                // there.
                if (!where_.pSeg) {
                    Error("Invalid use of location counter ($) in EQU/CEQU/DEQU. ");
                    return false;
                }
                // "$" becomes the current item's address as the running pass sees it.
                toks_.push_back({TOKEN_DWORD_LITERAL, 0, rep_.CurrentAddress(where_), nullptr, 0, nullptr});
            } else {
                Error("Identifier not a label or equate \"" + std::string(text) + "\".");
                return false;
            }
        }
        return true;
    }

    bool MarkUnary() {
        // A sign where an operand is expected is unary. Example: in "-3 - 1" the first '-' is
        // unary; after the 3 no operand is expected, so the second '-' stays binary.
        bool operandExpected = true;
        for (EvalToken& t : toks_) {
            if (t.type == TOKEN_OPERATOR || t.type == TOKEN_EXPRESSION) {
                switch (t.code) {
                case OP_RPAREN:
                case OP_RBRACE:
                case OP_GREATER: operandExpected = false; break;
                case OP_BANG:
                case OP_AMPERSAND:
                case OP_COMMA:
                case OP_HASH:
                case OP_AT:
                case OP_EQUALS:
                case OP_COLON: Error("bad operator " + Text(t)); return false;
                case OP_PLUS:
                case OP_MINUS:
                    // Only operator-type tokens are rewritten; a TOKEN_EXPRESSION token with the
                    // same code is left as it is.
                    if (operandExpected && t.type == TOKEN_OPERATOR)
                        t.code = t.code == OP_PLUS ? OP_UNARY_PLUS : OP_UNARY_MINUS;
                    operandExpected = true;
                    break;
                default: operandExpected = true; break;
                }
            } else if (t.type == TOKEN_IDENTIFIER || t.type == TOKEN_DWORD_LITERAL) {
                operandExpected = false;
            } else {
                Error("bad token " + Text(t));
                return false;
            }
        }
        return true;
    }

    // The binding strength of a token; false (with a message) for a token that
    // has none.
    bool OperatorPrecedence(const EvalToken& t, int& p) {
        if (t.type == TOKEN_IDENTIFIER || t.type == TOKEN_DWORD_LITERAL) {
            p = 11;
            return true;
        }
        if (t.type != TOKEN_OPERATOR && t.type != TOKEN_EXPRESSION) {
            Error("bad token " + Text(t));
            return false;
        }
        switch (t.code) {
        case OP_LPAREN:
        case OP_LBRACE:
        case OP_LESS:
        case EXPR_LENGTH: p = 10; return true;
        case EXPR_INDEX: p = 9; return true;
        case EXPR_FEXP:
        case EXPR_FMAN:
        case EXPR_E:
        case EXPR_FREXP:
        case EXPR_FRMAN:
        case EXPR_LDEXP:
        case EXPR_HWRD:
        case EXPR_LWRD: p = 8; return true;
        case OP_STAR:
        case OP_SLASH:
        case EXPR_MOD:
        case EXPR_SHL:
        case EXPR_SHR: p = 6; return true;
        case OP_PLUS:
        case OP_MINUS:
        case EXPR_ABS: p = 5; return true;
        case EXPR_LT:
        case EXPR_GT:
        case EXPR_LE:
        case EXPR_GE:
        case EXPR_EQ:
        case EXPR_NE: p = 4; return true;
        case EXPR_FRBIT:
        case EXPR_INT:
        case EXPR_NOT:
        case EXPR_LOGIC:
        case EXPR_PASC: p = 3; return true;
        case EXPR_AND: p = 2; return true;
        case EXPR_OR:
        case EXPR_XOR: p = 1; return true;
        case OP_RPAREN:
        case OP_RBRACE:
        case OP_GREATER: p = 0; return true;
        case OP_COMMA: p = -1; return true;
        default: Error("bad operator " + Text(t)); return false;
        }
    }

    bool Combine(const EvalToken& op, int32_t a, int32_t b, int32_t& out) {
        switch (op.code) {
        case OP_PLUS: out = wrapAdd(a, b); return true;
        case OP_MINUS: out = wrapSub(a, b); return true;
        case OP_STAR: out = wrapMul(a, b); return true;
        case OP_SLASH:
        case EXPR_MOD:
            if (b == 0) {
                Error(op.code == OP_SLASH ? "Division by zero" : "Remainder of division by zero");
                return false;
            }
            // INT32_MIN / -1 overflows int32_t. The quotient is taken as the negation, which wraps
            // to INT32_MIN, and the remainder as 0.
            if (b == -1)  // the one quotient that does not fit
                out = op.code == OP_SLASH ? wrapNeg(a) : 0;
            else
                out = op.code == OP_SLASH ? a / b : a % b;
            return true;
        // The shift count is masked to 0..31, so SHL 33 acts as SHL 1.
        case EXPR_SHL: out = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)); return true;
        // A signed shift right keeps the sign: -8 SHR 1 gives -4.
        case EXPR_SHR: out = a >> (b & 31); return true;
        case EXPR_AND: out = a & b; return true;
        case EXPR_OR: out = a | b; return true;
        case EXPR_XOR: out = a ^ b; return true;
        // True comparisons give -1 (all bits set) and false ones give 0.
        case EXPR_LT: out = a < b ? -1 : 0; return true;
        case EXPR_GT: out = a > b ? -1 : 0; return true;
        case EXPR_LE: out = a <= b ? -1 : 0; return true;
        case EXPR_GE: out = a >= b ? -1 : 0; return true;
        case EXPR_EQ: out = a == b ? -1 : 0; return true;
        case EXPR_NE: out = a != b ? -1 : 0; return true;
        default: return false;
        }
    }

    static bool IsBinaryOperator(const EvalToken& t) {
        // Only the operator-type + - * / count as binary here; unary codes set by MarkUnary do
        // not.
        if (t.type == TOKEN_OPERATOR)
            return t.code == OP_PLUS || t.code == OP_MINUS || t.code == OP_STAR || t.code == OP_SLASH;
        if (t.type == TOKEN_EXPRESSION)
            switch (t.code) {
            case EXPR_MOD:
            case EXPR_SHL:
            case EXPR_SHR:
            case EXPR_AND:
            case EXPR_OR:
            case EXPR_XOR:
            case EXPR_LT:
            case EXPR_GT:
            case EXPR_LE:
            case EXPR_GE:
            case EXPR_EQ:
            case EXPR_NE: return true;
            default: return false;
            }
        return false;
    }

    // Counts one level of nesting for as long as it lives.
    struct Nesting {
        explicit Nesting(int& depth) : depth_(++depth) {}
        ~Nesting() { --depth_; }
        int& depth_;
    };

    // Precedence climbing. The right operand is read with `p` as its minimum, so an equal
    // precedence stops it, and operators associate to the left. Example: in 10-3-2 the right
    // operand of the first '-' is 3, giving 7 and then 5. In 1+2*3, '*' (6) binds inside the right
    // operand of '+' (5), giving 7.
    bool EvaluateBinary(int minimum, int32_t& result) {
        Nesting level(depth_);
        if (depth_ > kMaximumNesting) {
            Error("Expression nested too deeply.");
            return false;
        }
        if (!EvaluatePrimary(result))
            return false;
        while (pos_ < toks_.size()) {
            const EvalToken& t = toks_[pos_];
            int p;
            if (!OperatorPrecedence(t, p))
                return false;
            if (p <= minimum)
                break;
            if (IsBinaryOperator(t)) {
                ++pos_;
                int32_t right;
                if (!EvaluateBinary(p, right))
                    return false;
                if (!Combine(t, result, right, result))
                    return false;
            } else if (t.type == TOKEN_OPERATOR || t.type == TOKEN_EXPRESSION) {
                Error("bad operator " + Text(t));
                return false;
            } else {
                Error("bad token" + Text(t));
                return false;
            }
        }
        return true;
    }

    // A unary operator takes only the next primary, so it binds tighter than any binary operator:
    // -2*3 is (-2)*3.
    bool EvaluatePrimary(int32_t& result) {
        Nesting level(depth_);
        if (depth_ > kMaximumNesting) {
            Error("Expression nested too deeply.");
            return false;
        }
        if (pos_ >= toks_.size()) {
            Error("Syntax error (perhaps empty expression)");
            return false;
        }
        const EvalToken& t = toks_[pos_];
        if (t.type == TOKEN_IDENTIFIER) {
            ++pos_;
            const auto* label = t.symbol && t.symbol->GetType() == SYM_LABEL
                                    ? static_cast<const CLabelSymbolData*>(t.symbol)
                                    : nullptr;
            if (!label || !label->where.pSeg) {
                Error("Unknown identifier \"" + Text(t) + "\"");
                return false;
            }
            result = rep_.CurrentAddress(label->where);
            return true;
        }
        if (t.type == TOKEN_DWORD_LITERAL) {
            ++pos_;
            result = t.value;
            return true;
        }
        if (t.type != TOKEN_OPERATOR && t.type != TOKEN_EXPRESSION) {
            Error("bad token" + Text(t));
            return false;
        }
        switch (t.code) {
        case EXPR_ABS:
        case EXPR_NOT:
        case EXPR_LOGIC:
        case EXPR_HWRD:
        case EXPR_LWRD:
        case OP_UNARY_PLUS:
        case OP_UNARY_MINUS:
        case EXPR_LENGTH: {
            const int code = t.code;
            ++pos_;
            int32_t x;
            if (!EvaluatePrimary(x))
                return false;
            switch (code) {
            // ABS of INT32_MIN stays INT32_MIN.
            case EXPR_ABS: result = x < 0 ? wrapNeg(x) : x; break;
            case EXPR_NOT: result = ~x; break;
            case EXPR_LOGIC: result = x != 0 ? -1 : 0; break;
            // HWRD gives bits 16 to 31 as a value from 0 to 65535, and LWRD gives the low 16 bits.
            case EXPR_HWRD: result = (x >> 16) & 0xFFFF; break;
            case EXPR_LWRD: result = x & 0xFFFF; break;
            case OP_UNARY_MINUS: result = wrapNeg(x); break;
            // Unary plus and LENGTH pass the value through unchanged.
            default: result = x; break;
            }
            return true;
        }
        case OP_LPAREN:
            ++pos_;
            if (!EvaluateBinary(0, result))
                return false;
            // The inner EvaluateBinary stops at any closer, since closers have precedence 0. Only
            // an operator-type ')' matches here; a brace, a '>' or the end of the list is reported
            // as mismatched.
            if (pos_ < toks_.size() && isOp(toks_[pos_], OP_RPAREN) && toks_[pos_].type == TOKEN_OPERATOR) {
                ++pos_;
                return true;
            }
            Error("Mismatched brace");
            return false;
        // Operators that have a precedence but no evaluation are refused here.
        case EXPR_FRBIT:
        case EXPR_INT:
        case EXPR_AND:
        case EXPR_OR:
        case EXPR_XOR:
        case EXPR_PASC:
        case OP_RPAREN:
        case OP_RBRACE:
        case OP_GREATER:
        case OP_BANG:
        case OP_AMPERSAND: Error("Unsupported operator " + Text(t)); return false;
        default: Error("bad operator " + Text(t)); return false;
        }
    }

    const ProgramRep& rep_;
    SegmentLoc where_;
    // A reference: the evaluator lives only for one EvaluateExpression call, inside the caller's
    // location.
    const SourceLoc& loc_;
    std::vector<EvalToken>& toks_;
    std::vector<int> active_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// Stored item tokens from the pool; each call clears the shared scratch list through the new
// Evaluator.
bool EvaluateExpression(const ProgramRep& rep, TokenList expr, const SegmentLoc& where, int32_t& result,
                        const SourceLoc& messageLoc) {
    Evaluator evaluator(rep, where, messageLoc);
    return evaluator.Run(expr, result);
}

// The Token overload serves equate expressions, such as the CEQU and DEQU entries.
bool EvaluateExpression(const ProgramRep& rep, const Expression& expr, const SegmentLoc& where, int32_t& result,
                        const SourceLoc& messageLoc) {
    Evaluator evaluator(rep, where, messageLoc);
    return evaluator.Run(std::span<const Token>(expr), result);
}

int RunPass(ProgramRep& rep) {
    // The evaluation below leaves every offset as the layout step would set
    // it, unless a segment of a packed list changed size: the segments after
    // it then start elsewhere, and so branch sizes may differ.
    if (!rep.laidOut)
        for (const auto& segment : rep.segments) {
            // The layout step: offsets follow the item sizes, which may depend on the segment's
            // start address.
            int offset = 0;
            const int start = SegmentStart(segment.get());
            for (Item& item : segment->Insts) {
                item.offset = offset;
                offset = WrapAdd(offset, item.Size(start));
            }
        }
    bool failed = false;
    bool settled = true;
    bool packedSizeChanged = false;
    int changes = 0;
    for (const auto& segment : rep.segments) {
        int offset = 0;
        // The start of a segment moves only with the sizes of the segments
        // before it in its packed list, which are set already.
        const int start = SegmentStart(segment.get());
        ItemList& items = segment->Insts;
        size_t run = 0;
        for (size_t index = 0; index < items.size(); ++index) {
            Item& item = items[index];
            // shift is how far this item moved from its laid-out offset. Example: laid out at 40
            // and now at 42 gives a shift of 2, applied by CurrentAddress to this item and those
            // after it.
            rep.cursor = ProgramRep::PassCursor{segment.get(), static_cast<int>(index), offset - item.offset};
            if (item.HasExpression()) {
                const TokenList expr = rep.Expr(item);
                if (expr.empty()) {
                    // An empty expression leaves the value at -1, which CheckReservations treats
                    // as a missing count. It breaks settling only on a change and is not counted
                    // in changes.
                    if (item.value != -1)
                        settled = false;
                    item.value = -1;
                } else if (!item.constant) {
                    int32_t value;
                    if (!EvaluateExpression(rep, expr, SegmentLoc{segment.get(), static_cast<int>(index)}, value,
                                            rep.Location(item, items.RunOf(index, run)))) {
                        failed = true;
                    } else {
                        if (value != item.value)
                            ++changes;
                        item.value = value;
                        // "$" arrives as an identifier token, so an expression using it or any
                        // name is evaluated again every pass. An expression of literals only is
                        // evaluated once.
                        item.constant = std::none_of(expr.begin(), expr.end(),
                                                     [](const StoredToken& t) { return t.Type == TOKEN_IDENTIFIER; });
                    }
                }
            }
            if (item.offset != offset)
                settled = false;
            item.offset = offset;
            offset = WrapAdd(offset, item.Size(start));
        }
        // size starts at -1, so the first pass never counts as settled.
        if (segment->size != offset) {
            settled = false;
            if (segment->pPackedSegList)
                packedSizeChanged = true;
        }
        segment->size = offset;
    }
    // Cleared so that CurrentAddress applies no shift outside a pass.
    rep.cursor = ProgramRep::PassCursor{};
    rep.settled = settled && !failed && changes == 0;
    // A packed segment that changed size moves the starts of those after it, so the next pass must
    // lay out again.
    rep.laidOut = !packedSizeChanged;
    return failed ? -1 : changes;
}

bool EvaluateEquates(ProgramRep& rep) {
    bool ok = true;
    // cequ is done before dequ, each in name order. After a failure the loop goes on, so every bad
    // entry is reported; a failed entry keeps its old value.
    for (auto* map : {&rep.cequ, &rep.dequ}) {
        for (auto& [name, entry] : *map) {
            int32_t value;
            if (EvaluateExpression(rep, entry.expr, SegmentLoc{}, value, entry.loc))
                entry.value = value;
            else
                ok = false;
        }
    }
    return ok;
}

bool CheckReservations(const ProgramRep& rep) {
    bool ok = true;
    for (const auto& segment : rep.segments) {
        if (segment->reservations == 0)
            continue;
        for (size_t index = 0; index < segment->Insts.size(); ++index) {
            const Item& item = segment->Insts[index];
            if (item.Type() != INST_TYPE_DS)
                continue;
            // -1 here is also the value RunPass sets for an empty expression.
            const int32_t count = item.value;
            if (count < 0) {
                rep.diag.text(rep.Location(*segment, index).Text() + "DS needs a word count of 0 or more.\n");
                ok = false;
            } else if (count > kMaximumReservation) {
                rep.diag.text(rep.Location(*segment, index).Text() + "DS word count too large.\n");
                ok = false;
            }
        }
    }
    return ok;
}

std::vector<const CSegment*> SegmentsByAddress(const ProgramRep& rep, bool (*wanted)(const CSegment*)) {
    std::vector<const CSegment*> chosen;
    for (const auto& segment : rep.segments)
        if (wanted(segment.get()))
            chosen.push_back(segment.get());
    // Stable, so segments with equal start addresses keep the order of rep.segments.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const CSegment* a, const CSegment* b) { return SegmentStart(a) < SegmentStart(b); });
    return chosen;
}

bool IsCodeWithItems(const CSegment* segment) { return segment->baseSeg == SEG_CODE && !segment->Insts.empty(); }

void ReportOperandWarnings(const ProgramRep& rep) {
    for (const CSegment* segment : SegmentsByAddress(rep, IsCodeWithItems)) {
        const int start = SegmentStart(segment);
        size_t run = 0;
        for (size_t index = 0; index < segment->Insts.size(); ++index) {
            const Item& item = segment->Insts[index];
            // Items that take no words are skipped.
            if (item.Size(start) <= 0)
                continue;
            // `run` is kept across the items of one segment and starts at 0 for each segment.
            const std::string warning = item.OperandWarning(rep.Location(item, segment->Insts.RunOf(index, run)));
            if (!warning.empty())
                rep.diag.text(warning);
        }
    }
}

}  // namespace vek
