/*
 * Tests the editor's TextView for C documents: interfaces looked up by name, split panes and which
 * pane is active, markers and line numbers, navigation and editing, reindenting a selection, the
 * context menu, applying text formats, margin rows next to wrapped lines, pasting clipboards that
 * hold no text, and the Find and Replace dialogs. makeView builds a C document template, a
 * document holding the given text and a view on it, and the tests then act through view_ and
 * inspect document_'s QTextDocument. The dialog tests use the same fixture and read any message
 * boxes through a RecordingPrompter's boxes().
 */
#include "editorfonts.h"
#include "morrow/editor/finddialogs.h"
#include "morrow/editor/indenter.h"
#include "morrow/editor/largetextview.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/editor/textviewmargin.h"
#include "morrow/shell/testing/widgettest.h"
#include "prompter/recordingprompter.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTextLayout>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Fixture owning the document template, a TextDocument and its TextView for one test.
class TextViewTest : public WidgetTest {
protected:
    // A view on a document of the C type holding `text`.
    void makeView(const QString& text) {
        type_ = std::make_unique<CDocumentTemplate>("C Source File", "Creates a C source file", QPixmap(),
                                                    QStringList{"c"});
        // The C template is expected to create a TextDocument, so the static_cast takes that for
        // granted.
        document_.reset(static_cast<TextDocument*>(type_->createDocument()));
        document_->textDocument()->setPlainText(text);
        // Clearing the modified flag means the starting text does not count as an edit, so undoing
        // back to it leaves the document unmodified.
        document_->textDocument()->setModified(false);
        view_.reset(static_cast<TextView*>(type_->createView(document_.get())));
        // The view is sized and shown so that its panes are laid out and isVisible and
        // cursor-rectangle checks mean something.
        view_->resize(400, 400);
        view_->show();
    }
    // The QTextEdit of the pane at the given index in panes().
    QTextEdit* editorOf(int pane) const { return view_->panes()[pane]->editPart(); }
    // With no anchor the cursor is just moved to position; otherwise the selection runs from
    // anchor to position and the cursor ends at position. For example, place(0, 3) selects
    // characters 0 to 3 with the cursor at 0.
    void place(int position, int anchor = -1) {
        QTextCursor cursor(document_->textDocument());
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0)
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        view_->activePane()->editPart()->setTextCursor(cursor);
    }

    // Members are destroyed in reverse order, so the template goes last, after the document and
    // the view.
    std::unique_ptr<CDocumentTemplate> type_;
    std::unique_ptr<TextDocument> document_;
    std::unique_ptr<TextView> view_;  // goes first: views before their document
};

// Each name must yield a pointer that no other name yields, and qt_metacast must give the same
// pointer.
TEST_F(TextViewTest, InterfacesByNameAreDistinctSubObjects) {
    makeView("x");
    const char* names[] = {"IViewWithMarkers", "ITextNavigation", "ISourceView", "IViewWithLineNumbers"};
    QList<void*> found;
    for (const char* name : names) {
        void* out = nullptr;
        EXPECT_TRUE(view_->queryViewInterface(QLatin1String(name), &out)) << name;
        EXPECT_FALSE(found.contains(out)) << name;
        // The meta-object cast answers the same sub-object.
        EXPECT_EQ(view_->qt_metacast(name), out) << name;
        found.append(out);
    }
    // out starts non-null so that the check below shows a failed query resets it to nullptr.
    void* out = &found;
    EXPECT_FALSE(view_->queryViewInterface("IHelpView", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(viewInterface<ITextNavigation>(view_.get(), "ITextNavigation"),
              static_cast<ITextNavigation*>(view_.get()));
}

TEST_F(TextViewTest, ASplitShowsTheActiveLineAndStaysInactiveUntilFocused) {
    QString lines;
    for (int i = 0; i < 60; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    makeView(lines);
    view_->gotoLine(40);
    TextViewEdit* first = view_->activePane();
    view_->split();
    ASSERT_EQ(view_->panes().size(), 2);
    EXPECT_EQ(view_->activePane(), first);
    EXPECT_EQ(editorOf(1)->textCursor().blockNumber(), 39);
    // Both panes edit the one text.
    QTest::keyClicks(editorOf(1), "abc");
    EXPECT_TRUE(editorOf(0)->document()->toPlainText().contains("abcline 39"));

    QSignalSpy activated(view_.get(), &View::viewActivated);
    // A focus-in event alone makes the second pane active and emits viewActivated exactly once.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(editorOf(1), &focus);
    EXPECT_EQ(view_->activePane(), view_->panes()[1]);
    EXPECT_EQ(activated.size(), 1);
}

TEST_F(TextViewTest, CollapsingPanesHidesAllButTheLastVisible) {
    makeView("text");
    view_->split();
    QSplitter* splitter = view_->splitter();
    // setSizes does not emit splitterMoved, so the slot is invoked by name with position 0 and
    // handle 1.
    splitter->setSizes({0, 300});
    QMetaObject::invokeMethod(view_.get(), "onSplitterMoved", Q_ARG(int, 0), Q_ARG(int, 1));
    EXPECT_FALSE(view_->panes()[0]->isVisible());
    EXPECT_EQ(view_->activePane(), view_->panes()[0]);  // the first, even hidden
    // With both panes collapsed, the second stays visible so that at least one pane is always on
    // screen.
    splitter->setSizes({0, 0});
    QMetaObject::invokeMethod(view_.get(), "onSplitterMoved", Q_ARG(int, 0), Q_ARG(int, 1));
    EXPECT_TRUE(view_->panes()[1]->isVisible());  // the only visible pane stays
}

TEST_F(TextViewTest, MarkersReachEveryPaneAndLineNumbersChangeOnce) {
    makeView("a\nb\nc");
    view_->split();
    // Marker lines use the same 1-based numbering as gotoLine: the marker goes on "b".
    view_->setMarker(2, BreakpointEnabledMarker, true, false);
    for (TextViewEdit* pane : view_->panes())
        EXPECT_TRUE(pane->hasMarker(2, BreakpointEnabledMarker));
    EXPECT_TRUE(view_->hasMarker(2, BreakpointMarkerMask));
    EXPECT_FALSE(view_->markerOnCursorLine(BreakpointMarkerMask));
    view_->gotoLine(2);
    EXPECT_TRUE(view_->markerOnCursorLine(BreakpointMarkerMask));
    view_->clearMarkers(BreakpointMarkerMask);
    EXPECT_FALSE(view_->hasMarker(2, BreakpointEnabledMarker));

    view_->setShowLineNumbers(true);
    EXPECT_TRUE(view_->panes()[1]->marginPart()->showLineNumbers());
    // Changing the pane's margin directly does not change the view's own flag, so the next call
    // sees no change and does nothing.
    view_->panes()[1]->marginPart()->setShowLineNumbers(false);
    view_->setShowLineNumbers(true);  // unchanged: nothing happens
    EXPECT_FALSE(view_->panes()[1]->marginPart()->showLineNumbers());
}

TEST_F(TextViewTest, NavigationAndSourceOperations) {
    makeView("int a;\nint b;\n");
    QSignalSpy moves(view_.get(), &View::cursorPositionChanged);
    view_->gotoLine(2);
    view_->gotoLine(1);
    ASSERT_FALSE(moves.isEmpty());
    EXPECT_EQ(moves.last(), (QVariantList{0, 0}));
    EXPECT_TRUE(view_->find("b", true, true, true, true));
    EXPECT_EQ(view_->selectedText(), "b");
    int line = -1;
    int column = -1;
    view_->cursorPosition(line, column);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 5);

    place(0);
    view_->remove();  // no selection: nothing
    EXPECT_EQ(document_->textDocument()->toPlainText(), "int a;\nint b;\n");
    // The cursor is at 0 after place(0), so "x" goes at the very start.
    view_->insertText("x");
    EXPECT_EQ(document_->textDocument()->toPlainText(), "xint a;\nint b;\n");
    view_->undo();
    EXPECT_EQ(document_->textDocument()->toPlainText(), "int a;\nint b;\n");
}

TEST_F(TextViewTest, FormatSelectionReindentsUpToALineStartingAtTheSelectionEnd) {
    makeView("f() {\na;\nb;\nc;\nd;");
    const int startOfC = document_->textDocument()->findBlockByNumber(3).position();
    // "f() {\n" takes positions 0 to 5, so 7 lies inside "a;", and "c;" starts at 12. The
    // selection ends at column 0 of "c;", yet that line is reindented while "d;" is not.
    place(startOfC, 7);  // from inside "a" to the first column of "c"
    view_->formatSelection();
    EXPECT_EQ(document_->textDocument()->toPlainText(), "f() {\n    a;\n    b;\n    c;\nd;");
    view_->undo();  // one step
    EXPECT_EQ(document_->textDocument()->toPlainText(), "f() {\na;\nb;\nc;\nd;");
}

// Typing marks the document modified. Undoing back to the starting text clears the flag, and the
// title changes at least once each way.
TEST_F(TextViewTest, EditsMarkTheDocumentAndUndoCleansIt) {
    makeView("x");
    QSignalSpy titles(view_.get(), &View::viewTitleChanged);
    QTest::keyClicks(editorOf(0), "y");
    EXPECT_TRUE(document_->isModified());
    view_->undo();
    EXPECT_FALSE(document_->isModified());
    EXPECT_GE(titles.size(), 2);
}

TEST_F(TextViewTest, ContextMenuHoldsTheCommandsThatExist) {
    // Only these actions exist, so the menu holds just them. Their texts are their names, and
    // separators mark the gaps between groups.
    provideActions({"editUndo", "editCut", "editPaste", "debugToggleBreakpoint"});
    makeView("x");
    std::unique_ptr<QMenu> menu(view_->createContextMenu());
    QStringList texts;
    for (QAction* item : menu->actions())
        texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(texts, (QStringList{"editUndo", "-", "editCut", "editPaste", "-", "debugToggleBreakpoint"}));

    // A right click in the text opens the menu where the pointer is, beside
    // the margin and not a margin's width to the left of it.
    view_->setShowLineNumbers(true);
    QCoreApplication::processEvents();  // the wider margin is laid out
    QWidget* text = view_->activePane()->editPart()->viewport();
    const QPoint click(30, 10);
    QPoint shownAt(-1, -1);
    // The timer fires while the menu is open and the event is still being handled; it records
    // where the popup appeared and closes it so sendEvent can return.
    QTimer::singleShot(0, [&shownAt] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shownAt = popup->pos();
            popup->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, click, text->mapToGlobal(click));
    QApplication::sendEvent(text, &event);
    // The menu must open exactly at the click's global position.
    EXPECT_EQ(shownAt, text->mapToGlobal(click));
}

TEST_F(TextViewTest, FormatsGiveTheFontTabStopsAndBackground) {
    // Tab size 8 is set on the formats before they reach the view.
    MORROWTextFormats formats(false);
    ASSERT_TRUE(formats.loadFromFile(QStringLiteral(SHIPPED_TEXTFORMATS)));
    formats.setTabSize(8);
    makeView("x");
    view_->setTextFormats(formats);
    QTextCharFormat body;
    formats.charFormat(body, 1);
    QTextEdit* editor = editorOf(0);
    EXPECT_EQ(editor->font().family(), body.font().family());
    EXPECT_EQ(view_->highlighter()->indenter()->tabSize(), 8);
    // The tab stop is 8 widths of '0' in the editor's font; with a '0' 7.5 pixels wide that is 60
    // pixels.
    EXPECT_DOUBLE_EQ(editor->tabStopDistance(), 8 * QFontMetricsF(editor->font()).horizontalAdvance('0'));
    QTextCharFormat normal;
    formats.charFormat(normal, 0);
    // The editor's base colour comes from format 0, Normal text, while its font comes from format
    // 1.
    EXPECT_EQ(editor->palette().color(QPalette::Active, QPalette::Base), normal.background().color());
}

// Line 100 of a C file is 3,000 characters long and wraps at the editor's
// 10,000 pixels: each margin row, on that line and far below it, starts at
// its line's top and is as high as the line with all its pieces, in every
// font the options offer; a click on the wrapped line's last piece is that
// line, and one beside line 500 is line 500.
TEST_F(TextViewTest, MarginRowsStayBesideTheirLinesBelowAWrappedLine) {
    QString text;
    for (int line = 1; line <= 600; ++line) {
        if (line == 100)
            text += QStringLiteral("wide = {") + QStringLiteral("12, ").repeated(748) + QStringLiteral("0};\n");
        else
            text += QStringLiteral("value%1 = %1;\n").arg(line);
    }
    makeView(text);
    view_->resize(700, 500);
    // Line numbers are switched on in the formats, so each setTextFormats below also shows the
    // margin numbers.
    MORROWTextFormats formats(false);
    ASSERT_TRUE(formats.loadFromFile(QStringLiteral(SHIPPED_TEXTFORMATS)));
    formats.setShowLineNumbers(true);
    TextViewEditPart* edit = view_->activePane()->editPart();
    TextViewMarginPart* margin = view_->activePane()->marginPart();
    QTextDocument* document = edit->document();
    ASSERT_GE(document->findBlockByNumber(99).text().size(), 3000);

    // Where the editor puts a line, in the view's coordinates.
    const auto lineSpan = [&](int index) {
        const QRectF bounds = document->documentLayout()->blockBoundingRect(document->findBlockByNumber(index));
        const int top = edit->viewport()->mapTo(view_.get(), QPoint(0, qRound(bounds.top()))).y() -
                        edit->verticalScrollBar()->value();
        return qMakePair(top, qRound(bounds.height()));
    };
    const QList<EditorFont> fonts = editorFontsToTry();
    ASSERT_FALSE(fonts.isEmpty());
    // The whole check repeats for each font editorFontsToTry returns, since row heights depend on
    // the font.
    for (const EditorFont& font : fonts) {
        SCOPED_TRACE(font.name());
        useEditorFont(formats, font);
        view_->setTextFormats(formats);
        for (int line : {100, 101, 102, 150, 500}) {
            SCOPED_TRACE(line);
            view_->gotoLine(line);
            QApplication::processEvents();
            const QTextBlock block = document->findBlockByNumber(line - 1);
            if (line == 100) {
                ASSERT_GE(block.layout()->lineCount(), 2);  // it wraps
            }
            const auto [lineTop, lineHeight] = lineSpan(line - 1);
            // rowRect and item take the 0-based block index, while the item's text is the 1-based
            // line number.
            const QRect row = margin->rowRect(line - 1);
            EXPECT_EQ(margin->viewport()->mapTo(view_.get(), row.topLeft()).y(), lineTop);
            EXPECT_EQ(row.height(), lineHeight);
            // The text cursor at the line's start stands at the row's top;
            // on a line all in the body font it is as high as the row.
            const QRect cursor = edit->cursorRect(QTextCursor(block));
            // The cursor's centre must lie inside the viewport, which shows gotoLine scrolled the
            // line into view before the positions are compared.
            ASSERT_TRUE(edit->viewport()->rect().contains(cursor.center()));
            EXPECT_EQ(edit->viewport()->mapTo(view_.get(), cursor.topLeft()).y(), lineTop);
            // On the wrapped line the cursor is only one piece high while the row covers every
            // piece, so the heights are compared only on other lines.
            if (line != 100) {
                EXPECT_EQ(cursor.height(), row.height());
            }
            EXPECT_EQ(margin->item(line - 1).text(), QString::number(line));
        }
    }

    QSignalSpy toggles(margin, &TextViewMarginPart::toggleBreakpoint);
    // Takes the vertical centre of the cursor's rectangle, maps it through the view into the
    // margin, and clicks halfway across the margin at that height.
    const auto clickBeside = [&](const QTextCursor& at) {
        const int y = edit->viewport()->mapTo(view_.get(), edit->cursorRect(at).center()).y();
        const QPoint inMargin = margin->viewport()->mapFrom(view_.get(), QPoint(0, y));
        QTest::mouseClick(margin->viewport(), Qt::LeftButton, {},
                          QPoint(margin->viewport()->width() / 2, inMargin.y()));
    };
    view_->gotoLine(100);
    QApplication::processEvents();
    const QTextBlock wrapped = document->findBlockByNumber(99);
    // The last QTextLine of the wrapped block; the cursor is placed at its first character so the
    // click lands beside the final piece.
    const QTextLine lastPiece = wrapped.layout()->lineAt(wrapped.layout()->lineCount() - 1);
    QTextCursor onLastPiece(wrapped);
    onLastPiece.setPosition(wrapped.position() + lastPiece.textStart());
    clickBeside(onLastPiece);
    ASSERT_EQ(toggles.size(), 1);
    // The signal carries the 1-based line, 100, and the click also moves the text cursor to block
    // 99.
    EXPECT_EQ(toggles.at(0).at(0).toInt(), 100);
    EXPECT_EQ(edit->textCursor().blockNumber(), 99);
    view_->gotoLine(500);
    QApplication::processEvents();
    clickBeside(QTextCursor(document->findBlockByNumber(499)));
    ASSERT_EQ(toggles.size(), 2);
    EXPECT_EQ(toggles.at(1).at(0).toInt(), 500);
    EXPECT_EQ(edit->textCursor().blockNumber(), 499);
}

// A paste of a clipboard that holds no text is an ordinary edit that changes
// nothing, by the Paste command and by Ctrl+V alike: a clipboard that offers
// no format at all (what a desktop clipboard holds when no program owns
// it), the empty text that the large view's Copy puts there with nothing
// selected, an image only, and a format of no text.  Text pastes as before.
TEST_F(TextViewTest, PastingAClipboardWithoutTextChangesNothing) {
    // A small file is opened in the large-text view so that its copy() with nothing selected can
    // fill the clipboard.
    QTemporaryDir folder;
    const QString bigPath = folder.filePath(QStringLiteral("big.txt"));
    QFile big(bigPath);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("first line\nsecond line\n");
    big.close();
    LargeTextDocTemplate largeType;
    const std::unique_ptr<Document> largeDocument(largeType.createDocument());
    ASSERT_TRUE(largeDocument->open(bigPath));
    const std::unique_ptr<View> largeView(largeType.createView(largeDocument.get()));

    makeView("int a;\nint b;\n");
    TextViewEditPart* edit = view_->activePane()->editPart();
    // Focus is needed so that the Ctrl+V key clicks reach the editor.
    edit->setFocus();
    // "int a;\n" is 7 characters, so the cursor stands at the start of the second line.
    place(7);
    QClipboard* clipboard = QApplication::clipboard();
    // Each case replaces the clipboard contents with one kind of data that holds no text.
    const struct {
        const char* name;
        std::function<void()> fill;
    } cases[] = {
        {"no format", [&] { clipboard->setMimeData(new QMimeData); }},
        {"the large view's copy of no selection", [&] { largeView->copy(); }},
        {"an image only",
         [&] {
             QImage image(4, 4, QImage::Format_RGB32);
             image.fill(Qt::red);
             auto* data = new QMimeData;
             data->setImageData(image);
             clipboard->setMimeData(data);
         }},
        {"a format of no text",
         [&] {
             auto* data = new QMimeData;
             data->setData(QStringLiteral("application/x-zyk-odd"), "odd");
             clipboard->setMimeData(data);
         }},
    };
    for (const auto& c : cases) {
        c.fill();
        // This guards the case itself: if the clipboard did hold text, the paste checks would
        // prove nothing.
        EXPECT_TRUE(clipboard->text().isEmpty()) << c.name;
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        view_->paste();
        EXPECT_EQ(document_->textDocument()->toPlainText(), "int a;\nint b;\n") << c.name;
        // Pasting nothing must not even mark the document modified, and the cursor must stay at 7.
        EXPECT_FALSE(document_->textDocument()->isModified()) << c.name;
        EXPECT_EQ(edit->textCursor().position(), 7) << c.name;
    }
    // Ctrl+V and paste() both run, so "xx" goes in front of "int b;".
    clipboard->setText(QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    view_->paste();
    EXPECT_EQ(document_->textDocument()->toPlainText(), "int a;\nxxint b;\n");
}

}  // namespace

namespace {

// Collects a combo box's item texts in order so that a history can be compared as a whole.
QStringList itemsOf(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

TEST_F(TextViewTest, FindDialogAnnouncesSearchesAndKeepsItsHistory) {
    FindDialog dialog(nullptr, "findDialog");
    QSignalSpy finds(&dialog, &FindDialog::find);
    // Sets the search text and clicks Find Next, as a user would.
    const auto search = [&](const QString& text) {
        dialog.FindWhatCombo->setEditText(text);
        dialog.FindNextButton->click();
    };
    search("alpha");
    search("beta");
    search("alpha");  // already there: stays where it is
    search("");
    search("");
    // The newest distinct text goes first. A repeated "alpha" is not moved up, and the second ""
    // is not added again.
    EXPECT_EQ(itemsOf(dialog.FindWhatCombo), (QStringList{"", "beta", "alpha"}));
    // Every click emits find, including repeats and empty text.
    ASSERT_EQ(finds.size(), 5);
    // The arguments are the text, match case, match word, a direction flag where true searches
    // towards the end, and one more flag.
    EXPECT_EQ(finds.at(1), (QList<QVariant>{"beta", false, false, true, true}));

    dialog.MatchCaseCheck->setChecked(true);
    dialog.MatchWordCheck->setChecked(true);
    dialog.UpRadio->setChecked(true);
    dialog.FindWhatCombo->setEditText("gamma");
    // With Up chosen, findPrev searches the other way, towards the end, so the direction flag is
    // true; findNext then sends false.
    dialog.findPrev();  // against the chosen direction: towards the end
    EXPECT_EQ(finds.last(), (QList<QVariant>{"gamma", true, true, true, true}));
    dialog.findNext();
    EXPECT_EQ(finds.last(), (QList<QVariant>{"gamma", true, true, false, true}));
    EXPECT_EQ(dialog.FindWhatCombo->currentIndex(), 0);
}

TEST_F(TextViewTest, ReplaceDialogWorksOnItsView) {
    makeView("one two one\none");
    prompter::RecordingPrompter prompter;
    ReplaceDialog dialog(nullptr, "replaceDialog");
    // With this scope the selection option is disabled and the whole file is chosen.
    dialog.setSelectionScope(false, true);
    EXPECT_FALSE(dialog.SelectionRadio->isEnabled());
    EXPECT_TRUE(dialog.WholeFileRadio->isChecked());

    // Without a view the buttons do nothing and say nothing.
    dialog.FindWhatCombo->setEditText("one");
    dialog.ReplaceWithCombo->setEditText("1");
    // No view has been set, so the click does nothing and no message box appears.
    dialog.ReplaceButton->click();
    EXPECT_TRUE(prompter.boxes().isEmpty());

    dialog.setTextView(view_.get());
    // activate sets the cancel button back to "Cancel"; after a successful replace it reads
    // "Close".
    dialog.activate();
    dialog.FindNextButton->click();  // selects the first "one"
    dialog.ReplaceButton->click();  // replaces it and selects the next
    EXPECT_EQ(document_->textDocument()->toPlainText(), "1 two one\none");
    EXPECT_EQ(dialog.CancelButton->text(), "Close");
    // Replaces the "one" at the end of the first line and selects the one on the second line,
    // still without any message.
    dialog.ReplaceButton->click();
    EXPECT_TRUE(prompter.boxes().isEmpty());
    // The last occurrence is replaced; no following one can be selected.
    dialog.activate();
    EXPECT_EQ(dialog.CancelButton->text(), "Cancel");
    // Replaces the last "one". No further occurrence can be selected, so a single box reports that
    // the string cannot be found.
    dialog.ReplaceButton->click();
    EXPECT_EQ(document_->textDocument()->toPlainText(), "1 two 1\n1");
    ASSERT_EQ(prompter.boxes().size(), 1);
    EXPECT_EQ(prompter.boxes().first().title, "Replace");
    EXPECT_EQ(prompter.boxes().first().text, "Cannot find the string 'one'");
    EXPECT_EQ(dialog.CancelButton->text(), "Cancel");
    // Both histories hold one entry each, however many times the same text was used.
    EXPECT_EQ(itemsOf(dialog.FindWhatCombo), QStringList{"one"});
    EXPECT_EQ(itemsOf(dialog.ReplaceWithCombo), QStringList{"1"});

    // Replace All with nothing to replace changes nothing and says so.
    dialog.ReplaceAllButton->click();
    EXPECT_EQ(prompter.boxes().size(), 2);
    EXPECT_EQ(document_->textDocument()->toPlainText(), "1 two 1\n1");
}

TEST_F(TextViewTest, ReplaceDialogInTheSelectionOnly) {
    makeView("a a\na a");
    prompter::RecordingPrompter prompter;
    ReplaceDialog dialog(nullptr, "replaceDialog");
    dialog.setTextView(view_.get());
    // Selects the first line, "a a", with the anchor at 3 and the cursor at 0.
    place(0, 3);
    dialog.setSelectionScope(true, true);
    EXPECT_TRUE(dialog.SelectionRadio->isChecked());
    // In selection scope only Replace All is enabled; Find Next and Replace are disabled.
    EXPECT_FALSE(dialog.FindNextButton->isEnabled());
    EXPECT_FALSE(dialog.ReplaceButton->isEnabled());
    EXPECT_TRUE(dialog.ReplaceAllButton->isEnabled());
    dialog.FindWhatCombo->setEditText("a");
    dialog.ReplaceWithCombo->setEditText("b");
    dialog.ReplaceAllButton->click();
    // Only the selected first line changes. The second line keeps its "a"s.
    EXPECT_EQ(document_->textDocument()->toPlainText(), "b b\na a");
    // Switching to the whole file enables Find Next and Replace again, and since replacements were
    // made no box appeared.
    dialog.WholeFileRadio->click();
    EXPECT_TRUE(dialog.FindNextButton->isEnabled());
    EXPECT_TRUE(dialog.ReplaceButton->isEnabled());
    EXPECT_TRUE(prompter.boxes().isEmpty());
}

}  // namespace
