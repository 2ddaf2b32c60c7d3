// The plug-in's two document types: DSP assembler source ("asm") and DSP
// memory maps ("map", XML), each a feature object offering IExtension (type
// 4, a text document template) and ITextDocTemplate over one count.
#pragma once

#include "morrow/component.h"
#include "morrow/interfaces.h"

#include <QPixmap>
#include <QString>
#include <QStringList>

namespace dorvak {

// IExtension and ITextDocTemplate both name the object: each name gets an
// operation of its own.
struct ExtensionNaming : IExtension {
    QString name() const final { return extensionName(); }
    virtual QString extensionName() const = 0;
};
struct TemplateNaming : ITextDocTemplate {
    QString name() const final { return templateName(); }
    virtual QString templateName() const = 0;
};

class TextDocumentExtension : public ExtensionNaming, public TemplateNaming {
public:
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override { return count_.addRef(); }
    unsigned long release() override { return count_.release(this); }
    int type() const override { return TextDocumentTemplateExtension; }
    // Neither type has an indenter of its own: the IDE's default serves.
    Indenter* createIndenter() override { return nullptr; }
    virtual ~TextDocumentExtension() = default;

private:
    SharedComponentCount<TextDocumentExtension> count_;
};

}  // namespace dorvak

class AsmDocumentExtension : public dorvak::TextDocumentExtension {
public:
    // {8220180E-4E63-46DE-838B-5C6327B90AEE}
    static const QString kFeatureKey;

    QString extensionName() const override { return QStringLiteral("Asm Document Template Extension"); }
    QString templateName() const override { return QStringLiteral("Dorvak Assembler File"); }
    QString description() const override { return QStringLiteral("Creates a Dorvak assembler source file"); }
    QStringList extensions() const override { return {QStringLiteral("asm")}; }
    QPixmap icon() const override;
    SyntaxHighlighter* createSyntaxHighlighter() override;
};

class MapDocumentExtension : public dorvak::TextDocumentExtension {
public:
    // {0753F92B-2769-4FAE-A707-788C5158DFDE}
    static const QString kFeatureKey;

    QString extensionName() const override { return QStringLiteral("Dorvak Mapfile Document Template Extension"); }
    QString templateName() const override { return QStringLiteral("Dorvak Memory Map File"); }
    QString description() const override { return QStringLiteral("Creates a Dorvak memory map file"); }
    QStringList extensions() const override { return {QStringLiteral("map")}; }
    QPixmap icon() const override;
    // An XML highlighter that knows the memory map's tags and attributes.
    SyntaxHighlighter* createSyntaxHighlighter() override;
};
