// The wizard's numbered strings, as its string table holds them.
#pragma once

#include <QString>
#include <QStringList>

namespace florsk {

// The text of a numbered string (empty for an unknown number).
QString text(int id);
// The string with each "%s" replaced by the next argument, in order.
QString text(int id, const QStringList& arguments);
// Each "\n" turned into "\r\n", as edit boxes want their line breaks.
QString withCrLf(const QString& text);

// "%02d minutes %02d seconds" for a number of seconds (string 111).
QString minutesAndSeconds(qint64 seconds);

}  // namespace florsk
