// What run control asks of the breakpoint list: planting the breakpoints in
// the DSP before it runs or steps and taking them out once it stopped, the
// temporary breakpoint of run-to-line and step-over, whether a breakpoint
// sits at an address, and the data breakpoint's settings.  Called on run
// control's worker thread.
#pragma once

#include <QString>

class RunBreakpoints {
public:
    virtual ~RunBreakpoints() = default;

    virtual bool installBreakpoints() = 0;
    virtual bool removeBreakpoints() = 0;
    // An installed breakpoint of either kind has this address.
    virtual bool isBreakpointAt(unsigned address) = 0;
    virtual bool setTemporaryBreakpoint(const QString& file, int line) = 0;
    virtual bool setTemporaryBreakpointAt(unsigned address) = 0;
    virtual void clearTemporaryBreakpoint() = 0;
    // Each pointer may be null.
    virtual void dataBreakpoint(bool* enabled, int* kind, unsigned* address) = 0;
};
