/*
 * Runs a command through the system shell and waits for a key on the terminal; both flush standard
 * output first so earlier text appears before what follows.
 */
#include "platform/shell.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

// Returns the command's exit code, 128 plus the signal number when a signal ended it (SIGKILL
// gives 137), and -1 when it could not be run.
int runShellCommand(const std::string& commandLine) {
    std::fflush(nullptr);
    const int status = std::system(commandLine.c_str());
    if (status == -1)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

void pauseForKey() {
    std::fputs("Press any key to continue . . . ", stdout);
    std::fflush(stdout);
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key = 0;
    // Only an interrupted wait is taken up again; a closed or unreadable
    // standard input ends it, like its end.
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace platform
