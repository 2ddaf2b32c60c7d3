/*
 * Tests how the main window brings in an outside debug tool through a form-loader widget plug-in.
 * Each test writes the tool's settings into a temporary system-scope INI folder and copies the
 * fake plug-in into a plugins folder. It then builds the window and reads the "gorseLog" list that
 * the fake's widget and commands append to. build() sets FAKE_GORSE before start(), so the
 * plug-in's choice of widget follows it, and clears the log and warnings after start(). Tests that
 * build twice reset window_ and app_ in between.
 */
#include "morrow/app/mainwindow.h"
#include "morrowfixture.h"

#include <QAction>
#include <QMenu>

class GorseTest : public MorrowTest {
protected:
    GorseTest() {
        // System-scope INI settings are redirected into machine_, so installTool writes only
        // inside the temporary folder the fixture owns.
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, machine_.path());
        useShippedConfig();
    }
    ~GorseTest() override {
        // The window is destroyed before the variable is unset, and unsetting keeps a "plain" or
        // "strangers" choice from reaching a later test's plug-in.
        window_.reset();
        qunsetenv("FAKE_GORSE");
    }
    void installTool(const QString& qtVersion, const QString& installPath = QString()) {
        // Without this call, or with a version such as 4.3.1, the tests expect the tool's commands
        // to do nothing; 4.3.2 is the version the working cases use.
        QSettings settings(QSettings::IniFormat, QSettings::SystemScope, "Tessaly", "Gorse Explorer/Settings");
        settings.setValue("qtVersion", qtVersion);
        if (!installPath.isEmpty())
            settings.setValue("installPath", installPath);
    }
    void installWidgetPlugin(const QString& pluginsFolder) {
        QDir().mkpath(pluginsFolder + "/designer");
        // A failed ASSERT here ends only this helper, not the test, and QFile::copy fails if the
        // destination already exists.
        ASSERT_TRUE(QFile::copy(MORROW_FAKE_GORSE, pluginsFolder + "/designer/fakegorse.so"));
    }
    MainWindow& build(const char* kind = "") {
        // An empty kind gives the well-behaved widget; the plug-in reads the variable each time it
        // creates a widget or hands out an object.
        qputenv("FAKE_GORSE", kind);
        start();
        // Cleared after start() so that only the window's construction and later triggers fill the
        // log and warnings.
        qApp->setProperty("gorseLog", QStringList());
        warnings().clear();
        window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
        return *window_;
    }
    static QStringList log() { return qApp->property("gorseLog").toStringList(); }
    void runBothCommands() {
        // Configure is triggered before auto-detect, which is the order the execute lines must
        // appear in.
        window_->action("toolsConfigureGorse")->trigger();
        window_->action("toolsAutoDetectGorse")->trigger();
    }

    // The outside tool's commands as the Tools menu shows them when it opens.
    QStringList visibleToolCommands() {
        QMenu* tools = window_->findChild<QMenu*>("toolsMenu");
        EXPECT_NE(tools, nullptr);
        if (!tools)
            return {};
        // The signal is emitted directly instead of opening the menu, so no visible window or
        // event loop is needed to settle which entries show.
        emit tools->aboutToShow();
        QStringList shown;
        for (QAction* entry : tools->actions())
            if (entry->objectName().endsWith("Gorse") && entry->isVisible())
                shown << entry->objectName();
        return shown;
    }

    QTemporaryDir machine_;
    std::unique_ptr<MainWindow> window_;
};

// The window asks for the device view, then auto-detect, then configure. Only after all three does
// it hand each one the device "noCurrent", in the order configure, auto-detect, devices.
TEST_F(GorseTest, InstalledToolGetsNoCurrentDeviceAndRunsItsCommands) {
    installTool("4.3.2");
    installWidgetPlugin(root_.filePath("plugins"));
    MainWindow& window = build();
    EXPECT_EQ(log(),
              (QStringList{"asked: devices", "asked: auto-detect", "asked: configure", "configure: current noCurrent",
                           "auto-detect: current noCurrent", "devices: current noCurrent"}));
    EXPECT_NE(window.findChild<QWidget*>("Gorse Widgets"), nullptr);
    // Empties the construction log so the next check sees only the two executes.
    qApp->setProperty("gorseLog", QStringList());
    runBothCommands();
    EXPECT_EQ(log(), (QStringList{"configure: execute", "auto-detect: execute"}));
}

// The plug-in is installed both times, but first with no tool settings and then with version
// 4.3.1. Neither build asks the widget for anything, and triggering the actions leaves no "Slot
// not implemented" warning.
TEST_F(GorseTest, ToolIsLeftAloneWithoutItsSettingsOrWithAnotherQt) {
    installWidgetPlugin(root_.filePath("plugins"));
    build();
    runBothCommands();
    EXPECT_TRUE(log().isEmpty());
    window_.reset();
    app_.reset();

    installTool("4.3.1");
    build();
    runBothCommands();
    EXPECT_TRUE(log().isEmpty());
    EXPECT_TRUE(warnings().filter("Slot not implemented").isEmpty());
}

// The plug-in sits in a plugins folder beside the bin folder named as the install path, yet the
// window neither loads it nor adds that folder to the library paths.
TEST_F(GorseTest, WidgetPluginIsNotLoadedFromTheFolderItsSettingsName) {
    QTemporaryDir tool;
    QDir(tool.path()).mkpath("bin");
    installWidgetPlugin(tool.filePath("plugins"));
    installTool("4.3.2", tool.filePath("bin"));
    MainWindow& window = build();
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(window.findChild<QWidget*>("Gorse Widgets"), nullptr);
    EXPECT_FALSE(QCoreApplication::libraryPaths().contains(tool.filePath("plugins")));
}

// "plain" yields a widget without IGorseWidgets, giving exactly one warning and no calls at all.
TEST_F(GorseTest, WidgetOrObjectsOfAnotherKindAreNeverCalled) {
    installTool("4.3.2");
    installWidgetPlugin(root_.filePath("plugins"));
    build("plain");
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(warnings().filter("does not offer its interface").size(), 1);
    runBothCommands();
    EXPECT_TRUE(log().isEmpty());
    window_.reset();
    app_.reset();

    build("strangers");
    // Asked for its objects, but none of them is handed anything.
    EXPECT_EQ(log(), (QStringList{"asked: devices", "asked: auto-detect", "asked: configure"}));
    runBothCommands();
    // Still only the three "asked" lines: the stranger objects receive neither a current device
    // nor an execute.
    EXPECT_EQ(log().size(), 3);
}

// Without the tool no entry ending in "Gorse" is visible; with it both appear in menu order, and
// the configure action carries no data.
TEST_F(GorseTest, ToolsMenuShowsTheToolsCommandsOnlyWhenTheToolGaveThem) {
    build();
    EXPECT_TRUE(visibleToolCommands().isEmpty());
    window_.reset();
    app_.reset();

    installTool("4.3.2");
    installWidgetPlugin(root_.filePath("plugins"));
    build();
    EXPECT_EQ(visibleToolCommands(), (QStringList{"toolsConfigureGorse", "toolsAutoDetectGorse"}));
    EXPECT_FALSE(window_->action("toolsConfigureGorse")->data().isValid());
}
