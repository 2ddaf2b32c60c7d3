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
    // Its process id (-1 when not running), for signals a test sends it.
    int pid() const { return pid_; }

private:
    std::filesystem::path outputFile_;
    int pid_ = -1;
};

// Whether every thread of a process is stopped (by SIGSTOP).  A stop takes
// effect in each thread only as that thread next runs: on a busy machine a
// thread of a process that was sent SIGSTOP may still serve a request for a
// while, so a test that needs the process silent waits for this.
bool stoppedBySignal(int pid);

// netlaced, the far side of transport REMOTE, beside a test: serving the
// transport its options name on a port (0: one the system picks), waited
// for until it listens, ended with the object.
class Netlaced {
public:
    Netlaced(const std::string& options, const std::filesystem::path& outputFile, const std::string& port = "0");

    // Where it listens (for NETLACE_PORT); empty when it never did.
    const std::string& port() const { return port_; }
    std::string output() const { return process_.output(); }
    int stop() { return process_.stop(); }
    int pid() const { return process_.pid(); }

private:
    BackgroundProcess process_;
    std::string port_;
};

}  // namespace testsupport
