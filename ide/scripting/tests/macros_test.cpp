// The macros as a script makes them: app.addMacro, clearMacro and
// clearMacros over a macro manager whose functions the Python engine holds
// and calls.
#include "morrow/scripting/pythonmacroengine.h"
#include "morrow/tools/macromanager.h"
#include "scriptingtest.h"

#include <QMenu>
#include <QToolBar>

namespace {

// Fixture hosting a MacroManager over a menu and a toolbar with the Python macro engine; it
// defines greet, count and fail in the shared namespace, and fail records itself before it raises.
class MacrosTest : public ScriptingTest {
protected:
    MacrosTest() {
        menu_.setObjectName(QStringLiteral("toolMacroMenu"));
        toolBar_.setObjectName(QStringLiteral("macroToolbar"));
        // host_ points at manager_ only while the fixture lives; the destructor clears it before
        // the members are destroyed.
        host_.macros = &manager_;
        run(
            QStringLiteral("import sys\nfrom morrow import app\nheard = []\n"
                           "def greet(): heard.append('greet')\n"
                           "def count(): heard.append(len(heard))\n"
                           "def fail(): heard.append('fail'); 1 / 0\n"));
    }
    ~MacrosTest() override { host_.macros = nullptr; }

    QStringList texts(QWidget* widget) const {
        QStringList shown;
        for (QAction* action : widget->actions())
            shown.append(action->text());
        return shown;
    }
    // Fires the index-th menu action as a click would, so the test goes through the same path as a
    // user.
    void trigger(int index) { menu_.actions().at(index)->trigger(); }

    QMenu menu_;
    QToolBar toolBar_;
    // Declared after menu_ and toolBar_, so it is built after them and destroyed before them.
    MacroManager manager_{&menu_, &toolBar_, nullptr, &morrow::pythonMacroEngine()};
};

TEST_F(MacrosTest, AMacroAddedByAScriptIsShownCalledAndCleared) {
    // addMacro returns None, and registering greet once raises its reference count by exactly one.
    EXPECT_EQ(run(QStringLiteral("before = sys.getrefcount(greet)\n"
                                 "print(app.addMacro(greet, 'Greet', 'Says hello', 'Ctrl+Alt+G'))\n"
                                 "app.addMacro(count, 'Count')\n"
                                 "app.addMacro(fail, 'Fail')\n"
                                 "print(sys.getrefcount(greet) - before)\n")),
              QStringLiteral("None\n1\n"));
    EXPECT_EQ(texts(&menu_), (QStringList{"Greet", "Count", "Fail"}));
    EXPECT_EQ(texts(&toolBar_), (QStringList{"Greet", "Count", "Fail"}));
    EXPECT_EQ(menu_.actions().at(0)->toolTip(), QStringLiteral("Says hello"));
    EXPECT_EQ(menu_.actions().at(0)->whatsThis(), QStringLiteral("Says hello"));
    EXPECT_EQ(menu_.actions().at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+G")));

    // A failing macro prints its traceback; the others still run.
    output_.clear();
    // Order 0, 2, 1: greet logs 'greet', fail logs 'fail' and raises, then count logs len(heard),
    // which is 2.
    trigger(0);
    trigger(2);
    trigger(1);
    EXPECT_TRUE(output_.contains(QLatin1String("Traceback")) && output_.contains(QLatin1String("ZeroDivisionError")))
        << output_.toStdString();
    EXPECT_EQ(run(QStringLiteral("print(heard)\n")), QStringLiteral("['greet', 'fail', 2]\n"));

    // By name, by the very function, then all; each lets its references go.
    EXPECT_EQ(run(QStringLiteral("app.addMacro(greet, 'Again')\n"
                                 "app.clearMacro('Greet')\n")),
              QString());
    EXPECT_EQ(texts(&menu_), (QStringList{"Count", "Fail", "Again"}));
    // Clearing by function removes 'Again', the entry still holding greet; after that greet's
    // count is back where it started.
    EXPECT_EQ(run(QStringLiteral("print(app.clearMacro(greet))\n")), QStringLiteral("None\n"));
    EXPECT_EQ(texts(&toolBar_), (QStringList{"Count", "Fail"}));
    EXPECT_EQ(run(QStringLiteral("print(sys.getrefcount(greet) - before)\n")), QStringLiteral("0\n"));
    // clearMacros returns None and empties the menu, the toolbar and the manager's own list.
    EXPECT_EQ(run(QStringLiteral("print(app.clearMacros())\n")), QStringLiteral("None\n"));
    EXPECT_TRUE(menu_.actions().isEmpty());
    EXPECT_TRUE(toolBar_.actions().isEmpty());
    EXPECT_TRUE(manager_.macros().isEmpty());
}

// Each call is malformed in a different way: a built-in function, no name, a number as the name,
// six arguments, a number passed to clearMacro, and an argument to clearMacros.
TEST_F(MacrosTest, WrongArgumentsRaiseAndRegisterNothing) {
    const char* const calls[] = {
        "app.addMacro(len, 'Builtin')",
        "app.addMacro(lambda: 0)",
        "app.addMacro(greet, 3)",
        "app.addMacro(greet, 'a', 'b', 'c', 'd', 'e')",
        "app.clearMacro(3)",
        "app.clearMacros(1)",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        EXPECT_EQ(run(QStringLiteral("try:\n %1\nexcept TypeError:\n print('TypeError')\n").arg(QLatin1String(call))),
                  QStringLiteral("TypeError\n"));
    }
    // None of the failing calls left a macro behind.
    EXPECT_TRUE(manager_.macros().isEmpty());
    EXPECT_EQ(run(QStringLiteral("print(app.addMacro.__doc__)\nprint(app.clearMacro.__doc__)\n"
                                 "print(app.clearMacros.__doc__)\n")),
              QStringLiteral("addMacro(function, name, [description], [shortcutKey], [iconFile]) - adds a macro to "
                             "the Tools menu and Macro toolbar\nclearMacro(name)- removes a macro\n"
                             "clearMacros() - clears all macros\n"));
}

}  // namespace
