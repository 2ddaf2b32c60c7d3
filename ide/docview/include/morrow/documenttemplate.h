// A document type: it says which files it opens and whether it is offered
// for new files, and makes the documents and the views of its kind.  The
// registry of open documents owns the templates and asks them in the order
// they were registered.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>

class Document;
class MORROWTextFormats;
class SyntaxHighlighter;
class View;

class DocumentTemplate : public QObject {
    Q_OBJECT
public:
    DocumentTemplate();
    DocumentTemplate(const QString& name, const QString& description, const QIcon& icon);
    ~DocumentTemplate() override;

    // Whether the type is offered when the user creates a new file.
    virtual bool canCreate() const = 0;
    // Whether this type opens the named file.
    virtual bool canOpen(const QString& path) const = 0;
    virtual Document* createDocument() = 0;
    virtual View* createView(Document* document) = 0;
    // The usual suffix of files of this type, empty for none.
    virtual QString defaultExtension() const = 0;
    // The highlighter for a new document; none by default.
    virtual SyntaxHighlighter* createSyntaxHighlighter();

    QString name() const { return name_; }
    QString description() const { return description_; }
    QIcon icon() const { return icon_; }
    bool showLineNumbers() const { return showLineNumbers_; }

    // The template's own copy of the text formats and editor settings,
    // handed to the highlighters and views it makes.  The framework only
    // passes the formats on, so these two are written for the formats' full
    // type at the places that use them: a template makes its copy on first
    // use (reading the editor settings then), and a new value replaces it
    // whole.
    template <class Formats = MORROWTextFormats>
    const Formats& textFormats() const {
        if (!formats_)
            formats_ = std::make_shared<Formats>();
        return *formats_;
    }
    template <class Formats = MORROWTextFormats>
    void setTextFormats(const Formats& formats) {
        formats_ = std::make_shared<Formats>(formats);
    }

private:
    QString name_;
    QString description_;
    QIcon icon_;
    bool showLineNumbers_ = false;
    mutable std::shared_ptr<MORROWTextFormats> formats_;
};
