// Golden-file cases: every input of a fixture folder with its expected
// outputs beside it (<stem>.<ext>.expected).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace sdktest {

// The inputs with the given extension in a folder, sorted by name.
inline std::vector<std::filesystem::path> fixtureInputs(const std::filesystem::path& folder, const std::string& ext) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ext)
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Compares a produced file with <input stem>.<ext>.expected beside the input.
inline void expectGolden(const std::filesystem::path& input, const std::string& ext,
                         const std::filesystem::path& produced) {
    const auto expected = input.parent_path() / (input.stem().string() + ext + ".expected");
    EXPECT_EQ(testsupport::readFile(produced), testsupport::readFile(expected))
        << produced.filename() << " differs from " << expected;
}

// The C compiler the generated code is checked with.
inline testsupport::ProcessResult compileC(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    testsupport::ProcessOptions options;
    options.workingDirectory = folder;
    return testsupport::runProcess("/usr/bin/cc", args, options);
}

// Runs a code generator (tool input code) on every input of a folder,
// compares both files it writes with the golden ones and compiles the C
// file warning-free against the chip library stand-in.
inline void checkGeneratorGoldens(const std::string& tool, const std::filesystem::path& folder, const std::string& ext,
                                  const std::filesystem::path& chipLib) {
    const auto inputs = fixtureInputs(folder, ext);
    ASSERT_GE(inputs.size(), 3u);
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        testsupport::TempDir dir;
        const std::string code = input.stem().string();
        testsupport::ProcessOptions options;
        options.workingDirectory = dir.path();
        const auto r = testsupport::runProcess(testsupport::stagedProgram(tool), {input.string(), code}, options);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "Successfully created files " + code + ".c and " + code + ".h from " + input.string() + "\n");
        expectGolden(input, ".h", dir / (code + ".h"));
        expectGolden(input, ".c", dir / (code + ".c"));
        const auto cc = compileC({"-c", "-Wall", "-Werror", "-I", chipLib.string(), code + ".c"}, dir.path());
        EXPECT_EQ(cc.exitCode, 0) << cc.err;
        EXPECT_EQ(cc.err, "");
    }
}

// Generates `code` from a description, links it with a driver and the
// simulated scheduler, and runs the driver on an input.
inline testsupport::ProcessResult runGeneratedWithDriver(const std::string& tool,
                                                         const std::filesystem::path& description,
                                                         const std::string& code, const std::filesystem::path& driver,
                                                         const std::filesystem::path& chipLib,
                                                         const std::string& input) {
    testsupport::TempDir dir;
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    const auto generated = testsupport::runProcess(testsupport::stagedProgram(tool), {description.string(), code},
                                                   options);
    EXPECT_EQ(generated.exitCode, 0) << generated.out << generated.err;
    const auto cc = compileC({"-Wall", "-Werror", "-I", chipLib.string(), "-I", ".", code + ".c", driver.string(),
                              (chipLib / "simsched.c").string(), "-o", "driver"},
                             dir.path());
    EXPECT_EQ(cc.exitCode, 0) << cc.err;
    testsupport::ProcessOptions driverOptions;
    driverOptions.input = input;
    return testsupport::runProcess(dir / "driver", {}, driverOptions);
}

}  // namespace sdktest
