// The flash library's inside: the process-wide reporter, the boot programs,
// the device set, the flash geometry, the sector CRC table and the operation
// objects that run on worker threads.
#pragma once

#include "flash/flash.h"
#include "flash/flashimage.h"

#include "hostlink/threadable.h"
#include "platform/clock.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace flashlib {

inline constexpr int kPositions = 16;
inline constexpr uint32_t kSectorWords = 4096;

// A boot program ("flash stub") and where it keeps its registers.
struct BootProgramInfo {
    const char* name;
    uint32_t codeLoad;
    const uint16_t* code;
    uint32_t codeLength;
    uint32_t dataLoad;
    const uint16_t* data;
    uint32_t dataLength;
    uint16_t entryLow;
    uint16_t entryHigh;
    uint16_t mailbox;
    uint16_t result;
    uint16_t parameter;
    uint16_t flashOffset;
    uint16_t bufferA;
    uint16_t bufferB;
    uint16_t status;
    uint16_t sizeExponent;
    uint16_t sectorCount;
    uint16_t idKind;
    uint16_t testMode;
};

const BootProgramInfo& veltrixBootProgram();
const BootProgramInfo& aerionBootProgram();

// The crystal table of the Veltrix boot program: the bytes patched into its
// clock set-up for a crystal frequency.  False for a frequency not in it.
bool crystalSettings(int mhz, uint8_t& byteA, uint8_t& byteB);

// Boot program commands.
enum BootCommand : uint16_t {
    kCmdIdentify = 1,
    kCmdSectorCrcs = 3,
    kCmdReadSector = 4,
    kCmdRamDump = 5,
    kCmdProgramA = 6,
    kCmdProgramB = 7,
    kCmdEraseSector = 8,
    kCmdEraseChip = 9,
};

// The sector CRC: CRC-32 table of the reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF, no final inversion, each word fed high byte first, the
// register shifted right arithmetically (as the boot program computes it).
uint32_t wordsCrc(const uint16_t* words, size_t count);
inline uint32_t sectorCrc(const uint16_t* words) { return wordsCrc(words, kSectorWords); }

// Process-wide reporting and settings.
class FlashReporter {
public:
    static FlashReporter& instance();

    // Message with a level; device 0..15 prefixes "Device %d: ".
    void report(flash_error_level_t level, int device, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void vreport(flash_error_level_t level, int device, const char* format, va_list args);
    // Sets the code first, then reports (the callback sees the new code).
    void reportCode(flash_error_t code, flash_error_level_t level, int device, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Reports, then sets the code (the callback sees the code before).
    void reportThenCode(flash_error_t code, flash_error_level_t level, int device, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void title(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void sendWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam);

    void setErrorCode(flash_error_t code) { errorCode_ = code; }
    flash_error_t errorCode() const { return errorCode_; }
    const char* message() const { return message_; }
    void setStage(flash_op_t stage) { stage_ = stage; }
    flash_op_t stage() const { return stage_; }

    // Chooses the boot program by the chip's core type.
    const BootProgramInfo& selectBootProgram();
    const BootProgramInfo& bootProgram() const { return *bootProgram_; }

    // The boot program's 32-bit parameter and result registers.
    void writeParameter(uint32_t value);
    uint32_t readResult();

    std::atomic<int> crystal{26};
    std::atomic<unsigned> broadcastPeriod{1};
    std::atomic<uint16_t> testMode{0};
    std::atomic<bool> messagesEnabled{true};
    std::atomic<FlashWindow*> window{nullptr};

    void setCallback(flash_callback_t callback, void* user);
    platform::Clock& clock() const { return clock_ ? *clock_ : platform::systemClock(); }
    void setClock(platform::Clock* clock) { clock_ = clock; }
    void sleepMs(unsigned ms) { clock().sleepFor(std::chrono::milliseconds(ms)); }

private:
    FlashReporter();
    void store(flash_error_level_t level, int device, const char* format, va_list args);
    void deliver(flash_error_level_t level, flash_error_t code);

    std::atomic<flash_error_t> errorCode_{FLASH_ERR_NONE};
    std::atomic<flash_op_t> stage_{FLASH_OP_DONE};
    const BootProgramInfo* bootProgram_;
    std::mutex mutex_;
    char message_[8192] = "";
    flash_error_level_t level_ = FLASH_LEVEL_INFO;
    flash_callback_t callback_ = nullptr;
    void* callbackUser_ = nullptr;
    std::atomic<platform::Clock*> clock_{nullptr};
};

inline FlashReporter& reporter() { return FlashReporter::instance(); }

// Milliseconds on the reporter's clock.
class StopWatch {
public:
    StopWatch() : start_(reporter().clock().now()) {}
    uint32_t elapsed() const {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(reporter().clock().now() - start_).count());
    }

private:
    std::chrono::nanoseconds start_;
};

// Holds tovelink's lock for a scope (released only when this took it).
class SpiLock {
public:
    SpiLock();
    ~SpiLock();
    SpiLock(const SpiLock&) = delete;
    SpiLock& operator=(const SpiLock&) = delete;

private:
    bool taken_;
};

// The 16 multiplexer positions of an operation.
class DeviceSet {
public:
    enum State { Unused = 0, Active = 1, Answered = 2, Done = 3, Failed = 4 };
    enum Event {
        kSpiError = 0,
        kTimedOut = 1,
        kNotRestarted = 2,
        kRestarted = 3,
        kRestartFailed = 4,
        kStopUnused = 5,
        kStopUsed = 6,
        kStopFailed = 7,
        kStopFatal = 8,
        kBootHalted = 9,
        kWaitProgress = 10,
        kAbsent = 11,  // a position of "all present" that has no chip
    };

    // Single mode: only the chip tovelink reaches (position 0).
    DeviceSet();
    // Broadcast mode over the positions of the bits (0: all present).
    DeviceSet(unsigned long deviceBits, bool skipUnused);

    bool broadcastMode() const { return broadcast_; }
    bool isActive(int position = -1) const;
    int state(int position) const { return state_[position]; }
    void markDone(int position) { state_[position] = Done; }
    void markFailed(int position) { state_[position] = Failed; }
    void doneToActive();
    unsigned long failedMask() const;
    void select(int position);
    void broadcast(unsigned period);
    bool stopAll(unsigned long deviceBits, bool skipUnused);
    void poll(const BootProgramInfo& boot);
    void sendCommand(const BootProgramInfo& boot, uint16_t command);
    bool waitAll(const BootProgramInfo& boot, unsigned timeoutMs, bool reportProgress);
    void restart(int position, bool force);
    // The device number messages carry for a position.
    int device(int position) const { return position; }

private:
    void event(Event event, int device, long a = 0, long b = 0);

    std::array<int, kPositions> state_{};
    bool broadcast_ = false;
    bool skipUnused_ = false;
};

// Turns device events into reports.
void deviceEventCallback(int event, int device, long a, long b);

// What the identification found.
struct FlashGeometry {
    explicit FlashGeometry(DeviceSet& devices) : devices(devices) {}
    bool identifyAll();
    bool readSize(int position);
    void readIds();
    void describe(uint16_t version);

    int sectors = -1;
    int chipKind = 0;
    flash_id_t idKind = FLASH_ID_NONE;
    long manufacturerId = -1;
    long deviceId = -1;
    DeviceSet& devices;
};

// The chip kind and name for the current chip.
struct ChipDescription {
    int kind;
    const char* name;
    uint16_t version;
};
ChipDescription chipDescription();
ChipDescription describeVersion(uint16_t version);
// The chip version word of a Veltrix chip (0 when it cannot be read).
uint16_t readChipVersion();

// One operation, on a thread of its own.
class FlashBase : public hostlink::Threadable {
public:
    FlashBase() = default;
    ~FlashBase() override;

    int progress() const { return progress_; }
    int progressMax() const { return progressMax_; }
    const FlashGeometry* geometry() const { return geometry_.get(); }
    // True until a stop was asked for.
    bool isRunning() const { return keepGoing(); }
    // True while the operation's thread exists and has not ended (a stop
    // may have been asked for): the caller must not start, replace or free
    // the operation before it ends.
    bool threadAlive() const { return Threadable::isRunning(); }

protected:
    uint32_t run() override;
    // The operation; 1 on success.
    virtual int body();

    bool prepare();
    bool prepareBroadcast(unsigned long deviceBits, bool skipUnused);
    bool downloadBootProgram(bool broadcast);
    bool identifyFlash();
    void setProgress(int position, int maximum);
    bool waitAll(unsigned timeoutMs, bool reportProgress = false);
    void sendCommand(uint16_t command);
    int sectors() const { return geometry_ ? geometry_->sectors : 0; }
    int chipKind() const { return geometry_ ? geometry_->chipKind : 0; }

    std::unique_ptr<DeviceSet> devices_;
    std::unique_ptr<FlashGeometry> geometry_;
    std::atomic<int> progressMax_{0};
    std::atomic<int> progress_{0};
};

// The sector CRCs of every position.
class SectorCrcTable {
public:
    SectorCrcTable(DeviceSet& devices, int sectors) : devices_(devices), sectors_(sectors) {}
    // The image decides which sectors count (null: all); `excluded` marks
    // sectors the operation leaves alone.
    bool readFromDevices(FlashImage* image, const std::vector<bool>& excluded);
    void markAllErased();
    bool isErased(int sector, int position) const;
    bool sectorDiffers(FlashImage& image, const std::vector<bool>& excluded, int sector, int position) const;
    bool allMatch(FlashImage& image, const std::vector<bool>& excluded) const;
    uint32_t crc(int sector, int position) const { return rows_[position][sector]; }

private:
    // The image's CRC of a sector, computed once per operation (the image
    // does not change while an operation runs).
    uint32_t imageCrc(FlashImage& image, int sector) const;

    DeviceSet& devices_;
    int sectors_;
    std::array<std::vector<uint32_t>, kPositions> rows_;
    mutable std::vector<uint32_t> imageCrcs_;
    mutable std::vector<bool> imageCrcKnown_;
};

// The CRC of one image sector.
uint32_t imageSectorCrc(FlashImage& image, int sector);

class FlashBurn : public FlashBase {
public:
    FlashBurn(FlashImage* image, bool broadcast, unsigned long deviceBits, bool eraseAll, bool restart,
              bool skipUnused);
    ~FlashBurn() override;
    unsigned burnTime() const { return burnTime_; }
    unsigned long failedDevices() const { return failedMask_; }

protected:
    int body() override;

private:
    int burnSingle();
    int burnBroadcast();
    bool usesSector(int sector) const;
    void eraseSector(int sector);
    bool eraseChangedSectors(int* counter);
    bool sectorUpToDate(int sector);
    void loadSectorBuffer(int sector, int buffer);
    void startSectorWrite(int sector, int buffer);
    void checkSectorCrc(int sector);
    bool writeSectors(bool reportAbandoned, int* flashed, std::vector<unsigned char>* abandoned);

    std::atomic<unsigned> burnTime_{0};
    std::atomic<unsigned long> failedMask_{0xFFFF};
    std::unique_ptr<SectorCrcTable> crcs_;
    FlashImage* image_;
    unsigned long deviceBits_;
    bool broadcast_;
    bool eraseAll_;
    bool restart_;
    bool skipUnused_;
    // Sectors this burn leaves alone (sector 15 of a chip without one); the
    // caller's image is not touched.
    std::vector<bool> excluded_;
};

class FlashErase : public FlashBase {
public:
    ~FlashErase() override;

protected:
    int body() override;
};

class FlashVerify : public FlashBase {
public:
    explicit FlashVerify(FlashImage* image) : image_(image) {}
    ~FlashVerify() override;

protected:
    int body() override;

private:
    FlashImage* image_;
};

class FlashDump : public FlashBase {
public:
    FlashDump(const char* basePath, flash_dump_t type) : basePath_(basePath ? basePath : ""), type_(type) {}
    ~FlashDump() override;

protected:
    int body() override;

private:
    enum Format { Text, Chunked, Raw };
    bool dumpRange(const std::string& path, uint32_t first, uint32_t end, uint32_t offset, Format format);
    void dumpRamBuffer(const std::string& path);
    bool readSector(uint32_t start, std::vector<uint16_t>& words);

    std::string basePath_;
    flash_dump_t type_;
};

}  // namespace flashlib
