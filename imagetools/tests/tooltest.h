// What the image-tool tests share: the names they use, the example images the
// tools are tried on, and running a staged tool in a folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "imagetools/wordimagefile.h"
#include "testsupport/process.h"

namespace tooltest {

namespace fs = std::filesystem;
using imagetools::Word;
using imagetools::WordImageFile;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::stagedProgram;
using testsupport::TempDir;
using testsupport::writeFile;

inline const fs::path kImages = testsupport::sourceDir() / "examples" / "images";

// Runs a staged tool with `cwd` as its working directory (the test's own one
// when empty).
inline testsupport::ProcessResult runTool(const std::string& tool, const std::vector<std::string>& args,
                                          const fs::path& cwd = {}) {
    testsupport::ProcessOptions options;
    options.workingDirectory = cwd;
    return runProcess(stagedProgram(tool), args, options);
}

}  // namespace tooltest
