#include <gtest/gtest.h>

#include "inst.h"
#include "vektest.h"

namespace {

using vek::OperandWordCount;
using vek::WritePrefixWords;

// One operand value and the exact prefix words expected before its instruction word; an empty list
// means the operand byte alone holds the value.
struct PrefixCase {
    int32_t value;
    std::vector<uint16_t> prefixes;  // the words before the instruction word
};

TEST(VekEncoding, PrefixWordsCarryWhatTheOperandByteCannot) {
    const PrefixCase cases[] = {
        {0, {}},
        {127, {}},
        {-128, {}},
        {128, {0x0100}},
        {-129, {0xFF00}},
        {0x1234, {0x1200}},
        {0x12F4, {0x1300}},
        {-200, {0xFF00}},
        {32639, {0x7F00}},
        {-32768, {0x8000}},
        {32640, {0x0100, 0x8000}},
        {0x123456, {0x1200, 0x3400}},
        {-32769, {0x0000, 0x8000}},
    };
    for (const PrefixCase& c : cases) {
        // Filled with 0xAAAA so that a word the writer leaves unset shows up as a mismatch in the
        // compared prefix.
        uint16_t buffer[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
        const int written = WritePrefixWords(c.value, buffer);
        // The operand takes the prefix words plus the instruction word, so OperandWordCount must
        // be one more than the count written.
        EXPECT_EQ(written + 1, OperandWordCount(c.value)) << c.value;
        EXPECT_EQ(std::vector<uint16_t>(buffer, buffer + written), c.prefixes) << c.value;
        // Sign-extending the parts back gives the value again.
        int64_t rebuilt = static_cast<int8_t>(c.value & 0xFF);
        if (written == 1)
            rebuilt += static_cast<int16_t>(buffer[0]);
        if (written == 2)
            rebuilt += static_cast<int64_t>(static_cast<int16_t>(buffer[0])) * 256 + static_cast<int16_t>(buffer[1]);
        EXPECT_EQ(rebuilt, c.value) << c.value;
    }
}

TEST(VekEncoding, InstructionWordFields) {
    EXPECT_EQ(vek::PackInstructionWord(0x1FF, 0x13, 7, 6), 0xFF3E);
    EXPECT_EQ(vek::RegisterCode(vek::REG_AH), 0);
    EXPECT_EQ(vek::RegisterCode(vek::REG_AL), 1);
    EXPECT_EQ(vek::RegisterCode(vek::REG_X), 2);
    EXPECT_EQ(vek::RegisterCode(vek::REG_SP), 3);
    // FLAGS has no register code, so asking for one throws EAsm.
    EXPECT_THROW(vek::RegisterCode(vek::REG_FLAGS), vek::EAsm);
}

struct LineCase {
    const char* line;
    std::vector<uint16_t> words;
    const char* message;  // expected on standard error while encoding
};

TEST(VekEncoding, StatementsEncodeToTheirWords) {
    const LineCase cases[] = {
        {"NOP", {0x0000}, ""},
        {"RTS", {0x00E2}, ""},
        {"VX", {0xFF09}, ""},
        {"ADD AL,#5", {0x0534}, ""},
        {"ADD AL,#H'1234", {0x1200, 0x3434}, ""},
        {"LD AL,#200", {0x0100, 0xC814}, ""},
        {"ASL #1", {0x01A0}, ""},
        {"LSR #1", {0x0009, 0x01A4}, ""},
        {"ENTERL #3", {0xFD0B}, ""},
        {"LEAVEL #-3", {0x030F}, ""},
        {"here: BRA here", {0x00E0}, ""},
        {"BRA2 next\nnext: NOP", {0x0000, 0x01E0, 0x0000}, ""},
        {"DC H'12345", {0x2345}, ""},
        {"DS 3", {0xFFFF, 0xFFFF, 0xFFFF}, ""},
        {"DC P'X'", {0x5800}, ""},
        {"DC P'ABC'", {0x4142, 0x4300}, ""},
        {"LD FLAGS,@(1,Y)", {0x0105}, ""},
        {"LD FLAGS,@1", {0x0105}, "Bad LD/ST special mode. Only Y relative allowed.\n"},
        {"ST AL,#1", {0x0124}, "Bad ST mode - can't be immediate.\n"},
        {"PRINT AL,#20", {0x9409}, "\nWarning: Operand too large for PRINT instruction.\n[t.asm:00004] \n"},
        {"PRINT AL,#-1", {0x9F09}, "\nWarning: Operand too large for PRINT instruction.\n[t.asm:00004] \n"},
        {"PRINT AH,#H'123", {0x0100, 0x8309}, "\nWarning: Generated prefix instructions for PRINT.\n[t.asm:00004] \n"},
        {"TST @H'18000", {0x8000, 0x0099}, ""},  // cut to 16 bits first
        {"BSR @H'200", {0x0200, 0x009D}, ""},
        {"BRA 300,X", {0x0100, 0x2CE2}, ""},
    };
    for (const LineCase& c : cases) {
        const auto program = vektest::assemble(std::string("\tMODULE e\n\t.CODE\n\tORG 0\n") + c.line + "\n");
        if (program.lastChange != 0) {
            ADD_FAILURE() << c.line << " does not assemble\n" << program.err;
            continue;
        }
        const auto words = program.codeWords();
        // The test expects nothing reported before ReportOperandWarnings runs, so each warning
        // appears only after that call.
        EXPECT_EQ(program.reported(), "") << c.line << ": the encoder reports nothing";
        vek::ReportOperandWarnings(*program.rep);
        const std::string messages = program.reported();
        EXPECT_EQ(words, c.words) << c.line;
        EXPECT_EQ(messages, c.message) << c.line;
    }
}

}  // namespace
