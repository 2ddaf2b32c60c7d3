/*
 * Draws the icon column beside a DisassemblerEditor as a list widget with one row per window line,
 * plus a filler row that is always kept last. Markers are stored per absolute paragraph in
 * markers_ and shown only on the row of a paragraph's last line. synchroniseTextChange, run when
 * the editor loads a window, rebuilds the rows and redraws every icon; renewParagraph redraws one
 * paragraph. A click becomes a breakpoint toggle on the 1-based line and a request to move the
 * editor's cursor, while the editor's textParagraphChanged moves the cursor-line marker here.
 */
#include "morrow/editor/disassemblermargin.h"

#include "morrow/editor/disassemblerview.h"
#include "morrow/viewinterfaces.h"

#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

DisassemblerMargin::DisassemblerMargin(const QFont& font, DisassemblerEditor* editor, QWidget* parent)
    : QListWidget(parent), editor_(editor) {
    MarkerIcons::setUpMargin(this);
    // The filler is added first and new rows are always inserted before it, so it stays the last
    // item and count() - 1 is the number of line rows.
    filler_ = new DisMarginItem;
    filler_->setFlags(Qt::NoItemFlags);
    addItem(filler_);
    onFontChanged(font);
    connect(this, &QListWidget::itemClicked, this, &DisassemblerMargin::onItemClicked);
}

// The rows carry icons only: a line number would be a window line's, not
// the paragraph's.
int DisassemblerMargin::marginWidth() const { return icons_.marginWidth(font(), 0); }

DisMarginItem* DisassemblerMargin::rowOf(int windowLine) const {
    // The filler row and lines outside the window have no row.
    if (windowLine < 0 || windowLine >= count() - 1)
        return nullptr;
    return static_cast<DisMarginItem*>(item(windowLine));
}

DisMarginItem* DisassemblerMargin::rowOfParagraph(int para) const {
    if (!windowLoaded_)
        return nullptr;
    // Paragraph numbers are absolute; subtracting the window's lower bound gives the block in the
    // loaded window.
    return rowOf(editor_->lastLineOfBlock(para - editor_->lowerBound()));
}

void DisassemblerMargin::renewParagraph(int para) {
    if (DisMarginItem* row = rowOfParagraph(para))
        icons_.show(row, markers_.value(para));
}

void DisassemblerMargin::synchroniseTextChange(int frameLines, int lowerBound, int frameParas) {
    const int width = marginWidth();
    // Rows are added or taken just before the filler until there is exactly one per window line.
    while (count() - 1 < frameLines) {
        auto* row = new DisMarginItem;
        row->setFlags(Qt::ItemIsEnabled);
        row->setSizeHint(QSize(width, lineHeight_));
        insertItem(count() - 1, row);
    }
    while (count() - 1 > frameLines)
        delete takeItem(count() - 2);
    // Until a window with paragraphs is loaded, rowOfParagraph returns null and cursor-marker
    // changes are ignored.
    windowLoaded_ = frameParas > 0;
    // Markers show on the last line of their paragraph only.
    for (int line = 0; line < frameLines; ++line) {
        const int block = editor_->blockOfLine(line);
        const bool last = block >= 0 && editor_->lastLineOfBlock(block) == line;
        icons_.show(rowOf(line), last ? markers_.value(lowerBound + block) : 0);
    }
    // While no paragraph has the cursor marker yet (-1), paragraph 0 gets it.
    if (cursorParagraph_ == -1)
        onTextParagraphChanged(0);
    // The rows are laid out now, so that the editor's scroll position can
    // be followed at once.
    doItemsLayout();
    verticalScrollBar()->setValue(editor_->verticalScrollBar()->value());
}

void DisassemblerMargin::setMarker(int line, int marker, bool set, bool secondIconSet) {
    const int para = line - 1;
    if (para < 0)
        return;
    const int now = MarkerIcons::withMarker(markers_.value(para), marker, set, secondIconSet);
    markers_.insert(para, now);
    renewParagraph(para);
    // The location markers move: the paragraph that had one before shows
    // what it has now.
    if (now & AlternateLocationMarker) {
        if (alternateLocationParagraph_ != para)
            renewParagraph(alternateLocationParagraph_);
        alternateLocationParagraph_ = para;
    }
    if (now & CurrentLocationMarker) {
        if (currentLocationParagraph_ != para)
            renewParagraph(currentLocationParagraph_);
        currentLocationParagraph_ = para;
    }
}

void DisassemblerMargin::clearMarkers(int mask) {
    for (auto it = markers_.begin(); it != markers_.end(); ++it) {
        // Each stored paragraph keeps only the bits outside the mask; entries left with no bits
        // stay in the map.
        it.value() &= ~mask;
        renewParagraph(it.key());
    }
}

bool DisassemblerMargin::hasMarker(int line, int mask) const { return (markers_.value(line - 1) & mask) != 0; }

int DisassemblerMargin::lastMarkedParagraph(int mask) const {
    // Scans the shown rows from the bottom, so the result is the last marked paragraph of the
    // loaded window only, using the marker bits that icons_.show left on each row.
    for (int line = count() - 2; line >= 0; --line)
        if (static_cast<DisMarginItem*>(item(line))->markers & mask)
            return editor_->lowerBound() + editor_->blockOfLine(line);
    return -1;
}

void DisassemblerMargin::onTextParagraphChanged(int para) {
    if (!windowLoaded_)
        return;
    if (cursorParagraph_ >= 0) {
        markers_[cursorParagraph_] &= ~CursorLineMarker;
        renewParagraph(cursorParagraph_);
    }
    if (para == -1)
        return;
    // operator[] adds an entry for a paragraph that had no markers yet.
    markers_[para] |= CursorLineMarker;
    renewParagraph(para);
    cursorParagraph_ = para;
}

void DisassemblerMargin::onItemClicked(QListWidgetItem* item) {
    if (!item || item == filler_)
        return;
    const int block = editor_->blockOfLine(row(item));
    if (block < 0)
        return;
    const int para = editor_->lowerBound() + block;
    // Toggles the breakpoint on the 1-based line, then asks the editor to put its cursor on the
    // clicked paragraph.
    emit toggleBreakpoint(para + 1);
    emit textParagraphChanged(para);
}

// Rows are as high as the editor's lines, so that they stay beside them.
void DisassemblerMargin::onFontChanged(const QFont& font) {
    setFont(font);
    const int width = marginWidth();
    setMaximumWidth(width);
    lineHeight_ = editor_->lineHeight();
    for (int k = 0; k < count(); ++k)
        item(k)->setSizeHint(QSize(width, lineHeight_));
}

void DisassemblerMargin::mousePressEvent(QMouseEvent* event) {
    // A press on the filler is consumed, so the filler is never selected and never reaches the
    // list.
    if (itemAt(event->position().toPoint()) == filler_) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

// Wheel and key events are swallowed so the list never scrolls on its own; its scroll position
// only follows the editor's.
void DisassemblerMargin::wheelEvent(QWheelEvent* event) { event->accept(); }

void DisassemblerMargin::keyPressEvent(QKeyEvent* event) { event->accept(); }
