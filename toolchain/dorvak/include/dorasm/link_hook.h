// The seam between the driver and the linker.  The linker library defines
// LinkModules; the front library carries a weak default that reports that
// linking is not available in this build.
#pragma once

#include <string>
#include <vector>

namespace dorasm {

struct LinkInput {
    std::string fileName;
    bool library = false;
};

// Links the queued files into the linker output; true on success.
bool LinkModules(const std::string& groupFile, const std::string& outputFile,
                 const std::string& mapFile, const std::vector<LinkInput>& inputs);

}  // namespace dorasm
