// The execution environment in the test process: finding the program, the
// statuses it reports, and its memory.
#include "cli/consolesinks.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "vekenvironment.h"
#include "veksimtest.h"

#include <QCoreApplication>
#include <QDir>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using veksim::VekEnvironment;
using veksimtest::assembleSource;

const char* kCountdown = R"(
        MODULE countdown
        .CPACK {CODE}, H'0100
        .CODE
$main:  LD      AL,#3
again:  PRINT   AL,#1
        SUB     AL,#1
        BNE     again
done:   BRA     done
        ENDMOD
)";

// Records the statuses it is told, and prints nothing.
class RecordingEvents : public IExecutionEventsImpl {
public:
    using IExecutionEventsImpl::IExecutionEventsImpl;
    // Text is gathered rather than printed; seriousSeen, once set, stays true.
    void feedback(const QString& text, const QString&, bool serious) override {
        output += text;
        seriousSeen = seriousSeen || serious;
    }
    // The base class still receives each status before it is recorded.
    void programStatusChanged(IExecutionEnvironment::ProgramStatus status) override {
        IExecutionEventsImpl::programStatusChanged(status);
        programStatuses << status;
    }
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status) override { processorStatuses << status; }
    QString output;
    bool seriousSeen = false;
    QList<int> programStatuses;
    QList<int> processorStatuses;
};

// Members are built in declaration order: dir exists before project is rooted at it, and sink
// exists before events is queried from it. The destructor releases what create and the events
// query obtained.
struct Environment : ::testing::Test {
    testsupport::TempDir dir;
    Project project{QStringLiteral("countdown"), QString::fromStdString(dir.path().string())};
    std::ostringstream printed;
    RecordingEvents* sink = new RecordingEvents(printed);
    IExecutionEvents* events = queryComponent<IExecutionEvents>(sink, IID_IExecutionEvents);
    VekEnvironment* environment = nullptr;

    // create initialises the environment against this fixture's project and events. A failed
    // ASSERT in this void helper returns only from create, and the test itself goes on.
    void create(const char* variant = "vek5") {
        auto* object = new VekEnvironment(QLatin1String(variant), false);
        QUnknownInterface* out = nullptr;
        object->queryInterface(IID_IExecutionEnvironment, &out);
        environment = object;
        IProject* projectInterface = newProjectInterface(&project);
        ASSERT_TRUE(environment->initialise(projectInterface, events, QString()));
        projectInterface->release();
    }
    // Starts the run, then processes Qt events for at most 1000 rounds, stopping as soon as the
    // sink no longer reports running.
    void runToEnd() {
        environment->run();
        for (int i = 0; i < 1000 && sink->isRunning(); ++i)
            QCoreApplication::processEvents();
    }
    // Released through the environment interface the queryInterface call in create asked for.
    ~Environment() override {
        if (environment)
            static_cast<IExecutionEnvironment*>(environment)->release();
        events->release();
    }
};

// The process's resident memory in KiB, from the kernel's account of it.
long residentKiB() {
    // Reads the VmRSS line, such as "VmRSS:   12345 kB". std::stol skips the spaces after the
    // six-character label and stops at " kB"; -1 means the file or line was not found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The IDE makes an environment of every feature at start only to ask what it
// offers: until a program is loaded an environment holds no memory spaces,
// and its memory still reads as zeros.
TEST(EnvironmentMemory, AnEnvironmentAskedWhatItOffersTakesNoMemorySpaces) {
    constexpr int kEnvironments = 64;
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    std::vector<IExecutionEnvironment*> made;
    for (int i = 0; i < kEnvironments; ++i) {
        // Half of the environments are made with the second argument true, and the check below
        // expects neither kind to offer multiprocessor support.
        auto* object = new VekEnvironment(QStringLiteral("vek5"), i % 2 == 1);
        QUnknownInterface* out = nullptr;
        ASSERT_EQ(object->queryInterface(IID_IExecutionEnvironment, &out), QS_OK);
        made.push_back(static_cast<IExecutionEnvironment*>(object));
        EXPECT_EQ(object->queryInterface(IID_IMultiProcessorSupport, &out), QE_NOINTERFACE);
    }
    // Two spaces of 64K words each would be 256 KiB an environment.
    EXPECT_LT(residentKiB() - before, kEnvironments * 64L);
    // Starts nonzero, so only a read that really writes 0 passes the check below.
    unsigned value = 1;
    auto* memory = queryComponent<IMemory>(made.front(), IID_IMemory);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->readMemory(1, AccessWord16, 0x1234, &value), MemoryOk);
    EXPECT_EQ(value, 0u);
    memory->release();
    for (IExecutionEnvironment* environment : made)
        environment->release();
}

// The program is reached only through the outputDir property. There is no constant table or symbol
// table beside it, and start(true) has nothing to attach to.
TEST_F(Environment, FindsTheProgramThroughOutputDirAndRunsIt) {
    std::filesystem::create_directories(dir / "out");
    testsupport::TempDir build;
    assembleSource(build, "countdown", kCountdown);
    std::filesystem::copy_file(build / "countdown.vpv", dir / "out" / "countdown.vpv");
    project.properties().setProperty(QStringLiteral("outputDir"), QStringLiteral("out"), QString());
    create();
    EXPECT_EQ(environment->codeFile(), QString::fromStdString((dir / "out" / "countdown.vpv").string()));
    EXPECT_EQ(environment->constantFile(), QString()) << "no constant table beside it";
    ASSERT_TRUE(environment->start(false));
    EXPECT_FALSE(environment->start(true)) << "nothing to attach to";
    QString file;
    int line = 0;
    EXPECT_FALSE(environment->currentProgramLocation(file, line)) << "no symbol table beside it";
    runToEnd();
    EXPECT_EQ(sink->output, QStringLiteral("321"));
    // Without a place to show, loading reports no stop.
    EXPECT_EQ(sink->programStatuses,
              (QList<int>{IExecutionEnvironment::ProgramRunning, IExecutionEnvironment::ProgramFinished}));
}

TEST_F(Environment, TheSymbolTablePlacesTheStopAtTheFirstInstructionsSourceLine) {
    assembleSource(dir, "countdown", kCountdown);
    create();
    QString file;
    int line = 0;
    EXPECT_FALSE(environment->currentProgramLocation(file, line)) << "nothing loaded yet";
    ASSERT_TRUE(environment->start(false));
    EXPECT_EQ(sink->programStatuses, QList<int>{IExecutionEnvironment::ProgramStopped});
    ASSERT_TRUE(environment->currentProgramLocation(file, line));
    EXPECT_EQ(file, QString::fromStdString((dir / "countdown.asm").string()));
    EXPECT_EQ(line, 5) << "$main's line";

    // A program that has finished is nowhere: no line to mark.
    runToEnd();
    ASSERT_EQ(sink->programStatuses.last(), IExecutionEnvironment::ProgramFinished);
    EXPECT_FALSE(environment->currentProgramLocation(file, line)) << "line " << line;
}

// Nothing is assembled, so start fails with serious feedback headed by the variant's name, and a
// later run() reports no status at all.
TEST_F(Environment, AMissingProgramIsReportedAndNotStarted) {
    create();
    EXPECT_FALSE(environment->start(false));
    EXPECT_TRUE(sink->seriousSeen);
    EXPECT_TRUE(sink->output.startsWith(QStringLiteral("Vek5 Simulator: "))) << sink->output.toStdString();
    environment->run();
    EXPECT_TRUE(sink->programStatuses.isEmpty());
}

// A 32-bit write at 0x10 puts 0x1234 in word 0x10, so the high half comes first. A byte write
// keeps only the low 8 bits of 0x1FF. A 32-bit read at 0xFFFF would need 0x10000, and the block
// read from 0xFFFE fails only for its third word.
TEST_F(Environment, MemoryAccessModesAndStatuses) {
    testsupport::TempDir build;
    assembleSource(build, "countdown", kCountdown);
    std::filesystem::copy_file(build / "countdown.vpv", dir / "countdown.vpv");
    create();
    ASSERT_TRUE(environment->start(false));
    IMemory* memory = queryComponent<IMemory>(static_cast<IExtension*>(environment), IID_IMemory);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(memory->memoryRegions().size(), 2);
    EXPECT_EQ(memory->memoryRegions()[1].highAddress, 0xFFFF);

    EXPECT_EQ(memory->writeMemory(1, AccessWord32, 0x10, 0x12345678, 1), MemoryOk);
    unsigned value = 0;
    EXPECT_EQ(memory->readMemory(1, AccessWord16, 0x10, &value), MemoryOk);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(memory->readMemory(1, AccessWord32, 0x10, &value), MemoryOk);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(memory->writeMemory(1, AccessByte, 0x20, 0x1FF, 1), MemoryOk);
    EXPECT_EQ(memory->readMemory(1, AccessWord16, 0x20, &value), MemoryOk);
    EXPECT_EQ(value, 0xFFu);

    EXPECT_EQ(memory->readMemory(1, AccessWord16, 0x10, nullptr), MemoryBadPointer);
    EXPECT_EQ(memory->readMemory(2, AccessWord16, 0x10, &value), MemoryNoMemory);
    EXPECT_EQ(memory->readMemory(1, AccessWord16, 0x10000, &value), MemoryNoMemory);
    EXPECT_EQ(memory->readMemory(1, AccessWord32, 0xFFFF, &value), MemoryNoMemory);

    MemoryBuffer buffer;
    memory->readMemoryBlock(1, AccessWord16, 0xFFFE, 3, buffer);
    ASSERT_EQ(buffer.size(), 3);
    EXPECT_EQ(buffer[0].status, unsigned(MemoryOk));
    EXPECT_EQ(buffer[2].status, unsigned(MemoryNoMemory));
    // The program's first word is in code space at its start.
    EXPECT_EQ(memory->readMemory(0, AccessWord16, 0x100, &value), MemoryOk);
    EXPECT_NE(value, 0u);
    memory->release();
}

// SLEEP leaves the processor sleeping and the program stopped after one "7"; wakeup() lets it
// print the second and reach its closing branch.
TEST_F(Environment, ASleepingProgramHaltsAndWakesUp) {
    testsupport::TempDir build;
    assembleSource(build, "countdown", R"(
        MODULE countdown
        .CPACK {CODE}, H'0100
        .CODE
$main:  LD      AL,#7
        PRINT   AL,#1
        SLEEP
        PRINT   AL,#1
done:   BRA     done
        ENDMOD
)");
    std::filesystem::copy_file(build / "countdown.vpv", dir / "countdown.vpv");
    create();
    ASSERT_TRUE(environment->start(false));
    runToEnd();
    EXPECT_EQ(sink->output, QStringLiteral("7"));
    EXPECT_EQ(sink->processorStatuses.last(), IExecutionEnvironment::ProcessorSleeping);
    EXPECT_EQ(sink->programStatuses.last(), IExecutionEnvironment::ProgramStopped);
    environment->wakeup();
    for (int i = 0; i < 1000 && sink->isRunning(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(sink->output, QStringLiteral("77"));
    EXPECT_EQ(sink->programStatuses.last(), IExecutionEnvironment::ProgramFinished);
}

}  // namespace

// The QCoreApplication is made before the tests run, so the Qt objects and the processEvents loops
// in them have an application.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
