/*
 * Tests for the output window and its pages: how build lines are turned into a file and line
 * number, how output is queued and shown, and how lookups, tabs, the command window, actions and
 * fonts behave. Each test builds an OutputPage or a whole OutputWindow and writes text with
 * outputLine or outputLineHtml. It then calls tick so that the queued text reaches the document
 * before anything reads it. Results are read back through parseLine, the document's blocks, the
 * tab widget, or a QSignalSpy on lookupSource or inputLine. The command window tests drive a live
 * Python interpreter through key clicks and middle clicks.
 */
#include "morrow/output/outputwindow.h"

#include "morrow/output/commandlinewindow.h"

#include "morrow/interfaces.h"
#include "morrow/scripting/templatescript.h"
#include "morrow/shell/testing/middleclick.h"
#include "morrow/shell/testing/widgettest.h"

#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

namespace {

// Helpers shared by the tests below; provideActions and action, used for the action checks, come
// from WidgetTest.
class OutputWindowTest : public WidgetTest {
protected:
    // One tick of the page's print timer, without waiting for it.
    static void tick(OutputPage* page) { QMetaObject::invokeMethod(page, "printMonitorTimeout"); }
    // Leaves an unselected cursor at the start of the given block, which is where lookupNextLine,
    // lookupPrevLine and lookupCurrentLine begin their search.
    static void putCursorOnLine(OutputPage* page, int block) {
        QTextCursor cursor(page->document()->findBlockByNumber(block));
        page->setTextCursor(cursor);
    }
    // Gives the block where the selection begins, so a selected match can be told apart by its
    // line number even though the selection covers the whole line.
    static int firstBlockOf(QTextCursor cursor) {
        return cursor.document()->findBlock(cursor.selectionStart()).blockNumber();
    }
    // Empties the spy and returns the arguments in the order they were emitted, so each later
    // check sees only the signals that came after the previous one.
    static QList<QVariantList> takeLookups(QSignalSpy& spy) {
        QList<QVariantList> all;
        while (!spy.isEmpty())
            all.append(spy.takeFirst());
        return all;
    }
};

// A plug-in's error lookup that knows lines starting with "@".
class FakeLookup : public IErrorLookup {
public:
    // Answers no interface for any id and clears the out pointer.
    QRESULT queryInterface(const QUuid&, QUnknownInterface** out) override {
        *out = nullptr;
        return QE_NOINTERFACE;
    }
    // The tests read references after attaching and releasing: it should be 1 while the page holds
    // this lookup and 0 once the page lets it go.
    unsigned long addRef() override { return references++; }
    unsigned long release() override { return --references; }
    // For "@blink.asm:9", the file is the text after '@' up to the first ':' ("blink.asm"), and
    // the number is the second ':' field, giving 9. A line without '@' returns false and leaves
    // file and number untouched.
    bool lookup(const QString& line, QString& file, int& number) override {
        if (!line.startsWith(QLatin1Char('@')))
            return false;
        file = line.mid(1).section(QLatin1Char(':'), 0, 0);
        number = line.section(QLatin1Char(':'), 1, 1).toInt();
        return true;
    }
    unsigned long references = 0;
};

// One row of the parse table: the line printed, its pattern, the greedy flag, and the expected
// result, file and number.
struct ParseCase {
    const char* line;
    const char* pattern;  // null: the default pattern
    bool greedy;
    bool found;
    const char* file;
    int number;
};

// In patterns, "(file)" and "(line)" mark the captured parts. Minimal matching on "a(1)b(2)" stops
// at the first "(1)", giving "a" and 1, while greedy matching gives "a(1)b" and 2. Spaces around
// the file are dropped, and a non-numeric line such as "x" is no match.
TEST_F(OutputWindowTest, BuildLinesGiveFileAndLine) {
    const ParseCase cases[] = {
        {"C:\\src\\main.c(12): error C2065", nullptr, false, true, "C:\\src\\main.c", 12},
        {"/work/blink.asm(7): undefined symbol", nullptr, false, true, "/work/blink.asm", 7},
        // The match must start at the line's first character.
        {"note: \"a.c\", line 4", "\"(file)\", line (line)", false, false, "", 0},
        {"\"a.c\", line 4", "\"(file)\", line (line)", false, true, "a.c", 4},
        {"a(1)b(2)", nullptr, false, true, "a", 1},
        {"a(1)b(2)", nullptr, true, true, "a(1)b", 2},
        {"  spaced.c (3) ", nullptr, false, true, "spaced.c", 3},
        {"main.c(x)", nullptr, false, false, "", 0},
        {"", nullptr, false, false, "", 0},
        {"40: in util.c", "(line): in (file)$", false, true, "util.c", 40},
        {"40: in util.c", "(line): in (file)", false, true, "u", 40},  // minimal matching
        {"util.c:40: warning", "(file):(line):", false, true, "util.c", 40},
    };
    // Each row gets a fresh page, so a pattern or text from an earlier row can't affect it.
    for (const ParseCase& c : cases) {
        OutputPage page(nullptr, "page");
        if (c.pattern)
            ASSERT_TRUE(page.setErrorPattern(QLatin1String(c.pattern), c.greedy)) << c.line;
        else
            ASSERT_TRUE(page.setErrorPattern(QStringLiteral("(file)\\((line)\\)"), c.greedy));
        // The line must end with a newline and be flushed by tick before block 0 exists for
        // parseLine to read.
        page.outputLine(QLatin1String(c.line) + QLatin1Char('\n'));
        tick(&page);
        QString file;
        int number = 0;
        // The first argument of parseLine is a document position; 0 is the start of the first
        // line.
        EXPECT_EQ(page.parseLine(0, file, number), c.found) << c.line;
        EXPECT_EQ(file, QLatin1String(c.file)) << c.line;
        EXPECT_EQ(number, c.number) << c.line;
    }
}

// A pattern without "(line)" is refused. The page then still parses with its earlier pattern, and
// the attached lookup is released even though the call failed.
TEST_F(OutputWindowTest, PatternWithoutBothMarkersIsRefusedAndKeepsTheOldOne) {
    OutputPage page(nullptr, "page");
    ASSERT_TRUE(page.setErrorPattern(QStringLiteral("(file)\\((line)\\)"), false));
    FakeLookup lookup;
    // Attaching a lookup returns true and takes one reference to it.
    EXPECT_TRUE(page.setErrorLookup(&lookup));
    EXPECT_EQ(lookup.references, 1u);
    EXPECT_FALSE(page.setErrorPattern(QStringLiteral("(file) only"), false));
    EXPECT_EQ(lookup.references, 0u);  // a pattern call always drops the lookup
    page.outputLine(QStringLiteral("x.c(5)\n"));
    tick(&page);
    QString file;
    int number = 0;
    EXPECT_TRUE(page.parseLine(0, file, number));
    EXPECT_EQ(file, "x.c");
}

// While a lookup is attached, it alone decides. "main.c(3)" fits the pattern but gets false
// because the lookup doesn't know it. Destroying the page gives back the reference it holds.
TEST_F(OutputWindowTest, ErrorLookupDecidesInsteadOfThePatternAndIsReleased) {
    FakeLookup lookup;
    {
        OutputPage page(nullptr, "page");
        ASSERT_TRUE(page.setErrorPattern(QStringLiteral("(file)\\((line)\\)"), false));
        page.setErrorLookup(&lookup);
        page.outputLine(QStringLiteral("main.c(3)\n@blink.asm:9\n"));
        tick(&page);
        QString file;
        int number = 0;
        EXPECT_FALSE(page.parseLine(0, file, number));
        // parseLine takes a position, so the second line is reached through the start of block 1.
        ASSERT_TRUE(page.parseLine(page.document()->findBlockByNumber(1).position(), file, number));
        EXPECT_EQ(file, "blink.asm");
        EXPECT_EQ(number, 9);
        EXPECT_EQ(lookup.references, 1u);
        // Passing null detaches the lookup, releases it and returns false.
        EXPECT_FALSE(page.setErrorLookup(nullptr));
        EXPECT_EQ(lookup.references, 0u);
        // The lookup is attached again so that the page's destructor has to release it, which is
        // checked once the page goes out of scope.
        page.setErrorLookup(&lookup);
    }
    EXPECT_EQ(lookup.references, 0u);
}

// clearPage empties the document, including "early", which was already shown. The 20 lines still
// waiting are kept and all appear together at the next tick, so the result is exactly those 20
// lines.
TEST_F(OutputWindowTest, LinesAppearTogetherAtTheNextTickEvenAfterAClear) {
    OutputWindow window(nullptr, "output");
    OutputPage* page = window.page(0);
    page->outputLine(QStringLiteral("early\n"));
    tick(page);
    for (int i = 0; i < 20; ++i)
        window.outputLine(0u, QStringLiteral("line %1\n").arg(i));
    window.clearPage(0);
    EXPECT_EQ(page->toPlainText(), "");
    tick(page);
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QStringLiteral("line %1").arg(i);
    EXPECT_EQ(page->toPlainText(), expected.join('\n') + '\n');
    // Markup carries no newline of its own, so the page text ends with "bold".
    window.outputLineHtml(0u, QStringLiteral("<b>bold</b>"));
    tick(page);
    EXPECT_TRUE(page->toPlainText().endsWith("bold"));
}

// Trimming waits for a slack before it cuts. Once it does cut, it goes back to 5000 lines above
// the end rather than removing just the excess.
TEST_F(OutputWindowTest, PagesAreTrimmedPastTheSlack) {
    OutputPage page(nullptr, "page");
    QString text;
    for (int i = 0; i < 5500; ++i)
        text += QStringLiteral("%1\n").arg(i);
    page.outputLine(text);
    tick(&page);
    // 5500 lines and the empty last one: the last line number is 5500.
    EXPECT_EQ(page.document()->blockCount(), 5501);
    // The document now holds 5502 blocks, "0" to "5500" plus the empty last one. Cutting back to
    // 5001 removes the 501 blocks "0" to "500".
    page.outputLine(QStringLiteral("5500\n"));
    tick(&page);
    // Last line number 5501: cut back to 5000 lines above the end.
    EXPECT_EQ(page.document()->blockCount(), 5001);
    EXPECT_EQ(page.document()->firstBlock().text(), "501");
    // After the cut, the cursor is on the last valid position, the end of the text.
    EXPECT_EQ(page.textCursor().position(), page.document()->characterCount() - 1);
}

// The lines are 0 "compiling", 1 "a.c(1): e", 2 "noise", 3 "b.c(2): e" and 4 "end". Going forward
// from 1 finds 3, going forward again wraps to 1, and going back from 1 wraps to 3. Each hit
// selects its line without the newline and emits the file and number.
TEST_F(OutputWindowTest, LookupsSelectTheLineAndWrapAround) {
    OutputWindow window(nullptr, "output");
    QSignalSpy spy(&window, &OutputWindow::lookupSource);
    window.outputLine(0u, QStringLiteral("compiling\na.c(1): e\nnoise\nb.c(2): e\nend\n"));
    tick(window.page(0));
    OutputPage* page = window.page(0);

    putCursorOnLine(page, 1);
    window.lookupNextLine();
    EXPECT_EQ(takeLookups(spy), (QList<QVariantList>{{"b.c", 2}}));
    EXPECT_EQ(page->textCursor().selectedText(), "b.c(2): e");
    window.lookupNextLine();  // from the last match: wraps to the first from the top
    EXPECT_EQ(takeLookups(spy), (QList<QVariantList>{{"a.c", 1}}));
    EXPECT_EQ(firstBlockOf(page->textCursor()), 1);
    window.lookupPrevLine();  // from the first match back over the top
    EXPECT_EQ(takeLookups(spy), (QList<QVariantList>{{"b.c", 2}}));

    putCursorOnLine(page, 2);
    window.lookupCurrentLine();  // a line that matches nothing gives nothing
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_FALSE(page->textCursor().hasSelection());
}

// Plain text that follows markup, whether in the same tick or a later one, must not inherit the
// markup's colour, italics or weight.
TEST_F(OutputWindowTest, PlainLinesAfterMarkupKeepThePagesOwnLook) {
    OutputPage page(nullptr, "page");
    page.outputLineHtml(QStringLiteral("<b><font color=\"#ff0000\">failed</font></b>"));
    page.outputLine(QStringLiteral(" plain\n"));
    tick(&page);
    page.outputLineHtml(QStringLiteral("<i><font color=\"#00ff00\">note</font></i>"));
    tick(&page);
    page.outputLine(QStringLiteral(" later\n"));
    tick(&page);
    // find selects the first occurrence of the word, and charFormat reads the format of the
    // character before the cursor's position, which is the word's last letter.
    const auto formatAt = [&page](const QString& word) {
        QTextCursor at = page.document()->find(word);
        return at.charFormat();
    };
    EXPECT_EQ(formatAt("failed").foreground().color(), QColor(Qt::red));
    for (const char* word : {"plain", "later"}) {
        const QTextCharFormat format = formatAt(QLatin1String(word));
        EXPECT_FALSE(format.hasProperty(QTextFormat::ForegroundBrush)) << word;
        EXPECT_FALSE(format.fontItalic()) << word;
        EXPECT_NE(format.fontWeight(), QFont::Bold) << word;
    }
}

// The window is shown and resized so that the page has a layout, and cursorRect then gives real
// viewport coordinates to click at.
TEST_F(OutputWindowTest, ADoubleClickOnABuildLineOpensItsFile) {
    OutputWindow window(nullptr, "output");
    window.resize(500, 300);
    window.show();
    QSignalSpy spy(&window, &OutputWindow::lookupSource);
    OutputPage* page = window.page(0);
    page->outputLine(QStringLiteral("compiling\nmain.c(42): error\nend\n"));
    tick(page);
    // Moving two characters into the line puts the double click on text rather than on the line's
    // edge.
    const auto clickOn = [page](int block) {
        QTextCursor at(page->document()->findBlockByNumber(block));
        at.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 2);
        QTest::mouseDClick(page->viewport(), Qt::LeftButton, Qt::NoModifier, page->cursorRect(at).center());
    };
    // On a line with no file, the double click's usual word selection is also suppressed.
    clickOn(0);  // no file in it: nothing, and no word selected either
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_FALSE(page->textCursor().hasSelection());
    clickOn(1);
    EXPECT_EQ(takeLookups(spy), (QList<QVariantList>{{"main.c", 42}}));
    EXPECT_EQ(page->textCursor().selectedText(), "main.c(42): error");
}

// When only one line matches, lookupNextLine starting on that line goes all the way round and
// finds the same line again.
TEST_F(OutputWindowTest, OnlyMatchingLineIsFoundAgainAfterAFullRound) {
    OutputPage page(nullptr, "page");
    page.setErrorPattern(QStringLiteral("(file)\\((line)\\)"), false);
    QSignalSpy spy(&page, &OutputPage::lookupSource);
    page.outputLine(QStringLiteral("one\nonly.c(4)\nthree\n"));
    tick(&page);
    putCursorOnLine(&page, 1);
    page.lookupNextLine();
    EXPECT_EQ(takeLookups(spy), (QList<QVariantList>{{"only.c", 4}}));
}

// The tabs start as pages 0 to 2 and then the command window at tab 3. A new channel's page gets
// page number 3 but tab 4, because it sits after the command window. Tab count goes 4, 5 with
// Simulator, 6 and 7 with the two widgets, back to 6 when Dropped is deleted, 5 after
// truncatePages, and 4 after removeWidgetTabs.
TEST_F(OutputWindowTest, PagesByNameAndNumber) {
    OutputWindow window(nullptr, "output");
    // The command window follows the three pages; it is no page itself.
    EXPECT_EQ(window.tabs()->count(), 4);
    EXPECT_EQ(window.tabs()->tabText(2), "Find In Files");
    EXPECT_EQ(window.tabs()->tabText(3), "Command Window");
    EXPECT_EQ(window.pageForChannel("Build"), 0);
    EXPECT_EQ(window.page(3), nullptr);

    window.outputLine(QStringLiteral("Simulator"), QStringLiteral("sim.c(8): stop\n"));
    ASSERT_NE(window.page(3), nullptr);
    EXPECT_EQ(window.tabs()->tabText(4), "Simulator");
    EXPECT_EQ(window.pageForChannel("Simulator"), 3);
    tick(window.page(3));
    QString file;
    int number = 0;
    EXPECT_TRUE(window.page(3)->parseLine(0, file, number));  // the default pattern
    EXPECT_EQ(file, "sim.c");

    window.addWidgetTab(new QWidget, "Plug-in");
    // A plug-in's widget that its plug-in deletes leaves its tab, once.
    auto* dropped = new QWidget;
    window.addWidgetTab(dropped, "Dropped");
    EXPECT_EQ(window.tabs()->count(), 7);
    delete dropped;
    EXPECT_EQ(window.tabs()->count(), 6);
    window.truncatePages(2);
    EXPECT_EQ(window.page(3), nullptr);
    EXPECT_EQ(window.tabs()->count(), 5);
    window.removeWidgetTabs();
    EXPECT_EQ(window.tabs()->count(), 4);
    // Out-of-range page numbers, whether too high or negative, are refused with false.
    EXPECT_FALSE(window.setErrorPattern(7, "(file)(line)", false));
    EXPECT_FALSE(window.setDefaultErrorPattern(-1));
}

// Output only switches tabs when its third argument is true; "quiet" leaves tab 0 in front.
TEST_F(OutputWindowTest, SeriousLinesBringTheirPageForward) {
    OutputWindow window(nullptr, "output");
    window.displayPage(0);
    window.outputLine(1u, QStringLiteral("quiet\n"));
    EXPECT_EQ(window.tabs()->currentIndex(), 0);
    window.outputLine(1u, QStringLiteral("target lost\n"), true);
    EXPECT_EQ(window.tabs()->currentIndex(), 1);
    window.outputLineHtml(QStringLiteral("Find In Files"), QStringLiteral("<i>x</i>"), true);
    EXPECT_EQ(window.tabs()->currentIndex(), 2);
    // Over the command window the line shows there, above the prompt.
    window.viewCommand();
    // With the command window in front, the line is shown there without its leading spaces, in the
    // block just above the prompt. The command window stays current.
    window.outputLine(0u, QStringLiteral("  build failed\n"), true);
    EXPECT_EQ(window.tabs()->currentWidget(), window.commandWindow());
    EXPECT_EQ(window.commandWindow()->document()->lastBlock().previous().text(), QStringLiteral("build failed"));
}

// Typing "6*7" and Return echoes the line after the prompt, prints 42 and shows a new prompt.
// runFile announces the file, shows its output, adds "OK" and then gives a new prompt.
TEST_F(OutputWindowTest, TheCommandWindowTalksToItsInterpreter) {
    OutputWindow window(nullptr, "output");
    CommandLineWindow* console = window.commandWindow();
    EXPECT_TRUE(console->toPlainText().startsWith(QLatin1String("Morrow Command Line (Python 3.")));
    EXPECT_EQ(console->document()->lastBlock().text(), QStringLiteral(">>> "));
    QTest::keyClicks(console, QStringLiteral("6*7"));
    QTest::keyClick(console, Qt::Key_Return);
    EXPECT_TRUE(console->toPlainText().endsWith(QLatin1String(">>> 6*7\n42\n>>> ")))
        << console->toPlainText().toStdString();
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("hello.py")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("print('hello')\n");
    script.close();
    EXPECT_TRUE(window.runFile(script.fileName()));
    EXPECT_TRUE(
        console->toPlainText().endsWith(QStringLiteral("Running file '%1'...\nhello\nOK\n>>> ").arg(script.fileName())))
        << console->toPlainText().toStdString();
}

// Python that the IDE runs outside the command line, here a project
// template's createProject, prints: a fresh prompt follows it, and the line
// typed next reaches the interpreter as it was typed.
TEST_F(OutputWindowTest, AfterATemplatePrintsTheNextTypedLineRunsAsTyped) {
    QTemporaryDir dir;
    QFile module(dir.filePath(QStringLiteral("maker.py")));
    ASSERT_TRUE(module.open(QIODevice::WriteOnly));
    module.write("def createProject(name, template, folder):\n    print('making ' + name)\n");
    module.close();
    OutputWindow window(nullptr, "output");
    CommandLineWindow* console = window.commandWindow();
    QSignalSpy typed(console, &CommandLineWindow::inputLine);

    // The module's createProject is called with the name "p1". Its print goes to the command
    // window, and the outcome must be Created.
    const auto scripts = morrow::readTemplateScripts(QStringLiteral("maker"), dir.path());
    ASSERT_TRUE(scripts);
    const morrow::TemplateScriptResult result = morrow::runTemplateScript(
        QStringLiteral("maker"), *scripts, QStringLiteral("p1"), dir.path(), dir.filePath(QStringLiteral("p1")));
    EXPECT_EQ(result.outcome, morrow::TemplateScriptResult::Created);
    // The prompt comes once the IDE is back in its event loop.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return console->toPlainText().endsWith(QLatin1String("\nmaking p1\n>>> ")); }, 30000))
        << console->toPlainText().toStdString();
    // The typed text must reach inputLine exactly once and unchanged, with nothing from the
    // template's run mixed into it.
    QTest::keyClicks(console, QStringLiteral("AAAAprint('typed')"));
    QTest::keyClick(console, Qt::Key_Return);
    ASSERT_EQ(typed.count(), 1);
    EXPECT_EQ(typed.at(0).at(0).toString(), QStringLiteral("AAAAprint('typed')"));
}

// A middle click with text selected elsewhere pastes as Ctrl+V does in the
// command window, wherever it lands: the text goes to the input line and
// each complete line runs in turn; the history and the prompt stay as they
// were.
TEST_F(OutputWindowTest, AMiddleClickPastesIntoTheInputLineOnly) {
    // The test covers three places times three selections, nine cases in all, each with a fresh
    // window. The "if False:" case runs only its first line and leaves a tab followed by the
    // pasted indented body in the input line.
    QTemporaryDir dir;
    const QString ran = dir.filePath(QStringLiteral("ran"));
    const QString body = QStringLiteral("    open(r'%1', 'w')").arg(ran);
    const struct {
        QString selected;
        QStringList executed;
        QString left;  // in the input line
    } selections[] = {
        // A line end at the end runs the empty line after it too.
        {QStringLiteral("x\n"), {QStringLiteral("x"), QString()}, QString()},
        {QStringLiteral("FFFF"), {}, QStringLiteral("FFFF")},
        {QStringLiteral("if False:\n") + body, {QStringLiteral("if False:")}, QLatin1Char('\t') + body},
    };
    const struct {
        const char* name;
        std::function<int(const QTextDocument&)> position;
    } places[] = {
        {"the history", [](const QTextDocument& text) { return text.firstBlock().position() + 2; }},
        {"the prompt", [](const QTextDocument& text) { return text.lastBlock().position() + 1; }},
        {"the input line", [](const QTextDocument& text) { return text.lastBlock().position() + 4; }},
    };
    for (const auto& place : places) {
        for (const auto& selection : selections) {
            SCOPED_TRACE(place.name + (" with " + selection.selected).toStdString());
            OutputWindow window(nullptr, "output");
            window.resize(800, 400);
            window.show();
            window.viewCommand();
            CommandLineWindow* console = window.commandWindow();
            const QString before = console->toPlainText();
            ASSERT_TRUE(before.endsWith(QLatin1String("\n>>> ")));
            QSignalSpy typed(console, &CommandLineWindow::inputLine);
            middleclick::withSelection(*console, middleclick::pointOf(*console, place.position(*console->document())),
                                       selection.selected);
            QStringList executed;
            for (const QList<QVariant>& line : typed)
                executed << line.at(0).toString();
            EXPECT_EQ(executed, selection.executed);
            EXPECT_EQ(console->input(), selection.left);
            // Whatever the place, the transcript shown before the paste must remain an unchanged
            // prefix.
            EXPECT_TRUE(console->toPlainText().startsWith(before)) << console->toPlainText().toStdString();
            // What the paste left runs as it stands: the body of "if False:"
            // never.
            QTest::keyClick(console, Qt::Key_Return);
            QTest::keyClick(console, Qt::Key_Return);
            EXPECT_FALSE(QFile::exists(ran));
            EXPECT_TRUE(console->toPlainText().startsWith(before));
        }
    }
}

// Copy is enabled only with a selection, and lookup-current-line only when the cursor's line
// matches a pattern.
TEST_F(OutputWindowTest, ActionsFollowTheSelectionAndTheCursorLine) {
    provideActions({"editCopy", "editSelectAll", "editLookupCurrentLine"});
    OutputWindow window(nullptr, "output");
    OutputPage* page = window.page(0);
    page->outputLine(QStringLiteral("plain\nz.c(3)\n"));
    tick(page);
    putCursorOnLine(page, 0);
    EXPECT_FALSE(action("editCopy")->isEnabled());
    EXPECT_FALSE(action("editLookupCurrentLine")->isEnabled());
    putCursorOnLine(page, 1);
    EXPECT_TRUE(action("editLookupCurrentLine")->isEnabled());
    page->selectAll();
    EXPECT_TRUE(action("editCopy")->isEnabled());

    std::unique_ptr<QMenu> menu(page->createContextMenu());
    QStringList texts;
    for (QAction* item : menu->actions())
        texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
    // The menu order is copy, select all, a separator, the page's own Clear, a separator and
    // lookup. Index 3 is therefore Clear, which empties the page when triggered.
    EXPECT_EQ(texts, (QStringList{"editCopy", "editSelectAll", "-", "Clea&r", "-", "editLookupCurrentLine"}));
    menu->actions()[3]->trigger();
    EXPECT_EQ(page->toPlainText(), "");
}

// A font or colour set on the window reaches both existing pages and pages made later. The text
// colour sets WindowText and Text, and the background sets Base, in both active and inactive
// groups.
TEST_F(OutputWindowTest, FontsAndColoursReachEveryPage) {
    OutputWindow window(nullptr, "output");
    EXPECT_EQ(window.page(1)->font().family(), window.pageFont().family());
    window.setPageFont(QFont("Mono", 12));
    window.setTextColour(Qt::blue);
    window.setBackgroundColour(Qt::black);
    window.outputLine(QStringLiteral("Later"), QStringLiteral("x\n"));  // a page made afterwards too
    ASSERT_EQ(window.pageCount(), 4);
    for (uint i = 0; i < 4; ++i) {
        EXPECT_EQ(window.page(i)->font().pointSize(), 12);
        EXPECT_EQ(window.page(i)->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::blue));
        // The text itself is drawn in the colour, focused or not.
        EXPECT_EQ(window.page(i)->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::blue));
        EXPECT_EQ(window.page(i)->palette().color(QPalette::Inactive, QPalette::Text), QColor(Qt::blue));
        EXPECT_EQ(window.page(i)->palette().color(QPalette::Inactive, QPalette::Base), QColor(Qt::black));
    }
}

}  // namespace
