// The external tools: programs the user lists under Tools > Options and
// starts from the Tools menu as child processes, with six macros
// ($(ProjectDir), $(ProjectName), $(FilePath), $(FileDir), $(FileName),
// $(FileExt)) replaced in their arguments and initial folder.  What a tool
// writes, and how it ended, arrives through the output signal.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>

class QSettings;

using MacroTable = QMap<QString, QString>;

class ExternalTool : public QObject {
    Q_OBJECT
public:
    explicit ExternalTool(QObject* parent = nullptr);
    ~ExternalTool() override;

    QString name() const { return name_; }
    QString command() const { return command_; }
    QString arguments() const { return arguments_; }
    QString initialDirectory() const { return initialDirectory_; }
    void setName(const QString& name) { name_ = name; }
    void setCommand(const QString& command) { command_ = command; }
    void setArguments(const QString& arguments) { arguments_ = arguments; }
    void setInitialDirectory(const QString& folder) { initialDirectory_ = folder; }
    bool isRunning() const { return process_ != nullptr; }

    // Starts the tool; false, and nothing else, while it still runs.  The
    // argument line is split at spaces first and the macros replaced in each
    // word, so a value holding a space stays one argument.
    bool run(const MacroTable& macros);
    // Replaces every "$(name)" of the table, in the table's (name) order.
    static QString expandMacros(const QString& text, const MacroTable& macros);
    // The table with all six names, from the current project's folder and
    // base name and the active document's path (each may be empty).
    static MacroTable macroTable(const QString& projectFolder, const QString& projectName, const QString& filePath);

signals:
    void output(const QString& text);

private slots:
    void readStdout();
    void processExited(int exitCode, QProcess::ExitStatus exitStatus);
    void processError(QProcess::ProcessError error);

private:
    void release();

    QString name_;
    QString command_;
    QString arguments_;
    QString initialDirectory_;
    QProcess* process_ = nullptr;
    // The start of a UTF-8 sequence that the next chunk completes.
    QByteArray pendingBytes_;
};

class ExternalTools : public QObject {
    Q_OBJECT
public:
    explicit ExternalTools(QObject* parent = nullptr);
    ~ExternalTools() override;

    // Read and write the tools as "tool<N>name", "tool<N>command",
    // "tool<N>arguments" and "tool<N>initialdir" in the caller's group; the
    // first missing name ends the list.
    void load(QSettings& settings);
    void save(QSettings& settings) const;

    ExternalTool* addTool(const QString& name, const QString& command, const QString& arguments,
                          const QString& initialDirectory);
    void removeTool(int index);
    void moveUp(int index);
    void moveDown(int index);
    QList<ExternalTool*> tools() const { return tools_; }

signals:
    void output(const QString& text);

private:
    QList<ExternalTool*> tools_;
};
