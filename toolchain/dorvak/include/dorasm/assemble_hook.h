// The narrow seam between the driver and the assembler proper.  The
// assembler library defines these functions; the front library carries
// weak defaults, so a build without the assembler still runs the driver and
// reports that assembling is not available.
#pragma once

#include <string>

namespace dorasm {

class TokenList;

// Called once after the keyword map is built, so that the assembler can
// attach its statement handlers (KeywordMap::setHandler).  Default: nothing.
void InstallAssemblerHandlers();

// Assembles one preprocessed source into the object file; writes the
// listing when its name is not empty.  True when the source assembled
// without a new error.  The source folder is the text before the source
// name's last slash or backslash (the whole name when it has none).
bool AssembleFile(TokenList& tokens, const std::string& objectFile, const std::string& listingFile,
                  const std::string& sourceFolder);

// Assembles a source while it is still being preprocessed, so that only the
// tokens in hand are held: `more` preprocesses further lines into `tokens`
// and returns false once the source is done.  The assembler's messages wait
// until preprocessing has finished, so that they come after its messages as
// they would after a whole preprocessing; when preprocessing reports an
// error the assembly is dropped unseen and the result is false.  For jobs
// without a listing or preprocessor output.
bool AssembleWhilePreprocessing(TokenList& tokens, bool (*more)(), const std::string& objectFile,
                                const std::string& sourceFolder);

}  // namespace dorasm
