// The highlighters of C and Python sources.  Each colours a line with a
// character-class state machine whose state at the line's end is all that
// carries to the next line, and records the brackets that stand in code for
// bracket matching.
//
// Format positions (index = position + 1): 0 code, 1 comments (C: block
// comments only), 2 numbers, 3 string and character contents, 5 keywords,
// 6 preprocessor words, 7 labels.
#pragma once

#include "morrow/editor/syntaxhighlighter.h"

#include <QSet>
#include <QString>

class CSyntaxHighlighter : public SyntaxHighlighter {
public:
    explicit CSyntaxHighlighter(const TextFormats& formats);

protected:
    void highlightText(const QString& text) override;

private:
    const QSet<QString>& keywords_;
};

class PySyntaxHighlighter : public SyntaxHighlighter {
public:
    explicit PySyntaxHighlighter(const TextFormats& formats);

protected:
    void highlightText(const QString& text) override;

private:
    const QSet<QString>& keywords_;
};
