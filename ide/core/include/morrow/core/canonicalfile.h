// The identity of a file: are these two names the same file?  A name becomes
// a display path (cleaned, its folder canonical, used to open and show the
// file) and a key (the display path with every symbolic link resolved, used
// to compare).  File names are case-sensitive, so the key keeps the case.
// Names beginning with "disassembler:" pass through unchanged.  Results are
// cached for the life of the process.
#pragma once

#include <QDir>
#include <QString>

class CanonicalFile {
public:
    CanonicalFile() = default;
    // A relative name is kept as given; an absolute one is resolved.
    explicit CanonicalFile(const QString& name);
    // A relative name is first made absolute against the folder.
    CanonicalFile(const QDir& folder, const QString& name);
    virtual ~CanonicalFile() = default;
    CanonicalFile(const CanonicalFile&) = default;
    CanonicalFile& operator=(const CanonicalFile&) = default;

    QString path() const { return path_; }
    QString key() const { return key_; }
    bool exists() const;
    bool operator==(const CanonicalFile& other) const { return key_ == other.key_; }
    bool operator!=(const CanonicalFile& other) const { return !(*this == other); }

    // The display path relative to `folder`: "../" for each folder level that
    // differs; the display path itself when the first components differ.
    QString relativePath(const QString& folder) const;

private:
    void resolve(const QString& name, bool absolute);
    static QString longPathName(const QString& path);

    QString key_;
    QString path_;
};
