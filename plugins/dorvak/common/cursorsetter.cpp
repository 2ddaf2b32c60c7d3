/*
 * Pushes an override cursor only under a GUI application; the destructor pops it only when the
 * constructor pushed one.
 */
#include "dorvak/plugin/common/cursorsetter.h"

#include <QCursor>
#include <QGuiApplication>

CursorSetter::CursorSetter(Qt::CursorShape shape) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setOverrideCursor(QCursor(shape));
        set_ = true;
    }
}

CursorSetter::~CursorSetter() {
    if (set_)
        QGuiApplication::restoreOverrideCursor();
}
