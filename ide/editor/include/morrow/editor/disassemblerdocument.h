// The disassembly of a processor under debug as a document: a list of
// paragraphs, one per step of the processor's address space, read on demand
// through the execution environment's IDisassembly.  It is opened under the
// pseudo-file name "disassembler:0x<id>:<project>", where <id> is eight
// lower-case hexadecimal digits that the main window maps back to a live
// execution environment; a name whose id names none opens an empty document.
// The view (DisassemblerView) asks the document through IParaSource.
#pragma once

#include "morrow/document.h"
#include "morrow/documenttemplate.h"

#include <QStringList>

#include <functional>

struct IDisassembly;
struct QUnknownInterface;

// The id of the environment a disassembly name carries ("disassembler:0x"
// and eight hexadecimal digits, then the project's caption), or 0 when the
// name has none; ids start at 1.
unsigned disassemblyId(const QString& name);

class IParaSource {
public:
    // The display lines of paragraph `index` (from 0); empty for a paragraph
    // the source cannot give.
    virtual QStringList paragraph(int index) = 0;
    virtual int paragraphCount() = 0;

protected:
    ~IParaSource() = default;
};

// The execution environment that a disassembly name's id stands for, null
// when none lives under it.  The caller does not take a reference.
using DisassemblyEnvironmentLookup = std::function<QUnknownInterface*(unsigned id)>;

class DisassemblerDocument : public Document, public IParaSource {
    Q_OBJECT
public:
    DisassemblerDocument(DocumentTemplate* documentTemplate, DisassemblyEnvironmentLookup findEnvironment);
    ~DisassemblerDocument() override;

    // Finds the environment and keeps one reference to its IDisassembly;
    // false only for a name without the "disassembler:" prefix.
    bool open(const QString& name) override;
    bool newDocument(const QString&) override { return false; }
    bool save() override { return false; }
    bool saveAs(const QString&) override { return false; }
    QDateTime lastModified() override { return QDateTime::currentDateTime(); }
    QString path() const override { return name_; }
    // "Disassembly: " and the name's third ":"-separated field.
    QString title() const override;
    bool isModifiedOutside() override { return false; }

    // Paragraphs of more than ten lines above their text are folded to
    // their first and last five around one "------N lines not
    // displayed------" line; the paragraph's text comes last.
    QStringList paragraph(int index) override;
    int paragraphCount() override { return paragraphCount_; }

    unsigned size() const { return size_; }
    unsigned paragraphSize() const { return paragraphSize_; }

protected:
    void modificationChanged(bool) override {}

private:
    DisassemblyEnvironmentLookup findEnvironment_;
    QString name_;
    QString projectName_;
    int paragraphCount_ = 0;
    unsigned size_ = 0;
    unsigned paragraphSize_ = 0;
    IDisassembly* disassembly_ = nullptr;
};

// Opens exactly the "disassembler:" names and is never offered for new
// files.
class DisassemblerDocTemplate : public DocumentTemplate {
    Q_OBJECT
public:
    explicit DisassemblerDocTemplate(DisassemblyEnvironmentLookup findEnvironment = {});

    bool canCreate() const override { return false; }
    bool canOpen(const QString& path) const override;
    Document* createDocument() override;
    View* createView(Document* document) override;
    QString defaultExtension() const override { return QString(); }

private:
    DisassemblyEnvironmentLookup findEnvironment_;
};
