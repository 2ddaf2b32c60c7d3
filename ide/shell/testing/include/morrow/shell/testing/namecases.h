// Names holding a control character, as a selection of two lines pasted into
// a name box brings them, for the tests of each box whose name becomes a
// file or a symbol.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

namespace namecases {

inline QStringList withControlCharacters() {
    return {QStringLiteral("two\nlines"),
            QStringLiteral("two\r\nlines"),
            QStringLiteral("ends with its line end\n"),
            QStringLiteral("a\ttab"),
            QStringLiteral("\x1b[1mbold"),
            QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"),
            QStringLiteral("next") + QChar(0x85) + QStringLiteral("line"),
            QStringLiteral("line") + QChar(0x2028) + QStringLiteral("separator")};
}

}  // namespace namecases
