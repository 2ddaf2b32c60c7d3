// Run control of the Dorvak DSP: run, run to a line, step into, step over
// and stop over the debug back end, the breakpoint list, the memory map and
// the source line tables, each command ending in the monitoring loop that
// reads the DSP's state every 155 ms and reports each change as a
// dorStateChanged signal on the GUI thread.
#pragma once

#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/runner/runnerbase.h"

class DorMemory;
class RunBreakpoints;
class SourceSymbols;
struct IQueryPluginInterface;

class DorRunner : public RunnerBase {
    Q_OBJECT
public:
    // The event that carries a DSP state to the GUI thread.
    static constexpr int kStateEvent = 1100;
    // The event that tells the GUI thread the connection to the DSP is gone.
    static constexpr int kLostEvent = 1101;
    // The event that tells the GUI thread the DSP's state cannot be read
    // now, though nothing of the connection was lost.
    static constexpr int kUnknownEvent = 1102;
    // Instruction words run control recognises.
    static constexpr quint32 kBreakWord = 0xE6F00000;
    static constexpr quint32 kNopWord = 0x03000000;
    static bool isBreak(quint32 word) { return (word & 0xFE000000) == 0xE6000000; }
    static bool isCall(quint32 word) { return (word & 0xFE000000) == 0xE0000000; }
    static bool isLoop(quint32 word) { return (word & 0xFFF00000) == 0xE5F00000; }
    // Registers run control reads: the program counter, the loop counter
    // and the interrupt's return address.
    enum : unsigned { ProgramCounter = 0, LoopCounter = 15, InterruptReturn = 18 };
    // The source line's range is searched this far each way.
    static constexpr unsigned kLineSearch = 99;

    // None of them is owned; the breakpoint list may be null (no
    // breakpoints to plant).
    DorRunner(RunBreakpoints* breakpoints, SourceSymbols* sourceSymbols, DorMemory* memory, QObject* parent = nullptr);
    ~DorRunner() override;

    void setDebugger(DorDebugBase* debug) {
        debug_ = debug;
        unansweredTold_ = false;
    }
    // Whether the next go tells the project providing the debugging
    // transport that the DSP runs; keeps a reference to the query interface.
    void setTransportProvider(bool use, IQueryPluginInterface* query);

signals:
    void dorStateChanged(DorDebugBase::DorState state);
    // The back end lost its connection: the DSP's state is no longer known.
    void connectionLost();

protected:
    void doMonitor() override;
    void doStop() override;
    void doGo() override;
    void doGoTo(const QString& file, int line) override;
    void doStepInto(const QString& file, int line) override;
    void doStepOver(const QString& file, int line) override;
    bool event(QEvent* event) override;

private:
    RunBreakpoints& breakpoints();
    void postState(DorDebugBase::DorState state);
    void handleState(int state);
    // The hardware loop around the PC, for stepping off a break word at its
    // end: none (0, 0) where the back end cannot tell.
    void readLoopBounds();
    bool stepOffBreakpoint(unsigned pc);
    // The start of both steps: false (after saying so when the DSP runs)
    // unless the DSP is stopped and its PC and loop counter are read.
    bool beginStep(unsigned* pc0, unsigned* count0);
    void notifyTransportProvider();
    // Whether an address lies on the source line (canonical file and line).
    bool onLine(unsigned address, const QString& file, int line);
    bool completedLoopRound(unsigned pc, unsigned count0);
    static bool isRunningState(int state);

    DorDebugBase* debug_ = nullptr;
    RunBreakpoints* breakpoints_;
    SourceSymbols* sourceSymbols_;
    DorMemory* memory_;
    unsigned loopStart_ = 0;
    unsigned loopEnd_ = 0;
    bool afterGo_ = false;
    int lastState_ = DorDebugBase::Stopped;
    // The Debug page was told of the stop at the data breakpoint, and the
    // DSP has not run or stepped since: the flag it keeps until then is no
    // new stop.  Worker thread only.
    bool dataStopTold_ = false;
    // The Debug page was told that the DSP's state cannot be read because
    // the chip does not answer, and no state was read since: the monitor
    // started again after a refused command does not tell it again.  Worker
    // thread only.
    bool unansweredTold_ = false;
    bool notifyProvider_ = false;
    IQueryPluginInterface* providerQuery_ = nullptr;
};
