// The main of every test program.
//
// The program first takes the environment its build gave it (the
// ENVIRONMENT of zyk_add_test, QT_QPA_PLATFORM=offscreen always).  The
// dynamic loader reads its variables only when a program starts, so a
// program whose LD_ variables had to change starts itself again.
//
// Then, before any test runs, the process gets a runtime folder
// (XDG_RUNTIME_DIR) and a configuration folder (XDG_CONFIG_HOME) of its own,
// so that locks, pipes, sockets and settings made by a test, or by the
// programs it starts, never reach the user's folders and never meet those of
// a test running beside it.  Both go when the tests end.
//
// CTest runs a whole suite in one process and sets ZYK_TEST_CASE_TIMEOUT
// (seconds; see cmake/ZykTestSuites.cmake): a test that runs longer ends the
// process with its name, rather than the suite being stopped from outside
// long after with no name given.
#include <gtest/gtest.h>

#include "testsupport/process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

extern const char* const zyk_test_environment[];

namespace {

// Sets the build's variables; true when one the loader reads has changed.
bool takeBuildEnvironment() {
    bool loaderChanged = false;
    for (const char* const* entry = zyk_test_environment; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const std::string value = text.substr(equals + 1);
        const char* now = std::getenv(name.c_str());
        if (now && value == now)
            continue;
        ::setenv(name.c_str(), value.c_str(), 1);
        if (name.starts_with("LD_"))
            loaderChanged = true;
    }
    return loaderChanged;
}

// Ends the process when one test runs over its time.
class CaseTimeout : public testing::EmptyTestEventListener {
public:
    explicit CaseTimeout(int seconds) : limit_(seconds) {
        // The watch takes no signal: those sent to the process stay with the
        // threads of the tests that wait for them.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        watch_ = std::thread([this] { watch(); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~CaseTimeout() override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        watch_.join();
    }

    void OnTestStart(const testing::TestInfo& test) override {
        std::lock_guard lock(mutex_);
        name_ = std::string(test.test_suite_name()) + "." + test.name();
        deadline_ = std::chrono::steady_clock::now() + limit_;
        ++started_;
        running_ = true;
        changed_.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard lock(mutex_);
        running_ = false;
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (!running_) {
                changed_.wait(lock);
                continue;
            }
            const unsigned long test = started_;
            if (changed_.wait_until(lock, deadline_, [&] { return done_ || started_ != test || !running_; }))
                continue;
            std::fprintf(stderr, "\n[  TIMEOUT ] %s ran for over %lld s\n", name_.c_str(),
                         static_cast<long long>(limit_.count()));
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string name_;
    std::chrono::steady_clock::time_point deadline_;
    unsigned long started_ = 0;
    bool running_ = false;
    bool done_ = false;
    std::thread watch_;
};

}  // namespace

int main(int argc, char** argv) {
    if (takeBuildEnvironment() && !std::getenv("ZYK_TEST_RESTARTED")) {
        ::setenv("ZYK_TEST_RESTARTED", "1", 1);
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "cannot start %s again: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    ::unsetenv("ZYK_TEST_RESTARTED");

    testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir user;
    const auto runtime = user / "runtime";
    const auto config = user / "config";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(config);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (const char* seconds = std::getenv("ZYK_TEST_CASE_TIMEOUT")) {
        const int limit = std::atoi(seconds);
        ::unsetenv("ZYK_TEST_CASE_TIMEOUT");  // not passed on to the programs the tests start
        if (limit > 0)
            testing::UnitTest::GetInstance()->listeners().Append(new CaseTimeout(limit));
    }
    return RUN_ALL_TESTS();
}
