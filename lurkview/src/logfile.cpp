/*
 * Writes shown lines to a log file that each open truncates after closing any earlier one; binary
 * mode lets each line's own "\r\n" reach the file unchanged.
 */
#include "lurkview/logfile.h"

#include <QFile>

namespace lurkview {

bool LogFile::open(const QString& path) {
    close();
    file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
    return file_ != nullptr;
}

void LogFile::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void LogFile::write(const std::vector<std::string>& lines, const char* prefix) {
    if (!file_ || lines.empty())
        return;
    for (const std::string& line : lines) {
        std::fputs(prefix, file_);
        std::fwrite(line.data(), 1, line.size(), file_);
    }
    // Flushed after every batch, so the file is current while the viewer runs.
    std::fflush(file_);
}

}  // namespace lurkview
