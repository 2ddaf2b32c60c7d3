// The linker's reading of object files and libraries, library selection,
// placement, relaxation of prefix words and the final checks.
#include "dorasm/link/linker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "dorasm/asm/assembler.h"
#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/asm/objtokens.h"
#include "dorasm/context.h"
#include "dorasm/driver.h"
#include "dorasm/keywords.h"
#include "dorasm/messages.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "linkstate.h"
#include "taskgroup.h"
#include "platform/atomicfile.h"
#include "platform/files.h"

namespace dorasm::link {
namespace {

using assembler::format;
using assembler::ObjTok;
using assembler::SourcePos;
using assembler::t_tree;
namespace kind = ::dorasm::kind;

const char* dspName(int version) {
    switch (version) {
    case 1: return "vx3mm";
    case 2: return "vx5mm";
    case 3: return "vx5rom";
    case 4: return "vx5amap";
    }
    return "";
}

// The diagnostics of the object chain while its statements are read as each
// file is loaded.  The messages of the link's statements must all come after
// those of loading the files (and none when a file fails to load), so the
// first message (or internal error) stops the early reading by throwing
// Stop out of the reader (ChainReader::readNow turns it into "start
// again"), and the link starts its reading again the usual way.  Once told
// to pass messages on, it hands them to the program's diagnostics.
class EarlyReading : public assembler::Diagnostics {
public:
    struct Stop {};
    explicit EarlyReading(assembler::Diagnostics& out) : out_(out) {}
    void passOn() { stopping_ = false; }
    void error(const SourcePos* at, const std::string& text) override {
        if (stopping_)
            throw Stop{};
        out_.error(at, text);
    }
    void warning(const SourcePos* at, const std::string& text) override {
        if (stopping_)
            throw Stop{};
        out_.warning(at, text);
    }
    [[noreturn]] void fatal(const SourcePos* at, const std::string& text) override {
        if (!stopping_)
            out_.fatal(at, text);
        throw Stop{};
    }
    void progress(const std::string& text) override {
        if (stopping_)
            throw Stop{};
        out_.progress(text);
    }
    int errorCount() const override { return out_.errorCount(); }

private:
    assembler::Diagnostics& out_;
    bool stopping_ = true;
};

// Internal errors go to `diag` while this lives.
class InternalErrorsTo {
public:
    explicit InternalErrorsTo(assembler::Diagnostics* diag) : before_(assembler::internalErrorSink()) {
        assembler::setInternalErrorSink(diag);
    }
    ~InternalErrorsTo() { assembler::setInternalErrorSink(before_); }
    InternalErrorsTo(const InternalErrorsTo&) = delete;
    InternalErrorsTo& operator=(const InternalErrorsTo&) = delete;

private:
    assembler::Diagnostics* before_;
};

// The statements of one chain of files (the object chain or the library
// chain), read in order by the link-time handlers.
class ChainReader : public assembler::ObjectTokenReader {
public:
    ChainReader(LinkState& state, assembler::Diagnostics& diag) : ObjectTokenReader(diag), state_(state) {
        // The files are on the disk: each is read again when its statements
        // are, so that only the text in hand is held.
        readTextsAgain();
    }

    // Adds an opened file (`plainText`: its text, when it could be read as
    // one) to the chain, to be read with the others; its DSP version is the
    // last one the chain has seen.
    void add(SourceReader& reader, const std::string& name, const std::string_view* plainText) {
        addFile(reader, name, plainText, dspVersion_);
    }
    // Reads the statements of a plain object text at once, the chain's
    // files before it read likewise, through diagnostics that stop at the
    // first message (see EarlyReading, whose Stop ends here; internal
    // errors go to it meanwhile).  A statement that runs on past the text's
    // end, or a text the dedicated scanner does not take whole, stop it
    // too.  Stopped, the link starts its reading again from a new state;
    // a text too large for that scanner is not taken, and nothing is read.
    enum class ReadNow { Read, NotTaken, StartAgain };
    ReadNow readNow(std::string_view text, const std::string& name) {
        try {
            InternalErrorsTo stopping(&d_);
            if (!readTextNow(text, name, dspVersion_))
                return ReadNow::NotTaken;
            selecting_ = true;
            if (!readStatements() || refused())
                return ReadNow::StartAgain;
            return ReadNow::Read;
        } catch (const EarlyReading::Stop&) {
            return ReadNow::StartAgain;
        }
    }
    int dspVersion() const { return dspVersion_; }
    void setDspVersion(int version) { dspVersion_ = version; }

    // Reads every statement left; false when the error count grew.
    bool read(bool selecting) {
        selecting_ = selecting;
        const int before = d_.errorCount();
        readStatements();
        if (module_) {
            d_.error(here(), format("Missing %s", ".endmodule"));
            closeModule();
        }
        return d_.errorCount() == before;
    }

private:
    bool fail(const SourcePos& at, const std::string& text) {
        d_.error(&at, text);
        return false;
    }

    // Reads the statements in hand, up to the end of the texts added; false
    // after one that failed.
    bool readStatements() {
        while (true) {
            startStatement();
            if (std::optional<bool> done = fastCodeStatement()) {
                if (!*done)
                    return false;
                continue;
            }
            if (fastNameStatement())
                continue;
            if (std::optional<bool> done = fastLabelStatement()) {
                if (!*done)
                    return false;
                continue;
            }
            const ObjTok* t = peek();
            if (!t)
                return true;
            if (state_.settings.showModules)
                PrintF("%d %s: %s\n", t->line, t->file.data(), t->spelled().c_str());
            if (!statement())
                return false;
        }
    }

    bool endOfStatement() {
        const ObjTok* s = take();
        if (!s)
            return eof();
        if (s->kind103 != kind::ObjSemicolon)
            return fail(s->pos(), format("Missing %s", ";"));
        return true;
    }

    // A name as the group file writes it (an identifier) or as an object file does (a string).
    bool readWord(std::string& s) {
        const ObjTok* t = peek();
        if (!t)
            return eof();
        if (t->valueType == type::Identifier || (t->valueType == 0 && t->kind103 != kind::ObjSemicolon &&
                                                 t->kind103 != kind::ObjAt && t->kind103 != kind::ObjDollar)) {
            take();
            s = t->valueType == type::Identifier ? t->sval : t->text;
            return true;
        }
        return readString(s);
    }

    bool readBounded(int64_t& v, int64_t low, int64_t high) {
        const ObjTok* t = peek();
        if (!readInteger(v))
            return false;
        if (v < low) {
            d_.warning(posOf(t), format("Value less than %d", int(low)));
            v = low;
        } else if (v > high) {
            d_.warning(posOf(t), format("Value more than %d", int(high)));
            v = high;
        }
        return true;
    }

    // Notes the current module as the definer of a name in the symbol table.
    void registerDefinition(LinkState::Global& entry, const std::string& name, const SourcePos& at) {
        if (!entry.defined) {
            entry.defined = true;
            entry.definer = module_;
            return;
        }
        if (entry.symbol->typeCode() == type::Label &&
            (static_cast<t_label*>(entry.symbol)->flags & assembler::LbConstant)) {
            entry.definer = nullptr;
            return;
        }
        d_.error(&at, format("Module %s: Symbol %s is already defined in module %s", module_->name.c_str(),
                             name.c_str(), entry.definer ? entry.definer->name.c_str() : ""));
    }

    // Notes that the current module references the name of this number.
    void registerReference(uint32_t name) {
        if (name >= state_.referencesOf.size())
            state_.referencesOf.resize(name + 1, LinkState::kNoReference);
        uint32_t& first = state_.referencesOf[name];
        if (first == LinkState::kNoReference || state_.references[first].module != module_) {
            state_.references.push_back({module_, first});
            first = uint32_t(state_.references.size() - 1);
        }
    }
    void registerReferences(uint32_t firstFixup, uint32_t count) {
        for (uint32_t f = firstFixup; f < firstFixup + count; ++f)
            state_.expressions.forEachSymbol(state_.fixups[f], [&](uint32_t name) { registerReference(name); });
    }

    void closeSegment() {
        if (segment_)
            segment_->openBlock = -1;
        segment_ = nullptr;
    }

    // Appends an item to the current segment (to its open block, if any).
    void append(Item item) {
        LinkSegment& s = *segment_;
        s.items.push_back(item);
        if (s.openBlock < 0)
            return;
        ++s.blocks[size_t(s.openBlock)].count;
        if (item.kind() == Item::Word && s.sizedBlock && s.remaining > 0 && --s.remaining == 0)
            s.openBlock = -1;
    }
    void closeModule() {
        closeSegment();
        // The module's lists are whole: they keep no room to grow (a link
        // holds a list item for every word).
        for (auto& s : module_->linkSegments) {
            s->items.shrink_to_fit();
            s->labels.shrink_to_fit();
            s->blocks.shrink_to_fit();
        }
        module_ = nullptr;
    }

    bool defgroup(const SourcePos& at) {
        std::string name, tag;
        int64_t start = 0, end = 0, width = 0;
        if (!readWord(name) || !readBounded(start, 0, 0xFFFF) || !readBounded(end, start, 0xFFFF) ||
            !readBounded(width, 16, 32) || !readWord(tag))
            return false;
        bool relocatable = false;
        const ObjTok* t = peek();
        if (t && t->kind103 != kind::ObjSemicolon) {
            relocatable = true;
            take();
        }
        if (!endOfStatement())
            return false;
        return state_.groups.define(name, uint32_t(start), uint32_t(end), int(width), tag, relocatable, d_, &at);
    }

    bool segmentStatement(const SourcePos& at) {
        SegmentUse use;
        if (!readSegmentUse(use))
            return false;
        const std::string& name = use.name;
        const int64_t order = use.order;
        const auto& groupNames = use.groups;
        if (!module_)
            return fail(at, "Not in a module");
        if (segment_)
            return fail(at, "Already in a segment");
        t_segdef* def = nullptr;
        if (t_symNotList* known = state_.global(name)) {
            if (known->typeCode() != type::SegmentDefinition)
                return fail(at, format("%s is not a segment", name.c_str()));
            def = static_cast<t_segdef*>(known);
            if (order != def->linkOrder)
                return fail(
                    at, format("Segment %s, link order is %d, expected %d", name.c_str(), int(order), def->linkOrder));
            const auto& own = state_.groupsOf(def);
            for (const auto& [g, p] : groupNames) {
                t_defgroup* group = state_.groups.find(g);
                if (!group)
                    return fail(p, format("Group %s is not defined", g.c_str()));
                if (std::find(own.begin(), own.end(), group) == own.end())
                    return fail(p, format("Group %s not defined as part of segment %s", g.c_str(), name.c_str()));
            }
        } else {
            std::vector<t_defgroup*> groups;
            for (const auto& [g, p] : groupNames) {
                t_defgroup* group = state_.groups.find(g);
                if (!group)
                    return fail(p, format("Group %s is not defined", g.c_str()));
                groups.push_back(group);
            }
            if (groups.empty())
                return fail(at, "Missing parameters");  // a segment needs a group
            state_.segdefs.push_back(std::make_unique<t_segdef>(name));
            def = state_.segdefs.back().get();
            def->linkOrder = int(order);
            state_.segdefGroups[def] = std::move(groups);
            state_.globals[LinkState::key(name)].symbol = def;
        }
        segment_ = module_->segmentFor(def);
        return true;
    }

    // The fields of a .code statement after its keyword; its fixups go
    // to the link's expressions.
    bool codeStatement(const SourcePos& at) {
        CodeWordHead head;
        if (!readInteger(head.value) || !readInteger(head.flags) || !readPooledString(head.file) ||
            !readInteger(head.line) || !readInteger(head.count))
            return false;
        return codeWord(head, &at);
    }

    // A code word of the usual shape read straight from the text: null when
    // the statement is another one, or one to read token by token.
    std::optional<bool> fastCodeStatement() {
        CodeWordHead head;
        if (!segment_ || state_.settings.showModules || !scanCodeWordHead(head))
            return std::nullopt;
        return codeWord(head, nullptr);
    }

    // A name statement of the usual shape in a module, read straight from
    // the text; false when the statement is another one, or one to read
    // token by token.
    bool fastNameStatement() { return module_ && !state_.settings.showModules && scanNameStatement(); }

    // The word of a code statement whose head is read, with its fixups.
    bool codeWord(const CodeWordHead& head, const SourcePos* at) {
        const int64_t value = head.value, flags = head.flags, line = head.line, count = head.count;
        LinkWord w{};
        w.value = uint32_t(value);
        // (a link looks at the low flags only; see LinkWord)
        w.flags = uint32_t(flags & 0xFF & ~int64_t(assembler::CwNopFollows));
        // Words come in runs from one source file: its number is looked up once a run.
        if (head.file.data() != lastFileText_) {
            lastFileText_ = head.file.data();
            lastFile_ = state_.expressions.names().id(head.file);
        }
        const uint32_t file = lastFile_;
        const uint32_t firstFixup = uint32_t(state_.fixups.size());
        // The symbols of fixups read straight from the text come with them.
        symbols_.clear();
        const bool scanned = !at && count <= int64_t(assembler::FixupList::kMax) &&
                             scanFixups(count, state_.expressions, state_.fixups, symbols_);
        if (scanned)
            w.fixups = uint8_t(count);
        for (int64_t i = w.fixups; i < count; ++i) {
            ExprCode::Ref expression;
            if (!readFixup(state_.expressions, expression))
                return false;
            if (w.fixups >= assembler::FixupList::kMax)
                DORASM_INTERNAL("Too many fixups");
            state_.fixups.push_back(expression);
            ++w.fixups;
        }
        if (uint64_t(flags) & ~uint64_t(0xFFFF))
            DORASM_INTERNAL("Fault condition detected");
        if (!segment_)
            return fail(*at, "No segment defined");
        if (scanned)
            for (const uint32_t name : symbols_)
                registerReference(name);
        else
            registerReferences(firstFixup, w.fixups);
        append(Item::of(Item::Word, state_.words.add(w, firstFixup, file, int32_t(line))));
        // The no-operation word that flag 0x40 asks for.
        if (flags & assembler::CwNopFollows) {
            LinkWord nop{};
            nop.value = isa::kNopWord;
            nop.flags = assembler::CwInserted;
            append(Item::of(Item::Word, state_.words.add(nop, uint32_t(state_.fixups.size()), file, int32_t(line))));
        }
        return true;
    }

    // A label statement of the usual shape read straight from the text:
    // null when the statement is another one, or one to read token by token.
    std::optional<bool> fastLabelStatement() {
        LabelHead head;
        if (state_.settings.showModules || !scanLabelHead(head))
            return std::nullopt;
        return labelStatement(head.at, labelOf(head.name, head.flags, head.value, head.file, head.line), head.name);
    }

    // `pooledName`: the label's name as the symbol tables hold it, when the
    // reader has it so.
    bool labelStatement(const SourcePos& at, std::unique_ptr<t_labelItem> item, std::string_view pooledName = {}) {
        if (!item)
            return false;
        t_label& l = *item->label;
        const std::string& name = l.name;
        if (!module_)
            return fail(at, "Not in a module");
        const bool constant = l.flags & assembler::LbConstant;
        if (!constant && !segment_)
            return fail(at, "No segment defined");
        if (constant && (l.flags & assembler::LbRequire)) {
            state_.required.emplace(name, name);
            return true;
        }
        const auto [found, added] = state_.globals.insert(pooledName.data() ? pooledName : LinkState::key(name));
        if (!added) {
            const t_symNotList* earlier = found->symbol;
            const auto* e = earlier->typeCode() == type::Label ? static_cast<const t_label*>(earlier) : nullptr;
            if (!e || e->flags != l.flags || !constant || e->value != l.value ||
                !assembler::sameTree(e->expression.get(), l.expression.get()))
                return fail(at, format("%s is already defined", name.c_str()));
            registerDefinition(*found, name, at);
            return true;
        }
        LinkState::Global& entry = *found;
        entry.symbol = &l;
        if (!constant) {
            const auto& groups = state_.groupsOf(segment_->def);
            if (!groups.empty() && groups.front()->relocatable)
                state_.relocatableTag[name] = groups.front()->tag;
        }
        registerDefinition(entry, name, at);
        if (constant) {
            module_->labels.push_back(std::move(item));
            return true;
        }
        LinkSegment& s = *segment_;
        if (!state_.isCodeDefinition(s.def) && s.openBlock < 0 && l.size > 0) {
            s.blocks.push_back(LinkBlock{l.flags, l.size, 0});
            s.items.push_back(Item::of(Item::Block, uint32_t(s.blocks.size() - 1)));
            s.openBlock = int64_t(s.blocks.size() - 1);
            s.openAt = uint32_t(s.items.size() - 1);
            s.sizedBlock = true;
            s.remaining = l.size;
        }
        s.labels.push_back(std::move(*item));
        append(Item::of(Item::Label, uint32_t(s.labels.size() - 1)));
        return true;
    }

    bool statement() {
        const ObjTok* t = take();
        const SourcePos at = t->pos();
        if (t->kind103 == assembler::kDspVersionKind) {
            int64_t v = 0;
            return readInteger(v) && endOfStatement();
        }
        switch (t->kind103) {
        case kind::ObjDefgroup: return defgroup(at);
        case kind::ObjModule: {
            std::string name;
            if (!readString(name))
                return false;
            if (module_)
                return fail(at, format("Already in module %s", module_->name.c_str()));
            if (state_.globals.count(name))
                return fail(at, format("%s is already defined", name.c_str()));
            state_.modules.push_back(std::make_unique<LinkModule>(name));
            module_ = state_.modules.back().get();
            LinkState::Global& entry = state_.globals[LinkState::key(name)];
            entry.symbol = module_;
            if (selecting_)
                state_.selected.insert(module_);
            registerDefinition(entry, name, at);
            names_.clear();
            if (state_.settings.showModules)
                PrintF("Linking %s %s\n", "Module", name.c_str());
            return true;
        }
        case kind::ObjEndmodule:
            if (!module_)
                return fail(at, "Not in a module");
            if (segment_)
                d_.error(&at, format("Missing %s", ".endsegment"));
            if (state_.settings.showModules)
                PrintF("Linking %s %s\n", "Endmodule", module_->name.c_str());
            closeModule();
            return true;
        case kind::ObjName:
            if (!readName())
                return false;
            if (!module_)
                return fail(at, "Not in a module");
            return true;
        case kind::ObjAsmgroup: {
            GroupUse use;
            if (!readGroupUse(use))
                return false;
            if (!module_)
                return fail(at, "Not in a module");
            return assembler::checkGroupUse(state_.groups, use.name, int(use.width), use.tag, d_, &at);
        }
        case kind::ObjPrivate:
            if (!module_)
                return fail(at, "Not in a module");
            module_->isPrivate = true;
            return true;
        case kind::ObjSegment: return segmentStatement(at);
        case kind::ObjEndsegment:
            if (!segment_)
                return fail(at, "No segment defined");
            closeSegment();
            return true;
        case kind::ObjBlock:
        case kind::ObjEndblock: return true;
        case kind::ObjCode: return codeStatement(at);
        case kind::ObjLabel: return labelStatement(at, readLabel());
        }
        return fail(at, format("%s is not allowed here", t->spelled().c_str()));
    }

    LinkState& state_;
    bool selecting_ = true;
    int dspVersion_ = 0;
    // The pooled name of the source file of the last word read, and its number.
    const char* lastFileText_ = nullptr;
    uint32_t lastFile_ = 0;
    LinkModule* module_ = nullptr;
    LinkSegment* segment_ = nullptr;
    std::vector<uint32_t> symbols_;  // of the fixups of the word in hand
};

// The threads the link keeps busy at once at most: four, and no more than
// the cores there are.
unsigned threadsAtMost() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// The link steps after reading.
class Linker {
public:
    Linker(LinkState& state, assembler::Diagnostics& diag, TaskGroup& tasks)
        : state_(state), d_(diag), tasks_(tasks), folder_(assembler::AsmOptions{}, diag) {}

    // Selects the library modules the selected modules need, one defining
    // module at a time, always for the first needed name (in name order)
    // that a selected module references.  The names waiting for a module are
    // kept in a set, so that each pass costs what the new module brings.
    bool selectLibraryModules() {
        for (const auto& m : state_.modules)
            if (state_.required.count(m->name))
                state_.selected.insert(m.get());
        // The names the fixups name are looked up once, for this and for the
        // passes of prefix removal.
        const assembler::NameTable& names = state_.expressions.names();
        globalOfName_.assign(state_.referencesOf.size(), nullptr);
        for (uint32_t n = 0; n < state_.referencesOf.size(); ++n)
            if (state_.referencesOf[n] != LinkState::kNoReference)
                globalOfName_[n] = state_.globals.find(names.text(n));
        // (without libraries, every module is)
        const bool allSelected = state_.selected.size() == state_.modules.size();
        auto selected = [&](const t_module* m) { return allSelected || state_.isSelected(m); };
        std::unordered_map<const t_module*, std::vector<std::string_view>> referencedBy;
        std::set<std::string> waiting;  // needed names a selected module references
        // Names referenced and not defined by a selected module (nor alike by several).
        std::unordered_set<std::string_view> needed;
        for (uint32_t n = 0; n < state_.referencesOf.size(); ++n) {
            if (state_.referencesOf[n] == LinkState::kNoReference)
                continue;
            const LinkState::Global* def = globalOfName_[n];
            if (def && def->defined && (!def->definer || selected(def->definer)))
                continue;
            const std::string_view name = names.text(n);
            needed.insert(name);
            for (uint32_t r = state_.referencesOf[n]; r != LinkState::kNoReference; r = state_.references[r].next) {
                const t_module* m = state_.references[r].module;
                referencedBy[m].push_back(name);
                if (selected(m))
                    waiting.emplace(name);
            }
        }
        if (waiting.empty())
            return true;
        std::unordered_map<const t_module*, std::vector<std::string_view>> definedBy;  // names of `globals`
        for (const auto& [name, entry] : state_.globals)
            if (entry.defined && entry.definer)
                definedBy[entry.definer].push_back(name);
        for (int passes = 0; !waiting.empty();) {
            const std::string name = *waiting.begin();
            const LinkState::Global* def = state_.definition(name);
            if (!def) {
                d_.error(nullptr, format("Undefined symbol %s", name.c_str()));
                return false;
            }
            t_module* module = def->definer;
            if (state_.settings.showModules)
                PrintF("Symbol %s requires module %s\n", name.c_str(), module->name.c_str());
            state_.selected.insert(module);
            if (++passes > 9999) {
                d_.error(nullptr, format("Link library too complex to link (more than %d passes required)", 10000));
                return false;
            }
            for (std::string_view defined : definedBy[module]) {
                waiting.erase(std::string(defined));
                needed.erase(defined);
            }
            for (std::string_view referenced : referencedBy[module])
                if (needed.count(referenced))
                    waiting.emplace(referenced);
        }
        return true;
    }

    // Places the code, and finds what the passes of prefix removal look at
    // as it goes (see PassIndex).
    bool placeCodeSegments() {
        int lowest = 10, highest = 1;
        size_t labels = 0, items = 0;
        for (const auto& m : state_.modules) {
            if (!state_.isSelected(m.get()))
                continue;
            for (const auto& s : m->linkSegments)
                if (state_.isCodeDefinition(s->def)) {
                    lowest = std::min(lowest, s->def->linkOrder);
                    highest = std::max(highest, s->def->linkOrder);
                    labels += s->labels.size();
                    items += s->items.size();
                }
        }
        index_ = PassIndex{};
        // Words with fixups are at most as many as the fixups, prefixes as
        // the code's words (the room is address space until it is filled).
        index_.fixed[0].reserve(state_.fixups.size());
        index_.fixedAsRead[0].reserve(state_.fixups.size());
        index_.followsMovable[0].reserve(state_.fixups.size());
        index_.labels[0].reserve(labels);
        index_.prefixes.reserve(items);
        for (int order = lowest; order <= highest; ++order)
            for (const auto& m : state_.modules) {
                if (!state_.isSelected(m.get()))
                    continue;
                for (const auto& s : m->linkSegments) {
                    if (!state_.isCodeDefinition(s->def) || s->def->linkOrder != order)
                        continue;
                    int64_t words = 0;
                    for (const Item item : s->items)
                        if (item.kind() == Item::Word)
                            ++words;
                    if (!placeItems(words, *m, 1, *s, 0, uint32_t(s->items.size()), state_.code))
                        return false;
                }
            }
        return true;
    }

    bool placeDataSegments() {
        // An entry is a run of the segment's items: the labels at the top
        // level before a word or a variable, and that word or the variable's
        // items (the block itself is passed over).
        struct Entry {
            int64_t size, alignment;
            int linkOrder;
            size_t number;
            LinkModule* module;
            LinkSegment* segment;
            uint32_t first, last;
        };
        std::vector<Entry> entries;
        for (const auto& m : state_.modules) {
            if (!state_.isSelected(m.get()))
                continue;
            for (const auto& s : m->linkSegments) {
                if (state_.isCodeDefinition(s->def))
                    continue;
                // A label of size 0 at the top level goes where the next item goes.
                uint32_t waiting = UINT32_MAX;
                auto add = [&](int64_t size, int64_t alignment, uint32_t first, uint32_t last) {
                    if (waiting != UINT32_MAX)
                        first = waiting;
                    waiting = UINT32_MAX;
                    entries.push_back(
                        {size, alignment, s->def->linkOrder, entries.size(), m.get(), s.get(), first, last});
                };
                const uint32_t count = uint32_t(s->items.size());
                for (uint32_t i = 0; i < count;) {
                    const Item item = s->items[i];
                    switch (item.kind()) {
                    case Item::Label:
                        if (waiting == UINT32_MAX)
                            waiting = i;
                        ++i;
                        break;
                    case Item::Word:
                        add(1, 1, i, i + 1);
                        ++i;
                        break;
                    case Item::Block: {
                        const LinkBlock& b = s->blocks[item.index()];
                        int64_t size = 0;
                        for (uint32_t c = i + 1; c <= i + b.count; ++c)
                            if (s->items[c].kind() == Item::Word)
                                ++size;
                        size = std::max<int64_t>(size, b.size);
                        int64_t alignment = 1;
                        if (b.flags & assembler::LbCircular)
                            for (int k = 0; k < 20 && alignment < size; ++k)
                                alignment *= 2;
                        add(size, alignment, i, i + 1 + b.count);
                        i += 1 + b.count;
                        break;
                    }
                    }
                }
                if (waiting != UINT32_MAX)
                    add(0, 1, count, count);
            }
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.linkOrder != b.linkOrder)
                return a.linkOrder < b.linkOrder;
            if (a.alignment != b.alignment)
                return a.alignment > b.alignment;
            if (a.size != b.size)
                return a.size > b.size;
            return a.number < b.number;
        });
        for (const Entry& e : entries)
            if (!placeItems(e.size, *e.module, e.alignment, *e.segment, e.first, e.last, state_.data))
                return false;
        return true;
    }

    bool relaxPrefixes() {
        // The constants in name order: those of the symbol table, which are
        // those the modules define (a constant defined alike again is kept
        // once, by the module that defined it first).
        std::vector<t_label*> constants;
        for (const auto& m : state_.modules)
            for (const auto& item : m->labels)
                if (t_label* l = static_cast<t_labelItem&>(*item).label.get();
                    (l->flags & assembler::LbConstant) && !(l->flags & assembler::LbRequire))
                    constants.push_back(l);
        std::sort(constants.begin(), constants.end(),
                  [](const t_label* a, const t_label* b) { return a->name < b->name; });
        // Constants start every pass from their values as read, like the
        // words: a constant derived from a code label takes the label's
        // final address, after prefix removal has moved the code.
        std::vector<SavedLabel> constantsAsRead;
        constantsAsRead.reserve(constants.size());
        for (t_label* c : constants)
            constantsAsRead.emplace_back(c);
        // A word's fixups stay as read (a pass evaluates them, or resolves a
        // copy): only the values a pass can change and the labels go back
        // before each pass.  What the passes look at was found as the items
        // were placed (the labels' states as read, by the first pass).
        int remaining = index_.prefixBases;
        // The labels the fixups name, by the names' numbers.
        const size_t names = state_.expressions.names().size();
        labelOfName_.assign(names, nullptr);
        readPending_.assign(names, false);
        for (uint32_t n = 0; n < globalOfName_.size(); ++n) {
            const t_symNotList* known = globalOfName_[n] ? globalOfName_[n]->symbol : nullptr;
            if (!known || known->typeCode() != type::Label)
                continue;
            const t_label* l = static_cast<const t_label*>(known);
            labelOfName_[n] = l;
            readPending_[n] = (l->flags & assembler::LbConstant) && (l->flags & assembler::LbPending);
        }
        globalOfName_ = std::vector<const LinkState::Global*>();  // (its room back to the heap)
        int total = 0, passes = 0;
        while (true) {
            // The first pass finds the words as saved; the values of the
            // words with fixups are put back as they are resolved.
            if (passes++ > 0) {
                for (auto& [word, value] : index_.movableNext)
                    state_.words[word].value = value;
                for (const SavedLabel& l : index_.labelsAsRead)
                    l.restore();
            }
            for (const SavedLabel& c : constantsAsRead)
                c.restore();
            const bool first = passes == 1;
            bool ok = assignLabelAddresses(index_.labels[0], true, first) &&
                      assignLabelAddresses(index_.labels[1], false, first) && resolveConstants(constants) &&
                      copyLabelStates() && resolveFixups(0, first) && resolveFixups(1, first);
            int removed = ok && remaining > 0 ? removePrefixes() : 0;
            PrintF("Pass %d: %d prefix%s removed\n", passes, removed, removed == 1 ? "" : "es");
            if (!ok)
                return false;
            total += removed;
            remaining -= removed;
            if (removed == 0)
                break;
        }
        // The fixups stay with their words (the link's objects are not
        // freed one by one): their values are in the words now.
        state_.fixupsResolved = true;
        // What the passes looked at goes, for the writers to reuse (assigning
        // {} to a list would only empty it).
        index_ = PassIndex{};
        labelOfName_ = std::vector<const t_label*>();
        readPending_ = std::vector<bool>();
        placedOfName_ = std::vector<PlacedLabel>();
        PrintF("%d prefix%s removed in %d pass%s\n", total, total == 1 ? "" : "es", passes, passes == 1 ? "" : "es");
        PrintF("%d prefix%s remaining\n", remaining, remaining == 1 ? "" : "es");
        return true;
    }

    // Whether the code's words, reserved and removed ones aside, fit into
    // their groups (counted as they were placed and as prefixes went).
    bool checkCodeFits() {
        for (auto& [name, g] : state_.groups.groups()) {
            if (!g->isCode())
                continue;
            const auto counted = codeWordsIn_.find(g.get());
            g->used = counted == codeWordsIn_.end() ? 0 : counted->second;
            if (g->used > g->size()) {
                d_.error(nullptr, format("Module %s, Segment %s is too big to fit into remaining memory",
                                         lastCodeModule_ ? lastCodeModule_->name.c_str() : "", name.c_str()));
                return false;
            }
        }
        return true;
    }

private:
    // Places the items [first, last) of a module's segment: they are
    // given their addresses in the group chosen and become a run of the
    // linked segment.
    bool placeItems(int64_t size, LinkModule& module, int64_t alignment, LinkSegment& segment, uint32_t first,
                    uint32_t last, LinkedSegment& linked) {
        const t_segdef* def = segment.def;
        const auto& groups = state_.groupsOf(def);
        t_defgroup* chosen = nullptr;
        // A code group always answers a probe (it may overflow); whether the
        // words fit is whether anything is left over.
        for (t_defgroup* g : groups)
            if (auto probe = g->allocate(size, alignment, true); probe.ok && probe.leftover >= 0) {
                chosen = g;
                break;
            }
        if (!chosen && size == 0 && !groups.empty()) {
            // Labels with no words after them in a full group: they take the
            // address the next word would have, and need no room.
            chosen = groups.front();
            linked.addressCounter = chosen->end + 1;
            place(module, segment, chosen, first, last, linked);
            return true;
        }
        if (!chosen) {
            if (groups.empty() || !groups.front()->isCode()) {
                d_.error(nullptr, format("Module %s, Segment %s is too big to fit into remaining memory",
                                         module.name.c_str(), def->name.c_str()));
                return false;
            }
            chosen = groups.front();
        }
        auto placed = chosen->allocate(size, alignment, false);
        if (!placed.ok)
            DORASM_INTERNAL("Fault condition detected");
        linked.addressCounter = uint32_t(placed.start);
        place(module, segment, chosen, first, last, linked);
        return true;
    }

    void place(LinkModule& module, LinkSegment& segment, t_defgroup* group, uint32_t first, uint32_t last,
               LinkedSegment& linked) {
        const bool code = &linked == &state_.code;
        int64_t counted = 0;  // code words that take room
        bool words = false;
        for (uint32_t i = first; i < last; ++i) {
            const Item item = segment.items[i];
            switch (item.kind()) {
            case Item::Word: {
                LinkWord& w = state_.word(item);
                w.address = linked.addressCounter++;
                words = true;
                if (!(w.flags & (assembler::CwReserved | assembler::CwPrefixRemoved)))
                    ++counted;
                indexWord(item.index(), w, code, group);
                break;
            }
            case Item::Label: {
                t_labelItem& label = state_.labelItem(segment, item);
                label.address = linked.addressCounter;
                index_.labels[code ? 0 : 1].push_back(&label);
                break;
            }
            case Item::Block: break;
            }
        }
        linked.runs.push_back(Run{&module, &segment, group, first, last});
        if (code && words) {
            codeWordsIn_[group] += counted;
            lastCodeModule_ = &module;
        }
    }

    // Gives the labels placed their addresses.  A label item's label is
    // the one the symbol table holds for its name (the reading puts it
    // there), so the expressions that name it see its address.  The first
    // pass keeps first the state as read of those that a pass can change
    // otherwise.
    bool assignLabelAddresses(const std::vector<t_labelItem*>& labels, bool code, bool firstPass) {
        const uint32_t flags = assembler::LbPlaced | (code ? assembler::LbCode : assembler::LbData);
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i + kAhead < labels.size())
                prefetch(labels[i + kAhead]->label.get());
            t_labelItem& o = *labels[i];
            t_label& l = *o.label;
            // A pass places the label again (its value and placing flags):
            // only a label whose value a pass works out from an expression
            // needs its state as read kept.
            if (firstPass && (l.expression || (l.flags & (assembler::LbConstant | assembler::LbPending))))
                index_.labelsAsRead.emplace_back(&l);
            l.value = o.address;
            l.flags |= flags;
        }
        return true;
    }

    // Replaces the known symbols of an expression by their values and folds it.
    bool resolve(std::unique_ptr<t_tree>& t, int depth) {
        if (!substitute(t, depth))
            return false;
        return folder_.fold(t);
    }

    bool substitute(std::unique_ptr<t_tree>& t, int depth) {
        if (!t)
            return true;
        if (t->nodeKind == t_tree::Unary && t->op == asmkind::Size && t->left && t->left->isIdentifier()) {
            t_symNotList* known = state_.global(t->left->sval);
            if (!known) {
                d_.error(&t->pos, format("Symbol %s is not defined", t->left->sval.data()));
                return false;
            }
            if (known->typeCode() != type::Label) {
                d_.error(&t->pos, format("%s is not allowed here", known->description().c_str()));
                return false;
            }
            t = t_tree::integer(static_cast<t_label*>(known)->size, t->pos);
            return true;
        }
        if (t->isIdentifier()) {
            t_symNotList* known = state_.global(t->sval);
            if (!known)
                return true;
            if (known->typeCode() != type::Label) {
                d_.error(&t->pos, format("%s is not allowed here", known->description().c_str()));
                return false;
            }
            auto& l = *static_cast<t_label*>(known);
            if (l.flags & assembler::LbConstant) {
                if (l.flags & assembler::LbPending) {
                    if (!resolveLabel(l, depth + 1))
                        return false;
                    if (l.flags & assembler::LbPending) {
                        if (l.expression && l.expression->isLiteral())
                            t = l.expression->clone();
                        return true;
                    }
                }
                t = t_tree::integer(l.value, t->pos);
            } else if (l.flags & assembler::LbPlaced) {
                t = t_tree::integer(l.value, t->pos);
            }
            return true;
        }
        return substitute(t->left, depth) && substitute(t->right, depth);
    }

    bool resolveLabel(t_label& l, int depth) {
        if (!(l.flags & assembler::LbPending) || !l.expression)
            return true;
        if (depth > 99)
            d_.fatal(&l.pos, "Fixup is too complex");
        const int before = d_.errorCount();
        if (!resolve(l.expression, depth) || d_.errorCount() != before)
            return false;
        const t_tree& e = *l.expression;
        if (e.isOperand() && e.type == assembler::TypeInteger) {
            l.value = e.ival.v;
            l.expression.reset();
            l.flags &= ~uint32_t(assembler::LbPending);
        }
        return true;
    }

    bool resolveConstants(const std::vector<t_label*>& constants) {
        for (t_label* c : constants) {
            if (!(c->flags & assembler::LbPending))
                continue;
            if (!resolveLabel(*c, 0) ||
                ((c->flags & assembler::LbPending) && !(c->expression && c->expression->isLiteral()))) {
                d_.error(nullptr, format("Unable to resolve constant %s", c->name.c_str()));
                return false;
            }
        }
        return true;
    }

    // A label as read, for the passes that start from it again.
    struct SavedLabel {
        explicit SavedLabel(t_label* l)
            : label(l), flags(l->flags), value(l->value), expression(assembler::cloneTree(l->expression.get())) {}
        void restore() const {
            label->flags = flags;
            label->value = value;
            label->expression = assembler::cloneTree(expression.get());
        }
        t_label* label;
        uint32_t flags;
        int64_t value;
        std::unique_ptr<t_tree> expression;
    };

    // Word numbers, as many as a link has words.
    using WordList = std::vector<uint32_t, platform::LargeAllocator<uint32_t>>;

    // What the passes of prefix removal look at, found once.
    struct PassIndex {
        std::vector<t_labelItem*> labels[2];  // label items of the code and the data
        std::vector<SavedLabel> labelsAsRead;  // those that a pass can change otherwise
        // The words with fixups of the code and the data, in order, with
        // their values as read, and whether each follows a movable prefix
        // (which may move its byte into it).  After the first pass, only
        // those whose values a later pass can change.
        WordList fixed[2], fixedAsRead[2];
        using Marks = std::vector<uint8_t, platform::LargeAllocator<uint8_t>>;
        Marks followsMovable[2];
        // The words without fixups after a movable prefix, with their values as read.
        std::vector<std::pair<uint32_t, uint32_t>, platform::LargeAllocator<std::pair<uint32_t, uint32_t>>> movableNext;
        // The prefix words in order, each with the code word after it (none
        // after the last word) and its group.
        struct Prefix {
            uint32_t word, next;
            const t_defgroup* group;
        };
        std::vector<Prefix, platform::LargeAllocator<Prefix>> prefixes;
        static constexpr uint32_t kNoWord = UINT32_MAX;
        uint32_t lastWord = kNoWord;  // while indexing: the code word before
        int prefixBases = 0;  // code words with a prefix's base value
    };

    // The words a pass looks at are a few of many, spread over the word
    // table, and the labels each an object of its own: those some way
    // ahead of the one in hand are fetched while it is worked on, rather
    // than each waited for.
    // (GCC drops __builtin_prefetch of an address read from the table's
    // block list, so the instruction is written out where it is known.)
    static constexpr size_t kAhead = 16;
    static void prefetch(const void* at) {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
        __builtin_prefetch(at);
#endif
    }
    void prefetchWord(uint32_t index) const { prefetch(&state_.words[index]); }

    // Notes what the passes look at of a word of the code or the data,
    // placed in `group`, in placing order.
    void indexWord(uint32_t index, const LinkWord& w, bool code, const t_defgroup* group) {
        constexpr uint32_t kPrefixFlags = assembler::CwPrefixZero | assembler::CwPrefixMovable |
                                          assembler::CwPrefixSign;
        const int which = code ? 0 : 1;
        const bool afterMovable = code && index_.lastWord != PassIndex::kNoWord &&
                                  (state_.words[index_.lastWord].flags & assembler::CwPrefixMovable);
        if (w.fixups) {
            index_.fixed[which].push_back(index);
            index_.fixedAsRead[which].push_back(w.value);
            index_.followsMovable[which].push_back(afterMovable);
        } else if (afterMovable) {
            index_.movableNext.emplace_back(index, w.value);
        }
        if (!code)
            return;
        if ((w.value & isa::kPrefixBase) == isa::kPrefixBase)
            ++index_.prefixBases;
        if (index_.lastWord != PassIndex::kNoWord && !index_.prefixes.empty() &&
            index_.prefixes.back().word == index_.lastWord)
            index_.prefixes.back().next = index;
        if (w.flags & kPrefixFlags)
            index_.prefixes.push_back({index, PassIndex::kNoWord, group});
        index_.lastWord = index;
    }

    // The value of an integer expression whose symbols all have their values
    // now, found without changing the expression; `moves` set when it names
    // a code label or a constant read as pending, whose values prefix
    // removal can change.  False when it needs the full resolution (a
    // float, a string, a pending constant, an error), which then runs on a
    // tree of it and reports what it finds.
    // A number or a symbol (most operands) is taken at once.
    bool evaluate(ExprCode::ValueReader& c, assembler::AsmInt& out, bool& moves) const {
        const ExprCode::Value e = c.next();
        if (e.kind == assembler::ExprElement::Integer) {
            out = {e.number, false};
            return true;
        }
        if (e.kind == assembler::ExprElement::Symbol)
            return symbolValue(uint32_t(e.number), out, moves);
        return evaluate(e, c, out, moves);
    }
    // The same of the expression whose first element, read from `c`, is `e`.
    bool evaluate(const ExprCode::Value& e, ExprCode::ValueReader& c, assembler::AsmInt& out, bool& moves) const {
        using assembler::AsmInt;
        using assembler::ExprElement;
        switch (e.kind) {
        case ExprElement::Integer: out = {e.number, false}; return true;
        case ExprElement::Symbol: return symbolValue(uint32_t(e.number), out, moves);
        case ExprElement::Float:
        case ExprElement::StringSymbol: return false;
        case ExprElement::Unary: {
            const int op = int(e.number);
            if (op == asmkind::Size) {
                // Only of a symbol's name.
                ExprCode::ValueReader operand = c;
                const ExprCode::Value name = operand.next();
                if (name.kind != ExprElement::Symbol)
                    return false;
                const t_label* l = labelOfName_[size_t(name.number)];
                if (!l)
                    return false;
                c = operand;
                out = {int64_t(l->size), false};
                return true;
            }
            AsmInt a;
            if (!evaluate(c, a, moves))
                return false;
            switch (op) {
            case asmkind::BitReverse:
                if (!a.overflow)
                    a.v = assembler::bitReverse15(a.v);
                out = a;
                return true;
            case asmkind::ModInt:
            case asmkind::Plus: out = a; return true;
            case asmkind::Minus: out = assembler::intNeg(a); return true;
            case asmkind::Tilde: out = {~a.v, a.overflow}; return true;
            case asmkind::Bang: out = {a.v == 0 ? 1 : 0, false}; return true;
            }
            return false;
        }
        case ExprElement::Binary: {
            const int op = int(e.number);
            AsmInt a, b;
            if (op == asmkind::Question || !evaluate(c, a, moves) || !evaluate(c, b, moves))
                return false;
            switch (op) {
            case asmkind::Plus: out = assembler::intAdd(a, b); return true;
            case asmkind::Minus: out = assembler::intSub(a, b); return true;
            case asmkind::Star: out = assembler::intMul(a, b); return true;
            case asmkind::Slash:
                if (b.v == 0 && !b.overflow && !a.overflow)
                    return false;  // reported
                out = assembler::intDiv(a, b);
                return true;
            case asmkind::Percent: out = assembler::intMod(a, b); return true;
            case asmkind::Amp: out = {a.v & b.v, a.overflow || b.overflow}; return true;
            case asmkind::Pipe: out = {a.v | b.v, a.overflow || b.overflow}; return true;
            case asmkind::Caret: out = {a.v ^ b.v, a.overflow || b.overflow}; return true;
            case asmkind::AndAnd: out = {a.v != 0 && b.v != 0, false}; return true;
            case asmkind::OrOr: out = {a.v != 0 || b.v != 0, false}; return true;
            case asmkind::AShr: out = assembler::intShr(a, b.v, true); return true;
            case asmkind::LShr: out = assembler::intShr(a, b.v, false); return true;
            case asmkind::Shl: out = assembler::intShl(a, b.v); return true;
            case asmkind::Gt: out = {a.v > b.v, false}; return true;
            case asmkind::Lt: out = {a.v < b.v, false}; return true;
            case asmkind::Ge: out = {a.v >= b.v, false}; return true;
            case asmkind::Le: out = {a.v <= b.v, false}; return true;
            case asmkind::EqEq: out = {a.v == b.v, false}; return true;
            case asmkind::NotEq: out = {a.v != b.v, false}; return true;
            }
            return false;
        }
        }
        return false;
    }

    // The values and flags of the labels the fixups name, by the names'
    // numbers, copied where the evaluation of the fixups reads them in
    // order of the names (the labels are objects of their own, each
    // somewhere else).  A constant's is read from the constant, which the
    // full resolution of a fixup can change.
    struct PlacedLabel {
        int64_t value;
        uint32_t flags;  // (none where no label has the name)
    };
    bool copyLabelStates() {
        placedOfName_.resize(labelOfName_.size());
        for (size_t n = 0; n < labelOfName_.size(); ++n) {
            if (n + kAhead < labelOfName_.size() && labelOfName_[n + kAhead])
                prefetch(labelOfName_[n + kAhead]);
            const t_label* l = labelOfName_[n];
            placedOfName_[n] = l ? PlacedLabel{l->value, l->flags} : PlacedLabel{0, 0};
        }
        return true;
    }

    // The value of a symbol, when it has one now (see evaluate).
    bool symbolValue(uint32_t name, assembler::AsmInt& out, bool& moves) const {
        const PlacedLabel& placed = placedOfName_[name];
        if (!(placed.flags & assembler::LbConstant)) {
            if (!(placed.flags & assembler::LbPlaced))
                return false;
            if (placed.flags & assembler::LbCode)
                moves = true;
            out = {placed.value, false};
            return true;
        }
        const t_label* constant = labelOfName_[name];
        if (constant->flags & assembler::LbPending)
            return false;
        if (readPending_[name])
            moves = true;
        out = {constant->value, false};
        return true;
    }

    // Puts the values of the fixups of the code's (0) or the data's (1)
    // words into them.  After the first pass, the words whose values no
    // later pass can change (their fixups name data labels and constants
    // read as such only, and no movable prefix precedes them) keep theirs
    // and leave the lists.
    bool resolveFixups(int which, bool firstPass) {
        WordList& words = index_.fixed[which];
        size_t kept = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            if (i + kAhead < words.size())
                prefetchWord(words[i + kAhead]);
            const uint32_t index = words[i];
            LinkWord& w = state_.words[index];
            // (the first pass finds the value as read)
            if (!firstPass)
                w.value = index_.fixedAsRead[which][i];
            bool moves = false;
            const uint32_t firstFixup = state_.words.firstFixup(index);
            for (uint32_t f = firstFixup; f < firstFixup + w.fixups; ++f) {
                const ExprCode::Ref expression = state_.fixups[f];
                assembler::AsmInt known;
                ExprCode::ValueReader reader(state_.expressions, expression);
                if (evaluate(reader, known, moves)) {
                    w.value |= uint32_t(known.v);
                    continue;
                }
                moves = true;
                std::unique_ptr<t_tree> expr = state_.expressions.tree(expression);
                const int before = d_.errorCount();
                if (!resolve(expr, 0) || d_.errorCount() != before)
                    return false;
                const t_tree& e = *expr;
                if (e.isOperand() && e.type == assembler::TypeInteger) {
                    w.value |= uint32_t(e.ival.v);
                } else if (e.isLiteral()) {
                    // A float becomes its fraction; a string is refused.
                    const assembler::WordResult word = folder_.convertToWord(e, &e.pos);
                    if (!word.ok)
                        return false;
                    w.value |= word.value & 0xFFFFFF;
                } else {
                    DORASM_INTERNAL("Fixup is not constant after resolution");
                }
            }
            // Only the first pass shortens the lists: later ones keep every word.
            if (firstPass && (moves || index_.followsMovable[which][i])) {
                words[kept] = index;
                index_.fixedAsRead[which][kept] = index_.fixedAsRead[which][i];
                ++kept;
            }
        }
        if (firstPass) {
            words.resize(kept);
            index_.fixedAsRead[which].resize(kept);
            // No later pass asks which words follow a movable prefix.
            index_.followsMovable[which] = PassIndex::Marks();  // (its room back; {} would only empty it)
        }
        return true;
    }

    int removePrefixes() {
        // Addresses removed in this pass, by group.
        std::map<const t_defgroup*, std::vector<uint32_t>> removedAt;
        const t_defgroup* listGroup = nullptr;
        std::vector<uint32_t>* removedIn = nullptr;
        int removed = 0;
        const auto& prefixes = index_.prefixes;
        for (size_t i = 0; i < prefixes.size(); ++i) {
            if (i + kAhead < prefixes.size()) {
                prefetchWord(prefixes[i + kAhead].word);
                if (prefixes[i + kAhead].next != PassIndex::kNoWord)
                    prefetchWord(prefixes[i + kAhead].next);
            }
            const PassIndex::Prefix& prefix = prefixes[i];
            const t_defgroup* group = prefix.group;
            LinkWord& p = state_.words[prefix.word];
            LinkWord* q = prefix.next != PassIndex::kNoWord ? &state_.words[prefix.next] : nullptr;
            bool removable = false;
            if (p.flags & assembler::CwPrefixZero) {
                removable = (p.value & 0xFF) == 0;
            } else if (p.flags & assembler::CwPrefixMovable) {
                if (q && (q->value & 0xFF) == 0) {
                    q->value = (q->value & 0xFFFF0000) | ((p.value & 0xFF) << 8) | ((q->value & 0xFFFF) >> 8);
                    removable = true;
                }
            } else if (p.flags & assembler::CwPrefixSign) {
                removable = q && (p.value & 0xFF) == ((q->value & 0x8000) ? 0xFFu : 0u);
            }
            if (!removable || (p.flags & assembler::CwPrefixRemoved))
                continue;
            p.flags |= assembler::CwPrefixRemoved;
            ++removed;
            // Prefixes of one group come together.
            if (group != listGroup) {
                listGroup = group;
                removedIn = &removedAt[group];
            }
            removedIn->push_back(p.address);
            if (p.flags & assembler::CwReserved)
                ++codeWordsIn_[group];  // (not counted, so not taken off below)
        }
        if (removed == 0)
            return 0;
        for (auto& [g, list] : removedAt) {
            // (a group's prefixes mostly come in rising addresses already)
            if (!std::is_sorted(list.begin(), list.end()))
                std::sort(list.begin(), list.end());
            codeWordsIn_[g] -= int64_t(list.size());
        }
        // Each item moves down by the words removed below it in its group:
        // a run's items come in rising addresses, so the count is carried
        // from one to the next and searched afresh only when it falls.  The
        // runs of a group that lost no words stay where they are.
        const std::vector<Run>& runs = state_.code.runs;
        auto moveRuns = [&](size_t firstRun, size_t lastRun) {
            for (size_t r = firstRun; r < lastRun; ++r) {
                const Run& run = runs[r];
                const auto it = removedAt.find(run.group);
                if (it == removedAt.end())
                    continue;
                const std::vector<uint32_t>& list = it->second;
                LinkSegment& segment = *run.segment;
                size_t below = 0;
                uint32_t last = 0;
                bool first = true;
                for (uint32_t i = run.first; i < run.last; ++i) {
                    const Item item = segment.items[i];
                    if (item.kind() == Item::Block)
                        continue;
                    uint32_t& address = item.kind() == Item::Word ? state_.word(item).address
                                                                  : state_.labelItem(segment, item).address;
                    if (first || address < last) {
                        first = false;
                        below = size_t(std::lower_bound(list.begin(), list.end(), address) - list.begin());
                    }
                    last = address;
                    while (below < list.size() && list[below] < address)
                        ++below;
                    address -= uint32_t(below);
                }
            }
        };
        // The runs' items are apart: a large code is moved by the link's
        // threads, each taking runs of about a share of the items (a share
        // no thread has taken is moved by wait() below).
        size_t items = 0;
        for (const Run& run : runs)
            items += run.last - run.first;
        constexpr size_t kItemsForThreads = size_t(1) << 16;
        const size_t shares = items < kItemsForThreads ? 1 : size_t(tasks_.helpers()) + 1;
        TaskGroup::Tasks moved(tasks_);
        size_t handed = 0, firstRun = 0, counted = 0;
        for (size_t r = 0; r < runs.size(); ++r) {
            counted += runs[r].last - runs[r].first;
            if (handed + 1 < shares && counted * shares >= items * (handed + 1)) {
                moved.run([&moveRuns, firstRun, r] { moveRuns(firstRun, r + 1); });
                ++handed;
                firstRun = r + 1;
            }
        }
        moveRuns(firstRun, runs.size());
        moved.wait();
        return removed;
    }

    LinkState& state_;
    assembler::Diagnostics& d_;
    TaskGroup& tasks_;
    // The symbol table's entries of the names the fixups name, by the
    // names' numbers (null for another name), from selection to relaxation.
    std::vector<const LinkState::Global*> globalOfName_;
    // The code words placed in each group, reserved and removed ones aside,
    // and the module of the last.
    std::map<const t_defgroup*, int64_t> codeWordsIn_;
    const t_module* lastCodeModule_ = nullptr;
    PassIndex index_;
    std::vector<const t_label*> labelOfName_;  // the same, by the numbers of the expressions' names
    // By the same numbers: a constant read as pending (prefix removal can change its value).
    std::vector<bool> readPending_;
    std::vector<PlacedLabel> placedOfName_;  // (see copyLabelStates)
    assembler::Assembler folder_;  // folds resolved expressions with the assembler's arithmetic
};

bool fileExists(const std::string& name) {
    std::error_code error;
    return std::filesystem::is_regular_file(name, error);
}

// The private forms go by their extension in any case, as the command line
// takes them: W.DOBJO is as private as w.dobjo.
bool isPrivateName(const std::string& name) {
    size_t cut = name.find_last_of("/\\:.");
    std::string ext = cut == std::string::npos ? name : name.substr(cut + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "dobjo" || ext == "dlibo";
}

bool checkDspVersion(int version, const std::string& file, int linkingFor, assembler::Diagnostics& d) {
    if (version == 0) {
        d.error(nullptr, format("%s has no DSP version information. Please rebuild all DSP libraries then try again.",
                                file.c_str()));
        return false;
    }
    if (version == linkingFor)
        return true;
    if (version >= 1 && version <= 4 && linkingFor >= 1 && linkingFor <= 3) {
        d.error(nullptr, format("%s was assembled for the %s DSP. Please rebuild %s the %s option", file.c_str(),
                                dspName(version), "with", format("-k%d", linkingFor).c_str()));
        return false;
    }
    d.error(nullptr, format("%s claims to be suitable for an unknown DSP version (%d). Please rebuild it.",
                            file.c_str(), version));
    return false;
}

// Text handed on to a file that replaces the target once it is whole.
class FileSink : public TextSink {
public:
    explicit FileSink(platform::AtomicFile& file) : file_(file) {}

protected:
    bool write(std::string_view text) override {
        const bool ok = file_.write(text);
        file_.startWriteOut();
        return ok;
    }

private:
    platform::AtomicFile& file_;
};

// The threads each writer makes its lines on: the link's group and this
// thread (the map's thread among them) at most.  The map has twice the output's
// work to do: beside it, the output keeps to this thread and the map takes
// the rest.  On its own the output takes two: its lines are simple to
// make, and handing its text on (on the writing thread alone) is much of
// its time.
struct WriterPlans {
    ChunkPlan output, map;
};
WriterPlans writerPlans(bool map, TaskGroup& tasks) {
    const unsigned threads = tasks.helpers() + 1;
    WriterPlans plans;
    plans.output.tasks = plans.map.tasks = &tasks;
    if (!map)
        plans.output.threads = std::min(threads, 2u);
    else
        plans.map.threads = std::max(1u, threads - 1);
    return plans;
}

// Makes the whole text of `file` through `make`, not yet in place; false
// with the reason when it fails.
template <class Make>
bool makeFile(platform::AtomicFile& file, std::string& reason, Make&& make) {
    if (!file.open(&reason))
        return false;
    FileSink out(file);
    make(out);
    out.flush();
    return true;
}

// One link: its inputs, its state and the task group of its threads, and
// the steps over them in order; a step false stops the link (its messages
// told).
class LinkRun {
public:
    LinkRun(const LinkSettings& settings, assembler::Diagnostics& diag, std::unique_ptr<LinkState>* keep)
        : settings_(settings), diag_(diag), keep_(keep), tasks_(threadsAtMost() - 1) {}

    // The files in order: the group file, then the inputs (a name found
    // only with an "o" after it takes it); and the room the state sets
    // aside for them.
    void collectInputs(const std::string& groupFile, const std::vector<LinkInput>& inputs) {
        files_.push_back({groupFile});
        for (const LinkInput& input : inputs) {
            File& f = files_.emplace_back();
            f.name = input.fileName;
            if (!fileExists(f.name) && fileExists(f.name + "o"))
                f.name += "o";
            f.library = input.library;
            f.privateText = isPrivateName(f.name);
        }
        for (const File& f : files_) {
            if (f.privateText)
                continue;
            std::error_code error;
            const auto bytes = std::filesystem::file_size(f.name, error);
            if (!error)
                textBytes_ += size_t(bytes);
        }
        newState();
    }

    // Loads the files and reads their statements, by two chains (the
    // objects' and the libraries'), which go once every statement is read
    // (with the texts and tokens they hold).  The object files' statements
    // are read as each is loaded, while all goes well (no message, nothing
    // left to the general tokenizer, no library or private file before);
    // else the object chain is read the usual way, all its statements after
    // the last file is loaded.
    bool readObjects() {
        EarlyReading early(diag_);
        Chains chains(*state_, early, diag_);
        bool readingNow = true;
        auto stopReadingNow = [&] {
            readingNow = false;
            early.passOn();
        };
        if (settings_.showModules)  // (which shows each statement as it is read)
            stopReadingNow();
        platform::FileBuffer text;
        const int errorsBefore = diag_.errorCount();
        for (size_t i = 0; i < files_.size(); ++i) {
            File& f = files_[i];
            Progress("Loading file %s...", f.name.c_str());
            // The reader registers the file as an input (and stops the run
            // when it cannot be opened); a plain object text is then scanned
            // by the dedicated scanner, anything unusual by the general one.
            SourceReader reader;
            reader.open(f.name, f.privateText);
            const bool plain = !f.privateText && text.read(f.name);
            const std::string_view plainText = text.text();
            f.size = plain ? plainText.size() : 0;
            const int before = diag_.errorCount();
            if (readingNow && (f.library || !plain))
                stopReadingNow();
            bool added = false;
            if (readingNow) {
                const int versionBefore = chains.objects->dspVersion();
                switch (chains.objects->readNow(plainText, f.name)) {
                case ChainReader::ReadNow::Read: added = true; break;
                case ChainReader::ReadNow::NotTaken: break;
                case ChainReader::ReadNow::StartAgain: startReadingAgain(chains, early, i, versionBefore); break;
                }
                if (!added)
                    stopReadingNow();
            }
            ChainReader& chain = f.library ? *chains.libraries : *chains.objects;
            if (!added)
                chain.add(reader, f.name, plain ? &plainText : nullptr);
            if (i == 0 ? diag_.errorCount() != errorsBefore
                       : !checkDspVersion(chain.dspVersion(), f.name, settings_.dspVersion, diag_) ||
                             diag_.errorCount() != before)
                return false;
        }
        early.passOn();
        return chains.objects->read(true) && chains.libraries->read(false);
    }

    bool selectLibraries() {
        linker_.emplace(*state_, diag_, tasks_);
        if (!linker_->selectLibraryModules())
            return false;
        state_->required.clear();
        // Their room goes back to the heap for the steps to come (assigning {}
        // would only empty them).
        state_->referencesOf = std::vector<uint32_t>();
        state_->references = std::vector<LinkState::Reference>();
        return true;
    }

    bool placeCodeAndData() {
        if (settings_.showModules)
            PrintF("Linking code\n");
        if (!linker_->placeCodeSegments())
            return false;
        if (settings_.showModules)
            PrintF("Linking data\n");
        return linker_->placeDataSegments();
    }

    bool relaxPrefixes() { return linker_->relaxPrefixes(); }

    bool checkFits() { return linker_->checkCodeFits(); }

    // The map is put in place before the output, and goes again when the
    // output cannot be written: a failed link leaves neither.  The two only
    // read the linked state, so the map is made by the link's threads while
    // the output is made here (the making of their lines shared out among
    // threads as writerPlans says); the output replaces its file only once
    // the map is in place, and a failure of the map is told before one of
    // the output, as when the two were made one after the other.  Each is
    // written out as it is made.
    bool writeOutputs(const std::string& outputFile) {
        const std::string& mapFile = settings_.mapFile;
        const WriterPlans plans = writerPlans(!mapFile.empty(), tasks_);
        TaskGroup::Tasks mapWritten(tasks_);
        std::pair<bool, std::string> mapResult{true, {}};
        if (!mapFile.empty())
            // (where no thread can be had, the map is made by wait() below)
            mapWritten.run([&] {
                platform::AtomicFile map(mapFile);
                const auto listing = [&](TextSink& out) { WriteLinkerListing(*state_, mapFile, out, plans.map); };
                mapResult.first = makeFile(map, mapResult.second, listing) && map.commit(&mapResult.second);
            });
        std::string reason;
        platform::AtomicFile output(outputFile);
        const auto linkerOutput = [&](TextSink& out) { WriteLinkerOutput(*state_, outputFile, out, plans.output); };
        bool outputWritten = makeFile(output, reason, linkerOutput);
        mapWritten.wait();
        if (!mapResult.first)
            diag_.fatal(nullptr, WriteFailureText(mapFile, mapResult.second));
        outputWritten = outputWritten && output.commit(&reason);
        if (!outputWritten) {
            if (!mapFile.empty())
                std::remove(mapFile.c_str());
            diag_.fatal(nullptr, WriteFailureText(outputFile, reason));
        }
        Print(state_->groups.usageReport());
        return true;
    }

private:
    struct File {
        std::string name;
        bool library = false, privateText = false;
        size_t size = 0;  // of the plain text read
    };
    // The chains of a reading, over one state.
    struct Chains {
        Chains(LinkState& state, EarlyReading& early, assembler::Diagnostics& diag) { make(state, early, diag); }
        void make(LinkState& state, EarlyReading& early, assembler::Diagnostics& diag) {
            objects.reset();
            libraries.reset();
            objects.emplace(state, early);
            libraries.emplace(state, diag);
        }
        std::optional<ChainReader> objects, libraries;
    };

    // A new state for the link (a reading started again starts from one).
    void newState() {
        owned_ = std::make_unique<LinkState>();
        state_ = owned_.get();
        state_->settings = settings_;
        // Room for the expressions and the fixups, so that neither grows by
        // copying: the object texts hold about one in four and one in 128
        // of their bytes for them.  The expressions' room is only address
        // space until it is written, so twice that is set aside, for objects
        // dense in fixups; the fixups' comes from the heap's large pages,
        // whose pages count whole once touched, so a quarter more is.
        state_->expressions.reserve(textBytes_ / 2);
        state_->fixups.reserve(textBytes_ / 100);
        if (keep_)
            *keep_ = std::move(owned_);
    }

    // The early reading stopped at file `stopped`: the link starts again
    // from a new state, the files before it (each a plain text the scanner
    // took whole) to be read again with the others, and this one to be
    // added the usual way.
    void startReadingAgain(Chains& chains, EarlyReading& early, size_t stopped, int dspVersion) {
        chains.objects.reset();
        chains.libraries.reset();
        newState();
        chains.make(*state_, early, diag_);
        for (size_t j = 0; j < stopped; ++j)
            chains.objects->addTakenFile(files_[j].name, files_[j].size);
        chains.objects->setDspVersion(dspVersion);
    }

    const LinkSettings& settings_;
    assembler::Diagnostics& diag_;
    std::unique_ptr<LinkState>* keep_;
    std::vector<File> files_;
    size_t textBytes_ = 0;  // of the plain texts
    std::unique_ptr<LinkState> owned_;  // (unless kept)
    LinkState* state_ = nullptr;
    TaskGroup tasks_;  // the threads beside this one, for every step
    std::optional<Linker> linker_;  // the steps after reading
};

}  // namespace

bool LinkModules(const std::string& groupFile, const std::string& outputFile, const std::vector<LinkInput>& inputs,
                 const LinkSettings& settings, assembler::Diagnostics& diag, std::unique_ptr<LinkState>* keep) {
    Progress("Linking...");
    const bool contextBefore = ErrorContextOn();
    SetErrorContextOn(true);
    struct RestoreContext {
        bool on;
        ~RestoreContext() { SetErrorContextOn(on); }
    } restore{contextBefore};
    LinkRun link(settings, diag, keep);
    link.collectInputs(groupFile, inputs);
    return link.readObjects() && link.selectLibraries() && link.placeCodeAndData() && link.relaxPrefixes() &&
           link.checkFits() && link.writeOutputs(outputFile);
}

LinkSegment* LinkModule::segmentFor(t_segdef* def) {
    if (!def)
        DORASM_INTERNAL("Item may not be NULL");
    for (auto& s : linkSegments)
        if (s->def == def)
            return s.get();
    linkSegments.push_back(std::make_unique<LinkSegment>(def));
    return linkSegments.back().get();
}

LinkingBackend::LinkingBackend() = default;
LinkingBackend::~LinkingBackend() = default;

bool LinkingBackend::linkModules(Context& context, const std::string& groupFile, const std::string& outputFile,
                                 const std::string& mapFile, const std::vector<LinkInput>& inputs) {
    const Settings& s = context.settings;
    LinkSettings link;
    link.dspVersion = s.chipVariant;
    link.debugInfo = s.debugInfo;
    link.showModules = s.showLinkerModules;
    // The map name follows -Fm: its own name, or the output's with "dmap".
    if (s.mapWanted)
        link.mapFile = s.mapFile.empty() ? ReplaceExtension(outputFile, "dmap") : s.mapFile;
    (void)mapFile;
    return LinkModules(groupFile, outputFile, inputs, link, ProgramMessages(), &linked_);
}

}  // namespace dorasm::link
