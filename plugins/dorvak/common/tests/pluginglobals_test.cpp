#include "dorvak/plugin/common/pluginglobals.h"

#include "morrow/component.h"
#include "morrow/shell/ccsettings.h"
#include "morrow/shell/testing/widgettest.h"

#include <QSettings>
#include <QWidget>

#include <memory>

namespace {

// Has the class name of the IDE's main window, which no longer makes it one.
class MainWindow : public QWidget {
    Q_OBJECT
};

// The events of a host that offers a window, or none as the command-line
// tools do.
class HostEvents : public SingleComponent<IExecutionEvents> {
public:
    QWidget* window = nullptr;

    void feedback(const QString&, const QString&, bool) override {}
    void feedbackHtml(const QString&, const QString&, bool) override {}
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus) override {}
    void programStatusChanged(IExecutionEnvironment::ProgramStatus) override {}
    void statusInfo(const QString&, int) override {}
    void breakpointsChanged() override {}
    void breakpointHit() override {}
    void anotherProcessorStopped() override {}
    void editorGotoLine(const QString&, int) override {}
    void updateDebugFeedback(int) override {}
    QWidget* mainWindow() override { return window; }
};

using PluginGlobalsTest = WidgetTest;

TEST_F(PluginGlobalsTest, MainWindowIsTheOneTheHostOffers) {
    MainWindow namesake;
    HostEvents quiet;
    PluginGlobals::takeHostWindow(&quiet);
    EXPECT_EQ(PluginGlobals().mainWindow(), nullptr);  // as in the command-line builder
    auto window = std::make_unique<QWidget>();
    HostEvents ide;
    ide.window = window.get();
    PluginGlobals::takeHostWindow(&ide);
    EXPECT_EQ(PluginGlobals().mainWindow(), window.get());
    window.reset();
    EXPECT_EQ(PluginGlobals().mainWindow(), nullptr);  // gone with its window
    PluginGlobals::takeHostWindow(nullptr);
}

TEST_F(PluginGlobalsTest, SettingsLiveInTheDorvakGroupOfTheMorrowPluginSettings) {
    {
        std::unique_ptr<CCSettings> settings(openPluginSettings());
        settings->setValue(QStringLiteral("Paths/SymFiles"), QStringLiteral("/symbols"));
    }
    QSettings plain(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"),
                    QStringLiteral("MorrowPlugin"));
    EXPECT_EQ(plain.value(QStringLiteral("dorvak/3/Paths/SymFiles")).toString(), QStringLiteral("/symbols"));
}

}  // namespace

#include "pluginglobals_test.moc"
