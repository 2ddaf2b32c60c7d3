// Firmware images: a stack, loader or ROM for the Vek processor, read from its
// code table (.vpv) and constant table (.vdv).  The firmware's slot table says
// how it occupies flash; from that the image knows which address areas the
// CRC, the XOR checksum and a signature cover, and a signable stack gets the
// header "ZYKvxfw1", its lengths, checksum, CRC and 64 reserved signature
// words.  Inside upgrade files a firmware image is its prog words followed by
// its const words.
//
// Also here: SignedFileSystemImage, a file-system image behind the id
// "fsr_dfu1", 64 signature words and a CRC, as upgrade files carry it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "imagetools/blockprocess.h"
#include "imagetools/filesystem.h"
#include "imagetools/messagelog.h"
#include "imagetools/slottable.h"
#include "imagetools/wordimagefile.h"

namespace imagetools {

class FWImage : public Signable {
public:
    // "ZYKvxfw1", two characters per word, the first in the low byte.
    static constexpr Word kId[4] = {0x595A, 0x764B, 0x6678, 0x3177};
    // Slot-table ids the image reads.
    static constexpr Word kBuildNumberSlot = 8;
    static constexpr Word kVariantSlot = 14;
    static constexpr Word kFlashGeometrySlot = 15;
    static constexpr Word kVmVersionSlot = 16;
    static constexpr Word kTrapSetsSlot = 17;
    static constexpr Word kLengthBlockSlot = 27;
    static constexpr Word kFileSystemVersionSlot = 28;
    static constexpr Word kLayoutClueSlot = 36;
    // Words of the signature space a signable stack reserves.
    static constexpr std::uint32_t kSignatureWords = 64;

    // A word address range of the image.
    struct Area {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };

    // Signable when `argument` is 0: a stack that receives the header, CRC
    // and signature space.  Messages go to `log` (level 1); the log must
    // outlive the image.
    FWImage(MessageLog& log, int argument);

    // Reads the pair, lays out the areas and stamps the header, checksum and
    // (signable) CRC.  False, with the reason in the log, when a file is empty
    // or the firmware's layout clue does not fit this kind of image.
    bool readFiles(const std::filesystem::path& progFile, const std::filesystem::path& constFile);
    // Takes a firmware image back from the words of an upgrade-file part:
    // checks id, CRC and lengths and splits prog from const.
    bool fromWords(const WordVector& words);
    // Writes the prog image (addresses of the .vpv, six digits) and, only when
    // that worked, the const image (four digits); each file is replaced as a
    // whole.  Both images are written whole at the addresses they came from,
    // so nothing the input held is dropped.
    bool writeFiles(const std::filesystem::path& progFile, const std::filesystem::path& constFile,
                    std::string* error = nullptr) const;

    // The prog words followed by the const words.
    WordVector words() const;
    // Hands the prog words over, leaving none: for the last use of an image
    // whose words go elsewhere whole (what the const image says stays).
    WordVector takeProgWords() { return std::move(progImage_.words()); }

    std::uint64_t variant();
    std::uint64_t flashGeometry();
    // The firmware's trap sets; bit 0 when it declares none.
    std::uint64_t trapSets();
    Word buildNumber() { return slotWord(kBuildNumberSlot); }
    Word vmVersion() { return slotWord(kVmVersionSlot); }
    Word fileSystemVersion() { return slotWord(kFileSystemVersionSlot); }

    // The XOR checksum through process() and sign().
    void applyChecksum();

    void process(BlockProcess& processor) override;
    bool sign(BlockProcess& processor) override;

    bool signable() const { return signable_; }
    const WordImageFile& progImage() const { return progImage_; }
    const SlotTableImage& constImage() const { return constImage_; }
    // For tools that place words into the constant table (a loader's key).
    SlotTableImage& constImage() { return constImage_; }
    Area progArea() const { return progArea_; }
    Area constArea() const { return constArea_; }
    Area secondConstArea() const { return constArea2_; }
    std::uint32_t progBase() const { return progBase_; }
    std::uint32_t constBase() const { return constBase_; }

private:
    bool layOut(const std::string& name);
    void finalise();
    // The const word at the index a slot points to (word 0 without the slot).
    Word slotWord(Word slot);
    std::uint64_t slotMask(Word slot);
    // Where the length and checksum block lies; false without one inside
    // the const image.
    bool lengthBlock(std::uint32_t& at);
    // The length and checksum block at the slot-27 address, checksum word 0.
    void writeLengthBlock(std::uint32_t at);
    void feedConst(BlockProcess& processor, std::int64_t from, std::int64_t to);
    void log(const std::string& text) { log_.add(1, text); }

    MessageLog& log_;
    bool signable_;
    SlotTableImage constImage_;
    WordImageFile progImage_;
    std::uint32_t constBase_ = 0;
    std::uint32_t progBase_ = 0x10000;
    Area constArea_{0x4000, 0};
    Area constArea2_{0, 0};
    Area progArea_{0x18000, 0};
};

// Writes the image's pair of files so that both are replaced or neither:
// each goes to a temporary file beside its target first.  False, with which
// file and why in `error`, when they cannot be written.
bool WriteFirmwarePair(const FWImage& image, const std::filesystem::path& progFile,
                       const std::filesystem::path& constFile, std::string* error = nullptr);

// The data file (.vdv) a tool takes for a stack program file given without
// one: the name with its "vpv" ending made "vdv".  False, with dataFile left
// as it was, when the name is not longer than "vpv" or does not end in it.
bool defaultDataFileName(const std::string& progFile, std::string& dataFile);

class SignedFileSystemImage : public WordImageFile, public Signable {
public:
    // "fsr_dfu1", two characters per word, the first in the low byte.
    static constexpr Word kId[4] = {0x7366, 0x5F72, 0x6664, 0x3175};
    static constexpr std::uint32_t kSignatureIndex = 4;
    static constexpr std::uint32_t kCrcIndex = 68;
    static constexpr std::uint32_t kHeaderWords = 70;

    SignedFileSystemImage() = default;
    explicit SignedFileSystemImage(const WordVector& words) : WordImageFile(words) {}

    // More than 70 words, the first four the id.
    bool hasId() const;
    // Puts the id and 66 zero words in front, then the CRC into words 68-69.
    void wrap();
    // The file-system image at the end of words 70 onwards.
    FileSystemImage fileSystem() const;

    // The CRC covers words 68 to the end with words 68-69 taken as zero;
    // other processors take words 68 up to, not including, the last word.
    void process(BlockProcess& processor) override;
    // The CRC is stored so that the register over words 68 to the end comes
    // out 0; a signature goes to words 4-67.
    bool sign(BlockProcess& processor) override;
};

}  // namespace imagetools
