// Scripts against the main window itself: the morrow module's workspace,
// project and stepping calls as the command window's interpreter runs them.
#include "morrow/output/commandlinewindow.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "shellfixture.h"

namespace {

// Adds script running and output checks on top of the shell fixture.
class ScriptHostTest : public ShellTest {
protected:
    // Runs a script in the window's interpreter; answers what it printed.
    QString runScript(MainWindow& window, const QString& source) {
        // A counter numbers each script file, so a later script never overwrites an earlier one in
        // the same test.
        const QString path = QDir(root()).filePath(QStringLiteral("script%1.py").arg(++scripts_));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(source.toUtf8());
        script.close();
        CommandLineWindow* commands = window.outputWindow()->commandWindow();
        // The length is taken before the run, so only this script's output is returned and not
        // that of earlier scripts in the window.
        const qsizetype before = commands->toPlainText().size();
        // If the run fails, the message shows the whole command window so the interpreter's error
        // can be seen.
        EXPECT_TRUE(window.outputWindow()->runFile(path)) << commands->toPlainText().toStdString();
        return commands->toPlainText().mid(before);
    }
    // The text must be followed by a newline. A line that continues past the expected text does
    // not match, but the text may still end a longer line.
    static bool printed(const QString& output, const QString& line) {
        return output.contains(line + QLatin1Char('\n'));
    }
    // The open documents' paths.
    static QStringList documentPaths(MainWindow& window) {
        QStringList paths;
        for (Document* document : window.workspace()->documents())
            paths << document->path();
        return paths;
    }

    int scripts_ = 0;
};

// Three cases: a workspace file, a lone project file and a path that was never written. Python's
// IOError is the same type as OSError, so the except clause catches the failure and prints it as
// OSError.
TEST_F(ScriptHostTest, OpenWorkspaceOpensTheWorkspaceOrTheProjectsOrRaises) {
    MainWindow& window = build();
    // Writes a workspace holding two projects, p and q.
    const QString workspace = writeWorkspace(QStringLiteral("ws"), {{QStringLiteral("p")}, {QStringLiteral("q")}});
    const QString project = writeProject({QStringLiteral("lone")});
    const QString missing = QDir(root()).filePath(QStringLiteral("work/missing.mrk"));
    const struct {
        QString path;
        QString workspace;  // the workspace then open, empty for none
        QString printed;
    } cases[] = {
        {workspace, workspace, QStringLiteral("projects ['p', 'q']")},
        // A project file opens through the workspace made beside it.
        {project, QDir(root()).filePath(QStringLiteral("work/lone.mrk")), QStringLiteral("projects ['lone']")},
        {missing, QString(), QStringLiteral("OSError Cannot open workspace '%1'").arg(missing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Only the part of each project name before the first ' - ' is compared.
        const QString output = runScript(
            window, QStringLiteral("from morrow import app\n"
                                   "try:\n"
                                   "    app.openWorkspace(%1)\n"
                                   "    print('projects', [p.name.split(' - ')[0] for p in app.projects])\n"
                                   "except IOError as e:\n"
                                   "    print(type(e).__name__, e)\n")
                        .arg(QStringLiteral("'%1'").arg(c.path)));
        EXPECT_TRUE(printed(output, c.printed)) << output.toStdString();
        ProjectWorkspace* open = window.projectWorkspace();
        EXPECT_EQ(open ? open->path() : QString(), c.workspace);
        // Whether the open worked or failed, the file must not show up among the open text
        // documents.
        EXPECT_FALSE(documentPaths(window).contains(c.path)) << "opened as a text document";
        // The workspace is closed after each case so the next one starts without any. This lets
        // the missing path expect no open workspace.
        window.closeWorkspace();
    }
}

// Without a source document in the active view there is nothing to step
// in: a help page is no source.
TEST_F(ScriptHostTest, SteppingWithoutAFileNeedsASourceDocument) {
    MainWindow& window = open({{QStringLiteral("p"), std::nullopt, QStringLiteral("quiet")}});
    // An HTML page is opened as the active document, so a document is present but it is not a
    // source document.
    const QString page = writeFile(QStringLiteral("page.html"), "<html><body>Help</body></html>");
    window.debugRun();
    // The debugger is confirmed to be running first, so the ValueError can only come from the
    // missing source document.
    ASSERT_EQ(window.state(), IdeState::Running);
    // Stepping is checked both through the debugger and through its current processor.
    for (const char* call : {"app.debugger.stepOver()", "app.debugger.stepInto()",
                             "app.debugger.currentProcessor.stepOver()", "app.debugger.currentProcessor.stepInto()"}) {
        SCOPED_TRACE(call);
        const QString output = runScript(window, QStringLiteral("from morrow import app\n"
                                                                "app.editor.openDocument('%1')\n"
                                                                "try:\n"
                                                                "    print('stepped', %2)\n"
                                                                "except ValueError as e:\n"
                                                                "    print('ValueError', e)\n")
                                                     .arg(page, QLatin1String(call)));
        EXPECT_TRUE(printed(output, QStringLiteral("ValueError No current document"))) << output.toStdString();
    }
    // Stops the run so the window is left idle.
    window.debugStop();
}

// q is made current twice. The handler hears it only once, so assigning the project that is
// already current sends no change.
TEST_F(ScriptHostTest, ProjectsAndProcessorsKeepWorkspaceOrderWhateverIsCurrent) {
    MainWindow& window = open({{QStringLiteral("p"), std::nullopt, QStringLiteral("quiet")},
                               {QStringLiteral("q"), std::nullopt, QStringLiteral("quiet")},
                               {QStringLiteral("r"), std::nullopt, QStringLiteral("quiet")}});
    const QString output = runScript(
        window, QStringLiteral("from morrow import app\n"
                               "def short(project): return project.name.split(' - ')[0]\n"
                               "heard = []\n"
                               "app.onCurrentProjectChanged = lambda: heard.append(short(app.currentProject))\n"
                               "app.currentProject = app.projects[1]\n"
                               "print('indexed', [short(app.projects[i]) for i in range(len(app.projects))])\n"
                               "print('iterated', [short(p) for p in app.projects])\n"
                               "print('processors', [short(p.project) for p in app.debugger.processors])\n"
                               "print('indexed processors', short(app.debugger.processors[2].project))\n"
                               "app.currentProject = app.projects[1]\n"
                               "print('current', short(app.currentProject), 'heard', heard)\n"
                               "app.closeWorkspace()\n"
                               "print('closed', app.projects)\n"));
    // After closeWorkspace, app.projects prints as None rather than as an empty list.
    for (const char* line : {"indexed ['p', 'q', 'r']", "iterated ['p', 'q', 'r']", "processors ['p', 'q', 'r']",
                             "indexed processors r", "current q heard ['q']", "closed None"})
        EXPECT_TRUE(printed(output, QLatin1String(line))) << line << "\n" << output.toStdString();
}

}  // namespace
