// The statement parser: reads one source file statement by statement into the
// program representation, with directives, labels, equates, instructions and
// their operands.  Nothing is evaluated here.
#pragma once

#include <memory>
#include <string>

#include "lexstream.h"
#include "rep.h"

namespace vek {

struct Assembly;

// The keyword tables shared by every token stream of a run.
struct KeywordTables {
    KeywordTables();
    CSymTab directives;
    CSymTab instructions;
    CSymTab expressionWords;
    CSymTab registers;
};

// Ends the run at once with the given exit status (a fractional literal).
struct FatalStop {
    int status;
};

// Allowed-mode bits of ParseOperands.
enum : int {
    ALLOW_IMMEDIATE = 0x01,
    ALLOW_DIRECT = 0x02,
    ALLOW_INDEXED = 0x08,
    ALLOW_PLAIN = 0x10,
    ALLOW_TRAILING_X = 0x20,
};

class Parser {
public:
    Parser(const std::string& fileName, Assembly& assembly, KeywordTables& tables, int moduleNo = -1,
           int includeDepth = 0);

    bool IsOpen() const { return lex.IsOpen(); }
    const std::string& OpenFailure() const { return lex.OpenFailure(); }
    void ParseFile();

    CSymLexStream lex;
    ProgramRep* prep;
    CSegment* CurrentSeg = nullptr;
    int moduleNo;

    // "^" + module + "." + name for a local name; a global one as written;
    // the empty text for a local name outside any module.
    std::string QualifyName(const std::string& name) const;

    Assembly& assembly() { return assembly_; }
    // Writes a message of the run (standard error).
    void Report(const std::string& text);
    // The tokens of the operand being read (see ParseOperands), kept for
    // their room.
    Expression operandScratch;

private:
    void ParseIdentifierStatement();
    void ParseInstruction();
    void ParseDirective();
    void ParseModule();
    void ParseInclude();
    void ParseOrg();
    void ParseImport();
    void ParsePack();
    void ParseSegmentSelect(int type);
    void SkipBlock(const char* endName, int endCode, const char* message);
    // Gives the item the line where the lexer stands; returns the whole
    // location, for AddItem.
    SourceLoc Locate(Item& item);
    std::string ConstText(bool isConst) const { return isConst ? "const" : "non-const"; }

    Assembly& assembly_;
    KeywordTables& tables_;
    int includeDepth_;
    // The operand being parsed, before it moves to the token pool; kept for
    // its room.
    Expression operand_;
};

// Gathers the rest of the line as the operand of an instruction: register,
// addressing mode and expression.
bool ParseOperands(Parser& parser, Expression* pExpr, int* pMode, int allowedModes, int* pReg, int allowedRegisters);
// Appends tokens up to a line end or a comma (not consumed).
void CollectExpression(Parser& parser, Expression* pExpr);
// Qualifies the names of a collected expression and links them to symbols.
void ResolveExpressionNames(Parser& parser, Expression* pExpr);

}  // namespace vek
