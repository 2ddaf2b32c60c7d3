// The view of a disassembly document, which may hold some sixteen million
// paragraphs: DisassemblerEditor keeps a window of 128 consecutive
// paragraphs as its text and loads another one, 64 paragraphs on, when a
// move leaves it; DisassemblerMargin beside it shows the markers of the
// window's paragraphs; a scroll bar at the right stands for the whole
// paragraph range.  The cursor that keys and clicks move (the logical
// cursor) stays where it is while the scroll bar or the wheel scroll the
// view, even to another window.
//
// Terms: a paragraph is an absolute index into the document; its line number
// (paragraph + 1) is what breakpoints, markers and go to line speak in; a
// block is a paragraph's index in the window (0 to 127); a window line is a
// line of the window text, and a paragraph takes as many as it has lines.
#pragma once

#include "morrow/view.h"
#include "morrow/viewinterfaces.h"

#include <QFrame>
#include <QHash>
#include <QMap>
#include <QTextCursor>
#include <QTextEdit>

class DisassemblerDocument;
class DisassemblerMargin;
class IParaSource;
class QMenu;
class QScrollBar;

class DisassemblerEditor : public QTextEdit {
    Q_OBJECT
public:
    enum SwitchCursorType { MoveCursor = 0, KeepCursor = 1 };
    static constexpr int kWindowSize = 128;

    DisassemblerEditor(IParaSource* source, QWidget* parent);

    // The logical cursor's paragraph and column.
    void cursorPosition(int& para, int& column) const;
    int pageStep() const { return pageStep_; }
    int lowerBound() const { return lowerBound_; }
    int lineHeight() const { return lineHeight_; }
    IParaSource* source() const { return source_; }

    // The loaded window: the block whose last line is at or after a window
    // line (-1 beyond the last block), and a block's first and last window
    // lines (-1 for a block that does not exist).
    int blockOfLine(int windowLine) const;
    int firstLineOfBlock(int block) const { return firstLine_.value(block, -1); }
    int lastLineOfBlock(int block) const { return lastLine_.value(block, -1); }
    // The paragraph at the top of the viewport.
    int topParagraph() const;
    // Whether a window line is wholly inside the viewport.
    bool lineInViewport(int windowLine) const;

    // Moves of the logical cursor (MoveCursor) or of the view alone
    // (KeepCursor).
    void lineDown(SwitchCursorType kind, int lines);
    void lineUp(SwitchCursorType kind, int lines);
    void pageDown(SwitchCursorType kind) { lineDown(kind, pageStep_); }
    void pageUp(SwitchCursorType kind) { lineUp(kind, pageStep_); }
    void gotoFirst(SwitchCursorType kind);
    void gotoLast(SwitchCursorType kind);

signals:
    // The logical cursor's paragraph and column, -1 and -1 while it lies
    // outside the loaded window.
    void textParagraphChanged(int para, int column);
    void paragraphChanged(int para);
    void pageStepChanged();
    void windowChanged(int frameLines, int lowerBound, int frameParas);

public slots:
    void gotoParagraph(int para, DisassemblerEditor::SwitchCursorType moveCursor);
    void gotoParagraph(int para) { gotoParagraph(para, MoveCursor); }
    // A paragraph chosen in the margin, which lies in the loaded window.
    void onTextParagraphChanged(int para);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a cursor operation begins from and how it ends.
    enum OperationKind { MoveOperation, KeepOperation, MouseOperation };
    // Where a move goes: up, down, within the cursor's window, or to any
    // paragraph.
    enum Direction { Up, Down, Here, Goto };
    class Operation;
    friend class Operation;

    // Loads the 128 paragraphs from `start` (kept within the document);
    // false when that window is loaded already.
    bool loadWindow(int start);
    // Loads the window `delta` paragraphs on, keeping the view on the same
    // paragraphs; answers the shift made (0 when none).
    int shiftWindow(int delta);
    int blockCount() const { return static_cast<int>(firstLine_.size()); }
    int lineCount() const;
    // Work cursor helpers, in window lines.
    int blockOf(const QTextCursor& cursor) const { return cursor.blockNumber(); }
    int lineInBlock(const QTextCursor& cursor) const;
    int windowLine(const QTextCursor& cursor) const;
    int columnOf(const QTextCursor& cursor) const;
    // Puts the work cursor on a window line at `column` (at most the line's
    // end).
    void placeOnLine(int windowLine, int column);
    // Puts it on a block's line (-1: its last line) at goalColumn; false
    // when the block does not exist.
    bool placeCursor(int block, int line);
    bool moveLines(int lines);
    void cursorHome();
    void cursorEnd();
    void cursorLeft();
    void cursorRight();
    int topLine() const;
    int bottomLine() const;
    void setScroll(int windowLines);

    int pageStep_ = 20;
    bool loaded_ = false;
    IParaSource* source_;
    QTextCursor workCursor_;
    int lowerBound_ = 0;
    int goalColumn_ = 0;
    int lineHeight_ = 1;
    struct {
        int position = 0;
        int block = 0;
        int lowerBound = 0;
        int column = 0;
    } logical_;
    // Where the view was anchored at the end of the last operation.
    int anchorPosition_ = 0;
    QHash<int, int> firstLine_;
    QHash<int, int> lastLine_;
    QMap<int, int> blockOfLastLine_;
};

class DisassemblerWidget : public QFrame {
    Q_OBJECT
public:
    DisassemblerWidget(IParaSource* source, QWidget* parent);

    QString selectedText() const;
    DisassemblerEditor* editor() const { return editor_; }
    DisassemblerMargin* margin() const { return margin_; }
    QScrollBar* scrollBar() const { return scrollBar_; }

signals:
    void customContextMenuRequested(const QPoint& p);
    void selectionChanged();
    void cursorPositionChanged(int para, int column);
    void toggleBreakpoint(int para);

protected:
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void emitCursorPositionChanged(int para, int column);
    void onActionTriggered(int action);
    void synchroniseSteps();

private:
    DisassemblerEditor* editor_;
    DisassemblerMargin* margin_;
    QScrollBar* scrollBar_;
};

class DisassemblerView : public View, public IViewWithMarkers, public ITextNavigation {
    Q_OBJECT
public:
    DisassemblerView(DisassemblerDocument* document, QWidget* parent, const QString& name);

    void print() override {}
    // "IViewWithMarkers" and "ITextNavigation".
    bool queryViewInterface(const QString& name, void** out) override;

    // IViewWithMarkers
    void setMarker(int line, int marker, bool set, bool secondIconSet) override;
    void clearMarkers(int mask) override;
    bool hasMarker(int line, int mask) override;
    bool markerOnCursorLine(int mask) override;
    // ITextNavigation: lines are paragraphs + 1; the view has no search.
    void gotoLine(int line) override;
    bool find(const QString&, bool, bool, bool, bool) override { return false; }
    QString selectedText() override;
    void cursorPosition(int& line, int& column) override;

    DisassemblerWidget* widget() const { return widget_; }
    // A new context menu (the caller deletes it): Copy, Run to Cursor,
    // Toggle Breakpoint and Go to Line.
    QMenu* createContextMenu();

signals:
    void toggleBreakpoint(int line);

public slots:
    void copy() override;
    void contextMenuRequested(const QPoint& pos);
    void slotToggleBreakpoint();
    void slotSelectionChanged();

protected slots:
    void update(View*, bool) override {}

private:
    DisassemblerWidget* widget_;
};
