/*
 * Starts a staged program with posix_spawn, sends its standard output and error into one file, and
 * keeps its pid so later calls can poll, signal and reap it. waitForOutput rereads that file
 * through output() until a text shows or the process is reaped, and stop sends SIGTERM and
 * collects the status; the destructor calls stop, so the process does not outlive its object.
 * stoppedBySignal reads each thread's state under /proc, and Netlaced wraps a BackgroundProcess
 * and reads its port from the listening line.
 */
#include "testsupport/background.h"

#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace testsupport {

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& outputFile)
    : outputFile_(outputFile) {
    // argv points into the strings of `all`, so `all` must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC clears any earlier run's output, so waitForOutput cannot match stale text; the dup2
    // below makes fd 2 share this open file, so both streams land in it in order.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // argv[0] is used as a path, not searched in PATH; on failure pid_ stays -1, so waitForOutput
    // gives false and stop gives -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() { stop(); }

std::string BackgroundProcess::output() const {
    return std::filesystem::exists(outputFile_) ? readFile(outputFile_) : std::string();
}

bool BackgroundProcess::waitForOutput(const std::string& text) {
    // The predicate is also true once the process has ended, so the text is checked again: ending
    // without it gives false.
    return waitUntil([&] {
               if (output().find(text) != std::string::npos)
                   return true;
               // Reaping with WNOHANG lets the wait end at once when the program dies, and the -1
               // keeps stop from signalling a pid that is no longer this child.
               if (pid_ >= 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
                   pid_ = -1;  // it ended
               return pid_ < 0;
           }) &&
           output().find(text) != std::string::npos;
}

int BackgroundProcess::stop() {
    if (pid_ < 0)
        return -1;
    int status = -1;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // For example, a program ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool stoppedBySignal(int pid) {
    // Each thread's state is the letter after its name, which ends at the
    // last ')'.
    std::error_code error;
    bool any = false;
    // With the error overload, a missing /proc entry yields no iterations, so `any` stays false
    // and the result is false.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string line = readFile(task.path() / "stat");
        const size_t name = line.rfind(')');
        // The state follows ") ": in "1234 (prog) T 1 ..." the last ')' is at 10 and 'T' at 12;
        // rfind copes with a ')' inside the name.
        if (name == std::string::npos || line.size() <= name + 2 || line[name + 2] != 'T')
            return false;
        any = true;
    }
    return any;
}

Netlaced::Netlaced(const std::string& options, const std::filesystem::path& outputFile, const std::string& port)
    : process_(stagedProgram("netlaced"), {"--options", options, "--port", port}, outputFile) {
    if (!process_.waitForOutput("listening on"))
        return;
    // "netlaced: listening on 127.0.0.1:PORT for tovelink messages ..."
    const std::string out = output();
    const size_t colon = out.rfind(':', out.find(" for "));
    if (colon != std::string::npos)
        port_ = std::to_string(std::stoul(out.substr(colon + 1)));
}

}  // namespace testsupport
