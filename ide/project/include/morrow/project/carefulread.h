// Reading a file whose name comes from another file: a project that a
// workspace lists, a project's script, a template's files.  Such a name may
// lead anywhere (/dev/zero, a FIFO, a file of gigabytes), so only a regular
// file (or the regular file a symbolic link names) of a bounded size is read,
// and nothing is opened in a way that could wait.
#pragma once

#include <QByteArray>
#include <QString>

// A project or workspace file is never near this large: a project of
// thousands of files with properties in several configurations takes a few
// megabytes.
inline constexpr qint64 kMaxProjectFileSize = qint64(16) << 20;
// Nor is a script that a project or template runs.
inline constexpr qint64 kMaxScriptFileSize = qint64(16) << 20;
// Nor any file of a project template (its description, its project file,
// the sources a new project starts with).
inline constexpr qint64 kMaxTemplateFileSize = qint64(16) << 20;
// Nor all of them together: a new project's files are read in full before
// the first is written, and held until then.
inline constexpr qint64 kMaxTemplateSize = qint64(64) << 20;

struct CarefulRead {
    bool read = false;
    // The name leads to something that is not read at all: not a regular
    // file (a device, a FIFO, a folder), or a file larger than allowed.
    // False when the file is missing or could not be opened or read.
    bool refused = false;
    QString reason;  // why not, in words: "not a regular file", "Permission denied", ...
};

// The whole file in `bytes` (empty unless read); a file larger than
// `maxSize` bytes is refused.  Every caller names its bound: a name from
// another file may lead to a file of any size.
CarefulRead readFileCarefully(const QString& path, QByteArray& bytes, qint64 maxSize);
