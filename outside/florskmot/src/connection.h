// One connection to a module: the transport under the upgrade protocol.  It
// carries request units (hostlink/dfuprotocol.h) and their answers, and
// performs the reset that ends manifestation.  A COM port connection runs
// over the host link library, the simulated connection over a chip in
// memory; a USB connection goes through the dongle driver's user-mode
// interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace florskmot {

class Connection {
public:
    virtual ~Connection() = default;

    // Brings the connection up (link establishment, protocol detection);
    // `say` tells what is being tried.  False with a text when no module
    // answers.
    virtual bool connect(const std::function<void(const std::wstring&)>& say, std::wstring& problem) = 0;
    // Sends one request unit and waits for its answer; false with a text
    // when none came.
    virtual bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, std::wstring& problem) = 0;
    // Resets the module (it then runs its firmware); false with a text.
    virtual bool resetDevice(std::wstring& problem) = 0;
    // From any thread: ends every wait at once; every later call fails.
    virtual void cancel() = 0;
    // Waits this long for each answer (milliseconds).
    virtual void setAnswerTimeout(uint32_t milliseconds) = 0;
};

// The settings of a COM port connection.  Without a protocol the protocol
// and speed are detected.
struct SerialSettings {
    enum Protocol { kDetect, kVxsp, kH4 };
    std::string port;
    Protocol protocol = kDetect;
    uint32_t baud = 0;
    bool tunnel = false;
    int link = 1;  // VXSP link establishment: 0 disabled, 1 enabled, 2 passive
};

// Whether the port can be opened at all (the connection is made later).
bool serialPortOpens(const std::string& port);
std::unique_ptr<Connection> makeSerialConnection(const SerialSettings& settings);

// The script of the simulated connection, from the variable
// FLORSKMOT_SIMULATION: items separated by commas, "fail=STAGE" (the stage
// fails), "upload=28" (the firmware is corrupt) or "upload=7" (upload is not
// supported), "falsestart=STAGE" (the stage does not start) and "stepms=N"
// (each request takes N milliseconds: slow progress); STAGE is reconfigure,
// upload, download or manifest.
struct SimulationScript {
    int failStage = 0;  // 2 to 5, 0 none
    int uploadCode = 0;  // 28, 7 or 0
    int falseStartStage = 0;
    uint32_t stepMs = 2;
};
SimulationScript simulationScript();

// The simulated module (one per process, so that what was downloaded stays
// for a later upload) with the faults of the script.
std::unique_ptr<Connection> makeSimulatedConnection(const SimulationScript& script);

// USB: the devices the dongle driver offers and a connection to one; none
// until the driver's user-mode interface is present.
std::vector<std::wstring> usbDeviceNames();
std::unique_ptr<Connection> makeUsbConnection(const std::wstring& device);

}  // namespace florskmot
