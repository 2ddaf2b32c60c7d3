/*
 * Computes the indentation column for a line of C-like code by scanning upward from it through the
 * text blocks. Each line read is cleaned first. Literals are masked, inline comments and labels
 * blanked, and "//" comments cut, so only structural characters remain. A Scanner steps up line by
 * line, tracking brace depth and whether it is inside a block comment. For a continuation it
 * aligns with an open bracket, brace or "=". Otherwise it finds the start of the enclosing
 * statement and indents relative to it. Closing braces and case labels shift left one tab;
 * preprocessor lines go to column 0.
 */
#include "morrow/editor/cindentengine.h"

#include <QRegularExpression>
#include <QString>

namespace {

// Columns added to a line's indentation when a continuation has no text to align with.
constexpr int kContinuationStep = 8;
constexpr int kCommentOffset = 2;
// Limits on how far the scans look: code lines for bracket and statement searches, raw lines for
// block-comment detection.
constexpr int kCodeLinesLookedAt = 40;
constexpr int kCommentLinesLookedAt = 400;

// Fills the characters [from, from + length) of `line` with `fill`, leaving
// tabs alone so that columns do not move.
void blankOut(QString& line, qsizetype from, qsizetype length, QChar fill) {
    for (qsizetype k = from; k < from + length; ++k) {
        if (line.at(k) != QLatin1Char('\t'))
            line[k] = fill;
    }
}

// Returns the null character for empty or all-blank lines, which never equals the '{', '#' or '}'
// the callers test for.
QChar firstNonBlank(const QString& line) {
    for (const QChar c : line) {
        if (!c.isSpace())
            return c;
    }
    return QChar(0);
}

// The last "(" or ")" of a line, or the null character.
QChar lastParenthesis(const QString& line) {
    for (qsizetype k = line.size() - 1; k >= 0; --k) {
        if (line.at(k) == QLatin1Char('(') || line.at(k) == QLatin1Char(')'))
            return line.at(k);
    }
    return QChar(0);
}

// The patterns the scanner reads code with, compiled once for every request.
struct Patterns {
    // Non-greedy, so "a" + "b" gives two literals rather than one spanning the "+". The label
    // pattern refuses a following ':' so "std::x" is not taken as a label.
    const QRegularExpression literal{QStringLiteral(R"((["'])(?:\\.|[^\\])*\1)"),
                                     QRegularExpression::InvertedGreedinessOption};
    const QRegularExpression label{QStringLiteral(R"(^\s*((?:case\b[^:]+|[a-zA-Z_0-9]+):)(?!:))")};
    const QRegularExpression inlineComment{QStringLiteral(R"(/\*.*\*/)"), QRegularExpression::InvertedGreedinessOption};
    const QRegularExpression closeBraceElse{QStringLiteral(R"(^\s*\}\s*(?:else|catch)\b)")};
    const QRegularExpression controlKeyword{QStringLiteral(R"(\b(?:catch|do|for|if|while)\b)")};
    // "default:" is written without a space far more often than with one,
    // so the space before its colon is optional.
    const QRegularExpression caseLabel{
        QRegularExpression::anchoredPattern(QStringLiteral(R"(\s*(?:case\b[^:]+|default\s*):\s*)"))};
};

// Compiled once, on first use, and shared by every Scanner.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// One request: the tab width and the scanner's state live as long as the
// request does.
class Scanner {
public:
    // The tab size is clamped to at least 1 so columnAt never divides by zero. Patterns are held
    // by reference to the shared compiled set.
    explicit Scanner(int tabSize)
        : tabSize_(tabSize < 1 ? 1 : tabSize),
          literal_(patterns().literal),
          label_(patterns().label),
          inlineComment_(patterns().inlineComment),
          closeBraceElse_(patterns().closeBraceElse),
          controlKeyword_(patterns().controlKeyword),
          caseLabel_(patterns().caseLabel) {}

    int columnFor(const QTextBlock& bottom, QChar typed);

private:
    struct State {
        // The cleaned text of the current block, with trailing blanks removed.
        QString line;
        // Net brace count from the bottom line up to here. It is counted once per line: a line
        // containing '}' adds one and a line containing '{' subtracts one, however many of each it
        // holds.
        int depth = 0;
        // Whether the line just stepped away from, the one below, starts with '{'.
        bool openBraceBelow = false;
        QTextBlock block;
        bool inBlockComment = false;
        // Set for a line starting with "} else" or "} catch". Its '}' is counted one line later,
        // when the next line up is read.
        bool closeBracePending = false;
    };

    int columnAt(const QString& line, qsizetype index) const;
    int indentationOf(const QString& line) const;
    QString cleaned(const QString& text) const;
    bool stepUp();
    bool startsInBlockComment(const QTextBlock& bottom) const;
    int commentColumn() const;
    bool bracelessControl();
    bool unfinished();
    bool unfinishedHere();
    bool continuation();
    int continuationColumn();
    int statementColumn();

    const int tabSize_;
    const QRegularExpression& literal_;
    const QRegularExpression& label_;
    const QRegularExpression& inlineComment_;
    const QRegularExpression& closeBraceElse_;
    const QRegularExpression& controlKeyword_;
    const QRegularExpression& caseLabel_;
    State state_;
};

// Example with tab size 4: in "\tab", index 2 gives column 5 (the tab jumps 0 to 4, 'a' adds one).
// A tab at column 5 jumps to 8.
int Scanner::columnAt(const QString& line, qsizetype index) const {
    int column = 0;
    for (qsizetype k = 0; k < index && k < line.size(); ++k)
        column = line.at(k) == QLatin1Char('\t') ? (column / tabSize_ + 1) * tabSize_ : column + 1;
    return column;
}

int Scanner::indentationOf(const QString& line) const {
    for (qsizetype k = 0; k < line.size(); ++k) {
        if (!line.at(k).isSpace())
            return columnAt(line, k);
    }
    return 0;
}

QString Scanner::cleaned(const QString& text) const {
    QString line = text;
    for (auto it = literal_.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        blankOut(line, match.capturedStart(), match.capturedLength(), QLatin1Char('X'));
    }
    const QString withoutLiterals = line;
    for (auto it = inlineComment_.globalMatch(withoutLiterals); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        blankOut(line, match.capturedStart(), match.capturedLength(), QLatin1Char(' '));
    }
    while (line.contains(QLatin1Char(':'))) {
        const QRegularExpressionMatch match = label_.match(line);
        if (!match.hasMatch())
            break;
        blankOut(line, match.capturedStart(1), match.capturedLength(1), QLatin1Char(' '));
    }
    const qsizetype comment = line.indexOf(QLatin1String("//"));
    if (comment >= 0)
        line.truncate(comment);
    return line;
}

bool Scanner::stepUp() {
    State& s = state_;
    s.openBraceBelow = firstNonBlank(s.line) == QLatin1Char('{');
    do {
        const QTextBlock above = s.block.previous();
        if (!above.isValid()) {
            s.line.clear();
            return false;
        }
        s.block = above;
        s.line = cleaned(above.text());
        if (s.inBlockComment) {
            const qsizetype open = s.line.indexOf(QLatin1String("/*"));
            if (open < 0) {
                s.line.clear();
            } else {
                s.line.truncate(open);
                s.inBlockComment = false;
            }
        }
        if (!s.inBlockComment) {
            const qsizetype close = s.line.indexOf(QLatin1String("*/"));
            if (close >= 0) {
                blankOut(s.line, 0, close + 2, QLatin1Char(' '));
                s.inBlockComment = true;
            }
        }
        // Preprocessor directives never affect depth or line endings.
        if (firstNonBlank(s.line) == QLatin1Char('#'))
            s.line.clear();
        while (!s.line.isEmpty() && s.line.back().isSpace())
            s.line.chop(1);
    } while (s.line.isEmpty());
    if (s.line.contains(QLatin1Char('}')))
        ++s.depth;
    if (s.line.contains(QLatin1Char('{')))
        --s.depth;
    if (s.closeBracePending)
        ++s.depth;
    s.closeBracePending = closeBraceElse_.match(s.line).hasMatch();
    if (s.closeBracePending)
        --s.depth;
    return true;
}

bool Scanner::startsInBlockComment(const QTextBlock& bottom) const {
    QTextBlock block = bottom.previous();
    for (int seen = 0; seen < kCommentLinesLookedAt && block.isValid(); ++seen, block = block.previous()) {
        const QString text = block.text();
        if (!text.contains(QLatin1String("/*")) && !text.contains(QLatin1String("*/")))
            continue;
        const QString line = cleaned(text);
        if (line.contains(QLatin1String("/*")))
            return true;
        if (line.contains(QLatin1String("*/")))
            return false;
        // Only inside a literal or a one-line comment: not the deciding line.
    }
    return false;
}

int Scanner::commentColumn() const {
    const QString& line = state_.line;
    const qsizetype open = line.lastIndexOf(QLatin1String("/*"));
    if (open < 0)
        return indentationOf(line);
    for (qsizetype k = open + 2; k < line.size(); ++k) {
        if (!line.at(k).isSpace())
            return columnAt(line, k);
    }
    return columnAt(line, open) + kCommentOffset;
}

// True when the line ends with "else", or with ')' whose matching '(' is on a line containing if,
// for, while, do or catch. It walks up through stepUp to match parentheses, so it changes state_;
// callers that need the position back save it. A brace or a top-level ';' met first means no.
bool Scanner::bracelessControl() {
    if (state_.line.endsWith(QLatin1String("else")))
        return true;
    if (!state_.line.endsWith(QLatin1Char(')')))
        return false;
    int depth = 0;
    for (int lines = 0; lines < kCodeLinesLookedAt; ++lines) {
        const QString& line = state_.line;
        for (qsizetype k = line.size() - 1; k >= 0; --k) {
            const QChar c = line.at(k);
            if (c == QLatin1Char(')')) {
                ++depth;
            } else if (c == QLatin1Char('(')) {
                --depth;
                if (depth == 0)
                    return controlKeyword_.match(line).hasMatch();
                if (depth == -1)
                    return false;
            } else if (c == QLatin1Char('{') || c == QLatin1Char('}')) {
                return false;
            } else if (c == QLatin1Char(';') && depth == 0) {
                return false;
            }
        }
        if (!stepUp())
            return false;
    }
    return false;
}

// A line is unfinished when it ends in none of '{', '}' or ';', unless it holds Q_OBJECT or is a
// braceless control header. It is also unfinished when it ends in ';' inside an open "for ("
// header on this line or the one above. Example: "x = f(a," is unfinished; "for (i = 0;" is too.
bool Scanner::unfinishedHere() {
    const QString& line = state_.line;
    if (line.isEmpty())
        return false;
    const QChar last = line.back();
    if (last != QLatin1Char('{') && last != QLatin1Char('}') && last != QLatin1Char(';'))
        return !(line.contains(QLatin1String("Q_OBJECT")) || bracelessControl());
    if (last != QLatin1Char(';'))
        return false;
    // A "for" header broken after one of its semicolons.
    if (lastParenthesis(line) == QLatin1Char('('))
        return true;
    // Covers the middle of a three-line header: "i < n;" below "for (i = 0;" is unfinished.
    if (!stepUp())
        return false;
    return state_.line.endsWith(QLatin1Char(';')) && lastParenthesis(state_.line) == QLatin1Char('(');
}

// Tests the current line and restores the scanner state afterwards.
bool Scanner::unfinished() {
    const State saved = state_;
    const bool result = unfinishedHere();
    state_ = saved;
    return result;
}

// Tests the line above the current one, again restoring state.
bool Scanner::continuation() {
    const State saved = state_;
    const bool result = stepUp() && unfinishedHere();
    state_ = saved;
    return result;
}

// Scans right to left, carrying bracket and brace depth across lines, for the first unmatched
// opener: '(' or '[' or '{', or a plain top-level '='. The result is the column of the first text
// after it. Example: "foo(a," gives 4; "x = a +" gives 4. Compound "==", "!=", "<=" and ">=" are
// skipped.
int Scanner::continuationColumn() {
    int braceDepth = 0;
    int bracketDepth = 0;
    for (int seen = 0; seen < kCodeLinesLookedAt; ++seen) {
        const QString line = state_.line;
        const qsizetype lastIndex = line.size() - 1;
        const bool parenthesesBalancedInKind = line.contains(QLatin1Char('(')) == line.contains(QLatin1Char(')'));
        qsizetype hook = -1;
        for (qsizetype k = lastIndex; k >= 0 && hook < 0; --k) {
            const QChar c = line.at(k);
            if (c == QLatin1Char(')') || c == QLatin1Char(']')) {
                ++bracketDepth;
            } else if (c == QLatin1Char('(') || c == QLatin1Char('[')) {
                if (--bracketDepth == -1)
                    hook = k;
            } else if (c == QLatin1Char('}')) {
                ++braceDepth;
            } else if (c == QLatin1Char('{')) {
                if (--braceDepth == -1) {
                    if (k == lastIndex)
                        return 0;
                    hook = k;
                }
            } else if (c == QLatin1Char('=')) {
                const bool compound = k > 0 && QStringLiteral("!=<>").contains(line.at(k - 1));
                if (!compound && braceDepth == 0 && bracketDepth == 0 && k != lastIndex &&
                    !line.endsWith(QLatin1Char(',')) && parenthesesBalancedInKind)
                    hook = k;
            }
        }
        if (hook >= 0) {
            for (qsizetype k = hook + 1; k < line.size(); ++k) {
                if (!line.at(k).isSpace())
                    return columnAt(line, k);
            }
            // The opener ends its line's text, so the continuation goes one step past that line's
            // indentation.
            return indentationOf(line) + kContinuationStep;
        }
        if (!line.isEmpty() && braceDepth != 0)
            return 0;
        // Balanced line: a later continuation line, or one above a line starting with '{', keeps
        // the same indentation. The first continuation is indented one step, e.g. indentation 4
        // gives 12.
        if (bracketDepth == 0) {
            if (continuation() || state_.openBraceBelow)
                return indentationOf(line);
            return indentationOf(line) + kContinuationStep;
        }
        if (!stepUp())
            return 0;
    }
    return 0;
}

// Finds the statement the bottom line follows. After a braceless control header it indents one tab
// past it. Otherwise, from a line ending in ';' or holding '{', it climbs past closed blocks,
// continuation lines and enclosing braceless headers to the statement start. It returns that
// start's indentation minus depth times the tab size.
int Scanner::statementColumn() {
    for (int pass = 0; pass < kCodeLinesLookedAt; ++pass) {
        if (!state_.openBraceBelow) {
            const State saved = state_;
            if (bracelessControl())
                return indentationOf(state_.line) + tabSize_;
            state_ = saved;
        }
        if (state_.line.endsWith(QLatin1Char(';')) || state_.line.contains(QLatin1Char('{'))) {
            // Climbs until the closing braces met so far are matched by opening ones.
            while (state_.depth > 0 && stepUp()) {
            }
            State hook;
            // A negative depth means an unmatched '{' above: e.g. "if (x) {" at 4 with depth -1
            // and tab 4 gives 8.
            if (state_.depth != 0) {
                hook = state_;
            } else {
                while (continuation() && stepUp()) {
                }
                hook = state_;
                const bool stepped = stepUp();
                if (stepped && state_.depth == 0) {
                    while (bracelessControl()) {
                        hook = state_;
                        if (!stepUp())
                            break;
                    }
                }
            }
            state_ = hook;
            while (continuation() && stepUp()) {
            }
            // A line of one character, such as a lone '{' or '}', is not used as the anchor; the
            // search goes on upward.
            if (state_.line.trimmed().size() > 1)
                return indentationOf(state_.line) - state_.depth * tabSize_;
        }
        if (!stepUp())
            return 0;
    }
    return 0;
}

// The first stepUp makes state_ hold the line above the bottom one. A null typed character means a
// plain reindent, where every rule applies. Otherwise only the rule for the typed character is
// applied. Inside a block comment, a blank line gets the comment column and a non-blank one keeps
// its own indentation. The result is clamped to 0.
int Scanner::columnFor(const QTextBlock& bottom, QChar typed) {
    const QString bottomText = bottom.text();
    state_.line = bottomText;
    state_.block = bottom;
    stepUp();
    const QChar first = firstNonBlank(bottomText);
    int column;
    if (startsInBlockComment(bottom)) {
        column = first.isNull() ? commentColumn() : indentationOf(bottomText);
    } else if ((typed.isNull() || typed == QLatin1Char('#')) && first == QLatin1Char('#')) {
        column = 0;
    } else {
        column = unfinished() ? continuationColumn() : statementColumn();
        if ((typed.isNull() || typed == QLatin1Char('}')) && first == QLatin1Char('}')) {
            column -= tabSize_;
        } else if ((typed.isNull() || typed == QLatin1Char(':')) && caseLabel_.match(bottomText).hasMatch()) {
            const int own = indentationOf(bottomText);
            // Example with tab 4: a statement column of 8 and "case 1:" at 4 gives 4; the same
            // label at 10 keeps 10.
            column = own > column ? own : column - tabSize_;
        }
    }
    return column < 0 ? 0 : column;
}

}  // namespace

// An invalid block gives 0; each request builds a fresh Scanner, so no state carries over between
// requests.
int CIndentEngine::columnFor(const QTextBlock& bottom, QChar typed, int tabSize) {
    if (!bottom.isValid())
        return 0;
    return Scanner(tabSize).columnFor(bottom, typed);
}
