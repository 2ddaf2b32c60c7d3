#include "dorasm/asm/objmodel.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace dorasm::assembler {

namespace {
// Blocks of code words; a released word goes to a free list for the next.
struct WordStore {
    static constexpr size_t kWordsPerBlock = 1024;
    struct FreeWord {
        FreeWord* next;
    };
    std::vector<std::unique_ptr<char[]>> blocks;
    char* bump = nullptr;
    size_t left = 0;
    FreeWord* free = nullptr;
};
// Never destroyed: words may outlive the other statics.
WordStore& wordStore() {
    static WordStore* store = new WordStore;
    return *store;
}
}  // namespace

void* t_codeword::operator new(size_t size) {
    if (size != sizeof(t_codeword))
        return ::operator new(size);
    WordStore& s = wordStore();
    if (s.free) {
        WordStore::FreeWord* w = s.free;
        s.free = w->next;
        return w;
    }
    if (s.left == 0) {
        s.blocks.emplace_back(new char[sizeof(t_codeword) * WordStore::kWordsPerBlock]);
        s.bump = s.blocks.back().get();
        s.left = WordStore::kWordsPerBlock;
    }
    void* w = s.bump;
    s.bump += sizeof(t_codeword);
    --s.left;
    return w;
}

void t_codeword::operator delete(void* p, size_t size) {
    if (!p)
        return;
    if (size != sizeof(t_codeword))
        return ::operator delete(p);
    auto* w = static_cast<WordStore::FreeWord*>(p);
    w->next = wordStore().free;
    wordStore().free = w;
}

Fixup Fixup::clone() const {
    Fixup f;
    f.shift = shift;
    f.mask = mask;
    if (expr)
        f.expr = expr->clone();
    return f;
}

bool Fixup::equals(const Fixup& o) const {
    if (shift != o.shift || mask != o.mask)
        return false;
    if (!expr || !o.expr)
        return !expr && !o.expr;
    return expr->equals(*o.expr);
}

void t_codeword::addFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask, Diagnostics&) {
    if (fixups.size() >= 2)
        DORASM_INTERNAL("Too many fixups");
    Fixup f;
    f.expr = std::move(expr);
    f.shift = shift;
    f.mask = mask;
    fixups.push_back(std::move(f));
}

void t_codeword::save() {
    if (!saved)
        saved = std::make_unique<Saved>();
    saved->value = value;
    saved->fixups.clear();
    for (auto& f : fixups)
        saved->fixups.push_back(f.clone());
}
void t_codeword::restore() {
    value = saved ? saved->value : 0;
    fixups.clear();
    if (saved)
        for (auto& f : saved->fixups)
            fixups.push_back(f.clone());
}
std::unique_ptr<t_object> t_codeword::copy() const {
    auto w = std::make_unique<t_codeword>();
    w->value = value;
    w->flags = flags;
    w->pos = pos;
    w->module = module;
    for (auto& f : fixups)
        w->fixups.push_back(f.clone());
    return w;
}

void t_labelItem::save() {
    label->savedFlags = label->flags;
    label->savedValue = label->value;
    label->savedExpression = label->expression.clone();
}
void t_labelItem::restore() {
    label->flags = label->savedFlags;
    label->value = label->savedValue;
    label->expression = label->savedExpression.clone();
}
std::unique_ptr<t_object> t_labelItem::copy() const {
    auto item = std::make_unique<t_labelItem>();
    item->label = std::make_unique<t_label>(label->name);
    t_label& l = *item->label;
    l.flags = label->flags;
    l.size = label->size;
    l.module = label->module;
    l.pos = label->pos;
    l.expression = label->expression.clone();
    return item;
}

void t_block::save() {
    for (auto& o : contents)
        o->save();
}
void t_block::restore() {
    for (auto& o : contents)
        o->restore();
}
std::unique_ptr<t_object> t_block::copy() const { internalError(__FILE__, __LINE__, "Function not implemented"); }

t_object* t_segment::append(std::unique_ptr<t_object> obj) {
    if (!obj)
        DORASM_INTERNAL("Item may not be NULL");
    obj->address = addressCounter;
    bool isWord = obj->kind() == t_object::CodeWord;
    if (isWord)
        ++addressCounter;
    t_object* raw = obj.get();
    if (openBlock) {
        openBlock->contents.push_back(std::move(obj));
        if (isWord && sizedBlock && remaining > 0 && --remaining == 0)
            close();
    } else {
        objects.push_back(std::move(obj));
    }
    return raw;
}

bool t_segment::open(t_block* block, uint32_t size, Diagnostics& diag, const SourcePos* at) {
    if (openBlock) {
        diag.error(at, format("Cannot define a block within a block (segment %s, address 0x%x", def->name.c_str(),
                              addressCounter));
        return false;
    }
    openBlock = block;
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
