// Source files kept in memory line by line, the registry that owns them, and
// the location record that items, symbols and messages carry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

class CSegment;

// A place in the program: a segment and the index of an item in it.
struct SegmentLoc {
    CSegment* pSeg = nullptr;
    int index = -1;
};

// Every line read from one opened file, each stored with a line feed, and for
// each line the last item made from it.
class SourceFile {
public:
    explicit SourceFile(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }
    // Stores a line (text that already ends in a line feed, or, with
    // addLineFeed, text to which one is added); returns the number of stored
    // lines.
    int AddLine(std::string_view text, bool addLineFeed = false);
    int LineCount() const { return static_cast<int>(starts_.size()); }
    // Line 1 is the first; an out-of-range number gives the empty text.
    std::string_view Line(int lineNo) const;

    // Takes the whole content of the file before its lines are read: a
    // carriage return before a line feed is dropped and a missing last line
    // feed added.  The lines then stay in this one copy: AddLine with the
    // next line of Unread() records where it starts instead of copying it.
    void Adopt(std::string content);
    // The adopted content not yet stored as lines; each line ends in a line
    // feed.
    std::string_view Unread() const { return std::string_view(text_).substr(stored_); }

private:
    std::string name_;
    std::string text_;  // all lines, back to back, then any unread content
    size_t stored_ = 0;  // bytes of text_ that hold stored lines
    std::vector<uint32_t> starts_;  // offset of each line in text_
};

// Owns every record opened during a run, so that locations stay valid to the
// end; the map names the record opened last under each name.
class SourceRegistry {
public:
    SourceFile* Open(const std::string& name);
    SourceFile* Find(const std::string& name) const;
    SourceFile* LastOpened() const { return last_; }

private:
    std::vector<std::unique_ptr<SourceFile>> records_;
    std::map<std::string, SourceFile*> byName_;
    SourceFile* last_ = nullptr;

public:
    // The name of every file opened, in order (a file opened twice twice).
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& record : records_)
            names.push_back(record->Name());
        return names;
    }
};

struct SourceLoc {
    SourceFile* File = nullptr;
    int LineNo = 0;
    int Column = 0;

    // "[" file ":" line in at least five digits "] "
    std::string Text() const;
    // The stored text of the line, with its line feed.
    std::string_view LineText() const;
};

// Reads a source file as bytes.  Both "/" and "\" separate folders in the
// names users write, so a name that does not open as given is tried again
// with its backslashes turned into slashes.
bool ReadSourceBytes(const std::string& name, std::string& bytes);

// The same, saying why a source was not read: it is not there, or it is
// there (a folder, a device, a file without read permission) but cannot be
// read.  `failure` receives the message line, "File ... does not exist." or
// "File ... cannot be read: <reason>.".
bool ReadSourceBytes(const std::string& name, std::string& bytes, std::string& failure);

// The longest source line taken (its line feed not counted); a longer line
// ends the reading of its file with a message.
constexpr size_t kMaximumLineLength = size_t(1) << 24;

std::string TrimLeft(std::string_view text);
std::string ToUpper(std::string_view text);
std::string IntToText(long long number, int width = 0, char fill = ' ');

inline bool IsAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace vek
