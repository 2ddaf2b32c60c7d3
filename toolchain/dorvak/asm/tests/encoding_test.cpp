// Statement-to-words table: every encoding the instruction set description
// gives, for each chip variant it applies to, and the forms a variant refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "asm_fixture.h"
#include "directlines.h"
#include "statementtable.h"
#include "dorasm/asm/isa.h"
#include "dorvak/isa/printer.h"
#include "testsupport/process.h"

using namespace dorasm::assembler;
using namespace dorasm::assembler::testing;

namespace {

std::string rowName(const Row& r, int variant) { return std::string("k") + char('0' + variant) + ": " + r.statement; }

}  // namespace

// The statement table read through the whole program: lines handed from the
// scanner straight to the assembler assemble as through the token list,
// the rows a variant takes without a message to the same object, and all
// rows to the same messages.
TEST(StatementTable, AssemblesWithLinesFromTheScannerAsThroughTheTokenList) {
    const std::string start = ".module $main;\n.codesegment CODE;\n", end = ".endmodule;\n";
    for (const auto& [variant, flag] : {std::pair{V1, "-k1"}, std::pair{V2, "-k2"}, std::pair{V4, "-k4"}}) {
        std::string clean = start;
        for (const Row& row : kRows)
            if ((row.variants & variant) && row.messages.empty())
                clean += std::string(row.statement) + "\n";
        for (const RunOutcome& run : expectDirectLinesAgreeOn(clean + end, {{flag}})) {
            EXPECT_EQ(run.status, 0) << flag << run.out;
            EXPECT_FALSE(run.object.empty()) << flag;
        }
    }
    std::string all = start;
    for (const Row& row : kRows)
        all += std::string(row.statement) + "\n";
    expectDirectLinesAgreeOn(all + end, {{"-k1", "-ec10000"}, {"-k2", "-ec10000"}, {"-k4", "-m16", "-ec10000"}});
}

TEST(EncodingTable, EveryStatementGivesItsWordsOnEveryVariant) {
    for (const Row& row : kRows) {
        for (int variant = 1; variant <= 4; ++variant) {
            if (!(row.variants & (1u << (variant - 1))))
                continue;
            SCOPED_TRACE(rowName(row, variant));
            AsmOptions options;
            options.variant = variant;
            auto a = assembleStatements(row.statement, options);
            EXPECT_EQ(a.messages(), row.messages);
            auto code = a.code();
            if (!row.words.empty()) {
                EXPECT_EQ(code.size(), row.words.size());
                for (size_t i = 0; i < code.size() && i < row.words.size(); ++i) {
                    EXPECT_EQ(hex(code[i]->value), hex(row.words[i].value)) << "word " << i;
                    EXPECT_EQ(code[i]->flags, row.words[i].flags) << "word " << i;
                }
            } else {
                EXPECT_TRUE(code.empty());
            }
        }
    }
}

TEST(EncodingTable, SymbolicConstantsBecomeFixups) {
    auto a = assembleStatements("x: jump x;\nr1 = &x;\nr0 = M[&x];");
    ASSERT_EQ(a.messages(), std::vector<std::string>{});
    auto code = a.code();
    ASSERT_EQ(code.size(), 4u);
    // jump target: address mode, no prefix.
    EXPECT_EQ(code[0]->value, 0xDDF00000u);
    ASSERT_EQ(code[0]->fixups.size(), 1u);
    EXPECT_EQ(code[0]->fixups[0].mask, 0xFFFF);
    // a constant naming a label: PREFIX (shift -16, mask 0xFF0000) first.
    EXPECT_EQ(code[1]->value, 0xFD000000u);
    EXPECT_EQ(code[1]->flags, 8u);
    EXPECT_EQ(code[1]->fixups[0].shift, -16);
    EXPECT_EQ(code[1]->fixups[0].mask, 0xFF0000);
    EXPECT_EQ(code[2]->value, 0x01300000u);
    // a data-memory address: no prefix.
    EXPECT_EQ(code[3]->value, 0x09200000u);
}

TEST(EncodingTable, PrefixOfASymbolicConstantCarriesItsWideningClass) {
    // Call and do targets are addresses; the logic and fractional forms widen
    // their constant differently, which the linker needs to drop a prefix.
    auto a = assembleStatements("call x;\ndo x;\nr1 = r2 and &x;\nr1 = r2 * &x (frac);\nM[&x] = r1 + r2;\nx: nop;");
    ASSERT_EQ(a.messages(), std::vector<std::string>{});
    auto code = a.code();
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(hex(code[0]->value), "0xE1F00000");
    EXPECT_EQ(hex(code[1]->value), "0xE5F00000");
    EXPECT_EQ(hex(code[2]->value), "0xFD000000");
    EXPECT_EQ(code[2]->flags, 1u);
    EXPECT_EQ(hex(code[3]->value), "0x81340000");
    EXPECT_EQ(code[4]->flags, 4u);
    EXPECT_EQ(hex(code[5]->value), "0x95340000");
    EXPECT_EQ(hex(code[6]->value), "0x19340000");
    for (size_t i : {0u, 1u, 3u, 5u, 6u}) {
        EXPECT_EQ(code[i]->fixups.size(), 1u) << i;
        if (!code[i]->fixups.empty()) {
            EXPECT_EQ(code[i]->fixups[0].mask, 0xFFFF) << i;
        }
    }
}

TEST(EncodingTable, AmpersandWarnings) {
    auto a = assembleStatements("x: r1 = x;\nr2 = y;");
    EXPECT_EQ(a.messages(),
              (std::vector<std::string>{"WARNING: Missing &",
                                        "WARNING: Unknown identifier $main.y. If a variable, needs a preceding &."}));
    AsmOptions quiet;
    quiet.warnMissingAmp = false;
    EXPECT_TRUE(assembleStatements("x: r1 = x;", quiet).messages().empty());
}

TEST(EncodingTable, CarryOverflowWarningFollowsTheFlags) {
    EXPECT_EQ(assembleStatements("r1 = r2 and r3;\nif c r1 = r2 + r3;").messages(),
              std::vector<std::string>{
                  "WARNING: Tests C and/or V flag, but previous instruction will not modify those flags"});
    EXPECT_TRUE(assembleStatements("r1 = r2 and r3;\nif z r1 = r2 + r3;").messages().empty());
    EXPECT_TRUE(assembleStatements("jump 0;\nif c r1 = r2 + r3;").messages().empty());
    AsmOptions nocv;
    nocv.warnCarryOverflow = false;
    EXPECT_TRUE(assembleStatements("r1 = r2 and r3;\nif c r1 = r2 + r3;", nocv).messages().empty());
}

TEST(EncodingTable, WhichInstructionsLeaveCarryAndOverflowAlone) {
    // Each statement followed by a test of C or V; warns[v] says whether the
    // test warns on variant 1 and on variant 2.
    struct Row {
        const char* statement;
        bool warnsOnVx3, warnsOnVx5;
    } rows[] = {
        {"r1 = r2;", true, true},
        {"r1 = r2 + r3;", false, false},
        {"r1 = r1 + r2;", false, false},
        {"r1 = Null - r2;", true, false},
        {"r1 = -r2;", true, false},
        {"I0 = I1 + I2;", true, true},
        {"r1 = r2 * r3 (frac);", true, true},
        {"r1 = r2 * r3 (int);", false, false},
        {"r1 = signdet r2;", true, true},
        {"r1 = r2 or r3;", true, true},
        {"r1 = r2 lshift 3;", true, true},
        {"r1 = r2 ashift 3;", false, false},
        {"r1 = r2 - 5;", false, false},
        {"sleep;", false, false},
        {"rts;", false, false},
    };
    const std::vector<std::string> warning = {
        "WARNING: Tests C and/or V flag, but previous instruction will not modify those flags"};
    for (const auto& row : rows) {
        for (int variant : {1, 2}) {
            SCOPED_TRACE(row.statement);
            AsmOptions options;
            options.variant = variant;
            auto a = assembleStatements(std::string(row.statement) + "\nif v r0 = r0 + r1;", options);
            bool warns = variant == 1 ? row.warnsOnVx3 : row.warnsOnVx5;
            EXPECT_EQ(a.messages(), warns ? warning : std::vector<std::string>{}) << row.statement << " k" << variant;
        }
    }
}

TEST(EncodingTable, MissingCommaFollowsTheSwitches) {
    const char* stmt = "r1 = r1 + r2 r0 = M[I0, M0];";
    EXPECT_EQ(assembleStatements(stmt).messages(),
              std::vector<std::string>{"WARNING: Missing comma separator ',' after expression"});
    AsmOptions es;
    es.commasRequired = true;
    es.warnMissingComma = false;
    EXPECT_EQ(assembleStatements(stmt, es).messages(),
              std::vector<std::string>{"ERROR: Missing comma separator ',' after expression"});
    AsmOptions ns;
    ns.warnMissingComma = false;
    EXPECT_TRUE(assembleStatements(stmt, ns).messages().empty());
}

TEST(EncodingTable, SixteenBitModeAllowsTheHalfRegisters) {
    AsmOptions m16;
    m16.mode16 = true;
    auto a = assembleStatements("rMAC16_1 = r0 (zp);", m16);
    EXPECT_EQ(a.messages(),
              std::vector<std::string>{"WARNING: Zero pad invalid with rMAC16_1 register, treating as sign extend"});
    ASSERT_EQ(a.code().size(), 1u);
    EXPECT_EQ(a.code()[0]->value, 0x91120200u);
}

TEST(EncodingTable, ASourceEndingInsideAStatement) {
    // The text ends where the statement still needs a word: one error (the
    // statement's own when it has one), and none about the module left open.
    const std::string eof = "ERROR: Unexpected end of file found";
    struct Row {
        int variant;
        const char* tail;
        std::string first;
    } rows[] = {
        {1, "if", eof},
        {1, "if z", eof},
        {1, "r1 = r2 +", eof},
        {1, "div =", eof},
        {1, "div = rmac /", eof},
        {1, "jump", "ERROR: Missing expression after jump"},
        {1, "if z jump", "ERROR: Missing expression after jump"},
        {1, "jump r1", eof},
        {1, "r1 = M[I0,", eof},
        {1, "r0 = M[", eof},
        {1, "r1 = r2 + r3,", eof},
        {1, "I0 = I1 + M1,", eof},
        {1, "rts", eof},
        {1, "r1 = -", eof},
        {1, "r1 = (r2", eof},
        {1, ".const $c", eof},
        {1, ".segment DATA1; .var x = string(", eof},
        {1, ".segment DATA1; .block b = 1,", "ERROR: Missing ;"},
        {2, "push", eof},
        {2, "dorcode", "ERROR: Expected an unsigned number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tail);
        AsmOptions options;
        options.variant = row.variant;
        auto a = assemble(std::string(kPreamble) + ".module $main;\n.codesegment CODE;\n" + row.tail, options);
        EXPECT_FALSE(a.ok);
        const auto messages = a.messages();
        if (messages.empty()) {
            ADD_FAILURE() << "no message";
            continue;
        }
        EXPECT_EQ(messages.front(), row.first);
        EXPECT_EQ(messages.back().find("Missing .endmodule"), std::string::npos);
    }
}

TEST(EncodingTable, StatementsOutsideACodeSegmentAreRefused) {
    auto a = assemble(std::string(kPreamble) + ".module $main;\nr1 = r2;\n.endmodule;\n");
    EXPECT_EQ(a.messages(), std::vector<std::string>{"ERROR: No code segment defined"});
}

namespace {

// A memory access that the normalising passes move into a constant has no
// encoding; it is refused at the statement (it once reached the object
// writer, which stopped with an internal error).
TEST(EncodingTable, MemoryAccessInsideAConstantIsRefused) {
    for (const char* source : {"lbl: nop;\nr0 = -lbl + M[0x20];", "lbl: nop;\nr0 = lbl - -r2 + M[0x20];"}) {
        auto a = assembleStatements(source);
        const auto messages = a.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), "ERROR: Bad DSP instruction"), messages.end()) << source;
    }
}

}  // namespace

// Every word of the statement table, printed in the assembler's spelling
// (with the PREFIX word before it, when it has one), assembles back to the
// same words on every variant that makes it.
TEST(EncodingTable, EveryWordPrintsAsAStatementThatAssemblesBackToIt) {
    int checked = 0;
    for (const Row& row : kRows) {
        // dorcode places words as they are, not the encoding of a statement.
        if (std::string(row.statement).rfind("dorcode", 0) == 0)
            continue;
        for (int variant = 1; variant <= 4; ++variant) {
            if (!(row.variants & (1u << (variant - 1))))
                continue;
            for (size_t i = 0; i < row.words.size(); ++i) {
                const Word& word = row.words[i];
                if (dorvak::isa::isPrefixWord(word.value))
                    continue;
                dorvak::isa::PrintContext context;
                std::vector<Word> expected{word};
                if (i > 0 && dorvak::isa::isPrefixWord(row.words[i - 1].value)) {
                    context.prefix = uint8_t(row.words[i - 1].value);
                    expected.insert(expected.begin(), row.words[i - 1]);
                }
                expected.back().flags = 0;  // a word the assembler inserted is a statement of its own
                const std::string text = dorvak::isa::sourcePrinter().print(word.value, context);
                SCOPED_TRACE(rowName(row, variant) + " -> " + text);
                AsmOptions options;
                options.variant = variant;
                auto a = assembleStatements(text, options);
                EXPECT_EQ(a.messages(), std::vector<std::string>{});
                auto code = a.code();
                ASSERT_EQ(code.size(), expected.size());
                for (size_t w = 0; w < code.size(); ++w) {
                    EXPECT_EQ(hex(code[w]->value), hex(expected[w].value)) << "word " << w;
                    EXPECT_EQ(code[w]->flags, expected[w].flags) << "word " << w;
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

namespace {

namespace isa = dorasm::isa;

// A word of every opcode in every word type that the instruction table
// gives it a form in, made from the description's fields as a statement
// makes them: RegC, RegA and RegB R0, R1 and R2 (I2, I3 and I4 in bank2);
// type A under a condition (so that no type C word serves), rMAC multiplies
// with RegC their first factor; type C with an access through each address
// generator, through modify registers (type C 2) or constant increments
// (type C 3); type B with the constant 5 or the one given (the shift
// amount 3, the divide group's DivResult, a fraction's 0.5).  None when no statement makes the
// combination: the banked rows with every register in bank1 (the plain
// rows serve), a type B banked addition from the constant, type C reading
// its first operand from memory or storing, a type C banked word with
// RegC's two bank bits apart.
std::optional<uint32_t> wordOf(int opcode, int type, uint16_t constant = 5) {
    const isa::OpForm form = isa::formOf(opcode, type);
    const int bits = opcode & 7;
    if (form == isa::OpForm::Undefined || form == isa::OpForm::Prefix ||
        (isa::isBankedForm(form) &&
         (bits == 0 || (type == isa::TypeB && (bits & isa::op::kReverse) && form == isa::OpForm::AddBanked) ||
          (type >= isa::TypeC2 && ((bits >> 2) & 1) != ((bits >> 1) & 1)))) ||
        (form == isa::OpForm::AddSub && type >= isa::TypeC2 && (opcode & isa::op::kMemoryFirst)))
        return std::nullopt;
    int regC = 2, regA = 3, regB = 4;
    switch (form) {
    case isa::OpForm::MacAdd:
    case isa::OpForm::MacSub:
    case isa::OpForm::MacSet: regC = type == isa::TypeB ? 0 : type == isa::TypeA ? regA : regC; break;
    case isa::OpForm::JumpReg:
    case isa::OpForm::CallReg: regC = 0, regB = 0; break;
    case isa::OpForm::Sleep: regC = regA = regB = 0; break;
    case isa::OpForm::SignDet: regB = 0; break;
    case isa::OpForm::JumpK:
    case isa::OpForm::CallK:
    case isa::OpForm::DoK:
    case isa::OpForm::Rts:
    case isa::OpForm::Rti:
    case isa::OpForm::Break: regC = isa::kConditionAlways, regA = 0; break;
    case isa::OpForm::DivGroup: regA = 0; break;
    case isa::OpForm::Stack: regA = isa::op::kStackPush, regB = 0; break;
    default: break;
    }
    switch (type) {
    case isa::TypeA: return isa::wordA(opcode, regC, regA, 0x41, regB, 0);
    case isa::TypeB: {
        uint16_t k16 = constant;
        if (form == isa::OpForm::Shift)
            k16 = isa::shiftConstant(0, 3);
        else if (form == isa::OpForm::DivGroup)
            k16 = isa::DivideResult;
        else if (isa::wideningOf(opcode) == isa::Widening::Fractional && constant == 5)
            k16 = 0x4000;
        return isa::wordB(opcode, regC, regA, k16);
    }
    default: return isa::wordC(opcode, type, regC, regA, 0x41, 0x52);
    }
}

// Whether a chip variant has the word's form: VX3-MM lacks the stack
// opcode, the shifts of a constant, subtraction from a constant and
// conditional memory writes.
bool variantHas(int variant, uint32_t word) {
    if (isa::hasVx5Features(variant))
        return true;
    const isa::Fields f = isa::decode(word);
    const isa::OpForm form = isa::formOf(f.opcode, f.type);
    return form != isa::OpForm::Stack && form != isa::OpForm::ReverseShift &&
           !(form == isa::OpForm::SubBanked && f.type == isa::TypeB && (f.opcode & isa::op::kReverse)) &&
           !(form == isa::OpForm::AddSub && f.type == isa::TypeA &&
             (f.opcode & isa::op::kAddressingModeBits) == isa::op::kMemoryStore);
}

}  // namespace

// The round trip over the whole instruction table: for every opcode and
// word type, a word made from the description prints as a statement that
// assembles back to it on every variant that has its form; a type B word
// whose constant widens (sign, zero or fraction) does so with a PREFIX word
// before it too.
TEST(InstructionTable, EveryFormEncodedPrintsAsAStatementThatAssemblesBackToIt) {
    int forms = 0;
    for (int opcode = 0; opcode < 64; ++opcode)
        for (int type = isa::TypeA; type <= isa::TypeC3; ++type) {
            const std::optional<uint32_t> word = wordOf(opcode, type);
            if (!word)
                continue;
            ++forms;
            std::vector<std::optional<uint8_t>> prefixes{std::nullopt};
            const isa::OpForm form = isa::formOf(opcode, type);
            if (type == isa::TypeB &&
                (form == isa::OpForm::AddSub || form == isa::OpForm::Logic || form == isa::OpForm::Multiply ||
                 isa::isMacForm(form)) &&
                !(form == isa::OpForm::AddSub && (opcode & isa::op::kMemorySecond)))
                prefixes.push_back(0x12);
            for (const std::optional<uint8_t> prefix : prefixes)
                for (int variant = 1; variant <= 4; ++variant) {
                    // A constant that needs its PREFIX word in every class.
                    const uint32_t made = prefix ? *wordOf(opcode, type, 0x3456) : *word;
                    if (!variantHas(variant, made))
                        continue;
                    isa::PrintContext context;
                    context.prefix = prefix;
                    const std::string text = isa::sourcePrinter().print(made, context);
                    SCOPED_TRACE(format("opcode %d type %d on k%d: %08X -> ", opcode, type, variant, made) + text);
                    AsmOptions options;
                    options.variant = variant;
                    auto a = assembleStatements(text, options);
                    EXPECT_EQ(a.messages(), std::vector<std::string>{});
                    auto code = a.code();
                    std::vector<std::string> expected{hex(made)}, words;
                    if (prefix)
                        expected.insert(expected.begin(), hex(isa::prefixWord(*prefix)));
                    for (const t_codeword* w : code)
                        words.push_back(hex(w->value));
                    EXPECT_EQ(words, expected);
                }
        }
    EXPECT_GT(forms, 150);
}

// The operator table and the opcode table agree: each operator of the
// arithmetic form names the row the listing spells it by, and a shift's
// reversed form (K SHIFT r) is the row of the same spelling that takes a
// constant first.
TEST(InstructionSet, OperatorsNameTheirOpcodeRows) {
    namespace isa = dorasm::isa;
    namespace k = dorasm::asmkind;
    const struct {
        int kind;
        const char* listing;
        bool reversible;
    } rows[] = {
        {k::And, "AND", false},      {k::Or, "OR", false},        {k::Xor, "XOR", false},
        {k::LShift, "LSHIFT", true}, {k::AShift, "ASHIFT", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.listing);
        const int op = isa::operatorOpcode(row.kind);
        if (op < 0) {
            ADD_FAILURE() << "no opcode";
            continue;
        }
        EXPECT_STREQ(isa::opcodeRow(op)->op, row.listing);
        const int reversed = isa::reverseShiftOpcode(op);
        if (!row.reversible) {
            EXPECT_EQ(reversed, -1);
            continue;
        }
        if (reversed < 0) {
            ADD_FAILURE() << "no reversed opcode";
            continue;
        }
        EXPECT_EQ(isa::formOf(reversed, isa::TypeB), isa::OpForm::ReverseShift);
        EXPECT_STREQ(isa::opcodeRow(reversed)->op, row.listing);
    }
    EXPECT_EQ(isa::operatorOpcode(k::Plus), -1);
}

namespace {

// What one source assembles to, word by word, with every message as printed
// and, before each, the number of tokens the assembler had asked for when it
// came: a statement read from its tokens looks no further ahead than the
// general path does (tokens come from the preprocessor as they are asked
// for, and a message of the next line must not come before this
// statement's own).
std::vector<std::string> wordsAndMessages(const std::string& source, int variant, bool direct) {
    AsmOptions options;
    options.variant = variant;
    options.directStatements = direct;
    Assembled a;
    a.as = std::make_unique<Assembler>(options, *a.diag);
    TokenVector tokens = lex(source);
    size_t next = 0, stamped = 0;
    std::vector<std::string>& out = a.diag->lines;
    // The messages since the last token asked for came after `next` tokens.
    auto stamp = [&] {
        for (; stamped < out.size(); ++stamped)
            out[stamped] = "after " + std::to_string(next) + " tokens: " + out[stamped];
    };
    try {
        a.ok = a.as->assembleStream([&](Tok& tok) {
            stamp();
            if (next >= tokens.size())
                return false;
            tok = tokens[next++];
            return true;
        });
    } catch (const FatalStop&) {
        a.ok = false;
    }
    stamp();
    out.push_back(std::to_string(next) + " tokens, " + (a.ok ? "ok" : "failed"));
    for (const t_codeword* w : a.code())
        out.push_back(hex(w->value) + " " + hex(w->flags) + " " + std::to_string(w->line()) + " " +
                      std::to_string(w->fixups.size()));
    return out;
}

void expectBothPathsAgree(const std::string& source, const std::string& name) {
    for (int variant = 1; variant <= 4; ++variant) {
        SCOPED_TRACE(name + " on k" + std::to_string(variant));
        const auto direct = wordsAndMessages(source, variant, true);
        const auto general = wordsAndMessages(source, variant, false);
        EXPECT_EQ(direct, general);
    }
}

}  // namespace

// Statements encoded straight from their tokens get the words, messages and
// outcome that the general path gives them: every row of the statement
// table, every fixture, and each register sum and difference (with and
// without a condition and parallel accesses, and near-misses that must take
// the general path).
TEST(DirectStatements, AssembleAsTheGeneralPathDoes) {
    for (const Row& row : kRows)
        expectBothPathsAgree(
            std::string(kPreamble) + ".module $main;\n.codesegment CODE;\n" + row.statement + "\n.endmodule;\n",
            row.statement);
    int fixtures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DORASM_ASM_FIXTURES)) {
        if (entry.path().extension() != ".asm")
            continue;
        expectBothPathsAgree(std::string(kPreamble) + testsupport::readFile(entry.path()), entry.path().string());
        ++fixtures;
    }
    EXPECT_GE(fixtures, 5);

    const std::vector<std::string> registers = {"NULL",     "rMAC", "rMAC0", "rMAC1", "rMAC2", "rMAC12", "rMAC16_0",
                                                "r0",       "r1",   "r2",    "r5",    "r10",   "rLink",  "rFlags",
                                                "rIntLink", "I0",   "M1",    "rmac",  "R3"};
    // Every register in each place; beside one in the first two places, the
    // same one, an ordinary register, the accumulator and an index register.
    auto partners = [](const std::string& a, const std::string& b) {
        return std::vector<std::string>{a, b, "r2", "rMAC", "I0"};
    };
    std::string body;
    for (const auto& c : registers)
        for (const auto& x : registers)
            for (const auto& y : partners(c, x))
                for (const char* op : {" + ", " - "}) {
                    body += c + " = " + x + op + y + ";\n";
                    body += "M[" + c + "] = " + x + op + y + ";\n";
                }
    for (const char* tail :
         {";", ", r0 = M[I0, M1];", ", M[I4, M2] = r3, r1 = M[I1, 1];", ", r2 = M[I1, M0], r3 = M[I5, M3];",
          ", r0 = M[I0, M1], r1 = M[I1, M1], r2 = M[I2, M1];", ", r0 = M[I0, 1] (ss);", ", ;", ",", " + r4;", " (ss);",
          " + carry;", " - borrow;", " r0 = M[I0, M1];", ""})
        for (const char* cond : {"", "if nz ", "if c ", "if z "})
            for (const char* shape :
                 {"r1 = r1 + r2", "r1 = r2 + r1", "r1 = r2 + r3", "r1 = r1 - r2", "r1 = r2 - r1", "r4 = r5 - r6",
                  "rMAC = rMAC + r1", "r1 = r1 + r1", "r1 = r1 - r1", "M[r1] = r2 + r3", "M[r1] = r1 - r2",
                  "M[r1] = r2 + r1", "M[r1 + 2] = r2 + r3", "M[r1, r2] = r2 + r3"})
                body += std::string(cond) + shape + tail + "\n";
    for (const auto& c : registers)
        for (const char* k : {"0", "1", "4", "0x7FFF", "0x8000", "0xFFFF", "0x10000", "0x12345", "0xFFFFFFFF",
                              "0x100000000", "99999999999999999999", "63", "64", "0x0"}) {
            body += c + " = " + k + ";\n";
            for (const auto& x : partners(c, "r5"))
                for (const char* op : {" + ", " - ", " AND ", " OR ", " XOR ", " LSHIFT ", " ASHIFT ", " * "})
                    body += c + " = " + x + op + k + ";\n";
        }
    for (const char* tail : {";", ", r0 = M[I0, M1];", ", r0 = M[I0, 1];", " (lo);", " + 1;", " (frac);"})
        for (const char* cond : {"", "if nz ", "if c "})
            for (const char* shape :
                 {"r3 = 0x12345", "r3 = 0", "r3 = 5", "r2 = r3 lshift 4", "r2 = r3 ashift 0", "rMAC = r3 lshift 4",
                  "rMAC = 0", "r1 = r2 - 0", "r1 = r2 + 0x10000", "r1 = r2 and 0xFF", "r5 = r4 * 3"})
                body += std::string(cond) + shape + tail + "\n";
    for (const auto& x : registers)
        for (const auto& y : partners(x, "r1"))
            for (const char* op : {" + ", " - "})
                for (const char* mods :
                     {"", " (ss)", " (su)", " (us)", " (uu)", " (ss) (su)", " (frac)", " (lo)", " (ss) (su) (us) (uu)"})
                    body += "rMAC = rMAC" + std::string(op) + x + " * " + y + mods + ";\n";
    for (const char* tail :
         {";", ", r0 = M[I0, M1];", ", r0 = M[I0, M1], r1 = M[I4, M2];", " r0 = M[I0, M1];", " (ss), r0 = M[I0, 1];",
          " (su) r0 = M[I0, M1];", " (ss) (", " (ss)", " * r3;", " (uu) + r4;"})
        for (const char* cond : {"", "if nz ", "if c "})
            for (const char* shape : {"rMAC = rMAC + r1 * r2", "rMAC = rMAC - r1 * r2", "rMAC = rMAC + r1 * r1",
                                      "rMAC = rMAC + rMAC * r1", "rMAC = r1 + r1 * r2", "rMAC0 = rMAC + r1 * r2"})
                body += std::string(cond) + shape + tail + "\n";
    for (const auto& c : registers)
        for (const auto& x : registers) {
            for (const char* k : {"0.25", "-0.5", "0.0", "3", "0", "1.5s", "0x10000", "0.999999"})
                for (const char* mods : {"", " (frac)", " (int)", " (int) (sat)", " (sat) (int)", " (frac) (int)",
                                         " (ss)", " (int) (ss)", " (frac) (lo)", " (sat) (lo) (mi) (int)"})
                    if (x == c || x == "r4" || x == "rMAC" || x == "I0")
                        body += c + " = " + x + " * " + k + mods + ";\n";
            for (const char* k : {"2", "0", "0x0", "0xFFFF", "0x12345", "99999999999999999999"})
                body += c + " = M[" + x + " + " + k + "];\n";
        }
    for (const char* k : {"0.25", "0.0", "-0.25", "1.5s", "0.5"}) {
        body += std::string("r1 = ") + k + ";\nrMAC = " + k + ";\nI0 = " + k + ";\n";
        for (const char* op : {" + ", " - ", " AND ", " LSHIFT "})
            body += std::string("r1 = r2") + op + k + ";\n";
    }
    for (const char* tail : {";", ", r0 = M[I0, M1];", ", r0 = M[I0, 1];", " r0 = M[I0, M1];", " + 1;", " (frac);"})
        for (const char* cond : {"", "if nz ", "if c "})
            for (const char* shape : {"r5 = r4 * 0.25 (frac)", "r5 = r4 * 3 (int)", "r5 = r4 * 3 (int) (sat)",
                                      "r0 = M[r1 + 2]", "r0 = M[r1 + 0]", "r0 = M[rMAC + 2]", "r0 = M[r1 + 2 + 3]",
                                      "r0 = M[r1 + &buffer]", "r0 = M[r1 - 2]", "rMAC = r1 * 2 (frac)"})
                body += std::string(cond) + shape + tail + "\n";
    for (const char* name : {"buffer", "lbl", "later", "nowhere", "$main.buffer", "K5", "K0", "KH", "main", "CODE"})
        for (const char* tail : {";", ", r0 = M[I0, M1];", ", r0 = M[I0, 1];", " + 1;", " r0 = M[I0, M1];"})
            for (const char* cond : {"", "if nz "})
                for (const char* dest : {"r1", "rMAC", "rMAC0", "I0", "NULL"})
                    body += std::string(cond) + dest + " = &" + name + tail + "\n";
    // Whether a statement leaves the carry and overflow flags as they were
    // shows in the warning on a following test of them.
    for (const char* shape : {"r1 = r2 + r3", "r1 = r1 - r2", "M[r1] = r2 + r3", "r3 = 0x12345", "r3 = 0",
                              "r2 = r3 lshift 4", "r2 = r3 ashift 4", "r2 = r3 and 3", "r2 = r3 or 3", "r2 = r3 xor 3",
                              "r2 = r3 + 3", "r2 = r3 - 3", "rMAC = 7", "rMAC = r3 lshift 4", "r5 = r4 * 0.25 (frac)",
                              "r5 = r4 * 3 (int)", "r0 = M[r1 + 2]", "rMAC = rMAC + r1 * r2 (ss)"})
        body += std::string(shape) + ";\nif c r1 = r2 + r3;\nif v r1 = r2 + r3;\n";
    expectBothPathsAgree(std::string(kPreamble) +
                             ".module $main;\n.codesegment CODE;\n.var buffer[16];\n.const K5 5;\n.const K0 0;\n" +
                             ".const KH 0.5;\nlbl: nop;\n" + body + "later: nop;\n" + ".endmodule;\n",
                         "register arithmetic");
    // Parallel accesses after each statement form: the plain ones (read from
    // their tokens) beside near-misses in every register and increment, and
    // pairs that clash in their address generator or kind of increment.
    std::string accesses;
    for (const char* reg : {"r0", "rMAC", "r5", "r6", "rMAC0", "NULL", "I0", "R3"})
        for (const char* index : {"I0", "I3", "I4", "I7", "M0", "L0", "r1"})
            for (const char* inc :
                 {"M0", "M3", "1", "-1", "2", "3", "0", "0x1", "99999999999999999999", "L0", "I1", "&buffer", "K5"}) {
                const std::string m = std::string("M[") + index + ", " + inc + "]";
                accesses += std::string("r1 = r1 + r2, ") + reg + " = " + m + ";\n";
                accesses += "r1 = r2 + r3, " + m + " = " + reg + ";\n";
            }
    const std::vector<std::string> parallel = {"r0 = M[I0, M1]",
                                               "r1 = M[I1, 1]",
                                               "M[I4, M2] = r3",
                                               "M[I5, -1] = r2",
                                               "r2 = M[I0, M0]",
                                               "r4 = M[I6, 2]",
                                               "rMAC = M[I7, M3]",
                                               "r0 = M[I0, M1] (ss)",
                                               "M[I0 + 1, M1] = r0",
                                               "r0 = M[I0, M1] + 1",
                                               "r0 = M[I0, M1] r1 = M[I4, M1]",
                                               "M[I2, M1] = r1 (lo)",
                                               "r0 = M[I0, M1",
                                               "r0 = M[I0 M1]",
                                               "M[I0, M1]",
                                               "M[I0, M1] =",
                                               "r0 =",
                                               "r0 = M",
                                               "M[I1, M1] = r6"};
    for (const char* shape : {"r1 = r1 + r2", "r1 = r2 + r3", "if nz r1 = r2 - r3", "r3 = 0", "r3 = 0x12345",
                              "rMAC = rMAC + r1 * r2 (ss)", "r0 = M[r1 + 2]", "M[r1] = r2 + r3", "nop"})
        for (const auto& a : parallel) {
            accesses += std::string(shape) + ", " + a + ";\n";
            for (const auto& b : parallel)
                accesses += std::string(shape) + ", " + a + ", " + b + ";\n";
            accesses += std::string(shape) + ", " + a + ", r2 = M[I1, M1], r3 = M[I5, M1];\n";
        }
    expectBothPathsAgree(std::string(kPreamble) + ".module $main;\n.codesegment CODE;\n.var buffer[16];\n" +
                             ".const K5 5;\n" + accesses + ".endmodule;\n",
                         "parallel accesses");
    for (const char* end : {"r1 = r2 + r3, r0 = M[I0, M1]", "r1 = r2 + r3, r0 = M[I0, M1],", "r1 = r2 + r3, r0 = M[",
                            "r1 = r1 + r2, M[I0, M1] = r0"})
        expectBothPathsAgree(std::string(kPreamble) + ".module $main;\n.codesegment CODE;\n" + end, end);
    // A statement cut short by the end of the source.
    expectBothPathsAgree(std::string(kPreamble) + ".module $main;\n.codesegment CODE;\nr1 = r2 + r3, ", "cut short");
    expectBothPathsAgree(std::string(kPreamble) + ".module $main;\n.codesegment CODE;\nr1 = r2 + r3", "no semicolon");
}
