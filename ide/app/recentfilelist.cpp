/*
 * Keeps a list of paths with the most recent first, capped at a maximum, and stores it in settings
 * as numbered keys under a prefix: prefix0, prefix1 and so on. Paths are matched by their
 * canonical form, so two spellings of one file count as one entry.
 */
#include "morrow/app/recentfilelist.h"

#include "morrow/core/canonicalfile.h"

#include <QSettings>

RecentFileList::RecentFileList(const QString& keyPrefix, int maximum) : keyPrefix_(keyPrefix), maximum_(maximum) {}

// Reads keys from 0 until the first gap. With a maximum of 4 and keys 0 to 5, it keeps 0 to 3 and
// deletes keys 4 and 5 from the settings.
void RecentFileList::load(QSettings& settings) {
    entries_.clear();
    for (int i = 0;; ++i) {
        const QString key = keyPrefix_ + QString::number(i);
        if (!settings.contains(key))
            break;
        if (i < maximum_)
            entries_.append(settings.value(key).toString());
        else
            settings.remove(key);
    }
}

void RecentFileList::save(QSettings& settings) const {
    for (int i = 0; i < entries_.size(); ++i)
        settings.setValue(keyPrefix_ + QString::number(i), entries_.at(i));
    // Removes leftover keys from a longer earlier list: saving three entries where five were
    // stored deletes keys 3 and 4.
    for (int i = static_cast<int>(entries_.size()); settings.contains(keyPrefix_ + QString::number(i)); ++i)
        settings.remove(keyPrefix_ + QString::number(i));
}

void RecentFileList::add(const QString& path) {
    const int index = indexOf(path);
    if (index >= 0) {
        entries_.removeAt(index);
        // A path already in the list moves to the front under the spelling just given. The size
        // does not change, so nothing needs trimming.
        entries_.prepend(path);
        return;
    }
    entries_.prepend(path);
    if (entries_.size() > maximum_)
        entries_.removeLast();
}

void RecentFileList::remove(const QString& path) {
    const int index = indexOf(path);
    if (index >= 0)
        entries_.removeAt(index);
}

int RecentFileList::indexOf(const QString& path) const {
    const CanonicalFile file(path);
    for (int i = 0; i < entries_.size(); ++i)
        if (CanonicalFile(entries_.at(i)) == file)
            return i;
    return -1;
}
