#include "morrow/shell/refusaltip.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

namespace morrow {

namespace {

// Holds a tip back until the mouse button that ended the edit goes up: the
// release would take the tip away the moment it showed.
class ReleaseWait : public QObject {
public:
    ReleaseWait(QWidget* widget, const QPoint& at, const QString& why)
        : QObject(widget), widget_(widget), at_(at), why_(why) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && !done_) {
            done_ = true;
            if (widget_)
                showRefusalTip(widget_, at_, why_);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> widget_;
    QPoint at_;
    QString why_;
    bool done_ = false;
};

}  // namespace

void showRefusalTip(QWidget* widget, const QPoint& at, const QString& why) {
    if (!widget)
        return;
    QTimer::singleShot(0, widget, [widget, at, why] {
        if (QGuiApplication::mouseButtons() != Qt::NoButton) {
            new ReleaseWait(widget, at, why);
            return;
        }
        QToolTip::showText(at, why, widget);
    });
}

}  // namespace morrow
