// matlace, the MATLAB gateway, called from GNU Octave (octave-cli, headless)
// over the simulated chip: DORSIM, and the stand-in drivers for the packed
// configuration word (LPT) and TANGLETOPORT (USB).
#include "plugin.h"
#include "standin.h"

#include "tovelink/tovelink.h"

#include "testsupport/background.h"
#include "testsupport/process.h"

#include <memory>
#include <regex>

namespace {

using simlacetest::ScopedEnv;
using simlacetest::StandIn;

// Runs Octave statements with the gateway on the path; what it printed,
// errors included.
std::string octave(const std::string& statements) {
    // Environment and input gathered for the one Octave run; only a sanitizer build, whose
    // `ZYK_OCTAVE_PRELOAD` is non-empty, also gets a preload and leak detection turned off.
    testsupport::ProcessOptions options;
    // A sanitizer build's gateway runs in Octave with the sanitizers'
    // runtimes loaded first; what Octave itself leaves unfreed at its end
    // is not the gateway's.
    if (*ZYK_OCTAVE_PRELOAD)
        options.environment = {{"LD_PRELOAD", ZYK_OCTAVE_PRELOAD}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    // The statements reach Octave as its input, after an `addpath` of the staged bin folder so the
    // gateway is found there; the closing line end finishes the last statement.
    options.input = "addpath('" + (testsupport::stageDir() / "bin").string() + "');\n" + statements + "\n";
    // `--norc` skips Octave's startup files, `--no-history` keeps the run from touching the
    // history file, and `--quiet` drops the banner, so the output holds only what the statements
    // print.
    const auto result = testsupport::runProcess("/usr/bin/octave-cli", {"--norc", "--no-history", "--quiet"}, options);
    // Standard output comes first and standard error after it, so any text a test searches for
    // must lie wholly within one of the two.
    return result.out + result.err;
}

// What a call raised: Octave's message of the caught error (which Octave
// starts with the gateway's name).
std::string raised(const std::string& call) { return "try; " + call + "; catch e; printf('[%s]\\n', e.message); end;"; }

// The start of an output, for failure messages.
std::string head(const std::string& out) { return out.substr(0, 1500); }

// Each test leaves neither an open tovelink nor a running daemon behind it, so the next test
// starts from a fresh chip and an empty traffic log.
class Matlace : public testing::Test {
protected:
    // The chip of the daemon in the test's own runtime folder: this process
    // reads its traffic log.
    void TearDown() override {
        // This process's own connection is closed before the daemon is stopped.
        tovel_close();
        testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
    }
    // Octave runs as a separate process, so this process connects to the same daemon chip to fetch
    // the log its calls left; it opens DORSIM only if nothing is open yet.
    std::string chipLog() {
        if (!tovel_isopen()) {
            EXPECT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
        }
        // The log has lines such as "write 0010 3: 0001 0002 0003": the operation, the first
        // address, the count and the words.
        return tovel_command("SIMLOG");
    }
    ScopedEnv daemon{"SIMCHIP", nullptr};
};

// Addresses 16, 17, 18 and 32 are 0x10, 0x11, 0x12 and 0x20: the three consecutive ones must
// travel as one run of three, and 32 as a run of one.
TEST_F(Matlace, ReadsAndWritesGoAsRunsOfAddressesInOneSequence) {
    // In `[5 NaN]` the NaN turns the second element into a read, so 0x10 gets 5 and 0x11 gives
    // back the 2 written before; the call without arguments is expected to print 0.
    const std::string out = octave(
        "matlace('OPEN', 'spitrans', 'dorsim');"
        "printf('w %d\\n', matlace([16 17 18 32], [1 2 3 4]));"
        "printf('r %d\\n', matlace([16 17 18 32]));"
        "printf('m %d\\n', matlace([16 17], [5 NaN]));"
        "printf('rs %d\\n', matlace());");
    // A write returns its values, so the write prints 1 to 4 and the mixed call prints the written
    // 5 and the read 2.
    EXPECT_NE(out.find("w 1\nw 2\nw 3\nw 4\nr 1\nr 2\nr 3\nr 4\nm 5\nm 2\nrs 0\n"), std::string::npos) << head(out);
    const std::string log = chipLog();
    // The order of the log lines shows that each call went out as a single sequence of runs.
    EXPECT_NE(log.find("write 0010 3: 0001 0002 0003\nwrite 0020 1: 0004\n"), std::string::npos) << log;
    EXPECT_NE(log.find("read 0010 3: 0001 0002 0003\nread 0020 1: 0004\n"), std::string::npos) << log;
    EXPECT_NE(log.find("write 0010 1: 0005\nread 0011 1: 0002\n"), std::string::npos) << log;
}

// Failure is set through SETVAR with a value this test does not interpret; only the pattern of
// results is checked.
TEST_F(Matlace, AFailedSequenceGivesNaNEverywhereAndNoError) {
    const std::string out = octave(
        "matlace('OPEN', 'SPITRANS=DORSIM');"
        "matlace('SETVAR', 'SIMFAIL', '1,520');"
        "r = matlace([256 257]); printf('%d %d\\n', isnan(r));"
        "r = matlace([256 257]); printf('%d %d\\n', r);");
    // The first read prints "1 1" (every element NaN), the next prints "0 0" (real numbers), and
    // neither call raises.
    EXPECT_NE(out.find("1 1\n0 0\n"), std::string::npos) << head(out);
}

TEST_F(Matlace, RefusesWhatItCannotTakeWithItsMessages) {
    // A value of 3000 characters, used both as a command and as a SETVAR value.
    const std::string longText(3000, 'Q');
    // The calls before OPEN must fail because nothing is open; those after it reach tovelink
    // itself.
    const std::string out = octave(
        raised("matlace('SETVAR', 'SPICLOCK', '500')") + raised("matlace([1 2], [3 4], [5 6])") +
        raised("r = matlace(NaN)") + raised("matlace('PTSTATE')") + raised("matlace('" + longText + "')") +
        raised("matlace(int16([1 2]))") + "matlace('OPEN', 'SPITRANS', 'DORSIM');" +
        raised("matlace('SETVAR', 'SIMPROFILE=bogus')") + raised("matlace('SETVAR', 'SPICLOCK', '" + longText + "')") +
        raised("matlace('TANGLETOPORT', {1})"));
    // Octave drops a message's last line end.
    for (const char* message :
         {"[matlace: You need to open the library before setting variables.]",
          "[matlace: \n3 right-hand-side argument(s) passed, (1 or 2 required).]",
          "[matlace: First and only input is NaN.]", "[matlace: Unrecognised input]\n[matlace: Unrecognised input]",
          "[matlace: Addresses and values must be real double arrays.]",
          "[matlace: Unable to set SIMPROFILE to \"BOGUS\": Bad value for SIMPROFILE: \"BOGUS\"]",
          "[matlace: Error parsing input string, have you supplied the TANGLE ID as a string?]"})
        EXPECT_NE(out.find(message), std::string::npos) << message << "\n" << head(out);
    // The message must carry all 3000 characters of the value; a shortened copy would not match.
    EXPECT_NE(out.find("[matlace: Unable to set SPICLOCK to \"" + longText + "\""), std::string::npos)
        << "the whole value is taken";
}

// Over REMOTE the far host's netlaced serves the adapter of its own options:
// OPEN tells the settings it did not carry there, and the transport works.
TEST_F(Matlace, OpenTellsTheSettingsNotCarriedToTheFarHost) {
    // The far host is a netlaced started with its own options: DORSIM with an in-process chip.
    testsupport::TempDir dir;
    testsupport::Netlaced netlaced("SPITRANS=DORSIM SIMCHIP=INPROCESS", dir / "netlaced.out");
    ASSERT_FALSE(netlaced.port().empty()) << netlaced.output();
    // `NETLACE_PORT` is set in this process's environment for the Octave run to find netlaced.
    ScopedEnv port("NETLACE_PORT", netlaced.port().c_str());
    const std::string out = octave(
        "matlace('OPEN', 'SPITRANS', 'REMOTE', 'SPIPORT', '2');"
        "printf('r %d\\n', matlace(65434));");
    // SPIPORT=2 is named as not forwarded, and a read of 65434 (0xFF9A) still returns 4352
    // (0x1100) over REMOTE.
    EXPECT_NE(out.find("Not forwarded to the far host (set them in its netlaced --options): SPIPORT=2\nr 4352\n"),
              std::string::npos)
        << head(out);
}

// `STATE` before OPEN prints "Not Connected" and returns something with zero elements; after OPEN
// its SPITRANS field reads DORSIM.
TEST_F(Matlace, StateListDevicesVersionAndHelp) {
    const std::string out = octave(
        "matlace('STATE'); s = matlace('STATE'); printf('%d\\n', numel(s));"
        "matlace('OPEN', 'SPITRANS', 'DORSIM'); matlace('STATE'); s = matlace('STATE'); printf('[%s]\\n', s.SPITRANS);"
        "d = matlace('LISTDEVICES'); for k = 1:numel(d) printf('%s:%d ', d(k).trans, d(k).numDevices); end;"
        "printf('\\n');"
        "printf('%s\\n', d(6).devices(1).name);"
        "matlace('listdevice');"
        "v = matlace('VERSION'); printf('%s\\n', v.ProductName);"
        "matlace('HELP');");
    // `numel(s)` printing 0 shows that STATE returns an empty value when nothing is open.
    EXPECT_NE(out.find("\n   Not Connected\n\n0\n"), std::string::npos) << head(out);
    EXPECT_NE(out.find("MATLACE state:\n  SPITRANS                           DORSIM\n"), std::string::npos)
        << head(out);
    EXPECT_NE(out.find("[DORSIM]\n"), std::string::npos) << head(out);
    // LISTDEVICES gives six transports in this order, and DORSIM, the sixth, has one device.
    EXPECT_NE(out.find("LPT:1 USB:0 PCI:0 SDIO:0 REMOTE:0 DORSIM:1 \nSimulated Veltrix chip\n"), std::string::npos)
        << head(out);
    // This listing comes from the lower-case `'listdevice'` call, which has no output argument and
    // so prints.
    EXPECT_NE(out.find("Transport DORSIM:\n  Port:   0, Simulated Veltrix chip\n"), std::string::npos) << head(out);
    EXPECT_NE(out.find("Tarnkit\n"), std::string::npos) << head(out);
    // The help, word for word as users and their scripts know it (its
    // packed-word line included, which names the bytes in another order
    // than the one they are decoded in).
    const std::string expected =
        " MATLACE exposes the SPI debug interface to Matlab.\n"
        "    RES = MATLACE( ADDR )      - reads addresses in array ADDR, storing the\n"
        "                                   results in RES.\n"
        "    RES = MATLACE( ADDR, VAL ) - writes the value in each element of VAL to\n"
        "                                   the corresponding address in ADDR. If an element\n"
        "                                   in VAL is NaN, a read is performed instead of a,\n"
        "                                   write, returning values read in RES.\n\n"
        "    Blocks of accesses can be completed, with combinations of reads & writes\n"
        "    by using the write method and supplying NaN as the value. This is\n"
        "    beneficial when using a block based transport such as USB.\n\n"
        "    MATLACE can be configured in two ways, either passing an empty second\n"
        "    argument and bit packed array as the first, or using the more traditional\n"
        "    Matlab list of strings approach.\n\n"
        "    The fields for the first approach are:\n"
        "                    Byte 3      Byte 2     Byte 1          Byte 0\n"
        "        word 1:   [ SPIMUL | SPICMDBITS | SPIPORT  |   SPISHIFTPERIOD   ]\n\n"
        "    The second approach uses:\n"
        "        matlace('COMMAND','OPTION1','VALUE1','OPTION2','VALUE2')\n"
        "    or:\n"
        "        matlace('COMMAND','OPTION1=VALUE1','OPTION2=VALUE2')\n\n"
        "    Commads:\n"
        "        RESET, CLOSE       - reset/close the SPI connection.\n"
        "        LISTDEVICES        - list all attached devices.\n"
        "        STATE              - display the state of Tovelink.\n"
        "        TANGLETOPORT        - convert a supplied 16 bit tangle ID to port number.\n"
        "                             NOTE, this performs a sub string match, so enter the full\n"
        "                                   Tangle ID to guarantee a correct match.\n"
        "        VERSION            - display the version of this DLL.\n"
        "        OPEN               - closes the library if it is open, and re-opens it\n"
        "                             using any supplied options (see below).\n"
        "        SETVAR             - passes any arguments to the tovel library for\n"
        "                             processing, it does not process any arguments itself.\n"
        "        HELP               - display this message.\n\n"
        "    Options:\n"
        "        SPIMUL             - select the SPI multiplexer to use, for real\n"
        "                             chips use 0.\n"
        "        SPITRANS           - select the transport to use, from: LPT, USB,\n"
        "                             PCI, SDIO or REMOTE.\n"
        "        SPICMDBITS         - set the command bits.\n"
        "        SPIPORT            - select the parallel port or Tangle to use.\n"
        "        SPISHIFTPERIOD     - set the SPI delays.\n"
        "        SPIUSBDEV          - select the Tangle ID (in decimal) to use.\n"
        "        TANGLEMODE          - select the protocol the Tangle should use: SPI or\n"
        "                             JTAG.\n"
        "        SPISHIFTPERIODMODE - select the delay mode that should be used.\n"
        "        SPIREMOTEIP        - set the IP address of the host to connect to.\n\n"
        "    The commands LISTDEVICES, PTSTATE, STATE, TANGLETOPORT and VERSION will print\n"
        "    results to the screen if no output argument is requested. If an output is\n"
        "    required they will return a Matlab array of values.\n";
    // Only the text from the help's first line onward is compared, for exactly `expected.size()`
    // characters; a shorter output fails the equality.
    const size_t help = out.find(" MATLACE exposes the SPI debug interface to Matlab.\n");
    ASSERT_NE(help, std::string::npos) << head(out);
    EXPECT_EQ(out.substr(help, expected.size()), expected);
}

TEST(MatlacePacked, TheWordsBytesOpenTheParallelPort) {
    StandIn standIn(0, {1, 3});
    // The packed word's bytes, as the expected state shows: 0x04030201 gives SPIPORT 3 from byte
    // 2, SPIMUL 1 from byte 0 and SPISHIFTPERIOD 4 from byte 3.
    const std::string out = octave(
        "printf('%d\\n', matlace(hex2dec('FFFFFF00'), []));"
        "s = matlace('STATE'); printf('%s %s %s %s\\n', s.SPITRANS, s.SPIPORT, s.SPIMUL, s.SPISHIFTPERIOD);"
        "printf('%d\\n', matlace(hex2dec('04030201'), []));"
        "s = matlace('STATE'); printf('%s %s %s %s\\n', s.SPITRANS, s.SPIPORT, s.SPIMUL, s.SPISHIFTPERIOD);"
        "printf('%d\\n', matlace(hex2dec('FF09FFFF'), []));" +
        raised("matlace(hex2dec('FF09FFFF'), [])") + "matlace(hex2dec('FFFFFF00'), []);" +
        "printf('%x\\n', matlace(hex2dec('FF9A')));");
    EXPECT_NE(out.find("0\nLPT 1 0 1\n0\nLPT 3 1 4\n1\n[matlace: No device found]\n1100\n"), std::string::npos)
        << head(out);
}

TEST(MatlaceTangles, TangleToPortMatchesTheWholeIdentity) {
    {
        // With no tangles, the first call is expected to raise and the second to return NaN.
        StandIn none(0, {});
        const std::string out = octave(raised("matlace('TANGLETOPORT', '123')") +
                                       "printf('%d\\n', isnan(matlace('TANGLETOPORT', '123')));");
        EXPECT_NE(out.find("[matlace: There are no tangles attached.]\n1\n"), std::string::npos) << head(out);
    }
    StandIn standIn(2, {});
    // Tangle 123 is on port 0 and tangle 12345 on port 1.
    ASSERT_TRUE(standIn.set("SIMTANGLEID", "123,12345"));
    // Both text and number are accepted; "00123" is expected to find port 0, while "23" and
    // "1234", which are parts of the IDs, find nothing.
    const std::string out = octave(
        "matlace('TANGLETOPORT', '123'); matlace('TANGLETOPORT', 12345); matlace('TANGLETOPORT', '00123');"
        "matlace('TANGLETOPORT', '23');"
        "printf('%d %d\\n', matlace('TANGLETOPORT', 12345), isnan(matlace('TANGLETOPORT', '1234')));");
    // For "1234" the expected result is NaN, not port 1, even though it is the start of 12345.
    EXPECT_NE(out.find("Tangle, ID: 123, is on port: 0\n"
                       "Tangle, ID: 12345, is on port: 1\n"
                       "Tangle, ID: 00123, is on port: 0\n"
                       "Unable to find matching Tangle ID.\n"
                       "1 1\n"),
              std::string::npos)
        << head(out);
}

}  // namespace
