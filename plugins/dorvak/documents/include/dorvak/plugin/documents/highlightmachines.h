// The character-class state machines that colour DSP assembler source and
// memory-map XML, one block (line) at a time.  Each takes the block's text
// (followed by one blank) and the state the previous block ended in, and
// gives a format index per character (0: left as it is), the state the block
// ends in, and for assembler the brackets it holds.
//
// Format indices: 1 plain, 2 comment, 3 number, 4 quoted literal; assembler
// 6 a word beginning with '.', 7 a word beginning with '#', 8 a label; XML
// 5 a known tag, 6 a known attribute.
#pragma once

#include <QChar>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

namespace dorvak {

struct Highlighting {
    QVector<int> formats;  // one per character of the text
    int state = 0;  // the state the block ends in
    QList<QPair<int, QChar>> brackets;  // position and character
};

Highlighting highlightAssembler(const QString& text, int previousState);

// The known names of the XML highlighter by length, then by name (case
// matters), with their kind: 5 a tag, 6 an attribute.
using XmlNames = QMap<int, QMap<QString, int>>;
Highlighting highlightXml(const QString& text, int previousState, const XmlNames& names);

}  // namespace dorvak
