// The DSP plug-in's execution environment: the feature object through which
// the IDE debugs a Dorvak project.  One object answers all of the IDE's
// debugger interfaces (run commands and program location, registers,
// memory, peripherals, breakpoints, extension commands, widgets, symbols,
// multi-processor support, peer queries, slave notification, disassembly).
// Starting to debug creates the debug back end, loads the symbols and the
// memory map and programs the DSP; run control (its own worker thread)
// reports the DSP's states, which become the IDE's status calls here.
// Everything runs on the GUI thread except run control's worker and the
// session gate's access thread: everyone reaches the back end through the
// gate (sessiongate.h), so that no call of the IDE waits on the chip, a far
// host or another program's lock longer than a second or so.  A refused
// access is told in one box from the first refusal until an access goes
// through again; a refused run command says why on the "Debug" page.
#pragma once

#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/python/symbolviewer.h"
#include "morrow/component.h"
#include "morrow/interfaces.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class DataBreakpointDialog;
class SessionGate;
class DorBreakpoints;
class DorMemory;
class DorRunner;
class DorStrBuilder;
class VariablesModel;
class VariablesWidget;
class WatchWidget;

class DorEnvironment : public QObject,
                       public IExtension,
                       public IExecutionEnvironment,
                       public IRegisters,
                       public IPeripherals,
                       public IBreakpoints,
                       public IExtensionCommands,
                       public IMemory,
                       public IWidgetList,
                       public ISymbolTable,
                       public ISymbolViewer,
                       public IQueryPluginInterfaceSetup,
                       public IPluginSlaveNotify,
                       public IMultiProcessorSupport,
                       public IDisassembly,
                       public IExpressionEvaluation,
                       public IDebugSessionEnd {
    Q_OBJECT
public:
    static const QString kFeatureKey;
    // Where things are: the debugger's property definitions and the VX3-MM
    // peripheral description (resources), the default memory maps
    // (<installation>/config/dorvak/<variant>.map).
    static constexpr const char* kPropertiesResource = ":/plugins/dorvak/dordebuggerproperties.xml";
    static constexpr const char* kPeripheralsResource = ":/plugins/dorvak/vx03mm/vx03mmperipherals.xml";
    // Debug states; debugging while the DSP's state is unknown (its
    // connection was lost) as well.
    enum DebugState { DebuggingRunning = 0, DebuggingStopped = 1, NotDebugging = 2, DebuggingUnknown = 3 };
    // Back ends: direct SPI, or DSP debug commands in VXCMD.
    enum BackEndKind { DirectSpi = 1, Vxcmd = 2 };
    // The images the memory is programmed from.
    enum ImageKind { NoImages = 0, PackedImages = 1, LinkerOutput = 2 };

    DorEnvironment();
    ~DorEnvironment() override;

    // ---- component interfaces ----------------------------------------------
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override { return count_.addRef(); }
    unsigned long release() override { return count_.release(this); }

    // IExtension
    int type() const override { return ExecutionEnvironmentExtension; }
    QString name() const override { return QStringLiteral("Dorvak Environment"); }

    // IExecutionEnvironment
    bool initialise(IProject* project, IExecutionEvents* events, const QString& option) override;
    bool start(bool attachOnly) override;
    bool canAttach() override { return attachAllowed_; }
    void run() override;
    void runTo(const QString& file, int line) override;
    void stepInto(const QString& file) override;
    void stepOver(const QString& file) override;
    void pause() override;
    void stop() override;
    void reset() override;
    void wakeup() override;
    bool currentProgramLocation(QString& file, int& line) override;
    // The expression's value text (after assigning what follows an "=").
    QString evaluate(const QString& expression) override;
    // The plug-in's Extension over this environment's symbols.
    _object* pythonObject() override { return pythonLink_.newExtension(); }
    int queryInteger(int) override { return 5; }
    QString propertiesXml() override;

    // IRegisters
    QList<RegisterDescription> registers() override { return registerList_; }
    int readRegister(const QString& name, quint32* value, int part) override;
    int writeRegister(const QString& name, quint32 value, int part) override;
    void setVerify(bool) override {}  // and IMemory's
    bool verify() override { return false; }  // and IMemory's
    void readRegisters(QMap<QString, quint32>& values) override;

    // IPeripherals
    QString description() override { return peripherals_; }

    // IBreakpoints: while debugging, a change needs a stopped DSP.
    QList<BreakpointEntry> breakpoints() override;
    int setBreakpoint(const QString& file, int line, int state) override;

    // IExtensionCommands
    QList<ExtensionCommand> commands() override;
    void executeCommand(const QString& name) override;

    // IMemory
    QList<MemoryRegion> memoryRegions() override { return regionList_; }
    int readMemory(int space, int mode, unsigned address, unsigned* value) override;
    int writeMemory(int space, int mode, unsigned address, unsigned value, int flag) override;
    void readMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer) override;
    void writeMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer, int flag) override;

    // IWidgetList
    QList<QWidget*> widgets(int area) override;
    void update(int flags) override;

    // ISymbolTable
    int symbolAddress(const QString& name, int& address) override;
    bool sourceLine(int address, int space, QString& file, int& line) override;
    bool sourceAddress(const QString& file, int line, int& address) override;
    int symbolAt(int address, int space, QString& name) override;

    // ISymbolViewer
    SymbolContext* rootScope() override { return symbols_.rootScope(); }
    LocationResolver* resolver() override { return &locationResolver_; }
    GlobalSymbols* globalSymbols() override { return &globalSymbolLists_; }
    QList<MemoryRegion> regions() override { return regionList_; }

    // IQueryPluginInterfaceSetup
    void setQueryPluginInterface(IQueryPluginInterface* query) override;
    void refresh() override;

    // IPluginSlaveNotify
    void slaveStart() override;
    void slaveStopped() override;
    bool hasSignature(int signature) override;
    void setActive(bool active) override;

    // IMultiProcessorSupport
    QStringList processorGroups() override;
    int eventSupport(const QString& group, int event) override;
    int eventFlags(const QString& group, int event) override { return eventSupport(group, event); }
    void groupRun() override {}
    void groupPause() override {}
    void groupRestart() override {}
    void groupWakeup() override {}
    void setBehaviour(bool) override {}

    // IDisassembly
    void range(unsigned* size, unsigned* paragraphSize) override;
    QString paragraphText(unsigned address) override;
    QStringList paragraphLines(unsigned) override { return {}; }

    // IExpressionEvaluation: the same with its status: 4 evaluated, 0 not
    // (the text says why), 1 without a back end, 3 without a place for the
    // text.
    int evaluate(const QString& expression, QString* result) override;

    // IDebugSessionEnd: the back end's cause, when a chip ended the session.
    QString sessionEndCause() override;
    QString accessRefusal() override;

    // For the IDE's and the tests' eyes.
    int debugState() const { return debugState_; }
    int backEndKind() const { return backEndKind_; }
    int imageKind() const { return imageKind_; }
    // The session's gate, and the back end behind it; null without a
    // session.
    DorDebugBase* debugger() const;
    DorDebugBase* backEnd() const;
    DorMemory* memory() const { return memory_; }
    DorBreakpoints* breakpointList() const { return breakpointList_; }
    DataBreakpointDialog* dataBreakpointDialog() const;

public slots:
    void print(const QString& text, bool serious);
    void print(const QString& text);
    void printError(const QString& text);
    void breakpointsChanged();
    void updateMorrowWidgets();
    void dorStateChanged(DorDebugBase::DorState state);
    // The DSP cannot be seen (run control lost it, or the session ended):
    // the IDE hears that its state is unknown.
    void connectionLost();
    // A run command returned before run control read the DSP: its state is
    // unknown until run control reports one.
    void stateNotYetKnown();
    // The IDE's accesses are refused from now on, with this cause (a far
    // host, the simulated chip or the chip silent, or the adapter in use):
    // the user hears it once, until an access goes through again.  With
    // `carriedOn` the access that met it goes on to its end once the DSP
    // answers, and the user hears that whether it is done is not known yet.
    void accessRefused(const QString& cause, bool carriedOn);
    // An access carried on once the DSP could not be reached ended: the
    // user hears whether it was done, and the views are read again.
    void lateCallEnded(bool done);

protected:
    // The debug back end of a kind for the transport text, or null (after
    // saying why).
    virtual DorDebugBase* createBackEnd(int kind, const QString& transport);
    // The chip the last direct-SPI back end found: 99, 100, 101, 199, 1
    // (another chip) or 0.
    int chipClass_ = 0;

private:
    void releaseHostInterfaces();
    // Whether the back end's DSP has the register (the pseudo registers, -1,
    // are views of one it has).
    bool dspHasRegister(int index) const;
    // Whether the IDE's reads and writes reach a session: false without a
    // back end and once its session ended on its own, when registers and
    // memory fail at once, naming why, without reaching the chip.  (A link
    // that only run control found down is the back end's to try again at
    // the access.)
    bool sessionGoesOn();
    // Once the session ended on its own, the IDE hears at once that the
    // DSP's state is unknown, if it has not yet.
    void stateUnknownOnceEnded();
    // The IDE's status of a word access that the memory map refused or the
    // back end failed: no memory there, a write to ROM, or a failure where
    // there is memory.
    int memoryStatus(int space, unsigned address, int wordStatus, bool writing) const;
    // The back end's session ended on its own: the DSP's state is unknown,
    // and the user hears why (the one lost-connection box of the session).
    void sessionLost(const QString& cause);
    // Tells the user the DSP cannot be reached: a box, unless one was shown
    // for the same loss already (then the Debug page), or with `news`.
    void tellUnreachable(const QString& text, bool news);
    // A call of the window went through again: the next loss gets its box.
    void dspReachedAgain();
    // Connects the back end with the transport it keeps, under the busy
    // cursor (connecting may take seconds).
    bool initialiseBackEnd();
    // Whether the back end can take the command: it is open or reopens with
    // its own transport (a reopening that was refused says so).
    bool connected(const char* command);
    // Whether the gate refused the IDE's last call (or carries it on): then
    // the command says why on the "Debug" page.
    bool refused(const char* command);
    // A start refused while something of the last session is still under
    // way says why on the "Debug" page.
    void refuseStart(QString cause);
    // The last call of the gate, a goodbye, was kept from the chip: the
    // "Debug" page says so.
    void tellSkippedGoodbye();
    // An access of the IDE's (a script's among them) begins: a refusal that
    // follows is its own (accessRefusal).
    void beginAccess();
    // Run control watches the DSP again where a refused command left it
    // stopped, unless the session is over or its chip was started again.
    void keepMonitoring();
    bool createDebugger();
    // Loads the symbols; false when the chosen file cannot be read.
    bool loadSymbols(const QString& defaultFile, const QString& filter);
    QString loadMemoryMap();
    void feedback(const QString& text);
    // The program status (ProgramStatus) from the DSP's state.
    int getStatus();
    QString absoluteClean(const QString& file) const;

    SharedComponentCount<DorEnvironment> count_;
    QList<RegisterDescription> registerList_;
    QList<MemoryRegion> regionList_;
    QString peripherals_;
    SessionGate* debug_ = nullptr;
    DorRunner* runner_ = nullptr;
    DorBreakpoints* breakpointList_ = nullptr;
    // Made on first use, parented to the IDE's main window, and kept, so
    // that its history and choice stay from one use to the next.
    QPointer<DataBreakpointDialog> dataBreakpointDialog_;
    DorMemory* memory_ = nullptr;
    Symbols symbols_;
    DorLocationResolver locationResolver_;
    DorStrBuilder* reader_ = nullptr;
    // Run control's worker reads it: one held up on its chip when the
    // environment goes keeps it (see the destructor).
    SourceSymbols* sourceSymbols_ = new SourceSymbols;
    GlobalSymbols globalSymbolLists_;
    // Scripts' objects over the symbols: told of each load, cut when the
    // environment goes.
    SymbolViewerLink pythonLink_{this};
    QMap<QString, int> registerIds_;
    QPointer<VariablesWidget> variablesView_;
    QPointer<WatchWidget> watchView_;
    VariablesModel* variablesModel_ = nullptr;
    IProject* project_ = nullptr;
    IExecutionEvents* events_ = nullptr;
    QDir projectDir_{QString()};
    int debugState_ = NotDebugging;
    // Whether the IDE was last told the DSP's state is unknown.
    bool unknownTold_ = false;
    // Whether the user was shown that the DSP cannot be reached, and nothing
    // reached it since.
    bool unreachableTold_ = false;
    // The gate's refusals before the IDE's latest access began.
    quint64 refusalsBefore_ = 0;
    // The user stopped the session: what its run control or back end still
    // reports of it is not shown.
    bool sessionStopped_ = false;
    // The start succeeded: until then there is no session that a refused
    // access could leave waiting, and the start says itself why it failed.
    bool started_ = false;
    int backEndKind_ = DirectSpi;
    int imageKind_ = NoImages;
    bool attachAllowed_ = false;
    IQueryPluginInterface* query_ = nullptr;
    bool providerActive_ = false;
};
