// The source listing (.dlst): every line of every file that went into a
// token list, with its line number and the code words generated from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace dorasm {

class TokenList;
class t_token;

// Writes the listing of the token list to the file (fatal when it cannot be
// created).
void WriteListing(TokenList& tokens, const std::string& listingName);

// The listing written token by token, for a list that is released while it
// is read: the text goes to a temporary file beside the listing as it grows.
// A token may be given once every token of its line has been made and every
// code word of its line has been attached to the line's first token; the
// token after the line is looked at too, and must exist.  Failures wait for
// finish(), so that they are reported where a whole listing would report them.
class ListingWriter {
public:
    explicit ListingWriter(std::string listingName);
    ~ListingWriter();
    ListingWriter(const ListingWriter&) = delete;
    ListingWriter& operator=(const ListingWriter&) = delete;

    void add(const t_token& token);
    // Writes the listing file (fatal when it cannot be written).
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dorasm
