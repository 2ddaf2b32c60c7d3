/*
 * Routes the chip's Tangle exchanges and parallel-port bytes to per-number adapter and SPI slave
 * objects made on first use, with failure counters checked ahead of them. The controls set and
 * report identities, firmware versions and those counters. The class is itself the SPI bus of its
 * port slaves and turns their reads and writes into one-item chip sequences.
 */
#include "hostadapters.h"

#include "sim/chip.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

bool same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// "A,B,..." as numbers with automatic base, each at most `maximum`.
bool parseList(const std::string& text, unsigned long maximum, std::vector<unsigned long>& values) {
    values.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string field = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        errno = 0;
        // Base 0 takes 0x as hex and a leading 0 as octal, so "0x10,7" gives 16 and 7. The whole
        // list fails on an empty field, a minus sign (which strtoul would wrap), a range error,
        // trailing text or a value over maximum.
        const unsigned long value = std::strtoul(field.c_str(), &end, 0);
        if (field.empty() || field[0] == '-' || errno != 0 || *end != '\0' || value > maximum)
            return false;
        values.push_back(value);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

template <typename T>
std::string joined(const std::vector<T>& values, const char* format) {
    std::string text;
    for (const T value : values) {
        char field[16];
        // Each number goes through the format, so firmware 0x200 with "0x%04lx" reads "0x0200";
        // the numbers are joined with commas.
        std::snprintf(field, sizeof field, format, static_cast<unsigned long>(value));
        text += (text.empty() ? "" : ",") + std::string(field);
    }
    return text;
}

}  // namespace

uint32_t HostAdapters::identity(int adapter) const {
    // List entries cover adapters from 0 up, and later adapters get 10000 plus their number. With
    // the list 5, adapter 0 is 5 and adapter 2 is 10002.
    return static_cast<size_t>(adapter) < identities_.size() ? identities_[static_cast<size_t>(adapter)]
                                                             : kFirstIdentity + static_cast<uint32_t>(adapter);
}

uint16_t HostAdapters::firmware(int adapter) const {
    return static_cast<size_t>(adapter) < firmwares_.size() ? firmwares_[static_cast<size_t>(adapter)] : kFirmware;
}

TangleReply HostAdapters::tangleExchange(int adapter, const uint8_t* request, size_t size, uint64_t onlyInPowerOn) {
    TangleReply reply;
    if (adapter < 0) {
        reply.outcome = TangleReply::Outcome::DriverFailed;
        return reply;
    }
    // The counters are spent in turn before any adapter is reached. With SIMTANGLEFAIL 1 and
    // SIMTANGLETIMEOUT 1, the first exchange fails in the driver and the second gets no answer.
    if (driverFailures_ > 0) {
        --driverFailures_;
        reply.outcome = TangleReply::Outcome::DriverFailed;
        return reply;
    }
    if (silences_ > 0) {
        --silences_;
        reply.outcome = TangleReply::Outcome::NoAnswer;
        return reply;
    }
    // An adapter is made on first use with its current identity and firmware, then kept until
    // reset.
    TangleAdapter& found = adapters_.try_emplace(adapter, identity(adapter), firmware(adapter)).first->second;
    // A nonzero power-on number accepts the adapter only as it was at that power-on. On a mismatch
    // the reply carries the present one.
    if (onlyInPowerOn != 0 && onlyInPowerOn != found.powerOn()) {
        reply.outcome = TangleReply::Outcome::Restarted;
        reply.powerOn = found.powerOn();
        return reply;
    }
    return found.exchange(chip_, request, size);
}

void HostAdapters::portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) {
    SpiSlave::Bus& bus = *this;
    // One slave per port, made on first use with this object as its bus; it gives one status byte
    // per byte sent.
    SpiSlave& slave = ports_.try_emplace(port, bus).first->second;
    for (size_t i = 0; i < count; ++i)
        status[i] = slave.step(bytes[i]);
}

uint16_t HostAdapters::read(uint16_t address) {
    uint16_t word = 0xFFFF;
    SequenceItem item{ItemKind::Read, address, 1, &word, nullptr, nullptr};
    Failure failure;
    // A failed sequence reads as 0xFFFF.
    return chip_.runSequence(&item, 1, failure) ? word : 0xFFFF;
}

void HostAdapters::write(uint16_t address, const std::vector<uint16_t>& words) {
    // The item takes a writable pointer, so the const words are copied.
    std::vector<uint16_t> copy(words);
    SequenceItem item{ItemKind::Write, address, static_cast<uint16_t>(copy.size()), copy.data(), nullptr, nullptr};
    Failure failure;
    chip_.runSequence(&item, 1, failure);
}

bool HostAdapters::outputHighWhenIdle() { return chip_.vekRunState() != 0; }

bool HostAdapters::transferFails() {
    // SIMLPTFAIL failures are spent before the chip is asked.
    if (portFailures_ > 0) {
        --portFailures_;
        return true;
    }
    // Without a chip at the position the line is never driven.
    return chip_.vekRunState() < 0;
}

bool HostAdapters::set(const std::string& name, const std::string& value) {
    std::vector<unsigned long> values;
    if (same(name, "SIMTANGLEID")) {
        if (!parseList(value, 0xFFFFFFFFul, values))
            return false;
        // The new list is pushed into adapters already made, and those past its end fall back to
        // the default identity.
        identities_.assign(values.begin(), values.end());
        for (auto& [number, adapter] : adapters_)
            adapter.setIdentity(identity(number));
        return true;
    }
    if (same(name, "SIMTANGLEFW")) {
        if (!parseList(value, 0xFFFF, values))
            return false;
        firmwares_.assign(values.begin(), values.end());
        for (auto& [number, adapter] : adapters_)
            adapter.setFirmware(firmware(number));
        return true;
    }
    unsigned* counter = same(name, "SIMTANGLEFAIL")      ? &driverFailures_
                        : same(name, "SIMTANGLETIMEOUT") ? &silences_
                        : same(name, "SIMLPTFAIL")       ? &portFailures_
                                                         : nullptr;
    // Each of the three counters takes exactly one number, and an unknown name is refused.
    if (!counter || !parseList(value, 0xFFFFFFFFul, values) || values.size() != 1)
        return false;
    *counter = static_cast<unsigned>(values[0]);
    return true;
}

std::string HostAdapters::variable(const std::string& name) const {
    if (same(name, "SIMTANGLEID"))
        return identities_.empty() ? std::to_string(identity(0)) : joined(identities_, "%lu");
    if (same(name, "SIMTANGLEFW"))
        return firmwares_.empty() ? joined(std::vector<uint16_t>{firmware(0)}, "0x%04lx")
                                  : joined(firmwares_, "0x%04lx");
    if (same(name, "SIMTANGLEFAIL"))
        return std::to_string(driverFailures_);
    if (same(name, "SIMTANGLETIMEOUT"))
        return std::to_string(silences_);
    if (same(name, "SIMLPTFAIL"))
        return std::to_string(portFailures_);
    return "";
}

void HostAdapters::reset() {
    // With adapters and ports dropped, each is made anew on its next use.
    adapters_.clear();
    ports_.clear();
    identities_.clear();
    firmwares_.clear();
    driverFailures_ = silences_ = portFailures_ = 0;
}

// ---- the chip's side -------------------------------------------------------

TangleReply Chip::tangleExchange(int adapter, const uint8_t* request, size_t size, uint64_t onlyInPowerOn) {
    return hostAdapters_->tangleExchange(adapter, request, size, onlyInPowerOn);
}

void Chip::portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) {
    hostAdapters_->portBytes(port, bytes, status, count);
}

}  // namespace sim
