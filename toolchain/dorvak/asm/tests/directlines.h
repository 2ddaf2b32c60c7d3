// Runs dorasm2 in-process twice on a source: once with the lines that the
// preprocessor only passes on handed from the scanner straight to the
// assembler, once with every token through the token list; the status, the
// messages and the object file must be the same.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "asm_fixture.h"
#include "inprocess.h"
#include "testsupport/process.h"

namespace dorasm::assembler::testing {

struct RunOutcome {
    int status = 0;
    std::string out;  // what the run printed
    std::string object;  // the object file without the clock (empty: none written)
};

// The object text with the clock taken out of the name made up for a source
// without a module ("$DUMMY_<seconds>_<object name in hex>"): the two runs
// that are compared may fall on either side of a second's turn.
inline std::string withoutTheClock(std::string object) {
    const std::string head = "$DUMMY_";
    for (size_t at = object.find(head); at != std::string::npos; at = object.find(head, at + 1)) {
        const size_t digits = at + head.size();
        size_t end = digits;
        while (end < object.size() && object[end] >= '0' && object[end] <= '9')
            ++end;
        object.replace(digits, end - digits, "<clock>");
    }
    return object;
}

inline RunOutcome runDorasmInProcess(std::vector<std::string> args, const std::filesystem::path& object,
                                     bool directLines) {
    std::filesystem::remove(object);
    RunOutcome run;
    run.status = runDorasmCapturing(std::move(args), run.out, directLines);
    if (std::filesystem::exists(object))
        run.object = withoutTheClock(testsupport::readFile(object));
    return run;
}

// The folder a test runs in (include files are found from it), for the
// helper's length.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// The group file and the (empty) defaults file that every run names.
inline void writeRunFiles(const std::filesystem::path& folder) {
    testsupport::writeFile(folder / "groups.asm", std::string(kPreamble));
    testsupport::writeFile(folder / "empty.asm", "");
}

// Assembles `source` (a file in the current folder, beside "groups.asm" and
// "empty.asm") with -c and each switch set, both ways; returns the outcomes
// of the runs that passed lines on directly.
inline std::vector<RunOutcome> expectDirectLinesAgree(const std::string& source,
                                                      const std::vector<std::vector<std::string>>& switchSets) {
    std::vector<RunOutcome> direct;
    const std::filesystem::path object = std::filesystem::current_path() / "out.dobj";
    for (const std::vector<std::string>& switches : switchSets) {
        std::vector<std::string> args = {"-c", "-Fggroups.asm", "-Fdempty.asm"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back("-Foout.dobj");
        args.push_back(source);
        std::string label = source;
        for (const std::string& s : switches)
            label += " " + s;
        RunOutcome a = runDorasmInProcess(args, object, true);
        RunOutcome b = runDorasmInProcess(args, object, false);
        EXPECT_EQ(a.status, b.status) << label;
        EXPECT_EQ(a.out, b.out) << label;
        EXPECT_EQ(a.object, b.object) << label;
        direct.push_back(a);
    }
    return direct;
}

// The same for a source text, in a folder of its own with the test groups.
inline std::vector<RunOutcome> expectDirectLinesAgreeOn(const std::string& text,
                                                        const std::vector<std::vector<std::string>>& switchSets) {
    testsupport::TempDir dir;
    writeRunFiles(dir.path());
    testsupport::writeFile(dir / "source.asm", text);
    WorkingFolder folder(dir.path());
    return expectDirectLinesAgree("source.asm", switchSets);
}

}  // namespace dorasm::assembler::testing
