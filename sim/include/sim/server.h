// The daemon side: serves one chip to every program that connects.
#pragma once

#include "sim/chip.h"

#include "platform/clock.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace platform {
class LocalServer;
}

namespace sim {

class ChipServer {
public:
    // Listens at `socket`.  Null (with `error`) when that fails.
    static std::unique_ptr<ChipServer> listen(Chip& chip, const std::filesystem::path& socket,
                                              std::string* error = nullptr);
    ~ChipServer();

    // Serves requests until asked to shut down, until nobody has been
    // connected for `idle` (negative: never), or until nobody is connected
    // and the socket's name no longer names its socket (its runtime folder
    // was removed, or another daemon's socket took the name), so no program
    // can reach the chip again.  Every connection is served as its
    // bytes arrive, none waits on another; requests that are ready together
    // run in the order their connections came, and one whose sender has
    // gone before it runs is dropped.
    void run(std::chrono::milliseconds idle);

    // A connection whose request frame is not complete `timeout` after its
    // first byte, or that does not take its answer within that time, is
    // dropped (negative: never).  The clock measures the frames.
    void setFrameTimeout(std::chrono::milliseconds timeout, platform::Clock& clock = platform::systemClock());

    static constexpr std::chrono::milliseconds kDefaultFrameTimeout{5000};

private:
    struct Client;
    ChipServer(Chip& chip, std::unique_ptr<platform::LocalServer> server);
    // Takes what the client sent and answers each complete request; false
    // when the client is to be dropped.
    bool receive(Client& client, bool& stop);

    Chip& chip_;
    std::unique_ptr<platform::LocalServer> server_;
    std::chrono::milliseconds frameTimeout_ = kDefaultFrameTimeout;
    platform::Clock* clock_;
};

}  // namespace sim
