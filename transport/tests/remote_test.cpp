// Remote forwarding: the messages of the near side (REMOTE mode, on a fake
// carrier) and the replies of the far side (tovel_remote_cmd).
#include "fakespi.h"

#include <functional>

using namespace faketest;

namespace {

std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, " %02x", c);
        out += h;
    }
    return out;
}

class NearSide : public ::testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath("fakespiremote")).c_str(), -1, -1));
        fake.clearLog();
    }
    void TearDown() override { tovel_close(); }
    void reply(std::vector<unsigned char> bytes) {
        fake.fn<void (*)(const unsigned char*, int)>("fake_set_reply")(bytes.data(), static_cast<int>(bytes.size()));
    }
    FakeSpi fake{"fakespiremote"};
};

TEST_F(NearSide, OpenTouchesNoChip) {
    EXPECT_EQ(std::string::npos, fake.log().find("R"));
    tovel_close();
    fake.reset();
    tovel_open(("SPITRANS=" + pluginPath("fakespiremote")).c_str(), -1, -1);
    // The variables went out as sequences; no read of the version register.
    EXPECT_EQ(std::string::npos, fake.log().find("seq"));
    EXPECT_NE(std::string::npos, fake.log().find("remote 73 65 71 75"));
}

TEST_F(NearSide, SpiPortAndRemoteIpNeverReachTheFarSide) {
    EXPECT_EQ(0, tovel_setvar("SPIPORT", "4"));
    EXPECT_EQ("", fake.log());
    EXPECT_EQ(1, tovel_setvar("SPIREMOTEIP", "10.0.0"));
    EXPECT_EQ("", fake.log());
    EXPECT_EQ(0, tovel_setvar("SPIREMOTEIP", "10.0.0.5"));
    EXPECT_EQ("remote_ip 10.0.0.5\n", fake.log());
}

// A far host address is four numbers 0-255 with dots between and nothing
// else.  One that is not fails the whole call, naming it, before anything of
// the call went out: neither the write before it nor the far host.
TEST_F(NearSide, AFarHostAddressThatCannotBeReadFailsTheCallBeforeAnythingIsSent) {
    for (const char* address : {"10.0.0", "1.2.3", "10.0.0.5 ", "10.0.0.5x", "10.0.0.5.6", "1.2.3.256", "10,0,0,5",
                                "10.0.0.-1", "", "host"}) {
        SCOPED_TRACE(address);
        const unsigned short first = 0x7001, second = 0x7002;
        TovelSequenceItem items[4];
        tovel_makewrite(&items[0], 0x0B40, 1, &first);
        tovel_makesetvar(&items[1], "SPIREMOTEIP", "10.0.0.7");
        tovel_makesetvar(&items[2], "SPIREMOTEIP", address);
        tovel_makewrite(&items[3], 0x0B41, 1, &second);
        for (int count : {4, 1}) {
            TovelSequenceItem* from = count == 4 ? items : &items[2];
            tovel_clear_last_error();
            fake.clearLog();
            EXPECT_EQ(1, tovel_sequence(from, count));
            EXPECT_EQ("", fake.log());
            std::string text;
            EXPECT_EQ(TOVEL_ERR_BAD_FAR_HOST, lastError(&text));
            EXPECT_EQ("Far host address \"" + std::string(address) +
                          "\" is not four numbers 0-255 with dots between (SPIREMOTEIP); nothing was sent",
                      text);
        }
    }
}

// A far side that did not run a message at all answers three bytes, result
// 1 and a zero: every kind of call fails with error 15, naming the message,
// whatever a reply of its kind that ran would have read as.
TEST_F(NearSide, AMessageTheFarSideDidNotRunFailsEveryKindOfCall) {
    struct Case {
        const char* what;
        std::function<std::string()> call;  // its result, as text
        const char* result;
        const char* message;  // as the error names it
    };
    const unsigned short word = 0x1234;
    for (const Case& c : {
             Case{"simple", [] { return std::to_string(tovel_vek_stop()); }, "1", "stop"},
             Case{"query", [] { return std::to_string(tovel_vek_stopped()); }, "-1", "stpd"},
             Case{"query", [] { return std::to_string(tovel_get_core_type()); }, "0", "gtct"},
             Case{"text", [] { return std::string(tovel_command("SPISLOW")); }, "", "cmnd SPISLOW"},
             Case{"text", [] { return std::string(tovel_getvar("SPICLOCK")); }, "", "getv SPICLOCK"},
             Case{"sequence", [&] { return std::to_string(tovel_write(0x0B40, word)); }, "1", "sequ"},
             Case{"lock", [] { return std::to_string(tovel_lock(0)); }, "0", "lock"},
         }) {
        SCOPED_TRACE(c.message);
        reply({1, 0, 0});
        tovel_clear_last_error();
        EXPECT_EQ(c.result, c.call()) << c.what;
        std::string text;
        EXPECT_EQ(TOVEL_ERR_NOT_RUN, lastError(&text));
        EXPECT_EQ("The far host did not run it (" + std::string(c.message) +
                      "); nothing of it was done, the far side's log tells why",
                  text);
    }
    // A reply of a message that ran and failed is read as before.
    reply({1, 0});
    tovel_clear_last_error();
    EXPECT_EQ(1, tovel_write(0x0B40, word));
    EXPECT_EQ(0, lastError());
}

TEST_F(NearSide, SetVariableItemLayout) {
    EXPECT_EQ(0, tovel_setvar("SPIMUL", "3"));
    EXPECT_EQ("remote" +
                  hex(std::string("sequ\x01\x00\x02\x00SPIMUL\0\0"
                                  "3\0",
                                  18)) +
                  "\n",
              fake.log());
}

TEST_F(NearSide, SequenceTravelsUnmergedAndReadsComeBack) {
    reply({0, 0, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33});
    unsigned short a[2] = {}, b[1] = {};
    const unsigned short w[1] = {0xBEEF};
    TovelSequenceItem items[3];
    tovel_makeread(&items[0], 0x100, 2, a);
    tovel_makewrite(&items[1], 0x200, 1, w);
    tovel_makeread(&items[2], 0x102, 1, b);
    ASSERT_EQ(0, tovel_sequence(items, 3));
    EXPECT_EQ(0x1111, a[0]);
    EXPECT_EQ(0x2222, a[1]);
    EXPECT_EQ(0x3333, b[0]);
    EXPECT_EQ("remote" +
                  hex(std::string("sequ\x03\x00"
                                  "\x00\x00\x00\x01\x02\x00"
                                  "\x01\x00\x00\x02\x01\x00\xef\xbe"
                                  "\x00\x00\x02\x01\x01\x00",
                                  26)) +
                  "\n",
              fake.log());
    // A result word of 1 is a failure.
    reply({1, 0});
    EXPECT_EQ(1, tovel_sequence(items, 3));
}

TEST_F(NearSide, OperationsAndTheirReplies) {
    reply({0, 0, 0xFE, 0xFF});
    EXPECT_EQ(-2, tovel_vek_stopped());
    reply({0, 0, 3, 0});
    EXPECT_EQ(3, tovel_get_core_type());
    EXPECT_EQ(3, tovel_get_proc_type());
    reply({1, 0});
    EXPECT_EQ(1, tovel_vek_go());
    EXPECT_EQ(1, tovel_vek_go_irq_on_breakpoint());
    reply({0, 0, 'h', 'i', 0});
    EXPECT_STREQ("hi", tovel_command("ECHO"));
    EXPECT_STREQ("hi", tovel_getvar("SPICLOCK"));
    reply({0, 0});
    EXPECT_EQ(0, tovel_lock(500));
    fake.clearLog();
    EXPECT_EQ(0, tovel_set_proc_type(4));
    EXPECT_EQ(0, tovel_vek_reset_and_stop());
    EXPECT_EQ("remote 73 74 70 74 04 00\nremote 72 73 73 74\n", fake.log());
    // The second go sends the same message as the first.
    fake.clearLog();
    tovel_vek_go_irq_on_breakpoint();
    EXPECT_EQ("remote 67 6f 20 20\n", fake.log());
    fake.clearLog();
    tovel_lock(500);
    EXPECT_EQ("remote 6c 6f 63 6b f4 01 00 00\n", fake.log());
}

TEST_F(NearSide, FailedExchanges) {
    fake.fn<void (*)(int)>("fake_fail_remote")(100);
    EXPECT_EQ(-1, tovel_vek_stopped());
    EXPECT_EQ(0, tovel_get_core_type());
    EXPECT_EQ(3, tovel_get_proc_type());
    EXPECT_EQ(0, tovel_lock(0)) << "a lock that could not be asked for is not held";
    EXPECT_STREQ("", tovel_command("ECHO"));
    unsigned short word = 0;
    EXPECT_EQ(1, tovel_read(0, &word));
    std::string text;
    EXPECT_EQ(600, lastError(&text));
    EXPECT_EQ("Carrier lost", text);
}

class FarSide : public FakeTransportTest {
protected:
    std::vector<unsigned short> run(const std::string& message, int* length) {
        const unsigned short* reply = nullptr;
        const unsigned short* returned = tovel_remote_cmd(message.data(), static_cast<int>(message.size()), &reply,
                                                          length);
        EXPECT_EQ(returned, reply);
        return std::vector<unsigned short>(reply, reply + (*length + 1) / 2);
    }
};

TEST_F(FarSide, SequenceReplyCarriesTheReadWords) {
    for (int i = 0; i < 5; ++i)
        fake.memory()[0x10 + i] = static_cast<unsigned short>(0xA0 + i);
    const std::string message(
        "sequ\x03\x00"
        "\x00\x00\x10\x00\x03\x00"
        "\x01\x00\x00\x03\x01\x00\x34\x12"
        "\x00\x00\x13\x00\x02\x00",
        26);
    int length = 0;
    auto reply = run(message, &length);
    EXPECT_EQ(12, length);
    EXPECT_EQ((std::vector<unsigned short>{0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}), reply);
    EXPECT_EQ(0x1234, fake.memory()[0x300]);
    // The far side merges for itself: the two reads are one transfer.
    EXPECT_NE(std::string::npos, fake.log().find("R0010:3 W0300:1 R0013:2"));
}

TEST_F(FarSide, SetVariableAndTextAnswers) {
    int length = 0;
    auto reply = run(std::string("sequ\x01\x00\x02\x00SPIMUL\0\0"
                                 "3\0",
                                 18),
                     &length);
    EXPECT_EQ(0, reply[0]);
    EXPECT_EQ("3", fake.variable("SPIMUL"));
    reply = run(std::string("getvSPICLOCK\0", 13), &length);
    EXPECT_EQ(7, length);
    EXPECT_EQ(0, reply[0]);
    EXPECT_EQ("1000", std::string(reinterpret_cast<const char*>(reply.data() + 1)));
    reply = run(std::string("cmndECHO\0", 9), &length);
    EXPECT_EQ(3 + 10, length);
}

TEST_F(FarSide, StatesAndTypes) {
    fake.setRunState(1);
    int length = 0;
    auto reply = run("stpd", &length);
    EXPECT_EQ(4, length);
    EXPECT_EQ((std::vector<unsigned short>{0, 1}), reply);
    reply = run("gtct", &length);
    EXPECT_EQ((std::vector<unsigned short>{0, 2}), reply);
    reply = run(std::string("stct\x07\x00", 6), &length);
    EXPECT_EQ(2, length);
    EXPECT_EQ(0, reply[0]);
    EXPECT_EQ(0, tovel_get_core_type());
}

TEST_F(FarSide, BadMessagesAnswerOne) {
    const std::vector<std::string> bad = {
        "what",
        "",
        "se",
        std::string("sequ\x02\x00\x00\x00\x10", 9),  // truncated item
        std::string("sequ\x01\x00\x01\x00\x00\x00\xFF\x7F", 12),  // write data missing
        std::string("sequ\x01\x00\x00\x00\x00\x00\xFF\x7F", 12),  // read past the reply buffer
        std::string("getvNOZERO", 10),
        std::string("lock\x01", 5),
    };
    for (const auto& message : bad) {
        int length = 0;
        auto reply = run(message, &length);
        EXPECT_EQ(1, reply[0]) << hex(message);
    }
    int length = 0;
    auto reply = run("what", &length);
    EXPECT_EQ(2, length);
}

// A peer never names a file on this host, another adapter or another far
// host, nor gives everyone another chip: the message is refused whole.
TEST_F(FarSide, APeerNamesNoTraceFileAdapterFarHostOrChip) {
    for (const std::string& named : {std::string("SPIDEBUG_FILE\0/tmp/x\0\0", 22),
                                     std::string("SPIPORT\0"
                                                 "1\0",
                                                 10),
                                     std::string("SPIREMOTEIP\0"
                                                 "10.0.0.5\0\0",
                                                 22),
                                     std::string("SIMCHIP\0"
                                                 "DAEMON\0\0",
                                                 16)}) {
        SCOPED_TRACE(named.c_str());
        fake.clearLog();
        int length = 0;
        auto reply = run(std::string("sequ\x02\x00"
                                     "\x00\x00\x10\x00\x01\x00"
                                     "\x02\x00",
                                     14) +
                             named,
                         &length);
        EXPECT_EQ(2, length);
        EXPECT_EQ(1, reply[0]);
        EXPECT_EQ("", fake.log()) << "nothing of the message was run";
    }
}

TEST_F(FarSide, LockMessagesHoldTheLocalLock) {
    int length = 0;
    auto reply = run(std::string("lock\xff\xff\xff\xff", 8), &length);
    EXPECT_EQ(1, reply[0]);
    reply = run("unlk", &length);
    EXPECT_EQ(0, reply[0]);
}

}  // namespace
