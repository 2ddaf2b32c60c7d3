// The view of an editable text document: one or more panes stacked in a
// vertical splitter, so that one document can be seen at several places at
// once; all of them edit the document's one QTextDocument.  The view sends
// the edit commands to its active pane, relays the panes' signals, and
// offers markers, text navigation, source operations and line numbers.
#pragma once

#include "morrow/view.h"
#include "morrow/viewinterfaces.h"

#include <QFont>
#include <QList>
#include <QTextCursor>

class QMenu;
class QSplitter;
class SyntaxHighlighter;
class TextViewEdit;

class TextView : public View,
                 public IViewWithMarkers,
                 public ITextNavigation,
                 public ISourceView,
                 public IViewWithLineNumbers {
    Q_OBJECT
public:
    TextView(Document* document, SyntaxHighlighter* highlighter, bool showLineNumbers, const QFont& font,
             QWidget* parent, const char* name);
    ~TextView() override;

    void print() override;
    bool queryViewInterface(const QString& name, void** out) override;
    void setTextFormats(const MORROWTextFormats& formats) override;

    // `replaced`, when given, tells whether anything was replaced (see
    // TextViewEditPart::replace).
    virtual bool replace(const QString& findText, const QString& replaceText, bool matchCase, bool matchWord,
                         bool forward, bool startAtCursor, bool replaceAll, bool* replaced = nullptr);
    virtual bool replaceInSelection(const QString& findText, const QString& replaceText, bool matchCase,
                                    bool matchWord);

    // IViewWithMarkers
    void setMarker(int line, int marker, bool set, bool secondIconSet) override;
    void clearMarkers(int mask) override;
    bool hasMarker(int line, int mask) override;
    bool markerOnCursorLine(int mask) override;
    // ITextNavigation
    void gotoLine(int line) override;
    bool find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) override;
    QString selectedText() override;
    void cursorPosition(int& line, int& column) override;
    // ISourceView
    void formatSelection() override;
    void insertText(const QString& text) override;
    // IViewWithLineNumbers
    void setShowLineNumbers(bool show) override;

    TextViewEdit* activePane() const { return activePane_; }
    QList<TextViewEdit*> panes() const { return panes_; }
    QSplitter* splitter() const { return splitter_; }
    SyntaxHighlighter* highlighter() const { return highlighter_; }
    // A new context menu of the main window's edit and debug commands (the
    // caller deletes it).
    QMenu* createContextMenu() const;

signals:
    void toggleBreakpoint(int line);

public slots:
    void split() override;
    void undo() override;
    void redo() override;
    void cut() override;
    void copy() override;
    void paste() override;
    void remove() override;
    void selectAll() override;
    void insert(const QString& text);
    void moveCursor(QTextCursor::MoveOperation operation, bool selectText);
    void splitSubView(TextViewEdit* pane, int yPos);

protected slots:
    void update(View* initiator, bool forceRedraw) override;

private slots:
    void onFocusIn(TextViewEdit* pane);
    void onModificationChanged(bool changed);
    void onSplitterMoved(int pos, int index);
    void showContextMenu(const QPoint& pos);

private:
    TextViewEdit* addPane();
    void closePane(TextViewEdit* pane);

    SyntaxHighlighter* highlighter_ = nullptr;
    TextViewEdit* activePane_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QList<TextViewEdit*> panes_;
    bool showLineNumbers_ = false;
    QFont font_;
};
