// A program that ends with its transport still open: the exit path closes it
// in order (no crash, no second free), and the process's own lock file goes.
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <filesystem>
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

class ExitWithOpenTransport : public testing::TestWithParam<const char*> {};

TEST_P(ExitWithOpenTransport, EndsCleanly) {
    TempDir runtime;
    ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"SIMCHIP", GetParam()}};
    options.timeoutSeconds = 30;
    const auto result = runProcess(TOVELPROBE, {"leave", "SPITRANS=DORSIM"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "open=1 read=0\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(processLockFiles(runtime.path()), 0);
    // A daemon started for the probe is not left behind in the folder.
    runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}, options);
}

INSTANTIATE_TEST_SUITE_P(Chips, ExitWithOpenTransport, testing::Values("INPROCESS", "DAEMON"));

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
