// A staged program running in the background while a test talks to it (a
// simulated chip on a pty, a daemon): started with its output in a file,
// ended with SIGTERM when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class BackgroundProcess {
public:
    // Starts the program; its standard output and error go to `output`.
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::filesystem::path output);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits until the output holds the text; false after the limit or when
    // the program ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::string output() const;
    // Ends the program (SIGTERM) and waits for it; its wait status.
    int stop();

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
