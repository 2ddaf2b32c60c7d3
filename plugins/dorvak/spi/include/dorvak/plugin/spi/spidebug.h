// The direct-SPI debug back ends: the DSP debugged without its firmware's
// help, through the debug port, a set of 16-bit registers that the chip maps
// into the address space reached over SPI.  DorSpiDebugBase implements the
// back-end operations once over an abstract register set; one subclass per
// DSP generation drives that generation's registers:
//
//   DorSpiDebugVx3  version 99: address and data registers of their own for
//                   registers and each memory, and a 4096-word window onto
//                   either memory for blocks;
//   DorSpiDebugVx5  versions 100 and 101 and chips not recognised: one access
//                   command register with an address and data pairs, and the
//                   step guard;
//   DorSpiDebugVx7  version 199: as Vx5, but registers are written only when
//                   their bits change.
//
// The back ends throw nothing: a failed access returns false, or status 2
// for memory words.  The back end's mutex (recursive) covers every sequence
// of several registers, taken after tovelink's lock (Sequence), so that no
// thread waits for that lock while it holds the mutex; the connection's own
// mutex covers each single access.
//
// The session's chip is the one whose debug port `open` set up: its debug
// control register keeps the debug flag and its configuration word the
// value written, which a chip started again has lost.  `open` reads them
// back (a position without a chip, an unpowered module reads all ones), and
// the connection reads them at the first access of every operation (the
// debug flag alone while it reads as written), before a try that follows a
// failed one and at every reconnect, so that a chip reset under the session
// is found before anything of the session reaches it.  An
// access of the IDE's (on the back end's own thread) that the link fails
// ends the session there with the link's failure; one of run control's only
// stops the link, and the IDE's next access tries it again first.  Where no
// chip answers at the session's position (every word reading all ones or
// all zeros) nothing is sent and nothing ends: the IDE's access is refused
// with what was read, as on a silent chip, run control's fails, and the
// session goes on once the chip answers as its own again.
#pragma once

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/backend/debugbase.h"

#include <QHash>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <atomic>
#include <functional>
#include <memory>

class SpiConnection;
struct IExecutionEvents;

// The debug registers, in the back end's own numbering.  Ids 1 and 36 hold
// data-memory addresses (the step-guard word, the hardware loop's start with
// its end at the next address), not SPI addresses.
namespace spiregister {
enum Id {
    AccessControl = 0,
    StepGuardWord = 1,
    ProgramBreakpoint = 2,  // Vx3
    RegisterReadLow = 3,
    RegisterReadHigh = 4,
    ProgramReadLow = 5,
    ProgramReadHigh = 6,
    DataReadLow = 7,
    DataReadHigh = 8,
    RegisterSelect = 9,
    RegisterWriteLow = 10,
    RegisterWriteHigh = 11,
    ProgramAddress = 12,
    ProgramWriteLow = 13,
    ProgramWriteHigh = 14,
    DataAddress = 15,
    DataWriteLow = 16,
    DataWriteHigh = 17,
    WindowPage = 18,
    SecondControl = 19,
    AccessReadHigh = 20,
    AccessReadLow = 21,
    AccessWriteHigh = 22,
    AccessWriteLow = 23,
    DspEnable = 25,
    ConfigurationWord = 26,
    DebugControl = 27,
    AccessCommand = 28,
    AccessAddress = 29,
    Breakpoint0 = 30,  // to 33
    DataBreakpoint = 34,
    Status = 35,
    LoopStartWord = 36,
};
// An address of this or more: the register does not exist on the chip, and
// accessing it succeeds without touching the chip.
constexpr unsigned kAbsent = 0x10000;
}  // namespace spiregister

// Debug register id to SPI address (or data-memory address, see above).
using SpiRegisterMap = QHash<int, unsigned>;

// The back end's mutex (recursive), which also knows where each of the back
// end's operations begins: the lock of a thread that held none.
class OperationMutex {
public:
    explicit OperationMutex(std::function<void()> begun) : begun_(std::move(begun)) {}
    void lock() {
        mutex_.lock();
        if (depth_++ == 0)
            begun_();
    }
    void unlock() {
        --depth_;
        mutex_.unlock();
    }

private:
    QRecursiveMutex mutex_;
    int depth_ = 0;  // under the mutex
    std::function<void()> begun_;
};
SpiRegisterMap vx3RegisterMap();  // version 99
SpiRegisterMap vx5RegisterMap();  // versions 100 and 101
SpiRegisterMap vx5OtherChipsRegisterMap();  // chips not recognised
SpiRegisterMap vx7RegisterMap();  // version 199

class DorSpiDebugBase : public DorDebugBase {
    Q_OBJECT
public:
    // `events` (not owned, may be null) shows the link quality.
    DorSpiDebugBase(IExecutionEvents* events, const SpiRegisterMap& map, QObject* parent = nullptr);
    // Releases the SPI and closes tovelink.
    ~DorSpiDebugBase() override;

    bool open(const char* transport) override;
    bool initialise(const QString& transport) override;
    void close() override;
    void letGoOfChip() override;
    bool isOpen() override;
    bool reset() override;
    bool readRegister(unsigned index, unsigned* value) override;
    bool writeRegister(unsigned index, unsigned value) override;
    bool readState(DorState* state) override;
    void reserved(quint32) override {}
    void invalidateRegisters() override {}
    bool restrictedBreakpoints() override { return true; }
    quint16 numberedBreakpointCount() override { return 4; }
    bool loopBounds(unsigned* start, unsigned* end) override;
    bool stepGuard(bool) override { return false; }
    bool resume() override;

    virtual SpiConnection* connection();
    virtual bool setPortAccess(bool on) = 0;
    virtual bool writeConfigWord(unsigned value) = 0;
    virtual bool setDebugFlag(bool on) = 0;
    virtual bool readRegisterRaw(unsigned index, unsigned* value, bool narrow) = 0;
    virtual bool writeRegisterRaw(unsigned index, unsigned value, bool narrow) = 0;

protected:
    // The connection `open` makes (tests give one over a stand-in tovelink).
    virtual std::unique_ptr<SpiConnection> createConnection();

    // The debug control register's bits of a generation.
    struct ControlBits {
        unsigned run, step;
        unsigned breakpoint[4];  // enables, one per slot (Vx3: one)
        unsigned dataWrite, dataRead, debug, wake, interrupt;
    };
    static const ControlBits kVx3Bits;
    static const ControlBits kVx5Bits;
    virtual const ControlBits& bits() const { return kVx5Bits; }

    // The data-memory address the map holds for id 1 or 36; false when the
    // chip has none.
    bool dataWordAddress(int id, unsigned* address) const;
    bool readDebugRegister(int id, unsigned* value);
    bool writeDebugRegister(int id, unsigned value);
    // Read-modify-write of a register: sets and clears bits.  With
    // `onlyOnChange` nothing is written when the value stays the same.
    bool changeRegister(int id, unsigned set, unsigned clear, bool onlyOnChange = false);
    bool changeControl(unsigned set, unsigned clear, bool onlyOnChange = false) {
        return changeRegister(spiregister::DebugControl, set, clear, onlyOnChange);
    }
    // Reads the PC and writes it back, so the core takes up a PC written
    // while it was stopped.
    void rewritePc();
    // The step pulse: step set with run cleared, then both cleared.
    bool pulseStep();
    // The run sequence of every generation (unlessRunning: no write when
    // the run bit is already set) and the stop sequence of Vx3 and Vx5.
    bool runWithPcRewrite(bool unlessRunning = false);
    bool stopTwice();
    // The wake-up sequence of every generation.
    bool wakeupSequence();
    bool interruptPulse();
    bool setDataBreakpointBits(unsigned address, int mode, bool onlyOnChange);

    // The back end's mutex for a sequence of several registers, taken after
    // tovelink's lock as the calling thread's access allows (a lock not had
    // leaves the accesses within to be refused).
    class Sequence {
    public:
        explicit Sequence(DorSpiDebugBase& backEnd);

    private:
        chipwait::LockHold lock_;
        QMutexLocker<OperationMutex> mutex_;
    };

    // Each operation's first access confirms the session's chip.
    OperationMutex mutex_{[this] { operationBegun(); }};
    bool registersWritten_ = false;

private:
    // Gives the connection the session's marks and this back end's say over
    // its accesses after an outage.
    void takeUpSession();
    void operationBegun();

    // Whether a session is on: from an initialise that reached the chip to
    // close.  The connection's calls read it on any thread.
    std::atomic<bool> inSession_{false};
    std::unique_ptr<SpiConnection> connection_;
    IExecutionEvents* events_;
    SpiRegisterMap map_;
};

class DorSpiDebugVx3 : public DorSpiDebugBase {
    Q_OBJECT
public:
    DorSpiDebugVx3(IExecutionEvents* events, const SpiRegisterMap& map, QObject* parent = nullptr)
        : DorSpiDebugBase(events, map, parent) {}

    bool run() override;
    bool step() override;
    bool stop() override;
    bool wakeup() override;
    bool interrupt() override;
    bool setNumberedBreakpoint(unsigned, unsigned) override { return false; }
    bool setBreakpoint(unsigned address) override;
    bool clearNumberedBreakpoint(unsigned) override { return false; }
    bool clearBreakpoint() override;
    bool setDataBreakpoint(unsigned address, int mode) override;
    bool clearDataBreakpoint() override;
    int readWord(bool programMemory, unsigned address, unsigned* value) override;
    int writeWord(bool programMemory, unsigned address, unsigned value) override;
    void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    quint16 numberedBreakpointCount() override { return 1; }

    bool setPortAccess(bool on) override;
    bool writeConfigWord(unsigned value) override;
    bool setDebugFlag(bool on) override;
    bool readRegisterRaw(unsigned index, unsigned* value, bool narrow) override;
    bool writeRegisterRaw(unsigned index, unsigned value, bool narrow) override;

protected:
    const ControlBits& bits() const override { return kVx3Bits; }

private:
    int readWordLocked(bool programMemory, unsigned address, unsigned* value);
    // The window's page register value of a piece.
    static unsigned pageValue(bool programMemory, unsigned address);
    // One piece through the window, low halves then high halves.
    bool windowPiece(bool read, bool programMemory, unsigned address, int count, quint32* words);
};

// What Vx5 and Vx7 share: registers and memory through the access command
// register (the command, then the address or register index, then the data
// words, low first).
class DorSpiAccessDebug : public DorSpiDebugBase {
    Q_OBJECT
public:
    using DorSpiDebugBase::DorSpiDebugBase;

    int readWord(bool programMemory, unsigned address, unsigned* value) override;
    int writeWord(bool programMemory, unsigned address, unsigned value) override;
    void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    bool writeConfigWord(unsigned value) override;

protected:
    bool accessRead(unsigned command, unsigned address, unsigned* value, bool narrow);
    bool accessWrite(unsigned command, unsigned address, unsigned value, bool narrow);
};

class DorSpiDebugVx5 : public DorSpiAccessDebug {
    Q_OBJECT
public:
    DorSpiDebugVx5(IExecutionEvents* events, const SpiRegisterMap& map, QObject* parent = nullptr)
        : DorSpiAccessDebug(events, map, parent) {}

    bool run() override;
    bool step() override;
    bool stop() override;
    bool wakeup() override;
    bool reset() override;
    bool interrupt() override;
    bool setNumberedBreakpoint(unsigned number, unsigned address) override;
    bool setBreakpoint(unsigned address) override { return setNumberedBreakpoint(0, address); }
    bool clearNumberedBreakpoint(unsigned number) override;
    bool clearBreakpoint() override { return clearNumberedBreakpoint(0); }
    bool setDataBreakpoint(unsigned address, int mode) override;
    bool clearDataBreakpoint() override;
    // Around a single step where the DSP keeps a step-guard word: the PC is
    // parked while the step runs and given back afterwards.
    bool stepGuard(bool before) override;

    bool setPortAccess(bool on) override;
    bool setDebugFlag(bool on) override;
    bool readRegisterRaw(unsigned index, unsigned* value, bool narrow) override;
    bool writeRegisterRaw(unsigned index, unsigned value, bool narrow) override;

private:
    bool guardWordSet();

    bool guardActive_ = false;
    unsigned savedPc_ = 0;
    unsigned savedR15_ = 0;
    int guardSteps_ = 0;
};

class DorSpiDebugVx7 : public DorSpiAccessDebug {
    Q_OBJECT
public:
    DorSpiDebugVx7(IExecutionEvents* events, const SpiRegisterMap& map, QObject* parent = nullptr)
        : DorSpiAccessDebug(events, map, parent) {}

    bool run() override;
    bool step() override;
    bool stop() override;
    bool wakeup() override;
    bool interrupt() override;
    bool setNumberedBreakpoint(unsigned number, unsigned address) override;
    bool setBreakpoint(unsigned address) override { return setNumberedBreakpoint(0, address); }
    bool clearNumberedBreakpoint(unsigned number) override;
    bool clearBreakpoint() override { return clearNumberedBreakpoint(0); }
    bool setDataBreakpoint(unsigned address, int mode) override;
    bool clearDataBreakpoint() override;

    bool setPortAccess(bool on) override;
    bool setDebugFlag(bool on) override;
    bool readRegisterRaw(unsigned index, unsigned* value, bool narrow) override;
    bool writeRegisterRaw(unsigned index, unsigned value, bool narrow) override;
};
