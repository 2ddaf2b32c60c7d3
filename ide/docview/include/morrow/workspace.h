// The registry of the editing area: it owns the document templates in the
// order they were registered, lists the open documents, and is the one place
// where a file name becomes a document shown in a view.  An open file is
// never opened twice, whatever spelling of its name is used.  (Not the
// project workspace: that is ProjectWorkspace.)
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "morrow/documenttemplate.h"

class Document;
class View;
class ViewManager;

class Workspace : public QObject {
    Q_OBJECT
public:
    Workspace(QObject* parent, const QString& name);
    ~Workspace() override;

    // Appends a template and takes it over.
    void addTemplate(DocumentTemplate* documentTemplate);
    QList<DocumentTemplate*> templates() const { return templates_; }
    void setViewManager(ViewManager* viewManager) { viewManager_ = viewManager; }
    ViewManager* viewManager() const { return viewManager_; }

    // Copies the formats into every template, for the documents and views
    // made from now on.
    template <class Formats = MORROWTextFormats>
    void setTextFormats(const Formats& formats) {
        for (DocumentTemplate* documentTemplate : std::as_const(templates_))
            documentTemplate->setTextFormats(formats);
    }

    // Shows a file or pseudo-file, opening it when it is not open yet.
    bool openDocument(const QString& name, bool takeFocus);
    // A new, empty document of the type under a file name.  A name that an
    // open document already has is not opened a second time: that
    // document's view comes to the front instead and the answer is false.
    bool newDocument(DocumentTemplate* documentTemplate, const QString& name);
    // Reads an open document again from disk in place of its views.
    bool reloadDocument(const QString& name);
    // Shows a help page in the one help document.
    bool openHelpDocument(const QString& url);
    // Saves every document, or only the modified ones; true when every save
    // tried succeeded.
    bool saveAll(bool onlyModified);
    // The first open document whose path is exactly this text.
    Document* findDocument(const QString& path) const;
    bool isModified() const;
    QList<Document*> documents() const { return documents_; }
    void closeActiveDocument();
    void closeAll();

private slots:
    void documentDestroyed(QObject* o);

private:
    // The open document that is the same file as `name`, or null.
    Document* openDocumentFor(const QString& name) const;
    // The first template that opens the canonical path, or null with the
    // warning.
    DocumentTemplate* templateFor(const QString& path, const QString& name) const;
    enum class Start { Open, New };
    enum class Place { AtEnd, WhereClosed };
    // A new document of the type, opened from `path` or started empty under
    // it, listed and shown in a new view; null, with nothing left behind,
    // when that fails.
    View* createAndShow(DocumentTemplate* documentTemplate, const QString& path, Start start, bool takeFocus,
                        Place place);
    void registerDocument(Document* document);

    QList<DocumentTemplate*> templates_;
    QList<Document*> documents_;
    ViewManager* viewManager_ = nullptr;
};
