// Automatic indentation of the line the editor's cursor is on.  The default
// indenter copies the previous line's indentation; language indenters derive
// from it.  The settings come from the editor settings through the
// document's highlighter.
#pragma once

#include <QChar>
#include <QString>
#include <QTextCursor>

class Indenter {
public:
    Indenter() = default;
    virtual ~Indenter() = default;

    // Sets the indentation of the cursor's line; `typed` is the character
    // that caused the request, or the null character.
    virtual void indent(QTextCursor cursor, const QChar& typed);

    // The width of a line's leading white space (a tab counts tabSize); 0
    // for a blank line.
    int indentationOf(const QString& line) const;
    // Replaces the leading spaces and tabs of the cursor's line by `column`
    // columns of indentation (tabs first when keepTabs is set).
    void setIndentation(QTextCursor cursor, int column) const;

    int indentMode() const { return indentMode_; }
    void setIndentMode(int mode) { indentMode_ = mode; }
    int tabSize() const { return tabSize_; }
    // Sizes below 1 are refused: columns are divided by it.
    void setTabSize(int size) {
        if (size >= 1)
            tabSize_ = size;
    }
    bool keepTabs() const { return keepTabs_; }
    void setKeepTabs(bool keep) { keepTabs_ = keep; }

protected:
    // The indentation of a new line below `above` (a line with text); the
    // default copies it.
    virtual int columnBelow(const QString& above) const { return indentationOf(above); }

    int indentMode_ = 1;
    int tabSize_ = 4;
    bool keepTabs_ = false;
};

// Python: one step more after a line ending in a colon (language-rule mode).
class PythonIndenter : public Indenter {
public:
    PythonIndenter() { indentMode_ = 2; }

protected:
    int columnBelow(const QString& above) const override;
};

// C-like source: the column comes from CIndentEngine (language-rule mode).
class CIndenter : public Indenter {
public:
    CIndenter() { indentMode_ = 2; }
    void indent(QTextCursor cursor, const QChar& typed) override;
};
