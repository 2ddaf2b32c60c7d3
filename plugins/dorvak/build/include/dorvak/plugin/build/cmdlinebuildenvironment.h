// A build environment without a build tool of its own: every action runs a
// command line the user keeps in the project's properties, with macros
// expanded in its text and MORROW_* variables describing the project in the
// child's environment.  It builds, rebuilds and cleans configurations,
// compiles one C file, answers the up-to-date question, repopulates the
// project from two commands' output and programs the flash before
// debugging.  Commands run in a worker thread; everything it reports
// reaches the host as events posted to this object.
#pragma once

#include "dorvak/plugin/build/buildevents.h"
#include "morrow/component.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <atomic>

class CmdLineBuildEnvironmentBase : public QThread,
                                    public IExtension,
                                    public IBuildEnvironment,
                                    public IProjectUpdate,
                                    public IProgrammer {
public:
    enum Operation { None = 0, Compile = 1, Build = 2, Rebuild = 3, Clean = 4, Repopulate = 5, Program = 6 };

    // `installDir` is the installation's folder (the $(installDir) macro).
    CmdLineBuildEnvironmentBase(const QString& definitions, const QString& installDir);
    ~CmdLineBuildEnvironmentBase() override;

    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override { return count_.addRef(); }
    unsigned long release() override { return count_.release(this); }

    int type() const override { return BuildEnvironmentExtension; }
    QString name() const override;

    bool initialise(IBuildEvents* events, const QString& option) override;
    void setProject(IProject* project) override;
    void compileFile(const QString& file, const QString& configuration) override;
    bool canCompile(const QString& file, const QString& configuration) override;
    void build(const QStringList& configurations, bool rebuild) override;
    void clean(const QStringList& configurations) override;
    void stop() override;
    bool isUpToDate(const QString& configuration) override;
    QString propertiesXml() override { return definitions_; }
    QStringList changedFiles(const QString&) override { return {}; }

    void update(const QString& configuration) override;
    void program(const QString& configuration) override;

protected:
    bool event(QEvent* event) override;
    void run() override;
    virtual bool initialiseHook(IBuildEvents* events) = 0;
    virtual bool supportsProgramming(const QString& option) = 0;

private:
    // A step's result: the exit code, or -1 when the command did not start
    // or ended abnormally; an empty command gives what its step says
    // (-1, a failure, unless the step may be left without a command).
    static constexpr int kNoExit = -1;

    void request(Operation operation, const QStringList& configurations, IProjectFile* file);
    bool continueRunning();
    IProjectFile* findProjectFile(const QString& file);
    QString expand(QString command, const QString& configuration, IProjectFile* file, bool withConfiguration) const;
    // The program and its arguments of a stored command line: split first,
    // then each word's macros expanded, so a macro's value never splits.
    QStringList commandArguments(const QString& stored, const QString& configuration, IProjectFile* file,
                                 bool withConfiguration) const;
    void setEnvironment(const QString& configuration, IProjectFile* file);
    int step(const QString& key, const QString& configuration, IProjectFile* file, int kind, QString* output = nullptr,
             int emptyResult = kNoExit);
    void post(const QString& text, int kind = 0);

    SharedComponentCount<CmdLineBuildEnvironmentBase> count_;
    IBuildEvents* events_ = nullptr;
    IProject* project_ = nullptr;
    QMutex requestMutex_;
    std::atomic<int> operation_{None};
    IProjectFile* file_ = nullptr;
    QStringList configurations_;
    QString repopulateOutput_;
    QString installDir_;
    bool programmerOffered_ = false;
    bool initialised_ = false;
    QString definitions_;
    // The MORROW_* variables given to the children; a variable a command
    // leaves out keeps the value an earlier command gave it.
    QProcessEnvironment environment_;
};

class DorCmdLineBuildEnvironment : public CmdLineBuildEnvironmentBase {
public:
    // {AD84B3CF-4BFB-4491-B367-77521A64130E}
    static const QString kFeatureKey;
    // The resource holding the property definitions.
    static const QString kDefinitionsResource;

    using CmdLineBuildEnvironmentBase::CmdLineBuildEnvironmentBase;

protected:
    bool initialiseHook(IBuildEvents*) override { return true; }
    bool supportsProgramming(const QString&) override { return true; }
};
