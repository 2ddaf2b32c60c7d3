/*
 * Tests the default-button rule and the offscreen report text directly, then drives the prompter
 * helpers through a RecordingPrompter inside a private environment with a real QApplication on the
 * offscreen platform. After each recorder goes out of scope the widget prompter answers again,
 * without waiting, because there is no screen.
 */
#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"

#include <QApplication>
#include <gtest/gtest.h>

using prompter::Box;

namespace {

// A box that sets only what defaultAnswer reads.
Box boxWith(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    Box box;
    box.buttons = buttons;
    box.defaultButton = defaultButton;
    return box;
}

}  // namespace

TEST(Prompter, DefaultAnswerTakesTheNamedDefaultElseTheFirstAcceptingButton) {
    struct Case {
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton expected;
    };
    const Case cases[] = {
        {QMessageBox::Ok, QMessageBox::NoButton, QMessageBox::Ok},
        {QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, QMessageBox::Yes},
        {QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No},
        {QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Save},
        {QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::No},
        // A default that is not among the buttons cannot be taken.
        {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Ok},
        {QMessageBox::NoButton, QMessageBox::NoButton, QMessageBox::NoButton},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prompter::defaultAnswer(boxWith(c.buttons, c.defaultButton)), c.expected);
}

TEST(Prompter, OffscreenReportNamesKindTitleAndText) {
    Box box;
    box.icon = QMessageBox::Warning;
    box.title = "Morrow";
    box.text = "Configuration file uiconfig.xml not found.\n\nMorrow is unable to start.\n";
    EXPECT_EQ(prompter::offscreenReport(box).toStdString(),
              "[warning] Morrow\nConfiguration file uiconfig.xml not found.\n\nMorrow is unable to start.\n");
    box.icon = QMessageBox::Question;
    box.text = "Save?";
    EXPECT_EQ(prompter::offscreenReport(box).toStdString(), "[question] Morrow\nSave?\n");
}

TEST(Prompter, RecordingPrompterKeepsBoxesAndAnswersFromItsScript) {
    // Built before the QApplication so it sees the offscreen platform and the private folders.
    prompter::GuiTestEnvironment environment;
    int argc = 1;
    char name[] = "prompter_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    {
        prompter::RecordingPrompter recorder;
        EXPECT_EQ(&prompter::current(), &recorder);
        recorder.answer(QMessageBox::No);
        EXPECT_EQ(prompter::question(nullptr, "Morrow", "Save the workspace?"), QMessageBox::No);
        // The script is used up, so the question's default, its first accepting button Yes, is
        // returned.
        EXPECT_EQ(prompter::question(nullptr, "Morrow", "Save the project?"), QMessageBox::Yes);
        EXPECT_EQ(prompter::warning(nullptr, "Morrow", "Gone."), QMessageBox::Ok);
        // Every box is recorded, whether it was answered by script or by default.
        ASSERT_EQ(recorder.boxes().size(), 3);
        EXPECT_EQ(recorder.boxes()[1].text, "Save the project?");
        EXPECT_EQ(recorder.boxes()[2].icon, QMessageBox::Warning);
        EXPECT_EQ(recorder.boxes()[2].title, "Morrow");
    }
    // Gone with the recorder: real boxes again, and on the offscreen platform
    // they take their default button without waiting.
    EXPECT_EQ(prompter::installed(), nullptr);
    // The widget prompter, offscreen, reports the box and takes Ok.
    EXPECT_EQ(prompter::information(nullptr, "Morrow", "Nobody clicks this."), QMessageBox::Ok);
}

TEST(Prompter, ChoosersAnswerFromTheScriptAndCancelOffscreen) {
    prompter::GuiTestEnvironment environment;
    int argc = 1;
    char name[] = "prompter_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    {
        prompter::RecordingPrompter recorder;
        recorder.answerChoice(QString("c;h"));
        recorder.answerChoice(QStringList{"/src/a.c", "/src/b.c"});
        QString text = "asm";
        // The preset "asm" is expected to be recorded as the chooser's start.
        EXPECT_TRUE(prompter::askText(nullptr, "Morrow", "Enter file extensions for this folder:", text));
        EXPECT_EQ(text, "c;h");
        EXPECT_EQ(prompter::chooseFiles(nullptr, "Add Files to Folder", "/src", "All Files (*)"),
                  (QStringList{"/src/a.c", "/src/b.c"}));
        // Nothing scripted: cancelled, and the text stays as it was.
        EXPECT_EQ(prompter::chooseFolder(nullptr, "Choose Directory", "/src"), QString());
        EXPECT_FALSE(prompter::askText(nullptr, "Morrow", "Name:", text));
        EXPECT_EQ(text, "c;h");
        // An empty line is an answer, an empty list a cancel.
        recorder.answerChoice(QString());
        EXPECT_TRUE(prompter::askText(nullptr, "Morrow", "Name:", text));
        EXPECT_EQ(text, "");
        // Five choosers ran: askText, chooseFiles, chooseFolder and two more askText calls,
        // cancelled ones included.
        ASSERT_EQ(recorder.choices().size(), 5);
        EXPECT_EQ(recorder.choices()[0].kind, prompter::Choice::Text);
        EXPECT_EQ(recorder.choices()[0].start, "asm");
        EXPECT_EQ(recorder.choices()[1].filter, "All Files (*)");
        EXPECT_EQ(recorder.choices()[2].kind, prompter::Choice::Folder);
    }
    // No recorder is left, so the widget prompter cancels the offscreen chooser.
    EXPECT_EQ(prompter::chooseFile(nullptr, "Choose File", "/src", "All Files (*)"), QString());
    prompter::Choice choice;
    choice.title = "Choose Directory";
    choice.start = "/src";
    // The label is empty, so the report shows the start folder instead.
    EXPECT_EQ(prompter::offscreenReport(choice).toStdString(),
              "[choose] Choose Directory\n/src\ncancelled: there is no screen to show it on\n");
}
