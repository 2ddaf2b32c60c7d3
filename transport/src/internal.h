// tovelink's process-wide state and the helpers its exported functions share.
#pragma once

#include "tovelink/tovelink.h"

#include "platform/dynlib.h"

#include <mutex>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovelink {

// tovelink's own errors.  Each names one row of the table of codes and
// texts (core.cpp); codes beyond the original table come last: an access
// outside a mapped memory space (an unmapped GenericPointer space, or a
// block that would wrap past word 0xFFFF), settings a remote transport did
// not forward, a far host address that cannot be read, a remote operation
// the far side did not run, an SPI lock that cannot be made, a remote
// operation whose reply is cut short, and a remote text call whose reply
// says it failed.
enum class OwnError {
    ForcedFail,
    OutOfMemory,
    LoadFailed,
    TransportInvalid,
    NoDevice,
    AlreadyOpen,
    Unspecified,
    MissingFunction,
    VerifyRead,
    VerifyWrite,
    VersionMismatch,
    SpaceUnmapped,
    BlockPastEnd,
    NotForwarded,
    BadFarHost,
    NotRun,
    NoLock,
    CutShort,
    FarFailed,
};

// ---------------------------------------------------------------------------
// Binding of one plug-in library.
struct TovelPlugin {
    std::string transportName;
    std::string fileName;
    std::unique_ptr<platform::DynamicLibrary> library;
    // The plug-in's exports, each null when missing, in lookup order.
#define TOVEL_PLUGIN_ENTRY(name, result, parameters) spifns_##name##_t name = nullptr;
    SPIFNS_ENTRY_POINTS(TOVEL_PLUGIN_ENTRY)
#undef TOVEL_PLUGIN_ENTRY
    // The remote carrier's word on its far host, beside the sixteen.
    spifns_far_host_heard_t far_host_heard = nullptr;
    bool loaded = false;

    TovelPlugin() = default;
    TovelPlugin(const TovelPlugin&) = delete;
    TovelPlugin& operator=(const TovelPlugin&) = delete;
    // Calls spifns_close (when present) and unloads the library.
    ~TovelPlugin();
};

// Binds the plug-in for a transport name (table row or file name).  Returns
// the binding, marked loaded when binding finished; the error state is set
// otherwise.
std::unique_ptr<TovelPlugin> bindPlugin(const std::string& transport);

// The open transport's binding, or null.
TovelPlugin* plugin();

// ---------------------------------------------------------------------------
// Error state.
void setError(int code, unsigned short address, const std::string& text);
// Records one of tovelink's own errors; the placeholders of its text are
// filled in from the arguments, as printf would.
void raiseError(OwnError error, unsigned short address, ...);
void setErrorCode(int code);  // keeps address and text
void setErrorAddress(unsigned short address);
int errorCode();
struct ErrorSnapshot {
    int code;
    unsigned short address;
    std::string text;
};
ErrorSnapshot saveError();
void restoreError(const ErrorSnapshot& saved);
void setNoDevice();  // error 4
// A plug-in entry returned 1: copy its error, or error 6 without
// spifns_get_last_error.
void takePluginError(const TovelPlugin& p);
// A required entry is missing: error 7.
void setMissing(const TovelPlugin& p, const char* exportName);

// ---------------------------------------------------------------------------
// Other process-wide settings.
// Read by every thread's operations, set by variables: atomics.
struct Settings {
    std::atomic<uint32_t> traceFlags{12};
    std::atomic<uint32_t> testFlags{0};
    std::atomic<uint16_t> fixAddress{0};
    std::atomic<uint16_t> fixData{0};
    std::atomic<int32_t> shiftPeriodMode{0};
};
// The settings in force for the calling thread: the process's, or while it
// performs a remote message, those of the peer it performs it for.
Settings& settings();
// Held while a thread performs a remote peer's message (tovel_remote_cmd):
// the own variables that the message reads and sets are the thread's, made
// from the process's at its first message and gone with the thread.  A far
// side serves each peer on a thread of its own, so one peer's test flags,
// trace switches and shift-period mode never reach another's operations.
class RemotePeerScope {
public:
    RemotePeerScope();
    ~RemotePeerScope();
    RemotePeerScope(const RemotePeerScope&) = delete;
    RemotePeerScope& operator=(const RemotePeerScope&) = delete;

private:
    bool outer_;
};
constexpr uint32_t kTraceOn = 1, kTraceWire = 2, kTraceReads = 4, kTraceWrites = 8, kTraceReproducible = 16;
constexpr uint32_t kTestStopFail = 1, kTestFixValue = 2;

// Applies one of tovelink's own variables; false when it is not one.  `ok`
// receives the outcome.
bool isOwnVariable(const char* name);
bool applyOwnVariable(const char* name, const char* value);

// ---------------------------------------------------------------------------
// Trace.
uint32_t traceMilliseconds();
void tracePrint(const char* text);  // to the trace file or debugger output
void traceLine(const char* format, ...);  // a verify line, when tracing
void closeTraceFile();
bool openTraceFile(const char* name);
void debuggerOutput(const char* text);
extern "C" void tovelPluginTracePrinter(const char* text);

// ---------------------------------------------------------------------------
// The SPI lock: taken by every operation that touches the chip; given back
// only when the take succeeded.
class SpiLockGuard {
public:
    SpiLockGuard() : held_(tovel_lock(-1) != 0) {}
    ~SpiLockGuard() {
        if (held_)
            tovel_unlock();
    }
    SpiLockGuard(const SpiLockGuard&) = delete;
    SpiLockGuard& operator=(const SpiLockGuard&) = delete;

private:
    bool held_;
};
// Drops this thread's mutex object and every other thread's (at close).
void releaseLockObjects();

// ---------------------------------------------------------------------------
// Running items on the plug-in.
// spifns_sequence with the error mapping; 0 success, 1 failure.
int pluginSequence(TovelSequenceItem* items, int count);
// A plug-in's answer texts stay valid only until its next call, from any
// thread; every call that returns one is made, and its text copied, under
// this mutex.
std::mutex& pluginTextMutex();
// The plug-in's answer to a variable ("" when missing), copied: the bound
// plug-in's, or that of a binding a call began with.
std::string pluginVariable(const char* name);
std::string pluginVariable(const TovelPlugin& binding, const char* name);
// The default text of the plug-in's variable row of that name, or null.
const char* pluginDefault(const char* name);
// A decimal variable through tovel_getvar (0 when not a number).
long variableNumber(const char* name);
// Sends a set-variable item straight to spifns_sequence.
int pluginSetVariable(const char* name, const char* value);

// ---------------------------------------------------------------------------
// Chip classes.
class core_type {
public:
    virtual ~core_type() = default;
    virtual int coreType() = 0;
    virtual int stop() = 0;
    virtual int resetAndGo() = 0;
    virtual int resetAndStop() = 0;
    virtual int go() = 0;
    virtual int goIrqOnBreakpoint() = 0;
    virtual int runState() = 0;
    virtual int sequence(TovelSequenceItem* items, int count) = 0;
    virtual int procType() { return 3; }
    virtual int setProcType(int) { return 1; }
    virtual bool answersTrue() { return true; }
};
core_type* selectedClass();
void forgetClass();
ChipHelper& chipHelper();
// Detects the core under the lock; the detected type, or 0 when detection
// failed.
int detectCore();

// Sequence of one own-variable-free run through the selected chip class.
int runThroughClass(TovelSequenceItem* items, int count);

}  // namespace tovelink
