// simlace: the SPI transport plug-in of transport "DORSIM", reaching the
// simulated Veltrix chip instead of an SPI adapter.
//
// By default the chip is the one the daemon veltrixsim serves to every
// program of the user (started here when it is not running), so programs run
// one after another see the same chip.  SIMCHIP=INPROCESS (variable or
// environment) gives the process a chip of its own instead, for unit tests.
//
// The environment's SIMPORTS (1 to 64, 1 when unset) is the number of SPI
// ports the plug-in lists; each reaches the one simulated chip.
//
// The adapter's own settings (SPIPORT, SPICLOCK, ...) live here; the chip's
// test controls (SIMPROFILE, SIMFAIL, ...) live with the chip.  Every item,
// set variable and command also reaches the chip's traffic log, which the
// command SIMLOG returns.
//
// Built three times from this file: simlace itself, and for tests of hosts
// one plug-in without spifns_get_last_error (SIMLACE_NO_LAST_ERROR) and one
// without the VXCMD entries (SIMLACE_NO_VXCMD).
#include "tovelink/spiplugin.h"

#include "sim/link.h"

#include "hostlink/namedmutex.h"
#include "platform/filelock.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

bool same(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// The variable table.  SIMCHIP comes first so that the choice of chip is
// made before anything reaches it.
const SpiVariable kVariables[] = {
    {"SIMCHIP", "DAEMON", 0},
    {"SPIPORT", "0", SPIFNS_VAR_APPLY_DEFAULT},
    {"SPIMUL", "0", 0},
    {"SPISHIFTPERIOD", "1", 0},
    {"SPICLOCK", "1000", SPIFNS_VAR_APPLY_DEFAULT},
    {"SPICMDBITS", "0", 0},
    {"SPICMDREADBITS", "0", 0},
    {"SPICMDWRITEBITS", "0", 0},
    {"SPIMAXCLOCK", "4000", SPIFNS_VAR_APPLY_DEFAULT},
    {"SIMPROFILE", "veltrix", 0},
    {"SIMVERSION", nullptr, 0},
    {"SIMBUILDID", nullptr, 0},
    {"SIMFAIL", "0", 0},
    {"SIMCORRUPT", nullptr, 0},
    {"SIMDSPVERSION", nullptr, 0},
    {"SIMMAILBOX", nullptr, 0},
};
constexpr int kVariableCount = static_cast<int>(sizeof kVariables / sizeof kVariables[0]);

// The adapter's settings, as numbers.
struct Settings {
    unsigned long port = 0;
    unsigned long mul = 0;
    unsigned long shiftPeriod = 1;
    unsigned long clock = 1000;
    unsigned long cmdBits = 0;
    unsigned long cmdReadBits = 0;
    unsigned long cmdWriteBits = 0;
    unsigned long maxClock = 4000;
};

// Reads a number: with automatic base, or decimal only.
bool parse(const char* text, bool decimal, unsigned long& value) {
    if (!text || !*text || *text == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, decimal ? 10 : 0);
    if (errno != 0 || !end || *end != '\0')
        return false;
    value = parsed;
    return true;
}

// The ports listed (SIMPORTS): every one reaches the simulated chip.
constexpr unsigned long kMostPorts = 64;
unsigned long portCount() {
    unsigned long count = 0;
    if (!parse(std::getenv("SIMPORTS"), true, count) || count < 1 || count > kMostPorts)
        return 1;
    return count;
}

// Held while the daemon's link is made or let go, and only then (a leaf):
// the last close reaches the link through it while a call of another thread
// holds the plug-in's mutex.  Quiesced across fork (platform/process.h).
std::mutex& linkChanging() {
    static std::mutex& lock = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    return lock;
}

// The plug-in's state, its error state and trace printer among it (see
// tovelink/spiplugin.h).
struct Plugin : spiplugin::Common {
    Plugin() : Common(0) {}

    bool inProcess = false;
    Settings settings;
    std::unique_ptr<sim::LocalChipLink> local;
    std::unique_ptr<sim::RemoteChipLink> remote;
    std::vector<sim::SequenceItem> items;  // reused by every sequence

    void fail(const sim::Failure& failure) {
        Common::fail(static_cast<int>(failure.code), failure.text, failure.address);
        trace("simlace: " + failure.text + "\n");
    }
    void fail(uint32_t code, std::string text) { fail(sim::Failure{code, 0, std::move(text)}); }

    // The chip, connecting to (or starting) the daemon on first use.  The
    // daemon's link keeps the program's multiplexer position itself; a chip
    // of the process's own starts at it (a child forked while its parent
    // was busy gets a new one).
    sim::ChipLink* chip() {
        // After the last close (a call of another thread that was on its
        // way in while the program ended): no new link, which would not be
        // at the program's multiplexer position, and no new chip of the
        // process's own.
        if (users == 0) {
            fail(sim::errors::kChipUnreachable, "Simulated chip not reachable: the program closed it");
            return nullptr;
        }
        if (inProcess) {
            if (!local) {
                local = std::make_unique<sim::LocalChipLink>();
                local->chip().setMultiplexerSelection(static_cast<int>(settings.mul));
            }
            return local.get();
        }
        if (!remote) {
            sim::Failure failure;
            const auto daemon = platform::moduleFolder(reinterpret_cast<const void*>(&spifns_init)) / "veltrixsim";
            auto made = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
            {
                std::lock_guard<std::mutex> changing(linkChanging());
                remote = std::move(made);
            }
            if (!remote) {
                fail(failure);
                return nullptr;
            }
        }
        return remote.get();
    }

    // A child made by fork got a copy of its parent's connection to the
    // daemon: the two would send on one stream and each could take the
    // other's answer.  The child's link gets a connection of its own at its
    // next call, at the program's multiplexer position; closing its copy of
    // the parent's shuts nothing down.  When another thread of the parent
    // was inside an export (`busy`), the links and the item list may be
    // half-way through a change: the child leaves them untouched (never
    // destroyed, they are let go) and starts a chip of its own.
    void forkedChild(bool busy) {
        if (remote) {
            auto own = remote->forForkedChild();
            if (busy)
                (void)remote.release();
            remote = std::move(own);
        }
        if (busy) {
            (void)local.release();
            new (&items) std::vector<sim::SequenceItem>;
        }
    }

    void dropRemote() {
        std::unique_ptr<sim::RemoteChipLink> gone;
        std::lock_guard<std::mutex> changing(linkChanging());
        gone = std::move(remote);
    }
    // The last close while another thread's call waits for the daemon (a
    // program that quits while the daemon is silent): the call fails at once.
    void interruptCalls() {
        std::lock_guard<std::mutex> changing(linkChanging());
        if (remote)
            remote->cutShort();
    }

    // Applies one of the adapter's own variables; false for a refused value.
    // Returns nullopt for names that are not the adapter's.
    std::optional<bool> setLocal(const char* name, const char* value) {
        if (same(name, "SIMCHIP")) {
            if (!value)
                return true;
            if (same(value, "INPROCESS"))
                inProcess = true;
            else if (same(value, "DAEMON"))
                inProcess = false;
            else
                return refuse(name, value);
            return true;
        }
        struct Row {
            const char* name;
            unsigned long Settings::*field;
            bool decimal;
            unsigned long minimum;
            unsigned long maximum;
        };
        static const Row rows[] = {
            {"SPIPORT", &Settings::port, false, 0, 0x7FFFFFFF},
            {"SPIMUL", &Settings::mul, false, 0, 16},  // 16: every position at once
            {"SPISHIFTPERIOD", &Settings::shiftPeriod, false, 0, 0xFFFF},
            {"SPICLOCK", &Settings::clock, true, 1, 100000},
            {"SPICMDBITS", &Settings::cmdBits, false, 0, 0xFF},
            {"SPICMDREADBITS", &Settings::cmdReadBits, false, 0, 0xFF},
            {"SPICMDWRITEBITS", &Settings::cmdWriteBits, false, 0, 0xFF},
            {"SPIMAXCLOCK", &Settings::maxClock, true, 1, 100000},
        };
        for (const Row& row : rows) {
            if (!same(name, row.name))
                continue;
            if (!value)
                return true;
            unsigned long number = 0;
            if (!parse(value, row.decimal, number) || number < row.minimum || number > row.maximum)
                return refuse(name, value);
            // The simulator is one chip, on the ports listed.
            if (row.field == &Settings::port && number >= portCount()) {
                fail(sim::errors::kNoSuchPort, "No simulated chip at SPI port " + std::to_string(number));
                return false;
            }
            settings.*(row.field) = number;
            trace(std::string("simlace: ") + row.name + " := " + value + "\n");
            return true;
        }
        return std::nullopt;
    }

    bool refuse(const char* name, const char* value) {
        fail(sim::errors::kBadValue, std::string("Bad value for ") + name + ": \"" + value + "\"");
        return false;
    }

    std::string localValue(const char* name) const {
        if (same(name, "SIMCHIP"))
            return inProcess ? "INPROCESS" : "DAEMON";
        if (same(name, "SPIPORT"))
            return std::to_string(settings.port);
        if (same(name, "SPIMUL"))
            return std::to_string(settings.mul);
        if (same(name, "SPISHIFTPERIOD"))
            return std::to_string(settings.shiftPeriod);
        if (same(name, "SPICLOCK"))
            return std::to_string(settings.clock);
        if (same(name, "SPICMDBITS"))
            return std::to_string(settings.cmdBits);
        if (same(name, "SPICMDREADBITS"))
            return std::to_string(settings.cmdReadBits);
        if (same(name, "SPICMDWRITEBITS"))
            return std::to_string(settings.cmdWriteBits);
        if (same(name, "SPIMAXCLOCK"))
            return std::to_string(settings.maxClock);
        // A process's own chip is shared with nobody else: its lock is the
        // process's own, so it excludes neither the daemon's users nor other
        // processes with chips of their own.
        if (same(name, "MUTEXNAME"))
            return inProcess ? processLockName() : "simlace";
        return "";
    }

    static std::string processLockName() { return "simlace_inprocess_" + std::to_string(platform::processId()); }

    // The lock file of the process's own chip carries the process id, so no
    // other process ever opens it: it goes when the plug-in closes, rather
    // than one file per process piling up in the runtime folder.
    static void removeProcessLockFile() {
        std::error_code ignored;
        std::filesystem::remove(platform::lockFilePath(hostlink::namedMutexObjectName(processLockName())), ignored);
    }

    // One step slower: a longer shift period and half the clock.
    void slower() {
        ++settings.shiftPeriod;
        settings.clock = settings.clock > 1 ? settings.clock / 2 : 1;
        trace("simlace: SPISLOWER, clock now " + std::to_string(settings.clock) + " kHz\n");
    }

    // The first open starts as a freshly loaded plug-in would.  The host's
    // unload need not drop this state (a library with thread-local answers
    // stays mapped), so the error state is cleared here too: a failure of
    // the last session must not show as the new one's.
    void open() {
        clearError();
        inProcess = false;
        if (const char* choice = std::getenv("SIMCHIP"))
            inProcess = same(choice, "INPROCESS");
        settings = Settings{};
        local.reset();
        dropRemote();
    }
    // The last close: the chip goes, and the lock file of a chip of the
    // process's own; the state keeps nothing (see tovelink/spiplugin.h).
    void release() {
        local.reset();
        dropRemote();
        std::vector<sim::SequenceItem>().swap(items);
        if (inProcess)
            removeProcessLockFile();
    }
};

}  // namespace

SPIFNS_PLUGIN_STATE(Plugin, plugin)

namespace {

// Answers of spifns_getvar and spifns_command: valid until the same
// function is called again on the same thread.
thread_local std::string variableAnswer;
thread_local std::string commandAnswer;

}  // namespace

extern "C" {

int spifns_init(void) {
    spiplugin::initialise(plugin());
    return 0;
}

// An enumeration's binding leaves the open one untouched.
void spifns_close(void) { spiplugin::close(plugin()); }

int spifns_get_version(void) { return SPIFNS_INTERFACE_VERSION; }

void spifns_getvarlist(const SpiVariable** list, int* count) {
    if (list)
        *list = kVariables;
    if (count)
        *count = kVariableCount;
}

void spifns_set_debug_callback(spifns_debug_callback printer) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    p.printer = printer;
}

void spifns_enumerate_ports(spifns_port_callback report, void* user) {
    if (!report)
        return;
    report(0, "Simulated Veltrix chip", user);
    for (unsigned long port = 1; port < portCount(); ++port)
        report(static_cast<int>(port), ("Simulated Veltrix chip (port " + std::to_string(port) + ")").c_str(), user);
}

#ifndef SIMLACE_NO_LAST_ERROR
int spifns_get_last_error(unsigned short* address, const char** text) {
    return spiplugin::lastError(plugin(), address, text);
}
#endif

int spifns_sequence(TovelSequenceItem* items, int count) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (count <= 0)
        return 0;
    if (!items) {
        p.fail(sim::errors::kBadValue, "No sequence items");
        return 1;
    }
    // The adapter's own variables take effect here, in order; a refused one
    // ends the sequence there.  Everything before it still reaches the chip.
    p.items.clear();
    bool refused = false;
    for (int i = 0; i < count && !refused; ++i) {
        const TovelSequenceItem& item = items[i];
        sim::SequenceItem converted;
        if (item.kind == TOVEL_SEQ_SETVAR) {
            const char* name = item.name ? item.name : "";
            const char* value = static_cast<const char*>(item.data);
            if (auto ok = p.setLocal(name, value); ok && !*ok) {
                refused = true;
                break;
            }
            converted = {sim::ItemKind::SetVariable, 0, 0, nullptr, name, value};
        } else if (item.kind == TOVEL_SEQ_READ || item.kind == TOVEL_SEQ_WRITE) {
            if (!item.data && item.count > 0) {
                p.fail(sim::Failure{sim::errors::kBadValue, item.address, "Sequence item without a buffer"});
                refused = true;
                break;
            }
            converted = {item.kind == TOVEL_SEQ_READ ? sim::ItemKind::Read : sim::ItemKind::Write,
                         item.address,
                         item.count,
                         static_cast<uint16_t*>(item.data),
                         nullptr,
                         nullptr};
        } else {
            p.fail(sim::Failure{sim::errors::kBadValue, item.address,
                                "Unknown sequence item kind " + std::to_string(item.kind)});
            refused = true;
            break;
        }
        p.items.push_back(converted);
    }
    if (!p.items.empty()) {
        sim::ChipLink* chip = p.chip();
        if (!chip)
            return 1;
        sim::Failure failure;
        if (!chip->runSequence(p.items.data(), p.items.size(), failure)) {
            p.fail(failure);
            return 1;
        }
    }
    return refused ? 1 : 0;
}

int spifns_veltrix_vek_stopped(void) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    sim::ChipLink* chip = p.chip();
    return chip ? chip->vekRunState() : -1;
}

#ifndef SIMLACE_NO_VXCMD
int spifns_vxcmd_init(int first, int second) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    sim::ChipLink* chip = p.chip();
    if (!chip)
        return 1;
    sim::Failure failure;
    if (!chip->vxcmdInit(first, second, failure)) {
        p.fail(failure);
        return 1;
    }
    return 0;
}

int spifns_vxcmd_cmd(unsigned short* words, int count, int check) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (!words || count <= 0) {
        p.fail(sim::errors::kBadUnit, "No VXCMD unit");
        return 1;
    }
    sim::ChipLink* chip = p.chip();
    if (!chip)
        return 1;
    sim::Failure failure;
    if (!chip->vxcmdCommand(words, static_cast<size_t>(count), check != 0, failure)) {
        p.fail(failure);
        return 1;
    }
    return 0;
}
#endif

const char* spifns_command(const char* text) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (!text)
        return nullptr;
    std::optional<std::string> answer;
    if (sim::ChipLink* chip = p.chip())
        answer = chip->command(text);
    if (same(text, "SPISLOWER"))
        p.slower();
    // "RELEASESPI" and commands of other adapters ("DFU") need nothing here.
    if (!answer)
        return nullptr;
    commandAnswer = std::move(*answer);
    return commandAnswer.c_str();
}

const char* spifns_getvar(const char* name) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    variableAnswer.clear();
    if (!name)
        return variableAnswer.c_str();
    if (sim::Chip::isControl(name)) {
        if (sim::ChipLink* chip = p.chip())
            variableAnswer = chip->variable(name);
    } else {
        // TANGLEVERSION and names the plug-in does not know: an empty text.
        variableAnswer = p.localValue(name);
    }
    return variableAnswer.c_str();
}

void spifns_chip_select(int device) {
    Plugin& p = plugin();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (sim::ChipLink* chip = p.chip())
        chip->chipSelect(device);
}

}  // extern "C"
