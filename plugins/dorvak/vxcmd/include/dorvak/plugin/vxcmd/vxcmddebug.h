// The debug back end that sends the DSP debug commands to the chip's
// firmware as VXCMD units.  Every operation that talks to the DSP runs under
// the back end's (non-recursive) mutex, taken after tovelink's lock when the
// units go over SPI; a wrong reply length is reported on the "Debug" page
// and keeps the link, a call that was refused (chipwait::Refused) keeps it
// too, and any other failure closes it and ends the session, whose cause
// the base posts for whoever tells the user.
//
// A reconnect (initialise after the first, run control's resume) takes a
// chip only when its carrier finds what the session set up there (the
// mailbox's shallow-sleep word, vxcmd_trans::resumeSession), and then finds
// the session's chip by program-memory words the session knows: the
// program's first words as the session read them when it first connected,
// and the first words it wrote in program memory (the program it loaded, a
// word the user set), each kept up to date with every word the session
// wrote since.  A chip that holds other words there, or where none of those
// the session knows differs from what a chip just powered on holds (0), is
// not the session's.  Registers kept from a stop are given only once the
// carrier confirms the chip (vxcmd_trans::confirmChip).
#pragma once

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/backend/debugbase.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DebugTransport;
class DorDebug;
struct IQueryPluginInterface;

// What the DSP version tells the breakpoints.
struct DspVersionInfo {
    quint16 breakpointCount = 0;
    quint8 restricted = 0;
};

class DorVxcmdDebug : public DorDebugBase {
    Q_OBJECT
public:
    DorVxcmdDebug(const QString& transport, IQueryPluginInterface* query, QObject* parent = nullptr);
    ~DorVxcmdDebug() override;

    bool open(const char* transport) override;
    bool initialise(const QString& transport) override;
    bool resume() override;
    void close() override;
    bool isOpen() override { return open_; }
    bool run() override;
    bool step() override;
    bool stop() override;
    bool wakeup() override;
    bool reset() override;
    bool interrupt() override;
    bool readRegister(unsigned index, unsigned* value) override;
    bool writeRegister(unsigned index, unsigned value) override;
    bool readState(DorState* state) override;
    bool setNumberedBreakpoint(unsigned number, unsigned address) override;
    bool setBreakpoint(unsigned address) override;
    bool clearNumberedBreakpoint(unsigned number) override;
    bool clearBreakpoint() override;
    bool setDataBreakpoint(unsigned address, int mode) override;
    bool clearDataBreakpoint() override;
    int readWord(bool programMemory, unsigned address, unsigned* value) override;
    int writeWord(bool programMemory, unsigned address, unsigned value) override;
    void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void reserved(quint32) override {}
    void invalidateRegisters() override { registersValid_ = false; }
    bool restrictedBreakpoints() override { return versionInfo_.restricted != 0; }
    quint16 numberedBreakpointCount() override { return versionInfo_.breakpointCount; }
    bool loopBounds(unsigned* start, unsigned* end) override;
    bool stepGuard(bool) override { return false; }

    // How a transport is built from the saved answers, no wait on the chip
    // longer than `waitBoundMs` (0: the carrier's own); tests put their own
    // in place (null restores the real one).
    using TransportFactory = std::function<DebugTransport*(const QStringList& answers, uint32_t waitBoundMs)>;
    static void setTransportFactory(TransportFactory factory);

private:
    // Runs a command under the mutex: false (with the report the failure
    // calls for) when it threw.  `reportDorDebug` false keeps a wrong reply
    // length quiet (block transfers).
    bool guarded(const std::function<void(DorDebug&)>& call, bool reportDorDebug = true);
    bool writeRegisterInternal(unsigned index, unsigned value);
    void closeLocked();
    // tovelink's lock for the calling thread's access (chipwait.h), taken
    // before the mutex; nothing when the units go over the host link.
    chipwait::LockHold carrierLock();
    // Connects (initialise, resume): `quietly` says nothing of a chip that
    // does not answer and leaves the session's end as it was.
    bool connect(const QString& transport, bool quietly);
    // Program-memory words read while connecting; none when the reply's
    // length was wrong.
    std::vector<quint32> readProgram(DorDebug& dsp, unsigned address, unsigned count);
    // Whether the chip that answers is the session's, by the words the
    // session knows (the first connect takes the program's first words).
    bool isSessionsChip(DorDebug& dsp);
    // Keeps the words the session knows up to date with a write to program
    // memory that succeeded (or not); the first that succeeds is kept too.
    void noteProgramWrite(unsigned address, const std::vector<quint32>& values, bool ok);

    QString transport_;
    std::unique_ptr<DorDebug> debug_;
    std::unique_ptr<DebugTransport> debugTransport_;
    // Read by the IDE's window while an access it gave up may still change it.
    std::atomic<bool> open_{false};
    // Whether the units go over tovelink (the SPI carrier), and what
    // carries them (chipwait.h).
    std::atomic<bool> overTovelink_{false};
    chipwait::Carrier carrier_;
    bool registersValid_ = false;
    std::vector<quint32> registers_;
    QMutex mutex_;
    IQueryPluginInterface* query_;
    DspVersionInfo versionInfo_;
    bool registersWritten_ = false;
    bool hasLoopRegisters_ = false;
    // Program-memory words the session knows, from its first connect on:
    // the program's first words, then the first words the session wrote.
    // A word the session cannot vouch for (a write that failed part way) is
    // empty.  Under the mutex.
    struct KnownWords {
        unsigned address;
        std::vector<std::optional<quint32>> values;
    };
    static constexpr unsigned kKnownWords = 8;
    std::vector<KnownWords> knownWords_;
    bool wroteProgram_ = false;
};
