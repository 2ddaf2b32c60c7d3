// Helpers for tests that run staged programs as processes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // 0..255, or 128 + signal when killed by one
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

struct ProcessOptions {
    std::filesystem::path workingDirectory;  // empty: the test's own
    std::string input;  // written to standard input
    std::map<std::string, std::string> environment;  // added to (or replacing) the test's
    int timeoutSeconds = 60;  // then the process is killed
};

// Runs a program with arguments (no shell) and collects what it printed.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// A process's state as /proc tells it ('R' running, 'S' asleep in a wait,
// 'T' stopped by a signal, ...); 0 when there is no such process.
char processState(int pid);
// The same of one thread of a process.
char threadState(int pid, int thread);

// The staged installation tree that tests run programs from.
std::filesystem::path stageDir();
// A staged program: <stage>/bin/<name>.
std::filesystem::path stagedProgram(const std::string& name);
// The source tree (for fixtures).
std::filesystem::path sourceDir();

// A fresh, empty folder removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole-file helpers (bytes, no translation).
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace testsupport
