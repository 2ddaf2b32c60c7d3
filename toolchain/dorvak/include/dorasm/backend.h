// What the driver needs of the assembler and the linker.  The program hands
// the driver the back end it was built with; this base answers every call by
// saying clearly what the build cannot do, so that a front end alone still
// parses every switch and preprocesses.
#pragma once

#include <string>
#include <vector>

namespace dorasm {

class TokenList;

struct LinkInput {
    std::string fileName;
    bool library = false;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Called once after the keyword map is built, so that the assembler can
    // attach its statement handlers (KeywordMap::setHandler).
    virtual void installHandlers() {}

    // Assembles one preprocessed source into the object file; writes the
    // listing when its name is not empty.  True when the source assembled
    // without a new error.  The source folder is the text before the source
    // name's last slash or backslash (the whole name when it has none).
    virtual bool assembleFile(TokenList& tokens, const std::string& objectFile, const std::string& listingFile,
                              const std::string& sourceFolder);

    // Assembles a source while it is still being preprocessed, so that only
    // the tokens in hand are held: `more` preprocesses further lines into
    // `tokens` and returns false once the source is done.  The assembler's
    // messages wait until preprocessing has finished, so that they come after
    // its messages as they would after a whole preprocessing; when
    // preprocessing reports an error the assembly is dropped unseen and the
    // result is false.  The listing, when its name is not empty, is written
    // as the assembly goes.
    virtual bool assembleWhilePreprocessing(TokenList& tokens, bool (*more)(), const std::string& objectFile,
                                            const std::string& listingFile, const std::string& sourceFolder);

    // Links the queued files into the linker output; true on success.  The
    // program's back end has the linker; this base has none.
    virtual bool linkModules(const std::string& groupFile, const std::string& outputFile, const std::string& mapFile,
                             const std::vector<LinkInput>& inputs);
};

}  // namespace dorasm
