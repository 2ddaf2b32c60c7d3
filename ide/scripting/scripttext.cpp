/*
 * Reads a script file through readFileCarefully, capped at kMaxScriptFileSize, and always keeps
 * the path even when the text cannot be read; digest gives the text's hex SHA-256, or "-" when
 * there is no text.
 */
#include "morrow/scripting/scripttext.h"

#include "morrow/project/carefulread.h"

#include <QCryptographicHash>

morrow::ScriptText morrow::ScriptText::read(const QString& path) {
    ScriptText script{path, std::nullopt};
    QByteArray text;
    if (readFileCarefully(path, text, kMaxScriptFileSize).read)
        script.text = text;
    return script;
}

QByteArray morrow::ScriptText::digest() const {
    return text ? QCryptographicHash::hash(*text, QCryptographicHash::Sha256).toHex() : QByteArrayLiteral("-");
}
