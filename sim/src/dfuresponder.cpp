/*
 * Simulates the chip's DFU responder: answer takes a setup packet plus any data, checks its
 * direction and code against the current state, and returns the request code with an accepted or
 * stalled byte, or nothing once a fault silences it. Downloads erase each flash sector once on
 * first touch and program blocks in order from offset zero. A zero-length download starts
 * manifestation, which later get-status calls finish by reading the file back from flash and
 * running the file checks. Uploads hand out the stored file in blocks until a short one. reset
 * applies a manifested build id and returns to application idle.
 */
#include "sim/dfuresponder.h"

#include "norflash.h"
#include "sim/chip.h"

#include "hostlink/dfuprotocol.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

using namespace hostlink::dfu;

namespace {

constexpr uint32_t kSuffixBytes = 16;
constexpr uint32_t kCommentOffset = 16;  // header words 8 to 39
constexpr uint32_t kCommentBytes = 64;

// Indexed by request code; answer only indexes it for codes below 7.
const char* const kRequestNames[] = {"detach",       "download",  "upload", "get status",
                                     "clear status", "get state", "abort"};

// Little-endian helpers; dword joins two words with the low word first.
uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t dword(const uint8_t* p) { return word(p) | (uint32_t(word(p + 2)) << 16); }
void putDword(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The upgrade files' CRC register: start 0xFFFFFFFF, no final inversion.
uint32_t crcRegister(const uint8_t* bytes, size_t count) {
    // zlib's crc32 inverts at both the start and the end, so inverting its result gives the
    // register without the final inversion.
    return ~static_cast<uint32_t>(::crc32(0, bytes, static_cast<uInt>(count)));
}

// Either of the two eight-byte ids at the start counts, and fewer than eight bytes never match.
bool hasFileId(const uint8_t* bytes, size_t count) {
    return count >= 8 && (std::memcmp(bytes, "ZYK-dfu1", 8) == 0 || std::memcmp(bytes, "ZYK-dfu2", 8) == 0);
}

// The byte count of every part the header names.
uint64_t partBytes(const uint8_t* header, uint16_t headerBytes) {
    // A size field that lies past the end of the header counts as zero.
    auto size = [&](uint32_t wordIndex) -> uint64_t {
        return wordIndex * 2 + 4 <= headerBytes ? dword(header + wordIndex * 2) : 0;
    };
    // Summed in 64 bits so that many large 32-bit sizes cannot wrap.
    uint64_t total = 0;
    // Five doubleword sizes at word indices 40 to 48 are read for every header type, and the 968-
    // and 1224-byte headers add tables of sizes at fixed strides.
    for (uint32_t w = 40; w < 50; w += 2)
        total += size(w);
    if (headerBytes >= 968) {
        total += size(50);
        for (uint32_t i = 0; i < 16; ++i) {
            total += size(52 + 10 * i + 8);
            total += size(212 + 7 * i + 5);
            for (uint32_t k = 0; k < 3; ++k)
                total += size(324 + 10 * i + 4 + 2 * k);
        }
    }
    if (headerBytes >= 1224)
        for (uint32_t i = 0; i < 16; ++i)
            total += size(484 + 8 * i + 6);
    return total;
}

// The checks a file passes before the chip runs it: the suffix's
// identifiers and CRC, the file id, a header of its type, parts that fit,
// the image length and the file CRC.  Empty when it passes.
std::string fileProblem(const std::vector<uint8_t>& file) {
    const size_t n = file.size();
    // At least a suffix plus the smallest, 100-byte header.
    if (n < kSuffixBytes + 100)
        return "too short";
    const uint8_t* suffix = file.data() + n - kSuffixBytes;
    // The suffix must hold 0x0100 at bytes 6 to 7, the letters UFD at 8 to 10 and its own length
    // of 16 at byte 11; bytes 12 to 15 hold the CRC of every byte before them.
    if (word(suffix + 6) != 0x0100 || suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D' || suffix[11] != 16)
        return "no DFU suffix";
    if (crcRegister(file.data(), n - 4) != dword(suffix + 12))
        return "bad suffix CRC";
    if (!hasFileId(file.data(), n))
        return "no file id";
    const uint16_t type = word(&file[8]);
    const uint16_t headerBytes = word(&file[14]);
    // The header size must match its type exactly: 100, 968 or 1224 bytes for types 1 to 3.
    if (type < 1 || type > 3 || headerBytes != (type == 1 ? 100 : type == 2 ? 968 : 1224) || headerBytes > n)
        return "bad header";
    const uint32_t imageLength = dword(&file[10]);
    // The image is everything but the suffix and must hold the header plus a trailing four-byte
    // CRC; e.g. a 1000-byte file needs an image length of 984.
    if (uint64_t(imageLength) + kSuffixBytes != n || imageLength < uint64_t(headerBytes) + 4)
        return "bad image length";
    if (headerBytes + partBytes(file.data(), headerBytes) + 4 > imageLength)
        return "parts do not fit";
    // The length check above keeps imageLength at least headerBytes + 4, so imageLength - 4 cannot
    // underflow.
    if (crcRegister(file.data(), imageLength - 4) != dword(&file[imageLength - 4]))
        return "bad file CRC";
    return {};
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

}  // namespace

// Matching is exact and case-sensitive, and any other name returns false and leaves stage
// unchanged.
bool dfuStageFromName(const std::string& name, DfuFaults::Stage& stage) {
    static const std::pair<const char*, DfuFaults::Stage> names[] = {{"reconfigure", DfuFaults::kReconfigure},
                                                                     {"upload", DfuFaults::kUpload},
                                                                     {"download", DfuFaults::kDownload},
                                                                     {"manifest", DfuFaults::kManifest}};
    for (const auto& [text, value] : names) {
        if (name == text) {
            stage = value;
            return true;
        }
    }
    return false;
}

// Starts in application idle, the state that detach expects.
DfuResponder::DfuResponder(Chip& chip, const DfuFaults& faults) : chip_(chip), faults_(faults), state_(kAppIdle) {}

// Hands over the accumulated note and leaves it empty, so each note is reported once.
std::string DfuResponder::takeNote() {
    std::string note;
    note.swap(note_);
    return note;
}

// Flash is addressed in 16-bit words, so its byte size is twice the word count.
uint32_t DfuResponder::flashBytes() const { return chip_.flash().words() * 2; }

uint16_t DfuResponder::buildId() const {
    // The variable's text is parsed as a decimal number and truncated to 16 bits.
    return static_cast<uint16_t>(std::strtoul(chip_.variable("SIMBUILDID").c_str(), nullptr, 10));
}

std::vector<uint8_t> DfuResponder::accept(uint8_t request, std::vector<uint8_t> data) {
    // An accepted reply is the request code, the accepted byte and then any payload.
    data.insert(data.begin(), {request, kAccepted});
    return data;
}

std::vector<uint8_t> DfuResponder::stall(uint8_t request, uint8_t status) {
    // The status is kept for the next get-status reply.
    status_ = status;
    // A failed download or upload leaves the device in its error state; a
    // request that does not fit the state changes nothing else.
    if (status != kErrStalledPacket && state_ >= kDfuIdle)
        state_ = kDfuError;
    note_ += " stalled, status " + std::to_string(status);
    return {request, kStalled};
}

std::optional<std::vector<uint8_t>> DfuResponder::answer(const std::vector<uint8_t>& request) {
    // Once silent, the responder stays silent: reset does not clear stalled_.
    if (stalled_)
        return std::nullopt;
    // With stallAfter 3, requests 1 to 3 are answered and the fourth and later get nothing; a
    // stallAfter of 0 turns this off.
    if (faults_.stallAfter && ++requests_ > faults_.stallAfter) {
        stalled_ = true;
        note_ = "dfu stops answering";
        return std::nullopt;
    }
    // A short setup packet stalls without touching state or status, and 0xFF is echoed as the code
    // when even the code byte is missing.
    if (request.size() < kSetupBytes)
        return std::vector<uint8_t>{request.size() < 2 ? uint8_t(0xFF) : request[1], kStalled};
    const uint8_t type = request[0];
    const uint8_t code = request[1];
    const uint16_t value = word(&request[2]);
    const uint16_t length = word(&request[6]);
    // Codes of 7 or more get a generic name instead of indexing past the table.
    note_ = std::string("dfu ") + (code < 7 ? kRequestNames[code] : "unknown request");
    const bool in = type == kRequestIn;
    if ((type != kRequestOut && !in) || code > kAbort)
        return stall(code, kErrStalledPacket);
    const bool application = state_ == kAppIdle || state_ == kAppDetach;
    std::vector<uint8_t> reply;
    switch (code) {
    case kGetStatus: reply = getStatus(); break;
    case kGetState: reply = accept(code, {state_}); break;
    case kDetach:
        if (state_ != kAppIdle)
            return stall(code, kErrStalledPacket);
        if (faults_.failStage == DfuFaults::kReconfigure)
            return stall(code, kErrTarget);
        // The chip restarts in upgrade mode at once.
        state_ = kDfuIdle;
        status_ = kOk;
        note_ += ", restarted in upgrade mode";
        reply = accept(code);
        break;
    case kClearStatus:
        if (state_ != kDfuError)
            return stall(code, kErrStalledPacket);
        state_ = kDfuIdle;
        status_ = kOk;
        reply = accept(code);
        break;
    case kAbort:
        // Abort is refused in application states, from the error state and during manifestation;
        // otherwise it returns to DFU idle and leaves the status as it is.
        if (application || state_ == kDfuError || state_ == kManifest || state_ == kManifestWaitReset)
            return stall(code, kErrStalledPacket);
        state_ = kDfuIdle;
        reply = accept(code);
        break;
    case kDownload: {
        // The length in the setup packet must match the data actually sent, and a mismatch or an
        // IN request stalls.
        const uint32_t count = std::min<uint32_t>(length, static_cast<uint32_t>(request.size() - kSetupBytes));
        if (in || count != length)
            return stall(code, kErrStalledPacket);
        return download(value, request.data() + kSetupBytes, count);
    }
    case kUpload:
        if (!in)
            return stall(code, kErrStalledPacket);
        return upload(value, length);
    }
    // Only get-state, get-status, detach, clear-status and abort reach this point; download and
    // upload return their own replies.
    note_ += ", state " + std::to_string(state_);
    return reply;
}

std::vector<uint8_t> DfuResponder::getStatus() {
    // Get-status advances the sync states, so after the final empty download two calls are needed:
    // one moves manifest-sync to manifest and the next checks the stored file.
    switch (state_) {
    case kDownloadSync: state_ = kDownloadIdle; break;
    case kManifestSync: state_ = kManifest; break;
    case kManifest: {
        std::vector<uint8_t> file;
        if (faults_.failStage == DfuFaults::kManifest || !storedFirmware(file)) {
            state_ = kDfuError;
            status_ = kErrVerify;
            note_ += ", the new firmware fails its checks";
        } else {
            state_ = kManifestWaitReset;
            manifested_ = true;
            // The new build id is the first word of the stored file's suffix.
            newBuildId_ = word(&file[file.size() - kSuffixBytes]);
        }
        break;
    }
    default: break;
    }
    // Status, a three-byte poll timeout of zero, the state and a zero string index, as in the DFU
    // get-status layout.
    return accept(kGetStatus, {status_, 0, 0, 0, state_, 0});
}

std::vector<uint8_t> DfuResponder::download(uint16_t block, const uint8_t* data, uint32_t length) {
    // From DFU idle an empty download means no data was ever sent, hence the not-done status.
    if (length == 0) {
        // The end of the download (its block number does not count).
        if (state_ != kDownloadIdle)
            return stall(kDownload, state_ == kDfuIdle ? kErrNotDone : kErrStalledPacket);
        state_ = kManifestSync;
        note_ += ", " + std::to_string(downloaded_) + " bytes, manifestation follows";
        return accept(kDownload);
    }
    // Block 0 from DFU idle starts a new download: it must begin with a file id, and the erase map
    // is reset so each sector is erased once.
    if (state_ == kDfuIdle && block == 0) {
        if (!hasFileId(data, length))
            return stall(kDownload, kErrFile);
        downloaded_ = 0;
        nextBlock_ = 0;
        erased_.assign(chip_.flash().sectors(), false);
    } else if (state_ != kDownloadIdle || block != nextBlock_) {
        return stall(kDownload, kErrStalledPacket);
    }
    if (faults_.failStage == DfuFaults::kDownload)
        return stall(kDownload, kErrProg);
    // Checked in 64 bits so that offset plus length cannot wrap past the flash size.
    if (uint64_t(downloaded_) + length > flashBytes())
        return stall(kDownload, kErrAddress);
    if (!writeBytes(downloaded_, data, length))
        return stall(kDownload, kErrErase);
    downloaded_ += length;
    ++nextBlock_;
    // The host must ask for status before the next block, which moves the state back to download
    // idle.
    state_ = kDownloadSync;
    note_ += " block " + std::to_string(block);
    return accept(kDownload);
}

bool DfuResponder::writeBytes(uint32_t offset, const uint8_t* data, uint32_t length) {
    NorFlash& flash = chip_.flash();
    // The word indices of the first and last byte; e.g. offset 3 with length 4 touches bytes 3 to
    // 6, which are words 1 to 3.
    const uint32_t first = offset / 2;
    const uint32_t last = (offset + length - 1) / 2;
    for (uint32_t s = first / NorFlash::kSectorWords; s <= last / NorFlash::kSectorWords; ++s) {
        if (s < erased_.size() && !erased_[s]) {
            if (flash.eraseSector(s))
                return false;
            erased_[s] = true;
        }
    }
    // The edge words start as 0xFFFF, so bytes outside the range are programmed as all ones.
    std::vector<uint16_t> words(last - first + 1, 0xFFFF);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = offset + i;
        uint16_t& w = words[at / 2 - first];
        // Odd byte offsets fill the high half of a word and even ones the low half.
        w = (at % 2) ? static_cast<uint16_t>((w & 0x00FF) | (data[i] << 8))
                     : static_cast<uint16_t>((w & 0xFF00) | data[i]);
    }
    flash.program(first, words.data(), static_cast<uint32_t>(words.size()));
    return true;
}

bool DfuResponder::storedFirmware(std::vector<uint8_t>& file) const {
    const NorFlash& flash = chip_.flash();
    auto byteAt = [&](uint32_t offset) { return static_cast<uint8_t>(flash.read(offset / 2) >> (8 * (offset % 2))); };
    // The first 16 bytes hold the file id and, at bytes 10 to 13, the image length.
    uint8_t head[16];
    for (uint32_t i = 0; i < sizeof head; ++i)
        head[i] = byteAt(i);
    if (!hasFileId(head, sizeof head))
        return false;
    // The whole file is the image plus the 16-byte suffix, and it must fit the flash before it is
    // read.
    const uint64_t total = uint64_t(dword(head + 10)) + kSuffixBytes;
    if (total > flashBytes())
        return false;
    file.resize(total);
    for (uint32_t w = 0; w < total / 2; ++w) {
        const uint16_t v = flash.read(w);
        file[2 * w] = static_cast<uint8_t>(v);
        file[2 * w + 1] = static_cast<uint8_t>(v >> 8);
    }
    // An odd total leaves one more byte, read from the low half of the next word.
    if (total % 2)
        file[total - 1] = byteAt(static_cast<uint32_t>(total - 1));
    // The copy counts only if it passes every file check.
    return fileProblem(file).empty();
}

std::vector<uint8_t> DfuResponder::upload(uint16_t block, uint32_t length) {
    // Block 0 from DFU idle starts an upload of a fresh copy of the stored file; later blocks must
    // follow in order from upload idle.
    if (state_ == kDfuIdle && block == 0) {
        if (faults_.uploadUnsupported)
            return stall(kUpload, kErrStalledPacket);
        if (faults_.corruptFirmware || !storedFirmware(uploading_))
            return stall(kUpload, kErrFirmware);
        const uint8_t* comment = uploading_.data() + kCommentOffset;
        // Only an all-space 64-byte comment is replaced; the text is cut to 64 bytes, and any
        // bytes it does not reach stay spaces.
        if (std::all_of(comment, comment + kCommentBytes, [](uint8_t c) { return c == ' '; })) {
            // A blank comment: the chip names what it holds, and the file's
            // CRCs follow the new header.
            const std::string text = "Veltrix firmware uploaded from the chip, build " + hex4(buildId());
            std::memcpy(uploading_.data() + kCommentOffset, text.data(), std::min<size_t>(text.size(), kCommentBytes));
            const uint32_t imageLength = dword(&uploading_[10]);
            // The image CRC is recomputed first because the suffix CRC covers it, so swapping
            // these two lines would leave a bad suffix CRC.
            putDword(&uploading_[imageLength - 4], crcRegister(uploading_.data(), imageLength - 4));
            putDword(&uploading_[uploading_.size() - 4], crcRegister(uploading_.data(), uploading_.size() - 4));
        }
        uploaded_ = 0;
        nextBlock_ = 0;
    } else if (state_ != kUploadIdle || block != nextBlock_) {
        return stall(kUpload, kErrStalledPacket);
    }
    if (faults_.failStage == DfuFaults::kUpload)
        return stall(kUpload, kErrUnknown);
    // E.g. a 1000-byte file read in 512-byte blocks gives 512 and then 488 bytes; if the size were
    // an exact multiple, a last zero-byte block would end the upload.
    const uint32_t count = std::min<uint32_t>(length, static_cast<uint32_t>(uploading_.size() - uploaded_));
    std::vector<uint8_t> data(uploading_.begin() + uploaded_, uploading_.begin() + uploaded_ + count);
    uploaded_ += count;
    ++nextBlock_;
    // A short block ends the upload.
    state_ = count < length ? kDfuIdle : kUploadIdle;
    note_ += " block " + std::to_string(block) + ", " + std::to_string(count) + " bytes";
    return accept(kUpload, std::move(data));
}

void DfuResponder::reset() {
    // The build id is applied only after a completed manifestation, and 0xFFFF is never written.
    if (manifested_ && state_ == kManifestWaitReset && newBuildId_ != 0xFFFF) {
        Failure failure;
        chip_.setVariable("SIMBUILDID", ("0x" + hex4(newBuildId_)).c_str(), failure);
    }
    manifested_ = false;
    // Any reset, manifested or not, restarts as an application with a clean status and drops the
    // upload copy.
    state_ = kAppIdle;
    status_ = kOk;
    uploading_.clear();
    note_ = "dfu: the chip restarts as an application";
}

void DfuResponder::enterUpgradeMode() {
    // Skips the detach path and leaves the block counters and the erase map as they are.
    state_ = kDfuIdle;
    status_ = kOk;
}

bool DfuResponder::programFirmware(const std::vector<uint8_t>& file, std::string& error) {
    // Writes a whole file from offset 0 outside the protocol with a fresh erase map; an empty file
    // erases nothing and succeeds.
    if (file.size() > flashBytes()) {
        error = "the firmware file does not fit the flash";
        return false;
    }
    erased_.assign(chip_.flash().sectors(), false);
    if (!file.empty() && !writeBytes(0, file.data(), static_cast<uint32_t>(file.size()))) {
        error = "the flash does not erase";
        return false;
    }
    return true;
}

}  // namespace sim
