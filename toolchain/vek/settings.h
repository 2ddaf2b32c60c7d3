// The settings of one assembler run, fixed by the command line before
// assembly starts.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace vek {

struct Settings {
    bool banner = true;  // -quiet clears it
    bool list = false;  // -list (the listing step writes nothing)
    bool suppressMacroListing = false;  // -supmac, kept only
    bool suppressIncludeListing = false;  // -supinc, kept only
    bool suppressComments = false;  // -supcmt
    bool globalSymbolList = false;  // -c
    bool segmentSizes = false;  // -s
    int memoryModel = 0;  // -small 0, -large 1; kept only
    int maximumPasses = 100;  // -pass
    int optimisationSize = 1000;  // -opt, kept only
    int codeAddressBits = 16;  // -code, kept only
    std::string outputFileName;  // -o: names only the .lif file
    std::string outputBaseName;  // from the first source
    std::vector<std::string> sourceFiles;
    std::vector<std::string> includeDirectories{""};  // the first one is the empty prefix
    std::time_t startTime = 0;  // shown in every header's Date line
    std::vector<std::string> arguments;  // the whole command line, program first
};

}  // namespace vek
