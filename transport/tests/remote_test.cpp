// Remote forwarding: the messages of the near side (REMOTE mode, on a fake
// carrier) and the replies of the far side (tovel_remote_cmd).
#include "fakespi.h"

#include "malformedsequences.h"

#include <algorithm>
#include <functional>
#include <map>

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

// Every kind of call, as its result reads in text, and the message that the
// error names.
struct Call {
    const char* name;
    const char* message;  // as an error names it
    std::function<std::string()> call;
};
const std::vector<Call>& everyKindOfCall() {
    static const std::vector<Call> calls = {
        {"stop", "stop", [] { return std::to_string(tovel_vek_stop()); }},
        {"stct", "stct", [] { return std::to_string(tovel_set_core_type(2)); }},
        {"unlk", "unlk", [] { return std::to_string(tovel_unlock()); }},
        {"stpd", "stpd", [] { return std::to_string(tovel_vek_stopped()); }},
        {"gtct", "gtct", [] { return std::to_string(tovel_get_core_type()); }},
        {"gtpt", "gtpt", [] { return std::to_string(tovel_get_proc_type()); }},
        {"cmnd", "cmnd SPISLOW", [] { return std::string(tovel_command("SPISLOW")); }},
        {"getv", "getv SPICLOCK", [] { return std::string(tovel_getvar("SPICLOCK")); }},
        {"write", "sequ", [] { return std::to_string(tovel_write(0x0B40, 0x1234)); }},
        {"read", "sequ",
         [] {
             unsigned short word = 0xFFFF;
             const int result = tovel_read(0x0B40, &word);
             char text[16];
             std::snprintf(text, sizeof text, "%d %04x", result, word);
             return std::string(text);
         }},
        {"lock", "lock", [] { return std::to_string(tovel_lock(0)); }},
        {"lock -1", "lock", [] { return std::to_string(tovel_lock(-1)); }},
    };
    return calls;
}

// What a call answers when its exchange fails.
std::string failed(const std::string& name) {
    static const std::map<std::string, std::string> results = {
        {"stop", "1"}, {"stct", "1"},    {"unlk", "1"}, {"stpd", "-1"}, {"gtct", "0"},  {"gtpt", "3"},
        {"lock", "0"}, {"lock -1", "0"}, {"cmnd", ""},  {"getv", ""},   {"write", "1"}, {"read", "1 0000"},
    };
    return results.at(name);
}

const Call& kindOfCall(const std::string& name) {
    const auto& calls = everyKindOfCall();
    return *std::find_if(calls.begin(), calls.end(), [&](const Call& call) { return call.name == name; });
}

// A far side that did not run a message at all answers three bytes, result
// 1 and a zero; a reply without a whole result word tells nothing.  Either
// fails every kind of call, naming the message, whatever a reply of its kind
// that ran would have read as: no call reads it as success, no lock is held.
TEST_F(NearSide, AReplyNotRunOrWithoutAResultWordFailsEveryKindOfCall) {
    struct Case {
        const char* what;
        std::vector<unsigned char> reply;
        int error;
        const char* text;  // %s the message
    };
    for (const Case& c : {
             Case{"not run",
                  {1, 0, 0},
                  TOVEL_ERR_NOT_RUN,
                  "The far host did not run it (%s); nothing of it was done, the far side's log tells why"},
             Case{"empty",
                  {},
                  TOVEL_ERR_REPLY_CUT_SHORT,
                  "The far host's reply to %s is cut short (length 0); whether it was done is not known"},
             Case{"one byte",
                  {1},
                  TOVEL_ERR_REPLY_CUT_SHORT,
                  "The far host's reply to %s is cut short (length 1); whether it was done is not known"},
             Case{"one byte 0",
                  {0},
                  TOVEL_ERR_REPLY_CUT_SHORT,
                  "The far host's reply to %s is cut short (length 1); whether it was done is not known"},
         }) {
        for (const Call& call : everyKindOfCall()) {
            SCOPED_TRACE(std::string(c.what) + ": " + call.name);
            reply(c.reply);
            tovel_clear_last_error();
            EXPECT_EQ(failed(call.name), call.call());
            std::string text;
            EXPECT_EQ(c.error, lastError(&text));
            char expected[256];
            std::snprintf(expected, sizeof expected, c.text, call.message);
            EXPECT_EQ(expected, text);
        }
    }
}

// Replies whose result word is whole, each as every kind of call reads it:
// a reply that lacks what one of its kind holds (a query's value, a text's
// zero, the words a read read) fails the call as cut short; a text whose
// result word is not 0 fails the call as the far side's failure, its answer
// empty whatever text follows; a lock is held when the result word is 1 and
// not held when it is anything else, and one that waits without limit and
// ends without it fails saying so (so does the lock that tovel_getvar takes
// first, which the fake carrier answers with the getv's reply: the call
// goes on without it).
TEST_F(NearSide, AReplyIsReadByWhatAReplyOfItsKindHolds) {
    struct Case {
        std::vector<unsigned char> reply;
        const char* call;
        const char* result;
        int error;  // 0: none
    };
    const int cut = TOVEL_ERR_REPLY_CUT_SHORT, farFailed = TOVEL_ERR_FAR_FAILED, noLock = TOVEL_ERR_NO_LOCK;
    const std::vector<unsigned char> resultOnly = {0, 0}, two = {2, 0}, one = {1, 0}, withWord = {0, 0, 0x34, 0x12},
                                     oneAndAByte = {1, 0, 5}, text = {0, 0, 'h', 'i', 0},
                                     oneAndText = {1, 0, 'A', 'B', 'C', 0}, twoAndText = {2, 0, 'A', 'B', 'C', 0},
                                     unended = {0, 0, 'A', 'B', 'C'};
    for (const Case& c : {
             Case{resultOnly, "stop", "0", 0},
             Case{resultOnly, "stpd", "-1", cut},
             Case{resultOnly, "gtct", "0", cut},
             Case{resultOnly, "cmnd", "", cut},
             Case{resultOnly, "write", "0", 0},
             Case{resultOnly, "read", "1 0000", cut},
             Case{resultOnly, "lock", "0", 0},
             Case{resultOnly, "unlk", "0", 0},
             Case{two, "stop", "2", 0},
             Case{two, "stpd", "-1", 0},
             Case{two, "cmnd", "", farFailed},
             Case{two, "write", "0", 0},
             Case{two, "read", "1 0000", cut},
             Case{two, "lock", "0", 0},
             Case{one, "stop", "1", 0},
             Case{one, "stpd", "-1", 0},
             Case{one, "write", "1", 0},
             Case{one, "read", "1 0000", 0},
             Case{one, "lock", "1", 0},
             Case{oneAndAByte, "lock", "1", 0},
             Case{oneAndAByte, "stop", "1", 0},
             Case{withWord, "stpd", "4660", 0},
             Case{withWord, "gtpt", "4660", 0},
             Case{withWord, "read", "0 1234", 0},
             Case{withWord, "lock", "0", 0},
             Case{withWord, "cmnd", "", cut},
             Case{text, "getv", "hi", noLock},
             Case{one, "getv", "", farFailed},
             Case{one, "cmnd", "", farFailed},
             Case{oneAndText, "getv", "", farFailed},
             Case{oneAndText, "cmnd", "", farFailed},
             Case{twoAndText, "getv", "", farFailed},
             Case{unended, "getv", "", cut},
             Case{resultOnly, "lock -1", "0", noLock},
             Case{two, "lock -1", "0", noLock},
             Case{one, "lock -1", "1", 0},
         }) {
        SCOPED_TRACE(hex(std::string(c.reply.begin(), c.reply.end())) + ": " + c.call);
        reply(c.reply);
        tovel_clear_last_error();
        EXPECT_EQ(c.result, kindOfCall(c.call).call());
        EXPECT_EQ(c.error, lastError());
    }
    reply(oneAndText);
    EXPECT_STREQ("", tovel_getvar("SPICLOCK"));
    std::string said;
    EXPECT_EQ(farFailed, lastError(&said));
    EXPECT_EQ("The far host's reply to getv SPICLOCK says it failed (result 1) and gives no reason", said);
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

using tovelink::remote::SequenceItem;

// A "sequ" message of these items, as every side writes one.
std::string sequ(const std::vector<SequenceItem>& items) {
    const auto message = tovelink::remote::sequenceMessage(items);
    return std::string(message.begin(), message.end());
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
    int length = 0;
    auto reply = run(
        sequ({SequenceItem::read(0x10, 3), SequenceItem::write(0x300, {0x1234}), SequenceItem::read(0x13, 2)}),
        &length);
    EXPECT_EQ(12, length);
    EXPECT_EQ((std::vector<unsigned short>{0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}), reply);
    EXPECT_EQ(0x1234, fake.memory()[0x300]);
    // The far side merges for itself: the two reads are one transfer.
    EXPECT_NE(std::string::npos, fake.log().find("R0010:3 W0300:1 R0013:2"));
}

TEST_F(FarSide, SetVariableAndTextAnswers) {
    int length = 0;
    auto reply = run(sequ({SequenceItem::setting("SPIMUL", "3")}), &length);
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

// A "sequ" that is not one whole message of its layout is run by no far
// side: tovelink's answers that it failed and runs nothing of it, as
// netlaced does.
TEST_F(FarSide, ASequenceThatIsNotWholeRunsNothing) {
    for (const malformed::Case& c : malformed::sequences()) {
        SCOPED_TRACE(c.what);
        fake.clearLog();
        fake.memory()[malformed::kAt] = 0;
        int length = 0;
        auto reply = run(std::string(c.message.begin(), c.message.end()), &length);
        EXPECT_EQ(2, length);
        EXPECT_EQ(1, reply[0]);
        EXPECT_EQ("", fake.log()) << "nothing of the message was run";
        EXPECT_EQ(0, fake.memory()[malformed::kAt]);
    }
}

// What the one writer of a "sequ" writes, the one reader reads back as it
// was, every kind of item and every length of text.
TEST(RemoteWire, ASequenceReadsBackAsWritten) {
    std::vector<SequenceItem> items = {
        SequenceItem::read(0x0100, 3),
        SequenceItem::write(0x0200, {0x1111, 0xBEEF}),
        SequenceItem::setting("SPIMUL", "3"),
        SequenceItem::setting("SPICLOCK", ""),
        SequenceItem::setting("AB", "CDE"),
        SequenceItem::write(0xFFFF, {}),
        SequenceItem::setting("SIMPRESENT", "1"),
    };
    SequenceItem other;
    other.kind = 7;
    items.push_back(other);
    const auto message = tovelink::remote::sequenceMessage(items);
    const auto back = tovelink::remote::readSequence(message.data(), message.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(items, *back);
}

// A peer never names a file on this host, another adapter or another far
// host, nor gives everyone another chip: the message is refused whole.
TEST_F(FarSide, APeerNamesNoTraceFileAdapterFarHostOrChip) {
    for (const auto& [name, value] : {std::pair{"SPIDEBUG_FILE", "/tmp/x"}, std::pair{"SPIPORT", "1"},
                                      std::pair{"SPIREMOTEIP", "10.0.0.5"}, std::pair{"SIMCHIP", "DAEMON"}}) {
        SCOPED_TRACE(name);
        fake.clearLog();
        int length = 0;
        auto reply = run(sequ({SequenceItem::read(0x10, 1), SequenceItem::setting(name, value)}), &length);
        EXPECT_EQ(2, length);
        EXPECT_EQ(1, reply[0]);
        EXPECT_EQ("", fake.log()) << "nothing of the message was run";
    }
}

// A "lock" whose time-out cannot be read is not performed, and its reply
// says the lock is not held: an answer "held" would have the peer, and a far
// side that counts its peers' holds, count a hold that nobody has.
TEST_F(FarSide, ALockThatCannotBeReadIsNotHeld) {
    for (const std::string& message :
         {std::string("lock", 4), std::string("lock\x01", 5), std::string("lock\xff\xff\xff", 7)}) {
        SCOPED_TRACE(hex(message));
        int length = 0;
        auto reply = run(message, &length);
        EXPECT_EQ(2, length);
        EXPECT_EQ(0, reply[0]);
        const tovelink::remote::Reply read(message.data(), message.size(), reply.data(), static_cast<size_t>(length));
        EXPECT_FALSE(read.succeeded());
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
