// The daemon side: serves one chip to every program that connects.
#pragma once

#include "sim/chip.h"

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

    // Serves requests until asked to shut down, or until nobody has been
    // connected for `idle` (negative: never).
    void run(std::chrono::milliseconds idle);

private:
    ChipServer(Chip& chip, std::unique_ptr<platform::LocalServer> server);
    Chip& chip_;
    std::unique_ptr<platform::LocalServer> server_;
};

}  // namespace sim
