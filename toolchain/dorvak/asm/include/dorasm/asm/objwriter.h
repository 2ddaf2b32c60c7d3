// The object-file writer: the text of a .dobj file in compact or full style,
// and the private form (.dobjo, deflated with the preset dictionary).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/objmodel.h"

namespace dorasm::assembler {

struct ObjectWriterOptions {
    bool fullStyle = false;
    std::string dictionary;  // preset dictionary of the private form
    std::time_t now = 0;  // for the made-up module name (0: the clock)
    // Words without fixups, or with one fixup of a name alone, written
    // straight into the text (and passed over quickly while the names are
    // gathered); cleared, every word takes the statement steps (the tests
    // compare the two).
    bool directWords = true;
    // Asked before a file is written: false (after its own message) keeps
    // the file as it is, when it is one the run has read.  None: always.
    std::function<bool(const std::string& fileName)> mayWrite;
    // The message for a file that could not be written, from the reason the
    // system gave.  None: "Unable to open file %s".
    std::function<std::string(const std::string& fileName, const std::string& reason)> writeFailureText;
};

struct ObjectText {
    std::string text;
    // Byte offsets of the compact-style private marks (".v" with the blank
    // before it when there is one), so that only they are taken out of the
    // plain object file of a private module.
    struct Mark {
        size_t offset;
        size_t length;
    };
    std::vector<Mark> privateMarks;
    bool hasPrivateModule = false;
};

// Renders the object file (header, group definitions and every module).
ObjectText renderObjectText(AssemblyOutput& out, const std::string& objectName, const ObjectWriterOptions& options);

// The plain object text of a private module: the compact private marks
// removed, nothing else touched.
std::string removePrivateMarks(const ObjectText& text);

// Deflates with the preset dictionary into a buffer that grows as needed.
bool deflateWithDictionary(const std::string& in, const std::string& dictionary, std::string& out);
bool inflateWithDictionary(const std::string& in, const std::string& dictionary, std::string& out);

// Writes x.dobj, and x.dobjo next to it when a module is private (the
// plain file then loses its private marks).  Fatal when a file cannot be
// created or the private form cannot be made.
bool writeObjectAndPrivateForm(AssemblyOutput& out, const std::string& objectFile, const ObjectWriterOptions& options,
                               Diagnostics& diag);

// Plain numbers of object statements: above 1000 as "0x%X", else "%d".
std::string plainNumber(uint32_t v);

}  // namespace dorasm::assembler
