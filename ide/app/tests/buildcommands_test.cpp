// The Build menu through the main window over the test build environment:
// the build queue, the box without an environment, compiling the current
// file, and files changed on disk reloaded after builds and on activation.
#include "morrow/app/commands/commands.h"
#include "morrow/editor/textdocument.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "shellfixture.h"

#include <QAction>
#include <QTest>
#include <QTextDocument>

namespace {

class BuildCommandsTest : public ShellTest {
protected:
    // Returns the plain text only when the document is a TextDocument, and an empty string for any
    // other kind, so that comparing against expected text fails instead of dereferencing a null
    // cast.
    static QString text(Document* document) {
        auto* text = qobject_cast<TextDocument*>(document);
        return text ? text->textDocument()->toPlainText() : QString();
    }
    // What the window does when the user comes back to it.
    static void activate(MainWindow& window) {
        QEvent event(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&window, &event);
    }
    // Reads page 0 of the output window, which is where the build's text appears. The page's
    // printMonitorTimeout is invoked by name through the meta-object system before the text is
    // read, so the read comes after whatever that slot does.
    QString buildPage(MainWindow& window) {
        OutputPage* page = window.outputWindow()->page(0);
        QMetaObject::invokeMethod(page, "printMonitorTimeout");
        return page->toPlainText();
    }
};

// Each case opens two projects and queues both. With "querysetup" on the first project, both
// projects build in order. With "fail", the queue stops after the first build, and the result
// reports failure.
TEST_F(BuildCommandsTest, TheQueueBuildsOneProjectAfterTheOtherAndStopsAtAFailure) {
    const struct {
        const char* firstOption;
        QStringList built;
        bool succeeded;
    } cases[] = {
        {"querysetup", {"one: build Debug rebuild=0", "two: build Debug rebuild=0"}, true},
        {"fail", {"one: build Debug rebuild=0"}, false},
    };
    for (const auto& c : cases) {
        MainWindow& window = open({ProjectSpec(QStringLiteral("one"), QLatin1String(c.firstOption)),
                                   ProjectSpec(QStringLiteral("two"), QStringLiteral("querysetup"))});
        // The log is cleared after opening, so that only calls made by the queue are compared.
        clearCallLog();
        ProjectWorkspace* workspace = window.projectWorkspace();
        BuildCommands& build = *window.commands().build;
        build.queueBuilds({workspace->project(0), workspace->project(1)});
        // runBuildQueue returns true in both cases, even when a build fails. Failure shows up only
        // in lastBuildSucceeded.
        EXPECT_TRUE(build.runBuildQueue());
        EXPECT_EQ(callLog().filter(QStringLiteral("build")), c.built) << c.firstOption;
        EXPECT_EQ(build.lastBuildSucceeded(), c.succeeded) << c.firstOption;
        EXPECT_EQ(window.state(), IdeState::Idle) << c.firstOption;
        // Nothing is left queued for a later build.
        clearCallLog();
        // Reports one more finished build. If project two had stayed queued after the failure, it
        // would build now and appear in the log.
        window.buildFinished(true);
        EXPECT_TRUE(callLog().filter(QStringLiteral("build")).isEmpty()) << c.firstOption;
        // Closes the window so that the next case opens its own projects.
        window_.reset();
    }
}

// With "async", buildBuild returns while the build is still running. The state stays Building
// until the build reports, and the test waits up to 10 seconds for Idle.
TEST_F(BuildCommandsTest, AnAsynchronousBuildKeepsTheWindowBuildingUntilItReports) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), QStringLiteral("async"))});
    window.buildBuild();
    EXPECT_EQ(window.state(), IdeState::Building);
    EXPECT_TRUE(buildPage(window).contains(QStringLiteral("build Debug rebuild=0")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.state() == IdeState::Idle; }, 10000));
    EXPECT_TRUE(window.commands().build->lastBuildSucceeded());
}

// Build and Rebuild each show the same box. Clean shows none.
TEST_F(BuildCommandsTest, WithoutABuildEnvironmentBuildingSaysSoAndCleaningSaysNothing) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"))});
    const QString box = QStringLiteral("The project cannot be built.\n\nNo build environment is available.");
    window.buildBuild();
    window.buildRebuild();
    EXPECT_EQ(boxTexts(), (QStringList{box, box}));
    EXPECT_EQ(window.state(), IdeState::Idle);
    // Clears the boxes from Build and Rebuild, so that the check below sees only what Clean
    // showed.
    prompter_.clear();
    window.buildClean();
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

TEST_F(BuildCommandsTest, RebuildAndCleanReachTheEnvironmentWithTheCurrentConfiguration) {
    // The configurations are given with Release first, and both commands reach the environment
    // with Release rather than Debug.
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), QStringLiteral("querysetup"), std::nullopt,
                                           {QStringLiteral("Release"), QStringLiteral("Debug")})});
    clearCallLog();
    window.buildRebuild();
    window.buildClean();
    EXPECT_EQ(callLog(), (QStringList{"p: build Release rebuild=1", "p: clean Release"}));
    EXPECT_EQ(window.state(), IdeState::Idle);
}

// The action's text and enabled state follow the active document: "&Compile file" and disabled
// with nothing open, "&Compile main.c" and enabled once the file is open.
TEST_F(BuildCommandsTest, TheCompileCommandNamesTheCurrentFileAndCompilesItInItsProject) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), QStringLiteral("compile"))});
    const QString source = writeFile(QStringLiteral("main.c"), "int main;\n");
    window.currentProject()->addFiles({source});
    QAction* compile = window.action(QStringLiteral("buildCompileFile"));
    ASSERT_NE(compile, nullptr);
    EXPECT_EQ(compile->text(), QStringLiteral("&Compile file"));
    EXPECT_FALSE(compile->isEnabled());

    ASSERT_TRUE(window.openFile(source, false));
    EXPECT_EQ(compile->text(), QStringLiteral("&Compile main.c"));
    EXPECT_TRUE(compile->isEnabled());
    clearCallLog();
    // The document is marked modified so that the checks after the compile show it was saved. The
    // project's own modified flag is cleared as well.
    window.viewManager()->activeDocument()->setModified(true);
    window.buildCompileFile();
    EXPECT_EQ(callLog(), QStringList{"p: compile main.c Debug"});
    EXPECT_FALSE(window.viewManager()->activeDocument()->isModified()) << "saved first";
    EXPECT_FALSE(window.currentProject()->isModified()) << "the project too";
}

// The question is asked once for each change on disk. Answering No keeps the old text, and a later
// activation does not ask again about that same version. After the file is touched once more, the
// question returns, and Yes reloads the new text.
TEST_F(BuildCommandsTest, AFileChangedOnDiskIsAskedAboutOnceUntilItChangesAgain) {
    MainWindow& window = build();
    const QString path = writeFile(QStringLiteral("x.c"), "old\n");
    ASSERT_TRUE(window.openFile(path, false));
    activate(window);
    EXPECT_TRUE(prompter_.boxes().isEmpty()) << "nothing changed yet";

    writeFile(QStringLiteral("x.c"), "new\n");
    touch(path);
    prompter_.answer(QMessageBox::No);
    activate(window);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(
        prompter_.boxes().at(0).text,
        QStringLiteral("%1\n\nThis file has been modified outside of the editor. Do you want to reload it?").arg(path));
    EXPECT_EQ(prompter_.boxes().at(0).buttons,
              QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll);
    EXPECT_EQ(text(window.viewManager()->activeDocument()), QStringLiteral("old\n"));
    activate(window);
    EXPECT_EQ(prompter_.boxes().size(), 1) << "not asked again about the same version";

    // The second touch passes 120, so the file counts as changed again since the No answer.
    touch(path, 120);
    prompter_.answer(QMessageBox::Yes);
    activate(window);
    EXPECT_EQ(prompter_.boxes().size(), 2);
    EXPECT_EQ(text(window.viewManager()->activeDocument()), QStringLiteral("new\n"));
}

TEST_F(BuildCommandsTest, YesToAllAndWhatABuildRewroteReloadWithoutFurtherQuestions) {
    // "changed=out.c" makes the build report out.c as rewritten, and "async" keeps the build
    // running while all three files are changed on disk.
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), QStringLiteral("changed=out.c,async"))});
    QStringList paths;
    for (const char* name : {"a.c", "b.c", "out.c"}) {
        paths << writeFile(QLatin1String(name), "old\n");
        ASSERT_TRUE(window.openFile(paths.last(), false));
    }
    // The files change while the build runs.
    window.buildBuild();
    // The build must still be running, so that the changes below happen during it.
    ASSERT_EQ(window.state(), IdeState::Building);
    for (const QString& path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("new\n");
        file.close();
        touch(path);
    }
    // The build's output reloads unasked; of the others the first question's
    // Yes to All answers both.
    prompter_.answer(QMessageBox::YesToAll);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.state() == IdeState::Idle; }, 10000));
    EXPECT_EQ(prompter_.boxes().size(), 1);
    // The one box that was shown is about a.c or b.c, never out.c, which was reloaded without a
    // question.
    EXPECT_FALSE(prompter_.boxes().at(0).text.contains(QStringLiteral("out.c")));
    for (Document* document : window.workspace()->documents())
        EXPECT_EQ(text(document), QStringLiteral("new\n")) << document->path().toStdString();
}

}  // namespace
