// The IDE's settings: an INI file through QSettings (organisation "Tessaly",
// application "Morrow"), every key inside the group of the major version.
#pragma once

#include <QSettings>
#include <QString>

namespace morrow {

inline constexpr const char* kOrganisation = "Tessaly";
inline constexpr const char* kApplication = "Morrow";
inline constexpr const char* kMajorVersion = "3";
inline constexpr const char* kMinorVersion = "37";
inline constexpr const char* kBuildNumber = "5";

// major.minor.build, composed once.
const QString& versionText();

}  // namespace morrow

// A settings object that enters one group when it is made and leaves it when
// it goes, so that every key read or written through it lies in that group.
class CCSettings : public QSettings {
    Q_OBJECT
public:
    CCSettings(QSettings::Scope scope, const QString& organisation, const QString& application, const QString& group,
               QObject* parent = nullptr);
    ~CCSettings() override;
};

// A new settings object on the IDE's own location and group; the caller
// deletes it.
CCSettings* createSettings();
