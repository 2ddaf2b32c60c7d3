// Test environments for mrwbuild, vekrun and the IDE: a build environment
// and an execution environment that print what they are asked through the
// host's event sink, answer the optional interfaces on request and misbehave
// on request.  The option text chooses the behaviour: words separated by
// commas, some of them "word=value".
//
// Optional interfaces (either environment unless said):
//   commands=N       IExtensionCommands: N commands "cmd1".."cmdN", shown as
//                    "Command 1".., enabled; disabled=I and checked=I mark
//                    command I (1-based); executeCommand("dropWidgets")
//                    deletes the environment's widgets as a plug-in may
//   querysetup       IQueryPluginInterfaceSetup; refresh logs how many
//                    execution environments the other projects have
//   widgets=A/B      (execution) IWidgetList: dock widgets titled A and B;
//                    watches=W/..  and pages=P/.. for watch widgets and
//                    output pages (either word alone also answers it)
//   peripherals=TEXT (execution) IPeripherals with that description (empty
//                    after "=": no peripheral window)
//   disassembly      (execution) IDisassembly over 256 one-word paragraphs
//   breakpoints      (execution) IBreakpoints (see below)
//   dsp              (execution) the DSP of the debugger's test environment:
//                    IMemory lists its regions (PM, DM, DM1, DM2, then a
//                    byte-addressed, a big-endian and a read-only one) and
//                    keeps what is written; IRegisters its registers (a
//                    24-bit accumulator, a 56-bit one in a group, flags)
//   groups=A/B       (execution) IMultiProcessorSupport in those groups; a
//                    group named "bitsN" supports every event with the bits
//                    N (others 3); flags=N gives this environment's event
//                    flags in place of the group's bits.  An environment
//                    never initialised (a feature the host only asks about)
//                    is in the groups bits1, bits2, bits4 and bits6.
//   location=F:L     (execution) currentProgramLocation answers file F,
//                    line L; alternate=F:L answers IAlternateProgramLocation,
//                    active, with that place
//   programmer       (build) IProgrammer: program is logged and reports
//                    success (programfail: failure)
//   uptodate         (build) isUpToDate answers true
//
// Build behaviour: fail (the build reports failure), async (it reports
// later, from another thread), silent / abandon (it never reports), compile
// (canCompile answers true), changed=a.c/b.c (changedFiles lists those,
// relative to the project folder); build, clean and compileFile are logged.
//
// Tests in the host's process read what the library saw through its exported
// functions: the live environments, the objects each feature key has made,
// the host interfaces they hold, and a log of calls ("<project base name>:
// <call>"), to which they may add lines of their own (what the host did in
// between).
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/extensionplugin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <thread>

namespace {

// What tests read.
int liveEnvironments = 0;
int heldHostInterfaces = 0;
QStringList callLog;
// How many objects each feature key has made.
QHash<QString, int> madeByKey;

// Feature keys of this library.
const QString kBuildKey = QStringLiteral("{d2a7e4f0-5c1b-4e8a-9f3d-2b6c8a1e7f40}");
const QString kExecutionOnlyKey = QStringLiteral("{3c9e1b7a-8f2d-4a6b-b1e5-7d4c2a9f6e81}");
// vekrun's keys for the vek3 and vek5 simulators and the vek1 emulator.
const QString kVek3SimKey = QStringLiteral("{9794fe90-f400-11d7-be00-0050dadfe87d}");
const QString kVek5SimKey = QStringLiteral("{5e032c85-9f61-40b1-befb-5a85501950fc}");
const QString kVek1EmuKey = QStringLiteral("{9623c296-def0-43e1-ad89-bfb815237445}");
// A key that the library lists but refuses to create.
const QString kRefusedKey = QStringLiteral("{7e0d5a4c-1b2f-4c3d-8e9f-0a1b2c3d4e5f}");

// Calls `work` on the main thread later, from a worker thread, as a plug-in
// that builds on threads of its own reports.
void reportLater(std::function<void()> work) {
    std::thread([work = std::move(work)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::QueuedConnection);
    }).detach();
}

// What a project answers beyond its name and properties: its folder, its
// workspace, its activity (set to false and asked again) and the two option
// texts.
QString hostAnswers(IProject* project) {
    const bool active = project->isActive();
    project->setActive(false);
    const QString text = QStringLiteral(
                             "host: path=%1 workspace=[%2] workspacePath=%3 active=%4,%5 build=[%6] execution=[%7]\n")
                             .arg(project->basePath(), project->workspaceName(), project->workspaceBasePath())
                             .arg(active ? 1 : 0)
                             .arg(project->isActive() ? 1 : 0)
                             .arg(project->buildEnvironmentOption(), project->executionEnvironmentOption());
    project->setActive(true);
    return text;
}

// The reference count of a test environment, shared by its interfaces.
template <typename Derived>
class Counted {
public:
    unsigned long addRefCount() { return count_.add(); }
    unsigned long releaseCount() {
        unsigned long remaining = 0;
        if (count_.drop(remaining))
            delete static_cast<Derived*>(this);
        return remaining;
    }

private:
    QComponentCount count_;
};

// What a test environment holds of its host, and its option words.  The
// project and the event sink are referenced while held and released when the
// environment goes.
template <typename Events>
class HostHeld {
protected:
    HostHeld() { ++liveEnvironments; }
    ~HostHeld() {
        if (project_)
            letGo(project_);
        if (events_)
            letGo(events_);
        --liveEnvironments;
    }

    bool has(const char* word) const { return options_.contains(QLatin1String(word)); }
    // The value of "word=value", and whether the word is there.
    QString value(const char* word, bool* present = nullptr) const {
        const QString prefix = QLatin1String(word) + QLatin1Char('=');
        for (const QString& option : options_)
            if (option.startsWith(prefix)) {
                if (present)
                    *present = true;
                return option.mid(prefix.size());
            }
        if (present)
            *present = has(word);
        return QString();
    }
    bool wants(const char* word) const {
        bool present = false;
        value(word, &present);
        return present;
    }

    // Keeping and letting go of a host interface, counted for the tests.
    template <typename Interface>
    Interface* hold(Interface* host) {
        host->addRef();
        ++heldHostInterfaces;
        return host;
    }
    template <typename Interface>
    void letGo(Interface* host) {
        host->release();
        --heldHostInterfaces;
    }

    // Lines name the project by its base name, as long as it was known.
    void log(const QString& call) const {
        if (project_ && label_.isEmpty())
            label_ = project_->baseName();
        callLog << (label_.isEmpty() ? QStringLiteral("?") : label_) + QStringLiteral(": ") + call;
    }

    Events* events_ = nullptr;
    IProject* project_ = nullptr;
    QStringList options_;
    mutable QString label_;
};

// The optional interfaces, answered on request by the option words.
template <typename Events>
class Extras : public HostHeld<Events>,
               public IExtensionCommands,
               public IQueryPluginInterfaceSetup,
               public IWidgetList,
               public IPeripherals,
               public IDisassembly,
               public IMultiProcessorSupport {
protected:
    using HostHeld<Events>::wants;
    using HostHeld<Events>::value;
    using HostHeld<Events>::log;

    ~Extras() {
        if (query_)
            this->letGo(query_);
        // The host deletes the widgets it placed before it lets the
        // environment go; what is still here is the plug-in's own.
        int alive = 0;
        for (const QPointer<QWidget>& widget : std::as_const(widgets_))
            if (widget) {
                ++alive;
                delete widget.data();
            }
        if (!widgets_.isEmpty())
            log(QStringLiteral("gone with %1 widgets left").arg(alive));
    }

    // The interface asked for, when the options ask for it; null otherwise.
    QUnknownInterface* extra(const QUuid& id, bool execution) {
        if (id == IID_IExtensionCommands && wants("commands"))
            return static_cast<IExtensionCommands*>(this);
        if (id == IID_IQueryPluginInterfaceSetup && wants("querysetup"))
            return static_cast<IQueryPluginInterfaceSetup*>(this);
        if (!execution)
            return nullptr;
        if (id == IID_IWidgetList && (wants("widgets") || wants("watches") || wants("pages")))
            return static_cast<IWidgetList*>(this);
        if (id == IID_IPeripherals && wants("peripherals"))
            return static_cast<IPeripherals*>(this);
        if (id == IID_IDisassembly && wants("disassembly"))
            return static_cast<IDisassembly*>(this);
        if (id == IID_IMultiProcessorSupport && (wants("groups") || this->options_.isEmpty()))
            return static_cast<IMultiProcessorSupport*>(this);
        return nullptr;
    }

public:
    // IExtensionCommands
    QList<ExtensionCommand> commands() override {
        QList<ExtensionCommand> list;
        const int count = value("commands").toInt();
        for (int i = 1; i <= count; ++i) {
            ExtensionCommand command;
            command.name = QStringLiteral("cmd%1").arg(i);
            command.menuText = QStringLiteral("Command %1").arg(i);
            command.tipText = QStringLiteral("Runs command %1").arg(i);
            command.enabled = value("disabled").toInt() != i;
            command.checked = value("checked").toInt() == i;
            list << command;
        }
        return list;
    }
    void executeCommand(const QString& name) override {
        log(QStringLiteral("executeCommand ") + name);
        if (name == QLatin1String("dropWidgets")) {
            for (const QPointer<QWidget>& widget : std::as_const(widgets_))
                delete widget.data();
        }
    }

    // IQueryPluginInterfaceSetup
    void setQueryPluginInterface(IQueryPluginInterface* query) override {
        if (query_)
            this->letGo(query_);
        query_ = query ? this->hold(query) : nullptr;
        log(QStringLiteral("setQueryPluginInterface"));
    }
    void refresh() override {
        log(QStringLiteral("refresh peers=%1").arg(query_ ? query_->count(IID_IExecutionEnvironment) : -1));
    }

    // IWidgetList: made on the first request, one widget per title.
    QList<QWidget*> widgets(int area) override {
        const char* word = area == DockWindows ? "widgets" : area == OutputPages ? "pages" : "watches";
        QList<QWidget*> list;
        const QStringList titles = value(word).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& title : titles) {
            auto* widget = new QWidget;
            widget->setWindowTitle(title);
            widgets_ << widget;
            list << widget;
        }
        return list;
    }
    void update(int flags) override { log(QStringLiteral("update %1").arg(flags)); }

    // IPeripherals
    QString description() override { return value("peripherals"); }

    // IDisassembly
    void range(unsigned* size, unsigned* paragraphSize) override {
        if (size)
            *size = 256;
        if (paragraphSize)
            *paragraphSize = 1;
    }
    QString paragraphText(unsigned address) override { return QStringLiteral("nop ; %1").arg(address); }
    QStringList paragraphLines(unsigned) override { return {}; }

    // IMultiProcessorSupport: "groups=a/b" names the groups; "bitsN" takes
    // every event with the bits N, any other group processor by processor
    // and one at a time (3).
    QStringList processorGroups() override {
        if (this->options_.isEmpty())
            return {QStringLiteral("bits1"), QStringLiteral("bits2"), QStringLiteral("bits4"), QStringLiteral("bits6")};
        return value("groups").split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    int eventSupport(const QString& group, int) override {
        if (!processorGroups().contains(group))
            return 0;
        return group.startsWith(QLatin1String("bits")) ? group.mid(4).toInt() : 3;
    }
    int eventFlags(const QString& group, int event) override {
        bool own = false;
        const QString flags = value("flags", &own);
        return own && processorGroups().contains(group) ? flags.toInt() : eventSupport(group, event);
    }
    void groupRun() override { log(QStringLiteral("groupRun")); }
    void groupPause() override { log(QStringLiteral("groupPause")); }
    void groupRestart() override { log(QStringLiteral("groupRestart")); }
    void groupWakeup() override { log(QStringLiteral("groupWakeup")); }
    void setBehaviour(bool stopAll) override { log(QStringLiteral("setBehaviour %1").arg(stopAll)); }

private:
    IQueryPluginInterface* query_ = nullptr;
    QList<QPointer<QWidget>> widgets_;
};

// --- Build environment ---------------------------------------------------------

class TestBuildEnvironment final : public IExtension,
                                   public IBuildEnvironment,
                                   public IProgrammer,
                                   public Counted<TestBuildEnvironment>,
                                   public Extras<IBuildEvents> {
    friend class Counted<TestBuildEnvironment>;

public:
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        *out = nullptr;
        if (id == IID_QUnknown || id == IID_IExtension)
            *out = static_cast<IExtension*>(this);
        else if (id == IID_IBuildEnvironment)
            *out = static_cast<IBuildEnvironment*>(this);
        else if (id == IID_IProgrammer && has("programmer"))
            *out = static_cast<IProgrammer*>(this);
        else if (QUnknownInterface* answer = extra(id, false))
            *out = answer;
        else
            return QE_NOINTERFACE;
        addRef();
        return QS_OK;
    }
    unsigned long addRef() override { return addRefCount(); }
    unsigned long release() override { return releaseCount(); }
    int type() const override { return BuildEnvironmentExtension; }
    QString name() const override { return QStringLiteral("Test Build Environment"); }

    bool initialise(IBuildEvents* events, const QString& option) override {
        options_ = option.split(QLatin1Char(','));
        events_ = hold(events);
        log(QStringLiteral("initialise build"));
        if (has("refuse")) {
            // Output posted before the refusal still reaches the console.
            IBuildEvents* sink = events_;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [sink] { sink->feedback(QStringLiteral("refusing to start\n")); },
                Qt::QueuedConnection);
            return false;
        }
        events_->feedback(QStringLiteral("initialise: ") + option + QLatin1Char('\n'));
        return true;
    }
    void setProject(IProject* project) override {
        project_ = hold(project);
        log(QStringLiteral("setProject"));
        events_->feedback(QStringLiteral("project: %1 base=%2 configuration=%3 modified=%4\n")
                              .arg(project->displayName(), project->baseName(), project->currentConfiguration())
                              .arg(project->isModified() ? 1 : 0));
        if (has("host"))
            events_->feedback(hostAnswers(project));
    }
    void compileFile(const QString& file, const QString& configuration) override {
        log(QStringLiteral("compile %1 %2").arg(QFileInfo(file).fileName(), configuration));
        events_->feedback(QStringLiteral("compile %1 %2\n").arg(file, configuration));
        report({configuration});
    }
    bool canCompile(const QString&, const QString&) override { return has("compile"); }
    void build(const QStringList& configurations, bool rebuild) override {
        log(QStringLiteral("build %1 rebuild=%2").arg(configurations.join(QLatin1Char(','))).arg(rebuild ? 1 : 0));
        events_->feedback(
            QStringLiteral("build %1 rebuild=%2\n").arg(configurations.join(QLatin1Char(','))).arg(rebuild ? 1 : 0));
        report(configurations);
    }
    void clean(const QStringList& configurations) override {
        log(QStringLiteral("clean %1").arg(configurations.join(QLatin1Char(','))));
        events_->feedback(QStringLiteral("clean %1\n").arg(configurations.join(QLatin1Char(','))));
        report(configurations);
    }
    void stop() override {
        log(QStringLiteral("stop build"));
        if (events_)
            events_->feedback(QStringLiteral("stop\n"));
    }
    bool isUpToDate(const QString&) override { return has("uptodate"); }
    QString propertiesXml() override {
        return QStringLiteral(
            "<properties><propertygroup name=\"Build\"><property key=\"cflags\" type=\"text\" "
            "defaultvalue=\"-O1\"/></propertygroup></properties>");
    }
    QStringList changedFiles(const QString&) override {
        return value("changed").split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }

    // IProgrammer: the end comes through the build events, as a build's.
    void program(const QString& configuration) override {
        log(QStringLiteral("program ") + configuration);
        events_->feedback(QStringLiteral("program %1\n").arg(configuration));
        events_->buildFinished(!has("programfail"));
    }

private:
    ~TestBuildEnvironment() = default;

    void describe(const QStringList& configurations) {
        IProjectProperties* properties = project_->properties();
        for (const QString& configuration : configurations)
            events_->feedback(QStringLiteral("cflags[%1]=%2\n")
                                  .arg(configuration, properties->property(QStringLiteral("cflags"), configuration)));
        properties->release();
        for (IProjectFile* file : project_->files()) {
            IProjectProperties* own = file->properties();
            for (const QString& configuration : configurations)
                events_->feedback(
                    QStringLiteral("file %1 cflags[%2]=%3\n")
                        .arg(file->path(), configuration, own->property(QStringLiteral("cflags"), configuration)));
            own->release();
            file->release();
        }
        for (IProjectFolder* folder : project_->folders()) {
            events_->feedback(QStringLiteral("folder %1\n").arg(folder->name()));
            folder->release();
        }
    }

    void report(const QStringList& configurations) {
        describe(configurations);
        if (has("html"))
            events_->feedbackHtml(QStringLiteral("<b>html</b>\n"));
        if (has("debug"))
            events_->debugFeedback(QStringLiteral("debug line, "));
        if (has("xml"))
            events_->xmlFeedback(QStringLiteral("<project/>"));
        if (has("save"))
            events_->feedback(QStringLiteral("save=%1\n").arg(project_->save() ? 1 : 0));
        if (has("abandon")) {
            // Lets go of the sink without a word about the result.
            letGo(events_);
            events_ = nullptr;
            return;
        }
        if (has("silent"))
            return;
        const bool ok = !has("fail");
        if (has("async")) {
            IBuildEvents* sink = events_;
            sink->addRef();
            reportLater([sink, ok] {
                sink->feedback(QStringLiteral("finished on the main thread\n"));
                sink->buildFinished(ok);
                sink->release();
            });
            return;
        }
        events_->buildFinished(ok);
    }
};

// --- Execution environment -----------------------------------------------------

class TestExecutionEnvironment final : public IExtension,
                                       public IExecutionEnvironment,
                                       public IMemory,
                                       public IRegisters,
                                       public IBreakpoints,
                                       public IAlternateProgramLocation,
                                       public Counted<TestExecutionEnvironment>,
                                       public Extras<IExecutionEvents> {
    friend class Counted<TestExecutionEnvironment>;

public:
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        *out = nullptr;
        if (id == IID_QUnknown || id == IID_IExtension)
            *out = static_cast<IExtension*>(this);
        else if (id == IID_IExecutionEnvironment)
            *out = static_cast<IExecutionEnvironment*>(this);
        else if (id == IID_IMemory && !has("nomemory"))
            *out = static_cast<IMemory*>(this);
        else if (id == IID_IRegisters && has("dsp"))
            *out = static_cast<IRegisters*>(this);
        else if (id == IID_IBreakpoints && wants("breakpoints"))
            *out = static_cast<IBreakpoints*>(this);
        else if (id == IID_IAlternateProgramLocation && wants("alternate"))
            *out = static_cast<IAlternateProgramLocation*>(this);
        else if (QUnknownInterface* answer = extra(id, true))
            *out = answer;
        else
            return QE_NOINTERFACE;
        addRef();
        return QS_OK;
    }
    unsigned long addRef() override { return addRefCount(); }
    unsigned long release() override { return releaseCount(); }
    int type() const override { return ExecutionEnvironmentExtension; }
    QString name() const override { return QStringLiteral("Test Execution Environment"); }

    bool initialise(IProject* project, IExecutionEvents* events, const QString& option) override {
        options_ = option.split(QLatin1Char(','));
        events_ = hold(events);
        project_ = hold(project);
        log(QStringLiteral("initialise execution"));
        if (has("dsp")) {
            dsp_.regions = debugtest::TestEnvironment::dspRegions();
            dsp_.registerList = debugtest::TestEnvironment::dspRegisters();
        }
        if (has("refuse"))
            return false;
        say(QStringLiteral("initialise: %1 isNull=%2\n").arg(option).arg(option.isNull() ? 1 : 0));
        say(QStringLiteral("project: base=%1 path=%2 configuration=%3 modified=%4 save=%5\n")
                .arg(project->baseName(), project->basePath(), project->currentConfiguration())
                .arg(project->isModified() ? 1 : 0)
                .arg(project->save() ? 1 : 0));
        if (has("host"))
            say(hostAnswers(project));
        IProjectProperties* properties = project->properties();
        for (const char* key : {"outputDir", "printMode", "eReadX", "eShiftVal", "trapMode", "eBranchSelf"}) {
            bool found = false;
            const QString value = properties->property(QLatin1String(key), QString(), &found);
            if (found)
                say(QStringLiteral("%1=%2\n").arg(QLatin1String(key), value));
        }
        properties->release();
        for (IProjectFile* file : project->files()) {
            say(QStringLiteral("file: name=%1 path=%2\n").arg(file->name(), file->path()));
            file->release();
        }
        return true;
    }
    bool start(bool attachOnly) override {
        log(attachOnly ? QStringLiteral("start(true)") : QStringLiteral("start(false)"));
        say(QStringLiteral("start attach=%1\n").arg(attachOnly ? 1 : 0));
        return !has("nostart");
    }
    bool canAttach() override { return false; }
    void run() override {
        log(QStringLiteral("run"));
        say(QStringLiteral("run\n"));
        if (has("quiet"))
            return;
        events_->programStatusChanged(ProgramRunning);
        if (has("forever"))
            return;
        IExecutionEvents* sink = events_;
        sink->addRef();
        const ProgramStatus end = has("status2") ? ProgramRunning2 : ProgramFinished;
        reportLater([sink, end] {
            sink->feedback(QStringLiteral("program output\n"), QString(), false);
            sink->programStatusChanged(end);
            sink->release();
        });
    }
    void runTo(const QString& file, int line) override { log(QStringLiteral("runTo %1 %2").arg(file).arg(line)); }
    void stepInto(const QString& file) override { log(QStringLiteral("stepInto ") + file); }
    void stepOver(const QString& file) override { log(QStringLiteral("stepOver ") + file); }
    void pause() override { log(QStringLiteral("pause")); }
    void stop() override {
        log(QStringLiteral("stop"));
        say(QStringLiteral("stop\n"));
    }
    void reset() override { log(QStringLiteral("reset")); }
    void wakeup() override { log(QStringLiteral("wakeup")); }
    bool currentProgramLocation(QString& file, int& line) override { return place("location", file, line); }

    // IAlternateProgramLocation
    bool active() override { return true; }
    bool location(QString& file, int& line) override { return place("alternate", file, line); }
    QString evaluate(const QString&) override { return QString(); }
    _object* pythonObject() override { return nullptr; }
    int queryInteger(int) override { return 0; }
    QString propertiesXml() override { return QString(); }

    // IBreakpoints: "breakpoints=file:line:actual:requested/..." starts the
    // list (files as the project names them); each change is logged and
    // reported, and takes effect at once ("pending": the actual state stays
    // behind; "refusebreakpoints": every change fails).
    QList<BreakpointEntry> breakpoints() override {
        if (!breakpointsRead_) {
            breakpointsRead_ = true;
            const QStringList presets = value("breakpoints").split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (const QString& preset : presets) {
                const QStringList parts = preset.split(QLatin1Char(':'));
                BreakpointEntry entry;
                entry.locations << qMakePair(parts.value(0), parts.value(1).toInt());
                entry.actualState = parts.value(2).toInt();
                entry.requestedState = parts.value(3).toInt();
                breakpoints_ << entry;
            }
        }
        return breakpoints_;
    }
    int setBreakpoint(const QString& file, int line, int requestedState) override {
        log(QStringLiteral("setBreakpoint %1 %2 %3").arg(QFileInfo(file).fileName()).arg(line).arg(requestedState));
        if (has("refusebreakpoints"))
            return 1;
        breakpoints();
        auto at = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const BreakpointEntry& entry) {
            return entry.locations.value(0) == qMakePair(file, line);
        });
        if (at == breakpoints_.end()) {
            BreakpointEntry entry;
            entry.locations << qMakePair(file, line);
            at = breakpoints_.insert(breakpoints_.end(), entry);
        }
        at->requestedState = requestedState;
        if (!has("pending"))
            at->actualState = requestedState;
        if (at->requestedState == 0 && at->actualState == 0)
            breakpoints_.erase(at);
        events_->breakpointsChanged();
        return 0;
    }

    // Memory: with "dsp" the DSP's regions and contents; otherwise no
    // regions, writes are printed and reads answer a character buffer.
    QList<MemoryRegion> memoryRegions() override { return dsp_.memoryRegions(); }
    int readMemory(int space, int mode, unsigned address, unsigned* value) override {
        if (has("dsp"))
            return dsp_.readMemory(space, mode, address, value);
        say(QStringLiteral("read space=%1 mode=%2 address=%3\n").arg(space).arg(mode).arg(address));
        // The count: 3, or a count far beyond the buffer (one read from the
        // wrong address).
        *value = cells_.count({space, address}) ? cells_[{space, address}] : has("bigcount") ? 140000 : 3;
        return MemoryOk;
    }
    int writeMemory(int space, int mode, unsigned address, unsigned value, int flag) override {
        if (has("dsp"))
            return dsp_.writeMemory(space, mode, address, value, flag);
        say(QStringLiteral("write space=%1 mode=%2 address=%3 value=%4 flag=%5\n")
                .arg(space)
                .arg(mode)
                .arg(address)
                .arg(value)
                .arg(flag));
        cells_[{space, address}] = value;
        return MemoryOk;
    }
    void readMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer) override {
        if (has("dsp"))
            return dsp_.readMemoryBlock(space, mode, address, count, buffer);
        say(QStringLiteral("read block space=%1 mode=%2 address=%3 count=%4\n")
                .arg(space)
                .arg(mode)
                .arg(address)
                .arg(count));
        buffer.clear();
        for (int i = 0; i < count; ++i)
            buffer.append(MemoryUnit{static_cast<unsigned>('A' + i % 26) | 0x100u, MemoryOk});
    }
    void writeMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer, int flag) override {
        if (has("dsp"))
            dsp_.writeMemoryBlock(space, mode, address, count, buffer, flag);
    }
    void setVerify(bool) override {}
    bool verify() override { return false; }

    // Registers ("dsp"): kept in their 32-bit parts.
    QList<RegisterDescription> registers() override { return dsp_.registers(); }
    int readRegister(const QString& name, quint32* value, int part) override {
        return dsp_.readRegister(name, value, part);
    }
    int writeRegister(const QString& name, quint32 value, int part) override {
        return dsp_.writeRegister(name, value, part);
    }
    void readRegisters(QMap<QString, quint32>& values) override { dsp_.readRegisters(values); }

private:
    ~TestExecutionEnvironment() = default;
    // "word=file:line" as a program location.
    bool place(const char* word, QString& file, int& line) const {
        const QString text = value(word);
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        file = text.left(colon);
        line = text.mid(colon + 1).toInt();
        return true;
    }
    void say(const QString& text) {
        if (events_)
            events_->feedback(text, QString(), false);
    }

    std::map<std::pair<int, unsigned>, unsigned> cells_;
    // The DSP that "dsp" answers with; never handed out, so never released.
    debugtest::TestEnvironment dsp_;
    QList<BreakpointEntry> breakpoints_;
    bool breakpointsRead_ = false;
};

// Lists one more key than it can create.
class TestPlugin : public ExtensionPlugin {
public:
    QStringList featureList() const override {
        return {kBuildKey, kExecutionOnlyKey, kVek3SimKey, kVek5SimKey, kVek1EmuKey, kRefusedKey};
    }
    IExtension* create(const QString& key) override {
        IExtension* object = nullptr;
        if (key == kBuildKey)
            object = static_cast<IExtension*>(new TestBuildEnvironment);
        else if (key == kExecutionOnlyKey || key == kVek3SimKey || key == kVek5SimKey || key == kVek1EmuKey)
            object = static_cast<IExtension*>(new TestExecutionEnvironment);
        if (!object)
            return nullptr;
        ++madeByKey[key];
        QUnknownInterface* out = nullptr;
        object->queryInterface(IID_IExtension, &out);
        return static_cast<IExtension*>(out);
    }
    QString name() const override { return QStringLiteral("Test"); }
    QString version() const override { return QStringLiteral("1.0"); }
    QPixmap icon() const override { return QPixmap(); }
};

}  // namespace

Q_EXPORT_COMPONENT_PLUGIN(TestPlugin, "Morrow-Plugin/Test/1/0")

// For tests in the host's process: the environments alive, the host
// interfaces they hold, the calls logged since the last clear, and how many
// objects a feature key has made.
extern "C" Q_DECL_EXPORT int testEnvironmentsAlive() { return liveEnvironments; }
extern "C" Q_DECL_EXPORT int testEnvironmentsHostReferences() { return heldHostInterfaces; }
extern "C" Q_DECL_EXPORT void testEnvironmentsLog(QStringList* out) { *out = callLog; }
extern "C" Q_DECL_EXPORT void testEnvironmentsClearLog() { callLog.clear(); }
extern "C" Q_DECL_EXPORT int testEnvironmentsMade(const QString* key) { return madeByKey.value(*key); }
extern "C" Q_DECL_EXPORT void testEnvironmentsAppendLog(const QString* line) { callLog << *line; }
