// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Writes the bytes to a temporary file in the target's folder and renames it
// over the target.  On failure the target is left as it was, the temporary
// file is removed and `error` (when given) says why.  A `mode` other than 0
// (0600 for a secret) is the new file's mode from its creation on; 0 gives
// what a plain create would.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error = nullptr,
                         unsigned mode = 0);

// Writes the bytes at `offset` into an existing regular file, in place.  A
// symbolic link, or anything but a regular file, in the file's place is
// neither followed nor written: false (with `error`), as for any failure.
bool writeInPlace(const std::filesystem::path& file, uint64_t offset, std::string_view bytes,
                  std::string* error = nullptr);

// Opens a file that this process writes from its start, such as a trace:
// the file is created new, never through a symbolic link and never over a
// file that is already there, so a name from elsewhere cannot make the
// program empty someone's file.  The one file that may be there is one this
// function created earlier in this process (a trace begun again): it is
// emptied and written anew.  Null (with `error`) on failure.
std::FILE* createOwnFile(const std::filesystem::path& file, std::string* error = nullptr);

// Reads a whole file as bytes.  False (with `error`) when it cannot be read.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string* error = nullptr);

// Reads a whole regular file (or the regular file a symbolic link names) of
// at most `maxSize` bytes, for a file whose name comes from another file (a
// project listed in a workspace, a project's script, a template's file).
// Anything else in its place is refused without being read or waited for: a
// device such as /dev/zero would never end, a FIFO would keep the caller
// waiting for a writer.  A file larger than `maxSize` (or one that grows
// past it while it is read) is refused too.  `bytes` is empty unless Read.
enum class FileRead { Read, Missing, CannotRead, NotAFile, TooLarge };
struct RegularFileRead {
    FileRead outcome = FileRead::Read;
    std::string error;  // why it was refused, in words ("Permission denied", "not a regular file")
};
RegularFileRead readRegularFile(const std::filesystem::path& file, std::string& bytes, size_t maxSize);

// The bytes of one file after another in one buffer that keeps its room:
// for a reader of many files, which then neither asks for memory nor has it
// cleared for every file.
class FileBuffer {
public:
    // Reads the whole file in place of the bytes before; false (with
    // `error`, as readWholeFile words it) when it cannot be read.
    bool read(const std::filesystem::path& file, std::string* error = nullptr);
    std::string_view text() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    size_t room_ = 0;
    size_t size_ = 0;
};

// What a folder listing shows of one entry, read without following a
// symbolic link.
struct EntryInfo {
    bool folder = false;
    uint64_t size = 0;
    // When the entry was created, in seconds since 1970 UTC; file systems
    // that keep no creation time give the last change of the contents.
    int64_t created = 0;
};

// False (with errno's value in `error`) when the entry cannot be examined.
bool examineEntry(const std::filesystem::path& entry, EntryInfo& info, int* error = nullptr);
// Reads a whole text file, but never more than a valid file of its kind
// can hold: reading stops at the first line (the bytes up to a line feed)
// longer than `maxLine` bytes, or once the file passes `maxSize` bytes, so
// that an endless input (/dev/zero, a pipe that never ends) costs neither
// all the memory nor all the time.
enum class TextRead { Read, Missing, CannotRead, LineTooLong, TooLarge };
struct BoundedText {
    TextRead outcome = TextRead::Read;
    size_t line = 0;  // the line too long (1 is the first)
    std::string error;  // the system's reason when it could not be read
    bool opened = false;  // whether it failed only after opening
};
BoundedText readBoundedText(const std::filesystem::path& file, std::string& bytes, size_t maxLine, size_t maxSize);

// The same reading a piece at a time, for a reader that takes the text in
// as it comes instead of holding all of it: each piece is handed out once
// its lines and the size so far are within the bounds, so the pieces of a
// file that reads to its end (result() Read) are exactly what
// readBoundedText would have returned, and a reader that stops early learns
// why from result().
class BoundedTextReader {
public:
    BoundedTextReader(size_t maxLine, size_t maxSize) : maxLine_(maxLine), maxSize_(maxSize) {}
    ~BoundedTextReader();
    BoundedTextReader(const BoundedTextReader&) = delete;
    BoundedTextReader& operator=(const BoundedTextReader&) = delete;

    // False when the file cannot be opened (result() says whether it is missing).
    bool open(const std::filesystem::path& file);
    // A regular file's size at opening, within the size bound (what its
    // pieces most likely add up to); 0 for anything else.
    size_t expectedSize() const { return expected_; }
    // The next piece, valid until the next call; false at the end of the
    // file or when reading stopped (result() says which).
    bool next(std::string_view& piece);
    const BoundedText& result() const { return result_; }

private:
    size_t maxLine_;
    size_t maxSize_;
    int fd_ = -1;
    size_t expected_ = 0;
    size_t total_ = 0;
    size_t lineLength_ = 0;  // bytes of the current line so far
    size_t lines_ = 1;
    std::unique_ptr<char[]> buffer_;
    BoundedText result_;
};

}  // namespace platform
