// Device-firmware-upgrade files: everything a chip may receive in one
// upgrade (firmware stacks, VM applications, persistent-store updates,
// read-only file systems and comments, for the VX01 generation and for
// "VX2 or later" chips), followed by the USB DFU suffix.
//
// File layout: a header of 0, 100, 968 or 1224 bytes (types 0 to 3); the
// parts in the order of the header's size fields; the file CRC (types 1-3);
// the 16-byte USB DFU suffix ending in its CRC.  Every word is stored low
// byte first, 32-bit values low word first, masks most significant word
// first.  Both CRCs are crcgen's register: the suffix CRC is the complement
// of zlib's crc32 of the bytes before it.
//
// DFUImage builds a file (dfumake) and takes one apart (dfusplit).  It never
// prints: its messages go to the caller's MessageLog.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imagetools/blockprocess.h"
#include "imagetools/fwimage.h"
#include "imagetools/messagelog.h"
#include "imagetools/psimage.h"
#include "imagetools/wordvector.h"

namespace imagetools {

inline constexpr std::size_t kDfuTableEntries = 16;
inline constexpr std::size_t kDfuCommentLength = 64;
// The chip-variant bit of the VX01 generation; any other bit is VX2 or later.
inline constexpr std::uint64_t kVx01Variant = 1;
// Header bytes by type.
inline constexpr std::uint16_t kDfuHeaderBytes[4] = {0, 100, 968, 1224};
inline constexpr std::uint32_t kDfuSuffixWords = 8;

struct DfuStackEntry {
    std::uint64_t variant = 0;
    std::uint64_t flashGeometry = 0;
    std::uint32_t size = 0;
};
struct DfuApplicationEntry {
    Word vmVersion = 0;
    std::uint64_t trapSets = 0;
    std::uint32_t size = 0;
};
struct DfuPsEntry {
    std::uint64_t variant = 0;
    std::array<std::uint32_t, 3> sizes{};  // unsigned, stack-signed, application-signed
};
struct DfuFileSystemEntry {
    std::uint32_t size = 0;
    Word fileSystemVersion = 0;
    std::uint32_t applicationVersion = 0;  // stored as its low 16 bits
    std::uint64_t trapSets = 0;
};

// The header record; its fields map one to one onto the header words.
struct DfuHeader {
    std::string id = "ZYK-dfu2";  // 8 characters
    Word type = 0;
    std::uint32_t imageLength = 0;
    Word headerLength = 0;
    std::string comment = std::string(kDfuCommentLength, ' ');
    std::uint32_t vx01StackSize = 0;
    std::uint32_t vx01ApplicationSize = 0;
    std::array<std::uint32_t, 3> vx01PsSizes{};  // unsigned, stack-signed, application-signed
    std::uint32_t longCommentSize = 0;
    std::array<DfuStackEntry, kDfuTableEntries> stacks{};
    std::array<DfuApplicationEntry, kDfuTableEntries> applications{};
    std::array<DfuPsEntry, kDfuTableEntries> psUpdates{};
    std::array<DfuFileSystemEntry, kDfuTableEntries> fileSystems{};
};

// The parts of a file in their order; a table region holds the parts of all
// its entries (a PS entry's three updates one after another).
enum class DfuRegion {
    Vx01Stack,
    Vx01Application,
    Vx01Ps,
    Vx01StackPs,
    Vx01ApplicationPs,
    LongComment,
    StackTable,
    ApplicationTable,
    PsTable,
    FileSystemTable,
};

// Word offset of the end of a region: the header's words plus the sizes of
// that region and every region before it.  64-bit, so that the sizes of a
// damaged header cannot wrap.
std::uint64_t dfuRegionEnd(const DfuHeader& header, DfuRegion region);

// The header in its word form.
class fhaImage {
public:
    virtual ~fhaImage() = default;
    // The header words of the record's type (none for type 0), word 7 set to
    // their byte size.
    void construct(const DfuHeader& header);
    // No words, or at least 8 with a consistent id, type and length.
    bool validate() const;
    // Fills a record from at least 100 bytes of header words.
    bool parse(DfuHeader& header) const;

    WordVector& words() { return words_; }
    const WordVector& words() const { return words_; }

private:
    WordVector words_;
};

// A placed stack, in placement order.
struct StackRecord {
    Word buildNumber = 0;
    Word vmVersion = 0;
    std::uint64_t trapSets = 1;
    Word fileSystemVersion = 0;
    bool vx01 = false;  // the VX01 stack rather than a stack-table entry
    std::uint64_t variant = 0;  // of the entry the stack occupies
    std::uint64_t flashGeometry = 0;
};

// One table of the header seen by index, for the application checks that
// applications and file systems share.
class fsapp_headerinfo {
public:
    explicit fsapp_headerinfo(DfuHeader& header) : header_(header) {}
    virtual ~fsapp_headerinfo() = default;
    virtual std::uint32_t version(std::size_t i) const = 0;
    virtual std::uint64_t mask(std::size_t i) const = 0;
    virtual std::uint32_t size(std::size_t i) const = 0;

protected:
    DfuHeader& header_;
};
class ap_headerinfo : public fsapp_headerinfo {
public:
    using fsapp_headerinfo::fsapp_headerinfo;
    std::uint32_t version(std::size_t i) const override { return header_.applications[i].vmVersion; }
    std::uint64_t mask(std::size_t i) const override { return header_.applications[i].trapSets; }
    std::uint32_t size(std::size_t i) const override { return header_.applications[i].size; }
};
class fs_headerinfo : public fsapp_headerinfo {
public:
    using fsapp_headerinfo::fsapp_headerinfo;
    std::uint32_t version(std::size_t i) const override { return header_.fileSystems[i].applicationVersion; }
    std::uint64_t mask(std::size_t i) const override { return header_.fileSystems[i].trapSets; }
    std::uint32_t size(std::size_t i) const override { return header_.fileSystems[i].size; }
};

class DFUImage : public Signable {
public:
    enum class Kind { None, DfuFile, FirmwareFile };

    // A new file of the given header type (1 to 3; anything else is type 0).
    DFUImage(MessageLog& log, int type);
    // An image for reading a file with readFile().
    explicit DFUImage(MessageLog& log) : log_(log) {}

    void initHeader(int type);

    // --- building -------------------------------------------------------
    // Up to 64 characters, stored as 8-bit text (characters past U+00FF by
    // their low byte), anything unprintable as a space.
    bool setComment(const std::string& text);
    // The long comment as UTF-16 (types 2 and 3): \uXXXX and \UXXXXXXXX
    // escapes give characters, those past U+FFFF as a surrogate pair.
    bool setLongComment(const std::string& text);
    bool addStacks(const std::string& progFile, const std::string& dataFile);
    bool addPsTriples(const std::string& psFile, const std::string& stackPsFile, const std::string& appPsFile);
    bool addApplication(const std::string& file);
    bool addFileSystem(const std::string& file);
    // Closes the file: header, file CRC, suffix and its CRC.
    bool addSuffix(Word vendorId, Word productId);
    // Replaces the file as a whole; the old file stays when anything fails.
    bool writeFile(const std::filesystem::path& file);
    // Every input that was read but not placed.
    const std::string& redundantFiles() const { return redundant_; }
    // bcdDevice: the stacks' common build number (BCD below 10000), or 0xFFFF.
    Word deviceVersion() const;

    // --- taking apart ---------------------------------------------------
    // Reads the file's bytes as words; the number of words read.
    std::uint32_t readFile(const std::filesystem::path& file);
    // The suffix's CRC and identifiers; the suffix information goes to `report`.
    bool checkSuffix(std::string& report);
    // The suffix, the id, the header and the file CRC.
    bool read(std::string& report);
    // Writes every part (and the command-line file) for the base name; an
    // empty base, or `write` false, only checks.  False when a VX01 stack or
    // application fails its checks or, when writing, when any part or file
    // was not written.
    bool split(const std::string& base, bool write = true);
    // The files the last split wrote or, when it only checked, would have
    // written (the command-line file last).
    const std::vector<std::string>& splitFiles() const { return splitFiles_; }
    // Called by a split that writes with each file's name before that file
    // is written (dfusplit moves an older file of the name aside).
    void setBeforeWrite(std::function<void(const std::string&)> hook) { beforeWrite_ = std::move(hook); }
    // The size of the file readFile read.
    std::uint64_t fileBytes() const { return fileBytes_; }
    Kind kind() const { return kind_; }
    // Word offset after all parts the header's sizes name.
    std::uint64_t partsEnd() const { return dfuRegionEnd(header_, DfuRegion::FileSystemTable); }
    // The command-line text built while reading and splitting.
    const std::string& commandLineText() const { return commandLine_; }

    // --- block processors -------------------------------------------------
    void process(BlockProcess& processor) override;
    bool sign(BlockProcess& processor) override;

    const WordVector& words() const { return words_; }
    const DfuHeader& header() const { return header_; }
    int state() const { return state_; }
    int formatLevel() const { return formatLevel_; }
    const std::vector<StackRecord>& stackRecords() const { return stackRecords_; }

private:
    bool finishHeader();
    std::uint32_t regionEnd(DfuRegion region) const;
    void placeWords(const WordVector& words, std::uint32_t offset, std::uint32_t& sizeField);
    // Two runs of words as one part (a stack's prog and const words), each
    // copied once, straight to its place.
    void placeWords(const WordVector& first, const WordVector& second, std::uint32_t offset, std::uint32_t& sizeField);
    // The same with the first run handed over: when it is the larger, its
    // own storage becomes the file's (the words so far go in front of it)
    // instead of being copied.
    void placeTakenWords(WordVector&& first, const WordVector& second, std::uint32_t offset, std::uint32_t& sizeField);
    // Room for `more` words and the file's closing words, so that a part of
    // megabytes is not moved again by every word that follows it.
    void makeRoom(std::uint32_t more);
    void placeStack(FWImage& firmware, std::uint32_t offset, std::uint32_t& sizeField, bool vx01, std::uint64_t variant,
                    std::uint64_t flashGeometry);
    bool isStackVisible(std::uint64_t variant, std::uint64_t flashGeometry);
    bool addOldApplication(std::uint64_t trapSets, Word vmVersion, const WordVector& part, const std::string& name);
    bool addNewerApplication(std::uint64_t trapSets, Word version, const WordVector& part, const std::string& name,
                             const fsapp_headerinfo& table, int& slot);
    void logApplicationValue(Word version, std::uint64_t trapSets, std::uint32_t byteLength);
    void warnPriority();
    bool placeNewerPsTriple(std::array<PSImage, 3>& images, std::uint64_t variant, std::size_t entry);
    bool hasNewVariant(std::uint64_t variant) const;
    bool anyStackPlaced() const { return !stackRecords_.empty(); }
    const StackRecord* vx01Stack() const;

    bool writeStack(const WordVector& part, const std::string& label, const std::string& name, bool writing);
    bool writeApplication(const WordVector& part, const std::string& label, const std::string& name, bool writing);
    bool writePs(const WordVector& part, std::uint64_t variant, const std::string& label, const std::string& name,
                 bool writing);
    bool writeFileSystem(const WordVector& part, const std::string& label, const std::string& name, bool writing);
    // Notes a part that, when writing, was not written: the split then fails.
    bool noteWrite(bool written, bool writing);
    // Notes a file the split writes (or would write).
    void noteFile(const std::string& file) {
        splitFiles_.push_back(file);
        if (writingSplit_ && beforeWrite_)
            beforeWrite_(file);
    }
    void logArea(const std::string& label, std::uint32_t bytes);

    void log(int level, const std::string& text) { log_.add(level, text); }

    MessageLog& log_;
    std::vector<std::string> splitFiles_;
    WordVector words_;
    DfuHeader header_;
    int state_ = 0;
    int formatLevel_ = 3;
    std::string redundant_;
    std::vector<StackRecord> stackRecords_;
    std::uint64_t vx01Geometry_ = 0;

    Kind kind_ = Kind::None;
    std::uint64_t fileBytes_ = 0;
    std::string commandLine_;
    bool writeFailed_ = false;
    bool writingSplit_ = false;
    std::function<void(const std::string&)> beforeWrite_;
};

// Writes base + ".cl" holding the command-line text and one line feed; an
// empty base writes nothing and succeeds.
bool WriteCommandLineFile(const std::string& base, const std::string& text, MessageLog& log);

// A text as a token of a command-line file: inside double quotes, with every
// character that the reader would take specially escaped by a backslash, so
// that reading it back gives exactly the text and nothing else.
std::string quoteCommandLineText(const std::string& text);

}  // namespace imagetools
