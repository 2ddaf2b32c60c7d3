// Breakpoints from the editor through the main window, over the test
// execution environment's IBreakpoints: the toggle cycle, the refusals, the
// markers of several projects and the margin's tool tip; and the
// disassembly's name and view.
#include "editorfonts.h"
#include "morrow/app/commands/commands.h"
#include "morrow/document.h"
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/disassemblermargin.h"
#include "morrow/editor/disassemblerview.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/editor/textviewmargin.h"
#include "shellfixture.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

class BreakpointsTest : public ShellTest {
protected:
    // A file of the project holding `text`, open in the editor.
    TextView* openInEditor(MainWindow& window, Project* project, const QString& name, const QByteArray& text) {
        const QString path = writeFile(name, text);
        project->addFiles({path});
        EXPECT_TRUE(window.openFile(path, false));
        return qobject_cast<TextView*>(window.viewManager()->activeView());
    }
    // A source file of the project, open in the editor.
    IViewWithMarkers* openSource(MainWindow& window, Project* project, const char* name = "x.c") {
        return viewInterface<IViewWithMarkers>(
            openInEditor(window, project, QLatin1String(name), "one\ntwo\nthree\nfour\n"), "IViewWithMarkers");
    }
};

TEST_F(BreakpointsTest, ClicksEnableDisableAndRemoveWithTheirMarkersAndToolTips) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("breakpoints"))});
    IViewWithMarkers* view = openSource(window, window.currentProject());
    ASSERT_NE(view, nullptr);
    const QString caption = window.currentProject()->caption();
    clearCallLog();
    const struct {
        int marker;
        const char* status;
    } steps[] = {{BreakpointEnabledMarker, "Enabled"}, {BreakpointDisabledMarker, "Disabled"}, {0, nullptr}};
    for (const auto& step : steps) {
        window.toggleBreakpoint(2);
        EXPECT_EQ(view->hasMarker(2, BreakpointMarkerMask), step.marker != 0);
        if (step.marker) {
            EXPECT_TRUE(view->hasMarker(2, step.marker)) << step.status;
        }
        EXPECT_EQ(morrow::breakpointStatusHtml(2),
                  step.status
                      ? QStringLiteral("<b>Breakpoint status</b><br>%1 [%2]").arg(QLatin1String(step.status), caption)
                      : QString());
    }
    EXPECT_EQ(callLog(),
              (QStringList{"p: setBreakpoint x.c 2 1", "p: setBreakpoint x.c 2 2", "p: setBreakpoint x.c 2 0"}));
    EXPECT_TRUE(morrow::breakpointStatusHtml(3).isEmpty());
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

TEST_F(BreakpointsTest, RefusalsSayWhy) {
    const struct {
        const char* option;
        IdeState state;
        const char* text;
    } cases[] = {
        {"querysetup", IdeState::Idle, "The breakpoint cannot be set.\n\nBreakpoints are not supported in this file."},
        {"breakpoints,refusebreakpoints", IdeState::Idle, "The breakpoint could not be modified."},
        {"breakpoints,refusebreakpoints", IdeState::Running,
         "Breakpoints can only be modified while the processor is paused.\n\nPlease pause the processor and try "
         "again."},
    };
    for (const auto& c : cases) {
        MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QLatin1String(c.option))});
        openSource(window, window.currentProject());
        window.setState(c.state);
        prompter_.clear();
        window.toggleBreakpoint(1);
        EXPECT_EQ(boxTexts(), QStringList{QLatin1String(c.text)}) << c.option;
        window.setState(IdeState::Idle);
        window_.reset();
    }
}

TEST_F(BreakpointsTest, AnotherProjectsBreakpointsShowInTheSecondIconSetAndTwoStatesAsMultiple) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("one"), std::nullopt, QStringLiteral("breakpoints")),
                               ProjectSpec(QStringLiteral("two"), std::nullopt,
                                           QStringLiteral("breakpoints=x.c:3:1:1/x.c:3:2:2/x.c:4:0:1"))});
    IViewWithMarkers* view = openSource(window, window.projectWorkspace()->project(1));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->hasMarker(3, BreakpointMultipleMarker));
    EXPECT_FALSE(view->hasMarker(3, BreakpointEnabledMarker | BreakpointDisabledMarker));
    EXPECT_TRUE(view->hasMarker(4, BreakpointPendingEnabledMarker));
    EXPECT_TRUE(view->hasMarker(3, SecondIconSetMarker));
    EXPECT_EQ(morrow::breakpointStatusHtml(4), QStringLiteral("<b>Breakpoint status</b><br>Pending Enabling [%1]")
                                                   .arg(window.projectWorkspace()->project(1)->caption()));

    window.projectWorkspace()->setCurrentProject(1);
    EXPECT_TRUE(view->hasMarker(3, BreakpointMultipleMarker));
    EXPECT_FALSE(view->hasMarker(3, SecondIconSetMarker));
}

TEST_F(BreakpointsTest, TheDisassemblyIsNamedByARunIdThatIsNeverGivenAgain) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("disassembly"))});
    DebugCommands& debug = *window.commands().debug;
    Project* project = window.currentProject();
    const QString first = debug.disassemblyName(project);
    EXPECT_EQ(first, QStringLiteral("disassembler:0x00000001:%1").arg(project->caption()));
    EXPECT_EQ(debug.environmentOfId(1), project->executionEnvironment());
    ASSERT_TRUE(window.closeWorkspace());
    open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("disassembly"))});
    EXPECT_EQ(debug.environmentOfId(1), nullptr) << "a stale id finds nothing";
    EXPECT_EQ(debug.disassemblyName(window.currentProject()),
              QStringLiteral("disassembler:0x00000002:%1").arg(window.currentProject()->caption()));
}

TEST_F(BreakpointsTest, ViewDisassemblyOpensTheEnvironmentsDisassemblyOnceAndItsMarginTogglesBreakpoints) {
    MainWindow& window = open(
        {ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("disassembly,breakpoints"))});
    window.commands().debug->debugViewDisassembly();
    auto* view = qobject_cast<DisassemblerView*>(window.viewManager()->activeView());
    ASSERT_NE(view, nullptr);
    auto* document = qobject_cast<DisassemblerDocument*>(view->document());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->paragraphCount(), 256);
    EXPECT_EQ(document->title(), QStringLiteral("Disassembly: %1").arg(window.currentProject()->caption()));
    EXPECT_EQ(document->paragraph(3), QStringList{QStringLiteral("nop ; 3")});

    window.commands().debug->debugViewDisassembly();
    EXPECT_EQ(window.workspace()->documents().size(), 1) << "the open disassembly is found again";

    clearCallLog();
    // A click on the margin's row of paragraph 5.
    emit view->widget()->margin()->itemClicked(view->widget()->margin()->item(5));
    EXPECT_EQ(callLog(), QStringList{"p: setBreakpoint disassembler: 6 1"});
    EXPECT_TRUE(view->hasMarker(6, BreakpointEnabledMarker));
    int line = -1;
    int column = -1;
    view->cursorPosition(line, column);
    EXPECT_EQ(line, 5);
}

// Opening the disassembly while the processor is stopped shows where it
// stopped: the environment answers address 3, paragraph 3, line 4.
TEST_F(BreakpointsTest, DebugDisassemblyShowsTheCurrentLineWhereTheProcessorStopped) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt,
                                           QStringLiteral("disassembly,breakpoints,location=disassembler:PM:4"))});
    window.setState(IdeState::Paused);
    QAction* disassembly = window.action(QStringLiteral("debugViewDisassembly"));
    ASSERT_TRUE(disassembly && disassembly->isEnabled());
    disassembly->trigger();
    auto* view = qobject_cast<DisassemblerView*>(window.viewManager()->activeView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->hasMarker(4, CurrentLocationMarker));
    for (int line : {1, 3, 5})
        EXPECT_FALSE(view->hasMarker(line, CurrentLocationMarker)) << line;
}

// A view that gets its file's text anew shows at once what is known of the
// file, through the File commands: opened again while the processor is
// paused, its breakpoint and the arrow where the program stopped; reverted,
// the same, and a click beside the breakpoint then disables it, as a click
// before the revert would have.
TEST_F(BreakpointsTest, AFileReopenedWhilePausedOrRevertedShowsItsMarkersAtOnce) {
    MainWindow& window = open(
        {ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("breakpoints,location=x.c:3"))});
    window.resize(900, 700);
    window.show();
    const QString path = writeFile(QStringLiteral("x.c"), "one\ntwo\nthree\nfour\n");
    window.currentProject()->addFiles({path});
    auto shown = [&] { return qobject_cast<TextView*>(window.viewManager()->activeView()); };
    prompter_.answerChoice(path);
    window.fileOpen();
    ASSERT_NE(shown(), nullptr);
    window.toggleBreakpoint(2);
    window.setState(IdeState::Paused);
    ASSERT_TRUE(shown()->hasMarker(2, BreakpointEnabledMarker));
    ASSERT_TRUE(shown()->hasMarker(3, CurrentLocationMarker));

    window.fileClose();
    ASSERT_EQ(shown(), nullptr);
    prompter_.answerChoice(path);
    window.fileOpen();
    ASSERT_NE(shown(), nullptr);
    EXPECT_TRUE(shown()->hasMarker(2, BreakpointEnabledMarker)) << "reopened";
    EXPECT_TRUE(shown()->hasMarker(3, CurrentLocationMarker)) << "reopened";

    prompter_.answer(QMessageBox::Ok);
    window.fileRevert();
    TextView* reverted = shown();
    ASSERT_NE(reverted, nullptr);
    EXPECT_TRUE(reverted->hasMarker(2, BreakpointEnabledMarker)) << "reverted";
    EXPECT_TRUE(reverted->hasMarker(3, CurrentLocationMarker)) << "reverted";

    QApplication::processEvents();
    TextViewMarginPart* margin = reverted->activePane()->marginPart();
    clearCallLog();
    QTest::mouseClick(margin->viewport(), Qt::LeftButton, {}, margin->rowRect(1).center());
    EXPECT_EQ(callLog(), QStringList{"p: setBreakpoint x.c 2 2"});
    EXPECT_TRUE(reverted->hasMarker(2, BreakpointDisabledMarker));
    EXPECT_FALSE(reverted->hasMarker(2, BreakpointEnabledMarker));
}

}  // namespace

namespace {

// A C file of 600 lines in the editor, line numbers on, scrolled to line 500:
// each margin row stands exactly beside its text line, in every font the
// options offer, and a click beside line 500 toggles line 500 and puts the
// cursor there.
TEST_F(BreakpointsTest, TheMarginRowsStandExactlyBesideTheirLinesFarDownACFile) {
    setSetting(QStringLiteral("Editor/ShowLineNumbers"), true);
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("breakpoints"))});
    window.resize(900, 700);
    window.show();
    QByteArray text;
    for (int line = 1; line <= 600; ++line) {
        switch (line % 4) {
        case 0: text += "/* comment " + QByteArray::number(line) + " */\n"; break;
        case 1:
            text += "static int value" + QByteArray::number(line) + " = 0x" + QByteArray::number(line, 16) + ";\n";
            break;
        case 2: text += "\n"; break;
        default: text += "#define NAME" + QByteArray::number(line) + " \"text\"\n"; break;
        }
    }
    TextView* view = openInEditor(window, window.currentProject(), QStringLiteral("long.c"), text);
    ASSERT_NE(view, nullptr);
    TextViewEditPart* edit = view->activePane()->editPart();
    TextViewMarginPart* margin = view->activePane()->marginPart();

    const QList<EditorFont> fonts = editorFontsToTry();
    ASSERT_FALSE(fonts.isEmpty());
    for (const EditorFont& font : fonts) {
        SCOPED_TRACE(font.name());
        useEditorFont(window.textFormats(), font);
        window.applyChangedTextFormats();
        view->gotoLine(500);
        QApplication::processEvents();
        ASSERT_EQ(edit->textCursor().blockNumber(), 499);
        const QRect line = edit->cursorRect();
        ASSERT_TRUE(edit->viewport()->rect().contains(line.center()));
        const QRect row = margin->rowRect(499);
        const int lineTop = edit->viewport()->mapTo(view, line.topLeft()).y();
        const int rowTop = margin->viewport()->mapTo(view, row.topLeft()).y();
        EXPECT_EQ(rowTop, lineTop);
        // The line (a comment, in the body font) is painted as high as
        // its row, and the next one starts right below both: lines do
        // not overlap, whatever the font's leading.
        EXPECT_EQ(row.height(), line.height());
        const QRect next = edit->cursorRect(QTextCursor(edit->document()->findBlockByNumber(500)));
        EXPECT_EQ(edit->viewport()->mapTo(view, next.topLeft()).y(), rowTop + row.height());
        EXPECT_EQ(margin->item(499).text(), QStringLiteral("500"));
    }

    // A click beside line 500 acts on line 500.
    const QRect row = margin->rowRect(499);
    clearCallLog();
    QTest::mouseClick(margin->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(callLog(), QStringList{"p: setBreakpoint long.c 500 1"});
    EXPECT_EQ(edit->textCursor().blockNumber(), 499);
    EXPECT_TRUE(margin->hasMarker(500, BreakpointEnabledMarker));
}

}  // namespace

namespace {

// Line 3 of a C file is 4,000 characters long and wraps into several rows.
// A click in the margin beside a line with the cursor on a line on the other
// side of it (beside line 2 with the cursor on line 20, beside line 90 with
// it on line 1) sets the breakpoint on the clicked line and puts the cursor
// there: typing goes into that line, and Run to Cursor and the breakpoint
// toggle act on it.
TEST_F(BreakpointsTest, AMarginClickPutsTheCursorOnTheClickedLinePastAWrappedOne) {
    setSetting(QStringLiteral("Build/RebuildOnRun"), 2);  // the edits ask no rebuild question
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("breakpoints,quiet"))});
    window.resize(900, 700);
    window.show();
    QByteArray text;
    for (int line = 1; line <= 120; ++line)
        text += line == 3 ? "int wide[] = {" + QByteArray("1, ").repeated(1328) + "0};\n"
                          : "int value" + QByteArray::number(line) + ";\n";
    TextView* view = openInEditor(window, window.currentProject(), QStringLiteral("wide.c"), text);
    ASSERT_NE(view, nullptr);
    TextViewEditPart* edit = view->activePane()->editPart();
    TextViewMarginPart* margin = view->activePane()->marginPart();
    QTextDocument* document = edit->document();
    ASSERT_GE(document->findBlockByNumber(2).text().size(), 4000);

    const struct {
        int cursor;
        int clicked;
    } cases[] = {{20, 2}, {1, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clicked);
        view->gotoLine(c.cursor);
        // The clicked line scrolled into view, the cursor left where it is.
        const QRectF clicked = document->documentLayout()->blockBoundingRect(
            document->findBlockByNumber(c.clicked - 1));
        edit->verticalScrollBar()->setValue(qRound(clicked.top()) - 40);
        QApplication::processEvents();
        ASSERT_GE(document->findBlockByNumber(2).layout()->lineCount(), 2);  // it wraps
        ASSERT_EQ(edit->textCursor().blockNumber(), c.cursor - 1);
        const QRect row = margin->rowRect(c.clicked - 1);
        ASSERT_TRUE(margin->viewport()->rect().contains(row.center()));

        clearCallLog();
        QTest::mouseClick(margin->viewport(), Qt::LeftButton, {}, row.center());
        EXPECT_EQ(callLog(), QStringList{QStringLiteral("p: setBreakpoint wide.c %1 1").arg(c.clicked)});
        EXPECT_EQ(edit->textCursor().blockNumber(), c.clicked - 1);

        const QString before = document->findBlockByNumber(c.clicked - 1).text();
        QTest::keyClicks(edit, QStringLiteral("XYZ"));
        EXPECT_EQ(document->findBlockByNumber(c.clicked - 1).text(), QStringLiteral("XYZ") + before);

        clearCallLog();
        window.action(QStringLiteral("debugToggleBreakpoint"))->trigger();
        window.action(QStringLiteral("debugRunToCursor"))->trigger();
        const QStringList log = callLog();
        EXPECT_TRUE(log.contains(QStringLiteral("p: setBreakpoint wide.c %1 2").arg(c.clicked)))
            << log.join('\n').toStdString();
        EXPECT_FALSE(log.filter(QStringLiteral("p: runTo wide.c %1").arg(c.clicked)).isEmpty())
            << log.join('\n').toStdString();
        window.programStatusChanged(IExecutionEnvironment::ProgramStopped,
                                    window.currentProject()->executionEnvironment());
    }
}

}  // namespace
