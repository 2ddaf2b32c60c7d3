// The wizard program: its command line, the settings it keeps in the
// registry profile, and the application object that runs the wizard and
// turns its outcome into the exit code (0 upgraded, 1 failed, 2 cancelled).
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace florsk {

class DFUSheet;

// The parsed command line.
struct DFUCmdLineInfo {
    bool dev = false;
    bool upload = false;
    bool download = false;
    bool restore = false;
    bool serial = false;
    bool usb = false;
    bool automatic = false;
    bool exit = false;
    bool skiperr = false;
    bool noabort = false;
    QString downloadFile;
    QString serialPort;
    QString usbDevice;
    QString lastOption;

    // One argument: an option (its name after "/" or "-") or a value.
    void ParseParam(const QString& parameter, bool isOption);
    // Every argument after the program's name.
    void parse(const QStringList& arguments);
};

// The values the wizard takes from the program's version block.
struct VersionValues {
    QString productVersion;
    QString specialBuild;
    QString legalCopyright;
    // The running program's.
    static VersionValues ofProgram();
};

class FlorskApp {
public:
    explicit FlorskApp(VersionValues version);
    ~FlorskApp();
    FlorskApp(const FlorskApp&) = delete;
    FlorskApp& operator=(const FlorskApp&) = delete;

    // Runs the wizard on the arguments; the exit code.
    int Run(const QStringList& arguments);

    // The steps of Run, for a caller that drives the sheet itself: builds
    // the sheet, reads the settings and the command line; then, with how
    // the sheet ended (true: Finish), saves the settings and gives the exit
    // code.
    DFUSheet& prepare(const QStringList& arguments);
    int finish(bool finished);

    void loadSettings();
    void saveSettings();
    void applyCommandLine(const QStringList& arguments);
    const QString& section() const { return section_; }
    DFUSheet* sheet() const { return sheet_.get(); }

private:
    VersionValues version_;
    QString section_;
    std::unique_ptr<DFUSheet> sheet_;
};

// The profile of the wizard's settings: "Zykron Devices/Veltrix Device
// Firmware Upgrade Wizard", in the current user's configuration folder.
QString profileOrganisation();
QString profileApplication();

}  // namespace florsk
