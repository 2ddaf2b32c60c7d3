// The editor's highlighters of DSP assembler source and of memory-map XML,
// over the state machines of highlightmachines.h.  They use the formats of
// the document type by index (1 to 8, 1 to 6), as the IDE hands them over;
// an index the type's formats lack leaves its characters as they are.
#pragma once

#include "dorvak/plugin/documents/highlightmachines.h"
#include "morrow/editor/syntaxhighlighter.h"

#include <QStringList>

namespace dorvak {

// What both highlighters do with a block's highlighting.
class MachineHighlighter : public SyntaxHighlighter {
protected:
    void apply(const Highlighting& highlighting);
};

}  // namespace dorvak

class DorAsmSyntaxHighlighter : public dorvak::MachineHighlighter {
protected:
    void highlightText(const QString& text) override;
};

// The known tag and attribute names are one table for every instance, for
// the life of the process (highlighters work on the GUI thread only).
class XMLSyntaxHighlighter : public dorvak::MachineHighlighter {
public:
    static void setTags(const QStringList& tags);
    static void setAttributes(const QStringList& attributes);

protected:
    void highlightText(const QString& text) override;

private:
    static dorvak::XmlNames& names();
};
