// The editing area: holds the views, knows which is active (the most
// recently activated first), relays the views' signals, forwards the edit
// commands to the active view, and deletes a view once it closed, and its
// document with its last view.  The two concrete managers place the views
// as tabs or as separate windows.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class Document;
class MORROWTextFormats;
class View;

class ViewManager : public QWidget {
    Q_OBJECT
public:
    ViewManager(QWidget* parent, const QString& name);
    ~ViewManager() override;

    virtual bool canCascade() const;
    virtual bool canTile() const;
    virtual void cascade();
    virtual void tile();
    virtual void addView(View* view, bool takeFocus);
    // Adds a view where the most recently closed view stood.
    virtual void addViewInPlace(View* view, bool takeFocus);
    virtual View* activeView() const = 0;
    virtual void activateView(View* view, bool takeFocus) = 0;

    QList<View*> views() const { return views_; }
    Document* activeDocument() const;
    // Brings the most recently active view of the document to the front.
    void activateDocument(Document* document, bool takeFocus);
    // Each view may ask to save; a refused close leaves that view open.
    void closeAll();
    void closeActiveDocument();
    // Another view on the active document.
    void newWindow();
    // Window cycling in most-recently-used order; the list keeps its order
    // until the cycle ends.
    void activateNextView();
    void activatePreviousView();
    void endViewCycle();
    bool isCycling() const { return cycling_; }
    void setTextFormats(const MORROWTextFormats& formats);
    // 0 for a document's only view, else 1, 2, 3 ... in list order.
    void renumberViews(Document* document);

public slots:
    void split();
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void remove();
    void back();
    void forward();
    void previous();
    void next();
    void gotoLine(int lineNum);
    void selectAll();
    void insertText(QString text);
    void formatSelection();

signals:
    // A view joined: its document's text is newly in it (a file opened,
    // reopened or reverted, another window on a document), so whatever the
    // view shows besides the text (its markers) must be put in again.
    void viewAdded(View* view);
    void viewActivated(View* view);
    void viewTitleChanged(View* view);
    void undoAvailable(bool yes);
    void redoAvailable(bool yes);
    void copyAvailable(bool yes);
    void cutAvailable(bool yes);
    void pasteAvailable(bool yes);
    void backAvailable(bool yes);
    void forwardAvailable(bool yes);
    void previousAvailable(bool yes);
    void nextAvailable(bool yes);
    void cursorPositionChanged(int line, int col);
    void sourceChanged(QString filename);
    void toggleBreakpoint(int line);

protected slots:
    // A view became active (usually on getting the keyboard focus).
    virtual void slotViewActivated(View* view);
    // A view accepted its close: it leaves the list and is deleted, and its
    // document goes with its last view.
    virtual void viewClosed(View* view);

protected:
    bool event(QEvent* e) override;

private:
    QList<View*> views_;
    // The order in which the views came, which numbers a document's views:
    // a new window of a document is its last number, wherever recent use
    // has put it in `views_`.
    QHash<const View*, quint64> arrival_;
    quint64 arrivals_ = 0;
    bool cycling_ = false;
};
