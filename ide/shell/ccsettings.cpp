/*
 * Composes the version text from the constants once, and provides CCSettings, a QSettings over an
 * INI file that stays inside one group for its whole life. createSettings makes one on the user's
 * IDE settings, grouped under the major version, for the caller to delete.
 */
#include "morrow/shell/ccsettings.h"

namespace morrow {

const QString& versionText() {
    // A static local, built on the first call and shared by every later call; with the constants
    // shown it reads "3.37.5".
    static const QString text = QStringLiteral("%1.%2.%3")
                                    .arg(QLatin1String(kMajorVersion), QLatin1String(kMinorVersion),
                                         QLatin1String(kBuildNumber));
    return text;
}

}  // namespace morrow

// The format is always INI, whatever the scope, and the group is entered before any key can be
// read or written.
CCSettings::CCSettings(QSettings::Scope scope, const QString& organisation, const QString& application,
                       const QString& group, QObject* parent)
    : QSettings(QSettings::IniFormat, scope, organisation, application, parent) {
    beginGroup(group);
}

// Balances the beginGroup made in the constructor.
CCSettings::~CCSettings() { endGroup(); }

// The group is the major version, so "3" keeps its keys apart from other major versions in the
// same file.
CCSettings* createSettings() {
    return new CCSettings(QSettings::UserScope, QLatin1String(morrow::kOrganisation),
                          QLatin1String(morrow::kApplication), QLatin1String(morrow::kMajorVersion));
}
