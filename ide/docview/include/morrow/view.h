// A window on a document.  Several views may show one document; each keeps
// a number among them (0 while it is the only one) that its title shows.
// Closing the only view of a modified document asks whether to save it.  A
// view never deletes itself: it reports viewClosed and its manager deletes
// it.
#pragma once

#include <QEvent>
#include <QString>
#include <QWidget>

class Document;
class MORROWTextFormats;

class View : public QWidget {
    Q_OBJECT
public:
    View(Document* document, QWidget* parent, const QString& name);
    ~View() override;

    Document* document() const { return document_; }
    QString title() const { return title_; }
    int viewNumber() const { return viewNumber_; }
    // Rebuilds the title only when the number changes.
    void setViewNumber(int number);

    virtual void print() = 0;
    // Stores the view, seen as the named interface, in *out and answers
    // true; stores null and answers false for a name it does not offer.
    virtual bool queryViewInterface(const QString& name, void** out) = 0;
    // Fonts, colours and editor settings; nothing in the base.
    virtual void setTextFormats(const MORROWTextFormats& formats);

    using QWidget::update;

public slots:
    // The edit commands; the base versions do nothing.
    virtual void split();
    virtual void undo();
    virtual void redo();
    virtual void cut();
    virtual void copy();
    virtual void paste();
    virtual void remove();
    virtual void back();
    virtual void forward();
    virtual void previous();
    virtual void next();
    virtual void selectAll();

signals:
    void viewActivated(View* view);
    void viewTitleChanged(View* view);
    void viewClosed(View* view);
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

protected slots:
    // Shows the document's new state; `initiator` is the view that made the
    // change, or null.
    virtual void update(View* initiator, bool forceRedraw) = 0;
    void update(View* initiator) { update(initiator, false); }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The title: the document's title, ":n" for a numbered view, then " *"
    // when modified (a large text document shows "[ title ]" instead).
    void updateTitle();

private slots:
    void documentModified(bool modified);

private:
    Document* document_;
    int viewNumber_ = 0;
    QString title_;
};

// Posted by a view manager to itself after a view became active, so that
// the cursor position is reported once the activation has settled.
class ViewActivatedEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(1000);
    ViewActivatedEvent() : QEvent(EventType) {}
};
