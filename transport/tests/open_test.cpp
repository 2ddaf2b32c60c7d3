// Opening and closing, plug-in binding, variable sources and the error state.
#include "fakespi.h"

#include "testsupport/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace faketest;
namespace fs = std::filesystem;

namespace {

// One row of the probe table: the option text, an optional SPITRANS value, the fake plug-in
// variants to stage under given file names, and the single line the probe must print.
struct ProbeCase {
    const char* what;
    const char* options;
    const char* spitransEnv;  // SPITRANS in the environment, or null
    std::vector<std::pair<const char*, const char*>> files;  // fake variant -> file name in the search path
    const char* expected;  // the probe's line
};

// GoogleTest prints a parameter through PrintTo, so a failing row is shown by its `what` text
// rather than as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.what; }

class TransportChoice : public ::testing::TestWithParam<ProbeCase> {};

// Each row stages its own directory holding tovelink and that row's plug-in files, runs the probe
// as a separate process, and compares the one line it prints.
TEST_P(TransportChoice, BindsTheRightLibrary) {
    const ProbeCase& c = GetParam();
    // A copy of tovelink of its own, so that the plug-ins staged beside the
    // real one stay out of sight.
    testsupport::TempDir dir;
    fs::copy_file(testsupport::stageDir() / "bin" / "libtovelink.so", dir / "libtovelink.so");
    // Each pair copies a fake plug-in variant under the file name the row expects to be looked up,
    // for example fakespi as pcilace.so for SPITRANS=pci.
    for (auto [variant, file] : c.files)
        fs::copy_file(pluginPath(variant), dir / file);
    testsupport::ProcessOptions options;
    // The library search path is only the staged directory, so a name resolves only to a file this
    // row put there.
    options.environment["LD_LIBRARY_PATH"] = dir.path().string();
    options.environment["SPITRANS"] = c.spitransEnv ? c.spitransEnv : "";
    if (!c.spitransEnv)
        options.environment.erase("SPITRANS");
    // An empty SPITRANS in the environment would count as a name.
    std::vector<std::string> args = {"open", c.options};
    // The probe runs in a child process, so the library bound by one row cannot carry over into
    // the next row.
    auto result = testsupport::runProcess(TOVELPROBE, args, options);
    // A non-zero exit means the probe itself broke, and its standard error is shown; a failed open
    // still exits 0 and reports itself in the printed line.
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(std::string(c.expected) + "\n", result.out) << c.what;
}

// Table names ignore case ("pci" binds PCI, and "sdio" from the environment binds SDIO). A table
// plug-in of the wrong version gives error 10, and a missing file gives error 3. Any other name is
// a file name: "mytrans" becomes mytrans.so and binds even the 258 variant, while "my.trans" is
// kept as it stands.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportChoice,
    ::testing::Values(ProbeCase{"default transport is LPT",
                                "",
                                nullptr,
                                {{"fakespi", "portlace.so"}},
                                "open=1 error=0 text=No error transport=LPT"},
                      ProbeCase{"table name, case ignored",
                                "SPITRANS=pci",
                                nullptr,
                                {{"fakespi", "pcilace.so"}},
                                "open=1 error=0 text=No error transport=PCI"},
                      ProbeCase{"environment names the transport",
                                "",
                                "sdio",
                                {{"fakespi", "sdiolace.so"}},
                                "open=1 error=0 text=No error transport=SDIO"},
                      ProbeCase{
                          "table plug-in of version 258",
                          "SPITRANS=SDIOCE",
                          nullptr,
                          {{"fakespi258", "sdiocelace.so"}},
                          "open=0 error=10 text=Version of sdiocelace.so is incompatible with Tovelink transport="},
                      ProbeCase{"table plug-in missing",
                                "SPITRANS=PCI",
                                nullptr,
                                {},
                                "open=0 error=3 text=Transport library (pcilace.so) failed to load transport="},
                      ProbeCase{"file name without a dot: no version asked",
                                "SPITRANS=mytrans",
                                nullptr,
                                {{"fakespi258", "mytrans.so"}},
                                "open=1 error=0 text=No error transport=mytrans.so"},
                      ProbeCase{"file name with a dot kept",
                                "SPITRANS=my.trans",
                                nullptr,
                                {{"fakespi", "my.trans"}},
                                "open=1 error=0 text=No error transport=my.trans"},
                      ProbeCase{"file name missing",
                                "SPITRANS=nothere",
                                nullptr,
                                {},
                                "open=0 error=3 text=Transport type nothere.so invalid transport="}));

// The probe clears nothing: an open that succeeded shows the untouched
// error state, whose text starts as "No error".
TEST(TransportChoiceProbe, ErrorTextStartsAsNoError) {
    testsupport::TempDir dir;
    // The default fake plug-in is staged as mine.so, and SPITRANS=mine finds it by gaining ".so".
    fs::copy_file(pluginPath(), dir / "mine.so");
    testsupport::ProcessOptions options;
    options.environment["LD_LIBRARY_PATH"] = dir.path().string();
    auto result = testsupport::runProcess(TOVELPROBE, {"open", "SPITRANS=mine"}, options);
    EXPECT_EQ("open=1 error=0 text=No error transport=mine.so\n", result.out);
}

// Each test here starts with the library already open through the fixture, as the error 5 on a
// further open in these tests shows.
class OpenTest : public FakeTransportTest {};

TEST_F(OpenTest, SecondOpenFailsWithError5AndKeepsTheFirst) {
    EXPECT_EQ(0, tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1));
    std::string text;
    EXPECT_EQ(5, lastError(&text));
    EXPECT_EQ("Tovel library already open", text);
    EXPECT_EQ(1, tovel_isopen());
    // The value poked into the fake chip's memory at 0x20 is read back, which shows reads still
    // reach the plug-in bound first.
    fake.memory()[0x20] = 0x1234;
    unsigned short value = 0;
    EXPECT_EQ(0, tovel_read(0x20, &value));
    EXPECT_EQ(0x1234, value);
}

// After the first close, the second close changes nothing. With the library closed, getvar answers
// "", and a read fails with 1 and error 4, the same code as a refused open, even with a null
// destination.
TEST_F(OpenTest, CloseIsHarmlessTwiceAndVersionIs259) {
    EXPECT_EQ(259, tovel_get_version());
    tovel_close();
    EXPECT_EQ(0, tovel_isopen());
    tovel_close();
    EXPECT_EQ(0, fake.initCount());
    EXPECT_EQ("", std::string(tovel_getvar("SPICLOCK")));
    EXPECT_EQ(1, tovel_read(0, nullptr));
    EXPECT_EQ(4, lastError());
}

// The error state is the process's: its latest error, from any thread.
// Beside it each thread keeps the one it raised last, which another
// thread's failure never replaces.
TEST_F(OpenTest, EachThreadKeepsTheErrorItRaisedLast) {
    // Formats this thread's own error as "code text", with an empty text when none is given.
    const auto threadError = [] {
        const char* text = nullptr;
        const int code = tovel_get_thread_error(nullptr, &text);
        return std::to_string(code) + " " + (text ? text : "");
    };
    EXPECT_EQ(0, tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1));
    std::string other;
    // The worker has raised nothing yet, so it sees "0 No error". The fake then fails its next
    // sequence with 600 at 0x40, so the worker's read fails and its own error becomes 600.
    std::thread([&] {
        EXPECT_EQ("0 No error", threadError());
        fake.failSequences(1, 600, 0x40);
        EXPECT_EQ(1, tovel_read(0x40, nullptr));
        other = threadError();
    }).join();
    // The process-wide error is the worker's 600, while this thread still holds the error 5 from
    // its own second open.
    EXPECT_EQ(600, lastError());
    EXPECT_EQ("5 Tovel library already open", threadError());
    std::string text;
    lastError(&text);
    // The worker's thread error carries exactly the process error's text.
    EXPECT_EQ("600 " + text, other);
}

TEST_F(OpenTest, ClearedErrorTextIsEmpty) {
    tovel_close();
    // The first open after the close succeeds, and the second raises error 5, so there is
    // something for the clear to remove.
    tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1);
    tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1);
    EXPECT_EQ(5, lastError());
    EXPECT_EQ(0, tovel_clear_last_error());
    // The sentinels "x" and 1 show that lastError writes both the text and the address even when
    // the error state is cleared.
    std::string text = "x";
    unsigned short address = 1;
    EXPECT_EQ(0, lastError(&text, &address));
    EXPECT_EQ("", text);
    EXPECT_EQ(0, address);
}

// Port and mul go to tovel_open as its second and third arguments, with -1 meaning none given, as
// PrintTo's skips show.
struct VariableCase {
    const char* options;
    int port;
    int mul;
    const char* env;  // "NAME=value" or null
    const char* expected;  // the set-variable items of the open, in order
};

void PrintTo(const VariableCase& c, std::ostream* os) {
    *os << "options '" << c.options << "'";
    if (c.port != -1)
        *os << " port " << c.port;
    if (c.mul != -1)
        *os << " mul " << c.mul;
    if (c.env)
        *os << " with " << c.env;
}

// Unlike OpenTest, this fixture opens nothing; each case opens with its own options and closes
// again.
class OpenVariables : public ::testing::TestWithParam<VariableCase> {
protected:
    FakeSpi fake;
};

TEST_P(OpenVariables, SourcesInOrder) {
    const VariableCase& c = GetParam();
    fake.reset();
    fake.setAnswer("MUTEXNAME", processLockName().c_str());
    std::string envName;
    if (c.env) {
        std::string e = c.env;
        // Splits "NAME=value" at the first '='; "SPIMAXCLOCK=400" sets SPIMAXCLOCK to 400,
        // overwriting any earlier value.
        envName = e.substr(0, e.find('='));
        setenv(envName.c_str(), e.substr(e.find('=') + 1).c_str(), 1);
    }
    ASSERT_EQ(1, tovel_open((std::string("SPITRANS=") + pluginPath() + " " + c.options).c_str(), c.port, c.mul));
    // The variable is removed right after the open so it cannot leak into later cases.
    if (c.env)
        unsetenv(envName.c_str());
    // The first lines of the log up to detection hold the variables.
    std::string log = fake.log();
    std::string items;
    // Group 1 is the NAME=value after " S"; a log entry " SSPIPORT=2" yields "SPIPORT=2".
    std::regex setvar(" S([A-Z_]+=[^ \n]*)");
    // If the log has no "getvar SPICLOCK", find gives npos and substr keeps the whole log.
    const std::string head = log.substr(0, log.find("getvar SPICLOCK"));
    for (std::sregex_iterator it(head.begin(), head.end(), setvar), end; it != end; ++it)
        items += (*it)[1].str() + " ";
    tovel_close();
    EXPECT_EQ(c.expected, items);
}

// Expected order: SPIPORT, SPIMUL, SPICLOCK (1000 unless an option gives it), variables from the
// environment, then SPISHIFTPERIOD=4. An SPIPORT option wins over the port argument (2 over 12). A
// port argument of 1234 shows as SPIPORT=123. "SPIPORT 3" without '=' sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Sources, OpenVariables,
    ::testing::Values(
        VariableCase{"", -1, -1, nullptr, "SPICLOCK=1000 SPISHIFTPERIOD=4 "},
        // A name counts only as a whole word.
        VariableCase{"XSPIPORT=3", -1, -1, nullptr, "SPICLOCK=1000 SPISHIFTPERIOD=4 "},
        VariableCase{"XSPIPORT=3 SPIPORT=2", -1, -1, nullptr, "SPIPORT=2 SPICLOCK=1000 SPISHIFTPERIOD=4 "},
        VariableCase{"SPIPORT=2 XSPIPORT=3", -1, -1, nullptr, "SPIPORT=2 SPICLOCK=1000 SPISHIFTPERIOD=4 "},
        VariableCase{"SPIPORT 3 SPIPORT=4", -1, -1, nullptr, "SPIPORT=4 SPICLOCK=1000 SPISHIFTPERIOD=4 "},
        VariableCase{"SPICLOCK=500", 12, 5, nullptr, "SPIPORT=12 SPIMUL=5 SPICLOCK=500 SPISHIFTPERIOD=4 "},
        VariableCase{"SPIPORT=2", 12, -1, nullptr, "SPIPORT=2 SPICLOCK=1000 SPISHIFTPERIOD=4 "},
        VariableCase{"", 1234, -1, nullptr, "SPIPORT=123 SPICLOCK=1000 SPISHIFTPERIOD=4 "},
        VariableCase{"", -1, -1, "SPIMAXCLOCK=400", "SPICLOCK=1000 SPIMAXCLOCK=400 SPISHIFTPERIOD=4 "}));

// The trace file named in an option text: only the whole word
// SPIDEBUG_FILE names one, and a trace file is always a new file, so a file
// that is there already (or a symbolic link to one) is never emptied.
TEST(OpenTraceFile, OnlyTheWholeWordNamesANewFile) {
    struct Case {
        const char* what;
        const char* word;  // the option word, "%" standing for the path
        const char* name;  // what stands at the path before: "file", "link" or nothing
        bool traced;  // whether the path then holds a new, empty trace
    } cases[] = {
        {"a longer name", "XSPIDEBUG_FILE=%", "file", false},
        {"a name with a tail", "SPIDEBUG_FILE_OLD=%", "file", false},
        {"another word's value", "SPIMAXCLOCK=SPIDEBUG_FILE=%", "file", false},
        {"a new file", "SPIDEBUG_FILE=%", nullptr, true},
        // (The open goes on without the trace; standard error says why.)
        {"a file that is there", "SPIDEBUG_FILE=%", "file", false},
        {"a symbolic link", "SPIDEBUG_FILE=%", "link", false},
    };
    const std::string precious = "not a trace\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSpi fake;
        fake.reset();
        testsupport::TempDir dir;
        // The victim holds text that must survive; path is where the option asks the trace to go.
        const fs::path victim = dir / "victim.txt";
        const fs::path path = dir / "trace.txt";
        {
            std::ofstream out(victim);
            out << precious;
        }
        // For "file", path holds its own copy of the text. For "link", path points at the victim,
        // so a write through the link would show in the victim.
        if (c.name && std::string(c.name) == "file")
            fs::copy_file(victim, path);
        else if (c.name)
            fs::create_symlink(victim, path);
        std::string word = c.word;
        word.replace(word.find('%'), 1, path.string());
        // The open succeeds in every case, including when the trace file is refused.
        EXPECT_EQ(1, tovel_open(("SPITRANS=" + pluginPath() + " " + word).c_str(), -1, -1));
        tovel_close();
        // The victim is unchanged in every case, so no link was followed for writing.
        EXPECT_EQ(testsupport::readFile(victim), precious);
        if (c.traced) {
            EXPECT_EQ(testsupport::readFile(path), "");
        } else if (c.name && std::string(c.name) == "file") {
            EXPECT_EQ(testsupport::readFile(path), precious);
        }
        // Whichever case ran, the plug-in's log never shows SPIDEBUG_FILE being set.
        EXPECT_EQ(std::string::npos, fake.log().find(" SSPIDEBUG_FILE")) << "tovelink's own, never the plug-in's";
    }
}

TEST(OpenFailure, RefusedVariableGivesNoDeviceFoundAndLeavesClosed) {
    FakeSpi fake;
    fake.reset();
    // While the fake refuses variables, the open fails with error 4 "No device found", stays
    // closed, and the fake's init count stays 0.
    fake.refuseVariable(1);
    EXPECT_EQ(0, tovel_open(("SPITRANS=" + pluginPath() + " SPIPORT=9").c_str(), -1, -1));
    std::string text;
    EXPECT_EQ(4, lastError(&text));
    EXPECT_EQ("No device found", text);
    EXPECT_EQ(0, tovel_isopen());
    EXPECT_EQ(0, fake.initCount());
}

TEST(OpenFailure, UndetectedCoreStillOpensWithCode11) {
    FakeSpi fake;
    fake.reset();
    fake.failReads(true);
    // Clearing first means the error 11 can only come from this open's detection.
    tovel_clear_last_error();
    ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1));
    std::string text;
    EXPECT_EQ(11, lastError(&text));
    EXPECT_EQ("Item refused", text);  // the text is left as detection left it
    // With detection failed, the core type reads 2 and the open still returns 1.
    EXPECT_EQ(2, tovel_get_core_type());
    // SPICLOCK stays at the slow 20 after a failed detection.
    EXPECT_EQ("20", fake.variable("SPICLOCK"));
    tovel_close();
}

TEST(OpenFailure, OwnVariablesComeFromOptionsOrEnvironmentNeverDefaults) {
    FakeSpi fake;
    fake.reset();
    // The environment is read during the open; unsetting it afterwards and still reading "ON"
    // shows the value was kept at open time.
    setenv("SPIDEBUG_REPRODUCIBLE", "ON", 1);
    ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1));
    unsetenv("SPIDEBUG_REPRODUCIBLE");
    EXPECT_EQ("ON", std::string(tovel_getvar("SPIDEBUG_REPRODUCIBLE")));
    EXPECT_EQ(std::string::npos, fake.log().find("SPIDEBUG"));  // never reached the plug-in
    tovel_close();
}

// Names are matched ignoring case. SPITRANS reads back the plug-in path as given, and "true" is
// stored and read back as "ON". A null name answers "".
TEST_F(OpenTest, GetvarAnswers) {
    EXPECT_EQ(pluginPath(), std::string(tovel_getvar("spitrans")));
    EXPECT_EQ("OFF", std::string(tovel_getvar("SPIDEBUG_REPRODUCIBLE")));
    EXPECT_EQ(0, tovel_setvar("spidebug_reproducible", "true"));
    EXPECT_EQ("ON", std::string(tovel_getvar("SPIDEBUG_REPRODUCIBLE")));
    // tovelink's other own variables are answered by the plug-in.
    EXPECT_EQ(0, tovel_setvar("SPIDEBUG", "ON"));
    EXPECT_EQ("", std::string(tovel_getvar("SPIDEBUG")));
    EXPECT_EQ("1000", std::string(tovel_getvar("SPICLOCK")));
    EXPECT_EQ("", std::string(tovel_getvar(nullptr)));
}

// This plug-in variant gives no last-error entry, so its 259 failure is not passed on; instead
// error 6 names the plug-in's path.
TEST(PluginErrors, WithoutGetLastErrorGivesError6) {
    FakeSpi fake("fakespinoerr");
    fake.reset();
    ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath("fakespinoerr")).c_str(), -1, -1));
    fake.failSequences(1, 259);
    EXPECT_EQ(1, tovel_read(0x10, nullptr));
    std::string text;
    EXPECT_EQ(6, lastError(&text));
    EXPECT_EQ("Unspecified error in " + pluginPath("fakespinoerr"), text);
    tovel_close();
}

// A sequence answer of 2 from this variant counts as success, and read_verify returns the value
// with no error raised.
TEST(PluginErrors, SequenceAnswering2IsSuccess) {
    FakeSpi fake("fakespiseq2");
    fake.reset();
    ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath("fakespiseq2")).c_str(), -1, -1));
    tovel_clear_last_error();
    fake.memory()[0x30] = 77;
    unsigned short value = 0;
    EXPECT_EQ(0, tovel_read_verify(0x30, &value));
    EXPECT_EQ(77, value);
    EXPECT_EQ(0, lastError());
    tovel_close();
}

TEST_F(OpenTest, PluginErrorPassesThroughWithAddress) {
    // The fake's 517 and its address 0x4321 reach the caller unchanged through lastError.
    fake.failSequences(1, 517, 0x4321);
    EXPECT_EQ(1, tovel_write(0x10, 1));
    std::string text;
    unsigned short address = 0;
    EXPECT_EQ(517, lastError(&text, &address));
    EXPECT_EQ("Transfer failed", text);
    EXPECT_EQ(0x4321, address);
    // A later success does not clear the error state.
    EXPECT_EQ(0, tovel_write(0x10, 1));
    EXPECT_EQ(517, lastError());
}

}  // namespace
