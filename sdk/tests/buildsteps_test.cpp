// flagnote, mkroute, haltwrap and homeset, run as processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "buildsteps.h"
#include "sdktest.h"

namespace fs = std::filesystem;
using sdktest::run;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Both spellings, alone or followed by more arguments, make flagnote and mkroute print the banner
// from sdktest::banner and exit with status 1 rather than 0.
TEST(Banners, VersionRequestsPrintTheKitBannerAndEndWithOne) {
    for (const std::string tool : {"flagnote", "mkroute"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-version"}, std::vector<std::string>{"--version", "more"}}) {
            const auto r = run(tool, args);
            EXPECT_EQ(r.exitCode, 1) << tool;
            EXPECT_EQ(r.out, sdktest::banner(tool)) << tool;
        }
    }
    // homeset is checked with the double-dash spelling only, against its full banner text ending
    // in the notice and a blank line.
    const auto r = run("homeset", {"--version"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "homeset from Tarnkit 4.1-Release.\n\n" + sdktest::kNotice + "\n\n");
}

TEST(Flagnote, UsageNamesTheProgram) {
    // The tool is started through its staged path so that the expected usage text can contain that
    // same path, which flagnote prints as the program name.
    const auto program = testsupport::stagedProgram("flagnote");
    const auto r = testsupport::runProcess(program, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Usage: " + program.string() + " flagfile [flags]\n");
}

// flagnote writes one flag per line, each ending in a newline. A second run with the same flags
// must leave the file untouched. Any change rewrites the file, whether a flag is added, dropped or
// replaced, or no flags are given.
TEST(Flagnote, RewritesOnlyWhenTheFlagsChange) {
    TempDir dir;
    const fs::path flags = dir / "flags";
    ASSERT_EQ(run("flagnote", {flags.string(), "-O2", "-DX=1"}).exitCode, 0);
    EXPECT_EQ(readFile(flags), "-O2\n-DX=1\n");

    // Push the time back so that any rewrite would show.
    const auto old = fs::last_write_time(flags) - std::chrono::hours(1);
    // Moving the time an hour back lets a rewrite show even when both runs fall within the file
    // system's timestamp granularity.
    fs::last_write_time(flags, old);
    ASSERT_EQ(run("flagnote", {flags.string(), "-O2", "-DX=1"}).exitCode, 0);
    EXPECT_EQ(fs::last_write_time(flags), old);

    struct Case {
        std::vector<std::string> flags;
        std::string text;
    };
    // In order: adding -g gives three lines, going back to -O2 shrinks the file, -O3 changes the
    // content at the same length, and no flags at all empties the file, which also counts as a
    // change.
    for (const Case& c : {Case{{"-O2", "-DX=1", "-g"}, "-O2\n-DX=1\n-g\n"}, Case{{"-O2"}, "-O2\n"},
                          Case{{"-O3"}, "-O3\n"}, Case{{}, ""}}) {
        // The time is reset before each case so that every EXPECT_NE compares against the same old
        // value.
        fs::last_write_time(flags, old);
        std::vector<std::string> args{flags.string()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ASSERT_EQ(run("flagnote", args).exitCode, 0);
        EXPECT_EQ(readFile(flags), c.text);
        EXPECT_NE(fs::last_write_time(flags), old) << c.text;
    }
}

TEST(Flagnote, EmptyAndCrLfFilesMatch) {
    TempDir dir;
    const fs::path flags = dir / "flags";
    // With no flags the file is still created, empty.
    ASSERT_EQ(run("flagnote", {flags.string()}).exitCode, 0);
    EXPECT_TRUE(fs::exists(flags));
    EXPECT_EQ(readFile(flags), "");

    // A CRLF file holding the same flags counts as equal, so it is neither rewritten nor converted
    // to LF endings.
    writeFile(flags, "-a\r\n-b\r\n");
    const auto old = fs::last_write_time(flags) - std::chrono::hours(1);
    fs::last_write_time(flags, old);
    ASSERT_EQ(run("flagnote", {flags.string(), "-a", "-b"}).exitCode, 0);
    EXPECT_EQ(fs::last_write_time(flags), old);
    EXPECT_EQ(readFile(flags), "-a\r\n-b\r\n");
}

TEST(Flagnote, UnwritableFlagFileIsReported) {
    TempDir dir;
    // The parent folder does not exist, so the write fails. flagnote reports the path on stderr
    // and exits with 1.
    const std::string flags = (dir / "missing" / "flags").string();
    const auto r = run("flagnote", {flags, "-x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Can't write to " + flags + "\n");
}

TEST(Mkroute, CreatesMissingParentsAndChecksExistingOnes) {
    TempDir dir;
    fs::create_directory(dir / "a");
    // Trailing slashes, doubled separators and a trailing backslash are all accepted without
    // error. "a/b/c" is created on the first pass and only checked afterwards, while "x/y/z//"
    // needs every level created.
    for (const std::string path : {"a/b/c", "a/b/c/", "a//b\\", "x/y/z//"}) {
        // Relative paths resolve against the working directory passed as the third argument, which
        // is the temporary folder.
        const auto r = run("mkroute", {path}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << path << r.err;
        EXPECT_EQ(r.err, "") << path;
    }
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y" / "z"));
    // With no paths mkroute does nothing and exits with 0.
    EXPECT_EQ(run("mkroute", {}, dir.path()).exitCode, 0);
}

TEST(Mkroute, FileInTheWayStopsTheRun) {
    TempDir dir;
    writeFile(dir / "f", "");
    // Arguments are handled in order and the first failure ends the run: ok1 exists afterwards,
    // ok2 is never made. The message names only the blocking prefix "f", not the whole argument.
    auto r = run("mkroute", {"ok1", "f/sub/deeper", "ok2"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "File already exists and is not a directory f\n");
    EXPECT_TRUE(fs::is_directory(dir / "ok1"));
    EXPECT_FALSE(fs::exists(dir / "ok2"));

    r = run("mkroute", {"f"}, dir.path());
    EXPECT_EQ(r.err, "File already exists and is not a directory f\n");
}

TEST(Mkroute, UncreatableFolderIsReported) {
    // Nobody, root included, creates folders in /proc.
    const auto r = run("mkroute", {"/proc/zyk-mkroute/sub"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Unable to create directory /proc/zyk-mkroute\n");
}

TEST(Mkroute, ANameLongerThanTheFileSystemAllowsIsReported) {
    TempDir dir;
    // A 300-character component is longer than the usual 255-byte name limit. The parent "ok"
    // still exists afterwards, so levels are made one at a time from the top and the earlier ones
    // stay.
    const std::string tooLong(300, 'n');
    const auto r = run("mkroute", {"ok/" + tooLong + "/sub"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "Unable to create directory ok/" + tooLong + "\n");
    EXPECT_TRUE(fs::is_directory(dir / "ok"));
}

TEST(Mkroute, FolderDirectlyUnderTheRoot) {
    // The root itself, however written, exists; a folder right under it is
    // checked (and would be created) like any other.
    for (const std::string path : {"/", "//", "/tmp", "/tmp/"}) {
        const auto r = run("mkroute", {path});
        EXPECT_EQ(r.exitCode, 0) << path;
        EXPECT_EQ(r.err, "") << path;
    }
    std::string error;
    // makePath is also called in-process: it returns true for the root and reports problems
    // through the string it is given.
    EXPECT_TRUE(sdk::makePath("/", error));

    // A missing folder right under the root is created (or, without the
    // right to, refused under its own name, never as an empty name).
    const std::string top = "/zyk-mkroute-" + std::to_string(::getpid());
    const auto r = run("mkroute", {top + "/"});
    if (r.exitCode == 0) {
        EXPECT_TRUE(fs::is_directory(top));
        // Removed again so that nothing is left under the root.
        fs::remove(top);
    } else {
        EXPECT_EQ(r.err, "Unable to create directory " + top + "\n");
    }
}

TEST(Haltwrap, UsageAndLengthLimit) {
    // With no arguments haltwrap prints its usage on stdout and exits with 0.
    auto r = run("haltwrap", {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Usage: haltwrap <command> [command|arg]...\n");

    // "true " plus 249 characters and a blank: exactly 255.
    r = run("haltwrap", {"true", std::string(249, 'x')});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // One character more gives 256, which is refused with status 2.
    r = run("haltwrap", {"true", std::string(250, 'x')});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "Error: Command line exceeds 255!\n");
}

TEST(Haltwrap, PassesTheStatusOnAndPausesAboveOne) {
    struct Case {
        std::string command;
        int status;
        bool pauses;
    };
    for (const Case& c :
         {Case{"exit 0", 0, false}, Case{"exit 1", 1, false}, Case{"exit 2", 2, true}, Case{"exit 7", 7, true}}) {
        // "ran;" ends the echo and the exit sets the status, which haltwrap passes on. Statuses of
        // 2 and above print the prompt and wait, and the "k" fed to standard input ends the wait.
        // The empty braces keep the current working directory.
        const auto r = run("haltwrap", {"echo", "ran;", c.command}, {}, "k");
        EXPECT_EQ(r.exitCode, c.status) << c.command;
        EXPECT_EQ(r.out, std::string("ran\n") + (c.pauses ? "Press any key to continue . . . \n" : "")) << c.command;
    }
}

TEST(Haltwrap, ClosedInputEndsThePause) {
    // Nothing can ever be read from a closed standard input: the wait ends
    // instead of trying again for ever.
    testsupport::ProcessOptions options;
    // The timeout stops the test if the pause kept waiting.
    options.timeoutSeconds = 10;
    const auto r = testsupport::runProcess(
        "/bin/sh", {"-c", "'" + testsupport::stagedProgram("haltwrap").string() + "' exit 3 <&-"}, options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "Press any key to continue . . . \n");
}

TEST(Haltwrap, VersionIsAnOrdinaryCommand) {
    // -version is run as a command, fails with a status above 1, and so brings up the prompt but
    // no banner.
    const auto r = run("haltwrap", {"-version"});
    EXPECT_NE(r.out.find("Press any key"), std::string::npos);
    EXPECT_EQ(r.out.find("Tarnkit"), std::string::npos);
    EXPECT_GT(r.exitCode, 1);
}

TEST(Homeset, PrintsTheCurrentOrGivenFolder) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    // The expected text uses the canonical path, since homeset prints the folder resolved without
    // symbolic links.
    const std::string base = fs::canonical(dir.path()).string();
    auto r = run("homeset", {}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, base + "\n");
    r = run("homeset", {"sub"}, dir.path());
    EXPECT_EQ(r.out, base + "/sub\n");
    // Two or more arguments are ignored and the current folder is printed.
    r = run("homeset", {"sub", "other"}, dir.path());
    EXPECT_EQ(r.out, base + "\n");
    // A folder that does not exist gives status 1 and no output at all.
    r = run("homeset", {"missing"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
}
