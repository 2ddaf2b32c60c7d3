/*
 * These tests cover the IDE's start: the pure helpers that place the main window and read the
 * command line, runMorrow run in-process, and the staged program run as a child process.
 * StartupTest::run builds a C-style argv and passes a hook that runMorrow calls with the window
 * before its event loop. Most hooks quit through a zero-delay timer, so the loop returns 0.
 * ObservingPrompter calls ScreenAtBox::look each time a box is asked, which records whether a
 * splash and a main window exist and are visible at that moment. StagedMorrow and the workspace
 * test start the staged binary on the offscreen platform with a private home and read its standard
 * error.
 */
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/core/canonicalfile.h"
#include "morrow/document.h"
#include "morrow/workspace.h"
#include "morrowfixture.h"
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>
#include <QToolBar>

#include <sys/stat.h>

using morrow::CommandLineRequest;

TEST(MorrowStartup, WindowOpensWhereItWasLeftWithinTheScreen) {
    const QRect screen(0, 0, 1280, 1024);
    const QRect defaults = morrow::defaultWindowGeometry(screen);
    // The defaults keep a 50-pixel margin on every side: 1280-100 gives 1180 and 1024-100 gives
    // 924.
    EXPECT_EQ(defaults, QRect(50, 50, 1180, 924));
    struct Case {
        QRect saved;
        QRect expected;
    };
    const Case cases[] = {
        {defaults, QRect(50, 50, 1180, 924)},
        {QRect(100, 120, 600, 400), QRect(100, 120, 600, 400)},
        // A position at the edge or beyond it: all four defaults.
        {QRect(0, 120, 600, 400), defaults},
        {QRect(100, -5, 300, 200), defaults},
        // Past the right edge: wrapped; wider than the screen: cut.
        {QRect(1500, 100, 2000, 400), QRect(220, 100, 1280, 400)},
        {QRect(10, 1100, 500, 3000), QRect(10, 76, 500, 1024)},
    };
    // In the wrapped cases, x 1500 with width 2000 has its width cut to 1280 and x becomes
    // 1500-1280 = 220. Likewise y 1100 with height 3000 becomes height 1024 at y 1100-1024 = 76.
    for (const Case& c : cases)
        EXPECT_EQ(morrow::placeMainWindow(screen, c.saved), c.expected);
    // A screen that does not start at the origin.
    EXPECT_EQ(morrow::defaultWindowGeometry(QRect(100, 20, 800, 600)), QRect(150, 70, 700, 500));
    // With a screen at (100,20,800,600), the defaults are 50 in from its origin and 100 smaller,
    // giving 150,70,700,500. An x of 40, left of the screen's 100, moves to 100, while y 30 is
    // kept.
    EXPECT_EQ(morrow::placeMainWindow(QRect(100, 20, 800, 600), QRect(40, 30, 300, 200)), QRect(100, 30, 300, 200));
}

TEST(MorrowStartup, OnlyTheFirstRecognisedArgumentCounts) {
    struct Case {
        QStringList arguments;
        CommandLineRequest::Kind kind;
        const char* path;
    };
    // "-x" and the word "mrw" are not recognised. "-p" or "/w" without a following file is
    // WrongUse, and so is "-x -w". The first recognised item wins and the rest are ignored. The
    // .mrw and .mrk endings are matched in any case, but an uppercase "-P" is not a switch.
    const Case cases[] = {
        {{}, CommandLineRequest::Nothing, ""},
        {{"-x"}, CommandLineRequest::Nothing, ""},
        {{"-p"}, CommandLineRequest::WrongUse, ""},
        {{"/w"}, CommandLineRequest::WrongUse, ""},
        {{"-x", "-w"}, CommandLineRequest::WrongUse, ""},
        {{"-p", "a.mrw", "b.mrk"}, CommandLineRequest::Project, "a.mrw"},
        {{"/p", "x"}, CommandLineRequest::Project, "x"},
        {{"-w", "ws.mrw", "-p"}, CommandLineRequest::Workspace, "ws.mrw"},
        {{"notes.txt", "PROJECT.MRW"}, CommandLineRequest::Project, "PROJECT.MRW"},
        {{"one.Mrk", "-p"}, CommandLineRequest::Workspace, "one.Mrk"},
        {{"mrw", "-P", "x"}, CommandLineRequest::Nothing, ""},
    };
    for (const Case& c : cases) {
        // "morrow" is prepended as the program name at index 0, the way a real argv arrives.
        const CommandLineRequest request = morrow::readCommandLine(QStringList{"morrow"} + c.arguments);
        EXPECT_EQ(request.kind, c.kind) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(request.path, QString::fromLatin1(c.path)) << c.arguments.join(' ').toStdString();
    }
}

class StartupTest : public MorrowTest {
protected:
    // storage owns the local-8-bit bytes, and argv points into them, so storage must outlive the
    // runMorrow call. The trailing nullptr follows the C argv convention, and argc counts only the
    // real arguments. programFolder gives runMorrow the fixture's folder.
    int run(QStringList arguments, std::function<void(MainWindow&)> beforeEventLoop = {}) {
        arguments.prepend("morrow");
        std::vector<QByteArray> storage;
        for (const QString& argument : arguments)
            storage.push_back(argument.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(arguments.size());
        morrow::StartupOptions options;
        options.programFolder = programFolder();
        options.beforeEventLoop = std::move(beforeEventLoop);
        return morrow::runMorrow(argc, argv.data(), options);
    }
};

// Looks at the screen at the moment a box is asked.
class ObservingPrompter : public prompter::RecordingPrompter {
public:
    explicit ObservingPrompter(std::function<void()> look) : look_(std::move(look)) {}
    // look runs before the box is recorded and answered, so it sees the screen while the box is
    // being asked.
    QMessageBox::StandardButton ask(const prompter::Box& box) override {
        look_();
        return RecordingPrompter::ask(box);
    }

private:
    std::function<void()> look_;
};

// Each flag only ever turns true, so after several boxes it tells whether anything was ever made
// or visible at any of them.
struct ScreenAtBox {
    bool splashMade = false;
    bool splashVisible = false;
    bool windowMade = false;
    bool windowVisible = false;
    void look() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QSplashScreen*>(widget)) {
                splashMade = true;
                splashVisible = splashVisible || widget->isVisible();
            }
            if (qobject_cast<MainWindow*>(widget)) {
                windowMade = true;
                windowVisible = windowVisible || widget->isVisible();
            }
        }
    }
};

// With no uiconfig.xml, runMorrow returns 1 after one box. The splash was made but is hidden at
// the box, and no MainWindow was ever created.
TEST_F(StartupTest, WithoutUiConfigTheSplashClosesBeforeTheBoxAndNoWindowIsBuilt) {
    installBranding();
    ScreenAtBox screen;
    ObservingPrompter observer([&] { screen.look(); });
    EXPECT_EQ(run({}), 1);
    ASSERT_EQ(observer.boxes().size(), 1);
    EXPECT_EQ(observer.boxes()[0].text, "Configuration file uiconfig.xml not found.\n\nMorrow is unable to start.\n");
    EXPECT_TRUE(screen.splashMade);
    EXPECT_FALSE(screen.splashVisible);
    EXPECT_FALSE(screen.windowMade);
}

TEST_F(StartupTest, WrongUseClosesTheSplashBeforeTheUsageBoxAndNeverRunsTheEventLoop) {
    useShippedConfig();
    installBranding();
    ScreenAtBox screen;
    ObservingPrompter observer([&] { screen.look(); });
    bool eventLoop = false;
    warnings().clear();
    // "notes.txt" is not recognised and "/p" has no file after it, so the result is WrongUse. The
    // window has been shown, but the hook before the event loop never runs.
    EXPECT_EQ(run({"notes.txt", "/p"}, [&](MainWindow&) { eventLoop = true; }), 1);
    EXPECT_TRUE(warnings().filter("Slot not implemented").isEmpty()) << warnings().join('\n').toStdString();
    ASSERT_EQ(observer.boxes().size(), 1);
    EXPECT_TRUE(observer.boxes()[0].text.startsWith("Incorrect options were specified.\n"));
    EXPECT_TRUE(screen.splashMade);
    EXPECT_FALSE(screen.splashVisible);
    EXPECT_TRUE(screen.windowVisible);
    EXPECT_FALSE(eventLoop);
}

TEST_F(StartupTest, TheFirstRecognisedArgumentIsOpenedAndTheEventLoopStillRuns) {
    useShippedConfig();
    const QDir folder(root());
    auto write = [&](const char* name, const QByteArray& text) {
        QFile file(folder.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    const QString workspace = write("ws.mrk", "<workspace name=\"Empty\"/>");
    const QString project = write("a.mrw", "<project name=\"A\"/>");
    const QString upper = write("PROJECT.MRW", "<project name=\"Upper\"/>");
    const struct {
        QStringList arguments;
        QString workspace;  // the workspace open afterwards, if any
        QString file;  // the file open afterwards, if any
    } cases[] = {
        {{"-p", project, "b.mrk"}, folder.filePath(QStringLiteral("a.mrk")), QString()},
        {{"-x", "/w", workspace}, workspace, QString()},
        // Without a switch the ending in any case tells a project file.
        {{"notes.txt", upper, "-p"}, folder.filePath(QStringLiteral("PROJECT.mrk")), QString()},
    };
    for (const auto& c : cases) {
        warnings().clear();
        bool eventLoop = false;
        QString workspaceOpen;
        const int code = run(c.arguments, [&](MainWindow& window) {
            eventLoop = true;
            // The path is read in the hook, before the timer quits the loop and runMorrow tears
            // the window down.
            workspaceOpen = window.projectWorkspace() ? window.projectWorkspace()->path() : QString();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        });
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(code, 0) << name;
        EXPECT_TRUE(eventLoop) << name;
        EXPECT_EQ(workspaceOpen, c.workspace) << name;
        EXPECT_TRUE(warnings().filter("Slot not implemented: open").isEmpty()) << name;
    }
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

// A help page written at help/html/index.html is opened as a document before the event loop
// starts. Paths are compared in CanonicalFile form.
TEST_F(StartupTest, OpensTheHelpHomePageBeforeTheEventLoop) {
    useShippedConfig();
    const QString home = QDir(root()).filePath(QStringLiteral("help/html/index.html"));
    QDir().mkpath(QFileInfo(home).path());
    QFile page(home);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><head><title>Home</title></head><body>Welcome</body></html>");
    page.close();
    QString shown;
    const int code = run({}, [&](MainWindow& window) {
        for (Document* document : window.workspace()->documents())
            shown += document->path();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shown, CanonicalFile(home).path());
}

TEST_F(StartupTest, WindowOpensAtTheScreensDefaultsOrMaximisedAsLastLeft) {
    useShippedConfig();
    QRect geometry;
    QRect available;
    // maximised starts true so that the first EXPECT_FALSE proves the hook really ran and read the
    // window's state.
    bool maximised = true;
    auto look = [&](MainWindow& window) {
        geometry = window.geometry();
        available = window.screen()->availableGeometry();
        maximised = window.isMaximized();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    };
    EXPECT_EQ(run({}, look), 0);
    EXPECT_EQ(geometry, morrow::defaultWindowGeometry(available));
    EXPECT_FALSE(maximised);

    // Once MainWindowMax is saved as true, the second start comes up maximised.
    setSetting("Geometry/MainWindowMax", true);
    EXPECT_EQ(run({}, look), 0);
    EXPECT_TRUE(maximised);
}

TEST_F(StartupTest, WithoutUiConfigTheBoxNamesTheFileAndStartUpStops) {
    // The product title from product.xml only changes the text of the box. The box title stays
    // "Morrow".
    writeConfig("product.xml", "<product title='Veltrix Studio'/>");
    EXPECT_EQ(run({}), 1);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    const prompter::Box& box = prompter_.boxes()[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.title, "Morrow");
    EXPECT_EQ(box.text, "Configuration file uiconfig.xml not found.\n\nVeltrix Studio is unable to start.\n");
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
}

TEST_F(StartupTest, SwitchWithoutItsFileShowsTheUsageAndEndsWithOne) {
    useShippedConfig();
    // "-w" with no file shows the usage box, and runMorrow returns 1.
    EXPECT_EQ(run({"-w"}), 1);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].title, "Morrow");
    EXPECT_EQ(prompter_.boxes()[0].text,
              "Incorrect options were specified.\n\nUsage: morrow [option]\nOptions:\n"
              "-p <project file>\\Morrow opens the specified project\n"
              "-w <workspace file>\\Morrow opens the specified workspace\n"
              "-p or -w can be omitted if the file extension is .mrw or .mrk respectively\n");
}

TEST_F(StartupTest, ShippedConfigurationStartsAndShutsDownCleanly) {
    useShippedConfig();
    writeConfig("product.xml", "<product title='Veltrix Studio'/>");
    // The saved geometry 60,40,700,500 lies inside the screen, so the window opens exactly there.
    // "-x" is ignored and opens nothing, and the shipped configuration builds 9 menus.
    setSetting("Geometry/MainWindowX", 60);
    setSetting("Geometry/MainWindowY", 40);
    setSetting("Geometry/MainWindowWidth", 700);
    setSetting("Geometry/MainWindowHeight", 500);
    QString title;
    QRect geometry;
    int menus = 0;
    bool visible = false;
    const int code = run({"-x"}, [&](MainWindow& window) {
        title = window.windowTitle();
        geometry = window.geometry();
        menus = window.menuBar()->actions().size();
        visible = window.isVisible();
        // fileExit goes through the normal close path, so a clean start and close returns 0 with
        // no box shown.
        QTimer::singleShot(0, &window, &MainWindow::fileExit);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    EXPECT_EQ(title, "Veltrix Studio");
    EXPECT_EQ(geometry, QRect(60, 40, 700, 500));
    EXPECT_EQ(menus, 9);
    EXPECT_TRUE(visible);
}

// A window that nobody moved or resized is written back as it was read:
// started and closed again and again, it keeps its size, also where the
// window's tool bars and docks do not let it be that small.
TEST_F(StartupTest, TheGeometryReadAtTheStartIsWrittenBackUnchanged) {
    useShippedConfig();
    setSetting("Geometry/MainWindowX", 60);
    setSetting("Geometry/MainWindowY", 40);
    setSetting("Geometry/MainWindowWidth", 600);
    setSetting("Geometry/MainWindowHeight", 400);
    // The 600x400 size is written back unchanged after each of two starts, so the second start
    // reads what the first one wrote.
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(run({}, [](MainWindow& window) { QTimer::singleShot(0, &window, &MainWindow::fileExit); }), 0);
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"),
                           QStringLiteral("Morrow"));
        settings.beginGroup(QStringLiteral("3/Geometry"));
        EXPECT_EQ(QRect(settings.value(QStringLiteral("MainWindowX")).toInt(),
                        settings.value(QStringLiteral("MainWindowY")).toInt(),
                        settings.value(QStringLiteral("MainWindowWidth")).toInt(),
                        settings.value(QStringLiteral("MainWindowHeight")).toInt()),
                  QRect(60, 40, 600, 400))
            << "start " << start;
    }
    // Resized by the user, the window keeps its new size.
    EXPECT_EQ(run({},
                  [](MainWindow& window) {
                      // A real resize to 700x500 is what gets written, in place of the size that
                      // was read.
                      window.resize(700, 500);
                      QTimer::singleShot(0, &window, &MainWindow::fileExit);
                  }),
              0);
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    EXPECT_EQ(settings.value(QStringLiteral("3/Geometry/MainWindowWidth")).toInt(), 700);
    EXPECT_EQ(settings.value(QStringLiteral("3/Geometry/MainWindowHeight")).toInt(), 500);
}

TEST_F(StartupTest, BrokenUiConfigStillStartsWithAnEmptyWindow) {
    // The uiconfig.xml cannot be parsed and there is no product.xml. The start still succeeds with
    // no menus and no tool bars, reporting both problems only as warnings, the missing product
    // file exactly once.
    writeConfig("uiconfig.xml", "<morrow title='Broken'><actions><action name='fileNew'></actions>");
    int menus = -1;
    int bars = -1;
    const int code = run({}, [&](MainWindow& window) {
        menus = window.menuBar()->actions().size();
        bars = window.toolBars().size();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(bars, 0);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    EXPECT_GE(warnings().filter("Cannot parse ui config file").size(), 1);
    EXPECT_EQ(warnings().filter("Could not find the product definition file product.xml").size(), 1);
}

// The staged program as a user starts it, on the offscreen platform: each box
// goes to standard error and takes its default button.
class StagedMorrow : public ::testing::Test {
protected:
    StagedMorrow() {
        namespace fs = std::filesystem;
        // The staged binary is copied into a private bin folder with owner permissions. HOME and
        // the XDG folders point at a private home, so the settings it writes stay inside the
        // temporary directory.
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "home");
        fs::copy_file(testsupport::stagedProgram("morrow"), dir_ / "bin" / "morrow");
        fs::permissions(dir_ / "bin" / "morrow", fs::perms::owner_all);
        options_.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                {"HOME", (dir_ / "home").string()},
                                {"XDG_CONFIG_HOME", (dir_ / "home").string()},
                                {"XDG_DATA_HOME", (dir_ / "home").string()}};
    }
    testsupport::ProcessResult run(const std::vector<std::string>& args) {
        return testsupport::runProcess(dir_ / "bin" / "morrow", args, options_);
    }
    testsupport::TempDir dir_;
    testsupport::ProcessOptions options_;
};

// Without a config folder beside bin, the missing-configuration box is printed to standard error
// and the exit code is 1.
TEST_F(StagedMorrow, ReportsAMissingConfigurationAndExitsWithOne) {
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(
        result.err.find("[warning] Morrow\nConfiguration file uiconfig.xml not found.\n\nMorrow is unable to start.\n"),
        std::string::npos)
        << result.err;
}

TEST_F(StagedMorrow, ReportsWrongUseWithTheUsageText) {
    // The shipped uiconfig.xml and product.xml go into a config folder beside bin, so startup gets
    // past the configuration check. "-p" without a file then fails on usage instead.
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::copy_file(testsupport::stageDir() / "config" / "uiconfig.xml", dir_ / "config" / "uiconfig.xml");
    std::filesystem::copy_file(testsupport::stageDir() / "config" / "product.xml", dir_ / "config" / "product.xml");
    const auto result = run({"-p"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("[warning] Morrow\nIncorrect options were specified.\n\nUsage: morrow [option]\n"),
              std::string::npos)
        << result.err;
}

// A workspace whose project path names no project file but something that
// never ends or never answers (/dev/zero, a FIFO nobody writes): the staged
// IDE refuses it at once with the box a missing project gets, instead of
// reading until memory runs out or waiting for a writer with its window
// never shown.  Each case has a generous time bound and, outside the
// address sanitizer's build, a bound on the address space.
TEST(StagedMorrowWorkspace, AProjectPathNamingADeviceOrAFifoIsRefusedAtOnce) {
    namespace fs = std::filesystem;
    const prompter::GuiTestEnvironment environment;  // the IDE started here has a home of its own
    testsupport::TempDir dir;
    // The FIFO is created with mode 0600 and nobody ever opens it for writing.
    ASSERT_EQ(::mkfifo((dir / "pipe.mrw").c_str(), 0600), 0);
    const struct {
        fs::path project;
        const char* baseName;
    } cases[] = {
        {"/dev/zero", "zero"},
        {dir / "pipe.mrw", "pipe"},
    };
    for (const auto& c : cases) {
        const fs::path workspace = dir / (std::string(c.baseName) + ".mrk");
        testsupport::writeFile(workspace, "<workspace><project path=\"" + c.project.string() + "\"/></workspace>");
#if defined(__SANITIZE_ADDRESS__)
        // Under the address sanitizer no limit is set, since its shadow memory needs far more
        // address space than the bound allows.
        const std::string limit;
#else
        // ulimit -v is in kilobytes, so about 2 GB of address space for the shell and, through
        // exec, for the IDE.
        const std::string limit = "ulimit -v 2000000; ";
#endif
        // The program and workspace paths are handed to the shell as $0 and $1, not pasted into
        // the script. exec replaces the shell with the IDE, so stopping the process stops the IDE.
        testsupport::BackgroundProcess morrow(
            "/bin/sh",
            {"-c", limit + "exec \"$0\" -w \"$1\"", testsupport::stagedProgram("morrow").string(), workspace.string()},
            dir / "morrow.out");
        // The box names the project by its base name and the workspace by its full path, the same
        // box a missing project gets.
        const std::string box = "[warning] Morrow\nThe project '" + std::string(c.baseName) + "' in workspace '" +
                                workspace.string() +
                                "' could not be loaded.\n\nPlease make sure that the project exists.\n";
        // The test polls the captured output for up to 50 seconds for the refusal box.
        EXPECT_TRUE(testsupport::waitUntil([&] { return morrow.output().find(box) != std::string::npos; },
                                           std::chrono::seconds(50)))
            << c.project << "\n"
            << morrow.output();
        // The IDE is stopped before the next case starts.
        morrow.stop();
    }
}
