// A script file's text, read once.  Code that comes with a project or a
// template runs only once the user agreed to it, and the answer is kept for
// the digest of the script's contents: the bytes that digest is taken of
// are the bytes that run, so a file replaced between the question and the
// run (by an earlier script, by another program) cannot run unasked.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace morrow {

struct ScriptText {
    QString path;
    std::optional<QByteArray> text;  // none when it could not be read

    // Reads a regular file of at most kMaxScriptFileSize bytes; anything
    // else in its place (a device, a FIFO) is not read and has no text.
    static ScriptText read(const QString& path);
    // The SHA-256 of the text in hexadecimal; "-" when there is none.
    QByteArray digest() const;
};

}  // namespace morrow
