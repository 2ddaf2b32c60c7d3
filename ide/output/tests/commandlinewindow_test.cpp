// The command window's console, driven by keys: the input line after the
// prompt, history in the settings, pasted lines, type-ahead, output that
// comes while a prompt waits.
#include "morrow/output/commandlinewindow.h"

#include "morrow/shell/testing/widgettest.h"

#include <QApplication>
#include <QClipboard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <functional>
#include <memory>

namespace {

class CommandLineWindowTest : public WidgetTest {
protected:
    CommandLineWindowTest() { settings_.clear(); }

    std::unique_ptr<CommandLineWindow> makeWindow(int maxItems = 50) {
        auto window = std::make_unique<CommandLineWindow>(&settings_, QStringLiteral("CmdHistory/Cmd"), maxItems,
                                                          nullptr, "commandWindow");
        // Each executed line is answered with a new prompt, as the
        // interpreter does.
        QObject::connect(window.get(), &CommandLineWindow::inputLine, window.get(),
                         [this, w = window.get()](const QString& line) {
                             executed_ << line;
                             w->outputPrompt(QStringLiteral(">>> "));
                         });
        window->outputLine(QStringLiteral("banner\n"));
        window->outputPrompt(QStringLiteral(">>> "));
        return window;
    }
    static QString lastLine(const CommandLineWindow& window) { return window.document()->lastBlock().text(); }
    static void typeText(CommandLineWindow& window, const QString& text) { QTest::keyClicks(&window, text); }

    QSettings settings_{QStringLiteral("Tessaly"), QStringLiteral("CommandLineWindowTest")};
    QStringList executed_;
};

TEST_F(CommandLineWindowTest, TheInputLineStartsAfterThePrompt) {
    auto window = makeWindow();
    typeText(*window, QStringLiteral("ab"));
    QTest::keyClick(window.get(), Qt::Key_Home);
    EXPECT_EQ(window->textCursor().positionInBlock(), 4);
    // Backspace at the input start touches nothing of the prompt.
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    EXPECT_EQ(lastLine(*window), QStringLiteral(">>> ab"));
    QTest::keyClick(window.get(), Qt::Key_End);
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    EXPECT_EQ(window->input(), QStringLiteral("a"));
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(executed_, QStringList{QStringLiteral("a")});
    EXPECT_EQ(lastLine(*window), QStringLiteral(">>> "));
    // The same prompt again is not printed twice.
    window->outputPrompt(QStringLiteral(">>> "));
    EXPECT_EQ(window->document()->blockCount(), 3);
}

TEST_F(CommandLineWindowTest, HistoryIsBrowsedAndKeptAcrossARestart) {
    {
        auto window = makeWindow();
        QTest::keyClick(window.get(), Qt::Key_Up);  // nothing to recall yet
        EXPECT_EQ(window->input(), QString());
        for (const char* command : {"one", "two", "two", ""}) {
            typeText(*window, QLatin1String(command));
            QTest::keyClick(window.get(), Qt::Key_Return);
        }
        EXPECT_EQ(executed_, (QStringList{"one", "two", "two", ""}));
        EXPECT_EQ(window->history(), (QStringList{"one", "two"}));
        QTest::keyClick(window.get(), Qt::Key_Up);
        EXPECT_EQ(window->input(), QStringLiteral("two"));
        QTest::keyClick(window.get(), Qt::Key_Up);
        EXPECT_EQ(window->input(), QStringLiteral("one"));
        QTest::keyClick(window.get(), Qt::Key_Down);
        QTest::keyClick(window.get(), Qt::Key_Down);
        EXPECT_EQ(window->input(), QString());
    }
    auto restarted = makeWindow();
    EXPECT_EQ(restarted->history(), (QStringList{"one", "two"}));
    QTest::keyClick(restarted.get(), Qt::Key_Up);
    EXPECT_EQ(restarted->input(), QStringLiteral("two"));
}

TEST_F(CommandLineWindowTest, OnlyTheNewestEntriesAreLoaded) {
    for (int i = 0; i < 60; ++i)
        settings_.setValue(QStringLiteral("CmdHistory/Cmd%1").arg(i), QStringLiteral("c%1").arg(i));
    auto window = makeWindow(50);
    ASSERT_EQ(window->history().size(), 50);
    EXPECT_EQ(window->history().first(), QStringLiteral("c10"));
    EXPECT_EQ(window->history().last(), QStringLiteral("c59"));
    EXPECT_FALSE(settings_.contains(QStringLiteral("CmdHistory/Cmd50")));
    EXPECT_FALSE(settings_.contains(QStringLiteral("CmdHistory/Cmd59")));
    window.reset();
    EXPECT_EQ(settings_.value(QStringLiteral("CmdHistory/Cmd0")).toString(), QStringLiteral("c10"));
    EXPECT_EQ(settings_.value(QStringLiteral("CmdHistory/Cmd49")).toString(), QStringLiteral("c59"));
}

TEST_F(CommandLineWindowTest, PastedLinesRunOneByOne) {
    const struct {
        const char* clipboard;
        QStringList executed;
        const char* left;
    } cases[] = {
        {"a = 1\nb = 2\nprint(a + b)", {"a = 1", "b = 2"}, "print(a + b)"},
        {"a\nb\n", {"a", "b", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clipboard);
        executed_.clear();
        auto window = makeWindow();
        QApplication::clipboard()->setText(QString::fromLatin1(c.clipboard));
        QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(executed_, c.executed);
        EXPECT_EQ(window->input(), QString::fromLatin1(c.left));
    }
}

TEST_F(CommandLineWindowTest, TypingOverOutputGoesToTheInputLine) {
    auto window = makeWindow();
    QTextCursor cursor(window->document());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);  // "banner"
    window->setTextCursor(cursor);
    typeText(*window, QStringLiteral("x"));
    EXPECT_EQ(window->document()->firstBlock().text(), QStringLiteral("banner"));
    EXPECT_EQ(window->input(), QStringLiteral("x"));
    // Delete and cut leave output alone too.
    window->setTextCursor(cursor);
    QTest::keyClick(window.get(), Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    EXPECT_EQ(window->document()->firstBlock().text(), QStringLiteral("banner"));
}

TEST_F(CommandLineWindowTest, OutputAlertsAndTypeAhead) {
    auto window = makeWindow();
    QSignalSpy breaks(window.get(), &CommandLineWindow::breakExecution);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(breaks.count(), 1);

    // Typed before the next prompt: shown again after it.
    QObject::disconnect(window.get(), &CommandLineWindow::inputLine, nullptr, nullptr);
    QTest::keyClick(window.get(), Qt::Key_Return);
    typeText(*window, QStringLiteral("ahead"));
    window->outputLine(QStringLiteral("10%"));
    window->outputLine(QStringLiteral("\r90%"));
    window->outputPrompt(QStringLiteral(">>> "));
    EXPECT_EQ(lastLine(*window), QStringLiteral(">>> ahead"));
    EXPECT_TRUE(window->toPlainText().endsWith(QLatin1String("\n90%\n>>> ahead")));
    EXPECT_FALSE(window->toPlainText().contains(QLatin1String("10%")));

    window->outputAlert(QStringLiteral("  Running file 'x.py'...\n"));
    const QTextBlock last = window->document()->lastBlock();
    EXPECT_EQ(last.previous().text(), QStringLiteral("Running file 'x.py'..."));
    EXPECT_EQ(last.text(), QStringLiteral(">>> ahead"));
}

// What runs is what was typed after the prompt, wherever the prompt's text
// ends and whatever came before or after it.
TEST_F(CommandLineWindowTest, ATypedLineRunsAsTyped) {
    const struct {
        const char* before;  // what happened before the line was typed
        std::function<void(CommandLineWindow&)> happen;
        const char* typed;
        const char* executed;
    } cases[] = {
        {"the window was cleared, prompt and all", [](CommandLineWindow& w) { w.clear(); }, "print(1)", "print(1)"},
        {"an alert in rich text came above the prompt",
         [](CommandLineWindow& w) { w.outputAlertHtml(QStringLiteral("<b>build failed</b>")); }, "a = 1", "a = 1"},
        {"a continuation prompt with a tab for the indentation",
         [](CommandLineWindow& w) { w.outputPrompt(QStringLiteral("... \t")); }, "x", "\tx"},
        {"output came while the prompt waited, then the prompt again",
         [](CommandLineWindow& w) {
             typeText(w, QStringLiteral("ab"));
             w.outputLine(QStringLiteral("making p1\n"));
             w.outputPrompt(QStringLiteral(">>> "));
         },
         "c", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        executed_.clear();
        auto window = makeWindow();
        c.happen(*window);
        typeText(*window, QLatin1String(c.typed));
        QTest::keyClick(window.get(), Qt::Key_Return);
        EXPECT_EQ(executed_, QStringList{QLatin1String(c.executed)});
    }
}

// Output that comes while a prompt waits takes the prompt's line, and the
// prompt that follows it carries what was typed there.
TEST_F(CommandLineWindowTest, OutputWhileAPromptWaitsGoesAboveTheNextPrompt) {
    auto window = makeWindow();
    typeText(*window, QStringLiteral("ab"));
    window->outputLine(QStringLiteral("making p1\n"));
    window->outputPrompt(QStringLiteral(">>> "));
    EXPECT_EQ(window->toPlainText(), QStringLiteral("banner\nmaking p1\n>>> ab"));
    EXPECT_EQ(window->input(), QStringLiteral("ab"));
}

}  // namespace
