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

#include <QString>

struct HighlightLanguage;

// What the two languages share: the colouring of a line by a language's
// table and keywords.
class StateTableHighlighter : public SyntaxHighlighter {
protected:
    StateTableHighlighter(const TextFormats& formats, const HighlightLanguage& language);
    void highlightText(const QString& text) override;

private:
    const HighlightLanguage& language_;
};

class CSyntaxHighlighter : public StateTableHighlighter {
public:
    explicit CSyntaxHighlighter(const TextFormats& formats);
};

class PySyntaxHighlighter : public StateTableHighlighter {
public:
    explicit PySyntaxHighlighter(const TextFormats& formats);
};
