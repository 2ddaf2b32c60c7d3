/*
 * Exercises the host link's transport layer: tunnelling of non-HCI channels through HCI vendor
 * commands and events, building transport configurations from answers and saved lines, serial-port
 * and named-pipe UARTs, and the VXSP stack thread talking to a simulated chip. Tests that touch
 * ports or pipes use RuntimeFolderTest, which points XDG_RUNTIME_DIR at a fresh temporary folder
 * and gathers reported problems. A ServedPipe thread serves pipes. ChipEnd plays the chip on a pty
 * master by stepping a vxsp engine and moving bytes between it and the stream. LinkedChip joins a
 * ChipEnd to a host transport and brings the link up before units are exchanged.
 */
#include "hostlink/hcipdu.h"
#include "hostlink/questions.h"
#include "hostlink/transport.h"
#include "hostlink/uart.h"
#include "hostlink/vxspstack.h"

#include "platform/serial.h"

#include "testsupport/process.h"

#include "vxsp_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace hostlink;

namespace {

// Every test gets its own runtime folder (port map, pipes, mutexes).
class RuntimeFolderTest : public ::testing::Test {
protected:
    // Records whether XDG_RUNTIME_DIR was set at all, not just its value, so TearDown can either
    // restore it or unset it. The variable is switched to the temp folder before the port question
    // builder is reset.
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old ? old : "";
        hadOld_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", temp_.path().c_str(), 1);
        setPortQuestionBuilder(nullptr);  // a fresh port question for this folder
        // Problems reported during a test land in `problems`, which tests such as
        // SavedLineOpensOnlyWhatTheQuestionsOffer count.
        setProblemSink([this](const std::string& text) { problems.push_back(text); });
    }
    // Undoes SetUp. The sink goes first because its lambda refers to this fixture's `problems`.
    void TearDown() override {
        setProblemSink(nullptr);
        setPortQuestionBuilder(nullptr);
        if (hadOld_)
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    std::vector<std::string> problems;

private:
    testsupport::TempDir temp_;
    std::string saved_;
    bool hadOld_ = false;
};

// A transport that exposes the tunnel and records its sends.
class TunnelTransport : public VeltrixTransportImplementation {
public:
    // With `tunnel` false, the base class does not tunnel, so sends on non-HCI channels fail, as
    // WithoutTheFlagNothingIsTunnelled checks.
    TunnelTransport(VeltrixTransportCallBack* receiver, bool tunnel = true)
        : VeltrixTransportImplementation("TunnelTransport", receiver, nullptr, tunnel) {}
    bool start() override { return true; }
    bool waitForLink(uint32_t) override { return true; }
    void stop() override {}
    // Simulates a link that cannot carry a command whose total size is a multiple of 64 bytes, so
    // the tunnel must pick another fragment length. It only takes effect when `unsendable` is set.
    bool unsendableLength(const PDU& unit) const override { return unsendable && unit.size() % 64 == 0; }
    // HCI units are recorded instead of sent. Any other channel goes through tunnelSend, whose
    // vendor-command fragments come back here on the HCI channel and so end up in `sent`.
    bool send(const PDU& unit) override {
        if (unit.channel() == kChannelHci) {
            sent.push_back(unit);
            return true;
        }
        return tunnelSend(unit);
    }
    // Feeds in an HCI event as if the controller sent it. The base class either reassembles it as
    // a tunnelled fragment or passes it on unchanged on the HCI channel.
    void receive(const std::vector<uint8_t>& event) {
        deliver(kChannelHci, event.data(), static_cast<uint32_t>(event.size()));
    }
    std::vector<PDU> sent;
    bool unsendable = false;
};

// Records each unit handed to the receiver with its channel, in arrival order.
struct Units : VeltrixTransportCallBack {
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> units;
    void onReceive(int32_t channel, const uint8_t* bytes, uint32_t length) override {
        units.emplace_back(channel, std::vector<uint8_t>(bytes, bytes + length));
    }
};

// Builds a vendor event: 0xFF, a length byte covering the descriptor plus payload, the descriptor,
// then the payload. For descriptor 0xCD and payload {1, 2} the result is {0xFF, 3, 0xCD, 1, 2}.
std::vector<uint8_t> vendorEvent(uint8_t descriptor, std::vector<uint8_t> payload) {
    std::vector<uint8_t> e = {0xFF, static_cast<uint8_t>(payload.size() + 1), descriptor};
    for (uint8_t b : payload)
        e.push_back(b);
    return e;
}

// Serves a pipe from a thread of its own (a named mutex belongs to the
// thread that took it, as the other end of a pipe belongs to another
// program) and collects what arrives.
class ServedPipe {
public:
    // Returns only after the thread has opened its end, so `opened` is settled for the caller. The
    // lambda holds `ready` by reference, which stays valid because the constructor waits on its
    // future before leaving.
    explicit ServedPipe(int number) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, number, &ready] {
            CountedRef<UARTAbstraction> port(UARTConfiguration(devicePath(pipeName(number))).createUART());
            opened = port->open();
            ready.set_value();
            uint32_t got = 0;
            // `pending` marks a read the port accepted but has not finished. No new read is issued
            // while it is set, since that read still targets `buffer_`.
            bool pending = false;
            while (!stop_) {
                if (!pending) {
                    // A read that fails with lastError 0 has gone pending rather than failed. Any
                    // other error leaves `pending` false, so the read is tried again next round.
                    if (port->read(buffer_, sizeof buffer_, &got))
                        keep(got);
                    else
                        pending = port->lastError() == 0;
                }
                // The 20 ms wait bounds how long the thread takes to notice `stop_`. readDone
                // completes the pending read with `got` bytes in `buffer_`.
                if (port->wait(20, &got) == UARTAbstraction::readDone) {
                    pending = false;
                    keep(got);
                }
            }
        });
        started.wait();
    }
    // Stops the loop and joins, so the port reference is released on the thread that opened it.
    ~ServedPipe() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy under the lock, since the serving thread keeps appending.
    std::vector<uint8_t> received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    bool opened = false;

private:
    // Appends `count` bytes from the shared read buffer. Only the serving thread calls it.
    void keep(uint32_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        received_.insert(received_.end(), buffer_, buffer_ + count);
    }
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<uint8_t> received_;
    uint8_t buffer_[64];
};

}  // namespace

// 600 bytes split into payloads of 254, 254 and 92. Each command is the 0xFC00 word, a length byte
// of payload+1, the descriptor and the payload, giving 258, 258 and 96 bytes. The first payload
// byte equals its offset modulo 256: 0, 254, then 508, which wraps to 252.
TEST(Tunnel, SixHundredBytesGoAsThreeVendorCommands) {
    Units units;
    TunnelTransport transport(&units);
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(transport.send(PDU(kChannelVxcmd, bytes.data(), 600)));
    ASSERT_EQ(transport.sent.size(), 3u);
    const uint32_t sizes[] = {254, 254, 92};
    const uint8_t descriptors[] = {0x42, 0x02, 0x82};
    uint32_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const PDU& c = transport.sent[i];
        EXPECT_EQ(c.wordAt(0), 0xFC00);
        EXPECT_EQ(c.byteAt(2), sizes[i] + 1);
        EXPECT_EQ(c.byteAt(3), descriptors[i]);
        EXPECT_EQ(c.size(), sizes[i] + 4);
        EXPECT_EQ(c.byteAt(4), static_cast<uint8_t>(at));
        at += sizes[i];
    }
}

// Sending all 60 bytes in one fragment would make a 64-byte command, which unsendableLength
// rejects. The tunnel instead sends 59 bytes (63 in all) and then 1 byte (5 in all).
TEST(Tunnel, UnsendableFragmentIsShortened) {
    Units units;
    TunnelTransport transport(&units);
    transport.unsendable = true;  // 64-byte commands cannot go
    std::vector<uint8_t> bytes(60, 1);
    ASSERT_TRUE(transport.send(PDU(kChannelVm, bytes.data(), 60)));
    ASSERT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(transport.sent[0].size(), 63u);
    EXPECT_EQ(transport.sent[1].size(), 5u);
}

TEST(Tunnel, WithoutTheFlagNothingIsTunnelled) {
    Units units;
    TunnelTransport transport(&units, false);
    EXPECT_FALSE(transport.send(PDU(kChannelVm, 4)));
    EXPECT_TRUE(transport.sent.empty());
}

// Whole unit 0xCD yields {1, 2} on channel 13, and fragments 0x42, 0x02, 0x82 join into {3, 4, 5}
// on channel 2. The 0xFF event claims 9 bytes but carries two, so it is not a fragment; it and the
// 0x0E event reach the receiver unchanged on the HCI channel.
TEST(Tunnel, ReassemblesFragmentsAndPassesOrdinaryEvents) {
    Units units;
    TunnelTransport transport(&units);
    transport.receive(vendorEvent(0xCD, {1, 2}));  // first and last, channel 13
    transport.receive(vendorEvent(0x42, {3}));  // first, channel 2
    transport.receive(vendorEvent(0x02, {4}));
    transport.receive(vendorEvent(0x82, {5}));  // last
    transport.receive({0xFF, 9, 0x4D, 1});  // length field disagrees: ordinary
    transport.receive({0x0E, 4, 1, 0x03, 0x0C, 0});  // an ordinary event
    ASSERT_EQ(units.units.size(), 4u);
    EXPECT_EQ(units.units[0], (std::pair<int32_t, std::vector<uint8_t>>{13, {1, 2}}));
    EXPECT_EQ(units.units[1], (std::pair<int32_t, std::vector<uint8_t>>{2, {3, 4, 5}}));
    EXPECT_EQ(units.units[2].first, kChannelHci);
    EXPECT_EQ(units.units[3].first, kChannelHci);
}

// A whole unit discards the partial {1, 1} on its channel. A continuing and a last fragment with
// no first are dropped, so neither {9} is delivered; only {7} and {2, 3} are. The test installs
// its own sink and expects exactly two problems.
TEST(Tunnel, LostFirstFragmentDeliversNoStaleBytes) {
    Units units;
    TunnelTransport transport(&units);
    std::vector<std::string> problems;
    setProblemSink([&](const std::string& text) { problems.push_back(text); });
    transport.receive(vendorEvent(0x42, {1, 1}));  // a unit whose last part is lost
    transport.receive(vendorEvent(0xC2, {7}));  // a whole unit: restarts the channel
    transport.receive(vendorEvent(0x02, {9}));  // its first part was lost
    transport.receive(vendorEvent(0x82, {9}));
    transport.receive(vendorEvent(0x42, {2}));
    transport.receive(vendorEvent(0x82, {3}));
    setProblemSink(nullptr);
    ASSERT_EQ(units.units.size(), 2u);
    EXPECT_EQ(units.units[0].second, std::vector<uint8_t>{7});
    EXPECT_EQ(units.units[1].second, (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(problems.size(), 2u);
}

// The first fragment plus kMaxTunnelledUnit / 200 + 1 middles hold 200 × (kMaxTunnelledUnit / 200
// + 2) bytes. That always exceeds the limit, so the unit is abandoned: its last fragment delivers
// nothing, and the following whole unit {4} is the only delivery.
TEST(Tunnel, ReassemblyIsBounded) {
    Units units;
    TunnelTransport transport(&units);
    std::vector<std::string> problems;
    setProblemSink([&](const std::string& text) { problems.push_back(text); });
    transport.receive(vendorEvent(0x42, std::vector<uint8_t>(200, 1)));
    const uint32_t middles = VeltrixTransportImplementation::kMaxTunnelledUnit / 200 + 1;
    for (uint32_t i = 0; i < middles; ++i)
        transport.receive(vendorEvent(0x02, std::vector<uint8_t>(200, 2)));
    transport.receive(vendorEvent(0x82, {3}));
    transport.receive(vendorEvent(0xC2, {4}));
    setProblemSink(nullptr);
    ASSERT_EQ(units.units.size(), 1u);
    EXPECT_EQ(units.units[0].second, std::vector<uint8_t>{4});
    EXPECT_FALSE(problems.empty());
}

// Rejected answer lists leave `c` empty. A pipe needs no baud, and its name becomes a wide device
// path. A com port needs a baud answer, read leniently so " 115200x" gives 115200, and gets parity
// 2, one stop bit and no flow control. "fast" is still accepted although it parses as 0.
TEST(MakeConfiguration, AnswersGiveConfigurationsOrFailure) {
    TransportConfigurationRef c;
    EXPECT_FALSE(makeTransportConfiguration({}, c));
    EXPECT_FALSE(makeTransportConfiguration({"serial", "com1", "9600"}, c));
    EXPECT_FALSE(makeTransportConfiguration({"vxsp"}, c));
    EXPECT_FALSE(makeTransportConfiguration({"vxsp", "com3"}, c));  // no baud rate
    EXPECT_FALSE(c);

    ASSERT_TRUE(makeTransportConfiguration({"vxsp", "pipe\\zyk0"}, c));
    auto* vxsp = dynamic_cast<VXSPConfiguration*>(c.get());
    ASSERT_NE(vxsp, nullptr);
    EXPECT_EQ(vxsp->kind(), TransportConfiguration::kVXSP);
    EXPECT_TRUE(vxsp->port().isPipe());
    EXPECT_TRUE(vxsp->nameIsWide());
    EXPECT_EQ(std::wstring(vxsp->wideName()), L"\\\\.\\pipe\\zyk0");
    EXPECT_TRUE(vxsp->tunnel());
    EXPECT_EQ(vxsp->highestChannel(), 16u);
    EXPECT_EQ(vxsp->lowestChannel(), 0u);
    EXPECT_EQ(vxsp->settings().useCrc, 1);

    ASSERT_TRUE(makeTransportConfiguration({"vxsp", "com3", " 115200x"}, c));
    vxsp = dynamic_cast<VXSPConfiguration*>(c.get());
    ASSERT_NE(vxsp, nullptr);
    EXPECT_FALSE(vxsp->port().isPipe());
    auto* real = dynamic_cast<const RealUARTConfiguration*>(vxsp->port().implementation());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->settings().baud, 115200u);
    EXPECT_EQ(real->settings().parity, 2u);
    EXPECT_EQ(real->settings().stopBits, 1);
    EXPECT_EQ(real->settings().flowControl, 0);
    EXPECT_STREQ(vxsp->narrowName(), "\\\\.\\com3");

    std::wstring shown;
    ConfigurationRef(c).describe(shown);
    EXPECT_EQ(shown, L"\\\\.\\com3");
    // Describing through an empty ConfigurationRef leaves `shown` as it was.
    ConfigurationRef().describe(shown);
    EXPECT_EQ(shown, L"\\\\.\\com3");

    EXPECT_TRUE(makeTransportConfiguration({"vxsp", "com3", "fast"}, c));
    EXPECT_EQ(baudFromAnswer("fast"), 0u);
    EXPECT_EQ(baudFromAnswer("  +9600 baud"), 9600u);
}

namespace {
std::vector<std::string> madeWith;
// Keeps the answers it was called with and returns a VXSP configuration on answers[1], so it needs
// at least two answers.
bool recordingMaker(const std::vector<std::string>& answers, TransportConfigurationRef& out) {
    madeWith = answers;
    out.assign(new VXSPConfiguration(UARTConfiguration(answers[1]), true, true, 16, 0));
    return true;
}
}  // namespace

// With a maker registered for h4, an h5 answer on a pipe reaches it with the pipe name already
// expanded, and an h4 answer with a com port and baud reaches it with all three answers.
// Registering null restores the built-in maker, which yields kH4.
TEST(MakeConfiguration, OtherProtocolsJoinThroughTheirMakersAndPipesCarryH4) {
    registerTransportMaker("h4", recordingMaker);
    TransportConfigurationRef c;
    EXPECT_TRUE(makeTransportConfiguration({"h5", "pipe\\zyk0"}, c));
    EXPECT_EQ(madeWith, (std::vector<std::string>{"h5", "\\\\.\\pipe\\zyk0"}));
    EXPECT_TRUE(makeTransportConfiguration({"h4", "com1", "9600"}, c));
    EXPECT_EQ(madeWith.size(), 3u);
    registerTransportMaker("h4", nullptr);
    EXPECT_TRUE(makeTransportConfiguration({"h4", "com1", "9600"}, c));
    EXPECT_EQ(c->kind(), TransportConfiguration::kH4) << "null brings the library's own maker back";
}

// The original has CRC off, and the clone keeps that along with the defaults 250, 4 and 20.
// Changing the original's retry limit afterwards leaves the clone at 20, so the clone holds
// settings of its own.
TEST(MakeConfiguration, ClonesCopyTheSettings) {
    VXSPConfiguration original(std::string("\\\\.\\com4"), 9600, false, true, 16, 0);
    TransportConfigurationRef clone(original.clone());
    auto* copy = dynamic_cast<VXSPConfiguration*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->settings().useCrc, 0);
    EXPECT_EQ(copy->settings().retransmitPeriod, 250u);
    EXPECT_EQ(copy->settings().windowSize, 4);
    original.settings().retryLimit = 3;
    EXPECT_EQ(copy->settings().retryLimit, 20u);
}

// A com name comes from "com" or "COM" followed by digits, wherever it appears in the friendly
// name, and is lowered. "Compaq" and "com-port" have no digits after "com" and give an empty name.
TEST(PortNames, FriendlyNamesGiveComNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Modem on com7", "com7"}, {"Port (COM12)", "com12"}, {"Compaq Modem on COM1", "com1"}, {"Compaq", ""},
        {"com-port", ""},          {"COM3", "com3"},
    };
    for (const auto& [friendly, expected] : cases)
        EXPECT_EQ(comNameFromFriendlyName(friendly), expected) << friendly;
    EXPECT_EQ(devicePath(pipeName(3)), "\\\\.\\pipe\\zyk3");
}

// Availability is checked from a fresh thread because the named mutexes belong to whichever thread
// took them, so only another thread sees the pipe as taken. A pipe client reports a fixed 1000000
// baud, no CTS and RTS on, and refuses rate and flow-control changes.
TEST_F(RuntimeFolderTest, PipeEndsTakeTurnsThroughTheirMutexes) {
    UARTConfiguration pipe(devicePath(pipeName(3)));
    EXPECT_FALSE(pipe.isAvailable());
    ServedPipe server(3);  // nobody served it: that end became the server
    ASSERT_TRUE(server.opened);
    EXPECT_TRUE(pipe.isAvailable());

    CountedRef<UARTAbstraction> client(pipe.createUART());
    ASSERT_TRUE(client->open());  // a client now
    std::thread([&] { EXPECT_FALSE(pipe.isAvailable()); }).join();  // as another program sees it
    EXPECT_EQ(client->baudRate(), 1000000u);
    EXPECT_FALSE(client->getCTS());
    EXPECT_TRUE(client->isRTSOn());
    EXPECT_FALSE(client->setBaudRate(9600));
    EXPECT_FALSE(client->setFlowControl(true));
    std::thread([&] {
        CountedRef<UARTAbstraction> third(pipe.createUART());
        EXPECT_FALSE(third->open());
    }).join();
    uint32_t written = 0;
    const uint8_t hello[] = {1, 2, 3};
    EXPECT_TRUE(client->write(hello, 3, &written));
    EXPECT_EQ(written, 3u);
    // Polls for up to about a second while the serving thread collects the three bytes.
    for (int i = 0; i < 100 && server.received().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.received(), (std::vector<uint8_t>{1, 2, 3}));
}

// A com name mapped to a pty slave opens as a real port with the given settings. With nothing
// pending, wait(0) times out, and wake and abort each end one wait with a result of their own. The
// pending read is later completed by the wait, with three bytes in `buffer`.
TEST_F(RuntimeFolderTest, WaitReportsTimeOutWakeAndAbort) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    ASSERT_TRUE(platform::mapPort("com5", pty.slavePath));
    CountedRef<UARTAbstraction> port(
        UARTConfiguration(devicePath("com5"), RealUARTSettings{115200, 2, 1, 0, 1}).createUART());
    ASSERT_TRUE(port->open());
    EXPECT_EQ(port->baudRate(), 115200u);
    EXPECT_TRUE(port->setBaudRate(1382400));  // any rate, odd ones too
    EXPECT_EQ(port->baudRate(), 1382400u);
    uint32_t got = 0;
    EXPECT_EQ(port->wait(0, &got), UARTAbstraction::timedOut);
    port->wake();
    EXPECT_EQ(port->wait(1000, &got), UARTAbstraction::woken);
    port->abort();
    EXPECT_EQ(port->wait(1000, &got), UARTAbstraction::aborted);
    uint8_t buffer[4];
    EXPECT_FALSE(port->read(buffer, 4, &got));
    EXPECT_EQ(port->lastError(), 0u);  // pending
    const uint8_t bytes[] = {0xFF, 0x00, 0xC0};
    ASSERT_EQ(pty.master->writeSome(bytes, 3), 3);
    EXPECT_EQ(port->wait(1000, &got), UARTAbstraction::readDone);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{0xFF, 0x00, 0xC0}));

    // Writes go at once until the far end stops taking bytes; then one is
    // pending and completes as `written` once the far end reads.
    std::vector<uint8_t> block(1024, 0x55);
    uint32_t written = 0;
    int blocks = 0;
    // Writes 1024-byte blocks until the pty stops taking them; the 10000 cap bounds the loop at
    // about 10 MB. Every write that succeeds reports the full block.
    while (port->write(block.data(), static_cast<uint32_t>(block.size()), &written) && blocks < 10000) {
        EXPECT_EQ(written, block.size());
        ++blocks;
    }
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(port->lastError(), 0u);
    EXPECT_TRUE(port->writePending());
    // The pending write cannot finish while nobody reads the master, so a short wait times out.
    EXPECT_EQ(port->wait(50, &got), UARTAbstraction::timedOut);
    std::vector<uint8_t> drain(1 << 20);
    uint32_t result = UARTAbstraction::timedOut;
    // Each round reads up to 1 MiB from the master and waits 10 ms, for at most 100 rounds, until
    // the pending write completes as `written`.
    for (int i = 0; i < 100 && result != UARTAbstraction::written; ++i) {
        pty.master->readSome(drain.data(), drain.size());
        result = port->wait(10, &got);
    }
    EXPECT_EQ(result, UARTAbstraction::written);
    EXPECT_FALSE(port->writePending());
}

// The ports offered are mapped com names and served pipes, sorted. After vxsp the port question
// follows. A pipe answer ends the questions. A com answer leads to a baud question of 15 answers
// starting at 115200, built once and returned again. An unlisted port gives an invalid question.
TEST_F(RuntimeFolderTest, PortQuestionOffersMappedPortsPipesAndTheirBaudRates) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    ASSERT_TRUE(platform::mapPort("com9", pty.slavePath));
    ServedPipe pipe(1);
    ASSERT_TRUE(pipe.opened);
    const auto ports = listComPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), "com9"), ports.end());
    EXPECT_NE(std::find(ports.begin(), ports.end(), "pipe\\zyk1"), ports.end());
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));

    Question port = firstQuestion().nextQuestion("vxsp");
    EXPECT_EQ(port.title(), "Serial port");
    EXPECT_TRUE(port.nextQuestion("pipe\\zyk1").isTerminal());
    Question baud = port.nextQuestion("com9");
    EXPECT_EQ(baud.title(), "Baud rate");
    ASSERT_NE(baud.answersBegin(), baud.answersEnd());
    EXPECT_EQ(baud.answersBegin()->value, "115200");
    EXPECT_EQ(baud.answersEnd() - baud.answersBegin(), 15);
    EXPECT_EQ(port.nextQuestion("com9"), baud);  // built once
    EXPECT_FALSE(port.nextQuestion("com8").isValid());
}

// A saved line is taken only if each answer is one the questions offer. An unlisted path, a baud
// not among the answers, a missing baud, a path-like pipe name and an unserved pipe are all
// refused. The failures leave `c` empty even though the first line had set it, and the sink ends
// with five problems.
TEST_F(RuntimeFolderTest, SavedLineOpensOnlyWhatTheQuestionsOffer) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    ASSERT_TRUE(platform::mapPort("com9", pty.slavePath));
    TransportConfigurationRef c;
    EXPECT_TRUE(configurationFromAnswersLine("[vxsp|com9|115200]", c));
    EXPECT_FALSE(configurationFromAnswersLine("[vxsp|/etc/passwd|115200]", c));
    EXPECT_FALSE(configurationFromAnswersLine("[vxsp|com9|115201]", c));
    EXPECT_FALSE(configurationFromAnswersLine("[vxsp|com9]", c));
    EXPECT_FALSE(configurationFromAnswersLine("[vxsp|pipe\\..\\..\\x]", c));
    EXPECT_FALSE(configurationFromAnswersLine("[vxsp|pipe\\zyk2]", c));  // nobody serves it
    EXPECT_FALSE(c);
    EXPECT_EQ(problems.size(), 5u);
}

// The VXSP stack thread and transport over a pty, with the test playing the
// chip on the master end.
namespace {

// Plays the chip: the engine's output is written to the pty master, and its input is read from the
// master.
struct ChipEnd {
    explicit ChipEnd(platform::ByteStream& s) : stream(s) {}
    // Moves bytes both ways and runs the engine until `done` or the time passes.
    bool runUntil(const std::function<bool()>& done, int ms, bool reading = true) {
        // Polls every millisecond and returns false if `done` is still false once `ms` have
        // passed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            step(reading);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Engine time is steady-clock milliseconds cut to 32 bits. The engine runs again after each
    // take of output, since taking output can let it produce more. With `reading` false the chip
    // never reads, so the host's bytes pile up in the pty.
    void step(bool reading) {
        const uint32_t now = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        vxsp_run(&engine.context, now);
        uint8_t buffer[kVxspRingSize];
        while (uint32_t n = vxsp_output_count(&engine.context)) {
            vxsp_take_output(&engine.context, buffer, n);
            stream.writeSome(buffer, n);
            vxsp_run(&engine.context, now);
        }
        if (!reading)
            return;
        for (;;) {
            // Reads no more than the engine has room for, stops when it has no room or the master
            // has nothing, and logs every byte it takes.
            const uint32_t space = vxsp_input_space(&engine.context);
            const long got = space ? stream.readSome(buffer, space) : 0;
            if (got <= 0)
                break;
            log.insert(log.end(), buffer, buffer + got);
            vxsp_give_input(&engine.context, buffer, static_cast<uint32_t>(got));
            vxsp_run(&engine.context, now);
        }
    }
    platform::ByteStream& stream;
    vxsptest::Engine engine;
    std::vector<uint8_t> log;
};

// The lock guards `units` because onReceive runs on the VXSP stack thread while the test reads the
// count.
struct Collect : VeltrixTransportCallBack {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> units;
    void onReceive(int32_t, const uint8_t* bytes, uint32_t length) override {
        std::lock_guard<std::mutex> guard(lock);
        units.emplace_back(bytes, bytes + length);
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return units.size();
    }
};

// The chip's engine, channels open, at the far end of a new pty mapped as
// com4, and a host transport on com4.
struct LinkedChip {
    platform::Pty pty;
    std::unique_ptr<ChipEnd> chip;
    Collect collect;
    std::unique_ptr<VeltrixTransportImplementation> transport;

    // Opens the pty and maps it; the transport of `configuration` is made,
    // not started.
    bool openPort(const VXSPConfiguration& configuration, VeltrixTransportFailure* failure = nullptr) {
        if (!platform::openPty(pty) || !platform::mapPort("com4", pty.slavePath))
            return false;
        transport.reset(configuration.createTransport(&collect, failure));
        return true;
    }
    // Starts the transport and waits until both ends count the link as up.
    bool bringUp(const VXSPConfiguration& configuration, VeltrixTransportFailure* failure = nullptr) {
        if (!openPort(configuration, failure))
            return false;
        chip = std::make_unique<ChipEnd>(*pty.master);
        chip->engine.openChannels();
        return transport->start() &&
               chip->runUntil([&] { return vxsp_link_up(&chip->engine.context) && transport->waitForLink(0); }, 5000);
    }
};

}  // namespace

// The three VM words go out little-endian, so 3, 0x0100 and 7 reach the chip as {3, 0, 0, 1, 7,
// 0}. A unit the chip sends on channel 13 reaches Collect.
TEST_F(RuntimeFolderTest, StackComesUpWithThePeerAndCarriesUnits) {
    LinkedChip link;
    ASSERT_TRUE(link.bringUp(VXSPConfiguration(devicePath("com4"), 115200, true, true, 16, 0)));
    ChipEnd& chip = *link.chip;
    Collect& collect = link.collect;
    auto& transport = link.transport;
    const uint16_t words[] = {3, 0x0100, 7};
    ASSERT_TRUE(transport->send(VM_PDU(words, 3)));
    chip.engine.send(13, {9, 9});
    ASSERT_TRUE(chip.runUntil([&] { return !chip.engine.received.empty() && collect.count() == 1; }, 5000));
    EXPECT_EQ(chip.engine.received[0].bytes, (std::vector<uint8_t>{3, 0, 0, 1, 7, 0}));
    EXPECT_EQ(collect.units[0], (std::vector<uint8_t>{9, 9}));
    EXPECT_FALSE(transport->send(PDU(kChannelVm, 5000)));  // longer than a frame: refused
    transport->stop();
}

// With link establishment off, the transport counts the link as up without any chip traffic, so
// waitForLink succeeds with no ChipEnd at all.
TEST_F(RuntimeFolderTest, WithoutLinkEstablishmentTheLinkIsUpAtOnce) {
    VXSPConfiguration configuration(devicePath("com4"), 115200, true, true, 16, 0);
    configuration.settings().linkEstablishment = 0;
    LinkedChip link;
    ASSERT_TRUE(link.openPort(configuration));
    ASSERT_TRUE(link.transport->start());
    EXPECT_TRUE(link.transport->waitForLink(200));
}

// With nobody answering, waitForLink(700) fails only once its time is spent, allowing 10 ms of
// slack. By then the master holds two or three whole 12-byte syncs, depending on timing.
TEST_F(RuntimeFolderTest, WithoutAChipTheLinkWaitFailsWhileSyncsLeave) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    ASSERT_TRUE(platform::mapPort("com4", pty.slavePath));
    VXSPConfiguration configuration(devicePath("com4"), 115200, true, true, 16, 0);
    Collect collect;
    std::unique_ptr<VeltrixTransportImplementation> transport(configuration.createTransport(&collect, nullptr));
    ASSERT_TRUE(transport->start());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(transport->waitForLink(700));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(690));
    std::vector<uint8_t> bytes(4096);
    const long n = pty.master->readSome(bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    // C0 40 41 00 7E DA DC ED ED A9 7A C0: one sync at once and one every 300 ms.
    EXPECT_EQ(n % 12, 0);
    EXPECT_GE(n, 12 * 2);
    EXPECT_LE(n, 12 * 3);
    const std::vector<uint8_t> sync = {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDA, 0xDC, 0xED, 0xED, 0xA9, 0x7A, 0xC0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), sync);
    transport->stop();
}

// A 100 ms retransmit period makes the stack reopen the port at least twice while the chip is
// stalled. Once the chip reads again, all three units must arrive whole and in order, each told
// apart by its first byte.
TEST_F(RuntimeFolderTest, StalledPeerMakesThePortReopenAndNoFrameIsLeftHalfWritten) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    ASSERT_TRUE(platform::mapPort("com4", pty.slavePath));
    ChipEnd chip(*pty.master);
    chip.engine.openChannels(8);
    Collect collect;
    VXSPConfiguration configuration(devicePath("com4"), 115200, true, true, 16, 0);
    configuration.settings().retransmitPeriod = 100;  // fills the pty quickly while the chip does not read
    auto* transport = static_cast<VXSPTransport*>(configuration.createTransport(&collect, nullptr));
    std::unique_ptr<VeltrixTransportImplementation> owner(transport);
    ASSERT_TRUE(transport->start());
    ASSERT_TRUE(chip.runUntil([&] { return transport->waitForLink(0) && vxsp_link_up(&chip.engine.context); }, 5000));
    // Large units fill the pty while the chip does not read.
    std::vector<uint8_t> big(4000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 31);
    for (int i = 0; i < 3; ++i) {
        big[0] = static_cast<uint8_t>(i);
        ASSERT_TRUE(transport->send(PDU(kChannelVm, big.data(), static_cast<uint32_t>(big.size()))));
    }
    chip.runUntil([&] { return transport->stack().reopenCount() >= 2; }, 3000, false);
    EXPECT_GE(transport->stack().reopenCount(), 2u);
    ASSERT_TRUE(chip.runUntil([&] { return chip.engine.received.size() >= 3; }, 8000));
    for (int i = 0; i < 3; ++i) {
        big[0] = static_cast<uint8_t>(i);
        EXPECT_EQ(chip.engine.received[i].bytes, big) << i;
    }
    transport->stop();
}

// The pipe scan gives up after sixteen missing numbers in a row. 1 to 15 are fifteen, so 16 is
// found, but 17 to 32 make sixteen and 33 is never probed.
TEST_F(RuntimeFolderTest, PipeScanStopsAfterSixteenMissingInARow) {
    ServedPipe first(0);
    ServedPipe sixteenth(16);  // 1 to 15 are fifteen missing: 16 is still probed
    ServedPipe beyond(33);  // 17 to 32 are missing: never reached
    const auto ports = listComPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), "pipe\\zyk0"), ports.end());
    EXPECT_NE(std::find(ports.begin(), ports.end(), "pipe\\zyk16"), ports.end());
    EXPECT_EQ(std::find(ports.begin(), ports.end(), "pipe\\zyk33"), ports.end());
}

namespace {
// Gathers failure codes under a lock, since the stack thread reports them while the test reads.
struct FailureLog : VeltrixTransportFailure {
    std::mutex lock;
    std::vector<uint32_t> codes;
    void failed(uint32_t code) override {
        std::lock_guard<std::mutex> guard(lock);
        codes.push_back(code);
    }
    std::vector<uint32_t> seen() {
        std::lock_guard<std::mutex> guard(lock);
        return codes;
    }
};
}  // namespace

// A 40 ms retransmit period and a retry limit of 2 let the limit be reached within the two-second
// wait. Failures arrive, in order, through the sink passed to bringUp.
TEST_F(RuntimeFolderTest, StackFailuresReachTheFailureSinkAsTheirCodes) {
    FailureLog failures;
    VXSPConfiguration configuration(devicePath("com4"), 115200, true, true, 16, 0);
    configuration.settings().retransmitPeriod = 40;
    configuration.settings().retryLimit = 2;
    LinkedChip link;
    ASSERT_TRUE(link.bringUp(configuration, &failures));
    ChipEnd& chip = *link.chip;
    auto& transport = link.transport;

    // A sync while the link is up: the peer restarted.
    const uint8_t sync[] = {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDA, 0xDC, 0xED, 0xED, 0xA9, 0x7A, 0xC0};
    ASSERT_EQ(link.pty.master->writeSome(sync, sizeof sync), static_cast<long>(sizeof sync));
    chip.runUntil([&] { return !failures.seen().empty(); }, 2000);
    EXPECT_EQ(failures.seen(), std::vector<uint32_t>{kFailurePeerRestarted});

    // A unit the chip never acknowledges: two rounds without progress reach the limit.
    ASSERT_TRUE(transport->send(PDU(kChannelVm, 4)));
    // Reading false keeps the chip from acknowledging, so retransmissions get no answer.
    chip.runUntil([&] { return failures.seen().size() >= 2; }, 2000, false);
    ASSERT_GE(failures.seen().size(), 2u);
    EXPECT_EQ(failures.seen()[1], kFailureRetryLimit);
    transport->stop();
}

// The stack is checked right after stop returns, so stop must wait for the thread to end. The
// second start is confirmed by polling the master, up to 200 rounds of 5 ms, until any byte
// arrives.
TEST_F(RuntimeFolderTest, StackStopReturnsOnlyOnceTheThreadHasEndedAndAStartRunsItAgain) {
    LinkedChip link;
    ASSERT_TRUE(link.openPort(VXSPConfiguration(devicePath("com4"), 115200, true, true, 16, 0)));
    auto* transport = static_cast<VXSPTransport*>(link.transport.get());
    platform::Pty& pty = link.pty;
    ASSERT_TRUE(transport->start());
    EXPECT_TRUE(transport->stack().isRunning());
    transport->stop();
    EXPECT_FALSE(transport->stack().isRunning());
    ASSERT_TRUE(transport->start());  // the port opens again and syncs leave
    std::vector<uint8_t> bytes(64);
    long n = 0;
    for (int i = 0; i < 200 && n <= 0; ++i) {
        n = pty.master->readSome(bytes.data(), bytes.size());
        if (n <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(n, 0);
    transport->stop();
    EXPECT_FALSE(transport->stack().isRunning());

    // A port that cannot open makes the start fail.
    ASSERT_TRUE(platform::mapPort("com4", "/nonexistent/device"));
    VXSPConfiguration missing(devicePath("com4"), 115200, true, true, 16, 0);
    std::unique_ptr<VeltrixTransportImplementation> none(missing.createTransport(&link.collect, nullptr));
    EXPECT_FALSE(none->start());
}
