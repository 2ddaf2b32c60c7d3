#include "morrow/app/pathlist.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

// `cd` into a sub-folder; a missing one leaves the folder where it was.
QDir below(const QDir& root, const char* sub) {
    QDir dir(root);
    dir.cd(QLatin1String(sub));
    return dir;
}

// A per-user folder of the platform, created when missing; empty when the
// platform has none.
QString userFolder(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    if (!path.isEmpty())
        QDir().mkpath(path);
    return path;
}

}  // namespace

PathList::PathList() : PathList(QCoreApplication::applicationDirPath()) {}

PathList::PathList(const QString& programFolder) {
    QDir root(programFolder);
    root.cdUp();
    folders_.insert(Root, root);
    folders_.insert(Installation, root);
    folders_.insert(Config, below(root, "config"));
    folders_.insert(Help, below(root, "help"));
    folders_.insert(Data, below(root, "data"));
    folders_.insert(Python, below(root, "python"));

    // The application-data folder gets Tessaly/Morrow below it on every run;
    // without the platform's folders both fall back to the root.
    const QString appData = userFolder(QStandardPaths::GenericDataLocation);
    const QString documents = userFolder(QStandardPaths::DocumentsLocation);
    if (appData.isEmpty() || documents.isEmpty()) {
        folders_.insert(UserData, root);
        folders_.insert(Documents, root);
        return;
    }
    QDir user(appData);
    for (const char* sub : {"Tessaly", "Morrow"}) {
        user.mkdir(QLatin1String(sub));
        user.cd(QLatin1String(sub));
    }
    folders_.insert(UserData, user);
    folders_.insert(Documents, QDir(documents));
}

PathList::~PathList() = default;

QDir PathList::folder(int index) const { return folders_.value(index, QDir(QString())); }
