// The statement-to-words table: every encoding the instruction-set
// description gives, for each chip variant it applies to, and the forms a
// variant refuses.  The assembler's encoding tests and the DSP
// disassembler's round trip read it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dorasm::assembler::testing {

struct Word {
    uint32_t value;
    uint32_t flags = 0;
};

enum Variants : unsigned { V1 = 1, V2 = 2, V3 = 4, V4 = 8, VX5 = V2 | V3 | V4, ALL = V1 | VX5 };

struct Row {
    unsigned variants;
    const char* statement;
    std::vector<Word> words;
    std::vector<std::string> messages = {};
};

extern const std::vector<Row> kRows;

// A word as the tables' failures show it: "0x%08X".
inline std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace dorasm::assembler::testing
