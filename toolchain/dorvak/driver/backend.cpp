// The back end of a build without the assembler.
#include "dorasm/backend.h"

#include "dorasm/messages.h"

namespace dorasm {

bool Backend::assembleFile(Context&, TokenList&, const std::string&, const std::string&, const std::string&) {
    Error(nullptr, "Assembling is not available in this build of dorasm2 (use -Po to preprocess only)");
    return false;
}

bool Backend::assembleWhilePreprocessing(Context& context, TokenList& tokens, TokenSource& source,
                                         const std::string& objectFile, const std::string& listingFile,
                                         const std::string& sourceFolder) {
    int errorsBefore = ErrorCount();
    while (source.more()) {
    }
    if (ErrorCount() != errorsBefore)
        return false;
    return assembleFile(context, tokens, objectFile, listingFile, sourceFolder);
}

// Every program build links (its back end has the linker): a back end
// without one is never asked.
bool Backend::linkModules(Context&, const std::string&, const std::string&, const std::string&,
                          const std::vector<LinkInput>&) {
    DORASM_NOT_IMPLEMENTED();
}

}  // namespace dorasm
