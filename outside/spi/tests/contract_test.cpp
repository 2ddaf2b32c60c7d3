// The SPI plug-in contract, kept by every plug-in on the simulated chip:
// simlace on its own chip, pinlace and portlace on the stand-ins of their
// drivers.
#include "plugin.h"
#include "standin.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace {

using simlacetest::Plugin;
using simlacetest::ScopedEnv;
using simlacetest::StandIn;
using Words = std::vector<uint16_t>;

// One row per plug-in under test; every TEST_P runs once for each row given to
// INSTANTIATE_TEST_SUITE_P below.
struct Subject {
    const char* file;
    // ExportsItsEntriesAndVersion259 expects each listed export to be absent and every other
    // export in its list to be present.
    std::vector<const char*> missing;  // exports the plug-in leaves out
    bool standIn;  // on the stand-in drivers (else on its own chip)
    const char* failControl;  // the control that fails the next transfer
    const char* failValue;
    // The code lastError must report after the forced failure, and must still report after the
    // next successful read.
    int transientCode;
};

void PrintTo(const Subject& s, std::ostream* os) { *os << s.file; }

class Contract : public testing::TestWithParam<Subject> {
protected:
    void SetUp() override {
        const Subject& s = GetParam();
        if (s.standIn)
            standIn = std::make_unique<StandIn>();
        plugin = std::make_unique<Plugin>(s.file);
        ASSERT_TRUE(plugin->library);
        ASSERT_EQ(plugin->init(), 0);
        ASSERT_EQ(plugin->set("SPIPORT", defaultPort()), 0);
    }
    // The close only runs if the library loaded, and tests that close the plug-in themselves open
    // it again first, so this close always has an open to pair with.
    void TearDown() override {
        if (plugin && plugin->library)
            plugin->close();
    }
    // The default of SPIPORT, as tovelink applies it at open.
    const char* defaultPort() const {
        const SpiVariable* rows = nullptr;
        int count = 0;
        plugin->get<spifns_getvarlist_t>("spifns_getvarlist")(&rows, &count);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(rows[i].name, "SPIPORT") == 0)
                return rows[i].defaultValue;
        // Falls back to "0" when the variable table has no SPIPORT row.
        return "0";
    }
    bool control(const char* name, const char* value) {
        return standIn ? standIn->set(name, value) : plugin->set(name, value) == 0;
    }
    int runState() { return plugin->get<spifns_veltrix_vek_stopped_t>("spifns_veltrix_vek_stopped")(); }

    // Declared before standIn and plugin, so SIMCHIP=INPROCESS is in the environment before SetUp
    // creates either, and it is restored only after both are destroyed.
    ScopedEnv inProcess{"SIMCHIP", "INPROCESS"};
    std::unique_ptr<StandIn> standIn;
    std::unique_ptr<Plugin> plugin;
};

TEST_P(Contract, ExportsItsEntriesAndVersion259) {
    const std::set<std::string> missing(GetParam().missing.begin(), GetParam().missing.end());
    for (const char* name :
         {"spifns_init", "spifns_getvarlist", "spifns_vxcmd_init", "spifns_vxcmd_cmd", "spifns_veltrix_vek_stopped",
          "spifns_command", "spifns_getvar", "spifns_chip_select", "spifns_close", "spifns_get_last_error",
          "spifns_set_debug_callback", "spifns_enumerate_ports", "spifns_remote_ip", "spifns_remote_cmd",
          "spifns_sequence", "spifns_get_version"})
        EXPECT_EQ(plugin->has(name), missing.count(name) == 0) << name;
    EXPECT_EQ(plugin->get<spifns_get_version_t>("spifns_get_version")(), 259);
}

TEST_P(Contract, VariableTableHoldsTheAdapterSettings) {
    const SpiVariable* rows = nullptr;
    int count = 0;
    plugin->get<spifns_getvarlist_t>("spifns_getvarlist")(&rows, &count);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.insert(rows[i].name);
        // Only the apply-default bit may be set in any row, and SPIPORT must carry exactly that
        // bit.
        EXPECT_EQ(rows[i].flags & ~SPIFNS_VAR_APPLY_DEFAULT, 0u) << rows[i].name;
        if (std::strcmp(rows[i].name, "SPIPORT") == 0) {
            EXPECT_EQ(rows[i].flags, SPIFNS_VAR_APPLY_DEFAULT);
        }
    }
    for (const char* name : {"SPIPORT", "SPIMUL", "SPISHIFTPERIOD", "SPICLOCK", "SPICMDBITS", "SPICMDREADBITS",
                             "SPICMDWRITEBITS", "SPIMAXCLOCK"})
        EXPECT_EQ(names.count(name), 1u) << name;
    // An unknown name reads back as an empty string, not null.
    EXPECT_EQ(plugin->getvar("NOSUCHNAME"), "");
}

TEST_P(Contract, SequenceRunsItsItemsInOrder) {
    Words data{1, 2, 3};
    Words back(3), before(1, 0xEEEE);
    // The one-word read at 0x0101 comes after the write, so it must overwrite 0xEEEE with 2, which
    // shows that items run in order. A SETVAR with an unknown name, with or without a value, must
    // not fail the sequence.
    ASSERT_EQ(plugin->sequence({{TOVEL_SEQ_WRITE, 0x0100, 3, nullptr, data.data()},
                                {TOVEL_SEQ_READ, 0x0101, 1, nullptr, before.data()},
                                {TOVEL_SEQ_SETVAR, 0, 0, "SPICLOCK", const_cast<char*>("250")},
                                {TOVEL_SEQ_SETVAR, 0, 0, "NOSUCHVARIABLE", const_cast<char*>("1")},
                                {TOVEL_SEQ_SETVAR, 0, 0, "NOSUCHVARIABLE", nullptr},
                                {TOVEL_SEQ_READ, 0x0100, 3, nullptr, back.data()}}),
              0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(before, Words{2});
    // An empty sequence succeeds, and the words written earlier remain: 0x0102 still holds 3.
    EXPECT_EQ(plugin->sequence({}), 0);
    EXPECT_EQ(plugin->read(0x0102, 1), Words{3});
}

TEST_P(Contract, ErrorStateStartsAsNoErrorAndKeepsATransientFailure) {
    std::string text;
    plugin->lastError(nullptr, &text);
    EXPECT_EQ(text, "No error");
    ASSERT_TRUE(control(GetParam().failControl, GetParam().failValue));
    int rc = 0;
    // The forced failure makes this read return rc 1, and the error records the failing address
    // 0x0456.
    plugin->read(0x0456, 2, &rc);
    EXPECT_EQ(rc, 1);
    unsigned short address = 0;
    EXPECT_EQ(plugin->lastError(&address, &text), GetParam().transientCode);
    EXPECT_EQ(address, 0x0456);
    EXPECT_NE(text, "No error");
    // The next transfer goes through; success leaves the error state alone.
    plugin->read(0x0456, 2, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(plugin->lastError(), GetParam().transientCode);
    // After the last close a new open starts clear.
    plugin->close();
    ASSERT_EQ(plugin->init(), 0);
    plugin->lastError(nullptr, &text);
    EXPECT_EQ(text, "No error");
}

TEST_P(Contract, CountedInitLeavesTheOpenDeviceAlone) {
    ASSERT_EQ(plugin->write(0x0300, {0x1234}), 0);
    ASSERT_EQ(plugin->set("SPICLOCK", "100"), 0);
    const std::string clock = plugin->getvar("SPICLOCK");
    // A second binding for enumeration: init, enumerate, close.
    std::vector<std::pair<int, std::string>> ports;
    // This second init counts as a further open; its matching close must not shut the device, so
    // the word at 0x0300 and SPICLOCK stay as they were.
    ASSERT_EQ(plugin->init(), 0);
    plugin->get<spifns_enumerate_ports_t>("spifns_enumerate_ports")(
        [](int port, const char* text, void* user) {
            static_cast<std::vector<std::pair<int, std::string>>*>(user)->emplace_back(port, text);
        },
        &ports);
    plugin->close();
    EXPECT_FALSE(ports.empty());
    EXPECT_EQ(plugin->read(0x0300, 1), Words{0x1234});
    EXPECT_EQ(plugin->getvar("SPICLOCK"), clock);
}

TEST_P(Contract, AnswerTextsStayValidUntilTheNextCallOfTheSameFunction) {
    // The returned pointer is kept across calls to other entries, and must still hold the same
    // text.
    const char* port = plugin->get<spifns_getvar_t>("spifns_getvar")("SPIPORT");
    const std::string kept = port;
    plugin->command("RELEASESPI");
    plugin->set("SPIMAXCLOCK", "2000");
    plugin->read(0x0010, 1);
    EXPECT_EQ(port, kept);
}

TEST_P(Contract, SpiSlowerSlowsTheClockAndOtherCommandsAreIgnored) {
    ASSERT_EQ(plugin->set("SPICLOCK", "1000"), 0);
    // SPICLOCK is parsed as a number, so SPISLOWER only has to lower the value, by any amount.
    const double before = std::strtod(plugin->getvar("SPICLOCK").c_str(), nullptr);
    EXPECT_EQ(plugin->command("SPISLOWER"), nullptr);
    EXPECT_LT(std::strtod(plugin->getvar("SPICLOCK").c_str(), nullptr), before);
    EXPECT_EQ(plugin->command("RELEASESPI"), nullptr);
    EXPECT_EQ(plugin->command("NOSUCHCOMMAND"), nullptr);
    // Each command returns nullptr, including an unknown command and a null one.
    EXPECT_EQ(plugin->command(nullptr), nullptr);
}

TEST_P(Contract, RunStateFollowsTheVekProcessor) {
    EXPECT_EQ(runState(), 0);
    // Writing 2 to 0x006A must make the run state 1, and writing 1 must bring it back to 0.
    ASSERT_EQ(plugin->write(0x006A, {2}), 0);
    EXPECT_EQ(runState(), 1);
    ASSERT_EQ(plugin->write(0x006A, {1}), 0);
    EXPECT_EQ(runState(), 0);
}

// A call after the last close (another thread's, on its way in while its
// host ended) reaches no chip: it fails, and the chip keeps its word.
TEST_P(Contract, ACallAfterTheLastCloseReachesNoChip) {
    ASSERT_EQ(plugin->write(0x0300, {0x1234}), 0);
    plugin->close();
    EXPECT_EQ(plugin->write(0x0300, {0x5678}), 1);
    EXPECT_NE(plugin->lastError(), 0);
    if (standIn) {
        EXPECT_EQ(standIn->read(0x0300, 1), Words{0x1234});
    }
    ASSERT_EQ(plugin->init(), 0);  // for TearDown's close
}

// Test names drop the last three characters of the file name, so "pinlace.so" becomes "pinlace".
INSTANTIATE_TEST_SUITE_P(
    Plugins, Contract,
    testing::Values(Subject{"simlace.so", {"spifns_remote_ip", "spifns_remote_cmd"}, false, "SIMFAIL", "1", 259},
                    Subject{"pinlace.so", {"spifns_remote_ip", "spifns_remote_cmd"}, true, "SIMFAIL", "1,517", 517},
                    Subject{"portlace.so",
                            {"spifns_vxcmd_init", "spifns_vxcmd_cmd", "spifns_remote_ip", "spifns_remote_cmd"},
                            true,
                            "SIMLPTFAIL",
                            "1",
                            259}),
    [](const auto& info) { return std::string(info.param.file).substr(0, std::strlen(info.param.file) - 3); });

}  // namespace
