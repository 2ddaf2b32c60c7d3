/*
 * Reads a textual object file back into a ReadObject. Reader takes tokens one statement at a time
 * and keeps the current module and segment between statements: a module must be open for a
 * segment, and a segment for code and non-constant labels. segdef and group find or create their
 * entries by name, so a name can be used before its definition. readObjectText runs the reader and
 * fails if any new error was reported.
 */
#include "dorasm/asm/objreader.h"
#include "dorasm/asm/objtokens.h"

#include <map>
#include <set>
#include <vector>

#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/keywords.h"
#include "dorasm/sourcereader.h"
#include "dorasm/symbols.h"
#include "dorasm/token.h"

namespace dorasm::assembler {
using namespace asmkind;

namespace {

class Reader : public ObjectTokenReader {
public:
    Reader(ReadObject& out, Diagnostics& d) : ObjectTokenReader(d), out_(out) {}

    // Linear find-or-create by name, also used when a segment statement names a definition not yet
    // seen.
    t_segdef* segdef(const std::string& name) {
        for (auto& d : out_.output.segdefs)
            if (d->name == name)
                return d.get();
        out_.output.segdefs.push_back(std::make_unique<t_segdef>(name));
        return out_.output.segdefs.back().get();
    }
    t_asmgroup* group(const std::string& name) {
        for (auto& g : out_.output.groups)
            if (g->name == name)
                return g.get();
        out_.output.groups.push_back(std::make_unique<t_asmgroup>(name));
        return out_.output.groups.back().get();
    }

    bool statement() {
        const ObjTok* t = take();
        SourcePos at = t->pos();
        // The token after the integer is consumed without being checked; only running out of
        // tokens is reported.
        if (t->kind103 == kDspVersionKind) {  // .dspVersion n ;
            int64_t v = 0;
            if (!readInteger(v))
                return false;
            out_.dspVersion = int(v);
            const ObjTok* s = take();
            return s ? true : eof();
        }
        switch (t->kind103) {
        case kind::ObjDefgroup: {
            std::vector<const ObjTok*> f;
            // Collects the fields up to the semicolon; if the file ends before the semicolon, the
            // result is eof().
            while (peek() && peek()->kind103 != kind::ObjSemicolon)
                f.push_back(take());
            if (!take())
                return eof();
            // Fields are name, start, end, width and tag; any sixth field marks the group
            // relocatable.
            if (f.size() < 5)
                return d_.error(&at, "Missing parameters"), false;
            // Defining a group again overwrites the fields of the existing entry.
            t_asmgroup* g = group(std::string(f[0]->text));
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
            if (!n)
                return eof();
            if (n->valueType != type::String)
                return d_.error(posOf(n), format("%s is not allowed here", n->spelled().c_str())), false;
            if (module_)
                return d_.error(&at, format("Already in module %s", module_->name.c_str())), false;
            // Module names must be unique across the whole file, even after an earlier module has
            // ended.
            if (!moduleNames_.insert(std::string(n->sval)).second)
                return d_.error(posOf(n), format("%s is already defined", n->sval.data())), false;
            out_.output.modules.push_back(std::make_unique<t_module>(std::string(n->sval)));
            module_ = out_.output.modules.back().get();
            names_.clear();
            return true;
        }
        case kind::ObjEndmodule:
            if (!module_)
                return d_.error(&at, "Not in a module"), false;
            module_ = nullptr;
            return true;
        case kind::ObjName: return readName();
        case kind::ObjAsmgroup: {
            GroupUse use;
            if (!readGroupUse(use))
                return false;
            if (!module_)
                return d_.error(&at, "Not in a module"), false;
            t_asmgroup* g = group(use.name);
            // The module's width and tag overwrite whatever the shared group held before.
            g->width = int(use.width);
            g->tag = use.tag;
            module_->groups.push_back(g);
            return true;
        }
        // A private statement outside a module is accepted and does nothing.
        case kind::ObjPrivate:
            if (module_)
                module_->isPrivate = true;
            return true;
        case kind::ObjSegment: {
            SegmentUse use;
            if (!readSegmentUse(use))
                return false;
            t_segdef* def = segdef(use.name);
            def->linkOrder = int(use.order);
            std::vector<t_asmgroup*> groups;
            for (const auto& g : use.groups)
                groups.push_back(group(g.first));
            // The first segment statement naming a definition sets its groups; later ones leave
            // them as they are.
            if (def->groups.empty())
                def->groups = groups;
            // The definition and its groups are created before this check, so they exist even when
            // the statement fails.
            if (!module_)
                return d_.error(&at, "Not in a module"), false;
            // Each segment statement adds a new t_segment, even when this module already has one
            // for the same definition.
            module_->segments.push_back(std::make_unique<t_segment>(def));
            segment_ = module_->segments.back().get();
            return true;
        }
        case kind::ObjEndsegment:
            if (!segment_)
                return d_.error(&at, "No segment defined"), false;
            segment_ = nullptr;
            return true;
        case kind::ObjBlock:
        case kind::ObjEndblock: return true;
        case kind::ObjCode: {
            t_codeword w;
            // The word is read before the segment check, so its tokens are consumed even when the
            // statement fails.
            if (!readCodeWord(w, out_.output.wordFiles))
                return false;
            if (!segment_)
                return d_.error(&at, "No segment defined"), false;
            appendReadWord(*segment_, std::move(w));
            return true;
        }
        case kind::ObjLabel: {
            std::unique_ptr<t_labelItem> item = readLabel();
            if (!item)
                return false;
            const t_label& l = *item->label;
            // Non-constant labels go into the current segment; constant labels go to the module,
            // or to the file's items when no module is open.
            if (!(l.flags & LbConstant)) {
                if (!segment_)
                    return d_.error(&at, "No segment defined"), false;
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
        if (t->valueType == 0 && t->kind103 == kNoKind)
            return true;
        d_.error(&at, format("%s is not allowed here", t->spelled().c_str()));
        return false;
    }

    bool run() {
        while (peek())
            if (!statement())
                return false;
        return true;
    }

private:
    ReadObject& out_;
    std::set<std::string> moduleNames_;
    t_module* module_ = nullptr;
    t_segment* segment_ = nullptr;
};

}  // namespace

bool readObjectText(const std::string& name, const std::string& text, ReadObject& out, Diagnostics& diag) {
    Reader r(out, diag);
    // If the object scan fails, the text is scanned with scanText instead.
    if (!r.scanObjectText(text, name))
        r.scanText(name, text);
    int before = diag.errorCount();
    // The result is false when a statement fails, and also when run succeeds but any new error was
    // reported.
    return r.run() && diag.errorCount() == before;
}

}  // namespace dorasm::assembler
