// Programs for the core's tests are assembled by the staged vekasmzyk, so
// the core is always checked against the words the assembler really writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testsupport/process.h"
#include "veksim/vekmachine.h"

namespace veksimtest {

namespace fs = std::filesystem;

inline fs::path fixtures() { return testsupport::sourceDir() / "outside/veksim/core/tests/fixtures"; }

struct Assembled {
    fs::path codeTable;  // .vpv
    fs::path constTable;  // .vdv, empty when the program has no constants
};

// Assembles `source` as <name>.asm inside dir; fails the test when the
// assembler reports an error.
inline Assembled assembleSource(const testsupport::TempDir& dir, const std::string& name, const std::string& source) {
    testsupport::writeFile(dir / (name + ".asm"), source);
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    const testsupport::ProcessResult result = testsupport::runProcess(testsupport::stagedProgram("vekasmzyk"),
                                                                      {"-quiet", name + ".asm"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    Assembled out;
    out.codeTable = dir / (name + ".vpv");
    if (fs::exists(dir / (name + ".vdv")))
        out.constTable = dir / (name + ".vdv");
    return out;
}

inline Assembled assembleFixture(const testsupport::TempDir& dir, const std::string& name) {
    return assembleSource(dir, name, testsupport::readFile(fixtures() / (name + ".asm")));
}

inline std::unique_ptr<veksim::VekMachine> load(const Assembled& program, const std::string& variant = "vek5") {
    auto machine = std::make_unique<veksim::VekMachine>(variant);
    std::string error;
    EXPECT_TRUE(machine->load(program.codeTable.string(), program.constTable.string(), error)) << error;
    return machine;
}

}  // namespace veksimtest
