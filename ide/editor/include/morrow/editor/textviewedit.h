// One editing area of a text view: the margin with line numbers and markers
// to the left of the editor proper.  The editor adds to QTextEdit the
// editor's own keys (tab insertion, automatic indentation after Enter and
// after a lone brace, scrolling without moving the cursor), find and
// replace, printing with the highlighting kept, and a split handle above its
// vertical scroll bar that the user drags to open a second pane.
#pragma once

#include "pasteguard/pasteguard.h"

#include <QFont>
#include <QFrame>
#include <QRect>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <memory>

class MORROWTextFormats;
class SyntaxHighlighter;
class TextView;
class TextViewMarginPart;

// Everything done while it lives is one undo step: it begins a new edit
// block, or joins the previous one, and ends it when it goes.
class EditBlock {
public:
    EditBlock(const QTextCursor& cursor, bool joinPrevious);
    ~EditBlock();
    EditBlock(const EditBlock&) = delete;
    EditBlock& operator=(const EditBlock&) = delete;
    QTextCursor& cursor() { return cursor_; }

private:
    QTextCursor cursor_;
};

// The handle above the editor's vertical scroll bar.
class TextSplitterWidget : public QFrame {
    Q_OBJECT
public:
    TextSplitterWidget(QWidget* parent, const char* name);
    QSize sizeHint() const override;
};

class TextViewEditPart : public pasteguard::TextEdit {
    Q_OBJECT
public:
    TextViewEditPart(QTextDocument* text, SyntaxHighlighter* highlighter, QWidget* parent, const char* name);

    virtual bool find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor);
    // Replaces one occurrence (the selection when the search would find
    // exactly it, else the next one from the cursor) and selects the following one; true only
    // when a following one was found.  With replaceAll, every occurrence;
    // true when there was one.  `replaced`, when given, tells whether
    // anything was replaced, so a caller can tell "replaced the last one"
    // from "found nothing".
    virtual bool replace(const QString& findText, const QString& replaceText, bool matchCase, bool matchWord,
                         bool forward, bool startAtCursor, bool replaceAll, bool* replaced = nullptr);
    // Replaces every occurrence that lies inside the selection.
    virtual bool replaceInSelection(const QString& findText, const QString& replaceText, bool matchCase,
                                    bool matchWord);

    void gotoLine(int line);  // from 1
    void formatSelection();
    void remove();
    void setTextFormats(const MORROWTextFormats& formats);
    SyntaxHighlighter* highlighter() const { return highlighter_; }
    TextSplitterWidget* splitHandle() const { return splitHandle_; }
    QRect splitGuide() const { return splitGuide_; }
    bool splitDragging() const { return splitDragging_; }
    bool bracketHighlighted() const { return bracketHighlighted_; }
    int bracketStart() const { return bracketStart_; }
    int bracketEnd() const { return bracketEnd_; }

signals:
    void cursorPositionChanged(int line, int column);
    void fontChanged(const QFont& font);
    void splitRequested(int yPos);
    void focusIn();
    void showContextMenu(const QPoint& pos);

public slots:
    // A click in the margin beside a line (from 0): the cursor goes there.
    void onLineChanged(int line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void onCursorPositionChanged();
    void onTextChanged() {}
    // Shows the bracket pair at the cursor, as the highlighter's matcher finds
    // it: light green for a pair, light salmon for brackets that do not pair;
    // clears the highlight when the cursor is at no bracket or its partner
    // is missing.  Every cursor move calls it.
    void highlightMatchingParentheses();

private:
    QTextDocument::FindFlags findFlags(bool matchCase, bool matchWord, bool forward) const;
    void placeGuide(int y);
    void insertLineBreak(QKeyEvent* event);
    QTextCursor lineStart(int line0) const;

    SyntaxHighlighter* highlighter_ = nullptr;
    bool bracketHighlighted_ = false;
    int bracketStart_ = 0;
    int bracketEnd_ = 0;
    TextSplitterWidget* splitHandle_ = nullptr;
    QRect splitGuide_;
    bool splitDragging_ = false;
};

class TextViewEdit : public QWidget {
    Q_OBJECT
public:
    TextViewEdit(QTextDocument* text, SyntaxHighlighter* highlighter, TextView* view, bool showLineNumbers,
                 const QFont& font, QWidget* parent, const char* name);

    virtual bool find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor);
    virtual bool replace(const QString& findText, const QString& replaceText, bool matchCase, bool matchWord,
                         bool forward, bool startAtCursor, bool replaceAll, bool* replaced = nullptr);
    virtual bool replaceInSelection(const QString& findText, const QString& replaceText, bool matchCase,
                                    bool matchWord);

    void clearMarkers(int mask);
    void setMarker(int line, int marker, bool set, bool secondIconSet);
    void setShowLineNumbers(bool show);
    bool hasMarker(int line, int mask) const;
    bool markerOnCursorLine(int mask) const;
    void gotoLine(int line);
    void formatSelection();
    void remove();
    void moveCursor(QTextCursor::MoveOperation operation, bool selectText);
    void cursorPosition(int& line, int& column) const;
    bool hasSelection() const;
    QTextCursor cursor() const;
    bool isUndoAvailable() const;
    bool isRedoAvailable() const;
    void setTextFormats(const MORROWTextFormats& formats);
    void print();
    // What print() prints: a copy of the whole text, or of the selection
    // (null without one), with the highlighting laid on as real formats.
    std::unique_ptr<QTextDocument> printableDocument(bool selectionOnly) const;

    TextView* view() const { return view_; }
    TextViewEditPart* editPart() const { return editPart_; }
    TextViewMarginPart* marginPart() const { return marginPart_; }

signals:
    void copyAvailable(bool);
    void cursorPositionChanged(int line, int column);
    void focusIn(TextViewEdit*);
    void modificationChanged(bool);
    void redoAvailable(bool);
    void splitRequested(TextViewEdit* editor, int yPos);
    void textChanged();
    void toggleBreakpoint(int line);
    void undoAvailable(bool);
    void showContextMenu(const QPoint&);

public slots:
    void copy();
    void cut();
    void insert(const QString& text);
    void paste();
    void redo();
    void selectAll();
    void undo();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onFocusIn();
    void onRangeChanged(int min, int max);
    void onSplitRequested(int y);
    void onTextChanged();
    void onValueChanged(int value);

private:
    TextView* view_ = nullptr;
    TextViewEditPart* editPart_ = nullptr;
    TextViewMarginPart* marginPart_ = nullptr;
};
