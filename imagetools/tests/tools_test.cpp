// inquira and desheafer, run as processes on the fixtures beside this file.
#include <gtest/gtest.h>

#include <map>

#include "desheafer.h"
#include "testsupport/fixture.h"
#include "testsupport/process.h"
#include "tooltest.h"

using namespace tooltest;

namespace {

// The fixtures folder comes from the IMAGETOOLS_FIXTURES macro. Tests run the tools with it, or a
// subfolder, as the working directory, so images are named by relative path.
const fs::path kFixtures = IMAGETOOLS_FIXTURES;

// Holds the arguments after the tool name, the exit status expected and the exact standard output
// and error text expected.
struct ToolCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Each case runs the tool as its own process. The command line is rebuilt as text only to label
// failures.
void runCases(const std::string& tool, const fs::path& workingDirectory, const std::vector<ToolCase>& cases) {
    for (const ToolCase& c : cases) {
        std::string shown = tool;
        for (const std::string& a : c.args)
            shown += " " + a;
        const auto r = runTool(tool, c.args, workingDirectory);
        EXPECT_EQ(r.exitCode, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

// Every file below a folder with its contents; folders map to "<dir>".
std::map<std::string, std::string> treeOf(const fs::path& root) {
    // Keys are paths relative to the root with "/" separators. Files named ".keep" are left out at
    // any depth, so a tree holding them compares equal to one without.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        if (entry.path().filename() == ".keep")
            continue;
        tree[rel] = entry.is_directory() ? "<dir>" : testsupport::readFile(entry.path());
    }
    return tree;
}

}  // namespace

// Command lines run on the fixtures, one .run case file each.
ZYK_FIXTURE_CASES(InquiraCommandLine, kFixtures / "inquira");
// Each .run file below the desheafer fixtures becomes a test case.
ZYK_FIXTURE_CASES(DesheaferCommandLine, kFixtures / "desheafer");

TEST(Inquira, FoldersAndEmptyFiles) {
    TempDir dir;
    fs::create_directory(dir / "folder.app");
    fs::create_directory(dir / "folder.vdv");
    testsupport::writeFile(dir / "empty.app", "");
    testsupport::writeFile(dir / "empty.vdv", "");
    // This file has only a comment line and no data lines, and is still rejected as a firmware
    // image.
    testsupport::writeFile(dir / "header.vdv", "// no data lines\r\n");
    // An empty file name reaches the tool as an argument and is echoed, empty, after "file ".
    runCases("inquira", dir.path(),
             {
                 // Not called invalid: what happened is said.
                 {{"folder.app"}, 1, "", "cannot read folder.app: Is a directory\n"},
                 {{"folder.vdv"}, 1, "", "cannot read folder.vdv: Is a directory\n"},
                 {{"empty.app"}, 1, "", "empty.app is not a valid application.\n"},
                 {{"empty.vdv"}, 1, "", "empty.vdv is not a valid firmware image.\n"},
                 {{"header.vdv", "CORE"}, 1, "", "header.vdv is not a valid firmware image.\n"},
                 {{""}, 1, "", "Don't understand file \n"},
             });
}

TEST(Desheafer, SafeEntryNames) {
    // Accepted names may start with a dot, hold dots or blanks, or be "-".
    for (const char* name : {"a", "readme.txt", ".hidden", "a.b", "x y", "-"})
        EXPECT_TRUE(imagetools::isSafeEntryName(name)) << name;
    // Rejected are the empty name, ".", any name holding "/" and any name holding "..", even at
    // either end. The last name is built with its length so the NUL byte inside stays in the
    // string.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "/", "x..", "..y", std::string("a\0b", 3)})
        EXPECT_FALSE(imagetools::isSafeEntryName(name)) << name;
}

TEST(Desheafer, ExtractsTheTree) {
    const auto expected = treeOf(kFixtures / "desheafer/tree.expected");
    ASSERT_EQ(expected.at("docs/readme.txt"), "Hi\nthere\n");  // the byte 0x0A stays as it is
    // The three image forms must all give the same tree. The third argument is extra and must
    // change nothing, with no output on either stream.
    for (const char* image : {"tree.fs", "tree_lf.fs", "merged.vpv"}) {
        TempDir dir;
        const auto r = runTool("desheafer", {image, (dir / "out").string(), "ignored"}, kFixtures / "desheafer");
        EXPECT_EQ(r.exitCode, 0) << image << r.err;
        EXPECT_EQ(r.out + r.err, "") << image;
        EXPECT_EQ(treeOf(dir / "out"), expected) << image;
    }
}

TEST(Desheafer, EmptyDirectoryAndExistingFolder) {
    TempDir dir;
    // An image with no entries still creates the output folder.
    auto r = runTool("desheafer", {"emptydir.fs", (dir / "empty").string()}, kFixtures / "desheafer");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
    EXPECT_TRUE(fs::is_empty(dir / "empty"));

    // Extracting into an existing folder adds to it and replaces same-named files.
    fs::create_directory(dir / "out");
    // The old contents are longer than "ABC", so the check shows the file is cut to the new length
    // and not overwritten in place.
    testsupport::writeFile(dir / "out/abc", "old contents that are longer");
    testsupport::writeFile(dir / "out/extra", "kept");
    r = runTool("desheafer", {"tree.fs", (dir / "out").string()}, kFixtures / "desheafer");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(dir / "out/abc"), "ABC");
    EXPECT_EQ(testsupport::readFile(dir / "out/extra"), "kept");
}

TEST(Desheafer, LinksInTheOutputFolderAreNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // One link stands where the image has a folder and one where it has a file.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out/docs");  // where the image has a folder
    fs::create_symlink(dir / "elsewhere/target", dir / "out/abc");  // where it has a file
    const auto r = runTool("desheafer", {"tree.fs", (dir / "out").string()}, kFixtures / "desheafer");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // recursive_directory_iterator does not descend into directory links by default. So this
    // equality holds only if the links were replaced by a real folder and file.
    EXPECT_EQ(treeOf(dir / "out"), treeOf(kFixtures / "desheafer/tree.expected"));
}

TEST(Desheafer, WriteFailureEndsTheRun) {
    TempDir dir;
    // Writing "abc" fails because a folder already has that name, and the run then exits with
    // status 1.
    fs::create_directories(dir / "out/abc");  // a folder where the file should go
    const auto r = runTool("desheafer", {"tree.fs", (dir / "out").string()}, kFixtures / "desheafer");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error writing " + (dir / "out").string() + "/abc\n");
    // What came before the failure stays on disk.
    EXPECT_EQ(testsupport::readFile(dir / "out/docs/readme.txt"), "Hi\nthere\n");
}

TEST(Desheafer, BadImages) {
    struct Case {
        const char* image;
        std::string err;  // the message
        std::string reason;  // a second line that must name the fault, or empty
    } cases[] = {
        {"missing.fs", "Error reading missing.fs\n", ""},
        {".", "cannot read .: Is a directory\nError reading .\n", ""},  // a folder cannot be read as an image
        {"not_fs.fs", "Error reading not_fs.fs\n", ""},
        {"backwards.fs",
         "backwards.fs, line 3: data address 00000001 repeats or goes backwards\nError reading backwards.fs\n", ""},
        {"damaged.fs", "Not a valid filesystem image damaged.fs\n", ""},
        {"data_past_end.fs", "Not a valid filesystem image data_past_end.fs\n", "data reference"},
        {"name_past_end.fs", "Not a valid filesystem image name_past_end.fs\n", "name reference"},
        {"cycle.fs", "Not a valid filesystem image cycle.fs\n", "cycle"},
        {"children_past_end.fs", "Not a valid filesystem image children_past_end.fs\n", "outside the entry table"},
        {"odd_wordfile.fs", "Not a valid filesystem image odd_wordfile.fs\n", "odd number of bytes"},
    };
    // Each image gets a fresh folder, so the check that nothing was written covers that image
    // alone.
    for (const Case& c : cases) {
        TempDir dir;
        const auto r = runTool("desheafer", {c.image, (dir / "out").string()}, kFixtures / "desheafer");
        EXPECT_EQ(r.exitCode, 1) << c.image;
        EXPECT_TRUE(r.err.starts_with(c.err)) << c.image << ": " << r.err;
        // The reason is searched for only after the fixed message, so it must appear in the added
        // text. With no reason, standard error must equal the message exactly.
        if (!c.reason.empty())
            EXPECT_NE(r.err.find(c.reason, c.err.size()), std::string::npos) << c.image << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.image;
        // Nothing is written for an image that is not trusted.
        EXPECT_FALSE(fs::exists(dir / "out")) << c.image;
    }
}

TEST(Desheafer, UnsafeNamesAreSkipped) {
    struct Case {
        const char* image;
        const char* shown;
    } cases[] = {
        {"dotdot.fs", "../evil"},
        {"slash.fs", "a/b"},
        {"dotdotdir.fs", ".."},
        {"emptyname.fs", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The output folder sits two levels down, so an entry that escaped through ".." would land
        // inside the temporary folder and show up in its tree.
        const fs::path out = dir / "deep/out";
        fs::create_directories(dir / "deep");
        const auto r = runTool("desheafer", {c.image, out.string()}, kFixtures / "desheafer");
        // Skipping an unsafe name still makes the exit status 1, although the safe sibling is
        // written.
        EXPECT_EQ(r.exitCode, 1) << c.image;
        EXPECT_EQ(r.err, "Skipping entry with unsafe name \"" + std::string(c.shown) + "\" in " + out.string() +
                             " (a name must not be empty or \".\", nor hold \"/\" or \"..\")\n")
            << c.image;
        // The safe sibling is extracted; nothing lands anywhere else.
        EXPECT_EQ(treeOf(dir.path()), (std::map<std::string, std::string>{
                                          {"deep", "<dir>"}, {"deep/out", "<dir>"}, {"deep/out/good", "ok"}}))
            << c.image;
    }
}

// The switch that rewrites a case's expectations from what the program did,
// and the check that then passes on them.
TEST(FixtureCases, RewrittenOnRequestThenHold) {
    TempDir dir;
    // The case file claims status 3 and the output files hold stale text, so every expectation
    // must be rewritten.
    fs::copy_file(kFixtures / "inquira/core_hid.app", dir / "core_hid.app");
    testsupport::writeFile(dir / "case.run", "COPY: core_hid.app\nRUN: inquira core_hid.app CORE\nSTATUS: 3\n");
    testsupport::writeFile(dir / "case.out", "stale\n");
    testsupport::writeFile(dir / "case.err", "stale\n");
    const auto cases = testsupport::fixtureCases(dir.path());
    ASSERT_EQ(cases.size(), 1u);

    ::setenv("ZYK_UPDATE_FIXTURES", "1", 1);
    // The variable is set only around this call and cleared before the checks, so the run after it
    // compares against the files instead of rewriting them.
    testsupport::runFixtureCase(cases[0]);
    ::unsetenv("ZYK_UPDATE_FIXTURES");
    EXPECT_EQ(testsupport::readFile(dir / "case.out"), "CORE \n");
    EXPECT_FALSE(fs::exists(dir / "case.err"));  // nothing on standard error
    // Only the STATUS line changes, to the real exit code. The COPY and RUN lines are kept as
    // written.
    EXPECT_EQ(testsupport::readFile(dir / "case.run"),
              "COPY: core_hid.app\nRUN: inquira core_hid.app CORE\nSTATUS: 0\n");

    // This run has the variable unset, so it checks the case against the rewritten files.
    testsupport::runFixtureCase(cases[0]);  // any failure is this test's
}
