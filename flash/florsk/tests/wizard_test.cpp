// The wizard headless: command line, settings, navigation, pages and the
// upgrade run over the simulated connection.
#include "wizardtest.h"

#include "florsk/strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>

#include <cstdlib>

using namespace florsk;

namespace {

// Short form for the upgrade file chosen on the file page.
QString upgradeFile(const DFUSheet& s) { return s.file().upgradeFile; }

}  // namespace

// --- command line and settings -------------------------------------------------

TEST(FlorskCommandLine, ParsesOptionsAndValues) {
    // Each case pairs an argument list with a predicate on the parsed DFUCmdLineInfo and a note
    // printed when the predicate fails.
    struct Case {
        QStringList arguments;
        std::function<bool(const DFUCmdLineInfo&)> holds;
        const char* what;
    };
    // The cases pin down the parser's rules. An option takes at most the next value, and a later
    // value replaces an earlier one. Values with no option before them, or after a flag that takes
    // none, are dropped. Names match in any case with either - or / in front. A path beginning
    // with / still counts as a value, not an option.
    const Case cases[] = {
        {{"-download", "a.dfu", "b.dfu"},
         [](auto& c) { return c.download && c.downloadFile == "b.dfu"; },
         "a later value replaces an earlier one"},
        {{"x.dfu", "-download"},
         [](auto& c) { return c.download && c.downloadFile.isEmpty(); },
         "a value before any option is ignored"},
        {{"/SERIAL", "com3", "-Usb", "dev1"},
         [](auto& c) { return c.serial && c.usb && c.serialPort == "com3" && c.usbDevice == "dev1"; },
         "names in any case, both introducers"},
        {{"-auto", "stray", "-exit", "-skiperr", "-noabort", "-dev"},
         [](auto& c) { return c.automatic && c.exit && c.skiperr && c.noabort && c.dev; },
         "flags"},
        {{"-dev", "value", "-restore"},
         [](auto& c) { return c.dev && c.restore && c.downloadFile.isEmpty(); },
         "a value after an option without one is ignored"},
        {{"/download", "/home/me/new.dfu"},
         [](auto& c) { return c.download && c.downloadFile == "/home/me/new.dfu"; },
         "an absolute path is a value"},
    };
    for (const Case& c : cases) {
        // A fresh DFUCmdLineInfo per case, so flags from one case cannot leak into the next.
        DFUCmdLineInfo line;
        line.parse(c.arguments);
        EXPECT_TRUE(c.holds(line)) << c.what;
    }
}

class FlorskApply : public WizardTest {};

TEST_F(FlorskApply, CommandLineSetsTheWizardState) {
    struct Case {
        QStringList arguments;
        int action;
        int connection;
        QString port;
    };
    // Actions are 0 upload, 1 download, 2 restore and -1 none; connections are 0 USB, 1 serial and
    // -1 none. Given both -upload and -restore, upload wins. Given both -serial and -usb, serial
    // wins, and only the serial port name is set.
    const Case cases[] = {
        {{"-upload", "-restore"}, 0, -1, ""}, {{"-restore"}, 2, -1, ""},
        {{"-download", "f.dfu"}, 1, -1, ""},  {{"-serial", "com9", "-usb", "dev"}, -1, 1, "com9"},
        {{"-usb", "dev"}, -1, 0, ""},
    };
    for (const Case& c : cases) {
        // Each case builds its own app, so a sheet prepared by one case cannot affect the next.
        FlorskApp app({"4.1-Release", "", ""});
        DFUSheet& s = app.prepare(c.arguments);
        EXPECT_EQ(s.action().action, c.action) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(s.connection().connectionType, c.connection);
        EXPECT_EQ(s.com().portName, c.port);
    }
    FlorskApp app({"4.1-Release", "", ""});
    // One run with every option shows the mapping: -exit sets closeAtEnd, -skiperr sets
    // closeAfterFailure, -noabort sets abortForbidden, -dev sets developerMode and -auto sets
    // automaticMode.
    DFUSheet& s = app.prepare({"-download", "f.dfu", "-usb", "dev", "-auto", "-exit", "-skiperr", "-noabort", "-dev"});
    EXPECT_EQ(upgradeFile(s), "f.dfu");
    EXPECT_EQ(s.usb().deviceName, "dev");
    EXPECT_TRUE(s.automaticMode && s.developerMode && s.results().closeAtEnd && s.results().closeAfterFailure &&
                s.progress().abortForbidden);
}

TEST_F(FlorskApply, VersionTextAndTheSimulatedConnection) {
    {
        // The braces end the QSettings object before the wizard starts. QSettings writes pending
        // changes when it is destroyed, so the wizard reads the stored connection type.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, profileOrganisation(), profileApplication());
        settings.setValue("4.1-Release/Connection Type", 2);
    }
    // The second argument of start is the edition text. Empty means the product build, where
    // choice 2, the simulated connection, is hidden.
    DFUSheet& plain = start({"-auto"}, "");
    EXPECT_EQ(plain.intro().versionLabel()->text(), "Version 4.1-Release");
    EXPECT_TRUE(plain.connection().choice(2)->isHidden());
    ASSERT_TRUE(pumpUntil([&] { return active() == kConnection; }, 3000));
    settle();
    // The stored type 2 is not offered, so automatic mode cannot get past the connection page, and
    // Next stays disabled.
    EXPECT_EQ(active(), kConnection) << "a kept simulated connection is no choice in the product build";
    EXPECT_FALSE(plain.nextButton()->isEnabled());
    plain.end(false);
    // The demonstration edition adds its name to the version on a second line and shows the
    // simulated choice.
    DFUSheet& demo = start({}, "Demonstration");
    EXPECT_EQ(demo.intro().versionLabel()->text(), "Version 4.1-Release\nDemonstration");
    EXPECT_FALSE(demo.connection().choice(2)->isHidden());
    EXPECT_EQ(demo.intro().legalLabel()->text(), "Copyright (C) test");
}

TEST_F(FlorskApply, SettingsRoundTripKeepsFiveRecentFiles) {
    FlorskApp first({"4.1-Release", "", ""});
    DFUSheet& s = first.prepare({});
    s.connection().connectionType = 1;
    s.com().portName = "com4";
    s.com().autodetect = 0;
    s.com().baudText = "921600";
    s.com().protocol = 0;
    s.com().tunnelling = 1;
    s.com().linkEstablishment = 2;
    s.usb().deviceName = "usbdev";
    s.file().upgradeFile = "/x/new.dfu";
    s.file().backupFile = "/x/saved.dfu";
    // Seven recent files are set, of which only the first five are kept.
    s.file().recentFiles = {"1", "2", "3", "4", "5", "6", "7"};
    // finish returns 0, 1 or 2. With true the settings are saved, but a run that never reached a
    // result counts as a failure and returns 1.
    EXPECT_EQ(first.finish(true), 1);  // no results: a failure
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, profileOrganisation(), profileApplication());
    EXPECT_TRUE(settings.fileName().endsWith("Zykron Devices/Veltrix Device Firmware Upgrade Wizard.ini"))
        << settings.fileName().toStdString();
    settings.beginGroup("4.1-Release");
    // Recent files are stored under numbered keys. "#5" holds the fifth name, and no "#6" key is
    // written.
    EXPECT_FALSE(settings.contains("DFU Filename MRU #6"));
    EXPECT_EQ(settings.value("DFU Filename MRU #5").toString(), "5");

    // A second app in the same profile reads back every value the first one stored.
    FlorskApp second({"4.1-Release", "", ""});
    DFUSheet& t = second.prepare({});
    EXPECT_EQ(t.connection().connectionType, 1);
    EXPECT_EQ(t.com().portName, "com4");
    EXPECT_EQ(t.com().autodetect, 0);
    EXPECT_EQ(t.com().baudText, "921600");
    EXPECT_EQ(t.com().protocol, 0);
    EXPECT_EQ(t.com().tunnelling, 1);
    EXPECT_EQ(t.com().linkEstablishment, 2);
    EXPECT_EQ(t.usb().deviceName, "usbdev");
    EXPECT_EQ(t.file().upgradeFile, "/x/new.dfu");
    EXPECT_EQ(t.file().backupFile, "/x/saved.dfu");
    EXPECT_EQ(t.file().recentFiles, QStringList({"1", "2", "3", "4", "5"}));
    // A cancelled wizard saves nothing.
    t.com().portName = "com5";
    // finish(false) returns 2, the code of a cancelled run, and stores nothing, so the third app
    // still reads com4.
    EXPECT_EQ(second.finish(false), 2);
    FlorskApp third({"4.1-Release", "", ""});
    EXPECT_EQ(third.prepare({}).com().portName, "com4");
}

// --- pure rules --------------------------------------------------------------

TEST(FlorskRules, ResolveDeviceName) {
    // resolveDeviceName returns the index in found of the one device that matches wanted, or -1
    // when none or several match.
    struct Case {
        QStringList found;
        QString wanted;
        bool searchEmpty;
        int chosen;
    };
    // The cases fix these rules. A case-insensitive equal name wins, even over an earlier device
    // that merely begins with it. Otherwise a device is picked only when it is the single one that
    // begins with or contains the name. A name with a part in parentheses is tried piece by piece,
    // and fails when the pieces pick different ports. An empty name picks the only device when
    // searchEmpty is true, and nothing otherwise.
    const Case cases[] = {
        {{"COM10", "COM1"}, "com1", true, 1},  // equality wins whatever the order
        {{"COM1", "COM10"}, "com1", true, 0},
        {{"COM3", "COM4"}, "com", true, -1},  // two begin with it
        {{"COM3 (ttyUSB0)", "COM4 (ttyS1)"}, "tty", true, -1},
        {{"COM3", "COM4"}, "COM4 (Bluetooth link)", true, 1},  // the first piece matches one port
        {{"COM3", "ttyS1"}, "COM3 (ttyS1)", true, -1},  // two pieces, two ports
        {{"COM3"}, "", true, 0},
        {{"COM3"}, "", false, -1},  // automatic mode does not search for an empty name
        {{"COM3", "COM4"}, "", true, -1},
        {{"COM3"}, "usb (x)", true, -1},
        {{"\\\\.\\COM7", "COM8"}, "com7", true, 0},  // containment
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveDeviceName(c.found, c.wanted, c.searchEmpty), c.chosen)
            << c.wanted.toStdString() << " in " << c.found.join(',').toStdString();
    }
}

// adjustAction(before, valid, automatic, developer) returns the action to preselect, where valid
// stands for a usable backup file. Traced rows: download without a backup falls back to upload (1
// becomes 0) unless developer mode keeps it. Restore without a backup becomes -1 in automatic
// mode, 1 in developer mode and 0 otherwise. With a backup and no developer mode, -1 stays -1.
TEST(FlorskRules, ActionAdjustment) {
    struct Case {
        int before;
        bool valid, automatic, developer;
        int after;
    };
    const Case cases[] = {
        {0, false, false, false, 0},  {1, false, false, false, 0},  {1, false, false, true, 1},
        {1, true, false, false, 1},   {2, false, true, false, -1},  {2, false, false, true, 1},
        {2, false, false, false, 0},  {2, true, true, false, 2},    {-1, false, false, true, 1},
        {-1, true, false, true, 1},   {-1, false, false, false, 0}, {-1, true, false, false, -1},
        {-1, false, true, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageAction::adjustAction(c.before, c.valid, c.automatic, c.developer), c.after)
            << c.before << c.valid << c.automatic << c.developer;
    }
}

// overall(stage, percent, action) maps progress within stages 2 to 5 onto the bar for the whole
// run. The two tables give each stage's end value when the existing firmware is saved (action 0)
// and for the other actions.
TEST(FlorskRules, OverallBar) {
    // 100 percent at the end of each stage.
    const int saving[] = {8, 43, 94, 100};
    const int other[] = {12, 12, 90, 100};
    for (int stage = 2; stage <= 5; ++stage) {
        EXPECT_EQ(PageProgress::overall(stage, 100, 0), saving[stage - 2]) << stage;
        EXPECT_EQ(PageProgress::overall(stage, 100, 1), other[stage - 2]) << stage;
        EXPECT_EQ(PageProgress::overall(stage, 100, 2), other[stage - 2]) << stage;
    }
    // Halfway through stage 4 when saving: that stage runs from 43 to 94, a span of 51, so (4300 +
    // 2550) / 100 = 68 in integer arithmetic.
    EXPECT_EQ(PageProgress::overall(4, 50, 0), (43 * 100 + 51 * 50) / 100);
}

TEST(FlorskRules, DetailsShowEachValueOnALineOfItsOwn) {
    // Each "Label:" starts a paragraph, with the value after it moved to its own indented line.
    // Text without labels comes back unchanged.
    EXPECT_EQ(PageResults::detailsForBox("Request: upload block 0. Module status: errFIRMWARE (corrupt)."),
              "Request:\n\tupload block 0.\n\nModule status:\n\terrFIRMWARE (corrupt).");
    EXPECT_EQ(PageResults::detailsForBox("No labels here."), "No labels here.");
}

// --- navigation ----------------------------------------------------------------

class FlorskNavigation : public WizardTest {};

TEST_F(FlorskNavigation, AutomaticModeRunsToTheSummaryForEveryConnectionAndAction) {
    // The saved backup and the fixture's valid upgrade file let every action pass its pages in
    // automatic mode.
    writeValidFile(QString::fromStdString((dir_ / "saved.dfu").string()), "saved firmware");
    const QString backup = QString::fromStdString((dir_ / "saved.dfu").string());
    struct Case {
        QStringList arguments;
        QStringList usb;
        QList<int> pages;
    };
    // Expected page sequences. USB adds its search page, plus the device list only when there are
    // two or more devices. Serial adds its search and port pages. Restore skips the file page.
    // Without a connection option the stored type is used and neither search page appears.
    const QList<int> head{kIntro, kConnection};
    const Case cases[] = {
        {{"-usb", "", "-upload"}, {"usb0"}, head + QList<int>{kUsbEnum, kAction, kFile, kSummary}},
        {{"-usb", "usb1", "-download", valid},
         {"usb0", "usb1"},
         head + QList<int>{kUsbEnum, kUsb, kAction, kFile, kSummary}},
        {{"-serial", "com1", "-restore"}, {}, head + QList<int>{kComEnum, kCom, kAction, kSummary}},
        {{"-restore"}, {}, head + QList<int>{kAction, kSummary}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        usbDevices = c.usb;
        visited.clear();
        QStringList arguments = c.arguments;
        arguments << "-auto";
        {
            // The profile is rewritten on every pass, so each case starts from the same stored
            // values.
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, profileOrganisation(), profileApplication());
            settings.setValue("4.1-Release/Connection Type", 2);
            settings.setValue("4.1-Release/DFU Filename", valid);
            settings.setValue("4.1-Release/DFU Backup Filename", backup);
        }
        start(arguments);
        ASSERT_TRUE(pumpUntil([&] { return active() == kSummary; }, 5000)) << "stopped on " << active();
        settle();
        EXPECT_EQ(active(), kSummary) << "automatic mode stops on the summary without -exit";
        EXPECT_EQ(visited, c.pages);
        // end(false) closes this sheet before the next case starts a new one.
        sheet().end(false);
    }
}

TEST_F(FlorskNavigation, BackTargetsByConnectionAndAction) {
    writeValidFile(QString::fromStdString((dir_ / "saved.dfu").string()), "saved");
    DFUSheet& s = start({});
    s.file().backupFile = QString::fromStdString((dir_ / "saved.dfu").string());
    struct Case {
        int connection;
        QStringList usb;
        int actionBack;
    };
    // Back from the action page goes to the USB list only with two or more devices. It goes to the
    // port page for serial, and to the connection page for a single USB device or the simulated
    // connection. It is disabled when no connection is chosen.
    const Case cases[] = {
        {0, {"one"}, kConnection}, {0, {"one", "two"}, kUsb}, {1, {}, kCom}, {2, {}, kConnection}, {-1, {}, kDisabled}};
    for (const Case& c : cases) {
        s.connection().connectionType = c.connection;
        s.usb().devices = c.usb;
        EXPECT_EQ(s.action().backTarget(), c.actionBack) << c.connection << " " << c.usb.size();
    }
    // Upload and download return from the summary through the file page. Restore skips that page,
    // so Next on the action page goes straight to the summary.
    const int summaryBack[] = {kFile, kFile, kAction};
    for (int action = 0; action < 3; ++action) {
        s.action().action = action;
        EXPECT_EQ(s.summary().backTarget(), summaryBack[action]);
        EXPECT_EQ(s.action().nextTarget(), action == 2 ? kSummary : kFile);
    }
    s.action().action = -1;
    EXPECT_EQ(s.summary().backTarget(), kDisabled);
    EXPECT_EQ(s.action().nextTarget(), kDisabled);
}

TEST_F(FlorskNavigation, CancelAsksOnlyOnceTheWelcomePageWasLeft) {
    DFUSheet& s = start({});
    ASSERT_EQ(active(), kIntro);
    EXPECT_FALSE(s.backButton()->isEnabled());
    // On the welcome page Cancel closes without asking, and finish reports the cancelled run as 2.
    s.pressCancel();
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(wizard_->finish(s.finished()), 2);

    DFUSheet& t = start({});
    t.pressNext();
    settle();
    ASSERT_EQ(active(), kConnection);
    EXPECT_FALSE(t.nextButton()->isEnabled()) << "no connection chosen";
    t.connection().choice(1)->click();
    EXPECT_TRUE(t.nextButton()->isEnabled());
    // Returning to the welcome page does not undo having left it. Cancel now asks question 256,
    // and answering No keeps the wizard open.
    t.pressBack();
    settle();
    prompter_.answer(QMessageBox::No);
    t.pressCancel();
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].text, text(256));
    EXPECT_TRUE(t.isVisible());
}

TEST_F(FlorskNavigation, SearchesThatFindNothingReturnToTheConnectionPage) {
    usbDevices.clear();
    comPorts.clear();
    for (const char* option : {"-usb", "-serial"}) {
        prompter_.clear();
        DFUSheet& s = start({option, "-auto"});
        // An empty search ends in a message box, so the test waits for the box rather than for a
        // page.
        ASSERT_TRUE(pumpUntil([&] { return !prompter_.boxes().isEmpty(); }, 5000));
        settle();
        // After the message the wizard is back on the connection page with automatic mode switched
        // off, so it does not start the search again by itself.
        EXPECT_EQ(active(), kConnection);
        EXPECT_FALSE(s.automaticMode);
        EXPECT_EQ(prompter_.boxes()[0].text, text(std::string(option) == "-usb" ? 272 : 273));
        s.end(false);
    }
}

TEST_F(FlorskNavigation, ComPageFollowsTheProtocol) {
    // The command-line name com10 selects the listed COM10, since names match regardless of case.
    DFUSheet& s = start({"-serial", "com10"});
    s.setActivePage(kComEnum);
    ASSERT_TRUE(pumpUntil([&] { return active() == kCom; }, 3000));
    PageCOM& com = s.com();
    EXPECT_EQ(com.portList()->currentText(), "COM10");
    // Automatic detection hides the manual settings.
    EXPECT_TRUE(com.autodetectBox()->isChecked());
    EXPECT_TRUE(com.baudList()->isHidden());
    EXPECT_EQ(com.nextTarget(), kAction);
    // Unchecking automatic detection shows the manual settings, and Next stays disabled until they
    // are complete.
    com.autodetectBox()->click();
    EXPECT_FALSE(com.baudList()->isHidden());
    EXPECT_EQ(com.nextTarget(), kDisabled);
    com.baudList()->setCurrentIndex(1);
    com.protocolButton(0)->click();
    EXPECT_TRUE(com.linkButton(0)->isEnabled());
    // Protocol 0 (VXSP) enables the link buttons and needs one chosen. Protocol 1 (H4) disables
    // both the link buttons and tunnelling.
    EXPECT_EQ(com.nextTarget(), kDisabled) << "VXSP needs a link mode";
    com.protocolButton(1)->click();
    EXPECT_FALSE(com.linkButton(0)->isEnabled());
    EXPECT_FALSE(com.tunnelBox()->isEnabled());
    EXPECT_EQ(com.nextTarget(), kAction) << "H4 needs no link mode";
    // The baud list's index 1 appears as 921600 in the summary, and H4 adds text 38.
    EXPECT_EQ(s.summary().connectionPart(), "COM port:\n\tCOM10\n\t921600\n\tH4 protocol");
    com.protocolButton(0)->click();
    com.linkButton(2)->click();
    com.tunnelBox()->click();
    // VXSP with tunnelling and link button 2 takes text 37 filled with text 41.
    EXPECT_EQ(s.summary().connectionPart(),
              "COM port:\n\tCOM10\n\t921600\n\tVXSP using HCI tunnelling, passive link establishment");
}

TEST_F(FlorskNavigation, OneUsbDeviceSkipsItsPageUnlessInDeveloperMode) {
    // With exactly one device the list page is skipped, and that device is taken.
    usbDevices = {"usb0"};
    DFUSheet& s = start({"-usb"});
    s.setActivePage(kUsbEnum);
    ASSERT_TRUE(pumpUntil([&] { return active() == kAction; }, 3000));
    EXPECT_EQ(s.usb().deviceName, "usb0");
    s.pressBack();
    settle();
    EXPECT_EQ(active(), kConnection);
    s.end(false);

    DFUSheet& d = start({"-usb", "-dev"});
    d.setActivePage(kUsbEnum);
    // Developer mode shows the list even for a single device.
    ASSERT_TRUE(pumpUntil([&] { return active() == kUsb; }, 3000));
    EXPECT_EQ(d.usb().list()->currentText(), "usb0");
    d.pressNext();
    settle();
    ASSERT_EQ(active(), kAction);
    d.pressBack();
    settle();
    EXPECT_EQ(active(), kConnection) << "fewer than two devices: Back goes to the connection page";
}

// --- action and file pages -------------------------------------------------------

class FlorskFiles : public WizardTest {};

TEST_F(FlorskFiles, ActionPageFollowsTheBackupFile) {
    DFUSheet& s = start({});
    // With no usable backup, download-only and restore are disabled and upload is preselected.
    s.file().backupFile = missing;
    s.setActivePage(kAction);
    settle();
    PageAction& a = s.action();
    EXPECT_FALSE(a.choice(1)->isEnabled());
    EXPECT_FALSE(a.choice(2)->isEnabled());
    EXPECT_EQ(a.action, 0) << "the first action is chosen by itself";
    EXPECT_EQ(a.description()->text(), withCrLf(text(320)));
    // Change: a valid backup enables Restore and shows its comment.
    fileDialogAnswer = [&](DFUFileDialog&) { return valid; };
    // onChangeBackup opens the file dialog, and fileDialogAnswer supplies the name it returns.
    a.onChangeBackup();
    EXPECT_TRUE(a.choice(2)->isEnabled());
    EXPECT_EQ(a.description()->text(), withCrLf(text(321, {"golden firmware"})));
    // A new name that does not exist yet is taken and disables Restore.
    fileDialogAnswer = [&](DFUFileDialog&) { return missing; };
    // A name that does not exist is still taken as the backup file, but restore becomes disabled
    // again.
    a.onChangeBackup();
    EXPECT_EQ(s.file().backupFile, missing);
    EXPECT_FALSE(a.choice(2)->isEnabled());
}

TEST_F(FlorskFiles, DeveloperModeChoosesDownloadWithoutSaving) {
    DFUSheet& s = start({"-dev"});
    s.file().backupFile = missing;
    s.setActivePage(kAction);
    settle();
    // Developer mode enables download-only even without a backup and preselects it, as
    // adjustAction's table shows.
    EXPECT_TRUE(s.action().choice(1)->isEnabled());
    EXPECT_EQ(s.action().action, 1);
}

TEST_F(FlorskFiles, RestoreWithoutABackupInAutomaticModeLeavesNoAction) {
    DFUSheet& s = start({"-restore", "-auto"});
    s.file().backupFile = missing;
    s.setActivePage(kAction);
    settle();
    // -restore with -auto and no backup gives action -1 from adjustAction, so Next is disabled and
    // the wizard stays on the action page.
    EXPECT_EQ(s.action().action, -1);
    EXPECT_FALSE(s.nextButton()->isEnabled());
    EXPECT_EQ(active(), kAction);
}

TEST_F(FlorskFiles, FilePageOpensTheDialogForAnInvalidFile) {
    struct Case {
        QString file;
        int description;
    };
    // An empty name shows text 288, and a file that does not exist shows 289.
    const Case cases[] = {{"", 288}, {missing, 289}};
    for (const Case& c : cases) {
        fileDialogs = 0;
        DFUSheet& s = start({"-download", c.file});
        s.file().upgradeFile = c.file;
        s.setActivePage(kFile);
        settle();
        // Entering the page with an unusable file opens the dialog by itself, and the fixture
        // counts exactly one opening.
        EXPECT_EQ(fileDialogs, 1) << "opened by itself, then cancelled";
        EXPECT_FALSE(s.nextButton()->isEnabled());
        EXPECT_EQ(s.file().description()->text(), withCrLf(text(c.description)));
        s.end(false);
    }
    // A valid file opens nothing and shows its comment.
    fileDialogs = 0;
    DFUSheet& s = start({"-download", valid});
    s.setActivePage(kFile);
    settle();
    EXPECT_EQ(fileDialogs, 0);
    EXPECT_TRUE(s.nextButton()->isEnabled());
    EXPECT_EQ(s.file().description()->text(), withCrLf(text(290, {"golden firmware"})));
}

TEST_F(FlorskFiles, FileDialogDescribesAndRefusesFiles) {
    const QString other = QString::fromStdString((dir_ / "notes.txt").string());
    const QString damaged = QString::fromStdString((dir_ / "damaged.dfu").string());
    testsupport::writeFile(other.toStdString(), "text");
    testsupport::writeFile(damaged.toStdString(), "ZYK-dfu1 and nothing more");
    // The third argument says the chosen file must exist. An existing DFU file is described by its
    // comment.
    DFUFileDialog dialog(nullptr, valid, true);
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Select");
    EXPECT_EQ(dialog.windowTitle(), "Select DFU File");
    EXPECT_TRUE(dialog.describeFile(valid));
    EXPECT_EQ(dialog.descriptionBox()->toPlainText(), "golden firmware");
    EXPECT_TRUE(dialog.nameAcceptable(valid));
    // A name without the .dfu extension gets message 304, and a .dfu file whose content is not a
    // valid DFU file gets 305; both are refused.
    EXPECT_FALSE(dialog.nameAcceptable(other));
    EXPECT_FALSE(dialog.nameAcceptable(damaged));
    ASSERT_EQ(prompter_.boxes().size(), 2);
    EXPECT_EQ(prompter_.boxes()[0].text, text(304, {other}));
    EXPECT_EQ(prompter_.boxes()[1].text, text(305, {damaged}));
    // An empty name describes nothing and shows text 306.
    EXPECT_FALSE(dialog.describeFile(""));
    EXPECT_EQ(dialog.descriptionBox()->toPlainText(), text(306));
    // A file that need not exist is taken as it is.
    DFUFileDialog saving(nullptr, missing, false);
    // Built with false, the dialog accepts a name that does not exist.
    EXPECT_TRUE(saving.nameAcceptable(missing));
}

TEST_F(FlorskFiles, SummaryOfEachConnectionAndAction) {
    DFUSheet& s = start({});
    s.file().upgradeFile = valid;
    s.file().backupFile = missing;
    s.connection().connectionType = 2;
    s.action().action = 0;
    // With upload chosen, the action part takes text 43 filled with the upgrade file and its
    // comment.
    EXPECT_EQ(s.summary().connectionPart(), text(35));
    EXPECT_EQ(s.summary().actionPart(), text(43, {valid, "golden firmware"}));
    s.action().action = 2;
    EXPECT_EQ(s.summary().actionPart(), text(46));
    s.connection().connectionType = 1;
    s.com().autodetect = 1;
    s.com().portName = "com3";
    // With automatic detection only the port is named, through text 33.
    EXPECT_EQ(s.summary().connectionPart(), text(33, {"com3"}));
    s.setActivePage(kSummary);
    // On the page itself the connection and action parts are joined by a blank line and converted
    // to CR LF.
    EXPECT_TRUE(s.summary().summary()->text().contains("\r\n\r\n"));
}

// --- the upgrade over the simulated connection -------------------------------------

class FlorskUpgrade : public WizardTest {
protected:
    // Clearing the variable keeps the script of one test from reaching later tests in the same
    // process.
    ~FlorskUpgrade() override { unsetenv("FLORSKMOT_SIMULATION"); }

    // Runs the wizard on the simulated connection until the results page.
    DFUSheet& runToResults(const char* script, QStringList arguments) {
        // The script is read by the simulated connection and decides how the run behaves.
        setenv("FLORSKMOT_SIMULATION", script, 1);
        backup = QString::fromStdString((dir_ / "saved.dfu").string());
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, profileOrganisation(), profileApplication());
            settings.setValue("4.1-Release/Connection Type", 2);
            settings.setValue("4.1-Release/DFU Filename", valid);
            settings.setValue("4.1-Release/DFU Backup Filename", backup);
        }
        arguments << "-auto";
        DFUSheet& s = start(arguments);
        // Automatic mode stops on the summary, and Next starts the upgrade. The run ends on the
        // results page, or by closing the window when the options ask for that.
        EXPECT_TRUE(pumpUntil([&] { return active() == kSummary; }, 5000));
        settle();
        s.pressNext();
        EXPECT_TRUE(pumpUntil([&] { return active() == kResults || !s.isVisible(); }));
        settle();
        return s;
    }
    QString backup;
};

TEST_F(FlorskUpgrade, SuccessfulUpgradeSavesTheFirmwareAndOffersItsComment) {
    DFUSheet& s = runToResults("stepms=0", {"-upload"});
    PageResults& r = s.results();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.title, text(96));
    // The upload time appears in text 99's timing lines, formatted by minutesAndSeconds.
    EXPECT_TRUE(r.text.contains("Upload\t\t00 minutes")) << r.text.toStdString();
    // After the upgrade, the upgrade file becomes the first recent file.
    EXPECT_EQ(s.file().recentFiles.value(0), valid);
    // The backup's comment can be changed; a change disables Back.
    ASSERT_FALSE(r.commentBox()->isHidden());
    EXPECT_FALSE(r.commentBox()->text().isEmpty());
    // Change is enabled only while the comment counts as modified.
    EXPECT_FALSE(s.backButton()->isEnabled());
    EXPECT_FALSE(r.changeButton()->isEnabled());
    r.commentBox()->setText("before the 2.0 upgrade");
    EXPECT_TRUE(r.commentModified);
    EXPECT_TRUE(r.changeButton()->isEnabled());
    // Text that is blank after trimming counts as no modification.
    r.commentBox()->setText("   ");
    EXPECT_FALSE(r.commentModified) << "emptying the box is no modification";
    r.commentBox()->setText("before the 2.0 upgrade");
    // Finish asks whether to keep the change; Cancel stays.
    prompter_.answer(QMessageBox::Cancel);
    // Cancel on question 262 keeps the wizard open. Yes then writes the comment into the backup
    // and closes with exit code 0.
    s.pressFinish();
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(prompter_.boxes().last().text, text(262));
    prompter_.answer(QMessageBox::Yes);
    s.pressFinish();
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(wizard_->finish(s.finished()), 0);
    QString comment;
    // isValid reads the comment back out of the saved file.
    ASSERT_TRUE(calls().isValid(backup, &comment));
    EXPECT_EQ(comment, "before the 2.0 upgrade");
}

TEST_F(FlorskUpgrade, ResultOfEachCase) {
    struct Case {
        const char* script;
        QMessageBox::StandardButton answer;
        bool success;
        int title;
        int firstText;
        int secondText;
    };
    // upload=28 brings up question 260, and Yes continues with the download alone, succeeding with
    // text 100. upload=7 brings up 261, and No stops with 104 then 110. falsestart=download ends
    // with the internal-error text 108. fail=manifest ends with 106, the text for a stop after the
    // download.
    const Case cases[] = {
        {"stepms=0,upload=28", QMessageBox::Yes, true, 96, 100, 0},
        {"stepms=0,upload=7", QMessageBox::No, false, 98, 104, 110},
        {"stepms=0,falsestart=download", QMessageBox::NoButton, false, 98, 108, 110},
        {"stepms=0,fail=manifest", QMessageBox::NoButton, false, 98, 106, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        prompter_.clear();
        if (c.answer != QMessageBox::NoButton)
            prompter_.answer(c.answer);
        DFUSheet& s = runToResults(c.script, {"-upload"});
        PageResults& r = s.results();
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.title, text(c.title));
        if (c.success) {
            // Only the first 40 characters are compared, since the rest holds file names and
            // timings.
            EXPECT_TRUE(r.text.startsWith(text(c.firstText).left(40)));
        } else {
            // A failure text joins two entries with a blank line between them.
            EXPECT_EQ(r.text, text(c.firstText) + "\n\n" + text(c.secondText));
        }
        if (c.answer != QMessageBox::NoButton) {
            EXPECT_EQ(prompter_.boxes().value(0).text,
                      text(std::string(c.script).find("28") != std::string::npos ? 260 : 261));
        }
        if (c.success) {
            EXPECT_TRUE(r.commentBox()->isHidden()) << "nothing was saved, so no description is offered";
            // Going on without the saved firmware switches the action to download-only.
            EXPECT_EQ(s.action().action, 1);
        }
        s.end(false);
    }
}

TEST_F(FlorskUpgrade, AbortDuringTheDownload) {
    setenv("FLORSKMOT_SIMULATION", "stepms=40", 1);
    backup = QString::fromStdString((dir_ / "saved.dfu").string());
    // With -noabort, Abort is disabled during the first upgrade started on this sheet.
    DFUSheet& s = start({"-download", valid, "-auto", "-noabort"});
    s.connection().connectionType = 2;
    s.setActivePage(kSummary);
    settle();
    s.pressNext();
    ASSERT_EQ(active(), kProgress);
    EXPECT_FALSE(s.progress().abortButton()->isEnabled()) << "noabort covers the first upgrade";
    // The stage text's tooltip turns to text 66 when the download begins. Aborting at that point
    // gives the mid-download result text 105.
    ASSERT_TRUE(pumpUntil([&] { return s.progress().stageText()->toolTip() == text(66, {valid}); }));
    prompter_.answer(QMessageBox::Yes);
    s.progress().abortUpgrade();
    settle();
    ASSERT_EQ(active(), kResults);
    PageResults& r = s.results();
    EXPECT_EQ(r.title, text(97));
    EXPECT_EQ(r.text, text(105) + "\n\n" + text(109));
    // The details name the user abort, text 102, and the details button becomes visible.
    EXPECT_EQ(r.details, text(102));
    EXPECT_FALSE(r.detailsButton()->isHidden());
    // Back to the summary and again: Abort is enabled this time.
    s.pressBack();
    // Back from the results returns to the summary, and a second start no longer counts as the
    // first upgrade. Cancel is disabled while the upgrade runs.
    settle();
    ASSERT_EQ(active(), kSummary);
    s.pressNext();
    EXPECT_TRUE(s.progress().abortButton()->isEnabled());
    EXPECT_FALSE(s.cancelButton()->isEnabled());
    // Closing the window asks; No keeps the upgrade going.
    prompter_.answer(QMessageBox::No);
    // Closing during an upgrade asks question 257. No keeps it going; Yes aborts, shows 258, and
    // the run counts as cancelled with code 2.
    s.close();
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(prompter_.boxes().last().text, text(257));
    prompter_.answer(QMessageBox::Yes);
    s.close();
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(prompter_.boxes().last().text, text(258));
    EXPECT_EQ(wizard_->finish(s.finished()), 2);
}

TEST_F(FlorskUpgrade, CloseAtEndExitCodes) {
    struct Case {
        const char* script;
        QStringList options;
        bool closes;
        int exitCode;
    };
    // -exit alone closes only after success. A failure stays on the results page until Finish is
    // pressed, while -skiperr closes after a failure too. A failure exits with 1 either way.
    const Case cases[] = {
        {"stepms=0", {"-exit"}, true, 0},
        {"stepms=0,fail=download", {"-exit"}, false, 1},
        {"stepms=0,fail=download", {"-exit", "-skiperr"}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        setenv("FLORSKMOT_SIMULATION", c.script, 1);
        QStringList arguments = c.options;
        arguments << "-download" << valid << "-auto";
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, profileOrganisation(), profileApplication());
            settings.setValue("4.1-Release/Connection Type", 2);
        }
        DFUSheet& s = start(arguments);
        // With -exit the summary presses Next by itself.
        ASSERT_TRUE(pumpUntil([&] { return active() == kResults || !s.isVisible(); })) << "on page " << active();
        settle();
        EXPECT_EQ(!s.isVisible(), c.closes);
        if (!c.closes) {
            s.pressFinish();
            EXPECT_FALSE(s.isVisible());
        }
        EXPECT_EQ(wizard_->finish(s.finished()), c.exitCode);
    }
}

TEST_F(FlorskUpgrade, ResultsTextScrollsOnlyWhenLong) {
    DFUSheet& s = start({});
    // A fixed window size makes the scroll bar depend on text length alone.
    s.resize(620, 400);
    PageResults& r = s.results();
    r.title = "Short";
    r.text = "One line.";
    s.setActivePage(kResults);
    settle();
    EXPECT_FALSE(r.textBox()->verticalScrollBar()->isVisible());
    // Sixty lines are more than the text box holds at this size.
    r.text = QString("A line.\n").repeated(60);
    s.setActivePage(kResults);
    settle();
    EXPECT_TRUE(r.textBox()->verticalScrollBar()->isVisible());
    // The caption flashes while the wizard is not the front window.
    EXPECT_TRUE(r.flashing()) << "the caption flashes while the wizard is not in front";
}
