// Assembler runs in one process: each run has its own settings, messages
// and program, so one run leaves nothing behind for the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assemble.h"
#include "context.h"
#include "testsupport/process.h"

namespace {

std::string readText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int runVekasm(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    std::ostringstream messages;
    vek::Assembly assembly(messages);
    return vek::VekasmMain(static_cast<int>(argv.size()), argv.data(), assembly);
}

TEST(VekRuns, EachRunStartsAfresh) {
    testsupport::TempDir dir;
    const std::string bad = (dir / "bad.asm").string();
    const std::string good = (dir / "good.asm").string();
    testsupport::writeFile(bad, "\tMODULE m\n\t.CODE\n\tORG 0\n\tLD AL,\n\tENDMOD\n");
    testsupport::writeFile(good, "\tMODULE m\n\t.CODE\n\tORG 0\nstart:\tLD AL,#1\n\tBRA start\n\tENDMOD\n");

    EXPECT_EQ(runVekasm({"vekasmzyk", "-quiet", "-supcmt", good}), 0);
    const std::string first = readText((dir / "good.vpv").string());
    ASSERT_NE(first.find("@000000    0114"), std::string::npos) << first;

    // An error in one run is not the next run's error; its symbols, labels
    // and switches are not the next run's either.
    EXPECT_EQ(runVekasm({"vekasmzyk", "-quiet", "-c", bad}), 1);
    EXPECT_EQ(runVekasm({"vekasmzyk", "-quiet", "-supcmt", good}), 0);
    const std::string second = readText((dir / "good.vpv").string());
    // The words, after the header (whose date moves on).
    const auto words = [](const std::string& table) { return table.substr(std::min(table.find('@'), table.size())); };
    EXPECT_EQ(words(second), words(first));
}

}  // namespace
