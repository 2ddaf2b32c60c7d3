/*
 * Holds the wizard's user-visible texts in one table keyed by number and builds display strings
 * from them. text(id) looks up an entry, and text(id, arguments) fills its %s markers in order.
 * withCrLf turns line breaks into CR LF pairs for display, and minutesAndSeconds formats a
 * duration in the same shape as entry 111. The table is a function-local static, so it is built
 * once on first use and every caller reads that same instance.
 */
#include "florsk/strings.h"

#include <QHash>

namespace florsk {

namespace {

// Returning a reference to a function-local static gives one shared, read-only table, and C++
// builds it exactly once even when first calls race. The keys are sparse, with related texts
// grouped in blocks starting at 16, 32, 64, 96, 256, 272, 288, 304 and 320. Callers, the tests
// included, name entries by these exact numbers, so renumbering an entry changes the text every
// such caller gets.
const QHash<int, QString>& table() {
    static const QHash<int, QString> strings{
        {1, "Zykron Devices"},
        {16, "Version %s"},
        {17, "Version %s\n\r%s"},
        {32, "USB device:\n\t%s"},
        {33, "COM port:\n\t%s (auto-detect settings)"},
        {34, "COM port:\n\t%s\n\t%s\n\t%s"},
        {35, "Simulated connection:\n\tNo hardware is required"},
        {36, "VXSP, %s"},
        {37, "VXSP using HCI tunnelling, %s"},
        {38, "H4 protocol"},
        {39, "link establishment disabled"},
        {40, "link establishment enabled"},
        {41, "passive link establishment"},
        {42, "Upload:\n\tExisting firmware will be saved\n\nDownload:\n\t%s"},
        {43, "Upload:\n\tExisting firmware will be saved\n\nDownload:\n\t%s\n\t%s"},
        {44, "Upload:\n\tExisting firmware will NOT be saved\n\nDownload:\n\t%s"},
        {45, "Upload:\n\tExisting firmware will NOT be saved\n\nDownload:\n\t%s\n\t%s"},
        {46, "Download:\n\tPrevious firmware will be restored"},
        {47, "Download:\n\tPrevious firmware will be restored\n\t%s"},
        {64, "Establishing communications and reconfiguring device"},
        {65, "Uploading existing firmware"},
        {66, "Downloading %s"},
        {67, "Restarting device with new firmware"},
        {96, "Successful Upgrade"},
        {97, "Upgrade Aborted"},
        {98, "Upgrade Failed"},
        {99,
         "The firmware of your Veltrix module was successfully upgraded using %s, and the new version appears to be "
         "operating correctly.\n\nIf you encounter problems using the Veltrix module then run this wizard again and "
         "select the option to restore the previous version of the firmware.\n\nTime taken:\n\tUpload\t\t%s\n"
         "\tDownload\t%s\n\tTotal\t\t%s"},
        {100,
         "The firmware of your Veltrix module was successfully upgraded using %s, and the new version appears to "
         "be operating correctly.\n\nThe previous version of the firmware was not saved.\n\nTime taken:\n"
         "\tDownload\t%s\n\tTotal\t\t%s"},
        {101,
         "The firmware of your Veltrix module was successfully restored to its previous version, and it appears "
         "to be operating correctly.\n\nTime taken:\n\tRestore\t\t%s\n\tTotal\t\t%s"},
        {102, "The upgrade was aborted by the user."},
        {103,
         "The upgrade operation was stopped while attempting to prepare the Veltrix module for the firmware "
         "upgrade. No upload or download of firmware has been performed; the existing firmware is unchanged. "
         "However, it may be necessary to reset the module before it can be used again normally."},
        {104,
         "The upgrade operation was stopped while uploading the existing firmware from the Veltrix module. No "
         "changes have been made to any previously saved copy of firmware or to the firmware in the module. "
         "However, it may be necessary to reset the module before it can be used normally."},
        {105,
         "The upgrade operation was stopped while downloading new firmware to the Veltrix module. This will "
         "probably have left the module's firmware in a corrupt state. It will be necessary to complete a "
         "download of the new firmware before the module can be used again normally."},
        {106,
         "The upgrade operation was stopped while attempting to reconfigure the Veltrix module for normal "
         "operation after completing the download of the new firmware. It may be necessary to reset the module "
         "before it can be used normally."},
        {107,
         "Unable to determine the stage of the upgrade operation at which the upgrade was stopped. It may be "
         "necessary to reset the module before it can be used normally."},
        {108, "The upgrade operation was stopped due to an internal software error."},
        {109, "Run the wizard again if you wish to complete the upgrade."},
        {110, "Resolve the cause of the failure, and then run this wizard again to complete the upgrade."},
        {111, "%02d minutes %02d seconds"},
        {256, "You have not finished upgrading the firmware of your Veltrix module.\nAre you sure you want to quit?"},
        {257,
         "An upgrade is in progress; quitting the wizard now may leave your Veltrix module in a non-working "
         "state.\nAre you sure you want to quit?"},
        {258,
         "The upgrade has been aborted. This may have left the Veltrix module in a non-operational state.\nRun "
         "this wizard again to complete the upgrade procedure."},
        {259,
         "Aborting the upgrade may leave your Veltrix module in a non-working state.\nAre you sure you want to "
         "abort?"},
        {260,
         "The existing firmware of your Veltrix module is corrupt, so cannot be uploaded.\nWould you like to "
         "continue with the download anyway?"},
        {261,
         "Either the Veltrix module or the device driver does not support upload of the existing firmware.\n"
         "Would you like to continue with the download anyway?"},
        {262,
         "The comment in the uploaded DFU file has been modified but not saved.\nWould you like to keep the "
         "changes?"},
        {272,
         "No USB Veltrix modules could be found connected to your computer; the devices may be in use by other "
         "software.\nCheck that the device that you wish to use is connected correctly, close any other "
         "applications that could be using it, and then try again."},
        {273,
         "No suitable COM ports could be found on your computer; the ports may be in use by other software.\n"
         "Close any other applications that could be using the COM port that you wish to use and then try "
         "again."},
        {288, "A suitable file must be selected before the upgrade can be started."},
        {289,
         "The specified file is not suitable; either it is not a valid DFU file, or it cannot be read.\n\nEnsure "
         "that the file exists and that you have read permissions for it. If problems persist then the file "
         "may be corrupt."},
        {290, "The DFU file is described as:\n%s\n\nTo continue, click Next."},
        {291, "To continue, click Next."},
        {304, "%s\nNot a valid DFU file.\nPlease select a file with a .dfu extension."},
        {305, "%s\nNot a valid DFU file.\nEnsure that the file is readable and has not been corrupted."},
        {306, "Please select a DFU file"},
        {308, "No description available for %s"},
        {309, "Select DFU File"},
        {311, "Select"},
        {320,
         "No previously saved firmware could be found.\nSome upgrade options will remain disabled until a "
         "successful upload has been performed."},
        {321, "The previously saved firmware version is described as:\n%s"},
        {322, " "},
        {57344, "Veltrix Device Firmware Upgrade Wizard"},
    };
    return strings;
}

}  // namespace

// QHash::value returns a default-constructed, empty QString for a number with no entry, so an
// unknown id yields an empty text rather than an error.
QString text(int id) { return table().value(id); }

// Substitutes the arguments into the %s markers from left to right, one argument per marker. Only
// %s is replaced; other printf-style markers, such as the %02d in entry 111, stay as written.
// Surplus arguments are dropped once no marker is left, and markers without an argument stay
// literally in the result. Example: text(34, {"COM4", "921600", "H4 protocol"}) gives "COM
// port:\n\tCOM4\n\t921600\n\tH4 protocol".
QString text(int id, const QStringList& arguments) {
    QString result = text(id);
    int from = 0;
    for (const QString& argument : arguments) {
        // Each search starts at from, which lies past the text already inserted, so an argument
        // that itself contains %s is never expanded again.
        const int at = result.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        result.replace(at, 2, argument);
        // Worked number: in "Version %s\n\r%s" the first marker is at index 8. With the argument
        // "4.1" it is replaced, and the next search begins at 8 + 3 = 11, just after the inserted
        // text.
        from = at + static_cast<int>(argument.size());
    }
    return result;
}

// Copies the text and replaces every \n with \r\n. The replacement ignores what comes before each
// \n, so a string that already holds \r\n gains a second \r. Apply it once, to texts written with
// plain \n.
QString withCrLf(const QString& text) {
    QString result = text;
    return result.replace(QLatin1String("\n"), QLatin1String("\r\n"));
}

// Splits a count of seconds into whole minutes and the remainder. For example, 125 gives 125 / 60
// = 2 and 125 - 120 = 5, printed as "02 minutes 05 seconds". %02d only pads to two digits and
// never truncates, so 6000 seconds prints "100 minutes 00 seconds". The format matches entry 111
// but is written out here instead of being read from the table.
QString minutesAndSeconds(qint64 seconds) {
    return QString::asprintf("%02d minutes %02d seconds", static_cast<int>(seconds / 60),
                             static_cast<int>(seconds - 60 * (seconds / 60)));
}

}  // namespace florsk
