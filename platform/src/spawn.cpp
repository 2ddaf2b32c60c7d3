#include "platform/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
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

    // Fork twice so that the daemon is nobody's child: the intermediate
    // process exits at once and is reaped here, the daemon is adopted.
    const pid_t child = ::fork();
    if (child < 0) {
        if (error)
            *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t daemon = ::fork();
        if (daemon != 0)
            ::_exit(daemon < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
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
