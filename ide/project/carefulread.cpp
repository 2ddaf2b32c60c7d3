/*
 * Reads a file through the platform's bounded regular-file reader and maps the outcome onto
 * CarefulRead's flags. The bytes are copied into the caller's buffer only when the read succeeds.
 */
#include "morrow/project/carefulread.h"

#include "platform/files.h"

#include <QFile>

CarefulRead readFileCarefully(const QString& path, QByteArray& bytes, qint64 maxSize) {
    // Cleared first, so bytes stays empty on every outcome other than Read.
    bytes.clear();
    CarefulRead result;
    std::string read;
    const platform::RegularFileRead got = platform::readRegularFile(QFile::encodeName(path).toStdString(), read,
                                                                    static_cast<size_t>(maxSize));
    result.read = got.outcome == platform::FileRead::Read;
    // A missing or unopenable file is neither read nor refused, and only reason tells why.
    result.refused = got.outcome == platform::FileRead::NotAFile || got.outcome == platform::FileRead::TooLarge;
    result.reason = QString::fromLocal8Bit(got.error);
    if (result.read)
        bytes = QByteArray(read.data(), static_cast<qsizetype>(read.size()));
    return result;
}
