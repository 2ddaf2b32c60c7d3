// portlace: the SPI plug-in of transport "LPT" (tovelink's default), driving
// SPI bit by bit on a parallel port.  Clock, data and select lines are bits
// of the port's data byte, the chip's data line is bit 6 of the status byte;
// every SPI transfer becomes one list of port bytes handed to the port's
// driver (see spidrivers/devices.h), which gives back the status byte read
// with each.  Timing comes from repeating each byte (the delay count).
//
// portlace names no lock of its own (no MUTEXNAME), so every user of a
// parallel port on the machine shares tovelink's default lock.
#include "tovelink/spiplugin.h"

#include "spidrivers/devices.h"

#include "hostlink/text.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Error codes.
constexpr int kNoError = 256;
constexpr int kMallocFailed = 257;  // "Malloc failed"
constexpr int kNoPort = 258;  // "No LPT port selected"
constexpr int kUnableToRead = 259;  // "Unable to read" (transient: tovelink retries)
constexpr int kIoctlFailed = 260;  // "IOCTL failed"
constexpr int kPortNotFound = 261;  // "Couldn't find LPT port"
constexpr int kBadValue = 262;  // a value the port cannot take

// Bits of the port's data byte and status byte.
constexpr uint8_t kClock = 0x80;
constexpr uint8_t kDataOut = 0x40;  // to the chip
constexpr uint8_t kSelect0 = 0x01;
constexpr uint8_t kSelect1 = 0x02;
constexpr uint8_t kDeviceSelected = 0x10;
constexpr uint8_t kDataIn = 0x40;  // status: from the chip

constexpr int kMultiplexedDevices = 16;
constexpr int kSlowestDelay = 40;  // SPISLOWER stops here
constexpr double kClockAtDelayOne = 172.41;  // kHz
constexpr auto kMultiplexerSettle = std::chrono::milliseconds(5);
constexpr size_t kMostTransferBytes = size_t{256} << 20;

const SpiVariable kVariables[] = {
    {"SPIPORT", "1", SPIFNS_VAR_APPLY_DEFAULT},
    {"SPIMUL", "0", 0},
    {"SPISHIFTPERIOD", "0", 0},
    {"SPICLOCK", "0", 0},
    {"SPICMDBITS", "0", 0},
    {"SPICMDREADBITS", "0", 0},
    {"SPICMDWRITEBITS", "0", 0},
    {"SPIMAXCLOCK", "1000", 0},
};

bool same(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

long automaticBase(const char* text) { return std::strtol(text, nullptr, 0); }

struct Portlace : spiplugin::Common {
    Portlace() : Common(kNoError) {}

    std::unique_ptr<spidrivers::LptSpiDevice> port;
    int portNumber = 1;
    uint8_t data = kDeviceSelected;
    bool multiplexed = false;
    int selectNumber = 0;
    int spimul = -1;
    int delay = 1;
    unsigned readBits = 0;
    unsigned writeBits = 0;
    char maxClock[11] = "1000";

    // ---- the port ------------------------------------------------------------
    bool openPort(int number) {
        port.reset();
        auto device = spidrivers::LptSpiDevice::open(number);
        if (!device)
            return false;
        // The port must take a byte before it counts as there.
        const uint8_t hello = 0xCB;
        uint8_t status = 0;
        if (!device->transfer(&hello, &status, 1))
            return false;
        port = std::move(device);
        return true;
    }

    // Sends the k highest bits of `value` (k = 0 to 16), one clock each:
    // every bit costs 2 x delay port bytes, clock low then high, data on
    // bit 6.  With `end` the last clock stays low and the chip is deselected
    // with two more clocks.  `result` gets k + 1 samples of the chip's data
    // line, the first (taken before the first clock) most significant.
    bool transfer(unsigned value, int k, bool end, uint16_t* result) {
        if (!port) {
            fail(kNoPort, "No LPT port selected");
            return false;
        }
        const size_t d = static_cast<size_t>(delay);
        const size_t size = 2 * d * static_cast<size_t>(k + 4);
        std::vector<uint8_t> bytes, status;
        try {
            // Memory the system only promises would end the process once
            // it is filled: a transfer of that size counts as not had.
            if (size > kMostTransferBytes)
                throw std::bad_alloc();
            bytes.reserve(size);
            status.resize(size);
        } catch (const std::bad_alloc&) {
            fail(kMallocFailed, "Malloc failed");
            return false;
        }
        bytes.insert(bytes.end(), d, data);
        for (int bit = k - 1; bit >= 0; --bit) {
            data = static_cast<uint8_t>((data & ~(kClock | kDataOut)) | (((value >> bit) & 1u) ? kDataOut : 0));
            bytes.insert(bytes.end(), d, data);
            data |= kClock;
            bytes.insert(bytes.end(), d, data);
        }
        if (end) {
            // The last bit is sampled with the clock low; the chip is let go
            // with two clocks, and the data byte kept deselected, clock low.
            data &= static_cast<uint8_t>(~kClock);
            std::fill(bytes.end() - static_cast<std::ptrdiff_t>(d), bytes.end(), data);
            data |= kSelect0;
            for (int group = 0; group < 4; ++group)
                bytes.insert(bytes.end(), d, static_cast<uint8_t>(group % 2 ? data | kClock : data));
        }
        status.resize(bytes.size());
        if (!port->transfer(bytes.data(), status.data(), bytes.size())) {
            fail(kIoctlFailed, "IOCTL failed");
            return false;
        }
        if (result) {
            unsigned samples = 0;
            for (int i = 0; i <= k; ++i)
                samples = samples << 1 | ((status[2 * d * static_cast<size_t>(i)] & kDataIn) ? 1u : 0u);
            *result = static_cast<uint16_t>(samples);
        }
        return true;
    }

    // Deselects the chip with two clocks, then selects it again for the
    // next transfer.
    bool selectCycle() {
        data |= kSelect0;
        if (!multiplexed)
            data &= static_cast<uint8_t>(~kSelect1);
        const bool ok = transfer(0, 2, false, nullptr);
        if (multiplexed)
            data &= static_cast<uint8_t>(~kSelect0);
        else if (selectNumber == 0)
            data &= static_cast<uint8_t>(~(kSelect0 | kSelect1));
        else
            data |= kSelect0 | kSelect1;
        return ok;
    }

    // ---- items ---------------------------------------------------------------
    void traceItem(uint16_t address, uint16_t count, char letter, const uint16_t* words, bool failed) {
        if (!printer)
            return;
        std::string line;
        if (count == 0 || failed) {
            line = hostlink::formatText("%04X     %c ????\n", address, letter);
        } else if (count == 1) {
            line = hostlink::formatText("%04X     %c %04X\n", address, letter, words[0]);
        } else {
            line = hostlink::formatText("%04X-%04X%c", address, static_cast<uint16_t>(address + count - 1), letter);
            for (uint16_t i = 0; i < count && i < 8; ++i)
                line += hostlink::formatText(" %04X", words[i]);
            line += count > 8 ? " ...\n" : "\n";
        }
        trace(line);
    }

    bool write(uint16_t address, uint16_t count, const uint16_t* words) {
        traceItem(address, count, 'w', words, false);
        bool ok = selectCycle() && transfer(writeBits | 2, 8, false, nullptr) && transfer(address, 16, false, nullptr);
        for (uint16_t i = 0; ok && i < count; ++i)
            ok = transfer(words[i], 16, false, nullptr);
        return selectCycle() && ok;
    }

    bool read(uint16_t address, uint16_t count, uint16_t* words) {
        const unsigned command = (readBits | 3) & 0xFF;
        uint16_t echo = 0;
        bool ok = selectCycle() && transfer(command, 8, false, nullptr) && transfer(address, 16, false, nullptr) &&
                  transfer(0, 16, false, &echo);
        if (ok && echo != static_cast<uint16_t>(command << 8 | address >> 8)) {
            traceItem(address, count, 'r', words, true);
            fail(kUnableToRead, "Unable to read", address);
            ok = false;
        } else {
            for (uint16_t i = 0; ok && i < count; ++i)
                ok = transfer(0, 16, i + 1 == count, &words[i]);
            if (ok)
                traceItem(address, count, 'r', words, false);
        }
        // The chip is deselected whatever happened.
        return selectCycle() && ok;
    }

    // ---- variables ---------------------------------------------------------------
    bool setVariable(const char* name, const char* value) {
        if (!name)
            return false;
        // tovelink gives every name of the table its default: a setting
        // without a value names none of them, and is ignored as any name
        // the table does not know is.
        if (!value)
            return true;
        if (same(name, "SPIPORT")) {
            const long number = automaticBase(value);
            if (!openPort(static_cast<int>(number))) {
                fail(kPortNotFound, "Couldn't find LPT port");
                return false;
            }
            portNumber = static_cast<int>(number);
            delay = 1;
            return true;
        }
        if (same(name, "SPIMUL")) {
            multiplex(static_cast<int>(automaticBase(value)));
            return true;
        }
        if (same(name, "SPISHIFTPERIOD")) {
            // A delay count below one would send no port bytes at all.
            delay = std::max(1, static_cast<int>(automaticBase(value)));
            trace(hostlink::formatText("Delays set to %d\n", delay));
            return true;
        }
        if (same(name, "SPICLOCK")) {
            const double kilohertz = std::strtod(value, nullptr);
            if (kilohertz == 0) {
                fail(kBadValue, hostlink::formatText("Bad value for SPICLOCK: \"%s\"", value));
                return false;
            }
            delay = std::max(1, static_cast<int>(kClockAtDelayOne / kilohertz + 0.5));
            trace(hostlink::formatText("Delays set to %d\n", delay));
            return true;
        }
        if (same(name, "SPICMDBITS")) {
            readBits = writeBits = static_cast<unsigned>(automaticBase(value));
            return true;
        }
        if (same(name, "SPICMDREADBITS")) {
            readBits = static_cast<unsigned>(automaticBase(value));
            return true;
        }
        if (same(name, "SPICMDWRITEBITS")) {
            writeBits = static_cast<unsigned>(automaticBase(value));
            return true;
        }
        if (same(name, "SPIMAXCLOCK")) {
            double clock = std::strtod(value, nullptr);
            if (!(clock >= 1))
                clock = 1;
            std::snprintf(maxClock, sizeof maxClock, "%f", clock);
        }
        return true;
    }

    // Selects device m on the SPI multiplexer (16: every device), or no
    // multiplexer for m above 16; the multiplexer takes 5 ms to settle.
    void multiplex(int m) {
        data &= kSelect0 | kDataOut;
        if (m <= kMultiplexedDevices) {
            if (m != selectNumber || !multiplexed)
                delay = 1;
            multiplexed = true;
            selectNumber = m;
            data |= static_cast<uint8_t>((m & 0x1F) << 1);
        } else {
            if (multiplexed || selectNumber != 0)
                delay = 1;
            multiplexed = false;
            selectNumber = 0;
        }
        transfer(0, 2, false, nullptr);
        const auto settled = std::chrono::steady_clock::now() + kMultiplexerSettle;
        while (std::chrono::steady_clock::now() < settled)
            std::this_thread::yield();
        trace(hostlink::formatText("MulitplexSelect: %04x mul:%d config:%d chip_num:%d\n", data, multiplexed ? 1 : 0,
                                   selectNumber, m));
        spimul = m;
    }

    std::string variable(const char* name) const {
        if (same(name, "SPIPORT"))
            return hostlink::formatText("%d", portNumber);
        if (same(name, "SPIMUL"))
            return hostlink::formatText("%d", spimul);
        if (same(name, "SPISHIFTPERIOD"))
            return hostlink::formatText("%d", delay);
        if (same(name, "SPICLOCK"))
            return hostlink::formatText("%f", kClockAtDelayOne / delay);
        if (same(name, "SPIMAXCLOCK"))
            return maxClock;
        return "";
    }

    int sequence(TovelSequenceItem* items, int count) {
        int result = 0;
        for (int i = 0; i < count; ++i) {
            TovelSequenceItem& item = items[i];
            auto* words = static_cast<uint16_t*>(item.data);
            bool ok = true;
            if (item.kind == TOVEL_SEQ_SETVAR) {
                ok = setVariable(item.name, static_cast<const char*>(item.data));
            } else if (item.kind == TOVEL_SEQ_READ || item.kind == TOVEL_SEQ_WRITE) {
                if (item.count > 0 && !words) {
                    fail(kBadValue, "Sequence item without a buffer", item.address);
                    ok = false;
                } else {
                    ok = item.kind == TOVEL_SEQ_READ ? read(item.address, item.count, words)
                                                     : write(item.address, item.count, words);
                }
            }
            if (!ok)
                result = 1;
        }
        return result;
    }

    int vekStopped() {
        uint16_t sample = 0;
        if (!selectCycle() || !transfer(0, 0, false, nullptr) || !transfer(0, 0, false, &sample) || !selectCycle())
            return -1;
        data &= static_cast<uint8_t>(~kClock);
        if (sample == 0)
            return 0;
        uint16_t version = 0;
        if (read(0xFF9A, 1, &version))
            return 1;
        delay = 1;
        return -1;
    }

    void chipSelect(int n) {
        data = static_cast<uint8_t>((data & 0xD3) | kDeviceSelected);
        multiplexed = false;
        selectNumber = n;
        spimul = n;
        trace(hostlink::formatText("ChipSelect: %04x mul:%d confog:%d chip_num:%d\n", data, 0, n, n));
    }

    void slower() {
        if (delay < kSlowestDelay) {
            delay += delay / 4 + 1;
            trace(hostlink::formatText("Delays now %d\n", delay));
        }
    }

    // The port in use first (LPT1 until another is chosen), then every
    // other port that opens.
    void enumerate(spifns_port_callback report, void* user) {
        report(portNumber, hostlink::formatText("LPT%d", portNumber).c_str(), user);
        for (int n = spidrivers::kFirstLptPort; n <= spidrivers::kLastLptPort; ++n) {
            if (n == portNumber)
                continue;
            auto device = spidrivers::LptSpiDevice::open(n);
            const uint8_t hello = 0xCB;
            uint8_t status = 0;
            if (device && device->transfer(&hello, &status, 1))
                report(n, hostlink::formatText("LPT%d", n).c_str(), user);
        }
    }

    // The last close closes the port; the first open starts as a freshly
    // loaded plug-in.
    void release() { port.reset(); }
    void open() {
        port.reset();
        portNumber = 1;
        data = kDeviceSelected;
        multiplexed = false;
        selectNumber = 0;
        spimul = -1;
        delay = 1;
        readBits = writeBits = 0;
        std::snprintf(maxClock, sizeof maxClock, "%s", "1000");
        clearError();
    }
};

thread_local std::string variableAnswer;

}  // namespace

SPIFNS_PLUGIN_STATE(Portlace, portlace)
SPIFNS_COMMON_EXPORTS(portlace, kVariables)

extern "C" {

void spifns_enumerate_ports(spifns_port_callback report, void* user) {
    Portlace& p = portlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (report)
        p.enumerate(report, user);
}

int spifns_sequence(TovelSequenceItem* items, int count) {
    Portlace& p = portlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    return items && count > 0 ? p.sequence(items, count) : 0;
}

const char* spifns_getvar(const char* name) {
    Portlace& p = portlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    variableAnswer = name ? p.variable(name) : "";
    return variableAnswer.c_str();
}

const char* spifns_command(const char* text) {
    Portlace& p = portlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (text && same(text, "SPISLOWER"))
        p.slower();
    return nullptr;
}

void spifns_chip_select(int device) {
    Portlace& p = portlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    p.chipSelect(device);
}

int spifns_veltrix_vek_stopped(void) {
    Portlace& p = portlace();
    std::lock_guard<std::mutex> hold(p.mutex);
    return p.vekStopped();
}

}  // extern "C"
