/*
 * Owns the document templates and tracks the documents that are open. Opening a name first looks
 * for an open document with the same canonical file and activates it. Otherwise the first template
 * that can open the path creates a document and a view. The document is listed and the view is
 * handed to the view manager. Documents leave the list when destroyed, which the view manager does
 * after their last view closes. Reloading closes the document's views and reopens the file in
 * place, restoring the cursor line.
 */
#include "morrow/workspace.h"

#include "morrow/core/canonicalfile.h"
#include "morrow/document.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/viewmanager.h"

#include <QDir>
#include <QtDebug>

namespace {

// Names with this prefix are not file paths: newDocument keeps them as given instead of making
// them absolute.
const QString kDisassembler = QStringLiteral("disassembler:");

void warnNoTemplate(const QString& name) {
    qWarning("Workspace::openDocument: No template found for document (%s)", name.toLatin1().constData());
}

}  // namespace

Workspace::Workspace(QObject* parent, const QString& name) : QObject(parent) { setObjectName(name); }

// Deletes the templates it owns; open documents are not deleted here, only reported.
Workspace::~Workspace() {
    qDeleteAll(templates_);
    templates_.clear();
    if (!documents_.isEmpty())
        qWarning("Workspace::~Workspace: documents still exist");
}

void Workspace::addTemplate(DocumentTemplate* documentTemplate) { templates_.append(documentTemplate); }

// Compares canonical forms, so different spellings of the same file find the same document.
Document* Workspace::openDocumentFor(const QString& name) const {
    const CanonicalFile file(name);
    for (Document* document : documents_)
        if (CanonicalFile(document->path()) == file)
            return document;
    return nullptr;
}

// The first template in the order they were added wins; name is used only in the warning.
DocumentTemplate* Workspace::templateFor(const QString& path, const QString& name) const {
    for (DocumentTemplate* documentTemplate : templates_)
        if (documentTemplate->canOpen(path))
            return documentTemplate;
    warnNoTemplate(name);
    return nullptr;
}

View* Workspace::createAndShow(DocumentTemplate* documentTemplate, const QString& path, Start start, bool takeFocus,
                               Place place) {
    // A plug-in's type may fail to make a document or a view: nothing is
    // left behind then, and a document never stays listed without a view.
    Document* document = documentTemplate->createDocument();
    if (!document)
        return nullptr;
    const bool started = start == Start::New ? document->newDocument(path) : document->open(path);
    if (!started) {
        delete document;
        return nullptr;
    }
    View* view = documentTemplate->createView(document);
    if (!view) {
        delete document;
        return nullptr;
    }
    // Registered only after both the document and its view exist, so a failed creation leaves
    // nothing listed.
    registerDocument(document);
    if (place == Place::WhereClosed)
        viewManager_->addViewInPlace(view, takeFocus);
    else
        viewManager_->addView(view, takeFocus);
    return view;
}

// The list entry is dropped by documentDestroyed when the document is deleted.
void Workspace::registerDocument(Document* document) {
    connect(document, &QObject::destroyed, this, &Workspace::documentDestroyed);
    documents_.append(document);
}

// An already open file is activated rather than opened a second time, and this counts as success.
bool Workspace::openDocument(const QString& name, bool takeFocus) {
    if (Document* open = openDocumentFor(name)) {
        viewManager_->activateDocument(open, takeFocus);
        return true;
    }
    const QString path = CanonicalFile(name).path();
    DocumentTemplate* documentTemplate = templateFor(path, name);
    if (!documentTemplate)
        return false;
    return createAndShow(documentTemplate, path, Start::Open, takeFocus, Place::AtEnd) != nullptr;
}

bool Workspace::newDocument(DocumentTemplate* documentTemplate, const QString& name) {
    // Other names are made absolute so openDocumentFor compares them in the same form as stored
    // paths.
    const QString path = name.startsWith(kDisassembler) ? name : QDir(name).absolutePath();
    // Two documents on one file would each save over the other's changes:
    // the open one is shown instead.
    if (Document* open = openDocumentFor(path)) {
        qWarning("Workspace::newDocument: Document already open (%s)", path.toLatin1().constData());
        viewManager_->activateDocument(open, true);
        return false;
    }
    return createAndShow(documentTemplate, path, Start::New, true, Place::AtEnd) != nullptr;
}

// Clearing the modified flag first keeps closeActiveDocument from asking to save. The cursor line
// is read before the views close, while the document is still the active one.
bool Workspace::reloadDocument(const QString& name) {
    Document* old = openDocumentFor(name);
    if (!old)
        return false;
    old->setModified(false);
    viewManager_->activateDocument(old, true);
    int line = 0;
    if (auto* navigation = viewInterface<ITextNavigation>(viewManager_->activeView(), "ITextNavigation")) {
        int col = 0;
        navigation->cursorPosition(line, col);
    }
    // This closes every view of the document, so the last close deletes it.
    viewManager_->closeActiveDocument();

    const QString path = CanonicalFile(name).path();
    DocumentTemplate* documentTemplate = templateFor(path, name);
    if (!documentTemplate)
        return false;
    // The new view goes where the old one was closed.
    View* view = createAndShow(documentTemplate, path, Start::Open, true, Place::WhereClosed);
    if (!view)
        return false;
    // Passes line + 1; when the old view had no navigation the line stays 0 and gotoLine gets 1.
    if (auto* navigation = viewInterface<ITextNavigation>(view, "ITextNavigation"))
        navigation->gotoLine(line + 1);
    return true;
}

// An open help document is reused by reopening it on the new path, so at most one is created here.
// Otherwise the loop keeps the last matching help template, not the first.
bool Workspace::openHelpDocument(const QString& url) {
    const QString path = CanonicalFile(url).path();
    for (Document* document : std::as_const(documents_)) {
        if (!document->inherits("HelpDocument"))
            continue;
        document->open(path);
        viewManager_->activateDocument(document, true);
        document->refreshViews(nullptr, false);
        return true;
    }
    DocumentTemplate* helpTemplate = nullptr;
    for (DocumentTemplate* documentTemplate : std::as_const(templates_))
        if (documentTemplate->inherits("HelpDocumentTemplate") && documentTemplate->canOpen(path))
            helpTemplate = documentTemplate;
    if (!helpTemplate) {
        warnNoTemplate(url);
        return false;
    }
    return createAndShow(helpTemplate, path, Start::Open, true, Place::AtEnd) != nullptr;
}

// Keeps going after a failed save so every document gets an attempt; the result is false if any
// save failed.
bool Workspace::saveAll(bool onlyModified) {
    bool allSaved = true;
    const QList<Document*> all = documents_;
    for (Document* document : all) {
        if (onlyModified && !document->isModified())
            continue;
        if (!document->save())
            allSaved = false;
    }
    return allSaved;
}

// Unlike openDocumentFor, this compares the path strings exactly, with no canonical form.
Document* Workspace::findDocument(const QString& path) const {
    for (Document* document : documents_)
        if (document->path() == path)
            return document;
    return nullptr;
}

bool Workspace::isModified() const {
    for (Document* document : documents_)
        if (document->isModified())
            return true;
    return false;
}

void Workspace::closeActiveDocument() { viewManager_->closeActiveDocument(); }

void Workspace::closeAll() { viewManager_->closeAll(); }

void Workspace::documentDestroyed(QObject* o) {
    // By now only the QObject part is left: compare as that.
    documents_.removeIf([o](Document* document) { return static_cast<QObject*>(document) == o; });
}
