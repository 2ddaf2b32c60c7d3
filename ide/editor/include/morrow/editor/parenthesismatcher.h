// Finds the partner of the bracket at a text cursor.  It reads only the
// brackets that the document's highlighter recorded in each block (those
// standing in code, not in comments or literals), never the text, and
// follows them across lines until the depth returns to zero.
#pragma once

#include <QObject>
#include <QString>
#include <QTextCursor>

class ExtraTextBlockData;

class ParenthesisMatcher : public QObject {
    Q_OBJECT
public:
    explicit ParenthesisMatcher(QObject* parent);

    // The two document positions of a bracket pair, -1 where absent.
    struct Match {
        int opening = -1;
        int closing = -1;
    };

    // Registers a pair; false, with nothing changed, when the opening or the
    // closing character is already registered.
    bool addPair(QChar open, QChar close);
    bool isOpening(QChar c) const { return openings_.contains(c); }
    bool isClosing(QChar c) const { return closings_.contains(c); }
    // Whether a and b belong to one registered pair, in either order.
    bool isPair(QChar a, QChar b) const;

    // An opening bracket right after the cursor is matched forwards, else a
    // closing bracket right before it backwards.  `matched` tells whether
    // both were found and form a registered pair.
    Match findMatch(const QTextCursor& cursor, bool* matched) const;

private:
    // The position of the partner of the recorded bracket at a column of a
    // block, searching towards the end or the start; -1 when not found.
    int search(const QTextBlock& block, int column, bool forward) const;
    // The brackets recorded in a block; one the highlighter has not come
    // to yet (a long text is highlighted in the background) it colours now.
    const ExtraTextBlockData* bracketsNow(const QTextBlock& block) const;

    QString openings_;
    QString closings_;
};
