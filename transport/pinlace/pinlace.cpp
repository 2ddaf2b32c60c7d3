// pinlace: the SPI plug-in of transport "USB", for the Tangle USB-to-SPI
// adapter.  The adapter runs whole SPI sequences itself: pinlace packs reads
// and writes into request packets of up to 1016 bytes each way and sends
// each through one I/O control of the adapter's driver (see
// spidrivers/devices.h).  Every exchange holds the machine-wide driver lock
// "tangle_driver_mutex"; tovelink's own lock is named per adapter
// ("pinlace_mutex_%d").
//
// The SPI multiplexer behind an adapter is driven by the adapter's pins: a
// selection (command 0x0E) holds until the next one, whichever program on
// the machine sends it.  tovelink's lock keeps two programs' operations apart
// but puts back nobody's selection, so each program's transfers must bring
// their own: the position an adapter was last sent is kept for every program
// of the user (see SelectionRecord), and a program whose position is not the
// adapter's sends it again ahead of its next exchange that reaches a chip.
// An adapter that loses its power comes back at position 0, so the record
// holds the adapter's power-on with the position, and those exchanges are
// tied to that power-on through the driver (spidrivers/devices.h).  A
// program alone on its adapter sends it nothing more than before, but for
// one selection after a failed exchange or a restart of the adapter.
#include "tovelink/spiplugin.h"

#include "spidrivers/devices.h"

#include "hostlink/namedmutex.h"
#include "hostlink/text.h"
#include "platform/atomicfile.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/paths.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Error codes.
constexpr int kNoAdapter = 514;  // no adapter, or the adapter asked for is not there
constexpr int kBadValue = 515;  // a value or item the adapter cannot take
constexpr int kDriverFailed = 516;  // the adapter exchange failed
constexpr int kAdapterFailed = 517;  // the adapter reported a failure (transient)
constexpr int kTooLong = 518;  // a VXCMD unit too long for one packet
constexpr int kFirmwareTooOld = 520;

// Command codes (the high byte of a command word).
enum Command : uint8_t {
    kRead = 0x01,
    kWrite = 0x02,
    kSetDelay = 0x03,
    kRunState = 0x04,
    kGetDelay = 0x05,
    kUpgradeMode = 0x06,
    kIdentity = 0x07,
    kFirmware = 0x08,
    kProtocol = 0x09,
    kMultiplexer = 0x0E,
    kCommandBits = 0x0F,
    kVxcmdInit = 0x40,
    kVxcmd = 0x41,
};

constexpr size_t kHeaderBytes = 4;  // body length, reply length
constexpr size_t kPacketLimit = 1016;  // bytes of a body and of a reply
constexpr uint16_t kMostReadWords = 505;
constexpr uint16_t kMostWriteWords = 504;
constexpr int kMostVxcmdWords = 508;
constexpr auto kDriverTimeout = std::chrono::milliseconds(1000);
constexpr int kMappedPorts = 16;
constexpr const char* kDriverLockName = "tangle_driver_mutex";
// Restarts of an adapter met by one exchange before it gives up.
constexpr int kMostRestarts = 3;

const SpiVariable kVariables[] = {
    {"SPIPORT", "0", SPIFNS_VAR_APPLY_DEFAULT},
    {"TANGLEMODE", "SPI", SPIFNS_VAR_APPLY_DEFAULT},
    {"SPISHIFTPERIOD", "0", 0},
    {"SPICLOCK", "0", 0},
    {"SPIMUL", "0", 0},
    {"SPICMDBITS", "0", 0},
    {"SPICMDREADBITS", "0", 0},
    {"SPICMDWRITEBITS", "0", 0},
    {"SPIMAXCLOCK", "1000", 0},
};

bool same(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

long automaticBase(const char* text) { return std::strtol(text, nullptr, 0); }

void put16(std::vector<uint8_t>& bytes, unsigned value) {
    bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
}

uint16_t get16(const std::vector<uint8_t>& bytes, size_t at) {
    return at + 2 <= bytes.size() ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]) : 0;
}

// One entry of a request packet: a read or write of words, or command bits.
struct Entry {
    enum class Kind { Read, Write, CommandBits } kind;
    uint16_t address = 0;
    uint16_t count = 0;
    uint16_t* words = nullptr;  // filled by a read, sent by a write
    int which = 0;  // command bits: 0 read, 1 write
    unsigned value = 0;

    size_t bodyBytes() const { return kind == Kind::Write ? 6u + 2u * count : 6u; }
    size_t replyBytes() const { return kind == Kind::Read ? 6u + 2u * count : 0u; }
};

// A request packet being filled: the body starts with a zero byte; every
// entry after the first is preceded by 2 filler bytes.
class Packet {
public:
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    size_t replyLength() const { return replyLength_; }
    std::vector<uint8_t>& body() { return body_; }

    bool fits(const Entry& entry) const {
        const size_t filler = entries_.empty() ? 0 : 2;
        return body_.size() + filler + entry.bodyBytes() <= kPacketLimit &&
               replyLength_ + entry.replyBytes() <= kPacketLimit;
    }
    void add(const Entry& entry) {
        if (!entries_.empty())
            body_.insert(body_.end(), 2, 0);
        switch (entry.kind) {
        case Entry::Kind::Read:
            put16(body_, kRead << 8);
            put16(body_, entry.address);
            put16(body_, entry.count);
            break;
        case Entry::Kind::Write:
            put16(body_, kWrite << 8);
            put16(body_, entry.address);
            put16(body_, entry.count);
            for (uint16_t i = 0; i < entry.count; ++i)
                put16(body_, entry.words[i]);
            break;
        case Entry::Kind::CommandBits:
            put16(body_, kCommandBits << 8);
            put16(body_, static_cast<unsigned>(entry.which));
            put16(body_, entry.value);
            break;
        }
        replyLength_ += entry.replyBytes();
        entries_.push_back(entry);
    }
    void clear() {
        body_.assign(1, 0);
        replyLength_ = 0;
        entries_.clear();
    }

private:
    std::vector<uint8_t> body_ = std::vector<uint8_t>(1, 0);
    size_t replyLength_ = 0;
    std::vector<Entry> entries_;
};

// This thread's hold on the machine-wide driver lock.
std::unique_ptr<hostlink::NamedMutex>& driverLock() {
    thread_local std::unique_ptr<hostlink::NamedMutex> lock;
    return lock;
}

// The driver lock, held for one or more exchanges in a row.  Without it
// another program's exchange could come between a selection and the
// transfer it is for, and the record of the selections (below) could be
// read half-written: an exchange that cannot take it is not made.
class DriverHold {
public:
    DriverHold() {
        // A lock object that never locks (copied into a child by fork, or
        // one whose file could not be made) gives way to a new one.
        auto& lock = driverLock();
        if (!lock || !lock->usable())
            lock = std::make_unique<hostlink::NamedMutex>(kDriverLockName);
        held_ = lock->lock(-1);
    }
    ~DriverHold() {
        if (held_)
            driverLock()->unlock();
    }
    DriverHold(const DriverHold&) = delete;
    DriverHold& operator=(const DriverHold&) = delete;

    bool held() const { return held_; }

private:
    bool held_ = false;
};

// The multiplexer position an adapter was last sent, by any program of the
// user: a small file named after the adapter's device, read and written
// only while the driver lock is held, since every exchange with any adapter
// holds it.  It names the position together with the adapter's power-on
// that took it ("<position> <power-on>" in hexadecimal), since an adapter
// that loses its power comes back at position 0.  The record says nothing
// while a selection is under way, so that a program that dies before the
// adapter's answer leaves no position behind that the adapter may not
// have; whatever else leaves the selection in doubt (a failed exchange, the
// upgrade mode) removes it too.  A record that is not there, or anything
// but a small regular file in its place, is an unknown position, and an
// unknown position is sent again: a doubt costs one exchange, never a
// transfer to another chip.  The records' folder is opened where it lies,
// as the locks' folder is (platform::Folder): a link in its place is no
// folder of records, so every position is unknown, and nothing is written or
// removed where the link points.
class SelectionRecord {
public:
    struct Selection {
        int position = -1;
        uint64_t powerOn = 0;
    };

    explicit SelectionRecord(const std::filesystem::path& device) : name_(device.filename().string()) {}

    // The position -1 when none is known.
    Selection read() const {
        const platform::Folder folder(folderPath(), false);
        std::string text;
        if (platform::readRegularFile(folder, name_, text, kMostRecordBytes).outcome != platform::FileRead::Read)
            return {};
        char* end = nullptr;
        const long position = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || position < 0 || position > 0xFFFF || *end != ' ')
            return {};
        const char* number = end + 1;
        const unsigned long long powerOn = std::strtoull(number, &end, 16);
        if (end == number || powerOn == 0 || (*end != '\0' && std::strcmp(end, "\n") != 0))
            return {};
        return {static_cast<int>(position), powerOn};
    }
    // Written whole in place of whatever is there, never through it.  The
    // driver lock is held, so no other program is half-way through writing
    // the record: a temporary file of a write is left from a program that
    // died before it was done, and goes.
    void keep(const Selection& selection) {
        const platform::Folder folder(folderPath(), true);
        platform::AtomicFile::removeLeftovers(folder, name_);
        char text[48];
        std::snprintf(text, sizeof text, "%d %016llx\n", selection.position,
                      static_cast<unsigned long long>(selection.powerOn));
        if (!platform::writeFileAtomically(folder, name_, text))
            folder.remove(name_);
    }
    void forget() { platform::Folder(folderPath(), false).remove(name_); }

private:
    static std::filesystem::path folderPath() { return platform::runtimeFolder() / "tangle-multiplexer"; }

    static constexpr size_t kMostRecordBytes = 64;
    std::string name_;
};

struct Pinlace : spiplugin::Common {
    Pinlace() : Common(512) {}

    // Built at the first initialisation, freed at the last close.
    std::optional<std::vector<std::filesystem::path>> adapters;
    std::optional<std::vector<uint32_t>> portMap;  // entry i: the identity shown as port i
    int selected = -1;
    // The multiplexer position this program selected on the selected adapter
    // (the device number of command 0x0E), -1 while it has selected none:
    // its transfers go there.
    int multiplexer = -1;
    uint16_t firmware = 0;
    uint16_t delay = 0;
    bool delayKnown = false;
    char maxClock[11] = "1000";

    // ---- the driver ------------------------------------------------------------
    // What an exchange does with the adapter's multiplexer selection.
    enum class Multiplexer {
        Untouched,  // the adapter's own questions and settings
        Used,  // it reaches a chip (reads, writes, run state, VXCMD): at this program's position
        Lost,  // the adapter leaves for its upgrade mode: its selection is unknown afterwards
    };

    // The device of an adapter; null (failing with 514) when there is none.
    const std::filesystem::path* device(int adapter) {
        if (!adapters || adapter < 0 || static_cast<size_t>(adapter) >= adapters->size()) {
            fail(kNoAdapter, "No Tangle device found");
            return nullptr;
        }
        return &(*adapters)[static_cast<size_t>(adapter)];
    }

    // One I/O control with an adapter's device, the driver lock held: the
    // body (its first byte is sent as the zero byte) and the number of reply
    // bytes expected.  With `powerOn` the request is tied to that power-on
    // of the adapter (0: whichever), and the power-on met comes back in it.
    // A failure leaves the adapter's selection in doubt; so does a restart,
    // which also puts the adapter's delay back.
    using Sent = spidrivers::TangleResult::Outcome;
    Sent transfer(const std::filesystem::path& device, const std::vector<uint8_t>& body, size_t replyLength,
                  std::vector<uint8_t>& reply, uint64_t* powerOn = nullptr) {
        std::vector<uint8_t> request;
        request.reserve(kHeaderBytes + body.size());
        request.push_back(static_cast<uint8_t>(body.size() & 0xFF));
        request.push_back(static_cast<uint8_t>(body.size() >> 8));
        request.push_back(static_cast<uint8_t>(replyLength & 0xFF));
        request.push_back(static_cast<uint8_t>(replyLength >> 8));
        request.insert(request.end(), body.begin(), body.end());
        request[kHeaderBytes] = 0;
        auto result = powerOn
                          ? spidrivers::tangleIoControlInPowerOn(device, request, replyLength, kDriverTimeout, *powerOn)
                          : spidrivers::tangleIoControl(device, request, replyLength, kDriverTimeout);
        if (powerOn)
            *powerOn = result.powerOn;
        if (result.outcome == Sent::Done) {
            reply = std::move(result.reply);
            return Sent::Done;
        }
        SelectionRecord(device).forget();
        delayKnown = false;
        if (result.outcome == Sent::Restarted)
            return Sent::Restarted;
        const char* what = result.outcome == Sent::OpenFailed ? "Unable to open USB driver"
                           : result.outcome == Sent::TimedOut ? "Driver IO timed out"
                                                              : "Driver IO failed";
        fail(kDriverFailed, result.systemError + ": " + what);
        trace(hostlink::formatText("Tangle Fail - %s\n", errorText));
        return Sent::Failed;
    }

    // An exchange that could not take the driver lock.
    bool unlocked() {
        fail(kDriverFailed, "Unable to lock USB driver (" +
                                platform::lockFilePath(hostlink::namedMutexObjectName(kDriverLockName)).string() + ")");
        trace(hostlink::formatText("Tangle Fail - %s\n", errorText));
        return false;
    }

    static std::vector<uint8_t> selectionBody(int position) {
        std::vector<uint8_t> body(1, 0);
        put16(body, kMultiplexer << 8);
        put16(body, static_cast<unsigned>(position));
        return body;
    }

    // Sends a selection, the driver lock held; the record names it once the
    // adapter has taken it, in the power-on that took it.
    bool sendSelection(const std::filesystem::path& device, int position, SelectionRecord::Selection& now) {
        SelectionRecord record(device);
        record.forget();
        std::vector<uint8_t> none;
        uint64_t powerOn = 0;
        if (transfer(device, selectionBody(position), 0, none, &powerOn) != Sent::Done)
            return false;
        now = {position, powerOn};
        if (powerOn != 0)
            record.keep(now);
        return true;
    }

    // One exchange with an adapter.  One that reaches a chip first puts this
    // program's multiplexer position back on the adapter when the record
    // does not show it there (another program moved it, or the adapter was
    // restarted since), under the same hold of the driver lock, and is tied
    // to the power-on that has the position: an adapter restarted meanwhile
    // is sent the position again.  Each caller says what its exchange does
    // with the selection; one that reaches a chip and said nothing would
    // lose both the re-selection and the tie.
    bool exchange(int adapter, const std::vector<uint8_t>& body, size_t replyLength, std::vector<uint8_t>& reply,
                  Multiplexer multiplexerUse) {
        const std::filesystem::path* path = device(adapter);
        if (!path)
            return false;
        DriverHold hold;
        if (!hold.held())
            return unlocked();
        if (multiplexerUse != Multiplexer::Used || adapter != selected || multiplexer < 0) {
            if (transfer(*path, body, replyLength, reply) != Sent::Done)
                return false;
            if (multiplexerUse == Multiplexer::Lost)
                SelectionRecord(*path).forget();
            return true;
        }
        for (int attempt = 0; attempt < kMostRestarts; ++attempt) {
            SelectionRecord::Selection now = SelectionRecord(*path).read();
            if (now.position != multiplexer) {
                trace(hostlink::formatText("Tangle mul dev %d\n", multiplexer));
                if (!sendSelection(*path, multiplexer, now))
                    return false;
            }
            switch (transfer(*path, body, replyLength, reply, &now.powerOn)) {
            case Sent::Done: return true;
            case Sent::Restarted: continue;
            default: return false;
            }
        }
        fail(kDriverFailed, "Tangle adapter restarted again and again");
        trace(hostlink::formatText("Tangle Fail - %s\n", errorText));
        return false;
    }

    // Selects a position on the selected adapter's multiplexer: this
    // program's position from now on, even when the adapter did not take it
    // (its next transfer that reaches a chip sends it again).
    bool select(int position) {
        const std::filesystem::path* path = device(selected);
        if (!path)
            return false;
        multiplexer = position;
        DriverHold hold;
        if (!hold.held())
            return unlocked();
        SelectionRecord::Selection now;
        return sendSelection(*path, position, now);
    }

    // A command of its own packet with the selected adapter.
    bool command(std::initializer_list<unsigned> words, size_t replyLength, std::vector<uint8_t>& reply,
                 Multiplexer multiplexerUse) {
        std::vector<uint8_t> body(1, 0);
        for (unsigned word : words)
            put16(body, word);
        return exchange(selected, body, replyLength, reply, multiplexerUse);
    }

    uint32_t identityOf(int adapter) {
        std::vector<uint8_t> body(1, 0), reply;
        put16(body, kIdentity << 8);
        if (!exchange(adapter, body, 6, reply, Multiplexer::Untouched))
            return 0;
        return static_cast<uint32_t>(get16(reply, 2)) << 16 | get16(reply, 4);
    }

    // ---- discovery -----------------------------------------------------------
    void discover() {
        std::vector<std::filesystem::path> found;
        if (spidrivers::listTangleDevices(found))
            adapters = std::move(found);
        else
            adapters.reset();
        readPortMap();
    }

    // "tanglemap.txt": lines "n=m" or "n-m".  n below 16 shows the adapter of
    // identity m as port n; otherwise, with m below 16, the adapter of
    // identity n as port m; a line with both from 16 up ends the map.
    void readPortMap() {
        portMap.reset();
        std::ifstream file(platform::userConfigFolder() / "Zykron Devices" / "tanglemap.txt");
        if (!file)
            return;
        portMap.emplace(kMappedPorts);
        for (int i = 0; i < kMappedPorts; ++i)
            (*portMap)[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
        std::string line;
        while (std::getline(file, line)) {
            line = line.substr(0, 63);
            long n = 0, m = 0;
            char separator = 0;
            if (std::sscanf(line.c_str(), "%ld%c%ld", &n, &separator, &m) != 3 ||
                (separator != '=' && separator != '-'))
                continue;
            if (n >= 0 && n < kMappedPorts)
                (*portMap)[static_cast<size_t>(n)] = static_cast<uint32_t>(m);
            else if (m > 15)
                break;
            else if (m >= 0)
                (*portMap)[static_cast<size_t>(m)] = static_cast<uint32_t>(n);
        }
    }

    void enumerate(spifns_port_callback report, void* user) {
        if (!adapters || !report)
            return;
        int listed = 0;
        for (size_t adapter = 0; adapter < adapters->size(); ++adapter) {
            const uint32_t identity = identityOf(static_cast<int>(adapter));
            std::string text;
            int port = static_cast<int>(adapter);
            if (identity == 0) {
                text = hostlink::formatText("USB SPI (port %d)", listed);
            } else if (int entry = mappedPort(identity); entry >= 0) {
                port = entry;
                text = hostlink::formatText("USB SPI (%X)", entry);
            } else {
                text = hostlink::formatText("USB SPI (%05u)", identity);
            }
            report(port, text.c_str(), user);
            ++listed;
        }
    }

    int mappedPort(uint32_t identity) const {
        if (portMap)
            for (int i = 0; i < kMappedPorts; ++i)
                if ((*portMap)[static_cast<size_t>(i)] == identity)
                    return i;
        return -1;
    }

    // ---- adapter selection -------------------------------------------------
    // An adapter by its identity; -1 when none has it.
    int adapterWithIdentity(uint32_t identity) {
        if (!adapters)
            return -1;
        for (size_t adapter = 0; adapter < adapters->size(); ++adapter)
            if (identityOf(static_cast<int>(adapter)) == identity)
                return static_cast<int>(adapter);
        return -1;
    }

    bool selectPort(const char* text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        int adapter = -1;
        if (value >= kMappedPorts) {
            // An identity, written with or without its leading zeros.
            if (*text && *end == '\0' && value <= 0xFFFFFFFFl)
                adapter = adapterWithIdentity(static_cast<uint32_t>(value));
            if (adapter < 0) {
                fail(kNoAdapter, hostlink::formatText("Couldn't find device with id (%s)", text));
                return false;
            }
        } else if (portMap && value >= 0) {
            const uint32_t identity = (*portMap)[static_cast<size_t>(value)];
            adapter = adapterWithIdentity(identity);
            if (adapter < 0) {
                fail(kNoAdapter, hostlink::formatText("Couldn't find device with id (%05u)", identity));
                return false;
            }
        } else {
            if (!adapters || value < 0 || static_cast<size_t>(value) >= adapters->size()) {
                fail(kNoAdapter, hostlink::formatText("Couldn't find USB device on port %ld", value));
                return false;
            }
            adapter = static_cast<int>(value);
        }
        // The position selected belongs to the adapter used before; on the
        // same adapter again it holds, and is what this program's next
        // transfers bring back when another program has moved it meanwhile.
        if (adapter != selected)
            multiplexer = -1;
        selected = adapter;
        delayKnown = false;
        std::vector<uint8_t> reply;
        firmware = command({kFirmware << 8}, 4, reply, Multiplexer::Untouched) ? get16(reply, 2) : 0;
        return true;
    }

    bool firmwareBefore(uint16_t last) const { return firmware >= 0x0100 && firmware <= last; }

    // ---- delay and clock ---------------------------------------------------
    bool getDelay(uint16_t& value) {
        if (delayKnown) {
            value = delay;
            return true;
        }
        trace("Tangle Get Delays");
        std::vector<uint8_t> reply;
        if (!command({kGetDelay << 8}, 4, reply, Multiplexer::Untouched)) {
            append(": Unable to get delays");
            return false;
        }
        delay = get16(reply, 2);
        delayKnown = true;
        trace(hostlink::formatText(" = %d\n", delay));
        value = delay;
        return true;
    }

    bool setDelay(uint16_t value) {
        if (delayKnown && delay == value)
            return true;
        trace(hostlink::formatText("Tangle Set Delays %d\n", value));
        std::vector<uint8_t> reply;
        if (!command({kSetDelay << 8, value}, 0, reply, Multiplexer::Untouched)) {
            append(": Unable to set delays");
            return false;
        }
        delay = value;
        delayKnown = true;
        return true;
    }

    static uint16_t delayForClock(double kilohertz) {
        const double delay = kilohertz < 2000 ? 7936.5 / kilohertz - 2.9444 : 0;
        return static_cast<uint16_t>(static_cast<long>(delay));
    }

    std::string clockText() {
        uint16_t d = 0;
        if (!getDelay(d) || d == 0)
            return "4000";
        return hostlink::formatText("%f", 1000000.0 / (126.0 * d + 434.0));
    }

    bool slower() {
        uint16_t d = 0;
        if (!getDelay(d))
            return false;
        if (d >= 2000)
            return true;
        if (!setDelay(static_cast<uint16_t>(d + d / 4 + 1))) {
            append(": Unable to slow down SPI");
            return false;
        }
        return true;
    }

    // ---- variables ---------------------------------------------------------
    bool setVariable(const char* name, const char* value) {
        if (!value)
            return true;
        if (same(name, "SPIPORT"))
            return selectPort(value);
        if (same(name, "TANGLEMODE")) {
            std::vector<uint8_t> reply;
            delayKnown = false;
            return command({kProtocol << 8, same(value, "JTAG") ? 1u : 0u}, 0, reply, Multiplexer::Untouched);
        }
        if (same(name, "SPISHIFTPERIOD"))
            return setDelay(static_cast<uint16_t>(automaticBase(value)));
        if (same(name, "SPICLOCK")) {
            char* end = nullptr;
            const double kilohertz = std::strtod(value, &end);
            if (end == value || !(kilohertz > 0)) {
                fail(kBadValue, hostlink::formatText("Bad value for SPICLOCK: \"%s\"", value));
                return false;
            }
            return setDelay(delayForClock(kilohertz));
        }
        if (same(name, "SPIMUL")) {
            const long device = automaticBase(value);
            trace(hostlink::formatText("Tangle mul dev %ld\n", device));
            if (!select(device == -1 ? 0 : static_cast<int>(static_cast<unsigned>(device) & 0xFFFF))) {
                append(": Unable to set multipled device");
                return false;
            }
            return true;
        }
        if (same(name, "SPIMAXCLOCK")) {
            double clock = std::strtod(value, nullptr);
            if (!(clock >= 1))
                clock = 1;
            std::snprintf(maxClock, sizeof maxClock, "%f", clock);
            return true;
        }
        // Command bits travel inside sequences; unknown names are ignored.
        return true;
    }

    std::string variable(const char* name) {
        if (same(name, "SPIPORT"))
            return std::to_string(selected);
        if (same(name, "TANGLEVERSION"))
            return hostlink::formatText("%04x", firmware);
        if (same(name, "SPISHIFTPERIOD")) {
            uint16_t d = 0;
            return getDelay(d) ? std::to_string(d) : "";
        }
        if (same(name, "SPICLOCK"))
            return clockText();
        if (same(name, "SPIMAXCLOCK"))
            return maxClock;
        if (same(name, "MUTEXNAME"))
            return hostlink::formatText("pinlace_mutex_%d", selected);
        return "";
    }

    // ---- sequences -----------------------------------------------------------
    // Sends a packet and hands the reads their data; false when the
    // exchange failed or the adapter reported a failed read.
    bool send(Packet& packet) {
        if (packet.empty())
            return true;
        std::vector<uint8_t> reply;
        const bool framed = packet.entries().size() > 1;
        if (!exchange(selected, packet.body(), packet.replyLength(), reply, Multiplexer::Used)) {
            append(": Unable to send sequence");
            packet.clear();
            return false;
        }
        const char* lead = framed ? "| " : "";
        if (framed)
            trace("/--\n");
        bool ok = true;
        size_t at = 0;
        for (const Entry& entry : packet.entries()) {
            std::string line = lead;
            if (entry.kind == Entry::Kind::CommandBits) {
                line += hostlink::formatText("Tangle Set %s CmdBits - 0x%x\n", entry.which == 0 ? "Read" : "Write",
                                             entry.value);
                trace(line);
                continue;
            }
            const bool read = entry.kind == Entry::Kind::Read;
            line += read ? "Tangle Read " : "Tangle Write ";
            line += entry.count == 1 ? hostlink::formatText("[%04x]", entry.address)
                                     : hostlink::formatText("[%04x,%04x]", entry.address,
                                                            static_cast<uint16_t>(entry.address + entry.count - 1));
            if (read) {
                const uint16_t status = get16(reply, at);
                for (uint16_t i = 0; i < entry.count; ++i)
                    entry.words[i] = get16(reply, at + 6 + 2u * i);
                at += entry.replyBytes();
                if (status != 0x0100) {
                    trace(line + "\n" + lead + "Read failed on tangle\n");
                    fail(kAdapterFailed, "Read failed on tangle", entry.address);
                    ok = false;
                    break;
                }
                line += " = ";
                for (uint16_t i = 0; i < entry.count && i < 3; ++i)
                    line += hostlink::formatText("%04x ", entry.words[i]);
                if (entry.count > 3)
                    line += "...";
            }
            trace(line + "\n");
        }
        if (framed)
            trace("\\--\n");
        packet.clear();
        return ok;
    }

    // Adds an entry, sending the packet first when the entry does not fit.
    bool add(Packet& packet, const Entry& entry) {
        if (!packet.fits(entry) && !send(packet))
            return false;
        packet.add(entry);
        return true;
    }

    int sequence(TovelSequenceItem* items, int count) {
        Packet packet;
        bool skipped = false;
        for (int i = 0; i < count; ++i) {
            const TovelSequenceItem& item = items[i];
            if (item.kind == TOVEL_SEQ_SETVAR) {
                const char* name = item.name ? item.name : "";
                const char* value = static_cast<const char*>(item.data);
                const bool both = same(name, "SPICMDBITS");
                if (both || same(name, "SPICMDREADBITS") || same(name, "SPICMDWRITEBITS")) {
                    if (firmwareBefore(0x0108)) {
                        // Skipped: the sequence goes on, but it has failed.
                        fail(kFirmwareTooOld, "Unable to set command bits, Tangle firmware too old");
                        skipped = true;
                        continue;
                    }
                    const unsigned bits = value ? static_cast<unsigned>(automaticBase(value)) & 0xFFFF : 0;
                    for (int which : {0, 1}) {
                        if (!both && (which == 0) != same(name, "SPICMDREADBITS"))
                            continue;
                        if (!add(packet, Entry{Entry::Kind::CommandBits, 0, 0, nullptr, which, bits}))
                            return 1;
                    }
                    continue;
                }
                // Any other setting waits for the entries before it.
                if (!send(packet) || !setVariable(name, value))
                    return 1;
                continue;
            }
            if (item.kind != TOVEL_SEQ_READ && item.kind != TOVEL_SEQ_WRITE)
                continue;
            if (item.count > 0 && !item.data) {
                fail(kBadValue, "Sequence item without a buffer", item.address);
                return 1;
            }
            const bool read = item.kind == TOVEL_SEQ_READ;
            const uint16_t piece = read ? kMostReadWords : kMostWriteWords;
            auto* words = static_cast<uint16_t*>(item.data);
            for (unsigned done = 0; done < item.count; done += piece) {
                const uint16_t n = static_cast<uint16_t>(std::min<unsigned>(piece, item.count - done));
                const Entry entry{read ? Entry::Kind::Read : Entry::Kind::Write,
                                  static_cast<uint16_t>(item.address + done),
                                  n,
                                  words + done,
                                  0,
                                  0};
                if (!add(packet, entry))
                    return 1;
            }
        }
        return send(packet) && !skipped ? 0 : 1;
    }

    // ---- the rest of the exports ---------------------------------------------
    int vekStopped() {
        trace("Tangle VEK Stopped?");
        std::vector<uint8_t> reply;
        if (!command({kRunState << 8}, 4, reply, Multiplexer::Used)) {
            trace("\nTangle Fail\n");
            return -1;
        }
        if (get16(reply, 0) != 0x0400) {
            trace(" = failed on tangle\n");
            fail(kAdapterFailed, "vek_stopped failed on tangle");
            return -1;
        }
        const bool stopped = get16(reply, 2) != 0;
        trace(stopped ? " = Stopped\n" : " = Running\n");
        return stopped ? 1 : 0;
    }

    int vxcmdInit(int first, int second) {
        if (firmwareBefore(0x0104)) {
            fail(kFirmwareTooOld, "Unable to initialise VXCMDs, Tangle firmware too old");
            return 1;
        }
        trace("Tangle VXCMD init\n");
        std::vector<uint8_t> reply;
        if (!command({kVxcmdInit << 8, static_cast<unsigned>(first) & 0xFFFF, static_cast<unsigned>(second) & 0xFFFF},
                     0, reply, Multiplexer::Used)) {
            append(": Unable to initialise VXCMDs");
            return 1;
        }
        return 0;
    }

    int vxcmd(unsigned short* words, int count, int check) {
        if (firmwareBefore(0x0104)) {
            fail(kFirmwareTooOld, "Unable to send VXCMD, Tangle firmware too old");
            return 1;
        }
        trace("Tangle VXCMD cmd\n");
        if (count > kMostVxcmdWords || count < 0 || (count > 0 && !words)) {
            trace("Too long\n");
            fail(kTooLong, hostlink::formatText("VXCMD of %d words does not fit a Tangle packet", count));
            return 1;
        }
        std::vector<uint8_t> body(1, 0), reply;
        put16(body, kVxcmd << 8);
        put16(body, static_cast<unsigned>(count));
        for (int i = 0; i < count; ++i)
            put16(body, words[i]);
        if (!exchange(selected, body, 2u * static_cast<size_t>(count) + 4, reply, Multiplexer::Used)) {
            append(": VXCMD cmd failed");
            return 1;
        }
        if (get16(reply, 0) == 0x4101 && check) {
            trace("VXCMD failed on tangle\n");
            fail(kAdapterFailed, "VXCMD failed on Tangle");
            return 1;
        }
        for (int i = 0; i < count; ++i)
            words[i] = get16(reply, 4 + 2u * static_cast<size_t>(i));
        return 0;
    }

    const char* commandReply(const char* text, std::string& answer) {
        if (same(text, "SPISLOWER")) {
            slower();
            return nullptr;
        }
        if (same(text, "DFU")) {
            trace("Tangle DFU\n");
            std::vector<uint8_t> reply;
            if (!command({kUpgradeMode << 8}, 0, reply, Multiplexer::Lost)) {
                append(": Unable to enable DFU mode");
                answer = errorText;
                return answer.c_str();
            }
        }
        return nullptr;
    }

    // A child forked while another thread of its parent was inside an
    // export: that exchange may have changed the adapter's delay after the
    // cache was read, so the child asks the adapter again.  It has no other
    // connection of the parent's to give up: each exchange opens the device
    // for itself, and the driver lock the child takes is its own.
    void forkedChild(bool busy) {
        if (busy)
            delayKnown = false;
    }

    // The last close frees the lists; the first open starts as a freshly
    // loaded plug-in.
    void release() {
        adapters.reset();
        portMap.reset();
        selected = -1;
        multiplexer = -1;
    }
    void open() {
        selected = -1;
        multiplexer = -1;
        firmware = 0;
        delayKnown = false;
        std::snprintf(maxClock, sizeof maxClock, "%s", "1000");
        clearError();
        discover();
    }
};

// Answers of spifns_getvar and spifns_command, valid until the same function
// is called again on the same thread.
thread_local std::string variableAnswer;
thread_local std::string commandAnswer;

}  // namespace

SPIFNS_PLUGIN_STATE(Pinlace, pinlace)
SPIFNS_COMMON_EXPORTS(pinlace, kVariables)

extern "C" {

void spifns_enumerate_ports(spifns_port_callback report, void* user) {
    Pinlace& p = pinlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    p.enumerate(report, user);
}

int spifns_sequence(TovelSequenceItem* items, int count) {
    Pinlace& p = pinlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (count <= 0)
        return 0;
    if (!items) {
        p.fail(kBadValue, "No sequence items");
        return 1;
    }
    return p.sequence(items, count);
}

const char* spifns_getvar(const char* name) {
    Pinlace& p = pinlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    variableAnswer = name ? p.variable(name) : "";
    return variableAnswer.c_str();
}

const char* spifns_command(const char* text) {
    Pinlace& p = pinlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    return text ? p.commandReply(text, commandAnswer) : nullptr;
}

void spifns_chip_select(int) {}

int spifns_veltrix_vek_stopped(void) {
    Pinlace& p = pinlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    return p.vekStopped();
}

int spifns_vxcmd_init(int first, int second) {
    Pinlace& p = pinlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    return p.vxcmdInit(first, second);
}

int spifns_vxcmd_cmd(unsigned short* words, int count, int check) {
    Pinlace& p = pinlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    return p.vxcmd(words, count, check);
}

}  // extern "C"
