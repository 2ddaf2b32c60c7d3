/*
 * Gives sole use of a parallel port through the kernel's ppdev interface: open claims the port
 * exclusively, transfer writes bytes to its data lines and reads its status lines after each one,
 * and the destructor gives up the claim before closing.
 */
#include "platform/parport.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

ParallelPort::~ParallelPort() {
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
}

std::unique_ptr<ParallelPort> ParallelPort::open(const std::filesystem::path& device, std::string* error) {
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = device.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    // Exclusive use is asked before the claim, as ppdev requires; if either step fails, the
    // descriptor is closed.
    if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
        if (error)
            *error = device.string() + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ParallelPort>(new ParallelPort(fd));
}

// `status` needs room for `count` bytes. Entry i holds the status read just after byte i is
// written. The first failed call returns false and leaves later entries unwritten.
bool ParallelPort::transfer(const uint8_t* bytes, uint8_t* status, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned char data = bytes[i];
        unsigned char line = 0;
        if (::ioctl(fd_, PPWDATA, &data) != 0 || ::ioctl(fd_, PPRSTATUS, &line) != 0)
            return false;
        status[i] = line;
    }
    return true;
}

}  // namespace platform
