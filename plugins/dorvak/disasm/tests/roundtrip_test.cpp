// The disassembler and the assembler read words alike: every word of the
// assembler's statement table, disassembled, assembles back to itself (with
// the PREFIX word before it, when it has one).
#include "dorvak/plugin/disasm/disassembler.h"
#include "dorvak/isa/isa.h"

#include "asm_fixture.h"
#include "statementtable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace dorasm::assembler;
using namespace dorasm::assembler::testing;

namespace {

// The text of a word at an address of its own (so that a target relative
// to the program counter differs from an absolute one).
std::string disassembled(uint32_t previous, uint32_t word, int variant) {
    char buffer[128];
    dorvak::disassemble(0x100, previous, word, variant, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// The words an assembler variant makes of a text; empty after a message.
std::vector<std::string> assembled(const std::string& text, int variant, std::vector<std::string>* messages) {
    AsmOptions options;
    options.variant = variant;
    auto a = assembleStatements(text, options);
    *messages = a.messages();
    std::vector<std::string> words;
    for (const t_codeword* w : a.code())
        words.push_back(hex(w->value));
    return words;
}

// Each statement-table word of each assembler variant that makes it, with
// the PREFIX word before it.
struct TableWord {
    const Row* row;
    int variant;
    uint32_t previous;
    uint32_t word;
};

std::vector<TableWord> tableWords() {
    std::vector<TableWord> words;
    for (const Row& row : kRows) {
        // dorcode places words as they are, not the encoding of a statement.
        if (std::string(row.statement).rfind("dorcode", 0) == 0)
            continue;
        for (int variant = 1; variant <= 4; ++variant) {
            if (!(row.variants & (1u << (variant - 1))))
                continue;
            for (size_t i = 0; i < row.words.size(); ++i) {
                if (dorvak::isa::isPrefixWord(row.words[i].value))
                    continue;
                const uint32_t previous = i > 0 ? row.words[i - 1].value : 0;
                words.push_back({&row, variant, previous, row.words[i].value});
            }
        }
    }
    return words;
}

void expectRoundTrip(const TableWord& t, const std::string& text) {
    SCOPED_TRACE(std::string("k") + char('0' + t.variant) + ": " + t.row->statement + " -> " + text);
    std::vector<std::string> expected{hex(t.word)};
    if (dorvak::isa::isPrefixWord(t.previous))
        expected.insert(expected.begin(), hex(t.previous));
    std::vector<std::string> messages;
    EXPECT_EQ(assembled(text, t.variant, &messages), expected);
    EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST(RoundTrip, BaseSetReadsEveryTableWordBackToItself) {
    int checked = 0;
    for (const TableWord& t : tableWords()) {
        expectRoundTrip(t, disassembled(t.previous, t.word, 0));
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

namespace isa = dorvak::isa;

// Whether the extended set gives a word of the base set another meaning: the
// dual multiply-accumulate forms, the rMAC multiplies of types A and B (not
// in the extended set), every stack operation, rts and rti as jumps through
// RLINK and RFLAGS, targets relative to the program counter, register 15 of
// the data bank (RMACB), and shifts into the 56-bit accumulator.
bool redefinedByExtendedSet(uint32_t previous, uint32_t word, const std::string& baseText) {
    const isa::Fields f = isa::decode(word);
    const isa::OpForm form = isa::formOf(f.opcode, f.type);
    const bool typeC = f.type >= isa::TypeC2;
    if (typeC &&
        (f.opcode == isa::op::Store || f.opcode == isa::op::Jump || f.opcode == isa::op::Call ||
         f.opcode == isa::op::Sleep || f.opcode == isa::op::LShiftReverse || f.opcode == isa::op::AShiftReverse))
        return true;
    if ((isa::isMacForm(form) && !typeC) || f.opcode == isa::op::Stack)
        return true;
    if (form == isa::OpForm::JumpReg && (f.regA == 13 || f.regA == 14))
        return true;
    if ((form == isa::OpForm::JumpK || form == isa::OpForm::CallK || form == isa::OpForm::DoK) &&
        !isa::isPrefixWord(previous))
        return true;
    if (baseText.find("RINTLINK") != std::string::npos)
        return true;
    const bool accumulator = f.regC == 1 || f.regC == 14 || f.regC == 15;
    if (form == isa::OpForm::Shift)
        return f.type == isa::TypeB ? f.regC == 14 || f.regC == 15 : accumulator;
    return form == isa::OpForm::ReverseShift && accumulator;
}

}  // namespace

// The extended set reads every word of the table as the base set does, and
// so back to itself, except the encodings it gives another meaning.
TEST(RoundTrip, ExtendedSetReadsTheBaseSetsWordsAlikeButForItsOwnForms) {
    int alike = 0, redefined = 0;
    for (const TableWord& t : tableWords()) {
        const std::string base = disassembled(t.previous, t.word, 0);
        const std::string extended = disassembled(t.previous, t.word, 1);
        SCOPED_TRACE(std::string(t.row->statement) + ": " + base + " / " + extended);
        if (redefinedByExtendedSet(t.previous, t.word, base)) {
            EXPECT_NE(extended, base);
            ++redefined;
        } else {
            expectRoundTrip(t, extended);
            ++alike;
        }
    }
    EXPECT_GT(alike, 100);
    EXPECT_GT(redefined, 10);
}
