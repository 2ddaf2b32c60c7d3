// The assembler's side of the front end: the driver's back end, the front
// end's tokens turned into the assembler's, and a text tokenized the way the
// program reads sources.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/token.h"
#include "dorasm/backend.h"

namespace dorasm {

namespace assembler {
class Assembler;
}

class t_token;

// The driver's back end with the assembler (the linker is not part of it).
// The assembler dispatches its statements itself, over the tokens it is
// handed: the keyword map needs no handlers from it.
class AssemblerBackend : public Backend {
public:
    AssemblerBackend();
    ~AssemblerBackend() override;

    bool assembleFile(Context& context, TokenList& tokens, const std::string& objectFile,
                      const std::string& listingFile, const std::string& sourceFolder) override;
    bool assembleWhilePreprocessing(Context& context, TokenList& tokens, TokenSource& source,
                                    const std::string& objectFile, const std::string& listingFile,
                                    const std::string& sourceFolder) override;

    // Lines that the preprocessor only passes on go from the scanner to the
    // assembler without becoming t_tokens (when no preprocessor output or
    // listing is written); cleared, every token passes through the token
    // list (the tests compare the two).
    void setDirectLines(bool on) { directLines_ = on; }

private:
    // Keeps a source's assembly until the next source's starts or the back
    // end goes: the program ends without taking the last one apart piece by
    // piece, as the process gives its memory back at once.
    void keep(std::unique_ptr<assembler::Assembler> finished);

    bool directLines_ = true;
    int anonymousBlocks_ = 0;  // across the sources of the run
    std::unique_ptr<assembler::Assembler> finished_;
};

// The assembler's message interface over the program's message layer
// (located errors, counting, the error limit, fatal stops).
assembler::Diagnostics& ProgramMessages();

// Every field of `out` from a front-end token: kind, text, value and place
// (`out.pos.origin` points at the token).
void ToAssemblerToken(const t_token& token, assembler::Tok& out);

// The tokens of a text as the front end's scanner reads them (comments and
// whitespace markers left out, no preprocessing), each without an origin.
assembler::TokenVector TokenizeText(const std::string& name, std::string_view text);

}  // namespace dorasm
