// The highlighter of a source document.  Besides colouring (which the
// language highlighters do in highlightText), it carries the document's
// automatic indenter, and it holds the character formats by index: index 0
// paints only the editor's background, index k from 1 up the format at
// position k-1 of the first text-format group.
#pragma once

#include <QMap>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class Indenter;
class TextFormats;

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

    // The format of an index, made empty when missing.
    QTextCharFormat* textFormat(int index);
    QTextCharFormat* findTextFormat(int index) const;

protected:
    void highlightBlock(const QString& text) override;
    // Colours one line (given with one space appended); nothing here.
    virtual void highlightText(const QString& text);

private:
    QMap<int, QTextCharFormat*> formats_;
    Indenter* indenter_ = nullptr;
};
