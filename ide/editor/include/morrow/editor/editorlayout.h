// The layout of the editor's text.  Qt's rich-text layout places every
// paragraph after an edited one anew, so a keystroke near the top of a long
// file costs time in proportion to the rest of it.  This layout knows only
// lines of plain text one under the other: it keeps where each paragraph
// starts, lays out a paragraph when it is edited or first needed (painting,
// cursor movement, a click), and moves the ones below only when a height
// changed.  Every line is one line of the default font high (bold or
// italic words do not change it); paragraphs not laid out yet count as one
// line.  It paints the selections, the extra selections (also the
// full-width ones) and the cursor as the rich-text layout does.
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <vector>

class EditorDocumentLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit EditorDocumentLayout(QTextDocument* document);

    // Gives the document this layout unless it has one already.
    static void install(QTextDocument* document);
    // The height of every line of text in that (default) font, whatever
    // the highlighting makes of its characters: the lines stand at a fixed
    // pitch, so that the margin's rows, of the same height, stay beside
    // them all the way down.
    static int linePitch(const QFont& font);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // Lays out a paragraph that is not laid out and moves the ones below
    // when its height differs from the one counted.
    void ensureLaidOut(const QTextBlock& block) const;
    qreal layOut(const QTextBlock& block) const;
    // Starts from `index` on, from the heights.
    void restack(int index) const;
    // The paragraph at a height (clamped to the first and the last).
    QTextBlock blockAt(qreal y) const;
    qreal lineWidth() const;
    qreal estimatedHeight() const;
    qreal margin() const;

    // tops_[i]: where paragraph i starts, below the document margin;
    // tops_[count]: the height of all of them.  heights_[i]: its height.
    mutable std::vector<qreal> tops_;
    mutable std::vector<qreal> heights_;
    mutable qreal estimate_ = 0;
};
