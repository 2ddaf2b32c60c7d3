#include "morrow/editor/parenthesismatcher.h"

#include "morrow/editor/syntaxhighlighter.h"

#include <QTextBlock>
#include <QTextDocument>

namespace {

const ExtraTextBlockData* bracketsOf(const QTextBlock& block) {
    return block.isValid() ? dynamic_cast<const ExtraTextBlockData*>(block.userData()) : nullptr;
}

}  // namespace

ParenthesisMatcher::ParenthesisMatcher(QObject* parent) : QObject(parent) {}

bool ParenthesisMatcher::addPair(QChar open, QChar close) {
    if (isOpening(open) || isClosing(close))
        return false;
    openings_ += open;
    closings_ += close;
    return true;
}

bool ParenthesisMatcher::isPair(QChar a, QChar b) const {
    qsizetype index = openings_.indexOf(a);
    if (index >= 0)
        return closings_.at(index) == b;
    index = closings_.indexOf(a);
    return index >= 0 && openings_.at(index) == b;
}

int ParenthesisMatcher::searchForward(const QTextBlock& start, int column) const {
    const ExtraTextBlockData* data = bracketsOf(start);
    const int first = data ? data->indexAt(column) : -1;
    if (first < 0)
        return -1;
    int depth = 0;
    QTextBlock block = start;
    for (int from = first; data; from = 0) {
        const QList<ExtraTextBlockData::Bracket>& brackets = data->brackets();
        for (qsizetype i = from; i < brackets.size(); ++i) {
            depth += isOpening(brackets.at(i).character) ? 1 : -1;
            if (depth == 0)
                return block.position() + brackets.at(i).position;
        }
        block = block.next();
        data = bracketsOf(block);
    }
    return -1;
}

int ParenthesisMatcher::searchBackward(const QTextBlock& start, int column) const {
    const ExtraTextBlockData* data = bracketsOf(start);
    const int first = data ? data->indexAt(column) : -1;
    if (first < 0)
        return -1;
    int depth = 0;
    QTextBlock block = start;
    for (qsizetype from = first; data;) {
        const QList<ExtraTextBlockData::Bracket>& brackets = data->brackets();
        for (qsizetype i = from; i >= 0; --i) {
            depth += isClosing(brackets.at(i).character) ? 1 : -1;
            if (depth == 0)
                return block.position() + brackets.at(i).position;
        }
        block = block.previous();
        data = bracketsOf(block);
        if (data)
            from = data->brackets().size() - 1;
    }
    return -1;
}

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
            match.closing = searchForward(block, position - block.position());
        } else if (isClosing(before)) {
            const QTextBlock block = document->findBlock(position - 1);
            match.closing = position - 1;
            match.opening = searchBackward(block, position - 1 - block.position());
        }
        if (match.opening >= 0 && match.closing >= 0)
            paired = isPair(document->characterAt(match.opening), document->characterAt(match.closing));
    }
    if (matched)
        *matched = paired;
    return match;
}
