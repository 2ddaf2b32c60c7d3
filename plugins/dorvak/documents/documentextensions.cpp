/*
 * Gives both document types their shared interface lookup and each type's icon and highlighter.
 * The map type's highlighter is an XML one that first writes the memory map's tag and attribute
 * names into the table every XML highlighter reads.
 */
#include "dorvak/plugin/documents/documentextensions.h"

#include "dorvak/plugin/documents/highlighters.h"

#include "icons/asm.xpm"
#include "icons/map.xpm"

const QString AsmDocumentExtension::kFeatureKey = QStringLiteral("{8220180e-4e63-46de-838b-5c6327b90aee}");
const QString MapDocumentExtension::kFeatureKey = QStringLiteral("{0753f92b-2769-4fae-a707-788c5158dfde}");

QRESULT dorvak::TextDocumentExtension::queryInterface(const QUuid& id, QUnknownInterface** out) {
    // A null out pointer fails without writing anything; otherwise *out is nulled first, so a
    // failed query leaves it null.
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    // The static_cast picks the IExtension subobject of the two interface bases, and each
    // successful query adds one reference through addRef below.
    if (id == IID_QUnknown || id == IID_IExtension)
        *out = static_cast<IExtension*>(this);
    else if (id == IID_ITextDocTemplate)
        *out = static_cast<ITextDocTemplate*>(this);
    else
        return QE_NOINTERFACE;
    addRef();
    return QS_OK;
}

QPixmap AsmDocumentExtension::icon() const { return QPixmap(asm_icon_xpm); }

SyntaxHighlighter* AsmDocumentExtension::createSyntaxHighlighter() { return new DorAsmSyntaxHighlighter; }

QPixmap MapDocumentExtension::icon() const { return QPixmap(map_icon_xpm); }

SyntaxHighlighter* MapDocumentExtension::createSyntaxHighlighter() {
    // The memory-map reader names a mapping by its "tag" attribute, which
    // stays unlisted.
    XMLSyntaxHighlighter::setTags({QStringLiteral("memorymap"), QStringLiteral("mapping")});
    XMLSyntaxHighlighter::setAttributes({QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("addr"),
                                         QStringLiteral("type"), QStringLiteral("side")});
    return new XMLSyntaxHighlighter;
}
