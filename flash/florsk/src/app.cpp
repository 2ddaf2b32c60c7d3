/*
 * Reads the wizard's command line, fills the sheet from a per-user INI profile, and turns how the
 * sheet ended into an exit code. prepare sets the settings group to the product version, builds
 * the sheet, loads the stored settings, and then lets the command line override them before the
 * intro texts and developer mode are set up. finish saves the same keys only when the sheet ended
 * with Finish. Run is prepare, a modal exec, then finish.
 */
#include "florsk/app.h"

#include "florsk/pages.h"
#include "florsk/sheet.h"
#include "florsk/strings.h"

#include "hostlink/versioninfo.h"

#include <QSettings>

namespace florsk {

// --- command line ------------------------------------------------------------

void DFUCmdLineInfo::ParseParam(const QString& parameter, bool isOption) {
    // Values are given to the most recent option, so "-download x.dfu" sets downloadFile; a value
    // before any option matches nothing, and one after an unknown option is ignored.
    if (isOption)
        lastOption = parameter;
    const QString option = lastOption.toLower();
    // A value re-enters its option's branch, so it sets that option's flag again before storing
    // the value.
    const bool value = !isOption;
    if (option == QLatin1String("dev")) {
        dev = true;
    } else if (option == QLatin1String("upload")) {
        upload = true;
    } else if (option == QLatin1String("download")) {
        download = true;
        if (value)
            downloadFile = parameter;
    } else if (option == QLatin1String("restore")) {
        restore = true;
    } else if (option == QLatin1String("serial")) {
        serial = true;
        if (value)
            serialPort = parameter;
    } else if (option == QLatin1String("usb")) {
        usb = true;
        if (value)
            usbDevice = parameter;
    } else if (option == QLatin1String("auto")) {
        automatic = true;
    } else if (option == QLatin1String("exit")) {
        exit = true;
    } else if (option == QLatin1String("skiperr")) {
        skiperr = true;
    } else if (option == QLatin1String("noabort")) {
        noabort = true;
    }
}

namespace {

const char* const kOptionNames[] = {"dev", "upload", "download", "restore", "serial",
                                    "usb", "auto",   "exit",     "skiperr", "noabort"};

bool isOptionName(const QString& name) {
    for (const char* known : kOptionNames)
        if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

// Examples: "/usb" and "-usb" are options, "/home/a.dfu" is a value because "home/a.dfu" is no
// option name, a lone "-" is a value, and "-xyz" is an unknown option.
void DFUCmdLineInfo::parse(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        // "/" begins an option only when an option's name follows: here it
        // also begins every absolute path.
        const bool option = argument.size() > 1 && (argument[0] == QLatin1Char('-') ||
                                                    (argument[0] == QLatin1Char('/') && isOptionName(argument.mid(1))));
        ParseParam(option ? argument.mid(1) : argument, option);
    }
}

// --- version and profile ----------------------------------------------------

VersionValues VersionValues::ofProgram() {
    // The three texts come from the running program's version block, converted from wide strings.
    const hostlink::VersionInfo<std::wstring> version;
    return {QString::fromStdWString(version.productVersion()), QString::fromStdWString(version.specialBuild()),
            QString::fromStdWString(version.legalCopyright())};
}

// Both profile names are string-table entries, so the settings location follows that table.
QString profileOrganisation() { return text(1); }
QString profileApplication() { return text(57344); }

namespace {

// The recent-file keys are numbered from 1, as "#1" to "#5".
const QString kRecentKey = QStringLiteral("DFU Filename MRU #%1");
constexpr int kRecentKept = 5;

}  // namespace

// --- the application ----------------------------------------------------------

FlorskApp::FlorskApp(VersionValues version) : version_(std::move(version)) {}

FlorskApp::~FlorskApp() = default;

DFUSheet& FlorskApp::prepare(const QStringList& arguments) {
    // The section must be set before loadSettings, which groups every key under it.
    section_ = version_.productVersion;
    sheet_ = std::make_unique<DFUSheet>();
    loadSettings();
    // Settings are loaded first so that options on the command line win over stored values.
    applyCommandLine(arguments);
    PageIntro& intro = sheet_->intro();
    // String 17 takes the special build as a second argument; string 16 takes only the version.
    intro.setVersionText(version_.specialBuild.isEmpty() ? text(16, {version_.productVersion})
                                                         : text(17, {version_.productVersion, version_.specialBuild}));
    intro.setLegalText(version_.legalCopyright);
    // The simulated connection is offered only when the special build is exactly "Demonstration".
    sheet_->connection().offerSimulated(version_.specialBuild == QLatin1String("Demonstration"));
    // Runs after applyCommandLine, which sets developerMode.
    sheet_->applyDeveloperMode();
    return *sheet_;
}

int FlorskApp::finish(bool finished) {
    // A cancelled sheet gives 2 and leaves the stored settings untouched.
    if (!finished)
        return 2;
    saveSettings();
    // After Finish: 0 when the results page records success, otherwise 1.
    return sheet_->results().success ? 0 : 1;
}

int FlorskApp::Run(const QStringList& arguments) {
    DFUSheet& sheet = prepare(arguments);
    // exec returns once the sheet has ended, either through Finish or by cancelling.
    sheet.exec();
    return finish(sheet.finished());
}

void FlorskApp::loadSettings() {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, profileOrganisation(), profileApplication());
    settings.beginGroup(section_);
    DFUSheet& s = *sheet_;
    // Missing keys give -1 (none chosen), except Autodetect Protocol, which defaults to 1.
    s.connection().connectionType = settings.value(QStringLiteral("Connection Type"), -1).toInt();
    s.usb().deviceName = settings.value(QStringLiteral("USB Device")).toString();
    PageCOM& com = s.com();
    com.portName = settings.value(QStringLiteral("Serial Port")).toString();
    com.autodetect = settings.value(QStringLiteral("Autodetect Protocol"), 1).toInt();
    com.baudText = settings.value(QStringLiteral("Serial Baud Rate")).toString();
    com.protocol = settings.value(QStringLiteral("Serial Protocol"), -1).toInt();
    com.tunnelling = settings.value(QStringLiteral("HCI Tunnelling"), -1).toInt();
    com.linkEstablishment = settings.value(QStringLiteral("Link Establishment"), -1).toInt();
    PageFile& file = s.file();
    file.upgradeFile = settings.value(QStringLiteral("DFU Filename")).toString();
    const QString backup = settings.value(QStringLiteral("DFU Backup Filename")).toString();
    // An empty stored backup name keeps the backup file the page already holds.
    if (!backup.isEmpty())
        file.backupFile = backup;
    file.recentFiles.clear();
    // Empty entries are skipped, so the list closes up: only #1 and #3 stored gives a two-entry
    // list.
    for (int i = 1; i <= kRecentKept; ++i) {
        const QString recent = settings.value(kRecentKey.arg(i)).toString();
        if (!recent.isEmpty())
            file.recentFiles.append(recent);
    }
}

void FlorskApp::saveSettings() {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, profileOrganisation(), profileApplication());
    settings.beginGroup(section_);
    const DFUSheet& s = *sheet_;
    settings.setValue(QStringLiteral("Connection Type"), s.connection().connectionType);
    settings.setValue(QStringLiteral("USB Device"), s.usb().deviceName);
    const PageCOM& com = s.com();
    settings.setValue(QStringLiteral("Serial Port"), com.portName);
    settings.setValue(QStringLiteral("Autodetect Protocol"), com.autodetect);
    settings.setValue(QStringLiteral("Serial Baud Rate"), com.baudText);
    settings.setValue(QStringLiteral("Serial Protocol"), com.protocol);
    settings.setValue(QStringLiteral("HCI Tunnelling"), com.tunnelling);
    settings.setValue(QStringLiteral("Link Establishment"), com.linkEstablishment);
    const PageFile& file = s.file();
    settings.setValue(QStringLiteral("DFU Filename"), file.upgradeFile);
    settings.setValue(QStringLiteral("DFU Backup Filename"), file.backupFile);
    // Writes at most the first five entries: seven recent files fill keys #1 to #5.
    for (int i = 0; i < std::min<int>(kRecentKept, static_cast<int>(file.recentFiles.size())); ++i)
        settings.setValue(kRecentKey.arg(i + 1), file.recentFiles[i]);
}

void FlorskApp::applyCommandLine(const QStringList& arguments) {
    DFUCmdLineInfo line;
    line.parse(arguments);
    DFUSheet& s = *sheet_;
    // Developer and automatic modes are always taken from the line, so either one is false when
    // its option is absent.
    s.developerMode = line.dev;
    // Several action options: upload wins over download, and download over restore.
    if (line.upload)
        s.action().action = 0;
    else if (line.download)
        s.action().action = 1;
    else if (line.restore)
        s.action().action = 2;
    if (!line.downloadFile.isEmpty())
        s.file().upgradeFile = line.downloadFile;
    // serial wins over usb; with neither, the stored connection type stays.
    if (line.serial)
        s.connection().connectionType = 1;
    else if (line.usb)
        s.connection().connectionType = 0;
    // Only non-empty port and device values replace the stored ones.
    if (!line.serialPort.isEmpty())
        s.com().portName = line.serialPort;
    if (!line.usbDevice.isEmpty())
        s.usb().deviceName = line.usbDevice;
    s.automaticMode = line.automatic;
    s.progress().abortForbidden = line.noabort;
    s.results().closeAtEnd = line.exit;
    s.results().closeAfterFailure = line.skiperr;
}

}  // namespace florsk
