// dorasm2 run more than once in one process: each run has a context of its
// own, so nothing of one run (settings, counts, defines) reaches the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm_fixture.h"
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

}  // namespace
}  // namespace dorasm::assembler::testing
