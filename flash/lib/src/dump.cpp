// The flash dump: every sector read through the boot program with a CRC
// check of each transfer, written as word files, a chunked image or a raw
// binary.  Each file is written beside its target and renamed over it only
// when complete, so a failed dump never leaves half a file.
#include "internal.h"

#include "flash/firmwareid.h"
#include "flash/vbv.h"

#include "tovelink/tovelink.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace flashlib {

namespace {

// kReadAttempts bounds the retries readSector makes for one sector; kHiddenWords is the number of
// leading words shown as erased on chip kind 1.
constexpr int kReadAttempts = 6;
constexpr uint32_t kHiddenWords = 256;

// A file written under a temporary name and renamed when complete.
class OutputFile {
public:
    // Opens the path with ".part" appended; get() returns null if that fails, and callers check it
    // before writing.
    explicit OutputFile(std::string path) : path_(std::move(path)), temp_(path_ + ".part") {
        file_ = std::fopen(temp_.c_str(), "wb");
    }
    // A file that was not committed is closed and its temporary file removed, so an early return
    // leaves nothing behind.
    ~OutputFile() {
        if (file_) {
            std::fclose(file_);
            std::remove(temp_.c_str());
        }
    }
    FILE* get() const { return file_; }
    // Flushes, checks for stream errors and closes, then renames over the target only if all three
    // succeeded. A rename error is caught in error rather than thrown; on any failure the
    // temporary file is removed and false is returned.
    bool commit() {
        const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        std::error_code error;
        if (written && closed)
            std::filesystem::rename(temp_, path_, error);
        if (!written || !closed || error) {
            std::remove(temp_.c_str());
            return false;
        }
        return true;
    }

private:
    std::string path_;
    std::string temp_;
    FILE* file_ = nullptr;
};

void reportNotWritable(const std::string& path) {
    reporter().reportThenCode(FLASH_ERR_FILE_WRITE, FLASH_LEVEL_FATAL, -1, "File %s could not be opened for write",
                              path.c_str());
}

// Adds the firmware id found through the image's stack table.
void addFirmwareInfo(VbvFile& file) {
    SlutReader table(file);
    if (!table.locate(2))
        return;
    // The top byte of a table value is the memory space and the low 24 bits the byte address, e.g.
    // 0x02001234 is space 2, address 0x1234.
    auto pointerOf = [](uint32_t value) { return GenericPointer(static_cast<int>(value >> 24), value & 0xFFFFFF); };
    if (table.has(3)) {
        unsigned short word = 0xFFFF;
        file.read_mem(pointerOf(table.value(3)), 1, &word);
        file.addInfo("IBIN", std::to_string(word).c_str());
    }
    if (table.has(4)) {
        unsigned short words[128];
        file.read_mem(pointerOf(table.value(4)), 128, words);
        std::string text;
        // The 128 words hold up to 256 characters, low byte first: the word 0x4241 yields "AB".
        // The text ends at the first zero byte or after 256 characters.
        for (unsigned i = 0; i < 256; ++i) {
            const char c = static_cast<char>(i % 2 == 0 ? words[i / 2] & 0xFF : words[i / 2] >> 8);
            if (c == '\0')
                break;
            text += c;
        }
        file.addInfo("IBIS", text.c_str());
    }
}

}  // namespace

FlashDump::~FlashDump() { stop(0); }

// The SPI lock is held for the whole dump, and a failed prepare ends it with 0. Chip kinds 3 and 4
// dump the RAM buffer first; a file-write error there fails the result, though the flash dump
// still runs.
int FlashDump::body() {
    SpiLock lock;
    if (!prepare())
        return 0;
    const std::string& base = basePath_;
    bool ramDumpOk = true;
    if (chipKind() == 3 || chipKind() == 4) {
        dumpRamBuffer(base + ".vhv");
        ramDumpOk = reporter().errorCode() != FLASH_ERR_FILE_WRITE;
    }
    // end is the word count of all sectors; every range below is in word addresses below it.
    const uint32_t end = static_cast<uint32_t>(sectors()) * kSectorWords;
    bool ok;
    switch (type_) {
    case FLASH_DUMP_VPVVDV:
        // For the pair, words below 0x10000 (capped at end, and starting at 256 on kind 1) go to
        // the data file, and the rest go to the code file with addresses written relative to
        // 0x10000.
        ok = dumpRange(base + ".vdv", chipKind() == 1 ? kHiddenWords : 0, std::min<uint32_t>(0x10000, end), 0, Text);
        // Half a pair is no dump: the code file's failure fails it too.
        if (ok)
            ok = dumpRange(base + ".vpv", 0x10000, end, 0x10000, Text);
        break;
    case FLASH_DUMP_VUV: ok = dumpRange(base + ".vuv", 0, end, 0, Text); break;
    case FLASH_DUMP_VBV: ok = dumpRange(base + ".vbv", 0, end, 0, Chunked); break;
    default: ok = dumpRange(base + ".bin", 0, end, 0, Raw); break;
    }
    basePath_.clear();
    return ok && ramDumpOk ? 1 : 0;
}

// Runs the RAM-dump command; if the wait fails no file is written. Otherwise the 2048 words of
// bufferA are written as lines of address and word.
void FlashDump::dumpRamBuffer(const std::string& path) {
    const BootProgramInfo& boot = reporter().bootProgram();
    sendCommand(kCmdRamDump);
    if (!waitAll(30))
        return;
    OutputFile out(path);
    if (!out.get()) {
        reportNotWritable(path);
        return;
    }
    std::vector<uint16_t> words(2048);
    tovel_read_block(boot.bufferA, 2048, words.data());
    for (uint32_t i = 0; i < 2048; ++i)
        std::fprintf(out.get(), "@%06x %04x\r\n", i, words[i]);
    if (!out.commit())
        reportNotWritable(path);
}

// Each attempt writes the sector start as the parameter and runs the read command. It keeps the
// buffer only if the block read succeeds and the CRC of the words equals the result the boot
// program reports. A failed wait ends the read at once without a retry; six mismatches report a
// fatal CRC error.
bool FlashDump::readSector(uint32_t start, std::vector<uint16_t>& words) {
    FlashReporter& r = reporter();
    const BootProgramInfo& boot = r.bootProgram();
    const int sector = static_cast<int>(start / kSectorWords);
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        if (attempt >= 2)
            r.report(FLASH_LEVEL_WARNING, -1, "Attempt %d to read sector %d", attempt, sector);
        r.writeParameter(start);
        sendCommand(kCmdReadSector);
        if (!waitAll(300))
            return false;
        if (tovel_read_block(boot.bufferA, kSectorWords, words.data()) == 0 &&
            wordsCrc(words.data(), kSectorWords) == r.readResult())
            return true;
    }
    r.reportCode(FLASH_ERR_CRC_INCOMPLETE, FLASH_LEVEL_FATAL, -1, "Failed to read block starting 0x%x", start);
    return false;
}

bool FlashDump::dumpRange(const std::string& path, uint32_t first, uint32_t end, uint32_t offset, Format format) {
    FlashReporter& r = reporter();
    OutputFile out(path);
    if (!out.get()) {
        reportNotWritable(path);
        return false;
    }
    // Words of a sector that is not read (sector 15 of a chip without one)
    // stay erased.
    VbvChunkFwdl chunk(0x02000000u | (first * 2), format == Chunked && end > first ? end - first : 0);
    const int count = sectors();
    std::vector<uint16_t> words(kSectorWords);
    // c starts at first rounded down to a sector boundary, so a range starting mid-sector reads
    // that whole sector but writes only from first on.
    for (uint32_t c = first / kSectorWords * kSectorWords; c < end; c += kSectorWords) {
        // A stop request ends the dump with false, and OutputFile then removes the temporary file.
        if (!isRunning())
            return false;
        // On chip kind 4 the sector at word 0xF000 is neither read nor written.
        if (chipKind() == 4 && c == 0xF000)
            continue;
        const int sector = static_cast<int>(c / kSectorWords);
        r.report(FLASH_LEVEL_INFO, -1, "Dumping sector %d to file %s", sector, path.c_str());
        setProgress(sector, count);
        if (!readSector(c, words))
            return false;
        const uint32_t from = std::max(first, c);
        const uint32_t to = std::min(c + kSectorWords, end);
        for (uint32_t a = from; a < to; ++a) {
            // The first 256 words of a first-generation chip are its own,
            // not the image's: every dump shows them erased.
            const uint16_t word = chipKind() == 1 && a < kHiddenWords ? 0xFFFF : words[a - c];
            switch (format) {
            // Text lines carry the address minus offset; Raw writes each word high byte first.
            case Text: std::fprintf(out.get(), "@%06x %04x\r\n", a - offset, word); break;
            case Raw:
                std::fputc(word >> 8, out.get());
                std::fputc(word & 0xFF, out.get());
                break;
            case Chunked: chunk.words[a - first] = word; break;
            }
        }
    }
    // The chunked image is built whole in memory and written only after every sector was read. It
    // is split at runs of erased words and gets the firmware info before it is written.
    if (format == Chunked) {
        VbvFile file;
        file.reset("Generated by flash.dll");
        file.addFwdl(chunk);
        file.splitAtErasedRuns(5);
        addFirmwareInfo(file);
        file.write(out.get());
    }
    if (!out.commit()) {
        reportNotWritable(path);
        return false;
    }
    r.report(FLASH_LEVEL_INFO, -1, "Dumping to file %s complete.", path.c_str());
    return true;
}

}  // namespace flashlib
