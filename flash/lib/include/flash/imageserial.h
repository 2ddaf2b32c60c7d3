// Image file readers: a chunked image (.vbv), a whole-flash word file (.vuv)
// or a pair of code and data word files (.vpv and .vdv).  Serialise picks the
// reader from the file name; the reader can later refresh the image when
// its word files change on disk.  A reader the library made is freed with
// DeleteSerial.
//
// Word files are text: a line "@<hex address> <hex value>" carries one word,
// every other line is ignored.
#pragma once

#include "flash/flashimage.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class FlashImageSerial {
public:
    enum ErrorCode { NoError = 0, AddressOutOfRange = 1, FileAccessError = 2 };
    // The reader kinds (inside the class, where they do not collide with the
    // readers' own class names).
    enum FlashFileType { FlashImageSerial_VPVVDV = 0, FlashImageSerial_VUV = 1, FlashImageSerial_VBV = 2 };

    struct FlashFile {
        std::string path;  // at most 260 characters
        int offset = 0;  // image word of the file's address 0
        int64_t modified = 0;  // modification time when last read
    };

    explicit FlashImageSerial(FlashImage* image) : image_(image) {}
    FlashImageSerial(const FlashImageSerial& other);
    FlashImageSerial& operator=(const FlashImageSerial& other);
    virtual ~FlashImageSerial();

    // The reader for the path (by its extension, or each in turn), or null
    // when no file could be read.
    static FlashImageSerial* Serialise(FlashImage* image, const char* path);

    virtual FlashFileType GetFileType() const = 0;
    FlashImage* GetImage() const { return image_; }
    bool RamImage() const { return ramImage_; }
    ErrorCode GetLastError() const { return lastError_; }
    const char* GetErrorString() const;

    // Re-reads the word files whose modification time changed.  A change
    // re-reads every file of the reader into an empty image, so that words
    // deleted from a file do not linger.
    bool RefreshFiles();

    // Reads every word line of an open file into the image at the offset.
    void ParseFile(int offset, FILE* file);

protected:
    bool ParseFile(int offset, const char* path);
    void ParseLine(int offset, const char* line);
    std::unique_ptr<FlashFile> SetupFlashFile(const char* path, int offset);
    // Whether the file changed since it was read (error 2 when its time
    // cannot be read).
    bool fileChanged(FlashFile& file, bool& changed);

    FlashImage* image_;
    std::unique_ptr<FlashFile> first_;
    std::unique_ptr<FlashFile> second_;
    bool ramImage_ = false;
    ErrorCode lastError_ = NoError;
};

class FlashImageSerial_VUV : public FlashImageSerial {
public:
    explicit FlashImageSerial_VUV(FlashImage* image) : FlashImageSerial(image) {}
    FlashFileType GetFileType() const override { return FlashImageSerial::FlashImageSerial_VUV; }
    bool ReadFile(const char* path);
};

class FlashImageSerial_VPVVDV : public FlashImageSerial {
public:
    explicit FlashImageSerial_VPVVDV(FlashImage* image) : FlashImageSerial(image) {}
    FlashFileType GetFileType() const override { return FlashImageSerial::FlashImageSerial_VPVVDV; }
    bool ReadFiles(const char* codePath, const char* dataPath);
    // Word 0 written as 0 by the assembler with nothing else in the first
    // 256 words is no data: it goes back to 0xFFFF.
    void fixUp();
};

class FlashImageSerial_VBV : public FlashImageSerial {
public:
    explicit FlashImageSerial_VBV(FlashImage* image) : FlashImageSerial(image) {}
    FlashFileType GetFileType() const override { return FlashImageSerial::FlashImageSerial_VBV; }
    bool ReadFile(const char* path);
};

void DeleteSerial(FlashImageSerial* serial);
