// The cross-process SPI lock, between forked processes and between threads,
// and thread slots.
#include "fakespi.h"

#include "platform/filelock.h"
#include "testsupport/background.h"
#include "testsupport/forkedchild.h"
#include "testsupport/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

using namespace faketest;

namespace {

using Child = testsupport::ForkedChild;

// Every process of a test opens the fake with the same lock name; tovelink
// is opened only after the fork, so no process shares another's lock file,
// and a child takes the lock only once the parent's open (which takes it
// too) is done.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovel_close();
        name_ = processLockName();
    }
    void TearDown() override { tovel_close(); }
    void openFake(const std::string& name) {
        FakeSpi fake;
        fake.reset();
        fake.setAnswer("MUTEXNAME", name.c_str());
        if (tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1) != 1)
            _exit(3);
    }
    std::string name_;
};

TEST_F(LockTest, BeforeOpenLockFails) {
    EXPECT_EQ(0, tovel_lock(-1));
    EXPECT_EQ(0, tovel_unlock());
}

TEST_F(LockTest, NestedHoldsAcrossProcesses) {
    Child child([&](Child& self) {
        self.receive();  // the parent has opened
        openFake(name_);
        for (int i = 0; i < 3; ++i)
            tovel_lock(-1);
        self.send('A');
        tovel_unlock();
        tovel_unlock();
        self.send('B');
        self.receive();
        tovel_unlock();
        self.send('C');
        self.receive();
    });
    openFake(name_);
    child.send('g');
    ASSERT_EQ('A', child.receive());
    EXPECT_EQ(0, tovel_lock(0));
    ASSERT_EQ('B', child.receive());
    EXPECT_EQ(0, tovel_lock(0));  // one hold is left
    EXPECT_EQ(-2, tovel_update_vek_state());
    child.send('x');
    ASSERT_EQ('C', child.receive());
    EXPECT_EQ(1, tovel_lock(1000));
    tovel_unlock();
    child.send('x');
    EXPECT_EQ(0, child.wait());
}

TEST_F(LockTest, WaitingTakerGetsTheLockWhenReleased) {
    Child child([&](Child& self) {
        self.receive();  // the parent has opened
        openFake(name_);
        tovel_lock(-1);
        self.send('A');
        self.receive();
        usleep(100 * 1000);
        tovel_unlock();
        self.receive();
    });
    openFake(name_);
    child.send('g');
    ASSERT_EQ('A', child.receive());
    child.send('x');
    EXPECT_EQ(1, tovel_lock(-1));
    tovel_unlock();
    child.send('x');
    EXPECT_EQ(0, child.wait());
}

TEST_F(LockTest, HolderKilledAbandonsTheLock) {
    Child child([&](Child& self) {
        self.receive();  // the parent has opened
        openFake(name_);
        tovel_lock(-1);
        self.send('A');
        for (;;)
            pause();
    });
    openFake(name_);
    child.send('g');
    ASSERT_EQ('A', child.receive());
    EXPECT_EQ(0, tovel_lock(0));
    child.killHard();
    EXPECT_EQ(1, tovel_lock(2000));
    tovel_unlock();
}

TEST_F(LockTest, ChangedLockNameDropsTheOldHold) {
    const std::string other = name_ + "_other";
    Child child([&](Child& self) {
        self.receive();
        openFake(name_);
        self.send(tovel_lock(0) ? 'Y' : 'N');
        tovel_unlock();
        FakeSpi f;
        f.setAnswer("MUTEXNAME", other.c_str());
        self.send(tovel_lock(0) ? 'Y' : 'N');
    });
    openFake(name_);
    ASSERT_EQ(1, tovel_lock(-1));
    FakeSpi fake;
    fake.setAnswer("MUTEXNAME", other.c_str());
    ASSERT_EQ(1, tovel_lock(-1));  // gives back the hold of name_, takes other
    child.send('x');
    EXPECT_EQ('Y', child.receive());
    EXPECT_EQ('N', child.receive());
    child.wait();
    tovel_unlock();
}

// A child forked after the open is a process of its own: while its parent
// holds the lock, the child's try with a time-out fails once the time is up
// and its write waits; once the parent lets go, the lock is the child's.
TEST_F(LockTest, ChildForkedAfterTheOpenWaitsForItsParentsLock) {
    using namespace std::chrono;
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* released = new (shared) std::atomic<int>(0);
    openFake(name_);
    ASSERT_EQ(1, tovel_lock(-1));
    Child child([&](Child& self) {
        const auto start = steady_clock::now();
        const int tried = tovel_lock(300);
        self.send(tried == 0 && steady_clock::now() - start >= milliseconds(300) ? 'T' : 'F');
        const int written = tovel_write(0x0100, 0x1234);
        self.send(written == 0 && released->load() == 1 ? 'W' : 'E');
        self.send(tovel_lock(0) == 1 ? 'L' : 'N');
        tovel_unlock();
    });
    EXPECT_EQ('T', child.receive()) << "the child's try with a time-out did not wait for the time";
    // The child has started its write: it must not end while the lock is held.
    EXPECT_FALSE(child.saysSomethingWithin(milliseconds(1500))) << "the child wrote while its parent held the lock";
    released->store(1);
    tovel_unlock();
    EXPECT_EQ('W', child.receive()) << "the child's write did not wait for its parent's lock";
    EXPECT_EQ('L', child.receive()) << "the child could not take the lock once it was free";
    EXPECT_EQ(0, child.wait());
    munmap(shared, sizeof(std::atomic<int>));
}

// A thread whose trace waits for its reader (standard error a pipe that
// nobody reads for now) holds no fork of another thread up: the child is
// made, and ends, while the trace still waits.
TEST_F(LockTest, AForkDoesNotWaitForATraceThatWaitsForItsReader) {
    using namespace std::chrono;
    openFake(name_);
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG", "ON"));
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe2(pipeEnds, O_CLOEXEC));
    // Filled, so that the next write waits for a reader.
    ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const char fill[4096] = {};
    while (::write(pipeEnds[1], fill, sizeof fill) > 0) {
    }
    ::fcntl(pipeEnds[1], F_SETFL, 0);
    const int savedError = ::dup(2);
    ASSERT_EQ(2, ::dup2(pipeEnds[1], 2));

    std::atomic<bool> reading{false};
    std::thread tracing([&] {
        reading = true;
        unsigned short word = 0;
        tovel_read(0x0010, &word);
    });
    while (!reading)
        std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(300));  // into the trace's write
    std::promise<int> forked;
    auto ended = forked.get_future();
    std::thread forking([&] {
        Child child([](Child& self) { self.send('C'); });
        forked.set_value(child.receive() == 'C' ? child.wait() : -2);
    });
    const bool made = ended.wait_for(seconds(20)) == std::future_status::ready;

    // Whatever came of it, the trace's reader comes back and everything ends.
    std::thread draining([&] {
        char bytes[4096];
        while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
        }
    });
    tracing.join();
    forking.join();
    tovel_setvar("SPIDEBUG", "OFF");
    ::dup2(savedError, 2);
    ::close(savedError);
    ::close(pipeEnds[1]);
    draining.join();
    ::close(pipeEnds[0]);
    EXPECT_TRUE(made) << "the fork waited for the trace's reader";
    EXPECT_EQ(0, ended.get());
}

// What lies in the lock file's place when it is no file of the runtime
// folder, from before the open or put there after the thread's mutex was
// made (and its lock file taken once): a symbolic link is never followed
// (the file it names is neither made nor locked), and a FIFO holds nobody
// up.  The lock is not taken and the error names the lock file and what
// lies there.  So it is over REMOTE, with the far host's lock file in that
// state: a lock that waits without limit ends without it, and says why in
// the far side's words.
TEST_F(LockTest, NoLockIsMadeThroughALinkOrOnAFifoInTheLockFilesPlace) {
    namespace fs = std::filesystem;
    testsupport::TempDir outside;
    const fs::path existing = outside / "existing";
    testsupport::writeFile(existing, "kept");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* problem;
    };
    const Case cases[] = {
        {"a link to a file that is not there",
         [&](const fs::path& lock) { fs::create_symlink(outside / "made", lock); }, "it is a symbolic link"},
        {"a link to a file", [&](const fs::path& lock) { fs::create_symlink(existing, lock); },
         "it is a symbolic link"},
        {"a FIFO", [](const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }, "it is not a regular file"},
    };
    // netlaced over the fake, whose lock (the fake names none there) is the
    // default's, for the program's transport REMOTE.
    testsupport::Netlaced netlaced("SPITRANS=" + pluginPath(), outside / "netlaced.out");
    ASSERT_FALSE(netlaced.port().empty()) << netlaced.output();
    const std::string farHost = "Far host 127.0.0.1:" + netlaced.port() + ": ";
    ::setenv("NETLACE_PORT", netlaced.port().c_str(), 1);
    for (const bool remote : {false, true}) {
        // The name of a named mutex's lock file (hostlink::namedMutexObjectName).
        const fs::path lock = platform::lockFilePath("zyk_mutex_" + (remote ? std::string("spi_mutex") : name_));
        for (const bool afterTheOpen : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (afterTheOpen ? ", put there after the open" : "") +
                             (remote ? ", over REMOTE" : ""));
                fs::create_directories(lock.parent_path());
                fs::remove(lock);
                if (!afterTheOpen)
                    c.make(lock);
                if (remote)
                    ASSERT_EQ(1, tovel_open("SPITRANS=REMOTE", -1, -1));
                else
                    openFake(name_);
                if (afterTheOpen) {
                    ASSERT_EQ(1, tovel_lock(0));
                    tovel_unlock();
                    fs::remove(lock);
                    c.make(lock);
                }
                tovel_clear_last_error();
                EXPECT_EQ(0, tovel_lock(remote ? -1 : 0));
                std::string text;
                EXPECT_EQ(TOVEL_ERR_NO_LOCK, lastError(&text));
                EXPECT_EQ(text, (remote ? farHost : std::string()) + "Unable to make the SPI lock (" + lock.string() +
                                    ": " + c.problem + ")");
                tovel_close();
                EXPECT_FALSE(fs::exists(outside / "made"));
                EXPECT_EQ(testsupport::readFile(existing), "kept");
                fs::remove(lock);
            }
        }
    }
    ::unsetenv("NETLACE_PORT");
    // netlaced's log says it too.
    EXPECT_NE(netlaced.output().find("the transport's lock could not be taken for 127.0.0.1:"), std::string::npos)
        << netlaced.output();
}

TEST_F(LockTest, ThreadsExcludeEachOtherAndThreadEndReleases) {
    openFake(name_);
    std::atomic<int> stage{0};
    int otherTry = -1;
    std::thread holder([&] {
        tovel_lock(-1);
        tovel_lock(-1);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        // Ends holding twice: the thread's clean-up gives the holds back.
    });
    while (stage != 1)
        std::this_thread::yield();
    std::thread other([&] { otherTry = tovel_lock(0); });
    other.join();
    EXPECT_EQ(0, otherTry);
    EXPECT_EQ(0, tovel_lock(0));
    stage = 2;
    holder.join();
    EXPECT_EQ(1, tovel_lock(1000));
    tovel_unlock();
}

TEST_F(LockTest, CloseDropsEveryThreadsMutexObject) {
    Child child([&](Child& self) {
        self.receive();
        openFake(name_);
        self.send(tovel_lock(0) ? 'Y' : 'N');
    });
    openFake(name_);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        tovel_lock(-1);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
    });
    while (stage != 1)
        std::this_thread::yield();
    tovel_close();
    // The other thread's hold goes at the latest when that thread ends.
    stage = 2;
    holder.join();
    child.send('x');
    EXPECT_EQ('Y', child.receive());
    child.wait();
}

}  // namespace
