// The memory window over the test environment's regions: modes and units,
// the address box, the text of a refresh, typing over digits and writing
// them back, read-only regions, what shows while the program runs, and a
// middle click with text selected elsewhere.
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/shell/testing/middleclick.h"
#include "morrow/shell/testing/widgettest.h"

#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QValidator>
#include <QWheelEvent>

#include <algorithm>

using debugtest::TestEnvironment;

namespace {

// Region indices in TestEnvironment::dspRegions().
enum { PM, DM, DM1, DM2, SRAM, EXT, ROM };

}  // namespace

// Fixture for one MemoryWindow over one TestEnvironment. The destructor's check fails if the
// window still holds a reference to the environment after it is gone.
class MemoryWindowTest : public WidgetTest {
protected:
    MemoryWindowTest() {
        // The environment must offer IID_IMemory and its regions before any open(), because open()
        // hands it to setMemory() straight away.
        environment.offered << IID_IMemory;
        environment.regions = TestEnvironment::dspRegions();
    }
    ~MemoryWindowTest() override {
        // The window is reset before the reference count is checked. While the window exists, the
        // count would include whatever reference it holds.
        window.reset();
        EXPECT_EQ(environment.references(), 1);
    }

    // A window whose text area has room for `columns` characters and
    // `lines` lines of its font, over the environment, showing `region`.
    MemoryWindow& open(int region, int columns = 90, int lines = 4) {
        // Each call replaces the previous window, so a test can reopen on another region with a
        // fresh window.
        window = std::make_unique<MemoryWindow>();
        MemoryEdit* editor = window->editor();
        // With no frame, the fixed size below is all text area. The cell count then depends only
        // on `columns` and `lines`.
        editor->setFrameShape(QFrame::NoFrame);
        const QFontMetrics metrics(editor->font());
        // The size is one pixel short of `columns` advances of 'X' and `lines` line spacings of
        // the editor's font. The counts stay the same in any font.
        editor->setFixedSize(columns * metrics.horizontalAdvance(QLatin1Char('X')) - 1,
                             lines * metrics.lineSpacing() - 1);
        // The window is made far larger than the editor. This way the editor's fixed size, not the
        // window, limits the cells per line and the lines shown.
        window->resize(2000, 800);
        window->show();
        window->setMemory(&environment);
        // The box index follows the order of TestEnvironment::dspRegions(), which the enum above
        // names.
        selectRegion(region);
        return *window;
    }
    void selectRegion(int region) {
        window->regionBox()->setCurrentIndex(region);
        window->selectRegion();
    }
    // One string per editor line. value(n) on the result gives an empty string for a missing line,
    // so expectations fail instead of crashing.
    QStringList text() const { return window->editor()->toPlainText().split(QLatin1Char('\n')); }
    // environment.calls holds each call as text such as "readMemoryBlock(4, 1, 0x0, 24)". The
    // prefix filter keeps the calls in the order they were made.
    QStringList callsLike(const QString& prefix) const {
        QStringList found;
        for (const QString& call : environment.calls)
            if (call.startsWith(prefix))
                found << call;
        return found;
    }
    void typeAddress(const QString& text) {
        // Sets the edit text and then calls addressChanged() directly, the same path the box takes
        // when the user types.
        window->addressBox()->setEditText(text);
        window->addressChanged();
    }
    void placeCursor(int line, int column) {
        // `line` is a block number and `column` an offset inside that block, so the address label
        // counts toward the column.
        QTextCursor cursor(window->editor()->document()->findBlockByNumber(line));
        cursor.setPosition(cursor.block().position() + column);
        window->editor()->setTextCursor(cursor);
    }
    bool redAt(int line, int column) const {
        QTextCursor cursor(window->editor()->document()->findBlockByNumber(line));
        // QTextCursor::charFormat() reports the format of the character before the cursor. The
        // cursor therefore goes one past `column` to read the character at `column`.
        cursor.setPosition(cursor.block().position() + column + 1);
        return cursor.charFormat().foreground().color() == QColor(Qt::red);
    }

    TestEnvironment environment;
    // Declared after `environment`, so even without the destructor's reset the window would be
    // destroyed first.
    std::unique_ptr<MemoryWindow> window;
};

// Each region opens in a default mode that gives 8 cells in 90 columns. The second line's label
// shows the address step: PM goes 8 (one per cell), SRAM 32 (four per 32-bit cell), EXT 0x1010
// from 0x1000 (two per cell).
TEST_F(MemoryWindowTest, EachRegionOpensInItsWidestModeWithItsAddressUnit) {
    struct Case {
        int region;
        int mode;
        QString read;  // the block read of the first refresh
        quint32 secondLine;  // address of the second line
    };
    // 90 columns: 8 cells of 6 or 8 digits fit.
    const Case cases[] = {
        {PM, MemoryWindow::Word32Mode, "readMemoryBlock(0, 4, 0x0, 32)", 8},
        {DM, MemoryWindow::Word24Mode, "readMemoryBlock(1, 8, 0x0, 32)", 8},
        {SRAM, MemoryWindow::Word32Mode, "readMemoryBlock(4, 4, 0x0, 32)", 32},
        {EXT, MemoryWindow::Word32Mode, "readMemoryBlock(5, 4, 0x1000, 32)", 0x1010},
        {ROM, MemoryWindow::Word32Mode, "readMemoryBlock(6, 4, 0xffff0000, 32)", 0xFFFF0020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        // Each case checks only its own calls, so earlier opens must not leak into the comparison.
        environment.calls.clear();
        open(c.region);
        EXPECT_EQ(window->mode(), c.mode);
        EXPECT_EQ(window->cellsPerLine(), 8);
        // Opening and selecting a region reads nothing. The first block read comes from
        // userRefreshDisplay().
        EXPECT_TRUE(callsLike("readMemoryBlock").isEmpty()) << "no read before the program stops";
        window->userRefreshDisplay();
        // The last argument is cells per line times lines: 8 × 4 = 32 for every case here.
        EXPECT_EQ(callsLike("readMemoryBlock"), QStringList{c.read});
        const QString second = text().value(1).section(QLatin1Char(' '), 0, 0);
        // The label is the first space-separated field, read as hexadecimal.
        EXPECT_EQ(second.toUInt(nullptr, 16), c.secondLine);
    }
    // No default mode triggers a warning mentioning memory. The byte view below is the case that
    // does.
    EXPECT_TRUE(warnings().filter("memory").isEmpty()) << warnings().join("\n").toStdString();

    // A 24-bit word-addressed memory shows six digits a cell, one address
    // apart; a byte view of it warns and works with unit 1.
    environment.setUnit(1, 0, 0xABCDEF);
    open(DM);
    window->userRefreshDisplay();
    // The 24-bit word at address 0 shows as six digits, ABCDEF. The next cell is address 1, still
    // zero.
    EXPECT_EQ(text().value(0).section(QLatin1Char(' '), 0, 2), "0000 ABCDEF 000000");
    window->selectByteView();
    // Choosing byte view on this region logs the warning but is not refused.
    EXPECT_TRUE(warnings().contains("Unsupported memory mode: byte"));
    window->userRefreshDisplay();
    // In byte view, unit 1 shows EF (the lowest eight bits of 0xABCDEF) for address 0, and the
    // next cell is address 1.
    EXPECT_EQ(text().value(0).section(QLatin1Char(' '), 0, 2), "0000 EF 00");
}

TEST_F(MemoryWindowTest, ARefreshInByteModeShowsDigitsAndTheTextColumn) {
    // One byte per SRAM address from 0: printable characters, quotes, a control byte and letters,
    // to exercise the text column.
    const QByteArray bytes("Hi <\"'> \x01z~!ABCDEFGHIJ");
    for (int i = 0; i < bytes.size(); ++i)
        environment.setUnit(4, quint32(i), quint8(bytes.at(i)));
    // An unreadable entry packs the region in the high 32 bits and the address in the low 32:
    // region 4, address 17 (0x11).
    environment.unreadable << ((quint64(4) << 32) | 17);
    open(SRAM, 70, 3);
    window->selectByteView();
    window->userRefreshDisplay();
    // (70 - 4 - 3) / 4 = 15 cells fit; 8 are shown.
    EXPECT_EQ(window->cellsPerLine(), 8);
    EXPECT_EQ(text(), (QStringList{"0000 48 69 20 3C 22 27 3E 20 Hi <\"'> ", "0008 01 7A 7E 21 41 42 43 44 .z~!ABCD",
                                   "0010 45 ?? 47 48 49 4A 00 00 E.GHIJ.."}));
    // One block read covers all three lines: 8 cells × 3 lines = 24 bytes.
    EXPECT_EQ(callsLike("readMemoryBlock"), QStringList{"readMemoryBlock(4, 1, 0x0, 24)"});
    int first = 0;
    int last = 0;
    // editRange() gives the first and last editable columns of a line. 5 is after the "0000 "
    // label, and 27 is the second digit of the eighth cell (cells start at 5 + 3i, so i = 7 gives
    // 26 and 27).
    window->editRange(first, last);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(last, 27);
    // In the HTML form each line is a paragraph with zero margins, and the address label is drawn
    // in blue (#0000ff).
    EXPECT_TRUE(
        window->html().startsWith("<p style=\"margin-top:0px;margin-bottom:0px;\"><font "
                                  "color=\"#0000ff\">0000</font> 48 69"));
}

// The address box reads C-style numbers. The top address is rounded down to a line start (32 bytes
// here) or clamped to the region, and the scroll bar follows the top line.
TEST_F(MemoryWindowTest, TheAddressBoxReadsDecimalOctalAndHexadecimal) {
    struct Case {
        QString typed;
        quint32 top;
        QString shown;
    };
    // A 32-bit view of a byte-addressed region: 8 cells of 4 addresses a line.
    const Case cases[] = {
        {"100", 100, "0x0064"},   {"0x100", 0x100, "0x0100"},   {"0X100", 0x100, "0x0100"},
        {"0100", 0x40, "0x0040"}, {"0x1003", 0x1000, "0x1003"}, {"0x1FFFF", 0xFFFC, "0xFFFF"},
        {"0x1F", 0, "0x0000"},  // fewer than a line above the start
        {"0", 0, "0x0000"},       {"0189", 0, "0x0000"},  // not octal
        {"1A", 0, "0x0000"},  // not decimal
    };
    open(SRAM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        typeAddress(c.typed);
        EXPECT_EQ(window->topAddress(), c.top);
        EXPECT_EQ(window->addressBox()->currentText(), c.shown);
        // The scroll bar counts lines of 32 bytes. For example 0x1000 / 32 = 128, and 0xFFFC / 32
        // = 2047.
        EXPECT_EQ(window->scrollBar()->value(), int(c.top / 32));
    }
    typeAddress("0x1FFFF");
    // With the top at the last cell only one line is drawn. Nothing has been read yet, so every
    // cell is question marks.
    EXPECT_EQ(text(), QStringList{"FFFC ???????? ???????? ???????? ???????? ???????? ???????? ???????? ????????"});
    int position = 0;
    QString zz = "zz";
    // Text that cannot start a number is rejected outright as Invalid, not left Intermediate.
    EXPECT_EQ(window->addressBox()->validator()->validate(zz, position), QValidator::Invalid);
}

TEST_F(MemoryWindowTest, TypingADigitEditsTheCellInRedAndWritingSendsOnlyThatCell) {
    // Unit 9 is given a value but never edited. The write below must not send it back.
    environment.setUnit(4, 0, 0x12);
    environment.setUnit(4, 9, 0x34);
    open(SRAM);
    window->selectByteView();
    window->userRefreshDisplay();
    environment.calls.clear();
    placeCursor(0, 6);  // the second digit of the first cell
    QTest::keyClick(window->editor(), Qt::Key_A, Qt::NoModifier);
    // A replaces the second digit, turning 12 into 1A. The rest of the line is untouched.
    EXPECT_EQ(text().value(0).left(13), "0000 1A 00 00");
    // Both digits of the edited cell turn red. The next cell, at column 8, does not.
    EXPECT_TRUE(redAt(0, 5));
    EXPECT_TRUE(redAt(0, 6));
    EXPECT_FALSE(redAt(0, 8));
    // After the second digit the cursor moves to 7, the space after the cell.
    EXPECT_EQ(window->editor()->textCursor().positionInBlock(), 7);
    // Keys that are no digits change nothing; a space moves on.
    QTest::keyClick(window->editor(), Qt::Key_G, Qt::NoModifier);
    QTest::keyClick(window->editor(), Qt::Key_Backspace, Qt::NoModifier);
    // G is no hex digit and Backspace deletes nothing, so the line is as before.
    EXPECT_EQ(text().value(0).left(13), "0000 1A 00 00");
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::NoModifier);
    // The space key moves from column 7 to 8, the next cell's first digit.
    EXPECT_EQ(window->editor()->textCursor().positionInBlock(), 8);
    // A digit typed on a space goes to the next cell's first digit.
    placeCursor(1, 7);
    QTest::keyClick(window->editor(), Qt::Key_5, Qt::NoModifier);
    EXPECT_EQ(text().value(1).left(13), "0010 00 50 00");
    const int cursor = window->editor()->textCursor().position();
    // The absolute position is the whole first line, its newline, then 9. That is the second digit
    // of the edited cell, one past the typed digit.
    EXPECT_EQ(cursor, text().value(0).size() + 1 + 9);

    const QList<QPushButton*> buttons = window->findChildren<QPushButton*>();
    // Of the first two buttons found, the one labelled "Write Changes" is taken.
    QPushButton* write = buttons.value(0)->text() == "Write Changes" ? buttons.value(0) : buttons.value(1);
    QSignalSpy changed(window.get(), &MemoryWindow::memoryChanged);
    write->click();
    // Only the two edited cells are written, one call each, in address order. Unit 9's 0x34 is not
    // sent.
    EXPECT_EQ(callsLike("write"), (QStringList{"writeMemory(4, 1, 0x0, 0x1a, 0)", "writeMemory(4, 1, 0x11, 0x50, 0)"}));
    // One click emits memoryChanged once, not once per cell.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(environment.unit(4, 0), 0x1Au);
    // After writing, the red marking is gone, but the shown digits stay.
    EXPECT_FALSE(redAt(0, 5));
    EXPECT_EQ(text().value(0).left(13), "0000 1A 00 00");
    EXPECT_EQ(window->editor()->textCursor().position(), cursor) << "the cursor stays";
}

// A middle click pastes nothing into the dump, as Ctrl+V types nothing
// there: the dump holds only memory, and a digit typed next is written to
// the address drawn beside its line, whatever the selection held.
TEST_F(MemoryWindowTest, AMiddleClickWithTextSelectedLeavesTheDumpAsDrawn) {
    // Each case pairs the selection text and click point with the cell typed into on the 0010
    // line, and gives the single write expected for it.
    const struct {
        const char* selected;
        int clickLine;
        int clickColumn;
        int typedCell;  // in the line labelled 0010
        const char* written;
    } cases[] = {
        {"x\n", 0, 5, 0, "writeMemory(4, 1, 0x10, 0x50, 0)"},
        {"FFFF", 1, 8, 3, "writeMemory(4, 1, 0x13, 0x50, 0)"},
        {"if False:\n    open('ran', 'w')", 0, 10, 0, "writeMemory(4, 1, 0x10, 0x50, 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        open(SRAM);
        window->selectByteView();
        window->userRefreshDisplay();
        // Byte view at 90 columns gives 16 cells a line, so the second line is labelled 0010.
        ASSERT_EQ(window->cellsPerLine(), 16);
        MemoryEdit& editor = *window->editor();
        const QString before = editor.toPlainText();
        // An absolute document position, turned into a widget point below.
        const int clicked = editor.document()->findBlockByNumber(c.clickLine).position() + c.clickColumn;
        middleclick::withSelection(editor, middleclick::pointOf(editor, clicked), QString::fromLatin1(c.selected));
        // The click leaves the plain text identical to what was drawn, whatever the selection
        // held.
        EXPECT_EQ(editor.toPlainText(), before);

        environment.calls.clear();
        const QStringList lines = text();
        const auto labelled = std::find_if(lines.cbegin(), lines.cend(),
                                           [](const QString& line) { return line.startsWith(QLatin1String("0010 ")); });
        ASSERT_NE(labelled, lines.cend());
        // 5 + 3 × cell is the first digit of that cell. Cell 3 is column 14, address 0x13.
        placeCursor(int(labelled - lines.cbegin()), 5 + 3 * c.typedCell);
        QTest::keyClick(&editor, Qt::Key_5, Qt::NoModifier);
        QTest::keyClick(&editor, Qt::Key_Return, Qt::NoModifier);
        // Return writes the single edited cell: address 0x10 plus the cell index, with value 0x50
        // from 5 typed in the high digit.
        EXPECT_EQ(callsLike("write"), QStringList{QLatin1String(c.written)});
    }
}

TEST_F(MemoryWindowTest, ReturnWritesAndScrollingDiscardsAnEdit) {
    open(DM);
    window->userRefreshDisplay();
    placeCursor(0, 5);
    QTest::keyClick(window->editor(), Qt::Key_F, Qt::NoModifier);
    // F lands in the first digit of the 24-bit cell; the other five stay zero.
    EXPECT_EQ(text().value(0).left(11), "0000 F00000");
    window->scrollPage(1);
    // Scrolling a page down and back drops the pending edit, so the Return below has nothing to
    // write.
    window->scrollPage(-1);
    environment.calls.clear();
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(callsLike("write").isEmpty());

    placeCursor(0, 10);  // the last digit of the first 24-bit cell, over "?"
    // Region 1 (DM), address 0. The refresh then draws that cell as question marks.
    environment.unreadable << 0x100000000ull;
    window->userRefreshDisplay();
    // The cursor is placed again because the refresh redrew the text.
    placeCursor(0, 10);
    QTest::keyClick(window->editor(), Qt::Key_7, Qt::NoModifier);
    // Typing over an unreadable cell fills its other digits with zeros, giving 000007.
    EXPECT_EQ(text().value(0).left(11), "0000 000007");
    // Keypad Enter writes just as Return does.
    QTest::keyClick(window->editor(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(callsLike("write"), QStringList{"writeMemory(1, 8, 0x0, 0x7, 0)"});
}

TEST_F(MemoryWindowTest, AReadOnlyRegionTakesNoEdits) {
    environment.setUnit(6, 0xFFFF0000, 0x12);
    open(ROM);
    window->userRefreshDisplay();
    // Selecting a read-only region makes the editor read-only.
    EXPECT_TRUE(window->editor()->isReadOnly());
    const QList<QPushButton*> buttons = window->findChildren<QPushButton*>();
    // Every button except "Write Changes" stays enabled.
    for (QPushButton* button : buttons)
        EXPECT_EQ(button->isEnabled(), button->text() != "Write Changes");
    // The eight-digit label and a space take nine columns, so column 16 is the last digit of the
    // first cell.
    placeCursor(0, 16);
    QTest::keyClick(window->editor(), Qt::Key_A, Qt::NoModifier);
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::NoModifier);
    // The key and Return leave the cell unchanged and write nothing.
    EXPECT_EQ(text().value(0).left(17), "FFFF0000 00000012");
    EXPECT_TRUE(callsLike("write").isEmpty());
    selectRegion(SRAM);
    // Read-only follows the region, so a writable region lifts it.
    EXPECT_FALSE(window->editor()->isReadOnly());
}

TEST_F(MemoryWindowTest, WhileRunningOnlyTheLastBlockShowsUntilReadMemory) {
    // Each DM address holds its own number, so every cell shows its address.
    for (quint32 a = 0; a < 64; ++a)
        environment.setUnit(1, a, a);
    open(DM);
    window->setAutoRead(true);
    // With autoRead on, the refresh reads one block of 32 words covering addresses 0 to 0x1F.
    window->userRefreshDisplay();
    // With autoRead off, scrolling draws from the last block without reading.
    window->setAutoRead(false);
    environment.calls.clear();
    window->scrollBar()->setValue(1);  // one line down
    EXPECT_TRUE(callsLike("read").isEmpty());
    // One line down moves the top by 8 words to 0x8. Words still in the last block show their
    // values.
    EXPECT_EQ(text().value(0).left(11), "0008 000008");
    EXPECT_EQ(text().value(3).left(11), "0020 ??????");
    window->userRefreshDisplay();
    // An explicit refresh reads a new block from the current top.
    EXPECT_EQ(callsLike("read"), QStringList{"readMemoryBlock(1, 8, 0x8, 32)"});
    EXPECT_EQ(text().value(3).left(11), "0020 000020");
    // Stopped, every scroll reads its block.
    window->setAutoRead(true);
    // With autoRead on, one page of four lines moves the top by 0x20 to 0x28 and reads that block.
    window->scrollPage(1);
    EXPECT_EQ(window->topAddress(), 0x28u);
    EXPECT_EQ(callsLike("read").last(), "readMemoryBlock(1, 8, 0x28, 32)");
}

TEST_F(MemoryWindowTest, WheelAndPageKeysScrollByFourLinesAndByAPage) {
    open(SRAM);
    // An angle delta of -120 is one notch down.
    QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->editor()->viewport(), &down);
    // The editor leaves the wheel event unaccepted so the window can scroll by lines.
    EXPECT_FALSE(down.isAccepted()) << "the text leaves the wheel to the window";
    // The same event object is sent again, so its accepted flag is set back first.
    down.setAccepted(true);
    QApplication::sendEvent(window.get(), &down);
    // One notch is four lines of 32 bytes: 4 × 32 = 128.
    EXPECT_EQ(window->topAddress(), 4u * 32);
    EXPECT_EQ(window->scrollBar()->value(), 4);
    // PageDown moves one page, the editor's four lines: from 4 to 8 lines, address 256.
    QTest::keyClick(window->editor(), Qt::Key_PageDown, Qt::NoModifier);
    EXPECT_EQ(window->topAddress(), 8u * 32);
    // +240 is two notches up, eight lines, bringing the top from 256 back to 0.
    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.get(), &up);
    EXPECT_EQ(window->topAddress(), 0u);
    typeAddress("0xFFC0");
    QApplication::sendEvent(window.get(), &down);
    // From 0xFFC0, four lines down would pass 0xFFFF, so the top stops at 0xFFE0, the start of the
    // last 32-byte line.
    EXPECT_EQ(window->topAddress(), 0xFFE0u) << "the start of the last line";
}

TEST_F(MemoryWindowTest, ARegionKeepsItsModeOnlyWhenTheModeInUseSuitsIt) {
    open(SRAM);
    // Word16 is chosen while on SRAM.
    window->selectWord16View();
    selectRegion(PM);  // no 16-bit words: PM opens in its own default
    EXPECT_EQ(window->mode(), MemoryWindow::Word32Mode);
    selectRegion(SRAM);
    // Coming back from PM, SRAM shows the 16-bit view again.
    EXPECT_EQ(window->mode(), MemoryWindow::Word16Mode);
    selectRegion(DM);
    EXPECT_EQ(window->mode(), MemoryWindow::Word24Mode);
    selectRegion(SRAM);  // 24-bit words are not SRAM's
    // After DM's 24-bit view, SRAM opens in 32-bit words instead of its earlier 16-bit view.
    EXPECT_EQ(window->mode(), MemoryWindow::Word32Mode);

    // The context menu offers the region's modes, the current one checked.
    emit window->contextMenu()->aboutToShow();
    QStringList offered;
    for (QAction* action : window->contextMenu()->actions())
        if (action->isVisible())
            offered << action->text() + (action->isChecked() ? " *" : "");
    // Only visible actions are listed: the three views SRAM allows, with the current one marked.
    EXPECT_EQ(offered, (QStringList{"&Byte View", "16-bit Word View", "32-bit Word View *"}));

    // Views survive a new list of regions; a view out of range restarts.
    typeAddress("0x200");
    environment.regions[SRAM].highAddress = 0xFF;
    // SRAM now ends at 0xFF, below the top 0x200. After update() the region stays selected and the
    // top restarts at 0.
    window->update();
    EXPECT_EQ(window->regionBox()->currentText(), "SRAM");
    EXPECT_EQ(window->topAddress(), 0u);
    environment.regions[SRAM].highAddress = 0xFFFF;
    typeAddress("0x80");
    selectRegion(PM);
    window->update();
    selectRegion(SRAM);
    // A top within range survives selecting another region, an update and coming back.
    EXPECT_EQ(window->topAddress(), 0x80u);
}
