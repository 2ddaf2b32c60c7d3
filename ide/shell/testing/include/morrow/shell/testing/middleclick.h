// A middle click on a text box with text selected in another program, the
// way the box gets it: Qt moves the box's cursor to the mouse and hands the
// primary selection to the box's insertFromMimeData.  Where the platform
// has a primary selection (X11) the click itself is sent.  The offscreen
// platform has none, and Qt skips the paste there; so the cursor goes where
// the click puts it and Qt's own paste hands the same text, from the
// clipboard, to the same insertFromMimeData.
#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QTextEdit>

namespace middleclick {

// The point of the viewport where the text position `position` is drawn.
inline QPoint pointOf(const QTextEdit& box, int position) {
    QTextCursor cursor(box.document());
    cursor.setPosition(position);
    return box.cursorRect(cursor).center();
}

// A middle click at `at` (viewport coordinates) with `selected` selected.
inline void withSelection(QTextEdit& box, const QPoint& at, const QString& selected) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) {
        clipboard->setText(selected, QClipboard::Selection);
        QTest::mouseClick(box.viewport(), Qt::MiddleButton, {}, at);
        return;
    }
    clipboard->setText(selected);
    box.setTextCursor(box.cursorForPosition(at));
    box.QTextEdit::paste();
}

}  // namespace middleclick
