#include "dorvak/plugin/common/pluginglobals.h"

#include "morrow/shell/ccsettings.h"
#include "morrow/shell/testing/widgettest.h"

#include <QSettings>
#include <QWidget>

#include <memory>

namespace {

// Stands for the IDE's main window: only its class name matters.
class MainWindow : public QWidget {
    Q_OBJECT
};

using PluginGlobalsTest = WidgetTest;

TEST_F(PluginGlobalsTest, MainWindowIsTheTopLevelWidgetOfThatClass) {
    QWidget other;
    EXPECT_EQ(PluginGlobals().mainWindow(), nullptr);  // as in the command-line builder
    MainWindow window;
    EXPECT_EQ(PluginGlobals().mainWindow(), &window);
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
