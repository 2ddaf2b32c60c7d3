/*
 * Builds the in-memory object model: numbers for source files, fixups, fixup lists, a
 * block-allocated store of code words, and segments and modules that hold labels and blocks. A
 * fixup takes one of three forms, tried in order by addFixup: a compact name with an optional
 * added or subtracted integer, an expression written into FixupNames' shared code, or a full tree.
 * FixupNames interns compact fixups so that identical ones share one record. A word's first
 * compact fixup points at that shared record instead of owning a copy.
 */
#include "dorasm/asm/objmodel.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dorasm/asm/kinds.h"

namespace dorasm::assembler {
using asmkind::Bang;
using asmkind::BitReverse;
using asmkind::Float;
using asmkind::M;
using asmkind::Minus;
using asmkind::ModInt;
using asmkind::Plus;
using asmkind::Size;
using asmkind::Tilde;

// Words are made by the hundred thousand: each one's size shows in the
// memory of a large assembly.
static_assert(sizeof(void*) != 8 || sizeof(t_codeword) <= 24, "a code word grew");

// The two fixups of a word are allocated together; most words with a
// fixup share the assembly's record instead (see FixupNames).
static_assert(sizeof(void*) != 8 || sizeof(Fixup) <= 48, "a fixup grew");

// An empty name gets 0; any other name gets a number equal to the count of names seen before it,
// and keeps that number on later calls.
uint16_t WordFiles::numberOf(std::string_view name) {
    if (name.empty())
        return 0;
    auto known = numbers_.find(name);
    if (known == numbers_.end()) {
        const size_t number = names_.size();
        // Checked before narrowing, so the number always fits in uint16_t.
        if (number > UINT16_MAX)
            DORASM_INTERNAL("Too many source files");
        // names_ and the map key both refer to the text stored in texts_.
        names_.push_back(texts_.emplace_back(name));
        known = numbers_.emplace(names_.back(), uint16_t(number)).first;
    }
    last_ = known->second;
    return last_;
}

// Repeating the previous name skips the lookup; the data() check keeps the first call from
// comparing against an empty view.
std::string_view FixupNames::hold(std::string_view name) {
    if (last_.data() && last_ == name)
        return last_;
    last_ = texts_.entry(name).first;
    return last_;
}

// Interns a compact fixup. It checks the two most recently returned records first, then walks this
// name's chain of held fixups. The chain links by 1-based index, where 0 ends it; when nothing
// matches, a new record is appended as the chain's new head.
const Fixup& FixupNames::fixupOf(const Fixup& f) {
    for (const Fixup* r : recent_)
        if (r && same(*r, f))
            return *r;
    auto& [text, latest] = texts_.entry(f.name());
    const Fixup* held = nullptr;
    for (uint32_t i = latest; i && !held; i = fixups_[i - 1].next)
        if (same(fixups_[i - 1].fixup, f))
            held = &fixups_[i - 1].fixup;
    if (!held) {
        // The new record's next is the old head; with latest 0 the record ends the chain, and
        // latest then becomes 1, meaning fixups_[0].
        fixups_.push_back(Held{Fixup::ofName(text, f.shift, f.mask, f.constantOp(), f.constant()), latest});
        latest = uint32_t(fixups_.size());
        held = &fixups_.back().fixup;
    }
    // Keeps the two most recent results for the fast check at the top of the function.
    recent_[1] = recent_[0];
    recent_[0] = held;
    return *held;
}

Fixup Fixup::ofCode(ExprCode::Ref code, int shift, int64_t mask) {
    Fixup f;
    f.code_ = code;
    f.shift = shift;
    f.mask = mask;
    return f;
}

// Writes the tree in prefix order: the operator element, then the left operand, then the right. It
// returns false on any node the code cannot hold, and the caller then cancels what was written.
bool FixupNames::codeTree(const t_tree& t) {
    ExprElement e;
    switch (t.nodeKind) {
    case t_tree::Binary:
        if (t.op == M || !t.left || !t.right)
            return false;  // left to the tree, which the writer refuses
        e.kind = ExprElement::Binary;
        e.op = t.op;
        code_.add(e);
        return codeTree(*t.left) && codeTree(*t.right);
    case t_tree::Unary:
        switch (t.op) {
        case Plus:
        case Minus:
        case BitReverse:
        case Size:
        case ModInt:
        case Float:
        case Tilde:
        case Bang: break;
        default: return false;
        }
        if (!t.left)
            return false;
        e.kind = ExprElement::Unary;
        e.op = t.op;
        code_.add(e);
        return codeTree(*t.left);
    case t_tree::Operand: break;
    }
    switch (t.type) {
    case TypeInteger:
        if (t.ival.overflow)
            return false;  // the code has no overflow mark
        e.kind = ExprElement::Integer, e.ival = t.ival.v;
        break;
    case TypeFloat24:
    case TypeFloat16: e.kind = ExprElement::Float, e.fval = t.fval, e.floatType = t.type; break;
    // Names are interned through hold before they get an id from the code's name table.
    case TypeIdentifier: e.kind = ExprElement::Symbol, e.name = code_.names().id(hold(t.sval)); break;
    case TypeString: e.kind = ExprElement::StringSymbol, e.name = code_.names().id(hold(t.sval)); break;
    default: return false;
    }
    code_.add(e);
    return true;
}

// On failure, whatever codeTree had already written is cancelled and f is left untouched.
bool FixupNames::coded(const t_tree& expr, int shift, int64_t mask, Fixup& f) {
    const ExprCode::Ref code = code_.start({});
    if (!codeTree(expr)) {
        code_.cancel(code);
        return false;
    }
    f = Fixup::ofCode(code, shift, mask);
    return true;
}

Fixup Fixup::ofName(std::string_view name, int shift, int64_t mask, int op, int64_t constant) {
    // A compact fixup may only carry no operator, plus or minus.
    if (op != 0 && op != Plus && op != Minus)
        DORASM_INTERNAL("Fault condition detected");
    Fixup f;
    f.shift = shift;
    f.mask = mask;
    // Null data becomes "", so nameText_ is never null.
    f.nameText_ = name.data() ? name.data() : "";
    f.nameLength_ = uint32_t(name.size());
    f.constantOp_ = op;
    // The constant is zeroed when there is no operator, so the equality test at 464 does not
    // depend on a leftover value.
    f.constant_ = op ? constant : 0;
    return f;
}

// A compact fixup is rebuilt as an identifier, or as identifier op integer, with empty positions.
std::unique_ptr<t_tree> Fixup::tree() const {
    if (!isCompact())
        return cloneTree(expr.get());
    auto id = t_tree::identifier(std::string(name()), false, {});
    if (!constantOp_)
        return id;
    return t_tree::binary(constantOp_, std::move(id), t_tree::integer(constant_, {}), {});
}

// A compact clone copies only the pointer to the name text, a coded clone shares the same code
// reference, and a tree clone copies the whole expression.
Fixup Fixup::clone() const {
    if (isCompact())
        return ofName(name(), shift, mask, constantOp_, constant_);
    if (isCoded())
        return ofCode(code_, shift, mask);
    Fixup f;
    f.shift = shift;
    f.mask = mask;
    if (expr)
        f.expr = expr->clone();
    return f;
}

// A compact fixup equals a tree fixup of the same expression.
bool Fixup::equals(const Fixup& o) const {
    if (shift != o.shift || mask != o.mask)
        return false;
    // Coded fixups are only equal to coded ones.
    if (isCoded() || o.isCoded())
        return code_ == o.code_;
    if (isCompact() && o.isCompact())
        return name() == o.name() && constantOp_ == o.constantOp_ && constant_ == o.constant_;
    if (isCompact() || o.isCompact()) {
        const Fixup& treeForm = isCompact() ? o : *this;
        // The compact side is expanded into a tree and compared; a tree fixup with no expression
        // never equals a compact one.
        return treeForm.expr && treeForm.expr->equals(*(isCompact() ? *this : o).tree());
    }
    if (!expr || !o.expr)
        return !expr && !o.expr;
    return expr->equals(*o.expr);
}

static_assert(alignof(Fixup) > 2, "the low bits of a fixup's address are free");

// The array address goes in bits_, with the low bits, kept free by alignment, holding the count;
// kMax bounds the count.
void FixupList::push_back(Fixup f) {
    std::allocator<Fixup> room;
    const size_t n = size();
    if (n >= kMax)
        DORASM_INTERNAL("Too many fixups");
    Fixup* grown = room.allocate(n + 1);
    if (n == 1) {
        // A shared single item is cloned, so the list owns its copy before it releases the shared
        // pointer.
        if (shared())
            new (grown) Fixup(items()->clone());
        else
            new (grown) Fixup(std::move(*items()));
        release();
    }
    new (grown + n) Fixup(std::move(f));
    bits_ = reinterpret_cast<uintptr_t>(grown) | uintptr_t(n);
}

// Only an empty list may share; the held record is pointed at and tagged with kSharedBit, and the
// list does not own it.
void FixupList::shareOne(const Fixup& held) {
    if (!empty())
        DORASM_INTERNAL("Fault condition detected");
    bits_ = reinterpret_cast<uintptr_t>(&held) | kSharedBit;
}

void FixupList::release() {
    // A shared list owns nothing, so only owned arrays are destroyed and freed.
    if (!shared()) {
        Fixup* at = items();
        const size_t n = size();
        for (size_t i = 0; i < n; ++i)
            at[i].~Fixup();
        std::allocator<Fixup>().deallocate(at, n);
    }
    bits_ = 0;
}

FixupList FixupList::clone() const {
    FixupList copy;
    // A shared list copies the tagged pointer itself; an owned list is cloned one fixup at a time.
    if (shared()) {
        copy.bits_ = bits_;
        return copy;
    }
    for (const Fixup& f : *this)
        copy.push_back(f.clone());
    return copy;
}

static Fixup treeFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask) {
    Fixup f;
    f.expr = std::move(expr);
    f.shift = shift;
    f.mask = mask;
    return f;
}

// This overload always stores a tree fixup and does no interning or coding.
void t_codeword::addFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask, Diagnostics&) {
    fixups.push_back(treeFixup(std::move(expr), shift, mask));
}

// The compact form of an expression, if it has one: a name, or a name
// with a plain integer added or subtracted.  Nothing else of the nodes goes
// into the object text (nor into a comparison): their places, an
// identifier's "&" and brackets are not kept.
static bool compactForm(const t_tree& e, int shift, int64_t mask, Fixup& f) {
    if (e.isIdentifier()) {
        f = Fixup::ofName(e.sval, shift, mask);
        return true;
    }
    // For example, buf + 4 is compact, but 4 + buf and buf + x are not.
    if (e.nodeKind != t_tree::Binary || (e.op != Plus && e.op != Minus) || !e.left->isIdentifier())
        return false;
    const t_tree& c = *e.right;
    if (!c.isOperand() || c.type != TypeInteger || c.ival.overflow)
        return false;
    f = Fixup::ofName(e.left->sval, shift, mask, e.op, c.ival.v);
    return true;
}

// The first compact fixup of a word shares the interned record, because a list can share only
// while it is empty; later ones are added as clones.
bool t_codeword::addCompactFixup(const t_tree& expr, int shift, int64_t mask, FixupNames& names) {
    Fixup f;
    if (!compactForm(expr, shift, mask, f))
        return false;
    const Fixup& held = names.fixupOf(f);
    if (fixups.empty())
        fixups.shareOne(held);
    else
        fixups.push_back(held.clone());
    return true;
}

// Tries the compact form, then the coded form, and keeps the tree only as a last resort; a null
// expr becomes a tree fixup with no expression.
void t_codeword::addFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask, FixupNames& names) {
    if (expr && addCompactFixup(*expr, shift, mask, names))
        return;
    Fixup f;
    if (expr && names.coded(*expr, shift, mask, f))
        fixups.push_back(std::move(f));
    else
        fixups.push_back(treeFixup(std::move(expr), shift, mask));
}

void t_codeword::addFixup(const t_tree& expr, int shift, int64_t mask, FixupNames& names) {
    if (addCompactFixup(expr, shift, mask, names))
        return;
    Fixup f;
    if (names.coded(expr, shift, mask, f))
        fixups.push_back(std::move(f));
    else
        fixups.push_back(treeFixup(expr.clone(), shift, mask));
}

WordStore::~WordStore() {
    // Every block but the last is full.
    for (const Chunk& c : chunks_) {
        // In the last block, only the words before next_ were ever built, so only those are
        // destroyed.
        const size_t made = &c == &chunks_.back() ? size_t(next_ - c.words) : c.room;
        for (size_t i = 0; i < made; ++i)
            c.words[i].~t_codeword();
        std::allocator<t_codeword>().deallocate(c.words, c.room);
    }
}

void WordStore::grow() {
    // A program has a segment or more for every module, and each segment's
    // last block is partly empty: blocks stay small enough that the empty
    // rooms stay a small share of the words (the heap may be backed by large
    // pages, where memory set aside is memory taken).
    constexpr size_t kFirst = 16, kLargest = 512;
    // Block sizes double from 16 to 32, 64 and so on up to 512, then stay at 512.
    const size_t room = chunks_.empty() ? kFirst : std::min(chunks_.back().room * 2, kLargest);
    chunks_.push_back({std::allocator<t_codeword>().allocate(room), room});
    next_ = chunks_.back().words;
    left_ = room;
}

void t_segment::placeInBlock(t_object& item, bool isWord) {
    openBlock->contents.push_back(&item);
    // Only words count down a sized block, and reaching zero closes it; the remaining > 0 test
    // keeps the count from going below zero.
    if (isWord && sizedBlock && remaining > 0 && --remaining == 0)
        close();
}

namespace {
// Keeps a label or block with the segment's others; returns where it is held.
template <class Item>
Item* keep(std::vector<std::unique_ptr<Item>>& held, std::unique_ptr<Item> item) {
    // Ownership moves into held, so the returned pointer stays valid for as long as the segment
    // does.
    if (!item)
        DORASM_INTERNAL("Item may not be NULL");
    held.push_back(std::move(item));
    return held.back().get();
}
}  // namespace

t_labelItem* t_segment::append(std::unique_ptr<t_labelItem> label) {
    t_labelItem* held = keep(labels_, std::move(label));
    place(*held);
    return held;
}

t_block* t_segment::append(std::unique_ptr<t_block> block) {
    t_block* held = keep(blocks_, std::move(block));
    place(*held);
    return held;
}

// Each entry is either a run of adjacent code words (words > 0) or one other item. With entries of
// 3 words and then a label, index 1 gives the second word and index 3 gives the label.
t_object* ItemList::operator[](size_t index) const {
    for (const Entry& e : entries_) {
        const size_t count = e.words ? e.words : 1;
        if (index < count)
            return e.words ? static_cast<t_codeword*>(e.first) + index : e.first;
        index -= count;
    }
    // Reached only when index is past the last item.
    DORASM_INTERNAL("Fault condition detected");
}

bool t_segment::open(t_block* block, uint32_t size, Diagnostics& diag, const SourcePos* at) {
    if (openBlock) {
        diag.error(at, format("Cannot define a block within a block (segment %s, address 0x%x", def->name.c_str(),
                              addressCounter));
        return false;
    }
    openBlock = block;
    // A size of 0 opens an unsized block, which only an explicit close ends.
    sizedBlock = size > 0;
    remaining = size;
    return true;
}

void t_segment::close() {
    if (!openBlock)
        DORASM_INTERNAL("Fault condition detected");
    openBlock = nullptr;
    sizedBlock = false;
    remaining = 0;
}

// Finds or creates this module's segment for def. A new segment also adds def's groups to the
// module's list, skipping any already there.
t_segment* t_module::segmentFor(t_segdef* def) {
    if (!def)
        DORASM_INTERNAL("Item may not be NULL");
    for (auto& s : segments)
        if (s->def == def)
            return s.get();
    segments.push_back(std::make_unique<t_segment>(def));
    for (t_asmgroup* g : def->groups)
        if (std::find(groups.begin(), groups.end(), g) == groups.end())
            groups.push_back(g);
    return segments.back().get();
}

}  // namespace dorasm::assembler
