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
inline std::vector<std::filesystem::path> fixtureInputs(const std::filesystem::path& folder, const std::string& ext)
{
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ext)
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Compares a produced file with <input stem>.<ext>.expected beside the input.
inline void expectGolden(const std::filesystem::path& input, const std::string& ext,
                         const std::filesystem::path& produced)
{
    const auto expected = input.parent_path() / (input.stem().string() + ext + ".expected");
    EXPECT_EQ(testsupport::readFile(produced), testsupport::readFile(expected))
        << produced.filename() << " differs from " << expected;
}

// The C compiler the generated code is checked with.
inline testsupport::ProcessResult compileC(const std::vector<std::string>& args,
                                           const std::filesystem::path& folder)
{
    testsupport::ProcessOptions options;
    options.workingDirectory = folder;
    return testsupport::runProcess("/usr/bin/cc", args, options);
}

}  // namespace sdktest
