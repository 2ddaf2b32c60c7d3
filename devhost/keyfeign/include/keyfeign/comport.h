// keyfeign's serial port: opened by name (comN through the port map), with
// its settings block; every failure is thrown as a std::runtime_error with
// the text the user sees ("COMPort: ...").
#pragma once

#include "platform/serial.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace keyfeign {

enum class StopBits { One, OneAndHalf, Two };
enum class RtsControl { Disable, Enable, Handshake };

// The settings block of a port.
struct PortState {
    uint32_t baud = 115200;
    int dataBits = 8;
    platform::Parity parity = platform::Parity::None;
    StopBits stopBits = StopBits::One;
    bool ctsFlow = false;
    bool dsrFlow = false;
    RtsControl rts = RtsControl::Enable;
};

class COMPort {
public:
    // Opens the port, reads its settings and applies them with CTS output
    // flow control and RTS handshaking (DSR flow off).
    explicit COMPort(const std::string& name);
    ~COMPort();
    COMPort(const COMPort&) = delete;
    COMPort& operator=(const COMPort&) = delete;

    PortState& state() { return state_; }
    // Applies the settings block; data bits or stop bits that the port
    // cannot take fail ("COMPort: could not modify serial port state.").
    void applyState();
    // Reads return at once whatever waits (the interval is kept for the
    // record: the port is read without blocking).
    void setReadInterval(uint32_t milliseconds);
    // Writes the whole block or fails ("COMPort: write failed.").
    void write(const uint8_t* bytes, size_t count);
    // Closes the port ("COMPort: failed to close." when that fails).
    void close();

private:
    std::unique_ptr<platform::ByteStream> stream_;
    PortState state_;
    uint32_t readInterval_ = 0;
};

}  // namespace keyfeign
