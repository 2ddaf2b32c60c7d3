#include "morrow/editor/textviewmargin.h"

#include "morrow/editor/editorlayout.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/viewinterfaces.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// The height the editor gives every line in this font (its layout stacks
// lines at this pitch, whatever the highlighting).  A row of any other
// height would drift away from its line further down the view.
int TextViewMarginPart::editorLineHeight(const QFont& font) { return EditorDocumentLayout::linePitch(font); }

TextViewMarginPart::TextViewMarginPart(const QFont& font, TextViewEditPart* editPart, bool showLineNumbers,
                                       QWidget* parent)
    : QListWidget(parent), editPart_(editPart), showLineNumbers_(showLineNumbers) {
    MarkerIcons::setUpMargin(this);
    setFont(font);
    lineHeight_ = editorLineHeight(font);
    // The editor's text starts below its document margin; so do the rows.
    setViewportMargins(0, qRound(editPart_->document()->documentMargin()), 0, 0);
    setMaximumWidth(marginWidth(0));

    spacerItem_ = new MarginItem;
    spacerItem_->setFlags(Qt::NoItemFlags);
    spacerItem_->setSizeHint(QSize(marginWidth(lineCount_), 0));
    addItem(spacerItem_);
    setLineCount(editPart_->document()->blockCount());
    connect(this, &QListWidget::itemClicked, this, &TextViewMarginPart::onItemClicked);
}

MarginItem* TextViewMarginPart::lineItem(int index) const {
    return index >= 0 && index < lineCount_ ? static_cast<MarginItem*>(item(index)) : nullptr;
}

// Room for the digits of the count's successor: nine lines already get two
// digits' room.
int TextViewMarginPart::marginWidth(int lines) const {
    return icons_.marginWidth(font(), showLineNumbers_ ? static_cast<int>(QString::number(lines + 1).size()) : 0);
}

QString TextViewMarginPart::rowText(int index) const {
    return showLineNumbers_ ? QString::number(index + 1) : QString();
}

void TextViewMarginPart::setLineCount(int count) {
    const int width = marginWidth(count);
    setMaximumWidth(width);
    for (int i = lineCount_; i < count; ++i) {
        auto* line = new MarginItem;
        line->setFlags(Qt::ItemIsEnabled);
        line->setSizeHint(QSize(width, lineHeight_));
        line->setText(rowText(i));
        line->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        insertItem(i, line);
    }
    for (int i = lineCount_ - 1; i >= count; --i) {
        markedItems_.remove(i);
        delete takeItem(i);
    }
    lineCount_ = count;
    if (cursorRow_ >= count)
        cursorRow_ = -1;
    if (cursorRow_ == -1)
        onCursorPositionChanged(0);
}

void TextViewMarginPart::setSpacerHeight(bool visible, int scrollBarHeight) {
    spacerItem_->setSizeHint(QSize(spacerItem_->sizeHint().width(), visible ? 3 * scrollBarHeight : 0));
}

int TextViewMarginPart::spacerHeight() const { return spacerItem_->sizeHint().height(); }

void TextViewMarginPart::showIcon(MarginItem* item) const { icons_.show(item, item->markers); }

void TextViewMarginPart::renew(int index, MarginItem* item) {
    showIcon(item);
    if (item->markers)
        markedItems_.insert(index);
    else
        markedItems_.remove(index);
}

void TextViewMarginPart::setMarker(int line, int marker, bool set, bool secondIconSet) {
    MarginItem* item = lineItem(line - 1);
    if (!item)
        return;
    item->markers = MarkerIcons::withMarker(item->markers, marker, set, secondIconSet);
    renew(line - 1, item);
}

void TextViewMarginPart::clearMarkers(int mask) {
    const QSet<int> marked = markedItems_;
    for (int index : marked)
        if (MarginItem* item = lineItem(index)) {
            item->markers &= ~mask;
            renew(index, item);
        }
}

bool TextViewMarginPart::hasMarker(int line, int mask) const {
    const MarginItem* item = lineItem(line - 1);
    return item && (item->markers & mask) != 0;
}

int TextViewMarginPart::markers(int line) const {
    const MarginItem* item = lineItem(line - 1);
    return item ? item->markers : 0;
}

void TextViewMarginPart::setShowLineNumbers(bool show) {
    showLineNumbers_ = show;
    setMaximumWidth(marginWidth(lineCount_));
    for (int i = 0; i < lineCount_; ++i)
        item(i)->setText(rowText(i));
}

void TextViewMarginPart::onCursorPositionChanged(int line0) {
    if (cursorRow_ != -1 && editPart_->document()->blockCount() != lineCount_)
        setLineCount(editPart_->document()->blockCount());
    if (line0 == cursorRow_)
        return;  // typing on the cursor line leaves its picture as it is
    // The cursor line's picture only: the row keeps its place among the
    // marked ones as its other bits decide.
    if (MarginItem* old = lineItem(cursorRow_)) {
        old->markers &= ~CursorLineMarker;
        showIcon(old);
    }
    if (MarginItem* now = lineItem(line0)) {
        now->markers |= CursorLineMarker;
        showIcon(now);
        cursorRow_ = line0;
    }
}

void TextViewMarginPart::onFontChanged(const QFont& font) {
    const int width = marginWidth(lineCount_);
    setFont(font);
    lineHeight_ = editorLineHeight(font);
    for (int i = 0; i < lineCount_; ++i) {
        QListWidgetItem* line = item(i);
        line->setHidden(true);
        line->setSizeHint(QSize(width, lineHeight_));
        line->setHidden(false);
    }
}

void TextViewMarginPart::onItemClicked(QListWidgetItem* clicked) {
    const int index = row(clicked);
    if (index < 0 || index >= lineCount_)
        return;
    emit toggleBreakpoint(index + 1);
    emit lineChanged(index);
}

// A row's height is the one its size hint fixes, so a new picture or number
// only needs the row painted again.  The list's own handling would lay out
// every row anew, which on a large file costs more than a keystroke may.
void TextViewMarginPart::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles) {
    if (roles.isEmpty() || roles.contains(Qt::SizeHintRole))
        QListWidget::dataChanged(topLeft, bottomRight, roles);
    else
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// Tool tips reach the list's viewport.  The list's own handling would hide
// the tip again (its rows carry none), so the event ends here.
bool TextViewMarginPart::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QListWidget::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const auto* item = static_cast<const MarginItem*>(itemAt(help->pos()));
    const int index = item ? row(item) : -1;
    QString text;
    if (index >= 0 && index < lineCount_ && (item->markers & BreakpointMarkerMask))
        text = morrow::breakpointStatusHtml(index + 1);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, this);
    return true;
}

void TextViewMarginPart::mousePressEvent(QMouseEvent* event) {
    if (itemAt(event->pos()) == spacerItem_) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

// The margin scrolls only with its editor: wheel and keys are taken and
// dropped.
void TextViewMarginPart::wheelEvent(QWheelEvent* event) { event->accept(); }

void TextViewMarginPart::keyPressEvent(QKeyEvent* event) { event->accept(); }
