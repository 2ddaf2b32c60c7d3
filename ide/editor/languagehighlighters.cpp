#include "morrow/editor/languagehighlighters.h"

#include <QSet>
#include <QTextCharFormat>
#include <QVarLengthArray>

#include <functional>

namespace {

// Character classes.
constexpr int kName = 0;
constexpr int kDigit = 1;
constexpr int kStar = 2;
constexpr int kSlash = 3;
constexpr int kBracket = 4;
constexpr int kSpace = 5;
constexpr int kHash = 6;
constexpr int kDoubleQuote = 7;
constexpr int kSingleQuote = 8;
constexpr int kOther = 9;

// Format positions.
constexpr int kCode = 0;
constexpr int kComment = 1;
constexpr int kNumber = 2;
constexpr int kString = 3;
constexpr int kKeyword = 5;
constexpr int kPreprocessor = 6;
constexpr int kLabel = 7;

// State after a character, by the state before it and the character's class.
constexpr int kCTable[16][10] = {
    {0, 14, 0, 1, 0, 0, 15, 8, 11, 0},  // code
    {0, 14, 2, 3, 0, 0, 15, 8, 11, 0},  // after "/"
    {4, 4, 6, 4, 4, 4, 4, 4, 4, 4},  // "/*" just read
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 5},  // "//" just read
    {4, 4, 6, 4, 4, 4, 4, 4, 4, 4},  // in a block comment
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 5},  // in a line comment
    {4, 4, 6, 7, 4, 4, 4, 4, 4, 4},  // "*" in a block comment
    {0, 14, 0, 1, 0, 0, 15, 8, 11, 0},  // block comment just closed
    {9, 9, 9, 9, 9, 9, 9, 10, 9, 9},  // string opened
    {9, 9, 9, 9, 9, 9, 9, 10, 9, 9},  // in a string
    {0, 0, 0, 1, 0, 0, 15, 8, 11, 0},  // string closed
    {12, 12, 12, 12, 12, 12, 12, 12, 13, 12},  // character literal opened
    {12, 12, 12, 12, 12, 12, 12, 12, 13, 12},  // in a character literal
    {0, 0, 0, 1, 0, 0, 15, 8, 11, 0},  // character literal closed
    {14, 14, 0, 1, 0, 0, 15, 8, 11, 0},  // number
    {15, 0, 0, 1, 0, 0, 15, 8, 11, 0},  // preprocessor word
};
// The position each state paints its character with; a negative entry
// paints the character and the one before it with the position -entry-1.
constexpr int kCPaint[16] = {kCode, kCode,   -kComment - 1, -kCode - 1, kComment, kCode, kComment, kComment,
                             kCode, kString, kCode,         kCode,      kString,  kCode, kNumber,  kPreprocessor};
constexpr quint32 kCCodeStates = 1u << 0 | 1u << 1 | 1u << 7 | 1u << 10 | 1u << 13 | 1u << 14 | 1u << 15;

constexpr int kPyTable[9][10] = {
    {0, 8, 0, 0, 0, 0, 1, 2, 5, 0},  // code
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // comment
    {3, 3, 3, 3, 3, 3, 3, 4, 3, 3},  // double-quoted string opened
    {3, 3, 3, 3, 3, 3, 3, 4, 3, 3},  // in a double-quoted string
    {0, 0, 0, 0, 0, 0, 1, 2, 5, 0},  // double-quoted string closed
    {6, 6, 6, 6, 6, 6, 6, 6, 7, 6},  // single-quoted string opened
    {6, 6, 6, 6, 6, 6, 6, 6, 7, 6},  // in a single-quoted string
    {0, 0, 0, 0, 0, 0, 1, 2, 5, 0},  // single-quoted string closed
    {8, 8, 0, 0, 0, 0, 1, 2, 5, 0},  // number
};
constexpr int kPyPaint[9] = {kCode, kComment, kCode, kString, kCode, kCode, kString, kCode, kNumber};
constexpr quint32 kPyCodeStates = 1u << 0 | 1u << 4 | 1u << 7 | 1u << 8;

}  // namespace

struct HighlightLanguage {
    const int (*table)[10];
    const int* paint;
    quint32 codeStates;
    bool c;  // C: any Unicode letter, ":" part of a name, labels
    const QSet<QString>& keywords;
};

namespace {

using Language = HighlightLanguage;

bool isLetter(QChar c, const Language& language) {
    if (language.c)
        return c.isLetter();
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Colours one line (with its appended space) and returns the state to carry
// to the next line.  `paint` sets a run's format position, `bracket` records
// a bracket that stands in code.
int highlightLine(const QString& text, int state, const Language& language,
                  const std::function<void(int, int, int)>& paint, const std::function<void(int, QChar)>& bracket) {
    const int size = static_cast<int>(text.size());
    QVarLengthArray<char, 256> painted(size);  // the position each character has now
    const auto set = [&](int start, int count, int position) {
        paint(start, count, position);
        for (int k = start; k < start + count; ++k)
            painted[k] = static_cast<char>(position);
    };
    QString word;
    bool escaped = false;  // the previous character is an unescaped backslash
    bool question = false;
    bool continued = false;  // the line ends with an unescaped backslash
    int previousClass = kOther;
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        int cls = kOther;
        if (i == size - 1)
            continued = escaped;
        if (!escaped && i != size - 1) {
            switch (c.unicode()) {
            case ' ':
            case '\t': cls = kSpace; break;
            case '"': cls = kDoubleQuote; break;
            case '#': cls = kHash; break;
            case '\'': cls = kSingleQuote; break;
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}': cls = kBracket; break;
            case '*': cls = kStar; break;
            case '/': cls = kSlash; break;
            case ':': cls = language.c ? kName : kOther; break;
            default:
                if (c.isDigit()) {
                    const QChar before = i > 0 ? text.at(i - 1) : QChar();
                    if (i > 0 && isLetter(before, language))
                        cls = kName;
                    else if (previousClass != kName)
                        cls = kDigit;
                    else
                        cls = before.isDigit() ? kName : kDigit;
                } else if (isLetter(c, language) || c == QLatin1Char('_')) {
                    cls = kName;
                } else if (language.c && c == QLatin1Char('?')) {
                    question = true;
                }
            }
        }
        escaped = !escaped && c == QLatin1Char('\\');
        previousClass = cls;

        if (cls == kBracket && (language.codeStates & (1u << state)))
            bracket(i, c);
        if (cls == kName)
            word += c;
        const int before = state;
        state = language.table[state][cls];
        if (state == 0) {
            set(i, 1, kCode);
            if (!word.isEmpty() && cls != kName) {
                if (language.keywords.contains(word))
                    set(i - static_cast<int>(word.size()), static_cast<int>(word.size()), kKeyword);
                word.clear();
            }
        } else {
            const int position = language.paint[state];
            if (position < 0 && i > 0)
                set(i - 1, 2, -position - 1);
            else
                set(i, 1, position < 0 ? -position - 1 : position);
            word.clear();
        }
        // A label: a lone ":" in code on a line without a "?" before it.
        if (language.c && c == QLatin1Char(':') && cls == kName && before == 0 && !question &&
            (i == 0 || text.at(i - 1) != QLatin1Char(':')) && (i + 1 >= size || text.at(i + 1) != QLatin1Char(':')))
            for (int k = 0; k < i; ++k)
                if (painted[k] == kCode)
                    set(k, 1, kLabel);
    }

    if (language.c) {
        if (state == 4 || state == 6)
            return 4;
        return (state == 9 || state == 12) && continued ? state : 0;
    }
    return (state == 3 || state == 6) && continued ? state : 0;
}

const QSet<QString>& cKeywords() {
    static const QSet<QString> words = {
        "and",    "and_eq",   "asm",     "auto",      "bitand",  "bitor",    "bool",   "break",    "case",
        "char",   "compl",    "const",   "continue",  "default", "delete",   "do",     "double",   "else",
        "enum",   "export",   "extern",  "false",     "FALSE",   "float",    "for",    "goto",     "if",
        "inline", "int",      "long",    "namespace", "new",     "not",      "not_eq", "operator", "or",
        "or_eq",  "register", "return",  "short",     "signed",  "sizeof",   "static", "struct",   "switch",
        "true",   "TRUE",     "try",     "typedef",   "typeid",  "typename", "union",  "unsigned", "using",
        "void",   "volatile", "wchar_t", "while",     "xor",     "xor_eq"};
    return words;
}

const QSet<QString>& pythonKeywords() {
    static const QSet<QString> words = {"and",  "del",    "for",    "is",    "raise", "assert",  "elif",
                                        "from", "lambda", "return", "break", "else",  "global",  "not",
                                        "try",  "class",  "except", "if",    "or",    "while",   "continue",
                                        "exec", "import", "pass",   "yield", "def",   "finally", "in"};
    return words;
}

// Built the first time a highlighter of the language is made.
const HighlightLanguage& cLanguage() {
    static const HighlightLanguage language = {kCTable, kCPaint, kCCodeStates, true, cKeywords()};
    return language;
}

const HighlightLanguage& pythonLanguage() {
    static const HighlightLanguage language = {kPyTable, kPyPaint, kPyCodeStates, false, pythonKeywords()};
    return language;
}

}  // namespace

StateTableHighlighter::StateTableHighlighter(const TextFormats& formats, const HighlightLanguage& language)
    : SyntaxHighlighter(formats), language_(language) {}

void StateTableHighlighter::highlightText(const QString& text) {
    QTextCharFormat formats[8];
    for (int k = 0; k < 8; ++k)
        formats[k] = *textFormat(k + 1);
    ExtraTextBlockData* data = blockData();
    const int carried = previousBlockState();
    setCurrentBlockState(highlightLine(
        text, carried < 0 ? 0 : carried, language_,
        [&](int start, int count, int position) { setFormat(start, count, formats[position]); },
        [&](int column, QChar c) {
            if (data)
                data->addBracket(column, c);
        }));
}

CSyntaxHighlighter::CSyntaxHighlighter(const TextFormats& formats) : StateTableHighlighter(formats, cLanguage()) {}

PySyntaxHighlighter::PySyntaxHighlighter(const TextFormats& formats)
    : StateTableHighlighter(formats, pythonLanguage()) {}
