/*
 * Finds the bracket that matches one beside a text cursor, using the bracket positions the syntax
 * highlighter records per block as ExtraTextBlockData. addPair registers bracket kinds as
 * index-aligned strings of openings and closings. search walks those records block by block while
 * counting depth, and first asks the parent highlighter to colour a block that has no record yet.
 * findMatch chooses the direction from the characters around the cursor and reports whether the
 * two ends form a registered pair.
 */
#include "morrow/editor/parenthesismatcher.h"

#include "morrow/editor/syntaxhighlighter.h"

#include <QTextBlock>
#include <QTextDocument>

namespace {

// This is null for an invalid block or for one whose user data is not ExtraTextBlockData, meaning
// it has not been highlighted.
const ExtraTextBlockData* bracketsOf(const QTextBlock& block) {
    return block.isValid() ? dynamic_cast<const ExtraTextBlockData*>(block.userData()) : nullptr;
}

}  // namespace

ParenthesisMatcher::ParenthesisMatcher(QObject* parent) : QObject(parent) {}

// A pair is refused if its opening or closing character is already registered in that role, so
// each character maps to one partner by index.
bool ParenthesisMatcher::addPair(QChar open, QChar close) {
    if (isOpening(open) || isClosing(close))
        return false;
    openings_ += open;
    closings_ += close;
    return true;
}

// Either order is accepted. For example, ('(', ')') and (')', '(') are both pairs.
bool ParenthesisMatcher::isPair(QChar a, QChar b) const {
    qsizetype index = openings_.indexOf(a);
    if (index >= 0)
        return closings_.at(index) == b;
    index = closings_.indexOf(a);
    return index >= 0 && openings_.at(index) == b;
}

// highlightShown does anything only while the highlighter is behind, so the result can still be
// null. Highlighting happens only when the parent is a SyntaxHighlighter, as it is for the matcher
// a SyntaxHighlighter makes.
const ExtraTextBlockData* ParenthesisMatcher::bracketsNow(const QTextBlock& block) const {
    const ExtraTextBlockData* data = bracketsOf(block);
    if (!data && block.isValid())
        if (auto* highlighter = dynamic_cast<SyntaxHighlighter*>(parent())) {
            highlighter->highlightShown(block, block);
            data = bracketsOf(block);
        }
    return data;
}

int ParenthesisMatcher::search(const QTextBlock& start, int column, bool forward) const {
    const ExtraTextBlockData* data = bracketsNow(start);
    // column must be exactly the position of a recorded bracket in start; otherwise there is no
    // match.
    qsizetype i = data ? data->indexAt(column) : -1;
    if (i < 0)
        return -1;
    // Brackets of the searched direction's opening kind go deeper.
    const QString& deeper = forward ? openings_ : closings_;
    const int step = forward ? 1 : -1;
    // The starting bracket is counted first. Going forward through "(a[b])", the depth goes 1, 2,
    // 1, 0 and stops at ")". Brackets of another kind also count, so a mismatch is left for
    // findMatch to detect with isPair.
    int depth = 0;
    QTextBlock block = start;
    while (data) {
        const QList<ExtraTextBlockData::Bracket>& brackets = data->brackets();
        for (; i >= 0 && i < brackets.size(); i += step) {
            depth += deeper.contains(brackets.at(i).character) ? 1 : -1;
            if (depth == 0)
                return block.position() + brackets.at(i).position;
        }
        // The search ends, returning -1, at the first block with no bracket record: the document
        // edge, or a block that is still unhighlighted.
        block = forward ? block.next() : block.previous();
        data = bracketsNow(block);
        if (data)
            i = forward ? 0 : data->brackets().size() - 1;
    }
    return -1;
}

// An opening bracket right after the cursor takes precedence over a closing bracket right before
// it. For example, in "f(x)" with the cursor at 4, the closing end is 3 and the backward search
// finds 1. Ends that were not found keep Match's defaults, and matched may be null.
ParenthesisMatcher::Match ParenthesisMatcher::findMatch(const QTextCursor& cursor, bool* matched) const {
    Match match;
    bool paired = false;
    const QTextDocument* document = cursor.document();
    const int position = cursor.position();
    if (document) {
        const QChar after = document->characterAt(position);
        const QChar before = position > 0 ? document->characterAt(position - 1) : QChar();
        if (isOpening(after)) {
            const QTextBlock block = document->findBlock(position);
            match.opening = position;
            match.closing = search(block, position - block.position(), true);
        } else if (isClosing(before)) {
            const QTextBlock block = document->findBlock(position - 1);
            match.closing = position - 1;
            match.opening = search(block, position - 1 - block.position(), false);
        }
        if (match.opening >= 0 && match.closing >= 0)
            paired = isPair(document->characterAt(match.opening), document->characterAt(match.closing));
    }
    if (matched)
        *matched = paired;
    return match;
}
