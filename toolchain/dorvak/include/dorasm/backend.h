// What the driver needs of the assembler and the linker.  The program hands
// the driver the back end it was built with; this base answers every call by
// saying clearly what the build cannot do, so that a front end alone still
// parses every switch and preprocesses.
#pragma once

#include <string>
#include <vector>

namespace dorasm {

class TokenList;
struct Context;

// Tokens made as they are wanted: each more() makes some further tokens of
// the source into the list, and answers false once the source is done.
class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual bool more() = 0;
};

struct LinkInput {
    std::string fileName;
    bool library = false;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Every call is made with the run's context (the one the driver was
    // given), whose settings and state the back end works in.

    // Called once after the keyword map is built, so that the assembler can
    // attach its statement handlers (KeywordMap::setHandler).
    virtual void installHandlers(Context&) {}

    // Assembles one preprocessed source into the object file; writes the
    // listing when its name is not empty.  True when the source assembled
    // without a new error.  The source folder is the text before the source
    // name's last slash or backslash (the whole name when it has none).
    virtual bool assembleFile(Context& context, TokenList& tokens, const std::string& objectFile,
                              const std::string& listingFile, const std::string& sourceFolder);

    // Assembles a source while it is still being preprocessed, so that only
    // the tokens in hand are held: `source` preprocesses further lines into
    // `tokens` and says when the source is done.  The assembler's
    // messages wait until preprocessing has finished, so that they come after
    // its messages as they would after a whole preprocessing; when
    // preprocessing reports an error the assembly is dropped unseen and the
    // result is false.  The listing, when its name is not empty, is written
    // as the assembly goes.
    virtual bool assembleWhilePreprocessing(Context& context, TokenList& tokens, TokenSource& source,
                                            const std::string& objectFile, const std::string& listingFile,
                                            const std::string& sourceFolder);

    // Links the queued files into the linker output; true on success.  The
    // program's back end has the linker; this base has none.
    virtual bool linkModules(Context& context, const std::string& groupFile, const std::string& outputFile,
                             const std::string& mapFile, const std::vector<LinkInput>& inputs);
};

}  // namespace dorasm
