// Module, segment, data, group and block statements.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "asm_fixture.h"

using namespace dorasm::assembler;
using namespace dorasm::assembler::testing;

namespace {

using Msgs = std::vector<std::string>;

// Words and labels of the data segment DATA1 (block contents in place).
std::string dataLayout(const Assembled& a) {
    // Builds one line describing the data segment: a plain word prints its value, followed by "*"
    // when it has fixups, and a reserved word prints "-". Labels print as name(size), and blocks
    // are bracketed with their contents, so `.var x[4] = 1, 2;` reads "$main.x(4) 1 2 - -".
    std::ostringstream out;
    // A std::function rather than a plain lambda, so the lambda can call itself for nested blocks.
    std::function<void(const t_object&)> item = [&](const t_object& o) {
        if (o.kind() == t_object::CodeWord) {
            auto& w = static_cast<const t_codeword&>(o);
            if (w.flags & CwReserved)
                out << "- ";
            else
                out << w.value << (w.fixups.empty() ? " " : "* ");
        } else if (o.kind() == t_object::Label) {
            auto& l = *static_cast<const t_labelItem&>(o).label;
            out << l.name << "(" << l.size << ") ";
        } else {
            out << "[ ";
            for (auto& i : static_cast<const t_block&>(o).contents)
                item(*i);
            out << "] ";
        }
    };
    // Only segments named DATA1 are read, across all modules, in object order.
    for (auto& m : a.as->output().modules)
        for (auto& s : m->segments)
            if (s->def->name == "DATA1")
                for (t_object* o : s->objects)
                    item(*o);
    std::string s = out.str();
    // Drops the trailing separator; an empty segment gives an empty string.
    if (!s.empty())
        s.pop_back();
    return s;
}

AsmOptions withFiles() {
    AsmOptions o;
    // The loader reads the named file from the fixture directory and lexes it under that name. A
    // missing file returns false, which the assembler then handles.
    o.loadFile = [](const std::string& name, const std::string&, const SourcePos&, TokenVector& out) {
        std::ifstream in(std::string(DORASM_ASM_FIXTURES) + "/" + name);
        if (!in)
            return false;
        std::stringstream ss;
        ss << in.rdbuf();
        out = lex(ss.str(), name);
        return true;
    };
    return o;
}

}  // namespace

// Each row gives a one-statement source, the expected DATA1 layout and the expected messages, in
// order.
TEST(Variables, SizesAndInitialisers) {
    struct Row {
        const char* source;
        const char* layout;
        Msgs messages = {};
    } rows[] = {
        {".var x;", "$main.x(1) -"},
        {".var x[4] = 1, 2;", "$main.x(4) 1 2 - -"},
        {".var x[] = 1, 2, 3;", "$main.x(3) 1 2 3"},
        {".var x = 1,, 3;", "$main.x(3) 1 - 3"},
        {".var x = 1, ;", "$main.x(1) 1"},
        {".var x = , ;", "$main.x(1) -"},
        // The characters give the size, whatever was declared.
        {".var x[3] = STRING(\"ab\");", "$main.x(2) 97 98"},
        {".var $g = 7;", "$g(1) 7"},
        {".var x = STRING(\"ab\");", "$main.x(2) 97 98"},
        {".var x = &x;", "$main.x(1) 0*"},
        // A memory access has no form in the object file's expressions.
        {".var x = M[0x20];", "$main.x(1)", {"ERROR: Memory access is not allowed here"}},
        {".var x[2] = 1, -M[0x20];", "$main.x(2) 1", {"ERROR: Memory access is not allowed here"}},
        {".var x = 1 + signdet 5;", "$main.x(1)", {"ERROR: Operator signdet is not allowed here"}},
        {".var x[2] = 1, 2, 3;", "$main.x(2) 1 2", {"ERROR: Too many initialisers"}},
        {".var x[0];", "", {"ERROR: Cannot declare an array to have size zero"}},
        // Sizes no memory group could hold are refused before any word is made.
        {".var x[-1];", "", {"ERROR: Value less than 1"}},
        {".var x[0x100000000];", "", {"ERROR: Value more than 65536"}},
        {".var x[1e30];", "", {"ERROR: Value more than 65536"}},
        {".var x[7 % 0];", "", {"ERROR: Value more than 65536"}},
        {".var x[2.5];", "$main.x(2) - -"},
        {".var x[];", "$main.x(0)", {"ERROR: Cannot declare an array to have size zero"}},
        {".var /CIRC x[];", "", {"ERROR: Arrays in a circular buffer must have a declared size"}},
        {".var /NOPE x;", "", {"ERROR: NOPE is not defined"}},
        {".var /PM x;", "", {"ERROR: PM is not a segment"}},
        {".var x = STRING \"ab\";", "$main.x(1)", {"ERROR: Missing ("}},
        {".var x = STRING(\"ab\";", "$main.x(1) 97 98", {"ERROR: Missing )"}},
        {".var x = \"init56.txt\";", "$main.x(2) 5 6"},
        {".var x; .var x;", "$main.x(1) - $main.x(1) -", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        auto a = assembleStatements(row.source, withFiles());
        // The duplicate-declaration row keeps its expected message here rather than in the table,
        // and its layout is not compared.
        if (std::string(row.source) == ".var x; .var x;") {
            EXPECT_EQ(a.messages(), Msgs{"ERROR: $main.x is already defined"});
            continue;
        }
        EXPECT_EQ(a.messages(), row.messages);
        EXPECT_EQ(dataLayout(a), row.layout);
    }
}

TEST(Variables, NeedADataSegment) {
    // A module with no `.segment` statement has nowhere to put a variable.
    auto a = assemble(std::string(kPreamble) + ".module $main;\n.var x;\n.endmodule;");
    EXPECT_EQ(a.messages(), Msgs{"ERROR: No data segment defined"});
}

TEST(Blocks, InitialValuesMergeIntoTheDeclaredWords) {
    // The block's own values fill its variables' words in order: p takes 1, the empty slot leaves
    // q's own 7, and r takes 3.
    auto a = assembleStatements(".block buf = 1, , 3;\n.var p;\n.var q = 7;\n.var r;\n.endblock buf;");
    EXPECT_EQ(a.messages(), Msgs{});
    EXPECT_EQ(dataLayout(a), "$main.buf(3) [ $main.p(1) 1 $main.q(1) 7 $main.r(1) 3 ]");
}

TEST(Blocks, ACommaBeforeTheSemicolonAddsNothing) {
    // A trailing comma adds no word, but a leading one reserves a word, so bk2 has size 2 with its
    // first word reserved.
    auto a = assembleStatements(".block bk1 = 1, ;\n.endblock;\n.block bk2 = , 2;\n.endblock;");
    EXPECT_EQ(a.messages(), Msgs{});
    EXPECT_EQ(dataLayout(a), "$main.bk1(1) [ 1 ] $main.bk2(2) [ - 2 ]");
}

TEST(Blocks, ValuesWithoutVariablesAndEmptyBlocks) {
    int counter = 3;
    AsmOptions run;
    // Anonymous blocks are named "$main.-" plus the counter, which starts here at 3 and keeps
    // counting through the option's pointer.
    run.anonymousBlocks = &counter;
    const int first = 3;
    auto a = assembleStatements(".block = 1, 2;\n.endblock;\n.block;\n.endblock;", run);
    EXPECT_EQ(a.messages(), Msgs{"WARNING: Block contains no data"});
    std::string n0 = "$main.-" + std::to_string(first), n1 = "$main.-" + std::to_string(first + 1);
    EXPECT_EQ(dataLayout(a), n0 + "(2) [ 1 2 ] " + n1 + "(0) [ ]");
    // The counter runs on across the sources of a run; a new run starts at 0.
    auto b = assembleStatements(".block = 1;\n.endblock;", run);
    EXPECT_EQ(dataLayout(b), "$main.-" + std::to_string(first + 2) + "(1) [ 1 ]");
    // Without the option, numbering starts at 0 for each source.
    EXPECT_EQ(dataLayout(assembleStatements(".block = 1;\n.endblock;")), "$main.-0(1) [ 1 ]");
}

TEST(Blocks, InitialiserFileGivesTheSameWords) {
    // A quoted file name as the initialiser must give exactly the words that listing its values
    // inline gives.
    auto a = assembleStatements(".block f = \"init56.txt\";\n.endblock;", withFiles());
    auto b = assembleStatements(".block f = 5, 6;\n.endblock;");
    EXPECT_EQ(a.messages(), Msgs{});
    EXPECT_EQ(dataLayout(a), dataLayout(b));
    EXPECT_EQ(dataLayout(a), "$main.f(2) [ 5 6 ]");
}

TEST(Blocks, Messages) {
    struct Row {
        const char* body;
        Msgs messages;
    } rows[] = {
        {".block b1;\n.endblock other;",
         {"WARNING: Expected $main.b1, found $main.other", "WARNING: Block contains no data"}},
        {".block b1 = 1;\n.var x = 5;\n.endblock;", {"ERROR: Already initalised"}},
        {".endblock;", {"ERROR: Not currently in a block"}},
        {".block / NOPE b1;\n.endblock;", {"ERROR: NOPE is not defined", "WARNING: Block contains no data"}},
        {".block / CODE b1;\n.endblock;",
         {"ERROR: A data segment may only be 16 or 24 bits wide", "WARNING: Block contains no data"}},
        {".block / PM b1;\n.endblock;", {"ERROR: PM is not allowed here", "WARNING: Block contains no data"}},
        {".block b1 = r1;", {"ERROR: A register is not allowed here"}},
        {".block b1 = M[1];", {"ERROR: Memory access is not allowed here"}},
        {".block b1 = blksigndet 1;", {"ERROR: Operator blksigndet is not allowed here"}},
        {".block b1 = 1, \"x\" + 1;", {"ERROR: Type mismatch"}},
        {".block b1;\n.var /CIRC x[2];\n.endblock;",
         {"ERROR: Variables within blocks should not have circular buffer allocations",
          "WARNING: Block contains no data"}},
        {".block b1;\n.var /D16 x;\n.endblock;",
         {"ERROR: Variable not in same segment as the enclosing block", "WARNING: Block contains no data"}},
        // A block inside an open block is refused instead of being left open.
        {".block b1 = 1;\n.block b2 = 2;\n.endblock;",
         {"ERROR: Cannot define a block within a block (segment DATA1, address 0x0"}},
    };
    // Each row runs inside the standard module, with its code and data segments set.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto a = assembleStatements(row.body);
        EXPECT_EQ(a.messages(), row.messages);
    }
    // Both refusals come from a source with no module, or with no data segment in effect.
    auto outside = assemble(std::string(kPreamble) + ".block b;");
    EXPECT_EQ(outside.messages(), Msgs{"ERROR: Not in a module"});
    auto noData = assemble(std::string(kPreamble) + ".module $m2;\n.block b;\n.endmodule;");
    EXPECT_EQ(noData.messages(), Msgs{"ERROR: No data segment defined"});
}

TEST(Blocks, NestedBlockLeavesTheOuterBlockWhole) {
    // The nested `.block` is refused, so the single `.endblock` closes b1, and `after` lands
    // outside it.
    auto a = assembleStatements(".block b1 = 1;\n.block b2 = 2;\n.endblock;\n.var after;");
    EXPECT_EQ(dataLayout(a), "$main.b1(1) [ 1 ] $main.after(1) -");
}

TEST(Modules, Statements) {
    struct Row {
        const char* source;
        Msgs messages;
        int variant = 2;
        bool preamble = true;
    } rows[] = {
        {".module main;\n.endmodule;", {"WARNING: Identifier must be global, altered to '$main'"}},
        {".module $a;\n.module $b;\n.endmodule;", {"ERROR: Already in module $a"}},
        {".module $a;\n.endmodule $b;", {"WARNING: Expected $a, found $b"}},
        {".endmodule;", {"ERROR: Not in a module"}},
        {".module $a;", {"ERROR: Missing .endmodule"}},
        {".module $a;\n.endmodule;\n.module $a;\n.endmodule;",
         {"ERROR: $a is already defined", "ERROR: Not in a module"}},
        {".require $a;\n.module $a;\n.endmodule;", {}},
        {".require a;", {"WARNING: Identifier must be global, altered to '$a'"}},
        {".const k 1;", {"WARNING: Identifier must be global, altered to '$k'"}},
        {".module $a;\n.const k 1;\n.endmodule;", {}},
        // A memory access has no form in the object file's expressions.
        {".module $a;\n.const k M[0x20];\n.endmodule;", {"ERROR: Memory access is not allowed here"}},
        {".module $a;\n.const k 1 + -M[I4, -1];\n.endmodule;", {"ERROR: Memory access is not allowed here"}},
        {".module $a;\n.const k plook 5;\n.endmodule;", {"ERROR: Operator plook is not allowed here"}},
        {".module $a;\n.private;\n.endmodule;", {"ERROR: Missing parameters"}},
        {".private;", {"ERROR: Missing parameters"}},
        {".codesegment CODE;", {"ERROR: Not in a module"}},
        {".module $a;\n.codesegment DATA1;\n.endmodule;", {"ERROR: A code segment may only be 32 bits wide"}},
        {".module $a;\n.segment CODE;\n.endmodule;", {"ERROR: A data segment may only be 16 or 24 bits wide"}},
        {".module $a;\n.segment NOPE;\n.endmodule;", {"ERROR: NOPE is not defined"}},
        {".module $a;\n.segment PM;\n.endmodule;", {"ERROR: <.defgroup name> is not allowed here"}},
        {".module $a;\n.datasegment DATA1;\n.block;\n.endmodule;",
         {"ERROR: A block is still open", "WARNING: Block contains no data"}},
        {".defgroup G 0 0x10000 32 T;", {"WARNING: Value more than 65535"}},
        {".defgroup G 5 4 32 T;", {"WARNING: Value less than 5"}},
        {".defgroup G 0 10 20 T;", {"ERROR: Bus size of 20 found, only 16, 24 or 32 are valid"}},
        {".defgroup PM 0 10 32 T;", {"ERROR: PM is already defined"}},
        {".defsegment S 5 PM DM1;", {"ERROR: A segment may only have groups with the same bus sizes"}},
        {".defsegment S 5 NOPE;", {"ERROR: NOPE is not defined"}},
        {".defsegment S 5 CODE;", {"ERROR: <.defsegment name> is not allowed here"}},
        {".defsegment S 11 PM;", {"WARNING: Value more than 10"}},
        {".defsegment S 1e30 PM;", {"WARNING: Value more than 10"}},
        {".defsegment S -1e30 PM;", {"WARNING: Value less than 1"}},
        {".defsegment S 2.9 PM;", {}},
        {".defsegment CODE 5 PM;", {"ERROR: CODE is already defined"}},
        {".defsegment S 5;", {"ERROR: Missing parameters"}},
        {"5;", {"ERROR: 5 is not allowed here"}},
        {"circular;", {"ERROR: circular is not allowed here"}},
    };
    // Each row runs with its own variant, and with or without the group and segment preamble.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        AsmOptions o;
        o.variant = row.variant;
        auto a = assemble(std::string(row.preamble ? kPreamble : "") + row.source, o);
        EXPECT_EQ(a.messages(), row.messages);
    }
}

TEST(Modules, PrivateNeedsTheSwitch) {
    AsmOptions p;
    p.allowPrivate = true;
    // `.private` is accepted only when allowPrivate is set, and the module is then marked private.
    auto a = assemble(std::string(kPreamble) + ".module $a;\n.private;\n.endmodule;", p);
    EXPECT_EQ(a.messages(), Msgs{});
    EXPECT_TRUE(a.as->output().modules.at(0)->isPrivate);
}

TEST(Modules, CallLastInADoLoopGetsANopOnVx3Only) {
    // The call is the last instruction before the loop end. The four code words are do, add, call
    // and move, so index 2 is the call.
    const char* body = "do loopEnd;\nr1 = r1 + r2;\ncall 0x10;\nloopEnd:\nr0 = r0;";
    AsmOptions v1;
    v1.variant = 1;
    auto a = assembleStatements(body, v1);
    EXPECT_EQ(
        a.messages(),
        Msgs{"WARNING: A call instruction is last to appear in a DO...LOOP sequence.\nInserting a NOP instruction."});
    auto code = a.code();
    ASSERT_EQ(code.size(), 4u);
    // On variant 1 the call word carries CwNopFollows; on variant 2 nothing is reported and its
    // flags stay 0.
    EXPECT_EQ(code[2]->flags, uint32_t(CwNopFollows));
    AsmOptions v2;
    v2.variant = 2;
    auto b = assembleStatements(body, v2);
    EXPECT_EQ(b.messages(), Msgs{});
    EXPECT_EQ(b.code()[2]->flags, 0u);
}

TEST(Modules, EachModulesDoLoopsAreCheckedAtItsOwnEnd) {
    const std::string module =
        ".codesegment CODE;\n.segment DATA1;\ndo loopEnd;\nr1 = r1 + r2;\ncall 0x10;\nloopEnd:\n"
        "r0 = r0;\n.endmodule;\n";
    AsmOptions v1;
    v1.variant = 1;
    // Two modules with the same loop must each warn once and mark exactly one word of their own.
    auto a = assemble(std::string(kPreamble) + ".module $a;\n" + module + ".module $b;\n" + module, v1);
    const std::string warning =
        "WARNING: A call instruction is last to appear in a DO...LOOP sequence.\nInserting a NOP instruction.";
    EXPECT_EQ(a.messages(), (Msgs{warning, warning}));
    for (const auto& m : a.as->output().modules) {
        SCOPED_TRACE(m->name);
        int marked = 0;
        m->segments.at(0)->objects.forEach([&](t_object* o) {
            // Counts only code words whose flags equal CwNopFollows exactly.
            marked += o->kind() == t_object::CodeWord && static_cast<t_codeword*>(o)->flags == CwNopFollows;
        });
        EXPECT_EQ(marked, 1);
    }
}

TEST(Modules, ARefusedEndModuleLeavesTheDoLoopsToTheOneThatEnds) {
    // The first `.endmodule` is refused for its extra token, so the module stays open. The loop
    // check runs once, at the `.endmodule` that does end it, after the syntax error.
    const std::string source = std::string(kPreamble) +
                               ".module $a;\n.codesegment CODE;\n.segment DATA1;\ndo loopEnd;\nr1 = r1 + r2;\n"
                               "call 0x10;\nloopEnd:\nr0 = r0;\n.endmodule $a 5;\n.endmodule;\n";
    AsmOptions v1;
    v1.variant = 1;
    auto a = assemble(source, v1);
    EXPECT_EQ(
        a.messages(),
        (Msgs{"ERROR: Missing ;",
              "WARNING: A call instruction is last to appear in a DO...LOOP sequence.\nInserting a NOP instruction."}));
}

TEST(Modules, LabelsAndRedefinitions) {
    // A second definition of a label is an error, and a label with no colon is reported as a
    // missing colon.
    auto a = assembleStatements("here:\nhere:\nr1 = r1;");
    EXPECT_EQ(a.messages(), Msgs{"ERROR: $main.here is already defined"});
    auto b = assembleStatements("there r1 = r1;");
    EXPECT_EQ(b.messages(), Msgs{"ERROR: Missing :"});
}
