// A stand-in tovelink for the direct-SPI tests: a register file behind the 22
// entry points the connection looks up, a log of every call, and failures on
// demand, among them one that takes its time and leaves a chip started
// afresh behind (a simulator's daemon that went and was started anew), and
// reads garbled on the way.
// Run control's thread and the test's call in at once: every entry point
// holds one mutex.  Built as several modules: FAKE_VERSION sets the version
// it reports, FAKE_NO_CLEAR leaves tovel_clear_last_error out.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#ifndef FAKE_VERSION
#define FAKE_VERSION 259
#endif

namespace {

std::recursive_mutex gMutex;
std::string gLog;
std::map<unsigned, unsigned short> gRegisters;
int gFailures = 0;  // accesses still to fail
int gBlockFailures = 0;  // block transfers still to fail
int gOpen = 0;
int gLastError = 0;
const char* gLastText = "";
// How long a failing access takes, and whether the chip is a fresh one
// after it.
int gFailMs = 0;
bool gRestartAfterFailure = false;
// Failing accesses begun so far, for the test's eyes while one takes its time.
std::atomic<int> gFailuresBegun{0};
// A word that the next read of its address gets garbled, as a noisy link
// gives it: the address and what that read gives.
std::map<unsigned, unsigned short> gGarbled;

// A chip answers its version register (a Veltrix's), also when just
// started afresh: only where no chip answers does it read as every word.
void chipAtPowerOn() {
    gRegisters.clear();
    gRegisters[0xFF9A] = 0x1100;
}

void log(const char* format, unsigned a = 0, unsigned b = 0) {
    char line[128];
    std::snprintf(line, sizeof line, format, a, b);
    gLog += line;
    gLog += '\n';
}

bool fail() {
    if (gFailures <= 0)
        return false;
    --gFailures;
    ++gFailuresBegun;
    gLastError = 1;
    gLastText = "The chip does not answer";
    if (gFailMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(gFailMs));
    if (gRestartAfterFailure) {
        gRestartAfterFailure = false;
        chipAtPowerOn();
    }
    return true;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))
#define HOLD std::lock_guard<std::recursive_mutex> hold(gMutex)

// The plain accesses; the exported entries call these, never each other,
// since the process's own tovelink would answer calls between exports.
static int fake_read_impl(unsigned short address, unsigned short* value);
static int fake_write_impl(unsigned short address, unsigned short value);
static int fake_read_block_impl(unsigned short address, unsigned short count, unsigned short* words);
static int fake_write_block_impl(unsigned short address, unsigned short count, const unsigned short* words);

// The test's controls.  The log's text stays valid until the next call.
EXPORT const char* fake_log() {
    HOLD;
    static std::string copy;
    copy = gLog;
    return copy.c_str();
}
EXPORT void fake_reset(int open) {
    HOLD;
    gLog.clear();
    chipAtPowerOn();
    gFailures = 0;
    gBlockFailures = 0;
    gOpen = open;
    gLastError = 0;
    gLastText = "";
    gFailMs = 0;
    gRestartAfterFailure = false;
    gFailuresBegun = 0;
    gGarbled.clear();
}
EXPORT void fake_fail(int count) {
    HOLD;
    gFailures = count;
}
EXPORT void fake_fail_blocks(int count) {
    HOLD;
    gBlockFailures = count;
}
// The next access fails after `milliseconds`, and a chip started afresh
// (every register 0 but its version) answers the accesses after it.
EXPORT void fake_fail_then_restart(int milliseconds) {
    HOLD;
    gFailures = 1;
    gFailMs = milliseconds;
    gRestartAfterFailure = true;
}
EXPORT int fake_failures_begun() { return gFailuresBegun; }
// The next read of `address` gives `value`, whatever the chip holds there.
EXPORT void fake_garble(unsigned address, unsigned short value) {
    HOLD;
    gGarbled[address] = value;
}
EXPORT void fake_poke(unsigned address, unsigned short value) {
    HOLD;
    gRegisters[address] = value;
}
EXPORT unsigned short fake_peek(unsigned address) {
    HOLD;
    return gRegisters[address];
}

EXPORT int tovel_get_version() { return FAKE_VERSION; }
EXPORT int tovel_open(const char* options, int, int) {
    HOLD;
    log("open");
    gLog += options;
    gLog += '\n';
    gOpen = 1;
    return 1;
}
EXPORT void tovel_close() {
    HOLD;
    log("close");
    gOpen = 0;
}
EXPORT int tovel_isopen() {
    HOLD;
    return gOpen;
}
static int fake_read_impl(unsigned short address, unsigned short* value) {
    HOLD;
    if (fail()) {
        log("read %04x failed", address);
        return 1;
    }
    const auto garbled = gGarbled.find(address);
    if (garbled != gGarbled.end()) {
        *value = garbled->second;
        gGarbled.erase(garbled);
    } else {
        *value = gRegisters[address];
    }
    log("read %04x %04x", address, *value);
    return 0;
}
static int fake_write_impl(unsigned short address, unsigned short value) {
    HOLD;
    if (fail()) {
        log("write %04x failed", address);
        return 1;
    }
    gRegisters[address] = value;
    log("write %04x %04x", address, value);
    return 0;
}
EXPORT int tovel_read_verify(unsigned short address, unsigned short* value) {
    HOLD;
    log("verified:");
    return fake_read_impl(address, value);
}
EXPORT int tovel_write_verify(unsigned short address, unsigned short value) {
    HOLD;
    log("verified:");
    return fake_write_impl(address, value);
}
static int fake_read_block_impl(unsigned short address, unsigned short count, unsigned short* words) {
    HOLD;
    if (fail() || (gBlockFailures > 0 && gBlockFailures--)) {
        log("read block %04x %u failed", address, count);
        return 1;
    }
    for (unsigned i = 0; i < count; ++i)
        words[i] = gRegisters[address + i];
    log("read block %04x %u", address, count);
    return 0;
}
static int fake_write_block_impl(unsigned short address, unsigned short count, const unsigned short* words) {
    HOLD;
    if (fail() || (gBlockFailures > 0 && gBlockFailures--)) {
        log("write block %04x %u failed", address, count);
        return 1;
    }
    for (unsigned i = 0; i < count; ++i)
        gRegisters[address + i] = words[i];
    log("write block %04x %u", address, count);
    return 0;
}
EXPORT int tovel_read_block_verify(unsigned short address, unsigned short count, unsigned short* words) {
    HOLD;
    log("verified:");
    return fake_read_block_impl(address, count, words);
}
EXPORT int tovel_write_block_verify(unsigned short address, unsigned short count, const unsigned short* words) {
    HOLD;
    log("verified:");
    return fake_write_block_impl(address, count, words);
}
EXPORT int tovel_vek_stopped() {
    HOLD;
    return gRegisters[0x10000] ? 1 : 0;
}
EXPORT int tovel_vek_reset_and_stop() { return 0; }
EXPORT int tovel_vek_reset_and_go() { return 0; }
EXPORT int tovel_vek_go() {
    HOLD;
    log("vek go");
    return 0;
}
EXPORT int tovel_vek_stop() {
    HOLD;
    log("vek stop");
    return 0;
}
EXPORT const char* tovel_command(const char* text) {
    HOLD;
    log("command");
    gLog.pop_back();
    gLog += std::string(" ") + text + "\n";
    return nullptr;
}
EXPORT int tovel_setvar(const char* name, const char* value) {
    HOLD;
    gLog += std::string("setvar ") + name + "=" + value + "\n";
    return 0;
}
EXPORT const char* tovel_getvar(const char*) { return ""; }
EXPORT int tovel_get_last_error(unsigned short*, const char** text) {
    HOLD;
    if (text)
        *text = gLastText;
    return gLastError;
}
#ifndef FAKE_NO_CLEAR
EXPORT int tovel_clear_last_error() {
    HOLD;
    gLastError = 0;
    gLastText = "";
    return 0;
}
#endif

EXPORT int tovel_read(unsigned short address, unsigned short* value) { return fake_read_impl(address, value); }
EXPORT int tovel_write(unsigned short address, unsigned short value) { return fake_write_impl(address, value); }
EXPORT int tovel_read_block(unsigned short address, unsigned short count, unsigned short* words) {
    return fake_read_block_impl(address, count, words);
}
EXPORT int tovel_write_block(unsigned short address, unsigned short count, const unsigned short* words) {
    return fake_write_block_impl(address, count, words);
}
