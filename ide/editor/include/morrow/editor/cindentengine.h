// The indentation column of a line of C-like source, worked out by scanning
// the code lines above it: braces, open brackets, unfinished statements,
// braceless control statements, case labels, block comments and
// preprocessor lines.
#pragma once

#include <QChar>
#include <QTextBlock>

class CIndentEngine {
public:
    // The column for the line `bottom`, at least 0 (0 for an invalid block).
    // `typed` is the character that caused the request, or the null
    // character when the line is re-indented.
    static int columnFor(const QTextBlock& bottom, QChar typed, int tabSize);
};
