// One assembler run: its settings, where its messages go and the program it
// builds.  The driver makes one and hands it down; nothing of a run lives
// anywhere else, so a process can assemble more than once.
#pragma once

#include <cstdio>
#include <string>

#include "filewriter.h"
#include "rep.h"
#include "settings.h"

namespace vek {

class Diagnostics {
public:
    // Writes text to standard error unchanged (bytes, no translation), after
    // the table file still being put in place, so that its message keeps its
    // place.
    void text(const std::string& message) {
        files.settle();
        std::fwrite(message.data(), 1, message.size(), stderr);
    }

    // Any statement error: the run ends with status 1.
    bool errorFlag = false;
    // The table file handed over last (see PendingReplacement).
    PendingReplacement files;
};

struct Assembly {
    Assembly() : program(diagnostics) {}
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    Settings settings;
    Diagnostics diagnostics;
    ProgramRep program;
};

}  // namespace vek
