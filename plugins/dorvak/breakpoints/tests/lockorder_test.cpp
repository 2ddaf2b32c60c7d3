// The locks of a debug session taken in one order everywhere: the
// breakpoints' list, then the back end's, then tovelink's cross-process SPI
// lock.  Breakpoints go in and out on one thread while run control monitors
// the DSP on its own and the GUI thread edits the list, all over tovelink to
// the simulated chip's daemon, while a second process keeps taking
// tovelink's lock: everything ends, nothing waits for ever.
#include "dorvak/plugin/breakpoints/dorbreakpoints.h"
#include "dorvak/plugin/memory/dormemory.h"
#include "dorvak/plugin/runner/dorrunner.h"
#include "dorvak/plugin/vxcmd/vxcmddebug.h"
#include "prompter/recordingprompter.h"
#include "testsupport/process.h"
#include "tovelink/tovelink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

const char* const kChip = "SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=99";
const char* const kMap = R"(<memorymap>
  <mapping name="PM RAM" side="pm" addr="0000" size="1000" type="ram" tag="PM"/>
</memorymap>
)";

// A process of its own that takes and gives back tovelink's lock on the same
// chip until it is killed; it says when it first held it.
pid_t startLockHolder() {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (tovel_open(kChip, -1, -1) != 1)
            _exit(1);
        for (bool first = true;; first = false) {
            if (tovel_lock(-1) == 1) {
                if (first && write(ready[1], "x", 1) != 1)
                    _exit(1);
                usleep(20000);
                tovel_unlock();
            }
            usleep(2000);
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return held ? pid : -1;
}

TEST(LockOrder, InstallingMonitoringAndEditingAtOnceNeverDeadlock) {
    static int argc = 1;
    static char name[] = "lockorder";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    prompter::RecordingPrompter prompts;
    const pid_t holder = startLockHolder();
    ASSERT_GT(holder, 0) << "the second process never held tovelink's lock";

    DorVxcmdDebug debug(QStringLiteral("[SPI|%1]").arg(QLatin1String(kChip)), nullptr);
    ASSERT_TRUE(debug.initialise(QString()));
    QVector<MemoryWord> program(0x40, MemoryWord{0x03000000, 0});  // no-ops
    debug.writeBlock(true, 0x100, program.size(), &program);
    ASSERT_TRUE(debug.writeRegister(0, 0x100));

    testsupport::TempDir dir;
    testsupport::writeFile(dir / "dsp.map", kMap);
    DorMemory memory;
    memory.setDebugger(&debug);
    ASSERT_TRUE(memory.readMemoryMap(QString::fromStdString((dir / "dsp.map").string())));
    DorBreakpoints breakpoints(&memory);
    breakpoints.setDebugger(&debug);
    for (int address : {0x110, 0x120, 0x130})
        ASSERT_EQ(breakpoints.setBreakpoint(QStringLiteral("disassembler:"), address, 1), 0);

    DorRunner runner(&breakpoints, nullptr, &memory);
    runner.setDebugger(&debug);
    runner.monitor();

    std::atomic<int> rounds{0};
    std::atomic<bool> failed{false};
    std::thread installer([&] {
        for (int i = 0; i < 15; ++i) {
            if (!breakpoints.installBreakpoints() || !breakpoints.removeBreakpoints())
                failed = true;
            ++rounds;
        }
    });
    QElapsedTimer timer;
    timer.start();
    bool toggled = false;
    while (rounds < 15 && timer.elapsed() < 60000) {
        // The GUI's edits take the list's lock, then the back end's.
        breakpoints.setBreakpoint(QStringLiteral("disassembler:"), 0x138, toggled ? 0 : 2);
        toggled = !toggled;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    const bool finished = rounds == 15;
    if (!finished) {
        // Deadlocked: nothing would ever end.
        kill(holder, SIGKILL);
        ADD_FAILURE() << "installation stopped after " << rounds << " rounds";
        std::_Exit(1);
    }
    installer.join();
    runner.stopThread(false);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(failed);
    // Every planted word went back.
    unsigned word = 0;
    for (unsigned address : {0x110u, 0x120u, 0x130u}) {
        ASSERT_EQ(debug.readWord(true, address, &word), DorDebugBase::WordDone);
        EXPECT_EQ(word, 0x03000000u) << address;
    }
    EXPECT_TRUE(prompts.boxes().empty());
    debug.close();
    tovel_close();
    testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
}

}  // namespace
