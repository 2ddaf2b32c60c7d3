// The breakpoints of a Dorvak DSP project: the breakpoint list and its
// installation over the DSP's debug back end, the memory map (a breakpoint
// in ROM needs a hardware slot) and the source line tables, with the one
// data breakpoint on a data-memory address.
#pragma once

#include "dorvak/plugin/breakpoints/breakpointsbase.h"

#include <QMutex>

class DorDebugBase;
class DorMemory;
class SourceSymbols;

class DorBreakpoints : public BreakpointsBase {
    Q_OBJECT
public:
    // Data breakpoint kinds.
    enum DataKind { DataRead = 0, DataWrite = 1, DataReadWrite = 2 };
    // Polls of the DSP's state while it runs off a one-instruction loop.
    static constexpr int kStepOffPolls = 1000;

    // The memory is not owned.
    explicit DorBreakpoints(DorMemory* memory, QObject* parent = nullptr);
    ~DorBreakpoints() override;

    // Neither is owned; the back end may be null (nothing is connected).
    void setDebugger(DorDebugBase* debug);
    void setSourceSymbols(SourceSymbols* sourceSymbols);

    // RunBreakpoints: the temporary breakpoint of a step over a call is set
    // at the return address and always takes a hardware slot.
    bool setTemporaryBreakpointAt(unsigned address) override;
    void clearTemporaryBreakpoint() override;
    // Stored here; they reach the DSP at the next installation.
    void setDataBreakpoint(bool enabled, int kind, unsigned address);
    void dataBreakpoint(bool* enabled, int* kind, unsigned* address) override;

protected:
    bool stepOffBreakpoint(InstalledBreakpoint& record) override;
    bool installBreakpoint(InstalledBreakpoint& record) override;
    bool removeBreakpoint(const InstalledBreakpoint& record) override;
    bool addressOfLine(const QString& file, int line, unsigned* address) override;
    int breakpointKind(const InstalledBreakpoint& record) override;
    int hardwareBreakpointCount() override;
    bool readProgramCounter(unsigned* pc) override;
    int lineOfAddress(unsigned address) override;
    bool validateBreakpoints() override;
    bool installDataBreakpoint() override;
    bool removeDataBreakpoint() override;

private:
    // The stride of one disassembly line, in address units (1 at least).
    unsigned disassemblyStride() const;
    bool connected();

    DorDebugBase* debug_ = nullptr;
    SourceSymbols* sourceSymbols_ = nullptr;
    DorMemory* memory_;
    // The data breakpoint's settings come from the GUI thread and are read on
    // run control's; their own lock is only ever taken after the list's.
    mutable QMutex dataMutex_;
    bool dataEnabled_ = false;
    int dataKind_ = DataRead;
    unsigned dataAddress_ = 0;
    // Touched only on run control's thread.
    bool temporaryAtAddress_ = false;
    unsigned temporaryAddress_ = 0;
};
