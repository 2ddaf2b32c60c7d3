// The script side of the macros: the macro manager keeps each macro's Python
// function as an opaque handle; this engine holds the references to them and
// calls them, printing a failing macro's traceback on sys.stderr (the
// command page of the output window).  GUI thread only.
#pragma once

#include "morrow/tools/macromanager.h"

namespace morrow {

class PythonMacroEngine : public MacroEngine {
public:
    void retain(void* function) override;
    void release(void* function) override;
    void call(void* function) override;
};

// The one engine of the process; it lives as long as the interpreter.
PythonMacroEngine& pythonMacroEngine();

}  // namespace morrow
