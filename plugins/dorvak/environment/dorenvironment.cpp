#include "dorvak/plugin/environment/dorenvironment.h"

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/backend/sessiongate.h"
#include "dorvak/plugin/breakpoints/databreakpointdialog.h"
#include "dorvak/plugin/breakpoints/dorbreakpoints.h"
#include "dorvak/plugin/common/cursorsetter.h"
#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/disasm/disassembler.h"
#include "dorvak/plugin/memory/dormemory.h"
#include "dorvak/plugin/runner/dorrunner.h"
#include "dorvak/plugin/symbols/dorstrbuilder.h"
#include "dorvak/plugin/common/pluginglobals.h"
#include "dorvak/plugin/common/projecthelper.h"
#include "dorvak/plugin/spi/spiconnection.h"
#include "dorvak/plugin/spi/spidebug.h"
#include "dorvak/plugin/transport/transportwizard.h"
#include "dorvak/plugin/views/variablesmodel.h"
#include "dorvak/plugin/views/variableswidgets.h"
#include "dorvak/plugin/vxcmd/vxcmddebug.h"
#include "morrow/core/canonicalfile.h"
#include "morrow/shell/ccsettings.h"
#include "prompter/prompter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <thread>

#include <functional>
#include <memory>

namespace {

// The registers the IDE lists, in order: name, back-end index (-1 for the
// two views of the flags register), width, display format (none for a
// register shown by its flag bits), group and flag names.
struct RegisterRow {
    const char* name;
    int index;
    int bits;
    int format;
    const char* group;
    const char* flags;
};

const char* const kGeneral = QT_TRANSLATE_NOOP("DorEnvironment", "General Registers");
const char* const kSpecial = QT_TRANSLATE_NOOP("DorEnvironment", "Special Registers");
const char* const kIndex = QT_TRANSLATE_NOOP("DorEnvironment", "Index Registers");
const char* const kModify = QT_TRANSLATE_NOOP("DorEnvironment", "Modify Registers");
const char* const kLength = QT_TRANSLATE_NOOP("DorEnvironment", "Length Registers");
const char* const kCounters = QT_TRANSLATE_NOOP("DorEnvironment", "Performance Counters");

constexpr int kSigned = 1, kUnsigned = 2, kHex = 4;
// Formats offered beside the display format.
constexpr int kAllFormats = 31;
constexpr int kFlagsRegister = 17;
// A version-99 DSP (the one whose program breakpoints are restricted) has
// 37 registers, the others 39.
constexpr unsigned kVx3Registers = 37, kRegisters = 39;

const QList<RegisterRow>& registerRows() {
    static const QList<RegisterRow> rows = [] {
        QList<RegisterRow> list = {
            {"PC", 0, 24, kHex, "", ""},
            {"rFlags", -1, 8, 0, "", "UM,BR,SV,UD,V,C,Z,N"},
            {"rLink", 16, 24, kHex, kSpecial, ""},
            {"rIntLink", 18, 24, kHex, kSpecial, ""},
            {"rFlags(Int)", -1, 8, 0, kSpecial, "IUM,IBR,ISV,IUD,IV,IC,IZ,IN"},
            {"rMAC0", 3, 24, kHex, kSpecial, ""},
            {"rMAC1", 2, 24, kHex, kSpecial, ""},
            {"rMAC2", 1, 8, kHex, kSpecial, ""},
            {"rMAC24", 4, 24, kHex, kGeneral, ""},
        };
        static const char* const r[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"};
        for (int i = 0; i < 11; ++i)
            list.append({r[i], 5 + i, 24, kSigned, kGeneral, ""});
        static const char* const indexNames[] = {"I0", "I1", "I2", "I3", "I4", "I5", "I6", "I7"};
        for (int i = 0; i < 8; ++i)
            list.append({indexNames[i], 19 + i, 24, kHex, kIndex, ""});
        static const char* const modify[] = {"M0", "M1", "M2", "M3"};
        for (int i = 0; i < 4; ++i)
            list.append({modify[i], 27 + i, 24, kSigned, kModify, ""});
        static const char* const length[] = {"L0", "L1", "L4", "L5"};
        for (int i = 0; i < 4; ++i)
            list.append({length[i], 31 + i, 24, kSigned, kLength, ""});
        list.append({"Instructions", 36, 32, kUnsigned, kCounters, ""});
        list.append({"ClockCycles", 35, 32, kUnsigned, kCounters, ""});
        list.append({"StallCycles", 37, 32, kUnsigned, kCounters, ""});
        return list;
    }();
    return rows;
}

// The DSP variants a symbol file names, by number: the default map's name.
const char* const kVariantMaps[] = {"unknown", "vx3mm", "vx5mm", "vx5rom", "vx5amap"};

// The 24-bit view of the accumulator from its parts: rMAC1 rounded by
// rMAC0's top bit (a tie to the even value), saturated unless the guard
// byte is rMAC1's sign.
quint32 accumulatorView(quint32 m0, quint32 m1, quint32 m2) {
    quint32 d = m1 == 0x7FFFFF ? 0x7FFFFF : (m0 & 0x800000) ? m1 + 1 : m1;
    if (m0 == 0x800000)
        d &= ~1u;
    const bool negative = (m1 & 0x800000) != 0;
    if (!((m2 == 0 && !negative) || (m2 == 0xFF && negative)))
        d = (m2 & 0x80) ? 0x800000 : 0x7FFFFF;
    return d & 0xFFFFFF;
}

QString readResource(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The disassembler's names of code addresses, kept alive until its call ends.
struct SymbolNames {
    DorEnvironment* environment;
    QByteArray name;
};

const char* nameCodeAddress(int kind, unsigned address, void* context) {
    auto* names = static_cast<SymbolNames*>(context);
    if (kind != dorvak::CodeAddress)
        return nullptr;
    QString name;
    if (!names->environment->symbolAt(int(address), 0, name))
        return nullptr;
    names->name = name.toLatin1();
    return names->name.constData();
}

}  // namespace

const QString DorEnvironment::kFeatureKey = QStringLiteral("{2ca81310-0ecd-11d8-be02-0050dadfe87d}");

DorEnvironment::DorEnvironment() {
    for (const RegisterRow& row : registerRows()) {
        RegisterDescription description;
        description.name = QLatin1String(row.name);
        description.width = row.bits;
        description.flagNames = QLatin1String(row.flags);
        if (description.flagNames.isEmpty()) {
            description.defaultFormat = row.format;
            description.formats = kAllFormats;
        }
        if (*row.group)
            description.group = tr(row.group);
        registerList_.append(description);
        registerIds_.insert(description.name, row.index);
    }
    regionList_ = {
        {QStringLiteral("DM"), DorMemory::DataMemory, 24, 1, 0, 0xFFFF, 0, AccessWord24},
        {QStringLiteral("DM1"), DorMemory::DataBank1, 24, 1, 0, 0x7FFF, 0, AccessWord24},
        {QStringLiteral("DM2"), DorMemory::DataBank2, 24, 1, 0x8000, 0xFFFF, 0, AccessWord24},
        {QStringLiteral("PM"), DorMemory::ProgramMemory, 32, 1, 0, 0xFFFF, 0, AccessWord32},
    };

    reader_ = new DorStrBuilder(&globalSymbolLists_, sourceSymbols_);
    memory_ = new DorMemory;
    breakpointList_ = new DorBreakpoints(memory_);
    breakpointList_->setSourceSymbols(sourceSymbols_);
    runner_ = new DorRunner(breakpointList_, sourceSymbols_, memory_);

    connect(runner_, &RunnerBase::print, this, qOverload<const QString&, bool>(&DorEnvironment::print));
    connect(memory_, &DorMemory::print, this, qOverload<const QString&, bool>(&DorEnvironment::print));
    connect(breakpointList_, &BreakpointsBase::print, this, qOverload<const QString&, bool>(&DorEnvironment::print));
    connect(breakpointList_, &BreakpointsBase::breakpointsChanged, this, &DorEnvironment::breakpointsChanged);
    connect(runner_, &DorRunner::dorStateChanged, this, &DorEnvironment::dorStateChanged);
    connect(runner_, &DorRunner::connectionLost, this, &DorEnvironment::connectionLost);
    connect(runner_, &RunnerBase::stateNotYetKnown, this, &DorEnvironment::stateNotYetKnown);
    connect(reader_, &DorStrBuilder::feedback, this, &DorEnvironment::printError);
    connect(&globalSymbolLists_, &GlobalSymbols::feedback, this, &DorEnvironment::printError);

    variablesModel_ = new VariablesModel;
    connect(variablesModel_, &VariablesModel::variableChanged, this, &DorEnvironment::updateMorrowWidgets);
    connect(variablesModel_, &VariablesModel::writeFailed, this, &DorEnvironment::printError);
    // The views are widgets: a host without a widget application (the
    // command-line builder) gets none.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        variablesView_ = new VariablesWidget(nullptr, "variables");
        variablesView_->setWindowTitle(tr("Variables"));
        variablesView_->setSourceModel(variablesModel_);
        watchView_ = new WatchWidget(nullptr, "watch");
        watchView_->setWindowTitle(tr("Watch"));
        watchView_->setSourceModel(variablesModel_);
    }
}

namespace {

// What run control's worker uses, left behind by an environment that went
// while the worker was still held up on its chip: deleted on the GUI thread
// once the worker ended (or never, when the IDE ends first).
class LeftBehind : public QObject {
public:
    LeftBehind(DorRunner* runner, std::function<void()> remove) : remove_(std::move(remove)) {
        connect(runner, &QThread::finished, this, &LeftBehind::removeAll, Qt::QueuedConnection);
        if (runner->isFinished())
            QMetaObject::invokeMethod(this, &LeftBehind::removeAll, Qt::QueuedConnection);
    }

private:
    void removeAll() {
        if (!remove_)
            return;
        std::function<void()> remove = std::move(remove_);
        remove_ = nullptr;
        remove();
        deleteLater();
    }
    std::function<void()> remove_;
};

}  // namespace

DorEnvironment::~DorEnvironment() {
    // Run control's worker goes before anything it uses; a worker held up on
    // its chip is not waited for, and what it uses goes once it ended.
    const bool workerEnded = runner_->stopThread(false);
    releaseHostInterfaces();
    delete reader_;
    if (query_)
        query_->release();
    symbols_.setBuilder(nullptr, false);
    symbols_.setResolver(nullptr, false);
    symbols_.setSourceSymbols(nullptr, false);
    globalSymbolLists_.setSourceSymbols(nullptr);
    DorRunner* runner = runner_;
    DorBreakpoints* breakpoints = breakpointList_;
    SessionGate* gate = debug_;
    DorMemory* memory = memory_;
    SourceSymbols* sourceSymbols = sourceSymbols_;
    auto remove = [runner, breakpoints, gate, memory, sourceSymbols] {
        delete breakpoints;
        delete gate;
        delete runner;
        delete memory;
        delete sourceSymbols;
    };
    if (workerEnded)
        remove();
    else
        new LeftBehind(runner, remove);
    // A dialog without the main window to own it is ours.
    if (dataBreakpointDialog_ && !dataBreakpointDialog_->parent())
        delete dataBreakpointDialog_;
    // Views the IDE never took are ours.
    for (QWidget* view : {static_cast<QWidget*>(variablesView_), static_cast<QWidget*>(watchView_)})
        if (view && !view->parent())
            delete view;
    variablesModel_->deleteLater();
}

QRESULT DorEnvironment::queryInterface(const QUuid& id, QUnknownInterface** out) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || id == IID_IExtension)
        *out = static_cast<IExtension*>(this);
    else if (id == IID_IExecutionEnvironment)
        *out = static_cast<IExecutionEnvironment*>(this);
    else if (id == IID_IRegisters)
        *out = static_cast<IRegisters*>(this);
    else if (id == IID_IPeripherals)
        *out = static_cast<IPeripherals*>(this);
    else if (id == IID_IBreakpoints)
        *out = static_cast<IBreakpoints*>(this);
    else if (id == IID_IExtensionCommands)
        *out = static_cast<IExtensionCommands*>(this);
    else if (id == IID_IMemory)
        *out = static_cast<IMemory*>(this);
    else if (id == IID_IWidgetList)
        *out = static_cast<IWidgetList*>(this);
    else if (id == IID_ISymbolTable)
        *out = static_cast<ISymbolTable*>(this);
    else if (id == IID_IMultiProcessorSupport)
        *out = static_cast<IMultiProcessorSupport*>(this);
    else if (id == IID_IQueryPluginInterfaceSetup)
        *out = static_cast<IQueryPluginInterfaceSetup*>(this);
    else if (id == IID_IPluginSlaveNotify)
        *out = static_cast<IPluginSlaveNotify*>(this);
    else if (id == IID_IDisassembly)
        *out = static_cast<IDisassembly*>(this);
    else if (id == IID_IExpressionEvaluation)
        *out = static_cast<IExpressionEvaluation*>(this);
    else if (id == IID_IDebugSessionEnd)
        *out = static_cast<IDebugSessionEnd*>(this);
    else
        return QE_NOINTERFACE;
    addRef();
    return QS_OK;
}

// ---- messages and states -------------------------------------------------------------

void DorEnvironment::print(const QString& text, bool serious) {
    if (events_)
        events_->feedback(text, serious ? QStringLiteral("") : QString(), serious);
}

void DorEnvironment::print(const QString& text) { print(text, false); }

void DorEnvironment::printError(const QString& text) {
    if (events_)
        events_->feedback(text, QStringLiteral(""), true);
}

void DorEnvironment::feedback(const QString& text) {
    if (events_)
        events_->feedback(text, QString(), false);
}

void DorEnvironment::breakpointsChanged() {
    if (events_)
        events_->breakpointsChanged();
}

void DorEnvironment::updateMorrowWidgets() {
    if (events_)
        events_->updateDebugFeedback(3);
}

void DorEnvironment::dorStateChanged(DorDebugBase::DorState state) {
    // A state read before the session ended (posted by run control before
    // the IDE's access ended it) no longer holds: the DSP's state stays
    // unknown.  Nor does one of a session the user stopped.
    if (!events_ || sessionStopped_ || (debug_ && debug_->hasEnded()))
        return;
    using P = IExecutionEnvironment::ProgramStatus;
    using Q = IExecutionEnvironment::ProcessorStatus;
    struct Report {
        P program;
        Q processor;
        const char* text;
        int debugState;
    };
    Report report;
    switch (state) {
    case DorDebugBase::StoppedAtBreakpoint:
        report = {ProgramStopped, ProcessorAwake, "Stopped", DebuggingStopped};
        break;
    case DorDebugBase::RunningAsleep: report = {ProgramRunning, ProcessorSleeping, "Sleeping", DebuggingRunning}; break;
    case DorDebugBase::StoppedAsleep: report = {ProgramStopped, ProcessorSleeping, "Sleeping", DebuggingStopped}; break;
    case DorDebugBase::Running: report = {ProgramRunning, ProcessorAwake, "Awake", DebuggingRunning}; break;
    case DorDebugBase::Stopped: report = {ProgramStopped, ProcessorAwake, "Stopped", DebuggingStopped}; break;
    case DorDebugBase::BreakpointRunning:
    case DorDebugBase::StoppedAtDataBreakpoint:
    case DorDebugBase::OtherState: return;
    default: qWarning() << "undefined state"; return;
    }
    unknownTold_ = false;
    unreachableTold_ = false;
    events_->programStatusChanged(report.program);
    events_->processorStatusChanged(report.processor);
    events_->statusInfo(QLatin1String(report.text), 0);
    if (state == DorDebugBase::StoppedAtBreakpoint)
        events_->breakpointHit();
    debugState_ = report.debugState;
}

void DorEnvironment::sessionLost(const QString& cause) {
    connectionLost();
    // A chip started again is news of its own, whatever was told before.
    tellUnreachable(QStringLiteral("Connection with the Dorvak module has been lost. Please restart the "
                                   "debugger.\n\nDescription of error:\n%1")
                        .arg(cause),
                    cause == DorDebugBase::chipStartedAgain());
}

void DorEnvironment::accessRefused(const QString& cause, bool carriedOn) {
    // A start that was refused has said why on the Debug page, and the IDE
    // says it could not start: there is no session to go on.
    if (!started_)
        return;
    if (carriedOn)
        tellUnreachable(tr("The DSP cannot be reached now: %1.\n\nWhat was asked is under way: whether it is done "
                           "is not known until the DSP answers. It is finished then, and the views are read again. "
                           "The session goes on where it was once the DSP can be reached again.")
                            .arg(cause),
                        false);
    else
        tellUnreachable(tr("The DSP cannot be reached now: %1.\n\nWhat was asked was not done. The session goes on "
                           "where it was once the DSP can be reached again.")
                            .arg(cause),
                        false);
}

void DorEnvironment::lateCallEnded(bool done) {
    // Of a session the user stopped, or one not yet started, nothing is
    // shown.
    if (sessionStopped_ || debugState_ == NotDebugging)
        return;
    if (done) {
        print(tr("What was asked while the DSP could not be reached is done.\n"));
        dspReachedAgain();
    } else {
        // It failed on its way: the link may have been lost after the chip
        // did it, or after the first of its calls only.
        print(tr("What was asked while the DSP could not be reached failed before the DSP said it was done: "
                 "whether it is done, in whole or in part, is not known.\n"),
              true);
    }
    // The views show what the DSP holds now.
    updateMorrowWidgets();
}

void DorEnvironment::tellUnreachable(const QString& text, bool news) {
    // One box per loss: once the user was told that the DSP cannot be
    // reached, what follows of the same loss (a Restart refused while the
    // chip stays silent, the session ended by the silence that refused the
    // window's access) goes to the Debug page, until the DSP is reached
    // again.
    if (unreachableTold_ && !news) {
        print(text + QLatin1Char('\n'), true);
        return;
    }
    unreachableTold_ = true;
    prompter::warning(PluginGlobals().mainWindow(), QStringLiteral("Dorvak Error"), text);
}

void DorEnvironment::dspReachedAgain() {
    // A call that went through on a session that ended reached no chip.
    if (debug_ && !debug_->hasEnded())
        unreachableTold_ = false;
}

void DorEnvironment::connectionLost() {
    // The last state reported ("Stopped", say) would claim more than is
    // known: nothing runs nor stops that the debugger can see, also for the
    // commands that look (a data breakpoint, a breakpoint change).
    // Whichever path met the loss (run control's poll or step, the IDE's
    // access, a reconnect) comes here; after the user stopped the session,
    // nothing does.
    if (sessionStopped_)
        return;
    if (debugState_ != NotDebugging)
        debugState_ = DebuggingUnknown;
    unknownTold_ = true;
    if (!events_)
        return;
    events_->programStatusChanged(ProgramUnknown);
    events_->statusInfo(tr("Connection lost"), 0);
}

void DorEnvironment::stateNotYetKnown() {
    // A run command whose worker has not yet read the DSP: "Stopped" from
    // before the command would let a script go on as if at its breakpoint.
    // The worker's first word replaces this.
    if (debugState_ == NotDebugging || !events_)
        return;
    debugState_ = DebuggingUnknown;
    events_->programStatusChanged(ProgramUnknown);
}

// ---- initialising and starting -------------------------------------------------------------

void DorEnvironment::releaseHostInterfaces() {
    if (events_)
        events_->release();
    if (project_)
        project_->release();
    events_ = nullptr;
    project_ = nullptr;
}

bool DorEnvironment::initialise(IProject* project, IExecutionEvents* events, const QString& option) {
    releaseHostInterfaces();
    if (!project)
        return false;
    project_ = project;
    project_->addRef();
    events_ = events;
    if (events_)
        events_->addRef();
    PluginGlobals::takeHostWindow(events_);
    project_->setActive(!providerActive_);

    if (option.contains(QLatin1String("VX03MM"), Qt::CaseInsensitive))
        peripherals_ = readResource(kPeripheralsResource);
    const bool spi = option.contains(QLatin1String("SPI"), Qt::CaseInsensitive);
    backEndKind_ = spi ? DirectSpi : Vxcmd;
    attachAllowed_ = spi;
    const bool packed = option.contains(QLatin1String("Matlab"), Qt::CaseInsensitive);
    imageKind_ = packed ? PackedImages : LinkerOutput;
    reader_->setLookupRules(packed ? DorStrBuilder::PackedRules : DorStrBuilder::LinkerRules);
    memory_->setImageMode(packed ? DorMemory::PackedImages : DorMemory::LinkerOutput);
    return true;
}

namespace {

// The chip class of the chip the connection reaches: 99, 100, 101, 199, 1
// (another chip) or 0 (the version could not be read).
int detectChip(SpiConnection& connection) {
    unsigned version = 0;
    if (!connection.readWord(0xFF9A, &version, false))
        return 0;
    if ((version >> 8) == 0 && !connection.readWord(0xFF81, &version, false))
        return 0;
    switch ((version >> 8) & 0x1F) {
    case 5: return 99;
    case 16: return 100;
    case 18: return 101;
    case 24: return 199;
    }
    return 1;
}

// The chip a direct-SPI session is about to debug, found by a connection
// of its own on a thread of its own.
struct ChipProbe {
    static std::shared_ptr<ChipProbe> start(const QString& options) {
        auto probe = std::make_shared<ChipProbe>();
        std::thread([probe, options] {
            {
                const chipwait::Access::Scope scope(probe->access);
                SpiConnection connection;
                probe->opened = connection.open(nullptr, options);
                if (probe->opened) {
                    probe->chipClass = detectChip(connection);
                    probe->chipRead = probe->chipClass == 1 && connection.readWord(0xFE32, nullptr, false);
                }
            }
            probe->done = true;
            probe->underWay.ended();
        }).detach();
        return probe;
    }

    // Waits for the probe as for an access of the window: false when it
    // would wait longer (refusal() says why), leaving the probe to end on
    // its own (tovelink is partly its till then).
    bool waitUnlessStuck() {
        const chipwait::Verdict verdict = chipwait::waitFor(
            [this] {
                if (!done)
                    QThread::msleep(10);
                return bool(done);
            },
            {&access});
        if (!verdict.stuck)
            return true;
        access.giveUp(verdict.cause);
        underWay.leave();
        return false;
    }
    QString refusal() const { return access.refusal(); }

    chipwait::Access access{chipwait::Access::Waits::Bounded, {}, true};
    std::atomic<bool> done{false};
    chipwait::UnderWay underWay;
    // What the thread found, read once it is done.
    bool opened = false;
    int chipClass = 0;
    bool chipRead = false;
};

}  // namespace

DorDebugBase* DorEnvironment::createBackEnd(int kind, const QString& transport) {
    if (kind == Vxcmd)
        return new DorVxcmdDebug(transport, query_);
    QString problem;
    const QString options = directSpiOptions(transport, &problem);
    if (!problem.isEmpty()) {
        printError(problem + QLatin1Char('\n'));
        return nullptr;
    }
    // A connection of its own finds the chip; it closes tovelink before the
    // back end opens its own.  It works on a thread of its own, for an
    // access of the IDE's: the window waits for it no longer than for any
    // access, and a probe still held up on a silent chip or far host is left
    // to end there (the next start waits for it).
    const std::shared_ptr<ChipProbe> probe = ChipProbe::start(options);
    if (!probe->waitUnlessStuck()) {
        printError(probe->refusal() + QLatin1Char('\n'));
        return nullptr;
    }
    if (!probe->opened) {
        printError(tr("Couldn't create a SPI connection"));
        return nullptr;
    }
    chipClass_ = probe->chipClass;
    if (!probe->refusal().isEmpty()) {
        printError(probe->refusal() + QLatin1Char('\n'));
        return nullptr;
    }
    switch (chipClass_) {
    case 0: printError(tr("Transport failure - Couldn't read chip version register")); return nullptr;
    case 99: return new DorSpiDebugVx3(events_, vx3RegisterMap());
    case 100:
    case 101: return new DorSpiDebugVx5(events_, vx5RegisterMap());
    case 199: return new DorSpiDebugVx7(events_, vx7RegisterMap());
    }
    if (!probe->chipRead) {
        printError(tr("Couldn't read chip register 0xFE32"));
        return nullptr;
    }
    return new DorSpiDebugVx5(events_, vx5OtherChipsRegisterMap());
}

void DorEnvironment::refuseStart(QString cause) {
    // Between two calls of a leftover nothing waits at this moment: its
    // carrier says what it waits on.
    if (cause.isEmpty())
        cause = chipwait::silenceOf(chipwait::carrierOf(debugTransportSetting(query_, project_)));
    printError(tr("Debugging cannot start until the last session stops waiting: %1\n").arg(cause));
}

void DorEnvironment::tellSkippedGoodbye() {
    if (debug_ && debug_->lastOutcome() == SessionGate::Outcome::NotDone)
        printError(tr("The chip was not told that the debugging session ended: %1.\n").arg(debug_->refusal()));
}

bool DorEnvironment::createDebugger() {
    // Nothing may hold on to the back end that goes: run control's worker,
    // held up on its chip, keeps it.
    if (!runner_->stopThread(false)) {
        refuseStart(runner_->stopCause());
        return false;
    }
    runner_->setDebugger(nullptr);
    memory_->setDebugger(nullptr);
    breakpointList_->setDebugger(nullptr);
    locationResolver_.setDebug(nullptr);
    if (debug_) {
        // The last session's goodbye (over direct SPI the SPI released and
        // tovelink closed) is said now, as any call of the window; one that
        // goes on once its chip answers is under way till then, and one
        // behind a call still under way follows that call.
        if (debug_->isIdle()) {
            debug_->letGoOfChip();
            tellSkippedGoodbye();
        }
        delete debug_;
        debug_ = nullptr;
    }
    // A new session does not start while anything of the last one is still
    // under way on tovelink (a call or a goodbye held up, run control's
    // worker, the chip probe): it would share tovelink with an access that
    // may close it.
    const chipwait::Verdict leftovers = chipwait::waitFor([] {
        if (chipwait::UnderWay::count() > 0)
            QThread::msleep(10);
        return chipwait::UnderWay::count() == 0;
    });
    if (leftovers.stuck) {
        refuseStart(leftovers.cause);
        return false;
    }

    const QString transport = debugTransportSetting(query_, project_);
    DorDebugBase* backEnd = createBackEnd(backEndKind_, transport);
    if (!backEnd)
        return false;
    debug_ = new SessionGate(backEnd);
    unreachableTold_ = false;
    unknownTold_ = false;
    sessionStopped_ = false;
    started_ = false;
    connect(debug_, &DorDebugBase::print, this, qOverload<const QString&>(&DorEnvironment::print));
    connect(debug_, &DorDebugBase::sessionEnded, this, &DorEnvironment::sessionLost);
    connect(debug_, &SessionGate::accessRefused, this, &DorEnvironment::accessRefused);
    connect(debug_, &SessionGate::lateCallEnded, this, &DorEnvironment::lateCallEnded);
    connect(debug_, &SessionGate::accessGoesThrough, this, &DorEnvironment::dspReachedAgain);
    connect(debug_, &DorDebugBase::sessionEndedHere, this, &DorEnvironment::connectionLost);
    const bool ok = debug_->open(transport.toLatin1().constData()) && initialiseBackEnd();
    // An open or a connect that would have kept the window waiting says why.
    if (!ok && !debug_->refusal().isEmpty())
        printError(debug_->refusal() + QLatin1Char('\n'));
    runner_->setDebugger(debug_);
    memory_->setDebugger(debug_);
    breakpointList_->setDebugger(debug_);
    locationResolver_.setDebug(debug_);
    return ok;
}

bool DorEnvironment::loadSymbols(const QString& defaultFile, const QString& filter) {
    QString chosen = QDir::cleanPath(projectDir_.filePath(defaultFile));
    QString shown = defaultFile;
    if (!QFileInfo::exists(projectDir_.filePath(chosen))) {
        std::unique_ptr<CCSettings> settings(openPluginSettings());
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString folder =
            settings->value(QStringLiteral("Paths/SymFiles"), QDir(documents).absolutePath()).toString();
        chosen = prompter::chooseFile(PluginGlobals().mainWindow(), tr("Choose Symbol File"), folder, filter);
        if (chosen.isEmpty())
            return true;  // no symbols, and debugging goes on
        settings->setValue(QStringLiteral("Paths/SymFiles"), QFileInfo(chosen).path());
        shown = chosen;
    }
    print(tr("Loading symbols from '%1'...\n").arg(shown));
    reader_->reset();
    pythonLink_.symbolsChanged();
    int programSpace = -1, dataSpace = -1;
    for (const MemoryRegion& region : regionList_) {
        locationResolver_.setRegionName(region.space, region.name);
        if (region.name == QLatin1String("PM"))
            programSpace = region.space;
        else if (region.name == QLatin1String("DM"))
            dataSpace = region.space;
    }
    reader_->setSpaces(programSpace, dataSpace);
    locationResolver_.setSpaces(programSpace, dataSpace);
    symbols_.setBuilder(reader_, false);
    symbols_.setResolver(&locationResolver_, false);
    symbols_.setSourceSymbols(sourceSymbols_, false);
    globalSymbolLists_.setSourceSymbols(sourceSymbols_);
    locationResolver_.setContext(reader_->rootScope());
    sourceSymbols_->setFolders({projectDir_.path()});
    const bool ok = reader_->loadFile(projectDir_.filePath(chosen));
    variablesModel_->setSymbols(&symbols_, &locationResolver_);
    return ok;
}

QString DorEnvironment::loadMemoryMap() {
    const QList<IProjectFile*> files = ProjectHelper(project_).files(QStringLiteral("map"));
    QString path;
    if (files.size() > 1) {
        printError(tr("%1: Multiple map files in project\n").arg(project_->baseName()));
    } else if (files.isEmpty()) {
        feedback(tr("Using default memory map file\n"));
        memory_->clear();
        const quint32 variant = reader_->dspVersion();
        const QString folder = QStringLiteral("%1/../config/dorvak").arg(QCoreApplication::applicationDirPath());
        path = folder + QLatin1Char('/') + QLatin1String(kVariantMaps[variant < 5 ? variant : 0]) +
               QStringLiteral(".map");
    } else {
        path = QDir(project_->basePath()).absoluteFilePath(QDir::cleanPath(files.first()->path()));
        feedback(tr("Loading memory map from '%1'...\n").arg(path));
        memory_->clear();
    }
    for (IProjectFile* file : files)
        file->release();
    if (path.isEmpty() || !memory_->readMemoryMap(path))
        return QString();
    return path;
}

bool DorEnvironment::start(bool attachOnly) {
    if (!project_)
        return false;
    // Every wait of the start on a silent chip or far host or another
    // program's lock shares one patience: about a second in all, however
    // many of its calls a chip that falls silent now and then holds up.
    chipwait::Patience patience;
    const chipwait::Patience::Scope waits(patience);
    const bool created = createDebugger();
    bool ok = created;
    if (ok) {
        projectDir_ = QDir(project_->basePath());
        breakpointList_->setDirectory(projectDir_);
    }

    ProjectHelper helper(project_);
    const QDir outputFolder = ok ? helper.outputDir(true) : QDir(QString());
    const QString output = helper.property(QStringLiteral("output"));
    const QString outputName = output.isEmpty() ? project_->baseName() : QFileInfo(output).baseName();

    if (ok) {
        const bool packed = imageKind_ == PackedImages;
        const QString extension = packed ? QStringLiteral("dsm") : QStringLiteral("dlo");
        const QString filter = packed ? tr("Symbol Files (*.dsm);;All Files (*.*)")
                                      : tr("Symbol Files (*.dlo);;All Files (*.*)");
        ok = loadSymbols(QDir::cleanPath(outputFolder.filePath(outputName + QLatin1Char('.') + extension)), filter);
    }
    QString mapFile;
    if (ok) {
        mapFile = loadMemoryMap();
        ok = !mapFile.isNull();
    }
    // A back end that createDebugger could not open has said why: opening
    // it again here would only say it twice.
    if (!debug_ || (!debug_->isOpen() && (!created || !initialiseBackEnd())))
        return false;
    runner_->setTransportProvider(backEndKind_ == DirectSpi && providerActive_, query_);
    if (ok && !attachOnly && !providerActive_) {
        // The images lie beside the symbol file in the output folder, not in
        // the project's folder itself.
        const QString images = QDir::cleanPath(outputFolder.filePath(outputName));
        ok = debug_->reset() && memory_->programAndVerify(projectDir_, mapFile, images, true, true);
        // A call that would have kept the window waiting says why.
        if (!ok && !debug_->refusal().isEmpty())
            printError(debug_->refusal() + QLatin1Char('\n'));
        if (ok)
            debug_->reset();
    }
    if (!providerActive_) {
        if (!ok)
            return false;
        runner_->monitor();
    }
    if (ok)
        feedback(tr("Done!\n"));
    started_ = ok;
    return ok;
}

// ---- run commands --------------------------------------------------------------------

bool DorEnvironment::initialiseBackEnd() {
    CursorSetter busy(Qt::WaitCursor);
    return debug_->initialise(QString());
}

bool DorEnvironment::connected(const char* command) {
    if (!debug_)
        return false;
    if (debug_->isOpen())
        return true;
    // Run control may be trying to reach the chip in the background: one
    // connect at a time, and the command that follows starts run control
    // anew.  A connect that fails leaves it trying again.
    if (!runner_->stopFor(command))
        return false;
    if (initialiseBackEnd())
        return true;
    // A connect that failed (the back end said why) leaves the command as
    // undone as a refused one.
    if (!refused(command)) {
        runner_->commandRefused(command);
        keepMonitoring();
    }
    return false;
}

bool DorEnvironment::refused(const char* command) {
    if (!debug_ || debug_->refusal().isEmpty())
        return false;
    if (debug_->lastOutcome() == SessionGate::Outcome::NotYetKnown)
        print(tr("%1() goes on once the DSP answers: %2; whether it is done is not known until then\n")
                  .arg(QLatin1String(command), debug_->refusal()),
              true);
    else
        print(tr("%1() failed: %2\n").arg(QLatin1String(command), debug_->refusal()), true);
    // The IDE shows the DSP running since it gave the command, which did
    // nothing or is still on its way: run control tells it the state again.
    runner_->commandRefused(command);
    // A command refused after its connect stopped run control (to connect
    // once) leaves run control watching the DSP again.
    keepMonitoring();
    return true;
}

void DorEnvironment::keepMonitoring() {
    if (debugState_ != NotDebugging && !debug_->chipWasStartedAgain() && !runner_->isRunning())
        runner_->monitor();
}

DorDebugBase* DorEnvironment::debugger() const { return debug_; }

DorDebugBase* DorEnvironment::backEnd() const { return debug_ ? debug_->backEnd() : nullptr; }

// A disassembly document's name is no path and stays as it is.
QString DorEnvironment::absoluteClean(const QString& file) const {
    if (file.startsWith(QLatin1String(SourceSymbols::kDisassemblerPrefix)))
        return file;
    return QDir::cleanPath(projectDir_.absoluteFilePath(file));
}

void DorEnvironment::run() {
    if (connected("go"))
        runner_->go();
}

void DorEnvironment::runTo(const QString& file, int line) {
    if (connected("goTo"))
        runner_->goTo(absoluteClean(file), line);
}

void DorEnvironment::stepInto(const QString& file) {
    if (!connected("stepInto"))
        return;
    QString at = absoluteClean(file);
    int line = 0;  // no source line: matches none
    currentProgramLocation(at, line);
    // A program counter that could not be read in time: no step is begun.
    if (refused("stepInto"))
        return;
    runner_->stepInto(at, line);
}

void DorEnvironment::stepOver(const QString& file) {
    if (!connected("stepOver"))
        return;
    QString at = absoluteClean(file);
    int line = 0;
    currentProgramLocation(at, line);
    if (refused("stepOver"))
        return;
    runner_->stepOver(at, line);
}

void DorEnvironment::pause() {
    if (connected("pause"))
        runner_->pause();
}

void DorEnvironment::stop() {
    // Ending the session needs no connection: a back end that lost its chip
    // is not connected again (and waited for) only to be closed.
    if (!debug_)
        return;
    runner_->stopThread(true);
    debugState_ = NotDebugging;
    // The session is over for the user: a worker that a silent chip still
    // holds up reports when it returns, and a close that waits behind it is
    // refused; neither changes the state shown nor brings up a box.
    sessionStopped_ = true;
    disconnect(debug_, &DorDebugBase::sessionEnded, this, nullptr);
    disconnect(debug_, &SessionGate::accessRefused, this, nullptr);
    disconnect(debug_, &SessionGate::lateCallEnded, this, nullptr);
    disconnect(debug_, &DorDebugBase::sessionEndedHere, this, nullptr);
    symbols_.setBuilder(nullptr, false);
    symbols_.setResolver(nullptr, false);
    globalSymbolLists_.clear();
    pythonLink_.symbolsChanged();
    variablesModel_->setSymbols(nullptr, nullptr);
    // The goodbye (the DSP's debugging ended on the chip): one that another
    // program's lock or a silent chip kept from the chip is told; one behind
    // a call still under way follows that call as soon as it ended.
    if (!debug_->closeAfterCallUnderWay()) {
        debug_->close();
        tellSkippedGoodbye();
    }
}

void DorEnvironment::reset() {
    if (!connected("reset"))
        return;
    if (!debug_->reset() && refused("reset"))
        return;
    runner_->monitor();
}

void DorEnvironment::wakeup() {
    if (!connected("wakeup"))
        return;
    if (!debug_->wakeup() && refused("wakeup"))
        return;
    runner_->monitor();
}

bool DorEnvironment::currentProgramLocation(QString& file, int& line) {
    if (!debug_)
        return false;
    unsigned pc = 0;
    if (!debug_->readRegister(0, &pc))
        return false;
    if (file.startsWith(QLatin1String(SourceSymbols::kDisassemblerPrefix))) {
        line = int(pc) + 1;
        return true;
    }
    const QPair<QString, int> at = sourceSymbols_->lineForAddress(pc, 1);
    if (at.first.isEmpty())
        return false;
    file = at.first;
    line = at.second;
    return true;
}

QString DorEnvironment::evaluate(const QString& expression) {
    QString result;
    evaluate(expression, &result);
    return result;
}

int DorEnvironment::evaluate(const QString& expression, QString* result) {
    if (!result)
        return 3;
    if (!debug_) {
        qWarning() << "evaluate() called when no debugger exists - ignored";
        return 1;
    }
    const QString name = expression.section(QLatin1Char('='), 0, 0);
    const QString value = expression.section(QLatin1Char('='), 1, -1);
    unsigned pc = 0;
    debug_->readRegister(0, &pc);
    try {
        const Symbol symbol = symbols_.evaluate(name, pc);
        if (!symbol.isValid()) {
            *result = QStringLiteral("ERROR: ") + symbol.displayName();
            return 0;
        }
        if (!value.isEmpty() && !symbol.setValueText(value, &locationResolver_, pc)) {
            *result = tr("!BadAssignment!");
            return 0;
        }
        *result = symbol.valueText(&locationResolver_, pc);
        if (result->isEmpty())
            *result = symbol.type()->displayName();
        return 4;
    } catch (const SymbolException& problem) {
        *result = QStringLiteral("ERROR: ") + problem.message();
        return 0;
    }
}

QString DorEnvironment::propertiesXml() { return readResource(kPropertiesResource); }

// ---- registers -----------------------------------------------------------------------

bool DorEnvironment::dspHasRegister(int index) const {
    return index < 0 || unsigned(index) < (debug_->restrictedBreakpoints() ? kVx3Registers : kRegisters);
}

QString DorEnvironment::sessionEndCause() { return debug_ ? debug_->sessionEndCause() : QString(); }

QString DorEnvironment::accessRefusal() {
    // Only a refusal of the latest access is its own: an earlier one's says
    // nothing of it.
    if (!debug_ || debug_->refusals() == refusalsBefore_ || debug_->refusal().isEmpty())
        return QString();
    if (debug_->lastOutcome() == SessionGate::Outcome::NotYetKnown)
        return tr("%1; what was asked goes on once the DSP answers, whether it is done is not known until then")
            .arg(debug_->refusal());
    return debug_->refusal();
}

void DorEnvironment::beginAccess() { refusalsBefore_ = debug_ ? debug_->refusals() : 0; }

bool DorEnvironment::sessionGoesOn() {
    if (!debug_)
        return false;
    if (!debug_->hasEnded())
        return true;
    stateUnknownOnceEnded();
    return false;
}

void DorEnvironment::stateUnknownOnceEnded() {
    // The end may be known here before the back end's word of it arrives
    // (run control met it): whoever asks for the DSP's state next, a script
    // after the access that failed, hears it is unknown.
    if (debug_ && debug_->hasEnded() && !unknownTold_)
        connectionLost();
}

int DorEnvironment::readRegister(const QString& name, quint32* value, int) {
    beginAccess();
    // A session that ended on its own has no back end to read from.
    if (!sessionGoesOn())
        return RegisterFailed;
    if (!value)
        return 1;
    *value = 0;
    const auto id = registerIds_.constFind(name);
    if (id == registerIds_.cend())
        return 0;
    if (!dspHasRegister(*id))
        return 1;
    unsigned read = 0;
    // A register the back end cannot read is a failure, not a 0.
    if (!debug_->readRegister(*id == -1 ? kFlagsRegister : unsigned(*id), &read)) {
        stateUnknownOnceEnded();
        return RegisterFailed;
    }
    if (name == QLatin1String("rFlags"))
        read &= 0xFF;
    else if (name == QLatin1String("rFlags(Int)"))
        read = (read >> 8) & 0xFF;
    *value = read;
    return 0;
}

int DorEnvironment::writeRegister(const QString& name, quint32 value, int) {
    beginAccess();
    if (!sessionGoesOn())
        return RegisterFailed;
    const auto id = registerIds_.constFind(name);
    if (id == registerIds_.cend())
        return 0;
    if (!dspHasRegister(*id))
        return 1;
    // The register and the registers that follow it (the flags' other half,
    // the accumulator's views) change as one operation on the chip: never
    // one without the others.
    enum Follows { Nothing, AccumulatorView, Accumulator };
    const Follows follows = name == QLatin1String("rMAC0") || name == QLatin1String("rMAC1") ||
                                    name == QLatin1String("rMAC2")
                                ? AccumulatorView
                            : name == QLatin1String("rMAC24") ? Accumulator
                                                              : Nothing;
    const int index = *id;
    const bool lowFlags = name == QLatin1String("rFlags");
    const bool ok = debug_->whole([index, value, lowFlags, follows](DorDebugBase& dsp) {
        bool ok = true;
        if (index != -1) {
            ok = dsp.writeRegister(unsigned(index), value);
        } else {
            unsigned flags = 0;
            ok = dsp.readRegister(kFlagsRegister, &flags);
            if (ok) {
                flags = lowFlags ? (flags & 0xFF00) | (value & 0xFF) : ((value & 0xFF) << 8) | (flags & 0xFF);
                ok = dsp.writeRegister(kFlagsRegister, flags);
            }
        }
        if (ok && follows == AccumulatorView) {
            // The 24-bit view follows the accumulator's parts.
            unsigned m0 = 0, m1 = 0, m2 = 0;
            ok = dsp.readRegister(3, &m0) && dsp.readRegister(2, &m1) && dsp.readRegister(1, &m2) &&
                 dsp.writeRegister(4, accumulatorView(m0, m1, m2));
        } else if (ok && follows == Accumulator) {
            // The accumulator follows its 24-bit view.
            unsigned v = 0;
            ok = dsp.readRegister(4, &v) && dsp.writeRegister(3, 0) && dsp.writeRegister(2, v) &&
                 dsp.writeRegister(1, (v & 0x800000) ? 0xFF : 0);
        }
        return ok;
    });
    if (!ok)
        stateUnknownOnceEnded();
    return ok ? RegisterOk : RegisterFailed;
}

void DorEnvironment::readRegisters(QMap<QString, quint32>& values) {
    for (auto entry = values.begin(); entry != values.end(); ++entry) {
        quint32 value = 0;
        readRegister(entry.key(), &value, 0);
        entry.value() = value;
    }
}

// ---- breakpoints -----------------------------------------------------------------------

int DorEnvironment::getStatus() {
    DorDebugBase::DorState state = DorDebugBase::OtherState;
    // A state that cannot be read is unknown, not the "stopped" the back end
    // gives with its failure.
    if (!debug_->readState(&state))
        return ProgramUnknown;
    switch (state) {
    case DorDebugBase::BreakpointRunning:
    case DorDebugBase::StoppedAtBreakpoint:
    case DorDebugBase::StoppedAtDataBreakpoint:
    case DorDebugBase::Stopped:
    case DorDebugBase::StoppedAsleep: return ProgramStopped;
    case DorDebugBase::RunningAsleep:
    case DorDebugBase::Running: return ProgramRunning;
    default: qWarning() << "undefined state"; return ProgramUnknown;
    }
}

QList<BreakpointEntry> DorEnvironment::breakpoints() { return breakpointList_->breakpoints(); }

int DorEnvironment::setBreakpoint(const QString& file, int line, int state) {
    // While debugging, only a DSP found stopped takes a change; a session
    // that ended on its own has no DSP to ask.
    if (debugState_ != NotDebugging && (!sessionGoesOn() || getStatus() != ProgramStopped))
        return 1;
    return breakpointList_->setBreakpoint(file, line, state);
}

// ---- memory ------------------------------------------------------------------------

namespace {

// Every unit of a transfer of `count` failed, none of them tried.
void failUnits(MemoryBuffer& buffer, int count) { buffer.fill(MemoryUnit{0, unsigned(MemoryFailed)}, qMax(count, 0)); }

}  // namespace

int DorEnvironment::memoryStatus(int space, unsigned address, int wordStatus, bool writing) const {
    if (wordStatus == MemoryWord::Done)
        return MemoryOk;
    switch (memory_->memoryType(space, address)) {
    case DorMemory::NoMemory: return MemoryNoMemory;
    case DorMemory::Rom: return writing ? MemoryReadOnly : MemoryFailed;
    default: return MemoryFailed;
    }
}

// Memory, like registers, answers a session that ended on its own as it
// answers without a back end.
int DorEnvironment::readMemory(int space, int, unsigned address, unsigned* value) {
    beginAccess();
    if (!sessionGoesOn())
        return MemoryFailed;
    if (!value)
        return MemoryBadPointer;
    if (space < 0 || space > 3)
        return MemoryNoMemory;
    const int status = memoryStatus(space, address, memory_->readWord(space, address, value), false);
    if (status != MemoryOk)
        stateUnknownOnceEnded();
    return status;
}

int DorEnvironment::writeMemory(int space, int, unsigned address, unsigned value, int) {
    beginAccess();
    if (!sessionGoesOn())
        return MemoryFailed;
    if (space < 0 || space > 3)
        return MemoryNoMemory;
    const int status = memoryStatus(space, address, memory_->writeWord(space, address, value), true);
    if (status != MemoryOk)
        stateUnknownOnceEnded();
    return status;
}

void DorEnvironment::readMemoryBlock(int space, int, unsigned address, int count, MemoryBuffer& buffer) {
    beginAccess();
    if (space < 0 || space > 3)
        return;
    if (debug_ && !sessionGoesOn())
        return failUnits(buffer, count);
    QVector<MemoryWord> words;
    memory_->readBlock(space, address, count, &words);
    buffer.resize(words.size());
    for (int i = 0; i < words.size(); ++i)
        buffer[i] = {words[i].value, unsigned(memoryStatus(space, address + unsigned(i), words[i].status, false))};
    stateUnknownOnceEnded();
}

void DorEnvironment::writeMemoryBlock(int space, int, unsigned address, int count, MemoryBuffer& buffer, int) {
    beginAccess();
    if (space < 0 || space > 3)
        return;
    if (debug_ && !sessionGoesOn())
        return failUnits(buffer, count);
    QVector<MemoryWord> words(qMax(count, 0));
    for (int i = 0; i < words.size() && i < buffer.size(); ++i)
        words[i].value = buffer[i].value;
    memory_->writeBlock(space, address, count, &words);
    buffer.resize(words.size());
    for (int i = 0; i < words.size(); ++i)
        buffer[i] = {words[i].value, unsigned(memoryStatus(space, address + unsigned(i), words[i].status, true))};
    stateUnknownOnceEnded();
}

// ---- commands, widgets, symbols --------------------------------------------------------

QList<ExtensionCommand> DorEnvironment::commands() {
    QList<ExtensionCommand> list = {
        // Only a DSP whose state is known takes its debug interrupt.
        {QStringLiteral("interrupt"), tr("Interrupt"), tr("Interrupt dorvak"),
         debugState_ == DebuggingRunning || debugState_ == DebuggingStopped, false},
        {QStringLiteral("databreakpoint"), tr("Data Breakpoint..."), tr("Set a data breakpoint"),
         debugState_ == DebuggingStopped, false},
    };
    if (!providerActive_)
        list.append({QStringLiteral("transport"), tr("Transport..."), tr("Set the transport to use for debugging."),
                     debugState_ == NotDebugging, false});
    return list;
}

DataBreakpointDialog* DorEnvironment::dataBreakpointDialog() const { return dataBreakpointDialog_; }

void DorEnvironment::executeCommand(const QString& name) {
    if (name == QLatin1String("interrupt") && debug_) {
        // A refused interrupt says why, as every run command does.
        if (!debug_->interrupt())
            refused("interrupt");
    } else if (name == QLatin1String("databreakpoint")) {
        if (!dataBreakpointDialog_)
            dataBreakpointDialog_ = new DataBreakpointDialog(&symbols_, &locationResolver_,
                                                             PluginGlobals().mainWindow());
        if (dataBreakpointDialog_->exec() == QDialog::Accepted)
            breakpointList_->setDataBreakpoint(dataBreakpointDialog_->isEnabled(), dataBreakpointDialog_->kind(),
                                               dataBreakpointDialog_->address());
    } else if (name == QLatin1String("transport") && !providerActive_) {
        chooseDebugTransport(project_, PluginGlobals().mainWindow());
    }
}

QList<QWidget*> DorEnvironment::widgets(int area) {
    QList<QWidget*> list;
    if (area == DockWindows && variablesView_)
        list.append(variablesView_);
    else if (area == WatchWidgets && watchView_)
        list.append(watchView_);
    return list;
}

void DorEnvironment::update(int) { variablesModel_->update(); }

int DorEnvironment::symbolAddress(const QString& name, int& address) {
    LocationValue location{0, -1};
    const bool found = globalSymbolLists_.lookup(name, &location);
    address = found ? int(location.value) : 0;
    return found ? 1 : 0;
}

bool DorEnvironment::sourceLine(int address, int space, QString& file, int& line) {
    if (space != 1)
        return false;
    const QPair<QString, int> at = sourceSymbols_->lineForAddress(quint32(address), 1);
    if (at.first.isEmpty())
        return false;
    file = at.first;
    line = at.second;
    return true;
}

bool DorEnvironment::sourceAddress(const QString& file, int line, int& address) {
    return sourceSymbols_->addressesForLine(file, line, &address);
}

int DorEnvironment::symbolAt(int address, int space, QString& name) {
    bool found = false;
    name = globalSymbolLists_.nameAt(quint32(address), space, &found);
    return name.isEmpty() ? 0 : 1;
}

// ---- peers, slaves, processor groups ---------------------------------------------------

void DorEnvironment::setQueryPluginInterface(IQueryPluginInterface* query) {
    if (query)
        query->addRef();
    if (query_)
        query_->release();
    query_ = query;
}

void DorEnvironment::refresh() {
    providerActive_ = false;
    QUnknownInterface* out = nullptr;
    if (query_ && query_->query(IID_IDebugTransportProvider, &out, 0) == QS_OK && out) {
        providerActive_ = static_cast<IDebugTransportProvider*>(out)->isActive();
        out->release();
    }
}

void DorEnvironment::slaveStart() {
    if (project_)
        project_->setActive(true);
    run();
}

void DorEnvironment::slaveStopped() {
    if (runner_->isRunning())
        runner_->stopThread(true);
    if (project_)
        project_->setActive(false);
}

bool DorEnvironment::hasSignature(int signature) { return quint32(signature) == reader_->signature(); }

void DorEnvironment::setActive(bool active) {
    if (project_)
        project_->setActive(active);
}

QStringList DorEnvironment::processorGroups() {
    if (project_ && backEndKind_ == DirectSpi)
        return {};
    return {QStringLiteral("Tarnkit")};
}

int DorEnvironment::eventSupport(const QString& group, int event) {
    return group == QLatin1String("Tarnkit") && event >= 0 && event <= 4 ? 1 : 0;
}

// ---- disassembly --------------------------------------------------------------------

void DorEnvironment::range(unsigned* size, unsigned* paragraphSize) {
    if (size)
        *size = 0x1000000;
    if (paragraphSize)
        *paragraphSize = 1;
}

QString DorEnvironment::paragraphText(unsigned address) {
    const QString at = QStringLiteral("%1").arg(address, 6, 16, QLatin1Char('0'));
    unsigned before = 0;
    if (address == 0 || readMemory(DorMemory::ProgramMemory, AccessWord32, address - 1, &before) != MemoryOk)
        before = 0;
    unsigned word = 0;
    if (readMemory(DorMemory::ProgramMemory, AccessWord32, address, &word) != MemoryOk)
        return tr("%1: couldn't read memory.\n").arg(at);
    int variant = 0;
    if (chipClass_ != 99 && chipClass_ != 100 && chipClass_ != 101 && chipClass_ != 199)
        variant = reader_ && reader_->dspVersion() > 2 ? 1 : 0;
    char buffer[128] = {};
    SymbolNames names{this, {}};
    dorvak::disassemble(address, before, word, variant, buffer, int(sizeof buffer), nameCodeAddress, &names);
    buffer[sizeof buffer - 1] = 0;
    return tr("%1: %2\n").arg(at, QString::fromLatin1(buffer));
}
