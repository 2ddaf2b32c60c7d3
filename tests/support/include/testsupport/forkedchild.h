// A forked process that runs a test's function, with a pipe each way: the
// shape every test of what a fork does to a lock or a connection shares.
#pragma once

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace testsupport {

class ForkedChild {
public:
    // Forks; the child runs `body` and ends with status 0 (the body may end
    // it otherwise with _exit).
    explicit ForkedChild(const std::function<void(ForkedChild&)>& body);
    // Kills a child that has not been waited for.
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // One character to the other side, and one from it (0 when the other
    // side has ended).
    void send(char c);
    char receive();
    // Whether the other side has said something (or ended) within the time.
    bool saysSomethingWithin(std::chrono::milliseconds time);
    // Ends the child as a crash or a power cut would.
    void killHard();
    // Waits for the child's end: its exit status, or -1 when a signal ended it.
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

}  // namespace testsupport
