/*
 * Runs each editor block through a state machine: highlightText passes the text and the previous
 * block's state, and apply writes the resulting formats, brackets and end state back.
 */
#include "dorvak/plugin/documents/highlighters.h"

void dorvak::MachineHighlighter::apply(const Highlighting& highlighting) {
    // Each character is formatted on its own; an index of 0, or one findTextFormat does not
    // resolve, leaves that character unchanged.
    for (int i = 0; i < highlighting.formats.size(); ++i)
        if (const int index = highlighting.formats[i])
            if (const QTextCharFormat* format = findTextFormat(index))
                setFormat(i, 1, *format);
    if (ExtraTextBlockData* data = blockData())
        for (const auto& [position, bracket] : highlighting.brackets)
            data->addBracket(position, bracket);
    setCurrentBlockState(highlighting.state);
}

void DorAsmSyntaxHighlighter::highlightText(const QString& text) {
    apply(dorvak::highlightAssembler(text, previousBlockState()));
}

dorvak::XmlNames& XMLSyntaxHighlighter::names() {
    static dorvak::XmlNames table;
    return table;
}

void XMLSyntaxHighlighter::setTags(const QStringList& tags) {
    // Keyed by length, then name; a name passed to both setters keeps the kind of the later call.
    for (const QString& tag : tags)
        names()[tag.size()][tag] = 5;
}

void XMLSyntaxHighlighter::setAttributes(const QStringList& attributes) {
    for (const QString& attribute : attributes)
        names()[attribute.size()][attribute] = 6;
}

void XMLSyntaxHighlighter::highlightText(const QString& text) {
    apply(dorvak::highlightXml(text, previousBlockState(), names()));
}
