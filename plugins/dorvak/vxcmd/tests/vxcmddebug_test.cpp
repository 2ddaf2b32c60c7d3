// The VXCMD back end against the firmware of a simulated chip in this
// process: initialisation, run control, registers, memory, breakpoints, and
// what each kind of failure does to the link.
#include "chiptransport.h"
#include "dorvak/plugin/vxcmd/dordebugpdu.h"
#include "dorvak/plugin/vxcmd/vxcmddebug.h"
#include "dorvak/plugin/vxcmd/vxcmdtransport.h"
#include "sim/chip.h"
#include "sim/dspcore.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Program memory is filled with this value so that a run from 0 advances one address per word: it
// stops at the breakpoint at 5, and one step then leaves the PC at 6.
constexpr uint32_t kNop = 0x03000000;

class VxcmdDebug : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            // Static because QCoreApplication keeps references to argc and argv, which must
            // outlive it. It is made once per process and never deleted.
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        // Every transport the back end builds goes through this factory. `transport` is replaced
        // each time, so it always points at the latest ChipTransport, which the DebugTransport
        // owns.
        DorVxcmdDebug::setTransportFactory([this](const QStringList& answers, uint32_t) {
            seenAnswers = answers;
            return new DebugTransport([this](vxcmd_trans_error_handler& handler) {
                // `answerer` is read when the transport is created, so a test must set it before
                // connect().
                transport = new ChipTransport(&handler, answerer ? answerer : ChipTransport::firmware(chip), sent);
                return transport;
            });
        });
    }
    // Clears the factory so that its lambda, which captures `this`, is not used after the fixture
    // is gone.
    void TearDown() override { DorVxcmdDebug::setTransportFactory(nullptr); }

    // The simulated chip reports this DSP version; the back end accepts 100 and refuses 102.
    void setDsp(const char* version) {
        sim::Failure failure;
        ASSERT_TRUE(chip.setVariable("SIMDSPVERSION", version, failure));
    }
    std::unique_ptr<DorVxcmdDebug> connect(const char* version = "100") {
        setDsp(version);
        auto debug = std::make_unique<DorVxcmdDebug>(QStringLiteral("[SPI|SPITRANS=DORSIM]"), nullptr);
        // The spy is attached before open() so it also records prints made while opening and
        // initialising.
        printed = std::make_unique<QSignalSpy>(debug.get(), &DorDebugBase::print);
        EXPECT_TRUE(debug->open("[SPI|SPITRANS=DORSIM]"));
        debug->initialise(QString());
        return debug;
    }
    QStringList prints() {
        // Events are processed first so that any print delivered through the event loop is
        // counted.
        QCoreApplication::processEvents();
        QStringList texts;
        for (const QList<QVariant>& args : *printed)
            texts << args.at(0).toString();
        return texts;
    }
    // The commands sent since the last call, by number.
    std::vector<int> commands() {
        std::vector<int> numbers;
        for (const std::string& unit : sent)
            numbers.push_back(std::stoi(unit.substr(25, 4), nullptr, 16));
        sent.clear();
        return numbers;
    }

    sim::Chip chip;
    ChipTransport::Answerer answerer;
    ChipTransport* transport = nullptr;
    std::vector<std::string> sent;
    QStringList seenAnswers;
    std::unique_ptr<QSignalSpy> printed;
};

TEST_F(VxcmdDebug, ConnectsAndRunsToABreakpoint) {
    auto debug = connect();
    ASSERT_TRUE(debug->isOpen()) << prints().join("\n").toStdString();
    EXPECT_EQ(seenAnswers, (QStringList{"SPI", "SPITRANS=DORSIM"}));
    // For DSP 100, four numbered breakpoints are available, without restriction.
    EXPECT_EQ(debug->numberedBreakpointCount(), 4);
    EXPECT_FALSE(debug->restrictedBreakpoints());

    QVector<MemoryWord> program(16, MemoryWord{kNop, 0});
    debug->writeBlock(true, 0, 16, &program);
    for (const MemoryWord& word : program)
        EXPECT_EQ(word.status, MemoryWord::Done);
    unsigned word = 0;
    EXPECT_EQ(debug->readWord(true, 7, &word), MemoryWord::Done);
    EXPECT_EQ(word, kNop);

    ASSERT_TRUE(debug->setNumberedBreakpoint(1, 5));
    ASSERT_TRUE(debug->run());
    DorDebugBase::DorState state = DorDebugBase::Running;
    ASSERT_TRUE(debug->readState(&state));
    EXPECT_EQ(state, DorDebugBase::StoppedAtBreakpoint);
    unsigned pc = 0;
    ASSERT_TRUE(debug->readRegister(0, &pc));
    EXPECT_EQ(pc, 5u);
    ASSERT_TRUE(debug->clearNumberedBreakpoint(1));
    ASSERT_TRUE(debug->step());
    commands();
    ASSERT_TRUE(debug->readRegister(0, &pc));
    EXPECT_EQ(pc, 6u);
    // The step has already fetched the context, so reading the PC afterwards sends nothing.
    EXPECT_TRUE(commands().empty()) << "the step's context answers from the cache";
}

TEST_F(VxcmdDebug, RewritesThePcBeforeRunningAfterARegisterWrite) {
    auto debug = connect();
    ASSERT_TRUE(debug->isOpen());
    ASSERT_TRUE(debug->stop());
    commands();
    // Register 5 is not the PC, so the following run first reads the context and writes the PC
    // back.
    ASSERT_TRUE(debug->writeRegister(5, 0x123456));
    ASSERT_TRUE(debug->run());
    // Write r0, get the context, write the PC back, run.
    EXPECT_EQ(commands(), (std::vector<int>{kDorWriteRegister, kDorGetContext, kDorWriteRegister, kDorRun}));
    ASSERT_TRUE(debug->stop());
    commands();
    // Writing register 0, the PC, needs no rewrite: only the write and the run go out.
    ASSERT_TRUE(debug->writeRegister(0, 3));
    ASSERT_TRUE(debug->run());
    EXPECT_EQ(commands(), (std::vector<int>{kDorWriteRegister, kDorRun}));
    unsigned value = 0;
    ASSERT_TRUE(debug->stop());
    // The value written before the first run is still there after it.
    ASSERT_TRUE(debug->readRegister(5, &value));
    EXPECT_EQ(value, 0x123456u);
}

TEST_F(VxcmdDebug, FindsTheLoopAroundThePc) {
    auto debug = connect();
    ASSERT_TRUE(debug->isOpen());
    QVector<MemoryWord> program(40, MemoryWord{kNop, 0});
    program[10].value = 0xE5F00030;  // a loop to 0x30 opened at 10
    program[20].value = 0xE5F00020;  // one that ended before the PC
    debug->writeBlock(true, 0, 40, &program);
    ASSERT_TRUE(debug->writeRegister(0, 40));
    commands();
    // Both start at 1 so that a result left unwritten would show.
    unsigned start = 1, end = 1;
    ASSERT_TRUE(debug->loopBounds(&start, &end));
    // The loop at 20 ends at 0x20 = 32, before the PC at 40, so it is passed over. The loop at 10
    // ends at 0x30 = 48, past the PC, so start is the address after it, 11.
    EXPECT_EQ(start, 11u);
    EXPECT_EQ(end, 0x30u);
    const std::vector<int> scan = commands();
    ASSERT_FALSE(scan.empty());
    EXPECT_EQ(scan.back(), kDorReadPm);
}

TEST_F(VxcmdDebug, RefusesADspItDoesNotSupport) {
    auto debug = connect("102");
    EXPECT_FALSE(debug->isOpen());
    // A report is a line of its own.
    EXPECT_EQ(prints(), QStringList{"Incorrect hardware version (102) or DSP is not present.\n"});
    transport = nullptr;
    DorDebugBase::DorState state = DorDebugBase::Running;
    EXPECT_FALSE(debug->readState(&state));
    // With the link refused, readState fails and still sets the state to Stopped.
    EXPECT_EQ(state, DorDebugBase::Stopped);
    EXPECT_FALSE(debug->run());
}

TEST_F(VxcmdDebug, TranslatesTheDataBreakpointMode) {
    auto debug = connect();
    ASSERT_TRUE(debug->isOpen());
    struct {
        int mode;
        const char* flags;  // read, write
    } cases[] = {{0, "0001 0000"}, {1, "0000 0001"}, {2, "0001 0001"}};
    for (const auto& c : cases) {
        sent.clear();
        ASSERT_TRUE(debug->setDataBreakpoint(0x40, c.mode));
        ASSERT_EQ(sent.size(), 1u);
        // Characters from 35 on are words 7 and 8, the read and write flags. Here mode 1 sets only
        // the write flag and mode 2 sets both, the reverse of DorDebug's set_data_breakpoint.
        EXPECT_EQ(sent[0].substr(35), c.flags) << c.mode;
    }
}

TEST_F(VxcmdDebug, AWrongReplyLengthKeepsTheLink) {
    answerer = [this](std::vector<uint16_t>& words) {
        ChipTransport::firmware(chip)(words);
        if (words[5] == kDorReadDm || words[5] == kDorGetState)
            words[7] = 1;  // a data length nobody asked for
    };
    auto debug = connect();
    ASSERT_TRUE(debug->isOpen());
    // The start-up prints are flushed and then discarded, so only the read's prints are checked.
    prints();
    printed->clear();
    QVector<MemoryWord> words;
    debug->readBlock(false, 0x100, 4, &words);
    ASSERT_EQ(words.size(), 4);
    for (const MemoryWord& word : words)
        EXPECT_EQ(word.status, MemoryWord::Failed);
    EXPECT_TRUE(prints().isEmpty());
    EXPECT_TRUE(debug->isOpen());
}

TEST_F(VxcmdDebug, ALostLinkClosesAndEndsTheSessionWithItsCause) {
    auto debug = connect();
    ASSERT_TRUE(debug->isOpen());
    QSignalSpy ended(debug.get(), &DorDebugBase::sessionEnded);
    commands();
    // The next six units, as many as retryCount reports, get Failed without reaching the answerer.
    transport->lost = 6;
    EXPECT_FALSE(debug->stop());
    EXPECT_FALSE(debug->isOpen());
    // One attempt: a unit without an answer is not sent again, and the link
    // that failed is let go without the session's end.
    EXPECT_EQ(commands(), (std::vector<int>{kDorStop}));
    EXPECT_EQ(debug->sessionEndCause().toStdString(), "Failed to send or process command");
    // `ended` is checked only after events are processed; sessionEndCause is already set before
    // that.
    QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].toString().toStdString(), "Failed to send or process command");
    // Nothing more is sent.
    EXPECT_FALSE(debug->run());
    DorDebugBase::DorState state;
    EXPECT_FALSE(debug->readState(&state));
    // `sent` was cleared by commands() after the stop, so run and readState added nothing.
    EXPECT_TRUE(sent.empty());
}

}  // namespace
