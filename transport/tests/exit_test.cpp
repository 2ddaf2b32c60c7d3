// A program that ends with its transport still open: the exit path closes it
// in order (no crash, no second free, nothing freed that another of its
// threads still uses), and the process's own lock file goes.
#include "testsupport/background.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace {

using testsupport::ProcessOptions;
using testsupport::runProcess;
using testsupport::TempDir;

// Lock files named after a process id left in the runtime folder.
int processLockFiles(const std::filesystem::path& runtime) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime, error))
        if (entry.path().filename().string().find("simlace_inprocess_") != std::string::npos)
            ++count;
    return count;
}

// How a program ends with its transport open.
struct ExitCase {
    const char* name;
    const char* probe;  // tovelprobe's mode: "leave", or "threads" (exit(0) while four threads are in calls)
    const char* chip;  // SIMCHIP: the program's, or netlaced's when `remote`
    bool remote;  // transport REMOTE, through netlaced
    int runs;  // each with another MALLOC_PERTURB_, so that a freed object read later reads as garbage
    const char* out;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ExitWithOpenTransport : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitWithOpenTransport, EndsCleanly) {
    const ExitCase& c = GetParam();
    TempDir runtime;
    {
        std::unique_ptr<testsupport::Netlaced> netlaced;
        std::string options = "SPITRANS=DORSIM";
        ProcessOptions process;
        process.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"SIMCHIP", c.chip}};
        if (c.remote) {
            netlaced = std::make_unique<testsupport::Netlaced>(std::string("SPITRANS=DORSIM SIMCHIP=") + c.chip,
                                                               runtime / "netlaced.out");
            ASSERT_FALSE(netlaced->port().empty()) << netlaced->output();
            options = "SPITRANS=REMOTE";
            process.environment["NETLACE_PORT"] = netlaced->port();
        }
        process.timeoutSeconds = 30;
        for (int run = 0; run < c.runs; ++run) {
            process.environment["MALLOC_PERTURB_"] = std::to_string(1 + run % 255);
            const auto result = runProcess(TOVELPROBE, {c.probe, options}, process);
            ASSERT_EQ(result.exitCode, 0) << "run " << run << "\n" << result.err;
            ASSERT_EQ(result.out, c.out) << "run " << run;
            ASSERT_EQ(result.err, "") << "run " << run;
        }
    }
    EXPECT_EQ(processLockFiles(runtime.path()), 0);
    // A daemon started for the probe is not left behind in the folder.
    ProcessOptions stop;
    stop.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
    runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}, stop);
}

// A program that ends while other threads of it are in calls (a tool with a
// worker thread, Python threads over ctypes) ends with its own status and
// keeps what it printed, whichever way its chip is reached.
INSTANTIATE_TEST_SUITE_P(
    Chips, ExitWithOpenTransport,
    testing::Values(ExitCase{"InProcess", "leave", "INPROCESS", false, 1, "open=1 read=0\n"},
                    ExitCase{"Daemon", "leave", "DAEMON", false, 1, "open=1 read=0\n"},
                    ExitCase{"DaemonWhileThreadsAreInCalls", "threads", "DAEMON", false, 120, "threads=4\n"},
                    ExitCase{"RemoteWhileThreadsAreInCalls", "threads", "INPROCESS", true, 120, "threads=4\n"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// A failure raised from an exit handler, once the main thread's own objects
// have been destroyed, is kept whole as the thread's own error, as any
// other is.
TEST(ThreadError, AFailureRaisedAtExitIsTheThreadsOwn) {
    TempDir runtime;
    ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
    const auto result = runProcess(
        TOVELPROBE, {"errorexit", "SPITRANS=no_such_transport_before", "SPITRANS=no_such_transport_at_exit"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "at exit: error=3 text=Transport type no_such_transport_at_exit.so invalid\n") << result.err;
}

TEST(ProcessLockFile, GoesWhenTheTransportCloses) {
    TempDir runtime;
    ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"SIMCHIP", "INPROCESS"}};
    const auto result = runProcess(TOVELPROBE, {"open", "SPITRANS=DORSIM"}, options);
    EXPECT_EQ(result.out, "open=1 error=0 text=No error transport=DORSIM\n") << result.err;
    EXPECT_EQ(processLockFiles(runtime.path()), 0);
}

}  // namespace
