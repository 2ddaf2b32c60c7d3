// The stand-in drivers of the SPI adapters on a chip of the test's own,
// served on a thread of the test (in the test's own runtime folder).
#pragma once

#include "plugin.h"

#include "spidevices/server.h"

#include "sim/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace simlacetest {

class StandIn {
public:
    explicit StandIn(int adapters = 1, std::vector<int> ports = {1}) {
        std::string error;
        server_ = spidevices::DeviceServer::start(link_, adapters, ports, &error);
        EXPECT_TRUE(server_) << error;
        if (server_)
            thread_ = std::thread([this] { server_->run(stop_, std::chrono::milliseconds(10)); });
    }
    ~StandIn() { stop(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Takes the devices away, as a driver that went.
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        server_.reset();
    }

    // A control of the chip or its adapters (see sim/chip.h).
    bool set(const char* name, const char* value) {
        sim::SequenceItem item{sim::ItemKind::SetVariable, 0, 0, nullptr, name, value};
        sim::Failure failure;
        return link_.runSequence(&item, 1, failure);
    }
    std::string variable(const char* name) { return link_.variable(name); }
    std::vector<uint16_t> read(uint16_t address, uint16_t count) {
        std::vector<uint16_t> words(count);
        sim::SequenceItem item{sim::ItemKind::Read, address, count, words.data(), nullptr, nullptr};
        sim::Failure failure;
        link_.runSequence(&item, 1, failure);
        return words;
    }
    bool write(uint16_t address, std::vector<uint16_t> words) {
        sim::SequenceItem item{sim::ItemKind::Write, address, static_cast<uint16_t>(words.size()),
                               words.data(),         nullptr, nullptr};
        sim::Failure failure;
        return link_.runSequence(&item, 1, failure);
    }
    std::string log() { return link_.command("SIMLOG").value_or(""); }

private:
    sim::LocalChipLink link_;
    std::unique_ptr<spidevices::DeviceServer> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The lines handed to a plug-in's trace printer.
struct TraceLines {
    static std::vector<std::string>& lines() {
        static std::vector<std::string> all;
        return all;
    }
    static void print(const char* text) { lines().emplace_back(text); }
    static std::string joined() {
        std::string text;
        for (const auto& line : lines())
            text += line;
        return text;
    }
};

// A plug-in on the stand-in drivers, its trace printer installed.
class PluginOnStandIn : public testing::Test {
protected:
    using Ports = std::vector<std::pair<int, std::string>>;

    explicit PluginOnStandIn(const char* file) : plugin(file) {}
    void TearDown() override { plugin.close(); }

    // The devices must be there before the plug-in's first open.
    void startStandIn(int adapters, std::vector<int> ports) {
        standIn = std::make_unique<StandIn>(adapters, std::move(ports));
    }
    void openPlugin() {
        ASSERT_TRUE(plugin.library);
        ASSERT_EQ(plugin.init(), 0);
        TraceLines::lines().clear();
        plugin.get<spifns_set_debug_callback_t>("spifns_set_debug_callback")(&TraceLines::print);
    }
    // "CODE TEXT" of the plug-in's error state.
    std::string error(unsigned short* address = nullptr) {
        std::string text;
        const int code = plugin.lastError(address, &text);
        return std::to_string(code) + " " + text;
    }
    Ports ports() {
        Ports found;
        plugin.get<spifns_enumerate_ports_t>("spifns_enumerate_ports")(
            [](int port, const char* text, void* user) { static_cast<Ports*>(user)->emplace_back(port, text); },
            &found);
        return found;
    }

    std::unique_ptr<StandIn> standIn;
    Plugin plugin;
};

}  // namespace simlacetest
