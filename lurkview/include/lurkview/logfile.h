// lurkview's log: every line the viewer shows, in the order shown, each
// ending in CR LF, characters as 8-bit text.  Written through at every pass
// of lines (flushed), so nothing shown is lost when the program ends.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <QString>

namespace lurkview {

class LogFile {
public:
    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates the file or cuts it to nothing; false (and no log) when it
    // cannot be opened.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    // Writes lines, each given with its own line end, then flushes.
    void write(const std::vector<std::string>& lines, const char* prefix = "");

private:
    std::FILE* file_ = nullptr;
};

}  // namespace lurkview
