/*
 * Builds one editor pane: TextViewEdit lays a TextViewMarginPart beside a TextViewEditPart, which
 * is a QTextEdit. It keeps the margin's vertical scroll bar in step with the editor's range and
 * value, and it turns margin clicks into line jumps and breakpoint toggles. TextViewEditPart does
 * the editing: find and replace through QTextDocument::find, auto-indent on Enter and on braces
 * through the highlighter's indenter, and bracket highlighting on each cursor move. It also has a
 * drag handle beside the scroll bars that asks for a split. EditBlock groups edits into one undo
 * step for its lifetime, and printing works on a copy with the highlighting turned into real
 * character formats.
 */
#include "morrow/editor/textviewedit.h"

#include "morrow/editor/editorlayout.h"
#include "morrow/editor/indenter.h"
#include "morrow/editor/parenthesismatcher.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textviewmargin.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>

// --- EditBlock -----------------------------------------------------------------------

EditBlock::EditBlock(const QTextCursor& cursor, bool joinPrevious) : cursor_(cursor) {
    // Joining merges this block with the previous one, so the indentation added after a line break
    // undoes in the same step as the break.
    if (joinPrevious)
        cursor_.joinPreviousEditBlock();
    else
        cursor_.beginEditBlock();
}

// The block ends when the object goes out of scope, so every return within its scope closes it.
EditBlock::~EditBlock() { cursor_.endEditBlock(); }

// --- TextSplitterWidget --------------------------------------------------------------

TextSplitterWidget::TextSplitterWidget(QWidget* parent, const char* name) : QFrame(parent) {
    if (name)
        setObjectName(QLatin1String(name));
    // The height is fixed, so the handle keeps its size hint above the vertical scroll bar.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::SplitVCursor);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(2);
}

QSize TextSplitterWidget::sizeHint() const {
    // As wide as a scroll bar and twice the splitter width tall.
    return QSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent), 2 * style()->pixelMetric(QStyle::PM_SplitterWidth));
}

// --- TextViewEditPart ------------------------------------------------------------------

TextViewEditPart::TextViewEditPart(QTextDocument* text, SyntaxHighlighter* highlighter, QWidget* parent,
                                   const char* name)
    : pasteguard::TextEdit(parent), highlighter_(highlighter) {
    // The layout is installed on the document before the document is set on the editor.
    EditorDocumentLayout::install(text);
    setDocument(text);
    setAcceptRichText(false);
    if (name)
        setObjectName(QLatin1String(name));
    // Lines wrap only past 10000 pixels.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(10000);
    // The document keeps its modified state: a second pane on a document
    // with unsaved changes must not make it look saved.
    if (highlighter_ && highlighter_->document() != text)
        highlighter_->attach(text);
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    splitHandle_ = new TextSplitterWidget(this, "splitterWidget");
    // Placed above the vertical scroll bar; the filter below sends its mouse events to this
    // widget's eventFilter.
    addScrollBarWidget(splitHandle_, Qt::AlignTop);
    splitHandle_->installEventFilter(this);

    connect(this, &QTextEdit::cursorPositionChanged, this, &TextViewEditPart::onCursorPositionChanged);
    connect(this, &QTextEdit::textChanged, this, &TextViewEditPart::onTextChanged);
}

// Turns the three search options into QTextDocument find flags.
QTextDocument::FindFlags TextViewEditPart::findFlags(bool matchCase, bool matchWord, bool forward) const {
    QTextDocument::FindFlags flags;
    if (matchCase)
        flags |= QTextDocument::FindCaseSensitively;
    if (matchWord)
        flags |= QTextDocument::FindWholeWords;
    if (!forward)
        flags |= QTextDocument::FindBackward;
    return flags;
}

bool TextViewEditPart::find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    QTextCursor start = textCursor();
    if (!startAtCursor) {
        start = QTextCursor(document());
        // Without the cursor, the search starts at the document's start or end, by direction.
        start.movePosition(forward ? QTextCursor::Start : QTextCursor::End);
    }
    const QTextCursor found = document()->find(text, start, findFlags(matchCase, matchWord, forward));
    if (found.isNull())
        return false;
    // The match becomes the selection, so the next search from the cursor continues past it.
    setTextCursor(found);
    return true;
}

bool TextViewEditPart::replace(const QString& findText, const QString& replaceText, bool matchCase, bool matchWord,
                               bool, bool startAtCursor, bool replaceAll, bool* replaced) {
    if (replaced)
        *replaced = false;
    if (findText.isEmpty())
        return false;
    // Replacing always searches towards the end.
    const QTextDocument::FindFlags flags = findFlags(matchCase, matchWord, true);
    // Replacement starts at the cursor or at the document's start.
    int p = startAtCursor ? textCursor().position() : 0;
    bool answer = false;
    int count = 0;
    setUpdatesEnabled(false);
    {
        // All replacements in this call form one undo step.
        EditBlock block(textCursor(), false);
        if (replaceAll) {
            for (;;) {
                QTextCursor found = document()->find(findText, p, flags);
                if (found.isNull())
                    break;
                found.insertText(replaceText);
                // The search resumes after the inserted text, so text that contains the search
                // word is not matched again; replacing "a" with "aa" ends instead of looping.
                p = found.position();
                ++count;
            }
            // For replace-all the result reports whether anything was replaced.
            answer = count > 0;
        } else {
            QTextCursor occurrence;
            const QTextCursor selection = textCursor();
            // The selection is the occurrence when the search itself would
            // find exactly it: letter case and whole words as the user asked.
            if (selection.hasSelection()) {
                const QTextCursor at = document()->find(findText, selection.selectionStart(), flags);
                if (!at.isNull() && at.selectionStart() == selection.selectionStart() &&
                    at.selectionEnd() == selection.selectionEnd())
                    occurrence = at;
            }
            if (occurrence.isNull())
                occurrence = document()->find(findText, p, flags);
            if (!occurrence.isNull()) {
                occurrence.insertText(replaceText);
                ++count;
                // After one replacement, the next occurrence is selected, and the result is true
                // only if one exists; *replaced separately reports that a replacement happened.
                const QTextCursor next = document()->find(findText, occurrence.position(), flags);
                if (!next.isNull()) {
                    setTextCursor(next);
                    answer = true;
                } else {
                    setTextCursor(occurrence);
                }
            }
        }
    }
    setUpdatesEnabled(true);
    viewport()->update();
    if (replaced)
        *replaced = count > 0;
    return answer;
}

bool TextViewEditPart::replaceInSelection(const QString& findText, const QString& replaceText, bool matchCase,
                                          bool matchWord) {
    const QTextCursor selection = textCursor();
    if (findText.isEmpty() || !selection.hasSelection())
        return false;
    const QTextDocument::FindFlags flags = findFlags(matchCase, matchWord, true);
    int s = selection.selectionStart();
    // Occurrences up to the selection's very end count.
    int e = selection.selectionEnd();
    // The change in length per replacement; "ab" to "xyz" gives 1.
    const int d = static_cast<int>(replaceText.size() - findText.size());
    int count = 0;
    setUpdatesEnabled(false);
    {
        EditBlock block(textCursor(), false);
        while (s < e) {
            QTextCursor found = document()->find(findText, s, flags);
            // A match that runs past the selection's end is not replaced, and it stops the loop.
            if (found.isNull() || found.selectionEnd() > e)
                break;
            found.insertText(replaceText);
            s = found.position();
            // The end follows the text's growth or shrinkage; for a selection 0..10 with d 1, one
            // replacement moves the end to 11.
            e += d;
            ++count;
        }
    }
    setUpdatesEnabled(true);
    viewport()->update();
    return count > 0;
}

// The start of a line counted from 0 (past the end: the last line's),
// found without stepping through, and so laying out, every line before it.
QTextCursor TextViewEditPart::lineStart(int line0) const {
    QTextBlock block = document()->findBlockByNumber(std::max(line0, 0));
    if (!block.isValid())
        block = document()->lastBlock();
    return QTextCursor(block);
}

void TextViewEditPart::gotoLine(int line) {
    // gotoLine takes a 1-based line; lineStart takes 0-based.
    setTextCursor(lineStart(line - 1));
    setFocus();
    ensureCursorVisible();
    // Keep the line away from the edges.
    const int h = QFontMetrics(document()->defaultFont()).height();
    const QRect at = cursorRect();
    QScrollBar* bar = verticalScrollBar();
    if (at.top() < 4 * h)
        bar->setValue(bar->value() - 4 * h);
    else if (at.bottom() > viewport()->height() - 4 * h)
        bar->setValue(bar->value() + 4 * h);
}

// Re-indents every block from the one holding the selection's start through the one holding its
// end, in one undo step; QChar(0) means no character was typed.
void TextViewEditPart::formatSelection() {
    if (!highlighter_ || !highlighter_->indenter())
        return;
    Indenter* indenter = highlighter_->indenter();
    QTextCursor editor = textCursor();
    EditBlock block(editor, false);
    QTextCursor cursor(document());
    cursor.setPosition(editor.selectionStart());
    cursor.movePosition(QTextCursor::StartOfBlock);
    const int first = cursor.blockNumber();
    // The last block is taken from the selection's end position.
    const int last = document()->findBlock(editor.selectionEnd()).blockNumber();
    for (int i = first; i <= last; ++i) {
        indenter->indent(cursor, QChar(0));
        cursor.movePosition(QTextCursor::NextBlock);
    }
}

void TextViewEditPart::remove() {
    if (isReadOnly())
        return;
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    else
        cursor.deleteChar();
    setTextCursor(cursor);
}

void TextViewEditPart::setTextFormats(const MORROWTextFormats& formats) {
    QTextCharFormat body;
    formats.charFormat(body, 1);
    const QFont font = body.font();
    setFont(font);
    document()->setDefaultFont(font);
    QTextCharFormat normal;
    formats.charFormat(normal, 0);
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Base, normal.background().color());
    setPalette(palette);
    if (highlighter_) {
        highlighter_->setTextFormats(formats);
        highlighter_->highlightAgain();
        if (Indenter* indenter = highlighter_->indenter())
            setTabStopDistance(indenter->tabSize() * QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')));
    }
    // The margin pane takes this to resize its rows.
    emit fontChanged(font);
}

// The clicked line itself, as Go to Line finds it: moving by rows would
// count every row of a wrapped line between as a line of its own.
void TextViewEditPart::onLineChanged(int line) {
    setTextCursor(lineStart(line));
    setFocus();
}

void TextViewEditPart::onCursorPositionChanged() {
    const QTextCursor cursor = textCursor();
    highlightMatchingParentheses();
    // Emits the 0-based block number and the position within the block; undo and redo availability
    // is refreshed on every move.
    emit cursorPositionChanged(cursor.blockNumber(), cursor.positionInBlock());
    emit undoAvailable(document()->isUndoAvailable());
    emit redoAvailable(document()->isRedoAvailable());
}

void TextViewEditPart::highlightMatchingParentheses() {
    if (!highlighter_)
        return;
    bool paired = false;
    const ParenthesisMatcher::Match match = highlighter_->parenthesisMatcher()->findMatch(textCursor(), &paired);
    // The pair shown already (only this code sets extra selections).
    if (bracketHighlighted_ && match.opening == bracketStart_ && match.closing == bracketEnd_)
        return;
    if (bracketHighlighted_) {
        // Clearing drops every extra selection.
        setExtraSelections({});
        bracketHighlighted_ = false;
        bracketStart_ = bracketEnd_ = 0;
    }
    // A negative position means no pair was found, so nothing is highlighted.
    if (match.opening < 0 || match.closing < 0)
        return;
    ExtraSelection pair;
    pair.cursor = QTextCursor(document());
    pair.cursor.setPosition(match.opening);
    // The +1 takes in the closing bracket, so brackets at 10 and 20 highlight positions 10 to 21,
    // everything between included.
    pair.cursor.setPosition(match.closing + 1, QTextCursor::KeepAnchor);
    pair.format.setBackground(QBrush(QColor(paired ? QStringLiteral("lightgreen") : QStringLiteral("lightsalmon"))));
    setExtraSelections({pair});
    bracketHighlighted_ = true;
    bracketStart_ = match.opening;
    bracketEnd_ = match.closing;
}

void TextViewEditPart::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (event->modifiers() == Qt::ControlModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        // Scroll; the cursor stays.
        QScrollBar* bar = verticalScrollBar();
        // Ctrl+Up or Ctrl+Down moves the scroll bar by one step without touching the cursor.
        bar->setValue(bar->value() + (key == Qt::Key_Up ? -bar->singleStep() : bar->singleStep()));
        return;
    }
    const bool lineBreak = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!highlighter_) {
        // Shift+Enter would put a soft line break (U+2028) into the file.
        if (lineBreak && (event->modifiers() & Qt::ShiftModifier))
            insertLineBreak(event);
        else
            QTextEdit::keyPressEvent(event);
        return;
    }
    Indenter* indenter = highlighter_->indenter();
    // Tab inserts a tab or tabSize spaces and replaces any selection; with no indenter, Tab is
    // swallowed.
    if (key == Qt::Key_Tab) {  // Shift+Tab arrives as Backtab
        if (!indenter)
            return;
        QTextCursor cursor = textCursor();
        cursor.insertText(indenter->keepTabs() ? QStringLiteral("\t") : QString(indenter->tabSize(), QLatin1Char(' ')));
        setTextCursor(cursor);
        return;
    }
    if (lineBreak) {
        insertLineBreak(event);
        if (indenter) {
            const QString text = event->text();
            EditBlock block(textCursor(), true);  // one undo step with the line break
            // The Enter key's text, or QChar(0) when it has none, is passed to the indenter.
            indenter->indent(block.cursor(), text.isEmpty() ? QChar(0) : text.at(0));
        }
        return;
    }
    const QString text = event->text();
    QTextEdit::keyPressEvent(event);
    // After '{' or '}', the line is re-indented only if it now holds just that brace, apart from
    // spaces; "    }" qualifies, "x }" does not.
    if (indenter && (text == QLatin1String("{") || text == QLatin1String("}")) &&
        textCursor().block().text().simplified() == text) {
        EditBlock block(textCursor(), true);
        indenter->indent(block.cursor(), text.at(0));
    }
}

void TextViewEditPart::insertLineBreak(QKeyEvent* event) {
    // The plain key, whatever else is held: a real line break.
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & Qt::KeypadModifier, QStringLiteral("\r"),
                    event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QTextEdit::keyPressEvent(&plain);
    // Whether the base editor accepted the plain key is passed back to the original event.
    event->setAccepted(plain.isAccepted());
}

void TextViewEditPart::focusInEvent(QFocusEvent* event) {
    // The pane announces focus before the base class handles the event.
    emit focusIn();
    QTextEdit::focusInEvent(event);
}

void TextViewEditPart::contextMenuEvent(QContextMenuEvent* event) {
    const QTextCursor clicked = cursorForPosition(event->pos());
    QTextCursor cursor = textCursor();
    const int at = clicked.position();
    // A right click inside the selection keeps it; elsewhere the cursor moves to the start of the
    // clicked line.
    if (!(cursor.hasSelection() && at >= cursor.selectionStart() && at <= cursor.selectionEnd())) {
        cursor.setPosition(clicked.block().position());
        setTextCursor(cursor);
    }
    emit showContextMenu(event->pos());
}

void TextViewEditPart::placeGuide(int y) {
    // y is clamped to the widget's height; the guide is one splitter width tall, stops 2 pixels
    // short of the right edge, and repaints at once.
    y = qBound(0, y, height());
    const int splitterWidth = style()->pixelMetric(QStyle::PM_SplitterWidth);
    splitGuide_ = QRect(QPoint(0, y), QPoint(width() - 2, y + splitterWidth - 1));
    viewport()->repaint();
}

bool TextViewEditPart::eventFilter(QObject* watched, QEvent* event) {
    if (watched != splitHandle_)
        return QTextEdit::eventFilter(watched, event);
    switch (event->type()) {
    // A left press starts the drag with the guide at the top.
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            splitDragging_ = true;
            placeGuide(0);
        }
        return true;
    }
    case QEvent::MouseMove:
        if (splitDragging_)
            placeGuide(mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()).y());
        return true;
    case QEvent::MouseButtonRelease:
        if (splitDragging_) {
            splitDragging_ = false;
            const int y = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()).y();
            placeGuide(y);
            // On release the drag ends and the split is asked for at the guide's y; every handle
            // mouse event is consumed.
            emit splitRequested(y);
        }
        return true;
    default: return QTextEdit::eventFilter(watched, event);
    }
}

void TextViewEditPart::paintEvent(QPaintEvent* event) {
    // A long text is highlighted in the background: the lines about to be
    // painted are highlighted first.
    if (highlighter_ && highlighter_->highlightingBehind())
        highlighter_->highlightShown(cursorForPosition(QPoint(0, 0)).block(),
                                     cursorForPosition(QPoint(0, viewport()->height())).block());
    // The guide is painted only while a split drag is on.
    if (splitDragging_) {
        QPainter painter(viewport());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Qt::lightGray));
        painter.drawRect(splitGuide_);
    }
    QTextEdit::paintEvent(event);
}

// --- TextViewEdit ----------------------------------------------------------------------

TextViewEdit::TextViewEdit(QTextDocument* text, SyntaxHighlighter* highlighter, TextView* view, bool showLineNumbers,
                           const QFont& font, QWidget* parent, const char* name)
    : QWidget(parent), view_(view) {
    if (name)
        setObjectName(QLatin1String(name));
    // Created without a parent; the layout below gives it one.
    editPart_ = new TextViewEditPart(text, highlighter, nullptr, nullptr);
    QFont paneFont = font;
    // With a highlighter, its format 1 font is used instead of the font passed in.
    if (highlighter)
        paneFont = highlighter->textFormat(1)->font();
    editPart_->setFont(paneFont);
    editPart_->document()->setDefaultFont(paneFont);
    setFocusProxy(editPart_);
    marginPart_ = new TextViewMarginPart(paneFont, editPart_, showLineNumbers, nullptr);

    connect(editPart_, &QTextEdit::copyAvailable, this, &TextViewEdit::copyAvailable);
    connect(editPart_, &TextViewEditPart::cursorPositionChanged, this, &TextViewEdit::cursorPositionChanged);
    connect(editPart_, &QTextEdit::redoAvailable, this, &TextViewEdit::redoAvailable);
    connect(editPart_, &TextViewEditPart::splitRequested, this, &TextViewEdit::onSplitRequested);
    connect(editPart_, &QTextEdit::textChanged, this, &TextViewEdit::onTextChanged);
    connect(editPart_, &QTextEdit::undoAvailable, this, &TextViewEdit::undoAvailable);
    connect(editPart_, &TextViewEditPart::showContextMenu, this, &TextViewEdit::showContextMenu);
    connect(editPart_->document(), &QTextDocument::modificationChanged, this, &TextViewEdit::modificationChanged);
    connect(editPart_, &TextViewEditPart::cursorPositionChanged, marginPart_,
            [this](int line, int) { marginPart_->onCursorPositionChanged(line); });
    connect(editPart_, &TextViewEditPart::fontChanged, marginPart_, &TextViewMarginPart::onFontChanged);
    // The margin's scroll bar follows the editor's range and value, so margin rows stay level with
    // the text.
    connect(editPart_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &TextViewEdit::onRangeChanged);
    connect(editPart_->verticalScrollBar(), &QScrollBar::valueChanged, this, &TextViewEdit::onValueChanged);
    connect(marginPart_, &TextViewMarginPart::toggleBreakpoint, this, &TextViewEdit::toggleBreakpoint);
    connect(marginPart_, &TextViewMarginPart::lineChanged, editPart_, &TextViewEditPart::onLineChanged);
    connect(editPart_, &TextViewEditPart::focusIn, this, &TextViewEdit::onFocusIn);

    // The margin's spacer follows the horizontal scroll bar's showing and hiding.
    editPart_->horizontalScrollBar()->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(marginPart_);
    layout->addWidget(editPart_);
}

bool TextViewEdit::find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    return editPart_->find(text, matchCase, matchWord, forward, startAtCursor);
}

bool TextViewEdit::replace(const QString& findText, const QString& replaceText, bool matchCase, bool matchWord,
                           bool forward, bool startAtCursor, bool replaceAll, bool* replaced) {
    return editPart_->replace(findText, replaceText, matchCase, matchWord, forward, startAtCursor, replaceAll,
                              replaced);
}

bool TextViewEdit::replaceInSelection(const QString& findText, const QString& replaceText, bool matchCase,
                                      bool matchWord) {
    return editPart_->replaceInSelection(findText, replaceText, matchCase, matchWord);
}

void TextViewEdit::clearMarkers(int mask) { marginPart_->clearMarkers(mask); }

void TextViewEdit::setMarker(int line, int marker, bool set, bool secondIconSet) {
    marginPart_->setMarker(line, marker, set, secondIconSet);
}

void TextViewEdit::setShowLineNumbers(bool show) { marginPart_->setShowLineNumbers(show); }

bool TextViewEdit::hasMarker(int line, int mask) const { return marginPart_->hasMarker(line, mask); }

bool TextViewEdit::markerOnCursorLine(int mask) const {
    // The block number is 0-based and the margin takes 1-based lines.
    return marginPart_->hasMarker(editPart_->textCursor().blockNumber() + 1, mask);
}

void TextViewEdit::gotoLine(int line) { editPart_->gotoLine(line); }

void TextViewEdit::formatSelection() { editPart_->formatSelection(); }

void TextViewEdit::remove() { editPart_->remove(); }

void TextViewEdit::moveCursor(QTextCursor::MoveOperation operation, bool selectText) {
    // selectText extends the selection; otherwise the anchor moves with the cursor.
    editPart_->moveCursor(operation, selectText ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
}

void TextViewEdit::cursorPosition(int& line, int& column) const {
    const QTextCursor cursor = editPart_->textCursor();
    line = cursor.blockNumber();
    column = cursor.positionInBlock();
}

bool TextViewEdit::hasSelection() const { return editPart_->textCursor().hasSelection(); }

QTextCursor TextViewEdit::cursor() const { return editPart_->textCursor(); }

bool TextViewEdit::isUndoAvailable() const { return editPart_->document()->isUndoAvailable(); }

bool TextViewEdit::isRedoAvailable() const { return editPart_->document()->isRedoAvailable(); }

void TextViewEdit::setTextFormats(const MORROWTextFormats& formats) {
    editPart_->setTextFormats(formats);
    marginPart_->setShowLineNumbers(formats.showLineNumbers());
}

namespace {

// The block's highlighting laid on as real character formats, so that a
// printed copy keeps the colours.
void applyHighlighting(QTextCursor& target, const QTextBlock& block, int from, int to, int shift) {
    // Layout format ranges are relative to the block, clipped here to [from, to) and moved left by
    // shift into the copy's positions. For example, a block at 100 with a range at 5 of length 10,
    // from 103, to 112 and shift 103 gives 2..9 in the copy.
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const int start = qMax(block.position() + range.start, from);
        const int end = qMin(block.position() + range.start + range.length, to);
        if (start >= end)
            continue;
        target.setPosition(start - shift);
        target.setPosition(end - shift, QTextCursor::KeepAnchor);
        target.setCharFormat(range.format);
    }
}

}  // namespace

std::unique_ptr<QTextDocument> TextViewEdit::printableDocument(bool selectionOnly) const {
    if (SyntaxHighlighter* highlighter = editPart_->highlighter())
        highlighter->finishHighlighting();
    QTextDocument* source = editPart_->document();
    const QTextCursor selection = editPart_->textCursor();
    if (selectionOnly) {
        if (!selection.hasSelection())
            return nullptr;
        auto copy = std::make_unique<QTextDocument>();
        // Title, page size, font and metrics are carried over to the fresh document so the
        // selection prints like the whole.
        copy->setMetaInformation(QTextDocument::DocumentTitle, source->metaInformation(QTextDocument::DocumentTitle));
        copy->setPageSize(source->pageSize());
        copy->setDefaultFont(source->defaultFont());
        copy->setUseDesignMetrics(source->useDesignMetrics());
        QTextCursor target(copy.get());
        target.insertFragment(selection.selection());
        const int from = selection.selectionStart();
        const int to = selection.selectionEnd();
        target.beginEditBlock();
        // Covers the block holding the selection's start through the last block starting at or
        // before its end.
        for (QTextBlock block = source->findBlock(from); block.isValid() && block.position() <= to;
             block = block.next())
            applyHighlighting(target, block, from, to, from);
        target.endEditBlock();
        return copy;
    }
    // The whole document is cloned, so positions match and no shift is needed.
    std::unique_ptr<QTextDocument> copy(source->clone());
    QTextCursor target(copy.get());
    target.beginEditBlock();
    for (QTextBlock block = source->begin(); block.isValid(); block = block.next())
        applyHighlighting(target, block, block.position(), block.position() + block.length(), 0);
    target.endEditBlock();
    return copy;
}

void TextViewEdit::print() {
    // Printing at screen resolution keeps font sizes in line with the screen.
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr("Print Document"));
    // The selection option is offered only when the pane has a selection.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, hasSelection());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Printed from a copy, so the editor is not touched.
    if (const auto copy = printableDocument(printer.printRange() == QPrinter::Selection))
        copy->print(&printer);
}

bool TextViewEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editPart_->horizontalScrollBar()) {
        // A shown horizontal scroll bar gives the spacer its height; a hidden one sets it to 0.
        // The event is not consumed.
        if (event->type() == QEvent::Show)
            marginPart_->setSpacerHeight(true, editPart_->horizontalScrollBar()->height());
        else if (event->type() == QEvent::Hide)
            marginPart_->setSpacerHeight(false, 0);
    }
    return QWidget::eventFilter(watched, event);
}

void TextViewEdit::onFocusIn() { emit focusIn(this); }

void TextViewEdit::onRangeChanged(int min, int max) {
    QScrollBar* margin = marginPart_->verticalScrollBar();
    margin->setRange(min, max);
    // Step sizes are copied too, so both bars move by the same amounts.
    margin->setSingleStep(editPart_->verticalScrollBar()->singleStep());
    margin->setPageStep(editPart_->verticalScrollBar()->pageStep());
}

void TextViewEdit::onSplitRequested(int y) { emit splitRequested(this, y); }

void TextViewEdit::onTextChanged() {
    // The margin's line count is the document's block count, and the scroll range and value are
    // synced again because edits change them.
    marginPart_->setLineCount(editPart_->document()->blockCount());
    QScrollBar* margin = marginPart_->verticalScrollBar();
    margin->setRange(editPart_->verticalScrollBar()->minimum(), editPart_->verticalScrollBar()->maximum());
    margin->setValue(editPart_->verticalScrollBar()->value());
    emit textChanged();
}

void TextViewEdit::onValueChanged(int value) { marginPart_->verticalScrollBar()->setValue(value); }

void TextViewEdit::copy() { editPart_->copy(); }

void TextViewEdit::cut() { editPart_->cut(); }

void TextViewEdit::insert(const QString& text) { editPart_->insertPlainText(text); }

void TextViewEdit::paste() { editPart_->paste(); }

void TextViewEdit::redo() { editPart_->redo(); }

void TextViewEdit::selectAll() { editPart_->selectAll(); }

void TextViewEdit::undo() { editPart_->undo(); }
