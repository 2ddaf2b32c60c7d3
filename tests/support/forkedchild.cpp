/*
 * Forks a child that runs a test's body, linked to the parent by one pipe each way; each side
 * keeps its reading end in in_ and its writing end in out_, so send and receive work alike on both
 * sides. The parent ends the child through wait, killHard or else the destructor's SIGKILL.
 */
#include "testsupport/forkedchild.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ForkedChild::ForkedChild(const std::function<void(ForkedChild&)>& body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0)
        ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    // Closing the unused ends lets a reader see end of file once the other side has ended.
    if (pid_ == 0) {
        ::close(down[1]);
        ::close(up[0]);
        in_ = down[0];
        out_ = up[1];
        body(*this);
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
}

ForkedChild::~ForkedChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
}

void ForkedChild::send(char c) { (void)!::write(out_, &c, 1); }

char ForkedChild::receive() {
    char c = 0;
    // read gives 0 at end of file, when the other side's writing end is closed.
    return ::read(in_, &c, 1) == 1 ? c : 0;
}

bool ForkedChild::saysSomethingWithin(std::chrono::milliseconds time) {
    pollfd ready{in_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(time.count())) > 0;
}

void ForkedChild::killHard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Resetting pid_ keeps the destructor from killing and waiting a second time.
    pid_ = -1;
}

int ForkedChild::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
