// A witness for the DSP core that does not share its tables: instruction
// words written out by hand from the instruction set as it is documented
// (the word's fields, banks, opcode meanings, constant widening) and from
// the core's own notes (dspcore.md: flags, accumulator, accesses, loops).
// Each row gives a word, what a decoder must find in it, and what the core
// must change when it executes the word from one known state.  The
// assembler, the disassembler and the core all decode through one
// description, so a wrong row there would pass every test that goes through
// the assembler; it cannot pass these.
//
// Where the notes leave an effect open (whether a load, a move into an
// rMAC part or a no-operation word touches N and Z), a row starts from
// flags that both readings leave as they are, so only what is written down
// is pinned here.
#include "sim/dspcore.h"

#include "dorvak/isa/isa.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sim::DspCore;
namespace isa = dorvak::isa;

// ---- what a decoder finds in a word --------------------------------------------

const char* formName(isa::OpForm form) {
    using F = isa::OpForm;
    switch (form) {
    case F::Undefined: return "Undefined";
    case F::AddSub: return "AddSub";
    case F::AddBanked: return "AddBanked";
    case F::SubBanked: return "SubBanked";
    case F::Logic: return "Logic";
    case F::Shift: return "Shift";
    case F::Multiply: return "Multiply";
    case F::MacAdd: return "MacAdd";
    case F::MacSub: return "MacSub";
    case F::MacSet: return "MacSet";
    case F::Load: return "Load";
    case F::Store: return "Store";
    case F::SignDet: return "SignDet";
    case F::DivGroup: return "DivGroup";
    case F::BlkSignDet: return "BlkSignDet";
    case F::JumpReg: return "JumpReg";
    case F::JumpK: return "JumpK";
    case F::Rts: return "Rts";
    case F::CallReg: return "CallReg";
    case F::CallK: return "CallK";
    case F::Rti: return "Rti";
    case F::Sleep: return "Sleep";
    case F::DoK: return "DoK";
    case F::Break: return "Break";
    case F::ReverseShift: return "ReverseShift";
    case F::Stack: return "Stack";
    case F::Prefix: return "Prefix";
    }
    return "?";
}

// A parallel access as " R0=M[I1,M2]" or " M[I5,-1]=rMAC"; nothing for a
// byte that names no register.
std::string accessText(uint8_t byte, int generator, bool constantIncrements) {
    static const char* const kAccessRegisters[8] = {"", "rMAC", "R0", "R1", "R2", "R3", "R4", "R5"};
    const isa::MemoryAccess a = isa::unpackAccess(byte);
    if (a.reg == 0)
        return {};
    const std::string increment = constantIncrements ? std::to_string(isa::constantIncrement(a.increment))
                                                     : "M" + std::to_string(a.increment);
    const std::string memory = "M[I" + std::to_string(generator * 4 + a.index) + "," + increment + "]";
    const std::string reg = kAccessRegisters[a.reg];
    return a.write ? " " + memory + "=" + reg : " " + reg + "=" + memory;
}

// The decoder's reading of a word, in the rows' notation: the form, the
// type, the opcode, RegC and RegA, then RegB, the condition and the AG1
// access (type A), K16 with a shift's select and amount (type B), or the
// two accesses (type C).
std::string decoded(uint32_t word) {
    const isa::Decoded d = isa::decodeWord(word);
    const isa::Fields& f = d.fields;
    static const char* const kTypes[4] = {"A", "B", "C2", "C3"};
    std::ostringstream s;
    s << formName(d.form) << ' ' << kTypes[f.type] << " op=" << f.opcode << " C=" << f.regC << " A=" << f.regA;
    if (f.type == isa::TypeA) {
        s << " B=" << f.regB << " if=" << f.cond << accessText(f.access1, 0, false);
    } else if (f.type == isa::TypeB) {
        char k[8];
        std::snprintf(k, sizeof k, "%04X", unsigned(f.k16));
        s << " K=" << k;
        if (d.form == isa::OpForm::Shift)
            s << " sel=" << isa::shiftSelect(f.k16) << " n=" << isa::shiftAmount(f.k16);
    } else {
        const bool constants = f.type == isa::TypeC3;
        s << accessText(f.access1, 0, constants) << accessText(f.access2, 1, constants);
    }
    return s.str();
}

// ---- the core's state ------------------------------------------------------------

// Registers in the debug port's numbering (dspcore.md), the core's status,
// and data words (DM(address)).
// clang-format off
enum : unsigned {
    PC = 0, rMAC2 = 1, rMAC1 = 2, rMAC0 = 3,
    rMAC = 4,  // the rounded 24-bit view
    r0 = 5, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10,
    rLink = 16, rFlags = 17, rIntLink = 18,
    I0 = 19, I1, I2, I3, I4, I5, I6, I7,
    M0 = 27, M1, M2, M3,
    L0 = 31, L1, L4, L5,
    Clocks = 35, Instructions = 36, Stalls = 37, SP = 38,
    Status = 0x100,
    kDataWords = 0x10000,
    kPlaces = 2 * kDataWords,
};
// clang-format on
constexpr unsigned DM(unsigned address) { return kDataWords + address; }

// Flag bits, bit 0 first.
constexpr uint32_t N = 0x01, Z = 0x02, C = 0x04, V = 0x08, UD = 0x10, SV = 0x20;
// Status bits as the debug port shows them.
constexpr uint32_t kAsleep = 0x02, kBreakpoint = 0x10;

struct Set {
    unsigned at;
    uint32_t value;
};

// A taken jump: one stall cycle on top of the word's own.
constexpr Set kClocks2{Clocks, 2}, kStall{Stalls, 1};

std::string placeName(unsigned at) {
    static const char* const kNames[] = {"PC",    "rMAC2",  "rMAC1",    "rMAC0",  "rMAC",         "r0",     "r1", "r2",
                                         "r3",    "r4",     "r5",       "r6",     "r7",           "r8",     "r9", "r10",
                                         "rLink", "rFlags", "rIntLink", "I0",     "I1",           "I2",     "I3", "I4",
                                         "I5",    "I6",     "I7",       "M0",     "M1",           "M2",     "M3", "L0",
                                         "L1",    "L4",     "L5",       "clocks", "instructions", "stalls", "SP"};
    if (at < sizeof kNames / sizeof kNames[0])
        return kNames[at];
    if (at == Status)
        return "status";
    char text[16];
    std::snprintf(text, sizeof text, "DM[%04X]", at - kDataWords);
    return text;
}

void apply(DspCore& core, const std::vector<Set>& sets) {
    for (const Set& s : sets) {
        if (s.at >= kDataWords) {
            ASSERT_TRUE(core.writeData(uint16_t(s.at - kDataWords), s.value)) << placeName(s.at);
        } else if (s.at < core.registerCount()) {
            ASSERT_TRUE(core.writeRegister(s.at, s.value)) << placeName(s.at);
        }
    }
}

// The state every row starts from unless it continues the row before it.
// The accumulator is 0x00:000100:000000, so its rounded view is 0x000100.
const std::vector<Set> kKnownState = {
    {PC, 0x0100},
    {rMAC2, 0x00},
    {rMAC1, 0x000100},
    {rMAC0, 0x000000},
    {rMAC, 0x000100},
    {r0, 0x000003},
    {r1, 0x000010},
    {r2, 0x7FFFFF},
    {r3, 0x800000},
    {r4, 0xFFFFFF},
    {r5, 0x000005},
    {r6, 0x123456},
    {r7, 0x000200},
    {r8, 0x000002},
    {r9, 0xFFFFF8},
    {r10, 0x000000},
    {rLink, 0x0040},
    {rFlags, 0},
    {rIntLink, 0x0050},
    {I0, 0x0200},
    {I1, 0x0300},
    {I2, 0x0400},
    {I3, 0x0500},
    {I4, 0x0600},
    {I5, 0x0700},
    {I6, 0x0800},
    {I7, 0x0900},
    {M0, 0x0001},
    {M1, 0xFFFF},
    {M2, 0x0002},
    {M3, 0x0010},
    {L0, 0},
    {L1, 0},
    {L4, 0},
    {L5, 0},
    {SP, 0x8000},
    {DM(0x0010), 0x000020},
    {DM(0x01FF), 0x0001FF},
    {DM(0x0200), 0x000007},
    {DM(0x0201), 0xABCDEF},
    {DM(0x0202), 0x000009},
    {DM(0x0210), 0x000210},
    {DM(0x0300), 0x111111},
    {DM(0x0400), 0x444444},
    {DM(0x0500), 0x800001},
    {DM(0x0700), 0x777777},
    {DM(0x8000), 0x000777},
    {DM(0x8005), 0x00AAAA},
};

std::vector<uint32_t> snapshot(const DspCore& core) {
    std::vector<uint32_t> state(kPlaces, 0);
    for (unsigned index = 0; index < core.registerCount(); ++index)
        core.readRegister(index, state[index]);
    state[Status] = core.status();
    for (unsigned address = 0; address < kDataWords; ++address)
        state[DM(address)] = core.readData(uint16_t(address));
    return state;
}

// ---- the rows ------------------------------------------------------------------

enum Start { Known, Continues };

struct Row {
    std::string instruction;  // as the listing would write it
    uint32_t word;
    const char* decodes;  // what decoded() must give
    std::vector<Set> given;  // on top of the known state
    std::vector<Set> then;  // every place that changes, but the PC's step and the counters
    Start start = Known;
};

// Runs the rows on a core of `version`: each word is decoded, placed at the
// PC and stepped; every register, the status and every data word must then
// be as the row says and nothing else may change.  One word takes one
// clock and counts one instruction; the PC moves to the next word unless
// the row says where it goes.
void witness(uint16_t version, const std::vector<Row>& rows) {
    std::optional<DspCore> core;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.instruction);
        EXPECT_EQ(decoded(row.word), row.decodes);
        if (row.start == Known || !core) {
            core.emplace(version);
            apply(*core, kKnownState);
        }
        apply(*core, row.given);
        apply(*core, {{Clocks, 0}, {Instructions, 0}, {Stalls, 0}});
        uint32_t at = 0;
        ASSERT_TRUE(core->readRegister(PC, at));
        ASSERT_TRUE(core->writeProgram(uint16_t(at), row.word));

        std::vector<uint32_t> expected = snapshot(*core);
        expected[PC] = (at + 1) & 0xFFFF;
        expected[Clocks] = 1;
        expected[Instructions] = 1;
        for (const Set& s : row.then)
            expected[s.at] = s.value;
        core->step();
        const std::vector<uint32_t> actual = snapshot(*core);
        for (unsigned place = 0; place < kPlaces; ++place) {
            if (actual[place] != expected[place])
                ADD_FAILURE() << std::hex << placeName(place) << " is " << actual[place] << ", expected "
                              << expected[place];
        }
    }
}

TEST(DspWitness, HandWrittenWordsDecodeAndExecuteAsTheInstructionSetSays) {
    const std::vector<Row> rows = {
        // Add and subtract, opcodes 0-15: bit 3 subtracts, bit 0 carries or
        // borrows, bits 2-1 put a memory operand first, second or as the
        // destination.  C is the carry out, or "no borrow".
        {"r1 = r2 + r3", 0x0034005F, "AddSub A op=0 C=3 A=4 B=5 if=15", {}, {{r1, 0xFFFFFF}, {rFlags, N}}},
        {"r1 = r2 + r5 (overflows)",
         0x0034007F,
         "AddSub A op=0 C=3 A=4 B=7 if=15",
         {},
         {{r1, 0x800004}, {rFlags, N | V | SV}}},
        {"r1 = r4 + r5 (wraps with a carry)",
         0x0036007F,
         "AddSub A op=0 C=3 A=6 B=7 if=15",
         {},
         {{r1, 0x000004}, {rFlags, C}}},
        {"if z r1 = r2 + r3, r0 = M[I0, M0] (false: the access too is skipped)",
         0x00342050,
         "AddSub A op=0 C=3 A=4 B=5 if=0 R0=M[I0,M0]",
         {},
         {}},
        {"if z r1 = r2 + r3, r0 = M[I0, M0] (true)",
         0x00342050,
         "AddSub A op=0 C=3 A=4 B=5 if=0 R0=M[I0,M0]",
         {{rFlags, Z}},
         {{r1, 0xFFFFFF}, {rFlags, N}, {r0, 0x000007}, {I0, 0x0201}}},
        {"r1 = r2 + r3 + carry",
         0x0434005F,
         "AddSub A op=1 C=3 A=4 B=5 if=15",
         {{rFlags, C}},
         {{r1, 0x000000}, {rFlags, Z | C}}},
        {"r1 = r5 - r0", 0x2037002F, "AddSub A op=8 C=3 A=7 B=2 if=15", {}, {{r1, 0x000002}, {rFlags, C}}},
        {"r1 = r0 - r5 (borrows)", 0x2032007F, "AddSub A op=8 C=3 A=2 B=7 if=15", {}, {{r1, 0xFFFFFE}, {rFlags, N}}},
        {"r1 = r3 - r5 (overflows)",
         0x2035007F,
         "AddSub A op=8 C=3 A=5 B=7 if=15",
         {},
         {{r1, 0x7FFFFB}, {rFlags, C | V | SV}}},
        {"r1 = r5 - r0 - borrow (C clear: a borrow)",
         0x2437002F,
         "AddSub A op=9 C=3 A=7 B=2 if=15",
         {},
         {{r1, 0x000001}, {rFlags, C}}},
        {"r1 = r2 (Null + r2, a move: C and V stay)",
         0x0030004F,
         "AddSub A op=0 C=3 A=0 B=4 if=15",
         {{rFlags, C | V}},
         {{r1, 0x7FFFFF}}},
        {"r1 = r0 - Null (a subtraction sets C and V)",
         0x2032000F,
         "AddSub A op=8 C=3 A=2 B=0 if=15",
         {{rFlags, V}},
         {{r1, 0x000003}, {rFlags, C}}},
        {"r1 = r0 + M[r7]", 0x0832009F, "AddSub A op=2 C=3 A=2 B=9 if=15", {}, {{r1, 0x00000A}}},
        {"r1 = M[r7] - r0", 0x3039002F, "AddSub A op=12 C=3 A=9 B=2 if=15", {}, {{r1, 0x000004}, {rFlags, C}}},
        {"M[r7] = r0 + r5", 0x1892007F, "AddSub A op=6 C=9 A=2 B=7 if=15", {}, {{DM(0x0200), 0x000008}}},
        {"r1 = r0 + -32768 (K16 sign-extended)",
         0x01328000,
         "AddSub B op=0 C=3 A=2 K=8000",
         {},
         {{r1, 0xFF8003}, {rFlags, N}}},
        {"r1 = r2 - 5", 0x21340005, "AddSub B op=8 C=3 A=4 K=0005", {}, {{r1, 0x7FFFFA}, {rFlags, C}}},
        {"r1 = r0 + M[0x0010]", 0x09320010, "AddSub B op=2 C=3 A=2 K=0010", {}, {{r1, 0x000023}}},
        {"r1 = r0 + M[0x8000] (an address is not sign-extended)",
         0x09328000,
         "AddSub B op=2 C=3 A=2 K=8000",
         {},
         {{r1, 0x00077A}}},
        {"r1 = M[r7] + 5", 0x11390005, "AddSub B op=4 C=3 A=9 K=0005", {}, {{r1, 0x00000C}}},
        {"M[0x0010] = r0 + r5", 0x19270010, "AddSub B op=6 C=2 A=7 K=0010", {}, {{DM(0x0010), 0x000008}}},
        {"PREFIX(0x12)", 0xFD000012, "Prefix B op=63 C=0 A=0 K=0012", {}, {}},
        {"r1 = r0 + 0x123456 (bits 23-16 from the prefix)",
         0x01323456,
         "AddSub B op=0 C=3 A=2 K=3456",
         {},
         {{r1, 0x123459}},
         Continues},
        {"r1 = r1 + r2", 0x03340000, "AddSub C3 op=0 C=3 A=4", {}, {{r1, 0x80000F}, {rFlags, N | V | SV}}},
        {"r1 = r1 + M[r7]", 0x0B390000, "AddSub C3 op=2 C=3 A=9", {}, {{r1, 0x000017}}},
        {"nop", 0x03000000, "AddSub C3 op=0 C=0 A=0", {{rFlags, Z | C | V}}, {}},
        {"op 4 in type C is not allowed: nothing", 0x13390000, "AddSub C3 op=4 C=3 A=9", {}, {}},

        // Parallel accesses: read at the start, written at the end, the
        // index stepped afterwards (modify registers in types A and C 2,
        // constants 0, 1, 2, -1 in type C 3), within a circular buffer when
        // its length register is not 0.
        {"r1 = r1 + r0, r0 = M[I1, M2], M[I5, M1] = r5",
         0x023226F5,
         "AddSub C2 op=0 C=3 A=2 R0=M[I1,M2] M[I5,M1]=R5",
         {},
         {{r1, 0x000013}, {r0, 0x111111}, {I1, 0x0302}, {DM(0x0700), 0x000005}, {I5, 0x06FF}}},
        {"r0 = r0 + r5, r0 = M[I0, M0] (the load wins)",
         0x02272000,
         "AddSub C2 op=0 C=2 A=7 R0=M[I0,M0]",
         {},
         {{r0, 0x000007}, {I0, 0x0201}}},
        {"r1 = M[I2, 2], M[I5, -1] = rMAC",
         0x03003A97,
         "AddSub C3 op=0 C=0 A=0 R1=M[I2,2] M[I5,-1]=rMAC",
         {{rFlags, Z}},
         {{r1, 0x444444}, {I2, 0x0402}, {DM(0x0700), 0x000100}, {I5, 0x06FF}}},
        {"rMAC = M[I3, M3] (rMAC1 sign-extended, rMAC0 cleared)",
         0x00001F0F,
         "AddSub A op=0 C=0 A=0 B=0 if=15 rMAC=M[I3,M3]",
         {{rFlags, Z}},
         {{rMAC2, 0xFF}, {rMAC1, 0x800001}, {rMAC0, 0}, {rMAC, 0x800001}, {I3, 0x0510}}},
        {"r1 = M[I0, M0], L0 = 3, at the buffer's end",
         0x0000300F,
         "AddSub A op=0 C=0 A=0 B=0 if=15 R1=M[I0,M0]",
         {{I0, 0x0202}, {L0, 3}, {rFlags, Z}},
         {{r1, 0x000009}, {I0, 0x0200}}},
        {"r1 = M[I0, M1], L0 = 3, at the buffer's start",
         0x0000310F,
         "AddSub A op=0 C=0 A=0 B=0 if=15 R1=M[I0,M1]",
         {{L0, 3}, {rFlags, Z}},
         {{r1, 0x000007}, {I0, 0x0202}}},
        {"r1 = M[I3, M0] at 0xFFFF (the index wraps)",
         0x00003C0F,
         "AddSub A op=0 C=0 A=0 B=0 if=15 R1=M[I3,M0]",
         {{I3, 0xFFFF}, {DM(0xFFFF), 0x00FFFF}, {rFlags, Z}},
         {{r1, 0x00FFFF}, {I3, 0x0000}}},

        // Banked add and subtract, opcodes 16-31: bank2 by bits 2-0; a
        // bank2 operand is sign-extended; bank2 results leave the flags.
        {"I0 = r0 + r5", 0x5002007F, "AddBanked A op=20 C=0 A=2 B=7 if=15", {{rFlags, N | Z}}, {{I0, 0x0008}}},
        {"I1 = I0 + M1", 0x5C10009F, "AddBanked A op=23 C=1 A=0 B=9 if=15", {}, {{I1, 0x01FF}}},
        {"r1 = r0 + M1", 0x4432009F, "AddBanked A op=17 C=3 A=2 B=9 if=15", {}, {{r1, 0x000002}, {rFlags, C}}},
        {"r1 = Null + M1 (a move: C and V stay)",
         0x4430009F,
         "AddBanked A op=17 C=3 A=0 B=9 if=15",
         {{rFlags, C | V}},
         {{r1, 0xFFFFFF}, {rFlags, N | C | V}}},
        {"I0 = I0 + -2", 0x5900FFFE, "AddBanked B op=22 C=0 A=0 K=FFFE", {{rFlags, N | Z}}, {{I0, 0x01FE}}},
        {"I0 = I0 + M0", 0x5F080000, "AddBanked C3 op=23 C=0 A=8", {}, {{I0, 0x0201}}},
        {"r0 = r0 + M1", 0x47290000, "AddBanked C3 op=17 C=2 A=9", {}, {{r0, 0x000002}, {rFlags, C}}},
        {"I2 = r7 - r0", 0x7029002F, "SubBanked A op=28 C=2 A=9 B=2 if=15", {{rFlags, N | Z}}, {{I2, 0x01FD}}},
        {"r1 = r0 - M2", 0x643200AF, "SubBanked A op=25 C=3 A=2 B=10 if=15", {}, {{r1, 0x000001}, {rFlags, C}}},
        {"r1 = r0 - 5", 0x61320005, "SubBanked B op=24 C=3 A=2 K=0005", {}, {{r1, 0xFFFFFE}, {rFlags, N}}},
        {"r1 = 5 - r2", 0x65340005, "SubBanked B op=25 C=3 A=4 K=0005", {}, {{r1, 0x800006}, {rFlags, N}}},
        {"r1 = r1 - r0", 0x63320000, "SubBanked C3 op=24 C=3 A=2", {}, {{r1, 0x00000D}, {rFlags, C}}},
        {"I0 = I0 - I0", 0x7F000000, "SubBanked C3 op=31 C=0 A=0", {{rFlags, N}}, {{I0, 0x0000}}},

        // Logic: N and Z only; K16 zero-extended.
        {"r1 = r6 AND r4", 0x8038006F, "Logic A op=32 C=3 A=8 B=6 if=15", {{rFlags, C | V}}, {{r1, 0x123456}}},
        {"r1 = r3 OR 0x8000 (K16 zero-extended)",
         0x85358000,
         "Logic B op=33 C=3 A=5 K=8000",
         {},
         {{r1, 0x808000}, {rFlags, N}}},
        {"r1 = 5", 0x85300005, "Logic B op=33 C=3 A=0 K=0005", {}, {{r1, 0x000005}}},
        {"PREFIX(0xFF)", 0xFD0000FF, "Prefix B op=63 C=0 A=0 K=00FF", {}, {}},
        {"r1 = -1", 0x8530FFFF, "Logic B op=33 C=3 A=0 K=FFFF", {}, {{r1, 0xFFFFFF}, {rFlags, N}}, Continues},
        {"r6 = r6 XOR r4", 0x8B860000, "Logic C3 op=34 C=8 A=6", {}, {{r6, 0xEDCBA9}, {rFlags, N}}},

        // Shifts by a register: LSHIFT sets N and Z, ASHIFT V too when a
        // left shift loses significant bits; 24 places or more leave 0 (or
        // the sign of an arithmetic right shift).
        {"r1 = r6 LSHIFT r8", 0x8C3800AF, "Shift A op=35 C=3 A=8 B=10 if=15", {{rFlags, C | V}}, {{r1, 0x48D158}}},
        {"r1 = r3 ASHIFT r9 (by -8)",
         0x903500BF,
         "Shift A op=36 C=3 A=5 B=11 if=15",
         {},
         {{r1, 0xFF8000}, {rFlags, N}}},
        {"r1 = r3 LSHIFT r9 (by -8)", 0x8C3500BF, "Shift A op=35 C=3 A=5 B=11 if=15", {}, {{r1, 0x008000}}},
        {"r1 = r2 ASHIFT r8 (loses bits)",
         0x903400AF,
         "Shift A op=36 C=3 A=4 B=10 if=15",
         {},
         {{r1, 0xFFFFFC}, {rFlags, N | V | SV}}},
        {"r1 = r3 ASHIFT r8 (by -8388608)",
         0x903500AF,
         "Shift A op=36 C=3 A=5 B=10 if=15",
         {{r8, 0x800000}},
         {{r1, 0xFFFFFF}, {rFlags, N}}},
        {"r1 = r1 LSHIFT r8 (by 24)", 0x8F3A0000, "Shift C3 op=35 C=3 A=10", {{r8, 24}}, {{r1, 0}, {rFlags, Z}}},
        {"r1 = r1 ASHIFT r8 (-0x800000 by -24)",
         0x933A0000,
         "Shift C3 op=36 C=3 A=10",
         {{r1, 0x800000}, {r8, 0xFFFFE8}},
         {{r1, 0xFFFFFF}, {rFlags, N}}},
        {"r1 = r1 ASHIFT r8 (1 by 24)",
         0x933A0000,
         "Shift C3 op=36 C=3 A=10",
         {{r1, 1}, {r8, 24}},
         {{r1, 0}, {rFlags, Z | V | SV}}},

        // Shifts by a constant: K16 bits 9-7 the destination select, 6-0
        // the signed amount.  From rMAC all 56 bits shift and bits 47-24
        // are the result; into rMAC the value is placed at the low word,
        // bits 35-12 or rMAC1 first; rMAC12, rMAC0 and rMAC2 replace only
        // their part.
        {"r1 = r6 LSHIFT 4", 0x8D380004, "Shift B op=35 C=3 A=8 K=0004 sel=0 n=4", {{rFlags, C | V}}, {{r1, 0x234560}}},
        {"r1 = r3 ASHIFT -4", 0x9135007C, "Shift B op=36 C=3 A=5 K=007C sel=0 n=-4", {}, {{r1, 0xF80000}, {rFlags, N}}},
        {"r1 = r3 ASHIFT -64",
         0x91350040,
         "Shift B op=36 C=3 A=5 K=0040 sel=0 n=-64",
         {},
         {{r1, 0xFFFFFF}, {rFlags, N}}},
        {"r1 = r3 LSHIFT -64", 0x8D350040, "Shift B op=35 C=3 A=5 K=0040 sel=0 n=-64", {}, {{r1, 0}, {rFlags, Z}}},
        {"r1 = r6 LSHIFT 63", 0x8D38003F, "Shift B op=35 C=3 A=8 K=003F sel=0 n=63", {}, {{r1, 0}, {rFlags, Z}}},
        {"r1 = r2 ASHIFT 1 (loses bits)",
         0x91340001,
         "Shift B op=36 C=3 A=4 K=0001 sel=0 n=1",
         {},
         {{r1, 0xFFFFFE}, {rFlags, N | V | SV}}},
        {"r1 = r6 ASHIFT 24 (loses bits)",
         0x91380018,
         "Shift B op=36 C=3 A=8 K=0018 sel=0 n=24",
         {},
         {{r1, 0}, {rFlags, Z | V | SV}}},
        {"r1 = rMAC LSHIFT 8 (rMAC0's top byte comes up)",
         0x8D310008,
         "Shift B op=35 C=3 A=1 K=0008 sel=0 n=8",
         {{rMAC2, 0}, {rMAC1, 0}, {rMAC0, 0xABCDEF}, {rMAC, 0x000001}},
         {{r1, 0x0000AB}}},
        {"r1 = rMAC0 (rMAC LSHIFT 24)",
         0x8D310018,
         "Shift B op=35 C=3 A=1 K=0018 sel=0 n=24",
         {{rMAC2, 0}, {rMAC1, 0}, {rMAC0, 0xABCDEF}, {rMAC, 0x000001}},
         {{r1, 0xABCDEF}, {rFlags, N}}},
        {"r0 = rMAC2 (se) (rMAC ASHIFT -24)",
         0x91210068,
         "Shift B op=36 C=2 A=1 K=0068 sel=0 n=-24",
         {{rMAC2, 0x80}, {rMAC1, 0x123456}, {rMAC0, 0}, {rMAC, 0x800000}},
         {{r0, 0xFFFF80}, {rFlags, N}}},
        {"r0 = rMAC2 (zp) (rMAC LSHIFT -24)",
         0x8D210068,
         "Shift B op=35 C=2 A=1 K=0068 sel=0 n=-24",
         {{rMAC2, 0x80}, {rMAC1, 0x123456}, {rMAC0, 0}, {rMAC, 0x800000}},
         {{r0, 0x000080}}},
        {"rMAC = r6 LSHIFT 0 (hi)",
         0x8D180100,
         "Shift B op=35 C=1 A=8 K=0100 sel=2 n=0",
         {},
         {{rMAC1, 0x123456}, {rMAC, 0x123456}}},
        {"rMAC = r3 ASHIFT 0 (hi)",
         0x91150100,
         "Shift B op=36 C=1 A=5 K=0100 sel=2 n=0",
         {},
         {{rMAC2, 0xFF}, {rMAC1, 0x800000}, {rMAC, 0x800000}, {rFlags, N}}},
        {"rMAC = r6 ASHIFT 4 (lo)",
         0x91180084,
         "Shift B op=36 C=1 A=8 K=0084 sel=1 n=4",
         {},
         {{rMAC1, 0x000001}, {rMAC0, 0x234560}, {rMAC, 0x000001}}},
        {"rMAC = r3 ASHIFT -4 (mi)",
         0x9115007C,
         "Shift B op=36 C=1 A=5 K=007C sel=0 n=-4",
         {},
         {{rMAC2, 0xFF}, {rMAC1, 0xFFFF80}, {rMAC, 0xFFFF80}, {rFlags, N}}},
        {"rMAC12 = r9 (se)",
         0x911B0200,
         "Shift B op=36 C=1 A=11 K=0200 sel=4 n=0",
         {{rFlags, N}},
         {{rMAC2, 0xFF}, {rMAC1, 0xFFFFF8}, {rMAC, 0xFFFFF8}}},
        {"rMAC12 = r6 LSHIFT 4 (rMAC2 not rMAC1's sign: the view saturates)",
         0x8D180204,
         "Shift B op=35 C=1 A=8 K=0204 sel=4 n=4",
         {},
         {{rMAC2, 0x01}, {rMAC1, 0x234560}, {rMAC, 0x7FFFFF}}},
        {"rMAC0 = r6", 0x8D180280, "Shift B op=35 C=1 A=8 K=0280 sel=5 n=0", {}, {{rMAC0, 0x123456}}},
        {"rMAC2 = r5", 0x8D170300, "Shift B op=35 C=1 A=7 K=0300 sel=6 n=0", {}, {{rMAC2, 0x05}, {rMAC, 0x7FFFFF}}},
        {"r1 = 1 LSHIFT r8", 0xE93A0001, "ReverseShift B op=58 C=3 A=10 K=0001", {{rFlags, C | V}}, {{r1, 0x000004}}},
        {"r1 = -256 ASHIFT r9", 0xED3BFF00, "ReverseShift B op=59 C=3 A=11 K=FF00", {}, {{r1, 0xFFFFFF}, {rFlags, N}}},

        // Multiplies: (frac) Q23 by Q23 truncated, -1 times -1 saturating,
        // C and V left alone; (int) the low 24 bits with V on overflow;
        // (int) (sat) saturating.
        {"r1 = r3 * r3 (frac)", 0x9435005F, "Multiply A op=37 C=3 A=5 B=5 if=15", {{rFlags, C | V}}, {{r1, 0x7FFFFF}}},
        {"r1 = r6 * 0.5 (frac)", 0x95384000, "Multiply B op=37 C=3 A=8 K=4000", {}, {{r1, 0x091A2B}}},
        {"r1 = r9 * 0.5 (frac)", 0x953B4000, "Multiply B op=37 C=3 A=11 K=4000", {}, {{r1, 0xFFFFFC}, {rFlags, N}}},
        {"PREFIX(0x40)", 0xFD000040, "Prefix B op=63 C=0 A=0 K=0040", {}, {}},
        {"r1 = r2 * 0x400001 (frac)", 0x95340001, "Multiply B op=37 C=3 A=4 K=0001", {}, {{r1, 0x400000}}, Continues},
        {"r1 = r1 * r8 (int)",
         0x9B3A0000,
         "Multiply C3 op=38 C=3 A=10",
         {{rFlags, V | SV}},
         {{r1, 0x000020}, {rFlags, SV}}},
        {"r1 = r2 * r8 (int) (overflows)",
         0x983400AF,
         "Multiply A op=38 C=3 A=4 B=10 if=15",
         {},
         {{r1, 0xFFFFFE}, {rFlags, N | V | SV}}},
        {"r1 = r2 * 2 (int) (sat)",
         0x9D340002,
         "Multiply B op=39 C=3 A=4 K=0002",
         {},
         {{r1, 0x7FFFFF}, {rFlags, V | SV}}},
        {"r1 = r6 * -1 (int)", 0x9938FFFF, "Multiply B op=38 C=3 A=8 K=FFFF", {}, {{r1, 0xEDCBAA}, {rFlags, N}}},

        // The rMAC multiplies: signed operands by the sign mode, a product
        // with a signed operand doubled; N, Z and V (beyond 48 bits).
        {"rMAC = rMAC + r1 * r2",
         0xAF340000,
         "MacAdd C3 op=43 C=3 A=4",
         {{rFlags, C}},
         {{rMAC1, 0x00010F}, {rMAC0, 0xFFFFE0}, {rMAC, 0x000110}}},
        {"rMAC = rMAC - r1 * r5 (uu)",
         0xB033007F,
         "MacSub A op=44 C=3 A=3 B=7 if=15",
         {},
         {{rMAC1, 0x0000FF}, {rMAC0, 0xFFFFB0}}},
        {"rMAC = r3 * 0.5",
         0xCD054000,
         "MacSet B op=51 C=0 A=5 K=4000",
         {},
         {{rMAC2, 0xFF}, {rMAC1, 0xC00000}, {rMAC, 0xC00000}, {rFlags, N}}},
        {"rMAC = r3 * r3 (beyond 48 bits)",
         0xCF550000,
         "MacSet C3 op=51 C=5 A=5",
         {},
         {{rMAC1, 0x800000}, {rMAC, 0x7FFFFF}, {rFlags, V | SV}}},
        {"rMAC = r4 * r5 (su)",
         0xC866007F,
         "MacSet A op=50 C=6 A=6 B=7 if=15",
         {},
         {{rMAC2, 0xFF}, {rMAC1, 0xFFFFFF}, {rMAC0, 0xFFFFF6}, {rMAC, 0}, {rFlags, N}}},
        {"rMAC = r4 * r5 (us)",
         0xC466007F,
         "MacSet A op=49 C=6 A=6 B=7 if=15",
         {},
         {{rMAC1, 0x000009}, {rMAC0, 0xFFFFF6}, {rMAC, 0x00000A}}},
        {"rMAC = r0 * r1 (uu) (a tie rounds to even)",
         0xC3230000,
         "MacSet C3 op=48 C=2 A=3",
         {{r0, 0x001400}, {r1, 0x002000}},
         {{rMAC1, 0x000002}, {rMAC0, 0x800000}, {rMAC, 0x000002}}},

        // Loads and stores at a register sum or a register plus K16 (an
        // address: 16 bits, wrapping).
        {"r1 = M[r7 + r8]", 0xD03900AF, "Load A op=52 C=3 A=9 B=10 if=15", {}, {{r1, 0x000009}}},
        {"r1 = M[r7 + 0xFFFF] (the address wraps)", 0xD139FFFF, "Load B op=52 C=3 A=9 K=FFFF", {}, {{r1, 0x0001FF}}},
        {"r1 = M[r1 + r7]", 0xD3390000, "Load C3 op=52 C=3 A=9", {}, {{r1, 0x000210}}},
        {"M[r7 + r8] = r6", 0xD48900AF, "Store A op=53 C=8 A=9 B=10 if=15", {}, {{DM(0x0202), 0x123456}}},
        {"M[r7 + 0x10] = r4", 0xD5690010, "Store B op=53 C=6 A=9 K=0010", {}, {{DM(0x0210), 0xFFFFFF}}},

        // SIGNDET counts redundant sign bits (23 for 0 and -1), BLKSIGNDET
        // keeps the smaller of RegC and that count; the divide group.
        {"r1 = SIGNDET r6", 0xD838000F, "SignDet A op=54 C=3 A=8 B=0 if=15", {}, {{r1, 2}}},
        {"r1 = SIGNDET r10 (0)", 0xD83C000F, "SignDet A op=54 C=3 A=12 B=0 if=15", {}, {{r1, 23}}},
        {"r1 = SIGNDET r4 (-1)", 0xD836000F, "SignDet A op=54 C=3 A=6 B=0 if=15", {}, {{r1, 23}}},
        {"r1 = SIGNDET r9 (-8)", 0xD83B000F, "SignDet A op=54 C=3 A=11 B=0 if=15", {}, {{r1, 20}}},
        {"r1 = BLKSIGNDET r6", 0xDB380000, "BlkSignDet C3 op=54 C=3 A=8", {}, {{r1, 2}}},
        {"r1 = BLKSIGNDET r6 (r1 smaller)", 0xDB380000, "BlkSignDet C3 op=54 C=3 A=8", {{r1, 1}}, {}},
        {"Div = rMAC / r0 (100 / 3)",
         0xD9020000,
         "DivGroup B op=54 C=0 A=2 K=0000",
         {{rMAC2, 0}, {rMAC1, 0}, {rMAC0, 100}, {rMAC, 0}},
         {}},
        {"r0 = DivResult", 0xD9200001, "DivGroup B op=54 C=2 A=0 K=0001", {}, {{r0, 33}}, Continues},
        {"r1 = DivRemainder", 0xD9300002, "DivGroup B op=54 C=3 A=0 K=0002", {}, {{r1, 1}}, Continues},
        {"Div = rMAC / r10 (-100 / 0)",
         0xD90C0000,
         "DivGroup B op=54 C=0 A=12 K=0000",
         {{rMAC2, 0xFF}, {rMAC1, 0xFFFFFF}, {rMAC0, 0xFFFF9C}, {rMAC, 0}, {rFlags, N}},
         {}},
        {"r1 = DivResult (the largest negative)",
         0xD9300001,
         "DivGroup B op=54 C=3 A=0 K=0001",
         {},
         {{r1, 0x800000}},
         Continues},
        {"divide group K 3 is not defined: nothing", 0xD9300003, "DivGroup B op=54 C=3 A=0 K=0003", {}, {}},

        // Jumps, calls and returns: conditions in bits 3-0 or in RegC; a
        // taken jump costs one stall cycle.
        {"jump r7", 0xDC09000F, "JumpReg A op=55 C=0 A=9 B=0 if=15", {}, {{PC, 0x0200}, kClocks2, kStall}},
        {"if z jump r7 (false)", 0xDC090000, "JumpReg A op=55 C=0 A=9 B=0 if=0", {}, {}},
        {"jump r6 (16 bits of it)",
         0xDC08000F,
         "JumpReg A op=55 C=0 A=8 B=0 if=15",
         {},
         {{PC, 0x3456}, kClocks2, kStall}},
        {"jump 0x0123", 0xDDF00123, "JumpK B op=55 C=15 A=0 K=0123", {}, {{PC, 0x0123}, kClocks2, kStall}},
        {"if z jump 0x0123",
         0xDD000123,
         "JumpK B op=55 C=0 A=0 K=0123",
         {{rFlags, Z}},
         {{PC, 0x0123}, kClocks2, kStall}},
        {"rts", 0xDFF00000, "Rts C3 op=55 C=15 A=0", {}, {{PC, 0x0040}, kClocks2, kStall}},
        {"if nz rts (false)", 0xDF100000, "Rts C3 op=55 C=1 A=0", {{rFlags, Z}}, {}},
        {"call r7",
         0xE009000F,
         "CallReg A op=56 C=0 A=9 B=0 if=15",
         {},
         {{rLink, 0x0101}, {PC, 0x0200}, kClocks2, kStall}},
        {"if neg call r7 (false)", 0xE0090004, "CallReg A op=56 C=0 A=9 B=0 if=4", {}, {}},
        {"call 0x0123",
         0xE1F00123,
         "CallK B op=56 C=15 A=0 K=0123",
         {},
         {{rLink, 0x0101}, {PC, 0x0123}, kClocks2, kStall}},
        {"rti (the flags back from bits 15-8)",
         0xE3F00000,
         "Rti C3 op=56 C=15 A=0",
         {{rFlags, 0x0503}},
         {{PC, 0x0050}, {rFlags, 0x0505}, kClocks2, kStall}},

        // Sleep, the hardware loop and break.
        {"sleep", 0xE400000F, "Sleep A op=57 C=0 A=0 B=0 if=15", {}, {{Status, kAsleep}}},
        {"if z sleep (false)", 0xE4000000, "Sleep A op=57 C=0 A=0 B=0 if=0", {}, {}},
        {"do 0x0040 (start and end show at 0xFF21 and 0xFF22)",
         0xE5F00040,
         "DoK B op=57 C=15 A=0 K=0040",
         {},
         {{DM(0xFF21), 0x0101}, {DM(0xFF22), 0x0040}}},
        {"do 0x0102, r10 = 2",
         0xE5F00102,
         "DoK B op=57 C=15 A=0 K=0102",
         {{r10, 2}},
         {{DM(0xFF21), 0x0101}, {DM(0xFF22), 0x0102}}},
        {"r1 = r1 + r5 (the loop's last word: round again)",
         0x03370000,
         "AddSub C3 op=0 C=3 A=7",
         {},
         {{r1, 0x000015}, {r10, 1}, {PC, 0x0101}},
         Continues},
        {"r1 = r1 + r5 (r10 reaches 0: out of the loop)",
         0x03370000,
         "AddSub C3 op=0 C=3 A=7",
         {},
         {{r1, 0x00001A}, {r10, 0}, {PC, 0x0102}},
         Continues},
        {"break (stops on itself)", 0xE7F00000, "Break C3 op=57 C=15 A=0", {}, {{PC, 0x0100}, {Status, kBreakpoint}}},

        // The stack: push decrements SP and writes, pop reads and
        // increments, plook K reads K words above SP; RegA selects push and
        // the bank.
        {"push r0", 0xF3210000, "Stack C3 op=60 C=2 A=1", {}, {{SP, 0x7FFF}, {DM(0x7FFF), 0x000003}}},
        {"pop r0", 0xF3200000, "Stack C3 op=60 C=2 A=0", {}, {{r0, 0x000777}, {SP, 0x8001}}},
        {"push I0", 0xF3030000, "Stack C3 op=60 C=0 A=3", {}, {{SP, 0x7FFF}, {DM(0x7FFF), 0x000200}}},
        {"push M1 (sign-extended)", 0xF3930000, "Stack C3 op=60 C=9 A=3", {}, {{SP, 0x7FFF}, {DM(0x7FFF), 0xFFFFFF}}},
        {"push rMAC2",
         0xF3250000,
         "Stack C3 op=60 C=2 A=5",
         {{rMAC2, 0x12}, {rMAC, 0x7FFFFF}},
         {{SP, 0x7FFF}, {DM(0x7FFF), 0x000012}}},
        {"pop DoLoopEnd", 0xF3440000, "Stack C3 op=60 C=4 A=4", {}, {{SP, 0x8001}, {DM(0xFF22), 0x000777}}},
        {"pop rMAC0", 0xF3040000, "Stack C3 op=60 C=0 A=4", {}, {{SP, 0x8001}, {rMAC0, 0x000777}}},
        {"pop rMAC", 0xF3100000, "Stack C3 op=60 C=1 A=0", {}, {{SP, 0x8001}, {rMAC1, 0x000777}, {rMAC, 0x000777}}},
        {"pop I1, M[I5, 1] = r0",
         0xF31200A5,
         "Stack C3 op=60 C=1 A=2 M[I5,1]=R0",
         {},
         {{SP, 0x8001}, {I1, 0x0777}, {DM(0x0700), 0x000003}, {I5, 0x0701}}},
        {"if z push r0 (false)", 0xF0210000, "Stack A op=60 C=2 A=1 B=0 if=0", {}, {}},
        {"push r0 + 5", 0xF1210005, "Stack B op=60 C=2 A=1 K=0005", {}, {{SP, 0x7FFF}, {DM(0x7FFF), 0x000008}}},
        {"r0 = PLOOK 5", 0xF1200005, "Stack B op=60 C=2 A=0 K=0005", {}, {{r0, 0x00AAAA}}},
        {"PREFIX(0x12)", 0xFD000012, "Prefix B op=63 C=0 A=0 K=0012", {}, {}},
        {"push r0 + 0x123456",
         0xF1213456,
         "Stack B op=60 C=2 A=1 K=3456",
         {},
         {{SP, 0x7FFF}, {DM(0x7FFF), 0x123459}},
         Continues},

        // Registers the instructions reach beyond r0-r10: rFlags (a result
        // written there wins), rLink and rIntLink (16 bits), rMAC (written
        // as rMAC1, sign-extended, rMAC0 cleared).
        {"rFlags = r1 + r5", 0x00E3007F, "AddSub A op=0 C=14 A=3 B=7 if=15", {}, {{rFlags, 0x15}}},
        {"rLink = r6", 0x00D0008F, "AddSub A op=0 C=13 A=0 B=8 if=15", {}, {{rLink, 0x3456}}},
        {"r1 = rLink + rIntLink", 0x003D00FF, "AddSub A op=0 C=3 A=13 B=15 if=15", {}, {{r1, 0x000090}}},
        {"rMAC = r3",
         0x0010005F,
         "AddSub A op=0 C=1 A=0 B=5 if=15",
         {},
         {{rMAC2, 0xFF}, {rMAC1, 0x800000}, {rMAC, 0x800000}, {rFlags, N}}},

        // Undefined words do nothing, their access bytes included.
        {"opcode 61", 0xF400200F, "Undefined A op=61 C=0 A=0 B=0 if=15 R0=M[I0,M0]", {}, {}},
        {"opcode 58 in type A", 0xE800200F, "Undefined A op=58 C=0 A=0 B=0 if=15 R0=M[I0,M0]", {}, {}},
        {"opcode 53 in type C", 0xD7962097, "Undefined C3 op=53 C=9 A=6 R0=M[I0,0] M[I5,-1]=rMAC", {}, {}},
        {"opcode 62 in type B", 0xF9312345, "Undefined B op=62 C=3 A=1 K=2345", {}, {}},
        {"opcode 63 in type A", 0xFC00000F, "Undefined A op=63 C=0 A=0 B=0 if=15", {}, {}},
    };
    witness(100, rows);
}

// VX3 keeps C and V on a subtraction with a Null operand as on a move, and
// shows its loop registers at 0xFF20 and 0xFF21.
TEST(DspWitness, Vx3KeepsCarryOnANullSubtractionAndShowsItsLoopLower) {
    const std::vector<Row> rows = {
        {"r1 = r0 - Null", 0x2032000F, "AddSub A op=8 C=3 A=2 B=0 if=15", {{rFlags, V}}, {{r1, 0x000003}}},
        {"r1 = r0 - Null (banked)", 0x6032000F, "SubBanked A op=24 C=3 A=2 B=0 if=15", {{rFlags, V}}, {{r1, 0x000003}}},
        {"do 0x0040", 0xE5F00040, "DoK B op=57 C=15 A=0 K=0040", {}, {{DM(0xFF20), 0x0101}, {DM(0xFF21), 0x0040}}},
    };
    witness(99, rows);
}

// Every condition code, once with flags that make it true (the jump is
// taken) and once with flags that make it false.
TEST(DspWitness, ConditionCodesTestTheFlagsTheirNamesSay) {
    struct Condition {
        const char* name;
        uint32_t word;  // if <name> jump 0x0123
        const char* decodes;
        uint32_t trueFlags, falseFlags;
    };
    const Condition conditions[] = {
        {"eq", 0xDD000123, "JumpK B op=55 C=0 A=0 K=0123", Z, N},
        {"ne", 0xDD100123, "JumpK B op=55 C=1 A=0 K=0123", N, Z},
        {"c", 0xDD200123, "JumpK B op=55 C=2 A=0 K=0123", C, Z},
        {"nc", 0xDD300123, "JumpK B op=55 C=3 A=0 K=0123", Z, C},
        {"neg", 0xDD400123, "JumpK B op=55 C=4 A=0 K=0123", N, Z | C | V},
        {"pos", 0xDD500123, "JumpK B op=55 C=5 A=0 K=0123", Z | C | V, N},
        {"v", 0xDD600123, "JumpK B op=55 C=6 A=0 K=0123", V, N | Z | C | SV},
        {"nv", 0xDD700123, "JumpK B op=55 C=7 A=0 K=0123", SV, V},
        {"hi", 0xDD800123, "JumpK B op=55 C=8 A=0 K=0123", C, C | Z},
        {"ls", 0xDD900123, "JumpK B op=55 C=9 A=0 K=0123", C | Z, C},
        {"ge", 0xDDA00123, "JumpK B op=55 C=10 A=0 K=0123", N | V, N},
        {"lt", 0xDDB00123, "JumpK B op=55 C=11 A=0 K=0123", V, N | V},
        {"gt", 0xDDC00123, "JumpK B op=55 C=12 A=0 K=0123", N | V, Z},
        {"le", 0xDDD00123, "JumpK B op=55 C=13 A=0 K=0123", N, 0},
        {"userdef", 0xDDE00123, "JumpK B op=55 C=14 A=0 K=0123", UD, N | Z | C | V},
        {"true", 0xDDF00123, "JumpK B op=55 C=15 A=0 K=0123", 0, 0},
    };
    std::vector<Row> rows;
    for (const Condition& c : conditions) {
        const std::string statement = std::string("if ") + c.name + " jump 0x0123";
        rows.push_back(
            {statement + " (true)", c.word, c.decodes, {{rFlags, c.trueFlags}}, {{PC, 0x0123}, kClocks2, kStall}});
        if (c.word != 0xDDF00123)
            rows.push_back({statement + " (false)", c.word, c.decodes, {{rFlags, c.falseFlags}}, {}});
    }
    witness(100, rows);
}

}  // namespace
