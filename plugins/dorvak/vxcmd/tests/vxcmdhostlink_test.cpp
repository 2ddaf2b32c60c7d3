// The debug transport over the host link: the simulated chip's VXSP side as
// a process on a pty, reached through the port map, with and without bytes
// lost on the wire.
#include "dorvak/plugin/vxcmd/dordebug.h"
#include "dorvak/plugin/vxcmd/dordebugpdu.h"
#include "dorvak/plugin/vxcmd/vxcmddebug.h"
#include "dorvak/plugin/vxcmd/vxcmdhostlink.h"
#include "dorvak/plugin/vxcmd/vxcmdtransport.h"
#include "platform/serial.h"
#include "sim/chip.h"
#include "sim/hostlinkchip.h"
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class VxcmdHostLink : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.path() / "run");
        setenv("XDG_RUNTIME_DIR", (temp.path() / "run").c_str(), 1);
    }
    testsupport::TempDir temp;
};

TEST_F(VxcmdHostLink, CarriesUnitsToTheChipsFirmware) {
    for (const char* drop : {"0", "0.002"}) {
        SCOPED_TRACE(std::string("drop rate ") + drop);
        testsupport::BackgroundProcess chip(testsupport::stagedProgram("veltrixvxsp"),
                                            {"--pty", "--port", "com7", "--drop", drop, "--seed", "7"},
                                            temp.path() / "chip.out");
        ASSERT_TRUE(chip.waitForOutput("serving"));
        DebugTransport transport(QStringList{"vxsp", "com7", "115200"});
        for (int i = 0; i < 20; ++i) {
            VXCMD_BUILDID_PDU unit;
            transport.execute(unit);
            ASSERT_EQ(unit.buildId(), 0x0C1D);
        }
        // The DSP debug unit reaches the firmware too: this chip has no DSP.
        DorDebug debug(transport);
        EXPECT_EQ(debug.version(), 0);
    }
}

TEST_F(VxcmdHostLink, AListTheHostLinkRefusesIsAnSpiOne) {
    // A real port without a baud rate is no host link: the list is read as
    // an SPI one, which opens no SPI port.
    try {
        DebugTransport transport(QStringList{"vxsp", "/dev/null"});
        FAIL() << "built";
    } catch (const DebugTransportException& e) {
        EXPECT_STREQ(e.what(), "Failed to open transport");
    }
}

}  // namespace

// ---- the DSP back end over the host link -------------------------------------------

namespace {

std::string readLog(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int countLines(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class HostLinkBackEnd : public VxcmdHostLink, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        VxcmdHostLink::SetUp();
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }
    void TearDown() override { DorVxcmdDebug::setTransportFactory(nullptr); }

    // The chip on com7, speaking the case's protocol, with a DSP.
    std::unique_ptr<testsupport::BackgroundProcess> startChip(const std::string& log,
                                                              std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"--pty",
                                              "--port",
                                              "com7",
                                              "--protocol",
                                              GetParam(),
                                              "--seed",
                                              "7",
                                              "--log",
                                              (temp.path() / log).string(),
                                              "--set",
                                              "SIMDSPVERSION=100"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto chip = std::make_unique<testsupport::BackgroundProcess>(testsupport::stagedProgram("veltrixvxsp"),
                                                                     arguments, temp.path() / (log + ".out"));
        EXPECT_TRUE(chip->waitForOutput("serving"));
        return chip;
    }
    // The back end over the host link, answers awaited `timeoutMs` once the
    // session has started: the start-up's commands are awaited the link's
    // own time, so that a loaded machine answering them slowly does not
    // fail the start instead of the case under test.
    std::unique_ptr<DorVxcmdDebug> connect(uint32_t timeoutMs) {
        link_ = nullptr;
        DorVxcmdDebug::setTransportFactory([this](const QStringList& answers, uint32_t waitBoundMs) {
            return new DebugTransport(
                [&answers, this](vxcmd_trans_error_handler& handler) {
                    link_ = static_cast<vxcmd_hostlink*>(makeHostLinkTransport(handler, answers));
                    return link_;
                },
                waitBoundMs);
        });
        const QString transport = QStringLiteral("[%1|com7|115200]").arg(QLatin1String(GetParam()));
        auto debug = std::make_unique<DorVxcmdDebug>(transport, nullptr);
        EXPECT_TRUE(debug->open(transport.toLatin1().constData()));
        EXPECT_TRUE(debug->initialise(QString()));
        if (link_)
            link_->setReplyTimeout(timeoutMs);
        return debug;
    }

    vxcmd_hostlink* link_ = nullptr;  // owned by the back end connect() made
};

TEST_P(HostLinkBackEnd, AFirmwareThatStopsAnsweringEndsTheSessionOnce) {
    // How many units the connection takes, on a chip that answers them all.
    int units = 0;
    {
        auto chip = startChip("count.log");
        auto debug = connect(vxcmd_hostlink::kReplyTimeoutMs);
        ASSERT_TRUE(debug->isOpen());
        units = countLines(readLog(temp.path() / "count.log"), "rx ch");
    }
    ASSERT_GT(units, 0);
    // The same chip leaves every unit after those unanswered.
    auto chip = startChip("lost.log", {"--set-after", std::to_string(units), "--set", "SIMVXCMDLOSE=1000"});
    auto debug = connect(200);
    ASSERT_TRUE(debug->isOpen());
    QSignalSpy ended(debug.get(), &DorDebugBase::sessionEnded);
    EXPECT_FALSE(debug->stop());
    EXPECT_FALSE(debug->isOpen());
    QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 1);
    const QString cause = ended[0][0].toString();
    EXPECT_TRUE(cause.contains("The chip does not answer: it sent no reply to a command within 200 ms."))
        << cause.toStdString();
    const std::string log = readLog(temp.path() / "lost.log");
    const int sent = countLines(log, "rx ch");
    // The link resends what the wire loses, so the stop (the debug unit of
    // 128 bytes) went out once; left unanswered, it ended the session, and
    // the session's end was not sent to a chip that does not answer.
    EXPECT_EQ(countLines(log, "rx ch2 128 bytes"), 1) << log;
    EXPECT_EQ(sent - units, 1) << log;
    EXPECT_EQ(countLines(log, "left the unit unanswered"), 1);
    // Nothing more goes to the chip.
    EXPECT_FALSE(debug->run());
    DorDebugBase::DorState state;
    EXPECT_FALSE(debug->readState(&state));
    QCoreApplication::processEvents();
    EXPECT_EQ(countLines(readLog(temp.path() / "lost.log"), "rx ch"), sent);
    EXPECT_EQ(ended.size(), 1);
}

// The chip's side of the host link in this process, on a pty entered in the
// port map as com7.  startAgain() powers a new chip on in its place, whose
// end of the link begins anew on the same wire, as a chip that was reset.
class ChipOnAPty {
public:
    explicit ChipOnAPty(std::string protocol) : protocol_(std::move(protocol)) {
        EXPECT_TRUE(platform::openPty(pty_));
        EXPECT_TRUE(platform::mapPort("com7", pty_.slavePath));
        powerOn();
    }
    ~ChipOnAPty() {
        powerOff();
        platform::unmapPort("com7");
    }
    void startAgain() {
        powerOff();
        powerOn();
    }
    void powerOff() {
        stop_ = true;
        if (server_.joinable())
            server_.join();
    }
    // Units the chip powered on last was sent; asked once it is off.
    uint32_t unitsReceived() const { return link_->unitsReceived(); }

private:
    void powerOn() {
        link_.reset();
        chip_ = std::make_unique<sim::Chip>();
        sim::Failure failure;
        EXPECT_TRUE(chip_->setVariable("SIMDSPVERSION", "100", failure)) << failure.text;
        sim::HostLinkChipOptions options;
        options.protocol = protocol_;
        link_ = std::make_unique<sim::HostLinkChip>(*chip_, options);
        stop_ = false;
        server_ = std::thread([this] { link_->serve(*pty_.master, stop_); });
    }

    std::string protocol_;
    platform::Pty pty_;
    std::unique_ptr<sim::Chip> chip_;
    std::unique_ptr<sim::HostLinkChip> link_;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// The chip starts again while the session is on: its end of the VXSP link
// begins anew, which the link tells as soon as it hears it.  The session
// ends with the chip started again, nothing of the session reaches the new
// chip (the next access, its goodbye), and no reconnect takes the session
// up there.
// VXSP is the link that tells a chip that started again.
class HostLinkChipStartsAgain : public HostLinkBackEnd {};

TEST_P(HostLinkChipStartsAgain, TheSessionEndsAndTheChipIsToldNothing) {
    ChipOnAPty chip(GetParam());
    auto debug = connect(vxcmd_hostlink::kReplyTimeoutMs);
    ASSERT_TRUE(debug->isOpen());
    unsigned pc = 0;
    ASSERT_TRUE(debug->readRegister(0, &pc));
    QSignalSpy ended(debug.get(), &DorDebugBase::sessionEnded);
    QSignalSpy printed(debug.get(), &DorDebugBase::print);

    chip.startAgain();
    ASSERT_TRUE(testsupport::waitUntil([&] { return link_->linkFailed(); })) << "the link did not tell the restart";
    DorDebugBase::DorState state;
    EXPECT_FALSE(debug->readState(&state));
    EXPECT_FALSE(debug->isOpen());
    QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].toString(), DorDebugBase::chipStartedAgain());
    EXPECT_TRUE(debug->chipWasStartedAgain());

    EXPECT_FALSE(debug->initialise(QString()));
    QCoreApplication::processEvents();
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_EQ(printed.last()[0].toString(), DorDebugBase::chipStartedAgain() + "\n");
    EXPECT_EQ(ended.size(), 1);
    debug.reset();
    chip.powerOff();
    EXPECT_EQ(chip.unitsReceived(), 0u) << "a unit of the session reached the chip started again";
}

// A run command connects again on the IDE's own thread: while the chip
// stays silent, each such reconnect holds the window a second or so (the
// link's coming up is awaited that long, and so is each answer), not the
// several seconds a first connect gives a chip.
TEST_P(HostLinkBackEnd, AReconnectToASilentChipHoldsTheCallerASecondOrSo) {
    ChipOnAPty chip(GetParam());
    auto debug = connect(vxcmd_hostlink::kReplyTimeoutMs);
    ASSERT_TRUE(debug->isOpen());
    QSignalSpy ended(debug.get(), &DorDebugBase::sessionEnded);
    chip.powerOff();
    EXPECT_FALSE(debug->stop());
    QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 1);
    for (int reconnect = 0; reconnect < 2; ++reconnect) {
        QElapsedTimer took;
        took.start();
        EXPECT_FALSE(debug->initialise(QString()));
        EXPECT_LT(took.elapsed(), 3000) << "reconnect " << reconnect;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.size(), 1);
}

TEST_P(HostLinkBackEnd, BytesLostOnTheWireAreMadeGoodUnseen) {
    // Every fault of the wire, one at a time: the link makes each good, so no
    // command counts as unanswered.
    for (const char* fault : {"drop", "flip", "duplicate"}) {
        SCOPED_TRACE(fault);
        const std::string log = std::string(fault) + ".log";
        auto chip = startChip(log, {"--" + std::string(fault), "0.002"});
        auto debug = connect(vxcmd_hostlink::kReplyTimeoutMs);
        ASSERT_TRUE(debug->isOpen());
        QSignalSpy ended(debug.get(), &DorDebugBase::sessionEnded);
        for (unsigned i = 0; i < 10; ++i) {
            ASSERT_TRUE(debug->writeRegister(6, 0x100 + i));
            unsigned value = 0;
            ASSERT_TRUE(debug->readRegister(6, &value));
            EXPECT_EQ(value, 0x100 + i);
            QVector<MemoryWord> words(32);
            debug->readBlock(true, 0x40 * i, 32, &words);
            EXPECT_EQ(words[31].status, MemoryWord::Done);
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(debug->isOpen());
        EXPECT_TRUE(ended.isEmpty());
        EXPECT_NE(readLog(temp.path() / log).find(std::string(fault) + " byte"), std::string::npos)
            << "the wire did the harm";
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, HostLinkBackEnd, ::testing::Values("vxsp", "h5"));
INSTANTIATE_TEST_SUITE_P(Protocols, HostLinkChipStartsAgain, ::testing::Values("vxsp"));

}  // namespace
