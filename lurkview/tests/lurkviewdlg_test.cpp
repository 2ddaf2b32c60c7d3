// The viewer's main window: connecting through the settings dialog to the
// simulated chip on a pty, which chats once the link is up; the log, the
// VM data window and sending.
#include "lurkview/lurkviewdlg.h"
#include "lurkview/optiondlg.h"

#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace lurkview;
namespace fs = std::filesystem;

class LurkviewTest : public ::testing::Test {
protected:
    // The application is created before any test body builds its widgets.
    LurkviewTest() { app_ = prompter::makeTestApplication(); }
    // Answers the next settings dialog: pastes the answers and presses OK
    // (or Cancel when none are given).
    static void answerSettings(const QString& answers) {
        // A zero-delay single shot runs from the event loop, which the modal settings dialog
        // started by the next onConnect call runs. The lambda therefore finds that dialog as the
        // active modal widget.
        QTimer::singleShot(0, [answers] {
            auto* dialog = qobject_cast<COptionDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (answers.isEmpty()) {
                dialog->reject();
                return;
            }
            // Answers travel as clipboard text in the bracket form, for example
            // "[vxsp|com7|115200]", the same path a user's paste takes.
            QGuiApplication::clipboard()->setText(answers);
            dialog->paste();
            ASSERT_TRUE(dialog->okButton()->isEnabled()) << answers.toStdString();
            dialog->okButton()->click();
        });
    }

    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    std::unique_ptr<QApplication> app_;
    testsupport::TempDir temp_;
};

// Cancelling the settings leaves the window untouched: no output, and no choice kept for
// Reconnect.
TEST_F(LurkviewTest, CancelledSettingsShowNothing) {
    CLurkviewDlg dialog;
    answerSettings(QString());
    dialog.onConnect();
    EXPECT_TRUE(dialog.output()->toPlainText().isEmpty());
    EXPECT_FALSE(dialog.reconnectButton()->isEnabled());
    EXPECT_FALSE(dialog.connected());
}

// connectWith takes a configuration built directly from answers, without the settings dialog;
// com42 is expected not to open.
TEST_F(LurkviewTest, APortThatDoesNotOpenFailsTheConnection) {
    CLurkviewDlg dialog;
    ASSERT_TRUE(dialog.openLog(QString::fromStdString((temp_ / "failed.log").string())));
    hostlink::TransportConfigurationRef configuration;
    ASSERT_TRUE(hostlink::makeTransportConfiguration({"vxsp", "com42", "115200"}, configuration));
    dialog.connectWith(std::make_unique<hostlink::ConfigurationRef>(configuration));
    EXPECT_FALSE(dialog.connected());
    EXPECT_TRUE(dialog.reconnectButton()->isEnabled());  // the choice stays for a retry
    EXPECT_EQ(dialog.connectButton()->text(), "&Connect");
    // Three lines are expected: a separator, the attempt with the device path, and the failure. In
    // the log each must end with a single CR before the LF.
    const QStringList lines = dialog.output()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "~~~~~~~~~~~~~~~~~~~~");
    EXPECT_TRUE(lines[1].endsWith(">Trying to connect (\\\\.\\com42)")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(">Connection Failed!"));
    const std::string log = testsupport::readFile(temp_ / "failed.log");
    EXPECT_NE(log.find(">Connection Failed!\r\n"), std::string::npos);
    EXPECT_EQ(log.find("\r\r\n"), std::string::npos);
}

// The same chip on a pty and over USB (zykvxd's simulated chip).
TEST_F(LurkviewTest, WatchesTheChattingChipAndSendsVmMessages) {
    // This is the chatter script both simulated chips play once a link is up; the log they should
    // produce is chatter.log beside it.
    const std::string chatter = std::string(LURKVIEW_GOLDEN) + "/chatter.txt";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* ready;  // what it says when it serves
        const char* answers;
        const char* device;
    } cases[] = {
        {"veltrixvxsp", {"--pty", "--port", "com7", "--chatter", chatter}, "serving", "[vxsp|com7|115200]", "com7"},
        {"zykvxd", {"--sim", "1", "--chatter", chatter}, "ready", "[h2|zyk0]", "zyk0"},
    };
    // Each program runs in the background with its output in the temp directory, and the test
    // waits for its ready word before connecting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        testsupport::BackgroundProcess chip(testsupport::stagedProgram(c.program), c.args,
                                            temp_ / (std::string(c.program) + ".out"));
        ASSERT_TRUE(chip.waitForOutput(c.ready)) << chip.output();

        const fs::path logPath = temp_ / (std::string(c.device) + ".log");
        {
            CLurkviewDlg dialog;
            dialog.show();
            ASSERT_TRUE(dialog.openLog(QString::fromStdString(logPath.string())));
            answerSettings(c.answers);
            dialog.onConnect();
            ASSERT_TRUE(dialog.connected()) << dialog.output()->toPlainText().toStdString();
            EXPECT_EQ(dialog.connectButton()->text(), "&Disconnect");
            EXPECT_TRUE(dialog.reconnectButton()->isEnabled());
            // Waits until the chip's chatter has been shown through to its last line, >bye.
            ASSERT_TRUE(prompter::waitWithEvents([&] { return dialog.output()->toPlainText().endsWith(">bye"); }))
                << dialog.output()->toPlainText().toStdString();

            dialog.onVmData();
            EXPECT_TRUE(dialog.vmData()->isVisible());
            // Leading spaces are skipped before parsing, and "5 1 2" as words makes the unit 4, 5,
            // 1, 2.
            dialog.vmData()->input()->setText("  5 1 2");
            dialog.vmData()->activateWindow();
            dialog.vmData()->input()->setFocus();
            // Return goes to the input line and is handled by the window's key handler, which must
            // send exactly once.
            QTest::keyClick(dialog.vmData()->input(), Qt::Key_Return);  // one unit on the wire
            EXPECT_EQ(dialog.vmData()->input()->text(), "  5 1 2");  // the input keeps its text
            // The window shows the sent words after < and each received word message after >. Two
            // received copies are awaited, the last directly after the sent line.
            ASSERT_TRUE(prompter::waitWithEvents([&] {
                return dialog.vmData()->output()->toPlainText().count(">Words: 0x0004 0x0005 0x0001 0x0002 ") == 2;
            })) << dialog.vmData()->output()->toPlainText().toStdString();
            const QString vmLines = dialog.vmData()->output()->toPlainText();
            EXPECT_TRUE(vmLines.endsWith("<0x0004 0x0005 0x0001 0x0002 \n>Words: 0x0004 0x0005 0x0001 0x0002 "))
                << vmLines.toStdString();
            // Sent once, echoed once: no second unit follows.
            QTest::qWait(300);
            EXPECT_EQ(dialog.vmData()->output()->toPlainText().count('<'), 1);
            EXPECT_EQ(dialog.vmData()->output()->toPlainText().count(">Words: 0x0004 0x0005 0x0001 0x0002 "), 2);

            // onConnect toggles, so while connected it disconnects.
            dialog.onConnect();  // disconnects
            EXPECT_FALSE(dialog.connected());
            EXPECT_EQ(dialog.connectButton()->text(), "&Connect");
            // Not connected: Enter in the VM data window sends nothing.
            dialog.vmData()->sendInput();
            EXPECT_EQ(dialog.vmData()->output()->toPlainText().count('<'), 1);
        }
        // Timestamps vary, so each line's leading date and time up to > is replaced before the
        // comparison with the golden file.
        QString log = QString::fromLatin1(QByteArray::fromStdString(testsupport::readFile(logPath)));
        log.replace(QRegularExpression("^\\d{4}-[a-z]{3}-\\d{2} \\d{2}:\\d{2}>", QRegularExpression::MultilineOption),
                    "STAMP>");
        const std::string golden = testsupport::readFile(fs::path(LURKVIEW_GOLDEN) / "chatter.log");
        QString expected = QString::fromStdString(golden);
        // The main window's lines end CR LF, the VM data window's as text lines.
        expected.replace(QRegularExpression("^(?!VM)(.*)\n", QRegularExpression::MultilineOption), "\\1\r\n");
        // The golden text names com7, so each case's device is put in its place.
        expected.replace("\\\\.\\com7", QString("\\\\.\\") + c.device);
        EXPECT_EQ(log.toStdString(), expected.toStdString());
    }
}

// kKeptLines + 50 lines arrive in one debug unit. The output area shows only the newest
// kKeptLines, ending with the last line, while the log still holds the first fifty.
TEST_F(LurkviewTest, TheOutputAreaKeepsTheNewestLinesAndTheLogEveryLine) {
    CLurkviewDlg dialog;
    const fs::path logPath = temp_ / "kept.log";
    ASSERT_TRUE(dialog.openLog(QString::fromStdString(logPath.string())));
    std::string text;
    for (int i = 0; i < CLurkviewDlg::kKeptLines + 50; ++i)
        text += "line " + std::to_string(i) + "\n";
    dialog.onDebug(
        hostlink::PDU(11, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())));
    ASSERT_TRUE(
        prompter::waitWithEvents([&] { return dialog.linesShown() == uint64_t(CLurkviewDlg::kKeptLines + 50); }));
    EXPECT_EQ(dialog.output()->document()->blockCount(), CLurkviewDlg::kKeptLines);
    EXPECT_TRUE(dialog.output()->toPlainText().endsWith(QString(">line %1").arg(CLurkviewDlg::kKeptLines + 49)));
    EXPECT_TRUE(dialog.output()->toPlainText().startsWith(QString::fromLatin1("20")));
    const std::string log = testsupport::readFile(logPath);
    EXPECT_NE(log.find(">line 0\r\n"), std::string::npos);
    EXPECT_NE(log.find(">line 49\r\n"), std::string::npos);
}

}  // namespace
