/*
 * Turns Vek assembly source into the program's segments, items and symbols held by the Assembly.
 * ParseFile reads the lexer's tokens and hands each statement to the directive, instruction or
 * identifier handler, which appends Items to the current segment through prep->AddItem. Operand
 * names are qualified with the current module and linked to symbol-table entries, and the
 * expressions of redefinable equates are copied in where the names are used. INCLUDE parses the
 * named file with a nested Parser that shares the Assembly and keyword tables, under limits on
 * depth and on the total number of files. CurrentSeg and moduleNo are set by directives and read
 * by every later statement, so statement order decides where items land and how names qualify.
 */
#include "parse.h"

#include <cassert>
#include <cstring>
#include <fstream>
#include <sstream>

#include "context.h"

namespace vek {

namespace {

// INCLUDE deeper than this is a file that includes itself, directly or not.
constexpr int kMaximumIncludeDepth = 64;

// Files that each include the next one twice multiply without end while
// staying shallow; a run opens at most this many included files.
constexpr size_t kMaximumIncludedFiles = 10000;

// Redefinable equates are copied into every expression that uses them, so a
// chain such as x = x+x doubles with every line.  A whole program for a 16-bit
// address space copies far fewer tokens than this; beyond it copies are
// refused rather than grown until memory runs out.
constexpr size_t kMaximumSplicedTokens = 1000000;

bool isOperator(const Token& tok, int code) { return tok.Type == TOKEN_OPERATOR && tok.D == code; }
bool isRegister(const Token& tok, int code) { return tok.Type == TOKEN_REGISTER && tok.D == code; }
// TOKEN_ERROR counts as a line end, so operand and expression loops stop at a bad byte instead of
// swallowing it.
bool atLineEnd(const Token& tok) { return tok.Type == TOKEN_EOL || tok.Type == TOKEN_EOF || tok.Type == TOKEN_ERROR; }

// Maps a register code to its bit in the allowedRegisters mask of ParseOperands; Y and SP share
// 0x10, and any other code gives 0, which no mask accepts. For example, mask 0x17 accepts AL, AH,
// X and Y/SP but rejects XH, UX, UY and FLAGS.
int registerBit(int reg) {
    switch (reg) {
    case REG_AL: return 0x01;
    case REG_AH: return 0x02;
    case REG_X: return 0x04;
    case REG_XH: return 0x08;
    case REG_Y:
    case REG_SP: return 0x10;
    case REG_UX: return 0x20;
    case REG_UY: return 0x40;
    case REG_FLAGS: return 0x80;
    default: return 0;
    }
}

bool sameTextIgnoringCase(const std::string& a, const std::string& b) { return ToUpper(a) == ToUpper(b); }

// Only tests whether the file opens; an empty name fails, and a name holding backslashes is
// retried with forward slashes. The caller still uses the name as it was given.
bool sourceOpens(const std::string& name) {
    if (name.empty())
        return false;
    if (std::ifstream(name, std::ios::binary).good())
        return true;
    if (name.find('\\') == std::string::npos)
        return false;
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    return std::ifstream(slashed, std::ios::binary).good();
}

// Links one identifier of an operand to its symbol and appends it to `out`,
// or, for a redefinable equate, the equate's expression as it stands here.
void linkName(Parser& parser, Token tok, Expression& out) {
    // The symbol is created on first use with plain source data, so a forward reference has an
    // entry; a later definition replaces it and copies the referenced flag.
    tok.S = parser.QualifyName(tok.S);
    CSymTab& symbols = parser.prep->symbols;
    const int code = symbols.AddSymbol(tok.S);
    if (!symbols.GetData(code))
        symbols.SetData(code, std::make_unique<CSourceSymbolData>(tok.S));
    CSourceSymbolData* data = symbols.GetData(code);
    data->referenced = true;
    tok.D = code;
    if (data->GetType() == SYM_REDEF) {
        const Expression& value = static_cast<CRedefSymbolData*>(data)->expr;
        // An equate whose expression starts with its own name has no value
        // here; the name stays, and evaluation reports it.
        const bool selfStart = !value.empty() && value[0].Type == TOKEN_IDENTIFIER && value[0].S == tok.S;
        if (!value.empty() && !selfStart) {
            size_t& spliced = parser.prep->splicedTokens;
            // Written as a subtraction so the sum cannot overflow; spliced only grows when this
            // test passes, so it never exceeds the limit. For example, spliced 999,990 and a
            // 20-token value: 20 > 10, so the copy is refused.
            if (value.size() <= kMaximumSplicedTokens - spliced) {
                spliced += value.size();
                out.insert(out.end(), value.begin(), value.end());
                return;
            }
            // The name stays; the error flag records that its value is not
            // the one at this point of the source.
            parser.Report(parser.lex.LocationText() + "Expression too long after equate substitution.\n");
            parser.assembly().diagnostics.errorFlag = true;
        }
    }
    out.push_back(std::move(tok));
}

}  // namespace

// Fills the four keyword tables once; every Parser's lexer is given pointers to them.
KeywordTables::KeywordTables() {
    directives.AddDirectives();
    instructions.AddInstructions();
    expressionWords.AddExpressionWords();
    registers.AddRegisters();
}

// ---------------------------------------------------------------- operands

bool ParseOperands(Parser& parser, Expression* pExpr, int* pMode, int allowedModes, int* pReg, int allowedRegisters) {
    // Collects every token up to the line end, then takes an optional leading register and comma,
    // then sorts the rest into an addressing mode by its shape. Null output pointers that the
    // masks require throw EAsm. On any failure the function reports and returns false, and pExpr
    // may stay empty.
    if (!pExpr)
        throw EAsm("pExpr != NULL");
    if (allowedModes && !pMode)
        throw EAsm("pMode");
    if (allowedRegisters && !pReg)
        throw EAsm("pReg != NULL");
    CSymLexStream& lex = parser.lex;
    pExpr->clear();

    // The tokens of every operand pass through here; one buffer serves them
    // all rather than one allocation per instruction.
    Expression& t = parser.operandScratch;
    t.clear();
    // Identifiers are qualified and linked as they are read, so an equate's tokens take part in
    // the shape tests below.
    while (!atLineEnd(lex.CurrentTok)) {
        // The current token is replaced by the next one, so it is moved out.
        if (lex.CurrentTok.Type == TOKEN_IDENTIFIER)
            linkName(parser, std::move(lex.CurrentTok), t);
        else
            t.push_back(std::move(lex.CurrentTok));
        lex.NextToken();
    }
    if (t.empty()) {
        parser.Report(lex.LocationText() + "Expected operands.\n");
        return false;
    }

    size_t first = 0;
    if (allowedRegisters) {
        if (t[0].Type != TOKEN_REGISTER) {
            parser.Report(lex.LocationText() + "Register expected\n");
            return false;
        }
        if (!(registerBit(t[0].D) & allowedRegisters)) {
            parser.Report(lex.LocationText() + "Unacceptable Register\n");
            return false;
        }
        *pReg = t[0].D == REG_SP ? REG_Y : t[0].D;
        if (t.size() < 2 || !isOperator(t[1], OP_COMMA)) {
            parser.Report(lex.LocationText() + "Comma expected\n");
            return false;
        }
        first = 2;
    }
    auto begin = t.begin() + static_cast<std::ptrdiff_t>(first);
    const size_t n = t.size() - first;
    // With no modes allowed, everything after the register is the expression and pMode is left
    // untouched.
    if (!allowedModes) {
        pExpr->assign(std::make_move_iterator(begin), std::make_move_iterator(t.end()));
        return true;
    }

    auto op = [&](size_t i) -> const Token& { return t[first + i]; };
    int needed, mode;
    size_t from, to;  // the expression is op(from) .. op(to - 1)
    // The tests run in this order and the first match wins. "#5" is immediate with expression 5.
    // "@(tab,X)" has six tokens (@ ( tab , X )), so from=2 and to=3 give expression "tab". "tab,X"
    // is the trailing-X form. "@addr" is direct. Anything else is plain and is coded as immediate.
    if (n >= 2 && isOperator(op(0), OP_HASH)) {
        needed = ALLOW_IMMEDIATE, mode = mode_immediate, from = 1, to = n;
    } else if (n >= 6 && isOperator(op(0), OP_AT) && isOperator(op(1), OP_LPAREN) && isOperator(op(n - 3), OP_COMMA) &&
               isOperator(op(n - 1), OP_RPAREN)) {
        if (isRegister(op(n - 2), REG_X))
            mode = mode_index_x;
        else if (isRegister(op(n - 2), REG_Y))
            mode = mode_index_y;
        else {
            parser.Report(lex.LocationText() + "Unacceptable addressing mode.\n");
            return false;
        }
        needed = ALLOW_INDEXED, from = 2, to = n - 3;
    } else if (n >= 3 && isOperator(op(n - 2), OP_COMMA) && isRegister(op(n - 1), REG_X)) {
        needed = ALLOW_TRAILING_X, mode = mode_index_x, from = 0, to = n - 2;
    } else if (n >= 2 && isOperator(op(0), OP_AT)) {
        needed = ALLOW_DIRECT, mode = mode_direct, from = 1, to = n;
    } else {
        needed = ALLOW_PLAIN, mode = mode_immediate, from = 0, to = n;
    }
    // Each shape has one ALLOW_ bit, and a shape the instruction does not list in allowedModes is
    // refused.
    if (!(needed & allowedModes)) {
        parser.Report(lex.LocationText() + "Unacceptable addressing mode.\n");
        return false;
    }
    *pMode = mode;
    pExpr->assign(std::make_move_iterator(begin + static_cast<std::ptrdiff_t>(from)),
                  std::make_move_iterator(begin + static_cast<std::ptrdiff_t>(to)));
    return true;
}

// pExpr must be empty on entry. Tokens are taken up to a comma or the line end, and a comma is
// left as the current token. Names are not linked here, and a fractional literal ends the whole
// run by throwing FatalStop.
void CollectExpression(Parser& parser, Expression* pExpr) {
    if (!pExpr->empty())
        throw EAsm("pExpr->size() == 0");
    CSymLexStream& lex = parser.lex;
    while (!atLineEnd(lex.CurrentTok) && !isOperator(lex.CurrentTok, OP_COMMA)) {
        if (lex.CurrentTok.Type == TOKEN_FRACTION_LITERAL) {
            parser.Report("TERMINATING - Fractional literal found.\n");
            throw FatalStop{1};
        }
        pExpr->push_back(std::move(lex.CurrentTok));
        lex.NextToken();
    }
}

// Skips work when no identifier is present. Otherwise the expression is rebuilt in a new vector,
// because linkName may append many tokens for one identifier when it splices an equate.
void ResolveExpressionNames(Parser& parser, Expression* pExpr) {
    bool hasNames = false;
    for (const Token& tok : *pExpr)
        hasNames = hasNames || tok.Type == TOKEN_IDENTIFIER;
    if (!hasNames)
        return;
    Expression resolved;
    resolved.reserve(pExpr->size());
    for (Token& tok : *pExpr) {
        if (tok.Type == TOKEN_IDENTIFIER)
            linkName(parser, std::move(tok), resolved);
        else
            resolved.push_back(std::move(tok));
    }
    *pExpr = std::move(resolved);
}

// ---------------------------------------------------------------- Parser

Parser::Parser(const std::string& fileName, Assembly& assembly, KeywordTables& tables, int module, int includeDepth)
    : lex(fileName, assembly.program.sources, assembly.diagnostics),
      prep(&assembly.program),
      moduleNo(module),
      assembly_(assembly),
      tables_(tables),
      includeDepth_(includeDepth) {
    // The lexer classifies words against the shared symbol table and the four keyword tables.
    lex.SetTables(&prep->symbols, &tables.directives, &tables.instructions, &tables.expressionWords, &tables.registers);
}

// Names starting with '^' or '$' pass unchanged. Outside a module the result is empty, which
// callers report. Otherwise the buffer is pre-filled with dots: module "io" and name "put" give 7
// characters, '^' at 0, "io" at 1–2, the dot at 3 left in place, and "put" at 4–6, giving
// "^io.put".
std::string Parser::QualifyName(const std::string& name) const {
    if (!name.empty() && (name[0] == '^' || name[0] == '$'))
        return name;
    if (moduleNo < 0)
        return {};
    const std::string& module = prep->ModuleName(moduleNo);
    // Every name an operand uses comes through here: formed in one go.
    std::string qualified(module.size() + name.size() + 2, '.');
    qualified[0] = '^';
    std::memcpy(qualified.data() + 1, module.data(), module.size());
    std::memcpy(qualified.data() + module.size() + 2, name.data(), name.size());
    return qualified;
}

// Stores only the line number on the item and returns the full location for AddItem.
SourceLoc Parser::Locate(Item& item) {
    const SourceLoc here = lex.Location();
    item.line = here.LineNo;
    return here;
}

// Every handler must move the lexer past at least one token, or this loop would see the same token
// again. Tokens that cannot begin a statement are reported and skipped by Recover.
void Parser::ParseFile() {
    if (!lex.IsOpen())
        throw EAsm("lex");
    lex.NextToken();
    while (lex.CurrentTok.Type != TOKEN_EOF) {
        const Token& tok = lex.CurrentTok;
        switch (tok.Type) {
        case TOKEN_EOL: lex.NextToken(); break;
        case TOKEN_DIRECTIVE: ParseDirective(); break;
        case TOKEN_INSTRUCTION: ParseInstruction(); break;
        case TOKEN_IDENTIFIER: ParseIdentifierStatement(); break;
        case TOKEN_EXPRESSION:
        case TOKEN_REGISTER:
            Report(lex.LocationText() + "Unexpected keyword: " + tok.S + "\n");
            lex.Recover();
            break;
        case TOKEN_STRING_LITERAL:
        case TOKEN_PSTRING_LITERAL:
            Report(lex.LocationText() + "Unexpected string literal " + tok.S + "\n");
            lex.Recover();
            break;
        case TOKEN_DWORD_LITERAL:
            Report(lex.LocationText() + "Unexpected long literal " + std::to_string(tok.D) + "\n");
            lex.Recover();
            break;
        case TOKEN_FRACTION_LITERAL: {
            std::ostringstream value;
            value << tok.F;
            Report(lex.LocationText() + "Unexpected fixed point literal " + value.str() + "\n");
            lex.Recover();
            break;
        }
        case TOKEN_PUNCT:
        case TOKEN_OPERATOR:
            Report(lex.LocationText() + "Unexpected punctuation \"" + tok.S + "\"\n");
            lex.Recover();
            break;
        default:
            Report(lex.LocationText() + "Internal Error caused by symbol " + tok.S + "\n");
            lex.Recover();
            // Skipping stops at a bad byte; the lexer has passed over it, so
            // the next token is a new one.
            if (lex.CurrentTok.Type == TOKEN_ERROR)
                lex.NextToken();
            break;
        }
    }
}

// The token after the name selects the statement: '=' is a redefinable equate, EQU, CEQU or DEQU
// is a fixed equate, and ':' or a following DS/DC is a label.
void Parser::ParseIdentifierStatement() {
    const std::string q = QualifyName(lex.CurrentTok.S);
    if (q.empty()) {
        Report(lex.LocationText() + "Non-global symbol outside module: " + lex.CurrentTok.S + "\n");
        lex.Recover();
        return;
    }
    lex.NextToken();
    CSymTab& symbols = prep->symbols;
    const Token& tok = lex.CurrentTok;
    // Past the end of the statement, but never past a bad byte, which the
    // statement loop reports.
    auto finishStatement = [&] {
        if (lex.CurrentTok.Type != TOKEN_ERROR)
            lex.NextToken();
    };

    // No redefinition check is made: each '=' replaces the data, and later uses splice the newest
    // expression. The old value is resolved before SetData, so "x = 1" then "x = x+1" stores "1 +
    // 1".
    if (isOperator(tok, OP_EQUALS)) {
        lex.NextToken();
        auto redef = std::make_unique<CRedefSymbolData>(q);
        redef->loc = lex.Location();
        CollectExpression(*this, &redef->expr);
        ResolveExpressionNames(*this, &redef->expr);
        symbols.SetData(symbols.AddSymbol(q), std::move(redef));
        finishStatement();
        return;
    }

    // A fixed equate may only take the place of a reference-only entry created by an earlier use,
    // and it keeps that entry's referenced flag.
    if (tok.Type == TOKEN_DIRECTIVE && (tok.D == DIR_EQU || tok.D == DIR_CEQU || tok.D == DIR_DEQU)) {
        const int which = tok.D;
        lex.NextToken();
        const int code = symbols.AddSymbol(q);
        CSourceSymbolData* old = symbols.GetData(code);
        if (old && old->GetType() != SYM_REFERENCE) {
            Report(lex.LocationText() + "Equate \"" + q + "\" redefined.\n");
            lex.Recover();
            return;
        }
        auto equ = std::make_unique<CEquStringSymbolData>(q);
        if (old)
            equ->referenced = old->referenced;
        equ->loc = lex.Location();
        CEquStringSymbolData* equate = equ.get();
        // The data is stored before the expression is collected, so the equate's own name inside
        // its expression links to this equate.
        symbols.SetData(code, std::move(equ));
        CollectExpression(*this, &equate->expr);
        ResolveExpressionNames(*this, &equate->expr);
        // CEQU and DEQU equates are also recorded, with a copy of their expression, in separate
        // maps keyed by the qualified name.
        if (which == DIR_CEQU)
            prep->cequ[q] = EquateEntry{equate->loc, equate->expr, 0};
        else if (which == DIR_DEQU)
            prep->dequ[q] = EquateEntry{equate->loc, equate->expr, 0};
        finishStatement();
        return;
    }

    const bool colon = isOperator(tok, OP_COLON);
    // A colon label is accepted in any segment. A bare name before DS/DC is accepted only in DATA,
    // CONST or VAR, and its DS/DC token stays current for the statement loop to parse.
    if (colon || (tok.Type == TOKEN_INSTRUCTION && (tok.D == INST_DS || tok.D == INST_DC))) {
        const bool dataSegment = CurrentSeg && (CurrentSeg->baseSeg == SEG_DATA || CurrentSeg->baseSeg == SEG_CONST ||
                                                CurrentSeg->baseSeg == SEG_VAR);
        if (!CurrentSeg || (!colon && !dataSegment)) {
            Report(lex.LocationText() + "Segment label found outside a valid segment.\n");
            lex.Recover();
            return;
        }
        const int code = symbols.AddSymbol(q);
        CSourceSymbolData* old = symbols.GetData(code);
        // An entry that already has a source file is a definition, so the name is reported as
        // redefined.
        if (old && old->loc.File) {
            Report(lex.LocationText() + "Label \"" + q + "\" redefined.\n");
            lex.Recover();
            return;
        }
        auto label = std::make_unique<CLabelSymbolData>(q);
        if (old)
            label->referenced = old->referenced;
        CLabelSymbolData* defined = label.get();
        symbols.SetData(code, std::move(label));

        // The label is placed as a marker item that holds the symbol code, so the label's position
        // is the item's place in the segment.
        Item marker;
        marker.SetKind(ItemKind::Label);
        marker.operand.stored.handle = static_cast<uint32_t>(code);
        const SourceLoc here = Locate(marker);
        defined->where = prep->AddItem(CurrentSeg, marker, here, moduleNo);
        defined->loc = here;

        // An earlier IMPORT of this name is checked against the segment kind, but CODE labels are
        // exempt from the const check.
        auto declared = prep->declarations.find(q);
        if (declared != prep->declarations.end()) {
            const bool isConst = CurrentSeg->baseSeg == SEG_CONST;
            if (isConst != declared->second.isConst && CurrentSeg->baseSeg != SEG_CODE)
                Report("Warning: Definition of symbol " + q + " is " + ConstText(isConst) +
                       ", but declaration in module " + prep->ModuleName(declared->second.moduleNo) + " is " +
                       ConstText(declared->second.isConst) + ".\n");
        }
        // Only the colon is consumed, so "start: NOP" still assembles the NOP from the same line.
        if (colon)
            lex.NextToken();
        return;
    }

    // What follows is parsed as the next statement, so "start NOP" still
    // assembles the NOP.
    Report(lex.LocationText() + "Unexpected symbol : \"" + q + "\"\n");
}

void Parser::ParseInstruction() {
    const int c = lex.CurrentTok.D;
    lex.NextToken();
    if (!CurrentSeg) {
        Report(lex.LocationText() + "Inst / data definition found outside segment.\n");
        lex.Recover();
        return;
    }
    if (CurrentSeg->baseSeg != SEG_CODE && c != INST_DS && c != INST_DC) {
        Report(lex.LocationText() + "Inst found outside CODE segment.\n");
        lex.Recover();
        return;
    }

    Item item;
    item.code = static_cast<uint32_t>(c) & 127;
    const SourceLoc here = Locate(item);
    // A DC of a Pascal string stores the text once in prep->texts and records its index and length
    // in the item.
    if (c == INST_DC && lex.CurrentTok.Type == TOKEN_PSTRING_LITERAL) {
        item.SetKind(ItemKind::Text);
        item.operand.stored = Item::Stored{static_cast<uint32_t>(prep->texts.size()),
                                           static_cast<uint32_t>(lex.CurrentTok.S.size())};
        prep->texts.push_back(std::move(lex.CurrentTok.S));
        prep->AddItem(CurrentSeg, item, here, moduleNo);
        lex.NextToken();
        return;
    }
    operand_.clear();
    // DS and DC take one expression; CollectExpression stops at a comma and leaves it unconsumed.
    if (c == INST_DC || c == INST_DS) {
        item.SetKind(c == INST_DC ? ItemKind::Constant : ItemKind::Reservation);
        CollectExpression(*this, &operand_);
        ResolveExpressionNames(*this, &operand_);
        prep->SetExpression(item, operand_);
        prep->AddItem(CurrentSeg, item, here, moduleNo);
        return;
    }

    bool parsed = true;
    // Plain instructions keep these defaults. Register mask 0xFF accepts every register bit, and
    // 0x17 accepts AL, AH, X and Y/SP.
    int mode = mode_immediate, reg = REG_AL;
    if (IsLoadStoreInstruction(c)) {
        item.SetKind(ItemKind::LoadStore);
        parsed = ParseOperands(*this, &operand_, &mode, 0x0F, &reg, 0xFF);
    } else if (IsRegisterInstruction(c)) {
        item.SetKind(ItemKind::Register);
        parsed = ParseOperands(*this, &operand_, &mode, 0x0F, &reg, 0x17);
    } else if (IsOperandInstruction(c) || IsBranchInstruction(c)) {
        item.SetKind(ItemKind::Operand);
        parsed = ParseOperands(*this, &operand_, &mode, IsBranchInstruction(c) ? 0x3A : 0x0F, nullptr, 0);
    } else if (IsPlainInstruction(c)) {
        item.SetKind(ItemKind::Plain);
    } else {
        return;  // RTI belongs to no class: it makes nothing
    }
    // Only two bits of the mode are stored.
    item.mode = static_cast<uint32_t>(mode) & 3;
    item.SetRegister(reg);
    prep->SetExpression(item, operand_);
    prep->AddItem(CurrentSeg, item, here, moduleNo);
    // The item is added even when its operands failed, so later stages still see it; the error
    // flag marks the run as failed.
    if (!parsed)
        assembly_.diagnostics.errorFlag = true;
}

// The SEG_ value indexes the name of a predefined segment, which becomes current.
void Parser::ParseSegmentSelect(int type) {
    static const char* const names[] = {"", "CONST", "DATA", "VAR", "CODE"};
    CurrentSeg = prep->FindSegment(names[type]);
    lex.NextToken();
}

// A temporary sync table makes Recover stop at the end directive, which Expect then consumes.
// PopSync must run before `sync` goes out of scope.
void Parser::SkipBlock(const char* endName, int endCode, const char* message) {
    Report(lex.LocationText() + message + "\n");
    CSymTab sync;
    sync.Add(endName, endCode);
    lex.PushSync(&sync);
    lex.Recover();
    lex.PopSync();
    lex.Expect(Token(TOKEN_DIRECTIVE, endCode));
}

void Parser::ParseDirective() {
    const Token& tok = lex.CurrentTok;
    switch (tok.D) {
    case DIR_PACK:
    case DIR_CPACK: ParsePack(); break;
    case DIR_SMALL:
    case DIR_LARGE: {
        // 0 means no model yet, 1 SMALL, 2 LARGE; repeating the same model is accepted.
        const int model = tok.D == DIR_SMALL ? 1 : 2;
        if (prep->memoryModel != 0 && prep->memoryModel != model) {
            Report(lex.LocationText() + "Memory model redefined as " + tok.S + "\n");
            lex.Recover();
            break;
        }
        prep->memoryModel = model;
        lex.SkipLine();
        break;
    }
    case DIR_ALL:
    case DIR_ENDS:
    case DIR_ENDMAC:
    case DIR_ENHANCED: lex.SkipLine(); break;
    case DIR_CONST: ParseSegmentSelect(SEG_CONST); break;
    case DIR_DATA: ParseSegmentSelect(SEG_DATA); break;
    case DIR_VAR: ParseSegmentSelect(SEG_VAR); break;
    case DIR_CODE: ParseSegmentSelect(SEG_CODE); break;
    case DIR_MODULE: ParseModule(); break;
    case DIR_ENDMOD:
        if (moduleNo < 0) {
            Report(lex.LocationText() + "ENDMOD encountered without preceding MODULE.\n");
            lex.Recover();
            break;
        }
        lex.NextToken();
        // With moduleNo at -1, later non-global names fail to qualify and are reported.
        moduleNo = -1;
        lex.SkipLine();
        break;
    case DIR_SEG:
    case DIR_CSEG: {
        // SEG makes a data segment and CSEG a code segment on first mention; a later mention of an
        // existing name reuses it whatever its type.
        const int type = tok.D == DIR_SEG ? SEG_DATA : SEG_CODE;
        lex.NextToken();
        const std::string name = lex.CurrentTok.S;
        CSegment* segment = prep->FindSegment(name);
        if (!segment) {
            segment = prep->AddSegment(name, type);
            segment->loc = lex.Location();
        }
        CurrentSeg = segment;
        lex.SkipLine();
        break;
    }
    case DIR_CEQU:
    case DIR_DEQU:
    case DIR_EQU:
        // An equate needs a name before it; the rest of the line is passed over.
        Report(lex.LocationText() + "Unexpected EQU\n");
        lex.SkipLine();
        break;
    case DIR_STRUC: SkipBlock("ENDS", DIR_ENDS, "STRUCTs unsupported, skipping to ENDS."); break;
    case DIR_MACRO: SkipBlock("ENDMAC", DIR_ENDMAC, "MACROs unsupported, skipping to ENDMAC."); break;
    case DIR_EXITM:
    case DIR_LOCAL:
    case DIR_IF:
    case DIR_IFB:
    case DIR_IFDEF:
    case DIR_IFDIF:
    case DIR_IFDIFI:
    case DIR_IFE:
    case DIR_IFIDN:
    case DIR_IFIDNI:
    case DIR_IFNB:
    case DIR_IFNDEF:
    case DIR_ENDIF:
    case DIR_ELSE:
        Report(lex.LocationText() + "Unsupported directive " + tok.S + "\n");
        lex.SkipLine();
        break;
    case DIR_INCLUDE: ParseInclude(); break;
    case DIR_ORG: ParseOrg(); break;
    case DIR_IMPORT: ParseImport(); break;
    default:  // .ERR, %OUT, .PAGE, LABEL, FILE
        // Only the directive token is consumed; the rest of the line is read as further
        // statements.
        lex.NextToken();
        break;
    }
}

// A MODULE without a name reuses a module whose name matches the file name case-insensitively. A
// named MODULE is always appended, even if the name repeats.
void Parser::ParseModule() {
    if (moduleNo >= 0) {
        Report(lex.LocationText() + "New module started without preceeding ENDMOD\n");
        lex.Recover();
        return;
    }
    lex.NextToken();
    auto& modules = prep->modules;
    if (lex.CurrentTok.Type == TOKEN_EOL || lex.CurrentTok.Type == TOKEN_EOF) {
        const std::string& name = lex.FileName();
        int found = -1;
        for (size_t i = 0; i < modules.size() && found < 0; ++i)
            if (sameTextIgnoringCase(modules[i], name))
                found = static_cast<int>(i);
        if (found < 0) {
            modules.push_back(name);
            found = static_cast<int>(modules.size()) - 1;
        }
        moduleNo = found;
    } else {
        modules.push_back(lex.CurrentTok.S);
        moduleNo = static_cast<int>(modules.size()) - 1;
    }
    lex.SkipLine();
}

void Parser::ParseInclude() {
    lex.NextToken();
    const std::string name = lex.CurrentTok.S;
    // The system would open the name only up to the NUL: another file.  A
    // name written without quotes ends at the NUL, so the line is looked at.
    if (name.find('\0') != std::string::npos || lex.Location().LineText().find('\0') != std::string_view::npos) {
        Report(lex.LocationText() + "INCLUDE file name holds a NUL character\n");
        lex.Recover();
        return;
    }
    // The counter rises before the test, so refused INCLUDEs count too.
    if (includeDepth_ >= kMaximumIncludeDepth) {
        Report(lex.LocationText() + "INCLUDE nested too deeply (does " + name + " include itself?)\n");
        lex.Recover();
        return;
    }
    if (++prep->includedFiles > kMaximumIncludedFiles) {
        Report(lex.LocationText() + "Too many files included; INCLUDE " + name + " refused.\n");
        lex.Recover();
        return;
    }
    std::string candidate = name;
    // Each directory is joined to the name by plain concatenation and tried in order; if none
    // opens, the name is used as written.
    for (const std::string& directory : assembly_.settings.includeDirectories) {
        if (sourceOpens(directory + name)) {
            candidate = directory + name;
            break;
        }
    }
    {
        // The nested parser lives in its own block, so its lexer is gone before this file is read
        // on. It starts in the includer's module.
        Parser included(candidate, assembly_, tables_, moduleNo, includeDepth_ + 1);
        if (!included.IsOpen()) {
            // The program would lack the file's code: a failed run.
            Report(included.OpenFailure() + "\n");
            assembly_.diagnostics.errorFlag = true;
        } else {
            included.ParseFile();
        }
    }
    // Steps past the file-name token once the included file is parsed.
    lex.NextToken();
}

// ORG needs a current segment that is not packed and is still empty, plus a numeric literal, which
// becomes the segment's Offset.
void Parser::ParseOrg() {
    lex.NextToken();
    if (!CurrentSeg) {
        Report(lex.LocationText() + "ORG directive found outside segment\n");
        lex.Recover();
        return;
    }
    if (CurrentSeg->pPackedSegList) {
        Report(lex.LocationText() + "Org directive used in a PACKED segment\n");
        lex.Recover();
        return;
    }
    if (!CurrentSeg->Insts.empty()) {
        Report(lex.LocationText() + "Can't use an ORG within a populated segment (new restriction!)\n");
        lex.Recover();
        return;
    }
    if (!lex.ExpectType(TOKEN_DWORD_LITERAL)) {
        lex.Recover();
        return;
    }
    CurrentSeg->Offset = lex.CurrentTok.D;
    lex.NextToken();
}

// IMPORT name flag: a nonzero flag means const. The name is used as written, not qualified. A
// defined label is checked against its segment, an earlier declaration against this one, and
// otherwise the declaration is recorded.
void Parser::ParseImport() {
    lex.NextToken();
    if (!lex.ExpectType(TOKEN_IDENTIFIER)) {
        lex.Recover();
        return;
    }
    const std::string name = lex.CurrentTok.S;
    lex.NextToken();
    if (!lex.ExpectType(TOKEN_DWORD_LITERAL)) {
        lex.Recover();
        return;
    }
    const bool isConst = lex.CurrentTok.D != 0;
    const CSourceSymbolData* data = prep->symbols.GetData(name);
    auto declared = prep->declarations.find(name);
    if (data && data->GetType() == SYM_LABEL && data->loc.File &&
        static_cast<const CLabelSymbolData*>(data)->where.pSeg) {
        const CSegment* segment = static_cast<const CLabelSymbolData*>(data)->where.pSeg;
        const bool labelConst = segment->baseSeg == SEG_CONST;
        if (labelConst != isConst && segment->baseSeg != SEG_CODE)
            Report("Warning: Definition of symbol " + name + " is " + ConstText(labelConst) +
                   ", but declaration in module " + prep->ModuleName(moduleNo) + " is " + ConstText(isConst) + ".\n");
    } else if (declared != prep->declarations.end()) {
        if (declared->second.isConst != isConst)
            Report("Warning: Declaration of symbol " + name + " is " + ConstText(isConst) + " in module " +
                   prep->ModuleName(moduleNo) + ", but " + ConstText(declared->second.isConst) + " in module " +
                   prep->ModuleName(declared->second.moduleNo) + ".\n");
    } else {
        prep->declarations[name] = Declaration{isConst, moduleNo};
    }
    lex.SkipLine();
}

// Reads PACK|CPACK { seg, seg, ... }, followed by either start or { start, end }. PACK lists data
// segments and CPACK code segments. Without a braced range, end is -1.
void Parser::ParsePack() {
    const int code = lex.CurrentTok.D;
    auto list = std::make_unique<CPackedSegList>("Packed Seg List", code == DIR_PACK ? SEG_DATA : SEG_CODE);
    list->loc = lex.Location();
    lex.NextToken();

    // Checks for an operator without stepping past a wrong token, so that
    // recovery skips the rest of this line and no more.
    auto expectOperator = [&](int op) {
        if (isOperator(lex.CurrentTok, op)) {
            lex.NextToken();
            return true;
        }
        Report(lex.LocationText() + "Expected " + Token(TOKEN_OPERATOR, op).Describe() + " but got " +
               lex.CurrentTok.Describe() + "\n");
        return false;
    };
    auto takeNumber = [&](int& into) {
        if (!lex.ExpectType(TOKEN_DWORD_LITERAL))
            return false;
        into = lex.CurrentTok.D;
        lex.NextToken();
        return true;
    };
    auto parseList = [&]() {
        if (!expectOperator(OP_LBRACE))
            return false;
        for (;;) {
            if (!lex.ExpectType(TOKEN_IDENTIFIER))
                return false;
            const std::string name = lex.CurrentTok.S;
            CSegment* segment = prep->FindSegment(name);
            if (!segment) {
                segment = prep->AddSegment(name, list->segType);
                segment->loc = lex.Location();
            }
            // A segment can belong to one packed list only; the error names where the first list
            // began.
            if (segment->pPackedSegList) {
                Report(lex.LocationText() + "Segment " + name + " already listed at line " +
                       segment->pPackedSegList->loc.Text() + "\n");
                return false;
            }
            list->segments.push_back(segment);
            segment->pPackedSegList = list.get();
            lex.NextToken();
            if (!isOperator(lex.CurrentTok, OP_COMMA))
                break;
            lex.NextToken();
        }
        if (!expectOperator(OP_RBRACE) || !expectOperator(OP_COMMA))
            return false;
        if (isOperator(lex.CurrentTok, OP_LBRACE)) {
            lex.NextToken();
            return takeNumber(list->start) && expectOperator(OP_COMMA) && takeNumber(list->end) &&
                   expectOperator(OP_RBRACE);
        }
        list->end = -1;
        return takeNumber(list->start);
    };

    // Unlinking before the list is freed leaves no segment pointing at a destroyed list.
    if (!parseList()) {
        // The statement is dropped whole: its segments stay unpacked.
        for (CSegment* segment : list->segments)
            segment->pPackedSegList = nullptr;
        lex.Recover();
        return;
    }
    lex.SkipLine();
    prep->packedLists.push_back(std::move(list));
}

// Every message of this parser goes to the Assembly's diagnostics stream; callers that must fail
// the run set errorFlag themselves.
void Parser::Report(const std::string& text) { assembly_.diagnostics.text(text); }

}  // namespace vek
