/*
 * Reads text image files into a FlashImage. Each line starting with '@' gives a hex word address
 * and a hex value, stored at that address plus a per-file offset. Serialise picks the reader from
 * the path's extension or tries each format in turn. Every loaded file is kept as a FlashFile
 * record of path, offset and modification time, which RefreshFiles compares in order to rebuild
 * the image after a change. The pair reader loads the data file at 0 and the code file at
 * GetFlashProgStart, then applies fixUp.
 */
#include "flash/imageserial.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

constexpr size_t kMaxPath = 259;
constexpr size_t kReadBufferBytes = 64 * 1024;

bool modificationTime(const std::string& path, int64_t& time) {
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(path, error);
    if (error)
        return false;
    time = static_cast<int64_t>(stamp.time_since_epoch().count());
    return true;
}

}  // namespace

// The copy writes into the same image_ as the original.
FlashImageSerial::FlashImageSerial(const FlashImageSerial& other)
    : image_(other.image_), ramImage_(other.ramImage_), lastError_(other.lastError_) {
    // Each reader owns its own file records.
    if (other.first_)
        first_ = std::make_unique<FlashFile>(*other.first_);
    if (other.second_)
        second_ = std::make_unique<FlashFile>(*other.second_);
}

FlashImageSerial& FlashImageSerial::operator=(const FlashImageSerial& other) {
    if (this == &other)
        return *this;
    image_ = other.image_;
    ramImage_ = other.ramImage_;
    lastError_ = other.lastError_;
    first_ = other.first_ ? std::make_unique<FlashFile>(*other.first_) : nullptr;
    second_ = other.second_ ? std::make_unique<FlashFile>(*other.second_) : nullptr;
    return *this;
}

FlashImageSerial::~FlashImageSerial() = default;

const char* FlashImageSerial::GetErrorString() const {
    switch (lastError_) {
    case NoError: return "No error";
    case AddressOutOfRange: return "Addresses were out of range";
    default: return "Error accessing file";
    }
}

// "@1A2 00FF" with offset 0x100 writes 0x00FF at word 0x2A2. Lines without a leading '@' are
// ignored, and the value keeps only its low 16 bits.
void FlashImageSerial::ParseLine(int offset, const char* line) {
    if (line[0] != '@')
        return;
    char* end = nullptr;
    const unsigned long address = std::strtoul(line + 1, &end, 16);
    const char* at = end;
    while (*at == ' ' || *at == '\t')
        ++at;
    const unsigned long value = std::strtoul(at, nullptr, 16);
    const long long word = static_cast<long long>(address) + offset;
    // A sum above the int range becomes -1, so Write rejects it and raises the image's error flag.
    image_->Write(word > 0x7FFFFFFF ? -1 : static_cast<int>(word), static_cast<unsigned short>(value));
}

void FlashImageSerial::ParseFile(int offset, FILE* file) {
    // Lines of any length are read whole, and a last line without a line
    // feed counts too.
    std::string line;
    char piece[4096];
    while (std::fgets(piece, sizeof piece, file)) {
        line += piece;
        // A piece without a line feed is the front of a longer line. A carriage return before the
        // feed is dropped too.
        if (line.empty() || line.back() != '\n')
            continue;
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ParseLine(offset, line.c_str());
        line.clear();
    }
    if (!line.empty())
        ParseLine(offset, line.c_str());
}

bool FlashImageSerial::ParseFile(int offset, const char* path) {
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    // Open failures are the only errors reported here; bad lines show up in the image's error
    // flag.
    if (!file) {
        lastError_ = FileAccessError;
        return false;
    }
    // An image of a whole flash is megabytes of text: read in large pieces,
    // not in a page per system call.  The buffer outlives the stream.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
    std::setvbuf(file, buffer.get(), _IOFBF, kReadBufferBytes);
    ParseFile(offset, file);
    std::fclose(file);
    return true;
}

std::unique_ptr<FlashImageSerial::FlashFile> FlashImageSerial::SetupFlashFile(const char* path, int offset) {
    auto file = std::make_unique<FlashFile>();
    // Paths are cut to 260 characters. The modification time is taken before parsing, so a change
    // made during the read is caught by the next refresh.
    file->path = std::string(path).substr(0, 260);
    file->offset = offset;
    if (!modificationTime(file->path, file->modified) || !ParseFile(offset, file->path.c_str())) {
        lastError_ = FileAccessError;
        return nullptr;
    }
    return file;
}

bool FlashImageSerial::fileChanged(FlashFile& file, bool& changed) {
    changed = false;
    // A record without a path never counts as changed, while any different time, earlier or later,
    // does.
    if (file.path.empty())
        return true;
    int64_t time = 0;
    if (!modificationTime(file.path, time)) {
        lastError_ = FileAccessError;
        return false;
    }
    changed = time != file.modified;
    return true;
}

bool FlashImageSerial::RefreshFiles() {
    bool firstChanged = false, secondChanged = false;
    if (first_ && !fileChanged(*first_, firstChanged))
        return false;
    if (second_ && !fileChanged(*second_, secondChanged))
        return false;
    if (!firstChanged && !secondChanged)
        return true;
    // Start again from an empty image: words deleted from a file must not
    // stay behind.
    image_->Reset();
    image_->ClearError();
    // Both files are parsed again, unchanged ones included, because the reset emptied the image,
    // and their times are renewed. A failure here leaves a partly rebuilt image.
    for (FlashFile* file : {first_.get(), second_.get()}) {
        if (!file || file->path.empty())
            continue;
        if (!modificationTime(file->path, file->modified) || !ParseFile(file->offset, file->path.c_str()))
            return false;
    }
    if (auto* pair = dynamic_cast<::FlashImageSerial_VPVVDV*>(this))
        pair->fixUp();
    return true;
}

bool FlashImageSerial_VUV::ReadFile(const char* path) {
    if (!path) {
        lastError_ = FileAccessError;
        return false;
    }
    // ClearAll keeps the old words, so earlier contents stay readable, but they raise the error
    // flag.
    image_->ClearAll();
    image_->ClearError();
    first_ = SetupFlashFile(path, 0);
    return first_ != nullptr;
}

bool FlashImageSerial_VPVVDV::ReadFiles(const char* codePath, const char* dataPath) {
    if (!codePath || !dataPath) {
        lastError_ = FileAccessError;
        return false;
    }
    image_->ClearAll();
    image_->ClearError();
    first_ = SetupFlashFile(dataPath, 0);
    if (!first_)
        return false;
    second_ = SetupFlashFile(codePath, static_cast<int>(FlashImage::GetFlashProgStart()));
    if (!second_)
        return false;
    fixUp();
    return true;
}

void FlashImageSerial_VPVVDV::fixUp() {
    // A word 0 of 0 followed by 255 erased words is turned into 0xFFFF, so a data file holding
    // just "@0 0" leaves an erased start.
    if (!image_->IsUsed(0) || image_->Read(0) != 0)
        return;
    for (int a = 1; a < 256; ++a)
        if (image_->Read(a) != 0xFFFF)
            return;
    image_->Write(0, 0xFFFF);
}

FlashImageSerial* FlashImageSerial::Serialise(FlashImage* image, const char* path) {
    if (!path || !image)
        return nullptr;
    // The extension counts only when the last dot follows the last '/'. "fw.VPV" loads only fw.vpv
    // with fw.vdv, while "fw.bin" keeps its name and tries fw.bin.vbv, fw.bin.vuv, then the
    // fw.bin.vpv pair.
    std::string base = std::string(path).substr(0, kMaxPath);
    const size_t dot = base.rfind('.');
    std::string extension;
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
        extension = base.substr(dot);
    auto is = [&](const char* e) { return ::strcasecmp(extension.c_str(), e) == 0; };
    int only = -1;
    if (is(".vbv") || is(".vuv") || is(".vpv") || is(".vdv")) {
        only = is(".vbv") ? FlashImageSerial_VBV : is(".vuv") ? FlashImageSerial_VUV : FlashImageSerial_VPVVDV;
        base.erase(dot);
    }
    // The readers are tried in this order, and the first that loads is returned. The caller owns
    // it and frees it with DeleteSerial.
    if (only == -1 || only == FlashImageSerial_VBV) {
        auto* reader = new ::FlashImageSerial_VBV(image);
        if (reader->ReadFile((base + ".vbv").c_str()))
            return reader;
        delete reader;
    }
    if (only == -1 || only == FlashImageSerial_VUV) {
        auto* reader = new ::FlashImageSerial_VUV(image);
        if (reader->ReadFile((base + ".vuv").c_str()))
            return reader;
        delete reader;
    }
    if (only == -1 || only == FlashImageSerial_VPVVDV) {
        auto* reader = new ::FlashImageSerial_VPVVDV(image);
        if (reader->ReadFiles((base + ".vpv").c_str(), (base + ".vdv").c_str()))
            return reader;
        delete reader;
    }
    return nullptr;
}

void DeleteSerial(FlashImageSerial* serial) { delete serial; }
