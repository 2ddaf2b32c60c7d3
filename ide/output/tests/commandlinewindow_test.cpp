// The command window's console, driven by keys: the input line after the
// prompt, history in the settings, pasted lines, type-ahead, output that
// comes while a prompt waits.
#include "morrow/output/commandlinewindow.h"

#include "morrow/shell/testing/widgettest.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <functional>
#include <memory>

namespace {

// The window with what its standard deletion keys do in reach: the platform
// decides which keys those are, and the test platform binds no Ctrl+K or
// Ctrl+U, which X11 does.
struct Window : CommandLineWindow {
    using CommandLineWindow::CommandLineWindow;
    using CommandLineWindow::deleteBy;
};

// Each test gets a window wired like the real one: a banner, a prompt, and a fresh prompt after
// every executed line.
class CommandLineWindowTest : public WidgetTest {
protected:
    // The settings object is the same for every test, so each test starts with no stored history.
    CommandLineWindowTest() { settings_.clear(); }

    std::unique_ptr<CommandLineWindow> makeWindow(int maxItems = 50) {
        // Made as a Window, so that the deletion rows below can cast back to it and reach
        // deleteBy.
        std::unique_ptr<CommandLineWindow> window = std::make_unique<Window>(
            &settings_, QStringLiteral("CmdHistory/Cmd"), maxItems, nullptr, "commandWindow");
        // Each executed line is answered with a new prompt, as the
        // interpreter does.
        QObject::connect(window.get(), &CommandLineWindow::inputLine, window.get(),
                         [this, w = window.get()](const QString& line) {
                             executed_ << line;
                             w->outputPrompt(QStringLiteral(">>> "));
                         });
        // After a banner line and a prompt, the input line starts just after ">>> " in the second
        // block, at document position 11.
        window->outputLine(QStringLiteral("banner\n"));
        window->outputPrompt(QStringLiteral(">>> "));
        return window;
    }
    // The last block holds the prompt with the input after it.
    static QString lastLine(const CommandLineWindow& window) { return window.document()->lastBlock().text(); }
    static void typeText(CommandLineWindow& window, const QString& text) { QTest::keyClicks(&window, text); }

    QSettings settings_{QStringLiteral("Tessaly"), QStringLiteral("CommandLineWindowTest")};
    QStringList executed_;
};

TEST_F(CommandLineWindowTest, TheInputLineStartsAfterThePrompt) {
    auto window = makeWindow();
    typeText(*window, QStringLiteral("ab"));
    QTest::keyClick(window.get(), Qt::Key_Home);
    // Home stops at the input start, column 4, just after ">>> ", and not at the start of the
    // block.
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
    // The three blocks are "banner", ">>> a" and the waiting prompt ">>> ".
    EXPECT_EQ(window->document()->blockCount(), 3);
}

TEST_F(CommandLineWindowTest, HistoryIsBrowsedAndKeptAcrossARestart) {
    {
        auto window = makeWindow();
        QTest::keyClick(window.get(), Qt::Key_Up);  // nothing to recall yet
        EXPECT_EQ(window->input(), QString());
        // Two equal commands in a row and an empty one: all four run, but the history keeps "one"
        // and "two" only once each.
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
        // Going Down past the newest entry returns to an empty input line.
        QTest::keyClick(window.get(), Qt::Key_Down);
        QTest::keyClick(window.get(), Qt::Key_Down);
        EXPECT_EQ(window->input(), QString());
    }
    // The first window's destructor wrote the history into settings_, and this window's
    // constructor reads it back.
    auto restarted = makeWindow();
    EXPECT_EQ(restarted->history(), (QStringList{"one", "two"}));
    QTest::keyClick(restarted.get(), Qt::Key_Up);
    EXPECT_EQ(restarted->input(), QStringLiteral("two"));
}

TEST_F(CommandLineWindowTest, OnlyTheNewestEntriesAreLoaded) {
    // Sixty stored entries, Cmd0 = c0 up to Cmd59 = c59, against a limit of 50.
    for (int i = 0; i < 60; ++i)
        settings_.setValue(QStringLiteral("CmdHistory/Cmd%1").arg(i), QStringLiteral("c%1").arg(i));
    auto window = makeWindow(50);
    ASSERT_EQ(window->history().size(), 50);
    // The newest 50 entries are kept, c10 to c59.
    EXPECT_EQ(window->history().first(), QStringLiteral("c10"));
    EXPECT_EQ(window->history().last(), QStringLiteral("c59"));
    // Loading rewrites the keys, so Cmd50 and above are gone at once. On destruction, the kept
    // entries are saved as Cmd0 = c10 up to Cmd49 = c59.
    EXPECT_FALSE(settings_.contains(QStringLiteral("CmdHistory/Cmd50")));
    EXPECT_FALSE(settings_.contains(QStringLiteral("CmdHistory/Cmd59")));
    window.reset();
    EXPECT_EQ(settings_.value(QStringLiteral("CmdHistory/Cmd0")).toString(), QStringLiteral("c10"));
    EXPECT_EQ(settings_.value(QStringLiteral("CmdHistory/Cmd49")).toString(), QStringLiteral("c59"));
}

TEST_F(CommandLineWindowTest, PastedLinesRunOneByOne) {
    // For each clipboard text, this gives the lines that Ctrl+V runs and what stays in the input
    // line. Text that ends in a line end runs "a" and "b", then an empty line, and leaves nothing
    // behind.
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
    // Typing while output is selected neither replaces the selection nor edits the banner; the
    // letter goes to the input line.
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
    // Ctrl+Z here is a break request, not undo.
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(breaks.count(), 1);

    // Typed before the next prompt: shown again after it.
    QObject::disconnect(window.get(), &CommandLineWindow::inputLine, nullptr, nullptr);
    // With the answering slot disconnected, Return brings no new prompt, so what is typed next
    // waits as type-ahead.
    QTest::keyClick(window.get(), Qt::Key_Return);
    typeText(*window, QStringLiteral("ahead"));
    window->outputLine(QStringLiteral("10%"));
    // The carriage return overwrites the "10%" line rather than starting a new one, so only "90%"
    // remains.
    window->outputLine(QStringLiteral("\r90%"));
    window->outputPrompt(QStringLiteral(">>> "));
    EXPECT_EQ(lastLine(*window), QStringLiteral(">>> ahead"));
    EXPECT_TRUE(window->toPlainText().endsWith(QLatin1String("\n90%\n>>> ahead")));
    EXPECT_FALSE(window->toPlainText().contains(QLatin1String("10%")));

    // An alert loses its leading blanks and its line end, and goes above the waiting prompt, which
    // keeps the text typed so far.
    window->outputAlert(QStringLiteral("  Running file 'x.py'...\n"));
    const QTextBlock last = window->document()->lastBlock();
    EXPECT_EQ(last.previous().text(), QStringLiteral("Running file 'x.py'..."));
    EXPECT_EQ(last.text(), QStringLiteral(">>> ahead"));
}

// What runs is what was typed after the prompt, wherever the prompt's text
// ends and whatever came before or after it.
TEST_F(CommandLineWindowTest, ATypedLineRunsAsTyped) {
    // Each case does something to a fresh window, then types a line and presses Return. Exactly
    // one line must run, with the expected text. After the continuation prompt "... \t", the tab
    // is sent along with the typed x.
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

// A cut copies the selection only when it takes it away.
TEST_F(CommandLineWindowTest, ACutCopiesOnlyWhatItTakes) {
    auto window = makeWindow();
    typeText(*window, QStringLiteral("abc"));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTextCursor banner(window->document());
    banner.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    window->setTextCursor(banner);
    // A cut with the banner selected takes nothing, so the clipboard keeps "before" and the banner
    // stays as it was.
    window->cut();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(window->document()->firstBlock().text(), QStringLiteral("banner"));
    QTest::keyClick(window.get(), Qt::Key_End);
    // Two Shift+Left presses from the end select "bc", which the cut takes and copies.
    QTest::keyClick(window.get(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(window.get(), Qt::Key_Left, Qt::ShiftModifier);
    window->cut();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bc"));
    EXPECT_EQ(window->input(), QStringLiteral("a"));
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

// Every way the user can change the window's text, with the cursor on a
// line of the history and at the input's start: the history and the prompt
// stay as they were printed.  The same ways in the input line still edit it.
TEST_F(CommandLineWindowTest, OutsideTheInputLineNothingEditsTheText) {
    using Act = std::function<void(CommandLineWindow&)>;
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) -> Act {
        return [k, m](CommandLineWindow& w) { QTest::keyClick(&w, k, m); };
    };
    // A letter with Ctrl, with the text a keyboard gives it: its control
    // character (QTest would give the letter).
    const auto ctrl = [](Qt::Key letter, Qt::KeyboardModifiers more = Qt::NoModifier) -> Act {
        return [letter, more](CommandLineWindow& w) {
            // The control character is the letter's offset from A, plus one: Ctrl+K gives 11, and
            // Ctrl+U gives 21.
            const QString text(QChar(letter - Qt::Key_A + 1));
            QKeyEvent press(QEvent::KeyPress, letter, Qt::ControlModifier | more, text);
            QKeyEvent release(QEvent::KeyRelease, letter, Qt::ControlModifier | more, text);
            QApplication::sendEvent(&w, &press);
            QApplication::sendEvent(&w, &release);
        };
    };
    const auto inputMethod = [](const char* commit, int replaceFrom = 0, int replaceLength = 0,
                                const char* composing = "") -> Act {
        return [=](CommandLineWindow& w) {
            // The replacement range is relative to the cursor, so (-1, 1) replaces the character
            // before it. A composing text with an empty commit string inserts nothing.
            QInputMethodEvent event(QLatin1String(composing), {});
            event.setCommitString(QLatin1String(commit), replaceFrom, replaceLength);
            QApplication::sendEvent(&w, &event);
        };
    };
    // A drop as Qt delivers one: to the widget that took the drag's entry.
    const Act drop = [](CommandLineWindow& w) {
        QMimeData data;
        data.setText(QStringLiteral("d"));
        const QPoint at = w.cursorRect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Both events go to the viewport, where a text edit takes drags, so the drop reaches the
        // widget that accepted the entry.
        QApplication::sendEvent(w.viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.viewport(), &drop);
    };
    // An edit through the window's accessible text, as a screen reader or a
    // dictation program makes one, at the offsets of the cursor's selection.
    const auto accessible =
        [](std::function<void(QAccessibleInterface&, QAccessibleEditableTextInterface&, int from, int to)> edit)
        -> Act {
        return [edit](CommandLineWindow& w) {
            QAccessibleInterface* text = QAccessible::queryAccessibleInterface(&w);
            ASSERT_NE(text, nullptr);
            ASSERT_NE(text->editableTextInterface(), nullptr);
            edit(*text, *text->editableTextInterface(), w.textCursor().selectionStart(), w.textCursor().selectionEnd());
        };
    };
    // What a standard key that deletes does, whichever key the platform
    // binds to it.
    const auto deletion = [](QKeySequence::StandardKey standard) -> Act {
        // Calls deleteBy directly, since the platform may bind no key to these standard keys. The
        // check also proves that deleteBy recognises the standard key.
        return [standard](CommandLineWindow& w) { EXPECT_TRUE(static_cast<Window&>(w).deleteBy(standard)); };
    };
    const auto binds = [](QKeySequence::StandardKey standard, Qt::Key letter) {
        // Whether this platform binds Ctrl plus that letter to the standard key; this decides what
        // Ctrl+K and Ctrl+U are expected to do in the input line.
        return QKeySequence::keyBindings(standard).contains(QKeySequence(Qt::CTRL | letter));
    };
    // In the input line "abc" the cursor stands after "ab"; a row that
    // selects selects "b" there, "two" on the history's line, and the
    // prompt's last blank with the input's first character at its start.
    const struct {
        // In the history or at the input's start, an edit either changes nothing or lands at the
        // input line's end, as typing, Tab, pasting, a drop and an input method's commit do.
        const char* way;
        bool selects;
        Act act;
        const char* inInput;  // the input line after it, done in the input line
        const char* inHistory;  // the input line after it, done in the history
    } ways[] = {
        {"Shift+Return", false, key(Qt::Key_Return, Qt::ShiftModifier), "abc", "abc"},
        {"Shift+Enter", false, key(Qt::Key_Enter, Qt::ShiftModifier), "abc", "abc"},
        {"Ctrl+Backspace", false, key(Qt::Key_Backspace, Qt::ControlModifier), "c", "abc"},
        {"Ctrl+Delete", false, key(Qt::Key_Delete, Qt::ControlModifier), "ab", "abc"},
        {"Ctrl+K", false, ctrl(Qt::Key_K), binds(QKeySequence::DeleteEndOfLine, Qt::Key_K) ? "ab" : "abc", "abc"},
        {"Ctrl+U", false, ctrl(Qt::Key_U), binds(QKeySequence::DeleteCompleteLine, Qt::Key_U) ? "" : "abc", "abc"},
        {"deleting to the line's end (Ctrl+K on X11)", false, deletion(QKeySequence::DeleteEndOfLine), "ab", "abc"},
        {"deleting the line (Ctrl+U on X11)", false, deletion(QKeySequence::DeleteCompleteLine), "", "abc"},
        {"Backspace", false, key(Qt::Key_Backspace), "ac", "abc"},
        {"Shift+Backspace", false, key(Qt::Key_Backspace, Qt::ShiftModifier), "ac", "abc"},
        {"Alt+Backspace", false, key(Qt::Key_Backspace, Qt::AltModifier), "ac", "abc"},
        {"Delete", false, key(Qt::Key_Delete), "ab", "abc"},
        {"Backspace over a selection", true, key(Qt::Key_Backspace), "ac", "abc"},
        {"Delete over a selection", true, key(Qt::Key_Delete), "ac", "abc"},
        {"Tab", false, key(Qt::Key_Tab), "ab\tc", "abc\t"},
        {"typing", false, [](CommandLineWindow& w) { typeText(w, QStringLiteral("x")); }, "abxc", "abcx"},
        {"typing over a selection", true, [](CommandLineWindow& w) { typeText(w, QStringLiteral("x")); }, "axc",
         "abcx"},
        {"Ctrl+V", false, key(Qt::Key_V, Qt::ControlModifier), "abpc", "abcp"},
        {"Shift+Insert", false, key(Qt::Key_Insert, Qt::ShiftModifier), "abpc", "abcp"},
        {"the Paste command", false, [](CommandLineWindow& w) { w.paste(); }, "abpc", "abcp"},
        {"Qt's paste, a middle click's way", false, [](CommandLineWindow& w) { w.QTextEdit::paste(); }, "abpc", "abcp"},
        {"Ctrl+X", true, key(Qt::Key_X, Qt::ControlModifier), "ac", "abc"},
        {"Shift+Delete", true, key(Qt::Key_Delete, Qt::ShiftModifier), "ac", "abc"},
        {"the Cut command", true, [](CommandLineWindow& w) { w.cut(); }, "ac", "abc"},
        {"the Delete command", false, [](CommandLineWindow& w) { w.remove(); }, "ab", "abc"},
        {"a drop", false, drop, "abcd", "abcd"},
        {"an input method's text", false, inputMethod("i"), "abic", "abci"},
        {"an input method replacing the character before the cursor", false, inputMethod("X", -1, 1), "aXc", "abcX"},
        {"an input method composing", false, inputMethod("", 0, 0, "k"), "abc", "abc"},
        {"an accessible deletion before the cursor", false,
         accessible([](auto&, auto& edit, int at, int) { edit.deleteText(at - 1, at); }), "ac", "abc"},
        {"an accessible insertion at the cursor", false,
         accessible([](auto&, auto& edit, int at, int) { edit.insertText(at, QStringLiteral("y")); }), "abyc", "abc"},
        {"an accessible insertion of two lines", false,
         accessible([](auto&, auto& edit, int at, int) { edit.insertText(at, QStringLiteral("y\nz")); }), "abc", "abc"},
        {"an accessible replacement of the selection", true,
         accessible([](auto&, auto& edit, int from, int to) { edit.replaceText(from, to, QStringLiteral("r")); }),
         "arc", "abc"},
        {"an accessible replacement of the whole text", false,
         accessible([](QAccessibleInterface& text, auto& edit, int, int) {
             edit.replaceText(0, text.textInterface()->characterCount(), QStringLiteral("w"));
         }),
         "abc", "abc"},
        {"the accessible value set", false, accessible([](QAccessibleInterface& text, auto&, int, int) {
             text.setText(QAccessible::Value, QStringLiteral("v"));
         }),
         "abc", "abc"},
        {"Ctrl+Y", false, ctrl(Qt::Key_Y), "abc", "abc"},
        {"Ctrl+Shift+Z", false, ctrl(Qt::Key_Z, Qt::ShiftModifier), "abc", "abc"},
        {"undo", false, [](CommandLineWindow& w) { w.undo(); }, "abc", "abc"},
        {"redo", false,
         [](CommandLineWindow& w) {
             w.undo();
             w.redo();
         },
         "abc", "abc"},
    };
    // Three cursor places: in the history inside "two words", at the input start, and after "ab"
    // in the input line.
    enum Where { History, InputStart, InInput };
    for (const auto& way : ways) {
        for (const Where where : {History, InputStart, InInput}) {
            SCOPED_TRACE(std::string(way.way) + (where == History      ? " in the history"
                                                 : where == InputStart ? " at the input's start"
                                                                       : " in the input line"));
            auto window = makeWindow();
            // Two commands run first, so the history has a line of two words to try edits on.
            for (const char* command : {"one", "two words"}) {
                typeText(*window, QLatin1String(command));
                QTest::keyClick(window.get(), Qt::Key_Return);
            }
            typeText(*window, QStringLiteral("abc"));
            // The printed text is 33 characters long: "banner\n" has 7, ">>> one\n" 8, ">>> two
            // words\n" 14 and ">>> " 4. So the input line starts at 33, and "two" starts at 19.
            const QString printed = QStringLiteral("banner\n>>> one\n>>> two words\n>>> ");
            ASSERT_EQ(window->toPlainText(), printed + QStringLiteral("abc"));
            QApplication::clipboard()->setText(QStringLiteral("p"));
            const qsizetype inputStart = printed.size();
            const qsizetype two = printed.indexOf(QLatin1String("two"));
            // Without a selection, the cursor stands at 23 (after "two "), at 33, or at 35 (after
            // "ab").
            const qsizetype at = where == History ? two + 4 : where == InputStart ? inputStart : inputStart + 2;
            QTextCursor cursor(window->document());
            if (way.selects) {
                // The selection covers "two" (19 to 22), the prompt's last blank and "a" (32 to
                // 34), or "b" (34 to 35).
                const qsizetype from = where == History ? two : where == InputStart ? inputStart - 1 : inputStart + 1;
                cursor.setPosition(static_cast<int>(from));
                cursor.setPosition(static_cast<int>(from + (where == History ? 3 : 1) + (where == InputStart)),
                                   QTextCursor::KeepAnchor);
            } else {
                cursor.setPosition(static_cast<int>(at));
            }
            window->setTextCursor(cursor);

            way.act(*window);

            const QString text = window->toPlainText();
            // The history and the prompt must be unchanged, and everything after them must be the
            // input line itself, with no line end inserted.
            EXPECT_EQ(text.left(inputStart), printed);
            EXPECT_EQ(text.mid(inputStart), window->input()) << "the input line is no longer one line";
            // At the input's start, no particular input is required, only that nothing before it
            // changed.
            if (where == InInput) {
                EXPECT_EQ(window->input(), QString::fromLatin1(way.inInput));
            } else if (where == History) {
                EXPECT_EQ(window->input(), QString::fromLatin1(way.inHistory));
            }
        }
    }
}

// Assistive technology reads the whole window, moves its cursor and selects
// in it as in any text edit (only its edits are the input line's).
TEST_F(CommandLineWindowTest, TheAccessibleTextReadsTheWholeWindow) {
    auto window = makeWindow();
    // The window is shown so that character rectangles and points come from a real layout.
    window->resize(400, 300);
    window->show();
    typeText(*window, QStringLiteral("abc"));
    const QString shown = window->toPlainText();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().editable);
    EXPECT_EQ(accessible->text(QAccessible::Value), shown);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), shown.size());
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    EXPECT_EQ(text->cursorPosition(), shown.size());
    // Selection 0, from offset 1 to 4, covers "ann" of "banner".
    text->setSelection(0, 1, 4);
    EXPECT_EQ(window->textCursor().selectedText(), QStringLiteral("ann"));
    ASSERT_EQ(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 4));
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    text->setCursorPosition(2);
    EXPECT_EQ(window->textCursor().position(), 2);
    // The text is "banner\n>>> abc", so the first 'b' after offset 0 is the one in "abc", at
    // offset 12.
    const int offset = static_cast<int>(shown.indexOf(QLatin1Char('b'), 1));  // "banner"'s b is at 0
    EXPECT_EQ(text->offsetAtPoint(text->characterRect(offset).center()), offset);
}

// A drag of the selection, however far the mouse goes before it starts,
// only offers a copy: a program that takes the drop cannot move the text out
// of the history.
TEST_F(CommandLineWindowTest, ADragOfTheHistoryOffersOnlyACopy) {
    auto window = makeWindow();
    window->resize(400, 300);
    window->show();
    QTextCursor banner(window->document());
    banner.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    window->setTextCursor(banner);
    // A point inside the selected "banner", a little to the right of the document's start.
    const QPoint on = window->cursorRect(QTextCursor(window->document())).center() + QPoint(4, 0);
    QTest::mousePress(window->viewport(), Qt::LeftButton, {}, on);
    // The mouse moves four drag distances, well past the distance at which a drag starts.
    const QPoint far = on + QPoint(4 * QApplication::startDragDistance(), 0);
    QMouseEvent move(QEvent::MouseMove, QPointF(far), QPointF(window->viewport()->mapToGlobal(far)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->viewport(), &move);
    // The drag is looked for among the window's children, and at least one must exist.
    const QList<QDrag*> drags = window->findChildren<QDrag*>();
    ASSERT_FALSE(drags.isEmpty()) << "no drag started";
    for (const QDrag* drag : drags)
        EXPECT_EQ(drag->supportedActions(), Qt::CopyAction);
    EXPECT_EQ(window->document()->firstBlock().text(), QStringLiteral("banner"));
}

}  // namespace
