// dirlister over small trees built by the tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "dirlister.h"
#include "sdktest.h"

namespace fs = std::filesystem;
using sdktest::run;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Creation times differ from run to run; they are checked for their form
// and then replaced by T.
std::string withoutTimes(const std::string& listing) {
    // Date, T, time, Z, in the same form as timeStamp below. A created value in any other form
    // stays as it is, and the comparison then fails.
    static const std::regex created("created=\"[0-9]{8}T[0-9]{6}Z\"");
    return std::regex_replace(listing, created, "created=\"T\"");
}

std::string lines(const std::vector<std::string>& rows) {
    // Listing files use CRLF line ends, so every row, including the last, gets one.
    std::string out;
    for (const auto& row : rows)
        out += row + "\r\n";
    return out;
}

// The help text is kept verbatim, spelling included, because /? must reproduce it byte for byte.
const std::string kHelp =
    "FTP Server directory file generator\n\n"
    "This application will scan a file system and generate FTP folder listing files.\n"
    "The folder listing is stored in files (_dir.xml) stored in each folder of the file system.\n\n\n\n"
    "Syntax :-\n      dirlister [path]\n           path - optional path to the file system to use.\n"
    "                  If ommited, user will be asked for the path.\n";

}  // namespace

TEST(Dirlister, TimeStampAndEscaping) {
    // timeStamp formats seconds since the epoch as UTC, so 0 gives midnight of 1 January 1970.
    // escapeXml turns the five XML specials into entities and a tab into a numeric reference.
    EXPECT_EQ(dirlister::timeStamp(1234519327), "20090213T100207Z");
    EXPECT_EQ(dirlister::timeStamp(0), "19700101T000000Z");
    EXPECT_EQ(dirlister::escapeXml("a&b\"c<d>e'f\tg"), "a&amp;b&quot;c&lt;d&gt;e&apos;f&#x9;g");
}

// Names with control characters and bytes that are no UTF-8 are written
// so that the listing is well-formed XML and the names still read apart.
TEST(Dirlister, NamesThatAreNoTextStillGiveAWellFormedListing) {
    EXPECT_EQ(dirlister::escapeXml("a\x01"
                                   "b"),
              "a\xEF\xBF\xBD"
              "b");
    // LF and CR become numeric references, because XML would otherwise turn raw line breaks inside
    // an attribute value into spaces when it is read.
    EXPECT_EQ(dirlister::escapeXml("a\nb\rc"), "a&#xA;b&#xD;c");
    EXPECT_EQ(dirlister::escapeXml("\xFF\xFE"), "\xC3\xBF\xC3\xBE");  // Latin-1 y-umlaut, thorn
    EXPECT_EQ(dirlister::escapeXml("\xC3\xA9t\xC3"), "\xC3\xA9t\xC3\x83");  // UTF-8 kept, a lone lead byte not
    EXPECT_EQ(dirlister::escapeXml("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");  // no surrogates

    TempDir dir;
    // The same kinds of names are then written to disk and listed, and Python's minidom parses the
    // listing to show that it is well-formed.
    for (const std::string name : {"ctrl\x01", "latin\xE9", "line\nend", "plain"})
        writeFile(dir / name, "x");
    const auto r = run("dirlister", {dir.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    writeFile(dir.path().parent_path() / (dir.path().filename().string() + ".py"),
              "import sys, xml.dom.minidom\n"
              "d = xml.dom.minidom.parse(sys.argv[1])\n"
              "print(sorted(repr(e.getAttribute('name')) for e in d.getElementsByTagName('file')))\n");
    const auto parsed = testsupport::runProcess(
        "/usr/bin/python3",
        {(dir.path().parent_path() / (dir.path().filename().string() + ".py")).string(), (dir / "_dir.xml").string()});
    fs::remove(dir.path().parent_path() / (dir.path().filename().string() + ".py"));
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    // The newline in "line\nend" comes back as a real newline, which repr shows as \n. The names
    // are sorted by Python, so their order does not depend on the listing.
    EXPECT_EQ(parsed.out, "[\"'ctrl\xEF\xBF\xBD'\", \"'latin\xC3\xA9'\", \"'line\\\\nend'\", \"'plain'\"]\n")
        << parsed.out;
}

TEST(Dirlister, HelpAndPrompt) {
    // /? prints the help and exits with 0 without scanning anything.
    auto r = run("dirlister", {"/?"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kHelp);

    TempDir dir;
    // With no argument dirlister prompts and reads a line. The blanks before the path and the
    // second word show that leading blanks are skipped and only the first word is used.
    r = run("dirlister", {}, dir.path(), "  " + dir.path().string() + "  ignored\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Enter directory to parse : \n\nStarting\n\n\n\n<" + dir.path().string() + ">\n  |\nEnding\n\n");
    // An empty folder still gets a listing with just the enclosing element.
    EXPECT_EQ(readFile(dir / "_dir.xml"), "<folder-listing>\r\n</folder-listing>\r\n");
}

// Entries are listed by name, files and folders mixed, in byte order: "_DIR.XML" sorts before
// "a&b.txt". Only the exact name _dir.xml is left out, and any entry named vm.app is left out too,
// file or folder. Folder names appear in angle brackets, with a "|" line and six more spaces of
// indent for their contents.
TEST(Dirlister, TreeWithAwkwardNames) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "sub dir" / "deep");
    fs::create_directories(root / "vm.app" / "hidden");
    fs::create_directories(root / "empty");
    writeFile(root / "a&b.txt", "12345");
    writeFile(root / "say \"hi\" <now>.txt", "");
    writeFile(root / "it's", "x");
    writeFile(root / "_dir.xml", "old listing");
    writeFile(root / "_DIR.XML", "other case");
    writeFile(root / "sub dir" / "vm.app", "left out");
    writeFile(root / "sub dir" / "deep" / "f", "ab");
    // A sparse file of 3 GiB: its size is written as it is.
    {
        writeFile(root / "big", "");
        // 3 << 30 is 3221225472, above the signed 32-bit range, and the listing must still show it
        // in full.
        fs::resize_file(root / "big", 3ull << 30);
    }

    const auto r = run("dirlister", {root.string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Parsing directory [" + root.string() + "]\n\n\nStarting\n\n\n\n<" + root.string() +
                         ">\n  |\n"
                         "  +--_DIR.XML\n"
                         "  +--a&b.txt\n"
                         "  +--big\n"
                         "  +--<empty>\n"
                         "        |\n"
                         "  +--it's\n"
                         "  +--say \"hi\" <now>.txt\n"
                         "  +--<sub dir>\n"
                         "        |\n"
                         "        +--<deep>\n"
                         "              |\n"
                         "              +--f\n"
                         "Ending\n\n");
    // Each listing holds only the folder's direct children. Folders carry a created time but no
    // size, and each subfolder gets its own _dir.xml.
    EXPECT_EQ(withoutTimes(readFile(root / "_dir.xml")),
              lines({"<folder-listing>", "<file name=\"_DIR.XML\" created=\"T\" size=\"10\"/>",
                     "<file name=\"a&amp;b.txt\" created=\"T\" size=\"5\"/>",
                     "<file name=\"big\" created=\"T\" size=\"3221225472\"/>", "<folder name=\"empty\" created=\"T\"/>",
                     "<file name=\"it&apos;s\" created=\"T\" size=\"1\"/>",
                     "<file name=\"say &quot;hi&quot; &lt;now&gt;.txt\" created=\"T\" size=\"0\"/>",
                     "<folder name=\"sub dir\" created=\"T\"/>", "</folder-listing>"}));
    EXPECT_EQ(readFile(root / "empty" / "_dir.xml"), lines({"<folder-listing>", "</folder-listing>"}));
    EXPECT_EQ(withoutTimes(readFile(root / "sub dir" / "_dir.xml")),
              lines({"<folder-listing>", "<folder name=\"deep\" created=\"T\"/>", "</folder-listing>"}));
    EXPECT_EQ(withoutTimes(readFile(root / "sub dir" / "deep" / "_dir.xml")),
              lines({"<folder-listing>", "<file name=\"f\" created=\"T\" size=\"2\"/>", "</folder-listing>"}));
    // The vm.app folder is neither listed nor visited, and neither are the folders inside it.
    EXPECT_FALSE(fs::exists(root / "vm.app" / "_dir.xml"));
    EXPECT_FALSE(fs::exists(root / "vm.app" / "hidden" / "_dir.xml"));
}

TEST(Dirlister, StartThroughALinkButNoLinkFollowedInside) {
    TempDir dir;
    fs::create_directories(dir / "tree" / "sub");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "tree" / "jump");
    fs::create_directory_symlink(dir / "tree", dir / "start");

    // The start path may be a link and is entered. It is printed as given, not resolved.
    const auto r = run("dirlister", {"start"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out,
              "Parsing directory [start]\n\n\nStarting\n\n\n\n<start>\n  |\n"
              "  +--jump\n"
              "  +--<sub>\n"
              "        |\n"
              "Ending\n\n");
    // The link inside the tree is a file of the listing; the folder it
    // points to is not visited.
    const std::string listing = withoutTimes(readFile(dir / "tree" / "_dir.xml"));
    // Only the part before size is compared, so the size reported for the link entry is left
    // unchecked.
    EXPECT_EQ(listing.substr(0, listing.find(" size=")), "<folder-listing>\r\n<file name=\"jump\" created=\"T\"");
    EXPECT_NE(listing.find("<folder name=\"sub\" created=\"T\"/>\r\n</folder-listing>\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "tree" / "sub" / "_dir.xml"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "_dir.xml"));
}

TEST(Dirlister, MissingStartFolderIsReported) {
    TempDir dir;
    // "/?" followed by more text is not the help switch and is tried as a folder. Failure is
    // reported on stdout with status 1.
    for (const std::string& path : std::vector<std::string>{(dir / "missing").string(), "/?x"}) {
        const auto r = run("dirlister", {path}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << path;
        EXPECT_NE(r.out.find("Unable to enter directory [" + path + "]\n"), std::string::npos) << r.out;
    }
    // Nothing was written in the folder it was started from.
    EXPECT_FALSE(fs::exists(dir / "_dir.xml"));
}

TEST(Dirlister, ListingThatCannotBeWrittenIsReported) {
    TempDir dir;
    fs::create_directories(dir / "ok");
    // A folder in the listing file's place: nothing, not even root, can
    // replace it with a file.
    fs::create_directories(dir / "blocked" / "_dir.xml");
    // A listing that cannot be written gives status 1, but the walk goes on, so "ok" and the start
    // folder still get their listings.
    const auto r = run("dirlister", {dir.path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Unable to write to " + (dir / "blocked" / "_dir.xml").string() + "\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "ok" / "_dir.xml"));
    EXPECT_TRUE(fs::exists(dir / "_dir.xml"));
}

TEST(Dirlister, FoldersWithoutAccessAreReportedAndSkipped) {
    // Permission bits do not stop root, so the test would prove nothing there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    fs::create_directories(dir / "closed" / "inner");
    fs::create_directories(dir / "unreadable");
    fs::permissions(dir / "closed", fs::perms::none);
    // "unreadable" keeps write and execute but loses read. The expected empty listing shows that
    // its contents are not listed, yet the file can still be written inside it.
    fs::permissions(dir / "unreadable", fs::perms::owner_write | fs::perms::owner_exec);
    const auto r = run("dirlister", {dir.path().string()});
    // The rights are restored before the checks so that the files can be read and the temporary
    // tree removed.
    fs::permissions(dir / "closed", fs::perms::owner_all);
    fs::permissions(dir / "unreadable", fs::perms::owner_all);
    EXPECT_EQ(r.exitCode, 1);
    // 13 is the errno for a denied access. The message goes to stdout, and the folder, together
    // with "inner", is skipped while the rest is listed.
    EXPECT_NE(r.out.find("Invalid File Handle. Get Last Error reports 13\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir / "unreadable" / "_dir.xml"), lines({"<folder-listing>", "</folder-listing>"}));
    EXPECT_FALSE(fs::exists(dir / "closed" / "inner" / "_dir.xml"));
    EXPECT_TRUE(fs::exists(dir / "_dir.xml"));
}
