/*
 * Checks that the main window comes only from the host's events and is held through a guarded
 * pointer. Also checks that plug-in settings land under the dorvak/3 group of the user's settings.
 */
#include "dorvak/plugin/common/pluginglobals.h"
#include "dorvak/plugin/common/testing/quietevents.h"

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

using PluginGlobalsTest = WidgetTest;

TEST_F(PluginGlobalsTest, MainWindowIsTheOneTheHostOffers) {
    // A widget with the main window's class name exists for the whole test, yet mainWindow stays
    // null, so the window is not found by class name.
    MainWindow namesake;
    QuietEvents quiet;
    PluginGlobals::takeHostWindow(&quiet);
    EXPECT_EQ(PluginGlobals().mainWindow(), nullptr);  // as in the command-line builder
    auto window = std::make_unique<QWidget>();
    QuietEvents ide;
    ide.window = window.get();
    PluginGlobals::takeHostWindow(&ide);
    EXPECT_EQ(PluginGlobals().mainWindow(), window.get());
    // Deleting the widget clears the guarded pointer, so mainWindow reports null without another
    // takeHostWindow.
    window.reset();
    EXPECT_EQ(PluginGlobals().mainWindow(), nullptr);  // gone with its window
    // Clears the static window so later tests start with none.
    PluginGlobals::takeHostWindow(nullptr);
}

TEST_F(PluginGlobalsTest, SettingsLiveInTheDorvakGroupOfTheMorrowPluginSettings) {
    {
        std::unique_ptr<CCSettings> settings(openPluginSettings());
        settings->setValue(QStringLiteral("Paths/SymFiles"), QStringLiteral("/symbols"));
    }
    // The inner scope has already deleted the settings object before this plain reader opens the
    // same store.
    QSettings plain(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"),
                    QStringLiteral("MorrowPlugin"));
    EXPECT_EQ(plain.value(QStringLiteral("dorvak/3/Paths/SymFiles")).toString(), QStringLiteral("/symbols"));
}

}  // namespace

#include "pluginglobals_test.moc"
