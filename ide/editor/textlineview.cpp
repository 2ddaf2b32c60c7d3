/*
 * Shows a read-only, line-based text viewer and a margin that runs beside it. TextLineView pulls
 * lines one at a time from an ILineSource and scrolls by whole lines, with the vertical scroll bar
 * value used as the first shown line. It paints the visible range with tabs expanded to spaces and
 * keeps a blinking block cursor measured in display columns. Each move or repaint emits
 * viewportContentChanged with the shown line range, and each move emits cursorPositionChanged with
 * the clamped column. TextLineMargin keeps one list item per shown line plus a trailing spacer
 * item. It stores marker bits per 0-based line in a map, so a marker is kept while its row is
 * scrolled out of view.
 */
#include "morrow/editor/textlineview.h"

#include "morrow/editor/textformats.h"
#include "morrow/viewinterfaces.h"

#include <QApplication>
#include <QRegularExpression>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

// --- TextLineView ---------------------------------------------------------------------------

TextLineView::TextLineView(ILineSource* source, const QFont& font, int tabSize, QWidget* parent)
    : QAbstractScrollArea(parent),
      source_(source),
      tabText_(std::max(tabSize, 1), QLatin1Char(' ')),
      blinkTimer_(new QTimer(this)) {
    // The font goes first: pageLines() divides by lineSpacing_ and the horizontal range uses
    // charWidth_, and both are set here.
    setFont(font);
    setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    connect(blinkTimer_, &QTimer::timeout, this, &TextLineView::blinkCursor);
    // Each timeout toggles cursorVisible_, so the cursor blinks with a 500 ms phase.
    blinkTimer_->start(500);
    updateScrollBars();
    // Gives lastLine_ a visible range before the first paint, so moveCursor and gotoLine can tell
    // on-screen lines from off-screen ones.
    lastLine_ = pageLines();
}

// Forwards unchanged to QAbstractScrollArea.
void TextLineView::setViewportMargins(int left, int top, int right, int bottom) {
    QAbstractScrollArea::setViewportMargins(left, top, right, bottom);
}

// Shared with TextLineMargin so both stack rows the same distance apart; the minimum of 1 keeps
// every division by the line spacing away from zero.
int TextLineView::linePitch(const QFont& font) { return std::max(QFontMetrics(font).lineSpacing(), 1); }

void TextLineView::setFont(const QFont& font) {
    font_ = font;
    const QFontMetrics metrics(font);
    lineSpacing_ = linePitch(font);
    ascent_ = metrics.ascent();
    cursorHeight_ = metrics.ascent() + metrics.descent();
    // Every column is taken as the width of '0': cursor x, mouse hit testing and the horizontal
    // range all multiply or divide by this value.
    charWidth_ = std::max(metrics.horizontalAdvance(QLatin1Char('0')), 1);
    QWidget::setFont(font);
    viewport()->update();
}

// Format index 1 supplies the body font and index 0 the background colour; only the Active group's
// Base colour is set.
void TextLineView::setTextFormats(const MORROWTextFormats& formats) {
    QTextCharFormat body;
    formats.charFormat(body, 1);
    setFont(body.font());
    QTextCharFormat background;
    formats.charFormat(background, 0);
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Base, background.background().color());
    setPalette(palette);
}

// Trailing whitespace is cut before tabs expand, so with a tab size of 4 the stored line "a\tb  "
// is shown as "a    b" and is 6 columns long.
QString TextLineView::displayText(int line) const {
    QString text = source_->line(line);
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text.replace(QLatin1Char('\t'), tabText_);
}

// Maps a stored index to a display column by counting each tab as the tab width; with a width of
// 4, "\tab" at index 2 gives 4 + 1 = 5.
int TextLineView::displayColumn(const QString& stored, int index) const {
    int column = 0;
    for (int k = 0; k < index && k < stored.size(); ++k)
        column += stored.at(k) == QLatin1Char('\t') ? static_cast<int>(tabText_.size()) : 1;
    return column;
}

// The inverse of displayColumn: steps through characters until their display width reaches the
// column. With a width of 4 and "\tab", column 2 falls inside the tab and gives index 1, and
// column 5 gives 2. A column past the end gives stored.size().
int TextLineView::storedIndex(const QString& stored, int column) const {
    int k = 0;
    for (int at = 0; k < stored.size() && at < column; ++k)
        at += stored.at(k) == QLatin1Char('\t') ? static_cast<int>(tabText_.size()) : 1;
    return k;
}

QRect TextLineView::lineRect(int line) const {
    // The top is relative to firstLine_, so lines above the shown range get a negative y.
    return QRect(0, (line - firstLine_) * lineSpacing_, viewport()->width(), lineSpacing_);
}

int TextLineView::pageLines() const {
    // The horizontal scroll bar's height is taken off the viewport; with a height of 200, a bar of
    // 16 and a spacing of 16 this gives 11 lines.
    return std::max(1, (viewport()->height() - horizontalScrollBar()->height()) / lineSpacing_);
}

void TextLineView::updateScrollBars() {
    QScrollBar* vertical = verticalScrollBar();
    // The range runs 0..lineCount, so the value can be used directly as the first shown line.
    vertical->setRange(0, source_->lineCount());
    vertical->setSingleStep(1);
    vertical->setPageStep(pageLines());
    QScrollBar* horizontal = horizontalScrollBar();
    // The horizontal range is in pixels, not columns, and each single step moves one character
    // width.
    horizontal->setRange(0, maxColumns_ * charWidth_);
    horizontal->setSingleStep(charWidth_);
    horizontal->setPageStep(std::max(1, viewport()->width() - vertical->width()));
}

void TextLineView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// Scrolling is by whole lines and repaints what the new range shows.
void TextLineView::scrollContentsBy(int, int) { viewport()->update(); }

void TextLineView::paintEvent(QPaintEvent*) {
    // Reading the scroll bar here is what makes a scroll take effect, because scrollContentsBy
    // only schedules this repaint.
    firstLine_ = verticalScrollBar()->value();
    // lastLine_ is inclusive, so pageLines() + 1 lines are drawn and the last may be partly cut
    // off.
    lastLine_ = firstLine_ + pageLines();
    emit viewportContentChanged(firstLine_, lastLine_);
    QPainter painter(viewport());
    painter.setFont(font_);
    // Text is shifted left by the horizontal scroll offset in pixels.
    const int x = -horizontalScrollBar()->value();
    // Characters past the horizontal extent can never come into view.
    const int shownColumns = maxColumns_ + viewport()->width() / charWidth_ + 1;
    for (int line = firstLine_; line <= lastLine_; ++line)
        painter.drawText(x, lineRect(line).top() + ascent_, displayText(line).left(shownColumns));
    // Drawn only with focus and in the visible blink phase; the column is clamped so a cursor
    // remembered past a short line's end sits at that end.
    if (cursorLine_ >= firstLine_ && cursorLine_ <= lastLine_ && cursorVisible_ && hasFocus()) {
        const int column = std::min(cursorColumn_, displayLength(cursorLine_));
        painter.fillRect(column * charWidth_ + x, lineRect(cursorLine_).top(), cursorWidth_, cursorHeight_, Qt::black);
    }
}

// The scroll depends on where the previous cursor line stood. If it was above the view, the new
// line becomes the top. If it was below, the new line goes pageLines() above the top. If it was
// shown and the new line is off-screen, the view moves by the same step. For example, first 10,
// last 30 and cursor 30 moving down to 31 set the value to 10 + 31 - 30 = 11.
void TextLineView::moveCursor(int line, int column) {
    QScrollBar* vertical = verticalScrollBar();
    if (cursorLine_ < firstLine_)
        vertical->setValue(line);
    else if (cursorLine_ > lastLine_)
        vertical->setValue(line - pageLines());
    else if (line < firstLine_ || line > lastLine_)  // the cursor keeps its row on screen
        vertical->setValue(std::max(0, std::min(source_->lineCount() - 1, firstLine_ + line - cursorLine_)));
    // Read back because setValue clamps to the scroll bar's range.
    firstLine_ = vertical->value();
    lastLine_ = firstLine_ + pageLines();
    emit viewportContentChanged(firstLine_, lastLine_);
    cursorLine_ = line;
    // Kept unclamped, so moving up or down through a short line returns to the wider column on a
    // longer one; only the emitted and painted column are clamped.
    cursorColumn_ = column;
    // The cursor shows at once after a move instead of waiting for the next blink toggle.
    cursorVisible_ = true;
    emit cursorPositionChanged(line, std::min(column, displayLength(line)));
    viewport()->update();
}

void TextLineView::blinkCursor() {
    cursorVisible_ = !cursorVisible_;
    viewport()->update();
}

void TextLineView::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    // Other buttons do nothing; a right click also moves the cursor before asking for the context
    // menu.
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    const QPoint at = event->position().toPoint();
    cursorLine_ = firstLine_;  // the click never scrolls
    moveCursor(at.y() / lineSpacing_ + firstLine_, (at.x() + horizontalScrollBar()->value()) / charWidth_);
    if (button == Qt::RightButton)
        emit showContextMenu(event->globalPosition().toPoint());
}

void TextLineView::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int lines = source_->lineCount();
    // Taken from the line the cursor is on before the move.
    const int length = displayLength(cursorLine_);
    switch (event->key()) {
    case Qt::Key_Home:
        if (control)
            moveCursor(0, 0);
        else
            moveCursor(cursorLine_, 0);
        break;
    case Qt::Key_End:
        if (control)
            moveCursor(lines - 1, displayLength(lines - 1));
        else
            moveCursor(cursorLine_, length);
        break;
    case Qt::Key_Left:
        if (cursorColumn_ > 0)
            moveCursor(cursorLine_, std::min(cursorColumn_, length) - 1);
        else if (cursorLine_ > 0)
            moveCursor(cursorLine_ - 1, displayLength(cursorLine_ - 1));
        break;
    case Qt::Key_Up:
        if (cursorLine_ > 0)
            moveCursor(cursorLine_ - 1, cursorColumn_);
        break;
    case Qt::Key_Right:
        if (cursorColumn_ < length)
            moveCursor(cursorLine_, cursorColumn_ + 1);
        else if (cursorLine_ + 1 < lines)
            moveCursor(cursorLine_ + 1, 0);
        break;
    case Qt::Key_Down:
        if (cursorLine_ + 1 < lines)
            moveCursor(cursorLine_ + 1, cursorColumn_);
        break;
    case Qt::Key_PageUp:
        // Moves only when a whole page fits above; near the top, Page Up does nothing.
        if (cursorLine_ - pageLines() >= 0)
            moveCursor(cursorLine_ - pageLines(), cursorColumn_);
        break;
    case Qt::Key_PageDown:
        if (cursorLine_ + pageLines() < lines)
            moveCursor(cursorLine_ + pageLines(), cursorColumn_);
        break;
    // Unhandled keys are ignored so the parent widget can receive them.
    default: event->ignore(); return;
    }
    event->accept();
}

void TextLineView::gotoLine(int lineNum) {
    // Takes a 1-based line number; numbers outside the source are ignored.
    const int line = lineNum - 1;
    if (line < 0 || line >= source_->lineCount())
        return;
    if (line >= firstLine_ && line <= lastLine_)
        cursorLine_ = firstLine_;  // on screen: nothing scrolls
    // For an off-screen target cursorLine_ stays as it is, so moveCursor scrolls according to
    // where the cursor was.
    moveCursor(line, 0);
}

bool TextLineView::isWholeWord(const QString& line, qsizetype at, qsizetype length) const {
    // Letters, digits and '_' count as word characters; the text's ends count as boundaries.
    auto isWordCharacter = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    return (at == 0 || !isWordCharacter(line.at(at - 1))) &&
           (at + length >= line.size() || !isWordCharacter(line.at(at + length)));
}

bool TextLineView::find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    const int lines = source_->lineCount();
    if (text.isEmpty() || lines == 0)
        return false;
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    int line;
    qsizetype from;
    if (startAtCursor) {
        // Forward from the cursor itself, so that a match right after the
        // previous one is not skipped; backward from before it.
        line = std::clamp(cursorLine_, 0, lines - 1);
        // The cursor's display column is turned back into a stored index; backward starts one
        // before it, so a match beginning at the cursor is not found again.
        from = storedIndex(source_->line(line), cursorColumn_) + (forward ? 0 : -1);
    } else {
        line = forward ? 0 : lines - 1;
        // Without the cursor the search covers the whole source, from the first line's start or
        // the last line's end.
        from = forward ? 0 : source_->line(line).size();
    }
    for (; line >= 0 && line < lines; line += forward ? 1 : -1) {
        const QString stored = source_->line(line);
        qsizetype at = -1;
        if (forward) {
            // A hit that is not a whole word is retried one character later on the same line.
            for (at = stored.indexOf(text, from, sensitivity);
                 at >= 0 && matchWord && !isWholeWord(stored, at, text.size());
                 at = stored.indexOf(text, at + 1, sensitivity)) {
            }
            // Lines after the first one searched are scanned from their start.
            from = 0;
        } else {
            // lastIndexOf takes -1 for "from the end": a start before the
            // line's first character finds nothing on it.
            if (from >= 0) {
                // The start is clamped to the last index; a hit that is not a whole word is
                // retried before it, and a hit at index 0 stops the scan.
                for (at = stored.lastIndexOf(text, std::min(from, stored.size() - 1), sensitivity);
                     at >= 0 && matchWord && !isWholeWord(stored, at, text.size());
                     at = at > 0 ? stored.lastIndexOf(text, at - 1, sensitivity) : -1) {
                }
            }
            // The next line searched backward is the previous one, from its end.
            from = source_->line(line - 1).size();
        }
        if (at >= 0) {
            // Forward puts the cursor after the match and backward at its start, so a repeated
            // search continues past it. For example, "foo" in "ab\tfoo" with a tab of 4 is at
            // index 3, its end at index 6 is display column 9.
            const int end = static_cast<int>(forward ? at + text.size() : at);
            moveCursor(line, displayColumn(stored, end));
            return true;
        }
    }
    return false;
}

// To the end of the last line, however long, and no further: a copy of the
// whole gives the text as it is.
void TextLineView::selectAll() {
    selectionStartLine_ = 0;
    selectionStartColumn_ = 0;
    selectionEndLine_ = std::max(0, source_->lineCount() - 1);
    // The end column is the raw stored length; this sets the range only and neither repaints nor
    // emits.
    selectionEndColumn_ = static_cast<int>(source_->line(selectionEndLine_).size());
}

bool TextLineView::hasSelection() const {
    // Equal ends mean an empty selection.
    return selectionStartLine_ != selectionEndLine_ || selectionStartColumn_ != selectionEndColumn_;
}

QString TextLineView::selectedText() const {
    // The text a reader sees in a line: a non-breaking space entity is a
    // blank, and markup (the shortest run from '<' to '>') is left out.
    static const QRegularExpression markup(QStringLiteral("<.*?>"));
    QString text;
    for (int line = selectionStartLine_; line <= selectionEndLine_; ++line) {
        // Columns are applied to the line after entities are replaced and markup is removed, not
        // to the stored text.
        const QString stored = source_->line(line).replace(QLatin1String("&nbsp;"), QLatin1String(" ")).remove(markup);
        const qsizetype from = line == selectionStartLine_ ? std::min<qsizetype>(selectionStartColumn_, stored.size())
                                                           : 0;
        const qsizetype to = line == selectionEndLine_ ? std::min<qsizetype>(selectionEndColumn_, stored.size())
                                                       : stored.size();
        if (to > from)
            text += stored.mid(from, to - from);
        // Lines are joined with one newline, none is added after the last line, and none is
        // doubled when text already ends with one.
        if (line != selectionEndLine_ && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
    }
    return text;
}

void TextLineView::copy() { QApplication::clipboard()->setText(selectedText()); }

// --- TextLineMargin -------------------------------------------------------------------------

TextLineMargin::TextLineMargin(const QFont& font, TextLineView* lineView, bool showLineNumbers, int lineCount,
                               int scrollBarHeight, QWidget* parent)
    : QListWidget(parent),
      lineCount_(lineCount),
      showLineNumbers_(showLineNumbers),
      scrollBarHeight_(scrollBarHeight),
      lineView_(lineView) {
    // onFontChanged runs while no items exist and spacerItem_ is still null, so it only sets the
    // font and row height here.
    MarkerIcons::setUpMargin(this);
    onFontChanged(font);
    // The spacer stays the last item and has no flags, so it cannot be selected; line rows are
    // always inserted before it.
    spacerItem_ = new TLMarginItem;
    spacerItem_->setFlags(Qt::NoItemFlags);
    addItem(spacerItem_);
    setMaximumWidth(marginWidth());
    // cursorLine_ is 0-based and setMarker takes 1-based lines, hence the +1.
    setMarker(cursorLine_ + 1, CursorLineMarker, true, false);
}

int TextLineMargin::marginWidth() const {
    // With line numbers, the text width is the digit count of lineCount_ plus one, so 1234 lines
    // give 5 characters; otherwise 0.
    return icons_.marginWidth(font(), showLineNumbers_ ? static_cast<int>(QString::number(lineCount_).size()) + 1 : 0);
}

// Maps a 0-based line to its visible row item; off-screen lines and a margin holding only the
// spacer give nullptr.
TLMarginItem* TextLineMargin::rowOf(int line0) const {
    if (line0 < firstLine_ || line0 > lastLine_ || count() < 2)
        return nullptr;
    const int row = line0 - firstLine_;
    // The last item is the spacer, so it is never returned as a line's row.
    return row < count() - 1 ? static_cast<TLMarginItem*>(item(row)) : nullptr;
}

void TextLineMargin::renewRow(int row) {
    auto* item = static_cast<TLMarginItem*>(this->item(row));
    // Rows are shown 1-based; rows past lineCount_ stay blank, and markers are looked up under the
    // 0-based line.
    const int number = firstLine_ + row + 1;
    item->setText(showLineNumbers_ && number <= lineCount_ ? QString::number(number) : QString());
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    icons_.show(item, markers_.value(number - 1, 0));
}

void TextLineMargin::renewRows() {
    for (int row = 0; row < count() - 1; ++row)
        renewRow(row);
}

void TextLineMargin::onViewportContentChanged(int startLine, int endLine) {
    // An unchanged range is skipped, but only when rows already exist.
    if (startLine == firstLine_ && endLine == lastLine_ && count() > 1)
        return;
    const int rows = std::max(0, endLine - startLine + 1);
    while (count() - 1 < rows) {
        auto* line = new TLMarginItem;
        line->setFlags(Qt::ItemIsEnabled);
        line->setSizeHint(QSize(marginWidth(), lineHeight_));
        insertItem(count() - 1, line);
    }
    while (count() - 1 > rows)
        delete takeItem(count() - 2);
    firstLine_ = startLine;
    lastLine_ = endLine;
    renewRows();
}

void TextLineMargin::setMarker(int line, int marker, bool set, bool secondIconSet) {
    const int line0 = line - 1;
    // The bits are stored even for off-screen lines, and an entry stays in the map after its bits
    // drop to 0.
    const int bits = MarkerIcons::withMarker(markers_.value(line0, 0), marker, set, secondIconSet);
    markers_.insert(line0, bits);
    // Only a visible row is repainted; other rows pick up the bits in renewRow when they scroll
    // into view.
    if (TLMarginItem* row = rowOf(line0))
        icons_.show(row, bits);
}

void TextLineMargin::clearMarkers(int mask) {
    for (auto it = markers_.begin(); it != markers_.end(); ++it) {
        // Clears the masked bits in every entry without removing entries, repainting rows that are
        // shown.
        it.value() &= ~mask;
        if (TLMarginItem* row = rowOf(it.key()))
            icons_.show(row, it.value());
    }
}

bool TextLineMargin::hasMarker(int line, int mask) const { return (markers_.value(line - 1, 0) & mask) != 0; }

bool TextLineMargin::markerOnCursorLine(int mask) const { return hasMarker(cursorLine_ + 1, mask); }

QList<int> TextLineMargin::markedLines(int mask) const {
    QList<int> lines;
    for (auto it = markers_.cbegin(); it != markers_.cend(); ++it) {
        // Map keys are 0-based; the returned lines are 1-based.
        if (it.value() & mask)
            lines.append(it.key() + 1);
    }
    return lines;
}

void TextLineMargin::onCursorPositionChanged(int row, int) {
    // The marker on the old cursor line is always cleared; a new one is set, and cursorLine_
    // updated, only when the new row is shown.
    setMarker(cursorLine_ + 1, CursorLineMarker, false, false);
    if (row >= firstLine_ && row <= lastLine_ && count() >= 2) {
        setMarker(row + 1, CursorLineMarker, true, false);
        cursorLine_ = row;
    }
}

void TextLineMargin::setShowLineNumbers(bool show) {
    if (show == showLineNumbers_)
        return;
    showLineNumbers_ = show;
    // The spacer is three scroll bar heights tall, and its width follows the line-number column.
    spacerItem_->setSizeHint(QSize(marginWidth(), 3 * scrollBarHeight_));
    setMaximumWidth(marginWidth());
    renewRows();
}

void TextLineMargin::setTextFormats(const MORROWTextFormats& formats) {
    setShowLineNumbers(formats.showLineNumbers());
    QTextCharFormat body;
    // Index 1 is the same body format the line view takes its font from.
    formats.charFormat(body, 1);
    onFontChanged(body.font());
}

void TextLineMargin::onFontChanged(const QFont& font) {
    setFont(font);
    // As far apart as the line view stacks its lines, not as high as the
    // font's characters: rows of another height drift from their lines.
    lineHeight_ = TextLineView::linePitch(font);
    const int width = marginWidth();
    for (int row = 0; row < count() - 1; ++row) {
        QListWidgetItem* line = item(row);
        line->setHidden(true);
        line->setSizeHint(QSize(width, lineHeight_));
        line->setHidden(false);
    }
    // spacerItem_ is null during construction, when this runs before the spacer exists.
    if (spacerItem_)
        setMaximumWidth(width);
}

void TextLineMargin::mouseReleaseEvent(QMouseEvent* event) {
    QListWidgetItem* clicked = itemAt(event->position().toPoint());
    // Clicks on the spacer are swallowed.
    if (clicked == spacerItem_) {
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QListWidget::mouseReleaseEvent(event);
        return;
    }
    if (clicked) {
        const int line = row(clicked) + firstLine_ + 1;
        if (line <= lineCount_) {
            // The breakpoint toggle is emitted before the jump to the line.
            emit toggleBreakpoint(line);
            emit lineChanged(line);
        }
    }
    event->accept();
}

// The margin scrolls only with its line view: wheel and keys are dropped.
void TextLineMargin::wheelEvent(QWheelEvent* event) { event->accept(); }

void TextLineMargin::keyPressEvent(QKeyEvent* event) { event->accept(); }
