// VXCMD units over SPI to the simulated chip in this process (transport
// DORSIM): tovelink's VXCMD call, the firmware's mailbox when that call
// fails or when timings must repeat, and the retries and texts of each
// failure.  Waits run on a test clock.
#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/vxcmd/dordebugpdu.h"
#include "dorvak/plugin/vxcmd/vxcmddebug.h"
#include "dorvak/plugin/vxcmd/vxcmdspi.h"
#include "dorvak/plugin/vxcmd/vxcmdtransport.h"
#include "platform/clock.h"
#include "testsupport/wait.h"
#include "tovelink/tovelink.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

// Chip options shared by every fixture case; the version 100 given here is one that
// DorVxcmdDebug's connect accepts, as it takes only 99, 100 or 101.
const std::string kChip = "SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100";

class VxcmdSpi : public ::testing::Test {
protected:
    // SIMCHIP must be set before any carrier is built, so that each case's tovelink calls reach
    // the simulated chip.
    void SetUp() override { setenv("SIMCHIP", "INPROCESS", 1); }
    void TearDown() override {
        // The carrier goes before tovelink is closed, so anything it sends or frees on destruction
        // still finds tovelink open.
        spi.reset();
        tovel_close();
        unsetenv("SIMCHIP");
    }
    // Opens the carrier; `controls` are the chip's for this case.
    bool open(const std::string& controls = "") {
        // `controls` are appended after kChip and a space, so a case can add chip options without
        // repeating the fixed ones.
        spi = std::make_unique<vxcmd_spi>(&handler, kChip + " " + controls, -1, -1, &clock);
        // The log is cleared on both sides of initialise, so the case's later log() counts hold
        // only its own units and not the look-up table reads made while opening.
        tovel_command("SIMLOGCLEAR");
        const bool ok = spi->initialise(nullptr);
        tovel_command("SIMLOGCLEAR");
        return ok;
    }
    void set(const char* name, const char* value) { ASSERT_EQ(0, tovel_setvar(name, value)); }
    // Keeps each SIMLOG line that the pattern matches anywhere (regex_search), so callers anchor
    // with ^. A last line without '\n' has end == npos, and substr then takes the rest of the text
    // before the loop breaks.
    std::vector<std::string> log(const std::string& pattern) {
        std::vector<std::string> lines;
        const std::string text = tovel_command("SIMLOG");
        const std::regex keep(pattern);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            if (std::regex_search(line, keep))
                lines.push_back(line);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return lines;
    }
    // Sends a BUILDID get request through the transaction layer; the text
    // of the problem reported, or "" when the answer came back.
    std::string buildId(int* id = nullptr) {
        // Failures reach the handler, which throws vxcmd_trans_exception, so its text becomes the
        // result; a plain false from sendBytes becomes "no answer".
        try {
            VXCMD_BUILDID_PDU unit;
            if (!spi->sendBytes(unit.data(), unit.size()))
                return "no answer";
            if (id)
                *id = unit.buildId();
            return "";
        } catch (const vxcmd_trans_exception& e) {
            return e.text();
        }
    }

    // The carrier waits on this clock, so retries and slow answers cost no real time.
    platform::TestClock clock;
    vxcmd_trans_throw_error_handler handler;
    std::unique_ptr<vxcmd_spi> spi;
};

// After initialise, the mailbox and doorbell addresses come from the chip's look-up table, and
// BUILDID then answers with both the id and a name of up to 32 words.
TEST_F(VxcmdSpi, FindsTheMailboxThroughTheLookUpTable) {
    ASSERT_TRUE(open());
    EXPECT_EQ(spi->mailbox(), 0x1F40);
    EXPECT_EQ(spi->doorbell(), 0x1F44);
    int id = 0;
    uint16_t name[32] = {};
    ASSERT_TRUE(spi->buildId(&id, name, 32));
    EXPECT_EQ(id, 0x0C1D);
    EXPECT_EQ(name[0], 'D');
}

TEST_F(VxcmdSpi, RefusesAChipWithoutALookUpTable) {
    // SIMMAILBOX=0 leaves the chip without a look-up table, so initialise throws instead of
    // returning false, and the carrier stays closed.
    spi = std::make_unique<vxcmd_spi>(&handler, "SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=0", -1, -1, &clock);
    try {
        spi->initialise(nullptr);
        FAIL() << "no report";
    } catch (const vxcmd_trans_exception& e) {
        EXPECT_EQ(e.title(), "Unable to find look up table fingerprint.");
    }
    EXPECT_FALSE(spi->isOpen());
}

// Each row sets one chip control, sends BUILDID, and counts logged answers by route. With
// SIMVXCMDSTATUS=4,5, five bad answers and a good one make six VXCMD calls and succeed; with 4,6,
// the sixth bad answer ends the retries with the 'Bad PDU' text.
TEST_F(VxcmdSpi, ExchangesUnits) {
    struct Case {
        const char* name;
        const char* reproducible;
        const char* controls;  // the chip's, before the unit is sent
        std::string problem;  // "" when the answer comes back
        int mailboxExchanges;  // units answered through the mailbox
        int vxcmdCalls;  // units answered through tovelink's VXCMD call
    } cases[] = {
        {"tovelink's call", "OFF", "", "", 0, 1},
        {"a lost unit is sent again through the mailbox", "OFF", "SIMVXCMDLOSE=1", "", 1, 0},
        {"reproducible: always the mailbox", "ON", "", "", 1, 0},
        {"a slow answer is awaited", "ON", "SIMMAILBOXSLOW=20", "", 1, 0},
        {"bad units are sent again", "OFF", "SIMVXCMDSTATUS=4,5", "", 0, 6},
        {"six bad units", "OFF", "SIMVXCMDSTATUS=4,6", "The chip reports 'Bad PDU'.", 0, 6},
        {"status 8", "OFF", "SIMVXCMDSTATUS=8", "The chip reported a problem processing a command.", 0, 1},
        {"status 9", "OFF", "SIMVXCMDSTATUS=9", "The chip reports 'Permission denied'.", 0, 1},
        {"an unknown status", "OFF", "SIMVXCMDSTATUS=12", "The chip reported an unknown error.", 0, 1},
        {"lost on both doors", "OFF", "SIMVXCMDLOSE=12", vxcmd_trans::silenceText(1000), 0, 0},
        // The firmware owns the state: what the host writes there is not
        // read back as a failure of the link.
        {"stuck at 5", "OFF", "SIMMAILBOXSTUCK=1", "Failed to send or process command", 0, 0},
        {"a refused buffer", "ON", "SIMMAILBOXMAX=8", "Failed to send or process command", 0, 0},
    };
    // Every case opens a fresh carrier and closes tovelink at its end, so no control or retry
    // count carries into the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open());
        set("SPIDEBUG_REPRODUCIBLE", c.reproducible);
        // A control is split at its first '='. For example, "SIMVXCMDSTATUS=4,5" sets
        // SIMVXCMDSTATUS to "4,5", so each row carries at most one control.
        const std::string control = c.controls;
        if (!control.empty()) {
            const size_t equals = control.find('=');
            set(control.substr(0, equals).c_str(), control.substr(equals + 1).c_str());
        }
        int id = 0;
        EXPECT_EQ(buildId(&id), c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(id, 0x0C1D);
        }
        // The leading anchors keep the two counts apart: mailbox lines start with "mailbox", so
        // the second pattern never matches them.
        EXPECT_EQ(log("^mailbox vxcmd 2819 status").size(), size_t(c.mailboxExchanges));
        EXPECT_EQ(log("^vxcmd 2819 .* status").size(), size_t(c.vxcmdCalls));
        spi.reset();
        tovel_close();
    }
}

// For variable 0x7003 the carrier takes status 8 as an answer and keeps it in the unit, whereas
// for BUILDID, status 8 gives the problem text seen in the table.
TEST_F(VxcmdSpi, AcceptsStatusEightWhereItMeansNoFailure) {
    ASSERT_TRUE(open());
    set("SIMVXCMDSTATUS", "8,1");
    hostlink::VXCMD_PDU unit(0x7003, 18);
    EXPECT_TRUE(spi->sendBytes(unit.data(), unit.size()));
    EXPECT_EQ(unit.status(), 8);
}

TEST_F(VxcmdSpi, HalvesTheBufferWhenTimingsMustRepeat) {
    ASSERT_TRUE(open());
    set("SPIDEBUG_REPRODUCIBLE", "ON");
    set("SIMMAILBOXMAX", "20");
    // A unit of 20 words.
    VXCMD_DORDEBUG_MEMORY_PDU twenty;
    twenty.setCommand(kDorReadDm);
    // 12 data words make a 20-word unit, which the next line checks before the sizes are read.
    twenty.setDataLength(12);
    ASSERT_EQ(twenty.lengthInWords(), 20);
    ASSERT_TRUE(spi->sendBytes(twenty.data(), twenty.size()));
    std::vector<std::string> sizes;
    // The four characters after ": " in each mailbox-size write are collected in order.
    for (const std::string& line : log("^write 1f41 "))
        sizes.push_back(line.substr(line.find(':') + 2, 4));
    // With the mailbox limited to 20 words, 0x200 is halved to 0x100, 0x80, 0x40 and 0x20, each
    // still above 20. The last try is the unit's own 0x14 = 20 words, not 0x10.
    EXPECT_EQ(sizes, (std::vector<std::string>{"0200", "0100", "0080", "0040", "0020", "0014"}));
}

// The second answer is either passed through whole, or a short form is split into kind and port
// ("USB2" into USB and port 2). A bare "USB" gets no port, and a missing second answer or a first
// answer other than "SPI" gives "".
TEST(SpiTransportText, GivesTovelinksOptions) {
    struct {
        QStringList answers;
        QString options;
    } cases[] = {
        {{"SPI", "SPITRANS=USB SPIPORT=1"}, "SPITRANS=USB SPIPORT=1"},
        {{"SPI", "USB2"}, "SPITRANS=USB SPIPORT=2"},
        {{"SPI", "LPT1"}, "SPITRANS=LPT SPIPORT=1"},
        {{"SPI", "USB"}, "SPITRANS=USB"},
        {{"SPI"}, ""},
        {{"SPITRANS=USB"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spiTransportOptions(c.answers), c.options) << c.answers.join("|").toStdString();
}

TEST(SpiTransportText, RefusesWhatAProjectFileMayNotAsk) {
    struct {
        QStringList answers;
        std::string text;
    } cases[] = {
        {{}, "Failed to create transport"},
        {{"SPITRANS=/tmp/plugin.so"},
         "The debugging transport names \"/tmp/plugin.so\", which is not an SPI transport."},
        {{"SPI", "SPITRANS=DORSIM SPIDEBUG_FILE=/tmp/trace"}, "The debugging transport may not set SPIDEBUG_FILE."},
    };
    // The constructor must throw DebugTransportException for each row; building a transport is
    // itself the failure.
    for (const auto& c : cases) {
        try {
            DebugTransport transport(c.answers);
            ADD_FAILURE() << "built from " << c.answers.join("|").toStdString();
        } catch (const DebugTransportException& e) {
            EXPECT_EQ(e.what(), c.text);
        }
    }
}

// The back end through the firmware of the chip, and what a lost link does.
TEST_F(VxcmdSpi, DebugsTheDspThroughTheFirmware) {
    // QSignalSpy and the session's signals need an application object. argc and argv are static
    // because QCoreApplication keeps referring to them after this block.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    // The factory builds the carrier on the fixture's clock, so the session's own waits also run
    // on test time.
    DorVxcmdDebug::setTransportFactory([this](const QStringList& answers, uint32_t) {
        return new DebugTransport([this, answers](vxcmd_trans_error_handler& h) {
            return new vxcmd_spi(&h, spiTransportOptions(answers).toStdString(), -1, -1, &clock);
        });
    });
    DorVxcmdDebug debug(QString::fromStdString("[SPI|" + kChip + "]"), nullptr);
    ASSERT_TRUE(debug.initialise(QString()));
    QSignalSpy ended(&debug, &DorDebugBase::sessionEnded);
    // Sixteen no-op words at 0x20 with the PC (register 0) set to 0x20: the run stops at the
    // breakpoint at 0x28, and one step leaves the PC at 0x29.
    QVector<MemoryWord> program(16, MemoryWord{0x03000000, 0});  // no-ops
    debug.writeBlock(true, 0x20, 16, &program);
    ASSERT_TRUE(debug.writeRegister(0, 0x20));
    ASSERT_TRUE(debug.setBreakpoint(0x28));
    ASSERT_TRUE(debug.run());
    DorDebugBase::DorState state = DorDebugBase::Running;
    ASSERT_TRUE(debug.readState(&state));
    EXPECT_EQ(state, DorDebugBase::StoppedAtBreakpoint);
    ASSERT_TRUE(debug.step());
    unsigned pc = 0;
    ASSERT_TRUE(debug.readRegister(0, &pc));
    EXPECT_EQ(pc, 0x29u);

    // Every unit is lost on both doors: the first one that goes unanswered
    // ends the session.
    set("SIMVXCMDLOSE", "12");
    // guarded closes the link and the session when the unit goes unanswered, so isOpen is false at
    // once.
    EXPECT_FALSE(debug.readState(&state));
    EXPECT_FALSE(debug.isOpen());
    // Lets any queued delivery of sessionEnded reach the spy before it is counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].toString().toStdString(), vxcmd_trans::silenceText(1000));
    // connect uses the factory whenever one is set, so it is cleared for any later test in the
    // process.
    DorVxcmdDebug::setTransportFactory(nullptr);
}

}  // namespace

namespace {

// A carrier whose firmware keeps HQ messages: the length and message units
// are answered here, and the chip's HQ word shows how many wait.
class HqSpi : public vxcmd_spi {
public:
    static constexpr uint16_t kHqWord = 0x1F49;
    using vxcmd_spi::vxcmd_spi;

    // The HQ word is rewritten after each push, so the chip always shows how many messages wait.
    void queue(std::vector<uint16_t> message) {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_.push_back(std::move(message));
        tovel_write(kHqWord, static_cast<unsigned short>(waiting_.size()));
    }
    int units() {
        std::lock_guard<std::mutex> guard(lock_);
        return units_;
    }
    // Every unit is counted. A scraping request while a message waits gets that message from word
    // 12, removes it and updates the HQ word. Any other request gets a copy of its own size with
    // the front message's length in word 10, or 0 when none wait.
    int transactReply(hostlink::VXCMD_PDU& request, hostlink::VXCMD_PDU& answer) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++units_;
        const uint16_t length = waiting_.empty() ? 0 : static_cast<uint16_t>(waiting_.front().size());
        if (request.variableId() == VXCMD_HQ_SCRAPING_PDU::kVariableId && length > 0) {
            answer = VXCMD_HQ_SCRAPING_PDU(length);
            answer.setWords(12, waiting_.front().data(), length);
            waiting_.erase(waiting_.begin());
            tovel_write(kHqWord, static_cast<unsigned short>(waiting_.size()));
        } else {
            answer = hostlink::VXCMD_PDU(request.variableId(), request.size());
            answer.setWord(10, length);
        }
        answer.setType(hostlink::VXCMD_PDU::kTypeGetResponse);
        return Done;
    }

private:
    std::mutex lock_;
    std::vector<std::vector<uint16_t>> waiting_;
    int units_ = 0;
};

class HqMessages : public HqReceiver {
public:
    void receive(const hostlink::HQ_PDU& unit) override {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<uint16_t> words;
        // Packs the unit two bytes per word, and an odd last byte is dropped: a 6-byte unit reads
        // at 0, 2 and 4, giving three words.
        for (uint32_t at = 0; at + 1 < unit.size(); at += 2)
            words.push_back(unit.wordAt(at));
        messages_.push_back(words);
    }
    std::vector<std::vector<uint16_t>> messages() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }

private:
    std::mutex lock_;
    std::vector<std::vector<uint16_t>> messages_;
};

TEST(HqScraper, CollectsTheMessagesTheChipHoldsAndAsksNothingWhileNoneWait) {
    setenv("SIMCHIP", "INPROCESS", 1);
    vxcmd_trans_throw_error_handler handler;
    {
        HqSpi spi(&handler, "SPITRANS=DORSIM SIMMAILBOX=1", -1, -1);
        // The HQ word starts at 0, so the scraper finds nothing waiting until queue() writes a
        // count.
        ASSERT_EQ(tovel_write(HqSpi::kHqWord, 0), 0);
        HqMessages received;
        HQScraper scraper(spi, received, HqSpi::kHqWord);
        scraper.setHqPeriod(5);
        scraper.start();
        spi.queue({hostlink::HQ_PDU::kTypeRequest, 0x0101, 0x0202});
        spi.queue({hostlink::HQ_PDU::kTypeRequest, 0x0303});
        ASSERT_TRUE(testsupport::waitUntil([&] { return received.messages().size() == 2; }));
        EXPECT_EQ(received.messages()[0], (std::vector<uint16_t>{hostlink::HQ_PDU::kTypeRequest, 0x0101, 0x0202}));
        EXPECT_EQ(received.messages()[1], (std::vector<uint16_t>{hostlink::HQ_PDU::kTypeRequest, 0x0303}));
        // Two units per message: its length, then the message itself.
        EXPECT_EQ(spi.units(), 4);
        // With none waiting the scraper only watches the HQ word.
        unsigned short waiting = 1;
        ASSERT_EQ(tovel_read(HqSpi::kHqWord, &waiting), 0);
        EXPECT_EQ(waiting, 0);
        // SIMLOG is never cleared here, so polls grow, and progress is measured against an earlier
        // count.
        auto polls = [] {
            const std::string log = tovel_command("SIMLOG");
            int count = 0;
            for (size_t at = log.find("read 1f49"); at != std::string::npos; at = log.find("read 1f49", at + 1))
                ++count;
            return count;
        };
        const int before = spi.units();
        const int polled = polls();
        // Three further reads of the HQ word with no new unit show the scraper asks nothing while
        // none wait.
        ASSERT_TRUE(testsupport::waitUntil([&] { return polls() >= polled + 3; }));
        EXPECT_EQ(spi.units(), before);
        // The scraper is stopped inside the block, before the HqSpi it polls is destroyed.
        scraper.stop(1000);
    }
    // Closed after the block, so the carrier is gone before tovelink closes.
    tovel_close();
    unsetenv("SIMCHIP");
}

}  // namespace
