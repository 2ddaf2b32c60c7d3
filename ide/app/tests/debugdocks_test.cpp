// The main window's debug docks over a processor that a plug-in offers: the
// DSP of the shared test environments, with its memory map and registers.
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/registerwidget.h"
#include "shellfixture.h"

#include <QComboBox>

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
