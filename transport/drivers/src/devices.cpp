/*
 * Finds and talks to two kinds of SPI adapter. Tangle adapters show up as local sockets in one
 * folder under the runtime folder. Listing returns them sorted, and each control call opens a
 * fresh connection, optionally sends a power-on tie, sends one request and reads a fixed-length
 * reply within one timeout. Parallel-port cables open through LptSpiDevice::open, which prefers a
 * local socket named for the port and otherwise opens the port's parport device node. Power-on
 * counters travel as little-endian bytes.
 */
#include "spidrivers/devices.h"

#include "platform/localsocket.h"
#include "platform/parport.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace spidrivers {

namespace {

constexpr const char* kTangleInterfaceClass = "{7AC3548C-4E55-49BE-8DB1-F473F4246A58}";

// The system's message out of a platform error text ("connect: No such file
// or directory").
std::string systemMessage(const std::string& error) {
    // Only the first ": " splits the text, so a message holding its own colon stays whole; text
    // with no ": " is returned unchanged.
    const size_t colon = error.find(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

}  // namespace

fs::path tangleDeviceFolder() { return platform::runtimeFolder() / "devices" / kTangleInterfaceClass; }

fs::path tangleDevicePath(int adapter) {
    char name[32];
    // Zero-padded to two digits: adapter 3 gives "tangle-03", adapter 12 "tangle-12", so the names
    // sort in numeric order.
    std::snprintf(name, sizeof name, "tangle-%02d", adapter);
    return tangleDeviceFolder() / name;
}

bool listTangleDevices(std::vector<fs::path>& devices) {
    devices.clear();
    std::error_code ec;
    // A missing or unreadable folder returns false with `devices` already cleared; entries whose
    // type cannot be read count as non-sockets and are skipped.
    fs::directory_iterator entries(tangleDeviceFolder(), ec);
    if (ec)
        return false;
    for (const auto& entry : entries)
        if (entry.is_socket(ec))
            devices.push_back(entry.path());
    // Sorting makes the order independent of the directory's own iteration order.
    std::sort(devices.begin(), devices.end());
    return true;
}

// Byte i holds bits 8i to 8i+7, so powerOnFromBytes(powerOnBytes(x).data()) gives back x's low
// kPowerOnBytes bytes.
std::vector<uint8_t> powerOnBytes(uint64_t powerOn) {
    std::vector<uint8_t> bytes(kPowerOnBytes);
    for (size_t i = 0; i < kPowerOnBytes; ++i)
        bytes[i] = static_cast<uint8_t>(powerOn >> (8 * i));
    return bytes;
}

uint64_t powerOnFromBytes(const uint8_t* bytes) {
    uint64_t powerOn = 0;
    for (size_t i = 0; i < kPowerOnBytes; ++i)
        powerOn |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return powerOn;
}

namespace {

// One request on a new connection to the device; `powerOn` (when given) ties
// it to that power-on of the adapter.
TangleResult ioControl(const fs::path& device, const std::vector<uint8_t>& request, size_t replyLength,
                       std::chrono::milliseconds timeout, std::optional<uint64_t> powerOn) {
    TangleResult result;
    // Clears any partial reply so a failed result never carries half-read bytes; systemError is
    // the C library's text for `code`.
    auto fail = [&](TangleResult::Outcome outcome, int code) {
        result.outcome = outcome;
        result.systemError = std::strerror(code);
        result.reply.clear();
        return result;
    };
    std::string error;
    auto socket = platform::LocalSocket::connect(device, &error);
    if (!socket) {
        result.outcome = TangleResult::Outcome::OpenFailed;
        result.systemError = systemMessage(error);
        return result;
    }
    // Taken after connecting, so the connect time does not count against `timeout`.
    const auto started = std::chrono::steady_clock::now();
    std::vector<uint8_t> sent;
    if (powerOn) {
        // The tie is kPowerOnTieBytes long: zero bytes first, then the power-on bytes, with the
        // request following.
        sent.assign(kPowerOnTieBytes - kPowerOnBytes, 0);
        const auto tie = powerOnBytes(*powerOn);
        sent.insert(sent.end(), tie.begin(), tie.end());
    }
    sent.insert(sent.end(), request.begin(), request.end());
    if (!socket->sendAll(sent.data(), sent.size(), timeout))
        return fail(TangleResult::Outcome::Failed, EIO);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             started);
    // Example: a 1000 ms timeout with a send that took 300 ms leaves 700 ms. The value is clamped
    // at zero so the wait only polls, and the same `left` bounds every later receive without being
    // recomputed.
    const auto left = std::max(timeout - spent, std::chrono::milliseconds(0));
    if (!platform::waitReadable({socket->descriptor()}, left)[0])
        return fail(TangleResult::Outcome::TimedOut, ETIMEDOUT);
    if (powerOn) {
        uint8_t met[kPowerOnBytes] = {};
        if (!socket->receiveAll(met, sizeof met, left))
            return fail(TangleResult::Outcome::Failed, EIO);
        result.powerOn = powerOnFromBytes(met);
        // Asking with power-on 0 accepts any counter, yet result.powerOn still reports it. On a
        // mismatch no reply is read and systemError stays empty.
        if (*powerOn != 0 && result.powerOn != *powerOn) {
            result.outcome = TangleResult::Outcome::Restarted;
            return result;
        }
    }
    result.reply.resize(replyLength);
    if (!socket->receiveAll(result.reply.data(), replyLength, left))
        return fail(TangleResult::Outcome::Failed, EIO);
    return result;
}

}  // namespace

TangleResult tangleIoControl(const fs::path& device, const std::vector<uint8_t>& request, size_t replyLength,
                             std::chrono::milliseconds timeout) {
    return ioControl(device, request, replyLength, timeout, std::nullopt);
}

TangleResult tangleIoControlInPowerOn(const fs::path& device, const std::vector<uint8_t>& request, size_t replyLength,
                                      std::chrono::milliseconds timeout, uint64_t powerOn) {
    return ioControl(device, request, replyLength, timeout, powerOn);
}

// ---- parallel-port SPI cable -----------------------------------------------

fs::path lptSpiDevicePath(int port) { return platform::runtimeFolder() / ("lptspi" + std::to_string(port)); }

namespace {

class StandInPort final : public LptSpiDevice {
public:
    explicit StandInPort(std::unique_ptr<platform::LocalSocket> socket) : socket_(std::move(socket)) {}
    // Each transfer sends `count` bytes and reads exactly `count` status bytes back, each step
    // bounded by 5 s.
    bool transfer(const uint8_t* bytes, uint8_t* status, size_t count) override {
        constexpr std::chrono::milliseconds kTimeout{5000};
        return socket_->sendAll(bytes, count, kTimeout) && socket_->receiveAll(status, count, kTimeout);
    }

private:
    std::unique_ptr<platform::LocalSocket> socket_;
};

class PpdevPort final : public LptSpiDevice {
public:
    explicit PpdevPort(std::unique_ptr<platform::ParallelPort> port) : port_(std::move(port)) {}
    bool transfer(const uint8_t* bytes, uint8_t* status, size_t count) override {
        return port_->transfer(bytes, status, count);
    }

private:
    std::unique_ptr<platform::ParallelPort> port_;
};

}  // namespace

std::unique_ptr<LptSpiDevice> LptSpiDevice::open(int port, std::string* error) {
    // Rejected before any filesystem check; `error` is optional and written only when given.
    if (port < kFirstLptPort || port > kLastLptPort) {
        if (error)
            *error = "no LPT port " + std::to_string(port);
        return nullptr;
    }
    const fs::path standIn = lptSpiDevicePath(port);
    std::error_code ec;
    // If the socket check fails, the error is ignored and it counts as not a socket, so opening
    // falls through to the parallel-port device.
    if (fs::is_socket(standIn, ec)) {
        auto socket = platform::LocalSocket::connect(standIn, error);
        return socket ? std::make_unique<StandInPort>(std::move(socket)) : nullptr;
    }
    // Port numbers start at 1 and device nodes at 0: port 1 opens /dev/parport0.
    auto parport = platform::ParallelPort::open("/dev/parport" + std::to_string(port - 1), error);
    return parport ? std::make_unique<PpdevPort>(std::move(parport)) : nullptr;
}

}  // namespace spidrivers
