/*
 * Keeps source files in memory, reads them from disk, and supplies small text helpers. Adopt takes
 * a whole file's content once and normalises its line ends; AddLine then records where each line
 * starts, copying text only when it is not the next piece of that adopted content. Line and
 * SourceLoc read lines back through those offsets. ReadSourceBytes sorts a name into read, missing
 * or unreadable, and tries a missing name with backslashes again using slashes.
 */
#include "sourceloc.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace vek {

int SourceFile::AddLine(std::string_view text, bool addLineFeed) {
    starts_.push_back(static_cast<uint32_t>(stored_));
    // The fast path holds only when the text begins exactly at stored_ inside text_, that is, when
    // it is a prefix of Unread(); the offset is then all that is kept. A requested line feed
    // always forces a copy.
    if (!addLineFeed && text.data() == text_.data() + stored_ && text.size() <= text_.size() - stored_) {
        // The next line of the adopted content: already in place.
        stored_ += text.size();
        return LineCount();
    }
    std::string line(text);
    if (addLineFeed)
        line += '\n';
    // Inserting at stored_ keeps any unread adopted content after the stored lines. It may
    // reallocate text_, so views obtained from Unread() earlier no longer point into it.
    text_.insert(stored_, line);
    stored_ += line.size();
    return LineCount();
}

std::string_view SourceFile::Line(int lineNo) const {
    if (lineNo <= 0 || lineNo > LineCount())
        return {};
    const size_t begin = starts_[lineNo - 1];
    // The last stored line ends at stored_ rather than at the end of text_, so unread content is
    // never part of a line.
    const size_t end = lineNo < LineCount() ? starts_[lineNo] : stored_;
    return std::string_view(text_).substr(begin, end - begin);
}

void SourceFile::Adopt(std::string content) {
    // Most sources hold no carriage return at all; the bytes move only from
    // the first one on.
    const size_t firstReturn = content.find('\r');
    if (firstReturn != std::string::npos) {
        size_t kept = firstReturn;
        // Only a carriage return directly before a line feed is dropped. "a\r\nb\r" becomes
        // "a\nb\r", and the lone final '\r' stays; the next step appends '\n'.
        for (size_t i = firstReturn; i < content.size(); ++i) {
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                continue;
            content[kept++] = content[i];
        }
        content.resize(kept);
    }
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    // Counting line feeds lets starts_ be reserved once for every line AddLine will record.
    size_t lines = 0;
    for (const char *p = content.data(), *end = p + content.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
        ++lines;
    // Otherwise the new content goes directly after the stored lines, ahead of any content still
    // unread.
    if (text_.empty())
        text_ = std::move(content);
    else
        text_.insert(stored_, content);
    starts_.reserve(starts_.size() + lines);
}

SourceFile* SourceRegistry::Open(const std::string& name) {
    records_.push_back(std::make_unique<SourceFile>(name));
    last_ = records_.back().get();
    // Opening a name again repoints the map to the new record; the older record stays owned in
    // records_, so locations that use it remain valid.
    byName_[name] = last_;
    return last_;
}

SourceFile* SourceRegistry::Find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

std::string SourceLoc::Text() const {
    std::string text = "[";
    if (File)
        text += File->Name();
    text += ':';
    text += IntToText(LineNo, 5, '0');
    text += "] ";
    return text;
}

std::string_view SourceLoc::LineText() const {
    if (!File)
        return {};
    return File->Line(LineNo);
}

namespace {

enum class Outcome { Read, Missing, Unreadable };

// Devices are no source files: /dev/zero or a terminal would be read without
// end.  Files, pipes and links to them are read.
Outcome readSource(const std::string& name, std::string& bytes, std::string& reason) {
    std::error_code error;
    const auto status = std::filesystem::status(name, error);
    // This is tested before error, so a missing file counts as Missing whatever error was set.
    if (status.type() == std::filesystem::file_type::not_found)
        return Outcome::Missing;
    if (error) {
        reason = error.message();
        return Outcome::Unreadable;
    }
    if (std::filesystem::is_directory(status)) {
        reason = "it is a folder";
        return Outcome::Unreadable;
    }
    if (std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status)) {
        reason = "it is a device";
        return Outcome::Unreadable;
    }
    // Room for the whole file at once, rather than growing piece by piece.
    if (std::filesystem::is_regular_file(status)) {
        // A size error is ignored here, because the reserve is only a hint.
        const auto size = std::filesystem::file_size(name, error);
        if (!error)
            bytes.reserve(static_cast<size_t>(size) + 1);
    }
    if (platform::readWholeFile(name, bytes, &reason))
        return Outcome::Read;
    // "cannot open NAME: why" -> "why"
    const size_t colon = reason.rfind(": ");
    if (colon != std::string::npos)
        reason.erase(0, colon + 2);
    return Outcome::Unreadable;
}

}  // namespace

bool ReadSourceBytes(const std::string& name, std::string& bytes, std::string& failure) {
    if (name.empty()) {
        failure = "File  does not exist.";
        return false;
    }
    std::string reason;
    Outcome outcome = readSource(name, bytes, reason);
    // The retry happens only for a missing name; an unreadable one is not retried, and the message
    // always shows the name as given.
    if (outcome == Outcome::Missing && name.find('\\') != std::string::npos) {
        std::string slashed = name;
        for (char& c : slashed)
            if (c == '\\')
                c = '/';
        outcome = readSource(slashed, bytes, reason);
    }
    if (outcome == Outcome::Read)
        return true;
    failure = outcome == Outcome::Missing ? "File " + name + " does not exist."
                                          : "File " + name + " cannot be read: " + reason + ".";
    return false;
}

bool ReadSourceBytes(const std::string& name, std::string& bytes) {
    std::string failure;
    return ReadSourceBytes(name, bytes, failure);
}

std::string TrimLeft(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsAsciiSpace(static_cast<unsigned char>(text[i])))
        ++i;
    return std::string(text.substr(i));
}

std::string ToUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string IntToText(long long number, int width, char fill) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    const bool negative = number < 0;
    std::string text;
    const int length = static_cast<int>(digits.size()) + (negative ? 1 : 0);
    // The width counts the sign. With zero fill the sign comes before the zeros, so IntToText(-7,
    // 4, '0') gives "-007"; any other fill goes before the sign, giving "  -7".
    if (fill == '0') {
        if (negative)
            text += '-';
        if (length < width)
            text.append(width - length, '0');
        text += digits;
    } else {
        if (length < width)
            text.append(width - length, fill);
        if (negative)
            text += '-';
        text += digits;
    }
    return text;
}

}  // namespace vek
