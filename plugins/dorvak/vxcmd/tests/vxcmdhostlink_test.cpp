// The debug transport over the host link: the simulated chip's VXSP side as
// a process on a pty, reached through the port map, with and without bytes
// lost on the wire.
#include "dorvak/dordebug.h"
#include "dorvak/dordebugpdu.h"
#include "dorvak/vxcmdtransport.h"
#include "testsupport/background.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
