#include "morrow/editor/textviewmargin.h"

#include "morrow/editor/textviewedit.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/viewinterfaces.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

TextViewMarginPart::TextViewMarginPart(const QFont& font, TextViewEditPart* editPart, bool showLineNumbers,
                                       QWidget* parent)
    : QAbstractScrollArea(parent), editPart_(editPart), showLineNumbers_(showLineNumbers) {
    MarkerIcons::setUpMargin(this);
    setFont(font);
    // The editor's text starts below its document margin; so do the rows.
    setViewportMargins(0, qRound(editPart_->document()->documentMargin()), 0, 0);
    setMaximumWidth(marginWidth(0));
    setLineCount(editPart_->document()->blockCount());
    connect(this, &TextViewMarginPart::rowClicked, this, &TextViewMarginPart::onRowClicked);
    // A line laid out anew may have wrapped or unwrapped, moving the ones
    // below it, without the line count changing.
    QAbstractTextDocumentLayout* layout = editPart_->document()->documentLayout();
    connect(layout, &QAbstractTextDocumentLayout::update, viewport(), [this] { viewport()->update(); });
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, viewport(), [this] { viewport()->update(); });
}

// Room for the digits of the count's successor: nine lines already get two
// digits' room.
int TextViewMarginPart::marginWidth(int lines) const {
    return icons_.marginWidth(font(), showLineNumbers_ ? static_cast<int>(QString::number(lines + 1).size()) : 0);
}

QString TextViewMarginPart::rowText(int index) const {
    return showLineNumbers_ ? QString::number(index + 1) : QString();
}

int TextViewMarginPart::bitsOf(int index) const { return markers_.value(index, 0); }

void TextViewMarginPart::setBits(int index, int bits) {
    if (bits)
        markers_.insert(index, bits);
    else
        markers_.remove(index);
    updateRow(index);
}

const QPixmap& TextViewMarginPart::pictureOf(int bits) const {
    auto at = pictures_.find(bits);
    if (at == pictures_.end())
        at = pictures_.insert(bits, icons_.icon(bits));
    return *at;
}

// A row is where the editor's layout puts its line: from the block's top and
// as high as the block, so a line that wraps gets one row as high as all its
// pieces, and the rows below it stay beside their lines.
QRect TextViewMarginPart::blockSpan(int index) const {
    const QTextBlock block = editPart_->document()->findBlockByNumber(index);
    if (!block.isValid())
        return QRect();
    const QRectF bounds = editPart_->document()->documentLayout()->blockBoundingRect(block);
    // Rows count from the document margin down (the viewport starts there).
    const qreal margin = editPart_->document()->documentMargin();
    const int top = qRound(bounds.top() - margin);
    return QRect(0, top, viewport()->width(), qRound(bounds.bottom() - margin) - top);
}

QRect TextViewMarginPart::rowRect(int index) const {
    const int scrolled = verticalScrollBar()->value();
    if (index >= 0 && index < lineCount_) {
        const QRect span = blockSpan(index);
        if (span.isValid())
            return span.translated(0, -scrolled);
    }
    // The spacer, below the last line.
    const QRect last = lineCount_ > 0 ? blockSpan(lineCount_ - 1) : QRect();
    const int top = last.isValid() ? last.top() + last.height() : 0;
    return QRect(0, top - scrolled, viewport()->width(), spacerHeight_);
}

int TextViewMarginPart::rowAt(const QPoint& position) const {
    const int y = position.y() + verticalScrollBar()->value();
    if (y < 0 || lineCount_ == 0)
        return -1;
    const qreal margin = editPart_->document()->documentMargin();
    // The layout finds the line at a height; anything past the last line's
    // bottom is the spacer's or nobody's.
    const int hit = editPart_->document()->documentLayout()->hitTest(QPointF(0, y + margin), Qt::FuzzyHit);
    const int index = hit < 0 ? -1 : editPart_->document()->findBlock(hit).blockNumber();
    if (index >= 0 && index < lineCount_) {
        const QRect span = blockSpan(index);
        if (y >= span.top() && y < span.top() + span.height())
            return index;
    }
    const QRect last = blockSpan(lineCount_ - 1);
    const int spacerTop = last.isValid() ? last.top() + last.height() : 0;
    return y >= spacerTop && y < spacerTop + spacerHeight_ ? lineCount_ : -1;
}

void TextViewMarginPart::updateRow(int index) { viewport()->update(rowRect(index)); }

MarginItem TextViewMarginPart::item(int index) const {
    MarginItem look;
    if (index < 0 || index >= lineCount_) {
        look.setFlags(Qt::NoItemFlags);
        icons_.show(&look, 0);
        look.setSizeHint(QSize(marginWidth(lineCount_), spacerHeight_));
        return look;
    }
    look.setFlags(Qt::ItemIsEnabled);
    look.setText(rowText(index));
    look.setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    icons_.show(&look, bitsOf(index));
    look.setSizeHint(QSize(marginWidth(lineCount_), rowRect(index).height()));
    return look;
}

void TextViewMarginPart::setLineCount(int count) {
    // The editor reports every change of its text, also of colours only.
    if (count == lineCount_ && cursorRow_ != -1)
        return;
    setMaximumWidth(marginWidth(count));
    if (count < lineCount_) {
        for (auto at = markers_.begin(); at != markers_.end();)
            at = at.key() >= count ? markers_.erase(at) : std::next(at);
    }
    if (count != lineCount_)
        viewport()->update();
    lineCount_ = count;
    if (cursorRow_ >= count)
        cursorRow_ = -1;
    if (cursorRow_ == -1)
        onCursorPositionChanged(0);
}

void TextViewMarginPart::setSpacerHeight(bool visible, int scrollBarHeight) {
    spacerHeight_ = visible ? 3 * scrollBarHeight : 0;
}

void TextViewMarginPart::setMarker(int line, int marker, bool set, bool secondIconSet) {
    const int index = line - 1;
    if (index < 0 || index >= lineCount_)
        return;
    setBits(index, MarkerIcons::withMarker(bitsOf(index), marker, set, secondIconSet));
}

void TextViewMarginPart::clearMarkers(int mask) {
    const QList<int> marked = markers_.keys();
    for (int index : marked)
        setBits(index, bitsOf(index) & ~mask);
}

bool TextViewMarginPart::hasMarker(int line, int mask) const { return (markers(line) & mask) != 0; }

int TextViewMarginPart::markers(int line) const { return line >= 1 && line <= lineCount_ ? bitsOf(line - 1) : 0; }

void TextViewMarginPart::setShowLineNumbers(bool show) {
    showLineNumbers_ = show;
    setMaximumWidth(marginWidth(lineCount_));
    viewport()->update();
}

void TextViewMarginPart::onCursorPositionChanged(int line0) {
    if (cursorRow_ != -1 && editPart_->document()->blockCount() != lineCount_)
        setLineCount(editPart_->document()->blockCount());
    if (line0 == cursorRow_)
        return;  // typing on the cursor line leaves its picture as it is
    // The cursor line's picture only: the other bits stay.
    if (cursorRow_ >= 0 && cursorRow_ < lineCount_)
        setBits(cursorRow_, bitsOf(cursorRow_) & ~CursorLineMarker);
    if (line0 >= 0 && line0 < lineCount_) {
        setBits(line0, bitsOf(line0) | CursorLineMarker);
        cursorRow_ = line0;
    }
}

void TextViewMarginPart::onFontChanged(const QFont& font) {
    setFont(font);
    viewport()->update();
}

void TextViewMarginPart::onRowClicked(int index) {
    if (index < 0 || index >= lineCount_)
        return;
    emit toggleBreakpoint(index + 1);
    emit lineChanged(index);
}

// Only the rows the event asks for are painted: the number right-aligned,
// the picture at the left, both centred on the row.
void TextViewMarginPart::paintEvent(QPaintEvent* event) {
    if (lineCount_ == 0)
        return;
    const QRect area = event->rect();
    // No row at the area's top: it starts below all of them.
    int first = rowAt(QPoint(0, std::max(0, area.top())));
    if (first < 0)
        first = lineCount_;
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const int iconWidth = icons_.iconWidth();
    for (int index = first; index < lineCount_; ++index) {
        const QRect row = rowRect(index);
        if (row.top() > area.bottom())
            break;
        if (row.bottom() < area.top())
            continue;
        // A wrapped line's number and picture stand beside its first piece.
        QRect label = row;
        const QTextLayout* pieces = editPart_->document()->findBlockByNumber(index).layout();
        if (pieces && pieces->lineCount() > 1)
            label.setHeight(qRound(pieces->lineAt(1).y() - pieces->lineAt(0).y()));
        if (const int bits = bitsOf(index)) {
            const QPixmap& picture = pictureOf(bits);
            if (!picture.isNull()) {
                QSize size = picture.deviceIndependentSize().toSize();
                if (size.width() > iconWidth || size.height() > label.height())
                    size.scale(QSize(iconWidth, label.height()), Qt::KeepAspectRatio);
                const QRect at(label.left() + 1, label.top() + (label.height() - size.height()) / 2, size.width(),
                               size.height());
                painter.drawPixmap(at, picture);
            }
        }
        if (showLineNumbers_)
            painter.drawText(label.adjusted(iconWidth, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(index + 1));
    }
}

// Tool tips reach the viewport; the margin answers them for breakpoints.
bool TextViewMarginPart::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = rowAt(help->pos());
    QString text;
    if (index >= 0 && index < lineCount_ && (bitsOf(index) & BreakpointMarkerMask))
        text = morrow::breakpointStatusHtml(index + 1);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, this);
    return true;
}

// A click is a press and a release on the same line's row; the spacer and
// the space below it take clicks without acting.
void TextViewMarginPart::mousePressEvent(QMouseEvent* event) {
    const int index = rowAt(event->position().toPoint());
    pressedRow_ = event->button() == Qt::LeftButton && index >= 0 && index < lineCount_ ? index : -1;
    event->accept();
}

void TextViewMarginPart::mouseReleaseEvent(QMouseEvent* event) {
    const int pressed = pressedRow_;
    pressedRow_ = -1;
    event->accept();
    if (event->button() == Qt::LeftButton && pressed >= 0 && rowAt(event->position().toPoint()) == pressed)
        emit rowClicked(pressed);
}

// The margin scrolls only with its editor: wheel and keys are taken and
// dropped.
void TextViewMarginPart::wheelEvent(QWheelEvent* event) { event->accept(); }

void TextViewMarginPart::keyPressEvent(QKeyEvent* event) { event->accept(); }
