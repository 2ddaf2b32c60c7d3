// The command window's interpreter: prompts and continuation lines, output
// and tracebacks as lines, script files, the break request.
#include "scriptingtest.h"

#include <QDir>

namespace {

using InterpreterTest = ScriptingTest;

// Each typed line yields exactly one prompt; after a block opener the prompt is "... " followed by
// one tab per indent the next line needs, so "for i in range(2):" then "\tif i:" gives "... \t\t";
// an open bracket continues with no tabs, and even a finished bracket statement waits for an empty
// line to run.
TEST_F(InterpreterTest, TypedLinesGetTheirPromptsAndRunWhenComplete) {
    const struct {
        const char* line;
        const char* output;
        const char* prompt;
    } steps[] = {
        {"", "", ">>> "},
        {"1+1", "2\n", ">>> "},
        {"if 1:", "", "... \t"},
        {"\tprint('a')", "", "... \t"},
        {"", "a\n", ">>> "},
        {"for i in range(2):", "", "... \t"},
        {"\tif i:", "", "... \t\t"},
        {"\t\tprint(i)", "", "... \t\t"},
        {"", "1\n", ">>> "},
        {"x = (1,", "", "... "},
        {"2)", "", "... "},
        {"", "", ">>> "},
        {"x", "(1, 2)\n", ">>> "},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        // Cleared on every step so that the size check sees only this line's prompt.
        prompts_.clear();
        EXPECT_EQ(type(QString::fromLatin1(step.line)), QString::fromLatin1(step.output));
        ASSERT_EQ(prompts_.size(), 1);
        EXPECT_EQ(prompts_.first(), QString::fromLatin1(step.prompt));
    }
}

TEST_F(InterpreterTest, ErrorsPrintTracebacksAndReturnToThePrimaryPrompt) {
    // A syntax error empties the pending buffer too, so the last prompt is the primary one again.
    EXPECT_TRUE(type(QStringLiteral("1 +* 2")).contains(QLatin1String("SyntaxError")));
    EXPECT_EQ(prompts_.last(), QStringLiteral(">>> "));
    const QString raised = type(QStringLiteral("raise ValueError('bad value')"));
    EXPECT_TRUE(raised.startsWith(QLatin1String("Traceback (most recent call last):\n"))) << raised.toStdString();
    EXPECT_TRUE(raised.endsWith(QLatin1String("ValueError: bad value\n"))) << raised.toStdString();
    // The buffer was emptied: the next statement stands alone.
    EXPECT_EQ(type(QStringLiteral("3*3")), QStringLiteral("9\n"));
    // An exit request is an exception like any other: the IDE stays.
    EXPECT_TRUE(type(QStringLiteral("raise SystemExit(3)")).contains(QLatin1String("SystemExit: 3")));
}

// Names defined by a file run with run() stay visible to lines typed afterwards, as shared shows.
TEST_F(InterpreterTest, FilesRunInTheCommandsNamespaceWithAlerts) {
    EXPECT_EQ(run(QStringLiteral("shared = 42\nprint('ran')\n")), QStringLiteral("ran\n"));
    EXPECT_TRUE(ranToEnd_);
    EXPECT_TRUE(alerts_.startsWith(QLatin1String("Running file '")));
    EXPECT_EQ(type(QStringLiteral("shared")), QStringLiteral("42\n"));
    EXPECT_EQ(output_, QStringLiteral("42\n"));

    alerts_.clear();
    const QString missing = dir_.filePath(QStringLiteral("missing.py"));
    // A missing file makes runFile return false, and the only alert is the could-not-open message,
    // since alerts were cleared just before.
    EXPECT_FALSE(interpreter_->runFile(missing));
    EXPECT_EQ(alerts_, QStringLiteral("File '%1' could not be opened.\n").arg(missing));

    // Output printed before the error is kept ahead of the traceback, and ranToEnd_ turns false.
    const QString failed = run(QStringLiteral("print('before')\nundefined_name\n"));
    EXPECT_FALSE(ranToEnd_);
    EXPECT_TRUE(failed.startsWith(QLatin1String("before\nTraceback")));
    EXPECT_TRUE(failed.endsWith(QLatin1String("NameError: name 'undefined_name' is not defined\n")));
}

// A startup script that does not exist is skipped without an alert; only the banner and one
// primary prompt appear.
TEST_F(InterpreterTest, StartPrintsTheBannerAndRunsAnExistingStartupScript) {
    interpreter_->start({dir_.filePath(QStringLiteral("startup.py"))});
    EXPECT_TRUE(output_.startsWith(QLatin1String("Morrow Command Line (Python 3.")));
    EXPECT_TRUE(alerts_.isEmpty());
    EXPECT_EQ(prompts_, QStringList{QStringLiteral(">>> ")});

    QFile startup(dir_.filePath(QStringLiteral("startup.py")));
    ASSERT_TRUE(startup.open(QIODevice::WriteOnly));
    startup.write("print('started')\n");
    startup.close();
    output_.clear();
    prompts_.clear();
    // The scripts that exist run in order, and the one prompt follows them.
    interpreter_->start({startup.fileName(), dir_.filePath(QStringLiteral("missing.py")), startup.fileName()});
    // Each script that ran is followed by an OK line; the missing one between them leaves nothing.
    EXPECT_TRUE(output_.endsWith(QLatin1String("started\nOK\nstarted\nOK\n"))) << output_.toStdString();
    EXPECT_EQ(prompts_, QStringList{QStringLiteral(">>> ")});
}

TEST_F(InterpreterTest, StandardStreamsWriteThroughTheInterpreterTheyName) {
    // stderr text lands in the same output as stdout, and only stdout offers flush.
    EXPECT_EQ(run(QStringLiteral("import sys\n"
                                 "sys.stderr.write('to error\\n')\n"
                                 "print(hasattr(sys.stdout, 'flush'), hasattr(sys.stderr, 'flush'))\n")),
              QStringLiteral("to error\nTrue False\n"));
    // A number that names no live interpreter is refused, not followed.
    EXPECT_TRUE(run(QStringLiteral("import morrowoutput\nmorrowoutput.stdout('x', 123456789)\n"))
                    .contains(QLatin1String("ValueError")));
    // Text crosses as Latin-1.
    EXPECT_EQ(run(QStringLiteral("print('caf\\xe9')\n")), QStringLiteral("caf\u00e9\n"));
    // A character outside Latin-1 raises UnicodeEncodeError in the script rather than being
    // replaced.
    EXPECT_TRUE(run(QStringLiteral("print('\\u20ac')\n")).contains(QLatin1String("UnicodeEncodeError")));
}

// The folder name holds a quote and a backslash, which would break it if pasted into Python source
// as a literal; the import succeeding shows odd/python reached the search path.
TEST_F(InterpreterTest, ThePythonFolderJoinsTheSearchPathAsItIs) {
    QTemporaryDir root;
    const QString odd = root.filePath(QStringLiteral("it's \\ here"));
    ASSERT_TRUE(QDir().mkpath(odd + QStringLiteral("/python")));
    QFile module(odd + QStringLiteral("/python/helper.py"));
    ASSERT_TRUE(module.open(QIODevice::WriteOnly));
    module.write("answer = 'found'\n");
    module.close();
    // Every folder asked for resolves to odd, whatever number is passed; the interpreter built on
    // the next line is the one expected to see it.
    morrow::setFolderSource([odd](int) { return QDir(odd); });
    PythonInterpreter second(nullptr, "second");
    QString printed;
    // second's lines go to its own signal, so they are gathered here rather than in output_.
    QObject::connect(&second, &PythonInterpreter::outputLine, [&printed](const QString& line) { printed += line; });
    const QString path = dir_.filePath(QStringLiteral("import.py"));
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("import helper\nprint(helper.answer)\n");
    script.close();
    EXPECT_TRUE(second.runFile(path)) << printed.toStdString();
    // A successful runFile on this interpreter ends its output with an OK line.
    EXPECT_EQ(printed, QStringLiteral("found\nOK\n"));
}

TEST_F(InterpreterTest, ABreakRequestRaisesKeyboardInterruptAtTheNextProcessEvents) {
    // The request is made before the script runs; it is acted on only when the script calls
    // processEvents.
    interpreter_->breakExecution();
    const QString printed = run(QStringLiteral("import morrow\nmorrow.app.processEvents()\nprint('not reached')\n"));
    EXPECT_FALSE(ranToEnd_);
    EXPECT_TRUE(printed.endsWith(QLatin1String("KeyboardInterrupt\n"))) << printed.toStdString();
    // Taken once: the next call goes on.
    EXPECT_EQ(run(QStringLiteral("import morrow\nmorrow.app.processTraceEvents()\nprint('on')\n")),
              QStringLiteral("on\n"));
}

}  // namespace
