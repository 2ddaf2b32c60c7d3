// The disassembly document, view and margin over a disassembler of our own:
// sixteen million one-line paragraphs unless a test gives an address more
// lines, with every interface call counted.
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/disassemblermargin.h"
#include "morrow/editor/disassemblerview.h"
#include "morrow/interfaces.h"
#include "morrow/shell/testing/widgettest.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include <climits>
#include <memory>

namespace {

// range reports size and step, paragraphText gives "op <address>" unless texts overrides it, and
// paragraphLines gives the extra lines stored for an address. calls counts every one of these
// calls, and references counts held references starting from 1.
class FakeDisassembly : public IDisassembly {
public:
    unsigned size = 0x1000000;
    unsigned step = 1;
    QHash<unsigned, QStringList> lines;
    QHash<unsigned, QString> texts;
    int calls = 0;
    int references = 1;

    // A successful query adds a reference, which the document must release again.
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        *out = id == IID_IDisassembly || id == IID_QUnknown ? this : nullptr;
        if (!*out)
            return QE_NOINTERFACE;
        addRef();
        return QS_OK;
    }
    // addRef returns the count before the increment, and release returns it after the decrement.
    unsigned long addRef() override { return references++; }
    unsigned long release() override { return --references; }
    void range(unsigned* total, unsigned* paragraphSize) override {
        ++calls;
        if (total)
            *total = size;
        if (paragraphSize)
            *paragraphSize = step;
    }
    QString paragraphText(unsigned address) override {
        ++calls;
        return texts.value(address, QStringLiteral("op %1").arg(address));
    }
    QStringList paragraphLines(unsigned address) override {
        ++calls;
        return lines.value(address);
    }
};

// numbered("x", 3) gives x1, x2, x3.
QStringList numbered(const char* prefix, int count) {
    QStringList list;
    for (int k = 1; k <= count; ++k)
        list << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(k);
    return list;
}

class DisassemblyTest : public WidgetTest {
protected:
    // The environment with id 0x2a is the fake; every other id names none.
    DisassemblerDocTemplate type_{[this](unsigned id) -> QUnknownInterface* { return id == 0x2a ? &fake_ : nullptr; }};

    // The default name carries id 0x2a, so the document reads from fake_.
    std::unique_ptr<DisassemblerDocument> openDocument(
        const QString& name = QStringLiteral("disassembler:0x0000002a:Proj")) {
        std::unique_ptr<DisassemblerDocument> document(static_cast<DisassemblerDocument*>(type_.createDocument()));
        EXPECT_TRUE(document->open(name));
        return document;
    }
    // A shown view `rows` lines high.
    void openView(int rows = 20) {
        document_ = openDocument();
        view_.reset(static_cast<DisassemblerView*>(type_.createView(document_.get())));
        view_->resize(400, 10);
        view_->show();
        // The height is set to the given number of lines plus one pixel. The page step must equal
        // the row count, capped at 64.
        editor()->setFixedHeight(rows * editor()->lineHeight() + 1);
        QApplication::processEvents();
        ASSERT_EQ(editor()->pageStep(), std::min(rows, 64));
    }
    DisassemblerEditor* editor() const { return view_->widget()->editor(); }
    DisassemblerMargin* margin() const { return view_->widget()->margin(); }
    // The paragraph is zero-based, unlike the line numbers passed to gotoLine.
    int cursorParagraph() const {
        int para = -1;
        int column = -1;
        editor()->cursorPosition(para, column);
        return para;
    }
    // A key, which must ask the disassembler at most twice per paragraph of
    // a window.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const int before = fake_.calls;
        QTest::keyClick(editor(), static_cast<Qt::Key>(key), modifiers);
        // For example, with a window of 128 paragraphs, as the tests below expect, a key may make
        // up to 256 calls.
        EXPECT_LE(fake_.calls - before, 2 * DisassemblerEditor::kWindowSize) << "key " << key;
    }
    void wheel(int delta) {
        // A negative y angle delta scrolls down, and 120 is one notch.
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_->widget(), &event);
    }

    FakeDisassembly fake_;
    std::unique_ptr<DisassemblerDocument> document_;
    std::unique_ptr<DisassemblerView> view_;
};

TEST_F(DisassemblyTest, TheTemplateOpensExactlyDisassemblerNames) {
    // The prefix must match case exactly, and any other file name is refused.
    EXPECT_TRUE(type_.canOpen(QStringLiteral("disassembler:0x0000002a:Proj")));
    EXPECT_FALSE(type_.canOpen(QStringLiteral("Disassembler:0x0000002a:Proj")));
    EXPECT_FALSE(type_.canOpen(QStringLiteral("main.c")));
    EXPECT_FALSE(type_.canCreate());
    EXPECT_EQ(type_.name(), QStringLiteral("Disassembler View"));
    EXPECT_EQ(type_.description(), QStringLiteral("View disassembly"));
    EXPECT_TRUE(type_.defaultExtension().isEmpty());
    std::unique_ptr<DisassemblerDocument> document(static_cast<DisassemblerDocument*>(type_.createDocument()));
    EXPECT_FALSE(document->open(QStringLiteral("main.c")));
    EXPECT_FALSE(document->save());
}

TEST_F(DisassemblyTest, TheDocumentCountsParagraphsAndNamesItsProject) {
    const struct {
        const char* name;
        unsigned size;
        unsigned step;
        int count;
        const char* title;
    } cases[] = {
        {"disassembler:0x0000002a:Proj", 0x1000000, 1, 16777216, "Disassembly: Proj"},
        {"disassembler:0x0000002a:Blink Project", 0x1000, 4, 0x400, "Disassembly: Blink Project"},
        {"disassembler:0x0000002a:a:b", 0x100, 1, 0x100, "Disassembly: a"},
        {"disassembler:0x0000002a:big", 0xFFFFFFFF, 1, INT_MAX, "Disassembly: big"},
        {"disassembler:0x0000002a:none", 0x100, 0, 0, "Disassembly: none"},
        {"disassembler:0x00000007:stale", 0x100, 1, 0, "Disassembly: stale"},
        {"disassembler:zz:bad", 0x100, 1, 0, "Disassembly: bad"},
    };
    for (const auto& c : cases) {
        fake_.size = c.size;
        fake_.step = c.step;
        const auto document = openDocument(QLatin1String(c.name));
        EXPECT_EQ(document->paragraphCount(), c.count) << c.name;
        EXPECT_EQ(document->title(), QLatin1String(c.title));
        EXPECT_EQ(document->path(), QLatin1String(c.name));
        if (c.count == 0) {
            EXPECT_TRUE(document->paragraph(0).isEmpty()) << c.name;
        }
    }
    // After every document is destroyed, only the fixture's own reference remains.
    EXPECT_EQ(fake_.references, 1) << "each document let go of its disassembler";
}

TEST_F(DisassemblyTest, LongParagraphsAreFoldedAroundALineThatCountsWhatIsLeftOut) {
    // With step 2, paragraph p is address 2p, so paragraphs 1 to 3 get the 12, 10 and 11 extra
    // lines.
    fake_.step = 2;
    fake_.lines[2] = numbered("x", 12);
    fake_.lines[4] = numbered("y", 10);
    fake_.lines[6] = numbered("z", 11);
    const auto document = openDocument();
    EXPECT_EQ(document->paragraph(0), QStringList{QStringLiteral("op 0")});
    // Twelve lines are shown as the first five, a line counting the two left out, the last five,
    // then the paragraph's own text. Ten lines are shown whole. Eleven lines fold to 12 entries
    // with "1 lines" in the middle.
    EXPECT_EQ(document->paragraph(1), numbered("x", 5) + QStringList{"------2 lines not displayed------"} +
                                          numbered("x", 12).mid(7) + QStringList{"op 2"});
    EXPECT_EQ(document->paragraph(2), numbered("y", 10) + QStringList{"op 4"});
    EXPECT_EQ(document->paragraph(3).size(), 12);
    EXPECT_EQ(document->paragraph(3).at(5), QStringLiteral("------1 lines not displayed------"));
    EXPECT_TRUE(document->paragraph(document->paragraphCount()).isEmpty());
}

TEST_F(DisassemblyTest, TheViewStartsAtTheTopWithTheCursorOnTheFirstParagraph) {
    openView();
    EXPECT_EQ(editor()->lowerBound(), 0);
    EXPECT_EQ(cursorParagraph(), 0);
    EXPECT_EQ(margin()->count(), DisassemblerEditor::kWindowSize + 1) << "a row per line and the filler";
    EXPECT_TRUE(margin()->hasMarker(1, CursorLineMarker));
    // The scroll bar's maximum is the paragraph count minus the 20 shown rows minus 1.
    EXPECT_EQ(view_->widget()->scrollBar()->maximum(), 0x1000000 - 20 - 1);
    EXPECT_EQ(view_->widget()->scrollBar()->pageStep(), 20);
    EXPECT_EQ(view_->title(), QStringLiteral("Disassembly: Proj"));
    EXPECT_FALSE(view_->windowIcon().isNull() && !type_.icon().isNull());
}

TEST_F(DisassemblyTest, KeysMoveTheCursorAndLoadTheNextWindowAtTheEdges) {
    openView();
    // Down on the window's last line loads the window 64 paragraphs on.
    view_->gotoLine(128);
    EXPECT_EQ(cursorParagraph(), 127);
    EXPECT_EQ(editor()->lowerBound(), 0);
    key(Qt::Key_Down);
    EXPECT_EQ(editor()->lowerBound(), 64);
    EXPECT_EQ(cursorParagraph(), 128);
    EXPECT_EQ(editor()->textCursor().block().text(), QStringLiteral("op 128"));

    // Up on the first line of a window that starts at 10.
    view_->gotoLine(1001);
    view_->gotoLine(11 + editor()->pageStep() / 2);
    ASSERT_EQ(editor()->lowerBound(), 10);
    for (int k = 0; k < editor()->pageStep() / 2; ++k)
        key(Qt::Key_Up);
    EXPECT_EQ(cursorParagraph(), 10);
    key(Qt::Key_Up);
    EXPECT_EQ(editor()->lowerBound(), 0);
    EXPECT_EQ(cursorParagraph(), 9);

    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(cursorParagraph(), 0xFFFFFF);
    // The last window starts 128 paragraphs before the end, so its last paragraph is the
    // document's last.
    EXPECT_EQ(editor()->lowerBound(), 0x1000000 - 128);
    EXPECT_TRUE(editor()->lineInViewport(editor()->lastLineOfBlock(127))) << "the last paragraph shows";
    key(Qt::Key_Down);
    EXPECT_EQ(cursorParagraph(), 0xFFFFFF);
    key(Qt::Key_PageUp);
    EXPECT_EQ(cursorParagraph(), 0xFFFFFF - 20);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(cursorParagraph(), 0);
    EXPECT_EQ(editor()->lowerBound(), 0);
    key(Qt::Key_PageDown);
    EXPECT_EQ(cursorParagraph(), 20);

    // Left and right cross paragraphs; End keeps its column on the way down.
    key(Qt::Key_End);
    int para = 0;
    int column = 0;
    editor()->cursorPosition(para, column);
    // "op 20" has 5 characters, so End puts the cursor at column 5.
    EXPECT_EQ(column, 5);
    key(Qt::Key_Right);
    editor()->cursorPosition(para, column);
    EXPECT_EQ(QPair(para, column), QPair(21, 0));
    key(Qt::Key_Left);
    editor()->cursorPosition(para, column);
    EXPECT_EQ(QPair(para, column), QPair(20, 5));
}

TEST_F(DisassemblyTest, LeftAndRightCrossIntoTheNeighbouringWindow) {
    openView();
    view_->gotoLine(1001);
    const int start = editor()->lowerBound();
    // The cursor is placed on the window's first paragraph, so Left must load the previous window.
    editor()->onTextParagraphChanged(start);
    key(Qt::Key_Left);
    EXPECT_EQ(editor()->lowerBound(), start - 64);
    EXPECT_EQ(cursorParagraph(), start - 1);

    // The last paragraph of the window at start - 64 is start + 63, so Right moves to start + 64
    // and loads the window at start.
    editor()->onTextParagraphChanged(editor()->lowerBound() + 127);
    key(Qt::Key_End);
    key(Qt::Key_Right);
    EXPECT_EQ(editor()->lowerBound(), start);
    EXPECT_EQ(cursorParagraph(), start + 64);
}

TEST_F(DisassemblyTest, TheWheelAndTheScrollBarLeaveTheCursorWhereItWas) {
    openView();
    QSignalSpy cursor(view_.get(), &View::cursorPositionChanged);
    wheel(-60);
    // A half notch is not enough to scroll. One full notch scrolls 4 paragraphs and leaves the
    // cursor where it was.
    EXPECT_EQ(editor()->topParagraph(), 0) << "less than a notch scrolls nothing";
    wheel(-120);
    EXPECT_EQ(editor()->topParagraph(), 4);
    EXPECT_EQ(view_->widget()->scrollBar()->value(), 4);
    EXPECT_EQ(cursorParagraph(), 0);
    EXPECT_EQ(margin()->verticalScrollBar()->value(), editor()->verticalScrollBar()->value());
    wheel(120);
    EXPECT_EQ(editor()->topParagraph(), 0);

    // Far enough for another window: the cursor is outside it.
    for (int k = 0; k < 40; ++k)
        wheel(-120);
    EXPECT_EQ(editor()->topParagraph(), 160);
    EXPECT_GT(editor()->lowerBound(), 0);
    // 40 notches reach paragraph 160, outside the cursor's window, so the cursor is announced as
    // (-1, -1) while its paragraph is kept.
    EXPECT_EQ(cursor.last(), (QList<QVariant>{-1, -1}));
    EXPECT_EQ(cursorParagraph(), 0);
    EXPECT_EQ(margin()->verticalScrollBar()->value(), editor()->verticalScrollBar()->value());
    // The next key moves on from the cursor, in its own window.
    key(Qt::Key_Down);
    EXPECT_EQ(cursorParagraph(), 1);
    EXPECT_EQ(editor()->lowerBound(), 0);

    QScrollBar* bar = view_->widget()->scrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(editor()->lineInViewport(editor()->lastLineOfBlock(127)));
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setSliderPosition(5000);
    bar->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(editor()->topParagraph(), 5000);
    // A single step is one paragraph, and a page step is the 20 visible rows.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(editor()->topParagraph(), 5001);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(editor()->topParagraph(), 5001 - 20);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(editor()->topParagraph(), 0);
    EXPECT_EQ(cursorParagraph(), 1);
}

TEST_F(DisassemblyTest, ATallViewPagesByHalfAWindow) {
    openView(70);
    // 70 rows would exceed 64, so the page step stops at half of the 128-paragraph window.
    EXPECT_EQ(editor()->pageStep(), 64);
}

TEST_F(DisassemblyTest, TextIsShownAsTheDisassemblerWroteIt) {
    // The texts look like markup, and they must come out as literal characters.
    fake_.texts[0] = QStringLiteral("a < b > c");
    fake_.texts[1] = QStringLiteral("<b>x</b>  &amp;");
    openView();
    const QStringList shown = editor()->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(shown.mid(0, 2), (QStringList{"a < b > c", "<b>x</b>  &amp;"}));
}

TEST_F(DisassemblyTest, MarkersShowOnAParagraphsLastLineAndClicksActOnTheParagraph) {
    fake_.lines[3] = numbered("l", 2);
    openView();
    QSignalSpy toggles(view_.get(), &DisassemblerView::toggleBreakpoint);
    view_->setMarker(4, BreakpointEnabledMarker, true, true);
    view_->setMarker(4, CurrentLocationMarker, true, false);
    // Paragraph 3 takes window lines 3 to 5.
    EXPECT_EQ(margin()->rowOf(3)->markers, 0);
    EXPECT_EQ(margin()->rowOf(5)->markers, BreakpointEnabledMarker | CurrentLocationMarker | SecondIconSetMarker);
    EXPECT_FALSE(margin()->rowOf(5)->icon().isNull() && !MarkerIcons().icon(BreakpointEnabledMarker).isNull());
    EXPECT_EQ(margin()->lastMarkedParagraph(CurrentLocationMarker), 3);
    EXPECT_TRUE(view_->markerOnCursorLine(CurrentLocationMarker));

    emit margin()->itemClicked(margin()->rowOf(3));
    EXPECT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles.last().at(0).toInt(), 4);
    EXPECT_EQ(cursorParagraph(), 3);
    EXPECT_TRUE(margin()->hasMarker(4, CursorLineMarker));
    EXPECT_FALSE(margin()->hasMarker(1, CursorLineMarker));
    emit margin()->itemClicked(margin()->item(margin()->count() - 1));
    EXPECT_EQ(toggles.size(), 1) << "the filler takes no clicks";

    // A marker beyond the window is kept and shown with its window.
    view_->setMarker(1001, BreakpointDisabledMarker, true, false);
    EXPECT_TRUE(view_->hasMarker(1001, BreakpointDisabledMarker));
    view_->gotoLine(1001);
    // The paragraph's row is found relative to the new window's first paragraph.
    const int line = editor()->lastLineOfBlock(1000 - editor()->lowerBound());
    EXPECT_EQ(margin()->rowOf(line)->markers & BreakpointMarkerMask, BreakpointDisabledMarker);

    // Clearing by the breakpoint mask removes breakpoints inside and outside the window but keeps
    // the location marker.
    view_->clearMarkers(BreakpointMarkerMask);
    EXPECT_FALSE(view_->hasMarker(1001, BreakpointMarkerMask));
    EXPECT_EQ(margin()->rowOf(line)->markers & BreakpointMarkerMask, 0);
    EXPECT_TRUE(view_->hasMarker(4, CurrentLocationMarker));
}

TEST_F(DisassemblyTest, TheViewAnswersTheMainWindowsQuestions) {
    openView();
    EXPECT_NE(viewInterface<IViewWithMarkers>(view_.get(), "IViewWithMarkers"), nullptr);
    EXPECT_NE(viewInterface<ITextNavigation>(view_.get(), "ITextNavigation"), nullptr);
    EXPECT_EQ(viewInterface<ISourceView>(view_.get(), "ISourceView"), nullptr);
    // find reports no match even for text that is present.
    EXPECT_FALSE(view_->find(QStringLiteral("op"), false, false, true, true));
    view_->gotoLine(300);
    int line = -1;
    int column = -1;
    view_->cursorPosition(line, column);
    EXPECT_EQ(line, 299);
    QSignalSpy toggles(view_.get(), &DisassemblerView::toggleBreakpoint);
    view_->slotToggleBreakpoint();
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles.last().at(0).toInt(), 300);

    // The provided test actions are expected to carry their names as text. The view's own "Toggle
    // Breakpoint" entry comes after debugRunToCursor, with F9, and a separator follows editCopy.
    provideActions({QStringLiteral("editCopy"), QStringLiteral("debugRunToCursor"), QStringLiteral("viewGotoLine")});
    const std::unique_ptr<QMenu> menu(view_->createContextMenu());
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, (QStringList{"editCopy", "-", "debugRunToCursor", "Toggle Breakpoint", "viewGotoLine"}));
    EXPECT_EQ(menu->actions().at(3)->shortcut(), QKeySequence(Qt::Key_F9));

    QSignalSpy copy(view_.get(), &View::copyAvailable);
    key(Qt::Key_End, Qt::ShiftModifier);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_TRUE(copy.last().at(0).toBool());
    EXPECT_EQ(view_->selectedText(), QStringLiteral("op 299"));
}

TEST_F(DisassemblyTest, AnEmptyDocumentShowsNothingAndMovesNowhere) {
    // Id 7 names no environment, so the document has no paragraphs.
    document_ = openDocument(QStringLiteral("disassembler:0x00000007:gone"));
    view_.reset(static_cast<DisassemblerView*>(type_.createView(document_.get())));
    view_->show();
    for (int k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Right, Qt::Key_PageDown})
        QTest::keyClick(editor(), static_cast<Qt::Key>(k));
    wheel(-120);
    EXPECT_EQ(editor()->toPlainText(), QString());
    // Only the filler row is left, and the cursor stays at paragraph 0.
    EXPECT_EQ(margin()->count(), 1);
    EXPECT_EQ(cursorParagraph(), 0);
}

}  // namespace
