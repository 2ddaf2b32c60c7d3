#include "morrow/help/helpwidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtDebug>

#include <unzip.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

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

// One file of the archive that is to be unpacked: its place under the
// destination as folder names and a file name, and the size its header gives
// (the decompressor never hands out more than that).
struct Planned {
    QStringList folders;
    QString file;
    quint64 size = 0;
    QString relative() const { return (QStringList(folders) << file).join(QLatin1Char('/')); }
};

class Extraction {
public:
    Extraction(unzFile archive, const QString& archiveName, const QString& destination)
        : archive_(archive), archiveName_(archiveName), destination_(destination) {}

    // Reads every entry's name and size and checks where it would go before
    // anything is written: a book is unpacked whole or not at all.
    bool plan(quint64 archiveBytes);
    // Unpacks the planned files into a folder of their own beside the pages
    // and moves them in once every one has been read and checked.
    bool unpack();
    QString problem() const { return problem_; }

private:
    bool fail(const QString& problem) {
        problem_ = QStringLiteral("Unziper: %1: %2").arg(archiveName_, problem);
        return false;
    }
    bool planEntry(const QString& name, quint64 size);
    // The folder under the destination, checked without following a link.
    bool isRealFolder(const QString& relative) const {
        const QFileInfo info(QDir(destination_).filePath(relative));
        return !info.isSymLink() && info.isDir();
    }
    bool unpackEntry(const QString& stagedFile, quint64 size);
    bool makeFolders();
    bool moveIn(const Planned& entry, const QString& stagedFile);

    unzFile archive_;
    QString archiveName_;
    QString destination_;
    QString problem_;
    // The planned files in archive order; entries left out have none.
    std::vector<Planned> files_;
    std::vector<bool> takes_;
    // The folders that unpacking will create, parents first.
    QSet<QString> newFolders_;
    QStringList folderOrder_;
    QSet<QString> plannedFiles_;
};

bool Extraction::plan(quint64 archiveBytes) {
    const quint64 limit = qMin(Unziper::kMaxUnpackedBytes,
                               qMax(Unziper::kAlwaysAllowedBytes, archiveBytes * Unziper::kMaxExpansion));
    quint64 total = 0;
    int status = unzGoToFirstFile(archive_);
    while (status == UNZ_OK) {
        char nameBuffer[256];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive_, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail(QStringLiteral("an entry's information cannot be read"));
        if (info.size_filename >= sizeof nameBuffer)
            return fail(QStringLiteral("an entry's name is longer than 255 bytes"));
        const QString name = QFile::decodeName(QByteArray(nameBuffer, int(info.size_filename)));
        const bool takes = !QFileInfo(name).suffix().isEmpty();
        takes_.push_back(takes);
        if (takes) {
            if (!planEntry(name, info.uncompressed_size))
                return false;
            total += info.uncompressed_size;
            if (info.uncompressed_size > limit || total > limit)
                return fail(QStringLiteral("the book unpacks to more than %1 bytes (%2 bytes from an archive of %3)")
                                .arg(limit)
                                .arg(info.uncompressed_size > limit ? info.uncompressed_size : total)
                                .arg(archiveBytes));
        }
        status = unzGoToNextFile(archive_);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return fail(QStringLiteral("the list of its entries is damaged"));
    return true;
}

bool Extraction::planEntry(const QString& name, quint64 size) {
    if (!staysInside(name))
        return fail(QStringLiteral("the entry %1 would be written outside %2").arg(name, destination_));
    if (name.contains(QChar(0)))
        return fail(QStringLiteral("an entry's name holds a zero byte"));
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    if (parts.isEmpty())
        return fail(QStringLiteral("the entry %1 names no file").arg(name));
    Planned entry;
    entry.file = parts.takeLast();
    entry.size = size;
    QString folder;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        folder += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        entry.folders.append(parts.at(i));
        const QFileInfo info(QDir(destination_).filePath(folder));
        // A link is never followed: it could lead anywhere.
        if (info.isSymLink())
            return fail(QStringLiteral("the entry %1 meets the symbolic link %2").arg(name, info.filePath()));
        if (info.exists()) {
            if (!info.isDir())
                return fail(
                    QStringLiteral("the entry %1 needs the folder %2, which is a file").arg(name, info.filePath()));
            continue;
        }
        if (plannedFiles_.contains(folder))
            return fail(QStringLiteral("the entry %1 needs the folder %2, which is a file").arg(name, info.filePath()));
        // Only the entry's own folder is made; the one above it must be
        // there already or come from an earlier entry.
        if (newFolders_.contains(folder))
            continue;
        if (i + 1 < parts.size())
            return fail(
                QStringLiteral("the entry %1 is in a folder whose parent %2 is missing").arg(name, info.filePath()));
        newFolders_.insert(folder);
        folderOrder_.append(folder);
    }
    // A link in the file's place is replaced, not written through; a folder
    // there stays.
    const QFileInfo target(QDir(destination_).filePath(entry.relative()));
    if ((!target.isSymLink() && target.isDir()) || newFolders_.contains(entry.relative()))
        return fail(QStringLiteral("the entry %1 would replace the folder %2").arg(name, target.filePath()));
    plannedFiles_.insert(entry.relative());
    files_.push_back(entry);
    return true;
}

bool Extraction::unpack() {
    if (files_.empty())
        return true;
    QTemporaryDir staging(QDir(destination_).filePath(QStringLiteral(".unpacking-XXXXXX")));
    if (!staging.isValid())
        return fail(
            QStringLiteral("no folder to unpack into can be made in %1 (%2)").arg(destination_, staging.errorString()));
    size_t next = 0;
    int status = unzGoToFirstFile(archive_);
    for (size_t entry = 0; entry < takes_.size() && status == UNZ_OK; ++entry) {
        if (takes_[entry]) {
            if (!unpackEntry(staging.filePath(QString::number(next)), files_[next].size))
                return false;
            ++next;
        }
        status = unzGoToNextFile(archive_);
    }
    if (next != files_.size())
        return fail(QStringLiteral("the list of its entries is damaged"));
    if (!makeFolders())
        return false;
    for (size_t i = 0; i < files_.size(); ++i)
        if (!moveIn(files_[i], staging.filePath(QString::number(i))))
            return false;
    return true;
}

bool Extraction::makeFolders() {
    const QDir destination(destination_);
    for (qsizetype i = 0; i < folderOrder_.size(); ++i) {
        const QString& folder = folderOrder_.at(i);
        if (!destination.mkdir(folder) || !isRealFolder(folder)) {
            // The folders made so far are empty: they go again, parents last.
            for (qsizetype made = i - 1; made >= 0; --made)
                destination.rmdir(folderOrder_.at(made));
            return fail(QStringLiteral("the folder %1 cannot be made").arg(destination.filePath(folder)));
        }
    }
    return true;
}

bool Extraction::unpackEntry(const QString& stagedFile, quint64 size) {
    if (unzOpenCurrentFile(archive_) != UNZ_OK)
        return fail(QStringLiteral("an entry cannot be opened"));
    QFile out(stagedFile);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    quint64 written = 0;
    if (ok) {
        char buffer[10000];
        for (;;) {
            const int read = unzReadCurrentFile(archive_, buffer, sizeof buffer);
            written += read > 0 ? quint64(read) : 0;
            if (read < 0 || written > size || (read > 0 && out.write(buffer, read) != read)) {
                ok = false;
                break;
            }
            if (read == 0)
                break;
        }
        out.close();
    }
    // Closing the entry checks its CRC once the whole entry was read.
    if (unzCloseCurrentFile(archive_) != UNZ_OK)
        ok = false;
    return ok ? true : fail(QStringLiteral("an entry cannot be read or written"));
}

bool Extraction::moveIn(const Planned& entry, const QString& stagedFile) {
    // Each folder on the way is checked again just before the file goes in.
    QString folder;
    for (const QString& part : entry.folders) {
        folder += (folder.isEmpty() ? QString() : QStringLiteral("/")) + part;
        if (!isRealFolder(folder))
            return fail(QStringLiteral("the folder %1 is no longer a folder").arg(QDir(destination_).filePath(folder)));
    }
    // Renaming replaces a file or a link in the target's place, and never
    // writes where a link points.
    const QString target = QDir(destination_).filePath(entry.relative());
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(stagedFile).toStdString(), QFile::encodeName(target).toStdString(),
                            error);
    if (error)
        return fail(QStringLiteral("%1 cannot be written (%2)").arg(target, QString::fromStdString(error.message())));
    return true;
}

}  // namespace

bool Unziper::extract(const QString& destination) {
    problem_.clear();
    const QByteArray path = QFile::encodeName(archive_);
    const std::unique_ptr<void, ArchiveCloser> archive(unzOpen64(path.constData()));
    if (!archive) {
        problem_ = QStringLiteral("Unziper: %1: not a ZIP archive, or it cannot be read").arg(archive_);
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
        problem_ = QStringLiteral("Unziper: %1: its list of entries cannot be read").arg(archive_);
        return false;
    }
    if (global.number_entry == 0)
        return true;
    Extraction extraction(archive.get(), archive_, destination);
    const bool ok = extraction.plan(quint64(QFileInfo(archive_).size())) && extraction.unpack();
    problem_ = extraction.problem();
    return ok;
}
