// Files too large for the editor open read-only: LargeTextDocument reads the
// file once into a list of lines, and LargeTextView shows them through a
// TextLineView and its TextLineMargin, which hold only the lines on screen.
// The view offers markers, go to line, find and copy, but no editing.  Its
// template accepts every file, so it is the registry's last resort.
#pragma once

#include "morrow/editor/textdocument.h"
#include "morrow/editor/textlineview.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"

#include <QDateTime>
#include <QVector>

class LargeTextDocument : public Document, public ILineSource {
    Q_OBJECT
public:
    explicit LargeTextDocument(DocumentTemplate* documentTemplate);

    // Reads the whole file, UTF-8 when it is valid UTF-8, else Latin-1; each
    // line keeps its line end ("\n", "\r\n" or "\r"), and a file ending with
    // a line end has an empty last line.
    bool open(const QString& path) override;
    bool newDocument(const QString&) override { return false; }
    bool save() override { return false; }
    bool saveAs(const QString&) override { return false; }
    QDateTime lastModified() override { return lastModified_; }
    QString path() const override { return path_; }
    QString title() const override;
    bool isModifiedOutside() override { return false; }

    QString line(int index) const override;
    int lineCount() const override { return static_cast<int>(lines_.size()); }

protected:
    void modificationChanged(bool) override {}

private:
    QString path_;
    QVector<QString> lines_;
    QDateTime lastModified_;
};

class LargeTextDocTemplate : public TextDocumentTemplate {
    Q_OBJECT
public:
    LargeTextDocTemplate();
    bool canCreate() const override { return false; }
    bool canOpen(const QString&) const override { return true; }
    Document* createDocument() override;
    View* createView(Document* document) override;
    QString defaultExtension() const override { return QString(); }
    // The view takes only its font and tab size from it.
    SyntaxHighlighter* createSyntaxHighlighter() override;
};

class LargeTextView : public View, public IViewWithMarkers, public ITextNavigation, public IViewWithLineNumbers {
    Q_OBJECT
public:
    LargeTextView(Document* document, SyntaxHighlighter* highlighter, bool showLineNumbers, QWidget* parent);

    void print() override {}
    // "IViewWithMarkers" and "ITextNavigation"; line numbers follow the
    // editor settings only.
    bool queryViewInterface(const QString& name, void** out) override;
    void setTextFormats(const MORROWTextFormats& formats) override;
    // The 1-based lines, ascending, whose marker bits meet `mask`.
    virtual QList<int> markedLines(int mask);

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
    // IViewWithLineNumbers
    void setShowLineNumbers(bool show) override;

    TextLineView* lineView() const { return lineView_; }
    TextLineMargin* lineMargin() const { return lineMargin_; }
    // A new menu of the main window's debugger commands (the caller deletes
    // it).
    QMenu* createContextMenu() const;

signals:
    void toggleBreakpoint(int line);

public slots:
    void copy() override;
    void selectAll() override;
    void showContextMenu(QPoint globalPos);

protected slots:
    void update(View* initiator, bool forceRedraw) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slotSelectionChanged();

private:
    TextLineView* lineView_ = nullptr;
    TextLineMargin* lineMargin_ = nullptr;
};
