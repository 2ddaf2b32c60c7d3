// The help pages as a document type of the editing area: the template
// accepts HTML files, the document only remembers which page is shown, and
// the view shows it in a text browser that follows links inside the help and
// hands every other link to the desktop.
#pragma once

#include "morrow/document.h"
#include "morrow/documenttemplate.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"

#include <QDateTime>
#include <QUrl>

class QTextBrowser;

// The registry finds the help type by its class name.
class HelpDocumentTemplate : public DocumentTemplate {
    Q_OBJECT
public:
    HelpDocumentTemplate();

    bool canCreate() const override;
    // "html" or "htm", whatever the case of the file's suffix.
    bool canOpen(const QString& path) const override;
    Document* createDocument() override;
    View* createView(Document* document) override;
    QString defaultExtension() const override;
    SyntaxHighlighter* createSyntaxHighlighter() override;
};

class HelpDocument : public Document {
    Q_OBJECT
public:
    explicit HelpDocument(DocumentTemplate* documentTemplate = nullptr);

    // Remembers the page (a file path, perhaps with "#anchor"); the file is
    // read by the view.
    bool open(const QString& path) override;
    bool newDocument(const QString& path) override;
    bool save() override;
    bool saveAs(const QString& path) override;
    QDateTime lastModified() override;
    QString path() const override;
    QString title() const override;
    bool isModifiedOutside() override;

public slots:
    // The page the browser moved to.
    virtual void sourceChanged(const QUrl& url);

private:
    QString path_;
    QDateTime openedAt_;
};

class HelpView : public View, public ITextNavigation {
    Q_OBJECT
public:
    HelpView(Document* document, QWidget* parent = nullptr, const QString& name = QString());

    void print() override;
    bool queryViewInterface(const QString& name, void** out) override;
    void setTextFormats(const MORROWTextFormats& formats) override;

    void gotoLine(int line) override;
    bool find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) override;
    QString selectedText() override;
    void cursorPosition(int& line, int& column) override;

    QTextBrowser* browser() const { return browser_; }

public slots:
    void back() override;
    void forward() override;
    void previous() override;
    void next() override;

protected slots:
    void update(View* initiator, bool forceRedraw) override;
    void backAvailableState(bool yes);
    void forwardAvailableState(bool yes);
    void sourceChangedSlot(const QUrl& url);
    void linkClicked(const QUrl& href);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextBrowser* browser_;
    bool backAvailable_ = false;
    bool forwardAvailable_ = false;
    QUrl currentUrl_;
};

namespace morrow::help {
// A page path with an optional "#anchor", split at the last number sign.
struct PageName {
    QString file;
    QString anchor;
};
PageName splitPageName(const QString& path);
// What the help view reports of its page ("file:///x#a", or a plain path)
// as a plain path with the anchor kept ("/x#a").
QString pagePath(const QString& reported);
}  // namespace morrow::help
