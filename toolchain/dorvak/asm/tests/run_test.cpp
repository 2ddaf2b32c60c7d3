// dorasm2 run more than once in one process: each run has a context of its
// own, so nothing of one run (settings, counts, defines) reaches the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm_fixture.h"
#include "dorasm/asm/objreader.h"
#include "dorasm/asm/objwriter.h"
#include "inprocess.h"
#include "testsupport/process.h"

namespace dorasm::assembler::testing {
namespace {

TEST(Runs, EachRunStartsAfresh) {
    testsupport::TempDir dir;
    const std::string groups = (dir / "g.asm").string(), defaults = (dir / "d.asm").string();
    testsupport::writeFile(groups, std::string(kPreamble));
    testsupport::writeFile(defaults, "");
    const std::string good = (dir / "good.asm").string(), bad = (dir / "bad.asm").string();
    testsupport::writeFile(
        good, ".module $m;\n.codesegment CODE;\n#ifdef X\n r1 = 1;\n#endif\n r2 = r3 + r4;\n.endmodule;\n");
    testsupport::writeFile(bad, ".module $m;\n.codesegment CODE;\n r1 = ;\n r1 = ;\n r1 = ;\n.endmodule;\n");
    const std::vector<std::string> common = {"-c", "-Fg" + groups, "-Fd" + defaults};

    std::string out;
    auto with = [&](std::vector<std::string> extra, const std::string& source) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source);
        return args;
    };
    ASSERT_EQ(runDorasmCapturing(with({}, good), out), 0) << out;
    const std::string first = testsupport::readFile(dir / "good.dobj");

    // A fatal stop at the error limit, with a define and a chip variant.
    EXPECT_EQ(runDorasmCapturing(with({"-ec2", "-DX", "-k2"}, bad), out), -1);
    EXPECT_NE(out.find("Too many errors"), std::string::npos) << out;

    // None of it is left for the next run.
    EXPECT_EQ(runDorasmCapturing(with({}, good), out), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(testsupport::readFile(dir / "good.dobj"), first);
}

std::string fullText(AssemblyOutput& out) {
    ObjectWriterOptions o;
    o.fullStyle = true;
    o.now = 1700000000;
    return renderObjectText(out, "x.dobj", o).text;
}

// The files a run's words were written in belong to the run: a run still
// open keeps its own while others come and go, and a process that lives
// through more runs than a word's file number counts (the IDE's, a test's)
// goes on reading and writing them.
TEST(Runs, EachKeepsTheFilesOfItsOwnWords) {
    const std::string source = std::string(kPreamble) +
                               ".module $m;\n.codesegment CODE;\n r1 = 1;\n r2 = 2;\n.endmodule;\n";
    RecordingDiagnostics diag;
    Assembler first({}, diag);
    ASSERT_TRUE(first.assembleTokens(lex(source, "first.asm"))) << ::testing::PrintToString(diag.lines);
    const std::string firstText = fullText(first.output());
    ASSERT_NE(firstText.find("\"first.asm\""), std::string::npos) << firstText;

    // More object files than there are file numbers, each naming a file of
    // its own, read one after another in this process.
    constexpr int kRuns = 70000;
    for (int i = 0; i < kRuns; ++i) {
        const std::string file = "f" + std::to_string(i) + ".asm";
        const std::string text = ".a \"$m\"\n  .k \"" + file + "\"\n  .e \"CODE\" 5 \"PM\" ;\n    .code 7 0 @0 " +
                                 std::to_string(i % 1000) + " 0\n  .endsegment\n.b\n";
        RecordingDiagnostics readDiag;
        ReadObject read;
        ASSERT_TRUE(readObjectText(file, text, read, readDiag)) << file << ::testing::PrintToString(readDiag.lines);
        if (i % 4096 == 0 || i == kRuns - 1) {
            const std::string written = fullText(read.output);
            EXPECT_NE(written.find(".code 7 0 @0 " + std::to_string(i % 1000) + " 0"), std::string::npos) << written;
            EXPECT_NE(written.find("\"" + file + "\""), std::string::npos) << written;
            EXPECT_EQ(written.find("first.asm"), std::string::npos) << written;
        }
    }

    // A second assembly open beside the first: each writes its own file.
    Assembler second({}, diag);
    ASSERT_TRUE(second.assembleTokens(lex(source, "second.asm"))) << ::testing::PrintToString(diag.lines);
    const std::string secondText = fullText(second.output());
    EXPECT_NE(secondText.find("\"second.asm\""), std::string::npos) << secondText;
    EXPECT_EQ(secondText.find("first.asm"), std::string::npos) << secondText;
    EXPECT_EQ(fullText(first.output()), firstText);
}

}  // namespace
}  // namespace dorasm::assembler::testing
