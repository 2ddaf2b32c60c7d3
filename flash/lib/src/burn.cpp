// Burn, erase and verify: sector CRCs computed on the chip are compared with
// the image's, only sectors that differ are erased and written, and sectors
// are programmed from two RAM buffers in turn so that one is loaded while
// the other is programmed.
#include "internal.h"

#include "tovelink/tovelink.h"

#include <string>

namespace flashlib {

namespace {

// Timeouts in milliseconds. The CRC pass waits sectors × 70, e.g. 1120 ms for 16 sectors, and a
// whole-chip erase waits sectors × 200, e.g. 3200 ms for 16. One sector erase waits 10 s and one
// sector program 2.5 s.
constexpr unsigned kCrcMsPerSector = 70;
constexpr unsigned kEraseSectorMs = 10000;
constexpr unsigned kProgramMs = 2500;
constexpr unsigned kEraseChipMsPerSector = 200;
// Retry limits. A sector gets at most 4 programming passes, the first write plus 3 rewrites. The
// erase loop breaks once its failure count exceeds 3, so a sector is erased up to 4 times.
constexpr int kMaxWrites = 4;
constexpr int kMaxEraseAttempts = 3;

// Each number gets a leading space, so "Sector%s" over {4, 9} prints "Sector 4 9"; an empty list
// gives an empty string.
std::string sectorList(const std::vector<int>& sectors) {
    std::string list;
    for (int s : sectors)
        list += " " + std::to_string(s);
    return list;
}

double seconds(uint32_t ms) { return ms / 1000.0; }

}  // namespace

// Reading the image may set its error flag. The flag is cleared afterwards only when it was clear
// before, so computing a CRC neither hides an earlier error nor leaves a new one behind.
uint32_t imageSectorCrc(FlashImage& image, int sector) {
    uint16_t words[kSectorWords];
    const bool error = image.GetError();
    for (uint32_t i = 0; i < kSectorWords; ++i)
        words[i] = image.Read(static_cast<int>(sector * kSectorWords + i));
    if (!error)
        image.ClearError();
    return sectorCrc(words);
}

// ---- the CRC table ----------------------------------------------------------

bool SectorCrcTable::readFromDevices(FlashImage* image, const std::vector<bool>& excluded) {
    // Sends every device a per-sector mask, runs the CRC command on all of them at once, then
    // reads each active position's CRCs into its row. Returns false on allocation failure, when no
    // device answers, or when a device did not cover every sector. A position whose block read
    // fails is marked failed and skipped, and keeps its old row.
    FlashReporter& r = reporter();
    const BootProgramInfo& boot = r.bootProgram();
    std::vector<uint16_t> wanted;
    try {
        wanted.resize(static_cast<size_t>(sectors_));
    } catch (const std::bad_alloc&) {
        r.reportCode(FLASH_ERR_OUT_OF_MEMORY, FLASH_LEVEL_WARNING, -1, "Out of memory");
        return false;
    }
    for (int s = 0; s < sectors_; ++s) {
        const bool skipped = s < static_cast<int>(excluded.size()) && excluded[s];
        // A mask word is 1 for each sector to check. Without an image that is every sector; with
        // one, only the sectors the image uses and the caller does not exclude. A shorter excluded
        // vector leaves the remaining sectors included.
        wanted[s] = (!image || (image->IsUsed(s * static_cast<int>(kSectorWords)) && !skipped)) ? 1 : 0;
    }
    devices_.broadcast(r.broadcastPeriod);
    tovel_write_block(boot.bufferA, static_cast<unsigned short>(sectors_), wanted.data());
    r.report(FLASH_LEVEL_INFO, -1, "Calculating CRC's on relevant sectors");
    devices_.sendCommand(boot, kCmdSectorCrcs);
    // No device answered: there are no CRCs to compare.
    if (!devices_.waitAll(boot, static_cast<unsigned>(sectors_) * kCrcMsPerSector, false))
        return false;
    std::vector<uint16_t> words(2 * static_cast<size_t>(sectors_));
    for (int p = 0; p < kPositions; ++p) {
        if (!devices_.isActive(p))
            continue;
        devices_.select(p);
        // The device reports how many sectors it processed, and that count must equal the table
        // size.
        if (r.readResult() != static_cast<uint32_t>(sectors_)) {
            r.reportCode(FLASH_ERR_CRC_INCOMPLETE, FLASH_LEVEL_FATAL, devices_.device(p),
                         "CRC operation did not complete");
            return false;
        }
        r.report(FLASH_LEVEL_INFO, devices_.device(p), "Reading CRC block");
        if (tovel_read_block_verify(boot.bufferA, static_cast<unsigned short>(words.size()), words.data()) != 0) {
            devices_.markFailed(p);
            deviceEventCallback(DeviceSet::kSpiError, devices_.device(p), 0, 0);
            continue;
        }
        rows_[p].assign(static_cast<size_t>(sectors_), 0);
        for (int s = 0; s < sectors_; ++s)
            rows_[p][s] = (uint32_t(words[2 * s]) << 16) | words[2 * s + 1];
    }
    return true;
}

void SectorCrcTable::markAllErased() {
    // Sets every CRC to 0xFFFFFFFF, the value isErased tests for, so after a whole-chip erase
    // every sector counts as erased without reading CRCs back.
    for (auto& row : rows_)
        row.assign(static_cast<size_t>(sectors_), 0xFFFFFFFFu);
}

bool SectorCrcTable::isErased(int sector, int position) const {
    const auto& row = rows_[position];
    // A position with no row, or with a shorter one, reports no sector as erased.
    return sector < static_cast<int>(row.size()) && row[sector] == 0xFFFFFFFFu;
}

bool SectorCrcTable::sectorDiffers(FlashImage& image, const std::vector<bool>& excluded, int sector,
                                   int position) const {
    // Sectors the image does not use, or that the caller excludes, never count as differing. A
    // sector missing from the position's row always counts as differing.
    if (!image.IsUsed(sector * static_cast<int>(kSectorWords)))
        return false;
    if (sector < static_cast<int>(excluded.size()) && excluded[sector])
        return false;
    const auto& row = rows_[position];
    return sector >= static_cast<int>(row.size()) || row[sector] != imageCrc(image, sector);
}

uint32_t SectorCrcTable::imageCrc(FlashImage& image, int sector) const {
    // The image CRC cache is sized lazily on first use. Entries are computed once per sector and
    // reused on later calls. Sectors outside the table are recomputed on every call without
    // caching.
    if (imageCrcs_.size() != static_cast<size_t>(sectors_)) {
        imageCrcs_.assign(static_cast<size_t>(sectors_), 0);
        imageCrcKnown_.assign(static_cast<size_t>(sectors_), false);
    }
    if (sector < 0 || sector >= sectors_)
        return imageSectorCrc(image, sector);
    if (!imageCrcKnown_[sector]) {
        imageCrcs_[sector] = imageSectorCrc(image, sector);
        imageCrcKnown_[sector] = true;
    }
    return imageCrcs_[sector];
}

bool SectorCrcTable::allMatch(FlashImage& image, const std::vector<bool>& excluded) const {
    // True when no active position has a differing sector, which includes the case where no
    // position is active at all.
    for (int p = 0; p < kPositions; ++p)
        if (devices_.isActive(p))
            for (int s = 0; s < sectors_; ++s)
                if (sectorDiffers(image, excluded, s, p))
                    return false;
    return true;
}

// ---- burn -------------------------------------------------------------------

FlashBurn::FlashBurn(FlashImage* image, bool broadcast, unsigned long deviceBits, bool eraseAll, bool restart,
                     bool skipUnused)
    : image_(image),
      deviceBits_(deviceBits),
      broadcast_(broadcast),
      eraseAll_(eraseAll),
      restart_(restart),
      skipUnused_(skipUnused) {}

FlashBurn::~FlashBurn() { stop(0); }

int FlashBurn::body() { return broadcast_ ? burnBroadcast() : burnSingle(); }

// Excluded sectors are rejected before the image is asked, so a sector 15 excluded on the
// chip-version match is never erased or written.
bool FlashBurn::usesSector(int sector) const {
    if (sector < static_cast<int>(excluded_.size()) && excluded_[sector])
        return false;
    return image_->IsUsed(sector * static_cast<int>(kSectorWords));
}

void FlashBurn::eraseSector(int sector) {
    FlashReporter& r = reporter();
    devices_->broadcast(r.broadcastPeriod);
    // The parameter is the sector's first word, sector × kSectorWords. It is broadcast with the
    // command so that every active device erases the same sector.
    r.writeParameter(static_cast<uint32_t>(sector) * kSectorWords);
    sendCommand(kCmdEraseSector);
    waitAll(kEraseSectorMs);
    // A stopped burn skips reading results, leaving every position as it was.
    if (!isRunning())
        return;
    // A result of 0 means the device erased the sector. Marking it done takes it out of the active
    // set that eraseChangedSectors keeps retrying; a nonzero result leaves it active for another
    // attempt.
    for (int p = 0; p < kPositions; ++p) {
        if (!devices_->isActive(p))
            continue;
        devices_->select(p);
        if (r.readResult() != 0)
            r.report(FLASH_LEVEL_WARNING, devices_->device(p), "Failed to erase sector %d.", sector);
        else
            devices_->markDone(p);
    }
}

bool FlashBurn::eraseChangedSectors(int* counter) {
    FlashReporter& r = reporter();
    const int n = sectors();
    excluded_.assign(static_cast<size_t>(n), false);
    // A chip version whose bits 0x3F00 equal 0x0F00 (0x0F12 matches, 0x2F05 does not), together
    // with an image using sector 15, triggers the exclusion. excluded_ is rebuilt just above, so
    // any earlier exclusions are dropped.
    if ((readChipVersion() & 0x3F00) == 0x0F00 && n > 15 && image_->IsUsed(15 * static_cast<int>(kSectorWords))) {
        r.report(FLASH_LEVEL_DEVICE, -1, "Image contains data for sector 15 which doesn't exist on a Rollin' Rook");
        // The burn leaves sector 15 alone; the caller's image stays as it is.
        excluded_[15] = true;
    }
    bool erasedAny = false;
    for (int s = 0; s < n && isRunning(); ++s) {
        setProgress(s, n);
        if (!usesSector(s)) {
            r.report(FLASH_LEVEL_INFO, -1, "Skipping erase sector %i - not in image.", s);
            continue;
        }
        // Positions that already hold the image's sector, or are already erased, are set aside;
        // only the rest get erased.
        for (int p = 0; p < kPositions; ++p)
            if (devices_->isActive(p) && (!crcs_->sectorDiffers(*image_, excluded_, s, p) || crcs_->isErased(s, p)))
                devices_->markDone(p);
        if (!devices_->isActive(-1)) {
            r.report(FLASH_LEVEL_INFO, -1, "Skipping erase sector %i - already present or erased.", s);
        } else {
            r.report(FLASH_LEVEL_INFO, -1, "Erasing Sector %d", s);
            int attempts = 0;
            // Retries while any position still needs erasing. A pass that clears them all counts
            // one erased sector.
            while (isRunning() && devices_->isActive(-1)) {
                eraseSector(s);
                if (devices_->isActive(-1)) {
                    if (++attempts > kMaxEraseAttempts)
                        break;
                } else {
                    erasedAny = true;
                    if (counter)
                        ++*counter;
                }
            }
            // Whatever is still active after the retries failed every attempt, so it is marked
            // failed.
            for (int p = 0; p < kPositions; ++p) {
                if (!devices_->isActive(p))
                    continue;
                r.reportCode(FLASH_ERR_ERASE_FAILED, FLASH_LEVEL_DEVICE, devices_->device(p),
                             "Failed to erase sector %d after %d attempts. Abandoned", s, attempts);
                devices_->markFailed(p);
            }
        }
        // Brings back the positions set aside as done, so the next sector considers them again.
        devices_->doneToActive();
    }
    // After any erase the CRCs are read again, so later comparisons see the erased sectors rather
    // than the state before erasing.
    if (erasedAny)
        return crcs_->readFromDevices(image_, excluded_);
    return true;
}

bool FlashBurn::sectorUpToDate(int sector) {
    FlashReporter& r = reporter();
    if (!usesSector(sector)) {
        r.report(FLASH_LEVEL_INFO, -1, "Skipping write sector %i - not in image.", sector);
        return true;
    }
    // One differing active position is enough to rewrite the sector, and the write then goes to
    // all of them, since loading and programming are broadcast.
    for (int p = 0; p < kPositions; ++p)
        if (devices_->isActive(p) && crcs_->sectorDiffers(*image_, excluded_, sector, p))
            return false;
    r.report(FLASH_LEVEL_INFO, -1, "Skipping write sector %i - already there.", sector);
    return true;
}

void FlashBurn::loadSectorBuffer(int sector, int buffer) {
    FlashReporter& r = reporter();
    const BootProgramInfo& boot = r.bootProgram();
    // The whole sector is read from the image and broadcast into RAM buffer A or B of the boot
    // program.
    uint16_t words[kSectorWords];
    for (uint32_t i = 0; i < kSectorWords; ++i)
        words[i] = image_->Read(static_cast<int>(sector * kSectorWords + i));
    devices_->broadcast(r.broadcastPeriod);
    tovel_write_block(buffer == 0 ? boot.bufferA : boot.bufferB, kSectorWords, words);
}

void FlashBurn::startSectorWrite(int sector, int buffer) {
    FlashReporter& r = reporter();
    devices_->broadcast(r.broadcastPeriod);
    r.writeParameter(static_cast<uint32_t>(sector) * kSectorWords);
    // Programming runs on the devices after this returns; writeSectors waits for it and checks it
    // later.
    sendCommand(buffer == 0 ? kCmdProgramA : kCmdProgramB);
}

void FlashBurn::checkSectorCrc(int sector) {
    FlashReporter& r = reporter();
    // Each active device's result is compared with the image CRC. Matching positions are marked
    // done; the others stay active and get rewritten.
    const uint32_t expected = imageSectorCrc(*image_, sector);
    for (int p = 0; p < kPositions; ++p) {
        if (!devices_->isActive(p))
            continue;
        devices_->select(p);
        if (r.readResult() == expected)
            devices_->markDone(p);
        else
            r.report(FLASH_LEVEL_WARNING, devices_->device(p), "Post-burn CRC failure on sector %d; retrying.", sector);
    }
}

bool FlashBurn::writeSectors(bool reportAbandoned, int* flashed, std::vector<unsigned char>* abandoned) {
    FlashReporter& r = reporter();
    const int n = sectors();
    // Double buffering: while the pending sector programs from one buffer, the next sector loads
    // into the other. For example, sector 0 loads into A and starts, and buffer becomes B. Sector
    // 1 then loads into B, sector 0 is waited for and checked, sector 1 starts from B, and buffer
    // returns to A.
    int buffer = 0;
    int pending = -1;
    // The loop runs to n inclusive so that the last pending sector is waited for and checked; at i
    // == n nothing new is loaded or started.
    for (int i = 0; i <= n; ++i) {
        if (!isRunning())
            return true;
        // For chip kind 6 the devices are waited for before a buffer is loaded, so loading does
        // not overlap programming.
        if (chipKind() == 6)
            waitAll(kProgramMs);
        if (i < n) {
            if (sectorUpToDate(i))
                continue;
            loadSectorBuffer(i, buffer);
        }
        if (pending >= 0) {
            int attempts = 0;
            for (;;) {
                if (!isRunning())
                    return false;
                waitAll(kProgramMs);
                checkSectorCrc(pending);
                if (!devices_->isActive(-1)) {
                    if (flashed)
                        ++*flashed;
                    break;
                }
                // attempts reaches 4 once the first write and three rewrites have all failed.
                if (++attempts >= kMaxWrites)
                    break;
                // A retry reloads the pending sector into the buffer it used, which is 1 - buffer
                // because buffer was flipped when the sector started.
                loadSectorBuffer(pending, 1 - buffer);
                startSectorWrite(pending, 1 - buffer);
            }
            bool failedHere = false;
            for (int p = 0; p < kPositions; ++p) {
                if (!devices_->isActive(p))
                    continue;
                failedHere = true;
                // With reportAbandoned the position is marked failed. Otherwise it is only
                // reported and recorded in abandoned, which must hold at least n entries.
                if (reportAbandoned) {
                    r.report(FLASH_LEVEL_DEVICE, devices_->device(p),
                             "Failed to burn sector %d after %d attempts.  Abandoned", pending, attempts);
                    devices_->markFailed(p);
                } else {
                    r.report(FLASH_LEVEL_DEVICE, devices_->device(p), "Burn failure on sector %d.", pending);
                }
            }
            if (failedHere && abandoned)
                (*abandoned)[static_cast<size_t>(pending)] = 1;
            devices_->doneToActive();
            pending = -1;
        }
        setProgress(i, n);
        if (i < n) {
            r.report(FLASH_LEVEL_INFO, -1, "Downloading Sector %d", i);
            startSectorWrite(i, buffer);
            pending = i;
            buffer = 1 - buffer;
        }
        devices_->doneToActive();
        // When every position has failed, the burn stops here.
        if (!devices_->isActive(-1)) {
            r.report(FLASH_LEVEL_FATAL, -1, "Programming Abandoned: all devices failed");
            return false;
        }
    }
    return true;
}

int FlashBurn::burnSingle() {
    FlashReporter& r = reporter();
    // The lock is held for the whole burn and released when the method returns.
    SpiLock lock;
    if (!prepare())
        return 0;
    burnTime_ = 0;
    StopWatch watch;
    const int n = sectors();
    // Image sectors the flash has no room for.
    std::vector<int> beyond;
    // A wrapped image is never treated as too large. Otherwise each image sector at or beyond n
    // that holds data is listed.
    if (!image_->IsWrapped() && n * static_cast<int>(kSectorWords) < image_->GetTotalSize()) {
        r.report(FLASH_LEVEL_DEVICE, -1, "Image size is greater than flash size.  Image will be truncated.");
        for (int s = n; s < image_->GetSectors(); ++s)
            if (image_->IsUsed(s * static_cast<int>(kSectorWords)))
                beyond.push_back(s);
    }
    // A truncated image is not on the flash, however well the rest went.
    auto truncated = [&](int result) {
        // A failure stays 0. A success turns into 0 when sectors were cut off, and they are
        // reported, e.g. "Download Failed, Sector 16 17".
        if (beyond.empty() || result == 0)
            return result;
        r.reportCode(FLASH_ERR_DOWNLOAD_FAILED, FLASH_LEVEL_FATAL, -1, "Download Failed, Sector%s",
                     sectorList(beyond).c_str());
        return 0;
    };
    excluded_.assign(static_cast<size_t>(n), false);
    crcs_ = std::make_unique<SectorCrcTable>(*devices_, n);
    if (!crcs_->readFromDevices(image_, excluded_))
        return 0;
    // Nothing to do when every sector already matches; the message differs for an erase image.
    if (crcs_->allMatch(*image_, excluded_)) {
        r.report(FLASH_LEVEL_WARNING, -1, image_->IsEraseImg() ? "Erase Unnessary" : "Download Unnecessary.");
        return truncated(1);
    }
    r.setStage(FLASH_OP_ERASING);
    int erased = 0;
    if (!eraseChangedSectors(&erased) || !isRunning() || devices_->failedMask() != 0)
        return 0;
    // The erase alone can make every sector match, and then nothing is written.
    if (crcs_->allMatch(*image_, excluded_)) {
        r.report(FLASH_LEVEL_WARNING, -1, "Finished erasing chip, Successful");
        return truncated(1);
    }
    std::vector<int> notErased;
    // Only position 0 is checked: a sector that still differs there should be erased by now, and
    // if it is not, the erase failed.
    for (int s = 0; s < n; ++s)
        if (crcs_->sectorDiffers(*image_, excluded_, s, 0) && !crcs_->isErased(s, 0))
            notErased.push_back(s);
    if (!notErased.empty()) {
        r.reportCode(FLASH_ERR_ERASE_FAILED, FLASH_LEVEL_WARNING, -1, "Erase Failed, Sector%s",
                     sectorList(notErased).c_str());
        return 0;
    }
    r.setStage(FLASH_OP_WRITING);
    int flashed = 0;
    std::vector<unsigned char> abandonedMarks(static_cast<size_t>(n), 0);
    // reportAbandoned is false, so failing sectors are collected in abandonedMarks and reported
    // together below rather than failing devices one by one.
    if (!writeSectors(false, &flashed, &abandonedMarks) || !isRunning() || devices_->failedMask() != 0)
        return 0;
    std::vector<int> abandoned;
    for (int s = 0; s < n; ++s)
        if (abandonedMarks[s])
            abandoned.push_back(s);
    if (!abandoned.empty()) {
        r.reportCode(FLASH_ERR_DOWNLOAD_FAILED, FLASH_LEVEL_FATAL, -1, "Download Failed, Sector%s",
                     sectorList(abandoned).c_str());
        return 0;
    }
    // The time is recorded only for a burn that got this far; earlier returns leave it at 0.
    burnTime_ = watch.elapsed();
    r.report(FLASH_LEVEL_INFO, -1, "Finished OK, %d sectors erased, %d sectors flashed, %.2f seconds", erased, flashed,
             seconds(burnTime_));
    return truncated(1);
}

int FlashBurn::burnBroadcast() {
    FlashReporter& r = reporter();
    SpiLock lock;
    burnTime_ = 0;
    StopWatch watch;
    int result = 1;
    bool restartDevices = true;
    // When preparation fails nothing is erased, written or restarted, but failed positions are
    // still tallied below.
    if (!prepareBroadcast(deviceBits_, skipUnused_)) {
        result = 0;
        restartDevices = false;
    }
    if (restartDevices) {
        const int n = sectors();
        excluded_.assign(static_cast<size_t>(n), false);
        crcs_ = std::make_unique<SectorCrcTable>(*devices_, n);
        if (tovel_get_core_type() == TOVEL_CORE_AERION)
            tovel_set_proc_type(0);
        bool write = true;
        if (eraseAll_) {
            r.setStage(FLASH_OP_ERASING);
            // A whole-chip erase replaces the per-sector CRC pass, so no CRCs are read from the
            // devices before writing.
            sendCommand(kCmdEraseChip);
            r.report(FLASH_LEVEL_INFO, -1, "Erasing Flash ...");
            crcs_->markAllErased();
            waitAll(static_cast<unsigned>(n) * kEraseChipMsPerSector);
            // A chip that did not erase fails here instead of later, sector
            // by sector.
            for (int p = 0; p < kPositions; ++p) {
                if (!devices_->isActive(p))
                    continue;
                devices_->select(p);
                // A nonzero result is one more than the first location that did not read 0xFFFF,
                // so a result of 0x101 reports 0x100.
                const uint32_t first = r.readResult();
                if (first != 0) {
                    r.report(FLASH_LEVEL_DEVICE, devices_->device(p),
                             "Failed to erase chip, first non-ffff location=0x%x", first - 1);
                    devices_->markFailed(p);
                }
            }
        } else {
            if (!crcs_->readFromDevices(image_, excluded_)) {
                result = 0;
                write = false;
            } else if (!isRunning()) {
                return 0;
            } else {
                r.setStage(FLASH_OP_ERASING);
                if (!eraseChangedSectors(nullptr)) {
                    result = 0;
                    write = false;
                } else if (!devices_->isActive(-1)) {
                    r.report(FLASH_LEVEL_FATAL, -1, "Programming Abandoned: all devices failed");
                    result = 0;
                    write = false;
                }
            }
        }
        // write is false after a failure in the CRC or erase steps; the restart loop below still
        // runs.
        if (write) {
            if (!isRunning())
                return 0;
            if (crcs_->allMatch(*image_, excluded_)) {
                r.report(FLASH_LEVEL_WARNING, -1, "Download Unnecessary.");
            } else {
                r.setStage(FLASH_OP_WRITING);
                writeSectors(true, nullptr, nullptr);
            }
        }
        for (int p = 0; p < kPositions && isRunning(); ++p) {
            devices_->select(p);
            // Without restart_, positions still active are reported and left unrestarted, while
            // every other position is restarted; with restart_, all of them are restarted.
            if (!restart_ && devices_->isActive(p))
                r.report(FLASH_LEVEL_INFO, devices_->device(p), "Not restarted");
            else
                devices_->restart(p, !skipUnused_);
        }
    }
    // devices_ may be absent when preparation failed, which gives no failed positions.
    const unsigned long failed = devices_ ? devices_->failedMask() : 0;
    failedMask_ = failed;
    for (int p = 0; p < kPositions; ++p) {
        if (!(failed >> p & 1))
            continue;
        // A position that failed fails the burn (keeping the code of what
        // made it fail).
        if (r.errorCode() == FLASH_ERR_NONE)
            r.reportCode(FLASH_ERR_DOWNLOAD_FAILED, FLASH_LEVEL_DEVICE, p, "Failed to program flash!");
        else
            r.report(FLASH_LEVEL_DEVICE, p, "Failed to program flash!");
        result = 0;
    }
    burnTime_ = watch.elapsed();
    r.report(FLASH_LEVEL_INFO, -1, "Time taken %.2f seconds.", seconds(burnTime_));
    return result;
}

// ---- erase ------------------------------------------------------------------

FlashErase::~FlashErase() { stop(0); }

int FlashErase::body() {
    FlashReporter& r = reporter();
    SpiLock lock;
    if (!prepare())
        return 0;
    r.report(FLASH_LEVEL_INFO, -1, "Erasing Flash ...");
    StopWatch watch;
    sendCommand(kCmdEraseChip);
    // Waits sectors × 200 ms, e.g. 3200 ms for 16 sectors. A failed wait returns 0 without reading
    // a result.
    if (!waitAll(static_cast<unsigned>(sectors()) * kEraseChipMsPerSector, true))
        return 0;
    // If the core is still running it is stopped before the result is read; on an Aerion core the
    // processor type is set to 4 first.
    if (tovel_vek_stopped() == 0) {
        if (tovel_get_core_type() == TOVEL_CORE_AERION)
            tovel_set_proc_type(4);
        tovel_vek_stop();
    }
    const uint32_t first = r.readResult();
    r.report(FLASH_LEVEL_INFO, -1, "Time taken %.2f seconds.", seconds(watch.elapsed()));
    // A nonzero result is one more than the first location not erased, so a result of 0x101
    // reports 0x100.
    if (first != 0) {
        r.reportCode(FLASH_ERR_ERASE_FAILED, FLASH_LEVEL_FATAL, -1,
                     "Failed to erase chip, first non-ffff location=0x%x", first - 1);
        return 0;
    }
    r.report(FLASH_LEVEL_INFO, -1, "Finished erasing chip, Successful");
    return 1;
}

// ---- verify -----------------------------------------------------------------

FlashVerify::~FlashVerify() { stop(0); }

int FlashVerify::body() {
    FlashReporter& r = reporter();
    SpiLock lock;
    if (!prepare())
        return 0;
    const int n = sectors();
    // An empty exclusion list excludes nothing, since every lookup checks the list's size first.
    const std::vector<bool> none;
    SectorCrcTable crcs(*devices_, n);
    if (!crcs.readFromDevices(image_, none))
        return 0;
    std::vector<int> differing;
    // Only position 0 is compared. If it has no row, every used sector counts as differing.
    for (int s = 0; s < n; ++s)
        if (crcs.sectorDiffers(*image_, none, s, 0))
            differing.push_back(s);
    if (!differing.empty()) {
        // A failed verify is reported at info level with the verify error code, and a pass reports
        // FLASH_ERR_NONE.
        r.reportCode(FLASH_ERR_VERIFY_FAILED, FLASH_LEVEL_INFO, -1, "Verify Failed, Sector%s",
                     sectorList(differing).c_str());
        return 0;
    }
    r.reportCode(FLASH_ERR_NONE, FLASH_LEVEL_INFO, -1, "Verify Passed");
    return 1;
}

}  // namespace flashlib
