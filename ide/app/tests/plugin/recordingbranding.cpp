// A branding library for tests: it keeps the texts the IDE hands it for the
// splash picture and the About box, so that a test can read them back, and
// answers a plain picture, or none while RECORDING_BRANDING_NO_PICTURE is
// set, and an About box that closes itself as soon as it runs.
#include <QDialog>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QtGlobal>

namespace {

QMap<int, QString> seenTexts;
int pictureCalls = 0;
QMap<int, QString> aboutTexts;
int aboutRuns = 0;
int aboutBoxesAlive = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) QDialog* aboutBox(QMap<int, QString> texts) {
    aboutTexts = texts;
    auto* dialog = new QDialog;
    ++aboutBoxesAlive;
    QObject::connect(dialog, &QObject::destroyed, [] { --aboutBoxesAlive; });
    QTimer::singleShot(0, dialog, [dialog] {
        ++aboutRuns;
        dialog->accept();
    });
    return dialog;
}

// What the last About box was given, how many ran and how many still exist.
extern "C" __attribute__((visibility("default"))) void recordedAboutTexts(QMap<int, QString>* out) {
    *out = aboutTexts;
}
extern "C" __attribute__((visibility("default"))) int recordedAboutRuns() { return aboutRuns; }
extern "C" __attribute__((visibility("default"))) int aboutBoxesLeft() { return aboutBoxesAlive; }

extern "C" __attribute__((visibility("default"))) QPixmap* splashScreenPixmap(QMap<int, QString> texts) {
    seenTexts = texts;
    ++pictureCalls;
    if (qEnvironmentVariableIsSet("RECORDING_BRANDING_NO_PICTURE"))
        return nullptr;
    auto* pixmap = new QPixmap(300, 120);
    pixmap->fill(Qt::white);
    return pixmap;
}

// What the last call was given, and how many calls there were.
extern "C" __attribute__((visibility("default"))) void recordedSplashTexts(QMap<int, QString>* out) {
    *out = seenTexts;
}
extern "C" __attribute__((visibility("default"))) int recordedPictureCalls() { return pictureCalls; }
