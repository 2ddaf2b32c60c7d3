// Edits made in a view's own editor as a hand makes them, and the tip by
// which a view tells why it refused one, for the tests of the views that
// edit names in place.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace editinplace {

// Runs the events at hand, and those they bring.
inline void runEvents() {
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

// The window of the tool tip shown, or null.
inline QWidget* toolTipWindow() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window->inherits("QTipLabel") && window->isVisible())
            return window;
    return nullptr;
}

// Takes the tool tip shown away at once (QToolTip::hideText lets it linger
// a moment), so that a tip seen later is one shown later.
inline void closeToolTip() {
    if (QWidget* tip = toolTipWindow())
        tip->close();
}

// How an edit ends: Enter in the editor, or a click on another row.
enum class End { Enter, ClickElsewhere };

// Opens the view's own editor on `index`, writes `text` into it and ends the
// edit, a click landing on the row of `elsewhere`; then runs the events
// that brings.  The view's window must be active.  A click's button goes up
// once the press has been handled, as a hand clicks.
inline void edit(QAbstractItemView& view, const QModelIndex& index, const QString& text, End end,
                 const QModelIndex& elsewhere) {
    view.setCurrentIndex(index);
    view.edit(index);
    const QPointer<QLineEdit> editor = view.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    if (end == End::Enter) {
        QTest::keyClick(editor, Qt::Key_Return);
    } else {
        const QPoint at = view.visualRect(elsewhere).center();
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        runEvents();
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    runEvents();
    EXPECT_TRUE(!editor || !editor->isVisible()) << "the editor is still open";
}

// Expects `text` shown as a tip below the row of `index`, over the view.
inline void expectTipBelowRow(const QAbstractItemView& view, const QModelIndex& index, const QString& text) {
    EXPECT_EQ(QToolTip::text(), text);
    const QWidget* tip = toolTipWindow();
    ASSERT_NE(tip, nullptr) << "no tip shown";
    const QRect row = view.visualRect(index).translated(view.viewport()->mapToGlobal(QPoint(0, 0)));
    EXPECT_GE(tip->y(), row.bottom());
    EXPECT_LT(tip->y(), row.bottom() + 2 * row.height() + 16);
    EXPECT_TRUE(QRect(view.mapToGlobal(QPoint(0, 0)), view.size()).contains(tip->pos()));
}

}  // namespace editinplace
