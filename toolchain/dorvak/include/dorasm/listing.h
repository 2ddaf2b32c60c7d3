// The source listing (.dlst): every line of every file that went into a
// token list, with its line number and the code words generated from it.
#pragma once

#include <string>

namespace dorasm {

class TokenList;

// Writes the listing of the token list to the file (fatal when it cannot be
// created).
void WriteListing(TokenList& tokens, const std::string& listingName);

}  // namespace dorasm
