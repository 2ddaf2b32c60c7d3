// A branding library for tests: it keeps the texts the IDE hands it for the
// splash picture, so that a test can read them back, and answers a plain
// picture, or none while RECORDING_BRANDING_NO_PICTURE is set.
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QtGlobal>

namespace {

QMap<int, QString> seenTexts;
int pictureCalls = 0;

}  // namespace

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
