// The host end of the upgrade protocol over one connection: enter upgrade
// mode, upload the module's firmware into a file, download a file, and
// manifest (the module checks the new firmware and restarts on it).  Each
// step reports its percentage and activity and ends in a result.
#pragma once

#include "connection.h"

#include "florskmot/florskmot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace florskmot {

// Percent done (0 to 100) and what is happening.
using Report = std::function<void(int percent, const std::wstring& activity)>;

// The request unit of one class request: the setup packet, then `data`.
std::vector<uint8_t> requestUnit(uint8_t request, uint16_t value, uint16_t length,
                                 const std::vector<uint8_t>& data = {});

// The status name and meaning of a DFU status code.
std::wstring statusText(uint8_t status);

class DfuClient {
public:
    // Bytes per download and upload request: a request and its setup packet
    // fit one VXSP frame and one receive buffer.
    static constexpr uint16_t kTransferSize = 4080;
    // The most an upload takes: the firmware lies in the module's flash,
    // and the largest flash of a Veltrix module is 1,024 sectors of 4,096
    // 16-bit words.  A module that sends more is not sending its firmware.
    static constexpr uint64_t kMaxFirmwareBytes = uint64_t(1024) * 4096 * 2;

    explicit DfuClient(Connection& connection) : connection_(connection) {}

    Florskmot::Result enterUpgradeMode(const Report& report);
    Florskmot::Result upload(const std::filesystem::path& file, const Report& report);
    Florskmot::Result download(const std::filesystem::path& file, const Report& report);
    Florskmot::Result manifest(const Report& report);

private:
    struct Answer {
        bool stalled = false;
        std::vector<uint8_t> data;
    };
    struct DeviceStatus {
        uint8_t status = 0;
        uint32_t pollMs = 0;
        uint8_t state = 0;
    };
    // One request; false (with the failure) when no answer came.
    bool request(uint8_t code, uint16_t value, uint16_t length, const std::vector<uint8_t>& data, Answer& answer,
                 Florskmot::Result& failure);
    bool getStatus(DeviceStatus& status, Florskmot::Result& failure);
    bool getState(uint8_t& state, Florskmot::Result& failure);
    // The result of a stalled request: the module's status, read and then
    // cleared so that the module can take the next stage.
    Florskmot::Result refused(const std::wstring& what);
    // Waits for the module to leave a busy state; false when the wait fails.
    bool pollUntil(const std::function<bool(uint8_t state)>& done, DeviceStatus& status, Florskmot::Result& failure);

    Connection& connection_;
};

}  // namespace florskmot
