// Weak defaults of the assembler and linker seams: a build without those
// libraries still parses every switch and says clearly what it cannot do.
#include "dorasm/assemble_hook.h"
#include "dorasm/link_hook.h"
#include "dorasm/messages.h"

namespace dorasm {

__attribute__((weak)) void InstallAssemblerHandlers() {}

__attribute__((weak)) bool AssembleFile(TokenList&, const std::string&, const std::string&,
                                        const std::string&) {
    Error(nullptr, "Assembling is not available in this build of dorasm2 (use -Po to preprocess only)");
    return false;
}

__attribute__((weak)) bool AssembleWhilePreprocessing(TokenList& tokens, bool (*more)(), const std::string& objectFile,
                                                      const std::string& sourceFolder) {
    int errorsBefore = ErrorCount();
    while (more()) {
    }
    if (ErrorCount() != errorsBefore) return false;
    return AssembleFile(tokens, objectFile, {}, sourceFolder);
}

__attribute__((weak)) bool LinkModules(const std::string&, const std::string&, const std::string&,
                                       const std::vector<LinkInput>&) {
    Error(nullptr, "Linking is not available in this build of dorasm2 (use -c to skip the link)");
    return false;
}

}  // namespace dorasm
