// The flash library: identifies, erases, programs, verifies and dumps the
// flash of Veltrix and Aerion chips reached over SPI through tovelink, one
// chip or up to 16 behind the SPI multiplexer at once.
//
// One `flash` object serves a tool.  Every operation runs on a worker thread
// of its own and reports through the process-wide reporter: messages with a
// level, titles, progress steps and the operation's end, as synchronous
// messages to the caller's window and through a callback on the worker
// thread.  After an operation the caller reads the last message and the last
// error code.
#pragma once

#include "flash/flashimage.h"
#include "flash/memoryreader.h"

#include <cstdint>
#include <memory>

namespace platform {
class Clock;
}

// Message levels.
enum flash_error_level_t : int32_t {
    FLASH_LEVEL_INFO = 0,
    FLASH_LEVEL_WARNING = 1,
    FLASH_LEVEL_DEVICE = 2,  // error on one device
    FLASH_LEVEL_FATAL = 3,
};

// The last error code (5 and 11 are not used).
enum flash_error_t : int32_t {
    FLASH_ERR_NONE = 0,
    FLASH_ERR_DOWNLOAD_FAILED = 1,
    FLASH_ERR_VERIFY_FAILED = 2,
    FLASH_ERR_TIMEOUT = 3,
    FLASH_ERR_CRC_INCOMPLETE = 4,
    FLASH_ERR_BOOT_DOWNLOAD = 6,
    FLASH_ERR_STOP = 7,
    FLASH_ERR_BOOT_HALTED = 8,
    FLASH_ERR_ERASE_FAILED = 9,
    FLASH_ERR_SPI = 10,
    FLASH_ERR_MIXED_CHIPS = 12,
    FLASH_ERR_FILE_WRITE = 13,
    FLASH_ERR_NO_IMAGE = 14,
    FLASH_ERR_BUSY = 15,
    FLASH_ERR_NO_FLASH = 16,
    FLASH_ERR_OUT_OF_MEMORY = 17,
};

// Operation stages.
enum flash_op_t : int32_t {
    FLASH_OP_DONE = 0,
    FLASH_OP_DUMPING = 1,
    FLASH_OP_DOWNLOADING_BOOT = 2,
    FLASH_OP_WRITING = 3,
    FLASH_OP_VERIFYING = 4,
    FLASH_OP_ERASING = 5,
    FLASH_OP_ACQUIRING_SPI = 6,
};

// Dump file kinds.
enum flash_dump_t : int32_t {
    FLASH_DUMP_VPVVDV = 0,  // code and data word files
    FLASH_DUMP_VUV = 1,  // whole-flash word file
    FLASH_DUMP_VBV = 2,  // chunked image
    FLASH_DUMP_RAW = 3,  // big-endian binary
};

// The identified flash's kind (other values: unrecognised, handled as JEDEC).
enum flash_id_t : int32_t {
    FLASH_ID_NONE = 0,
    FLASH_ID_AMD = 1,
    FLASH_ID_PAIR_8BIT = 2,
    FLASH_ID_INTEL = 3,
    FLASH_ID_TSMC = 32,
};

// The word written to the boot program's test-mode register after every
// download; its meaning belongs to the boot program.
typedef uint16_t boot_prog_test_mode_t;

// The window messages (the window thread handles each before the worker
// goes on).
inline constexpr unsigned FLASH_WM_USER = 0x400;
inline constexpr unsigned FLASH_WM_PROGRESS = FLASH_WM_USER + 1;  // position, maximum
inline constexpr unsigned FLASH_WM_FINISHED = FLASH_WM_USER + 2;  // result of the body, 0
inline constexpr unsigned FLASH_WM_MESSAGE = FLASH_WM_USER + 3;  // level, text
inline constexpr unsigned FLASH_WM_TITLE = FLASH_WM_USER + 4;  // 0, text

// The receiver of the window messages.  SendFlashMessage is called on the
// worker thread and must return only when the message was handled (a Qt
// window would hand it to its own thread with a blocking queued call).
class FlashWindow {
public:
    virtual ~FlashWindow() = default;
    virtual void SendFlashMessage(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
};

typedef void (*flash_callback_t)(flash_error_level_t level, flash_error_t code, const char* text, void* user);

namespace flashlib {
class FlashBase;
}

class flash : public IMemoryReaderGP {
public:
    flash();
    ~flash() override;
    flash(const flash&) = delete;
    flash& operator=(const flash&) = delete;

    // Each returns 1 when the operation was started, 0 when it was refused.
    int flash_identify();
    int flash_burn();
    // Device bits select multiplexer positions (bit n: position n; 0: every
    // present position).
    int flash_broadcast_burn(unsigned long deviceBits, bool eraseAll, bool restart, bool skipUnused);
    int flash_verify();
    int flash_erase();
    int flash_dump(const char* basePath, flash_dump_t type);

    unsigned flash_get_burn_time() const;
    int GetProgress() const;
    int GetProgressMax() const;
    flash_op_t GetCurrentOperation() const;
    static const char* GetOperationString(flash_op_t op);
    const char* GetErrorString() const;
    flash_error_t GetErrorCode() const;
    void UseImage(FlashImage* image) { image_ = image; }
    bool UsingImage() const { return image_ != nullptr; }
    bool IsBusy() const;
    void Terminate();
    unsigned long GetFailedDevices() const;
    void GetFlashInfo(int* sectors, flash_id_t* idKind, long* manufacturerId, long* deviceId) const;
    void SetBroadcastDelays(unsigned period);
    unsigned GetBroadcastDelays() const;
    void SetCallbackWindow(FlashWindow* window);
    void SetCallbackFn(flash_callback_t callback, void* user);
    int GetVekCrystalSpeedMhz() const;
    // True and stored only for a frequency of the crystal table (0, 10, 16,
    // 26, 32 MHz); any other value is refused and the setting kept.
    bool SetVekCrystalSpeedMhz(int mhz);
    void SetTestMode(boot_prog_test_mode_t mode);

    // Loader and stack firmware ids read from the chip; true when at least
    // one was read.
    bool GetFirmwareId(unsigned long* loaderId, char* loaderText, unsigned long* stackId, char* stackText,
                       unsigned length);
    // Chip memory: space 2 (flash) or 4 (data) on Veltrix, any mapped space
    // on Aerion.
    bool read_mem(GenericPointer where, unsigned short count, unsigned short* out) override;

    // The clock that operations wait on (the system clock unless a test
    // gives a simulated one; null puts the system clock back).
    static void SetClock(platform::Clock* clock);

private:
    int startOperation(flashlib::FlashBase* operation);
    int startBurn(bool broadcast, unsigned long deviceBits, bool eraseAll, bool restart, bool skipUnused);
    void stopOperation();
    // Whether the kept object may be replaced (its thread has ended); false
    // after reporting the refusal.
    bool mayReplace(flashlib::FlashBase* kept);
    void dropKept(flashlib::FlashBase*& kept);

    flashlib::FlashBase* current_ = nullptr;
    flashlib::FlashBase* keptBurn_ = nullptr;
    flashlib::FlashBase* keptIdentify_ = nullptr;
    FlashImage* image_ = nullptr;
};
