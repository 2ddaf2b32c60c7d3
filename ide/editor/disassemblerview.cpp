/*
 * Shows a disassembly that can be far longer than one text document should hold.
 * DisassemblerEditor loads a window of kWindowSize paragraphs at a time, one text block per
 * paragraph with its lines joined by line separators, and keeps maps from blocks to window lines
 * and back. A logical cursor, stored with the window lower bound it was taken in, survives window
 * reloads; each key, click or scroll runs as an Operation that moves a work cursor and then saves
 * it or scrolls and restores it. DisassemblerWidget sets the margin, the editor and a scroll bar
 * over paragraphs side by side and wires their signals, and DisassemblerView exposes markers,
 * navigation, copy and a context menu.
 */
#include "morrow/editor/disassemblerview.h"

#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/disassemblermargin.h"
#include "morrow/shell/applicationhooks.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

namespace {

// How far a window moves when the cursor or the view leaves it.
constexpr int kWindowShift = DisassemblerEditor::kWindowSize / 2;
// Lines kept in view above or below the cursor after go to line.
constexpr int kContextLines = 4;

// Separates the lines inside a paragraph's block, so each paragraph stays one block while its
// lines lay out one below another.
const QChar kLineBreak = QChar::LineSeparator;

// A paragraph's entries as window lines, one each: the line end a
// disassembler puts after its text (the DSP plug-in's ends in "\n") is no
// line of its own, and a break inside an entry would make one the margin
// does not count.
QStringList windowLines(QStringList paragraph) {
    for (QString& line : paragraph) {
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The two-character pair is replaced first, so it becomes one space instead of two.
        line.replace(QLatin1String("\r\n"), QLatin1String(" "));
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        line.replace(QLatin1Char('\r'), QLatin1Char(' '));
        line.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
        line.replace(kLineBreak, QLatin1Char(' '));
    }
    return paragraph;
}

// Where line `line` of a block's text starts and ends.
QPair<int, int> lineSpan(const QString& text, int line) {
    int start = 0;
    for (int k = 0; k < line; ++k) {
        const qsizetype next = text.indexOf(kLineBreak, start);
        if (next < 0)
            break;
        start = static_cast<int>(next) + 1;
    }
    const qsizetype end = text.indexOf(kLineBreak, start);
    return {start, end < 0 ? static_cast<int>(text.size()) : static_cast<int>(end)};
}

}  // namespace

// --- Cursor operations ----------------------------------------------------------------------

// Every key, click and scroll is one operation on the work cursor: its
// beginning puts the work cursor where the kind of move starts from, its end
// saves the logical cursor (keys and clicks) or scrolls the view (scroll bar
// and wheel), and reports where the cursor and the view are.
class DisassemblerEditor::Operation {
public:
    Operation(DisassemblerEditor& editor, OperationKind kind, Direction direction)
        : editor_(editor), kind_(kind), direction_(direction) {
        auto& e = editor_;
        switch (kind_) {
        case MoveOperation:
            // A go-to places the cursor anew wherever it was.
            if (direction_ != Goto && e.loaded_ && e.lowerBound_ != e.logical_.lowerBound)
                e.loadWindow(e.logical_.lowerBound);
            // characterCount() - 1 is the last valid position, so a position saved in a longer
            // text still lands inside this one.
            e.workCursor_.setPosition(std::min(e.logical_.position, e.document()->characterCount() - 1));
            e.goalColumn_ = e.logical_.column;
            break;
        case KeepOperation:
            // Scrolling down starts from the bottom visible line and scrolling up from the top
            // one, so moving one line past it scrolls the view by one line; any other scroll
            // starts from the anchor position.
            if (direction_ == Down)
                e.placeOnLine(e.bottomLine(), 0);
            else if (direction_ == Up)
                e.placeOnLine(e.topLine(), 0);
            else
                e.workCursor_.setPosition(std::min(e.anchorPosition_, e.document()->characterCount() - 1));
            // Where that line is on the screen: the view keeps the line the
            // work cursor moves to there.
            referenceOffset_ = e.windowLine(e.workCursor_) - e.topLine();
            e.goalColumn_ = 0;
            break;
        case MouseOperation:
            // A click has already moved the editor's own cursor, and the operation takes that
            // cursor over as it is.
            e.workCursor_ = e.textCursor();
            e.goalColumn_ = e.columnOf(e.workCursor_);
            break;
        }
    }

    // Saves the cursor or scrolls the view, then reports.
    void end() {
        finish();
        report();
    }

    void finish() {
        auto& e = editor_;
        if (kind_ != KeepOperation) {
            // The logical cursor records the window it was taken in, so later operations can find
            // it again after the window moves.
            e.logical_ = {e.workCursor_.position(), e.blockOf(e.workCursor_), e.lowerBound_, e.goalColumn_};
            e.anchorPosition_ = e.workCursor_.position();
            e.setTextCursor(e.workCursor_);
            e.ensureCursorVisible();
            return;
        }
        scroll();
        e.anchorPosition_ = e.workCursor_.position();
        // The visible cursor is put back only when the scroll left the work line fully visible;
        // otherwise the editor's cursor is left unchanged.
        if (e.lineInViewport(e.windowLine(e.workCursor_))) {
            // The visible cursor goes back to the logical one without moving
            // the view.
            QTextCursor visible(e.document());
            // Logical lower bound plus block minus the current lower bound gives the block in this
            // window. A block outside the window leaves the visible cursor at position 0.
            const int block = e.logical_.lowerBound + e.logical_.block - e.lowerBound_;
            if (e.lastLine_.contains(block)) {
                const QTextBlock text = e.document()->findBlockByNumber(block);
                // The cursor goes on the block's last line at the saved column, limited to that
                // line's end.
                const auto [start, stop] = lineSpan(text.text(), e.lastLine_[block] - e.firstLine_[block]);
                visible.setPosition(text.position() + std::min(start + e.logical_.column, stop));
            }
            // The scroll value is saved and restored around setTextCursor so that placing the
            // cursor does not move the view.
            const int value = e.verticalScrollBar()->value();
            e.setTextCursor(visible);
            e.verticalScrollBar()->setValue(value);
        }
    }

    void report() {
        auto& e = editor_;
        const int para = e.logical_.lowerBound + e.logical_.block;
        // A logical cursor outside the loaded window reports -1, -1, which clears the margin's
        // cursor marker. The top paragraph then drives the outer scroll bar.
        if (para >= e.lowerBound_ && para < e.lowerBound_ + e.blockCount())
            emit e.textParagraphChanged(para, e.logical_.column);
        else
            emit e.textParagraphChanged(-1, -1);
        emit e.paragraphChanged(e.topParagraph());
    }

private:
    // Scrolling moves the view by as many lines as the work cursor moved
    // (it shows where the line it started from was, also after the window
    // changed); a go-to shows the target at the top.
    void scroll() {
        auto& e = editor_;
        const int line = e.windowLine(e.workCursor_);
        const int block = e.blockOf(e.workCursor_);
        QScrollBar* bar = e.verticalScrollBar();
        if (e.lowerBound_ == 0 && block == 0)
            bar->setValue(0);
        else if (e.lowerBound_ + block == e.source_->paragraphCount() - 1)
            bar->setValue(bar->maximum());
        else if (direction_ == Goto)
            e.setScroll(e.firstLine_.value(block));
        else
            e.setScroll(line - referenceOffset_);
    }

    DisassemblerEditor& editor_;
    OperationKind kind_;
    Direction direction_;
    // Screen row of the start line counted from the top visible line; it is set only for
    // KeepOperation.
    int referenceOffset_ = 0;
};

// --- DisassemblerEditor ---------------------------------------------------------------------

DisassemblerEditor::DisassemblerEditor(IParaSource* source, QWidget* parent) : QTextEdit(parent), source_(source) {
    // The text is read-only and only selectable, so the text only changes through loadWindow.
    setUndoRedoEnabled(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameStyle(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    const QFont font(QStringLiteral("Courier New"), 10);
    setFont(font);
    document()->setDefaultFont(font);
    document()->setDocumentMargin(0);
    // Kept at least 1, since lines and scroll values are divided by the line height.
    lineHeight_ = std::max(1, QFontMetrics(font).height());
    // Both built-in scroll bars are hidden. DisassemblerWidget adds a scroll bar over paragraphs,
    // while the hidden vertical bar still holds the pixel scroll within the window.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lines never wrap in practice.
    setLineWrapMode(QTextEdit::FixedColumnWidth);
    setLineWrapColumnOrWidth(10000);
    workCursor_ = QTextCursor(document());
}

bool DisassemblerEditor::loadWindow(int start) {
    const int count = source_->paragraphCount();
    // The window is clamped to end at the last paragraph and then to start at 0: with 100
    // paragraphs, a window size of 40 and start 80, it starts at 60.
    if (start + kWindowSize >= count)
        start = count - kWindowSize;
    start = std::max(start, 0);
    // Returns false with the text untouched when the clamped start is already loaded; callers use
    // this to tell whether the window moved.
    if (loaded_ && start == lowerBound_)
        return false;
    loaded_ = true;
    // The maps are rebuilt along with the text. firstLine_ and lastLine_ give each block's first
    // and last window line, and blockOfLastLine_ maps a last line back to its block.
    firstLine_.clear();
    lastLine_.clear();
    blockOfLastLine_.clear();
    QTextDocument* text = document();
    text->clear();
    text->setDocumentMargin(0);
    // Each paragraph is one block; its lines are joined by line separators,
    // and every line is exactly one line height high so that the margin's
    // rows stay beside them.  The text goes in as plain text: what the
    // disassembler writes ("a < b") is shown as written.
    QTextBlockFormat format;
    format.setTopMargin(0);
    format.setBottomMargin(0);
    format.setLineHeight(lineHeight_, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(text);
    cursor.beginEditBlock();
    cursor.setBlockFormat(format);
    int lines = 0;
    // Paragraphs past the document's end are empty and take no line.
    for (int block = 0; block < kWindowSize; ++block) {
        const QStringList paragraph = windowLines(source_->paragraph(start + block));
        if (paragraph.isEmpty())
            continue;
        // The document starts with one empty block, which the first paragraph fills; each later
        // paragraph opens a new block.
        if (block > 0)
            cursor.insertBlock(format);
        firstLine_[block] = lines;
        lines += static_cast<int>(paragraph.size());
        cursor.insertText(paragraph.join(kLineBreak));
        lastLine_[block] = lines - 1;
        blockOfLastLine_[lines - 1] = block;
    }
    cursor.endEditBlock();
    // The whole window is laid out now, so the scroll range is right at once.
    text->documentLayout()->documentSize();
    // Positions in the old text no longer apply, so the work cursor starts again at position 0.
    workCursor_ = QTextCursor(text);
    lowerBound_ = start;
    // The margin rebuilds its rows from this line count and lower bound.
    emit windowChanged(lines, start, kWindowSize);
    return true;
}

// Moves the window by delta paragraphs while keeping the paragraph at the top of the view, and the
// pixel offset into it, where they were. Returns how far the window actually moved, which clamping
// can make smaller than delta, or 0 when it stayed. Example: a shift of 20 with the top in block
// 25 puts the top in block 5.
int DisassemblerEditor::shiftWindow(int delta) {
    const int before = lowerBound_;
    const int top = topLine();
    const int topBlock = blockOfLine(top);
    const int topOffset = verticalScrollBar()->value() - firstLine_.value(topBlock) * lineHeight_;
    if (!loadWindow(lowerBound_ + delta))
        return 0;
    const int shift = lowerBound_ - before;
    const int sameBlock = topBlock - shift;
    if (firstLine_.contains(sameBlock))
        verticalScrollBar()->setValue(firstLine_[sameBlock] * lineHeight_ + topOffset);
    else
        verticalScrollBar()->setValue(sameBlock < 0 ? 0 : verticalScrollBar()->maximum());
    return shift;
}

int DisassemblerEditor::lineCount() const { return blockCount() == 0 ? 0 : lastLine_.value(blockCount() - 1) + 1; }

int DisassemblerEditor::blockOfLine(int windowLine) const {
    const auto found = blockOfLastLine_.lowerBound(windowLine);
    return found == blockOfLastLine_.constEnd() ? -1 : found.value();
}

// Counting the separators before the cursor gives its line index within the paragraph.
int DisassemblerEditor::lineInBlock(const QTextCursor& cursor) const {
    const QString text = cursor.block().text().left(cursor.positionInBlock());
    return static_cast<int>(text.count(kLineBreak));
}

int DisassemblerEditor::windowLine(const QTextCursor& cursor) const {
    return firstLine_.value(blockOf(cursor)) + lineInBlock(cursor);
}

// The column is measured from the separator before the cursor, that is, from the start of the
// cursor's line within the block.
int DisassemblerEditor::columnOf(const QTextCursor& cursor) const {
    const QString text = cursor.block().text();
    const int at = cursor.positionInBlock();
    return at - static_cast<int>(text.lastIndexOf(kLineBreak, at - 1) + 1);
}

// Clamps the line to the window and the column to the line's end, so a goal column beyond a short
// line puts the cursor at that line's end.
void DisassemblerEditor::placeOnLine(int windowLine, int column) {
    const int lines = lineCount();
    if (lines == 0) {
        workCursor_.setPosition(0);
        return;
    }
    windowLine = std::clamp(windowLine, 0, lines - 1);
    const int block = blockOfLine(windowLine);
    const QTextBlock text = document()->findBlockByNumber(block);
    const auto [start, stop] = lineSpan(text.text(), windowLine - firstLine_.value(block));
    workCursor_.setPosition(text.position() + std::min(start + std::max(column, 0), stop));
}

// Line -1 means the block's last line, and larger offsets are clamped to it. Returns false when
// the block is not in the window, e.g. a negative index after the window moved past it.
bool DisassemblerEditor::placeCursor(int block, int line) {
    if (!firstLine_.contains(block))
        return false;
    const int last = lastLine_[block];
    placeOnLine(line < 0 ? last : std::min(firstLine_[block] + line, last), goalColumn_);
    return true;
}

// Returns false without moving when the target lies outside the loaded window, which tells callers
// to move the window first.
bool DisassemblerEditor::moveLines(int lines) {
    const int target = windowLine(workCursor_) + lines;
    if (target < 0 || target >= lineCount())
        return false;
    placeOnLine(target, goalColumn_);
    return true;
}

// The scroll position is a whole number of lines except at its end, where
// the last line shows whole: the nearest line counts as the top one.
int DisassemblerEditor::topLine() const {
    const int top = (verticalScrollBar()->value() + lineHeight_ / 2) / lineHeight_;
    return std::clamp(top, 0, std::max(lineCount() - 1, 0));
}

int DisassemblerEditor::bottomLine() const {
    // Counts the lines that fit whole in the viewport: 330 pixels at 16 per line give 20, so the
    // bottom line is the top line plus 19.
    const int bottom = topLine() + viewport()->height() / lineHeight_ - 1;
    return std::clamp(bottom, topLine(), std::max(lineCount() - 1, 0));
}

int DisassemblerEditor::topParagraph() const {
    const int block = blockOfLine(topLine());
    // An empty window counts as its lower bound.
    return lowerBound_ + std::max(block, 0);
}

bool DisassemblerEditor::lineInViewport(int windowLine) const {
    const int top = windowLine * lineHeight_ - verticalScrollBar()->value();
    // True only when the whole line lies inside the viewport.
    return top >= 0 && top + lineHeight_ <= viewport()->height();
}

void DisassemblerEditor::setScroll(int windowLines) { verticalScrollBar()->setValue(windowLines * lineHeight_); }

void DisassemblerEditor::cursorPosition(int& para, int& column) const {
    // The paragraph is absolute: the window the cursor was saved in plus its block.
    para = logical_.lowerBound + logical_.block;
    column = logical_.column;
}

void DisassemblerEditor::lineDown(SwitchCursorType kind, int lines) {
    Operation operation(*this, kind == MoveCursor ? MoveOperation : KeepOperation, Down);
    // When the target is past the window, the window moves forward by half its size and the work
    // cursor is put back on the same paragraph and line. The move is then tried again; at the
    // document's end the cursor stops on the last line.
    if (!moveLines(lines)) {
        const int block = blockOf(workCursor_);
        const int line = lineInBlock(workCursor_);
        if (const int shift = shiftWindow(kWindowShift))
            placeCursor(block - shift, line);
        if (!moveLines(lines))
            placeOnLine(lineCount() - 1, goalColumn_);
    }
    operation.end();
}

void DisassemblerEditor::lineUp(SwitchCursorType kind, int lines) {
    Operation operation(*this, kind == MoveCursor ? MoveOperation : KeepOperation, Up);
    if (!moveLines(-lines)) {
        const int block = blockOf(workCursor_);
        const int line = lineInBlock(workCursor_);
        if (const int shift = shiftWindow(-kWindowShift))
            placeCursor(block - shift, line);
        if (!moveLines(-lines))
            placeOnLine(0, goalColumn_);
    }
    operation.end();
}

void DisassemblerEditor::gotoParagraph(int para, SwitchCursorType moveCursor) {
    const int count = source_->paragraphCount();
    Operation operation(*this, moveCursor == MoveCursor ? MoveOperation : KeepOperation, Goto);
    // A go-to always starts at column 0.
    goalColumn_ = 0;
    if (count > 0) {
        para = std::clamp(para, 0, count - 1);
        const int block = para - lowerBound_;
        // A target outside the window, or inside it but without text, loads a window starting half
        // a page above the target.
        if (block < 0 || block >= kWindowSize || !placeCursor(block, -1)) {
            loadWindow(para - pageStep_ / 2);
            // The cursor goes on the target paragraph's last line, the line where its markers
            // show.
            placeCursor(para - lowerBound_, -1);
        }
    }
    // finish and report run apart, so the context scroll below comes after the cursor is saved and
    // before the top paragraph is reported.
    operation.finish();
    if (moveCursor == MoveCursor) {
        // A few lines of context above or below the cursor.
        const QRect at = cursorRect(workCursor_);
        QScrollBar* bar = verticalScrollBar();
        if (at.top() < kContextLines * lineHeight_)
            bar->setValue(bar->value() - kContextLines * lineHeight_);
        else if (at.bottom() > viewport()->height() - kContextLines * lineHeight_)
            bar->setValue(bar->value() + kContextLines * lineHeight_);
    }
    operation.report();
}

// Going to paragraph 0 loads the window from 0.
void DisassemblerEditor::gotoFirst(SwitchCursorType kind) { gotoParagraph(0, kind); }

void DisassemblerEditor::gotoLast(SwitchCursorType kind) { gotoParagraph(source_->paragraphCount() - 1, kind); }

void DisassemblerEditor::onTextParagraphChanged(int para) {
    // The paragraph lies in the loaded window, which may not be the one the
    // logical cursor was saved in: the move starts where it is.
    Operation operation(*this, MouseOperation, Here);
    goalColumn_ = 0;
    // Column 0 of the paragraph's first line.
    placeCursor(para - lowerBound_, 0);
    operation.end();
}

void DisassemblerEditor::cursorHome() {
    // StartOfBlock is the start of the whole paragraph block, so Home goes to its first line; End
    // likewise goes to the end of its last line.
    workCursor_.movePosition(QTextCursor::StartOfBlock);
    goalColumn_ = columnOf(workCursor_);
}

void DisassemblerEditor::cursorEnd() {
    workCursor_.movePosition(QTextCursor::EndOfBlock);
    goalColumn_ = columnOf(workCursor_);
}

void DisassemblerEditor::cursorLeft() {
    // At the very start of the window, the window moves back. The old first paragraph is now block
    // -shift, so the cursor goes to its start, and the step left then lands at the end of the
    // paragraph before it.
    if (workCursor_.position() == 0) {
        if (const int shift = shiftWindow(-kWindowShift))
            workCursor_.setPosition(document()->findBlockByNumber(-shift).position());
    }
    workCursor_.movePosition(QTextCursor::PreviousCharacter);
    goalColumn_ = columnOf(workCursor_);
}

void DisassemblerEditor::cursorRight() {
    const int block = blockOf(workCursor_);
    const int column = columnOf(workCursor_);
    const auto [start, stop] = lineSpan(workCursor_.block().text(), lineInBlock(workCursor_));
    // True only on the last character of the last line of the window's last block. The window then
    // moves forward and the cursor is put on the same paragraph's last line at that column before
    // stepping right.
    const bool lastOfWindow = column + 1 >= stop - start && windowLine(workCursor_) == lastLine_.value(block) &&
                              block == kWindowSize - 1;
    if (lastOfWindow) {
        if (const int shift = shiftWindow(kWindowShift)) {
            goalColumn_ = column;
            placeCursor(block - shift, -1);
        }
    }
    workCursor_.movePosition(QTextCursor::NextCharacter);
    goalColumn_ = columnOf(workCursor_);
}

void DisassemblerEditor::mouseReleaseEvent(QMouseEvent* event) {
    QTextEdit::mouseReleaseEvent(event);
    // After QTextEdit has placed the cursor or selection, the click is saved as the logical
    // cursor.
    Operation(*this, MouseOperation, Here).end();
}

// The widget scrolls through the whole document.
void DisassemblerEditor::wheelEvent(QWheelEvent* event) { event->ignore(); }

void DisassemblerEditor::keyPressEvent(QKeyEvent* event) {
    // The keypad modifier is dropped so keypad keys act like the main ones.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers == Qt::ControlModifier && (key == Qt::Key_Home || key == Qt::Key_End)) {
        key == Qt::Key_Home ? gotoFirst(MoveCursor) : gotoLast(MoveCursor);
        return;
    }
    // Any other modifier, such as Shift for selecting or Ctrl+C, goes to QTextEdit unchanged.
    if (modifiers != Qt::NoModifier) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    switch (key) {
    case Qt::Key_Up: lineUp(MoveCursor, 1); return;
    case Qt::Key_Down: lineDown(MoveCursor, 1); return;
    case Qt::Key_PageUp: pageUp(MoveCursor); return;
    case Qt::Key_PageDown: pageDown(MoveCursor); return;
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // The horizontal keys run inside one move operation, so their result is saved and reported
        // like a vertical move.
        Operation operation(*this, MoveOperation, Here);
        if (key == Qt::Key_Home)
            cursorHome();
        else if (key == Qt::Key_End)
            cursorEnd();
        else if (key == Qt::Key_Left)
            cursorLeft();
        else
            cursorRight();
        operation.end();
        return;
    }
    default: QTextEdit::keyPressEvent(event);
    }
}

void DisassemblerEditor::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // The page step is the number of whole lines in the widget; when twice that exceeds
    // kWindowSize, half the window is used instead.
    pageStep_ = std::max(1, (height() - 1) / lineHeight_);
    if (kWindowSize < 2 * pageStep_)
        pageStep_ = kWindowShift;
    emit pageStepChanged();
}

// --- DisassemblerWidget ---------------------------------------------------------------------

DisassemblerWidget::DisassemblerWidget(IParaSource* source, QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    editor_ = new DisassemblerEditor(source, this);
    margin_ = new DisassemblerMargin(font(), editor_, this);
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(margin_);
    layout->addWidget(editor_);
    layout->addWidget(scrollBar_);
    setFocusProxy(editor_);

    // The editor's top paragraph sets the outer scroll bar, and its cursor paragraph moves the
    // margin's cursor marker and goes out as cursorPositionChanged. The margin's clicks move the
    // editor's cursor, window loads rebuild the margin's rows, and the editor's pixel scroll
    // drives the margin's scroll.
    connect(editor_, &QTextEdit::selectionChanged, this, &DisassemblerWidget::selectionChanged);
    connect(editor_, &QWidget::customContextMenuRequested, this, &DisassemblerWidget::customContextMenuRequested);
    connect(margin_, &DisassemblerMargin::toggleBreakpoint, this, &DisassemblerWidget::toggleBreakpoint);
    connect(editor_, &DisassemblerEditor::paragraphChanged, scrollBar_, &QScrollBar::setValue);
    connect(editor_, &DisassemblerEditor::textParagraphChanged, margin_, &DisassemblerMargin::onTextParagraphChanged);
    connect(editor_, &DisassemblerEditor::textParagraphChanged, this, &DisassemblerWidget::emitCursorPositionChanged);
    connect(margin_, &DisassemblerMargin::textParagraphChanged, editor_, &DisassemblerEditor::onTextParagraphChanged);
    connect(editor_, &DisassemblerEditor::windowChanged, margin_, &DisassemblerMargin::synchroniseTextChange);
    connect(editor_, &DisassemblerEditor::pageStepChanged, this, &DisassemblerWidget::synchroniseSteps);
    connect(editor_->verticalScrollBar(), &QScrollBar::valueChanged, margin_->verticalScrollBar(),
            &QScrollBar::setValue);
    // Scroll bar actions become KeepCursor operations on the editor, and the editor then reports
    // the top paragraph back to the bar.
    connect(scrollBar_, &QScrollBar::actionTriggered, this, &DisassemblerWidget::onActionTriggered);

    synchroniseSteps();
    // The first window is loaded here, from paragraph 0.
    editor_->gotoFirst(DisassemblerEditor::MoveCursor);
}

QString DisassemblerWidget::selectedText() const {
    QString text = editor_->textCursor().selectedText();
    // QTextCursor::selectedText gives U+2029 between blocks; it and the separators between a
    // paragraph's lines both become newlines.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(kLineBreak, QLatin1Char('\n'));
    return text;
}

void DisassemblerWidget::emitCursorPositionChanged(int para, int column) { emit cursorPositionChanged(para, column); }

void DisassemblerWidget::onActionTriggered(int action) {
    using Editor = DisassemblerEditor;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: editor_->lineDown(Editor::KeepCursor, 1); break;
    case QAbstractSlider::SliderSingleStepSub: editor_->lineUp(Editor::KeepCursor, 1); break;
    case QAbstractSlider::SliderPageStepAdd: editor_->pageDown(Editor::KeepCursor); break;
    case QAbstractSlider::SliderPageStepSub: editor_->pageUp(Editor::KeepCursor); break;
    case QAbstractSlider::SliderToMinimum: editor_->gotoFirst(Editor::KeepCursor); break;
    case QAbstractSlider::SliderToMaximum: editor_->gotoLast(Editor::KeepCursor); break;
    // A drag goes to the slider's position, taken as a paragraph number.
    case QAbstractSlider::SliderMove: editor_->gotoParagraph(scrollBar_->sliderPosition(), Editor::KeepCursor); break;
    default: break;
    }
}

void DisassemblerWidget::synchroniseSteps() {
    const int step = editor_->pageStep();
    scrollBar_->setPageStep(step);
    scrollBar_->setSingleStep(1);
    // Example: 1000 paragraphs with a page step of 30 give a range of 0 to 969.
    scrollBar_->setRange(0, std::max(0, editor_->source()->paragraphCount() - step - 1));
    scrollBar_->setTracking(false);
}

void DisassemblerWidget::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Horizontal wheel movement, and wheel turns made while a mouse button is held, are passed on
    // to the parent.
    if (event->angleDelta().x() != 0 || event->buttons() != Qt::NoButton) {
        event->ignore();
        return;
    }
    // Each full notch of 120 units scrolls four lines, so -240 moves 8 lines down; a partial notch
    // gives 0 lines.
    const int lines = 4 * std::abs(delta / 120);
    if (delta <= 0)
        editor_->lineDown(DisassemblerEditor::KeepCursor, lines);
    else
        editor_->lineUp(DisassemblerEditor::KeepCursor, lines);
    event->accept();
}

// --- DisassemblerView -----------------------------------------------------------------------

DisassemblerView::DisassemblerView(DisassemblerDocument* document, QWidget* parent, const QString& name)
    : View(document, parent, name) {
    setFont(QFont(QStringLiteral("Courier New"), 10));
    widget_ = new DisassemblerWidget(document, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addWidget(widget_);
    setFocusProxy(widget_);
    connect(widget_, &DisassemblerWidget::cursorPositionChanged, this, &View::cursorPositionChanged);
    connect(widget_, &DisassemblerWidget::selectionChanged, this, &DisassemblerView::slotSelectionChanged);
    connect(widget_, &DisassemblerWidget::customContextMenuRequested, this, &DisassemblerView::contextMenuRequested);
    connect(widget_, &DisassemblerWidget::toggleBreakpoint, this, &DisassemblerView::toggleBreakpoint);
}

bool DisassemblerView::queryViewInterface(const QString& name, void** out) {
    // Only these two names are answered; any other sets *out to null and returns false.
    if (name == QLatin1String("IViewWithMarkers"))
        *out = static_cast<IViewWithMarkers*>(this);
    else if (name == QLatin1String("ITextNavigation"))
        *out = static_cast<ITextNavigation*>(this);
    else
        *out = nullptr;
    return *out != nullptr;
}

void DisassemblerView::setMarker(int line, int marker, bool set, bool secondIconSet) {
    // Marker calls take 1-based lines, which the margin turns into paragraphs.
    widget_->margin()->setMarker(line, marker, set, secondIconSet);
}

void DisassemblerView::clearMarkers(int mask) { widget_->margin()->clearMarkers(mask); }

bool DisassemblerView::hasMarker(int line, int mask) { return widget_->margin()->hasMarker(line, mask); }

bool DisassemblerView::markerOnCursorLine(int mask) {
    const DisassemblerEditor* editor = widget_->editor();
    // Takes the bottom-most shown row carrying the mask and answers whether that paragraph's last
    // line is fully visible.
    const int para = widget_->margin()->lastMarkedParagraph(mask);
    const int line = para < 0 ? -1 : editor->lastLineOfBlock(para - editor->lowerBound());
    return line >= 0 && editor->lineInViewport(line);
}

void DisassemblerView::gotoLine(int line) {
    // Lines are 1-based and paragraphs 0-based.
    widget_->editor()->gotoParagraph(line - 1, DisassemblerEditor::MoveCursor);
}

QString DisassemblerView::selectedText() { return widget_->selectedText(); }

// Gives the 0-based logical paragraph, not a 1-based line.
void DisassemblerView::cursorPosition(int& line, int& column) { widget_->editor()->cursorPosition(line, column); }

void DisassemblerView::copy() { widget_->editor()->copy(); }

QMenu* DisassemblerView::createContextMenu() {
    auto* menu = new QMenu;
    if (QAction* copy = morrow::findAction(QStringLiteral("editCopy"))) {
        menu->addAction(copy);
        menu->addSeparator();
    }
    if (QAction* runToCursor = morrow::findAction(QStringLiteral("debugRunToCursor")))
        menu->addAction(runToCursor);
    QAction* toggle = menu->addAction(tr("Toggle Breakpoint"), this, &DisassemblerView::slotToggleBreakpoint);
    toggle->setShortcut(QKeySequence(Qt::Key_F9));
    if (QAction* gotoLine = morrow::findAction(QStringLiteral("viewGotoLine")))
        menu->addAction(gotoLine);
    return menu;
}

void DisassemblerView::contextMenuRequested(const QPoint& pos) {
    // exec runs the menu modally, and the menu is deleted when exec returns; pos is in the editor
    // viewport's coordinates.
    const std::unique_ptr<QMenu> menu(createContextMenu());
    menu->exec(widget_->editor()->viewport()->mapToGlobal(pos));
}

void DisassemblerView::slotToggleBreakpoint() {
    int para = 0;
    int column = 0;
    widget_->editor()->cursorPosition(para, column);
    // No breakpoint is requested in an empty document, and the paragraph goes out as a 1-based
    // line.
    if (widget_->editor()->source()->paragraphCount() > 0)
        emit toggleBreakpoint(para + 1);
}

void DisassemblerView::slotSelectionChanged() {
    // The view is read-only, so copy is the only edit action that can become available, and every
    // other one is reported as off.
    emit copyAvailable(widget_->editor()->textCursor().hasSelection());
    for (auto signal : {&View::cutAvailable, &View::undoAvailable, &View::redoAvailable, &View::pasteAvailable,
                        &View::backAvailable, &View::forwardAvailable, &View::previousAvailable, &View::nextAvailable})
        emit(this->*signal)(false);
}
