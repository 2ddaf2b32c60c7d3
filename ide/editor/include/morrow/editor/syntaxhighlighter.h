// The highlighter of a source document.  Besides colouring (which the
// language highlighters do in highlightText), it carries the document's
// automatic indenter and bracket matcher, and it holds the character formats
// by index: index 0 paints only the editor's background, index k from 1 up
// the format at position k-1 of the first text-format group.
#pragma once

#include <QList>
#include <QMap>
#include <QSyntaxHighlighter>
#include <QTextBlockUserData>
#include <QTextCharFormat>

class Indenter;
class ParenthesisMatcher;
class TextFormats;

// What a highlighter records of a block for the editor: the brackets that
// stand in code, for bracket matching.  Every highlighted block has one,
// emptied before the block is highlighted again.
class ExtraTextBlockData : public QTextBlockUserData {
public:
    struct Bracket {
        int position;  // the column in the block, from 0
        QChar character;
    };
    // Keeps the brackets in column order; a second bracket at a column
    // replaces the first.
    void addBracket(int position, QChar character);
    void clearBrackets() { brackets_.clear(); }
    const QList<Bracket>& brackets() const { return brackets_; }
    // The index of the bracket at a column, -1 for none.
    int indexAt(int position) const;

private:
    QList<Bracket> brackets_;
};

class SyntaxHighlighter : public QSyntaxHighlighter {
public:
    // Both make a default indenter; the second applies the formats at once.
    SyntaxHighlighter();
    explicit SyntaxHighlighter(const TextFormats& formats);
    ~SyntaxHighlighter() override;

    // Formats of the first group and the editor settings for the indenter.
    void setTextFormats(const TextFormats& formats);
    // Deletes the current indenter and takes this one (null allowed).
    void setIndenter(Indenter* indenter);
    Indenter* indenter() const { return indenter_; }
    // The document's bracket matcher, a child of the highlighter.
    ParenthesisMatcher* parenthesisMatcher() const { return parenthesisMatcher_; }

    // The format of an index, made empty when missing.
    QTextCharFormat* textFormat(int index);
    QTextCharFormat* findTextFormat(int index) const;

protected:
    void highlightBlock(const QString& text) override;
    // The current block's data (set up by highlightBlock).
    ExtraTextBlockData* blockData() const { return dynamic_cast<ExtraTextBlockData*>(currentBlockUserData()); }
    // Colours one line (given with one space appended); nothing here.
    virtual void highlightText(const QString& text);

private:
    QMap<int, QTextCharFormat*> formats_;
    Indenter* indenter_ = nullptr;
    ParenthesisMatcher* parenthesisMatcher_ = nullptr;
};
