// A read-only view of a text of any size that never builds a text document
// of it: TextLineView paints only the lines on screen, fetched one at a time
// from an ILineSource, with a blinking cursor that keys and clicks move, and
// TextLineMargin beside it keeps one row per line on screen for the line
// numbers and marker pictures, with the marker bits of every line in a map.
#pragma once

#include "morrow/editor/markericons.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QListWidget>
#include <QMap>
#include <QString>

class MORROWTextFormats;
class QTimer;

// The lines of a read-only text, from index 0; a line keeps its line end.
class ILineSource {
public:
    virtual ~ILineSource() = default;
    // "" for an index outside the text.
    virtual QString line(int index) const = 0;
    virtual int lineCount() const = 0;
};

class TextLineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    TextLineView(ILineSource* source, const QFont& font, int tabSize, QWidget* parent);

    virtual void setViewportMargins(int left, int top, int right, int bottom);
    virtual void setFont(const QFont& font);
    void setTextFormats(const MORROWTextFormats& formats);

    // Searches the stored text (a tab is one character there) from the
    // cursor, or from the start (forward) or the end (backward) of the text;
    // a match moves the cursor to its end (forward) or its start (backward).
    bool find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor);
    // The selected part of the stored text, as it is.
    QString selectedText() const;
    bool hasSelection() const;

    // The cursor, in display columns (a tab is tab-size columns).
    int cursorLine() const { return cursorLine_; }
    int cursorColumn() const { return cursorColumn_; }
    int firstLine() const { return firstLine_; }
    int lastLine() const { return lastLine_; }
    // The line as painted: trailing white space cut, tabs expanded.
    QString displayText(int line) const;
    // Whole lines the viewport shows (at least one).
    int pageLines() const;
    // Where a line stands in the viewport: the lines on screen are stacked
    // from its top, each linePitch high.
    QRect lineRect(int line) const;
    // The distance from one line to the next in that font, which the
    // margin's rows take too.
    static int linePitch(const QFont& font);

signals:
    void viewportContentChanged(int startLine, int endLine);
    void cursorPositionChanged(int line, int col);
    void showContextMenu(QPoint globalPos);

public slots:
    void gotoLine(int lineNum);
    void copy();
    void selectAll();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private slots:
    void blinkCursor();

private:
    void updateScrollBars();
    void moveCursor(int line, int column);
    int displayLength(int line) const { return static_cast<int>(displayText(line).size()); }
    // Between stored indexes and display columns of one line.
    int displayColumn(const QString& stored, int index) const;
    int storedIndex(const QString& stored, int column) const;
    bool isWholeWord(const QString& line, qsizetype at, qsizetype length) const;

    const int maxColumns_ = 160;
    const int cursorWidth_ = 1;
    int cursorHeight_ = 0;
    ILineSource* source_;
    QFont font_;
    int firstLine_ = 0;
    int lastLine_ = 0;
    int lineSpacing_ = 0;
    int ascent_ = 0;
    int charWidth_ = 1;
    int cursorLine_ = 0;
    int cursorColumn_ = 0;
    int selectionStartColumn_ = 0;
    int selectionStartLine_ = 0;
    int selectionEndColumn_ = 0;
    int selectionEndLine_ = 0;
    bool cursorVisible_ = true;
    QString tabText_;
    QTimer* blinkTimer_;
};

class TLMarginItem : public MarkerRow {};

class TextLineMargin : public QListWidget {
    Q_OBJECT
public:
    TextLineMargin(const QFont& font, TextLineView* lineView, bool showLineNumbers, int lineCount, int scrollBarHeight,
                   QWidget* parent);

    // Lines count from 1; any line may carry markers, shown when on screen.
    void setMarker(int line, int marker, bool set, bool secondIconSet);
    void clearMarkers(int mask);
    bool hasMarker(int line, int mask) const;
    bool markerOnCursorLine(int mask) const;
    QList<int> markedLines(int mask) const;
    void setShowLineNumbers(bool show);
    void setTextFormats(const MORROWTextFormats& formats);

    int firstLine() const { return firstLine_; }
    int lastLine() const { return lastLine_; }
    int marginWidth() const;
    // The row of a line on screen, null for one that is not.
    TLMarginItem* rowOf(int line0) const;

signals:
    void lineChanged(int line);
    void toggleBreakpoint(int line);
    void showContextMenu(QPoint globalPos);

public slots:
    void onViewportContentChanged(int startLine, int endLine);
    void onCursorPositionChanged(int row, int col);
    void onFontChanged(const QFont& font);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void renewRow(int row);
    void renewRows();

    int lineCount_;
    bool showLineNumbers_;
    int scrollBarHeight_;
    int firstLine_ = 0;
    int lastLine_ = 0;
    TextLineView* lineView_;
    TLMarginItem* spacerItem_ = nullptr;
    int cursorLine_ = 0;
    int lineHeight_ = 0;
    MarkerIcons icons_;
    QMap<int, int> markers_;
};
