/*
 * Each test adds a tool to the fixture's list, runs it with a macro table and waits, processing
 * events, until the text gathered from the list's output signal holds an end line. The checks then
 * read that text for the start line, the program's output and the end line, or read the settings
 * group the list saves to.
 */
#include "morrow/shell/testing/widgettest.h"
#include "morrow/tools/externaltools.h"
#include "prompter/guitestenvironment.h"

#include <QSettings>
#include <QTemporaryDir>

namespace {

class ExternalToolsTest : public WidgetTest {
protected:
    ExternalToolsTest() {
        // Connected before any tool runs, so every piece of output, start and end lines included,
        // is appended in the order it arrives.
        QObject::connect(&tools_, &ExternalTools::output, [this](const QString& text) { output_ += text; });
    }
    // Runs a new tool and waits for its end line.
    ExternalTool* run(const QString& command, const QString& arguments, const MacroTable& macros = noDocument()) {
        ExternalTool* tool = tools_.addTool(QStringLiteral("tool"), command, arguments, QString());
        EXPECT_TRUE(tool->run(macros));
        waitForEnd();
        return tool;
    }
    void waitForEnd() {
        EXPECT_TRUE(prompter::waitWithEvents([this] {
            // A normal or premature end prints "exited"; a program that cannot start prints "could
            // not".
            return output_.contains(QStringLiteral("exited")) || output_.contains(QStringLiteral("could not"));
        }));
    }
    // Empty project folder, project name and file path, so the file and project macros expand to
    // nothing.
    static MacroTable noDocument() { return ExternalTool::macroTable(QString(), QString(), QString()); }

    ExternalTools tools_;
    QString output_;
};

TEST_F(ExternalToolsTest, RunsAToolWithItsOutputBetweenTheStartAndEndLines) {
    // With empty macros the arguments become ".obj  x": the start line keeps both spaces, while
    // echo, given ".obj" and "x" as two arguments, prints them with one.
    run(QStringLiteral("/bin/echo"), QStringLiteral("$(FileName).obj  $(ProjectDir)x"));
    EXPECT_EQ(output_,
              QStringLiteral("Running '/bin/echo .obj  x'...\n.obj x\nProcess '/bin/echo' exited normally (0)\n"));
}

TEST_F(ExternalToolsTest, ReportsTheExitCodeAndAPrematureEnd) {
    // Arguments split at spaces, so ${IFS} keeps "exit${IFS}3" one argument to -c; the shell then
    // splits it and exits with 3.
    run(QStringLiteral("/bin/sh"), QStringLiteral("-c exit${IFS}3"));
    EXPECT_TRUE(output_.endsWith(QStringLiteral("Process '/bin/sh' exited normally (3)\n"))) << qPrintable(output_);

    output_.clear();
    ExternalTool* tool = tools_.addTool(QStringLiteral("sleeper"), QStringLiteral("/bin/sleep"), QStringLiteral("30"),
                                        QString());
    ASSERT_TRUE(tool->run(noDocument()));
    // A second run while the first process lives returns false and prints no second start line.
    EXPECT_FALSE(tool->run(noDocument()));  // the same tool twice: one process
    auto* process = tool->findChild<QProcess*>();
    ASSERT_NE(process, nullptr);
    // Killing only once the start is certain makes the end a premature exit, not a failure to
    // start.
    ASSERT_TRUE(process->waitForStarted());
    process->kill();
    waitForEnd();
    EXPECT_EQ(output_.count(QStringLiteral("Running")), 1);
    EXPECT_TRUE(output_.endsWith(QStringLiteral("Process '/bin/sleep' exited prematurely\n"))) << qPrintable(output_);
    EXPECT_FALSE(tool->isRunning());
}

TEST_F(ExternalToolsTest, KeepsAPathWithASpaceAsOneArgument) {
    const MacroTable macros = ExternalTool::macroTable(QStringLiteral("/p/my project"), QStringLiteral("Greeter"),
                                                       QStringLiteral("/tmp/a b/c.d.asm"));
    // From "/tmp/a b/c.d.asm" the folder keeps its space, the name runs to the last dot and the
    // extension follows it; a macro in other case or with an unknown name stays as written.
    EXPECT_EQ(ExternalTool::expandMacros(
                  QStringLiteral("$(FileDir)|$(FileName)|$(FileExt)|$(ProjectName)|$(filepath)|$(Other)"), macros),
              QStringLiteral("/tmp/a b|c.d|asm|Greeter|$(filepath)|$(Other)"));
    // printf repeats "[%s]" for both paths, each one argument despite its space, and prints no
    // newline, so the end line follows straight after.
    run(QStringLiteral("/usr/bin/printf"), QStringLiteral("[%s] $(FilePath) $(ProjectDir)"), macros);
    EXPECT_TRUE(output_.contains(QStringLiteral("\n[/tmp/a b/c.d.asm][/p/my project]Process"))) << qPrintable(output_);
}

TEST_F(ExternalToolsTest, DecodesUtf8OrLatin1AndKeepsZeroBytes) {
    // \303\251 is é in UTF-8 and \000 a zero byte, which the output keeps as QChar(0).
    run(QStringLiteral("/usr/bin/printf"), QStringLiteral("caf\\303\\251\\000x|"));
    EXPECT_TRUE(output_.contains(QStringLiteral("caf\u00e9") + QChar(0) + QStringLiteral("x|"))) << qPrintable(output_);
    output_.clear();
    // A lone \351 is not UTF-8; read as Latin-1 it still gives é.
    run(QStringLiteral("/usr/bin/printf"), QStringLiteral("caf\\351|"));
    EXPECT_TRUE(output_.contains(QStringLiteral("caf\u00e9|"))) << qPrintable(output_);
}

TEST_F(ExternalToolsTest, AToolThatCannotStartSaysSoAndCanStartAgain) {
    // run() reports success even here: the failure arrives as output after the start line.
    ExternalTool* tool = run(QStringLiteral("/nonexistent/tool"), QString());
    EXPECT_TRUE(
        output_.startsWith(QStringLiteral("Running '/nonexistent/tool '...\nProcess '/nonexistent/tool' could "
                                          "not be started")))
        << qPrintable(output_);
    EXPECT_FALSE(tool->isRunning());
    EXPECT_TRUE(tool->run(noDocument()));
}

// tool1 is missing, so loading stops after tool0 and "Third" is never read; a missing initialdir
// loads as empty.
TEST_F(ExternalToolsTest, LoadsUntilTheFirstMissingNumberAndSavesWithoutGaps) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("tools.ini")), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Tools"));
    settings.setValue(QStringLiteral("tool0name"), QStringLiteral("First"));
    settings.setValue(QStringLiteral("tool0command"), QStringLiteral("/bin/true"));
    settings.setValue(QStringLiteral("tool2name"), QStringLiteral("Third"));
    tools_.load(settings);
    ASSERT_EQ(tools_.tools().size(), 1);
    EXPECT_EQ(tools_.tools().first()->command(), QStringLiteral("/bin/true"));
    EXPECT_EQ(tools_.tools().first()->initialDirectory(), QString());

    tools_.addTool(QStringLiteral("Second"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"));
    tools_.moveUp(1);
    tools_.save(settings);
    QStringList keys = settings.childKeys();
    keys.sort();
    // Four keys per tool, numbered 0 and 1, an empty initialdir written too, and the stale
    // tool2name gone.
    EXPECT_EQ(keys, (QStringList{"tool0arguments", "tool0command", "tool0initialdir", "tool0name", "tool1arguments",
                                 "tool1command", "tool1initialdir", "tool1name"}));
    EXPECT_EQ(settings.value(QStringLiteral("tool0name")).toString(), QStringLiteral("Second"));
    EXPECT_EQ(settings.value(QStringLiteral("tool1initialdir")).toString(), QString());
}

}  // namespace
