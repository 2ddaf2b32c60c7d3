#include "platform/spawn.h"

#include "streamio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

DetachedEnd::~DetachedEnd() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool DetachedEnd::waitFor(std::chrono::milliseconds timeout) {
    if (fd_ < 0)
        return true;
    if (!streamio::waitUntil(fd_, POLLIN, std::chrono::steady_clock::now() + timeout))
        return false;
    // Nothing is ever written: readable means the writing end is gone.
    char byte;
    return ::read(fd_, &byte, 1) <= 0;
}

bool spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error,
                   DetachedEnd* end) {
    if (::access(program.c_str(), X_OK) != 0) {
        if (error)
            *error = program.string() + ": " + std::strerror(errno);
        return false;
    }
    // Everything the child needs is prepared before fork: a threaded caller's
    // child may only make async-signal-safe calls.
    const std::string file = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int watch[2] = {-1, -1};
    if (end && ::pipe2(watch, O_CLOEXEC) != 0) {
        if (error)
            *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    // Fork twice so that the daemon is nobody's child: the intermediate
    // process exits at once and is reaped here, the daemon is adopted.
    const pid_t child = ::fork();
    if (child < 0) {
        if (error)
            *error = std::string("fork: ") + std::strerror(errno);
        if (end) {
            ::close(watch[0]);
            ::close(watch[1]);
        }
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t daemon = ::fork();
        if (daemon != 0)
            ::_exit(daemon < 0 ? 1 : 0);
        // The watched end goes to descriptor 3, out of the way of the
        // standard ones first.
        const int held = end ? ::fcntl(watch[1], F_DUPFD, 10) : -1;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (held >= 0)
            ::dup2(held, 3);
        ::close_range(held >= 0 ? 4 : 3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (end) {
        ::close(watch[1]);
        if (end->fd_ >= 0)
            ::close(end->fd_);
        end->fd_ = watch[0];
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error)
            *error = "could not start " + file;
        return false;
    }
    return true;
}

}  // namespace platform
