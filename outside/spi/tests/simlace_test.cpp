// simlace's own behaviour on its in-process chip (the contract it shares
// with the other plug-ins is contract_test.cpp).
#include <unistd.h>
#include "plugin.h"

#include <cstring>

namespace {

using simlacetest::Plugin;
using simlacetest::ScopedEnv;
using Words = std::vector<uint16_t>;

// Loads simlace with SIMCHIP=INPROCESS and requires init to return 0. TearDown closes only a
// plug-in that loaded.
class Simlace : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.library);
        ASSERT_EQ(plugin.init(), 0);
    }
    void TearDown() override {
        if (plugin.library)
            plugin.close();
    }
    // Declared before plugin, so the variable is set before the plug-in loads and is restored only
    // after the plug-in is destroyed.
    ScopedEnv inProcess{"SIMCHIP", "INPROCESS"};
    Plugin plugin;
};

// The variant builds come from SIMLACE_TEST_PLUGINS. One lacks spifns_get_last_error but keeps
// spifns_vxcmd_cmd, and the other lacks both vxcmd entries but keeps the error entry.
TEST(SimlaceVariants, LackTheirEntries) {
    Plugin noError("simlace_nolasterror", SIMLACE_TEST_PLUGINS);
    EXPECT_FALSE(noError.has("spifns_get_last_error"));
    EXPECT_TRUE(noError.has("spifns_vxcmd_cmd"));
    Plugin noVxcmd("simlace_novxcmd.so", SIMLACE_TEST_PLUGINS);
    EXPECT_FALSE(noVxcmd.has("spifns_vxcmd_init"));
    EXPECT_FALSE(noVxcmd.has("spifns_vxcmd_cmd"));
    EXPECT_TRUE(noVxcmd.has("spifns_get_last_error"));
}

// The table has at least nine rows with SIMCHIP first, and SPICLOCK's row carries the default 1000
// with only the apply-default flag.
TEST_F(Simlace, VariableTableHasDefaultsAndSimChipFirst) {
    const SpiVariable* rows = nullptr;
    int count = 0;
    plugin.get<spifns_getvarlist_t>("spifns_getvarlist")(&rows, &count);
    ASSERT_GE(count, 9);
    EXPECT_STREQ(rows[0].name, "SIMCHIP");
    bool sawClock = false;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(rows[i].name, "SPICLOCK") == 0) {
            sawClock = true;
            EXPECT_STREQ(rows[i].defaultValue, "1000");
            EXPECT_EQ(rows[i].flags, SPIFNS_VAR_APPLY_DEFAULT);
        }
    }
    EXPECT_TRUE(sawClock);
    EXPECT_EQ(plugin.getvar("SPICLOCK"), "1000");
    EXPECT_EQ(plugin.getvar("SPIMAXCLOCK"), "4000");
    // Unset and unknown names both read as an empty string, not null.
    EXPECT_EQ(plugin.getvar("TANGLEVERSION"), "");
    EXPECT_EQ(plugin.getvar("NOSUCHNAME"), "");
    EXPECT_EQ(plugin.getvar("SIMCHIP"), "INPROCESS");
    // Names match regardless of case, and the mutex name carries the process id.
    EXPECT_EQ(plugin.getvar("mutexname"), "simlace_inprocess_" + std::to_string(getpid()));
    EXPECT_EQ(plugin.getvar("SIMPROFILE"), "veltrix");
}

// One row: the variable, its value (null for none), the expected set result, the value expected
// afterwards and the error code when set returns 1.
struct SetCase {
    const char* name;
    const char* value;
    int result;
    const char* readBack;  // nullptr: not checked
    int code;  // error code after a refusal
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
    if (c.value)
        *os << "=" << c.value;
    else
        *os << " without a value";
}

class SimlaceVariables : public Simlace, public testing::WithParamInterface<SetCase> {};

TEST_P(SimlaceVariables, AreSetReadBackOrRefused) {
    const SetCase& c = GetParam();
    EXPECT_EQ(plugin.set(c.name, c.value), c.result);
    if (c.readBack) {
        EXPECT_EQ(plugin.getvar(c.name), c.readBack);
    }
    // The error code is checked only for refusals, because a success leaves the error state
    // unchanged.
    if (c.result == 1) {
        EXPECT_EQ(plugin.lastError(), c.code);
    }
}

// The rows show the parsing rules. SPICLOCK takes decimal only, while SPICMDREADBITS reads 0x20 as
// 32 and SPISHIFTPERIOD reads 010 as octal 8. SPIMUL takes 16 but not 17, a null value restores
// SPICLOCK's default 1000, an unknown name is accepted and reads empty, and each refusal keeps the
// old value.
INSTANTIATE_TEST_SUITE_P(
    Table, SimlaceVariables,
    testing::Values(SetCase{"SPICLOCK", "500", 0, "500", 0}, SetCase{"spiclock", "20", 0, "20", 0},
                    SetCase{"SPICLOCK", "0x20", 1, "1000", 772},  // decimal only
                    SetCase{"SPICMDREADBITS", "0x20", 0, "32", 0}, SetCase{"SPISHIFTPERIOD", "010", 0, "8", 0},
                    SetCase{"SPIPORT", "0", 0, "0", 0}, SetCase{"SPIPORT", "3", 1, "0", 768},
                    SetCase{"SPIMUL", "17", 1, "0", 772}, SetCase{"SPIMUL", "15", 0, "15", 0},
                    SetCase{"SPIMUL", "16", 0, "16", 0}, SetCase{"SPIMAXCLOCK", "abc", 1, "4000", 772},
                    SetCase{"SPICLOCK", nullptr, 0, "1000", 0}, SetCase{"UNKNOWNVAR", "1", 0, "", 0},
                    SetCase{"SIMPROFILE", "aerion-2", 0, "aerion-2", 0},
                    SetCase{"SIMPROFILE", "bogus", 1, "veltrix", 772},
                    SetCase{"SIMCHIP", "ELSEWHERE", 1, "INPROCESS", 772}));

// Items run in order, so the write, the clock change and the read all take effect.
TEST_F(Simlace, SequenceMovesWordsAndRefusalStopsItThere) {
    Words data{1, 2, 3};
    Words back(3), after(1, 0xEEEE);
    ASSERT_EQ(plugin.sequence({{TOVEL_SEQ_WRITE, 0x0100, 3, nullptr, data.data()},
                               {TOVEL_SEQ_SETVAR, 0, 0, "SPICLOCK", const_cast<char*>("250")},
                               {TOVEL_SEQ_READ, 0x0100, 3, nullptr, back.data()}}),
              0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(plugin.getvar("SPICLOCK"), "250");
    // The port refusal stops this sequence at its second item. The write before it is done, the
    // read after it never fills after, and the sequence returns 1 with code 768.
    EXPECT_EQ(plugin.sequence({{TOVEL_SEQ_WRITE, 0x0200, 1, nullptr, data.data()},
                               {TOVEL_SEQ_SETVAR, 0, 0, "SPIPORT", const_cast<char*>("7")},
                               {TOVEL_SEQ_READ, 0x0100, 1, nullptr, after.data()}}),
              1);
    EXPECT_EQ(plugin.read(0x0200, 1), Words{1}) << "the items before the refusal were done";
    EXPECT_EQ(after[0], 0xEEEE) << "the items after it were not";
    std::string text;
    EXPECT_EQ(plugin.lastError(nullptr, &text), 768);
    EXPECT_EQ(text, "No simulated chip at SPI port 7");
    // An empty sequence succeeds.
    EXPECT_EQ(plugin.sequence({}), 0);
}

// The port list is read again on each call, so setting SIMPORTS after init changes it to eight
// ports numbered 0 to 7, of which 7 can be chosen and 8 cannot.
TEST_F(Simlace, SimPortsListsMorePortsAndEachReachesTheChip) {
    auto list = [this] {
        std::vector<std::pair<int, std::string>> ports;
        plugin.get<spifns_enumerate_ports_t>("spifns_enumerate_ports")(
            [](int port, const char* text, void* user) {
                static_cast<std::vector<std::pair<int, std::string>>*>(user)->emplace_back(port, text);
            },
            &ports);
        return ports;
    };
    EXPECT_EQ(list().size(), 1u);
    ScopedEnv eight{"SIMPORTS", "8"};
    const auto ports = list();
    ASSERT_EQ(ports.size(), 8u);
    EXPECT_EQ(ports[0], std::make_pair(0, std::string("Simulated Veltrix chip")));
    EXPECT_EQ(ports[7], std::make_pair(7, std::string("Simulated Veltrix chip (port 7)")));
    EXPECT_EQ(plugin.set("SPIPORT", "7"), 0);
    EXPECT_EQ(plugin.set("SPIPORT", "8"), 1);
}

// The error state starts as code 0 with "No error", and SIMFAIL=3 fails exactly the next three
// transfers with 259 and their address.
TEST_F(Simlace, ErrorStateStartsAsNoErrorAndTakesTransientFailures) {
    unsigned short address = 1;
    std::string text;
    EXPECT_EQ(plugin.lastError(&address, &text), 0);
    EXPECT_EQ(text, "No error");
    ASSERT_EQ(plugin.set("SIMFAIL", "3"), 0);
    for (int i = 0; i < 3; ++i) {
        int rc = 0;
        plugin.read(0x0456, 2, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(plugin.lastError(&address, &text), 259);
        EXPECT_EQ(address, 0x0456);
        EXPECT_EQ(text, "Transient SPI transfer failure (simulated)");
    }
    int rc = 1;
    plugin.read(0x0456, 2, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(plugin.lastError(), 259) << "success leaves the error state alone";
}

// SPISLOWER halves a 1000 clock to 500, which reads back as shift period 2. Each command returns
// null, and SIMLOG lists the set, the commands and the chip select in order.
TEST_F(Simlace, SpiSlowerHalvesTheClockAndEveryCommandIsLogged) {
    ASSERT_EQ(plugin.set("SPICLOCK", "1000"), 0);
    EXPECT_EQ(plugin.command("SPISLOWER"), nullptr);
    EXPECT_EQ(plugin.getvar("SPICLOCK"), "500");
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), "2");
    EXPECT_EQ(plugin.command("RELEASESPI"), nullptr);
    EXPECT_EQ(plugin.command("DFU"), nullptr);
    EXPECT_EQ(plugin.command(nullptr), nullptr);
    plugin.get<spifns_chip_select_t>("spifns_chip_select")(4);
    const std::string log = plugin.command("SIMLOG");
    EXPECT_NE(log.find("setvar SPICLOCK=1000\ncommand SPISLOWER\ncommand RELEASESPI\ncommand DFU\nchip_select 4\n"),
              std::string::npos)
        << log;
    // SIMLOGCLEAR answers with an empty string and empties the log.
    EXPECT_STREQ(plugin.command("SIMLOGCLEAR"), "");
    EXPECT_STREQ(plugin.command("SIMLOG"), "");
}

// The run state reads 1 once word 0x6A holds 2, and a vxcmd then fails with 770. After 1 is
// written there and vxcmd_init runs, the same unit succeeds.
TEST_F(Simlace, RunStateAndVxcmdReachTheChip) {
    auto stopped = plugin.get<spifns_veltrix_vek_stopped_t>("spifns_veltrix_vek_stopped");
    EXPECT_EQ(stopped(), 0);
    ASSERT_EQ(plugin.write(0x6A, {2}), 0);
    EXPECT_EQ(stopped(), 1);
    auto vxcmd = plugin.get<spifns_vxcmd_cmd_t>("spifns_vxcmd_cmd");
    // Six words, with 6 in word 1 and 0x2819 in word 3. The reply is written back into the same
    // array.
    unsigned short unit[6] = {0, 6, 0, 0x2819, 0, 0};
    EXPECT_EQ(vxcmd(unit, 6, 1), 1);
    EXPECT_EQ(plugin.lastError(), 770);
    ASSERT_EQ(plugin.write(0x6A, {1}), 0);
    ASSERT_EQ(plugin.set("SIMBUILDID", "0x4711"), 0);
    EXPECT_EQ(plugin.get<spifns_vxcmd_init_t>("spifns_vxcmd_init")(0x6B, 0x2000), 0);
    EXPECT_EQ(vxcmd(unit, 6, 1), 0);
    // The reply has 1 in word 0, 0 in word 4 and the SIMBUILDID value 0x4711 in word 5.
    EXPECT_EQ(unit[0], 1);
    EXPECT_EQ(unit[4], 0);
    EXPECT_EQ(unit[5], 0x4711);
    // A null unit fails.
    EXPECT_EQ(vxcmd(nullptr, 0, 1), 1);
}

// lines is static because the callback is a captureless lambda passed as a plain function pointer
// and cannot capture a local. The refusal of port 9 arrives prefixed with "simlace: " and ending
// in a newline.
TEST_F(Simlace, DebugPrinterGetsFormattedLines) {
    static std::vector<std::string> lines;
    lines.clear();
    plugin.get<spifns_set_debug_callback_t>("spifns_set_debug_callback")(
        [](const char* text) { lines.emplace_back(text); });
    plugin.set("SPIPORT", "9");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "simlace: No simulated chip at SPI port 9\n");
}

}  // namespace
