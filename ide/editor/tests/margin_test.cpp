#include "morrow/editor/markericons.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/editor/textviewmargin.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/testing/widgettest.h"
#include "morrow/viewinterfaces.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolTip>

#include <malloc.h>

#include <cstdlib>
#include <memory>

namespace {

// Every picture is a 16 by 16 square of a colour of its own, so that a row's
// icon tells which picture it shows.  Breakpoint pictures cover only their
// left half, to show how a location is composed into one.
QColor colourOf(const QString& name) {
    const QStringList names = {"markerenabledbreak.png",
                               "markerdisabledbreak.png",
                               "markermultiplebreak.png",
                               "markerpendingenabledbreak.png",
                               "markerpendingdisabledbreak.png",
                               "markerpendingremovedbreak.png",
                               "markerenabledbreak2.png",
                               "markerdisabledbreak2.png",
                               "markermultiplebreak2.png",
                               "markerpendingenabledbreak2.png",
                               "markerpendingdisabledbreak2.png",
                               "markerpendingremovedbreak2.png",
                               "markercurrent.png",
                               "markerlookup.png",
                               "markercallstack.png"};
    const int index = static_cast<int>(names.indexOf(name));
    return index < 0 ? QColor() : QColor(10 + index * 15, 200 - index * 10, 50 + index * 12);
}

QPixmap picture(const QString& name) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const bool breakpoint = name.contains(QLatin1String("break"));
    painter.fillRect(QRect(0, 0, breakpoint ? 8 : 16, 16), colourOf(name));
    painter.end();
    return QPixmap::fromImage(image);
}

// The colours of a picture's left and right halves (invalid: transparent).
struct Halves {
    QColor left;
    QColor right;
};

Halves halvesOf(const QPixmap& pixmap) {
    if (pixmap.isNull())
        return {};
    const QImage image = pixmap.toImage();
    const auto at = [&](int x) {
        const QColor colour = image.pixelColor(x, 8);
        return colour.alpha() ? QColor(colour.rgb()) : QColor();
    };
    return {at(2), at(13)};
}

class MarginTest : public WidgetTest {
protected:
    MarginTest() { morrow::setPixmapLoader(picture); }
    ~MarginTest() override { morrow::setPixmapLoader(nullptr); }

    void makePane(const QString& text, const QFont& font = QFont()) {
        document_ = std::make_unique<QTextDocument>();
        document_->setPlainText(text);
        highlighter_ = std::make_unique<SyntaxHighlighter>(formats_);
        pane_ = std::make_unique<TextViewEdit>(document_.get(), highlighter_.get(), nullptr, false, font, nullptr,
                                               "pane");
        pane_->resize(400, 300);
        pane_->show();
    }
    TextViewMarginPart* margin() const { return pane_->marginPart(); }
    Halves rowIcon(int line) const {
        const QIcon icon = margin()->item(line - 1).icon();
        return icon.isNull() ? Halves{} : halvesOf(icon.pixmap(16, 16));
    }

    MORROWTextFormats formats_;
    std::unique_ptr<QTextDocument> document_;
    std::unique_ptr<SyntaxHighlighter> highlighter_;
    std::unique_ptr<TextViewEdit> pane_;
};

TEST_F(MarginTest, IconsByPriorityAndComposition) {
    const MarkerIcons icons;
    EXPECT_EQ(icons.iconWidth(), 16);
    const QColor enabled = colourOf("markerenabledbreak.png");
    const QColor multiple = colourOf("markermultiplebreak.png");
    const QColor disabled2 = colourOf("markerdisabledbreak2.png");
    const QColor removed = colourOf("markerpendingremovedbreak.png");
    const QColor current = colourOf("markercurrent.png");
    const QColor lookup = colourOf("markerlookup.png");
    const QColor callstack = colourOf("markercallstack.png");
    const struct {
        int markers;
        QColor left;
        QColor right;
    } cases[] = {
        {0, {}, {}},
        {SecondIconSetMarker, {}, {}},
        {BreakpointEnabledMarker, enabled, {}},
        {BreakpointEnabledMarker | BreakpointMultipleMarker, multiple, {}},
        {BreakpointPendingRemovedMarker | BreakpointPendingEnabledMarker,
         colourOf("markerpendingenabledbreak.png"),
         {}},
        {BreakpointPendingRemovedMarker, removed, {}},
        {BreakpointDisabledMarker | SecondIconSetMarker, disabled2, {}},
        {CursorLineMarker, lookup, lookup},
        {CurrentLocationMarker | CursorLineMarker, current, current},
        {CurrentLocationMarker | AlternateLocationMarker, callstack, callstack},
        // A breakpoint and a location: the location within the breakpoint's
        // outline, nothing outside it.
        {BreakpointEnabledMarker | CurrentLocationMarker, current, {}},
        {BreakpointDisabledMarker | SecondIconSetMarker | CursorLineMarker, lookup, {}},
    };
    for (const auto& c : cases) {
        const Halves got = halvesOf(icons.icon(c.markers));
        EXPECT_EQ(got.left, c.left) << "markers " << c.markers;
        EXPECT_EQ(got.right, c.right) << "markers " << c.markers;
    }
}

TEST_F(MarginTest, RowsShowTheirMarkersAndTheCursorLine) {
    makePane("a\nb\nc\nd\ne\nf");
    EXPECT_EQ(rowIcon(1).left, colourOf("markerlookup.png"));  // the cursor starts on line 1
    pane_->setMarker(5, BreakpointEnabledMarker, true, true);
    EXPECT_EQ(rowIcon(5).left, colourOf("markerenabledbreak2.png"));
    pane_->setMarker(5, CurrentLocationMarker, true, false);  // a location keeps the icon set
    EXPECT_EQ(rowIcon(5).left, colourOf("markercurrent.png"));
    EXPECT_FALSE(rowIcon(5).right.isValid());
    pane_->setMarker(5, BreakpointDisabledMarker, true, false);  // a breakpoint bit chooses the set again
    EXPECT_EQ(margin()->markers(5) & SecondIconSetMarker, 0);
    pane_->setMarker(5, CurrentLocationMarker, false, false);
    EXPECT_EQ(rowIcon(5).left, colourOf("markerenabledbreak.png"));

    // Lines outside the rows change nothing.
    pane_->setMarker(0, BreakpointEnabledMarker, true, false);
    pane_->setMarker(7, BreakpointEnabledMarker, true, false);
    EXPECT_FALSE(pane_->hasMarker(7, BreakpointEnabledMarker));
    EXPECT_EQ(margin()->markers(0), 0);

    // Cleared breakpoints leave the set bit and an empty picture.
    pane_->setMarker(3, BreakpointEnabledMarker, true, true);
    pane_->clearMarkers(BreakpointMarkerMask);
    EXPECT_EQ(margin()->markers(3), SecondIconSetMarker);
    EXPECT_FALSE(rowIcon(3).left.isValid());
    EXPECT_FALSE(rowIcon(5).left.isValid());

    // The cursor line's picture follows the cursor.
    QTextCursor cursor(document_.get());
    cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, 3);
    pane_->editPart()->setTextCursor(cursor);
    EXPECT_FALSE(rowIcon(1).left.isValid());
    EXPECT_EQ(rowIcon(4).left, colourOf("markerlookup.png"));

    // Removing lines drops their rows; the next cursor report marks the new
    // cursor line.
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    pane_->editPart()->setTextCursor(cursor);
    EXPECT_EQ(margin()->lineCount(), 4);
    EXPECT_EQ(rowIcon(4).left, colourOf("markerlookup.png"));
}

// Each row stands beside its line all the way down the view, so a marker
// shows on the line it names and a click names the line beside it.
TEST_F(MarginTest, RowsStandBesideTheirLines) {
    QString text;
    for (int line = 1; line <= 40; ++line)
        text += QStringLiteral("line %1\n").arg(line);
    // A fixed-pitch font, as editors use, whose line spacing is not its height.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    makePane(text, font);
    QApplication::processEvents();
    for (const int line : {1, 8, 16}) {
        const QTextCursor cursor(document_->findBlockByNumber(line - 1));
        const QRect shown = pane_->editPart()->cursorRect(cursor);
        const int textMiddle = pane_->editPart()->viewport()->mapTo(pane_.get(), shown.center()).y();
        const QRect row = margin()->rowRect(line - 1);
        const int rowMiddle = margin()->viewport()->mapTo(pane_.get(), row.center()).y();
        EXPECT_LE(std::abs(textMiddle - rowMiddle), row.height() / 4) << "line " << line;
    }
}

// A file of 60,000 lines: the margin costs no more memory than for a short
// one (no object per line), and scrolled to line 50,000 it paints the
// marker beside that line and a click beside it acts on it.
TEST_F(MarginTest, LargeFilesCostTheMarginNoObjectPerLine) {
    QString text;
    for (int line = 1; line <= 60000; ++line)
        text += QStringLiteral("int value%1 = %1;\n").arg(line);
    makePane(text);
    pane_->setShowLineNumbers(true);
    const auto heapAfterAnotherMargin = [&] {
        const size_t before = mallinfo2().uordblks;
        const auto other = std::make_unique<TextViewMarginPart>(QFont(), pane_->editPart(), true, nullptr);
        other->resize(60, 300);
        return static_cast<qint64>(mallinfo2().uordblks) - static_cast<qint64>(before);
    };
    EXPECT_EQ(margin()->lineCount(), 60001);
    EXPECT_LT(heapAfterAnotherMargin(), 256 * 1024);  // 60,000 rows of their own would take megabytes

    pane_->setMarker(50000, BreakpointEnabledMarker, true, false);
    pane_->gotoLine(50000);
    // The cursor a few lines above, so that its own picture stays off the row.
    TextViewEditPart* edit = pane_->editPart();
    edit->setTextCursor(QTextCursor(document_->findBlockByNumber(49996)));
    QApplication::processEvents();
    const QRect line = edit->cursorRect(QTextCursor(document_->findBlockByNumber(49999)));
    ASSERT_TRUE(edit->viewport()->rect().contains(line.center()));
    const int lineMiddle = edit->viewport()->mapTo(pane_.get(), line.center()).y();
    const int inMargin = margin()->viewport()->mapFrom(pane_.get(), QPoint(0, lineMiddle)).y();

    // The painted margin: the breakpoint's picture on the row beside line
    // 50,000, none a row above or below it.
    const QImage painted = margin()->viewport()->grab().toImage();
    const QColor breakpoint = colourOf("markerenabledbreak.png");
    const auto pictureAt = [&](int y) {
        for (int x = 0; x < 8; ++x)
            if (QColor(painted.pixel(x, y)) == breakpoint)
                return true;
        return false;
    };
    const int pitch = margin()->rowRect(49999).height();
    EXPECT_TRUE(pictureAt(inMargin));
    EXPECT_FALSE(pictureAt(inMargin - pitch));
    EXPECT_FALSE(pictureAt(inMargin + pitch));

    // A click beside line 50,000 asks for its breakpoint and moves there.
    QSignalSpy toggles(margin(), &TextViewMarginPart::toggleBreakpoint);
    QTest::mouseClick(margin()->viewport(), Qt::LeftButton, {}, QPoint(margin()->viewport()->width() / 2, inMargin));
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles.first().at(0).toInt(), 50000);
    EXPECT_EQ(edit->textCursor().blockNumber(), 49999);
}

TEST_F(MarginTest, WidthHasRoomForTheNextDigit) {
    makePane("1\n2\n3\n4\n5\n6\n7\n8\n9");
    const int noNumbers = margin()->maximumWidth();
    EXPECT_EQ(noNumbers, 2 * 16);
    pane_->setShowLineNumbers(true);
    const QFontMetrics metrics(margin()->font());
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = qMax(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    EXPECT_EQ(margin()->maximumWidth(), 2 * digit + noNumbers);  // room for "10"
    QTextCursor cursor(document_.get());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText("\n10");
    pane_->editPart()->setTextCursor(cursor);
    EXPECT_EQ(margin()->maximumWidth(), 2 * digit + noNumbers);
}

TEST_F(MarginTest, ClickingTheSpacerAsksForNothing) {
    makePane("a\nb");
    QSignalSpy toggles(margin(), &TextViewMarginPart::toggleBreakpoint);
    QSignalSpy lines(margin(), &TextViewMarginPart::lineChanged);
    margin()->setSpacerHeight(true, 20);
    const QPoint inSpacer = margin()->rowRect(margin()->count() - 1).center();
    QTest::mouseClick(margin()->viewport(), Qt::LeftButton, {}, inSpacer);
    EXPECT_EQ(toggles.size(), 0);
    EXPECT_EQ(lines.size(), 0);
    const QPoint inLine = margin()->rowRect(1).center();
    QTest::mouseClick(margin()->viewport(), Qt::LeftButton, {}, inLine);
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles.first().at(0).toInt(), 2);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().at(0).toInt(), 1);
}

TEST_F(MarginTest, ToolTipsShowTheStatusOfBreakpointsOnly) {
    makePane("a\nb\nc");
    QList<int> asked;
    morrow::setBreakpointStatusSource([&](int line) {
        asked.append(line);
        return QStringLiteral("<b>line %1</b>").arg(line);
    });
    pane_->setMarker(2, BreakpointDisabledMarker, true, false);
    pane_->setMarker(3, CurrentLocationMarker, true, false);
    const auto hover = [&](int line) {
        const QPoint at = margin()->rowRect(line - 1).center();
        QHelpEvent event(QEvent::ToolTip, at, margin()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(margin()->viewport(), &event);
    };
    hover(2);
    EXPECT_EQ(asked, QList<int>{2});
    EXPECT_EQ(QToolTip::text(), "<b>line 2</b>");
    hover(3);
    EXPECT_EQ(asked, QList<int>{2});
    // The tip fades out on a timer of its own.
    QDeadlineTimer deadline(5000);
    while (QToolTip::isVisible() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(QToolTip::isVisible());
}

}  // namespace
