// A bounded list of the files (or workspaces) last opened, most recent
// first, kept in the IDE's settings as numbered keys under a prefix of its
// own ("RecentFiles/File0", "RecentFiles/File1", ...).  Two names of the same
// file are one entry.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

class RecentFileList {
public:
    RecentFileList(const QString& keyPrefix, int maximum);

    // Replaces the entries with the first `maximum` stored ones and removes
    // the stored keys beyond them.
    void load(QSettings& settings);
    // Stores exactly the entries.
    void save(QSettings& settings) const;
    // Puts the path, as written, at the front; an entry of the same file
    // leaves its place, else the oldest goes when the list is full.
    void add(const QString& path);
    // Removes the first entry of the same file.
    void remove(const QString& path);

    QStringList files() const { return entries_; }
    int maximum() const { return maximum_; }

private:
    // The index of the entry of the same file, or -1.
    int indexOf(const QString& path) const;

    QStringList entries_;
    QString keyPrefix_;
    int maximum_;
};
