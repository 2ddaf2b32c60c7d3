// A fake SPI transport plug-in for tovelink's tests: a 64 Ki-word memory,
// a variable table, failure injection and a log of every call.  Variants
// are built from this one source (see CMakeLists.txt):
//   FAKE_VERSION          the answer of spifns_get_version (default 259)
//   FAKE_NO_LAST_ERROR    no spifns_get_last_error export
//   FAKE_SUCCESS_VALUE    what a successful sequence returns (default 0)
//   FAKE_NO_VXCMD         no spifns_vxcmd_* exports
//   FAKE_REMOTE           a remote carrier: spifns_remote_cmd and _ip
// Tests reach the fake_* controls by opening the same library file.
#include "tovelink/spifns.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef FAKE_VERSION
// spifns_get_version returns this value, which build variants can override.
#define FAKE_VERSION 259
#endif
#ifndef FAKE_SUCCESS_VALUE
// What spifns_sequence returns when no item failed. A failed sequence always returns 1.
#define FAKE_SUCCESS_VALUE 0
#endif

// Unmangled names with default visibility, so each entry can be looked up by its plain name in the
// loaded library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// spifns_getvarlist hands out this table: name, default value, flags. Only SPICLOCK and
// SPISHIFTPERIOD carry SPIFNS_VAR_APPLY_DEFAULT.
const SpiVariable kVariables[] = {
    {"SPIPORT", "0", 0},    {"SPIMUL", "0", 0},           {"SPICLOCK", "1000", SPIFNS_VAR_APPLY_DEFAULT},
    {"SPIMAXCLOCK", "", 0}, {"SPICMDREADBITS", "0x0", 0}, {"SPISHIFTPERIOD", "4", SPIFNS_VAR_APPLY_DEFAULT},
};

// All plug-in state lives in one object. Entries that hold the mutex call logLine, which locks it
// again, so the mutex is recursive.
struct Fake {
    std::recursive_mutex mutex;
    // 0x10000 words, so any 16-bit address can index it. spifns_sequence truncates each item's
    // address to 16 bits before using it.
    std::vector<unsigned short> memory = std::vector<unsigned short>(0x10000, 0);
    std::map<std::string, std::string> variables;  // upper-case names
    std::map<std::string, std::string> answers;  // read-only getvar answers (MUTEXNAME, TANGLEVERSION)
    std::string log;
    int initCount = 0;
    // The number of whole sequences still to fail, each with failCode and failAddress. They fail
    // after their items have run, so data still moves.
    int failSequences = 0;
    int failCode = 259;
    int failAddress = 0;
    int corruptReads = 0;  // next read items return a corrupted first word
    int runState = 1;
    int refuseVariable = 0;  // a set-variable item of SPIPORT fails
    bool failReads = false;  // every read item fails
    // An item fails when this address falls inside its range. fake_reset sets it to -1.
    int failAddress2 = -1;  // an item touching this address fails
    // A reset register: after a write it reads 1 for `resetReads` reads,
    // then 0, each read taking `resetReadMicroseconds`.  -1: none.
    int resetAddress = -1;
    int resetReads = 0;
    int resetReadsLeft = 0;
    int resetReadMicroseconds = 0;
    int calls = 0;  // every entry call
    std::vector<std::pair<int, std::string>> ports = {{0, "Fake port 0"}, {7, "Fake port 7"}};
    spifns_debug_callback printer = nullptr;
    // fail() sets these three fields together, and spifns_get_last_error reports them.
    unsigned short errorAddress = 0;
    int errorCode = 0;
    std::string errorText = "No error";
    // getvar and command return pointers into these strings, so each pointer is good only until
    // the next call of the same entry.
    std::string getvarAnswer, commandAnswer;

    void fail(int code, unsigned short address, const std::string& text) {
        errorCode = code;
        errorAddress = address;
        errorText = text;
    }
};

// A function-local static, built on first use and shared by every entry and control.
Fake& fake() {
    static Fake f;
    return f;
}

// A null name becomes "". Each char is passed to toupper as an unsigned char.
std::string upper(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void logLine(const std::string& line) {
    std::lock_guard<std::recursive_mutex> g(fake().mutex);
    fake().log += line;
    fake().log += '\n';
}

}  // namespace

// ---------------------------------------------------------------------------
// Controls.
FAKE_EXPORT void fake_reset() {
    // failCode, failAddress, resetReads, resetReadMicroseconds, initCount, ports and the debug
    // callback survive a reset. They have no effect until the counts or addresses that use them
    // are set again.
    Fake& f = fake();
    std::lock_guard<std::recursive_mutex> g(f.mutex);
    std::fill(f.memory.begin(), f.memory.end(), 0);
    f.variables.clear();
    f.answers.clear();
    f.log.clear();
    f.failSequences = 0;
    f.corruptReads = 0;
    f.runState = 1;
    f.refuseVariable = 0;
    f.failReads = false;
    f.failAddress2 = -1;
    f.resetAddress = -1;
    f.resetReadsLeft = 0;
    f.calls = 0;
    f.errorCode = 0;
    f.errorText = "No error";
}
FAKE_EXPORT unsigned short* fake_memory() { return fake().memory.data(); }
FAKE_EXPORT const char* fake_log() { return fake().log.c_str(); }
// Also zeroes the call count, so fake_calls counts only the calls made after this.
FAKE_EXPORT void fake_clear_log() {
    fake().log.clear();
    fake().calls = 0;
}
FAKE_EXPORT int fake_calls() { return fake().calls; }
FAKE_EXPORT int fake_init_count() { return fake().initCount; }
FAKE_EXPORT void fake_fail_sequences(int count, int code, int address) {
    fake().failSequences = count;
    fake().failCode = code;
    fake().failAddress = address;
}
FAKE_EXPORT void fake_fail_reads(int fail) { fake().failReads = fail != 0; }
FAKE_EXPORT void fake_fail_at(int address) { fake().failAddress2 = address; }
// Takes effect on the next write to the address. resetReadsLeft is left as it is until then.
FAKE_EXPORT void fake_reset_register(int address, int reads, int microseconds) {
    fake().resetAddress = address;
    fake().resetReads = reads;
    fake().resetReadMicroseconds = microseconds;
}
FAKE_EXPORT void fake_corrupt_reads(int count) { fake().corruptReads = count; }
FAKE_EXPORT void fake_set_run_state(int state) { fake().runState = state; }
FAKE_EXPORT void fake_set_answer(const char* name, const char* value) { fake().answers[upper(name)] = value; }
FAKE_EXPORT void fake_refuse_variable(int refuse) { fake().refuseVariable = refuse; }
// Returns "" for an unset name. The result lives in a static string that the next call overwrites.
FAKE_EXPORT const char* fake_variable(const char* name) {
    static std::string value;
    auto it = fake().variables.find(upper(name));
    value = it == fake().variables.end() ? "" : it->second;
    return value.c_str();
}
FAKE_EXPORT void fake_set_variable(const char* name, const char* value) { fake().variables[upper(name)] = value; }
// Passes text to the debug callback registered through spifns_set_debug_callback, if there is one.
FAKE_EXPORT void fake_trace(const char* text) {
    if (fake().printer)
        fake().printer(text);
}

// ---------------------------------------------------------------------------
// The plug-in contract.
FAKE_EXPORT int spifns_init(void) {
    std::lock_guard<std::recursive_mutex> g(fake().mutex);
    ++fake().calls;
    // initCount goes up on init and down on close, so it follows how many opens are still live.
    ++fake().initCount;
    logLine("init");
    return 0;
}

FAKE_EXPORT void spifns_close(void) {
    std::lock_guard<std::recursive_mutex> g(fake().mutex);
    ++fake().calls;
    --fake().initCount;
    logLine("close");
}

FAKE_EXPORT int spifns_get_version(void) { return FAKE_VERSION; }

FAKE_EXPORT void spifns_getvarlist(const SpiVariable** list, int* count) {
    *list = kVariables;
    *count = static_cast<int>(sizeof kVariables / sizeof kVariables[0]);
}

FAKE_EXPORT void spifns_set_debug_callback(spifns_debug_callback printer) { fake().printer = printer; }

// Read-only answers take precedence over the variable table, and an unknown name answers "". Every
// name except MUTEXNAME is logged.
FAKE_EXPORT const char* spifns_getvar(const char* name) {
    Fake& f = fake();
    std::lock_guard<std::recursive_mutex> g(f.mutex);
    ++f.calls;
    const std::string key = upper(name);
    if (key != "MUTEXNAME")
        logLine("getvar " + key);
    auto answer = f.answers.find(key);
    if (answer != f.answers.end())
        f.getvarAnswer = answer->second;
    else {
        auto it = f.variables.find(key);
        f.getvarAnswer = it == f.variables.end() ? "" : it->second;
    }
    return f.getvarAnswer.c_str();
}

// Only "ECHO", in any case, gets a reply. Every other command is logged and answered with null.
FAKE_EXPORT const char* spifns_command(const char* text) {
    Fake& f = fake();
    ++f.calls;
    logLine(std::string("command ") + (text ? text : ""));
    if (upper(text) == "ECHO") {
        f.commandAnswer = "echo reply";
        return f.commandAnswer.c_str();
    }
    return nullptr;
}

FAKE_EXPORT void spifns_chip_select(int device) {
    ++fake().calls;
    logLine("chip_select " + std::to_string(device));
}

// Returns the stored state as is, with no log entry.
FAKE_EXPORT int spifns_veltrix_vek_stopped(void) {
    ++fake().calls;
    return fake().runState;
}

#ifndef FAKE_NO_LAST_ERROR
FAKE_EXPORT int spifns_get_last_error(unsigned short* address, const char** text) {
    Fake& f = fake();
    if (address)
        *address = f.errorAddress;
    if (text)
        *text = f.errorText.c_str();
    return f.errorCode;
}
#endif

// Calls report once for each port, in list order, while holding the mutex.
FAKE_EXPORT void spifns_enumerate_ports(spifns_port_callback report, void* user) {
    std::lock_guard<std::recursive_mutex> g(fake().mutex);
    ++fake().calls;
    logLine("enumerate");
    for (const auto& [port, name] : fake().ports)
        report(port, name.c_str(), user);
}

#ifndef FAKE_NO_VXCMD
FAKE_EXPORT int spifns_vxcmd_init(int first, int second) {
    ++fake().calls;
    logLine("vxcmd_init " + std::to_string(first) + " " + std::to_string(second));
    return 0;
}

// Sets word 4 to 1 only when the unit has at least five words. The other words are left as they
// were.
FAKE_EXPORT int spifns_vxcmd_cmd(unsigned short* words, int count, int check) {
    ++fake().calls;
    logLine("vxcmd_cmd " + std::to_string(count) + " " + std::to_string(check));
    // The reply: the same unit with its status word set.
    if (count >= 5)
        words[4] = 0x0001;
    return 0;
}
#endif

// Writes one log line per call: "seq", then " R0100:3" or " W006a:1" for each read or write, "
// Sname=value" for each set-variable item, " ?" for any other kind, and " -> fail" if anything
// failed.
FAKE_EXPORT int spifns_sequence(TovelSequenceItem* items, int count) {
    Fake& f = fake();
    std::lock_guard<std::recursive_mutex> g(f.mutex);
    ++f.calls;
    std::string line = "seq";
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        TovelSequenceItem& item = items[i];
        char text[64];
        if (item.kind == TOVEL_SEQ_READ || item.kind == TOVEL_SEQ_WRITE) {
            std::snprintf(text, sizeof text, " %c%04x:%u", item.kind == TOVEL_SEQ_READ ? 'R' : 'W', item.address,
                          item.count);
            line += text;
            // A refused item is skipped and logged as error 300 at its start address, and the
            // items after it still run.
            if ((item.kind == TOVEL_SEQ_READ && f.failReads) ||
                (f.failAddress2 >= item.address && f.failAddress2 < item.address + item.count)) {
                f.fail(300, item.address, "Item refused");
                failed = true;
                continue;
            }
            auto* words = static_cast<unsigned short*>(item.data);
            for (unsigned w = 0; w < item.count; ++w) {
                const unsigned short address = static_cast<unsigned short>(item.address + w);
                // The reset register never touches memory. Any write, whatever its value, restarts
                // the count. With reads set to 2, reads after a write give 1, 1, then 0 from then
                // on.
                if (address == f.resetAddress && item.kind == TOVEL_SEQ_READ) {
                    std::this_thread::sleep_for(std::chrono::microseconds(f.resetReadMicroseconds));
                    words[w] = f.resetReadsLeft > 0 ? 1 : 0;
                    f.resetReadsLeft = std::max(f.resetReadsLeft - 1, 0);
                } else if (address == f.resetAddress) {
                    f.resetReadsLeft = f.resetReads;
                } else if (item.kind == TOVEL_SEQ_READ) {
                    words[w] = f.memory[address];
                } else {
                    f.memory[address] = words[w];
                }
            }
            // Flips bit 15 plus the counter's low bits in the first word, so each corrupted read
            // is wrong in a different way. A counter of 3 gives XOR 0x8003, then 0x8002.
            if (item.kind == TOVEL_SEQ_READ && item.count && f.corruptReads > 0) {
                // A different wrong value each time.
                words[0] ^= static_cast<unsigned short>(0x8000 | (f.corruptReads & 0x7FFF));
                --f.corruptReads;
            }
        } else if (item.kind == TOVEL_SEQ_SETVAR) {
            // A null value is logged as "(null)" and stored as "".
            const std::string name = upper(item.name);
            const char* value = static_cast<const char*>(item.data);
            line += " S" + name + "=" + (value ? value : "(null)");
            if (name == "SPIPORT" && f.refuseVariable) {
                f.fail(99, 0, "Port refused");
                failed = true;
                continue;
            }
            f.variables[name] = value ? value : "";
        } else {
            line += " ?";
        }
    }
    // Applied once per sequence, after its items have run. It overwrites any error set by an item.
    if (f.failSequences > 0) {
        --f.failSequences;
        f.fail(f.failCode, static_cast<unsigned short>(f.failAddress), "Transfer failed");
        failed = true;
    }
    if (failed)
        line += " -> fail";
    logLine(line);
    return failed ? 1 : FAKE_SUCCESS_VALUE;
}

#ifdef FAKE_REMOTE
namespace {
// The reply bytes, two zero bytes by default. They are packed into words with memcpy, so the
// host's byte order applies.
std::vector<unsigned char> gReply = {0, 0};
std::vector<unsigned short> gReplyWords;
int gFailRemote = 0;
}  // namespace

FAKE_EXPORT void fake_set_reply(const unsigned char* bytes, int length) { gReply.assign(bytes, bytes + length); }
FAKE_EXPORT void fake_fail_remote(int count) { gFailRemote = count; }

// Logs each message byte as two hex digits. While gFailRemote is above 0, the call fails with
// error 600.
FAKE_EXPORT int spifns_remote_cmd(const char* message, int length, const unsigned short** reply, int* replyLength) {
    ++fake().calls;
    std::string line = "remote";
    for (int i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(message[i]));
        line += hex;
    }
    logLine(line);
    if (gFailRemote > 0) {
        --gFailRemote;
        fake().fail(600, 0, "Carrier lost");
        return 1;
    }
    // (size + 1) / 2 words: 3 bytes take 2 words, with the unused half zeroed. The reply length is
    // reported in bytes.
    gReplyWords.assign((gReply.size() + 1) / 2, 0);
    std::memcpy(gReplyWords.data(), gReply.data(), gReply.size());
    *reply = gReplyWords.data();
    *replyLength = static_cast<int>(gReply.size());
    return 0;
}

// Logs the four parts joined with dots and always returns 0.
FAKE_EXPORT int spifns_remote_ip(int a, int b, int c, int d) {
    ++fake().calls;
    logLine("remote_ip " + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
            std::to_string(d));
    return 0;
}
#endif
