// The linker map: the code address space with every word disassembled, the
// contents of every data group, the symbols and the memory-usage table.
#include <algorithm>
#include <unordered_map>

#include "dorasm/asm/diagnostics.h"
#include "dorvak/isa/printer.h"
#include "linkstate.h"

namespace dorasm::link {
namespace {

using assembler::format;

const char* const kTypeColumn[] = {"A ", "B ", "CR", "CC"};

std::string column(const std::string& text, int width) { return format("%-*.*s", width, width, text.c_str()); }

const std::string& moduleName(const t_module* m) {
    static const std::string none;
    return m ? m->name : none;
}

int nameWidth(const LinkState& state) {
    size_t longest = 0;
    for (const LinkedSegment* s : {&state.code, &state.data})
        for (const t_module* m : s->moduleOf)
            longest = std::max(longest, moduleName(m).size());
    return int(std::clamp<size_t>(longest, 10, 50));
}

// The code space has a line for every word: the module column and the
// disassembly of each word value are made once and the line is put
// together without a format.
void codeSpace(const LinkState& state, int w, std::string& out) {
    out += "\nCode address space\n";
    out += "Addr " + column("Module", w) + " T  Code\n";
    const t_module* lastModule = nullptr;
    std::string moduleColumn = column(moduleName(nullptr), w), hiddenColumn = column("$XXXX", w);
    std::unordered_map<uint32_t, std::string> disassembly;
    auto putHex = [&out](uint32_t v, int digits) {
        static const char kDigits[] = "0123456789ABCDEF";
        char buffer[8];
        for (int i = digits - 1; i >= 0; --i, v >>= 4)
            buffer[i] = kDigits[v & 15];
        out.append(buffer, size_t(digits));
    };
    for (size_t i = 0; i < state.code.size(); ++i) {
        const t_object* o = &state.code.at(i);
        const t_module* m = state.code.moduleOf[i];
        const bool hidden = m && m->isPrivate;
        if (m != lastModule) {
            lastModule = m;
            moduleColumn = column(moduleName(m), w);
        }
        const std::string& module = hidden ? hiddenColumn : moduleColumn;
        if (o->kind() == t_object::Label) {
            const t_label& l = *static_cast<const t_labelItem&>(*o).label;
            out += "     " + module + "             " + (hidden ? std::string("$XXXX") : l.name) + ":\n";
            continue;
        }
        const auto& word = static_cast<const t_codeword&>(*o);
        putHex(word.address & 0xFFFF, 4);
        out += ' ';
        out += module;
        out += ' ';
        if (word.flags & assembler::CwPrefixRemoved) {
            out += "            // ";
        } else if (hidden) {
            out += "XX XXXXXXXX    ";
        } else {
            out += kTypeColumn[(word.value >> 24) & 3];
            out += ' ';
            putHex(word.value, 8);
            out += "    ";
        }
        if (hidden) {
            out += "XXXXXXXX";
        } else {
            auto known = disassembly.find(word.value);
            if (known == disassembly.end())
                known = disassembly.emplace(word.value, dorvak::isa::listingPrinter().print(word.value)).first;
            out += known->second;
            if (word.flags & assembler::CwInserted)
                out += " /* WARNING: Code added by assembler */";
        }
        out += '\n';
    }
}

struct DataRow {
    const t_object* item;
    const t_defgroup* group;
    const t_module* module;
};

// The data items by address; labels before words at one address, larger
// labels first.
std::vector<DataRow> sortedData(const LinkState& state) {
    std::vector<DataRow> rows;
    for (size_t i = 0; i < state.data.size(); ++i)
        rows.push_back({&state.data.at(i), state.data.groupOf[i], state.data.moduleOf[i]});
    auto labelSize = [](const t_object& o) {
        return o.kind() == t_object::Label ? int64_t(static_cast<const t_labelItem&>(o).label->size) : -1;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const DataRow& a, const DataRow& b) {
        if (a.item->address != b.item->address)
            return a.item->address < b.item->address;
        return labelSize(*a.item) > labelSize(*b.item);
    });
    return rows;
}

void dataSpace(const LinkState& state, const std::vector<DataRow>& rows, int w, std::string& out) {
    out += "\nData address space\n";
    for (const auto& [name, g] : state.groups.groups()) {
        if (g->isCode())
            continue;
        out += format("\nGroup: %s (%s)\n", name.c_str(), g->tag.c_str());
        out += "Addr " + column("Module", w) + " Value\n";
        int values = 0;
        for (const DataRow& r : rows) {
            if (r.group != g.get())
                continue;
            const t_object& o = *r.item;
            const std::string& module = moduleName(r.module);
            if (o.kind() == t_object::Label) {
                if (values > 0)
                    out += "\n";
                out += "     " + column(module, w) + " " + static_cast<const t_labelItem&>(o).label->name + ":\n";
                values = 0;
                continue;
            }
            const auto& word = static_cast<const t_codeword&>(o);
            if (values == 0)
                out += format("%04X ", word.address & 0xFFFF) + column(module, w) + " ";
            else
                out += ",";
            out += (word.flags & assembler::CwReserved) ? std::string("------") : format("%06X", word.value);
            if (++values == 8) {
                out += "\n";
                values = 0;
            }
        }
        if (values > 0)
            out += "\n";
    }
}

void symbols(const LinkState& state, const std::vector<DataRow>& rows, int w, std::string& out) {
    out += "\nSymbols\n";
    out += "Addr Type  Size " + column("Module", w) + " Name\n";
    auto line = [&](uint32_t address, const char* type, uint32_t size, const std::string& module,
                    const std::string& name) {
        out += format("%04X %.5s %04X ", address, type, size) + column(module, w) + " " + name + "\n";
    };
    state.forEachConstant([&](const t_module& m, const t_label& l) {
        auto def = state.defined.find(l.name);
        const std::string& module = def == state.defined.end() ? m.name : moduleName(def->second);
        line(uint32_t(l.value), "CONST", 0, module, l.name);
    });
    for (const auto& o : state.code.segment.objects)
        if (o->kind() == t_object::Label) {
            const t_label& l = *static_cast<const t_labelItem&>(*o).label;
            line(o->address & 0xFFFF, "CODE ", 0, moduleName(l.module), l.name);
        }
    for (const DataRow& r : rows)
        if (r.item->kind() == t_object::Label) {
            const t_label& l = *static_cast<const t_labelItem&>(*r.item).label;
            line(r.item->address & 0xFFFF, "DATA ", l.size, moduleName(l.module), l.name);
        }
}

}  // namespace

std::string RenderLinkerListing(const LinkState& state, const std::string& mapName) {
    const int w = nameWidth(state);
    std::string out = format("Dorvak linker listing file %s\n", mapName.c_str());
    // A line of about sixty characters and the module column for each item.
    out.reserve((state.code.size() + state.data.size()) * size_t(w + 60));
    codeSpace(state, w, out);
    const std::vector<DataRow> rows = sortedData(state);
    dataSpace(state, rows, w, out);
    symbols(state, rows, w, out);
    out += "\n" + state.groups.usageReport();
    return out;
}

}  // namespace dorasm::link
