// The command window's interpreter and the runner of script files: standard
// output and error of the embedded interpreter come out as outputLine
// signals (through the module "morrowoutput"), each typed line is compiled
// as the interactive interpreter does (continuation lines until a statement
// is complete), and a break request becomes a KeyboardInterrupt at the
// running script's next processEvents().  Typed commands and script files
// share one namespace of their own.
#pragma once

#include "morrow/scripting/scripttext.h"

#include <QObject>
#include <QString>
#include <QStringList>

struct _object;

class PythonInterpreter : public QObject {
    Q_OBJECT
public:
    // Starts the interpreter when it is not running yet.
    PythonInterpreter(QObject* parent, const char* name);
    ~PythonInterpreter() override;

    // The banner, each start-up script whose file exists, in order, then the
    // first prompt, below everything they printed.
    void start(const QStringList& startupScripts);
    // Runs a file in the namespace, then shows the prompt; true when it ran
    // to its end.
    bool runFile(const QString& path);
    // Runs the text of a file read before, compiled under the file's name:
    // the very bytes a question about the file was asked for, whatever the
    // file holds by now.  No text: the file could not be read, which is
    // said as runFile says it.  The prompt follows, as after runFile.
    bool runScript(const morrow::ScriptText& script);

    // Whether a break was requested and not yet raised; taking it clears it.
    static bool takeBreakRequest();

signals:
    void outputLine(const QString& line);
    void outputAlert(const QString& line);
    void outputPrompt(const QString& line);

public slots:
    void inputLine(const QString& line);
    void sendOutput(const QString& line);
    void breakExecution();

private:
    // Runs a script's text in the namespace with its announcement and "OK",
    // without a prompt after it.
    bool execScript(const morrow::ScriptText& script);
    void showPrompt(const QString& prompt);
    void promptAfterOutput();

    _object* globals_ = nullptr;
    QString buffer_;
    bool continuation_ = false;
    int indentCount_ = 0;
    QString primaryPrompt_;
    QString secondaryPrompt_;
    bool busy_ = false;
    // A prompt is on its way after output from Python run outside the
    // command line.
    bool promptDue_ = false;
    long target_ = 0;
};
