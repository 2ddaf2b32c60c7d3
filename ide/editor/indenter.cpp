/*
 * Sets the leading white space of a line as it is typed. The base indenter gives an unindented
 * line the width of the line above, as measured by indentationOf. The Python indenter adds one tab
 * size after a line ending in ':' in mode 2. The C indenter in mode 2 takes its column from
 * CIndentEngine. setIndentation then replaces the line's lead with tabs and spaces, or spaces
 * only.
 */
#include "morrow/editor/indenter.h"

#include "morrow/editor/cindentengine.h"

#include <QRegularExpression>
#include <QTextBlock>

void Indenter::indent(QTextCursor cursor, const QChar&) {
    if (indentMode_ <= 0)
        return;
    const QTextBlock block = cursor.block();
    // A line already indented is left as it is; a blank one measures 0 and is set.
    if (indentationOf(block.text()) != 0)
        return;
    const QTextBlock previous = block.previous();
    if (previous.isValid())
        setIndentation(cursor, columnBelow(previous.text()));
}

int Indenter::indentationOf(const QString& line) const {
    // A tab counts a whole tab size, not up to the next stop: with tab size 4, "\t  x" gives 6.
    int width = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char(' '))
            width += 1;
        else if (c == QLatin1Char('\t'))
            width += tabSize_;
        else
            return width;
    }
    return 0;  // blank
}

void Indenter::setIndentation(QTextCursor cursor, int column) const {
    QString text;
    if (keepTabs_)
        text = QString(column / tabSize_, QLatin1Char('\t')) + QString(column % tabSize_, QLatin1Char(' '));
    else
        text = QString(column, QLatin1Char(' '));
    // The old lead is cut first, so the line ends up at exactly the new width.
    cursor.movePosition(QTextCursor::StartOfBlock);
    static const QRegularExpression leading(QStringLiteral("^[ \t]+"));
    const QRegularExpressionMatch match = leading.match(cursor.block().text());
    if (match.hasMatch()) {
        cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, match.capturedLength());
        cursor.removeSelectedText();
    }
    cursor.insertText(text);
}

int PythonIndenter::columnBelow(const QString& above) const {
    const int column = indentationOf(above);
    // simplified() drops trailing white space, so "if x:  " still earns the extra level.
    return indentMode_ == 2 && above.simplified().endsWith(QLatin1Char(':')) ? column + tabSize_ : column;
}

void CIndenter::indent(QTextCursor cursor, const QChar& typed) {
    if (indentMode_ != 2) {
        Indenter::indent(cursor, QChar(0));
        return;
    }
    setIndentation(cursor, CIndentEngine::columnFor(cursor.block(), typed, tabSize_));
}
