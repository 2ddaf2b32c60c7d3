// The linker output file: every placed word of code and data memory, the
// constants, and the debug records that tie addresses to source lines and
// labels.
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "dorasm/asm/diagnostics.h"
#include "linkstate.h"

namespace dorasm::link {
namespace {

using assembler::format;

struct WordLine {
    const std::string* tag;
    uint32_t address;
    uint32_t value;
    int line;
    std::string_view file;
    const std::string* module;
    bool relocatable;
};

const std::string kNoText;

// The output has a line for every word and every debug record: numbers are
// written directly rather than through a format.
void appendHex(std::string& out, uint32_t v, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char buffer[8];
    for (int i = digits - 1; i >= 0; --i, v >>= 4) buffer[i] = kDigits[v & 15];
    out.append(buffer, size_t(digits));
}

void appendDecimal(std::string& out, int v) {
    char buffer[16];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out.append(buffer, end);
}

void renderSection(const LinkState& state, const LinkedSegment& s, bool code, std::string& out) {
    std::vector<WordLine> lines;
    for (size_t i = 0; i < s.size(); ++i) {
        const t_object& o = s.at(i);
        if (o.kind() != t_object::CodeWord) continue;
        const auto& w = static_cast<const t_codeword&>(o);
        if (w.flags & (assembler::CwReserved | assembler::CwPrefixRemoved)) continue;
        if (!w.fixups.empty()) DORASM_INTERNAL("Placed word with a fixup left");
        const t_defgroup* g = s.groupOf[i];
        lines.push_back({g ? &g->tag : &kNoText, w.address, w.value, w.pos.line, w.pos.file,
                         w.module ? &w.module->name : &kNoText, g && g->relocatable});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const WordLine& a, const WordLine& b) {
        if (int c = a.tag->compare(*b.tag)) return c < 0;
        return a.address < b.address;
    });
    out += "\n";
    const char* section = code ? "CODE." : "DATA.";
    for (const WordLine& l : lines) {
        if (l.tag->find('.') != std::string::npos) out += section;
        out += *l.tag;
        out += ' ';
        appendHex(out, l.address & 0xFFFF, 4);
        out += ' ';
        if (code) appendHex(out, l.value, 8);
        else appendHex(out, l.value & 0xFFFFFF, 6);
        out += '\n';
    }
    if (!state.settings.debugInfo) return;
    out += "\n// Debug data\n";
    if (code)
        for (const WordLine& l : lines) {
            out += "DEBUG";
            if (l.relocatable) out += "." + *l.tag;
            out += ' ';
            out += *l.module;
            out += "\al\a";
            appendDecimal(out, l.line);
            out += '\a';
            appendDecimal(out, int(l.address & 0xFFFF));
            out += '\a';
            if (l.file.empty()) out += "Unknown";
            else out += l.file;
            out += '\n';
        }
    for (size_t i = 0; i < s.size(); ++i) {
        const t_object& o = s.at(i);
        if (o.kind() != t_object::Label) continue;
        const t_label& l = *static_cast<const t_labelItem&>(o).label;
        auto tag = state.relocatableTag.find(l.name);
        out += "DEBUG";
        if (tag != state.relocatableTag.end()) out += "." + tag->second;
        out += format(" %s\a%s\a%d\a%d\n", l.name.c_str(), code ? "a" : "v", int(l.size), int(o.address & 0xFFFF));
    }
}

}  // namespace

std::string RenderLinkerOutput(const LinkState& state, const std::string& outputName) {
    std::string out = format("// Dorvak output file %s\n// DSP: %d\n", outputName.c_str(), state.settings.dspVersion);
    if (state.settings.debugInfo) {
        out += "\n// Const values\n";
        for (const auto& m : state.modules) {
            if (!state.isSelected(m.get())) continue;
            for (const auto& item : m->labels) {
                const t_label& l = *static_cast<const t_labelItem&>(*item).label;
                if (!(l.flags & assembler::LbConstant) || (l.flags & assembler::LbRequire)) continue;
                out += format("DEBUG %s\ac\a%d\a%d\n", l.name.c_str(), int(l.size), int32_t(uint32_t(l.value)));
            }
        }
    }
    renderSection(state, state.code, true, out);
    renderSection(state, state.data, false, out);
    return out;
}

}  // namespace dorasm::link
