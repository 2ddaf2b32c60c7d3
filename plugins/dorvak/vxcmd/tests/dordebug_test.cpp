// The DSP debug commands: the bytes of every unit sent, the chunking of
// memory transfers, the packing of memory words and the register context.
#include "chiptransport.h"
#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/vxcmd/dordebug.h"
#include "dorvak/plugin/vxcmd/dordebugpdu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Answers every unit with success; the version command with `version`.
ChipTransport::Answerer script(uint16_t version, std::function<void(std::vector<uint16_t>&)> more = nullptr) {
    // Captures `version` and `more` by value, because the returned answerer outlives this call.
    // Word 5 of a unit is its command number and word 4 is its status; the answer sets the status
    // to 0, and TransportFailuresPassThrough shows that a nonzero status there makes the command
    // fail.
    return [version, more](std::vector<uint16_t>& words) {
        words[0] = 1;
        words[4] = 0;
        if (words[5] == kDorVersion)
            words[6] = version;
        // The hook runs last, so a case can overwrite any word set above.
        if (more)
            more(words);
    };
}

// The creator runs while the DebugTransport is being built, because that constructor opens the
// transport at once. So `chip` is already set when the DorDebug is made over the transport.
struct Session {
    explicit Session(ChipTransport::Answerer answer) {
        transport = std::make_unique<DebugTransport>([&](vxcmd_trans_error_handler& handler) {
            // The DebugTransport takes over this ChipTransport and deletes it with its last copy;
            // `chip` only points at it.
            chip = new ChipTransport(&handler, answer, sent);
            return chip;
        });
        debug = std::make_unique<DorDebug>(*transport);
        // Drops the units sent while the transport opened and the DorDebug was built, so each test
        // counts only the units its own calls send.
        chip->sent.clear();
    }
    // Declared first so it is destroyed last: the ChipTransport keeps a reference to it, and
    // destroying the DorDebug still sends a unit (see StartsAndEndsTheSession).
    std::vector<std::string> sent;
    std::unique_ptr<DebugTransport> transport;
    ChipTransport* chip = nullptr;
    // Declared after `transport` so it is destroyed first, while the transport it uses still
    // exists.
    std::unique_ptr<DorDebug> debug;
};

// These are the five words before the command number. Word 1 is the unit's length in words: 9 is
// these five plus the command and three arguments, and a memory unit's length is 8 plus its data
// words.
const std::string kHeader = "0000 0009 0000 7017 0000 ";

// Among the expected units: write_register splits 0x123456 into 3456 then 0012.
// set_breakpoint(0x10005) puts only 0005 in the unit. set_data_breakpoint sets the read flag for
// mode 0, the write flag for mode 2, and both for mode 1.
TEST(DorDebug, SendsEachCommandAsItsUnit) {
    Session s(script(100));
    struct Case {
        const char* name;
        std::function<void(DorDebug&)> call;
        std::string unit;
    } cases[] = {
        {"reset", [](DorDebug& d) { d.reset(); }, kHeader + "000d 0000 0000 0000"},
        {"run", [](DorDebug& d) { d.run(); }, kHeader + "000e 0000 0000 0000"},
        {"wakeup", [](DorDebug& d) { d.wakeup(); }, kHeader + "000b 0000 0000 0000"},
        {"interrupt", [](DorDebug& d) { d.interrupt(); }, kHeader + "000c 0000 0000 0000"},
        {"get_state", [](DorDebug& d) { d.get_state(); }, kHeader + "0011 0000 0000 0000"},
        {"clear_breakpoint", [](DorDebug& d) { d.clear_breakpoint(); }, kHeader + "0013 0000 0000 0000"},
        {"clear_data_breakpoint", [](DorDebug& d) { d.clear_data_breakpoint(); }, kHeader + "0009 0000 0000 0000"},
        {"write_register", [](DorDebug& d) { d.write_register(5, 0x123456); }, kHeader + "0003 0005 3456 0012"},
        {"set_breakpoint", [](DorDebug& d) { d.set_breakpoint(0x10005); }, kHeader + "0012 0005 0000 0000"},
        {"set_numbered_breakpoint", [](DorDebug& d) { d.set_numbered_breakpoint(0x40, 2); },
         kHeader + "0014 0040 0002 0000"},
        {"clear_numbered_breakpoint", [](DorDebug& d) { d.clear_numbered_breakpoint(3); },
         kHeader + "0015 0003 0000 0000"},
        {"data breakpoint on reads", [](DorDebug& d) { d.set_data_breakpoint(0x1234, 0); },
         kHeader + "0008 1234 0001 0000"},
        {"data breakpoint on both", [](DorDebug& d) { d.set_data_breakpoint(0x1234, 1); },
         kHeader + "0008 1234 0001 0001"},
        {"data breakpoint on writes", [](DorDebug& d) { d.set_data_breakpoint(0x1234, 2); },
         kHeader + "0008 1234 0000 0001"},
        {"write_dm",
         [](DorDebug& d) {
             // Three 24-bit words are nine bytes, low byte first (56 34 12 ef cd ab 01 00), plus a
             // zero pad byte. These read back as five 16-bit words, which is the 0005 after the
             // address.
             d.write_dm(0x20, {0x123456, 0xABCDEF, 0x000001});
         },
         "0000 000d 0000 7017 0000 0006 0020 0005 3456 ef12 abcd 0001 0000"},
        {"write_pm", [](DorDebug& d) { d.write_pm(0x30, {0x12345678}); },
         "0000 000a 0000 7017 0000 0007 0030 0002 5678 1234"},
        {"read_dm of one word", [](DorDebug& d) { d.read_dm(0x40, 1); },
         "0000 000a 0000 7017 0000 0004 0040 0002 0000 0000"},
    };
    // Each case starts from an empty record and must send exactly one unit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.chip->sent.clear();
        c.call(*s.debug);
        ASSERT_EQ(s.chip->sent.size(), 1u);
        EXPECT_EQ(s.chip->sent[0], c.unit);
    }
    s.chip->sent.clear();
    s.debug->get_context();
    ASSERT_EQ(s.chip->sent.size(), 1u);
    // The context request carries 56 zero words after its eight head words, so its length word is
    // 8 + 56 = 0x40.
    std::string context = "0000 0040 0000 7017 0000 0002 0000 0000";
    for (int i = 0; i < 56; ++i)
        context += " 0000";
    EXPECT_EQ(s.chip->sent[0], context);
}

TEST(DorDebug, StartsAndEndsTheSession) {
    std::vector<std::string> sent;
    {
        Session s(script(101));
        // version() adds nothing to the record that was cleared at construction, so 101 was
        // learned before then. The one unit checked below is therefore the session's end, sent
        // when the DorDebug is destroyed.
        EXPECT_EQ(s.debug->version(), 101);
        s.debug.reset();
        // Copied out because the Session's vector is destroyed with it.
        sent = s.sent;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], kHeader + "0010 0000 0000 0000");
}

// One unit holds 54 data words (36 data words of three bytes) or 56 (28 program words of two). The
// 37th data word therefore goes to a second unit at 0x100 + 36, where its three bytes pad to 2
// words.
TEST(DorDebug, CutsTransfersIntoChunks) {
    struct Case {
        bool program;
        unsigned count;
        std::vector<std::pair<unsigned, unsigned>> units;  // (address, data length)
    } cases[] = {
        {false, 36, {{0x100, 54}}},
        {false, 37, {{0x100, 54}, {0x100 + 36, 2}}},
        {true, 28, {{0x100, 56}}},
        {true, 29, {{0x100, 56}, {0x100 + 28, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.program ? " program words" : " data words"));
        // Reads and writes are cut at the same places.
        for (bool write : {false, true}) {
            Session s(script(100));
            if (write)
                c.program ? s.debug->write_pm(0x100, std::vector<uint32_t>(c.count, 7))
                          : s.debug->write_dm(0x100, std::vector<uint32_t>(c.count, 7));
            else
                c.program ? s.debug->read_pm(0x100, c.count) : s.debug->read_dm(0x100, c.count);
            ASSERT_EQ(s.chip->sent.size(), c.units.size());
            for (size_t i = 0; i < c.units.size(); ++i) {
                // Only the first eight words (39 characters) are compared: the length (8 + data
                // words), the command (4 read data, 5 read program, plus 2 for a write), the
                // address and the data length.
                char head[64];
                std::snprintf(head, sizeof head, "0000 %04x 0000 7017 0000 %04x %04x %04x", 8 + c.units[i].second,
                              (c.program ? 5 : 4) + (write ? 2 : 0), c.units[i].first, c.units[i].second);
                EXPECT_EQ(s.chip->sent[i].substr(0, 39), head);
            }
        }
    }
}

TEST(DorDebug, AShortAnswerEndsTheTransfer) {
    // The chip answers one data word fewer than asked.
    Session s(script(100, [](std::vector<uint16_t>& words) {
        if (words[5] == kDorReadDm)
            words[7] = static_cast<uint16_t>(words[7] - 1);
    }));
    // Forty data words need two units, 36 then 4. The first answer's length word (word 7) is 53
    // instead of 54, so the read throws and the second unit is never sent.
    try {
        s.debug->read_dm(0, 40);
        FAIL() << "no exception";
    } catch (const DorDebugException& e) {
        EXPECT_STREQ(e.what(), "Invalid length from read memory command.");
    }
    EXPECT_EQ(s.chip->sent.size(), 1u);
}

TEST(DorDebug, PacksDataWordsAsAByteStream) {
    // Bytes 56 34 12 ef cd ab 01 00 00 pair up low-first into 3456 ef12 abcd 0001, and the odd
    // last byte is padded into 0000.
    EXPECT_EQ(DorDebug::packData({0x123456, 0xABCDEF, 0x000001}),
              (std::vector<uint16_t>{0x3456, 0xEF12, 0xABCD, 0x0001, 0x0000}));
    // 0xFFFFFF and 0x800000 check that the top bits of a 24-bit word come back whole.
    const std::vector<uint32_t> words{0x000001, 0xFFFFFF, 0x800000, 0x7FFFFF};
    EXPECT_EQ(DorDebug::unpackData(DorDebug::packData(words), 4), words);
    // unpackData counts 24-bit words: bytes 56 34 12 give 0x123456, and the fourth byte, 00, is
    // padding.
    EXPECT_EQ(DorDebug::unpackData({0x3456, 0x0012}, 1), (std::vector<uint32_t>{0x123456}));
}

TEST(DorDebug, ReadsTheContextPerDspVersion) {
    for (uint16_t version : {99, 100}) {
        SCOPED_TRACE(version);
        // Data word k holds k + 1.
        Session s(script(version, [](std::vector<uint16_t>& words) {
            if (words[5] == kDorGetContext)
                for (size_t k = 0; k < 56; ++k)
                    words[8 + k] = static_cast<uint16_t>(k + 1);
        }));
        const std::vector<uint32_t> registers = s.debug->get_context();
        // Both DSP versions read the same 56 data words, 99 into 37 registers and 100 into 39.
        ASSERT_EQ(registers.size(), version == 99 ? 37u : 39u);
        EXPECT_EQ(registers[0], 1u);
        EXPECT_EQ(registers[1], 2u);
        EXPECT_EQ(registers[2], 3u | (4u << 16));  // two words, low first
        EXPECT_EQ(registers[16], 31u);  // after 2 + 14 * 2 words
        // Registers 2 to 15 take two words each and 16 to 34 take one each (words 30 to 48).
        // Register 35 therefore starts at word 49, which holds 50.
        EXPECT_EQ(registers[35], 50u | (51u << 16));
        EXPECT_EQ(registers[36], 52u | (53u << 16));
        if (version != 99) {
            // Version 100 adds register 37 from words 53 and 54, and register 38 from word 55, the
            // last of the 56.
            EXPECT_EQ(registers[37], 54u | (55u << 16));
            EXPECT_EQ(registers[38], 56u);
        }
    }
}

TEST(DorDebug, TransportFailuresPassThrough) {
    Session s(script(100, [](std::vector<uint16_t>& words) {
        if (words[5] == kDorRun)
            words[4] = 8;  // the firmware could not do it
    }));
    try {
        // A nonzero status in the run's answer makes the transport throw. The
        // DebugTransportException reaches the caller with its own text, not as a
        // DorDebugException.
        s.debug->run();
        FAIL() << "no exception";
    } catch (const DebugTransportException& e) {
        EXPECT_STREQ(e.what(), "The chip reported a problem processing a command.");
    }
}

// Every holder of a shared transport (run control's, the IDE's, another
// project's, the HQ scraper) may meet the link's failure at once: the link
// is let go on one thread while another sends.  A build with the thread sanitizer tells a failure that is
// kept unguarded.
TEST(DorDebug, ALinkLetGoIsSeenByEveryThreadThatSends) {
    Session s(script(100));
    std::atomic<bool> goneSeen{false};
    std::thread sender([&] {
        // The sender stops once it has seen the failure text, or after 100000 tries if it never
        // does.
        for (int i = 0; i < 100000 && !goneSeen; ++i) {
            try {
                s.debug->reset();
            } catch (const DebugTransportException& e) {
                goneSeen = std::string(e.what()) == "gone";
            }
        }
    });
    // The link is let go from the main thread while the sender may be inside reset().
    s.chip->letGo("gone");
    sender.join();
    EXPECT_TRUE(goneSeen);
    // `s.sent` and `s.chip->sent` are the same vector, because the ChipTransport holds a reference
    // to the Session's.
    const size_t sent = s.sent.size();
    EXPECT_THROW(s.debug->reset(), DebugTransportException);
    EXPECT_EQ(s.sent.size(), sent) << "nothing goes over a link let go";
}

}  // namespace
