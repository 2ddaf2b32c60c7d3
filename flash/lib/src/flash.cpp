// The exported flash object: starts operations on worker threads and reads
// their results.
#include "internal.h"

#include "flash/firmwareid.h"

#include "tovelink/tovelink.h"

#include <algorithm>
#include <cstring>

using namespace flashlib;

// Construction sets the crystal to 26 MHz through the same check that SetVekCrystalSpeedMhz
// applies.
flash::flash() { SetVekCrystalSpeedMhz(26); }

// stopOperation deletes current_ only when it is neither kept object, so the kept burn and
// identify objects are deleted here.
flash::~flash() {
    stopOperation();
    if (keptBurn_ == current_)
        current_ = nullptr;
    if (keptIdentify_ == current_)
        current_ = nullptr;
    delete keptBurn_;
    delete keptIdentify_;
}

void flash::SetClock(platform::Clock* clock) { reporter().setClock(clock); }

// A kept object whose thread is still alive must not be deleted, so the start is refused with a
// busy error.
bool flash::mayReplace(FlashBase* kept) {
    if (kept && kept->threadAlive()) {
        reporter().reportCode(FLASH_ERR_BUSY, FLASH_LEVEL_FATAL, -1, "Flash thread is currently running");
        return false;
    }
    return true;
}

// Also clears current_ when it points at the dropped object, so current_ is never left pointing at
// a deleted object.
void flash::dropKept(FlashBase*& kept) {
    if (!kept)
        return;
    if (kept == current_)
        current_ = nullptr;
    delete kept;
    kept = nullptr;
}

// Takes ownership of operation and deletes it if another thread is still alive. A finished
// previous operation is cleaned up by stopOperation first; the result is 1 only if start succeeds.
int flash::startOperation(FlashBase* operation) {
    if (current_ && current_->threadAlive()) {
        delete operation;
        reporter().reportCode(FLASH_ERR_BUSY, FLASH_LEVEL_FATAL, -1, "Flash thread is currently running");
        return 0;
    }
    if (current_)
        stopOperation();
    current_ = operation;
    return operation->start() ? 1 : 0;
}

// Messages are off while the thread is asked to stop and waited for. Kept burn and identify
// objects survive so their results stay readable; any other operation is deleted.
void flash::stopOperation() {
    if (!current_)
        return;
    FlashReporter& r = reporter();
    r.messagesEnabled = false;
    current_->requestStop();
    // Waits in real time for the thread's end (a simulated clock would only
    // spin here).
    current_->waitForExit(0);
    r.messagesEnabled = true;
    if (current_ != keptBurn_ && current_ != keptIdentify_)
        delete current_;
    current_ = nullptr;
}

namespace {

bool refuseWhileRunning(FlashBase* current) {
    if (current && current->threadAlive()) {
        reporter().reportCode(FLASH_ERR_BUSY, FLASH_LEVEL_FATAL, -1, "Flash thread is currently running");
        return true;
    }
    return false;
}

}  // namespace

// The new object is kept in keptIdentify_, so GetFlashInfo can read its geometry after the thread
// ends.
int flash::flash_identify() {
    // A running operation refuses the start before anything is replaced.
    if (refuseWhileRunning(current_) || !mayReplace(keptIdentify_))
        return 0;
    dropKept(keptIdentify_);
    keptIdentify_ = new FlashBase();
    return startOperation(keptIdentify_);
}

namespace {

// Burn and verify need an image: without one they are refused.
bool refuseWithoutImage(const FlashImage* image) {
    if (image)
        return false;
    reporter().reportCode(FLASH_ERR_NO_IMAGE, FLASH_LEVEL_FATAL, -1, "No image associated with flash object");
    return true;
}

}  // namespace

// Only the low 16 bits of deviceBits are used. The burn object is kept so its burn time and failed
// devices can be read afterwards.
int flash::startBurn(bool broadcast, unsigned long deviceBits, bool eraseAll, bool restart, bool skipUnused) {
    reporter().setErrorCode(FLASH_ERR_NONE);
    if (refuseWithoutImage(image_) || refuseWhileRunning(current_) || !mayReplace(keptBurn_))
        return 0;
    dropKept(keptBurn_);
    keptBurn_ = new FlashBurn(image_, broadcast, deviceBits & 0xFFFF, eraseAll, restart, skipUnused);
    return startOperation(keptBurn_);
}

// A plain burn uses single-device mode: no broadcast, mask 0, no full erase, no restart and no
// skipping.
int flash::flash_burn() { return startBurn(false, 0, false, false, false); }

int flash::flash_broadcast_burn(unsigned long deviceBits, bool eraseAll, bool restart, bool skipUnused) {
    return startBurn(true, deviceBits, eraseAll, restart, skipUnused);
}

int flash::flash_verify() {
    reporter().setErrorCode(FLASH_ERR_NONE);
    // Verifying against nothing proves nothing: refused as a burn is.
    if (refuseWithoutImage(image_))
        return 0;
    return startOperation(new FlashVerify(image_));
}

int flash::flash_erase() {
    reporter().setErrorCode(FLASH_ERR_NONE);
    return startOperation(new FlashErase());
}

int flash::flash_dump(const char* basePath, flash_dump_t type) {
    reporter().setErrorCode(FLASH_ERR_NONE);
    return startOperation(new FlashDump(basePath, type));
}

// Read from the last kept burn; 0 when no burn has been started.
unsigned flash::flash_get_burn_time() const { return keptBurn_ ? static_cast<FlashBurn*>(keptBurn_)->burnTime() : 0; }

int flash::GetProgress() const { return current_ ? current_->progress() : 0; }

int flash::GetProgressMax() const { return current_ ? current_->progressMax() : 0x7FFFF; }

flash_op_t flash::GetCurrentOperation() const { return reporter().stage(); }

// Values 0 to 6 index the names; any other value gives an empty string.
const char* flash::GetOperationString(flash_op_t op) {
    static const char* const names[] = {"DONE",      "DUMPING", "DOWNLOADING BOOT", "WRITING",
                                        "VERIFYING", "ERASING", "ACQUIRING_SPI"};
    return op >= 0 && op < 7 ? names[op] : "";
}

const char* flash::GetErrorString() const { return reporter().message(); }

flash_error_t flash::GetErrorCode() const { return reporter().errorCode(); }

// A stop that was asked for leaves the thread busy until it has ended.
bool flash::IsBusy() const { return current_ && current_->threadAlive(); }

// Only asks the thread to stop without waiting, so IsBusy can stay true until the thread ends.
void flash::Terminate() {
    if (current_)
        current_->requestStop();
}

unsigned long flash::GetFailedDevices() const {
    return keptBurn_ ? static_cast<FlashBurn*>(keptBurn_)->failedDevices() : 0;
}

// Outputs are left untouched when no identify has run or it produced no geometry; null output
// pointers are skipped.
void flash::GetFlashInfo(int* sectors, flash_id_t* idKind, long* manufacturerId, long* deviceId) const {
    if (!keptIdentify_ || !keptIdentify_->geometry())
        return;
    const FlashGeometry& g = *keptIdentify_->geometry();
    if (sectors)
        *sectors = g.sectors;
    if (idKind)
        *idKind = g.idKind;
    if (manufacturerId)
        *manufacturerId = g.manufacturerId;
    if (deviceId)
        *deviceId = g.deviceId;
}

void flash::SetBroadcastDelays(unsigned period) { reporter().broadcastPeriod = period; }

unsigned flash::GetBroadcastDelays() const { return reporter().broadcastPeriod; }

void flash::SetCallbackWindow(FlashWindow* window) { reporter().window = window; }

void flash::SetCallbackFn(flash_callback_t callback, void* user) { reporter().setCallback(callback, user); }

int flash::GetVekCrystalSpeedMhz() const { return reporter().crystal; }

// An unsupported speed leaves the stored crystal unchanged and returns false; the computed
// settings are not used here.
bool flash::SetVekCrystalSpeedMhz(int mhz) {
    uint8_t a = 0, b = 0;
    if (!crystalSettings(mhz, a, b))
        return false;
    reporter().crystal = mhz;
    return true;
}

void flash::SetTestMode(boot_prog_test_mode_t mode) { reporter().testMode = mode; }

// ---- chip memory ------------------------------------------------------------

namespace {

constexpr unsigned short kBankRegister = 0x73;
constexpr unsigned short kFlashWindow = 0x8000;
constexpr uint32_t kWindowWords = 0x1000;

}  // namespace

// Cores other than Veltrix use the generic block read. On Veltrix, space 4 is read at its word
// address and space 2 through a 0x1000-word window at 0x8000 chosen by the bank register; any
// other space fails.
bool flash::read_mem(GenericPointer where, unsigned short count, unsigned short* out) {
    SpiLock lock;
    if (tovel_get_core_type() != TOVEL_CORE_VELTRIX)
        return tovel_readgp_block(where, count, out) == 0;
    if (where.space() == 4)
        return tovel_read_block_verify(static_cast<unsigned short>(where.wordAddress()), count, out) == 0;
    if (where.space() != 2)
        return false;
    uint32_t word = where.wordAddress();
    unsigned done = 0;
    while (done < count) {
        unsigned short version = 0;
        tovel_read(0xFF9A, &version);
        // The bank is the word address divided by 0x1000, plus 0x80 when bit 0x4000 of the word
        // read at 0xFF9A is set; e.g. word 0x12345 gives bank 0x12.
        const unsigned short bank = static_cast<unsigned short>((word >> 12) + ((version & 0x4000) ? 0x80 : 0));
        tovel_write(kBankRegister, bank);
        const uint32_t offset = word & (kWindowWords - 1);
        // Each piece stops at the window end, e.g. offset 0xF00 with 0x300 words left reads 0x100
        // now and the rest from the next bank.
        const unsigned piece = std::min<unsigned>(count - done, kWindowWords - offset);
        if (tovel_read_block_verify(static_cast<unsigned short>(kFlashWindow + offset),
                                    static_cast<unsigned short>(piece), out + done) != 0)
            return false;
        done += piece;
        word += piece;
    }
    return true;
}

// A running chip is stopped and given 200 ms before the read. On Veltrix the bank register is
// saved and restored around the bank changes read_mem makes, so the chip resumes as it was found.
// Returns true only when getFirmwareIds reports 1.
bool flash::GetFirmwareId(unsigned long* loaderId, char* loaderText, unsigned long* stackId, char* stackText,
                          unsigned length) {
    // The chip is stopped, windowed and read as one piece of work.
    SpiLock lock;
    FlashReporter& r = reporter();
    const bool wasRunning = tovel_vek_stopped() == 0;
    if (wasRunning) {
        tovel_vek_stop();
        r.sleepMs(200);
    }
    const bool veltrix = tovel_get_core_type() == TOVEL_CORE_VELTRIX;
    unsigned short savedBank = 0;
    if (veltrix)
        tovel_read(kBankRegister, &savedBank);
    unsigned long loader = 0, stack = 0;
    const int found = FirmwareIdReader::getFirmwareIds(*this, &loader, loaderText, &stack, stackText, length, nullptr);
    if (loaderId)
        *loaderId = loader;
    if (stackId)
        *stackId = stack;
    if (veltrix)
        tovel_write(kBankRegister, savedBank);
    if (wasRunning)
        tovel_vek_go();
    return found == 1;
}
