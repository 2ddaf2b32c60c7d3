// The simulated chip's firmware upgrade side: the device end of the upgrade
// protocol (hostlink/dfuprotocol.h) over the chip's NOR flash.
//
// The chip keeps its firmware as an upgrade file: the file's header, its
// parts, its file CRC and its USB DFU suffix lie in the flash from word 0
// on, each byte pair one word, so every part sits where the file's header
// places it.  As an application the chip answers detach, get status and get
// state; detach restarts it in upgrade mode.  Upload returns the firmware it
// holds as a valid upgrade file (with a comment naming the chip's build when
// the stored one is blank); a firmware that fails its checks is corrupt.
// Download erases and programs the flash block by block; its first block
// must carry an upgrade file id, and manifestation checks the whole file
// (suffix identifiers and CRC, file id, header, file CRC) as the flash holds
// it.  The reset that follows (the warm reset of the command channel)
// restarts the chip on the new firmware, whose build id is the suffix's
// bcdDevice.
//
// Faults for tests: a stage that fails (detach refused, the first upload or
// download block refused, the new firmware failing its checks), a firmware
// reported corrupt, upload not supported, and a chip that stops answering
// upgrade requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Chip;

struct DfuFaults {
    enum Stage { kNone, kReconfigure, kUpload, kDownload, kManifest };
    Stage failStage = kNone;
    bool corruptFirmware = false;  // upload finds the firmware corrupt
    bool uploadUnsupported = false;
    uint32_t stallAfter = 0;  // after this many requests no answer comes (0: never)
};

// "reconfigure", "upload", "download" or "manifest"; false for another name.
bool dfuStageFromName(const std::string& name, DfuFaults::Stage& stage);

class DfuResponder {
public:
    DfuResponder(Chip& chip, const DfuFaults& faults);

    // Answers one request unit; nothing once the chip has stalled.
    std::optional<std::vector<uint8_t>> answer(const std::vector<uint8_t>& request);
    // The chip was reset: it runs as an application again (on the new
    // firmware after a manifestation).
    void reset();
    // The chip starts in upgrade mode, idle (as a chip whose firmware
    // cannot run does).
    void enterUpgradeMode();

    // Programs an upgrade file into the flash as the factory would; false
    // (with `error`) when it does not fit.
    bool programFirmware(const std::vector<uint8_t>& file, std::string& error);

    // The firmware the flash holds, as a file; false when it is corrupt.
    bool storedFirmware(std::vector<uint8_t>& file) const;

    uint8_t state() const { return state_; }
    uint8_t status() const { return status_; }
    // A line for the chip's log about the last request, or empty.
    std::string takeNote();

private:
    std::vector<uint8_t> accept(uint8_t request, std::vector<uint8_t> data = {});
    std::vector<uint8_t> stall(uint8_t request, uint8_t status);
    std::vector<uint8_t> download(uint16_t block, const uint8_t* data, uint32_t length);
    std::vector<uint8_t> upload(uint16_t block, uint32_t length);
    std::vector<uint8_t> getStatus();
    bool writeBytes(uint32_t offset, const uint8_t* data, uint32_t length);
    uint32_t flashBytes() const;
    uint16_t buildId() const;

    Chip& chip_;
    DfuFaults faults_;
    uint8_t state_;
    uint8_t status_ = 0;
    uint32_t requests_ = 0;
    bool stalled_ = false;
    // Download: the next byte offset and the sectors erased so far.
    uint32_t downloaded_ = 0;
    std::vector<bool> erased_;
    uint16_t nextBlock_ = 0;
    // Upload: the file being sent.
    std::vector<uint8_t> uploading_;
    uint32_t uploaded_ = 0;
    bool manifested_ = false;
    uint16_t newBuildId_ = 0xFFFF;
    std::string note_;
};

}  // namespace sim
