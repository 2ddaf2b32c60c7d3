/*
 * Checks the macro manager against a recording engine: each added macro becomes one action in both
 * the menu and the toolbar, triggering it calls its function through the engine, and every removal
 * gives back the reference its addition took.
 */
#include "morrow/shell/testing/widgettest.h"
#include "morrow/tools/macromanager.h"

#include <QMap>
#include <QMenu>
#include <QToolBar>

namespace {

// Stands for the script engine: counts references and records calls; a
// function named "raise" fails as a script exception would.
class RecordingEngine : public MacroEngine {
public:
    // A net count per function: retain adds one and release takes one, so a macro added and
    // removed ends at 0.
    void retain(void* function) override { ++references[function]; }
    void release(void* function) override { --references[function]; }
    void call(void* function) override {
        calls.append(function);
        // The error is only recorded; call returns normally, so the manager sees no failure.
        if (function == raising)
            errors.append(QStringLiteral("Traceback (most recent call last):"));
    }
    QMap<void*, int> references;
    QList<void*> calls;
    QStringList errors;
    void* raising = nullptr;
};

class MacroManagerTest : public WidgetTest {
protected:
    QStringList texts(QWidget* widget) const {
        QStringList shown;
        for (QAction* action : widget->actions())
            shown.append(action->text());
        return shown;
    }
    int greet = 0;
    int count = 0;
    RecordingEngine engine_;
    QMenu menu_;
    QToolBar toolBar_;
    // Declared after the engine, menu and toolbar, so it is destroyed first and its destructor
    // releases into an engine that still exists.
    MacroManager manager_{&menu_, &toolBar_, nullptr, &engine_};
};

TEST_F(MacroManagerTest, ShowsMacrosInTheMenuAndToolBarAndCallsThem) {
    manager_.addMacro(&greet, QStringLiteral("Greet"), QStringLiteral("Says hello"), QStringLiteral("Ctrl+Alt+G"),
                      QString());
    manager_.addMacro(&count, QStringLiteral("Count"), QString(), QString(), QString());
    EXPECT_EQ(texts(&menu_), (QStringList{"Greet", "Count"}));
    EXPECT_EQ(texts(&toolBar_), (QStringList{"Greet", "Count"}));
    QAction* first = menu_.actions().at(0);
    EXPECT_EQ(first->toolTip(), QStringLiteral("Says hello"));
    EXPECT_EQ(first->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+G")));
    EXPECT_TRUE(menu_.actions().at(1)->shortcut().isEmpty());

    // An exception is the engine's to print; the macro stays and the others
    // still work.
    engine_.raising = &greet;
    // greet is triggered twice while raising: two errors are recorded, yet count still runs
    // afterwards and both macros stay listed.
    first->trigger();
    first->trigger();
    menu_.actions().at(1)->trigger();
    EXPECT_EQ(engine_.calls, (QList<void*>{&greet, &greet, &count}));
    EXPECT_EQ(engine_.errors.size(), 2);
    EXPECT_EQ(manager_.macros().size(), 2);
}

TEST_F(MacroManagerTest, ClearsByNameByFunctionAndAll) {
    manager_.addMacro(&greet, QStringLiteral("Same"), QString(), QString(), QString());
    manager_.addMacro(&count, QStringLiteral("Same"), QString(), QString(), QString());
    manager_.addMacro(&greet, QStringLiteral("Other"), QString(), QString(), QString());
    // One retain per addition, so greet, added twice, holds 2.
    EXPECT_EQ(engine_.references.value(&greet), 2);

    manager_.clearMacro(QStringLiteral("same"));  // the name is compared with its case
    EXPECT_EQ(manager_.macros().size(), 3);
    // Both "Same" entries go: greet falls from 2 to 1, count from 1 to 0.
    manager_.clearMacro(QStringLiteral("Same"));
    EXPECT_EQ(texts(&menu_), QStringList{"Other"});
    EXPECT_EQ(engine_.references.value(&greet), 1);
    EXPECT_EQ(engine_.references.value(&count), 0);

    manager_.addMacro(&count, QStringLiteral("Count"), QString(), QString(), QString());
    manager_.clearMacroById(&greet);
    EXPECT_EQ(texts(&toolBar_), QStringList{"Count"});
    manager_.clearMacros();
    // A second clear on the empty list releases nothing, so the counts stay at 0 rather than going
    // below.
    manager_.clearMacros();
    EXPECT_TRUE(texts(&menu_).isEmpty());
    EXPECT_EQ(engine_.references.value(&greet), 0);
    EXPECT_EQ(engine_.references.value(&count), 0);
}

TEST_F(MacroManagerTest, WorksWithoutMenuOrToolBar) {
    MacroManager bare(nullptr, nullptr, nullptr, &engine_);
    bare.addMacro(&greet, QStringLiteral("Greet"), QString(), QString(), QString());
    ASSERT_EQ(bare.macros().size(), 1);
    // With no menu or toolbar the action's own triggered signal still reaches callMacro.
    bare.macros().first().action->trigger();
    EXPECT_EQ(engine_.calls, QList<void*>{&greet});
}

}  // namespace
