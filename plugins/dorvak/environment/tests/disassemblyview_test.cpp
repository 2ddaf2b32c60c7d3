// The IDE's disassembly view over the DSP plug-in's own disassembly: one
// window line per instruction, a margin row beside each, and a click beside
// an instruction sets the breakpoint at its address.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "dorvak/plugin/environment/dorenvironment.h"

#include "dorvak/plugin/environment/testing/scriptedenvironment.h"
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/disassemblermargin.h"
#include "morrow/editor/disassemblerview.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "morrow/shell/testing/widgettest.h"
#include "testsupport/process.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

namespace {

// A symbol file with one program word, enough for the start to find symbols and load memory.
const char* const kSymbols = "// Dorvak output file p.dlo\n// DSP: 2\n\nPM 0000 01200000\n";
// Program memory is mapped below 0xE000 and data bank 1 below 0x8000, so the sixteen words the
// test writes lie in mapped memory.
const char* const kMap = R"(<memorymap>
  <mapping name="PM RAM" side="pm" addr="0000" size="E000" type="ram" tag="PM"/>
  <mapping name="DM1 RAM" side="dm1" addr="0000" size="8000" type="ram" tag="DM1"/>
</memorymap>
)";

class DisassemblyViewTest : public WidgetTest {
protected:
    // The project's output folder "out" holds the symbol file, and the map is added as a project
    // file so that the start reads it.
    DisassemblyViewTest() {
        const QString folder = QString::fromStdString(dir_.path().string());
        project_ = std::make_unique<Project>(QStringLiteral("p"), folder);
        project_->properties().setProperty(QStringLiteral("outputDir"), QStringLiteral("out"), QString());
        std::filesystem::create_directories(dir_ / "out");
        testsupport::writeFile(dir_ / "out" / "p.dlo", kSymbols);
        testsupport::writeFile(dir_ / "dsp.map", kMap);
        project_->addFiles({QDir(folder).filePath(QStringLiteral("dsp.map"))});
        environment_ = new ScriptedEnvironment;
        environment_->addRef();
        events_ = new QuietEvents;
        events_->addRef();
    }
    ~DisassemblyViewTest() override {
        // The view goes before its document, and both go before the environment they read through
        // is released.
        view_.reset();
        document_.reset();
        environment_->release();
        events_->release();
    }
    void SetUp() override {
        IProject* projectInterface = newProjectInterface(project_.get());
        // Starting with attach neither resets nor programs the DSP. The stop that follows ends run
        // control's polling, and setting opened again lets the test's reads reach the scripted DSP
        // after the stop closed it.
        ASSERT_TRUE(environment_->initialise(projectInterface, events_, QString()));
        projectInterface->release();
        ASSERT_TRUE(environment_->start(true));
        environment_->stop();
        environment_->dsp->opened = true;
    }

    testsupport::TempDir dir_;
    std::unique_ptr<Project> project_;
    ScriptedEnvironment* environment_ = nullptr;
    QuietEvents* events_ = nullptr;
    std::unique_ptr<DisassemblerDocument> document_;
    std::unique_ptr<DisassemblerView> view_;
};

TEST_F(DisassemblyViewTest, EachInstructionIsOneLineAndAClickBesideItSetsItsBreakpoint) {
    // A few different instructions, so that the lines differ.
    for (unsigned address = 0; address < 16; ++address)
        environment_->dsp->pm[address] = address % 2 ? 0x03000000 : 0x01200000;
    // Each paragraph ends with a newline, which the comparisons below trim away.
    ASSERT_TRUE(environment_->paragraphText(3).endsWith(QLatin1Char('\n')));

    // The template's factory hands out the environment as its execution-environment interface,
    // whatever number it is asked for.
    DisassemblerDocTemplate type(
        [this](unsigned) -> QUnknownInterface* { return static_cast<IExecutionEnvironment*>(environment_); });
    document_.reset(static_cast<DisassemblerDocument*>(type.createDocument()));
    ASSERT_TRUE(document_->open(QStringLiteral("disassembler:0x00000001:p")));
    view_.reset(static_cast<DisassemblerView*>(type.createView(document_.get())));
    view_->resize(500, 400);
    view_->show();
    // The line rectangles below need a shown, laid-out window, and processEvents lets the editor
    // fill it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    QApplication::processEvents();

    DisassemblerEditor* editor = view_->widget()->editor();
    DisassemblerMargin* margin = view_->widget()->margin();
    // One window line per instruction: no empty line between them.
    const QTextBlock fourth = editor->document()->findBlockByNumber(3);
    EXPECT_EQ(fourth.text(), environment_->paragraphText(3).trimmed());
    EXPECT_TRUE(fourth.text().startsWith(QStringLiteral("000003: ")));
    // The editor holds exactly one window of lines, and the margin holds one row more than that.
    EXPECT_EQ(editor->document()->blockCount(), DisassemblerEditor::kWindowSize);
    EXPECT_EQ(margin->count() - 1, DisassemblerEditor::kWindowSize);

    // The margin row beside "000003: ..." (at the height of that line).
    QTextCursor atFourth(fourth);
    const QRect line = editor->cursorRect(atFourth);
    // The point lies at the middle of the margin's width, at the height of the line's centre,
    // mapped from the editor's viewport through the view into the margin's viewport.
    const QPoint beside(
        margin->viewport()->width() / 2,
        margin->viewport()->mapFrom(view_.get(), editor->viewport()->mapTo(view_.get(), line.center())).y());
    QListWidgetItem* row = margin->itemAt(beside);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(margin->row(row), 3);
    // The row starts where the line starts and is as high as the step from
    // one line to the next.
    const QAbstractTextDocumentLayout* layout = editor->document()->documentLayout();
    const qreal top = layout->blockBoundingRect(fourth).top();
    const qreal next = layout->blockBoundingRect(fourth.next()).top();
    // The row's rectangle is in viewport coordinates, and adding the scroll offset puts it in the
    // same coordinates as the block's top.
    EXPECT_EQ(margin->visualItemRect(row).top() + margin->verticalScrollBar()->value(), qRound(top));
    EXPECT_EQ(margin->visualItemRect(row).height(), qRound(next - top));

    // A toggle from the margin sets a breakpoint in the environment under the "disassembler:"
    // file, at the line that the view passes.
    QObject::connect(view_.get(), &DisassemblerView::toggleBreakpoint, view_.get(),
                     [this](int at) { environment_->setBreakpoint(QStringLiteral("disassembler:"), at, 1); });
    QTest::mouseClick(margin->viewport(), Qt::LeftButton, {}, beside);
    const QList<BreakpointEntry> set = environment_->breakpoints();
    ASSERT_EQ(set.size(), 1);
    // Line 4 of the disassembly is address 3.
    EXPECT_EQ(set[0].locations.value(0), qMakePair(QStringLiteral("disassembler:"), 4));
    // Both start at -1, so a position that the view never wrote shows as a failure.
    int para = -1;
    int column = -1;
    view_->cursorPosition(para, column);
    // The click also moved the view's cursor to the fourth line.
    EXPECT_EQ(para, 3);
}

}  // namespace
