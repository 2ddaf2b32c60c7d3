// The linker output file: every placed word of code and data memory, the
// constants, and the debug records that tie addresses to source lines and
// labels.
#include <algorithm>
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
    char buffer[64];
    for (const WordLine& l : lines) {
        if (l.tag->find('.') != std::string::npos) out += section;
        out += *l.tag;
        if (code) std::snprintf(buffer, sizeof buffer, " %04X %08X\n", l.address & 0xFFFF, l.value);
        else std::snprintf(buffer, sizeof buffer, " %04X %06X\n", l.address & 0xFFFF, l.value & 0xFFFFFF);
        out += buffer;
    }
    if (!state.settings.debugInfo) return;
    out += "\n// Debug data\n";
    if (code)
        for (const WordLine& l : lines) {
            out += "DEBUG";
            if (l.relocatable) out += "." + *l.tag;
            out += format(" %s\al\a%d\a%d\a%s\n", l.module->c_str(), l.line, int(l.address & 0xFFFF),
                          l.file.empty() ? "Unknown" : std::string(l.file).c_str());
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
