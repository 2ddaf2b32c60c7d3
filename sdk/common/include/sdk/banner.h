// The version request that the kit's console tools answer.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "zyk/product.h"

namespace sdk {

// True when the first argument after the program name asks for the version.
inline bool isVersionRequest(const std::vector<std::string>& args) {
    return args.size() > 1 && (args[1] == "-version" || args[1] == "--version");
}

// "<tool> from <kit>." and the notice line, each ended by `lineEnd`.
inline void printKitBanner(std::ostream& out, const std::string& tool, const char* lineEnd = "\n") {
    out << tool << " from " << product::kKitRelease << "." << lineEnd << product::kNoticeLine << lineEnd;
}

}  // namespace sdk
