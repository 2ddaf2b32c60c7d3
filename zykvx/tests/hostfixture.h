// A driver host in simulated time for the driver's tests: chips are plugged
// into its bus and opened through the client API, and the machine runs only
// as the test lets time pass.
#pragma once

#include "zykvx/host.h"

#include "kernel/registry.h"

#include "usbio/codes.h"
#include "usbio/device.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zykvx::testing {

using namespace std::chrono_literals;
using usbio::NTSTATUS;

// What a request started without waiting brought back.  The state outlives
// the object, so that a request a failed test leaves behind completes into
// it harmlessly.
struct Pending {
    struct State {
        std::atomic<bool> done{false};
        usbio::Result result;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<bool>& done = state->done;
    usbio::Result& result = state->result;
    usbio::Completion completion() {
        return [state = state](const usbio::Result& r) {
            state->result = r;
            state->done = true;
        };
    }
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { makeHost(); }
    void TearDown() override {
        devices.clear();
        if (host) {
            std::string report;
            for (int port : host->ports())
                host->unplug(port);
            host->machine().runFor(1s);
            EXPECT_TRUE(host->clean(&report)) << report;
        }
        usbio::setProvider(nullptr);
        host.reset();
    }

    void makeHost() {
        usbio::setProvider(nullptr);
        host = std::make_unique<DeviceHost>(clock, registry());
        usbio::setProvider(host.get());
    }
    std::filesystem::path registry() const { return temp / "zykvx.ini"; }
    void setRegistry(const std::string& group, const std::string& name, const kernel::Registry::Value& value) {
        kernel::Registry(registry()).set(group, name, value);
    }
    kernel::Machine& machine() { return host->machine(); }

    int plug(const sim::UsbChipOptions& options = {}) {
        const int port = host->plugChip(options);
        machine().runFor(5ms);
        return port;
    }
    // Opens a device; null (and `status`) when it does not open.
    usbio::Device* open(const std::string& name, NTSTATUS* status = nullptr) {
        NTSTATUS result = 0;
        auto device = usbio::open(name, &result);
        if (status)
            *status = result;
        if (!device)
            return nullptr;
        devices.push_back(std::move(device));
        return devices.back().get();
    }
    void close(usbio::Device* device) {
        for (auto it = devices.begin(); it != devices.end(); ++it)
            if (it->get() == device) {
                devices.erase(it);
                return;
            }
    }
    // A control request waited for at most `limit` of simulated time.
    usbio::Result control(usbio::Device* device, uint32_t code, std::vector<uint8_t> input = {},
                          std::vector<uint8_t>* output = nullptr, std::chrono::milliseconds limit = 2000ms) {
        return device->call(code, input.data(), static_cast<uint32_t>(input.size()), output ? output->data() : nullptr,
                            output ? static_cast<uint32_t>(output->size()) : 0, limit);
    }
    bool runUntil(const std::function<bool()>& condition, std::chrono::nanoseconds limit = 5s) {
        return machine().runUntil(condition, limit);
    }

    testsupport::TempDir temp;
    platform::TestClock clock;
    std::unique_ptr<DeviceHost> host;
    std::vector<std::unique_ptr<usbio::Device>> devices;
};

// An HCI command: opcode, length, parameters.
inline std::vector<uint8_t> hciCommand(uint16_t opcode, std::vector<uint8_t> parameters = {}) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                               static_cast<uint8_t>(parameters.size())};
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    return bytes;
}

// An ACL packet: handle 0x0001 and the data.
inline std::vector<uint8_t> aclPacket(const std::vector<uint8_t>& data, uint16_t handle = 1) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                               static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

}  // namespace zykvx::testing
