// bookreach against the simulated phone-book access client (veltrixapp
// --app pbap) on a pty: connecting, browsing, downloading, refused results,
// and the dialogs' own rules.
#include "bookreach/dialogs.h"

#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace bookreach;
namespace fs = std::filesystem;

// Collects the item texts in list order.
QStringList texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

class BookreachTest : public ::testing::Test {
protected:
    BookreachTest() { app_ = prompter::makeTestApplication(); }
    // Runs the staged phone simulator on the com3 pty with the phone books and a log in the temp
    // folder. It waits for "serving" so the pty exists before a dialog opens com3. extra appends
    // options such as a forced result.
    void startPhone(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--pty",       "--port", "com3",
                                      "--app",       "pbap",   "--books",
                                      PHONEBOOK_DIR, "--log",  (temp_ / "phone.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        phone_ = std::make_unique<testsupport::BackgroundProcess>(testsupport::stagedProgram("veltrixapp"), args,
                                                                  temp_ / "phone.out");
        ASSERT_TRUE(phone_->waitForOutput("serving")) << phone_->output();
    }
    static bool logHas(CBookreachDlg& dialog, const QString& line) {
        // Responses reach the dialog through queued signals from the port thread, so events must
        // run while waiting for a log line.
        return prompter::waitWithEvents([&] { return texts(dialog.logWindow()->list()).contains(line); });
    }
    // Connects to the chip on com3 and to the phone.
    void connect(CBookreachDlg& dialog) {
        // Port 3 matches the simulator's com3. The chip connection is settled on return, but the
        // phone connection completes only once the reply arrives, hence the wait.
        dialog.port()->setValue(3);
        dialog.OnConnectChip();
        ASSERT_EQ(dialog.state(), CBookreachDlg::VeltrixConnected);
        dialog.connectOrDisconnect();
        ASSERT_TRUE(prompter::waitWithEvents([&] { return dialog.state() == CBookreachDlg::PbapConnected; }))
            << texts(dialog.logWindow()->list()).join('|').toStdString();
    }

    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    std::unique_ptr<QApplication> app_;
    testsupport::TempDir temp_;
    std::unique_ptr<testsupport::BackgroundProcess> phone_;
};

TEST_F(BookreachTest, OpensIdleAndLogsToTheDefaultFile) {
    CBookreachDlg dialog;
    EXPECT_EQ(dialog.stateLabel()->text(), "Application Idle");
    EXPECT_EQ(dialog.port()->text(), "1");
    EXPECT_EQ(dialog.baud()->currentText(), "115.2k Baud");
    EXPECT_FALSE(dialog.pbapButton()->isEnabled());
    EXPECT_FALSE(dialog.browseButton()->isEnabled());
    EXPECT_EQ(texts(dialog.logWindow()->list()), QStringList{"Phonebook Access Client Started"});
    const QString path = dialog.logWindow()->logFile();
    EXPECT_TRUE(path.startsWith(environment_.home() + "/logs/bookreach_")) << path.toStdString();
    EXPECT_TRUE(QFile::exists(path));  // its folder was made
    // Unchecking stops file logging, clears the log file path and disables the path field.
    dialog.logToFile()->click();  // off: no more file lines
    EXPECT_TRUE(dialog.logWindow()->logFile().isEmpty());
    EXPECT_FALSE(dialog.logPath()->isEnabled());
}

TEST_F(BookreachTest, APortThatDoesNotOpenLeavesTheDialogIdle) {
    CBookreachDlg dialog;
    dialog.port()->setValue(42);
    dialog.OnConnectChip();
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_TRUE(prompter_.boxes()[0].text.startsWith("Could not open COM42"))
        << prompter_.boxes()[0].text.toStdString();
    EXPECT_EQ(dialog.state(), CBookreachDlg::Idle);
    EXPECT_EQ(dialog.stateLabel()->text(), "Application Idle");
    EXPECT_EQ(dialog.chipButton()->text(), "Connect To Veltrix");
}

TEST_F(BookreachTest, ConnectsBrowsesAndDownloads) {
    // With this option the first set-phonebook request is refused with result 19, and the next one
    // is accepted.
    startPhone({"--result", "SPB=19,0"});
    CBookreachDlg dialog;
    const QString logFile = QString::fromStdString((temp_ / "book.log").string());
    dialog.logPath()->setText(logFile);
    dialog.logToFile()->click();
    // Unchecking and then checking again makes the path typed above take effect.
    dialog.logToFile()->click();  // checked again: the typed path takes effect
    connect(dialog);
    EXPECT_EQ(dialog.pbapButton()->text(), "Disconnect from PBAP Server");
    EXPECT_FALSE(dialog.chipButton()->isEnabled());
    EXPECT_TRUE(dialog.browseButton()->isEnabled());

    QStringList browseList;
    // onBrowsePhonebook runs a modal dialog and does not return until it closes. This zero-delay
    // call runs inside that dialog's event loop, drives it, and ends it with accept.
    QTimer::singleShot(0, [&] {
        auto* browse = qobject_cast<CBrowsePBDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(browse, nullptr);
        EXPECT_EQ(dialog.openDialog(), browse);
        browse->OnSetPhonebook();  // refused with 19
        // 19 has no entry in the set-phonebook table, so it is logged as an unknown error with its
        // hex form.
        EXPECT_TRUE(logHas(dialog, "    Unknown Error - Result = 19 [0x13]"));
        browse->OnSetPhonebook();
        EXPECT_TRUE(logHas(dialog, "    Set Phonebook Completed Successfully"));
        browse->OnGetVCardList();
        EXPECT_TRUE(logHas(dialog, "    Get vCard List Completed Successfully"));
        browseList = texts(browse->list());
        // "26" is the decimal value of handle 0x1A from the listing.
        browse->entry()->setText("26");
        browse->OnGetVCardEntry();
        EXPECT_TRUE(logHas(dialog, "    Get vCard Entry Completed Successfully"));
        EXPECT_EQ(texts(browse->list()),
                  (QStringList{"BEGIN:VCARD", "VERSION:2.1", "N:Alice", "FN:Alice", "TEL;TYPE=CELL:+44 7700 900123",
                               "EMAIL:alice@example.com", "ORG:Zykron Devices", "NOTE:Met at the Cambridge office",
                               "END:VCARD"}));
        browse->accept();
    });
    dialog.onBrowsePhonebook();
    EXPECT_EQ(dialog.openDialog(), nullptr);
    EXPECT_TRUE(browseList.contains("Entry 0x1A [26], Name : Alice")) << browseList.join('|').toStdString();
    EXPECT_EQ(browseList.size(), 4);

    QStringList downloaded;
    QTimer::singleShot(0, [&] {
        auto* download = qobject_cast<CDownloadDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(download, nullptr);
        download->choice(1)->click();  // SIM1
        download->choice(4)->click();  // och
        download->vcard30()->setChecked(true);
        // Clicking "Change Filter" opens the filter dialog modally inside the download dialog, so
        // its handler has to be queued first.
        QTimer::singleShot(0, [] {
            auto* filter = qobject_cast<CFilterDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(filter, nullptr);
            filter->box(0)->setChecked(true);  // VERSION
            filter->box(8)->setChecked(true);  // EMAIL
            filter->accept();
        });
        for (QPushButton* button : download->findChildren<QPushButton*>())
            if (button->text() == "Change Filter")
                button->click();
        download->OnDownloadPhonebook();
        EXPECT_TRUE(logHas(dialog, "    Pull Phonebook Completed Successfully"));
        downloaded = texts(download->list());
        download->accept();
    });
    dialog.onDownloadPhonebook();
    // Boxes 0 and 8 set filter bits 0 and 8, which is 0x101 and goes out as "101". These choices
    // give repository 2, phone book 3 and format 1, and the logged command keeps its '\r'.
    EXPECT_TRUE(texts(dialog.logWindow()->list()).contains("Sending Command :-AT+DLPB=2,3,1,0,65535,101\r"));
    EXPECT_EQ(downloaded, (QStringList{"BEGIN:VCARD", "VERSION:3.0", "N:Dent;Dave", "FN:Dave Dent",
                                       "TEL:+44 7700 900555", "END:VCARD"}))
        << downloaded.join('|').toStdString();

    dialog.connectOrDisconnect();
    ASSERT_TRUE(prompter::waitWithEvents([&] { return dialog.state() == CBookreachDlg::VeltrixConnected; }));
    EXPECT_TRUE(logHas(dialog, "    Disconnected successfully"));
    EXPECT_FALSE(dialog.browseButton()->isEnabled());
    const std::string file = testsupport::readFile(temp_ / "book.log");
    // In the file each command line ends in "\r\n": the command's own carriage return followed by
    // the log's newline.
    EXPECT_NE(file.find("Sending Command :-AT+GVCL=0,65535\r\n"), std::string::npos);
    // A refused request logs its failure line and then its result line.
    EXPECT_NE(file.find("    Unable to Set Phonebook\n    Unknown Error - Result = 19 [0x13]\n"), std::string::npos);
}

TEST_F(BookreachTest, ARefusedConnectionStaysConnecting) {
    // The connect reply carries result 3, so the dialog logs a failure and stays in
    // PbapConnecting.
    startPhone({"--result", "CON=3,0"});
    CBookreachDlg dialog;
    dialog.port()->setValue(3);
    dialog.OnConnectChip();
    dialog.connectOrDisconnect();
    ASSERT_TRUE(logHas(dialog, "    Unable to connect"));
    EXPECT_EQ(dialog.state(), CBookreachDlg::PbapConnecting);
    dialog.connectOrDisconnect();  // does nothing in this state
    // Exactly one "Starting to Connect" line proves the second connectOrDisconnect sent nothing.
    EXPECT_EQ(texts(dialog.logWindow()->list()).count("\nStarting to Connect"), 1);
    // From PbapConnecting, OnConnectChip drops back to Idle, and after reconnecting the chip the
    // second phone connect is accepted.
    dialog.OnConnectChip();  // back to idle, then again
    EXPECT_EQ(dialog.state(), CBookreachDlg::Idle);
    dialog.OnConnectChip();
    dialog.connectOrDisconnect();
    ASSERT_TRUE(prompter::waitWithEvents([&] { return dialog.state() == CBookreachDlg::PbapConnected; }));
}

TEST_F(BookreachTest, ResponsesWithoutAResultOrWithZeroBytes) {
    CBookreachDlg dialog;
    // Responses are fed in directly, with no port involved. "+CON" has no '=', so it carries no
    // result and is logged as a failed connect.
    dialog.dispatchResponse("+CON");
    EXPECT_TRUE(texts(dialog.logWindow()->list()).endsWith("    Unable to connect"));
    dialog.dispatchResponse(
        QByteArray("+CON=\0"
                   "0",
                   7));
    EXPECT_TRUE(texts(dialog.logWindow()->list()).endsWith("    Connected successfully"));
    dialog.dispatchResponse("+SPB=0");
    EXPECT_TRUE(texts(dialog.logWindow()->list()).endsWith("    Unexpected Response"));
    // "+WHAT" matches no keyword, so it classifies as Unknown.
    dialog.dispatchResponse("+WHAT");
    EXPECT_TRUE(texts(dialog.logWindow()->list()).endsWith("Unknown response"));
}

TEST_F(BookreachTest, FilterAndChoiceBoxes) {
    CDlgLog log;
    CComThread thread;
    CDownloadDlg download(&log, &thread);
    // Bits without a box go at the next OK.
    CFilterDlg filter;
    EXPECT_EQ(filter.box(7), nullptr);
    // 0x86 includes bit 7, and box 7 does not exist.
    filter.setBits(0x86);
    filter.accept();
    EXPECT_EQ(filter.bits(), 0u);
    // Exactly one repository and one phone book.
    download.choice(0)->click();  // Local unchecked: SIM1 checked
    EXPECT_TRUE(download.choice(1)->isChecked());
    // Choosing phone book 5 clears choice 2.
    download.choice(5)->click();
    EXPECT_FALSE(download.choice(2)->isChecked());
    EXPECT_TRUE(download.choice(5)->isChecked());
}

}  // namespace
