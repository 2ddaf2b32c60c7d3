// A new pseudo-terminal that a simulated chip serves, entered in the port map
// as comN so that host programs open it by that name.  The chip end holds a
// descriptor of the port's own end, so that the pty stays usable while no
// host has it open, and lets hosts open it although it is exclusive.  The
// map entry goes with the object.
#pragma once

#include "platform/serial.h"

#include <filesystem>
#include <memory>
#include <string>

namespace sim {

class ServedPty {
public:
    ServedPty() = default;
    ~ServedPty();
    ServedPty(const ServedPty&) = delete;
    ServedPty& operator=(const ServedPty&) = delete;

    // Creates the pty and, when `port` is not empty, maps it as that name.
    bool open(const std::string& port, std::string* error);

    // The chip's end.
    platform::ByteStream& stream() { return *pty_.master; }
    const std::filesystem::path& slavePath() const { return pty_.slavePath; }
    // Bytes the chip wrote that the host has not read yet.
    size_t unreadByHost() const { return keepOpen_ ? keepOpen_->bytesWaiting() : 0; }

private:
    platform::Pty pty_;
    std::unique_ptr<platform::ByteStream> keepOpen_;
    std::string port_;
};

}  // namespace sim
