// A program that forks while its threads are inside tovelink and the
// plug-in: every child makes its own calls to the end, on each transport's
// own ground (spidevsim's Tangle adapter, the daemon's simulated chip,
// netlaced), and its words reach its parent's multiplexer position.
#include "plugin.h"

#include "tovelink/tovelink.h"

#include "testsupport/background.h"
#include "testsupport/forkedchild.h"
#include "testsupport/process.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Child = testsupport::ForkedChild;

struct ForkCase {
    const char* what;
    const char* transport;  // the program's
    const char* chipTransport;  // the one that puts a chip at the program's position
};

void PrintTo(const ForkCase& c, std::ostream* os) { *os << c.what; }

class ForkWhileThreadsUseTheTransport : public testing::TestWithParam<ForkCase> {
protected:
    void TearDown() override {
        tovel_close();
        testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
    }
    testsupport::TempDir dir_;
};

// Three threads write and read their own words and ask the plug-in for a
// text, while four children are forked, six times over.  Each child
// writes and reads its own word, takes and gives back the lock and asks for
// a text; it says so within a generous bound, or it hangs.
TEST_P(ForkWhileThreadsUseTheTransport, EveryChildMakesItsOwnCallsToTheEnd) {
    const ForkCase& c = GetParam();
    constexpr int kThreads = 3;
    constexpr int kChildren = 4;
    constexpr int kRuns = 6;
    constexpr int kPosition = 2;
    constexpr uint16_t kThreadAddress = 0x0C00;  // and up, one per thread
    constexpr uint16_t kChildAddress = 0x0C10;  // and up, one per child
    const std::string transport = c.transport;

    std::unique_ptr<testsupport::BackgroundProcess> adapters;
    std::unique_ptr<testsupport::Netlaced> netlaced;
    std::unique_ptr<simlacetest::ScopedEnv> netlacePort;
    if (transport == "USB") {
        adapters = std::make_unique<testsupport::BackgroundProcess>(
            testsupport::stagedProgram("spidevsim"), std::vector<std::string>{"--adapters", "1", "--ports", "0"},
            dir_ / "spidevsim.out");
        ASSERT_TRUE(adapters->waitForOutput("serving")) << adapters->output();
    } else if (transport == "REMOTE") {
        netlaced = std::make_unique<testsupport::Netlaced>("SPITRANS=DORSIM SIMCHIP=INPROCESS", dir_ / "netlaced.out");
        ASSERT_FALSE(netlaced->port().empty()) << netlaced->output();
        netlacePort = std::make_unique<simlacetest::ScopedEnv>("NETLACE_PORT", netlaced->port().c_str());
    }
    const std::string chip = std::string("SPITRANS=") + c.chipTransport;
    ASSERT_EQ(tovel_open(chip.c_str(), -1, kPosition), 1);
    ASSERT_EQ(tovel_setvar("SIMPRESENT", "1"), 0);
    tovel_close();

    const std::string options = "SPITRANS=" + transport;
    ASSERT_EQ(tovel_open(options.c_str(), transport == "USB" ? 0 : -1, kPosition), 1);
    std::atomic<int> failures{0};
    struct Threads {
        std::atomic<bool> stop{false};
        std::vector<std::thread> running;
        ~Threads() { join(); }
        void join() {
            stop = true;
            for (auto& thread : running)
                if (thread.joinable())
                    thread.join();
        }
    } threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.running.emplace_back([&, t] {
            const auto address = static_cast<uint16_t>(kThreadAddress + t);
            for (uint16_t word = 1; !threads.stop; ++word) {
                unsigned short back = 0;
                if (tovel_write(address, word) != 0 || tovel_read(address, &back) != 0 || back != word)
                    ++failures;
                if (*tovel_getvar("MUTEXNAME") == '\0')
                    ++failures;
                std::this_thread::sleep_for(100us);
            }
        });
    }

    const auto wordOf = [](int run, int child) { return static_cast<uint16_t>(0xC000 | run << 4 | child); };
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::unique_ptr<Child>> children;
        for (int k = 0; k < kChildren; ++k) {
            std::this_thread::sleep_for(2ms);
            children.push_back(std::make_unique<Child>([&, run, k](Child& self) {
                const auto address = static_cast<uint16_t>(kChildAddress + k);
                const uint16_t word = wordOf(run, k);
                unsigned short back = 0;
                const bool wrote = tovel_write(address, word) == 0 && tovel_read(address, &back) == 0 && back == word;
                const bool locked = tovel_lock(-1) == 1;
                if (locked)
                    tovel_unlock();
                const bool asked = *tovel_getvar("MUTEXNAME") != '\0';
                self.send(!wrote ? 'W' : !locked ? 'L' : !asked ? 'A' : 'D');
            }));
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (int k = 0; k < kChildren; ++k) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0)));
            if (!children[k]->saysSomethingWithin(left)) {
                ADD_FAILURE() << "child " << k << " hangs";
                continue;
            }
            EXPECT_EQ(children[k]->receive(), 'D') << "child " << k;
            EXPECT_EQ(children[k]->wait(), 0) << "child " << k;
        }
    }
    threads.join();
    EXPECT_EQ(failures, 0) << "the parent's threads failed or read other words";
    // Each child's word is at the parent's position.
    for (int k = 0; k < kChildren; ++k) {
        unsigned short word = 0;
        ASSERT_EQ(tovel_read(static_cast<uint16_t>(kChildAddress + k), &word), 0);
        EXPECT_EQ(word, wordOf(kRuns - 1, k)) << "child " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ForkWhileThreadsUseTheTransport,
                         testing::Values(ForkCase{"USB adapter", "USB", "DORSIM"},
                                         ForkCase{"simulated chip", "DORSIM", "DORSIM"},
                                         ForkCase{"far host", "REMOTE", "REMOTE"}));

}  // namespace
