/*
 * Formats messages into one process-wide text buffer, passes them to an attached window and to a
 * registered callback, and keeps the most recent error code. store fills the buffer while holding
 * the mutex. sendWindowMessage hands the buffer's address to the window, but only when a window is
 * set and messages are enabled. deliver copies the callback under the lock and calls it after
 * releasing the lock. The same object chooses boot program info by core type and moves 32-bit
 * values as two 16-bit words. SpiLock holds a lock for as long as it exists.
 */
#include "internal.h"

#include "tovelink/tovelink.h"

#include <cstdio>
#include <cstring>

namespace flashlib {

// The function-local static is built on the first call, and C++11 makes that initialisation
// thread-safe, so every caller shares one reporter.
FlashReporter& FlashReporter::instance() {
    static FlashReporter reporter;
    return reporter;
}

// Veltrix boot program info is the default until selectBootProgram chooses one by core type.
FlashReporter::FlashReporter() : bootProgram_(&veltrixBootProgram()) {}

void FlashReporter::setCallback(flash_callback_t callback, void* user) {
    std::lock_guard<std::mutex> hold(mutex_);
    callback_ = callback;
    callbackUser_ = user;
}

// The prefix is added only when device is in [0, kPositions), so device 3 gives "Device 3: "
// followed by the formatted text, while -1 gives the bare text.
void FlashReporter::store(flash_error_level_t level, int device, const char* format, va_list args) {
    std::lock_guard<std::mutex> hold(mutex_);
    // At most 8,190 characters, always terminated.
    constexpr size_t kLimit = 8191;
    size_t used = 0;
    if (device >= 0 && device < kPositions)
        used = static_cast<size_t>(std::snprintf(message_, kLimit, "Device %d: ", device));
    std::vsnprintf(message_ + used, kLimit - used, format, args);
    level_ = level;
}

void FlashReporter::sendWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    FlashWindow* target = window.load();
    if (target && messagesEnabled.load())
        target->SendFlashMessage(message, wParam, lParam);
}

// The callback and its user pointer are copied under the lock and called without it, so a callback
// can itself call report or setCallback without deadlocking on mutex_.
void FlashReporter::deliver(flash_error_level_t level, flash_error_t code) {
    flash_callback_t callback;
    void* user;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        callback = callback_;
        user = callbackUser_;
    }
    if (callback)
        callback(level, code, message_, user);
}

void FlashReporter::vreport(flash_error_level_t level, int device, const char* format, va_list args) {
    store(level, device, format, args);
    // The level goes in wParam and the address of the shared text buffer goes in lParam.
    sendWindowMessage(FLASH_WM_MESSAGE, static_cast<uintptr_t>(level), reinterpret_cast<intptr_t>(message_));
    deliver(level, errorCode_.load());
}

void FlashReporter::report(flash_error_level_t level, int device, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(level, device, format, args);
    va_end(args);
}

// The code is stored before reporting, so the callback already receives the new code.
void FlashReporter::reportCode(flash_error_t code, flash_error_level_t level, int device, const char* format, ...) {
    errorCode_ = code;
    va_list args;
    va_start(args, format);
    vreport(level, device, format, args);
    va_end(args);
}

// The callback receives the previous code, and the new code applies only to later reports.
void FlashReporter::reportThenCode(flash_error_t code, flash_error_level_t level, int device, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(level, device, format, args);
    va_end(args);
    errorCode_ = code;
}

// A title never gets a device prefix and is always delivered as FLASH_LEVEL_INFO with
// FLASH_ERR_NONE, which leaves errorCode_ untouched.
void FlashReporter::title(const char* format, ...) {
    va_list args;
    va_start(args, format);
    store(FLASH_LEVEL_INFO, -1, format, args);
    va_end(args);
    sendWindowMessage(FLASH_WM_TITLE, 0, reinterpret_cast<intptr_t>(message_));
    deliver(FLASH_LEVEL_INFO, FLASH_ERR_NONE);
}

const BootProgramInfo& FlashReporter::selectBootProgram() {
    // Aerion cores get aerionBootProgram, and any other core type gets veltrixBootProgram.
    bootProgram_ = tovel_get_core_type() == TOVEL_CORE_AERION ? &aerionBootProgram() : &veltrixBootProgram();
    return *bootProgram_;
}

// The high half goes to boot.parameter and the low half to the next word, so 0x00012345 is written
// as 0x0001 and then 0x2345.
void FlashReporter::writeParameter(uint32_t value) {
    const BootProgramInfo& boot = bootProgram();
    tovel_write(boot.parameter, static_cast<unsigned short>(value >> 16));
    tovel_write(static_cast<unsigned short>(boot.parameter + 1), static_cast<unsigned short>(value));
}

// This mirrors writeParameter: result holds the high half and result + 1 the low half. Both halves
// start at zero.
uint32_t FlashReporter::readResult() {
    const BootProgramInfo& boot = bootProgram();
    unsigned short high = 0, low = 0;
    tovel_read_verify(boot.result, &high);
    tovel_read_verify(static_cast<unsigned short>(boot.result + 1), &low);
    return (uint32_t(high) << 16) | low;
}

// taken_ records whether tovel_lock(-1) returned nonzero, and the destructor calls tovel_unlock
// only in that case.
SpiLock::SpiLock() : taken_(tovel_lock(-1) != 0) {}

SpiLock::~SpiLock() {
    if (taken_)
        tovel_unlock();
}

}  // namespace flashlib
