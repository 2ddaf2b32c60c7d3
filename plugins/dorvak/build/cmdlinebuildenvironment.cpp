/*
 * Runs build, clean, compile, file-list and flash commands stored in project properties on a
 * worker thread. request() waits for the previous run, stores the operation, configurations and
 * file under requestMutex_, then starts the thread. run() copies the request and runs a step per
 * configuration. step() expands macros, fills the environment and starts a QProcess, posting its
 * output as feedback events to this object. event() forwards those events to the host's
 * IBuildEvents on the object's own thread, and stop() clears the operation, which the worker polls
 * through continueRunning().
 */
#include "dorvak/plugin/build/cmdlinebuildenvironment.h"

#include "dorvak/plugin/common/projecthelper.h"
#include "processpump.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QProcess>

const QString DorCmdLineBuildEnvironment::kFeatureKey = QStringLiteral("{ad84b3cf-4bfb-4491-b367-77521a64130e}");
const QString DorCmdLineBuildEnvironment::kDefinitionsResource = QStringLiteral(
    ":/plugins/debugcommon/cmdlinebuildprojectproperties.xml");

namespace {

// The worker's poll of the stop request, for tracing a build
// (QT_LOGGING_RULES="dorvak.cmdline.debug=true").
Q_LOGGING_CATEGORY(lcCmdLine, "dorvak.cmdline", QtWarningMsg)

// How the output of a command is captured, by its "...Output" property.
enum Capture { CaptureStderr = 0, CaptureStdout = 1, CaptureBoth = 2 };

// Sets the channels of a capture mode: the channel that is shown is read,
// the others go nowhere (so nothing piles up unread).
void setCapture(QProcess& process, int mode) {
    // The mode -1 that isUpToDate passes, or any number outside the three captures, discards both
    // channels.
    switch (mode) {
    case CaptureStderr:
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setReadChannel(QProcess::StandardError);
        break;
    case CaptureStdout:
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setReadChannel(QProcess::StandardOutput);
        break;
    case CaptureBoth:
        // Merged channels bring stderr into the stdout read channel, so one reader sees both.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setReadChannel(QProcess::StandardOutput);
        break;
    default:  // none
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        break;
    }
}

// Resolves a relative path against the folder and normalises it, so two spellings of one file
// compare equal; an absolute path keeps its own location.
QString absoluteIn(const QString& folder, const QString& path) {
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

// Each returned file carries a reference the caller must release, as releaseAll does.
QList<IProjectFile*> allFiles(IProject* project) { return ProjectHelper(project).files(QString()); }

void releaseAll(const QList<IProjectFile*>& files) {
    for (IProjectFile* file : files)
        file->release();
}

}  // namespace

CmdLineBuildEnvironmentBase::CmdLineBuildEnvironmentBase(const QString& definitions, const QString& installDir)
    : installDir_(installDir), definitions_(definitions), environment_(QProcessEnvironment::systemEnvironment()) {}

CmdLineBuildEnvironmentBase::~CmdLineBuildEnvironmentBase() {
    // Clearing the operation first makes a running worker see continueRunning() false and kill its
    // child, so the wait() that follows returns.
    operation_ = None;
    wait();
    if (file_)
        file_->release();
    if (project_)
        project_->release();
    if (events_)
        events_->release();
}

// IProgrammer is offered only when initialise found programming supported; any interface returned
// carries a reference the caller releases.
QRESULT CmdLineBuildEnvironmentBase::queryInterface(const QUuid& id, QUnknownInterface** out) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || id == IID_IExtension)
        *out = static_cast<IExtension*>(this);
    else if (id == IID_IBuildEnvironment)
        *out = static_cast<IBuildEnvironment*>(this);
    else if (id == IID_IProjectUpdate)
        *out = static_cast<IProjectUpdate*>(this);
    else if (id == IID_IProgrammer && programmerOffered_)
        *out = static_cast<IProgrammer*>(this);
    else
        return QE_NOINTERFACE;
    addRef();
    return QS_OK;
}

QString CmdLineBuildEnvironmentBase::name() const { return QObject::tr("Command Line Build Environment"); }

bool CmdLineBuildEnvironmentBase::initialise(IBuildEvents* events, const QString& option) {
    // The new sink is referenced before the old one is released, so passing the same pointer again
    // keeps it alive.
    programmerOffered_ = supportsProgramming(option);
    if (events)
        events->addRef();
    if (events_)
        events_->release();
    events_ = events;
    // Build, clean, compile, stop and setProject do nothing unless the hook succeeded.
    initialised_ = initialiseHook(events);
    return initialised_;
}

void CmdLineBuildEnvironmentBase::setProject(IProject* project) {
    if (!initialised_)
        return;
    // Same order as for events: reference the new project, then release the old one.
    if (project)
        project->addRef();
    if (project_)
        project_->release();
    project_ = project;
}

// ---- requests ----------------------------------------------------------------------------------

void CmdLineBuildEnvironmentBase::request(Operation operation, const QStringList& configurations, IProjectFile* file) {
    // The worker reads the request while it runs: a new one waits for it.
    wait();
    {
        // The worker copies these fields under the same mutex at the start of run().
        QMutexLocker lock(&requestMutex_);
        operation_ = operation;
        if (file)
            file->addRef();
        if (file_)
            file_->release();
        file_ = file;
        configurations_ = configurations;
    }
    // The thread is started afresh for every request; run() does one request and returns.
    start(QThread::InheritPriority);
}

void CmdLineBuildEnvironmentBase::build(const QStringList& configurations, bool rebuild) {
    if (initialised_)
        request(rebuild ? Rebuild : Build, configurations, nullptr);
}

void CmdLineBuildEnvironmentBase::clean(const QStringList& configurations) {
    if (initialised_)
        request(Clean, configurations, nullptr);
}

void CmdLineBuildEnvironmentBase::update(const QString& configuration) {
    request(Repopulate, {configuration}, nullptr);
}

void CmdLineBuildEnvironmentBase::program(const QString& configuration) { request(Program, {configuration}, nullptr); }

// The caller blocks until the worker has seen the cleared operation and finished.
void CmdLineBuildEnvironmentBase::stop() {
    if (!initialised_)
        return;
    {
        QMutexLocker lock(&requestMutex_);
        operation_ = None;
    }
    // The worker kills its child at its next look at the request.
    wait();
}

// Polled by the worker through the process pump; the lock matches the writers in request() and
// stop().
bool CmdLineBuildEnvironmentBase::continueRunning() {
    QMutexLocker lock(&requestMutex_);
    qCDebug(lcCmdLine, "continueRunning: operation %d", int(operation_));
    return operation_ != None;
}

// Returns the first project file whose normalised path equals the wanted one, with a reference the
// caller must release, or null.
IProjectFile* CmdLineBuildEnvironmentBase::findProjectFile(const QString& file) {
    if (!project_)
        return nullptr;
    const QString folder = project_->basePath();
    const QString wanted = absoluteIn(folder, file);
    IProjectFile* found = nullptr;
    const QList<IProjectFile*> files = allFiles(project_);
    for (IProjectFile* candidate : files) {
        if (!found && absoluteIn(folder, candidate->path()) == wanted) {
            found = candidate;
            found->addRef();
        }
    }
    releaseAll(files);
    return found;
}

// Only a ".c" suffix in any case, e.g. "MAIN.C", is compiled; the other failures are reported at
// once on the calling thread, with buildFinished(false).
void CmdLineBuildEnvironmentBase::compileFile(const QString& file, const QString& configuration) {
    if (!initialised_)
        return;
    if (QFileInfo(file).suffix().toLower() != QLatin1String("c")) {
        if (events_) {
            events_->feedback(QObject::tr("Cannot compile unknown file type (%1).\n").arg(file));
            events_->buildFinished(false);
        }
        return;
    }
    IProjectFile* found = findProjectFile(file);
    if (!found) {
        if (events_) {
            events_->feedback(QObject::tr("File not found in project (%1)\n").arg(file));
            events_->buildFinished(false);
        }
        return;
    }
    // request() takes its own reference to the file, so this one can go at once.
    request(Compile, {configuration}, found);
    found->release();
}

// True only for a ".c" file found in the project; the reference from the search is dropped
// straight away.
bool CmdLineBuildEnvironmentBase::canCompile(const QString& file, const QString&) {
    if (!initialised_ || QFileInfo(file).suffix().toLower() != QLatin1String("c"))
        return false;
    IProjectFile* found = findProjectFile(file);
    if (found)
        found->release();
    return found != nullptr;
}

// ---- commands --------------------------------------------------------------------------------------

QString CmdLineBuildEnvironmentBase::expand(QString command, const QString& configuration, IProjectFile* file,
                                            bool withConfiguration) const {
    // Macros are plain text replacements; without a project, $(project) and $(projectDir) become
    // empty.
    if (file) {
        command.replace(QStringLiteral("$(file)"), file->name());
        command.replace(QStringLiteral("$(filePath)"), file->path());
    }
    if (withConfiguration)
        command.replace(QStringLiteral("$(config)"), configuration);
    command.replace(QStringLiteral("$(project)"), project_ ? project_->baseName() : QString());
    command.replace(QStringLiteral("$(projectDir)"), project_ ? project_->basePath() : QString());
    command.replace(QStringLiteral("$(installDir)"), installDir_);
    return command;
}

// For example, "make -C $(projectDir)" with a project folder "/work/my proj" gives the arguments
// make, -C and "/work/my proj".
QStringList CmdLineBuildEnvironmentBase::commandArguments(const QString& stored, const QString& configuration,
                                                          IProjectFile* file, bool withConfiguration) const {
    // The stored line is split into arguments before its macros are
    // expanded, as the external tools do: a project folder with a blank
    // stays one argument.
    QStringList arguments;
    for (const QString& word : QProcess::splitCommand(stored))
        arguments << expand(word, configuration, file, withConfiguration);
    return arguments;
}

void CmdLineBuildEnvironmentBase::setEnvironment(const QString& configuration, IProjectFile* file) {
    // Empty values are not inserted, so a file or configuration from an earlier step stays in
    // environment_; the project and install values are always overwritten.
    auto set = [this](const char* name, const QString& value) {
        if (!value.isEmpty())
            environment_.insert(QLatin1String(name), value);
    };
    set("MORROW_CONFIG", configuration);
    if (file) {
        set("MORROW_FILE", file->name());
        set("MORROW_FILE_PATH", file->path());
    }
    environment_.insert(QStringLiteral("MORROW_PROJECT"), project_ ? project_->baseName() : QString());
    environment_.insert(QStringLiteral("MORROW_PROJECT_DIR"), project_ ? project_->basePath() : QString());
    environment_.insert(QStringLiteral("MORROW_INSTALL_DIR"), installDir_);
}

// Returns the exit code, kNoExit if the process did not start or did not end normally, or
// emptyResult when the expanded command is empty.
int CmdLineBuildEnvironmentBase::step(const QString& key, const QString& configuration, IProjectFile* file, int kind,
                                      QString* output, int emptyResult) {
    setEnvironment(configuration, file);
    // A compile step reads the file's own properties, every other step the project's; either is
    // released at the end.
    IProjectProperties* properties = file ? file->properties() : project_->properties();
    const QString stored = properties->property(key, configuration);
    // configList runs without $(config) expanded, since it lists the configurations.
    const bool withConfiguration = key != QLatin1String("configList");
    const QString command = expand(stored, configuration, file, withConfiguration);
    // The "...Output" property is read as a number from the Capture enum.
    const int capture = properties->property(key + QStringLiteral("Output"), configuration).toInt();
    int result = kNoExit;
    // Emptiness is judged on the whole expanded line; the process itself is built from the stored
    // line split first.
    if (command.isEmpty()) {
        post(QObject::tr("You must specify a command in the project properties\n"), kind);
        result = emptyResult;
    } else {
        post(command + QLatin1Char('\n'), kind);
        QProcess process;
        setCapture(process, capture);
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(project_->basePath());
        QStringList arguments = commandArguments(stored, configuration, file, withConfiguration);
        // The first argument is the program, the rest are passed to it.
        const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
        process.start(program, arguments, QIODevice::ReadWrite);
        if (!process.waitForStarted(-1)) {
            post(QObject::tr("Could not start process\n"), kind);
        } else {
            auto sink = [&](const QByteArray& bytes) {
                const QString text = QString::fromLocal8Bit(bytes);
                post(text, kind);
                if (output)
                    *output += text;
            };
            // If the pump gives up, the child is killed and awaited before its remaining output is
            // read.
            if (!dorvak::pumpProcess(
                    process, [this] { return continueRunning(); }, sink)) {
                process.kill();
                process.waitForFinished(-1);
            }
            const QByteArray rest = process.readAll();
            if (!rest.isEmpty())
                sink(rest);
            // A crash counts as kNoExit rather than its exit code.
            result = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : kNoExit;
        }
    }
    properties->setModified(false);
    properties->release();
    return result;
}

void CmdLineBuildEnvironmentBase::post(const QString& text, int kind) {
    // Posting hands the text from the worker to the thread that owns this object, where event()
    // passes it on.
    QCoreApplication::postEvent(this, new FeedbackEvent(text, kind));
}

// The request is copied under the lock, and the file gets its own reference for the length of the
// run.
void CmdLineBuildEnvironmentBase::run() {
    Operation operation;
    QStringList configurations;
    IProjectFile* file = nullptr;
    {
        QMutexLocker lock(&requestMutex_);
        operation = Operation(int(operation_));
        configurations = configurations_;
        file = file_;
        if (file)
            file->addRef();
    }
    bool ok = true;
    // Without a project no configuration runs and the run ends with FinishEvent(false).
    if (!project_) {
        ok = false;
        configurations.clear();
    }
    const QString base = project_ ? project_->baseName() : QString();
    for (const QString& configuration : configurations) {
        // Checked before each configuration, so stop() ends the run between configurations as well
        // as inside a step.
        if (!continueRunning())
            break;
        // Announces a step, runs it and says how it ended; its exit code.
        auto runStep = [&](const QString& announce, const char* key, IProjectFile* stepFile, const char* failed,
                           const char* finished, int kind = 0, int emptyResult = kNoExit) {
            post(announce, kind);
            const int r = step(QLatin1String(key), configuration, stepFile, kind, nullptr, emptyResult);
            // Any nonzero result, kNoExit included, is a failure, e.g. exit code 2 gives "Build
            // failed (Exit code 2).".
            post(r != 0 ? QObject::tr(failed).arg(r) : QObject::tr(finished), kind);
            return r;
        };
        switch (operation) {
        case Rebuild:
        case Clean:
            // Rebuild runs clean and then falls through to build; it skips build once ok is false,
            // even when the failure came from an earlier configuration.
            if (runStep(
                    QObject::tr("Deleting intermediate files and output files for %1 [%2].\n").arg(base, configuration),
                    "clean", nullptr, QT_TR_NOOP("Clean failed (Exit code %1).\n"),
                    QT_TR_NOOP("Clean finished.\n")) != 0)
                ok = false;
            if (operation == Clean || !ok)
                break;
            [[fallthrough]];
        case Build:
            if (runStep(QObject::tr("Building %1 [%2]\n").arg(base, configuration), "build", nullptr,
                        QT_TR_NOOP("Build failed (Exit code %1).\n"), QT_TR_NOOP("Build finished.\n")) != 0)
                ok = false;
            break;
        case Compile:
            // Compile uses the requested file's properties and macros; the announced name is empty
            // without a file.
            if (runStep(QObject::tr("Compiling %1 [%2]\n").arg(file ? file->name() : QString(), configuration),
                        "compileFile", file, QT_TR_NOOP("Compilation failed (Exit code %1).\n"),
                        QT_TR_NOOP("Compilation finished.\n")) != 0)
                ok = false;
            break;
        case Repopulate: {
            // The file list, then the configuration list; the host gets both
            // when both succeed.
            repopulateOutput_.clear();
            post(QObject::tr("Repopulating list of project files for %1.\n").arg(base));
            // An empty fileList or configList command fails with kNoExit; both outputs collect in
            // repopulateOutput_ for one XML document.
            int r = step(QStringLiteral("fileList"), configuration, nullptr, 0, &repopulateOutput_);
            if (r == 0) {
                post(QObject::tr("Repopulating list of project configurations for %1.\n").arg(base));
                r = step(QStringLiteral("configList"), configuration, nullptr, 0, &repopulateOutput_);
            }
            if (r == 0) {
                post(QObject::tr("Repopulate finished.\n"));
                QCoreApplication::postEvent(this, new XmlFeedbackEvent(QStringLiteral("<project>") + repopulateOutput_ +
                                                                       QStringLiteral("</project>")));
            } else {
                post(QObject::tr("Repopulate failed (Exit code %1).\n").arg(r));
            }
            repopulateOutput_.clear();
            break;
        }
        case Program:
            // The host programs every project of this environment before it
            // runs it, and most have nothing to program (the command is not
            // even among the properties the user edits; a program run on a
            // simulator is loaded by it): an empty command is said, and the
            // step is done.
            runStep(QObject::tr("Loading Flash %1 [%2]\n").arg(base, configuration), "flashProg", nullptr,
                    QT_TR_NOOP("Load Flash failed (Exit code %1).\n"), QT_TR_NOOP("Load Flash finished.\n"), 1, 0);
            break;
        case None: break;
        }
    }
    if (file)
        file->release();
    // Posted after the file reference is released, once every configuration has run or the run was
    // stopped.
    QCoreApplication::postEvent(this, new FinishEvent(ok));
}

// Runs the upToDate command synchronously on the calling thread with its output discarded; an
// empty command means up to date, and only a normal exit with code 0 returns true.
bool CmdLineBuildEnvironmentBase::isUpToDate(const QString& configuration) {
    if (!initialised_ || !project_)
        return false;
    setEnvironment(configuration, nullptr);
    IProjectProperties* properties = project_->properties();
    const QString stored = properties->property(QStringLiteral("upToDate"), configuration);
    properties->release();
    if (expand(stored, configuration, nullptr, true).isEmpty())
        return true;
    QProcess process;
    setCapture(process, -1);
    process.setProcessEnvironment(environment_);
    process.setWorkingDirectory(project_->basePath());
    QStringList arguments = commandArguments(stored, configuration, nullptr, true);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        return false;
    // Each 100 ms without an exit, events other than user input are processed, so the caller's
    // thread keeps serving its event loop.
    while (process.state() != QProcess::NotRunning)
        if (!process.waitForFinished(100))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Before initialisation every event is refused, QThread's own included; the beep on finishing
// sounds only in a GUI application.
bool CmdLineBuildEnvironmentBase::event(QEvent* event) {
    if (!initialised_)
        return false;
    if (event->type() == FinishEvent::kType && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
    return deliverBuildEvent(event, events_) || QThread::event(event);
}
