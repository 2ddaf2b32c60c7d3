// A PC parallel port driven through the kernel's ppdev interface
// (/dev/parportN): bytes to the data register, the status register read
// back after each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class ParallelPort {
public:
    ~ParallelPort();
    ParallelPort(const ParallelPort&) = delete;
    ParallelPort& operator=(const ParallelPort&) = delete;

    // Opens and claims the port for this process alone.  Null (with `error`)
    // when it is missing, taken or not a parallel port.
    static std::unique_ptr<ParallelPort> open(const std::filesystem::path& device, std::string* error = nullptr);

    // Writes each byte to the data register and reads the status register
    // right after it into `status`.
    bool transfer(const uint8_t* bytes, uint8_t* status, size_t count);

private:
    explicit ParallelPort(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace platform
