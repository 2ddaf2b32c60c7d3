/*
 * Exercises the read-only view for large text files: LargeTextDocument reads a file into lines
 * that keep their own line ends, and LargeTextView shows it with a line margin, markers, keyboard
 * movement, search and copying. The fixture writes the bytes into a temporary folder, has
 * LargeTextDocTemplate create the document and then a view for it, and shows the view about ten
 * lines high. Cursor positions are read back as 0-based line and column, while gotoLine, marker
 * lines and the breakpoint signal count lines from 1, as the cases below show.
 */
#include "editorfonts.h"
#include "morrow/editor/largetextview.h"
#include "morrow/editor/textformats.h"
#include "morrow/shell/testing/widgettest.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

class LargeTextTest : public WidgetTest {
protected:
    // Returns the file's path; the default name is the one the view's title shows.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("big.txt")) {
        const QString path = folder_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A shown view of a file; `lines` lines of "line N" when no bytes are given.
    void openView(const QByteArray& bytes) {
        // createDocument and createView return base types; the casts rely on this template making
        // the large-text classes.
        document_.reset(static_cast<LargeTextDocument*>(type_.createDocument()));
        ASSERT_TRUE(document_->open(write(bytes)));
        view_.reset(static_cast<LargeTextView*>(type_.createView(document_.get())));
        // Ten line spacings of the view's font plus 60 pixels of room give the ten visible lines
        // the key tests count on.
        view_->resize(400, 10 * QFontMetrics(view_->lineView()->font()).lineSpacing() + 60);
        view_->show();
        // Lets the shown view lay itself out, so its page size and margin rows are known before
        // any check.
        QApplication::processEvents();
    }
    static QByteArray numberedLines(int count) {
        QByteArray bytes;
        for (int i = 1; i <= count; ++i)
            bytes += "line " + QByteArray::number(i) + "\n";
        return bytes;
    }
    QPair<int, int> cursor() const {
        int line = -1;
        int column = -1;
        view_->cursorPosition(line, column);
        return {line, column};
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view_->lineView(), static_cast<Qt::Key>(key), modifiers);
    }

    QTemporaryDir folder_;
    LargeTextDocTemplate type_;
    // Declared after document_, so the view is destroyed first, while the document it shows still
    // exists.
    std::unique_ptr<LargeTextDocument> document_;
    std::unique_ptr<LargeTextView> view_;
};

TEST_F(LargeTextTest, TheDocumentKeepsEachLineWithItsLineEnd) {
    // A final line end yields a trailing empty line, and an empty file still has one empty line;
    // CR LF and a lone CR both end a line and stay on it; a 2500-character line is never split.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"final line end", "a\nb\n", {"a\n", "b\n", ""}},
        {"no final line end", "a\nb", {"a\n", "b"}},
        {"empty", "", {""}},
        {"CR LF and CR", "a\r\nb\rc", {"a\r\n", "b\r", "c"}},
        {"long line stays one line", QByteArray(2500, 'x') + "\n", {QString(2500, 'x') + "\n", ""}},
        {"UTF-8",
         "gr\xc3\xbc\xc3\x9f"
         "e\n",
         {QString::fromUtf8("gr\xc3\xbc\xc3\x9f"
                            "e\n"),
          ""}},
        {"Latin-1",
         "gr\xfc\xdf"
         "e",
         {QString::fromLatin1("gr\xfc\xdf"
                              "e")}},
    };
    for (const auto& c : cases) {
        LargeTextDocument document(&type_);
        ASSERT_TRUE(document.open(write(c.bytes))) << c.name;
        QStringList lines;
        for (int i = 0; i < document.lineCount(); ++i)
            lines.append(document.line(i));
        EXPECT_EQ(lines, c.lines) << c.name;
        // Lines out of range, below 0 or at lineCount, give an empty string.
        EXPECT_EQ(document.line(-1), "") << c.name;
        EXPECT_EQ(document.line(document.lineCount()), "") << c.name;
    }
    LargeTextDocument missing(&type_);
    EXPECT_FALSE(missing.open(folder_.filePath("missing.txt")));
    EXPECT_FALSE(missing.save());
    // The template cannot create a new document but will try to open a file of any name or
    // extension.
    EXPECT_FALSE(type_.canCreate());
    EXPECT_TRUE(type_.canOpen(folder_.filePath("anything.bin")));
}

TEST_F(LargeTextTest, TheViewOffersMarkersAndNavigationOnly) {
    openView("x\n");
    EXPECT_EQ(view_->title(), "[ big.txt ]");
    void* out = nullptr;
    EXPECT_TRUE(view_->queryViewInterface("IViewWithMarkers", &out));
    EXPECT_TRUE(view_->queryViewInterface("ITextNavigation", &out));
    EXPECT_FALSE(view_->queryViewInterface("IViewWithLineNumbers", &out));
    // A failed query writes nullptr into out, even after earlier queries have filled it.
    EXPECT_EQ(out, nullptr);
    provideActions({"editUndo", "debugRunToCursor", "debugToggleBreakpoint"});
    const std::unique_ptr<QMenu> menu(view_->createContextMenu());
    // Of the three actions provided, the menu holds two, with debugRunToCursor first.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->objectName(), "debugRunToCursor");
}

TEST_F(LargeTextTest, KeysMoveTheCursor) {
    // Ten lines on screen; line 3 (0-based 2) is short, 6 holds a tab.
    QByteArray bytes = numberedLines(40);
    bytes.replace("line 3\n", "ab\n");
    bytes.replace("line 6\n", "\tx\n");
    openView(bytes);
    const int page = view_->lineView()->pageLines();
    ASSERT_GE(page, 3);
    const struct {
        const char* name;
        QPair<int, int> from;
        int key;
        Qt::KeyboardModifiers modifiers;
        QPair<int, int> to;
    } cases[] = {
        {"Home", {1, 4}, Qt::Key_Home, Qt::NoModifier, {1, 0}},
        {"Ctrl+Home", {5, 2}, Qt::Key_Home, Qt::ControlModifier, {0, 0}},
        {"End", {0, 0}, Qt::Key_End, Qt::NoModifier, {0, 6}},
        {"End over a tab", {5, 0}, Qt::Key_End, Qt::NoModifier, {5, 5}},
        {"Ctrl+End", {0, 0}, Qt::Key_End, Qt::ControlModifier, {40, 0}},
        {"Left at the start of the text", {0, 0}, Qt::Key_Left, Qt::NoModifier, {0, 0}},
        {"Left at column 0", {1, 0}, Qt::Key_Left, Qt::NoModifier, {0, 6}},
        {"Left", {1, 3}, Qt::Key_Left, Qt::NoModifier, {1, 2}},
        {"Right at the line end", {0, 6}, Qt::Key_Right, Qt::NoModifier, {1, 0}},
        {"Right at the end of the text", {40, 0}, Qt::Key_Right, Qt::NoModifier, {40, 0}},
        {"Up onto a short line", {3, 5}, Qt::Key_Up, Qt::NoModifier, {2, 2}},
        {"Down past a short line", {1, 5}, Qt::Key_Down, Qt::NoModifier, {2, 2}},
        {"Page Up near the top", {1, 0}, Qt::Key_PageUp, Qt::NoModifier, {1, 0}},
        {"Page Down", {1, 0}, Qt::Key_PageDown, Qt::NoModifier, {1 + page, 0}},
        {"Page Down near the end", {39, 0}, Qt::Key_PageDown, Qt::NoModifier, {39, 0}},
    };
    for (const auto& c : cases) {
        // gotoLine counts from 1 and leaves the cursor at column 0, so Right is pressed once for
        // each column wanted.
        view_->gotoLine(c.from.first + 1);
        for (int k = 0; k < c.from.second; ++k)
            key(Qt::Key_Right);
        key(c.key, c.modifiers);
        EXPECT_EQ(cursor(), c.to) << c.name;
    }
    // The column survives the short line.
    view_->gotoLine(2);
    key(Qt::Key_End);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(cursor(), qMakePair(3, 6));
}

TEST_F(LargeTextTest, MarkersAndLinesBeyondTheScreenShowWhenScrolledTo) {
    openView(numberedLines(1000));
    TextLineMargin* margin = view_->lineMargin();
    view_->setMarker(500, BreakpointEnabledMarker, true, false);
    EXPECT_EQ(margin->rowOf(499), nullptr);
    EXPECT_TRUE(view_->hasMarker(500, BreakpointEnabledMarker));
    view_->gotoLine(500);
    QApplication::processEvents();
    ASSERT_NE(margin->rowOf(499), nullptr);
    EXPECT_TRUE(margin->rowOf(499)->markers & BreakpointEnabledMarker);
    EXPECT_TRUE(margin->rowOf(499)->markers & CursorLineMarker);
    EXPECT_TRUE(view_->markerOnCursorLine(BreakpointEnabledMarker));
    view_->setMarker(7, BreakpointDisabledMarker, true, true);
    EXPECT_EQ(view_->markedLines(BreakpointMarkerMask), (QList<int>{7, 500}));
    view_->clearMarkers(BreakpointMarkerMask);
    EXPECT_TRUE(view_->markedLines(BreakpointMarkerMask).isEmpty());
    // Only the breakpoint bits are cleared; the cursor line marker stays on its row.
    EXPECT_EQ(margin->rowOf(499)->markers, int(CursorLineMarker));

    view_->gotoLine(0);
    view_->gotoLine(1002);
    EXPECT_EQ(cursor(), qMakePair(499, 0));
}

TEST_F(LargeTextTest, AClickOnTheMarginAsksForABreakpointThere) {
    openView(numberedLines(3));
    TextLineMargin* margin = view_->lineMargin();
    QSignalSpy toggled(view_.get(), &LargeTextView::toggleBreakpoint);
    auto click = [margin](int row) {
        const QRect at = margin->visualItemRect(margin->item(row));
        QTest::mouseClick(margin->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    };
    click(1);
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(toggled.at(0).at(0).toInt(), 2);
    EXPECT_EQ(cursor(), qMakePair(1, 0));
    // Neither a point below the last row nor the spacer row after the line rows asks for a
    // breakpoint.
    click(5);  // below the last line
    click(margin->count() - 1);  // the spacer
    EXPECT_EQ(toggled.size(), 1);
}

// Scrolled far down, every row of the margin stands beside the line it
// numbers, as high as the line view's lines, in every font the options
// offer; a click beside the last whole line on screen asks for that line's
// breakpoint and puts the cursor there, as a click on the line itself does.
TEST_F(LargeTextTest, MarginRowsStandBesideTheirLinesInEveryFont) {
    openView(numberedLines(2000));
    view_->resize(500, 700);
    QApplication::processEvents();
    TextLineView* lines = view_->lineView();
    TextLineMargin* margin = view_->lineMargin();
    MORROWTextFormats formats(false);
    // SHIPPED_TEXTFORMATS names the formats file to load; line numbers are switched on afterwards
    // so the margin shows them.
    ASSERT_TRUE(formats.loadFromFile(QStringLiteral(SHIPPED_TEXTFORMATS)));
    formats.setShowLineNumbers(true);
    const QList<EditorFont> fonts = editorFontsToTry();
    ASSERT_FALSE(fonts.isEmpty());
    QSignalSpy toggled(view_.get(), &LargeTextView::toggleBreakpoint);
    for (const EditorFont& font : fonts) {
        SCOPED_TRACE(font.name());
        useEditorFont(formats, font);
        view_->setTextFormats(formats);
        view_->gotoLine(1500);
        QApplication::processEvents();
        const int first = lines->firstLine();
        ASSERT_GT(first, 1000);
        // The margin holds one row per line on screen plus one spacer row.
        ASSERT_EQ(margin->count() - 1, lines->lastLine() - first + 1);
        for (int row = 0; row < margin->count() - 1; ++row) {
            SCOPED_TRACE(row);
            const QRect line = lines->lineRect(first + row);
            const QRect beside = margin->visualItemRect(margin->item(row));
            // Both tops are compared in the view's own coordinates, because the margin's viewport
            // and the line view's viewport sit at different places.
            EXPECT_EQ(margin->viewport()->mapTo(view_.get(), beside.topLeft()).y(),
                      lines->viewport()->mapTo(view_.get(), line.topLeft()).y());
            EXPECT_EQ(beside.height(), line.height());
            EXPECT_EQ(margin->item(row)->text(), QString::number(first + row + 1));
        }

        // The last line that the viewport shows whole.
        const int last = first + lines->viewport()->height() / lines->lineRect(first).height() - 1;
        // last is first plus the number of whole lines that fit the viewport, minus one: a
        // 600-pixel viewport with 20-pixel lines gives 30, so last is first + 29. The centre of
        // that line is taken into view coordinates, so it can be carried into either viewport.
        const int y = lines->viewport()->mapTo(view_.get(), lines->lineRect(last).center()).y();
        toggled.clear();
        // Clicks at the same height in the margin, so it hits the row beside line last.
        QTest::mouseClick(
            margin->viewport(), Qt::LeftButton, {},
            QPoint(margin->viewport()->width() / 2, margin->viewport()->mapFrom(view_.get(), QPoint(0, y)).y()));
        ASSERT_EQ(toggled.size(), 1);
        EXPECT_EQ(toggled.at(0).at(0).toInt(), last + 1);
        EXPECT_EQ(cursor().first, last);
        // A click at the same height in the line view must put the cursor on the same line.
        QTest::mouseClick(lines->viewport(), Qt::LeftButton, {},
                          QPoint(5, lines->viewport()->mapFrom(view_.get(), QPoint(0, y)).y()));
        EXPECT_EQ(cursor().first, last);
    }
}

TEST_F(LargeTextTest, FindSearchesTheWholeTextBothWays) {
    openView("aaa\n\tneedle\nx\n" + numberedLines(30) + "needle at the end\n");
    // Arguments in order: pattern, match case, whole word, forward, from the cursor. A forward
    // find leaves the cursor after the match: "a" in "aaa" puts it at column 1, and the next find
    // puts it at column 2.
    EXPECT_TRUE(view_->find("a", true, false, true, true));
    EXPECT_EQ(cursor(), qMakePair(0, 1));
    EXPECT_TRUE(view_->find("a", true, false, true, true));  // the next one, right after
    EXPECT_EQ(cursor(), qMakePair(0, 2));
    EXPECT_TRUE(view_->find("NEEDLE", false, false, true, true));
    // Case is ignored here, and "\tneedle" ends at column 4 + 6 = 10.
    EXPECT_EQ(cursor(), qMakePair(1, 10));  // a tab is four columns
    EXPECT_FALSE(view_->find("NEEDLE", true, false, true, true));
    // Backward from the end of the text when not at the cursor.
    EXPECT_TRUE(view_->find("needle", true, false, false, false));
    EXPECT_EQ(cursor(), qMakePair(33, 0));
    EXPECT_TRUE(view_->find("needle", true, false, false, true));
    // Backward from the cursor, the next needle starts after the tab at column 4, and none lies
    // before it.
    EXPECT_EQ(cursor(), qMakePair(1, 4));
    EXPECT_FALSE(view_->find("needle", true, false, false, true));
    EXPECT_TRUE(view_->find("line", true, true, true, false));
    EXPECT_EQ(cursor(), qMakePair(3, 4));
    EXPECT_FALSE(view_->find("lin", true, true, true, false));
}

// What is copied is the text a reader sees: each "&nbsp;" a blank, markup
// (the shortest runs from '<' to '>') left out, the line ends kept.
TEST_F(LargeTextTest, CopyGivesTheTextAsShown) {
    const QByteArray text = "<b>bold</b> &nbsp;x\na < b > c &nbsp;\r\nlast";
    openView(text);
    view_->copy();
    // With nothing selected, copy leaves the clipboard text empty.
    EXPECT_EQ(QApplication::clipboard()->text(), "");
    QSignalSpy copyable(view_.get(), &View::copyAvailable);
    view_->selectAll();
    // selectAll announces once that a selection can now be copied.
    ASSERT_EQ(copyable.size(), 1);
    EXPECT_TRUE(copyable.at(0).at(0).toBool());
    view_->copy();
    // Worked through: "<b>bold</b> &nbsp;x" keeps "bold", the blank and the blank from "&nbsp;",
    // then "x"; "< b >" goes as one run, leaving the blanks on either side; "\r\n" stays.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bold  x\na  c  \r\nlast"));
}

}  // namespace
