#include "morrow/help/helpwidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <unzip.h>

#include <memory>

namespace {

struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};

// An entry's name must stay inside the destination: no absolute name and no
// ".." part (with either kind of slash).
bool staysInside(const QString& name) {
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

bool extractEntry(unzFile archive, const QDir& destination, const QString& name) {
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    bool ok = true;
    const QString folder = QFileInfo(name).path();
    if (folder != QLatin1String(".") && !destination.exists(folder))
        ok = destination.mkdir(folder);
    QFile out(destination.filePath(name));
    if (ok)
        ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok) {
        char buffer[10000];
        for (;;) {
            const int read = unzReadCurrentFile(archive, buffer, sizeof buffer);
            if (read < 0 || (read > 0 && out.write(buffer, read) != read)) {
                ok = false;
                break;
            }
            if (read == 0)
                break;
        }
        out.close();
    }
    // Closing the entry checks its CRC once the whole entry was read.
    if (unzCloseCurrentFile(archive) != UNZ_OK)
        ok = false;
    return ok;
}

}  // namespace

bool Unziper::extract(const QString& destination) {
    const QByteArray path = QFile::encodeName(archive_);
    const std::unique_ptr<void, ArchiveCloser> archive(unzOpen64(path.constData()));
    if (!archive)
        return false;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK)
        return false;
    if (global.number_entry == 0)
        return true;
    const QDir target(destination);
    int status = unzGoToFirstFile(archive.get());
    while (status == UNZ_OK) {
        char nameBuffer[256];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive.get(), &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            info.size_filename >= sizeof nameBuffer)
            return false;
        const QString name = QFile::decodeName(QByteArray(nameBuffer, int(info.size_filename)));
        if (!staysInside(name)) {
            qWarning("Unziper: the entry %s of %s would be written outside %s", qPrintable(name), qPrintable(archive_),
                     qPrintable(destination));
            return false;
        }
        if (!QFileInfo(name).suffix().isEmpty() && !extractEntry(archive.get(), target, name))
            return false;
        status = unzGoToNextFile(archive.get());
    }
    return status == UNZ_END_OF_LIST_OF_FILE;
}
