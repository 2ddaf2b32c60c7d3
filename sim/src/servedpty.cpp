/*
 * Opens a pseudo-terminal, keeps its slave open and can map a port name onto it, unmapped on
 * destruction.
 */
#include "sim/servedpty.h"

namespace sim {

ServedPty::~ServedPty() {
    if (!port_.empty())
        platform::unmapPort(port_);
}

bool ServedPty::open(const std::string& port, std::string* error) {
    if (!platform::openPty(pty_, error))
        return false;
    platform::SerialSettings raw;
    keepOpen_ = platform::openSerialDevice(pty_.slavePath, raw, error);
    if (!port.empty()) {
        if (!platform::mapPort(port, pty_.slavePath, error))
            return false;
        // Set only once mapping succeeds, so the destructor leaves failed names alone.
        port_ = port;
    }
    if (keepOpen_)
        platform::releaseExclusive(*keepOpen_);
    return true;
}

}  // namespace sim
