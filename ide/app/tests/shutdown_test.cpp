// Closing the IDE, and its About box.
#include "morrow/app/commands/commands.h"
#include "morrow/app/commands/editcommands.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/editor/finddialogs.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "shellfixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QDialog>

namespace {

QSettings savedUserSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
}

// Placed at 120,90 with size 700x500 and then maximized, the window closes with MainWindowMax 1
// while the four coordinates keep the normal geometry. processEvents lets each show and maximize
// take effect before it is checked.
TEST_F(ShellTest, AMaximizedWindowRemembersTheGeometryItHadBefore) {
    MainWindow& window = build();
    window.setGeometry(120, 90, 700, 500);
    window.show();
    QCoreApplication::processEvents();
    window.showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isMaximized());
    // This guard makes sure maximizing really moved the window, so 120,90,700,500 can only come
    // from the geometry remembered before the maximize.
    ASSERT_NE(window.geometry(), QRect(120, 90, 700, 500));
    ASSERT_TRUE(window.close());
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    settings.beginGroup(QStringLiteral("3/Geometry"));
    EXPECT_EQ(settings.value(QStringLiteral("MainWindowMax")).toInt(), 1);
    EXPECT_EQ(settings.value(QStringLiteral("MainWindowX")).toInt(), 120);
    EXPECT_EQ(settings.value(QStringLiteral("MainWindowY")).toInt(), 90);
    EXPECT_EQ(settings.value(QStringLiteral("MainWindowWidth")).toInt(), 700);
    EXPECT_EQ(settings.value(QStringLiteral("MainWindowHeight")).toInt(), 500);
}

// With x at 0 the "3/Geometry" group holds only MainWindowMax, 0, and no coordinate keys at all.
TEST_F(ShellTest, AWindowAtTheScreensEdgeRemembersOnlyThatItWasNotMaximized) {
    MainWindow& window = build();
    window.setGeometry(0, 40, 700, 500);
    window.show();
    ASSERT_TRUE(window.close());
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    settings.beginGroup(QStringLiteral("3/Geometry"));
    EXPECT_EQ(settings.childKeys(), QStringList{"MainWindowMax"});
    EXPECT_EQ(settings.value(QStringLiteral("MainWindowMax")).toInt(), 0);
}

TEST_F(ShellTest, ACancelKeepsTheIDEAndItsWorkspace) {
    MainWindow& window = build();
    // QString() rather than std::nullopt gives the project both environments, each with an empty
    // option text. This is why two test environment objects are alive further down.
    open({{QStringLiteral("p"), QString(), QString()}});
    window.show();
    // At a document's question.
    ASSERT_TRUE(window.workspace()->openDocument(writeFile(QStringLiteral("a.txt"), "x\n"), true));
    // A modified document makes close ask about it first. A Cancel there leaves the window shown,
    // the workspace open and the state Idle.
    window.workspace()->documents().first()->setModified(true);
    prompter_.answer(QMessageBox::Cancel);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(window.projectWorkspace(), nullptr);
    EXPECT_EQ(window.state(), IdeState::Idle);
    // The flag is reset so that the next close gets past the document question and reaches the
    // workspace's question.
    window.workspace()->documents().first()->setModified(false);

    // At the workspace's question, asked once for all changes.
    window.projectWorkspace()->project(0)->setModified(true);
    window.projectWorkspace()->setModified(true);
    prompter_.clear();
    prompter_.answer(QMessageBox::Cancel);
    EXPECT_FALSE(window.close());
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes().first().text,
              "You have made changes to the 'ws' workspace and/or one of the projects it contains. Do you want to "
              "save the changes?");
    EXPECT_EQ(prompter_.boxes().first().buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_NE(window.projectWorkspace(), nullptr);
    // The build and execution environments of project p are still alive (two), because Cancel kept
    // the workspace.
    EXPECT_EQ(environmentsAlive(), 2);

    // No: closed without saving, everything let go, the close goes on.
    prompter_.clear();
    prompter_.answer(QMessageBox::No);
    // No closes the workspace unsaved and lets the close finish. Both environments are destroyed
    // and no host reference is left, so both counts drop to zero.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(window.projectWorkspace(), nullptr);
    EXPECT_EQ(window.state(), IdeState::NoWorkspace);
    EXPECT_EQ(environmentsAlive(), 0);
    EXPECT_EQ(hostReferencesHeld(), 0);
}

// The state is forced to Building without any real build. Clearing the log first makes "stop
// build" the first call the environments see during close, at index 0.
TEST_F(ShellTest, ClosingWhileABuildRunsStopsItFirst) {
    MainWindow& window = build();
    open({{QStringLiteral("p"), QString(), std::nullopt}});
    window.show();
    window.setState(IdeState::Building);
    clearCallLog();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(callLog().value(0), "p: stop build");
}

// Each list is written with its newest entry at index 0, together with a non-empty layout blob for
// the editor area.
TEST_F(ShellTest, ClosingWritesTheRecentListsAndTheLayout) {
    MainWindow& window = build();
    window.show();
    window.recentFiles().add(QStringLiteral("/src/a.c"));
    window.recentWorkspaces().add(QStringLiteral("/src/w.mrk"));
    ASSERT_TRUE(window.close());
    QSettings settings = savedUserSettings();
    EXPECT_EQ(settings.value(QStringLiteral("3/RecentFiles/File0")).toString(), "/src/a.c");
    EXPECT_EQ(settings.value(QStringLiteral("3/RecentFiles/Workspace0")).toString(), "/src/w.mrk");
    EXPECT_FALSE(settings.value(QStringLiteral("3/Geometry/Editor/morrow-mainwindow")).toByteArray().isEmpty());
    // The next window starts with them.
    window_.reset();
    MainWindow& next = build();
    EXPECT_EQ(next.recentFiles().files(), QStringList{"/src/a.c"});
}

// The processor question's kept answers last past the IDE's end: the debug
// options are written to "Debug" as the window closes.
TEST_F(ShellTest, ClosingWritesTheDebugOptions) {
    MainWindow& window = build();
    window.show();
    // Per the keys checked below, BreakpointHit is stored as action4 and Pause as action1, under
    // "Default Group".
    window.debugOptions()->setAction(QString(), DebugOptions::BreakpointHit, DebugOptions::CurrentProcessor);
    window.debugOptions()->setAction(QString(), DebugOptions::Pause, DebugOptions::AllProcessors);
    ASSERT_TRUE(window.close());
    QSettings settings = savedUserSettings();
    settings.beginGroup(QStringLiteral("3/Debug/Default Group"));
    ASSERT_TRUE(settings.contains(QStringLiteral("action4"))) << settings.allKeys().join(' ').toStdString();
    EXPECT_EQ(settings.value(QStringLiteral("action4")).toInt(), int(DebugOptions::CurrentProcessor));
    EXPECT_EQ(settings.value(QStringLiteral("action1")).toInt(), int(DebugOptions::AllProcessors));
}

// A search in files still under way when the IDE closes is stopped and
// waited for: nothing searches on once the window has gone.
TEST_F(ShellTest, ClosingStopsASearchInFilesAndWaitsForIt) {
    // editFindInFiles blocks inside the modal dialog. The zero-delay timer fires once that
    // dialog's event loop runs, fills in a recursive search under /usr and accepts it. An ASSERT
    // inside the lambda only returns from the lambda.
    MainWindow& window = build();
    window.show();
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<FindInFilesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->MatchCombo->setEditText(QStringLiteral("no such text anywhere 5a1d"));
        dialog->FileMaskCombo->setEditText(QStringLiteral("*"));
        dialog->StartingDirCombo->setEditText(QStringLiteral("/usr"));
        dialog->LookInSubfoldersCheck->setChecked(true);
        dialog->accept();
    });
    window.editFindInFiles();
    // This checks that the search over /usr is still running when close is called, so the close
    // really has something to stop and wait for.
    ASSERT_TRUE(window.commands().edit->findInFilesRunning());
    ASSERT_TRUE(window.close());
    EXPECT_FALSE(window.commands().edit->findInFilesRunning());
}

// Only the file registered with addTemporaryWorkspaceFile is deleted when the window is destroyed.
// A workspace file written beside it stays.
TEST_F(ShellTest, OnlyTheWorkspaceFilesTheWindowMadeAreRemovedWhenItGoes) {
    MainWindow& window = build();
    const QString made = writeFile(QStringLiteral("made.mrk"), "<workspace/>");
    const QString other = writeFile(QStringLiteral("other.mrk"), "<workspace/>");
    window.addTemporaryWorkspaceFile(made);
    window_.reset();
    EXPECT_FALSE(QFile::exists(made));
    EXPECT_TRUE(QFile::exists(other));
}

// --- About ----------------------------------------------------------------------------

class AboutTest : public ShellTest {
protected:
    // The library the window loaded (the same file is the same library).
    template <typename Function>
    Function branding(const char* name) {
        // Pointing this QLibrary at the file the window loaded lets resolve reach that loaded
        // instance and the state it has recorded.
        library_.setFileName(QDir(root()).filePath(QStringLiteral("bin/branding.so")));
        auto function = reinterpret_cast<Function>(library_.resolve(name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }
    // This QLibrary is separate from ShellTest's private one, which is bound to the test
    // environments plug-in.
    QLibrary library_;
};

// Each case installs its plug-ins and then builds a fresh app and window. It checks the texts the
// About action hands the branding library, and that the sorted plug-in names match "listed": empty
// with no plug-ins, two lines for beta and gamma.
TEST_F(AboutTest, TheBrandingLibraryIsHandedTheTextsAndItsBoxRunsAndGoes) {
    const struct {
        QStringList plugins;
        QString listed;
    } cases[] = {{{}, QString()}, {{"beta", "gamma"}, QStringLiteral("Beta, 1.5\nGamma, 0.9")}};
    copyFile(QStringLiteral(MORROW_RECORDING_BRANDING), QStringLiteral("bin/branding.so"));
    // The test environments plug-in is removed so that the plug-in list holds only the plug-ins
    // each case installs.
    QFile::remove(QDir(root()).filePath(QStringLiteral("plugins/testenvironments.so")));
    int runs = 0;
    for (const auto& c : cases) {
        for (const QString& plugin : c.plugins)
            installPlugin(plugin.toLatin1().constData());
        MainWindow& window = build();
        window.action(QStringLiteral("helpAbout"))->trigger();
        QMap<int, QString> texts;
        branding<void (*)(QMap<int, QString>*)>("recordedAboutTexts")(&texts);
        QStringList names = ideApp()->pluginDisplayNames();
        // The texts are keyed 0, 1, 2, 5, 6 and 7. Key 5 is the plug-in names joined by newlines,
        // in the order the app reports them before sorting.
        EXPECT_EQ(texts, (QMap<int, QString>{{0, "Morrow"},
                                             {1, "3.37.5"},
                                             {2, "Multi-processor support enabled"},
                                             {5, names.join('\n')},
                                             {6, ideApp()->title()},
                                             {7, ideApp()->email()}}));
        names.sort();
        EXPECT_EQ(names.join('\n'), c.listed);
        // The run count lives in the loaded library and grows across cases, so it reads 1 and then
        // 2. aboutBoxesLeft at 0 means the box was torn down.
        EXPECT_EQ(branding<int (*)()>("recordedAboutRuns")(), ++runs);
        EXPECT_EQ(branding<int (*)()>("aboutBoxesLeft")(), 0);
        window_.reset();
        // Resetting app_ makes the next build() call start(), so the new app sees the plug-ins
        // installed for the next case.
        app_.reset();
    }
}

// No branding library is copied in, so triggering helpAbout must produce neither a warning nor a
// box.
TEST_F(AboutTest, WithoutTheBrandingLibraryAboutDoesNothingAndSaysNothing) {
    MainWindow& window = build();
    warnings().clear();
    window.action(QStringLiteral("helpAbout"))->trigger();
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

}  // namespace
