#include "morrow/editor/editorlayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

EditorDocumentLayout::EditorDocumentLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {
    tops_.push_back(0);
}

void EditorDocumentLayout::install(QTextDocument* document) {
    if (!qobject_cast<EditorDocumentLayout*>(document->documentLayout()))
        document->setDocumentLayout(new EditorDocumentLayout(document));
}

qreal EditorDocumentLayout::margin() const { return document()->documentMargin(); }

qreal EditorDocumentLayout::lineWidth() const {
    const qreal page = document()->pageSize().width();
    return page > 0 ? std::max<qreal>(0, page - 2 * margin()) : qreal(INT_MAX / 256);
}

// The height Qt gives a laid-out line, which is what the cursor and the
// selections of a line are painted with.  That height counts a font's leading
// only when it is positive: a font whose leading is negative (the URW fonts
// among others) asks for lines closer than their ascent and descent, and
// lines stacked that close would overlap the one below by a pixel, with the
// margin's rows a pixel shorter than the lines beside them.
int EditorDocumentLayout::linePitch(const QFont& font) {
    QTextLayout probe(QStringLiteral("x"), font);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(100);
    probe.endLayout();
    return std::max(1, static_cast<int>(std::ceil(line.height())));
}

qreal EditorDocumentLayout::estimatedHeight() const {
    if (estimate_ <= 0)
        estimate_ = linePitch(document()->defaultFont());
    return estimate_;
}

qreal EditorDocumentLayout::layOut(const QTextBlock& block) const {
    QTextLayout* layout = block.layout();
    const QTextBlockFormat format = block.blockFormat();
    const Qt::LayoutDirection direction = block.textDirection();
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    Qt::Alignment alignment = option.alignment();
    if (format.hasProperty(QTextFormat::BlockAlignment))
        alignment = format.alignment();
    option.setAlignment(QStyle::visualAlignment(direction, alignment));
    if (format.nonBreakableLines() || document()->pageSize().width() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    const qreal width = lineWidth();
    const qreal pitch = estimatedHeight();
    qreal y = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += pitch;
    }
    layout->endLayout();
    return y;
}

void EditorDocumentLayout::restack(int index) const {
    const size_t count = heights_.size();
    tops_.resize(count + 1);
    tops_[0] = 0;
    for (size_t i = static_cast<size_t>(std::max(index, 0)); i < count; ++i)
        tops_[i + 1] = tops_[i] + heights_[i];
}

void EditorDocumentLayout::ensureLaidOut(const QTextBlock& block) const {
    if (!block.isValid() || block.layout()->lineCount() > 0)
        return;
    const qreal height = layOut(block);
    const int index = block.blockNumber();
    if (index < 0 || static_cast<size_t>(index) >= heights_.size() || heights_[index] == height)
        return;
    heights_[index] = height;
    restack(index);
    auto* self = const_cast<EditorDocumentLayout*>(this);
    emit self->documentSizeChanged(documentSize());
    emit self->update(QRectF());
}

void EditorDocumentLayout::documentChanged(int from, int, int charsAdded) {
    // No start: the change has been reported already.  An edit block that
    // ends while the document reports a change to its listeners (the
    // highlighter colours an edited line so) reports the two together, and
    // the document then reports the rest of the first one without a start.
    if (from < 0)
        return;
    QTextDocument* text = document();
    const int count = text->blockCount();
    QTextBlock first = text->findBlock(from);
    if (!first.isValid())
        first = text->lastBlock();
    // The block after the change too: a paragraph end typed at the end of
    // a block makes the next one.
    QTextBlock last = text->findBlock(from + charsAdded);
    if (!last.isValid())
        last = text->lastBlock();
    const int firstIndex = first.blockNumber();
    const int lastIndex = last.blockNumber();
    const int oldCount = static_cast<int>(heights_.size());
    const int oldLast = lastIndex - (count - oldCount);
    const qreal oldEstimate = estimate_;
    const bool whole = firstIndex == 0 && lastIndex == count - 1;
    if (whole)
        estimate_ = 0;  // the font may be another
    const qreal estimate = estimatedHeight();
    // Heights counted in another font no longer hold.
    const bool fontChanged = whole && oldEstimate > 0 && estimate != oldEstimate;
    if (fontChanged || oldLast < firstIndex - 1 || oldLast >= oldCount) {
        // Another font, or a change this layout cannot follow: all anew.
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
            block.clearLayout();
        heights_.assign(static_cast<size_t>(count), estimate);
        restack(0);
        emit documentSizeChanged(documentSize());
        emit update(QRectF());
        return;
    }
    // The changed paragraphs are laid out again when next needed; until
    // then each keeps its height (a new one counts as one line).
    int index = firstIndex;
    for (QTextBlock block = first; block.isValid() && index <= lastIndex; block = block.next(), ++index)
        block.clearLayout();
    const qreal top = margin() + tops_[static_cast<size_t>(std::min(firstIndex, oldCount))];
    if (count == oldCount) {
        emit update(QRectF(0, top, qreal(INT_MAX), tops_[static_cast<size_t>(lastIndex) + 1] - tops_[firstIndex]));
        return;
    }
    heights_.erase(heights_.begin() + firstIndex, heights_.begin() + oldLast + 1);
    heights_.insert(heights_.begin() + firstIndex, static_cast<size_t>(lastIndex - firstIndex + 1), estimate);
    restack(firstIndex);
    emit documentSizeChanged(documentSize());
    emit update(QRectF(0, top, qreal(INT_MAX), qreal(INT_MAX)));
}

QTextBlock EditorDocumentLayout::blockAt(qreal y) const {
    const size_t count = heights_.size();
    if (count == 0)
        return document()->begin();
    const auto after = std::upper_bound(tops_.begin(), tops_.begin() + static_cast<std::ptrdiff_t>(count), y);
    const int index = std::max(0, static_cast<int>(after - tops_.begin()) - 1);
    return document()->findBlockByNumber(index);
}

QSizeF EditorDocumentLayout::documentSize() const {
    const qreal page = document()->pageSize().width();
    return QSizeF(page > 0 ? page : lineWidth() + 2 * margin(), tops_.back() + 2 * margin());
}

QRectF EditorDocumentLayout::frameBoundingRect(QTextFrame* frame) const {
    return frame == document()->rootFrame() ? QRectF(QPointF(0, 0), documentSize()) : QRectF();
}

QRectF EditorDocumentLayout::blockBoundingRect(const QTextBlock& block) const {
    if (!block.isValid())
        return QRectF();
    ensureLaidOut(block);
    const int index = block.blockNumber();
    if (index < 0 || static_cast<size_t>(index) >= heights_.size())
        return QRectF();
    const QPointF at(margin(), margin() + tops_[static_cast<size_t>(index)]);
    block.layout()->setPosition(at);
    return QRectF(at, QSizeF(lineWidth(), heights_[static_cast<size_t>(index)]));
}

int EditorDocumentLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    const QTextBlock block = blockAt(point.y() - margin());
    if (!block.isValid())
        return -1;
    const QRectF bounds = blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    const QPointF at = point - bounds.topLeft();
    if (layout->lineCount() == 0)
        return accuracy == Qt::ExactHit ? -1 : block.position();
    QTextLine line = layout->lineAt(layout->lineCount() - 1);
    for (int i = 0; i < layout->lineCount(); ++i) {
        if (at.y() < layout->lineAt(i).y() + layout->lineAt(i).height()) {
            line = layout->lineAt(i);
            break;
        }
    }
    if (accuracy == Qt::ExactHit &&
        (at.y() < 0 || at.y() >= bounds.height() || at.x() < line.x() || at.x() > line.x() + line.naturalTextWidth()))
        return -1;
    return block.position() + line.xToCursor(at.x());
}

void EditorDocumentLayout::draw(QPainter* painter, const PaintContext& context) {
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(QPointF(0, 0), documentSize());
    // The text control keeps the cursor's width in this property.
    const QVariant width = property("cursorWidth");
    const int cursorWidth = width.isValid() ? width.toInt() : 1;
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = blockAt(clip.top() - margin()); block.isValid(); block = block.next()) {
        const QRectF bounds = blockBoundingRect(block);
        if (bounds.top() > clip.bottom())
            break;
        QTextLayout* layout = block.layout();
        const int start = block.position();
        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& range : context.selections) {
            const int from = range.cursor.selectionStart() - start;
            const int to = range.cursor.selectionEnd() - start;
            if (from < length && to > 0 && to > from) {
                selections.append({from, to - from, range.format});
            } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                       block.contains(range.cursor.position())) {
                // A full-width selection needs only a position on its line.
                const QTextLine line = layout->lineForTextPosition(range.cursor.position() - start);
                QTextLayout::FormatRange whole{line.textStart(), line.textLength(), range.format};
                if (whole.start + whole.length == length - 1)
                    ++whole.length;  // with the paragraph end
                selections.append(whole);
            }
        }
        layout->draw(painter, QPointF(0, 0), selections, clip);
        const int cursor = context.cursorPosition;
        if ((cursor >= start && cursor < start + length) || (cursor < -1 && !layout->preeditAreaText().isEmpty())) {
            const int inBlock = cursor < -1 ? layout->preeditAreaPosition() - (cursor + 2) : cursor - start;
            layout->drawCursor(painter, QPointF(0, 0), inBlock, cursorWidth);
        }
    }
}
