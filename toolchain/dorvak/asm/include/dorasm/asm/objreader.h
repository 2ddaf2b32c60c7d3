// Reads object files (both styles) back into the object model: the token
// readers of the object-file language and a reader of whole files, used to
// check that what the writer produced reads back to the same program.
#pragma once

#include <memory>
#include <string>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/objmodel.h"

namespace dorasm::assembler {

struct ReadObject {
    AssemblyOutput output;  // groups, segment definitions and modules read
    int dspVersion = 0;
};

// Reads object-file text (already inflated when it was private).  False
// after an error.
bool readObjectText(const std::string& name, const std::string& text, ReadObject& out, Diagnostics& diag);

}  // namespace dorasm::assembler
