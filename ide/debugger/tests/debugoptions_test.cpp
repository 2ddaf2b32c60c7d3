// The debug options, their question dialog and their options page over test
// plug-ins that report processor groups.
#include "modal.h"
#include "morrow/debugger/debugactiondialog.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/debugger/debugoptionspage.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/shell/testing/widgettest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <memory>
#include <vector>

using debugtest::TestEnvironment;
using debugtest::TestExtension;

namespace {

QMap<int, int> flagsForAll(int flags) {
    QMap<int, int> map;
    for (int event = 0; event < 5; ++event)
        map[event] = flags;
    return map;
}

}  // namespace

// The plug-ins' features: each an extension over an environment of its own;
// the factory hands out one reference, which the code under test releases.
class DebugOptionsTest : public WidgetTest {
protected:
    // The settings live in an INI file under the test environment's config home. The three hooks
    // are installed here, so a DebugOptions built later in a test sees the extensions added before
    // it. The feature list is computed each time it is called, so it names every extension added
    // up to that call as the keys "0" to "n-1".
    DebugOptionsTest() : settings_(environment_.configHome() + "/debug.ini", QSettings::IniFormat) {
        morrow::setFeatureList([this] {
            QStringList keys;
            for (size_t i = 0; i < extensions_.size(); ++i)
                keys << QString::number(i);
            return keys;
        });
        // Each key is parsed back into an index into extensions_, so key "1" yields the second
        // extension added; at() throws on an unknown index. Each lookup adds one reference, and
        // the destructor expects the code under test to have released it.
        morrow::setComponentFactory([this](const QString& key) -> IExtension* {
            TestExtension* extension = extensions_.at(key.toULong()).get();
            extension->addRef();
            return extension;
        });
        morrow::setApplicationSettings(&settings_);
    }
    // Every extension and environment must end with exactly one reference, the one the fixture
    // holds, so a leaked or doubly released reference fails the test. The hooks are cleared
    // afterwards because they capture this fixture, which is about to be destroyed.
    ~DebugOptionsTest() override {
        for (const auto& extension : extensions_)
            EXPECT_EQ(extension->references(), 1) << extension->name().toStdString();
        for (const auto& environment : environments_)
            EXPECT_EQ(environment->references(), 1);
        morrow::setFeatureList(nullptr);
        morrow::setComponentFactory(nullptr);
        morrow::setApplicationSettings(nullptr);
    }

    // The environment is owned by environments_, and the extension only keeps its address. The
    // unique_ptr keeps that address stable while the vector grows. The returned reference lets a
    // test adjust groups or support before any DebugOptions is built. The first test shows that an
    // extension of type 1 adds no group, even when its environment lists one.
    TestEnvironment& addEnvironment(const QString& name, const QStringList& groups, int type = 2) {
        environments_.push_back(std::make_unique<TestEnvironment>());
        TestEnvironment& environment = *environments_.back();
        environment.groups = groups;
        extensions_.push_back(std::make_unique<TestExtension>(type, name, &environment));
        return environment;
    }
    // Declares a single group whose events all report the same flags. For example, addGroup("dsp",
    // 7) gives support["dsp"] = {0:7, 1:7, 2:7, 3:7, 4:7}.
    TestEnvironment& addGroup(const QString& group, int flags) {
        TestEnvironment& environment = addEnvironment("env " + group, {group});
        environment.support[group] = flagsForAll(flags);
        return environment;
    }

    // Gathers the text of every message box recorded so far and checks that each one is a critical
    // box titled "Morrow". The texts stay recorded until prompter_.clear() is called.
    QStringList criticals() const {
        QStringList texts;
        for (const prompter::Box& box : prompter_.boxes()) {
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_EQ(box.title, "Morrow");
            texts << box.text;
        }
        return texts;
    }

    // Both helpers wrap the call in the "Debug" settings group, so DebugOptions reads and writes
    // keys such as "Debug/dsp/action2".
    void load(DebugOptions& options) {
        settings_.beginGroup("Debug");
        options.load(settings_);
        settings_.endGroup();
    }
    void save(const DebugOptions& options) {
        settings_.beginGroup("Debug");
        options.save(settings_);
        settings_.endGroup();
    }

    QSettings settings_;
    // extensions_ is declared after environments_, so it is destroyed first. This means no
    // extension outlives the environment it points to.
    std::vector<std::unique_ptr<TestEnvironment>> environments_;
    std::vector<std::unique_ptr<TestExtension>> extensions_;
};

// When no environment offers a group, only the default group "" remains, and it defaults every
// event to AllProcessors. An unknown group answers CurrentProcessor with support 0, and no error
// box is shown.
TEST_F(DebugOptionsTest, WithoutGroupsOnlyTheDefaultGroupAllProcessors) {
    // This environment stops offering the multiprocessor interface at all.
    addEnvironment("plain", {}).offered.remove(IID_IMultiProcessorSupport);
    addEnvironment("a build environment", {"never"}, 1);
    DebugOptions options;
    EXPECT_EQ(options.groups(), QStringList{""});
    for (int event = 0; event < 5; ++event) {
        EXPECT_EQ(options.action("", event), DebugOptions::AllProcessors);
        EXPECT_TRUE(options.isConfigurable("", event));
    }
    EXPECT_EQ(options.action("missing", 0), DebugOptions::CurrentProcessor);
    EXPECT_EQ(options.eventSupport("missing", 0), 0);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

// "dsp" is reported by both environments but is listed only once, in first-seen order, and the
// default group is always last. The support for "vek", which is 3, comes from the second
// environment alone.
TEST_F(DebugOptionsTest, GroupsAreListedOnceBeforeTheDefaultGroup) {
    addGroup("dsp", 7);
    TestEnvironment& second = addEnvironment("second", {"dsp", "vek"});
    second.support["dsp"] = flagsForAll(7);
    second.support["vek"] = flagsForAll(3);
    DebugOptions options;
    EXPECT_EQ(options.groups(), (QStringList{"dsp", "vek", ""}));
    EXPECT_EQ(options.eventSupport("vek", DebugOptions::Pause), 3);
    EXPECT_TRUE(options.isConfigurable("vek", DebugOptions::Pause));
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

// A group with flag 1 only is forced to CurrentProcessor and cannot be configured. Stored values
// 0, 1 and 2 (current, all, ask) are all read back as CurrentProcessor.
TEST_F(DebugOptionsTest, CurrentProcessorOnlyGroupIsNeverAllProcessors) {
    addGroup("solo", 1);
    DebugOptions options;
    for (int event = 0; event < 5; ++event) {
        EXPECT_EQ(options.action("solo", event), DebugOptions::CurrentProcessor);
        EXPECT_FALSE(options.isConfigurable("solo", event));
    }
    settings_.setValue("Debug/solo/action0", 0);
    settings_.setValue("Debug/solo/action1", 1);
    settings_.setValue("Debug/solo/action2", 2);
    load(options);
    for (int event = 0; event < 5; ++event)
        EXPECT_EQ(options.action("solo", event), DebugOptions::CurrentProcessor) << event;
}

// A group with flag 4 only turns both Ask (2) and CurrentProcessor (0) into AllProcessors on load.
TEST_F(DebugOptionsTest, AllProcessorsOnlyGroupTurnsAskIntoAllProcessors) {
    addGroup("all", 4);
    DebugOptions options;
    settings_.setValue("Debug/all/action0", 2);
    settings_.setValue("Debug/all/action1", 0);
    load(options);
    EXPECT_EQ(options.action("all", 0), DebugOptions::AllProcessors);
    EXPECT_EQ(options.action("all", 1), DebugOptions::AllProcessors);
}

// The default group is stored as "Default Group". Its action0 to action2 are read, but action3 is
// missing, so events 3 and 4 keep the AllProcessors default. The "x" value becomes 0
// (CurrentProcessor). For dsp, action1 is missing, so action2 = 0 is never read. The "other" group
// is unknown and is not read at all.
TEST_F(DebugOptionsTest, LoadReadsUpToTheFirstMissingKey) {
    addGroup("dsp", 7);
    DebugOptions options;
    settings_.setValue("Debug/Default Group/action0", 0);
    settings_.setValue("Debug/Default Group/action1", 2);
    settings_.setValue("Debug/Default Group/action2", "x");
    settings_.setValue("Debug/dsp/action0", 0);
    settings_.setValue("Debug/dsp/action2", 0);
    settings_.setValue("Debug/other/action0", 3);
    load(options);
    EXPECT_EQ(options.action("", 0), DebugOptions::CurrentProcessor);
    EXPECT_EQ(options.action("", 1), DebugOptions::Ask);
    EXPECT_EQ(options.action("", 2), DebugOptions::CurrentProcessor);  // not a number
    EXPECT_EQ(options.action("", 3), DebugOptions::AllProcessors);
    EXPECT_EQ(options.action("dsp", 0), DebugOptions::CurrentProcessor);
    EXPECT_EQ(options.action("dsp", 2), DebugOptions::AllProcessors);  // after the gap
    EXPECT_EQ(options.action("other", 0), DebugOptions::CurrentProcessor);

    // Saving writes None as 3. It also writes dsp's in-memory AllProcessors (1) over the stored 0,
    // and it leaves the unknown group's keys untouched.
    options.setAction("", 4, DebugOptions::None);
    save(options);
    EXPECT_EQ(settings_.value("Debug/Default Group/action4").toInt(), DebugOptions::None);
    EXPECT_EQ(settings_.value("Debug/dsp/action2").toInt(), DebugOptions::AllProcessors);
    EXPECT_EQ(settings_.value("Debug/other/action0").toInt(), 3);  // never read, never removed

    // A fresh object loading what was just saved must match the first object for every listed
    // group and event.
    DebugOptions again;
    load(again);
    for (const QString& group : again.groups())
        for (int event = 0; event < 5; ++event)
            EXPECT_EQ(again.action(group, event), options.action(group, event)) << group.toStdString() << event;
}

// The support map for dsp lacks event 3. The error is reported when DebugOptions is built, and the
// action falls back to None.
TEST_F(DebugOptionsTest, AnEventWithoutSupportBecomesNone) {
    addGroup("dsp", 7).support["dsp"].remove(3);
    DebugOptions options;
    EXPECT_EQ(criticals(),
              QStringList{"IMultiProcessorSupport Error: Processor group 'dsp' does not support feature 3.\n"});
    EXPECT_EQ(options.action("dsp", 3), DebugOptions::None);
    prompter_.clear();

    // The keys run to action5, one past the five events, to show that loading keeps reading as
    // long as keys exist. For dsp, event 5 has no support, so it is reported and becomes None. The
    // default group takes action5 = 2 (Ask) without any error. The save then writes that event 5
    // back out.
    for (int event = 0; event <= 5; ++event) {
        settings_.setValue(QString("Debug/dsp/action%1").arg(event), 1);
        settings_.setValue(QString("Debug/Default Group/action%1").arg(event), event == 5 ? 2 : 1);
    }
    load(options);
    EXPECT_EQ(criticals(), (QStringList{
                               "IMultiProcessorSupport Error: Processor group 'dsp' does not support feature 3.\n",
                               "IMultiProcessorSupport Error: Processor group 'dsp' does not support feature 5.\n",
                           }));
    EXPECT_EQ(options.action("dsp", 5), DebugOptions::None);
    EXPECT_EQ(options.action("", 5), DebugOptions::Ask);
    settings_.remove("Debug");
    save(options);
    EXPECT_EQ(settings_.value("Debug/Default Group/action5").toInt(), DebugOptions::Ask);
}

// Only AllProcessors stops the others; None (whose low bit is set too)
// leaves them running.
TEST_F(DebugOptionsTest, OnlyAllProcessorsStopsEveryProcessorOnABreakpoint) {
    // The values 0 to 3 are CurrentProcessor, AllProcessors, Ask and None. Only value 1 yields
    // true.
    DebugOptions options;
    const bool expected[] = {false, true, false, false};
    for (int action = 0; action < 4; ++action) {
        options.setAction("", DebugOptions::BreakpointHit, action);
        EXPECT_EQ(options.stopsAllOnBreakpoint(""), expected[action]) << action;
    }
}

// The IDE pauses the others itself only where a named group can be reached
// processor by processor (flag 2); a group paused at once (4) does it alone.
TEST_F(DebugOptionsTest, OthersArePausedOnABreakpointOnlyWhereTheGroupAllowsIt) {
    // "each" has flags 1|2 and "atonce" has flags 1|4. All three groups are set to AllProcessors
    // on a breakpoint, yet "atonce" is not paused by the IDE even though it still stops all
    // processors.
    addGroup("each", 3);
    addGroup("atonce", 5);
    DebugOptions options;
    for (const QString group : {"", "each", "atonce"})
        options.setAction(group, DebugOptions::BreakpointHit, DebugOptions::AllProcessors);
    EXPECT_TRUE(options.pausesOthersOnBreakpoint(""));
    EXPECT_TRUE(options.pausesOthersOnBreakpoint("each"));
    EXPECT_FALSE(options.pausesOthersOnBreakpoint("atonce"));
    EXPECT_TRUE(options.stopsAllOnBreakpoint("atonce"));
    options.setAction("", DebugOptions::BreakpointHit, DebugOptions::None);
    EXPECT_FALSE(options.pausesOthersOnBreakpoint(""));
}

// The second environment reports 1 instead of 7 for events 2 and 3. The group keeps the first
// environment's flags, and one error names the extension that was ignored.
TEST_F(DebugOptionsTest, InconsistentGroupKeepsTheFirstFlags) {
    addGroup("dsp", 7);
    TestEnvironment& second = addEnvironment("Second DSP", {"dsp"});
    second.support["dsp"] = flagsForAll(7);
    second.support["dsp"][2] = 1;
    second.support["dsp"][3] = 1;
    DebugOptions options;
    EXPECT_EQ(criticals(), QStringList{"IMultiProcessorSupport Error: Processor group 'dsp' does not have consistent "
                                       "features. Ignoring settings from 'Second DSP'.\n"});
    EXPECT_EQ(options.eventSupport("dsp", 2), 7);
    EXPECT_EQ(options.action("dsp", 2), DebugOptions::AllProcessors);
}

// askAction's question and buttons per event, the button pressed and
// whether "Don't ask again" keeps the answer.
TEST_F(DebugOptionsTest, AskActionTextsAndAnswers) {
    // Each case holds the expected question and the text of the first two buttons for one event.
    // Only the breakpoint event phrases its question differently.
    struct Case {
        int event;
        const char* question;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {0, "Do you want to start the current processor or all processors?", "Start current processor",
         "Start all processors"},
        {1, "Do you want to pause the current processor or all processors?", "Pause current processor",
         "Pause all processors"},
        {2, "Do you want to restart the current processor or all processors?", "Restart current processor",
         "Restart all processors"},
        {3, "Do you want to wake up the current processor or all processors?", "Wakeup current processor",
         "Wakeup all processors"},
        {4, "A breakpoint has been hit.\n\nDo you want to leave other processors running or stop them?",
         "Leave other processors running", "Pause all processors"},
    };
    DebugOptions options;
    // The action is reset to Ask on every pass, because a kept answer from an earlier "don't ask"
    // pass would otherwise replace it. The button index pressed, 0 or 1, is returned as
    // CurrentProcessor or AllProcessors. It is stored as the action only when the check box was
    // ticked.
    for (const Case& c : cases) {
        for (const int button : {0, 1}) {
            for (const bool dontAsk : {false, true}) {
                options.setAction("", c.event, DebugOptions::Ask);
                whenModal<DebugActionDialog>([&](DebugActionDialog* dialog) {
                    EXPECT_EQ(dialog->windowTitle(), "Morrow");
                    EXPECT_EQ(dialog->QuestionLabel->text(), c.question);
                    EXPECT_EQ(dialog->Button1->text(), c.first);
                    EXPECT_EQ(dialog->Button2->text(), c.second);
                    // askAction offers only two choices, so the third button never shows.
                    EXPECT_TRUE(dialog->Button3->isHidden());
                    dialog->DontAskCheck->setChecked(dontAsk);
                    (button == 0 ? dialog->Button1 : dialog->Button2)->click();
                });
                EXPECT_EQ(options.askAction("", c.event, nullptr), button) << c.event;
                EXPECT_EQ(options.action("", c.event), dontAsk ? button : int(DebugOptions::Ask)) << c.event;
            }
        }
    }
}

// Escape dismisses the dialog. The result is None, and the ticked "don't ask" box is ignored, so
// the action stays Ask.
TEST_F(DebugOptionsTest, AskActionDismissedIsNoneAndKeepsNothing) {
    DebugOptions options;
    options.setAction("", 1, DebugOptions::Ask);
    whenModal<DebugActionDialog>([](DebugActionDialog* dialog) {
        dialog->DontAskCheck->setChecked(true);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(options.askAction("", 1, nullptr), DebugOptions::None);
    EXPECT_EQ(options.action("", 1), DebugOptions::Ask);
    // Events outside 0 to 4, such as 5 or -1, answer CurrentProcessor.
    EXPECT_EQ(options.askAction("", 5, nullptr), DebugOptions::CurrentProcessor);
    EXPECT_EQ(options.askAction("", -1, nullptr), DebugOptions::CurrentProcessor);
}

// --- The question dialog ---------------------------------------------------

using DebugActionDialogTest = WidgetTest;

// Because accepts is true, all three buttons accept the dialog. A plain press of the letter after
// "&" presses that button: Y gives 0, N gives 1 and A gives 2. Escape rejects the dialog, which
// the table marks as -1.
TEST_F(DebugActionDialogTest, PlainMnemonicKeyPressesItsButton) {
    const bool accepts = true;
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int result;  // -1: rejected
    };
    const Case cases[] = {
        {Qt::Key_Y, Qt::NoModifier, 0},
        {Qt::Key_N, Qt::NoModifier, 1},
        {Qt::Key_A, Qt::NoModifier, 2},
        {Qt::Key_Escape, Qt::NoModifier, -1},
    };
    for (const Case& c : cases) {
        DebugActionDialog dialog("Rebuild?", "&Yes", "&No", "&Always", accepts);
        whenModal<DebugActionDialog>([&](DebugActionDialog* shown) { QTest::keyClick(shown, c.key, c.modifiers); });
        const int code = dialog.exec();
        // result() is meaningful here only for an accepted dialog, so a rejection is mapped to -1
        // before the comparison.
        EXPECT_EQ(code == QDialog::Accepted ? dialog.result() : -1, c.result) << c.key;
    }
}

// "Yes" has no mnemonic, so Y does nothing. Alt+N is also ignored, so the dialog stays open until
// a plain N presses button 1. An empty third text hides Button3.
TEST_F(DebugActionDialogTest, AltKeysAndButtonsWithoutMnemonicTakeNoKey) {
    const bool accepts = true;
    DebugActionDialog dialog("Go?", "Yes", "&No", "", accepts);
    EXPECT_TRUE(dialog.Button3->isHidden());
    whenModal<DebugActionDialog>([](DebugActionDialog* shown) {
        QTest::keyClick(shown, Qt::Key_Y);
        QTest::keyClick(shown, Qt::Key_N, Qt::AltModifier);
        EXPECT_TRUE(shown->isVisible());
        QTest::keyClick(shown, Qt::Key_N);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.result(), 1);
}

// With accepts false, the third button rejects the dialog, but it still records result 2 and the
// ticked "don't ask" state.
TEST_F(DebugActionDialogTest, ThirdButtonRejectsWhenItDoesNotAccept) {
    const bool accepts = false;
    DebugActionDialog dialog("Rebuild?", "Yes", "No", "Cancel", accepts);
    EXPECT_FALSE(dialog.Button3->isHidden());
    EXPECT_EQ(dialog.Button3->text(), "Cancel");
    whenModal<DebugActionDialog>([](DebugActionDialog* shown) {
        shown->DontAskCheck->setChecked(true);
        shown->Button3->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(dialog.result(), 2);
    EXPECT_TRUE(dialog.dontAskAgain());
}

// --- The options page ------------------------------------------------------

using DebugOptionsPageTest = DebugOptionsTest;

// With only the default group, the edit list and the active label both show "(Default Group)". The
// breakpoint box has no Ask entry. Each box's index equals the action, so index 1 is the
// AllProcessors default.
TEST_F(DebugOptionsPageTest, DefaultGroupOnlyEveryBoxEnabled) {
    DebugOptions options;
    DebugOptionsPage page(&options, "");
    EXPECT_EQ(page.windowTitle(), "Debug");
    ASSERT_EQ(page.EditGroupComboBox->count(), 1);
    EXPECT_EQ(page.EditGroupComboBox->currentText(), "(Default Group)");
    EXPECT_EQ(page.ActiveGroupLabel->text(), "(Default Group)");
    const QStringList entries[] = {
        {"Start current processor", "Start all processors", "Ask"},
        {"Pause current processor", "Pause all processors", "Ask"},
        {"Restart current processor", "Restart all processors", "Ask"},
        {"Wakeup current processor", "Wakeup all processors", "Ask"},
        {"Leave other processors running", "Pause all processors"},
    };
    for (int event = 0; event < 5; ++event) {
        QComboBox* box = page.comboBox(event);
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        EXPECT_EQ(texts, entries[event]);
        EXPECT_TRUE(box->isEnabled());
        EXPECT_EQ(box->currentIndex(), DebugOptions::AllProcessors);
    }
}

// Changing the edited group stores the boxes into the options at once. That is why dsp's Run is
// already Ask before accept is called. The "solo" group shows CurrentProcessor in disabled boxes.
// Nothing reaches the settings until accept, which then saves every group.
TEST_F(DebugOptionsPageTest, GroupsSwitchKeepChoicesAndAcceptSaves) {
    addGroup("solo", 1);
    addGroup("dsp", 7);
    DebugOptions options;
    DebugOptionsPage page(&options, "dsp");
    EXPECT_EQ(page.ActiveGroupLabel->text(), "dsp");
    EXPECT_EQ(page.EditGroupComboBox->itemText(0), "(Default Group)");
    EXPECT_EQ(page.EditGroupComboBox->currentText(), "dsp");

    page.comboBox(DebugOptions::Run)->setCurrentIndex(DebugOptions::Ask);
    page.EditGroupComboBox->setCurrentIndex(page.EditGroupComboBox->findText("solo"));
    page.groupChanged();
    EXPECT_EQ(options.action("dsp", DebugOptions::Run), DebugOptions::Ask);
    for (int event = 0; event < 5; ++event) {
        EXPECT_FALSE(page.comboBox(event)->isEnabled());
        EXPECT_EQ(page.comboBox(event)->currentIndex(), DebugOptions::CurrentProcessor);
    }
    page.EditGroupComboBox->setCurrentIndex(0);
    page.groupChanged();
    page.comboBox(DebugOptions::Pause)->setCurrentIndex(DebugOptions::CurrentProcessor);
    EXPECT_FALSE(settings_.contains("Debug/Default Group/action1"));
    page.accept();
    EXPECT_EQ(settings_.value("Debug/Default Group/action1").toInt(), DebugOptions::CurrentProcessor);
    EXPECT_EQ(settings_.value("Debug/dsp/action0").toInt(), DebugOptions::Ask);
    EXPECT_EQ(settings_.value("Debug/solo/action0").toInt(), DebugOptions::CurrentProcessor);
}

// The active group "elsewhere" is not among the listed groups. The label is not set to that name
// and shows the text checked below.
TEST_F(DebugOptionsPageTest, ActiveGroupNotListedKeepsTheLabel) {
    addGroup("dsp", 7);
    DebugOptions options;
    DebugOptionsPage page(&options, "elsewhere");
    EXPECT_EQ(page.ActiveGroupLabel->text(), "(Default**Group)");
}

// An action without an entry (None, or Ask on a breakpoint hit) leaves its
// box without a current entry, and the page keeps the stored action: -1 is
// never an action.
TEST_F(DebugOptionsPageTest, ActionWithoutEntryIsKeptNotSavedAsMinusOne) {
    // dsp lacks Wakeup support, so its action is None. Its box has no entry for None, so it shows
    // index -1 and is disabled. A breakpoint Ask on the default group likewise has no entry. On
    // accept, the stored values None (3) and Ask (2) are saved, not -1.
    addGroup("dsp", 7).support["dsp"].remove(DebugOptions::Wakeup);
    DebugOptions options;
    options.setAction("", DebugOptions::BreakpointHit, DebugOptions::Ask);
    DebugOptionsPage page(&options, "dsp");
    EXPECT_EQ(page.comboBox(DebugOptions::Wakeup)->currentIndex(), -1);
    EXPECT_FALSE(page.comboBox(DebugOptions::Wakeup)->isEnabled());
    page.EditGroupComboBox->setCurrentIndex(0);
    page.groupChanged();
    EXPECT_EQ(page.comboBox(DebugOptions::BreakpointHit)->currentIndex(), -1);
    page.accept();
    EXPECT_EQ(settings_.value("Debug/dsp/action3").toInt(), DebugOptions::None);
    EXPECT_EQ(settings_.value("Debug/Default Group/action4").toInt(), DebugOptions::Ask);
}
