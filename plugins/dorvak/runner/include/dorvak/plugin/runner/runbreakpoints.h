// What run control asks of the breakpoint list: planting the breakpoints in
// the DSP before it runs or steps and taking them out once it stopped, the
// temporary breakpoint of run-to-line and step-over, whether a breakpoint
// sits at an address, and the data breakpoint's settings.  Called on run
// control's worker thread.
#pragma once

#include <QString>

#include <optional>

// A hardware breakpoint slot lent to run control for a stop it plants for a
// moment (running off a break word) while the breakpoints are installed.
struct HardwareSlotLoan {
    unsigned slot = 0;  // 0 the single breakpoint, 1 and up the numbered ones
    // A breakpoint installed at the address holds the slot: nothing is
    // planted, nothing taken out.
    bool held = false;
    // No slot was free: this one is taken from the installed breakpoint at
    // this address, which goes back afterwards.
    std::optional<unsigned> restoreAddress;
};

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
    // The slot for a stop at `address`: the one a hardware breakpoint there
    // holds, else a free one, else slot 0 to be given back.
    virtual HardwareSlotLoan lendHardwareSlot(unsigned address) = 0;
};
