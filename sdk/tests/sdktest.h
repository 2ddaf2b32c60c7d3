// Helpers shared by the SDK tool tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace sdktest {

inline const std::filesystem::path kFixtures = SDK_FIXTURES;

inline const std::string kNotice = "Copyright (C) Zykron Devices. All rights reserved.";

inline std::string banner(const std::string& tool) { return tool + " from Tarnkit 4.1-Release.\n" + kNotice + "\n"; }

// Runs a staged tool in a folder.
inline testsupport::ProcessResult run(const std::string& tool, const std::vector<std::string>& args,
                                      const std::filesystem::path& folder = {}, const std::string& input = {}) {
    testsupport::ProcessOptions options;
    options.workingDirectory = folder;
    options.input = input;
    return testsupport::runProcess(testsupport::stagedProgram(tool), args, options);
}

}  // namespace sdktest
