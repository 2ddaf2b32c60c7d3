#include "dorasm/asm/objmodel.h"

#include <algorithm>

namespace dorasm::assembler {

Fixup Fixup::clone() const {
  Fixup f;
  f.shift = shift;
  f.mask = mask;
  if (expr) f.expr = expr->clone();
  return f;
}

bool Fixup::equals(const Fixup& o) const {
  if (shift != o.shift || mask != o.mask) return false;
  if (!expr || !o.expr) return !expr && !o.expr;
  return expr->equals(*o.expr);
}

void t_codeword::addFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask, Diagnostics&) {
  if (fixups.size() >= 2) DORASM_INTERNAL("Too many fixups");
  Fixup f;
  f.expr = std::move(expr);
  f.shift = shift;
  f.mask = mask;
  fixups.push_back(std::move(f));
}

t_object* t_segment::append(std::unique_ptr<t_object> obj) {
  if (!obj) DORASM_INTERNAL("Item may not be NULL");
  obj->address = addressCounter;
  bool isWord = obj->kind() == t_object::CodeWord;
  if (isWord) ++addressCounter;
  t_object* raw = obj.get();
  if (openBlock) {
    openBlock->contents.push_back(std::move(obj));
    if (isWord && sizedBlock && remaining > 0 && --remaining == 0) close();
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
  if (!openBlock) DORASM_INTERNAL("Fault condition detected");
  openBlock = nullptr;
  sizedBlock = false;
  remaining = 0;
}

t_segment* t_module::segmentFor(t_segdef* def) {
  if (!def) DORASM_INTERNAL("Item may not be NULL");
  for (auto& s : segments)
    if (s->def == def) return s.get();
  segments.push_back(std::make_unique<t_segment>(def));
  for (t_asmgroup* g : def->groups)
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  return segments.back().get();
}

}  // namespace dorasm::assembler
