/*
 * Checks how the editor's document layout places paragraphs: a keystroke lays out only its own
 * paragraph and moves the ones below only when a height changed, and a line wider than the wrap
 * width takes several rows while clicks still map back to each place. Each test builds a document,
 * highlighter and shown pane through makePane, then compares block bounding rectangles read from
 * the document's layout. expectStacked is the invariant both tests come back to after each change.
 */
#include "morrow/editor/editorlayout.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/shell/testing/widgettest.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

namespace {

class EditorLayoutTest : public WidgetTest {
protected:
    void makePane(const QString& text) {
        document_ = std::make_unique<QTextDocument>();
        document_->setPlainText(text);
        highlighter_ = std::make_unique<SyntaxHighlighter>(formats_);
        pane_ = std::make_unique<TextViewEdit>(document_.get(), highlighter_.get(), nullptr, false, QFont(), nullptr,
                                               "pane");
        pane_->resize(400, 200);
        pane_->show();
        // Lets the pending show and resize events run, so the pane has its size before any
        // rectangle is read.
        QCoreApplication::processEvents();
    }
    TextViewEditPart* edit() const { return pane_->editPart(); }
    QAbstractTextDocumentLayout* layout() const { return document_->documentLayout(); }
    QRectF rect(int blockNumber) const {
        return layout()->blockBoundingRect(document_->findBlockByNumber(blockNumber));
    }
    void placeAtStartOf(int blockNumber) {
        QTextCursor cursor(document_.get());
        cursor.setPosition(document_->findBlockByNumber(blockNumber).position());
        edit()->setTextCursor(cursor);
    }
    // Every paragraph starts where the one above ends, the first below the
    // document margin, and the document ends below the last.
    void expectStacked() const {
        const qreal margin = document_->documentMargin();
        EXPECT_EQ(rect(0).top(), margin);
        for (int i = 1; i < document_->blockCount(); ++i)
            ASSERT_EQ(rect(i).top(), rect(i - 1).bottom()) << "paragraph " << i;
        EXPECT_EQ(layout()->documentSize().height(), rect(document_->blockCount() - 1).bottom() + margin);
    }

    MORROWTextFormats formats_;
    std::unique_ptr<QTextDocument> document_;
    std::unique_ptr<SyntaxHighlighter> highlighter_;
    // Declared last so it is destroyed first, before the highlighter and document it was built on.
    std::unique_ptr<TextViewEdit> pane_;
};

TEST_F(EditorLayoutTest, AKeystrokeLaysOutItsParagraphAndMovesTheOnesBelowOnlyWhenAHeightChanged) {
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("line %1 (x)").arg(i);
    makePane(lines.join(QLatin1Char('\n')));
    ASSERT_NE(qobject_cast<EditorDocumentLayout*>(layout()), nullptr);
    expectStacked();  // lays out every paragraph
    // Paragraph 250 lies far below the edit point; its rectangle is kept to compare after each
    // keystroke.
    const QRectF below = rect(250);
    // Every paragraph here is one row high, so this is the shift one added row should cause.
    const qreal lineHeight = rect(100).height();

    placeAtStartOf(100);
    QTest::keyClick(edit(), Qt::Key_Z);
    // "z" at the start of paragraph 100 keeps it on one row, so its height, and with it everything
    // below, stays put.
    EXPECT_EQ(document_->findBlockByNumber(100).text(), "zline 100 (x)");
    // The paragraphs below keep their layout and their place.
    EXPECT_GT(document_->findBlockByNumber(250).layout()->lineCount(), 0);
    EXPECT_EQ(rect(250), below);

    QTest::keyClick(edit(), Qt::Key_Return);
    ASSERT_EQ(document_->blockCount(), 301);
    // Return splits paragraph 100 into two one-row paragraphs, so the old paragraph 250, now 251,
    // should sit exactly one line height lower.
    EXPECT_EQ(rect(251).top(), below.top() + lineHeight);
    expectStacked();

    // Backspace at the start of the new paragraph joins it back, restoring 300 paragraphs and the
    // old place of paragraph 250.
    QTest::keyClick(edit(), Qt::Key_Backspace);
    ASSERT_EQ(document_->blockCount(), 300);
    EXPECT_EQ(rect(250), below);
    expectStacked();
}

TEST_F(EditorLayoutTest, ALineWiderThanTheWrapWidthTakesMoreRowsAndClicksFindEveryPlace) {
    const QString wide(3000, QLatin1Char('m'));  // past the editor's fixed width of 10000 pixels
    makePane("first\n" + wide + "\nthird line\n\nlast");
    const qreal lineHeight = rect(0).height();
    EXPECT_GE(rect(1).height(), 2 * lineHeight);
    expectStacked();

    const int wideStart = document_->findBlockByNumber(1).position();
    const QTextLine secondRow = document_->findBlockByNumber(1).layout()->lineAt(1);
    // The positions cover the document start, the first line, the first and second rows of the
    // wide paragraph, the third line, the empty fourth paragraph and the end; characterCount() - 1
    // is the last cursor position, since the count includes the final paragraph separator.
    const QList<int> positions = {0,
                                  3,
                                  wideStart + 1,
                                  wideStart + secondRow.textStart() + 2,
                                  document_->findBlockByNumber(2).position() + 4,
                                  document_->findBlockByNumber(3).position(),
                                  document_->characterCount() - 1};
    for (int position : positions) {
        QTextCursor cursor(document_.get());
        cursor.setPosition(position);
        const QRect at = edit()->cursorRect(cursor);
        // Round trip: the centre of a cursor's rectangle mapped back through cursorForPosition
        // must give the same position.
        EXPECT_EQ(edit()->cursorForPosition(at.center()).position(), position) << "position " << position;
    }
    // Above the text and below it: the nearest place.
    EXPECT_EQ(layout()->hitTest(QPointF(1, -50), Qt::FuzzyHit), 0);
    EXPECT_EQ(layout()->hitTest(QPointF(1, 1e6), Qt::FuzzyHit), document_->lastBlock().position());
    // An exact hit far to the right of "first" finds no character, which the layout reports as -1.
    EXPECT_EQ(layout()->hitTest(QPointF(9000, rect(0).center().y()), Qt::ExactHit), -1);
}

}  // namespace
