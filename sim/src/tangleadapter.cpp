#include "tangleadapter.h"

#include "sim/chip.h"

#include "platform/random.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace sim {
namespace {

// Command codes (the high byte of a command word).
enum Code : uint8_t {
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

uint16_t status(uint8_t code, bool failed) { return static_cast<uint16_t>(code << 8 | (failed ? 1 : 0)); }

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void put16At(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

// Big-endian words of the body.
class Body {
public:
    Body(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool more() const { return at_ < size_; }
    bool skip(size_t count) {
        at_ += count;
        return at_ <= size_;
    }
    bool get(uint16_t& value) {
        if (at_ + 2 > size_)
            return false;
        value = static_cast<uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
        at_ += 2;
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 1;  // after the zero byte
};

// The reads, writes and settings of a packet that travel on the SPI bus
// together, as one sequence; read data go to their places in the reply.
class Burst {
public:
    void read(uint16_t address, uint16_t count, std::vector<uint8_t>& out) {
        reads_.push_back({items_.size(), out.size()});
        put16(out, 0);  // the status, once known
        put16(out, address);
        put16(out, count);
        out.resize(out.size() + 2u * count, 0);
        add(ItemKind::Read, address, std::vector<uint16_t>(count, 0));
    }
    void write(uint16_t address, std::vector<uint16_t> words) { add(ItemKind::Write, address, std::move(words)); }
    void set(const char* name, std::string value) {
        texts_.push_back(std::move(value));
        items_.push_back(SequenceItem{ItemKind::SetVariable, 0, 0, nullptr, name, texts_.back().c_str()});
    }

    // Runs what is waiting; its reads' statuses and data go into the reply.
    void run(Chip& chip, std::vector<uint8_t>& out) {
        if (items_.empty())
            return;
        Failure failure;
        const bool ok = chip.runSequence(items_.data(), items_.size(), failure);
        for (const auto& [index, at] : reads_) {
            const SequenceItem& item = items_[index];
            put16At(out, at, status(kRead, !ok));
            for (uint16_t i = 0; i < item.count; ++i)
                put16At(out, at + 6 + 2u * i, item.words[i]);
        }
        items_.clear();
        words_.clear();
        texts_.clear();
        reads_.clear();
    }

private:
    void add(ItemKind kind, uint16_t address, std::vector<uint16_t> words) {
        words_.push_back(std::move(words));
        auto& stored = words_.back();
        items_.push_back(
            SequenceItem{kind, address, static_cast<uint16_t>(stored.size()), stored.data(), nullptr, nullptr});
    }

    std::vector<SequenceItem> items_;
    std::deque<std::vector<uint16_t>> words_;  // stable addresses for the items
    std::deque<std::string> texts_;
    std::vector<std::pair<size_t, size_t>> reads_;  // item index, reply offset
};

std::string hexText(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// A power-on's number: at random, so that no power-on of an adapter, in
// this chip's life or a later one's, has the number of another.
uint64_t drawPowerOn() {
    uint64_t number = 0;
    if (!platform::systemRandomBytes(&number, sizeof number)) {
        static std::atomic<uint64_t> drawn{0};
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        number = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
                 (++drawn << 48);
    }
    return number != 0 ? number : 1;
}

}  // namespace

TangleAdapter::TangleAdapter(uint32_t identity, uint16_t firmware)
    : identity_(identity), firmware_(firmware), powerOn_(drawPowerOn()) {}

TangleReply TangleAdapter::exchange(Chip& chip, const uint8_t* request, size_t size) {
    // The packet reaches the chips at this adapter's multiplexer selection;
    // what it selects stays with the adapter, and the chip's selection for
    // its other users (a daemon's client, the parallel port) is as it was.
    struct OwnSelection {
        Chip& chip;
        int& mine;
        const int others;
        OwnSelection(Chip& c, int& m) : chip(c), mine(m), others(c.multiplexerSelection()) {
            chip.setMultiplexerSelection(mine);
        }
        ~OwnSelection() {
            mine = chip.multiplexerSelection();
            chip.setMultiplexerSelection(others);
        }
    } own(chip, multiplexer_);
    TangleReply reply;
    if (!request || size < kTangleHeaderBytes) {
        reply.outcome = TangleReply::Outcome::DriverFailed;
        return reply;
    }
    const size_t bodyLength = static_cast<size_t>(request[0] | request[1] << 8);
    const size_t replyLength = static_cast<size_t>(request[2] | request[3] << 8);
    if (bodyLength == 0 || size != kTangleHeaderBytes + bodyLength) {
        reply.outcome = TangleReply::Outcome::DriverFailed;
        return reply;
    }
    std::vector<uint8_t>& out = reply.bytes;
    Body body(request + kTangleHeaderBytes, bodyLength);
    Burst burst;
    bool first = true;
    // A command the firmware does not know, or one cut short, ends the
    // packet there: what came before it is still done.
    while (body.more()) {
        if (!first && !body.skip(2))
            break;
        first = false;
        uint16_t word = 0;
        if (!body.get(word))
            break;
        const uint8_t code = static_cast<uint8_t>(word >> 8);
        uint16_t a = 0, b = 0;
        if (code == kRead) {
            if (!body.get(a) || !body.get(b))
                break;
            burst.read(a, b, out);
            continue;
        }
        if (code == kWrite) {
            if (!body.get(a) || !body.get(b))
                break;
            std::vector<uint16_t> words(b);
            bool complete = true;
            for (uint16_t& w : words)
                complete = complete && body.get(w);
            if (!complete)
                break;
            burst.write(a, std::move(words));
            continue;
        }
        if (code == kMultiplexer) {
            if (!body.get(a))
                break;
            burst.set("SPIMUL", std::to_string(a));
            continue;
        }
        if (code == kCommandBits) {
            if (!body.get(a) || !body.get(b))
                break;
            burst.set(a == 0 ? "SPICMDREADBITS" : "SPICMDWRITEBITS", hexText(b));
            continue;
        }
        // Everything else waits for the bus work before it.
        burst.run(chip, out);
        if (code == kSetDelay || code == kProtocol) {
            if (!body.get(a))
                break;
            if (code == kSetDelay)
                delay_ = a;
            else
                jtag_ = a == 1;
        } else if (code == kRunState) {
            const int state = chip.vekRunState();
            put16(out, status(kRunState, state < 0));
            put16(out, state == 1 ? 1 : 0);
        } else if (code == kGetDelay) {
            put16(out, status(kGetDelay, false));
            put16(out, delay_);
        } else if (code == kIdentity) {
            put16(out, status(kIdentity, false));
            put16(out, static_cast<uint16_t>(identity_ >> 16));
            put16(out, static_cast<uint16_t>(identity_ & 0xFFFF));
        } else if (code == kFirmware) {
            put16(out, status(kFirmware, false));
            put16(out, firmware_);
        } else if (code == kUpgradeMode) {
            // The upgrade itself belongs to the adapter's maker's tools.
        } else if (code == kVxcmdInit) {
            if (!body.get(a) || !body.get(b))
                break;
            Failure failure;
            chip.vxcmdInit(a, b, failure);
        } else if (code == kVxcmd) {
            if (!body.get(a))
                break;
            std::vector<uint16_t> words(a);
            bool complete = true;
            for (uint16_t& w : words)
                complete = complete && body.get(w);
            if (!complete)
                break;
            Failure failure;
            const bool ok = !words.empty() && chip.vxcmdCommand(words.data(), words.size(), true, failure);
            put16(out, status(kVxcmd, !ok));
            put16(out, a);
            for (uint16_t w : words)
                put16(out, w);
        } else {
            break;
        }
    }
    burst.run(chip, out);
    out.resize(replyLength, 0);
    reply.powerOn = powerOn_;
    return reply;
}

}  // namespace sim
