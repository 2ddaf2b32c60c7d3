// The back end of a build without the assembler or the linker.
#include "dorasm/backend.h"

#include "dorasm/messages.h"

namespace dorasm {

bool Backend::assembleFile(TokenList&, const std::string&, const std::string&, const std::string&) {
    Error(nullptr, "Assembling is not available in this build of dorasm2 (use -Po to preprocess only)");
    return false;
}

bool Backend::assembleWhilePreprocessing(TokenList& tokens, bool (*more)(), const std::string& objectFile,
                                         const std::string& sourceFolder) {
    int errorsBefore = ErrorCount();
    while (more()) {
    }
    if (ErrorCount() != errorsBefore) return false;
    return assembleFile(tokens, objectFile, {}, sourceFolder);
}

bool Backend::linkModules(const std::string&, const std::string&, const std::string&,
                          const std::vector<LinkInput>&) {
    Error(nullptr, "Linking is not available in this build of dorasm2 (use -c to skip the link)");
    return false;
}

}  // namespace dorasm
