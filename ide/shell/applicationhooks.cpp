#include "applicationhooks.h"

#include "ccsettings.h"

#include <memory>

namespace morrow {

namespace {

QSettings* theSettings = nullptr;

ActionTable& theActionTable() {
    static ActionTable table;
    return table;
}

}  // namespace

QSettings* applicationSettings() { return theSettings; }

void setApplicationSettings(QSettings* settings) { theSettings = settings; }

void withSettings(const std::function<void(QSettings&)>& use) {
    if (theSettings) {
        use(*theSettings);
        return;
    }
    std::unique_ptr<CCSettings> own(createSettings());
    use(*own);
}

QAction* findAction(const QString& name) {
    const ActionTable& table = theActionTable();
    return table ? table(name) : nullptr;
}

void setActionTable(ActionTable table) { theActionTable() = std::move(table); }

}  // namespace morrow
