// The breakpoint list of a debugged program and the planting of its
// breakpoints in the processor: the list the IDE edits (source lines, or
// addresses of the disassembly document "disassembler:", each enabled or
// disabled), the temporary breakpoint of run-to-line and step-over, and the
// algorithm that turns them into installed breakpoints (break instructions
// planted in program memory or hardware breakpoint slots) before the
// program runs or steps, and takes them out again once it stopped.  The
// processor-specific steps are left to a derived class.
//
// The object lives on the GUI thread: the IDE edits the list there, while
// run control installs and removes the breakpoints on its worker thread.
// The breakpoints' mutex is held for the whole of each installation and
// removal, around the back end's calls (which take the back end's own lock
// inside), and so may be held while the chip keeps the worker waiting: the
// GUI thread takes it only for a change, and gives the change up when the
// holder waits on the chip (chipwait.h).  The list itself has a mutex of its
// own, held only while it is read or written, so that listing the
// breakpoints never waits.  Messages and change notices reach the GUI only
// as posted events.
#pragma once

#include "dorvak/plugin/runner/runbreakpoints.h"
#include "morrow/interfaces.h"

#include <QDir>
#include <QEvent>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

// One breakpoint as installed in the processor.
struct InstalledBreakpoint {
    enum Kind { BreakInstruction = 0, Hardware = 1 };
    int kind = BreakInstruction;
    quint32 address = 0;
    // The program word the break instruction replaced; only meaningful when
    // `hasSavedWord` is set, that is once an installation read a word other
    // than the break instruction there.
    quint32 savedWord = 0;
    bool hasSavedWord = false;
    // Slot 0 is the back end's single breakpoint, 1 and up its numbered ones.
    int slot = 0;
};

class BreakpointsPrintEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1000);
    BreakpointsPrintEvent(const QString& text, bool serious) : QEvent(kType), text(text), serious(serious) {}
    QString text;
    bool serious;
};

class BreakpointsChangedEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1001);
    BreakpointsChangedEvent() : QEvent(kType) {}
};

class BreakpointsBase : public QObject, public RunBreakpoints {
    Q_OBJECT
public:
    // Breakpoint states, as the IDE's breakpoint records carry them.
    enum State { Removed = 0, Enabled = 1, Disabled = 2, Multiple = 3 };
    // The temporary breakpoint: none, to be installed, or none needed (an
    // enabled breakpoint already sits on its line).
    enum TemporaryState { NoTemporary = 0, TemporaryPending = 1, TemporaryNotNeeded = 2 };
    // The Dorvak break instruction.
    static constexpr quint32 kBreakWord = 0xE6F00000;
    // A breakpoint on a line without code moves at most this many lines on.
    static constexpr int kMoveLines = 24;
    // A temporary breakpoint looks at most this many lines on for code.
    static constexpr int kTemporaryLines = 4;

    explicit BreakpointsBase(QObject* parent = nullptr);
    ~BreakpointsBase() override;

    // The folder against which breakpoint file names are resolved.
    void setDirectory(const QDir& directory);
    QList<BreakpointEntry> breakpoints();
    // 0 done, 1 failed (the list changed, but the processor could not be
    // asked whether the lines carry code; or nothing changed, since run
    // control's worker is held up on the chip while it installs or removes
    // the breakpoints, which the "Debug" page says).
    int setBreakpoint(const QString& file, int line, int state);

    // RunBreakpoints, on run control's thread.  The look-ups take the list's
    // lock too: never call them from inside an installation or removal.
    bool installBreakpoints() override;
    bool removeBreakpoints() override;
    bool isBreakpointAt(unsigned address) override;
    bool setTemporaryBreakpoint(const QString& file, int line) override;
    void clearTemporaryBreakpoint() override;
    HardwareSlotLoan lendHardwareSlot(unsigned address) override;
    bool isHardwareBreakpointAt(unsigned address);

    bool event(QEvent* event) override;

signals:
    void breakpointsChanged();
    void print(const QString& string, bool serious);

protected:
    // The processor-specific steps, called with the list's mutex held.
    virtual bool stepOffBreakpoint(InstalledBreakpoint& record) = 0;
    virtual bool installBreakpoint(InstalledBreakpoint& record) = 0;
    virtual bool removeBreakpoint(const InstalledBreakpoint& record) = 0;
    virtual bool addressOfLine(const QString& file, int line, unsigned* address) = 0;
    virtual int breakpointKind(const InstalledBreakpoint& record) = 0;
    virtual int hardwareBreakpointCount() = 0;
    virtual bool readProgramCounter(unsigned* pc) = 0;
    virtual int lineOfAddress(unsigned address) = 0;
    virtual bool validateBreakpoints() = 0;
    // The processor's data breakpoint, set with every installation and
    // cleared with every removal.
    virtual bool installDataBreakpoint() = 0;
    virtual bool removeDataBreakpoint() = 0;

    // Messages go to the GUI thread as events, from whatever thread.
    void postPrint(const QString& text);
    void postChanged();
    // Changes every breakpoint at (file, line): state 1 or 2 sets it, any
    // other state removes it; a new breakpoint is added for 1 or 2 when
    // none matched.  Called with both mutexes held.
    void changeState(QString file, int line, int state);
    static bool isDisassembly(const QString& file);

    QMutex mutex_;
    // Held, besides mutex_, while list_ changes, and alone to copy it.
    QMutex listMutex_;
    bool installed_ = false;
    QDir directory_;
    QList<BreakpointEntry> list_;
    QList<QPair<QString, int>> temporary_;
    int temporaryState_ = TemporaryNotNeeded;
    QList<InstalledBreakpoint> installedList_;

private:
    bool plan();
    bool removeInstalled();
    void hardwareShortage(int count);
    bool sameLocation(const QPair<QString, int>& location, const QString& file, int line) const;
};
