/*
 * Tests of the text pane's editing behaviour through its edit part: Tab, Enter and brace keys,
 * undo grouping, scrolling, find and replace, two panes on one document, goto-line and the cursor
 * signal, the context menu, removal, the split handle, margin markers and printing with
 * highlighting. Each test builds a fresh QTextDocument, an optional highlighter over the shared
 * formats_ and a TextViewEdit through makePane, then drives it with simulated keys, mouse events
 * or direct calls and reads back the text or cursor. Settings on formats_ such as keep-tabs, tab
 * size or indent mode are changed before makePane is called.
 */
#include "morrow/editor/indenter.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textformats.h"
#include "morrow/viewinterfaces.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/editor/textviewmargin.h"
#include "morrow/shell/testing/widgettest.h"

#include <QContextMenuEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

namespace {

class EditPaneTest : public WidgetTest {
protected:
    // A pane on `text` with a plain highlighter and the default indenter.
    void makePane(const QString& text, bool withHighlighter = true) {
        document_ = std::make_unique<QTextDocument>();
        document_->setPlainText(text);
        // Without a highlighter, highlighter_ keeps its previous value, null in a fresh fixture,
        // and the pane is built without one.
        if (withHighlighter)
            highlighter_ = std::make_unique<SyntaxHighlighter>(formats_);
        pane_ = std::make_unique<TextViewEdit>(document_.get(), highlighter_.get(), nullptr, false, QFont(), nullptr,
                                               "pane");
        pane_->resize(400, 200);
    }
    TextViewEditPart* edit() const { return pane_->editPart(); }
    // With no anchor the cursor sits at position; otherwise the anchor is set first and the cursor
    // moved with KeepAnchor, so place(3, 1) selects characters 1 and 2 and leaves the cursor at 3.
    void place(int position, int anchor = -1) {
        QTextCursor cursor(document_.get());
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0)
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        edit()->setTextCursor(cursor);
    }
    QString text() const { return document_->toPlainText(); }

    MORROWTextFormats formats_;
    std::unique_ptr<QTextDocument> document_;
    std::unique_ptr<SyntaxHighlighter> highlighter_;
    std::unique_ptr<TextViewEdit> pane_;
};

// One row of the key table: the keys are clicked in order, then typed is entered as plain
// keystrokes, and the whole text must equal after.
struct KeyCase {
    const char* name;
    const char* before;
    int cursor;
    int anchor;  // -1: no selection
    bool keepTabs;
    QList<QPair<int, Qt::KeyboardModifiers>> keys;
    const char* typed;  // text typed after the keys
    const char* after;
};

TEST_F(EditPaneTest, EditorKeys) {
    const QList<KeyCase> cases = {
        {"tab inserts spaces whatever the column", "ab", 1, -1, false, {{Qt::Key_Tab, Qt::NoModifier}}, "", "a    b"},
        {"tab keeps a tab", "ab", 1, -1, true, {{Qt::Key_Tab, Qt::NoModifier}}, "", "a\tb"},
        {"tab replaces the selection", "xaby", 3, 1, false, {{Qt::Key_Tab, Qt::NoModifier}}, "", "x    y"},
        {"enter copies the indentation", "    x", 5, -1, false, {{Qt::Key_Return, Qt::NoModifier}}, "", "    x\n    "},
        {"keypad enter too", "\tx", 2, -1, true, {{Qt::Key_Enter, Qt::KeypadModifier}}, "", "\tx\n\t"},
        // A real line break, never the soft one QTextEdit makes of Shift+Enter.
        {"shift+enter is enter", "    x", 5, -1, false, {{Qt::Key_Return, Qt::ShiftModifier}}, "", "    x\n    "},
        {"ctrl+enter is enter", "    x", 5, -1, false, {{Qt::Key_Return, Qt::ControlModifier}}, "", "    x\n    "},
        {"ctrl+tab is tab", "ab", 1, -1, false, {{Qt::Key_Tab, Qt::ControlModifier}}, "", "a    b"},
        {"lone brace re-indents", "    a\n", 6, -1, false, {}, "}", "    a\n    }"},
        {"brace after text does not", "    a\nx", 7, -1, false, {}, "}", "    a\nx}"},
        {"other keys as the editor does", "ab", 2, -1, false, {}, "c", "abc"},
    };
    // keepTabs is set before the pane is rebuilt, so each case starts with a new document under
    // its own setting.
    for (const KeyCase& c : cases) {
        formats_.setKeepTabs(c.keepTabs);
        makePane(QString::fromUtf8(c.before));
        place(c.cursor, c.anchor);
        for (const auto& [key, modifiers] : c.keys)
            QTest::keyClick(edit(), static_cast<Qt::Key>(key), modifiers);
        QTest::keyClicks(edit(), QString::fromUtf8(c.typed));
        EXPECT_EQ(text(), QString::fromUtf8(c.after)) << c.name;
    }
}

// A single undo must remove both the line break and the four copied spaces, leaving the original
// line.
TEST_F(EditPaneTest, EnterAndItsIndentationAreOneUndoStep) {
    makePane("    x");
    place(5);
    QTest::keyClick(edit(), Qt::Key_Return);
    ASSERT_EQ(text(), "    x\n    ");
    edit()->undo();
    EXPECT_EQ(text(), "    x");
}

TEST_F(EditPaneTest, WithoutHighlighterTabIsTheEditorsOwn) {
    makePane("ab", false);
    place(1);
    QTest::keyClick(edit(), Qt::Key_Tab);
    EXPECT_EQ(text(), "a\tb");
    // Shift+Enter is a line of its own there too, not a soft break.
    QTest::keyClick(edit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(document_->blockCount(), 2);
    // toRawText keeps U+2028 line separators that toPlainText would turn into newlines, so only
    // the raw text can show whether a soft break was made.
    EXPECT_FALSE(document_->toRawText().contains(QChar::LineSeparator));
}

TEST_F(EditPaneTest, ControlUpAndDownScrollWithoutMovingTheCursor) {
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    makePane(lines);
    pane_->show();
    place(0);
    QScrollBar* bar = edit()->verticalScrollBar();
    QTest::keyClick(edit(), Qt::Key_Up, Qt::ControlModifier);  // at the top: nothing moves
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(edit(), Qt::Key_Down, Qt::ControlModifier);
    // One Control+Down moves the scroll bar by exactly one single step while the cursor stays at
    // position 0.
    EXPECT_EQ(bar->value(), bar->singleStep());
    EXPECT_EQ(edit()->textCursor().position(), 0);
    QTest::keyClick(edit(), Qt::Key_Down, Qt::ShiftModifier);  // not exactly Control: the editor's
    EXPECT_EQ(edit()->textCursor().selectedText(), "line 0" + QString(QChar::ParagraphSeparator));
}

// A tab size of zero, whether from the formats or set on the indenter, is reported as 4; with
// keep-tabs on, an indentation of 6 becomes one tab worth 4 columns plus two spaces, giving "\t
// ab".
TEST_F(EditPaneTest, TabSizeZeroNeverReachesTheIndenter) {
    formats_.setTabSize(0);
    makePane("ab");
    EXPECT_EQ(highlighter_->indenter()->tabSize(), 4);
    highlighter_->indenter()->setTabSize(0);
    highlighter_->indenter()->setKeepTabs(true);
    EXPECT_EQ(highlighter_->indenter()->tabSize(), 4);
    QTextCursor cursor(document_.get());
    highlighter_->indenter()->setIndentation(cursor, 6);
    EXPECT_EQ(text(), "\t  ab");
}

TEST_F(EditPaneTest, FindForwardBackwardAndFromTheStart) {
    makePane("one two one two");
    place(5);
    // From the cursor at 5 this call lands on the second "one" at 8; the next call, differing only
    // in its fourth argument, finds the one at 0.
    EXPECT_TRUE(edit()->find("one", false, false, true, true));
    EXPECT_EQ(edit()->textCursor().selectionStart(), 8);
    EXPECT_TRUE(edit()->find("one", false, false, false, true));
    EXPECT_EQ(edit()->textCursor().selectionStart(), 0);
    // With the last argument false the search finds "two" at 4 rather than the one at 12 after the
    // current selection, and it matches despite the capitals.
    EXPECT_TRUE(edit()->find("TWO", false, false, true, false));
    EXPECT_EQ(edit()->textCursor().selectionStart(), 4);
    EXPECT_FALSE(edit()->find("TWO", true, false, true, false));
    EXPECT_FALSE(edit()->find("tw", false, true, true, false));  // whole words only
    // The failed searches leave the selection found at 4 as it was.
    EXPECT_EQ(edit()->textCursor().selectionStart(), 4);  // nothing changed
}

TEST_F(EditPaneTest, ReplaceHonoursMatchCaseForTheSelection) {
    makePane("Foo foo");
    place(3, 0);  // "Foo" selected
    bool replaced = false;
    // The selected "Foo" does not match with case on, so the following "foo" is replaced instead;
    // false says no further occurrence follows, while replaced still reports that one replacement
    // was made.
    EXPECT_FALSE(edit()->replace("foo", "bar", true, false, true, true, false, &replaced));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(text(), "Foo bar");
    // Without "Match case" the selection counts whatever its letter case.
    makePane("Foo foo");
    place(3, 0);
    // Here the selection itself is replaced, and the next "foo" is left selected for the following
    // call.
    EXPECT_TRUE(edit()->replace("foo", "bar", false, false, true, true, false, &replaced));
    EXPECT_EQ(text(), "bar foo");
    EXPECT_EQ(edit()->textCursor().selectedText(), "foo");
    // With "Match whole word" a selected part of a word is no occurrence.
    makePane("foobar foo");
    place(3, 0);
    // "foo" inside the selected "foobar" is skipped, and the standalone "foo" is the one replaced.
    EXPECT_FALSE(edit()->replace("foo", "bar", true, true, true, true, false, &replaced));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(text(), "foobar bar");
}

TEST_F(EditPaneTest, ReplacingTheLastOccurrenceIsToldApartFromFindingNothing) {
    makePane("a x a");
    place(0);
    bool replaced = false;
    // From position 0 the first "a" is replaced and true reports the second one still ahead.
    EXPECT_TRUE(edit()->replace("a", "b", true, false, true, true, false, &replaced));
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(edit()->replace("a", "b", true, false, true, true, false, &replaced));
    EXPECT_TRUE(replaced);  // the last one went: a replacement, no following occurrence
    EXPECT_EQ(text(), "b x b");
    EXPECT_FALSE(edit()->replace("a", "b", true, false, true, true, false, &replaced));
    EXPECT_FALSE(replaced);  // nothing left at all
    // An empty search text finds nothing.
    EXPECT_FALSE(edit()->replace("", "b", true, false, true, true, true, &replaced));
}

TEST_F(EditPaneTest, ReplaceAllIsOneUndoStepAndEndsWhenTheTextGrows) {
    makePane("a-a-a");
    place(5);
    // The replacement contains the search text, yet each of the three original "a"s is replaced
    // once and the run stops, and one undo restores the whole text.
    EXPECT_TRUE(edit()->replace("a", "aa", true, false, true, false, true));
    EXPECT_EQ(text(), "aa-aa-aa");
    edit()->undo();
    EXPECT_EQ(text(), "a-a-a");
    EXPECT_FALSE(edit()->replace("z", "y", true, false, true, false, true));
}

TEST_F(EditPaneTest, ReplaceInSelectionReachesTheSelectionsEnd) {
    makePane("aa bb aa aa");
    place(8, 0);  // "aa bb aa"
    // The selection "aa bb aa" covers positions 0 to 8, so both occurrences inside it are replaced
    // and the "aa" at 9 is untouched.
    EXPECT_TRUE(edit()->replaceInSelection("aa", "c", true, false));
    EXPECT_EQ(text(), "c bb c aa");
    makePane("xyz");
    place(2, 0);
    // "yz" starts inside the selection "xy" but ends at 3, past the selection end at 2, so nothing
    // is replaced.
    EXPECT_FALSE(edit()->replaceInSelection("yz", "q", true, false));  // ends past the selection
    EXPECT_EQ(text(), "xyz");
}

TEST_F(EditPaneTest, ASecondPaneKeepsTheModifiedFlag) {
    makePane("text");
    document_->setModified(true);
    // Building a second pane on the same document must not reset its modified flag.
    TextViewEdit second(document_.get(), highlighter_.get(), nullptr, false, QFont(), nullptr, "second");
    EXPECT_TRUE(document_->isModified());
    // Both panes edit the one text.
    second.insert("more ");
    // The second pane's cursor starts at 0, so its insertion shows at the front of the first
    // pane's text.
    EXPECT_EQ(edit()->toPlainText(), "more text");
}

TEST_F(EditPaneTest, GotoLineAndTheCursorSignal) {
    makePane("a\nb\nc");
    QSignalSpy spy(pane_.get(), &TextViewEdit::cursorPositionChanged);
    edit()->gotoLine(2);
    int line = -1;
    int column = -1;
    pane_->cursorPosition(line, column);
    EXPECT_EQ(line, 1);
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(spy.last(), (QVariantList{1, 0}));
    // A line past the three that exist ends on the last line, index 2.
    edit()->gotoLine(99);
    pane_->cursorPosition(line, column);
    EXPECT_EQ(line, 2);
    edit()->gotoLine(1);
    EXPECT_EQ(spy.last(), (QVariantList{0, 0}));
}

TEST_F(EditPaneTest, RightClickKeepsTheSelectionOnlyInsideIt) {
    makePane("first line\nsecond line");
    pane_->show();
    QSignalSpy spy(pane_.get(), &TextViewEdit::showContextMenu);
    place(10, 6);  // "line" on the first line
    const QPoint inside = edit()->cursorRect(edit()->textCursor()).center();
    QContextMenuEvent insideEvent(QContextMenuEvent::Mouse, inside, edit()->viewport()->mapToGlobal(inside));
    // A context menu inside the selection keeps "line" selected.
    QApplication::sendEvent(edit()->viewport(), &insideEvent);
    EXPECT_EQ(edit()->textCursor().selectedText(), "line");
    QTextCursor second(document_->findBlockByNumber(1));
    second.setPosition(second.position() + 4);
    const QPoint outside = edit()->cursorRect(second).center();
    QContextMenuEvent outsideEvent(QContextMenuEvent::Mouse, outside, edit()->viewport()->mapToGlobal(outside));
    // A context menu outside the selection drops it, and the cursor ends at the start of the
    // second line.
    QApplication::sendEvent(edit()->viewport(), &outsideEvent);
    EXPECT_FALSE(edit()->textCursor().hasSelection());
    EXPECT_EQ(edit()->textCursor().position(), document_->findBlockByNumber(1).position());
    // The pane asks for its context menu on both clicks.
    EXPECT_EQ(spy.size(), 2);
}

TEST_F(EditPaneTest, RemoveDeletesTheSelectionOrTheNextCharacter) {
    makePane("abcd");
    place(1);
    // Without a selection, remove deletes the character after the cursor, "b"; with "cd" selected
    // it deletes the selection; once read-only it changes nothing.
    pane_->remove();
    EXPECT_EQ(text(), "acd");
    place(3, 1);
    pane_->remove();
    EXPECT_EQ(text(), "a");
    edit()->setReadOnly(true);
    place(0);
    pane_->remove();
    EXPECT_EQ(text(), "a");
}

TEST_F(EditPaneTest, DraggingTheHandleAsksForASplitAndKeepsTheGuideInside) {
    makePane("text");
    pane_->show();
    QSignalSpy spy(pane_.get(), &TextViewEdit::splitRequested);
    TextSplitterWidget* handle = edit()->splitHandle();
    QTest::mousePress(handle, Qt::LeftButton);
    EXPECT_TRUE(edit()->splitDragging());
    // A point 50 pixels below the edit's bottom edge, mapped into the handle's coordinates, so the
    // guide would leave the edit.
    const QPoint below = handle->mapFrom(edit(), QPoint(5, edit()->height() + 50));
    QMouseEvent move(QEvent::MouseMove, below, handle->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    // The guide is held to the edit's height rather than following the pointer outside.
    EXPECT_EQ(edit()->splitGuide().top(), edit()->height());
    const QPoint middle = handle->mapFrom(edit(), QPoint(5, 60));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_FALSE(edit()->splitDragging());
    ASSERT_EQ(spy.size(), 1);
    // The split request's second argument is the release point's y in the edit's coordinates, 60.
    EXPECT_EQ(spy.first().at(1).toInt(), 60);
}

TEST_F(EditPaneTest, MarginCarriesMarkersAndAsksForBreakpoints) {
    makePane("a\nb\nc");
    TextViewMarginPart* margin = pane_->marginPart();
    EXPECT_EQ(margin->lineCount(), 3);
    pane_->setMarker(2, BreakpointEnabledMarker, true, true);
    EXPECT_TRUE(pane_->hasMarker(2, BreakpointEnabledMarker));
    // After the call with a true fourth argument, row 2 carries SecondIconSetMarker besides the
    // breakpoint bit.
    EXPECT_EQ(margin->markers(2) & SecondIconSetMarker, SecondIconSetMarker);
    pane_->setMarker(2, CurrentLocationMarker, true, false);  // a position bit keeps the icon set
    EXPECT_EQ(margin->markers(2) & SecondIconSetMarker, SecondIconSetMarker);
    pane_->setMarker(9, BreakpointEnabledMarker, true, false);  // outside: ignored
    EXPECT_TRUE(pane_->markerOnCursorLine(CursorLineMarker));
    // The mask clears the breakpoint bits but leaves CurrentLocationMarker on the same row.
    pane_->clearMarkers(BreakpointMarkerMask);
    EXPECT_FALSE(pane_->hasMarker(2, BreakpointEnabledMarker));
    EXPECT_TRUE(pane_->hasMarker(2, CurrentLocationMarker));

    QSignalSpy toggles(pane_.get(), &TextViewEdit::toggleBreakpoint);
    emit margin->rowClicked(2);
    EXPECT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles.first().at(0).toInt(), 3);
    EXPECT_EQ(edit()->textCursor().blockNumber(), 2);

    QTest::keyClick(edit(), Qt::Key_Return);
    QTest::keyClick(edit(), Qt::Key_Return);
    EXPECT_EQ(margin->lineCount(), 5);
    pane_->setShowLineNumbers(true);
    // Shown line numbers count from one, so row 4 reads "5".
    EXPECT_EQ(margin->item(4).text(), "5");
}

}  // namespace

namespace {

// Paints every digit with format 3 (numbers).
class DigitHighlighter : public SyntaxHighlighter {
public:
    using SyntaxHighlighter::SyntaxHighlighter;

protected:
    // Only digits get format 3, one character at a time; every other character keeps the block's
    // default format.
    void highlightText(const QString& text) override {
        for (int i = 0; i < text.size(); ++i)
            if (text.at(i).isDigit())
                setFormat(i, 1, *textFormat(3));
    }
};

TEST_F(EditPaneTest, PrintedCopiesKeepTheHighlighting) {
    // Loads the shipped format file so that format 3 has the colour the test compares against.
    formats_.loadFromFile(QStringLiteral(SHIPPED_TEXTFORMATS));
    document_ = std::make_unique<QTextDocument>();
    document_->setPlainText("a1\nb22c");
    highlighter_ = std::make_unique<DigitHighlighter>(formats_);
    pane_ = std::make_unique<TextViewEdit>(document_.get(), highlighter_.get(), nullptr, false, QFont(), nullptr,
                                           "pane");
    highlighter_->rehighlight();  // as the event loop would have by now
    const QColor number = highlighter_->textFormat(3)->foreground().color();
    // QTextCursor::charFormat gives the format of the character before the cursor, so the cursor
    // goes one past the position being asked about.
    auto colourAt = [](QTextDocument* document, int position) {
        QTextCursor cursor(document);
        cursor.setPosition(position + 1);
        return cursor.charFormat().foreground().color();
    };
    // In "a1\nb22c", position 1 is "1", position 0 is "a" and position 5 is the second "2", so
    // only the digits should carry the number colour in the copy.
    const std::unique_ptr<QTextDocument> whole = pane_->printableDocument(false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->toPlainText(), "a1\nb22c");
    EXPECT_EQ(colourAt(whole.get(), 1), number);
    EXPECT_NE(colourAt(whole.get(), 0), number);
    EXPECT_EQ(colourAt(whole.get(), 5), number);
    // The editor's own text carries no real formats.
    EXPECT_NE(colourAt(document_.get(), 1), number);

    // Asking for the selection only while nothing is selected gives no document.
    EXPECT_EQ(pane_->printableDocument(true), nullptr);
    // Positions 1 to 6 give "1\nb22"; in the copy, 0 is "1", 2 is "b" and 4 is the second "2".
    place(6, 1);  // "1\nb22"
    const std::unique_ptr<QTextDocument> part = pane_->printableDocument(true);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->toPlainText(), "1\nb22");
    EXPECT_EQ(colourAt(part.get(), 0), number);
    EXPECT_NE(colourAt(part.get(), 2), number);
    EXPECT_EQ(colourAt(part.get(), 4), number);
}

TEST_F(EditPaneTest, EnterIndentsOnlyWhenTheModeAsksAndTheLineHasNone) {
    // With indent mode 0, Enter after an indented line adds no indentation to the new line.
    formats_.setIndentMode(0);
    makePane("    x");
    place(5);
    QTest::keyClick(edit(), Qt::Key_Return);
    EXPECT_EQ(text(), "    x\n");
    formats_.setIndentMode(1);
    makePane("    x\n  y");
    place(6);  // before the indented "y": its own indentation stays
    QTest::keyClick(edit(), Qt::Key_Return);
    EXPECT_EQ(text(), "    x\n\n  y");
}

}  // namespace
