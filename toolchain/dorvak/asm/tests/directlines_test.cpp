// Lines that the preprocessor only passes on go from the scanner straight to
// the assembler: every source must assemble as it does when every token
// passes through the token list, with the same messages, status and object.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "directlines.h"

namespace dorasm::assembler::testing {
namespace {

namespace fs = std::filesystem;

class DirectLines : public ::testing::Test {
protected:
    void SetUp() override { writeRunFiles(dir_); }

    std::vector<RunOutcome> expectBothWaysAgree(const std::string& source) {
        return expectDirectLinesAgree(source, kSwitchSets);
    }

    const std::vector<std::vector<std::string>> kSwitchSets = {
        {}, {"-m16"}, {"-DX=1", "-DTWO=2", "-DEMPTY"}, {"-W", "-nc"}, {"-ec2"}};
    testsupport::TempDir tempDir_;
    fs::path dir_ = tempDir_.path();
};

TEST_F(DirectLines, FixturesAssembleAsThroughTheTokenList) {
    int sources = 0;
    for (const char* fixtures : {DORASM_ASM_FIXTURES, DORASM_PP_FIXTURES}) {
        fs::copy(fixtures, dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        SetUp();  // the fixtures' own empty.asm may differ
        WorkingFolder folder(dir_);
        for (const auto& entry : fs::directory_iterator(fixtures)) {
            if (entry.path().extension() != ".asm" || entry.path().filename() == "groups.asm")
                continue;
            expectBothWaysAgree(entry.path().filename().string());
            ++sources;
        }
    }
    EXPECT_GE(sources, 20);
}

TEST_F(DirectLines, EdgeCasesAssembleAsThroughTheTokenList) {
    testsupport::writeFile(dir_ / "edge.inc", "r4 = r5 + r6;\n#define FROM_INC 7\nr1 = FROM_INC;\n");
    const std::string statements =
        "r1 = r1 + r2, r0 = M[I0, M1];\n"
        "if nz r4 = r5 - r6;\n"
        "r3 = 0x12345;\n"
        "rMAC = rMAC + r1 * r2 (ss);\n"
        "r2 = r3 lshift 4;\n"
        "r0 = M[r1 + 2];\n"
        "M[r1] = r2 + r3;\n"
        "r5 = r4 * 0.25 (frac);\n"
        "r1 = &buffer;\n";
    testsupport::writeFile(dir_ / "edge.asm",
                           "#define ADD(a, b) a + b\n"
                           "#define THREE 3\n"
                           ".module $edge;\n"
                           ".segment DATA1;\n"
                           ".var buffer[16];\n"
                           ".var text[8] = \"a\\tb\\\"c\", 1;\n"
                           ".codesegment CODE;\n" +
                               statements +
                               "r1 = THREE; r2 = TWO + X;\n"  // defines in mid-line and from -D
                               "r2 = ADD(r3, r4);\n"
                               "r1 = r2 + r3 EMPTY;\n"
                               "r5 = $THREE + r1;\n"  // $NAME takes a define's first token
                               "r2 = 2.5s + THREE + 3.5s; r3 = THREE + 0.5s;\n"  // warnings around a define
                               "#undef THREE\n"
                               "r1 = THREE;\n"  // now an undefined name
                               "r6 = 1.5s; r7 = 2.5s;\n"  // 16-bit numbers warn outside 16-bit mode
                               "#if 0\n r7 = 2.5s;\n#endif\n"
                               "#ifdef X\n r1 = r1 + 1;\n#else\n r1 = r1 - 1;\n#endif\n"
                               "/* a block\n comment */ r2 = r3 + r4;\n"
                               "r1 = r2 + \\\n  r3;\n" +
                               statements +
                               "#include \"edge.inc\"\n"
                               "r3 = 0x12345 + 077 + 0b101 + 1.0e3 + 99999999999999999999;\n"
                               ".line 100\n"
                               "r1 = r1 + ;\n"
                               ".file \"other.asm\"\n"
                               "r1 = ;\n"
                               "r1 = \"unclosed;\n"
                               "r2 = r3 + r4;\n"
                               ".endmodule;\n");
    WorkingFolder folder(dir_);
    expectBothWaysAgree("edge.asm");

    // A clean source, most of it passed on directly.
    std::string clean = ".module $clean;\n.segment DATA1;\n.var buffer[16];\n.codesegment CODE;\n";
    for (int i = 0; i < 50; ++i)
        clean += (i % 7 == 0 ? "#ifdef X\nr1 = X;\n#endif\n" : "") + statements;
    clean += ".endmodule;\n";
    testsupport::writeFile(dir_ / "clean.asm", clean);
    for (const RunOutcome& run : expectBothWaysAgree("clean.asm")) {
        if (run.status == 0) {
            EXPECT_FALSE(run.object.empty());
        }
    }

    // Stops: an assembler error held while a fatal stop of the scanner
    // comes; an error of the preprocessor after the assembler's.
    testsupport::writeFile(dir_ / "stop.asm",
                           ".module $stop;\n.codesegment CODE;\nr1 = ;\n" + statements + "r1 = r2 ` r3;\n");
    expectBothWaysAgree("stop.asm");
    testsupport::writeFile(dir_ / "dropped.asm",
                           ".module $dropped;\n.codesegment CODE;\nr1 = ;\n" + statements + "#error late\n");
    expectBothWaysAgree("dropped.asm");
    // Lines whose start is passed on and whose rest, from a define's name,
    // goes through the list: a use that fails, and one on a last line
    // without a line feed.
    testsupport::writeFile(dir_ / "midline.asm", "#define ADD(a, b) a + b\n.module $mid;\n.codesegment CODE;\n" +
                                                     statements + "r1 = r2 + ADD(r3;\n" + statements);
    expectBothWaysAgree("midline.asm");
    testsupport::writeFile(dir_ / "lastline.asm", "#define TWO 2\n.module $last;\n.codesegment CODE;\n" + statements +
                                                      ".endmodule; r1 = r2 + TWO");
    expectBothWaysAgree("lastline.asm");
    // A define's name after `defined (` is left as written, also when the
    // parentheses come from a replacement; a use of FN without its argument
    // list would be an error.
    testsupport::writeFile(dir_ / "defined.asm",
                           "#define FOO 1\n#define FN(a) a\n#define PAREN (FN)\n"
                           "#define OPEN (FN\n.module $def;\n.codesegment CODE;\n" +
                               statements +
                               "if defined(FOO) r1 = 1;\n"
                               "r1 = r2 + r3; if nz r1 = defined(FN);\n"
                               "r2 = defined PAREN;\n"
                               "r2 = defined OPEN);\n"
                               "r3 = defined(FOO + 1);\n"
                               "r4 = defined FOO;\n" +
                               statements + ".endmodule;\n");
    expectBothWaysAgree("defined.asm");
    // Defines between code lines, each used on the next (the names that
    // expansion replaces grow past several table sizes), redefined, undefined
    // and defined again.
    std::string growing = ".module $grow;\n.codesegment CODE;\n";
    for (int i = 0; i < 40; ++i) {
        std::string name = "N" + std::to_string(i);
        growing += "#define " + name + " " + std::to_string(i) + "\nr3 = $" + name + "; r1 = r2 + " + name + ";\n";
        if (i % 9 == 4)
            growing += "#define N0 r4\nr1 = N0;\n#undef " + name + "\nr2 = " + name + ";\n#define " + name +
                       " 5\nr2 = " + name + ";\n";
    }
    for (int i = 0; i < 40; i += 3)
        growing += "r5 = N" + std::to_string(i) + ";\n";
    testsupport::writeFile(dir_ / "growing.asm", growing + ".endmodule;\n");
    expectBothWaysAgree("growing.asm");
    testsupport::writeFile(dir_ / "initialised.asm", ".module $init;\n.segment DATA1;\n" + std::string(".var t = ") +
                                                         "\"init.txt\";\n.codesegment CODE;\n" + statements +
                                                         ".endmodule;\n");
    testsupport::writeFile(dir_ / "init.txt", "1, 2\n");
    expectBothWaysAgree("initialised.asm");
}

}  // namespace
}  // namespace dorasm::assembler::testing
