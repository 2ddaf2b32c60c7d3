// The simulated connection: the simulated chip's upgrade side in memory,
// with the faults of a script.  The chip lives as long as the process, so
// what one upgrade downloads a later upload finds; it starts with a small
// firmware of its own.
#include "connection.h"

#include "sim/chip.h"
#include "sim/dfuresponder.h"

#include "imagetools/dfuimage.h"
#include "imagetools/messagelog.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace florskmot {

namespace {

// The engine's number of a stage named in a script (0 for another name).
int stageFromName(const std::string& name) {
    sim::DfuFaults::Stage stage;
    // Shifts the stage by one so that 0 can mean no stage. faults() undoes the shift and accepts
    // only script values 2 to 5, that is engine stages 1 to 4.
    return sim::dfuStageFromName(name, stage) ? static_cast<int>(stage) + 1 : 0;
}

// The firmware the simulated module holds at first: an upgrade file with a
// header and a comment, and no parts.
std::vector<uint8_t> factoryFirmware() {
    imagetools::MessageLog log;
    imagetools::DFUImage image(log, 1);
    image.setComment("Simulated Veltrix firmware");
    image.addSuffix(0x0A12, 0x0001);
    std::vector<uint8_t> bytes;
    // Each word is stored as two bytes, low byte first.
    for (uint32_t i = 0; i < image.words().size(); ++i) {
        bytes.push_back(static_cast<uint8_t>(image.words().word(i)));
        bytes.push_back(static_cast<uint8_t>(image.words().word(i) >> 8));
    }
    return bytes;
}

// The one chip shared by every SimulatedConnection; lock serialises the responders that touch it.
// The constructor programs the factory firmware through a responder built with an empty fault set.
struct SimulatedModule {
    std::mutex lock;
    sim::Chip chip;
    SimulatedModule() {
        std::string error;
        sim::DfuResponder(chip, {}).programFirmware(factoryFirmware(), error);
    }
};

// A function-local static: built on first use and kept for the life of the process.
SimulatedModule& module() {
    static SimulatedModule m;
    return m;
}

class SimulatedConnection : public Connection {
public:
    // Each connection gets its own responder carrying the script's faults, but all of them work on
    // the shared chip.
    explicit SimulatedConnection(const SimulationScript& script)
        : script_(script), responder_(module().chip, faults(script)) {}

    bool connect(const std::function<void(const std::wstring&)>& say, std::wstring& problem) override {
        say(L"Connecting to the simulated module");
        // Even connecting takes one step of script time, and a cancel during that step fails the
        // connect.
        if (!pause()) {
            problem = L"the connection was closed.";
            return false;
        }
        return true;
    }

    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, std::wstring& problem) override {
        if (!pause()) {
            problem = L"the connection was closed.";
            return false;
        }
        std::optional<std::vector<uint8_t>> reply;
        {
            std::lock_guard<std::mutex> hold(module().lock);
            reply = responder_.answer(request);
        }
        // The responder can return no reply, which is reported as the module not answering.
        if (!reply) {
            problem = L"no answer came from the module.";
            return false;
        }
        answer = std::move(*reply);
        return true;
    }

    bool resetDevice(std::wstring& problem) override {
        if (!pause()) {
            problem = L"the connection was closed.";
            return false;
        }
        std::lock_guard<std::mutex> hold(module().lock);
        responder_.reset();
        return true;
    }

    void cancel() override { cancelled_ = true; }
    // Ignored, because answers are computed synchronously in exchange.
    void setAnswerTimeout(uint32_t) override {}

private:
    static sim::DfuFaults faults(const SimulationScript& script) {
        sim::DfuFaults f;
        if (script.failStage >= 2 && script.failStage <= 5)
            f.failStage = static_cast<sim::DfuFaults::Stage>(script.failStage - 1);
        // uploadCode 28 sets corruptFirmware and 7 sets uploadUnsupported; any other code sets
        // neither.
        f.corruptFirmware = script.uploadCode == 28;
        f.uploadUnsupported = script.uploadCode == 7;
        return f;
    }

    // Each request takes the script's time; false once cancelled.
    bool pause() {
        // Sleeps in slices of at most 5 ms, so a cancel ends the pause within about 5 ms. For
        // example, stepMs 12 sleeps 5, 5 and 2 ms, and stepMs 0 does not sleep at all.
        for (uint32_t waited = 0; waited < script_.stepMs && !cancelled_; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(5, script_.stepMs - waited)));
        return !cancelled_;
    }

    SimulationScript script_;
    sim::DfuResponder responder_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

// Reads FLORSKMOT_SIMULATION as comma-separated key=value items, for example "upload=7,stepms=20".
// Items without '=' and unknown keys are skipped, and a repeated key keeps its last value. An
// unset variable gives the default script.
SimulationScript simulationScript() {
    SimulationScript script;
    const char* text = std::getenv("FLORSKMOT_SIMULATION");
    std::stringstream items(text ? text : "");
    for (std::string item; std::getline(items, item, ',');) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        if (key == "fail")
            script.failStage = stageFromName(value);
        else if (key == "falsestart")
            script.falseStartStage = stageFromName(value);
        else if (key == "upload")
            script.uploadCode = std::atoi(value.c_str());
        else if (key == "stepms")
            script.stepMs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    }
    return script;
}

std::unique_ptr<Connection> makeSimulatedConnection(const SimulationScript& script) {
    return std::make_unique<SimulatedConnection>(script);
}

}  // namespace florskmot
