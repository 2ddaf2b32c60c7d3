#include "dorvak/plugin/common/pluginglobals.h"

#include "morrow/interfaces.h"
#include "morrow/shell/ccsettings.h"

#include <QPointer>
#include <QWidget>

namespace {

// The plug-in is a library of its own: the IDE's hooks it links are a copy
// in which no window ever registers, so the host's window comes through the
// host's events.
QPointer<QWidget>& hostWindow() {
    static QPointer<QWidget> window;
    return window;
}

}  // namespace

QWidget* PluginGlobals::mainWindow() const { return hostWindow(); }

void PluginGlobals::takeHostWindow(IExecutionEvents* events) { hostWindow() = events ? events->mainWindow() : nullptr; }

CCSettings* openPluginSettings() {
    return new CCSettings(QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("MorrowPlugin"),
                          QStringLiteral("dorvak/3"));
}
