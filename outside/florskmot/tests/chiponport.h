// The simulated chip's host link served on a new pty, entered in the port map
// under a COM port name, on a thread of the test's own: what veltrixvxsp
// --pty --port does, in the test's process.
#pragma once

#include "sim/chip.h"
#include "sim/hostlinkchip.h"

#include "platform/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The simulated chip's host link on a new pty, entered in the port map.
class ChipOnPort {
public:
    ChipOnPort(const std::string& port, sim::HostLinkChipOptions options = {}) : port_(port), link_(chip_, options) {
        std::string error;
        EXPECT_TRUE(platform::openPty(pty_, &error)) << error;
        // Holding the slave end open keeps the master usable while no host
        // has the port open; the host may open it all the same.
        platform::SerialSettings raw;
        keepOpen_ = platform::openSerialDevice(pty_.slavePath, raw, &error);
        if (keepOpen_)
            platform::releaseExclusive(*keepOpen_);
        EXPECT_TRUE(platform::mapPort(port, pty_.slavePath, &error)) << error;
        thread_ = std::thread([this] { link_.serve(*pty_.master, stop_); });
    }
    ~ChipOnPort() {
        stop_ = true;
        thread_.join();
        platform::unmapPort(port_);
    }
    sim::Chip& chip() { return chip_; }
    sim::HostLinkChip& link() { return link_; }
    // The firmware the chip's flash holds.
    std::string firmware() {
        std::vector<uint8_t> file;
        link_.upgradeSide().storedFirmware(file);
        return std::string(file.begin(), file.end());
    }

private:
    std::string port_;
    sim::Chip chip_;
    platform::Pty pty_;
    std::unique_ptr<platform::ByteStream> keepOpen_;
    sim::HostLinkChip link_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
