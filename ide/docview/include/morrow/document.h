// A document: a file or pseudo-file that the IDE shows in its editing area.
// It is made by its template and shown in one or more views; it belongs to
// its views, and the view manager deletes it when the last one closes.  The
// registry of open documents only lists it.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class DocumentTemplate;
class View;

class Document : public QObject {
    Q_OBJECT
public:
    explicit Document(DocumentTemplate* documentTemplate = nullptr);
    ~Document() override;

    // Load from `path`; start an empty document to be saved to `path`.
    virtual bool open(const QString& path) = 0;
    virtual bool newDocument(const QString& path) = 0;
    virtual bool save() = 0;
    virtual bool saveAs(const QString& path) = 0;
    // The file's time stamp when it was last read or written.
    virtual QDateTime lastModified() = 0;
    // The file name or pseudo-file name.
    virtual QString path() const = 0;
    // The short name shown in window titles.
    virtual QString title() const = 0;
    // Whether the file changed on disk since it was read or written.
    virtual bool isModifiedOutside();

    // Emits documentModified and then calls modificationChanged, only when
    // the flag really changes.
    void setModified(bool modified);
    bool isModified() const { return modified_; }
    DocumentTemplate* documentTemplate() const { return template_; }
    void setDocumentTemplate(DocumentTemplate* documentTemplate) { template_ = documentTemplate; }
    // Asks every view to show the document's new state.
    void refreshViews(View* initiator, bool forceRedraw);

signals:
    void documentModified(bool modified);
    void updateViews(View* initiator, bool forceRedraw);

protected:
    // Called after documentModified has been emitted.
    virtual void modificationChanged(bool modified);

private:
    bool modified_ = false;
    DocumentTemplate* template_;
};
