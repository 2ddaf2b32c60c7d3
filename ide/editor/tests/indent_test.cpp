/*
 * Checks the C indentation rules and the indenters that apply them. CIndentEngine::columnFor gets
 * the last block of a small text, the character just typed ('\r' for a new line, '}' or 0 to
 * re-indent the line as it stands) and a tab size of 4, and must return the column that line
 * should start at. Each Indenter case builds a fresh indenter, sets its mode and keep-tabs flag,
 * indents the last line through a cursor and compares the whole text afterwards.
 */
#include "morrow/editor/cindentengine.h"
#include "morrow/editor/indenter.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

struct ColumnCase {
    const char* name;
    const char* text;  // the last line is the one indented
    char typed;  // 0: re-indentation
    // Expected start column of the last line, with tabs counted to the tab size.
    int column;
};

TEST(CIndentEngineTest, ColumnsForTheLastLine) {
    const ColumnCase cases[] = {
        {"open brace", "    if (x) {\n", '\r', 8},
        {"lone close brace below the if line", "    if (x) {\n}", '}', 4},
        {"braceless if", "if (x)\n", '\r', 4},
        {"after the braceless if's statement", "if (x)\n    y;\n", '\r', 0},
        {"braceless else", "if (x)\n    y;\nelse\n", '\r', 4},
        {"multi-line if header", "if (a &&\n    b)\n", '\r', 4},
        {"open call after a comma", "x = f(a,\n", '\r', 6},
        {"assignment hook", "  x = a +\n", '\r', 6},
        {"no hook after !=", "  x != a +\n", '\r', 10},
        {"open brace in an initialiser", "int v[] = { 1,\n", '\r', 12},
        {"closing block", "void f()\n{\n    if (x) {\n        y;\n    }\n", '\r', 4},
        {"after a function", "int main() {\n    return 0;\n}\n", '\r', 0},
        {"statement in a block", "int main() {\n    a = 1;\n", '\r', 4},
        {"for header broken after a semicolon", "for (i = 0;\n", '\r', 5},
        {"preprocessor line re-indented", "void f() {\n        #define X", 0, 0},
        {"preprocessor lines are skipped", "void f() {\n#ifdef X\n", '\r', 4},
        {"inside a block comment", "  /* text\n", '\r', 5},
        {"bare block comment start", "  /*\n", '\r', 4},
        {"comment continued", "/* a\n   * b\n", '\r', 3},
        {"after a block comment", "/* a\n */\n", '\r', 0},
        {"text line in a comment keeps its place", "/* a\n      b", 0, 6},
        {"case label", "switch (x) {\ncase 1:", 0, 0},
        {"case label indented", "switch (x) {\n    case 1:", 0, 0},
        {"case label indented past the statement", "switch (x) {\n        case 1:", 0, 8},
        {"default label", "switch (x) {\n    case 1:\n        break;\n    default:", 0, 4},
        {"statement after a label", "switch (x) {\n    case 1:\n", '\r', 4},
        {"brace in a string", "s = \"{\";\n", '\r', 0},
        {"brace in a character", "c = '}';\n", '\r', 0},
        {"semicolon in a string", "f(\";\"\n", '\r', 2},
        {"brace in a line comment", "x = 1; // {\n", '\r', 0},
        {"close brace then else", "if (a) {\n    b;\n} else {\n", '\r', 4},
        {"first line", "", '\r', 0},
        {"tabs count to the tab size", "\tif (x) {\n", '\r', 8},
    };
    for (const ColumnCase& c : cases) {
        QTextDocument document;
        document.setPlainText(QString::fromUtf8(c.text));
        const QTextBlock bottom = document.lastBlock();
        EXPECT_EQ(CIndentEngine::columnFor(bottom, QChar(c.typed), 4), c.column) << c.name;
    }
    // A null block has no text to look at and yields column 0.
    EXPECT_EQ(CIndentEngine::columnFor(QTextBlock(), QChar(0), 4), 0);
}

struct IndentCase {
    const char* name;
    // Returns a newly made indenter, which the test takes over.
    Indenter* (*make)();
    // The value given to setIndentMode: in these cases 0 leaves the line as it is, 1 copies the
    // indentation of the line above, and 2 applies the language's rules.
    int mode;
    bool keepTabs;
    const char* before;  // the last line is indented
    char typed;
    const char* after;
};

Indenter* plain() { return new Indenter; }
Indenter* python() { return new PythonIndenter; }
Indenter* c() { return new CIndenter; }

TEST(IndenterTest, IndentsTheCursorsLine) {
    // Examples: with keepTabs the four copied spaces become one tab; a blank line above gives
    // nothing to copy; with mode 1 an already indented "  y" stays as it is; in C mode 2 the eight
    // spaces before a typed '}' are replaced by none.
    const IndentCase cases[] = {
        {"copy", plain, 1, false, "    x\n", '\r', "    x\n    "},
        {"copy with tabs", plain, 1, true, "    x\n", '\r', "    x\n\t"},
        {"copy after a blank line", plain, 1, false, "    x\n\n", '\r', "    x\n\n"},
        {"copy keeps an indented line", plain, 1, false, "    x\n  y", '\r', "    x\n  y"},
        {"mode 0", plain, 0, false, "    x\n", '\r', "    x\n"},
        {"python after a colon", python, 2, false, "  if x:\n", '\r', "  if x:\n      "},
        {"python after return", python, 2, false, "    return 1\n", '\r', "    return 1\n    "},
        {"python simple mode", python, 1, false, "  if x:\n", '\r', "  if x:\n  "},
        {"c smart", c, 2, false, "if (x) {\n", '\r', "if (x) {\n    "},
        {"c smart replaces indentation", c, 2, false, "if (x) {\n        }", '}', "if (x) {\n}"},
        {"c simple mode copies", c, 1, false, "if (x) {\n", '\r', "if (x) {\n"},
        {"c mode 0", c, 0, false, "  if (x) {\n", '\r', "  if (x) {\n"},
    };
    for (const IndentCase& k : cases) {
        QTextDocument document;
        document.setPlainText(QString::fromUtf8(k.before));
        std::unique_ptr<Indenter> indenter(k.make());
        // A new plain Indenter starts in mode 1, and the Python and C ones start in mode 2, before
        // setIndentMode changes that.
        EXPECT_EQ(indenter->indentMode(), k.make == plain ? 1 : 2) << k.name;
        indenter->setIndentMode(k.mode);
        indenter->setKeepTabs(k.keepTabs);
        // The cursor sits at the start of the last block, the line to be indented.
        QTextCursor cursor(document.lastBlock());
        indenter->indent(cursor, QChar(k.typed));
        EXPECT_EQ(document.toPlainText(), QString::fromUtf8(k.after)) << k.name;
    }
}

}  // namespace
