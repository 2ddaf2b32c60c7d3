/*
 * Records pairs of source line and code address and answers lookups in both directions. addLine
 * fills two indexes: one table per region, mapping address to entries, and one table per canonical
 * file name, mapping line to address. lineForAddress searches back from an address for a recorded
 * line and resolves relative file names against the folder list, caching its last answer and each
 * name's resolution. addressesForLine maps a file and line to an address, computing it directly
 * for disassembly pseudo-files. One mutex guards every public method, and findLine runs only while
 * lineForAddress holds it.
 */
#include "dorvak/plugin/symbols/sourcesymbols.h"

#include "morrow/core/canonicalfile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

SourceSymbols::SourceSymbols() = default;

// The region tables are heap-allocated and owned here; the other tables are held by value.
SourceSymbols::~SourceSymbols() { qDeleteAll(addressTables_); }

void SourceSymbols::setFolders(const QStringList& folders) {
    QMutexLocker lock(&mutex_);
    folders_ = folders;
}

QStringList SourceSymbols::folders() const {
    QMutexLocker lock(&mutex_);
    return folders_;
}

int SourceSymbols::disassemblyStride() const {
    QMutexLocker lock(&mutex_);
    return disassemblyStride_;
}

// A negative region drops the call. The canonical key is recomputed only when the file differs
// from the previous call's, so a run of lines from one file builds one CanonicalFile.
void SourceSymbols::addLine(const QString& file, int line, int address, int region, bool keepLowest) {
    QMutexLocker lock(&mutex_);
    if (region < 0)
        return;
    if (file != lastFile_) {
        lastFile_ = file;
        lastCanonicalFile_ = CanonicalFile(file).key();
    }
    // Region tables grow on demand: with none yet, region 3 appends four tables, indices 0 to 3.
    while (addressTables_.size() <= region)
        addressTables_.append(new QMap<quint32, QList<LineEntry>>);
    (*addressTables_[region])[quint32(address)].append({lastCanonicalFile_, line, address});
    QHash<int, int>& lines = lineTables_[lastCanonicalFile_];
    const auto known = lines.constFind(line);
    if (!keepLowest || known == lines.cend() || known.value() > address)
        lines.insert(line, address);
}

// Only a successful lookup is cached, so a failed one is retried in full on the next call.
QPair<QString, int> SourceSymbols::lineForAddress(quint32 address, int region) {
    QMutexLocker lock(&mutex_);
    if (cacheValid_ && address == cachedAddress_ && region == cachedRegion_)
        return {cachedFile_, cachedLine_};
    const QPair<QString, int> answer = findLine(address, region);
    if (!answer.first.isEmpty()) {
        cacheValid_ = true;
        cachedFile_ = answer.first;
        cachedLine_ = answer.second;
        cachedAddress_ = address;
        cachedRegion_ = region;
    }
    return answer;
}

// Walks back from the address, one step at a time, for fewer than kSearchBack steps and never
// below zero, stopping at the first address where some entry is accepted.
QPair<QString, int> SourceSymbols::findLine(quint32 address, int region) {
    QPair<QString, int> answer(QString(), -1);
    if (region < 0 || region >= addressTables_.size() || addressTables_.at(region)->isEmpty())
        return answer;
    const QMap<quint32, QList<LineEntry>>& table = *addressTables_.at(region);
    for (quint32 distance = 0; distance < quint32(kSearchBack) && distance <= address; ++distance) {
        const auto entries = table.constFind(address - distance);
        if (entries == table.cend())
            continue;
        bool accepted = false;
        for (const LineEntry& entry : entries.value()) {
            if (entry.line == kNoLine || entry.line == kNoLine16)
                continue;
            // An absolute name is taken as it stands, replacing any earlier answer at this
            // address.
            if (QDir::isAbsolutePath(entry.file)) {
                answer = {entry.file, entry.line};
                accepted = true;
                continue;
            }
            // resolvedNames_ remembers each relative name's lookup; a null value marks a name that
            // no folder held.
            const auto resolved = resolvedNames_.constFind(entry.file);
            if (resolved != resolvedNames_.cend()) {
                // A name no folder holds is no answer: the search goes on.
                if (resolved.value().isNull())
                    continue;
                answer.first = resolved.value();
                if (entry.line > answer.second) {
                    answer.second = entry.line;
                    accepted = true;
                }
                continue;
            }
            // The name is marked unresolved before the folder search, so a failed search is not
            // repeated on later calls; success overwrites the mark.
            resolvedNames_.insert(entry.file, QString());
            for (const QString& folder : folders_) {
                // Folders are tried in list order and the first one that holds the file wins.
                const QString path = CanonicalFile(QDir(folder), entry.file).key();
                if (QFileInfo::exists(path)) {
                    answer = {path, entry.line};
                    resolvedNames_.insert(entry.file, path);
                    accepted = true;
                    break;
                }
            }
        }
        if (accepted)
            break;
    }
    // With no line found the file is cleared, so callers see an empty name as failure.
    if (answer.second < 0)
        answer.first.clear();
    return answer;
}

// Returns whether an address is known and stores it only when address is non-null, so a null
// pointer just tests.
bool SourceSymbols::addressesForLine(const QString& file, int line, int* address) {
    QMutexLocker lock(&mutex_);
    if (file.startsWith(QLatin1String(kDisassemblerPrefix))) {
        if (address)
            *address = (line - 1) * disassemblyStride_;
        return true;
    }
    for (const QString& folder : folders_) {
        const QDir base(folder);
        // Only folders that actually hold the file are used as bases.
        if (!QFileInfo::exists(QDir::cleanPath(base.filePath(file))))
            continue;
        // Each folder contributes the file's path relative to that folder and its canonical key,
        // so a match is found whichever base the recorded names used.
        QStringList candidates;
        for (const QString& other : folders_) {
            const CanonicalFile spelled(QDir(other), file);
            candidates << spelled.relativePath(other) << spelled.key();
        }
        for (const QString& candidate : candidates) {
            const CanonicalFile wanted(candidate);
            for (auto recorded = lineTables_.cbegin(); recorded != lineTables_.cend(); ++recorded) {
                const QString& name = recorded.key();
                // A recorded name matches if it is canonically equal, or if it is relative and
                // equals the wanted file once joined to the folder where the file was found.
                const bool matches = CanonicalFile(name) == wanted ||
                                     (QDir::isRelativePath(name) &&
                                      CanonicalFile(QDir::cleanPath(base.filePath(name))) == wanted);
                if (!matches)
                    continue;
                // The first matching file that holds the line decides, in the hash's iteration
                // order.
                const auto found = recorded->constFind(line);
                if (found == recorded->cend())
                    continue;
                if (address)
                    *address = found.value();
                return true;
            }
        }
    }
    return false;
}

void SourceSymbols::clear() {
    // Folders and the disassembly stride survive a clear; every table and cache is emptied.
    QMutexLocker lock(&mutex_);
    qDeleteAll(addressTables_);
    addressTables_.clear();
    lineTables_.clear();
    resolvedNames_.clear();
    cacheValid_ = false;
    lastFile_.clear();
    lastCanonicalFile_.clear();
}
