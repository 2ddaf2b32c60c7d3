// The module "morrow": its constants and types, the App object, the script
// output window and the plug-in list, each as a script sees them.
#include "scriptingtest.h"

#include "morrow/shell/testing/columnfit.h"

namespace {

// Each script's last line prints what the case checks.
struct Case {
    // Appended after the lines that import morrow and app.
    const char* script;
    // The script's whole printed output, compared exactly.
    const char* printed;
};

class ModuleCases : public ScriptingTest {
protected:
    // Every case runs in the namespace run keeps, so a case can build on names and values set by
    // the cases before it.
    void expectPrinted(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script);
            EXPECT_EQ(run(QStringLiteral("import morrow\nfrom morrow import app\n") + QString::fromLatin1(c.script)),
                      QString::fromLatin1(c.printed));
        }
    }
};

// Importing morrow under another name yields the same module and the same app, and the listed
// names are absent from the module.
TEST_F(ModuleCases, ConstantsTypesAndTheOneApp) {
    expectPrinted({
        {"print(morrow.mcForward, morrow.mbIgnore, morrow.mcHome, morrow.mcWordForward, morrow.mbNone)\n",
         "17 7 1 18 0\n"},
        {"import morrow as again\nprint(again is morrow, again.app is app)\n", "True True\n"},
        {"print([n for n in ('Processors', 'PyQtWrapper', 'PySlotWrapper', 'Projects') if hasattr(morrow, n)])\n",
         "[]\n"},
        {"print(type(app).__name__, morrow.App.__doc__.split('.')[0])\n", "App The root of the Morrow object model\n"},
        {"print(app.version, app.state)\n", "3.2.1 0\n"},
        {"print(morrow.Plugins.keys.__doc__)\n", "Returns a list of plugin names [R]\n"},
    });
}

TEST_F(ModuleCases, StateIsEditingBuildingOrDebugging) {
    // mainWindowState 0 and 1 give state 0, 2 gives 1, and 3 to 8 give 2; so does -1.
    const int expected[] = {0, 0, 1, 2, 2, 2, 2, 2, 2};
    for (int state = 0; state < 9; ++state) {
        host_.mainWindowState = state;
        EXPECT_EQ(model_->state(), expected[state]) << state;
    }
    host_.mainWindowState = -1;
    EXPECT_EQ(model_->state(), 2);
}

TEST_F(ModuleCases, FailingCallsRaiseTheirExceptions) {
    // Counts triggers, so the test can check that doAction('fileExit') fires the action exactly
    // once.
    QAction exitAction;
    int triggered = 0;
    QObject::connect(&exitAction, &QAction::triggered, [&triggered] { ++triggered; });
    host_.actions.insert(QStringLiteral("fileExit"), &exitAction);
    // Opening and closing are made to fail; host_.calls still records both attempts.
    host_.openSucceeds = false;
    host_.closeSucceeds = false;
    expectPrinted({
        {"print(app.doAction('fileExit'))\n", "None\n"},
        {"try:\n app.doAction('nothing')\nexcept ValueError as e:\n print(e)\n", "Unknown action 'nothing'\n"},
        {"try:\n app.openWorkspace('x.mrk')\nexcept IOError as e:\n print(e)\n", "Cannot open workspace 'x.mrk'\n"},
        {"try:\n app.closeWorkspace()\nexcept OSError as e:\n print(e)\n", "Could not close workspace\n"},
        {"try:\n app.doAction(b'fileExit')\nexcept TypeError as e:\n print('TypeError')\n", "TypeError\n"},
        {"try:\n app.messageBox('t', 'p')\nexcept TypeError as e:\n print('TypeError')\n", "TypeError\n"},
        {"try:\n app.onWorkspaceLoaded = 1\nexcept TypeError as e:\n print(e)\n", "Function expected\n"},
    });
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(host_.calls, (QStringList{QStringLiteral("open x.mrk"), QStringLiteral("close")}));
}

// The prompter answers No to everything; messageBox returns its value, inputBox gives None and
// openFileDialog gives an empty string.
TEST_F(ModuleCases, BoxesGoThroughThePrompter) {
    prompter_.answer(QMessageBox::No);
    expectPrinted({
        {"print(app.messageBox('Title', 'Go on?', morrow.mbYes, morrow.mbNo))\n", "4\n"},
        {"print(app.messageBox('Note', 'Done', morrow.mbOk))\n", "1\n"},
        {"print(app.inputBox('Name', 'Your name', 'anon'))\n", "None\n"},
        {"print(repr(app.openFileDialog('Pick')))\n", "''\n"},
    });
    ASSERT_EQ(prompter_.boxes().size(), 2);
    EXPECT_EQ(prompter_.boxes().at(0).title, QStringLiteral("Title"));
    EXPECT_EQ(prompter_.boxes().at(0).text, QStringLiteral("Go on?"));
    EXPECT_EQ(prompter_.boxes().at(0).buttons, QMessageBox::Yes | QMessageBox::No);
    // With two buttons passed, the first, Yes, becomes the default.
    EXPECT_EQ(prompter_.boxes().at(0).defaultButton, QMessageBox::Yes);
    ASSERT_EQ(prompter_.choices().size(), 2);
    // Two choices are recorded, the input box and the file dialog, and the input box starts with
    // its given default.
    EXPECT_EQ(prompter_.choices().at(0).start, QStringLiteral("anon"));
}

// Keys are case-sensitive, so 'B' is a third entry beside 'b'; deleting an unknown key does
// nothing; deleting 'a' and clearing 'b' leaves 1.
TEST_F(ModuleCases, TheOutputWindowIsAMappingOfTexts) {
    expectPrinted({
        {"w = app.outputWindow\nw['b'] = '2'\nw['a'] = '1'\nw['b'] = 'two'\nprint(len(w), w['b'], w['a'])\n",
         "2 two 1\n"},
        {"w = app.outputWindow\nw['B'] = ''\nprint(len(w), repr(w['B']))\n", "3 ''\n"},
        {"try:\n app.outputWindow['none']\nexcept KeyError as e:\n print(e.args[0])\n",
         "Attempt to read unknown property 'none'\n"},
        {"w = app.outputWindow\ndel w['none']\ndel w['a']\nw.clearProperty('b')\nprint(len(w))\n", "1\n"},
        {"try:\n app.outputWindow[1] = 'x'\nexcept TypeError:\n print('TypeError')\n", "TypeError\n"},
        {"w = app.outputWindow\nw.clear()\nprint(len(w))\nw.show()\nw.hide()\n", "0\n"},
        {"print(app.outputWindow is app.outputWindow)\n", "False\n"},
    });
    // show() and hide() reach the host as 1 and 0.
    EXPECT_EQ(host_.calls, (QStringList{QStringLiteral("output shown 1"), QStringLiteral("output shown 0")}));
}

// Each key becomes one row, with the value in column 1 under the "Value" header.
TEST_F(ModuleCases, TheOutputWindowShowsItsRows) {
    run(QStringLiteral("from morrow import app\napp.outputWindow['speed'] = '12'\n"));
    const QAbstractItemModel* model = host_.outputWindow.model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Key"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("12"));
}

// Keys that scripts set fit the key column as they come, in any font, though
// the column was sized to its header while the window was empty (as the
// main window's layout does at start).
TEST_F(ModuleCases, TheOutputWindowsKeysFitTheirColumnInAnyFont) {
    PythonOutputWindow& window = host_.outputWindow;
    window.resize(260, 200);
    window.show();
    window.resizeColumnToContents(0);
    QApplication::processEvents();
    run(
        QStringLiteral("from morrow import app\n"
                       "for name in ('speed', 'gain', 'a_longer_variable_name'):\n"
                       "    app.outputWindow[name] = str(len(name))\n"));
    ASSERT_EQ(window.count(), 3);
    // After each font change, textsCutShort must report no text cut short.
    for (const QFont& font : columnfit::fontsToTry()) {
        window.setFont(font);
        QApplication::processEvents();
        EXPECT_EQ(columnfit::textsCutShort(window, 1), QStringList()) << font.toString().toStdString();
    }
}

// Plugin names keep the order of keys and are matched case-sensitively; a plugin without a version
// still gives its name, and the mapping refuses assignment.
TEST_F(ModuleCases, PluginsListTheRegistry) {
    expectPrinted({
        {"p = app.plugins\nprint(len(p), p.keys, [p[k].name for k in p.keys])\n",
         "2 ['dorvak', 'veksim'] ['dorvak', 'veksim']\n"},
        {"print(app.plugins['dorvak'].version, app.plugins['dorvak'].features)\n",
         "1.4 ['{DSP-BUILD}', '{DSP-EXEC}']\n"},
        {"try:\n app.plugins['Dorvak']\nexcept KeyError as e:\n print(e.args[0])\n",
         "Attempt to query unknown plugin 'Dorvak'\n"},
        {"p = app.plugins['veksim']\ntry:\n p.version\nexcept RuntimeError as e:\n print(p.name, e)\n",
         "veksim Failed to find version number\n"},
        {"try:\n app.plugins['dorvak'] = 1\nexcept TypeError:\n print('TypeError')\n", "TypeError\n"},
    });
}

TEST_F(ModuleCases, UpdatesSwitchedBackOnRefreshEveryDebugWindowOnce) {
    EXPECT_TRUE(model_->uiUpdatesEnabled());
    EXPECT_TRUE(model_->uiWarningsEnabled());
    // Enabling updates while they are already enabled issues no call.
    model_->setUiUpdatesEnabled(true);
    model_->updateUI(2, false);
    model_->setUiUpdatesEnabled(false);
    model_->updateUI(2, false);
    // The true argument sends update 1 at once even while updates are off, whereas the held update
    // 2 is not replayed; switching back on issues one update 7.
    model_->updateUI(1, true);
    model_->setUiUpdatesEnabled(true);
    EXPECT_EQ(host_.calls,
              (QStringList{QStringLiteral("update 2"), QStringLiteral("update 1"), QStringLiteral("update 7")}));
}

}  // namespace
