/*
 * Runs a program as a child process whose three standard streams are pipes, feeding its input and
 * collecting both outputs until they close or a deadline passes. It also reads process and thread
 * states from /proc, finds the staged and source trees, and offers a self-removing temporary
 * folder and whole-file reads and writes. runProcess builds every string the child needs before
 * forking, so the child only redirects its streams, changes folder and execs.
 */
#include "testsupport/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process's current environment, copied as the base of the child's.
extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

ProcessResult runProcess(const fs::path& program, const std::vector<std::string>& args, const ProcessOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC closes the original pipe ends on exec, so the child keeps only its dup2 copies on
    // 0, 1 and 2, and output reads reach end of file once the child exits.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // A name set in the options is dropped here and appended below, so it replaces the
        // inherited value: PATH inherited and PATH given yields one PATH entry.
        if (!options.environment.count(key))
            envStrings.push_back(entry);
    }
    for (const auto& [key, value] : options.environment)
        envStrings.push_back(key + "=" + value);

    std::vector<char*> argv;
    std::string programString = program.string();
    // execve wants char*, so it points into local copies that stay alive through fork and exec.
    argv.push_back(programString.data());
    std::vector<std::string> argCopy = args;
    for (auto& a : argCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // In the child a failed chdir exits with 126 and a failed execve with 127; the caller sees
    // these as exitCode.
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(126);
        execve(programString.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    // With no input the child sees end of file at once; otherwise the write end is non-blocking,
    // so a large input cannot stall the loop while the child's output pipes fill.
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        // Past the deadline the child is killed and the loop left; waitpid then gives 128 + 9 =
        // 137.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // Each pollfd starts with revents 0, so after an interrupted poll nothing is read and the
        // loop polls again.
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                // A failed write, such as the child closing its input, stops the feeding, but
                // output is still collected.
                if (w < 0 || written == options.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            // A read of 0 (end of file) or an error closes that stream.
            const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0) {
                (fds[i].fd == outPipe[0] ? result.out : result.err).append(buffer, static_cast<size_t>(r));
            } else {
                if (fds[i].fd == outPipe[0])
                    outOpen = false;
                else
                    errOpen = false;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    // Retried after a signal; the child must be reaped even after a kill.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A status that is neither an exit nor a signal leaves exitCode at -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

namespace {

char stateIn(const fs::path& statFile) {
    std::ifstream stat(statFile);
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may hold anything, spaces and ')' too: the
    // state follows the last ')'.
    const size_t name = line.rfind(')');
    // For "42 (a) b) S 1", the last ')' is at index 7, so the state is at index 9: 'S'. An
    // unreadable file gives an empty line, and the result is 0.
    return name != std::string::npos && line.size() > name + 2 ? line[name + 2] : 0;
}

}  // namespace

char processState(int pid) { return stateIn(fs::path("/proc") / std::to_string(pid) / "stat"); }

char threadState(int pid, int thread) {
    return stateIn(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(thread) / "stat");
}

fs::path stageDir() {
    // An unset or empty variable falls back to the built-in folder.
    if (const char* env = std::getenv("ZYK_STAGE_DIR"); env && *env)
        return env;
    return ZYK_DEFAULT_STAGE_DIR;
}

fs::path stagedProgram(const std::string& name) { return stageDir() / "bin" / name; }

fs::path sourceDir() { return ZYK_SOURCE_DIR; }

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zyktest-XXXXXX").string();
    // mkdtemp writes the name it made over the XXXXXX in the pattern.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, for instance when a test already
    // removed the folder.
    fs::remove_all(path_, ec);
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    // trunc drops any earlier content before the bytes are written.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace testsupport
