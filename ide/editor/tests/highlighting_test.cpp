#include "morrow/editor/languagehighlighters.h"
#include "morrow/editor/parenthesismatcher.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/shell/testing/widgettest.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

namespace {

// The format positions under test: each is told apart by its foreground,
// which the test's formats set to a colour of their own.
QColor colourAt(int position) { return QColor(10 + position * 20, 0, 0); }

// Eight formats whose colours name their positions.
class PositionFormats : public TextFormats {
public:
    PositionFormats() {
        TextFormatGroup group;
        for (int k = 0; k < 8; ++k) {
            TextFormat format;
            format.foreground = colourAt(k);
            format.background = Qt::white;
            group.formats.append(format);
        }
        groups_.append(group);
    }
    bool loadFromFile(const QString&) override { return false; }
    bool loadFromSettings() override { return false; }
    bool saveToSettings() override { return false; }
};

// The format position of every character of a document's lines, one digit
// per character ("." where the highlighter painted nothing), lines joined by
// "|".
QString linePositions(const QTextBlock& block) {
    QString line(block.length() - 1, QLatin1Char('.'));
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        int position = -1;
        for (int k = 0; k < 8; ++k)
            if (range.format.foreground().color() == colourAt(k))
                position = k;
        for (int i = range.start; i < range.start + range.length && i < line.size(); ++i)
            line[i] = position < 0 ? QLatin1Char('?') : QLatin1Char(static_cast<char>('0' + position));
    }
    return line;
}

QString positions(const QTextDocument& document) {
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines.append(linePositions(block));
    return lines.join(QLatin1Char('|'));
}

template <typename Highlighter>
class Highlighted {
public:
    explicit Highlighted(const QString& text) : highlighter(formats) {
        document.setPlainText(text);
        highlighter.setDocument(&document);
        highlighter.rehighlight();
    }
    PositionFormats formats;
    QTextDocument document;
    Highlighter highlighter;
};

struct Case {
    const char* text;
    const char* positions;
};

class HighlightingTest : public WidgetTest {};

TEST_F(HighlightingTest, CPositionsPerCharacter) {
    const Case cases[] = {
        {"x1 1x a_1", "000220002"},
        {"0x1F;", "22220"},
        {"/* c */ name", "111111100000"},
        {"a /* open|still */ b", "001111111|1111111100"},
        {"x; // note", "0000000000"},
        {"return", "555555"},
        {"return\"s\"", "000000030"},
        {"default:", "77777770"},
        {"  case 1:", "005555022"},
        {"x ? a : b", "000000000"},
        {"std::x", "000000"},
        {"\"abc\\|def\"", "03333|3330"},
        {"\"abc|def\"", "0333|0000"},
        {"#include <x.h>", "66666666000000"},
        {"'(' \"[\" /* { */ x/(y)", "030003001111111000000"},
        {"if(int)", "5505550"},
    };
    for (const Case& c : cases) {
        Highlighted<CSyntaxHighlighter> h(QString::fromUtf8(c.text).replace(QLatin1Char('|'), QLatin1Char('\n')));
        EXPECT_EQ(positions(h.document), QString::fromUtf8(c.positions)) << c.text;
    }
}

TEST_F(HighlightingTest, PythonPositionsPerCharacter) {
    const Case cases[] = {
        {"def f(x1): # note", "55500000000111111"},
        {"s = 'it''s' \"q\"", "000003300300030"},
        {"in_1 = 12", "000200022"},
        {"'open\\|on' x", "033333|33000"},
        {"class", "55555"},
    };
    for (const Case& c : cases) {
        Highlighted<PySyntaxHighlighter> h(QString::fromUtf8(c.text).replace(QLatin1Char('|'), QLatin1Char('\n')));
        EXPECT_EQ(positions(h.document), QString::fromUtf8(c.positions)) << c.text;
    }
}

TEST_F(HighlightingTest, BracketsOnlyInCodeAreMatched) {
    const struct {
        const char* text;
        int cursor;
        int opening;
        int closing;
        bool matched;
    } cases[] = {
        {"f(a[1])", 1, 1, 6, true},    {"(]", 2, 0, 1, false},
        {"f(a", 1, 1, -1, false},      {"f(a,\n  g(b),\n  c)\n", 1, 1, 16, true},
        {"\"(\" x)", 1, 1, -1, false}, {"/* ( */ )", 3, 3, -1, false},
        {"(a)(b)", 3, 3, 5, true},     {"x/(y)", 5, 2, 4, true},
        {"a)", 1, -1, -1, false},
    };
    for (const auto& c : cases) {
        Highlighted<CSyntaxHighlighter> h(QString::fromUtf8(c.text));
        QTextCursor cursor(&h.document);
        cursor.setPosition(c.cursor);
        bool matched = true;
        const ParenthesisMatcher::Match match = h.highlighter.parenthesisMatcher()->findMatch(cursor, &matched);
        EXPECT_EQ(match.opening, c.opening) << c.text;
        EXPECT_EQ(match.closing, c.closing) << c.text;
        EXPECT_EQ(matched, c.matched) << c.text;
    }

    // The plain highlighter records nothing.
    QTextDocument plain;
    plain.setPlainText("f(a)");
    SyntaxHighlighter nothing;
    nothing.setDocument(&plain);
    nothing.rehighlight();
    QTextCursor cursor(&plain);
    cursor.setPosition(1);
    EXPECT_EQ(nothing.parenthesisMatcher()->findMatch(cursor, nullptr).closing, -1);
}

TEST_F(HighlightingTest, PairsAreRegisteredOnce) {
    SyntaxHighlighter highlighter;
    ParenthesisMatcher* matcher = highlighter.parenthesisMatcher();
    EXPECT_FALSE(matcher->addPair('(', '>'));
    EXPECT_FALSE(matcher->addPair('<', ']'));
    EXPECT_FALSE(matcher->isOpening('<'));
    EXPECT_TRUE(matcher->addPair('<', '>'));
    EXPECT_TRUE(matcher->isPair('>', '<'));
    EXPECT_FALSE(matcher->isPair('(', ']'));
}

TEST_F(HighlightingTest, ThePaneShowsThePairAtTheCursor) {
    PositionFormats formats;
    QTextDocument document;
    document.setPlainText("f(a[1]) (]");
    CSyntaxHighlighter highlighter(formats);
    TextViewEdit pane(&document, &highlighter, nullptr, false, QFont(), nullptr, "pane");
    highlighter.rehighlight();
    TextViewEditPart* edit = pane.editPart();
    const auto place = [&](int position) {
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        edit->setTextCursor(cursor);
    };
    const auto shown = [&] {
        const QList<QTextEdit::ExtraSelection> selections = edit->extraSelections();
        return selections.size() == 1 ? selections.first() : QTextEdit::ExtraSelection{};
    };
    place(3);
    EXPECT_TRUE(edit->bracketHighlighted());
    EXPECT_EQ(shown().cursor.selectionStart(), 3);
    EXPECT_EQ(shown().cursor.selectionEnd(), 6);
    EXPECT_EQ(shown().format.background().color(), QColor("lightgreen"));
    place(10);
    EXPECT_EQ(edit->bracketStart(), 8);
    EXPECT_EQ(edit->bracketEnd(), 9);
    EXPECT_EQ(shown().format.background().color(), QColor("lightsalmon"));
    place(5);
    EXPECT_FALSE(edit->bracketHighlighted());
    EXPECT_TRUE(edit->extraSelections().isEmpty());
}

// A long text in an editor is highlighted from the lines on screen, when
// they are painted, and the rest in slices from the event loop.  Typing
// meanwhile works and colours the typed line at once, and once done the
// colours are the ones highlighting the whole text at once gives, also in
// the block comments that run across the slices.
TEST_F(HighlightingTest, LongTextsAreHighlightedInTheBackground) {
    const auto line = [](int i) -> QString {
        if (i == 20005)
            return QStringLiteral("{");
        if (i == 24000)
            return QStringLiteral("}");
        if (i % 1000 == 10)
            return QStringLiteral("x = 1; /* a comment from here");
        if (i % 1000 == 400)
            return QStringLiteral("to here */ return 0;");
        switch (i % 6) {
        case 0: return QStringLiteral("int value%1 = 0x%2;").arg(i).arg(i, 0, 16);
        case 1: return QStringLiteral("    f(\"text %1\", '(');").arg(i);
        case 2: return QStringLiteral("#define NAME%1 %1").arg(i);
        case 3: return QStringLiteral("if (a[%1]) { b++; } // note").arg(i);
        case 4: return QString();
        default: return QStringLiteral("label%1:").arg(i);
        }
    };
    QStringList lines;
    for (int i = 0; i < 30000; ++i)
        lines << line(i);
    PositionFormats formats;
    QTextDocument document;
    document.setPlainText(lines.join(QLatin1Char('\n')));
    CSyntaxHighlighter highlighter(formats);
    TextViewEdit pane(&document, &highlighter, nullptr, false, QFont(), nullptr, "pane");
    pane.resize(400, 300);
    pane.show();
    TextViewEditPart* edit = pane.editPart();
    const auto coloured = [&](int number) { return !document.findBlockByNumber(number).layout()->formats().isEmpty(); };

    // Scrolled far down and painted before the event loop has run: the
    // lines on screen are coloured, the ones above and below them not yet.
    pane.gotoLine(20001);
    edit->viewport()->grab();
    EXPECT_TRUE(coloured(20000));
    EXPECT_FALSE(coloured(17000));
    EXPECT_FALSE(coloured(23000));
    EXPECT_TRUE(highlighter.highlightingBehind());

    // A bracket on screen whose partner lies below, in lines not highlighted
    // yet, is matched all the same.
    edit->setTextCursor(QTextCursor(document.findBlockByNumber(20005)));
    EXPECT_TRUE(edit->bracketHighlighted());
    EXPECT_EQ(edit->bracketEnd(), document.findBlockByNumber(24000).position());

    // Typed far below, in code and within a comment, before the
    // background got there: the typed lines are coloured at once.
    pane.gotoLine(24997);
    QTest::keyClicks(edit, "int ");
    EXPECT_TRUE(document.findBlockByNumber(24996).text().startsWith(QLatin1String("int int value24996")));
    EXPECT_TRUE(linePositions(document.findBlockByNumber(24996)).startsWith(QLatin1String("5550555")));
    pane.gotoLine(26201);
    QTest::keyClicks(edit, "do ");
    EXPECT_TRUE(coloured(26200));

    // One turn of the event loop highlights a slice, not the rest.
    QApplication::processEvents();
    EXPECT_TRUE(highlighter.highlightingBehind());
    QDeadlineTimer deadline(60000);
    while (highlighter.highlightingBehind() && !deadline.hasExpired())
        QApplication::processEvents();
    ASSERT_FALSE(highlighter.highlightingBehind());

    QTextDocument whole;
    whole.setPlainText(document.toPlainText());
    CSyntaxHighlighter atOnce(formats);
    atOnce.setDocument(&whole);
    atOnce.rehighlight();
    int differing = -1;
    for (QTextBlock block = document.begin(), other = whole.begin(); block.isValid() && other.isValid();
         block = block.next(), other = other.next()) {
        if (linePositions(block) != linePositions(other)) {
            differing = block.blockNumber();
            break;
        }
    }
    EXPECT_EQ(differing, -1) << "line " << differing + 1 << ": "
                             << linePositions(document.findBlockByNumber(differing)).toStdString();
    EXPECT_EQ(linePositions(document.findBlockByNumber(26200)).left(2), "11");  // "do" within the comment

    // The whole text read in again goes the same way, not at once.
    QTextCursor all(&document);
    all.select(QTextCursor::Document);
    all.insertText(lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(highlighter.highlightingBehind());
    deadline.setRemainingTime(60000);
    while (highlighter.highlightingBehind() && !deadline.hasExpired())
        QApplication::processEvents();
    EXPECT_EQ(linePositions(document.findBlockByNumber(29999)), linePositions(whole.findBlockByNumber(29999)));
}

}  // namespace
