// The host adapters wired to the chip's SPI bus: Tangle USB adapters by
// their number and parallel-port SPI cables by their LPT port number, all
// reaching this chip (at the multiplexer position selected).  Their
// controls (SIMTANGLEID, SIMTANGLEFW, SIMTANGLEFAIL, SIMTANGLETIMEOUT,
// SIMLPTFAIL) are rows of the chip's control table.
#pragma once

#include "sim/adapters.h"
#include "spislave.h"
#include "tangleadapter.h"

#include <map>
#include <string>
#include <vector>

namespace sim {

class Chip;

class HostAdapters final : private SpiSlave::Bus {
public:
    explicit HostAdapters(Chip& chip) : chip_(chip) {}

    TangleReply tangleExchange(int adapter, const uint8_t* request, size_t size, uint64_t onlyInPowerOn);
    void portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count);

    // One of the controls above; false for a value that does not fit it.
    bool set(const std::string& name, const std::string& value);
    std::string variable(const std::string& name) const;
    // Power-on: every adapter (with a power-on number of its own) and port as
    // new, the controls at their defaults.
    void reset();

private:
    static constexpr uint32_t kFirstIdentity = 10000;
    static constexpr uint16_t kFirmware = 0x0200;

    uint32_t identity(int adapter) const;
    uint16_t firmware(int adapter) const;

    uint16_t read(uint16_t address) override;
    void write(uint16_t address, const std::vector<uint16_t>& words) override;
    bool outputHighWhenIdle() override;
    bool transferFails() override;

    Chip& chip_;
    std::map<int, TangleAdapter> adapters_;
    std::map<int, SpiSlave> ports_;
    std::vector<uint32_t> identities_;
    std::vector<uint16_t> firmwares_;
    unsigned driverFailures_ = 0;
    unsigned silences_ = 0;
    unsigned portFailures_ = 0;
};

}  // namespace sim
