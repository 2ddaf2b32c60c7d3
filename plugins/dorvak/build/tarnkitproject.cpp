/*
 * Runs the kit's make for a project on a worker thread and turns its output into host feedback.
 * build and clean turn configurations into make command lines, and startRun waits for any earlier
 * run, stores them and starts the thread. The thread's run has the subclass write every makefile,
 * then executes the commands one by one until one fails or running_ is cleared. stop clears
 * running_ and waits while posted events keep flowing, and isUpToDate runs make -q on the caller's
 * thread instead.
 */
#include "dorvak/plugin/build/tarnkitproject.h"

#include "dorvak/plugin/common/cursorsetter.h"
#include "processpump.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>

namespace {

// How long a terminated child gets before it is killed, and how long stop
// waits for the worker to end it.
constexpr int kTerminateGraceMs = 2000;
constexpr int kStopWaitMs = 4000;

}  // namespace

TarnkitProject::TarnkitProject(const QString& applicationDir) : applicationDir_(applicationDir) {}

// Clearing running_ ends the worker's loops and its pump; the wait comes before the releases
// because the worker still reads project_.
TarnkitProject::~TarnkitProject() {
    running_ = false;
    wait();
    if (events_)
        events_->release();
    if (project_)
        project_->release();
}

// The new sink is referenced before the old one is released, so passing the same pointer again
// keeps it alive; the option is ignored and the result is always true.
bool TarnkitProject::initialise(IBuildEvents* events, const QString&) {
    if (events)
        events->addRef();
    if (events_)
        events_->release();
    events_ = events;
    return true;
}

void TarnkitProject::setProject(IProject* project) {
    if (project)
        project->addRef();
    if (project_)
        project_->release();
    project_ = project;
}

// For applicationDir "/opt/app/bin" this gives "/opt/app/tools"; for a missing folder
// canonicalFilePath is empty and cleanPath folds the ".." away instead.
QString TarnkitProject::toolsFolder() const {
    const QString folder = QDir(applicationDir_).filePath(QStringLiteral("../tools"));
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

// For base name "mix" and configuration "Debug" this is "mix.debug.mak"; the configuration is
// lower-cased but the base name is not.
QString TarnkitProject::makefileName(const QString& configuration) const {
    const QString base = project_ ? project_->baseName() : QString();
    return base + QLatin1Char('.') + configuration.toLower() + QStringLiteral(".mak");
}

TarnkitProject::Command TarnkitProject::command(const QString& configuration, const QString& goal) const {
    const QString tools = toolsFolder();
    // make splits its variables at blanks: a blank in the kit's folder is
    // escaped, as make's include and the shell both read it.
    QString kit = tools;
    kit.replace(QLatin1Char(' '), QStringLiteral("\\ "));
    Command command{tools + QStringLiteral("/bin/make"), QStringLiteral("-R"), QStringLiteral("TARNKIT=") + kit,
                    QStringLiteral("-f"), makefileName(configuration)};
    // A goal of "-q build" becomes the two arguments -q and build.
    command += goal.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return command;
}

QString TarnkitProject::commandText(const Command& command) {
    QStringList parts;
    for (const QString& part : command)
        parts << (part.contains(QLatin1Char(' ')) ? QLatin1Char('"') + part + QLatin1Char('"') : part);
    return parts.join(QLatin1Char(' '));
}

// With rebuild each configuration's clean comes right before its build: Debug clean, Debug build,
// Release clean, Release build.
void TarnkitProject::build(const QStringList& configurations, bool rebuild) {
    QList<Command> commands;
    for (const QString& configuration : configurations) {
        if (rebuild)
            commands << command(configuration, QStringLiteral("clean"));
        commands << command(configuration, QStringLiteral("build"));
    }
    startRun(configurations, commands);
}

void TarnkitProject::clean(const QStringList& configurations) {
    QList<Command> commands;
    for (const QString& configuration : configurations)
        commands << command(configuration, QStringLiteral("clean"));
    startRun(configurations, commands);
}

void TarnkitProject::startRun(const QStringList& configurations, const QList<Command>& commands) {
    // A request while a run goes on would change what the worker reads.
    wait();
    configurations_ = configurations;
    commandLines_ = commands;
    // Each run starts its feedback at kind 0, and running_ is set before start so the worker's
    // first check lets it proceed.
    feedbackKind_ = 0;
    running_ = true;
    start(QThread::InheritPriority);
}

void TarnkitProject::run() {
    bool ok = true;
    for (const QString& configuration : configurations_) {
        if (!running_ || !ok)
            break;
        ok = writeMakefile(configuration);
    }
    for (const Command& command : commandLines_) {
        if (!running_ || !ok)
            break;
        postFeedback(QObject::tr("Running '%1'...\n").arg(commandText(command)));
        ok = execute(command, true);
    }
    // A stopped run reports false even when its last command succeeded; the finish event is posted
    // before the closing text, so the host must keep processing events after it.
    QCoreApplication::postEvent(this, new BuildEvent(ok && running_));
    postFeedback(QStringLiteral("Finished.\n"));
}

bool TarnkitProject::execute(const Command& command, bool stoppable) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // make runs in the project's base path, so relative names in its command resolve there; with
    // no project the empty folder leaves the child in the current one.
    process.setWorkingDirectory(project_ ? project_->basePath() : QString());
    if (command.isEmpty()) {
        postFeedback(QObject::tr("Could not start process.\n"));
        return false;
    }
    process.start(command.first(), command.mid(1), QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        postFeedback(QObject::tr("Could not start process.\n"));
        // A child that cannot start during a run also clears running_, so the run's final result
        // is false.
        if (stoppable)
            running_ = false;
        return false;
    }
    return pump(process, stoppable);
}

bool TarnkitProject::pump(QProcess& process, bool stoppable) {
    // For the unstoppable up-to-date check keepGoing ignores running_, so a pending stop does not
    // cut make -q short.
    auto keepGoing = [this, stoppable] { return !stoppable || running_; };
    auto post = [this](const QByteArray& output) { postFeedback(QString::fromLatin1(output)); };
    if (!dorvak::pumpProcess(process, keepGoing, post)) {
        // Stopped: the child gets a moment to end before it is killed.
        process.terminate();
        if (!process.waitForFinished(kTerminateGraceMs)) {
            process.kill();
            process.waitForFinished(-1);
        }
        const QByteArray rest = process.readAll();
        if (!rest.isEmpty())
            post(rest);
        return false;
    }
    // A stop arriving after the child ended still counts as failure; otherwise success is a normal
    // exit with code 0, which for make -q means the goal is up to date.
    return keepGoing() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void TarnkitProject::postFeedback(const QString& text) {
    QCoreApplication::postEvent(this, new FeedbackEvent(text, feedbackKind_));
}

void TarnkitProject::stop() {
    QMutexLocker lock(&stopMutex_);
    running_ = false;
    if (!isRunning())
        return;
    // The worker terminates its child and kills it after the grace time;
    // the host's events keep flowing meanwhile.
    CursorSetter cursor(Qt::WaitCursor);
    QElapsedTimer timer;
    timer.start();
    // Waits in 50 ms steps, delivering non-input events between them so the worker's feedback
    // reaches the host; after kStopWaitMs it returns even if the worker still runs.
    while (timer.elapsed() < kStopWaitMs && !wait(50))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TarnkitProject::isUpToDate(const QString& configuration) {
    if (!writeMakefile(configuration))
        return false;
    return execute(command(configuration, QStringLiteral("-q build")), false);
}

bool TarnkitProject::event(QEvent* event) { return deliverBuildEvent(event, events_) || QThread::event(event); }

// "In file included from a.h:3:" gives a.h and 3 once the prefix is cut; "ERROR: mixer.asm 12:
// bad" fails the first pattern, having no colon followed by digits and a colon, and the second
// gives mixer.asm and 12.
bool TarnkitProject::lookup(const QString& line, QString& file, int& lineNumber) {
    // Minimal quantifiers, as the patterns were written for: the first
    // colon followed by digits and a colon ends the file name.
    static const QRegularExpression compiler(QStringLiteral("^(.+?):(\\d+?):"));
    static const QRegularExpression assembler(
        QStringLiteral("^(?:ERROR|FATAL|WARNING|MESSAGE):\\s+?(.+?)\\s+?(\\d+?):"));
    QRegularExpressionMatch match = compiler.match(line);
    if (match.hasMatch()) {
        file = match.captured(1).trimmed();
        const QLatin1String included("In file included from ");
        if (file.startsWith(included))
            file.remove(0, included.size());
        lineNumber = match.captured(2).trimmed().toInt();
        return true;
    }
    match = assembler.match(line);
    if (match.hasMatch()) {
        file = match.captured(1).trimmed();
        lineNumber = match.captured(2).trimmed().toInt();
        return true;
    }
    return false;
}
