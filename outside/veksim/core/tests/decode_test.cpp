// The decoder against the assembler: every instruction of vekasmzyk's own
// table is assembled and must decode back to its mnemonic, register, mode
// and operand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inst.h"
#include "veksim/vekdecode.h"
#include "veksimtest.h"

namespace {

using veksim::DecodedInstruction;

struct Expected {
    std::string source;  // one statement
    std::string mnemonic;  // as decoded (words the assembler shares read as one)
    int reg = -1;
    int mode = veksim::kImmediate;
    int operand = 0;
    bool branchToNext = false;  // the operand is the distance to the next statement
};

// The words several mnemonics share decode as one of them.
std::string decodedName(int code, const std::string& mnemonic) {
    switch (code) {
    case vek::INST_LSL: return "ASL";
    case vek::INST_BRA2:
    case vek::INST_BRA3: return "BRA";
    case vek::INST_ENTERL: return "ENTER";
    case vek::INST_LEAVEL: return "LEAVE";
    default: return mnemonic;
    }
}

// One statement for each instruction the assembler encodes, in its table order.
std::vector<Expected> statementsFromAssemblerTable() {
    std::vector<Expected> out;
    for (int code = vek::INST_FIRST_TOK; code <= vek::INST_LAST_TOK; ++code) {
        const vek::InstructionInfo* info = vek::FindInstruction(code);
        const std::string mn = info->mnemonic;
        Expected e;
        e.mnemonic = decodedName(code, mn);
        switch (info->cls) {
        case vek::InstClass::None:
        case vek::InstClass::Data: continue;
        case vek::InstClass::Plain:
            e.source = mn;
            e.mode = -1;  // not looked at
            break;
        case vek::InstClass::Register:
            if (code == vek::INST_PRINT) {
                e = {"PRINT X,#3", "PRINT", 2, veksim::kImmediate, 3};
            } else {
                e = {mn + " AH,@(H'1234,X)", mn, 0, veksim::kIndexX, 0x1234};
            }
            break;
        case vek::InstClass::LoadStore:
            if (code == vek::INST_LD)
                e = {"LD Y,#-300", "LD", 3, veksim::kImmediate, -300};
            else
                e = {"ST AL,@(-2,Y)", "ST", 1, veksim::kIndexY, -2};
            break;
        case vek::InstClass::Operand:
            if (code == vek::INST_ENTER || code == vek::INST_LEAVE)
                e = {mn + " #3", e.mnemonic, -1, veksim::kImmediate, 3};
            else if (code == vek::INST_ENTERL || code == vek::INST_LEAVEL)
                e = {mn + " #300", e.mnemonic, -1, veksim::kImmediate, -300};
            else
                e = {mn + " @H'4567", e.mnemonic, -1, veksim::kDirect, 0x4567};
            break;
        case vek::InstClass::Branch:
            e.source = mn + " next" + std::to_string(code) + "\nnext" + std::to_string(code) + ":";
            e.branchToNext = true;
            break;
        }
        out.push_back(e);
    }
    // The special registers, which only LD and ST reach.
    for (const char* reg : {"FLAGS", "XH", "UX", "UY"})
        for (const char* mn : {"LD", "ST"})
            out.push_back({std::string(mn) + " " + reg + ",@(5,Y)", mn, -1, veksim::kIndexY, 5});
    return out;
}

TEST(VekDecode, EveryInstructionTheAssemblerEncodesDecodesBack) {
    const std::vector<Expected> statements = statementsFromAssemblerTable();
    std::string source = "        MODULE every\n        .CODE\n        ORG H'0100\n";
    for (const Expected& e : statements)
        source += "        " + e.source + "\n";
    source += "        ENDMOD\n";

    testsupport::TempDir dir;
    auto machine = veksimtest::load(veksimtest::assembleSource(dir, "every", source));
    uint32_t at = machine->startAddress();
    for (const Expected& e : statements) {
        SCOPED_TRACE(e.source);
        const DecodedInstruction d = machine->decode(at);
        ASSERT_TRUE(d.valid()) << d.error;
        EXPECT_EQ(d.mnemonic(), e.mnemonic);
        if (e.branchToNext) {
            EXPECT_EQ(d.wordAddress + d.operand, d.address + d.length);
        } else if (e.mode >= 0) {
            EXPECT_EQ(d.reg, e.reg);
            EXPECT_EQ(d.mode, e.mode);
            EXPECT_EQ(d.operand, e.operand);
        }
        at += d.length;
    }
    EXPECT_FALSE(machine->isCodeLoaded(at)) << "words left over after the last statement";
}

// Words no assembler statement produces, and where decoding stops.
TEST(VekDecode, WordsThatAreNoInstruction) {
    struct Case {
        std::vector<uint16_t> words;
        std::string error;
    };
    const Case cases[] = {
        {{0x000D}, "undefined instruction 0x000d at 0x0000"},
        {{0xC109}, "undefined instruction 0xc109 at 0x0000"},
        {{0x0009, 0x0130}, "undefined instruction 0x0009 0x0130 at 0x0001"},  // ADD has no escaped form
        {{0x0009, 0x0009}, "escape word in the wrong place at 0x0001"},
        {{0x1200, 0x3400, 0x5600, 0x0114}, "more than two prefix words at 0x0000"},
        {{0x1200}, "no instruction after the word at 0x0000"},
        {{}, "no code at 0x0000"},
        {{0x1200, 0x0004}, "undefined instruction 0x0004 at 0x0001"},  // BRK takes no operand
    };
    for (const Case& c : cases) {
        const veksim::CodeFetch fetch = [&](uint32_t a) -> std::optional<uint16_t> {
            if (a < c.words.size())
                return c.words[a];
            return std::nullopt;
        };
        const DecodedInstruction d = veksim::decodeInstruction(fetch, 0);
        EXPECT_FALSE(d.valid());
        EXPECT_EQ(d.error, c.error);
    }
}

// A zero word is a NOP on its own, except where it opens a branch's prefix.
TEST(VekDecode, ZeroWordsAreNopsOrBranchPrefixes) {
    const std::vector<uint16_t> words = {0x0000, 0x0114, 0x0000, 0x0000, 0x01E0, 0x0000, 0x00E2};
    const veksim::CodeFetch fetch = [&](uint32_t a) -> std::optional<uint16_t> {
        return a < words.size() ? std::optional<uint16_t>(words[a]) : std::nullopt;
    };
    const struct {
        uint32_t at;
        std::string mnemonic;
        uint32_t length;
    } cases[] = {{0, "NOP", 1}, {1, "LD", 1}, {2, "BRA", 3}, {5, "NOP", 1}, {6, "RTS", 1}};
    for (const auto& c : cases) {
        const DecodedInstruction d = veksim::decodeInstruction(fetch, c.at);
        EXPECT_EQ(d.mnemonic(), c.mnemonic) << c.at;
        EXPECT_EQ(d.length, c.length) << c.at;
    }
}

}  // namespace
