/*
 * Colours a block by walking its characters through a transition table: each character gets a
 * class (word, number, blank, quote, comment sign and so on), the table maps state and class to
 * the next state, and that state picks the format. Only an open comment or literal survives as the
 * end state. The assembler walk also records brackets and marks labels; the XML walk collects word
 * runs and recolours known names.
 */
#include "dorvak/plugin/documents/highlightmachines.h"

namespace dorvak {

namespace {

// ---- assembler ------------------------------------------------------------------------------------------

constexpr int kAsmClasses = 11;
// Rows: the current state; columns: the character's class.
constexpr int kAsmTable[17][kAsmClasses] = {
    {0, 14, 0, 1, 0, 0, 15, 8, 11, 0, 16},
    {0, 14, 2, 3, 0, 0, 15, 8, 11, 0, 0},
    {4, 4, 6, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {4, 4, 6, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {4, 4, 6, 7, 4, 4, 4, 4, 4, 4, 4},
    {0, 14, 0, 1, 0, 0, 15, 8, 11, 0, 0},
    {9, 9, 9, 9, 9, 9, 9, 10, 9, 9, 9},
    {9, 9, 9, 9, 9, 9, 9, 10, 9, 9, 9},
    {0, 0, 0, 1, 0, 0, 15, 8, 11, 0, 0},
    {12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12},
    {12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12},
    {0, 0, 0, 1, 0, 0, 15, 8, 11, 0, 0},
    {14, 14, 0, 1, 0, 0, 15, 8, 11, 0, 0},
    {15, 0, 0, 1, 0, 0, 15, 8, 11, 0, 0},
    {16, 0, 0, 16, 0, 0, 15, 8, 11, 0, 0},
};

enum Format { Plain = 1, Comment = 2, Number = 3, Literal = 4, Tag = 5, Dot = 6, Hash = 7, Label = 8 };

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isBracket(QChar c) { return c == u'(' || c == u'[' || c == u'{' || c == u')' || c == u']' || c == u'}'; }

// The class of a digit: part of a word after a letter, part of a number
// otherwise; within a run of classes 0 digits keep the class of the one before.
int digitClass(QChar previous, int previousClass, bool wordAfterLetter) {
    if (wordAfterLetter)
        return 0;
    // Example: in "R12" the '1' follows a letter and the '2' follows that class-0 digit, so both
    // are word; in "x:5" the '5' follows a colon, so it starts a number.
    if (previousClass != 0)
        return 1;
    return isDigit(previous) ? 0 : 1;
}

int storedAsmState(int state) {
    if (state == 4 || state == 6)
        return 4;
    if (state == 9 || state == 12)
        return state;
    return 0;
}

}  // namespace

Highlighting highlightAssembler(const QString& text, int previousState) {
    Highlighting result;
    result.formats.fill(0, text.size());
    int state = previousState >= 0 && previousState < 17 ? previousState : 0;
    int previousClass = -1;
    bool escaped = false;  // the character before was an unescaped backslash
    bool labels = true;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar previous = i > 0 ? text.at(i - 1) : QChar();
        int cls = 9;
        bool labelColon = false;
        const bool wasEscaped = escaped;
        escaped = false;
        // An escaped character is class 9 and no bracket; inside a literal class 9 keeps state 9,
        // so \" does not close it.
        if (wasEscaped) {
            cls = 9;
        } else {
            // Brackets are recorded whatever the state, inside comments and literals too.
            if (isBracket(c))
                result.brackets.append({i, c});
            if (c == u' ' || c == u'\t')
                cls = 5;
            else if (c == u'"')
                cls = 7;
            else if (c == u'#')
                cls = 6;
            else if (c == u'\'')
                cls = 8;
            else if (c == u'*')
                cls = 2;
            else if (c == u'/')
                cls = 3;
            else if (isBracket(c))
                cls = 4;
            else if (c == u'.')
                cls = isDigit(previous) ? 1 : 10;
            else if (isDigit(c))
                cls = digitClass(previous, previousClass, isAsciiLetter(previous) || previous == u'_');
            else if (c == u':') {
                cls = 0;
                const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar(u' ');
                // The state is the one the previous character left, so a colon inside a comment,
                // literal or number is no label; "loop:" marks loop, "a::b" marks nothing.
                labelColon = state == 0 && labels && i > 0 && previous != u':' && next != u':';
            } else {
                cls = c.isLetter() || c == u'_' ? 0 : 9;
                if (c == u'?')
                    labels = false;
                if (c == u'\\')
                    escaped = true;
            }
        }
        if (labelColon)
            for (int k = 0; k < i; ++k)
                if (result.formats[k] == Plain)
                    result.formats[k] = Label;
        // From 0, '/' goes to 1, then '*' to 2 or '/' to 3; 3 and 5 hold to the block's end; 2, 4
        // and 6 walk a block comment that '*' then '/' closes at 7; '"' goes through 8, 9 and 10,
        // and ' through 11, 12 and 13.
        state = kAsmTable[state][cls];
        switch (state) {
        case 2:
        case 3:
            // The opening '/' was formatted Plain in state 1 and is recoloured here; i > 0 guards
            // a block entered in state 1.
            if (i > 0)
                result.formats[i - 1] = Comment;
            result.formats[i] = Comment;
            break;
        case 4:
        case 5:
        case 6:
        case 7: result.formats[i] = Comment; break;
        case 9:
        case 12: result.formats[i] = Literal; break;
        case 14: result.formats[i] = Number; break;
        case 15: result.formats[i] = Hash; break;
        case 16: result.formats[i] = Dot; break;
        default: result.formats[i] = Plain; break;
        }
        previousClass = cls;
    }
    result.state = storedAsmState(state);
    return result;
}

// ---- XML ----------------------------------------------------------------------------------------------------

namespace {

constexpr int kXmlClasses = 10;
constexpr int kXmlTable[16][kXmlClasses] = {
    {0, 15, 0, 2, 0, 0, 0, 9, 12, 0},         {1, 1, 1, 1, 1, 1, 6, 1, 1, 1},
    {0, 0, 0, 2, 0, 3, 0, 9, 12, 0},          {0, 0, 0, 2, 0, 0, 4, 9, 12, 0},
    {0, 0, 0, 2, 0, 0, 5, 9, 12, 0},          {1, 1, 1, 1, 1, 1, 6, 1, 1, 1},
    {1, 1, 1, 1, 1, 14, 7, 1, 1, 1},          {1, 1, 1, 1, 8, 1, 7, 1, 1, 1},
    {0, 15, 0, 2, 0, 0, 0, 9, 12, 0},         {10, 10, 10, 10, 10, 10, 10, 11, 10, 10},
    {10, 10, 10, 10, 10, 10, 10, 11, 10, 10}, {0, 15, 0, 2, 0, 0, 0, 9, 12, 0},
    {13, 13, 13, 13, 13, 13, 13, 13, 14, 13}, {13, 13, 13, 13, 13, 13, 13, 13, 14, 13},
    {0, 15, 0, 2, 0, 0, 0, 9, 12, 0},         {15, 15, 0, 2, 0, 0, 0, 9, 12, 0},
};

// Inside <!-- --> (1, 6 after '-', 7 after "--") the block ends as 1; an open literal (10, 13) is
// kept; anything else restarts at 0.
int storedXmlState(int state) {
    if (state == 1 || state == 6 || state == 7)
        return 1;
    if (state == 10 || state == 13)
        return state;
    return 0;
}

}  // namespace

Highlighting highlightXml(const QString& text, int previousState, const XmlNames& names) {
    Highlighting result;
    result.formats.fill(0, text.size());
    int state = previousState >= 0 && previousState < 16 ? previousState : 0;
    int previousClass = -1;
    QString word;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar previous = i > 0 ? text.at(i - 1) : QChar();
        bool wordChar = false;
        int cls = 9;
        if (c == u' ' || c == u'\t')
            cls = 2;
        else if (c == u'!')
            cls = 5;
        else if (c == u'"')
            cls = 7;
        else if (c == u'\'')
            cls = 8;
        else if (c == u'-')
            cls = 6;
        else if (c == u'<')
            cls = 3;
        else if (c == u'>')
            cls = 4;
        else if (isDigit(c))
            wordChar = isAsciiLetter(previous) || (previousClass == 0 && isDigit(previous));
        else
            wordChar = c.isLetter() || c == u'_';
        if (isDigit(c) && !wordChar)
            cls = 1;
        if (wordChar) {
            cls = 0;
            word += c;
        }
        // '<' goes to 2, then '!', '-', '-' through 3 and 4 to 5, which opens a comment; inside it
        // "--" reaches 7 and '>' then 8.
        state = kXmlTable[state][cls];
        switch (state) {
        case 0:
            result.formats[i] = Plain;
            // In "<memorymap>" the '>' looks up the nine-character word; if it is registered with
            // kind 5, positions 1 to 9 are coloured as a tag.
            if (!word.isEmpty() && !wordChar) {
                const int kind = names.value(word.size()).value(word, 0);
                for (int k = i - word.size(); kind && k < i; ++k)
                    result.formats[k] = kind;
                word.clear();
            }
            break;
        case 1:
        case 6:
        case 7:
        case 8: result.formats[i] = Comment; break;
        case 5:
            for (int k = std::max(0, i - 3); k <= i; ++k)
                result.formats[k] = Comment;
            break;
        case 10:
        case 13: result.formats[i] = Literal; break;
        case 15: result.formats[i] = Number; break;
        default: result.formats[i] = Plain; break;
        }
        // A word counts only if each of its characters left the machine in state 0, so names in
        // quotes or comments are never looked up.
        if (state != 0)
            word.clear();
        previousClass = cls;
    }
    result.state = storedXmlState(state);
    return result;
}

}  // namespace dorvak
