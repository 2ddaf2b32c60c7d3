/*
 * Maps file names to a display path and a comparison key, and caches both for the whole process
 * under one mutex. Each constructor decides whether the name counts as absolute and passes it to
 * resolve. resolve returns a cached pair when it has one and passes "disassembler:" names through
 * unchanged. Otherwise it makes the folder of an absolute name canonical, keeps the file name as
 * written, and takes the key from longPathName, which also follows a link on the file itself.
 * relativePath compares this path with a resolved folder one segment at a time.
 */
#include "morrow/core/canonicalfile.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>

namespace {

// Both caches only grow; one mutex guards them.
struct Caches {
    QMutex mutex;
    QHash<QString, QPair<QString, QString>> resolved;  // name -> (key, path)
    QHash<QString, QString> longPaths;  // path -> long path
};

Caches& caches() {
    // A function-local static is built once, on first use, even when several threads get here at
    // the same time.
    static Caches instance;
    return instance;
}

const QString kDisassembler = QStringLiteral("disassembler:");

}  // namespace

CanonicalFile::CanonicalFile(const QString& name) { resolve(name, !QFileInfo(name).isRelative()); }

CanonicalFile::CanonicalFile(const QDir& folder, const QString& name) {
    // Relative names and "disassembler:" names are joined to the folder; other names are resolved
    // as given.
    if (QFileInfo(name).isRelative() || name.startsWith(kDisassembler))
        resolve(folder.absoluteFilePath(name), true);
    else
        resolve(name, true);
}

bool CanonicalFile::exists() const { return QFileInfo::exists(path_); }

void CanonicalFile::resolve(const QString& name, bool absolute) {
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    // The cache is keyed on the name exactly as passed, so two spellings of one file get separate
    // entries but the same key.
    const auto cached = c.resolved.constFind(name);
    if (cached != c.resolved.constEnd()) {
        key_ = cached->first;
        path_ = cached->second;
        return;
    }
    if (name.startsWith(kDisassembler)) {
        path_ = key_ = name;
    } else {
        if (absolute) {
            const QString cleaned = QDir::cleanPath(name);
            const QFileInfo info(cleaned);
            const QDir folder(info.path());
            QString canonical = folder.canonicalPath();
            // canonicalPath is empty when the folder does not exist; the absolute form is used
            // then.
            if (canonical.isEmpty())
                canonical = folder.absolutePath();
            path_ = QDir(canonical).filePath(info.fileName());
        } else {
            path_ = name;
        }
        key_ = longPathName(path_);
    }
    c.resolved.insert(name, qMakePair(key_, path_));
}

// The file's own name may still be a symbolic link: the key is the path with
// every link resolved, or the path itself for a file that does not exist.
QString CanonicalFile::longPathName(const QString& path) {
    Caches& c = caches();
    const auto cached = c.longPaths.constFind(path);
    if (cached != c.longPaths.constEnd())
        return *cached;
    QString result = QFileInfo(path).canonicalFilePath();
    if (result.isEmpty())
        result = path;
    c.longPaths.insert(path, result);
    return result;
}

QString CanonicalFile::relativePath(const QString& folder) const {
    const CanonicalFile base(folder);
    const QStringList mine = path_.split(QLatin1Char('/'));
    const QStringList theirs = base.path().split(QLatin1Char('/'));
    // Paths whose first segments differ, such as one relative and one absolute, come back
    // unchanged.
    if (mine.isEmpty() || theirs.isEmpty() || mine.first() != theirs.first())
        return path_;
    int common = 0;
    while (common < mine.size() && common < theirs.size() && mine[common] == theirs[common])
        ++common;
    QString result;
    // Example: path "/a/b/c.txt" and folder "/a/d" share 2 segments (the empty root and "a"),
    // which gives ".././b/c.txt" and, once cleaned, "../b/c.txt".
    for (int i = common; i < theirs.size(); ++i)
        result += QStringLiteral("../");
    result += QLatin1Char('.');
    for (int i = common; i < mine.size(); ++i)
        result += QLatin1Char('/') + mine[i];
    return QDir::cleanPath(result);
}
