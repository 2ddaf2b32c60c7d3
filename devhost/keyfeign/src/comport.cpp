/*
 * Wraps a platform serial byte stream for keyfeign. The constructor resolves the name, opens the
 * device and applies a settings block; callers then edit state() and call applyState again. Each
 * operation checks that the stream still exists, so once close has run every later call throws its
 * runtime_error.
 */
#include "keyfeign/comport.h"

#include <chrono>
#include <vector>

namespace keyfeign {

COMPort::COMPort(const std::string& name) {
    // An empty path means the name did not resolve, so the open is skipped and the null-stream
    // check below throws "failed to open."
    const std::filesystem::path device = platform::resolvePortName(name);
    if (!device.empty())
        stream_ = platform::openSerialDevice(device, platform::SerialSettings{});
    if (!stream_)
        throw std::runtime_error("COMPort: failed to open.");
    state_.ctsFlow = true;
    state_.dsrFlow = false;
    state_.rts = RtsControl::Handshake;
    applyState();
}

COMPort::~COMPort() {
    try {
        close();
    } catch (const std::runtime_error&) {
        // Nothing more can be done for a port that does not close.
    }
}

void COMPort::applyState() {
    // Four data bits and one and a half stop bits are settings of the
    // Windows block that a POSIX port cannot take.
    if (state_.dataBits < 5 || state_.dataBits > 8 || state_.stopBits == StopBits::OneAndHalf)
        throw std::runtime_error("COMPort: could not modify serial port state.");
    platform::SerialSettings settings;
    settings.baud = state_.baud;
    settings.dataBits = state_.dataBits;
    settings.parity = state_.parity;
    settings.stopBits = state_.stopBits == StopBits::Two ? 2 : 1;
    // The device takes a single flow-control switch: CTS flow or RTS handshaking turns it on,
    // while ctsFlow false with rts Enable turns it off.
    settings.flowControl = state_.ctsFlow || state_.rts == RtsControl::Handshake;
    settings.parityErrorByte = -1;
    if (!stream_ || !platform::configureSerialDevice(*stream_, settings))
        throw std::runtime_error("COMPort: could not modify serial port state.");
    if (state_.rts != RtsControl::Handshake)
        stream_->setReadyToSend(state_.rts == RtsControl::Enable);
}

void COMPort::setReadInterval(uint32_t milliseconds) {
    if (!stream_)
        throw std::runtime_error("COMPort: failed to modify timeouts.");
    readInterval_ = milliseconds;
}

void COMPort::write(const uint8_t* bytes, size_t count) {
    if (!stream_)
        throw std::runtime_error("COMPort: write failed.");
    size_t done = 0;
    // One deadline covers the whole block and is checked after every partial write, so a port that
    // keeps taking zero bytes fails after about a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (done < count) {
        const long n = stream_->writeSome(bytes + done, count - done);
        if (n < 0 || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("COMPort: write failed.");
        done += static_cast<size_t>(n);
        if (done < count) {
            std::vector<platform::PollEntry> entries{{stream_->descriptor(), false, true}};
            platform::pollDescriptors(entries, std::chrono::milliseconds(100));
        }
    }
}

void COMPort::close() { stream_.reset(); }

}  // namespace keyfeign
