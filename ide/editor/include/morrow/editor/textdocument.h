// Text documents and their types.  A TextDocument holds a file's text in a
// QTextDocument, read and written whole, byte for byte: UTF-8 when the bytes
// are valid UTF-8, else Latin-1, with the file's own line ends, and the text
// after a zero byte kept.  Each file type is a TextDocumentTemplate that
// accepts a list of suffixes up to a size limit and makes the right
// highlighter and indenter for its documents.
#pragma once

#include "morrow/document.h"
#include "morrow/documenttemplate.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QTextDocument;
class SyntaxHighlighter;
class TextView;
struct ITextDocTemplate;

// How a text was kept on disk, so that saving writes it back the same way.
struct TextFileFormat {
    enum Encoding { Utf8, Latin1 };
    enum LineEnd { LF, CRLF, CR };
    Encoding encoding = Utf8;
    LineEnd lineEnd = LF;
};

// The text of a file's bytes and how they were written (the usual line end
// is the first one found; a new file's is LF).
QString decodeTextFile(const QByteArray& bytes, TextFileFormat& format);

class TextDocument : public Document {
    Q_OBJECT
public:
    explicit TextDocument(DocumentTemplate* documentTemplate);
    ~TextDocument() override;

    // A missing file is offered to be made; newDocument refuses a name in a
    // folder that is missing or read-only (it could never be saved).
    bool open(const QString& path) override;
    bool newDocument(const QString& path) override;
    // Written through a temporary file that replaces the old one only when
    // every byte is out, so a failed write leaves the old file as it was.
    bool save() override;
    bool saveAs(const QString& path) override;
    QDateTime lastModified() override { return lastModified_; }
    QString path() const override { return path_; }
    QString title() const override;
    bool isModifiedOutside() override;

    QTextDocument* textDocument() const { return textDocument_; }
    TextFileFormat fileFormat() const { return format_; }
    // The document's highlighter, owned: it goes with the document.
    void setHighlighter(SyntaxHighlighter* highlighter);
    SyntaxHighlighter* highlighter() const { return highlighter_; }

protected:
    void modificationChanged(bool modified) override;

private:
    QTextDocument* textDocument_ = nullptr;
    SyntaxHighlighter* highlighter_ = nullptr;
    QString path_;
    QDateTime lastModified_;
    TextFileFormat format_;
};

class TextDocumentTemplate : public DocumentTemplate {
    Q_OBJECT
public:
    TextDocumentTemplate();
    TextDocumentTemplate(const QString& name, const QString& description, const QPixmap& icon,
                         const QStringList& extensions);
    ~TextDocumentTemplate() override;

    bool canCreate() const override { return true; }
    bool canOpen(const QString& path) const override;
    Document* createDocument() override;
    View* createView(Document* document) override;
    QString defaultExtension() const override;

    QStringList extensions() const { return extensions_; }
    int maxFileSize() const { return maxFileSize_; }
    // The highlighter made for a document this template created and that
    // still exists; null for none.
    SyntaxHighlighter* highlighterOf(Document* document) const { return highlighters_.value(document, nullptr); }

protected:
    // The template's own copy of the formats, which never writes the editor
    // settings.
    void takeOwnFormats();
    // A new view gets the template's icon and formats.
    View* dressView(TextView* view) const;

    QStringList extensions_;
    int maxFileSize_ = 1000000;
    QMap<Document*, SyntaxHighlighter*> highlighters_;
};

// C source and C/C++ header files.
class CDocumentTemplate : public TextDocumentTemplate {
    Q_OBJECT
public:
    CDocumentTemplate(const QString& name, const QString& description, const QPixmap& icon,
                      const QStringList& extensions);
    SyntaxHighlighter* createSyntaxHighlighter() override;
};

class PythonDocumentTemplate : public TextDocumentTemplate {
    Q_OBJECT
public:
    PythonDocumentTemplate();
    SyntaxHighlighter* createSyntaxHighlighter() override;
};

// Any other text: no highlighter, the editor's body font.
class PlainTextDocumentTemplate : public TextDocumentTemplate {
    Q_OBJECT
public:
    PlainTextDocumentTemplate();
    View* createView(Document* document) override;
};

// A text type that a plug-in describes.
class PluginTextDocumentTemplate : public TextDocumentTemplate {
    Q_OBJECT
public:
    explicit PluginTextDocumentTemplate(const QString& featureKey);
    // A type the plug-in could not describe is neither offered nor opens
    // anything (an empty suffix list would otherwise take every file).
    bool canCreate() const override { return available_; }
    bool canOpen(const QString& path) const override { return available_ && TextDocumentTemplate::canOpen(path); }
    SyntaxHighlighter* createSyntaxHighlighter() override;
    QString featureKey() const { return featureKey_; }
    // A new component of the feature asked for the interface; the caller
    // releases it.  Null when the plug-in cannot be created or does not
    // describe a text type.
    ITextDocTemplate* textDocInterface() const;

private:
    struct Description {
        QString name;
        QString description;
        QPixmap icon;
        QStringList extensions;
        bool available = false;
    };
    PluginTextDocumentTemplate(const QString& featureKey, const Description& description);
    static Description describe(const QString& featureKey);

    QString featureKey_;
    bool available_ = false;
};
