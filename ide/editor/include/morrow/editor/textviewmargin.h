// The margin left of an editor pane: one row per line of the text, as high
// as a text line and scrolled in step with the editor, showing the line's
// number (when line numbers are on) and one picture of the line's marker
// bits.  A click on a row asks for a breakpoint on that line and moves the
// editor's cursor there; resting the mouse on a breakpoint shows its status.
//
// The margin keeps no object per line: it paints the rows on screen from
// the line count and the bits of the marked lines, so that a file of a
// hundred thousand lines costs it no more than a short one.
#pragma once

#include "morrow/editor/markericons.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QHash>
#include <QPixmap>

class TextViewEditPart;

// The look of one row: its number, picture and marker bits (see
// TextViewMarginPart::item).
class MarginItem : public MarkerRow {};

class TextViewMarginPart : public QAbstractScrollArea {
    Q_OBJECT
public:
    TextViewMarginPart(const QFont& font, TextViewEditPart* editPart, bool showLineNumbers, QWidget* parent);

    // Lines count from 1 here; lines the margin does not have are ignored.
    void setMarker(int line, int marker, bool set, bool secondIconSet);
    void clearMarkers(int mask);
    bool hasMarker(int line, int mask) const;
    int markers(int line) const;
    void setShowLineNumbers(bool show);
    bool showLineNumbers() const { return showLineNumbers_; }
    void setLineCount(int count);
    int lineCount() const { return lineCount_; }
    void setSpacerHeight(bool visible, int scrollBarHeight);
    int spacerHeight() const { return spacerHeight_; }

    // The rows: one per line (index = line - 1) and, after them, the spacer
    // that lets the margin scroll as far as its editor.
    int count() const { return lineCount_ + 1; }
    // The look of a row as the margin paints it (number, picture, marker
    // bits), drawn up afresh: changing it changes nothing.
    MarginItem item(int index) const;
    // Where a row stands in the viewport: beside its line, from the line's
    // top and as high as the line with all its wrapped pieces.
    QRect rowRect(int index) const;
    // The row at a viewport position (count() when below all of them).
    int rowAt(const QPoint& position) const;

signals:
    void lineChanged(int line0);
    void toggleBreakpoint(int line);
    // A click on a line's row (index = line - 1).
    void rowClicked(int index);

public slots:
    void onCursorPositionChanged(int line0);
    void onFontChanged(const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onRowClicked(int index);

private:
    // Where the editor's layout puts line `index`, from the first line's top.
    QRect blockSpan(int index) const;
    int marginWidth(int lines) const;
    QString rowText(int index) const;
    int bitsOf(int index) const;
    void setBits(int index, int bits);
    // The picture of a set of marker bits, composed once.
    const QPixmap& pictureOf(int bits) const;
    void updateRow(int index);

    TextViewEditPart* editPart_ = nullptr;
    int lineCount_ = 0;
    int spacerHeight_ = 0;
    int cursorRow_ = -1;
    MarkerIcons icons_;
    bool showLineNumbers_ = false;
    // The bits of the lines that have any (the cursor line among them).
    QHash<int, int> markers_;
    mutable QHash<int, QPixmap> pictures_;
    int pressedRow_ = -1;
};
