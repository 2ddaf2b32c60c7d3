#include "dorasm/asm/objtokens.h"

#include <algorithm>
#include <filesystem>

#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/keywords.h"
#include "dorasm/sourcereader.h"
#include "dorasm/stringpool.h"
#include "dorasm/symbols.h"
#include "dorasm/token.h"

namespace dorasm::assembler {
using namespace asmkind;

void ObjectTokenReader::scan(SourceReader& reader, const std::string& name) {
  const std::string_view file = *pooled(name);
  // At most one token for every two characters of an object file.
  std::error_code error;
  const auto bytes = std::filesystem::file_size(name, error);
  const size_t wanted = toks_.size() + (error ? 0 : size_t(bytes / 2));
  if (wanted > toks_.capacity()) toks_.reserve(std::max(wanted, 2 * toks_.capacity()));
  while (reader.readLogicalLine()) {
    while (t_token* t = reader.nextToken()) {
      ObjTok& o = toks_.emplace_back();
      o.kind103 = t->kind(kPhaseObject);
      o.text = t->text();
      o.file = file;
      o.line = t->line();
      o.column = t->column();
      if (o.text == ".dspVersion") o.kind103 = kDspVersionKind;
      if (const t_symString* s = t->stringValue()) {
        o.valueType = type::String;
        o.sval = *pooled(s->contents);
      } else if (const t_symIdent* v = t->identValue()) {
        o.valueType = v->typeCode();
        if (o.valueType == type::Integer) o.ival = v->intValue.value();
        else if (o.valueType == type::Float24 || o.valueType == type::Float16) o.fval = v->floatValue.value();
        else o.sval = v->name(), o.valueType = type::Identifier;
      } else {
        o.valueType = 0;
      }
      delete t;
    }
  }
}

void ObjectTokenReader::scanText(const std::string& name, const std::string& text) {
  SourceReader reader;
  reader.openText(name, text);
  scan(reader, name);
}

bool ObjectTokenReader::eof() {
  d_.error(here(), "Unexpected end of file found");
  return false;
}

bool ObjectTokenReader::readInteger(int64_t& v) {
  const ObjTok* t = take();
  if (!t) return eof();
  if (t->valueType != type::Integer) {
    d_.error(posOf(t), format("%s is not allowed here", t->text.data()));
    return false;
  }
  v = t->ival;
  return true;
}

bool ObjectTokenReader::readString(std::string& s) {
  const ObjTok* t = take();
  if (!t) return eof();
  if (t->valueType == type::String) {
    s = t->sval;
    return true;
  }
  if (t->kind103 == kind::ObjAt) {
    int64_t id = 0;
    if (!readInteger(id)) return false;
    if (id < 0 || id >= int64_t(names_.size())) {
      d_.error(posOf(t), format("%s is not allowed here", t->text.data()));
      return false;
    }
    s = names_[size_t(id)];
    return true;
  }
  d_.error(posOf(t), format("%s is not allowed here", t->text.data()));
  return false;
}

std::unique_ptr<t_tree> ObjectTokenReader::readExpression(int depth) {
  if (depth > 1000) d_.fatal(here(), "Fixup is too complex");
  const ObjTok* t = peek();
  if (!t) {
    eof();
    return nullptr;
  }
  SourcePos p = t->pos();
  if (t->kind103 == kind::ObjDollar) {
    take();
    std::string s;
    if (!readString(s)) return nullptr;
    return t_tree::string(s, p);
  }
  if (t->valueType == type::String || t->kind103 == kind::ObjAt) {
    std::string s;
    if (!readString(s)) return nullptr;
    return t_tree::identifier(s, false, p);
  }
  take();
  if (t->valueType == type::Integer) return t_tree::integer(t->ival, p);
  if (t->valueType == type::Float24 || t->valueType == type::Float16) return t_tree::floating(t->fval, t->valueType, p);
  int unary = 0;
  switch (t->kind103) {
    case kind::ObjBitreverse: unary = BitReverse; break;
    case kind::ObjSize: unary = Size; break;
    case kind::ObjInt: unary = ModInt; break;
    case kind::ObjFloat: unary = Float; break;
    case kind::ObjUnaryMinus: unary = Minus; break;
    case kind::ObjTilde: unary = Tilde; break;
    case kind::ObjNot: unary = Bang; break;
  }
  if (unary) {
    auto a = readExpression(depth + 1);
    if (!a) return nullptr;
    return t_tree::unary(unary, std::move(a), p);
  }
  if (t->kind103 >= kind::ObjPlus && t->kind103 <= kind::ObjNotEqual && t->kind103 != kind::ObjTilde &&
      t->kind103 != kind::ObjNot) {
    int op = kindOf(t->text);
    auto l = readExpression(depth + 1);
    if (!l) return nullptr;
    auto r = readExpression(depth + 1);
    if (!r) return nullptr;
    return t_tree::binary(op, std::move(l), std::move(r), p);
  }
  if (t->valueType == 0) d_.error(&p, format("Illegal operator %s", t->text.data()));
  else d_.error(&p, format("Illegal token %s", t->text.data()));
  return nullptr;
}

bool ObjectTokenReader::readFixup(Fixup& f) {
  f.expr = readExpression(0);
  if (!f.expr) return false;
  const ObjTok* s = take();
  if (!s) return eof();
  if (s->kind103 != kind::ObjSemicolon) {
    d_.error(posOf(s), format("Missing %s", ";"));
    return false;
  }
  return true;
}

std::unique_ptr<t_codeword> ObjectTokenReader::readCodeWord(t_module* module) {
  int64_t value = 0, flags = 0, line = 0, count = 0;
  std::string file;
  if (!readInteger(value) || !readInteger(flags) || !readString(file) || !readInteger(line) || !readInteger(count))
    return nullptr;
  auto w = std::make_unique<t_codeword>();
  w->value = uint32_t(value);
  w->flags = uint32_t(flags);
  w->pos.file = *pooled(file);
  w->pos.line = int(line);
  w->module = module;
  for (int64_t i = 0; i < count; ++i) {
    Fixup f;
    if (!readFixup(f)) return nullptr;
    if (w->fixups.size() >= 2) DORASM_INTERNAL("Too many fixups");
    w->fixups.push_back(std::move(f));
  }
  return w;
}

void ObjectTokenReader::appendReadWord(t_segment& segment, std::unique_ptr<t_codeword> w) {
  const bool nop = w->flags & CwNopFollows;
  w->flags &= ~uint32_t(CwNopFollows);
  const SourcePos p = w->pos;
  t_module* module = w->module;
  segment.append(std::move(w));
  if (!nop) return;
  auto n = std::make_unique<t_codeword>();
  n->value = isa::kNopWord;
  n->flags = CwInserted;
  n->pos = p;
  n->module = module;
  segment.append(std::move(n));
}

std::unique_ptr<t_labelItem> ObjectTokenReader::readLabel(t_module* module) {
  std::string name, file;
  int64_t flags = 0, value = 0, line = 0;
  if (!readString(name) || !readInteger(flags) || !readInteger(value) || !readString(file) || !readInteger(line))
    return nullptr;
  auto item = std::make_unique<t_labelItem>();
  item->label = std::make_unique<t_label>(name);
  t_label& l = *item->label;
  l.flags = uint32_t(flags);
  if (l.flags & LbConstant) l.value = value;
  else l.size = uint32_t(value);
  l.pos.file = *pooled(file);
  l.pos.line = int(line);
  l.module = module;
  if ((l.flags & LbPending) && !readFixup(l.expression)) return nullptr;
  return item;
}

bool ObjectTokenReader::readName() {
  std::string s;
  if (!readString(s)) return false;
  names_.push_back(std::move(s));
  return true;
}

bool ObjectTokenReader::readSegmentUse(SegmentUse& use) {
  if (!readString(use.name) || !readInteger(use.order)) return false;
  while (true) {
    const ObjTok* n = peek();
    if (!n) return eof();
    if (n->kind103 == kind::ObjSemicolon) {
      take();
      return true;
    }
    const SourcePos p = n->pos();
    std::string g;
    if (!readString(g)) return false;
    use.groups.emplace_back(std::move(g), p);
  }
}

}  // namespace dorasm::assembler
