// The linker map: the code address space with every word disassembled, the
// contents of every data group, the symbols and the memory-usage table.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "dorasm/asm/diagnostics.h"
#include "dorvak/isa/printer.h"
#include "chunkwriter.h"
#include "linkstate.h"

namespace dorasm::link {
namespace {

using assembler::format;

constexpr std::string_view kTypeColumn[] = {"A ", "B ", "CR", "CC"};

std::string column(const std::string& text, int width) { return format("%-*.*s", width, width, text.c_str()); }

// The hexadecimal digits of v, at least `digits` of them, as "%0*X" writes them.
char* putHexAtLeast(char* at, uint32_t v, int digits) {
    while (digits < 8 && (v >> (4 * digits)) != 0)
        ++digits;
    return putHex(at, v, digits);
}

// The module column of a line, made again only when the module changes.
class ModuleColumn {
public:
    explicit ModuleColumn(int width) : width_(width) {}
    const std::string& of(const std::string& module) {
        if (&module != last_) {
            last_ = &module;
            text_ = column(module, width_);
        }
        return text_;
    }

private:
    int width_;
    const std::string* last_ = nullptr;
    std::string text_;
};

const std::string& moduleName(const t_module* m) {
    static const std::string none;
    return m ? m->name : none;
}

int nameWidth(const LinkState& state) {
    size_t longest = 0;
    for (const LinkedSegment* s : {&state.code, &state.data})
        for (const Run& r : s->runs)
            for (uint32_t i = r.first; i < r.last; ++i)
                if (r.segment->items[i].kind() != Item::Block) {
                    longest = std::max(longest, moduleName(r.module).size());
                    break;
                }
    return int(std::clamp<size_t>(longest, 10, 50));
}

// The texts of the words printed last, one in each slot of a small table
// by the word's value: a program repeats many of its words (returns, moves
// between registers, loop bodies, no-operations), and a word found costs a
// copy where printing it again costs many pieces of text.  The listing's
// text of a word depends on the word alone.
class PrintedWords {
public:
    explicit PrintedWords(const dorvak::isa::InstructionPrinter& printer) : printer_(printer), slots_(kSlots) {}
    // The text of `word`, until the next word is asked for.
    std::string_view print(uint32_t word) {
        Slot& slot = slots_[slotIndex(word)];
        if (slot.size != kEmpty && slot.word == word)
            return std::string_view(slot.text, slot.size);
        text_.clear();
        printer_.print(word, dorvak::isa::PrintContext{}, text_);
        if (text_.size() < sizeof slot.text) {  // (a longer one is printed each time)
            slot.word = word;
            slot.size = uint8_t(text_.size());
            std::memcpy(slot.text, text_.data(), text_.size());
        }
        return text_;
    }

    // Starts bringing in the slot of a word asked for soon.
    void prefetch(uint32_t word) const { __builtin_prefetch(&slots_[slotIndex(word)]); }

private:
    static constexpr int kSlotBits = 13;
    static constexpr size_t kSlots = size_t(1) << kSlotBits;
    static constexpr uint8_t kEmpty = 0xFF;
    struct Slot {
        uint32_t word = 0;
        uint8_t size = kEmpty;
        char text[59];
    };
    static size_t slotIndex(uint32_t word) { return (word * 0x9E3779B1u) >> (32 - kSlotBits); }
    const dorvak::isa::InstructionPrinter& printer_;
    std::vector<Slot> slots_;
    std::string text_;
};

// The code space has a line for every word: the module column is made
// once for a run of the module's words, each word's text comes from
// PrintedWords, and the line is put together without a format.  Its lines
// are made by chunks of items, each by a CodeLines of the thread that
// makes it.
class CodeLines {
public:
    CodeLines(const LinkState& state, const std::vector<RunPlace>& cuts, int w)
        : state_(state),
          cuts_(cuts),
          moduleColumn_(w),
          hiddenColumn_(column("$XXXX", w)),
          printed_(dorvak::isa::listingPrinter()) {}

    void operator()(size_t chunk, TextSink& out) {
        const std::vector<Run>& runs = state_.code.runs;
        auto runAt = [&](size_t r) -> const Run& { return runs[r]; };
        // The table's slot of a word a few items on is fetched while this
        // one is written (the table is larger than the nearest caches).
        constexpr uint32_t kAhead = 4;
        ForEachBetween(cuts_[chunk], cuts_[chunk + 1], runs.size(), runAt, [&](const Run& run, uint32_t i) {
            const std::vector<Item>& items = run.segment->items;
            if (i + kAhead < run.last && items[i + kAhead].kind() == Item::Word)
                printed_.prefetch(state_.word(items[i + kAhead]).value);
            if (items[i].kind() != Item::Block)
                line(items[i], run, out);
        });
    }

private:
    void line(Item item, const Run& run, TextSink& out) {
        const t_module* m = run.module;
        const bool hidden = m && m->isPrivate;
        const std::string& module = hidden ? hiddenColumn_ : moduleColumn_.of(moduleName(m));
        if (item.kind() == Item::Label) {
            const t_label& l = *state_.labelItem(*run.segment, item).label;
            out += "     ";
            out += module;
            out += "             ";
            out += hidden ? std::string_view("$XXXX") : std::string_view(l.name);
            out += ":\n";
            return;
        }
        const LinkWord& word = state_.word(item);
        const std::string_view text = hidden ? std::string_view() : printed_.print(word.value);
        char* const first = out.room(module.size() + text.size() + 96);
        char* at = putHex(first, word.address & 0xFFFF, 4);
        *at++ = ' ';
        at = std::copy(module.begin(), module.end(), at);
        *at++ = ' ';
        auto put = [&at](std::string_view t) { at = std::copy(t.begin(), t.end(), at); };
        if (word.flags & assembler::CwPrefixRemoved) {
            put("            // ");
        } else if (hidden) {
            put("XX XXXXXXXX    ");
        } else {
            put(kTypeColumn[(word.value >> 24) & 3]);
            *at++ = ' ';
            at = putHex(at, word.value, 8);
            put("    ");
        }
        if (hidden) {
            put("XXXXXXXX");
        } else {
            put(text);
            if (word.flags & assembler::CwInserted)
                put(" /* WARNING: Code added by assembler */");
        }
        *at++ = '\n';
        out.commit(at);
    }

    const LinkState& state_;
    const std::vector<RunPlace>& cuts_;
    ModuleColumn moduleColumn_;
    const std::string hiddenColumn_;
    PrintedWords printed_;
};

// `cuts` cut the code's runs into chunks.
void codeSpace(const LinkState& state, const std::vector<RunPlace>& cuts, int w, const ChunkPlan& plan, TextSink& out) {
    out += "\nCode address space\n";
    out += "Addr " + column("Module", w) + " T  Code\n";
    WriteChunksInOrder(plan, cuts.size() - 1, out, [&] { return CodeLines(state, cuts, w); });
}

struct DataRow {
    Item item;
    const Run* run;
    uint32_t address;
};

// The data items by address; labels before words at one address, larger
// labels first.
std::vector<DataRow> sortedData(const LinkState& state) {
    std::vector<DataRow> rows;
    state.data.forEach([&](Item item, const Run& run) {
        const uint32_t address = item.kind() == Item::Word ? state.word(item).address
                                                           : state.labelItem(*run.segment, item).address;
        rows.push_back({item, &run, address});
    });
    auto labelSize = [&](const DataRow& r) {
        return r.item.kind() == Item::Label ? int64_t(state.labelItem(*r.run->segment, r.item).label->size) : -1;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const DataRow& a, const DataRow& b) {
        if (a.address != b.address)
            return a.address < b.address;
        return labelSize(a) > labelSize(b);
    });
    return rows;
}

void dataSpace(const LinkState& state, const std::vector<DataRow>& rows, int w, TextSink& out) {
    out += "\nData address space\n";
    for (const auto& [name, g] : state.groups.groups()) {
        if (g->isCode())
            continue;
        out += format("\nGroup: %s (%s)\n", name.c_str(), g->tag.c_str());
        out += "Addr " + column("Module", w) + " Value\n";
        int values = 0;
        ModuleColumn moduleColumn(w);
        for (const DataRow& r : rows) {
            if (r.run->group != g.get())
                continue;
            const std::string& module = moduleName(r.run->module);
            if (r.item.kind() == Item::Label) {
                if (values > 0)
                    out += "\n";
                out += "     " + moduleColumn.of(module) + " " + state.labelItem(*r.run->segment, r.item).label->name +
                       ":\n";
                values = 0;
                continue;
            }
            const LinkWord& word = state.word(r.item);
            const std::string& moduleText = moduleColumn.of(module);
            char* const first = out.room(moduleText.size() + 24);
            char* at = first;
            if (values == 0) {
                at = putHex(at, word.address & 0xFFFF, 4);
                *at++ = ' ';
                at = std::copy(moduleText.begin(), moduleText.end(), at);
                *at++ = ' ';
            } else {
                *at++ = ',';
            }
            if (word.flags & assembler::CwReserved)
                at = std::copy_n("------", 6, at);
            else
                at = putHexAtLeast(at, word.value, 6);
            if (++values == 8) {
                *at++ = '\n';
                values = 0;
            }
            out.commit(at);
        }
        if (values > 0)
            out += "\n";
    }
}

// A line of the symbols (`type` is five characters).
void symbolLine(uint32_t address, const char* type, uint32_t size, const std::string& moduleText,
                const std::string& name, TextSink& out) {
    char* const first = out.room(moduleText.size() + name.size() + 32);
    char* at = putHexAtLeast(first, address, 4);
    *at++ = ' ';
    at = std::copy_n(type, 5, at);
    *at++ = ' ';
    at = putHexAtLeast(at, size, 4);
    *at++ = ' ';
    at = std::copy(moduleText.begin(), moduleText.end(), at);
    *at++ = ' ';
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '\n';
    out.commit(at);
}

// `codeCuts` cut the code's runs into chunks.
void symbols(const LinkState& state, const std::vector<DataRow>& rows, const std::vector<RunPlace>& codeCuts, int w,
             const ChunkPlan& plan, TextSink& out) {
    out += "\nSymbols\n";
    out += "Addr Type  Size " + column("Module", w) + " Name\n";
    ModuleColumn moduleColumn(w);
    state.forEachConstant([&](const t_module& m, const t_label& l) {
        const LinkState::Global* def = state.definition(l.name);
        const std::string& module = def ? moduleName(def->definer) : m.name;
        symbolLine(uint32_t(l.value), "CONST", 0, moduleColumn.of(module), l.name, out);
    });
    // The code labels are found among all the code's items, by chunks.
    WriteChunksInOrder(plan, codeCuts.size() - 1, out, [&] {
        return [&, codeColumn = ModuleColumn(w)](size_t chunk, TextSink& out) mutable {
            ForEachItemBetween(state.code, codeCuts[chunk], codeCuts[chunk + 1], [&](Item item, const Run& run) {
                if (item.kind() != Item::Label)
                    return;
                const t_labelItem& o = state.labelItem(*run.segment, item);
                symbolLine(o.address & 0xFFFF, "CODE ", 0, codeColumn.of(moduleName(run.module)), o.label->name, out);
            });
        };
    });
    for (const DataRow& r : rows)
        if (r.item.kind() == Item::Label) {
            const t_label& l = *state.labelItem(*r.run->segment, r.item).label;
            symbolLine(r.address & 0xFFFF, "DATA ", l.size, moduleColumn.of(moduleName(r.run->module)), l.name, out);
        }
}

}  // namespace

void WriteLinkerListing(const LinkState& state, const std::string& mapName, TextSink& out, const ChunkPlan& plan) {
    const int w = nameWidth(state);
    out += format("Dorvak linker listing file %s\n", mapName.c_str());
    const std::vector<RunPlace> codeCuts = CutSegment(state.code, plan.items);
    codeSpace(state, codeCuts, w, plan, out);
    const std::vector<DataRow> rows = sortedData(state);
    dataSpace(state, rows, w, out);
    symbols(state, rows, codeCuts, w, plan, out);
    out += "\n" + state.groups.usageReport();
}

}  // namespace dorasm::link
