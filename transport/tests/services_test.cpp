// Port enumeration, commands, device selection, VXCMD forwarding, and the
// per-thread answers.
#include "fakespi.h"

#include "testsupport/process.h"

#include <atomic>
#include <filesystem>
#include <thread>

using namespace faketest;
namespace fs = std::filesystem;

namespace {

class ServicesTest : public FakeTransportTest {};

// Enumeration loads, lists and closes the same plug-in that is open, and the checks after it show
// that the close did not undo the open binding.
TEST_F(ServicesTest, EnumerationWhileOpenLeavesTheTransportUsable) {
    TovelPortEntry* entries = nullptr;
    int count = 0;
    ASSERT_EQ(0, tovel_enumerate(pluginPath().c_str(), &entries, &count));
    ASSERT_EQ(2, count);
    EXPECT_EQ("SPITRANS=" + pluginPath() + " SPIPORT=0", std::string(entries[0].options));
    EXPECT_EQ(pluginPath(), std::string(entries[0].transport));
    EXPECT_EQ(0, entries[0].port);
    EXPECT_EQ("Fake port 0", std::string(entries[0].name));
    EXPECT_EQ(7, entries[1].port);
    EXPECT_EQ("SPITRANS=" + pluginPath() + " SPIPORT=7", std::string(entries[1].options));
    tovel_enumerate_free(entries, count);
    // Counted init and close: the open binding is still initialised.
    EXPECT_EQ(1, fake.initCount());
    EXPECT_EQ("init\nenumerate\nclose\n", fake.log());
    // A read through the open binding still reaches the fake's memory after the enumeration's
    // close.
    fake.memory()[3] = 9;
    unsigned short value = 0;
    EXPECT_EQ(0, tovel_read(3, &value));
    EXPECT_EQ(9, value);
}

TEST_F(ServicesTest, EnumerationWithoutEntriesGivesTheCount) {
    int count = -1;
    EXPECT_EQ(0, tovel_enumerate(pluginPath().c_str(), nullptr, &count));
    EXPECT_EQ(2, count);
    // A plug-in that cannot be loaded gives 1, resets count from its earlier 2 to 0, and leaves
    // error 3.
    EXPECT_EQ(1, tovel_enumerate("no-such-plugin", nullptr, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(3, lastError());
}

TEST(EnumerationProbe, AllTransportsWithoutPlugins) {
    // A copy of tovelink in a folder of its own, found first through
    // LD_LIBRARY_PATH, so the plug-ins staged beside the real one stay out of sight.
    testsupport::TempDir dir;
    // Only libtovelink.so is copied, so no plug-in sits beside it.
    fs::copy_file(testsupport::stageDir() / "bin" / "libtovelink.so", dir / "libtovelink.so");
    testsupport::ProcessOptions options;
    options.environment["LD_LIBRARY_PATH"] = dir.path().string();
    // "-" makes the probe pass a null transport, which lists every transport.
    auto result = testsupport::runProcess(TOVELPROBE, {"enum", "-"}, options);
    // Listing everything with no loadable plug-in still returns 0, but with no ports and error 3
    // naming simlace.so.
    EXPECT_EQ("result=0 count=0 error=3 text=Transport library (simlace.so) failed to load\n", result.out);
}

TEST(EnumerationProbe, TableTransportsInOrder) {
    // The copies below take these file names, so the test does not run where real plug-ins of
    // those names are staged.
    for (const char* file : {"pcilace.so", "sdiocelace.so"})
        if (fs::exists(testsupport::stageDir() / "bin" / file))
            GTEST_SKIP() << file << " is staged";
    testsupport::TempDir dir;
    fs::copy_file(pluginPath(), dir / "sdiocelace.so");
    fs::copy_file(pluginPath("fakespi258"), dir / "pcilace.so");  // refused: version 258
    testsupport::ProcessOptions options;
    options.environment["LD_LIBRARY_PATH"] = dir.path().string();
    auto result = testsupport::runProcess(TOVELPROBE, {"enum", "-"}, options);
    const std::string out = result.out;
    // Under the table name, entries give the short transport name SDIOCE instead of a path, and
    // the refused pcilace copy adds no PCI line.
    EXPECT_NE(std::string::npos, out.find("SPITRANS=SDIOCE SPIPORT=0|SDIOCE|0|Fake port 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("SPITRANS=SDIOCE SPIPORT=7|SDIOCE|7|Fake port 7\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("PCI")) << out;
}

TEST(EnumerationStrings, SizeNegotiation) {
    for (const char* file : {"pcilace.so", "sdiolace.so"})
        if (fs::exists(testsupport::stageDir() / "bin" / file))
            GTEST_SKIP() << file << " is staged";
    testsupport::TempDir dir;
    fs::copy_file(pluginPath(), dir / "pcilace.so");
    testsupport::ProcessOptions options;
    options.environment["LD_LIBRARY_PATH"] = dir.path().string();
    // The first call gets a one-character buffer and returns 1 with size set to what the lists
    // need; the second, with buffers of that size, returns 0.
    auto result = testsupport::runProcess(TOVELPROBE, {"strings", "-"}, options);
    // Names "Fake port 0,Fake port 7", options "SPITRANS=PCI SPIPORT=0,SPITRANS=PCI SPIPORT=7",
    // among the ports of the staged plug-ins (LPT's port 1 is always listed first).
    EXPECT_NE(std::string::npos, result.out.find("first=1 ")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("second=0 ")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("names=LPT1,Fake port 0,Fake port 7")) << result.out;
    EXPECT_NE(std::string::npos,
              result.out.find("options=SPITRANS=LPT SPIPORT=1,SPITRANS=PCI SPIPORT=0,SPITRANS=PCI SPIPORT=7"))
        << result.out;
}

TEST_F(ServicesTest, Commands) {
    // Lower-case "spislow" still reaches the plug-in, which drops the fake's SPICLOCK to 20.
    EXPECT_EQ("", std::string(tovel_command("spislow")));
    EXPECT_EQ("20", fake.variable("SPICLOCK"));
    EXPECT_EQ("echo reply", std::string(tovel_command("ECHO")));
    EXPECT_EQ("", std::string(tovel_command("RELEASESPI")));
    // A null command gives an empty reply, as does any command after the close.
    EXPECT_EQ("", std::string(tovel_command(nullptr)));
    EXPECT_NE(std::string::npos, fake.log().find("command RELEASESPI"));
    tovel_close();
    EXPECT_EQ("", std::string(tovel_command("ECHO")));
}

TEST_F(ServicesTest, ChipSelectPassesThroughWithoutTheLock) {
    tovel_chip_select(5);
    // The log holds only the chip-select line, with none of the lock lines other calls produce,
    // and after the close nothing reaches the fake.
    EXPECT_EQ("chip_select 5\n", fake.log());
    tovel_close();
    fake.clearLog();
    tovel_chip_select(6);
    EXPECT_EQ("", fake.log());
}

TEST_F(ServicesTest, VxcmdForwarding) {
    EXPECT_EQ(0, tovel_vxcmd_init(0x1234, 0x5678));
    unsigned short unit[9] = {0, 9, 1, 0x4002, 0};
    EXPECT_EQ(0, tovel_vxcmd_cmd(unit, 9, 1));
    EXPECT_EQ(1, unit[4]);
    // The init values appear in decimal, 0x1234 as 4660 and 0x5678 as 22136, and the fake's change
    // to unit[4] comes back in the caller's array.
    EXPECT_EQ("vxcmd_init 4660 22136\nvxcmd_cmd 9 1\n", fake.log());
}

TEST(VxcmdMissing, Error7NamesTheFunctionAndPlugin) {
    FakeSpi fake("fakespinovx");
    fake.reset();
    // tovel_open gives 1 when it opens, unlike the access calls, which give 0 on success; the
    // plug-in opens even without the vxcmd entries.
    ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath("fakespinovx")).c_str(), -1, -1));
    unsigned short unit[9] = {};
    EXPECT_EQ(1, tovel_vxcmd_cmd(unit, 9, 0));
    std::string text;
    EXPECT_EQ(7, lastError(&text));
    EXPECT_EQ("spifns_vxcmd_cmd function missing from " + pluginPath("fakespinovx"), text);
    EXPECT_EQ(1, tovel_vxcmd_init(1, 2));
    EXPECT_EQ(7, lastError(&text));
    EXPECT_EQ("spifns_vxcmd_init function missing from " + pluginPath("fakespinovx"), text);
    tovel_close();
    // Once the device is closed, the no-device error 4 is reported rather than the missing
    // function.
    EXPECT_EQ(1, tovel_vxcmd_init(1, 2));
    EXPECT_EQ(4, lastError());
}

// Errors recorded by two threads at once (entries that run without the lock)
// while a third reads the error text: the pointer always reaches readable,
// terminated text (a reader racing a writer may see a mix of two texts).
TEST(VxcmdMissing, ErrorsFromSeveralThreadsLeaveAReadableText) {
#if defined(__SANITIZE_THREAD__)
    // The reader copies the text after the lock is released, while the other
    // threads write it: the race this test accepts, which ThreadSanitizer flags.
    GTEST_SKIP() << "reads the error text while other threads write it";
#endif
    FakeSpi fake("fakespinovx");
    fake.reset();
    ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath("fakespinovx")).c_str(), -1, -1));
    ASSERT_EQ(1, tovel_vxcmd_init(1, 2));  // the first such error, before the reader starts
    std::atomic<bool> done{false};
    // Each failer records error 7 three thousand times, one with the init text and the other with
    // the cmd text.
    auto failer = [&](bool init) {
        unsigned short unit[9] = {};
        for (int i = 0; i < 3000; ++i)
            init ? tovel_vxcmd_init(1, 2) : tovel_vxcmd_cmd(unit, 9, 0);
    };
    bool readable = true;
    std::thread reader([&] {
        while (!done) {
            const char* text = nullptr;
            tovel_get_last_error(nullptr, &text);
            const std::string copy = text ? text : "";
            // Both possible texts start with "spifns_vxcmd_", so a mix of them still passes; the
            // size bound fails a copy that ran on far past either message.
            readable = readable && copy.size() < 1024 && copy.rfind("spifns_vxcmd_", 0) == 0;
        }
    });
    std::thread a(failer, true), b(failer, false);
    a.join();
    b.join();
    // This is set only after both failers finish, so the reader keeps reading through every write.
    done = true;
    reader.join();
    EXPECT_TRUE(readable);
    tovel_close();
}

TEST_F(ServicesTest, EachThreadKeepsItsOwnAnswers) {
    fake.setAnswer("VAR_A", "alpha");
    fake.setAnswer("VAR_B", "beta");
    // Each thread repeatedly fetches its own variable and command reply and checks them, while the
    // other thread makes its own calls.
    auto worker = [](const char* name, const char* expected, const char* command, bool* ok) {
        *ok = true;
        for (int i = 0; i < 2000 && *ok; ++i) {
            const char* value = tovel_getvar(name);
            const char* reply = tovel_command(command);
            // The yield between fetching and comparing gives the other thread time to overwrite a
            // shared buffer, which would show here as a wrong text.
            std::this_thread::yield();
            *ok = std::string(value) == expected && std::string(reply) == (command[0] == 'E' ? "echo reply" : "");
        }
    };
    bool okA = false, okB = false;
    std::thread a(worker, "VAR_A", "alpha", "ECHO", &okA);
    std::thread b(worker, "VAR_B", "beta", "OTHER", &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST_F(ServicesTest, TwoThreadsListAtOnce) {
    auto lister = [](bool* ok) {
        *ok = true;
        for (int i = 0; i < 200 && *ok; ++i) {
            TovelPortEntry* entries = nullptr;
            int count = 0;
            tovel_enumerate(pluginPath().c_str(), &entries, &count);
            *ok = count == 2 && entries && entries[1].port == 7;
            tovel_enumerate_free(entries, count);
        }
    };
    bool okA = false, okB = false;
    std::thread a(lister, &okA), b(lister, &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

}  // namespace
