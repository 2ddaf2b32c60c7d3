// The stand-in drivers of the SPI adapters: the devices that pinlace and
// portlace open (see spidrivers/devices.h), served on the simulated chip.
// Each Tangle adapter's device takes one request packet per connection (tied
// to a power-on of the adapter, or not) and answers as the simulated chip's
// Tangle adapter of that number; each LPT port's device passes port bytes to
// the chip's SPI port and answers one status byte each, for one user at a
// time.  An adapter carries out requests in the order their connections
// came, and drops one whose sender has gone before it is carried out.
#pragma once

#include "sim/link.h"

#include "platform/localsocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace spidevices {

class DeviceServer {
public:
    // Makes the devices of `adapters` Tangle adapters (numbered from 0) and
    // of the LPT ports listed, for the chip behind `chip`.  Null (with
    // `error`) when a device cannot be made.
    static std::unique_ptr<DeviceServer> start(sim::ChipLink& chip, int adapters, const std::vector<int>& ports,
                                               std::string* error = nullptr);
    // The devices go with the server.
    ~DeviceServer();

    // Serves until `stop` is set (looked at every `poll`).
    void run(const std::atomic<bool>& stop, std::chrono::milliseconds poll = std::chrono::milliseconds(50));

    // For tests of programs that die at the worst moment: the first program
    // that sends a packet selecting multiplexer position `position` alone is
    // killed once the adapter has taken the selection, before it has the
    // answer; `killed` is told its process.
    void killOnSelecting(int position, std::function<void(uint32_t pid)> killed);

private:
    struct Device;
    struct Connection;
    explicit DeviceServer(sim::ChipLink& chip);
    // Takes what a connection sent; false when it is to be closed.
    bool serve(Connection& connection);

    sim::ChipLink& chip_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int killOnSelecting_ = -1;
    std::function<void(uint32_t)> killed_;
};

}  // namespace spidevices
