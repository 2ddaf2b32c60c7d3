// One assembler run: its settings, where its messages go and the program it
// builds.  The driver makes one and hands it down; nothing of a run lives
// anywhere else, so a process can assemble more than once.
#pragma once

#include <ostream>
#include <string>

#include "filewriter.h"
#include "rep.h"
#include "settings.h"

namespace vek {

// Where a run's messages go: the stream it is given (the program's standard
// error, a test's string).
class Diagnostics {
public:
    explicit Diagnostics(std::ostream& out) : files(out), out_(out) {}

    // Writes text to the stream unchanged (bytes, no translation), after
    // the table file still being put in place, so that its message keeps its
    // place.
    void text(const std::string& message) {
        files.settle();
        out_.write(message.data(), std::streamsize(message.size()));
    }

    // Sends what was written on before anything written elsewhere.
    void flush() { out_.flush(); }

    // Any statement error: the run ends with status 1.
    bool errorFlag = false;
    // The table file handed over last (see PendingReplacement); its failures
    // go to the same stream.
    PendingReplacement files;

private:
    std::ostream& out_;
};

struct Assembly {
    // The run's messages go to `messages`, which outlives it.
    explicit Assembly(std::ostream& messages) : diagnostics(messages), program(diagnostics) {}
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    Settings settings;
    Diagnostics diagnostics;
    ProgramRep program;
};

}  // namespace vek
