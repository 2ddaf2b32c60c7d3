/*
 * Gives documents their modified flag and templates their defaults: a document never reports a
 * change on disk, a template makes no highlighter, and both start without a QObject parent.
 */
#include "morrow/document.h"
#include "morrow/documenttemplate.h"

Document::Document(DocumentTemplate* documentTemplate) : QObject(nullptr), template_(documentTemplate) {}

Document::~Document() = default;

bool Document::isModifiedOutside() { return false; }

void Document::modificationChanged(bool) {}

void Document::setModified(bool modified) {
    // Setting the same value again is silent, so listeners hear each real change once.
    if (modified == modified_)
        return;
    modified_ = modified;
    emit documentModified(modified);
    modificationChanged(modified);
}

void Document::refreshViews(View* initiator, bool forceRedraw) { emit updateViews(initiator, forceRedraw); }

DocumentTemplate::DocumentTemplate() : QObject(nullptr) {}

DocumentTemplate::DocumentTemplate(const QString& name, const QString& description, const QIcon& icon)
    : QObject(nullptr), name_(name), description_(description), icon_(icon) {}

DocumentTemplate::~DocumentTemplate() = default;

SyntaxHighlighter* DocumentTemplate::createSyntaxHighlighter() { return nullptr; }
