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

}  // namespace dorasm
