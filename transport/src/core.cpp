// Open and close, binding of the plug-in, variables, errors and the trace.
#include "internal.h"
#include "remote.h"

#include "tovelink/options.h"
#include "tovelink/ownvariables.h"
#include "tovelink/remotewire.h"

#include "hostlink/clock.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <strings.h>
#include <type_traits>
#include <utility>

namespace tovelink {

namespace {

struct TransportRow {
    const char* name;
    const char* file;
};
// Searched in this order; names compared without regard to case.
constexpr TransportRow kTransportTable[] = {
    {"LPT", "portlace.dll"},   {"USB", "pinlace.dll"},       {"PCI", "pcilace.dll"},    {"SDIO", "sdiolace.dll"},
    {"REMOTE", "netlace.dll"}, {"SDIOCE", "sdiocelace.dll"}, {"DORSIM", "simlace.dll"},
};

// tovelink's own codes and texts, one row per OwnError in its order.
struct OwnErrorRow {
    OwnError error;
    int code;
    const char* text;
};
constexpr OwnErrorRow kOwnErrors[] = {
    {OwnError::ForcedFail, TOVEL_ERR_FORCED_FAIL, "Function forced to fail"},
    {OwnError::OutOfMemory, TOVEL_ERR_OUT_OF_MEMORY, "Out of memory"},
    {OwnError::LoadFailed, TOVEL_ERR_LOAD, "Transport library (%s) failed to load"},
    {OwnError::TransportInvalid, TOVEL_ERR_LOAD, "Transport type %s invalid"},
    {OwnError::NoDevice, TOVEL_ERR_NO_DEVICE, "No device found"},
    {OwnError::AlreadyOpen, TOVEL_ERR_ALREADY_OPEN, "Tovel library already open"},
    {OwnError::Unspecified, TOVEL_ERR_UNSPECIFIED, "Unspecified error in %s"},
    {OwnError::MissingFunction, TOVEL_ERR_MISSING_FUNCTION, "%s function missing from %s"},
    {OwnError::VerifyRead, TOVEL_ERR_VERIFY_READ, "Verified read failed"},
    {OwnError::VerifyWrite, TOVEL_ERR_VERIFY_WRITE, "Verified write failed"},
    {OwnError::VersionMismatch, TOVEL_ERR_VERSION, "Version of %s is incompatible with Tovelink"},
    {OwnError::SpaceUnmapped, TOVEL_ERR_UNMAPPED, "Memory space %d not mapped"},
    {OwnError::BlockPastEnd, TOVEL_ERR_UNMAPPED, "Block of %u words at %04x runs past 0xFFFF"},
    {OwnError::NotForwarded, TOVEL_ERR_NOT_FORWARDED,
     "Not forwarded to the far host (set them in its netlaced --options): %s"},
    {OwnError::BadFarHost, TOVEL_ERR_BAD_FAR_HOST,
     "Far host address \"%s\" is not four numbers 0-255 with dots between (SPIREMOTEIP); nothing was sent"},
    {OwnError::NotRun, TOVEL_ERR_NOT_RUN,
     "The far host did not run it (%s); nothing of it was done, the far side's log tells why"},
    {OwnError::NoLock, TOVEL_ERR_NO_LOCK, "Unable to make the SPI lock (%s)"},
    {OwnError::CutShort, TOVEL_ERR_REPLY_CUT_SHORT,
     "The far host's reply to %s is cut short (length %u); whether it was done is not known"},
    {OwnError::FarFailed, TOVEL_ERR_FAR_FAILED,
     "The far host's reply to %s says it failed (result %u) and gives no reason"},
};
constexpr bool rowsInOrder() {
    for (size_t i = 0; i < std::size(kOwnErrors); ++i)
        if (static_cast<size_t>(kOwnErrors[i].error) != i)
            return false;
    return true;
}
static_assert(rowsInOrder(), "one row per OwnError, in its order");

// The text lives in a fixed buffer: a pointer handed out by
// tovel_get_last_error stays readable memory even while another thread
// records a new error.  Writers take the mutex so that code, address and
// text of one error belong together; it is a leaf, quiesced across fork
// (platform/process.h), so a forked child gets one error whole.
struct ErrorState {
    std::mutex& mutex = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    int code = 0;
    unsigned short address = 0;
    char text[1024] = "No error";
};

ErrorState& errorState() {
    static ErrorState state;
    return state;
}

// The error the calling thread raised last, beside the process's latest:
// a program that serves several users on threads of their own (netlaced)
// tells each one's failure by its own text, which no other thread replaces.
// Plain data, with nothing to make or destroy: an error raised from an exit
// handler, after the thread's own objects have been destroyed, finds it
// whole, and its first use asks for no memory while the error state's lock
// is held.
struct ThreadError {
    int code = 0;
    unsigned short address = 0;
    char text[sizeof ErrorState::text] = "No error";
};
static_assert(std::is_trivially_destructible_v<ThreadError>);
thread_local ThreadError tThreadError;

// The open transport's binding.  Only tovel_open and tovel_close create and
// destroy it; no static destructor does, since at process exit that would
// run after the plug-in's own statics are gone (see closeAtExit).
// Read by any thread's call, also while another closes (a program that
// quits while a call of it waits).
std::atomic<TovelPlugin*>& boundPlugin() {
    static std::atomic<TovelPlugin*> bound{nullptr};
    return bound;
}

// Closes the open transport; `unload`: the binding and its library go too.
void closeOpen(bool unload);

// A program that ends without tovel_close still gets the close: the plug-in
// is told to close while its statics live.  Exit handlers run in the
// reverse order of their registration, and the plug-in's statics were
// registered while it was bound and initialised, so a handler registered
// after that runs first.  Each open registers one, since a plug-in loaded
// again registers its statics again.  Other threads of the ending program
// may still be inside calls (one that the close cuts short, on its way out
// through tovelink) or on their way into one while exit() runs: nothing
// they can reach is freed by this close or by a static destructor (the
// binding and the library, the lock objects, the chip classes, the
// plug-in's state), so that the program ends with its own status, never a
// signal or a hang.
void closeAtExit() { closeOpen(false); }

bool equalsIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The text open gives a port or multiplexer argument as.
std::string argumentText(int argument) { return std::to_string(argument).substr(0, 3); }

// The arguments of open that stand for a plug-in's variable when the
// options do not name it (-1: not given).
struct OpenArgument {
    const char* name;
    int value;
};
std::array<OpenArgument, 2> openArguments(int port, int mul) { return {{{"SPIPORT", port}, {"SPIMUL", mul}}}; }

// Whether a remote transport's open sends one of tovelink's own variables
// to the far side: the far side keeps it for this program.
bool sentToFarSide(const std::string& name) {
    const remote::RemoteName* row = remote::remoteName(name);
    return row && row->role == remote::NameRole::TovelinkOwn && name == row->name;
}

// The words of the options ("NAME=value") that open passes to nobody: no
// row of the plug-in's table, none of tovelink's own variables that a far
// side takes, not SPITRANS; those of tovelink's own variables that the far
// side takes from nobody and only the environment names; and the port and
// multiplexer arguments (a program's -PORT) as such words when no row takes
// them and the options name them not.  Names are matched as the option
// lookup finds them.
std::string wordsNotTaken(const char* options, int port, int mul, const SpiVariable* rows, int rowCount) {
    const auto hasRow = [&](const std::string& name) {
        for (int i = 0; rows && i < rowCount; ++i)
            if (rows[i].name && name == rows[i].name)
                return true;
        return false;
    };
    std::string words;
    const std::string text = options ? options : "";
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string name = word.substr(0, equals);
        if (name != "SPITRANS" && !hasRow(name) && !sentToFarSide(name))
            words += (words.empty() ? "" : " ") + word;
    }
    for (const char* name : kOwnVariableNames) {
        std::string named;
        const char* environment = std::getenv(name);
        if (environment && !sentToFarSide(name) && !findOption(options, name, named))
            words += (words.empty() ? "" : " ") + std::string(name) + "=" + environment;
    }
    for (const auto& argument : openArguments(port, mul)) {
        std::string named;
        if (argument.value != -1 && !hasRow(argument.name) && !findOption(options, argument.name, named))
            words += (words.empty() ? "" : " ") + std::string(argument.name) + "=" + argumentText(argument.value);
    }
    return words;
}

// "ON"/"TRUE" sets, "OFF"/"FALSE" clears, anything else leaves the flag.
void applyFlag(std::atomic<uint32_t>& word, uint32_t flag, const char* value) {
    if (!value)
        return;
    if (equalsIgnoringCase(value, "ON") || equalsIgnoringCase(value, "TRUE"))
        word |= flag;
    else if (equalsIgnoringCase(value, "OFF") || equalsIgnoringCase(value, "FALSE"))
        word &= ~flag;
}

// Held while a text is written to the trace and while the trace file
// changes.  A write waits for as long as whoever reads the trace does not
// read (a full pipe as standard error, a FIFO): renewed in a forked child,
// never quiesced, so that no fork waits for a trace's reader
// (platform/process.h).  What lasts of it, the file, is put in place and
// taken away by one store each, so a child finds it open or none.
std::mutex& traceMutex() {
    static std::mutex& mutex = platform::mutexKeptAfterFork(platform::AfterFork::Renew);
    return mutex;
}
FILE*& traceFile() {
    static FILE* file = nullptr;
    return file;
}

// Ends the open binding: the plug-in closes and, with `unload`, goes.
void unbindPlugin(bool unload) {
    TovelPlugin* bound = boundPlugin().exchange(nullptr);
    if (unload) {
        delete bound;
    } else if (bound) {
        platform::keepForLife(bound);  // for calls still on their way (closeAtExit)
        if (bound->close) {
            bound->close();
            bound->close = nullptr;
        }
    }
}

void closeOpen(bool unload) {
    // At a program's end the other threads' mutex objects stay, as the
    // binding does: a thread may be inside tovel_lock or tovel_unlock with
    // its own, or waiting in it for another's.  They go with the process,
    // whose end gives back every file lock; the ending thread's own went
    // with its thread-local objects before the exit handlers ran.
    if (unload)
        releaseLockObjects();
    closeTraceFile();
    unbindPlugin(unload);
    forgetClass();
    auto& s = settings();
    s.testFlags = 0;
    s.traceFlags = 12;
}

// Answer buffers: one per thread, so that two threads never read each
// other's answers.
thread_local std::string tGetvarAnswer;

}  // namespace

// ---------------------------------------------------------------------------
TovelPlugin::~TovelPlugin() {
    if (close)
        close();
    library.reset();
}

TovelPlugin* plugin() { return boundPlugin(); }

std::unique_ptr<TovelPlugin> bindPlugin(const std::string& transport) {
    auto binding = std::make_unique<TovelPlugin>();
    const TransportRow* row = nullptr;
    for (const auto& candidate : kTransportTable) {
        if (equalsIgnoringCase(candidate.name, transport.c_str())) {
            row = &candidate;
            break;
        }
    }
    // A name outside the table is a file name; one without a dot gets the
    // library suffix.
    const std::string file = platform::libraryFileName(row ? row->file : transport);

    // Beside tovelink first, then through the loader's search order.  The
    // folder is looked up once: every enumeration binds each plug-in.  Never
    // destroyed: another thread may bind one while the program ends.
    static const std::filesystem::path& ownFolder = platform::keptForLife(
        platform::moduleFolder(reinterpret_cast<const void*>(&tovel_open)));
    binding->library = platform::DynamicLibrary::load(file, ownFolder);
    int result = 1;
    if (binding->library) {
        auto& lib = *binding->library;
#define TOVEL_BIND_ENTRY(name, result, parameters) binding->name = lib.function<spifns_##name##_t>("spifns_" #name);
        SPIFNS_ENTRY_POINTS(TOVEL_BIND_ENTRY)
#undef TOVEL_BIND_ENTRY
        binding->far_host_heard = lib.function<spifns_far_host_heard_t>("spifns_far_host_heard");
        result = binding->init ? binding->init() : 0;
    }
    if (row) {
        if (result != 0) {
            raiseError(OwnError::LoadFailed, 0, file.c_str());
            return binding;
        }
        const int version = binding->get_version ? binding->get_version() : 0;
        if (version != SPIFNS_INTERFACE_VERSION) {
            raiseError(OwnError::VersionMismatch, 0, file.c_str());
            return binding;
        }
        binding->transportName = row->name;
        binding->fileName = file;
        binding->loaded = true;
        return binding;
    }
    if (result == 1) {
        raiseError(OwnError::TransportInvalid, 0, file.c_str());
        binding.reset();  // closed and unloaded at once
        return nullptr;
    }
    binding->transportName = file;
    binding->fileName = file;
    binding->loaded = true;
    return binding;
}

// ---------------------------------------------------------------------------
void setError(int code, unsigned short address, const std::string& text) {
    auto& e = errorState();
    std::lock_guard<std::mutex> guard(e.mutex);
    e.code = code;
    e.address = address;
    const size_t length = std::min(text.size(), sizeof e.text - 1);
    std::memcpy(e.text, text.data(), length);
    e.text[length] = '\0';
    tThreadError.code = code;
    tThreadError.address = address;
    std::memcpy(tThreadError.text, e.text, length + 1);
}
void setErrorCode(int code) {
    auto& e = errorState();
    std::lock_guard<std::mutex> guard(e.mutex);
    e.code = code;
    tThreadError.code = code;
}
void setErrorAddress(unsigned short address) {
    auto& e = errorState();
    std::lock_guard<std::mutex> guard(e.mutex);
    e.address = address;
    tThreadError.address = address;
}
int errorCode() {
    auto& e = errorState();
    std::lock_guard<std::mutex> guard(e.mutex);
    return e.code;
}
ErrorSnapshot saveError() {
    auto& e = errorState();
    std::lock_guard<std::mutex> guard(e.mutex);
    return {e.code, e.address, e.text};
}
void restoreError(const ErrorSnapshot& saved) { setError(saved.code, saved.address, saved.text); }
void setNoDevice() { raiseError(OwnError::NoDevice, 0); }

void raiseError(OwnError error, unsigned short address, ...) {
    const OwnErrorRow& row = kOwnErrors[static_cast<size_t>(error)];
    char text[1024];
    va_list args;
    va_start(args, address);
    std::vsnprintf(text, sizeof text, row.text, args);
    va_end(args);
    setError(row.code, address, text);
}

void takePluginError(const TovelPlugin& p) {
    if (p.get_last_error) {
        // The plug-in's text is copied before another call can replace it.
        std::lock_guard<std::mutex> guard(pluginTextMutex());
        unsigned short address = 0;
        const char* text = nullptr;
        const int code = p.get_last_error(&address, &text);
        setError(code, address, text ? text : "");
    } else {
        raiseError(OwnError::Unspecified, 0, p.fileName.c_str());
    }
}

void setMissing(const TovelPlugin& p, const char* exportName) {
    raiseError(OwnError::MissingFunction, 0, exportName, p.fileName.c_str());
}

namespace {

Settings& processSettings() {
    static Settings s;
    return s;
}

// The own variables of the remote peer this thread performs messages for,
// made from the process's at its first message, and whether it is
// performing one now (RemotePeerScope).
thread_local std::unique_ptr<Settings> tPeerSettings;
thread_local bool tPerformingRemote = false;

}  // namespace

Settings& settings() { return tPerformingRemote ? *tPeerSettings : processSettings(); }

RemotePeerScope::RemotePeerScope() : outer_(tPerformingRemote) {
    if (!tPeerSettings) {
        const Settings& process = processSettings();
        tPeerSettings = std::make_unique<Settings>();
        tPeerSettings->traceFlags = process.traceFlags.load();
        tPeerSettings->testFlags = process.testFlags.load();
        tPeerSettings->fixAddress = process.fixAddress.load();
        tPeerSettings->fixData = process.fixData.load();
        tPeerSettings->shiftPeriodMode = process.shiftPeriodMode.load();
    }
    tPerformingRemote = true;
}

RemotePeerScope::~RemotePeerScope() { tPerformingRemote = outer_; }

// ---------------------------------------------------------------------------
bool isOwnVariable(const char* name) {
    if (!name)
        return false;
    for (const char* own : kOwnVariableNames)
        if (equalsIgnoringCase(own, name))
            return true;
    return false;
}

bool applyOwnVariable(const char* name, const char* value) {
    auto& s = settings();
    const auto is = [&](const char* own) { return equalsIgnoringCase(name, own); };
    const auto number = [&]() { return value ? std::strtoul(value, nullptr, 0) : 0ul; };
    if (is("SPIDEBUG"))
        applyFlag(s.traceFlags, kTraceOn, value);
    else if (is("SPIDEBUG_WIRE"))
        applyFlag(s.traceFlags, kTraceWire, value);
    else if (is("SPIDEBUG_FILE")) {
        closeTraceFile();
        if (!value || !equalsIgnoringCase(value, "STOP"))
            return openTraceFile(value);
    } else if (is("SPIDEBUG_READS"))
        applyFlag(s.traceFlags, kTraceReads, value);
    else if (is("SPIDEBUG_WRITES"))
        applyFlag(s.traceFlags, kTraceWrites, value);
    else if (is("SPIDEBUG_REPRODUCIBLE"))
        applyFlag(s.traceFlags, kTraceReproducible, value);
    else if (is("SPITEST_STOP_FAIL"))
        applyFlag(s.testFlags, kTestStopFail, value);
    else if (is("SPITEST_FIXVAL_ADDR")) {
        s.testFlags |= kTestFixValue;
        s.fixAddress = static_cast<uint16_t>(number());
    } else if (is("SPITEST_FIXVAL_DATA")) {
        s.testFlags |= kTestFixValue;
        s.fixData = static_cast<uint16_t>(number());
    } else if (is("SPISHIFTPERIODMODE"))
        s.shiftPeriodMode = static_cast<int32_t>(number());
    return true;
}

// ---------------------------------------------------------------------------
uint32_t traceMilliseconds() { return hostlink::MillisecondClock(); }

void debuggerOutput(const char* text) {
    // There is no system debugger channel here; standard error takes its place.
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void tracePrint(const char* text) {
    if (!text)
        return;
    std::lock_guard<std::mutex> guard(traceMutex());
    if (FILE* file = traceFile()) {
        std::fputs(text, file);
        std::fflush(file);
    } else {
        debuggerOutput(text);
    }
}

void traceLine(const char* format, ...) {
    if (!(settings().traceFlags & kTraceOn))
        return;
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    tracePrint(buffer);
}

void closeTraceFile() {
    std::lock_guard<std::mutex> guard(traceMutex());
    if (FILE* file = std::exchange(traceFile(), nullptr))
        std::fclose(file);
}

bool openTraceFile(const char* name) {
    if (!name || !*name)
        return false;
    // The trace is always a file of its own: a name that already stands for
    // a file (or a symbolic link) is refused, never emptied.
    std::string error;
    FILE* file = platform::createOwnFile(name, &error);
    if (!file) {
        debuggerOutput(("tovelink: no trace file: " + error + "\n").c_str());
        return false;
    }
    std::lock_guard<std::mutex> guard(traceMutex());
    traceFile() = file;
    return true;
}

extern "C" void tovelPluginTracePrinter(const char* text) {
    if (settings().traceFlags & kTraceWire)
        tracePrint(text);
}

// ---------------------------------------------------------------------------
// Held while a plug-in is asked for a text and the text is copied, so it is
// held across the plug-in's export (and waits for the plug-in's own mutex):
// renewed in a forked child, never quiesced (platform/process.h).  It guards
// nothing that lasts.
std::mutex& pluginTextMutex() {
    static std::mutex& mutex = platform::mutexKeptAfterFork(platform::AfterFork::Renew);
    return mutex;
}

std::string pluginVariable(const char* name) {
    TovelPlugin* p = plugin();
    return p ? pluginVariable(*p, name) : std::string();
}

std::string pluginVariable(const TovelPlugin& binding, const char* name) {
    if (!binding.getvar)
        return {};
    std::lock_guard<std::mutex> guard(pluginTextMutex());
    const char* value = binding.getvar(name);
    return value ? value : "";
}

const char* pluginDefault(const char* name) {
    TovelPlugin* p = plugin();
    if (!p || !p->getvarlist || !name)
        return nullptr;
    const SpiVariable* rows = nullptr;
    int count = 0;
    p->getvarlist(&rows, &count);
    for (int i = 0; rows && i < count; ++i)
        if (rows[i].name && equalsIgnoringCase(rows[i].name, name))
            return rows[i].defaultValue;
    return nullptr;
}

long variableNumber(const char* name) {
    const char* text = tovel_getvar(name);
    return text ? std::strtol(text, nullptr, 10) : 0;
}

int pluginSequence(TovelSequenceItem* items, int count) {
    TovelPlugin* p = plugin();
    if (!p) {
        setNoDevice();
        return 1;
    }
    if (!p->sequence) {
        setMissing(*p, "spifns_sequence");
        return 1;
    }
    if (p->sequence(items, count) == 1) {
        takePluginError(*p);
        return 1;
    }
    return 0;
}

int pluginSetVariable(const char* name, const char* value) {
    TovelSequenceItem item;
    tovel_makesetvar(&item, name, value);
    return pluginSequence(&item, 1);
}

}  // namespace tovelink

using namespace tovelink;

// ---------------------------------------------------------------------------
extern "C" {

int tovel_open(const char* options, int port, int mul) {
    if (plugin()) {
        raiseError(OwnError::AlreadyOpen, 0);
        return 0;
    }
    // Trace time stamps: the monotonic clock aligned to the wall clock once
    // per process (a later alignment could step the stamps back).
    if (!hostlink::clockCalibrated())
        hostlink::calibrateTimeBase();
    std::string transport;
    if (!findOptionOrEnvironment(options, "SPITRANS", transport))
        transport = "LPT";
    auto binding = bindPlugin(transport);
    if (!binding || !binding->loaded)
        return 0;
    boundPlugin() = binding.release();
    TovelPlugin& p = *boundPlugin().load();

    settings().shiftPeriodMode = 0;
    if (p.set_debug_callback)
        p.set_debug_callback(&tovelPluginTracePrinter);

    // The plug-in's variables: options text, then the port and multiplexer
    // arguments, then the environment, then the row's default.
    const SpiVariable* rows = nullptr;
    int rowCount = 0;
    if (p.getvarlist)
        p.getvarlist(&rows, &rowCount);
    for (int i = 0; rows && i < rowCount; ++i) {
        const SpiVariable& row = rows[i];
        if (!row.name)
            continue;
        std::string value;
        bool found = findOption(options, row.name, value);
        for (const auto& argument : openArguments(port, mul)) {
            if (!found && argument.value != -1 && equalsIgnoringCase(row.name, argument.name)) {
                value = argumentText(argument.value);
                found = true;
            }
        }
        if (!found) {
            if (const char* env = std::getenv(row.name)) {
                value = env;
                found = true;
            }
        }
        if (!found && (row.flags & SPIFNS_VAR_APPLY_DEFAULT) && row.defaultValue) {
            value = row.defaultValue;
            found = true;
        }
        if (!found)
            continue;
        if (tovel_setvar(row.name, value.c_str()) != 0) {
            setNoDevice();
            releaseLockObjects();
            unbindPlugin(true);
            return 0;
        }
    }
    // tovelink's own variables: options text or environment only.  A remote
    // transport sends the far side those it keeps for this program; one it
    // takes from nobody (the trace file) is left behind, and named.
    for (const char* name : kOwnVariableNames) {
        std::string value;
        if (findOptionOrEnvironment(options, name, value) && (!p.remote_cmd || sentToFarSide(name)))
            tovel_setvar(name, value.c_str());
    }
    // The exit handler is registered last, after everything the plug-in
    // made while opening.
    // A remote transport performs everything on the far side.  It carries
    // only the settings of its table there; any other setting of the options
    // was meant for the far host's transport, which takes it from its own
    // options alone: the caller learns which were left behind.
    if (p.remote_cmd) {
        const std::string notTaken = wordsNotTaken(options, port, mul, rows, rowCount);
        if (!notTaken.empty())
            raiseError(OwnError::NotForwarded, 0, notTaken.c_str());
        std::atexit(closeAtExit);
        return 1;
    }
    const int detected = detectCore();
    const auto saved = saveError();
    tovel_set_core_type(detected ? detected : TOVEL_CORE_VELTRIX);
    if (!detected) {
        restoreError(saved);
        setErrorCode(TOVEL_ERR_NO_CORE);
    }
    std::atexit(closeAtExit);
    return 1;
}

void tovel_close(void) { closeOpen(true); }

int tovel_isopen(void) { return plugin() ? 1 : 0; }

int tovel_far_host_heard(void) {
    // No lock and no error: asked while another thread's call waits.
    TovelPlugin* p = plugin();
    return p && p->far_host_heard ? p->far_host_heard() : -1;
}

int tovel_get_version(void) { return SPIFNS_INTERFACE_VERSION; }

int tovel_get_last_error(unsigned short* address, const char** text) {
    // The text is the calling thread's copy: another thread's failure
    // meanwhile does not change it while the caller reads it.
    thread_local char copy[sizeof ErrorState::text];
    auto& e = errorState();
    std::lock_guard<std::mutex> guard(e.mutex);
    if (address)
        *address = e.address;
    if (text) {
        std::memcpy(copy, e.text, sizeof copy);
        *text = copy;
    }
    return e.code;
}

int tovel_get_thread_error(unsigned short* address, const char** text) {
    if (address)
        *address = tThreadError.address;
    if (text)
        *text = tThreadError.text;
    return tThreadError.code;
}

int tovel_clear_last_error(void) {
    setError(0, 0, "");
    return 0;
}

const char* tovel_getvar(const char* name) {
    tGetvarAnswer.clear();
    TovelPlugin* p = plugin();
    if (!p || !name)
        return tGetvarAnswer.c_str();
    SpiLockGuard lock;
    if (remote::active()) {
        tGetvarAnswer = remote::text("getv", name);
        return tGetvarAnswer.c_str();
    }
    if (equalsIgnoringCase(name, "SPITRANS")) {
        tGetvarAnswer = p->transportName.substr(0, 255);
        return tGetvarAnswer.c_str();
    }
    if (equalsIgnoringCase(name, "SPIDEBUG_REPRODUCIBLE")) {
        tGetvarAnswer = (settings().traceFlags & kTraceReproducible) ? "ON" : "OFF";
        return tGetvarAnswer.c_str();
    }
    // The plug-in's text is copied at once, so that each thread keeps its
    // own answer.
    tGetvarAnswer = pluginVariable(name);
    return tGetvarAnswer.c_str();
}

int tovel_setvar(const char* name, const char* value) {
    TovelSequenceItem item;
    tovel_makesetvar(&item, name, value);
    return tovel_sequence(&item, 1);
}

}  // extern "C"
