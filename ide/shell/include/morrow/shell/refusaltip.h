// How a view that edits in place tells why it refused an edit: a tip beside
// the row.  A tip shown while the edit ends is taken away by what ends it
// (the editor closing moves the focus; a click on another row lets its
// button go), so the tip waits for both and then stays to be read.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

namespace morrow {

// Shows `why` as a tip at the global position `at`, over `widget`, once the
// events at hand have run and no mouse button is down; nothing when the
// widget is gone by then.
void showRefusalTip(QWidget* widget, const QPoint& at, const QString& why);

}  // namespace morrow
