#include "dorasm/asm/objreader.h"

#include <map>
#include <set>
#include <vector>

#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/keywords.h"
#include "dorasm/sourcereader.h"
#include "dorasm/stringpool.h"
#include "dorasm/symbols.h"
#include "dorasm/token.h"

namespace dorasm::assembler {
using namespace asmkind;

namespace {

struct ObjTok {
  int kind103;          // phase-103 kind
  int valueType;        // 0 or a type code (Integer, Float24/Float16, String, Identifier)
  std::string text;
  int64_t ival = 0;
  double fval = 0;
  std::string sval;
  SourcePos pos;
};

class Reader {
 public:
  Reader(ReadObject& out, Diagnostics& d) : out_(out), d_(d) {}

  bool scan(const std::string& name, const std::string& text) {
    SourceReader reader;
    reader.openText(name, text);
    while (reader.readLogicalLine()) {
      while (t_token* t = reader.nextToken()) {
        ObjTok o;
        o.kind103 = t->kind(kPhaseObject);
        o.text = t->text();
        o.pos.file = *pooled(name);
        o.pos.line = t->line();
        o.pos.column = t->column();
        o.pos.length = int(o.text.size());
        if (o.text == ".dspVersion") o.kind103 = -1;
        if (const t_symString* s = t->stringValue()) {
          o.valueType = type::String;
          o.sval = s->contents;
        } else if (const t_symIdent* v = t->identValue()) {
          o.valueType = v->typeCode();
          if (o.valueType == type::Integer) o.ival = v->intValue.value();
          else if (o.valueType == type::Float24 || o.valueType == type::Float16) o.fval = v->floatValue.value();
          else o.sval = v->name(), o.valueType = type::Identifier;
        } else {
          o.valueType = 0;
        }
        toks_.push_back(std::move(o));
        delete t;
      }
    }
    return true;
  }

  const ObjTok* peek() const { return pos_ < toks_.size() ? &toks_[pos_] : nullptr; }
  const ObjTok* take() { return pos_ < toks_.size() ? &toks_[pos_++] : nullptr; }
  const SourcePos* here() const { return toks_.empty() ? nullptr : &toks_[std::min(pos_, toks_.size() - 1)].pos; }

  bool eof() {
    d_.error(here(), "Unexpected end of file found");
    return false;
  }

  bool readInteger(int64_t& v) {
    const ObjTok* t = take();
    if (!t) return eof();
    if (t->valueType != type::Integer) {
      d_.error(&t->pos, format("%s is not allowed here", t->text.c_str()));
      return false;
    }
    v = t->ival;
    return true;
  }

  bool readString(std::string& s) {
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
        d_.error(&t->pos, format("%s is not allowed here", t->text.c_str()));
        return false;
      }
      s = names_[size_t(id)];
      return true;
    }
    d_.error(&t->pos, format("%s is not allowed here", t->text.c_str()));
    return false;
  }

  // One expression in prefix form.
  std::unique_ptr<t_tree> readExpression(int depth) {
    if (depth > 1000) d_.fatal(here(), "Fixup is too complex");
    const ObjTok* t = peek();
    if (!t) {
      eof();
      return nullptr;
    }
    SourcePos p = t->pos;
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
    if (t->valueType == 0) d_.error(&p, format("Illegal operator %s", t->text.c_str()));
    else d_.error(&p, format("Illegal token %s", t->text.c_str()));
    return nullptr;
  }

  bool readFixup(Fixup& f) {
    f.expr = readExpression(0);
    if (!f.expr) return false;
    const ObjTok* s = take();
    if (!s) return eof();
    if (s->kind103 != kind::ObjSemicolon) {
      d_.error(&s->pos, format("Missing %s", ";"));
      return false;
    }
    return true;
  }

  t_segdef* segdef(const std::string& name) {
    for (auto& d : out_.output.segdefs)
      if (d->name == name) return d.get();
    out_.output.segdefs.push_back(std::make_unique<t_segdef>(name));
    return out_.output.segdefs.back().get();
  }
  t_asmgroup* group(const std::string& name) {
    for (auto& g : out_.output.groups)
      if (g->name == name) return g.get();
    out_.output.groups.push_back(std::make_unique<t_asmgroup>(name));
    return out_.output.groups.back().get();
  }

  bool statement() {
    const ObjTok* t = take();
    SourcePos at = t->pos;
    if (t->kind103 == -1) {  // .dspVersion n ;
      int64_t v = 0;
      if (!readInteger(v)) return false;
      out_.dspVersion = int(v);
      const ObjTok* s = take();
      return s ? true : eof();
    }
    switch (t->kind103) {
      case kind::ObjDefgroup: {
        std::vector<const ObjTok*> f;
        while (peek() && peek()->kind103 != kind::ObjSemicolon) f.push_back(take());
        if (!take()) return eof();
        if (f.size() < 5) return d_.error(&at, "Missing parameters"), false;
        t_asmgroup* g = group(f[0]->text);
        g->start = uint32_t(f[1]->ival);
        g->end = uint32_t(f[2]->ival);
        g->width = int(f[3]->ival);
        g->tag = f[4]->text;
        g->relocatable = f.size() > 5;
        return true;
      }
      case kind::ObjModule: {
        std::string name;
        const ObjTok* n = take();
        if (!n) return eof();
        if (n->valueType != type::String) return d_.error(&n->pos, format("%s is not allowed here", n->text.c_str())), false;
        if (module_) return d_.error(&at, format("Already in module %s", module_->name.c_str())), false;
        if (!moduleNames_.insert(n->sval).second)
          return d_.error(&n->pos, format("%s is already defined", n->sval.c_str())), false;
        out_.output.modules.push_back(std::make_unique<t_module>(n->sval));
        module_ = out_.output.modules.back().get();
        names_.clear();
        return true;
      }
      case kind::ObjEndmodule:
        if (!module_) return d_.error(&at, "Not in a module"), false;
        module_ = nullptr;
        return true;
      case kind::ObjName: {
        std::string s;
        if (!readString(s)) return false;
        names_.push_back(s);
        return true;
      }
      case kind::ObjAsmgroup: {
        std::string name, tag;
        int64_t width = 0;
        if (!readString(name) || !readInteger(width) || !readString(tag)) return false;
        if (!module_) return d_.error(&at, "Not in a module"), false;
        t_asmgroup* g = group(name);
        g->width = int(width);
        g->tag = tag;
        module_->groups.push_back(g);
        return true;
      }
      case kind::ObjPrivate:
        if (module_) module_->isPrivate = true;
        return true;
      case kind::ObjSegment: {
        std::string name;
        int64_t order = 0;
        if (!readString(name) || !readInteger(order)) return false;
        t_segdef* def = segdef(name);
        def->linkOrder = int(order);
        std::vector<t_asmgroup*> groups;
        while (true) {
          const ObjTok* n = peek();
          if (!n) return eof();
          if (n->kind103 == kind::ObjSemicolon) {
            take();
            break;
          }
          std::string g;
          if (!readString(g)) return false;
          groups.push_back(group(g));
        }
        if (def->groups.empty()) def->groups = groups;
        if (!module_) return d_.error(&at, "Not in a module"), false;
        module_->segments.push_back(std::make_unique<t_segment>(def));
        segment_ = module_->segments.back().get();
        return true;
      }
      case kind::ObjEndsegment:
        if (!segment_) return d_.error(&at, "No segment defined"), false;
        segment_ = nullptr;
        return true;
      case kind::ObjBlock:
      case kind::ObjEndblock:
        return true;
      case kind::ObjCode: {
        int64_t value = 0, flags = 0, line = 0, count = 0;
        std::string file;
        if (!readInteger(value) || !readInteger(flags) || !readString(file) || !readInteger(line) ||
            !readInteger(count))
          return false;
        if (!segment_) return d_.error(&at, "No segment defined"), false;
        auto w = std::make_unique<t_codeword>();
        w->value = uint32_t(value);
        w->flags = uint32_t(flags);
        w->pos.file = *pooled(file);
        w->pos.line = int(line);
        w->module = module_;
        for (int64_t i = 0; i < count; ++i) {
          Fixup f;
          if (!readFixup(f)) return false;
          if (w->fixups.size() >= 2) DORASM_INTERNAL("Too many fixups");
          w->fixups.push_back(std::move(f));
        }
        bool nop = w->flags & CwNopFollows;
        w->flags &= ~uint32_t(CwNopFollows);
        SourcePos p = w->pos;
        segment_->append(std::move(w));
        if (nop) {
          auto n = std::make_unique<t_codeword>();
          n->value = isa::kNopWord;
          n->flags = CwInserted;
          n->pos = p;
          n->module = module_;
          segment_->append(std::move(n));
        }
        return true;
      }
      case kind::ObjLabel: {
        std::string name, file;
        int64_t flags = 0, value = 0, line = 0;
        if (!readString(name) || !readInteger(flags) || !readInteger(value) || !readString(file) ||
            !readInteger(line))
          return false;
        auto item = std::make_unique<t_labelItem>();
        item->label = std::make_unique<t_label>(name);
        t_label& l = *item->label;
        l.flags = uint32_t(flags);
        if (l.flags & LbConstant) l.value = value;
        else l.size = uint32_t(value);
        l.pos.file = *pooled(file);
        l.pos.line = int(line);
        l.module = module_;
        if (l.flags & LbPending)
          if (!readFixup(l.expression)) return false;
        if (!(l.flags & LbConstant)) {
          if (!segment_) return d_.error(&at, "No segment defined"), false;
          segment_->append(std::move(item));
        } else if (module_) {
          module_->labels.push_back(std::move(item));
        } else {
          out_.output.fileItems.push_back(std::move(item));
        }
        return true;
      }
    }
    // A keyword without meaning in object files is passed over.
    if (t->valueType == 0 && t->kind103 == kNoKind) return true;
    d_.error(&at, format("%s is not allowed here", t->text.c_str()));
    return false;
  }

  bool run() {
    while (peek())
      if (!statement()) return false;
    return true;
  }

 private:
  ReadObject& out_;
  Diagnostics& d_;
  std::vector<ObjTok> toks_;
  size_t pos_ = 0;
  std::vector<std::string> names_;
  std::set<std::string> moduleNames_;
  t_module* module_ = nullptr;
  t_segment* segment_ = nullptr;
};

}  // namespace

bool readObjectText(const std::string& name, const std::string& text, ReadObject& out, Diagnostics& diag) {
  Reader r(out, diag);
  r.scan(name, text);
  int before = diag.errorCount();
  return r.run() && diag.errorCount() == before;
}

}  // namespace dorasm::assembler
