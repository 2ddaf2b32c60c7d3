// Module, segment, data, group and block statements.
#include <algorithm>
#include <unordered_map>

#include "dorasm/asm/assembler.h"
#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"

namespace dorasm::assembler {
using namespace asmkind;

namespace {

// A data value is carried by the object file as a number or an expression of
// symbols: a register (when `registers` is set), a memory access or an
// instruction operator inside it has no form there.  Reports the first one
// found; true when the value is refused.
bool refuseInValue(Diagnostics& diag, const t_tree& e, const SourcePos& at, bool registers) {
    if (registers && containsRegister(e)) {
        diag.error(&at, "A register is not allowed here");
        return true;
    }
    if (containsMemory(e)) {
        diag.error(&at, "Memory access is not allowed here");
        return true;
    }
    if (const t_tree* inner = findInstructionOperator(e)) {
        diag.error(&inner->pos, format("Operator %s is not allowed here", std::string(spelling(inner->op)).c_str()));
        return true;
    }
    return false;
}

}  // namespace

// A name without '$' is made global and a warning is given: "io" becomes "$io".
std::string Assembler::makeGlobal(const std::string& name, const SourcePos& at) {
    if (!name.empty() && name[0] == '$')
        return name;
    std::string global = "$" + name;
    diag_.warning(&at, format("Identifier must be global, altered to '%s'", global.c_str()));
    return global;
}

// Only one module may be open at a time, and its name is made global. A name already in use is
// accepted only when it is a label made by .require: its slot is cleared, then filled with the new
// module once the statement ends cleanly.
void Assembler::doModule(const Tok& t) {
    if (module_) {
        diag_.error(&t.pos, format("Already in module %s", module_->name.c_str()));
        return skipStatement();
    }
    std::string name;
    if (!readIdentifier(name))
        return skipStatement();
    // toks_[pos_ - 1] is the identifier just read; the token cache always keeps the one token
    // before pos_.
    name = makeGlobal(name, toks_[pos_ - 1].pos);
    t_symNotList*& slot = symbols_[name];
    if (slot) {
        auto* label = slot->typeCode() == type::Label ? static_cast<t_label*>(slot) : nullptr;
        if (label && (label->flags & LbRequire)) {
            slot = nullptr;
        } else {
            diag_.error(&t.pos, format("%s is already defined", name.c_str()));
            return skipStatement();
        }
    }
    if (!endStatement())
        return skipStatement();
    out_->modules.push_back(std::make_unique<t_module>(name));
    module_ = out_->modules.back().get();
    slot = module_;
}

void Assembler::doEndModule(const Tok& t) {
    if (!module_) {
        diag_.error(&t.pos, "Not in a module");
        return skipStatement();
    }
    std::string name;
    // The name after .endmodule is optional, and a mismatch only warns.
    if (peek().kind == Ident) {
        const Tok& n = take();
        name = makeGlobal(std::string(n.sval), n.pos);
        if (name != module_->name)
            diag_.warning(&n.pos, format("Expected %s, found %s", module_->name.c_str(), name.c_str()));
    }
    if (!endStatement())
        return skipStatement();
    // Checked once the module really ends: a refused .endmodule leaves the
    // module open, and its loops are checked at the one that closes it.
    if (opt_.variant == 1 && codeSeg_)
        checkDoLoops();
    // An open block is reported, then finished anyway, so its values reach the segment and the
    // block state is cleared before the module closes.
    if (block_) {
        diag_.error(&t.pos, "A block is still open");
        finishBlock(&t);
    }
    module_ = nullptr;
    // The segment choices are cleared, so the next module must select its own segments.
    codeSeg_ = dataSeg_ = nullptr;
    // The module's DO words were checked: the next module's segment holds none of them.
    doLoops_.clear();
    pendingDoTarget_.reset();
}

// For each DO word recorded in doLoops_, finds its target label in the code segment and looks at
// the object just before the later of the two. When that object is a call word, it gets
// CwNopFollows and a warning is given. With the DO at index 3 and the label at 9, object 8 is
// checked; with the label at 2, object 2 is checked.
void Assembler::checkDoLoops() {
    // Without a DO loop there is nothing to look for in the segment.
    if (doLoops_.empty())
        return;
    // The segment's items by their place, for the look-ups below.
    const std::vector<t_object*> objs(codeSeg_->objects.begin(), codeSeg_->objects.end());
    // Where each label first stands in the segment, gathered once: a source
    // full of loops would otherwise search the whole segment for every loop.
    std::unordered_map<std::string_view, size_t> labels;
    bool gathered = false;
    for (size_t i = 0; i < objs.size(); ++i) {
        // Only words whose opcode and word type decode to the DoK form, and that were recorded in
        // doLoops_, are checked.
        if (objs[i]->kind() != t_object::CodeWord)
            continue;
        auto* w = static_cast<t_codeword*>(objs[i]);
        if (isa::formOf(isa::opcodeOf(w->value), isa::wordTypeOf(w->value)) != isa::OpForm::DoK)
            continue;
        auto loop = doLoops_.find(w);
        if (loop == doLoops_.end())
            continue;
        // The label map is built at the first matching DO word, so a segment with no recorded loop
        // never builds it.
        if (!gathered) {
            for (size_t j = 0; j < objs.size(); ++j)
                if (objs[j]->kind() == t_object::Label)
                    labels.emplace(static_cast<t_labelItem*>(objs[j])->label->name, j);
            gathered = true;
        }
        auto found = labels.find(loop->second.target);
        // A target label not in this segment is skipped.
        if (found == labels.end())
            continue;
        size_t labelAt = found->second;
        size_t before = labelAt > i ? labelAt : i;
        if (before == 0)
            continue;
        t_object* prev = objs[before - 1];
        if (prev->kind() != t_object::CodeWord)
            continue;
        auto* call = static_cast<t_codeword*>(prev);
        const isa::OpForm callForm = isa::formOf(isa::opcodeOf(call->value), isa::wordTypeOf(call->value));
        if (callForm == isa::OpForm::CallReg || callForm == isa::OpForm::CallK) {
            call->flags |= CwNopFollows;
            diag_.warning(
                &loop->second.at,
                "A call instruction is last to appear in a DO...LOOP sequence.\nInserting a NOP instruction.");
        }
    }
}

// Reads a name, stores its position in `at`, and requires a defined segment definition.
// sayNotSegment chooses the wording of the error: doVar uses "is not a segment", and doSegment
// uses the symbol's own description.
t_segdef* Assembler::readSegmentDefinition(SourcePos& at, bool sayNotSegment) {
    std::string name;
    if (!readIdentifier(name))
        return nullptr;
    at = toks_[pos_ - 1].pos;
    t_symNotList* sym = definedSymbol(name, at);
    if (!sym)
        return nullptr;
    if (sym->typeCode() != type::SegmentDefinition) {
        diag_.error(&at, sayNotSegment ? format("%s is not a segment", name.c_str())
                                       : format("%s is not allowed here", sym->description().c_str()));
        return nullptr;
    }
    return static_cast<t_segdef*>(sym);
}

void Assembler::doSegment(const Tok& t, bool code) {
    if (!module_) {
        diag_.error(&t.pos, "Not in a module");
        return skipStatement();
    }
    SourcePos at;
    t_segdef* def = readSegmentDefinition(at, false);
    if (!def)
        return skipStatement();
    // A code segment must be 32 bits wide, and a data segment 16 or 24 bits.
    if (code && def->width() != 32) {
        diag_.error(&at, "A code segment may only be 32 bits wide");
        return skipStatement();
    }
    if (!code && def->width() != 16 && def->width() != 24) {
        diag_.error(&at, "A data segment may only be 16 or 24 bits wide");
        return skipStatement();
    }
    if (!endStatement())
        return skipStatement();
    // The module's segment for this definition becomes the current code or data segment.
    t_segment* seg = module_->segmentFor(def);
    (code ? codeSeg_ : dataSeg_) = seg;
}

void Assembler::doPrivate(const Tok& t) {
    // When private modules are not allowed by the options, the statement is refused with "Missing
    // parameters".
    if (!opt_.allowPrivate) {
        diag_.error(&t.pos, "Missing parameters");
        return skipStatement();
    }
    if (!module_) {
        diag_.error(&t.pos, "Not in a module");
        return skipStatement();
    }
    if (!endStatement())
        return skipStatement();
    module_->isPrivate = true;
}

// Inside a module the constant is qualified with the module name; outside one it is made global.
// The expression is stored on the label and resolved at depth 1. A value that does not reduce to
// an integer stays pending.
void Assembler::doConst(const Tok& t) {
    std::string name;
    if (!readIdentifier(name))
        return skipStatement();
    const SourcePos at = toks_[pos_ - 1].pos;
    if (!module_)
        name = makeGlobal(name, at);
    t_label* label = defineSymbol(name, 0, nullptr, false, false, at);
    if (!label)
        return skipStatement();
    const SourcePos* exprAt = here();
    SourcePos where = exprAt ? *exprAt : at;
    auto e = parseExpression(true, false);
    if (!e)
        return skipStatement();
    if (refuseInValue(diag_, *e, where, false))
        return skipStatement();
    // A constant is a number: a register has no value to give it.
    if (containsRegister(*e)) {
        diag_.error(&where, "A register is not allowed here");
        return skipStatement();
    }
    label->flags |= LbPending;
    label->expression = std::move(e);
    // On a failed resolution the label stays defined with its pending expression, and only the
    // statement is dropped.
    if (!resolveLabel(*label, 1))
        return skipStatement();
    if (!endStatement())
        return skipStatement();
    (void)t;
}

// Defines a global placeholder label marked LbRequire. module_ is cleared around defineSymbol, so
// the label is unqualified, needs no module and goes to the file's top-level items. When the name
// already names a module, `replace` keeps symbols_ untouched, so no duplicate error arises.
void Assembler::doRequire(const Tok& t) {
    std::string name;
    if (!readIdentifier(name))
        return skipStatement();
    const SourcePos at = toks_[pos_ - 1].pos;
    name = makeGlobal(name, at);
    const t_symNotList* known = symbol(name);
    bool replace = known && known->typeCode() == type::Module;
    t_module* saved = module_;
    module_ = nullptr;
    t_label* label = defineSymbol(name, 0, nullptr, replace, false, at);
    module_ = saved;
    if (!label)
        return skipStatement();
    label->flags |= LbRequire;
    if (!endStatement())
        return skipStatement();
    (void)t;
}

// Asks the loadFile callback to read the named file relative to sourceFolder_. The loaded tokens
// are spliced in at pos_, so they are read next as if written in place of the string. Only a
// missing loader is reported here; a loader that returns false adds no message here.
void Assembler::insertFileTokens(const std::string& name, const SourcePos& at, bool& ok) {
    TokenVector loaded;
    ok = opt_.loadFile && opt_.loadFile(name, sourceFolder_, at, loaded);
    if (!ok) {
        if (!opt_.loadFile)
            diag_.error(&at, format("Unable to open file %s", name.c_str()));
        return;
    }
    toks_.insert(pos_, loaded.begin(), loaded.end());
}

// The segment is either "/segdef" or the current data segment. Without brackets the variable is
// one word. "[]" takes its size from the initialisers, and "[n]" allows at most n initialisers,
// padding the rest with reserved words. The label's size ends as the number of words appended.
void Assembler::doVar(const Tok& t) {
    t_segment* seg = nullptr;
    bool circular = false;
    bool slash = acceptToken(Slash);
    if (slash) {
        if (!module_) {
            diag_.error(&t.pos, "Not in a module");
            return skipStatement();
        }
        SourcePos at;
        t_segdef* def = readSegmentDefinition(at, true);
        if (!def)
            return skipStatement();
        seg = module_->segmentFor(def);
        circular = def->circular;
        if (circular && block_) {
            diag_.error(&at, "Variables within blocks should not have circular buffer allocations");
            return skipStatement();
        }
    } else {
        seg = dataSeg_;
        if (!seg) {
            diag_.error(&t.pos, "No data segment defined");
            return skipStatement();
        }
        circular = seg->def->circular;
    }
    std::string name;
    if (!readIdentifier(name))
        return skipStatement();
    const SourcePos nameAt = toks_[pos_ - 1].pos;
    int64_t size = 1;
    bool declared = false;  // a size given in brackets limits the initialisers
    // Inside a block, a variable must live in the block's segment.
    if (block_ && blockSegment_ != seg) {
        diag_.error(&nameAt, "Variable not in same segment as the enclosing block");
        return skipStatement();
    }
    if (acceptToken(LBracket)) {
        if (peek().kind == RBracket) {
            take();
            size = 0;
            declared = false;
            // A circular buffer cannot take its size from the initialisers.
            if (circular) {
                diag_.error(&nameAt, "Arrays in a circular buffer must have a declared size");
                return skipStatement();
            }
        } else {
            const SourcePos* at = here();
            SourcePos where = at ? *at : nameAt;
            auto e = parseExpression(true, false);
            if (!e || !fold(e))
                return skipStatement();
            if (!e->isNumber()) {
                diag_.error(&where, "Unable to convert expression to a numeric type");
                return skipStatement();
            }
            // No memory group holds more than 65536 words, so a larger array could
            // never be placed; refusing it also keeps a mistyped size (a negative
            // one wraps around) from exhausting memory with reserved words.
            constexpr int64_t kMaxArrayWords = 0x10000;
            // The limits are checked on a double, so integer and float sizes share them. [65536]
            // passes, while [65537] and NaN give "Value more than 65536". [-1] gives "Value less
            // than 1". [-0.5] passes that test but truncates to 0 and is refused as size zero, and
            // [2.9] gives 2.
            double requested = e->type == TypeInteger ? double(e->ival.v) : e->fval;
            if ((e->type == TypeInteger && e->ival.overflow) || !(requested < double(kMaxArrayWords + 1))) {
                diag_.error(&where, format("Value more than %d", int(kMaxArrayWords)));
                return skipStatement();
            }
            if (requested <= -1.0) {
                diag_.error(&where, "Value less than 1");
                return skipStatement();
            }
            size = e->type == TypeInteger ? e->ival.v : int64_t(e->fval);
            declared = true;
            if (size == 0) {
                diag_.error(&where, "Cannot declare an array to have size zero");
                return skipStatement();
            }
            if (!requireToken(RBracket))
                return skipStatement();
        }
    }
    t_label* label = defineSymbol(name, uint32_t(size), seg, false, true, nameAt);
    if (!label)
        return skipStatement();
    uint32_t words = 0;
    auto addWord = [&](uint32_t value, uint32_t flags, const SourcePos& at, std::unique_ptr<t_tree> fix) -> bool {
        // A declared size caps the number of initialisers. Without one, any number may follow.
        if (declared && words >= uint64_t(size)) {
            diag_.error(&at, "Too many initialisers");
            return false;
        }
        t_codeword w = newWord(value, flags, at);
        if (fix)
            w.addFixup(std::move(fix), 0, -1, out_->fixupNames);
        appendWord(seg, std::move(w), at);
        ++words;
        return true;
    };
    bool initialised = false;
    if (acceptToken(Assign)) {
        initialised = true;
        // Each byte of the literal becomes one word, read as unsigned char, so bytes above 127
        // give 128..255. This form returns before the padding below, so the label's size is the
        // character count even when a larger size was declared.
        if (acceptToken(String)) {
            auto paren = [&](int kind, const char* text) {
                if (acceptToken(kind))
                    return true;
                if (atEnd())
                    diag_.error(here(), "Unexpected end of file found");
                else
                    diag_.error(&peek().pos, format("Missing %s", text));
                return false;
            };
            if (!paren(LParen, "("))
                return skipStatement();
            const Tok& s = peek();
            if (s.kind != StringLit) {
                if (s.kind == EndOfText)
                    diag_.error(here(), "Unexpected end of file found");
                else
                    diag_.error(&s.pos, format("%s is not allowed here", describe(s).c_str()));
                return skipStatement();
            }
            take();
            for (unsigned char c : s.sval)
                if (!addWord(c, 0, s.pos, nullptr))
                    return skipStatement();
            if (!paren(RParen, ")"))
                return skipStatement();
            label->size = words;
            if (!endStatement())
                return skipStatement();
            return;
        }
        // A string literal right after '=' names a file; its tokens are spliced in and read as the
        // initialiser list.
        if (peek().kind == StringLit) {
            const Tok& s = take();
            bool ok = false;
            insertFileTokens(std::string(s.sval), s.pos, ok);
            if (!ok)
                return skipStatement();
        }
        // A comma where a value was expected reserves an empty word, and a trailing comma adds
        // nothing. "= 1,,3" gives 1, a reserved word, then 3. "= ,5" gives a reserved word, then
        // 5.
        bool expectElement = true;
        while (!atEnd()) {
            const Tok& n = peek();
            if (n.kind == Semicolon)
                break;
            if (n.kind == Comma) {
                if (expectElement && !addWord(0, CwReserved, n.pos, nullptr))
                    return skipStatement();
                take();
                expectElement = true;
                continue;
            }
            // Two values without a comma between them end the list here; endStatement then reports
            // the second one.
            if (!expectElement)
                break;
            SourcePos at = n.pos;
            auto e = parseExpression(false, true);
            if (!e || !fold(e))
                return skipStatement();
            if (refuseInValue(diag_, *e, at, true))
                return skipStatement();
            // A number is converted and masked to 24 bits. A literal that is not a number is
            // passed to convertToWord, and the statement is then dropped. Any other expression is
            // stored as a fixup on a zero word.
            if (e->isNumber()) {
                WordResult w = convertToWord(*e, &at);
                if (!addWord(w.value & 0xFFFFFF, 0, at, nullptr))
                    return skipStatement();
            } else if (e->isLiteral()) {
                convertToWord(*e, &at);
                return skipStatement();
            } else {
                if (!addWord(0, 0, at, std::move(e)))
                    return skipStatement();
            }
            expectElement = false;
        }
    }
    // "[]" with no initialiser would have size zero.
    if (!initialised && size == 0) {
        diag_.error(&nameAt, "Cannot declare an array to have size zero");
        return skipStatement();
    }
    if (!endStatement())
        return skipStatement();
    // Padding: "[4] = 1,2" adds two reserved words, giving size 4. "[] = 1,2" and "= 1,2,3" add
    // none. A plain var with no initialiser gets one reserved word.
    while (words < uint64_t(size) && (declared || !initialised)) {
        appendWord(seg, newWord(0, CwReserved, nameAt), nameAt);
        ++words;
    }
    label->size = words;
}

// The name must be new and is checked as written, without module qualification. Commas between the
// arguments are optional. The end is clamped into [start, 0xFFFF], so it never lies before the
// start. The width is first clamped to 16..32: 40 warns and becomes 32, while 20 is refused with
// the bus-size error.
void Assembler::doDefGroup(const Tok& t) {
    std::string name;
    if (!readIdentifier(name))
        return skipStatement();
    const SourcePos at = toks_[pos_ - 1].pos;
    if (symbol(name)) {
        diag_.error(&at, format("%s is already defined", name.c_str()));
        return skipStatement();
    }
    int64_t start, end, width;
    acceptToken(Comma);
    if (!readNumberArgument(0, 0xFFFF, start))
        return skipStatement();
    acceptToken(Comma);
    if (!readNumberArgument(start, 0xFFFF, end))
        return skipStatement();
    acceptToken(Comma);
    const SourcePos* wat = here();
    SourcePos widthAt = wat ? *wat : at;
    if (!readNumberArgument(16, 32, width))
        return skipStatement();
    if (width != 16 && width != 24 && width != 32) {
        diag_.error(&widthAt, format("Bus size of %d found, only 16, 24 or 32 are valid", int(width)));
        return skipStatement();
    }
    acceptToken(Comma);
    std::string tag;
    if (!readIdentifier(tag))
        return skipStatement();
    bool relocatable = false;
    acceptToken(Comma);
    if (acceptToken(Relocatable))
        relocatable = true;
    if (!endStatement())
        return skipStatement();
    auto g = std::make_unique<t_asmgroup>(name);
    g->start = uint32_t(start);
    g->end = uint32_t(end);
    g->width = int(width);
    g->tag = tag;
    g->relocatable = relocatable;
    // A group is entered into symbols_ directly, not through defineSymbol.
    symbols_[name] = g.get();
    out_->groups.push_back(std::move(g));
    (void)t;
}

// Takes an optional Circular flag, a link order clamped to 1..10, then one or more group names.
// Each name must be a group (GroupUse) already defined.
void Assembler::doDefSegment(const Tok& t) {
    std::string name;
    if (!readIdentifier(name))
        return skipStatement();
    const SourcePos at = toks_[pos_ - 1].pos;
    if (symbol(name)) {
        diag_.error(&at, format("%s is already defined", name.c_str()));
        return skipStatement();
    }
    auto def = std::make_unique<t_segdef>(name);
    if (acceptToken(Circular))
        def->circular = true;
    acceptToken(Comma);
    int64_t order;
    if (!readNumberArgument(1, 10, order))
        return skipStatement();
    def->linkOrder = int(order);
    while (true) {
        acceptToken(Comma);
        const Tok& n = peek();
        if (n.kind == EndOfText) {
            diag_.error(here(), "Unexpected end of file found");
            return skipStatement();
        }
        if (n.kind == Semicolon)
            break;
        std::string groupName;
        if (!readIdentifier(groupName))
            return skipStatement();
        t_symNotList* sym = definedSymbol(groupName, n.pos);
        if (!sym)
            return skipStatement();
        if (sym->typeCode() != type::GroupUse) {
            diag_.error(&n.pos, format("%s is not allowed here", sym->description().c_str()));
            return skipStatement();
        }
        auto* g = static_cast<t_asmgroup*>(sym);
        // Each new group is compared with the first one; since every accepted group matched it,
        // all groups in the list share one bus size.
        if (!def->groups.empty() && def->groups.front()->width != g->width) {
            diag_.error(&n.pos, "A segment may only have groups with the same bus sizes");
            return skipStatement();
        }
        def->groups.push_back(g);
    }
    // At least one group is required.
    if (def->groups.empty()) {
        diag_.error(&peek().pos, "Missing parameters");
        return skipStatement();
    }
    if (!endStatement())
        return skipStatement();
    symbols_[name] = def.get();
    out_->segdefs.push_back(std::move(def));
    (void)t;
}

// ---- blocks ------------------------------------------------------------------------
void Assembler::doBlock(const Tok& t) {
    // Opens a block in the current data segment or in "/segdef". The initial values after '=' are
    // only collected in block->initial. finishBlock later merges them with the words that var
    // statements add inside the block.
    if (!module_) {
        diag_.error(&t.pos, "Not in a module");
        return skipStatement();
    }
    if (block_) {
        // A block inside a block would never be finished; refuse it.
        diag_.error(&t.pos, format("Cannot define a block within a block (segment %s, address 0x%x",
                                   blockSegment_->def->name.c_str(), blockSegment_->addressCounter));
        return skipStatement();
    }
    t_segment* target = dataSeg_;
    if (acceptToken(Slash)) {
        std::string segName;
        if (!readIdentifier(segName))
            return skipStatement();
        const Tok& nt = toks_[pos_ - 1];
        if (t_symNotList* sym = definedSymbol(segName, nt.pos)) {
            if (sym->typeCode() == type::SegmentDefinition) {
                auto* def = static_cast<t_segdef*>(sym);
                // A wrong width, or a symbol that is not a segment, is reported, but the statement
                // goes on with the current data segment as the target.
                if (def->width() != 16 && def->width() != 24)
                    diag_.error(&nt.pos, "A data segment may only be 16 or 24 bits wide");
                else
                    target = module_->segmentFor(def);
            } else {
                diag_.error(&nt.pos, format("%s is not allowed here", nt.text.data()));
            }
        }
    }
    if (!target) {
        diag_.error(&t.pos, "No data segment defined");
        return skipStatement();
    }
    std::string name;
    SourcePos nameAt = t.pos;
    if (peek().kind == Ident) {
        nameAt = peek().pos;
        name = take().sval;
    } else {
        // A block without a name gets "-" followed by the counter's next value, and the counter is
        // advanced.
        name = "-" + std::to_string((*opt_.anonymousBlocks)++);
    }
    t_label* symbol = defineSymbol(name, 0, target, false, false, nameAt);
    if (!symbol)
        return skipStatement();
    auto block = std::make_unique<t_block>();
    // The block takes the flags of its label: circular when its segment is, and always in-segment.
    block->flags = symbol->flags;
    auto addInitial = [&](uint32_t value, uint32_t flags, const SourcePos& at, std::unique_ptr<t_tree> fix) {
        BlockValue v{newWord(value, flags, at), at};
        if (fix)
            v.word.addFixup(std::move(fix), 0, -1, out_->fixupNames);
        block->initial.push_back(std::move(v));
    };
    if (acceptToken(Assign)) {
        if (peek().kind == StringLit) {
            const Tok& s = take();
            bool ok = false;
            insertFileTokens(std::string(s.sval), s.pos, ok);
            if (!ok)
                return skipStatement();
        }
        while (!atEnd()) {
            const Tok& n = peek();
            if (n.kind == Semicolon)
                break;
            // The commas follow the same rules as in a var list: "= 1,,3" gives 1, a reserved
            // word, then 3, and a trailing comma adds nothing.
            if (n.kind == Comma) {
                take();
                if (peek().kind == Semicolon)
                    break;  // a comma right before ';' adds nothing
                addInitial(0, CwReserved, n.pos, nullptr);
                continue;
            }
            SourcePos at = n.pos;
            auto e = parseExpression(false, true);
            if (!e || !fold(e))
                return skipStatement();
            if (refuseInValue(diag_, *e, at, true))
                return skipStatement();
            // Unlike a var list, every literal goes through convertToWord here, and a failed
            // conversion drops the statement.
            if (e->isLiteral()) {
                WordResult w = convertToWord(*e, &at);
                if (!w.ok)
                    return skipStatement();
                addInitial(w.value & 0xFFFFFF, 0, at, nullptr);
            } else {
                addInitial(0, 0, at, std::move(e));
            }
            if (!(peek().kind == Comma))
                break;
            take();
            if (peek().kind == Semicolon)
                break;
            if (peek().kind == Comma)
                continue;
        }
    }
    if (!endStatement())
        return skipStatement();
    // When opening fails, the block item stays in the segment but no block state is set. When it
    // succeeds, dataSeg_ moves to the block's segment, so a plain var lands inside the block; the
    // previous choice is kept for .endblock.
    t_block* raw = target->append(std::move(block));
    if (!target->open(raw, 0, diag_, &t.pos))
        return;
    block_ = raw;
    blockSymbol_ = symbol;
    blockSegment_ = target;
    blockPreviousData_ = dataSeg_;
    dataSeg_ = target;
}

void Assembler::doEndBlock(const Tok& t) {
    if (!block_) {
        diag_.error(&t.pos, "Not currently in a block");
        return skipStatement();
    }
    if (peek().kind == Ident) {
        const Tok& n = take();
        // The optional name is qualified and compared by symbol identity; a mismatch only warns.
        std::string full = qualify(n.sval);
        if (symbol(full) != blockSymbol_)
            diag_.warning(&n.pos, format("Expected %s, found %s", blockSymbol_->name.c_str(), full.c_str()));
    }
    if (!endStatement())
        return skipStatement();
    // dataSeg_ is restored only while it still is the block's segment. A segment chosen inside the
    // block stays in effect.
    if (blockSegment_ == dataSeg_)
        dataSeg_ = blockPreviousData_;
    finishBlock(&t);
}

// The block's words from var statements take the initial values in order, skipping labels. A
// reserved word takes a non-reserved value. A word a var already set clashes with a non-reserved
// value and gives "Already initalised". Leftover values are appended as new words: "= 5,6,7" with
// var a[2] inside gives a 5 and 6, and 7 follows.
void Assembler::finishBlock(const Tok* at) {
    if (!block_)
        DORASM_INTERNAL("Item may not be NULL");
    t_block& b = *block_;
    size_t vi = 0;
    for (t_object* obj : b.contents) {
        if (vi >= b.initial.size())
            break;
        if (obj->kind() == t_object::Label)
            continue;
        if (obj->kind() != t_object::CodeWord)
            DORASM_INTERNAL("Fault condition detected");
        auto* word = static_cast<t_codeword*>(obj);
        const t_codeword& value = b.initial[vi].word;
        ++vi;
        if (word->flags & CwReserved) {
            if (!(value.flags & CwReserved)) {
                word->value = value.value;
                word->flags = value.flags;
                word->fixups = value.fixups.clone();
            }
        } else if (!(value.flags & CwReserved)) {
            auto written = blockWordPlaces_.find(word);
            const SourcePos where = written != blockWordPlaces_.end() ? written->second
                                                                      : out_->wordFiles.pos(word->place());
            // A position with a negative line is not used; the .endblock token's position is used
            // instead.
            diag_.error(where.line >= 0 ? &where : (at ? &at->pos : nullptr), "Already initalised");
        }
    }
    for (; vi < b.initial.size(); ++vi) {
        const BlockValue& value = b.initial[vi];
        t_codeword w = newWord(value.word.value, value.word.flags, value.at);
        w.fixups = value.word.fixups.clone();
        appendWord(blockSegment_, std::move(w), value.at);
    }
    b.initial.clear();
    blockWordPlaces_.clear();
    // The size counts every code word in the block, whether from var statements or appended here;
    // labels are excluded.
    uint32_t count = 0;
    for (t_object* obj : b.contents)
        if (obj->kind() == t_object::CodeWord)
            ++count;
    if (count == 0)
        diag_.warning(at ? &at->pos : nullptr, "Block contains no data");
    b.size = count;
    blockSymbol_->size = count;
    // The segment is closed only while this block is still its open one.
    if (blockSegment_->openBlock == block_)
        blockSegment_->close();
    block_ = nullptr;
    blockSymbol_ = nullptr;
    blockSegment_ = nullptr;
    blockPreviousData_ = nullptr;
}

}  // namespace dorasm::assembler
