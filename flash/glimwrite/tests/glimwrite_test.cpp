// Glimwrite headless on a simulated chip of the test's own: its command
// line, the controls' enable rule, the erase options and the word editor,
// and operations end to end (download, verify, erase of chosen ranges,
// hand-over).
#include "glimwrite/app.h"
#include "glimwrite/dialog.h"
#include "glimwrite/eraseoptions.h"
#include "glimwrite/wordeditor.h"

#include "flash/flashimage.h"

#include "platform/localsocket.h"
#include "platform/paths.h"
#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace glimwrite;

namespace {

// Test fixture. Each test gets a test QApplication, a RecordingPrompter whose boxes() and answer()
// the tests use to read and answer message boxes, a temporary folder, and a file chooser that
// never opens a window.
class GlimwriteTest : public ::testing::Test {
protected:
    GlimwriteTest() {
        app_ = prompter::makeTestApplication();
        // The dialog keeps the transport chosen last; here the simulated
        // chip, which need not be the first in the list.
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Zykron Devices")
            .setValue("SPI transport", "Simulated Veltrix chip");
        // Each call counts as one file dialog. It returns dumpPath for a save and openPath
        // otherwise.
        CGlimwriteDlg::setFileChooser([this](QWidget*, bool save, const QString&, const QString&) {
            ++fileDialogs;
            return save ? dumpPath : openPath;
        });
    }
    // The chooser captures this; clearing it keeps a later dialog from calling into a destroyed
    // fixture.
    ~GlimwriteTest() override { CGlimwriteDlg::setFileChooser(nullptr); }

    static bool pumpUntil(const std::function<bool()>& condition, int limitMs = 30000) {
        // Pumps events until the condition holds or limitMs runs out (30 s by default), and
        // returns whether the condition held.
        return prompter::waitWithEvents(condition, limitMs);
    }
    // The dialog on the simulated chip with its processor stopped and the
    // flash identified.
    CGlimwriteDlg& openStopped() {
        // Replaces any earlier dialog. OnInitDialog has to succeed before the dialog is shown.
        dialog_ = std::make_unique<CGlimwriteDlg>();
        EXPECT_TRUE(dialog_->OnInitDialog());
        dialog_->show();
        // The simulated chip may start running; one toggle stops it, and idle waits for the work
        // that follows.
        if (dialog_->status()->text() != "Processor Stopped")
            dialog_->toggleProcessor();
        idle();
        return *dialog_;
    }
    void idle() {
        // Fails the test if the chip is still busy after 30 s. The extra passes handle events
        // queued as the operation finished, before the test looks at the dialog.
        EXPECT_TRUE(pumpUntil([&] { return !dialog_->chip().IsBusy(); }));
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    QString example(const char* name) {
        // Example images live under the source tree's examples/vek folder.
        return QString::fromStdString((testsupport::sourceDir() / "examples" / "vek" / name).string());
    }
    QStringList boxTexts() const {
        // Builds one "title: text" string per recorded box, for compact comparisons and readable
        // failure output.
        QStringList texts;
        for (const auto& box : prompter_.boxes())
            texts.append(box.title + ": " + box.text);
        return texts;
    }

    // Declaration order matters. Members are destroyed in reverse order, so dialog_ goes before
    // app_ and the QApplication outlives every widget.
    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<CGlimwriteDlg> dialog_;
    testsupport::TempDir dir_;
    QString openPath;
    QString dumpPath;
    // Number of times the stub chooser was called.
    int fileDialogs = 0;
};

}  // namespace

// --- command line --------------------------------------------------------------

TEST_F(GlimwriteTest, CommandLine) {
    // One command line, with the file, multiplexer and crystal it should yield and the titles of
    // the boxes it should raise.
    struct Case {
        QStringList arguments;
        QString file;
        int multiplexer;
        int crystal;
        QStringList boxes;
    };
    // The rows pin down the parser's results: a missing -XTAL gives 26, slash-prefixed options are
    // read, and with two file names the second is kept.
    const Case cases[] = {
        {{"-MUL", "3", "-XTAL", "16", "image.vpv"}, "", 3, 0, {}},
        {{"image.vpv", "-MUL", "3", "-XTAL", "16"}, "image.vpv", 3, 16, {}},
        {{"-MUL", "16"}, "", 0, 26, {}},
        {{"-mul"}, "", 0, 26, {}},
        {{"-MUL", "-1"}, "", 0, 26, {"Unknown command line option"}},
        {{"-XTAL", "20"}, "", -1, 20, {"Incorrect command line operation"}},
        {{"/home/me/image.vpv", "/mul", "2"}, "/home/me/image.vpv", 2, 26, {}},
        {{"a.vpv", "b.vpv"}, "b.vpv", -1, 26, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // Boxes are recorded across the whole test, so each case starts from none.
        prompter_.clear();
        GlimwriteCmdLineInfo line;
        line.parse(c.arguments);
        EXPECT_EQ(line.fileName, c.file);
        EXPECT_EQ(line.multiplexer, c.multiplexer);
        EXPECT_EQ(line.crystal, c.crystal);
        QStringList titles;
        for (const auto& box : prompter_.boxes())
            titles.append(box.title);
        EXPECT_EQ(titles, c.boxes);
    }
}

TEST_F(GlimwriteTest, AnUnsupportedCrystalKeepsTheLibrarysOwn) {
    flash chip;
    ASSERT_TRUE(chip.SetVekCrystalSpeedMhz(16));
    // A rejected speed returns false and leaves the earlier 16 in place.
    EXPECT_FALSE(chip.SetVekCrystalSpeedMhz(20));
    EXPECT_EQ(chip.GetVekCrystalSpeedMhz(), 16);
}

TEST_F(GlimwriteTest, FirmwareIdTexts) {
    // The expected texts show the number in decimal, then in hex: four digits for 1234 (0x04d2)
    // and eight for 74565 (0x00012345). A zero first number leaves only the second part.
    EXPECT_EQ(formatFirmwareId(1234, "stack 1", 1234, "STACK 1", "The chip reports version", "L", "S"),
              "The chip reports version 1234 (0x04d2): \r\n  \"stack 1\"");
    EXPECT_EQ(formatFirmwareId(0x12345, "", 7, "s", "V", "Loader version", "\r\nStack version"),
              "Loader version 74565 (0x00012345).\r\nStack version 7 (0x0007): \r\n  \"s\"");
    EXPECT_EQ(formatFirmwareId(0, "", 9, "", "V", "Loader version", "\r\nStack version"),
              "\r\nStack version 9 (0x0009).");
}

// --- the dialog on the simulated chip --------------------------------------------

TEST_F(GlimwriteTest, ListsTheSimulatedChipAndKeepsTheTransport) {
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Zykron Devices");
        // The stored transport names no port that is present, so the dialog should fall back to
        // index 0 and write that choice back.
        settings.setValue("SPI transport", "a port that is gone");
    }
    dialog_ = std::make_unique<CGlimwriteDlg>();
    ASSERT_TRUE(dialog_->OnInitDialog());
    ASSERT_GE(dialog_->transports()->count(), 1);
    EXPECT_EQ(dialog_->transports()->currentIndex(), 0);
    EXPECT_NE(dialog_->transports()->findText("Simulated Veltrix chip"), -1);
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Zykron Devices");
    // The settings live in a user-scope INI file named after the organisation string.
    EXPECT_TRUE(settings.fileName().endsWith("/Zykron Devices.ini")) << settings.fileName().toStdString();
    EXPECT_EQ(settings.value("SPI transport").toString(), dialog_->transports()->currentText());
    EXPECT_TRUE(dialog_->multiplexers()->isHidden()) << "no position given";
}

TEST_F(GlimwriteTest, TheMultiplexerListShowsForAPosition) {
    dialog_ = std::make_unique<CGlimwriteDlg>();
    // The position is set before OnInitDialog; 3 should select "SPI 3" out of 16 entries.
    dialog_->multiplexer = 3;
    ASSERT_TRUE(dialog_->OnInitDialog());
    dialog_->show();
    EXPECT_FALSE(dialog_->multiplexers()->isHidden());
    EXPECT_EQ(dialog_->multiplexers()->currentText(), "SPI 3");
    EXPECT_EQ(dialog_->multiplexers()->count(), 16);
}

TEST_F(GlimwriteTest, ControlsFollowBusyStoppedAndFiles) {
    CGlimwriteDlg& d = openStopped();
    auto enabled = [&](const char* name) { return d.button(name)->isEnabled(); };
    // Stopped, no files.
    EXPECT_EQ(d.button("processor")->text(), "&Start Processor");
    EXPECT_FALSE(enabled("download"));
    EXPECT_FALSE(enabled("verify"));
    EXPECT_FALSE(enabled("edit"));
    EXPECT_TRUE(enabled("erase"));
    EXPECT_TRUE(enabled("dump"));
    EXPECT_TRUE(enabled("firmwareId"));
    // Stopped, a file.
    d.addImageFile(example("blink.vpv"));
    // The buttons are refreshed explicitly before they are checked.
    d.updateControls();
    EXPECT_EQ(d.status()->text(), "File Selected");
    for (const char* name : {"download", "verify", "edit", "fileId", "erase", "dump", "processor"})
        EXPECT_TRUE(enabled(name)) << name;
    // Busy: only Choose File (the burn reads the image Edit would change).
    d.OnDownload();
    // OnDownload returns while the worker runs, so the checks below see the busy state.
    EXPECT_TRUE(d.chip().IsBusy());
    for (const char* name : {"download", "verify", "edit", "fileId", "erase", "dump", "processor", "firmwareId"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("chooseFile"));
    EXPECT_FALSE(d.transports()->isEnabled());
    // Waits for the download to end before starting the processor.
    idle();
    // Running: no flash operations.
    d.toggleProcessor();
    EXPECT_EQ(d.status()->text(), "Processor Running");
    EXPECT_EQ(d.button("processor")->text(), "&Stop Processor");
    EXPECT_FALSE(enabled("download"));
    EXPECT_FALSE(enabled("erase"));
    EXPECT_TRUE(enabled("edit"));
}

TEST_F(GlimwriteTest, TheFileDialogOpensOnlyWhenTheUserAsksForAFile) {
    // At start the chip is found stopped and identified, no file listed:
    // nothing asks for a file, and the idle bar is no "busy" animation.
    CGlimwriteDlg& d = openStopped();
    d.activateWindow();
    idle();
    EXPECT_EQ(fileDialogs, 0);
    // A maximum above zero keeps the QProgressBar determinate; a zero minimum and maximum would
    // show Qt's busy animation.
    EXPECT_GT(d.progressBar()->maximum(), 0);
    EXPECT_EQ(d.progressBar()->value(), 0);

    // Start, then Stop Processor by the mouse: the button is disabled while
    // the flash is identified, and the focus falls on the empty file list.
    QPushButton* processor = d.button("processor");
    QTest::mouseClick(processor, Qt::LeftButton);
    idle();
    EXPECT_EQ(d.status()->text(), "Processor Running");
    // Gives the button mouse focus before the second click, as a real click would.
    processor->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(processor, Qt::LeftButton);
    idle();
    EXPECT_EQ(d.button("processor")->text(), "&Start Processor");
    EXPECT_EQ(fileDialogs, 0);
    EXPECT_GT(d.progressBar()->maximum(), 0);

    // The user moves into the empty list: that asks for a file.
    EXPECT_EQ(QApplication::focusWidget(), d.files());
    // Focus leaves the list, then comes back to it by Tab. Only that move into the empty list
    // should open the chooser, once.
    d.button("processor")->setFocus(Qt::MouseFocusReason);
    d.files()->setFocus(Qt::TabFocusReason);
    idle();
    EXPECT_EQ(fileDialogs, 1);
}

TEST_F(GlimwriteTest, DownloadThenVerifyAndAFailedVerifyShowsTheErrorBox) {
    CGlimwriteDlg& d = openStopped();
    d.addImageFile(example("blink.vpv"));
    d.OnDownload();
    idle();
    EXPECT_EQ(d.chip().GetErrorCode(), FLASH_ERR_NONE) << d.status()->text().toStdString();
    d.OnVerify();
    idle();
    EXPECT_EQ(d.status()->text(), "Verify Passed");
    EXPECT_TRUE(prompter_.boxes().isEmpty()) << boxTexts().join('\n').toStdString();
    // The image changes in memory: the chip no longer matches it.
    FlashImage* image = d.currentImage();
    ASSERT_NE(image, nullptr);
    // XOR with a nonzero mask always changes the word, so the chip's copy no longer matches the
    // image.
    image->Write(0x10100, static_cast<unsigned short>(image->Read(0x10100) ^ 0x5A5A));
    // (A refresh from unchanged files keeps the change.)
    d.OnVerify();
    idle();
    EXPECT_TRUE(d.status()->text().startsWith("Verify Failed")) << d.status()->text().toStdString();
    // Exactly one box: the error from the failed verify.
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].title, "Error");
}

TEST_F(GlimwriteTest, ImageFilesThatDoNotLoad) {
    CGlimwriteDlg& d = openStopped();
    d.addImageFile(QString::fromStdString((dir_ / "missing.vpv").string()));
    EXPECT_EQ(d.status()->text(), "File open failed");
    // A file that fails to open is not added to the list.
    EXPECT_EQ(d.files()->count(), 0);
    // A typed path that cannot be read: "Invalid file!".
    d.files()->setEditText(QString::fromStdString((dir_ / "typed.vuv").string()));
    EXPECT_EQ(d.currentImage(), nullptr);
    EXPECT_EQ(prompter_.boxes().value(0).text, "Invalid file!");
    // Choosing a listed file again selects it without reading it.
    d.addImageFile(example("blink.vpv"));
    // Adding the same path a second time must not create a second entry.
    d.addImageFile(example("blink.vpv"));
    EXPECT_EQ(d.files()->count(), 1);
}

TEST_F(GlimwriteTest, ARamImageIsListedButNotForFlash) {
    // A chunked image whose one download chunk goes to RAM (space 0x10).
    auto chunk = [](const std::string& id, const std::string& data) {
        // Chunk layout: a four-character id, the data length as four little-endian bytes, then the
        // data. Six bytes of data give the length bytes 06 00 00 00.
        std::string out = id;
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(data.size() >> (8 * i));
        return out + data;
    };
    const std::string fwdl = chunk("FWDL", std::string("\0\0\0\x10\x07\0", 6));
    const std::string path = (dir_ / "ram.vbv").string();
    // The chunks nest: FWDL (14 bytes) sits inside a LIST holding "FW  " plus FWDL (26 bytes),
    // which sits inside VBV1, for 34 bytes in all.
    testsupport::writeFile(path, chunk("VBV1", chunk("LIST", "FW  " + fwdl)));
    CGlimwriteDlg& d = openStopped();
    d.addImageFile(QString::fromStdString(path));
    EXPECT_EQ(d.status()->text(), "Not a flash image - a RAM image cannot be programmed into flash");
    // The file stays listed even though it cannot be flashed.
    EXPECT_EQ(d.files()->count(), 1);
}

TEST_F(GlimwriteTest, AFailedRangeEraseShowsInTheStatusAndTheErrorBox) {
    CGlimwriteDlg& d = openStopped();
    d.addImageFile(example("blink.vpv"));
    d.OnDownload();
    idle();
    // A word of blink.vpv's code beside the range reads wrong from now on:
    // the sector's burn fails.
    const unsigned short kept = d.currentImage()->Read(0x10102);
    // The setting is built as "address,value" with the value in decimal, so reads of 0x10102
    // return kept ^ 0xFF, which is never kept itself.
    ASSERT_EQ(tovel_setvar("SIMSTUCK", QByteArray("0x10102,").append(QByteArray::number(kept ^ 0xFF)).constData()), 0);
    // Yes is queued to answer the erase confirmation.
    prompter_.answer(QMessageBox::Yes);
    // The zero timer fires when events are next handled, after OnFlashErase has shown the erase
    // options. The lambda can then find them visible and fill in the range.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* options = qobject_cast<CEraseOptionsDialog*>(w); options && options->isVisible()) {
                options->rangeBox(CEraseOptionsDialog::kCodeBox)->setText("100-101");
                // leaveBox parses the typed text, as losing focus would.
                options->leaveBox(CEraseOptionsDialog::kCodeBox);
                options->accept();
            }
        }
    });
    d.OnFlashErase();
    idle();
    EXPECT_TRUE(d.status()->text().startsWith("Download reported an error, ")) << d.status()->text().toStdString();
    ASSERT_FALSE(prompter_.boxes().isEmpty());
    EXPECT_EQ(prompter_.boxes().last().title, "Error");
    // The error box repeats the status text word for word.
    EXPECT_EQ(prompter_.boxes().last().text, d.status()->text());
}

TEST_F(GlimwriteTest, ErasingRangesKeepsTheWordsBesideThem) {
    CGlimwriteDlg& d = openStopped();
    d.addImageFile(example("blink.vpv"));
    d.OnDownload();
    idle();
    FlashImage* image = d.currentImage();
    ASSERT_NE(image, nullptr);
    // blink.vpv's code starts at code address 0x100; erase a few of its
    // words only, through the dialog's range boxes.
    prompter_.answer(QMessageBox::Yes);
    QTimer::singleShot(0, [&] {
        // Prefers the active modal widget; otherwise the loop takes the first top-level widget of
        // the right class.
        auto* options = QApplication::activeModalWidget()
                            ? qobject_cast<CEraseOptionsDialog*>(QApplication::activeModalWidget())
                            : nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!options)
                options = qobject_cast<CEraseOptionsDialog*>(w);
        ASSERT_NE(options, nullptr);
        options->rangeBox(CEraseOptionsDialog::kCodeBox)->setText("100-101");
        options->leaveBox(CEraseOptionsDialog::kCodeBox);
        options->accept();
    });
    d.OnFlashErase();
    idle();
    unsigned short words[4] = {};
    // Code address 0x100 is flash word 0x10100, because data takes the first 0x10000 words as
    // TheViewsAreLinked shows. The pointer's second argument is twice the word address.
    ASSERT_TRUE(d.chip().read_mem(GenericPointer(2, (0x10100) * 2), 4, words));
    // The two words of range 100-101 read as erased, and the two after them keep the image's
    // values.
    EXPECT_EQ(words[0], 0xFFFF);
    EXPECT_EQ(words[1], 0xFFFF);
    EXPECT_EQ(words[2], image->Read(0x10102)) << "a word beside the range keeps its value";
    EXPECT_EQ(words[3], image->Read(0x10103));
    // The confirmation was the only box.
    EXPECT_EQ(boxTexts(), QStringList({"Confirm Erase: Are you sure you want to erase these sections of the image?"}));
}

TEST_F(GlimwriteTest, AHandedOverFileIsOfferedForDownload) {
    CGlimwriteDlg& d = openStopped();
    d.listenForHandOver();
    // A long path arrives whole.
    const std::string folder = (dir_ / std::string(200, 'd')).string();
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + std::string(120, 'p') + ".vpv";
    std::filesystem::copy_file(example("blink.vpv").toStdString(), path);
    // The companion .vdv file goes beside the .vpv under the same long name.
    std::filesystem::copy_file(example("blink.vdv").toStdString(), path.substr(0, path.size() - 3) + "vdv");
    ASSERT_GT(path.size(), 255u);
    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(HandOver::send(QString::fromStdString(path)));
    ASSERT_TRUE(pumpUntil([&] { return !prompter_.boxes().isEmpty(); }, 5000));
    EXPECT_EQ(prompter_.boxes()[0].title, "Confirm download");
    EXPECT_EQ(prompter_.boxes()[0].text, "Download " + QString::fromStdString(path) + "?");
    idle();
    // The pending file is cleared even though the download could not open the file.
    EXPECT_TRUE(d.pendingFile.isEmpty());
    // The flash library reads paths of up to 260 characters only.
    EXPECT_EQ(d.status()->text(), "File open failed");
}

TEST_F(GlimwriteTest, SilentConnectionsHoldNeitherTheDialogNorAHandOver) {
    CGlimwriteDlg& d = openStopped();
    d.listenForHandOver();
    // The socket path the listening dialog answers on.
    const auto socket = platform::runtimeFolder() / "GlimwriteDialog";
    // Five that send nothing, and one that stops inside the length word.
    std::vector<std::unique_ptr<platform::LocalSocket>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(platform::LocalSocket::connect(socket));
        ASSERT_TRUE(silent.back());
    }
    // A 16-bit value sends only two bytes.
    const uint16_t half = 4;
    ASSERT_TRUE(silent.back()->sendAll(&half, sizeof half));
    // No keeps the hand-over from starting a download.
    prompter_.answer(QMessageBox::No);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(HandOver::send(example("blink.vpv")));
    ASSERT_TRUE(pumpUntil([&] { return !prompter_.boxes().isEmpty(); }, 10000));
    // Under a second shows the silent peers did not delay the real sender.
    EXPECT_LT(timer.elapsed(), 1000) << "the hand-over waited for the silent ones";
    EXPECT_EQ(boxTexts(), QStringList({"Confirm download: Download " + example("blink.vpv") + "?"}));
    // The silent ones are let go after their time.
    char byte = 0;
    // A negative result is read here as the dialog having closed that connection; both the first
    // and the last silent peer are checked.
    EXPECT_TRUE(pumpUntil([&] { return silent[0]->receiveAvailable(&byte, 1) < 0; }, 5000));
    EXPECT_TRUE(pumpUntil([&] { return silent[5]->receiveAvailable(&byte, 1) < 0; }, 5000));
}

TEST_F(GlimwriteTest, AHandOverStopsARunningProcessorOnlyAfterYes) {
    CGlimwriteDlg& d = openStopped();
    d.toggleProcessor();
    idle();
    ASSERT_EQ(d.status()->text(), "Processor Running");
    d.listenForHandOver();
    const QString file = example("blink.vpv");

    prompter_.answer(QMessageBox::No);
    ASSERT_TRUE(HandOver::send(file));
    ASSERT_TRUE(pumpUntil([&] { return !prompter_.boxes().isEmpty(); }, 5000));
    idle();
    EXPECT_EQ(boxTexts(), QStringList({"Confirm download: Download " + file + "?"}));
    // After No, the processor is still running.
    EXPECT_EQ(d.status()->text(), "Processor Running") << "No leaves the chip's program running";
    EXPECT_TRUE(d.pendingFile.isEmpty());

    // Clears the first round's box so the second round is counted alone.
    prompter_.clear();
    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(HandOver::send(file));
    ASSERT_TRUE(pumpUntil([&] { return !prompter_.boxes().isEmpty(); }, 5000));
    // Yes should stop the processor and start the download; this waits for both to finish.
    ASSERT_TRUE(pumpUntil([&] { return d.pendingFile.isEmpty() && !d.chip().IsBusy(); }));
    idle();
    // Only one box in this round, so the running processor raised no second question.
    EXPECT_EQ(boxTexts(), QStringList({"Confirm download: Download " + file + "?"})) << "asked once";
    EXPECT_EQ(d.chip().GetErrorCode(), FLASH_ERR_NONE) << d.status()->text().toStdString();
    d.OnVerify();
    idle();
    // A passing verify shows the image reached the flash.
    EXPECT_EQ(d.status()->text(), "Verify Passed") << "the Yes downloaded the file";
}

TEST_F(GlimwriteTest, ASocketLeftByACrashIsTakenOver) {
    {
        HandOver first;
        ASSERT_TRUE(first.listen());
        HandOver second;
        // While the first listener exists, a second listen on the same socket fails.
        EXPECT_FALSE(second.listen()) << "an answering instance keeps the socket";
    }
    // A program that ended without removing its socket.
    const std::string socket = (platform::runtimeFolder() / "GlimwriteDialog").string();
    // Python binds a Unix socket at the path and exits without removing it, leaving a socket file
    // nobody listens on.
    const auto left = testsupport::runProcess(
        "/usr/bin/python3", {"-c", "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", socket});
    ASSERT_EQ(left.exitCode, 0) << left.err;
    ASSERT_TRUE(std::filesystem::exists(socket));
    // Sending to the stale socket fails, and a new listen then takes over the path.
    EXPECT_FALSE(HandOver::send("/a/file.vpv")) << "nobody answers there";
    HandOver next;
    EXPECT_TRUE(next.listen());
    EXPECT_TRUE(HandOver::send("/a/file.vpv"));
}

TEST_F(GlimwriteTest, ClosingDuringAnOperationDoesNotWait) {
    CGlimwriteDlg& d = openStopped();
    d.addImageFile(example("blink.vpv"));
    d.OnDownload();
    ASSERT_TRUE(d.chip().IsBusy());
    QElapsedTimer timer;
    timer.start();
    // Destroying the dialog mid-download must not wait for the operation to end; 5 s is the bound.
    dialog_.reset();
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(GlimwriteTest, ProgressAndInformationDoNotHoldTheWorkerButErrorsDo) {
    FlashMessagePump pump;
    QList<int> positions;
    QStringList lines;
    QObject::connect(&pump, &FlashMessagePump::progress, [&](int position, int) { positions.append(position); });
    QObject::connect(&pump, &FlashMessagePump::message, [&](int, const QString& text) { lines.append(text); });
    // The window's thread handles nothing meanwhile: a worker that waited
    // for it would never end.
    std::thread worker([&] {
        // Sends 64 sectors, each with a progress report and an info line, while the GUI thread
        // handles nothing. join returns only if SendFlashMessage does not wait for the GUI thread.
        for (int sector = 0; sector < 64; ++sector) {
            pump.SendFlashMessage(FLASH_WM_PROGRESS, static_cast<uintptr_t>(sector), 64);
            const QByteArray line = "Downloading Sector " + QByteArray::number(sector);
            pump.SendFlashMessage(FLASH_WM_MESSAGE, FLASH_LEVEL_INFO, reinterpret_cast<intptr_t>(line.constData()));
        }
    });
    worker.join();
    // Nothing is delivered until the GUI thread handles events.
    EXPECT_TRUE(positions.isEmpty());
    QApplication::processEvents();
    // The 64 progress reports collapse to the last one, position 63, while all info lines are kept
    // in order.
    EXPECT_EQ(QList<int>{63}, positions);
    ASSERT_EQ(64, lines.size());
    EXPECT_EQ("Downloading Sector 0", lines.first());
    EXPECT_EQ("Downloading Sector 63", lines.last());

    std::atomic<bool> returned{false};
    std::thread failing([&] {
        // A fatal message holds its sender until the GUI thread has handled it.
        pump.SendFlashMessage(FLASH_WM_MESSAGE, FLASH_LEVEL_FATAL, reinterpret_cast<intptr_t>("Could not stop VEK"));
        returned = true;
    });
    // After 50 ms without event handling, the worker must still be waiting.
    QThread::msleep(50);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(pumpUntil([&] { return returned.load(); }, 5000));
    failing.join();
    EXPECT_EQ("Could not stop VEK", lines.last());
}

// Queued lines are handed over in batches, paced while the worker keeps
// sending; an error that follows them still arrives after them.
TEST_F(GlimwriteTest, LinesQueuedBeforeAnErrorArriveBeforeIt) {
    FlashMessagePump pump;
    QStringList lines;
    // Atomic because the worker thread reads it while the GUI thread increments it.
    std::atomic<int> delivered{0};
    QObject::connect(&pump, &FlashMessagePump::message, [&](int, const QString& text) {
        lines.append(text);
        ++delivered;
    });
    auto send = [&](int level, const char* text) {
        pump.SendFlashMessage(FLASH_WM_MESSAGE, level, reinterpret_cast<intptr_t>(text));
    };
    std::thread worker([&] {
        send(FLASH_LEVEL_INFO, "Downloading Sector 0");
        // The worker holds until the first line is delivered, so the next two are sent during the
        // pause that follows that batch.
        while (delivered == 0)
            QThread::msleep(1);
        // Sent while the pause after the first batch runs.
        send(FLASH_LEVEL_INFO, "Downloading Sector 1");
        send(FLASH_LEVEL_FATAL, "Could not stop VEK");
    });
    EXPECT_TRUE(pumpUntil([&] { return delivered == 3; }, 5000));
    worker.join();
    EXPECT_EQ((QStringList{"Downloading Sector 0", "Downloading Sector 1", "Could not stop VEK"}), lines);
}

// --- erase options -------------------------------------------------------------------

class EraseOptions : public GlimwriteTest {
protected:
    // The options dialog is built on the fixture's own chip.
    EraseOptions() : options(&chip) {}
    // Types the text, leaves the box as losing focus would, and returns the box's rewritten text.
    QString parse(int box, const QString& text) {
        options.rangeBox(box)->setText(text);
        options.leaveBox(box);
        return options.rangeBox(box)->text();
    }
    flash chip;
    CEraseOptionsDialog options;
};

TEST_F(EraseOptions, RangeBoxes) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    // As the cases show, "300" alone gives nothing while "300," gives 0300. An end past FFFF is
    // clamped (0-12345 gives 0000-FFFF), touching ranges merge (0-10 and 11-20 give 0000-0020),
    // and "20-10" gives 0020.
    const Case cases[] = {
        {"100-1FF, 300", "0100-01FF"},
        {"300", ""},
        {"300,", "0300"},
        {"100,200,", "0100, 0200"},
        {"12345", ""},
        {"0-12345", "0000-FFFF"},
        {"0-10, 11-20", "0000-0020"},
        {"20-10", "0020"},
        {"1 3 5 7 9 B D F 11 13", "0001-0003, 0005-0007, 0009-000B, 000D-000F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(CEraseOptionsDialog::kDataBox, c.typed), c.shown) << c.typed;
}

TEST_F(EraseOptions, TheViewsAreLinked) {
    parse(CEraseOptionsDialog::kDataBox, "0-FFFF");
    // Data 0-FFFF plus code 0-1FFF give flash 00000-11FFF: code follows the 0x10000 data words, so
    // code 0x1FFF is flash 0x11FFF.
    parse(CEraseOptionsDialog::kCodeBox, "0-1FFF");
    EXPECT_EQ(options.rangeBox(CEraseOptionsDialog::kFlashBox)->text(), "00000-11FFF");
    // Parsing the flash range splits it back into both views, with the code range in five digits.
    parse(CEraseOptionsDialog::kFlashBox, "00000-11FFF");
    EXPECT_EQ(options.rangeBox(CEraseOptionsDialog::kDataBox)->text(), "0000-FFFF");
    EXPECT_EQ(options.rangeBox(CEraseOptionsDialog::kCodeBox)->text(), "00000-01FFF");
}

TEST_F(EraseOptions, CheckBoxesAndRanges) {
    // Five-digit upper-case hex, as the code box shows it.
    const QString codeMaximum = QString::asprintf("%.5X", options.maximum(CEraseOptionsDialog::kCodeBox));
    // All the data area checks persistent store and VM; unchecking persistent
    // store splits the entry.
    parse(CEraseOptionsDialog::kDataBox, "0-FFFF");
    EXPECT_TRUE(options.persistentStoreBox()->isChecked());
    EXPECT_TRUE(options.vmBox()->isChecked());
    // Unchecking persistent store cuts 2000-3FFF out of the data range.
    options.setArea(options.persistentStoreBox(), false);
    EXPECT_EQ(options.rangeBox(CEraseOptionsDialog::kDataBox)->text(), "0000-1FFF, 4000-FFFF");

    CEraseOptionsDialog b(&chip);
    // Checking RFCOMM after HCI clears HCI, leaving RFCOMM's data range 4000-7FFF and the whole
    // code range.
    b.setArea(b.hciBox(), true);
    b.setArea(b.rfcommBox(), true);
    EXPECT_FALSE(b.hciBox()->isChecked());
    EXPECT_EQ(b.rangeBox(CEraseOptionsDialog::kDataBox)->text(), "4000-7FFF");
    EXPECT_EQ(b.rangeBox(CEraseOptionsDialog::kCodeBox)->text(), "00000-" + codeMaximum);

    CEraseOptionsDialog c(&chip);
    // As expected below, checking DFU after RFCOMM clears RFCOMM and leaves HCI checked.
    c.setArea(c.rfcommBox(), true);
    c.setArea(c.dfuBox(), true);
    EXPECT_FALSE(c.rfcommBox()->isChecked());
    EXPECT_TRUE(c.hciBox()->isChecked());
    EXPECT_EQ(c.rangeBox(CEraseOptionsDialog::kCodeBox)->text(), "00000-" + codeMaximum);

    // DFU and persistent store give the flash box two ranges: shown whole.
    CEraseOptionsDialog d(&chip);
    d.setArea(d.dfuBox(), true);
    d.setArea(d.persistentStoreBox(), true);
    d.show();
    QLineEdit* flashRanges = d.rangeBox(CEraseOptionsDialog::kFlashBox);
    ASSERT_TRUE(flashRanges->text().contains(", ")) << flashRanges->text().toStdString();
    // The text must fit inside the line edit's contents, so both ranges are visible.
    EXPECT_LT(flashRanges->fontMetrics().horizontalAdvance(flashRanges->text()), flashRanges->contentsRect().width());

    // HCI's code range starts at 0x8000: leaving the data box keeps it checked.
    CEraseOptionsDialog e(&chip);
    e.setArea(e.hciBox(), true);
    e.leaveBox(CEraseOptionsDialog::kDataBox);
    EXPECT_TRUE(e.hciBox()->isChecked());
}

TEST_F(EraseOptions, FullChipAnsweredNoStaysOpen) {
    options.show();
    prompter_.answer(QMessageBox::No);
    // No leaves fullChip at 0 and keeps the dialog open.
    options.eraseFullChip();
    EXPECT_EQ(options.fullChip, 0);
    EXPECT_TRUE(options.isVisible());
    EXPECT_EQ(prompter_.boxes()[0].title, "Confirm Erase");
    // With persistent store, the question names it.
    options.setArea(options.persistentStoreBox(), true);
    prompter_.answer(QMessageBox::Yes);
    // With persistent store checked, accept asks the longer question, and Yes closes the dialog.
    options.accept();
    EXPECT_EQ(
        prompter_.boxes()[1].text,
        "Are you sure you want to erase these sections of the image, including ALL the persistent store settings?");
    EXPECT_FALSE(options.isVisible());
}

TEST_F(EraseOptions, EnterInARangeBoxParsesAndStays) {
    options.show();
    QApplication::setActiveWindow(&options);
    QLineEdit* data = options.rangeBox(CEraseOptionsDialog::kDataBox);
    data->setFocus();
    ASSERT_TRUE(data->hasFocus());
    data->setText("100-1FF, 300");
    // With focus in a range box, accept parses the text and keeps the dialog open without asking
    // anything.
    options.accept();
    QApplication::processEvents();
    EXPECT_TRUE(options.isVisible());
    EXPECT_EQ(data->text(), "0100-01FF");
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

// --- word editor ------------------------------------------------------------------------

TEST_F(GlimwriteTest, WordEditorPagesAndEdits) {
    FlashImage image(64);
    image.Write(0x0105, 0x4321);
    GlimwriteEdit editor;
    editor.setImage(&image);
    QListWidget* list = editor.list();
    // One page holds 128 words, starting at 0x100 on page 0. Rows read across, so item 16 is 0x101
    // and item 127 is 0x17F.
    ASSERT_EQ(list->count(), 128);
    EXPECT_EQ(list->item(0)->text(), "0100:FFFF");
    EXPECT_EQ(list->item(16)->text(), "0101:FFFF");
    EXPECT_EQ(list->item(127)->text(), "017F:FFFF");
    QListWidgetItem* word = list->item(5 * 16);  // address 0x105
    EXPECT_EQ(word->text(), "0105:4321");
    struct Case {
        const char* typed;
        unsigned short value;
    };
    const Case cases[] = {
        {"0105:1234", 0x1234}, {"0106:9999", 0x1234}, {"105:beef", 0xBEEF}, {"nonsense", 0xBEEF}, {"10105:1", 0x0001}};
    for (const Case& c : cases) {
        word->setText(c.typed);
        EXPECT_EQ(image.Read(0x105), c.value) << c.typed;
        EXPECT_EQ(word->text(), QString::asprintf("0105:%.4X", c.value)) << c.typed;
    }
    // The page lives in the image.
    editor.slider()->setValue(2);
    EXPECT_EQ(list->item(0)->text(), "0200:FFFF");
    EXPECT_EQ(list->count(), 128);
    GlimwriteEdit again;
    // A new editor on the same image opens on the stored page.
    again.setImage(&image);
    EXPECT_EQ(again.slider()->value(), 2);
    EXPECT_EQ(again.list()->item(0)->text(), "0200:FFFF");
    // (125 + 2) * 16 + 15 = 2047, and 2047 * 8 + 7 = 0x3FFF.
    EXPECT_EQ(GlimwriteEdit::address(125, 127), 0x3FFF);
}
