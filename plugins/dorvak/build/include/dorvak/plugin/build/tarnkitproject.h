// A build environment that runs make over the kit's makefile in a worker
// thread: the makefiles of every configuration are written first, then each
// command runs with the project's folder as its working folder while its
// output flows to the host.  Everything the worker reports reaches the host
// as events posted to this object, so the host's sink is only called on the
// GUI thread.
#pragma once

#include "dorvak/plugin/build/buildevents.h"
#include "morrow/interfaces.h"

#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class QProcess;

class TarnkitProject : public QThread, public IBuildEnvironment, public IErrorLookup {
public:
    // One command: the program, then its arguments.
    using Command = QStringList;

    // `applicationDir` is the folder of the running program; the kit is
    // found beside it, in <applicationDir>/../tools.
    explicit TarnkitProject(const QString& applicationDir);
    ~TarnkitProject() override;

    bool initialise(IBuildEvents* events, const QString& option) override;
    void setProject(IProject* project) override;
    void compileFile(const QString&, const QString&) override {}
    bool canCompile(const QString&, const QString&) override { return false; }
    void build(const QStringList& configurations, bool rebuild) override;
    void clean(const QStringList& configurations) override;
    void stop() override;
    bool isUpToDate(const QString& configuration) override;
    QStringList changedFiles(const QString&) override { return {}; }

    bool lookup(const QString& line, QString& file, int& lineNumber) override;

    // The kit's folder and the command of a goal ("build", "clean" or
    // "-q build") for a configuration.
    QString toolsFolder() const;
    Command command(const QString& configuration, const QString& goal) const;
    // A command as the output shows it.
    static QString commandText(const Command& command);
    // The makefile of a configuration: <base name>.<configuration>.mak.
    QString makefileName(const QString& configuration) const;

protected:
    bool event(QEvent* event) override;
    void run() override;
    // Writes the makefile of one configuration.
    virtual bool writeMakefile(const QString& configuration) = 0;

    void postFeedback(const QString& text);
    IProject* project() const { return project_; }
    QString applicationDir() const { return applicationDir_; }

private:
    void startRun(const QStringList& configurations, const QList<Command>& commands);
    // Runs one command to its end (or until stopped); false when it could
    // not start, was stopped, ended abnormally or with a non-zero code.
    bool execute(const Command& command, bool stoppable);
    bool pump(QProcess& process, bool stoppable);

    QStringList configurations_;
    QList<Command> commandLines_;
    IProject* project_ = nullptr;
    int feedbackKind_ = 0;
    QString applicationDir_;
    std::atomic<bool> running_{false};
    IBuildEvents* events_ = nullptr;
    QMutex stopMutex_;
};
