// A test's own chip, served over a socket by a ChipServer on a thread.
#pragma once

#include "sim/link.h"
#include "sim/server.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

class ServedChip : public testing::Test {
protected:
    void SetUp() override {
        server_ = sim::ChipServer::listen(chip_, socket(), nullptr);
        ASSERT_TRUE(server_);
        configure(*server_);
        if (servesAtOnce())
            serve();
    }
    // Starts serving: until then connections wait in the listener's backlog.
    void serve() {
        thread_ = std::thread([this] { server_->run(std::chrono::milliseconds(-1)); });
    }
    void TearDown() override {
        if (thread_.joinable()) {
            sim::Failure failure;
            if (auto link = sim::RemoteChipLink::connect(socket(), {}, failure))
                link->shutdown();
            thread_.join();
        }
    }
    // Settings of the server before it runs.
    virtual void configure(sim::ChipServer&) {}
    // Whether the server runs from the start, or once the test calls serve().
    virtual bool servesAtOnce() const { return true; }
    std::filesystem::path socket() const { return dir_ / "chip.sock"; }

    testsupport::TempDir dir_;
    sim::Chip chip_;
    std::unique_ptr<sim::ChipServer> server_;
    std::thread thread_;
};
