// The highlighter of a source document.  Besides colouring (which the
// language highlighters do in highlightText), it carries the document's
// automatic indenter and bracket matcher, and it holds the character formats
// by index: index 0 paints only the editor's background, index k from 1 up
// the format at position k-1 of the first text-format group.
//
// A long text is not highlighted at once when an editor takes it (see
// attach): the lines on screen are highlighted when they are painted, the
// rest from the top down in short slices from the event loop, so that
// opening a large file and typing into it never wait for the whole of it.
#pragma once

#include <QList>
#include <QMap>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCharFormat>
#include <QTextCursor>

class Indenter;
class ParenthesisMatcher;
class QTimer;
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

    // The highlighting pass that coloured the block last (see
    // SyntaxHighlighter::highlightAgain).
    int pass = 0;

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

    // Texts of more lines than this are highlighted in the background.
    static constexpr int kBackgroundLines = 5000;
    // Highlights `document` from now on, as setDocument does; a text of more
    // than kBackgroundLines lines is not highlighted at once but from the
    // lines on screen (highlightShown) and in the background.
    void attach(QTextDocument* document);
    // Highlights the whole text again (new formats): at once when it is
    // short; a long one keeps its old colours until the lines on screen and
    // then the rest have been highlighted anew.
    void highlightAgain();
    // The whole text at once, also a long one, as QSyntaxHighlighter does.
    void rehighlight();
    // Highlights the lines from `first` through `last` (the ones an editor
    // is about to paint, or a bracket search is about to read) unless this
    // pass has highlighted them already.
    // Those below the lines highlighted in order carry on from the state
    // of the line above them and are highlighted again when the
    // background reaches them.
    void highlightShown(const QTextBlock& first, const QTextBlock& last);
    // Highlights at once whatever the background has not reached yet.
    void finishHighlighting();
    // Whether part of the text waits for the background.
    bool highlightingBehind() const;

protected:
    void highlightBlock(const QString& text) override;
    // The current block's data (set up by highlightBlock).
    ExtraTextBlockData* blockData() const { return dynamic_cast<ExtraTextBlockData*>(currentBlockUserData()); }
    // Colours one line (given with one space appended); nothing here.
    virtual void highlightText(const QString& text);

private:
    bool inBackgroundMode() const;
    // Whether highlightBlock may colour `block` now: always, unless the
    // text is highlighted in the background and the block lies below the
    // ordered part, outside a run asked for (an edit's lines are one), and
    // this pass has not coloured it yet.
    bool mayHighlight(const QTextBlock& block) const;
    bool isCurrent(const QTextBlock& block) const;
    // Highlights `count` lines from `first` on in one go, whatever their
    // states; the ordered part grows when the run starts within it.
    void highlightRun(const QTextBlock& first, int count);
    // One step of the ordered part: the next lines below it.
    void advance();
    void onBackgroundSlice();
    void onContentsChange(int from, int charsRemoved, int charsAdded);

    QMap<int, QTextCharFormat*> formats_;
    Indenter* indenter_ = nullptr;
    ParenthesisMatcher* parenthesisMatcher_ = nullptr;

    // Highlighting in the background: the text's lines before `ordered_`
    // are highlighted in order (the state each one starts from is the one
    // its predecessor ended with); `behind_` while some below are not.
    bool background_ = false;
    bool behind_ = false;
    QTextCursor ordered_;
    QTimer* slices_ = nullptr;
    int pass_ = 1;
    // A run asked for: the lines it may still colour, and the last one it did.
    int runLeft_ = 0;
    QTextBlock lastColoured_;
    // Format changes of this highlighter's own making are no edits.
    bool ownChanges_ = false;
    bool everything_ = false;
};
