// The program representation that the parser fills and the writers read:
// segments, packed segment lists, symbol data, equate and declaration lists;
// the layout and evaluation passes; expression evaluation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inst.h"
#include "lexstream.h"
#include "sourceloc.h"

namespace vek {

enum SegmentType : int { SEG_UNDEFINED = 0, SEG_CONST = 1, SEG_DATA = 2, SEG_VAR = 3, SEG_CODE = 4 };

// CSourceSymbolData::GetType values.
enum SymbolType : int {
    SYM_REFERENCE = 0,
    SYM_SEGMENT = 2,
    SYM_LABEL = 5,
    SYM_EQU = 6,
    SYM_EQU_OTHER = 7,
    SYM_REDEF = 8
};

class CPackedSegList;

class CSegment : public CSourceSymbolData {
public:
    CSegment(std::string name, int type) : CSourceSymbolData(std::move(name)), baseSeg(type) {}
    int GetType() const override { return SYM_SEGMENT; }
    std::unique_ptr<CSourceSymbolData> Clone() const override;

    ItemList Insts;
    int baseSeg;
    int Offset = -1;  // start address set by ORG; -1 = none
    int size = -1;  // words, set by every pass; -1 = not yet
    CPackedSegList* pPackedSegList = nullptr;
    int reservations = 0;  // DS items among Insts: the checks after the passes skip segments without
};

class CPackedSegList : public CSourceSymbolData {
public:
    CPackedSegList(std::string name, int type) : CSourceSymbolData(std::move(name)), segType(type) {}
    std::unique_ptr<CSourceSymbolData> Clone() const override { return std::make_unique<CPackedSegList>(*this); }
    int GetSegCount() const { return static_cast<int>(segments.size()); }

    std::vector<CSegment*> segments;
    int segType;
    int start = 0;
    int end = -1;
};

class CLabelSymbolData : public CSourceSymbolData {
public:
    using CSourceSymbolData::CSourceSymbolData;
    int GetType() const override { return SYM_LABEL; }
    std::unique_ptr<CSourceSymbolData> Clone() const override { return std::make_unique<CLabelSymbolData>(*this); }

    SegmentLoc where;
};

class CExpressionSymbolData : public CSourceSymbolData {
public:
    using CSourceSymbolData::CSourceSymbolData;
    std::unique_ptr<CSourceSymbolData> Clone() const override { return std::make_unique<CExpressionSymbolData>(*this); }

    Expression expr;
};

class CEquStringSymbolData : public CExpressionSymbolData {
public:
    using CExpressionSymbolData::CExpressionSymbolData;
    int GetType() const override { return SYM_EQU; }
    std::unique_ptr<CSourceSymbolData> Clone() const override { return std::make_unique<CEquStringSymbolData>(*this); }
};

class CRedefSymbolData : public CExpressionSymbolData {
public:
    using CExpressionSymbolData::CExpressionSymbolData;
    int GetType() const override { return SYM_REDEF; }
    std::unique_ptr<CSourceSymbolData> Clone() const override { return std::make_unique<CRedefSymbolData>(*this); }
};

inline bool IsEquateType(int type) { return type == SYM_EQU || type == SYM_EQU_OTHER || type == SYM_REDEF; }

struct EquateEntry {
    SourceLoc loc;
    Expression expr;
    int32_t value = 0;
};

struct Declaration {
    bool isConst = false;
    int moduleNo = -1;
};

class Diagnostics;
struct EvalToken;

class ProgramRep {
public:
    explicit ProgramRep(Diagnostics& diagnostics);
    ~ProgramRep();
    ProgramRep(const ProgramRep&) = delete;
    ProgramRep& operator=(const ProgramRep&) = delete;

    std::vector<std::unique_ptr<CPackedSegList>> packedLists;
    std::vector<std::unique_ptr<CSegment>> segments;
    int memoryModel = 0;
    std::vector<std::string> modules;
    CSymTab symbols;
    std::map<std::string, EquateEntry> cequ;
    std::map<std::string, EquateEntry> dequ;
    std::map<std::string, Declaration> declarations;
    SourceRegistry sources;
    // Tokens copied so far from redefinable equates into the expressions that
    // use them (see the limit in the parser).
    size_t splicedTokens = 0;
    // INCLUDE statements carried out so far.
    size_t includedFiles = 0;

    // The names whose address the program takes (see Item::Comment), outside
    // the segment DEBUG; the symbol table marks them.  Gathered as items are
    // made, since their operands never change afterwards.
    std::unordered_set<std::string> addressTaken;
    // The tokens of every item's expression.
    TokenPool itemTokens;
    // The texts of DC P'...' items.
    std::vector<std::string> texts;
    // A single token is held in the item itself: the list is valid until the
    // item's segment grows or is cloned, so use it at once.
    TokenList Expr(const Item& item) const {
        if (item.single)
            return TokenList(&item.operand.token, 1);
        return itemTokens.Tokens(item.operand.stored.handle, item.operand.stored.count);
    }
    // Gives the item the expression, and empties `tokens`.
    void SetExpression(Item& item, Expression& tokens);

    // Where an item comes from: its file and module.  Consecutive items
    // mostly share both, so each item holds the number of a place.
    struct Place {
        SourceFile* file = nullptr;
        int module = -1;
    };
    const Place& PlaceOf(const ItemList::Run& run) const { return places_[run.place]; }
    SourceLoc Location(const Item& item, const ItemList::Run& run) const {
        return SourceLoc{places_[run.place].file, item.line, ItemList::Column(item, run)};
    }
    // Where the item at `index` of the segment comes from.
    SourceLoc Location(const CSegment& segment, size_t index) const;

    // The four default segments, CODE, VAR, DATA and CONST, in that order.
    void CreateDefaultSegments();
    CSegment* FindSegment(const std::string& name) const;
    CSegment* AddSegment(const std::string& name, int type);
    // Adds the item, made at `loc` in the module, to the segment.
    SegmentLoc AddItem(CSegment* segment, const Item& item, const SourceLoc& loc, int module);
    const std::string& ModuleName(int moduleNo) const;

    // Where the evaluation step of the running pass stands: the item being
    // evaluated and how far the items before it in its segment have moved
    // since the layout step.  Items from there on have not been laid out again
    // yet; they are taken to move by the same amount.
    struct PassCursor {
        const CSegment* segment = nullptr;
        int index = -1;
        int shift = 0;
    };
    PassCursor cursor;
    // True when the last pass changed nothing at all (no value, offset or
    // segment size): the next pass would then repeat it exactly.
    bool settled = false;
    // True when every item's offset is what the layout step of the next pass
    // would give it.
    bool laidOut = false;

    // The address of an item as the evaluation of the running pass sees it.
    int CurrentAddress(const SegmentLoc& where) const;

    // Where the program's messages go.
    Diagnostics& diag;
    // The expression evaluator's working list (kept for its room).
    std::vector<EvalToken>& EvaluationTokens() const;

private:
    uint32_t PlaceOf(SourceFile* file, int module);
    void NoteAddressTaken(const CSegment* segment, const Item& item);

    struct EvalScratch;
    std::unordered_map<std::string, CSegment*> segmentsByName_;
    std::vector<Place> places_;
    std::map<std::pair<const SourceFile*, int>, uint32_t> placeNumbers_;  // by file and module
    uint32_t lastPlace_ = UINT32_MAX;
    std::unique_ptr<EvalScratch> evalScratch_;
};

// Addresses wrap around in 32 bits, as the values they come from do.
inline int WrapAdd(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }

int SegmentStart(const CSegment* segment);
int ItemAddress(const SegmentLoc& where);
bool HasInitialisedItems(const CSegment* segment);

// Names segments that hold items but have neither ORG nor a packed list;
// they are laid out from address 0.  Returns false when there were any.
bool CheckSegmentPlacement(const ProgramRep& rep);

// One layout and evaluation pass: the number of item values that changed, or
// -1 when an expression could not be evaluated.
int RunPass(ProgramRep& rep);

bool EvaluateExpression(const ProgramRep& rep, TokenList expr, const SegmentLoc& where, int32_t& result,
                        const SourceLoc& messageLoc);
bool EvaluateExpression(const ProgramRep& rep, const Expression& expr, const SegmentLoc& where, int32_t& result,
                        const SourceLoc& messageLoc);

// Evaluates every CEQU and DEQU entry; false when one failed.
bool EvaluateEquates(ProgramRep& rep);

// Reports reservations whose count is missing, negative or too large.
bool CheckReservations(const ProgramRep& rep);

// The segments the filter wants, by start address (the order of the tables).
std::vector<const CSegment*> SegmentsByAddress(const ProgramRep& rep, bool (*wanted)(const CSegment*));
// Code segments with items: the segments of the code table.
bool IsCodeWithItems(const CSegment* segment);

// Shows the warnings of the code table's items (OperandWarning), in the
// order of the table.
void ReportOperandWarnings(const ProgramRep& rep);

}  // namespace vek
