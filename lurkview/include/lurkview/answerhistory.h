// The connection settings the user accepted, kept in the settings file
// "Zykron Devices/Zidevozarov Ezi.ini" of the user's configuration folder,
// group "ProtocolDialogue": values named "1", "2", ..., each an answers text
// "[vxsp|com7|115200]".  The highest number is the newest; an answer list is
// kept once; the ten newest are kept.
#pragma once

#include <QString>

#include <list>
#include <string>
#include <vector>

namespace lurkview {

using AnswerList = std::list<std::string>;

// Where the history lives (the place a registry key path stood).
struct HistoryPlace {
    QString organisation = QStringLiteral("Zykron Devices");
    QString application = QStringLiteral("Zidevozarov Ezi");
    QString group = QStringLiteral("ProtocolDialogue");
};

// The stored answer lists, oldest first; empty when the place cannot be read.
std::vector<AnswerList> loadAnswerHistory(const HistoryPlace& place);
// Stores a list as the newest; true when it was written.
bool saveAnswerHistory(const AnswerList& answers, const HistoryPlace& place);

// "[", the values separated by "|", "]".
std::string answersText(const AnswerList& answers);
// The values joined by "/" (a History menu entry).
QString historyLabel(const AnswerList& answers);

}  // namespace lurkview
