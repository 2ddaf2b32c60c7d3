// A staged program running beside a test (a simulated chip on a pty, for
// example) until the object goes: started with its standard output and
// error in a file, waited for until it says it is ready, ended with SIGTERM
// and waited for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class BackgroundProcess {
public:
    // Starts the program; `outputFile` receives its standard output and error.
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& outputFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits (up to ten seconds) until its output holds the text; false when
    // it never did or the program ended first.
    bool waitForOutput(const std::string& text);
    std::string output() const;
    // Ends it (SIGTERM) and gives its exit status (-1 when not running).
    int stop();

private:
    std::filesystem::path outputFile_;
    int pid_ = -1;
};

}  // namespace testsupport
