// The main window's debug docks over a processor that a plug-in offers: the
// DSP of the shared test environments, with its memory map and registers.
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/registerwidget.h"
#include "morrow/shell/testing/columnfit.h"
#include "shellfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>

TEST_F(ShellTest, TheDebugDocksShowAPlugInsProcessorAndLetItGoWhenTheWorkspaceCloses) {
    MainWindow& window = open({{"dsp", std::nullopt, "dsp"}});
    auto* memory = window.findChild<MultiMemoryWindow*>(QStringLiteral("memoryWindow"));
    auto* registers = window.findChild<MultiRegisterWidget*>(QStringLiteral("registerWidget"));
    ASSERT_TRUE(memory && registers);

    ASSERT_EQ(memory->views().size(), 1);
    auto* view = qobject_cast<MemoryWindow*>(memory->views().first());
    ASSERT_NE(view, nullptr);
    QStringList regions;
    for (int i = 0; i < view->regionBox()->count(); ++i)
        regions << view->regionBox()->itemText(i);
    EXPECT_EQ(regions, QStringList({"PM", "DM", "DM1", "DM2", "SRAM", "EXT", "ROM"}));

    ASSERT_EQ(registers->views().size(), 1);
    auto* registerView = qobject_cast<RegisterWidget*>(registers->views().first());
    ASSERT_NE(registerView, nullptr);
    QStringList names;
    const QAbstractItemModel* model = registerView->registerModel();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    EXPECT_TRUE(names.contains("AX0")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("ASTAT")) << names.join(',').toStdString();

    ASSERT_TRUE(window.closeWorkspace());
    EXPECT_EQ(environmentsAlive(), 0);
    EXPECT_EQ(hostReferencesHeld(), 0);
}

// The DSP's register view is shown by the debugging layout only, and the
// width its name column had when some layout was last saved (here narrower
// than any name) comes back with that layout.  A start of the DSP that fails
// enters the debugging layout and leaves it: the names and the header still
// fit their column afterwards, in every font.
TEST_F(ShellTest, AFailedStartLeavesTheRegisterNamesWhole) {
    MainWindow& window = open({{"dsp", std::nullopt, "dsp,nostart"}});
    window.resize(900, 700);
    window.show();
    QDockWidget* dock = window.dock(MainWindow::Dock::Registers);
    auto* registers = window.findChild<MultiRegisterWidget*>(QStringLiteral("registerWidget"));
    ASSERT_TRUE(dock && registers);
    auto* view = qobject_cast<RegisterWidget*>(registers->views().value(0));
    ASSERT_NE(view, nullptr);
    dock->show();
    window.saveLayout(IdeState::Paused);
    dock->hide();
    for (const QFont& font : columnfit::fontsToTry()) {
        view->setFont(font);
        setSetting(QStringLiteral("Geometry/PropertyTreeView/registerDockWindow.0.0"), 25);
        window.debugRun();
        ASSERT_EQ(window.state(), IdeState::Idle);
        dock->show();
        QApplication::processEvents();
        EXPECT_EQ(columnfit::textsCutShort(*view, 1), QStringList()) << font.toString().toStdString();
        dock->hide();
    }
}
