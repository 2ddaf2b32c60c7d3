// sheafer: round trips through desheafer, the alignment padding and its
// search, and the messages of bad trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "imagetools/filesystem.h"
#include "sheafer.h"
#include "testsupport/process.h"
#include "tooltest.h"

using namespace tooltest;

namespace {

// Runs the staged sheafer binary with no working directory set, so every test passes absolute
// paths built from its TempDir.
testsupport::ProcessResult sheafer(const std::vector<std::string>& args) {
    return runProcess(stagedProgram("sheafer"), args);
}

// A word file of n words with the given alignment (0: no alignment line).
std::string wordFile(unsigned n, int alignment) {
    // Each data line is "@" with a six-digit hex address and a four-digit hex value 0x1000+k, so
    // wordFile(2, 0) gives "@000000 1000" and "@000001 1001"; an alignment of 0 leaves out the
    // "#!ALIGN" line.
    std::string text = alignment ? "#!ALIGN " + std::to_string(alignment) + "\n" : "";
    // 32 bytes hold the 13 characters of a line plus its terminator with room to spare.
    char line[32];
    for (unsigned k = 0; k < n; ++k) {
        std::snprintf(line, sizeof line, "@%06X %04X\n", k, 0x1000 + k);
        text += line;
    }
    return text;
}

// The tree mixes byte files, an identical pair, an empty file, an empty folder, names sheafer must
// skip and two word files, one aligned to 8, then checks that desheafer brings back exactly what
// was kept.
TEST(Sheafer, RoundTripsThroughDesheafer) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    fs::create_directories(tree / "empty");
    fs::create_directories(tree / "CVS");
    writeFile(tree / "odd.bin", "ABC");
    writeFile(tree / "sub" / "same.bin", "ABC");
    writeFile(tree / "sub" / "deeper" / "even.txt", std::string("\x00\xFF\x80\x01", 4));
    writeFile(tree / "sub" / "empty.bin", "");
    writeFile(tree / "notes~", "skipped");
    writeFile(tree / "x.bak", "skipped");
    writeFile(tree / "CVS" / "Entries", "skipped");
    writeFile(tree / "007", wordFile(8, 8));
    writeFile(tree / "sub" / "prog.app", wordFile(3, 0));

    const auto built = sheafer({tree.string(), (dir / "out.fs").string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    // The 5 words match the padding AlignmentPadding gives an eight-word item aligned to 8 in the
    // test below.
    EXPECT_EQ(built.err, "5 words used to enforce data alignment.\n");
    // sheafer's output has bare line feeds.
    EXPECT_EQ(readFile(dir / "out.fs").find('\r'), std::string::npos);

    imagetools::FileSystemImage image(dir / "out.fs");
    ASSERT_TRUE(image.isFileSystem());
    EXPECT_TRUE(image.checkTree());

    const auto extracted = runProcess(stagedProgram("desheafer"), {(dir / "out.fs").string(), (dir / "back").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    const fs::path back = dir / "back";
    for (const char* name : {"odd.bin", "sub/same.bin", "sub/deeper/even.txt", "sub/empty.bin"})
        EXPECT_EQ(readFile(back / name), readFile(tree / name)) << name;
    // An empty folder survives the round trip as an empty folder.
    EXPECT_TRUE(fs::is_directory(back / "empty"));
    EXPECT_TRUE(fs::is_empty(back / "empty"));
    // Backup names and version-control folders were skipped when packing, so nothing comes back
    // for them.
    for (const char* name : {"notes~", "x.bak", "CVS"})
        EXPECT_FALSE(fs::exists(back / name)) << name;
    // Word files are compared by the words they parse to, not by their text.
    for (const char* name : {"007", "sub/prog.app"}) {
        imagetools::WordImageFile original, copy;
        original.read(tree / name, -1, imagetools::WordImageFile::kNoHighBound);
        copy.read(back / name, -1, imagetools::WordImageFile::kNoHighBound);
        EXPECT_EQ(copy.words(), original.words()) << name;
    }
}

// Two byte files with the same contents point at one copy of the data, so both children carry the
// same reference.
TEST(Sheafer, SharesIdenticalContentsOnce) {
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "a", "ABC");
    writeFile(dir / "t" / "b", "ABC");
    ASSERT_EQ(sheafer({(dir / "t").string(), (dir / "out.fs").string()}).exitCode, 0);
    imagetools::FileSystemImage image(dir / "out.fs");
    const auto children = image.root().children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].reference(), children[1].reference());
    EXPECT_EQ(children[0].bytes(), "ABC");
}

// Contents are bytes, two per word, hence 2 * words characters. AlignmentPadding returns the total
// padding and also stores it in each item's padding field: eight words aligned to 8 need 5, four
// words need none.
TEST(Sheafer, AlignmentPaddingFollowsTheFlashEnd) {
    struct Case {
        unsigned words;
        std::uint32_t padding;
    };
    for (const Case c : {Case{8, 5}, Case{4, 0}}) {
        std::vector<imagetools::DataItem> items{{std::string(2 * c.words, 'x'), 8, 0}};
        EXPECT_EQ(imagetools::AlignmentPadding(items), c.padding) << c.words;
        EXPECT_EQ(items[0].padding, c.padding);
    }
}

// Every order of the items, tried by brute force, for comparison.
std::uint32_t bruteForceBest(std::vector<imagetools::DataItem> items) {
    std::vector<std::size_t> order(items.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::uint32_t best = UINT32_MAX;
    do {
        std::vector<imagetools::DataItem> permuted;
        for (std::size_t k : order)
            permuted.push_back(items[k]);
        best = std::min(best, imagetools::AlignmentPadding(permuted));
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

// Seven items of 2 to 11 words, odd-numbered ones aligned to 16 and even ones to 8. Sorting by
// alignment then contents fixes the starting order: firstTotal must be the padding of that order,
// bestTotal the brute-force minimum, and searched is left in a best order.
TEST(Sheafer, OptimisationIsExhaustiveForFewItems) {
    std::vector<imagetools::DataItem> items;
    const unsigned sizes[] = {3, 7, 5, 9, 6, 11, 2};
    for (unsigned k = 0; k < 7; ++k)
        items.push_back({std::string(2 * sizes[k], char('a' + k)), k % 2 ? 16 : 8, 0});
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return std::tie(a.alignment, a.contents) < std::tie(b.alignment, b.contents);
    });
    const std::uint32_t expected = bruteForceBest(items);
    auto searched = items;
    const auto result = imagetools::BestPermutation(searched);
    EXPECT_EQ(result.firstTotal, imagetools::AlignmentPadding(items));
    EXPECT_EQ(result.bestTotal, expected);
    EXPECT_EQ(imagetools::AlignmentPadding(searched), expected);
}

// 200 items of 3 to 15 words with alignments 16 to 20; the number k appended to each content keeps
// them all different. The search must finish within ten seconds, never do worse than the starting
// order and leave the items in the order it reports.
TEST(Sheafer, OptimisationStaysBoundedForManyItems) {
    std::vector<imagetools::DataItem> items;
    for (unsigned k = 0; k < 200; ++k)
        items.push_back({std::string(2 * (3 + k % 13), char(k)) + std::to_string(k), 16 + int(k % 5), 0});
    const auto start = std::chrono::steady_clock::now();
    const auto result = imagetools::BestPermutation(items);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LE(result.bestTotal, result.firstTotal);
    EXPECT_EQ(imagetools::AlignmentPadding(items), result.bestTotal);
}

// With nothing aligned the report is still printed, as from 0 to 0.
TEST(Sheafer, OptimiseReportsEvenWithoutAlignment) {
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "a", "ABC");
    const auto r = sheafer({"-optimise", (dir / "t").string(), (dir / "out.fs").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "Optimisation reduced flash used for alignment from 0 to 0\n");
}

// An eight-word file aligned to 8 and a three-word byte file: packed as found they cost 5 words of
// padding, reordered only 2.
TEST(Sheafer, OptimiseReordersTheDataEndToEnd) {
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "001", wordFile(8, 8));
    writeFile(dir / "t" / "b", "abcdef");
    const fs::path out = dir / "o.fs";
    const auto plain = sheafer({(dir / "t").string(), out.string()});
    EXPECT_EQ(plain.err, "5 words used to enforce data alignment.\n");
    const auto r = sheafer({"-optimise", (dir / "t").string(), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Optimisation reduced flash used for alignment from 5 to 2\n");

    // The image ends at the top of the file-system flash; the aligned file
    // now comes first and does not straddle an 8-word boundary there.
    imagetools::FileSystemImage image(out);
    ASSERT_TRUE(image.isFileSystem());
    // The image's last word sits at the top of the file-system flash, so its first word's address
    // is the flash end minus its size.
    const std::uint32_t start = imagetools::kFileSystemFlashEnd - image.size();
    const auto children = image.root().children();
    ASSERT_EQ(children.size(), 2u);
    const auto& aligned = children[0].name() == "001" ? children[0] : children[1];
    const auto& other = children[0].name() == "001" ? children[1] : children[0];
    ASSERT_EQ(aligned.name(), "001");
    // A reference is an offset from the image's start, as the address below shows; the aligned
    // file must have the smaller one.
    EXPECT_LT(aligned.reference(), other.reference());
    const std::uint32_t at = start + aligned.reference();
    // at / 8 equals (at + 7) / 8 only when at is a multiple of 8: at 0x7F8 both give 0xFF, at
    // 0x7F9 the second gives 0x100.
    EXPECT_EQ(at / 8, (at + 7) / 8) << std::hex << at;
}

// A single file of 0x70000 words is too big for the file-system flash; the run fails and the old
// output keeps its text "old".
TEST(Sheafer, RefusesATreeThatPassesTheFlashEnd) {
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "big", std::string(2 * 0x70000, 'x'));
    writeFile(dir / "out.fs", "old");
    const auto r = sheafer({(dir / "t").string(), (dir / "out.fs").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "out.fs"), "old");
}

// blinky.app with another version word; word 21 keeps the header's XOR at 0.
std::string applicationWithVersion(Word version) {
    imagetools::WordImageFile app;
    app.read(testsupport::sourceDir() / "examples" / "images" / "blinky.app", 0x8001,
             imagetools::WordImageFile::kNoHighBound);
    const Word diff = Word(app.word(12) ^ version);
    app.words().setWord(12, version);
    app.words().setWord(21, Word(app.word(21) ^ diff));
    std::string text;
    app.writeText(text, 0x8001, 6, false);
    return text;
}

// Two applications pass only with matching major versions, and the footer then holds 0x0307. Order
// matters for major 0: 0x0005 followed by 0x0307 is accepted, the reverse is refused.
TEST(Sheafer, ApplicationsDecideTheFooter) {
    struct Case {
        Word first, second;
        bool ok;
        Word footer;
    };
    for (const Case c : {Case{0x0305, 0x0307, true, 0x0307}, Case{0x0305, 0x0405, false, 0},
                         Case{0x0005, 0x0307, true, 0x0307}, Case{0x0307, 0x0005, false, 0}}) {
        TempDir dir;
        fs::create_directories(dir / "t");
        // Entries are checked in the order the tree is entered: the root's
        // files, then each folder's.
        writeFile(dir / "t" / "a.app", applicationWithVersion(c.first));
        fs::create_directories(dir / "t" / "sub");
        writeFile(dir / "t" / "sub" / "b.app", applicationWithVersion(c.second));
        const auto r = sheafer({(dir / "t").string(), (dir / "o.fs").string()});
        EXPECT_EQ(r.exitCode, c.ok ? 0 : 1) << std::hex << c.first << " " << c.second;
        if (!c.ok) {
            EXPECT_EQ(r.err, "File system contains multiple applications with incompatible major_version versions.\n");
            continue;
        }
        imagetools::FileSystemImage image(dir / "o.fs");
        EXPECT_EQ(image.applicationVersion(), c.footer);
        EXPECT_EQ(image.trapSets().bits, 0x0403u);  // blinky's CORE, HID and PAN
    }

    // A packed DSP image of revision 1 adds trap set 63.
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "x.dap", "@0000 FFF5\n@0001 FFF0\n");
    ASSERT_EQ(sheafer({(dir / "t").string(), (dir / "o.fs").string()}).exitCode, 0);
    EXPECT_EQ(imagetools::FileSystemImage(dir / "o.fs").trapSets().bits, 1ull << 63);
}

// The usage line names the program by the path it was run as; -list with a missing tree exits 0
// silently; a zero revision word prints as 000, and a .dap with no data line prints 65535.
TEST(Sheafer, Messages) {
    TempDir dir;
    const std::string missing = (dir / "missing").string();
    fs::create_directories(dir / "revs");
    writeFile(dir / "revs" / "a.dap", "@0000 FFF1\n");
    writeFile(dir / "revs" / "b.dap", "@0000 0003\n");
    fs::create_directories(dir / "zero");
    writeFile(dir / "zero" / "z.dap", "@0000 0000\n");
    fs::create_directories(dir / "none");
    writeFile(dir / "none" / "n.dap", "no data\n");
    writeFile(dir / "plain", "x");
    const std::string out = (dir / "o.fs").string();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"onlyname"},
         1,
         "Usage: " + stagedProgram("sheafer").string() + " [-optimise] dir1 ... dirN [output|-list]\n"},
        {{missing, out}, 1, "Unable to access " + missing + "\n"},
        {{"-list", missing}, 0, ""},
        {{(dir / "plain").string(), out}, 1, "Not a directory " + (dir / "plain").string() + "\n"},
        {{(dir / "zero").string(), out},
         1,
         "Unknown DSP revision (000) in file " + (dir / "zero" / "z.dap").string() + "\n"},
        {{(dir / "none").string(), out},
         1,
         "Unknown DSP revision (65535) in file " + (dir / "none" / "n.dap").string() + "\n"},
    };
    for (const Case& c : cases) {
        const auto r = sheafer(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    // Two .dap files of different revisions: the message starts with the refusal and then lists
    // each revision's files under its format name.
    const auto r = sheafer({(dir / "revs").string(), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Can't have dap files for multiple dsp revisions in one filesystem. \n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("vx3mm format daps: \n"), std::string::npos);
    EXPECT_NE(r.err.find("vx5rom format daps: \n"), std::string::npos);
    // -version writes to standard output, unlike the other messages, which go to standard error.
    EXPECT_NE(sheafer({"-version"}).out.find("sheafer from Tarnkit 4.1-Release.\n"), std::string::npos);
}

// Ignored names are matched with case, so "cvs" and "x.BAK" are packed. A word file is exactly
// three digits or ends in lower-case .app or .dap; ".app" alone counts, "app" does not.
TEST(Sheafer, ClassifiesNames) {
    using imagetools::FileNameClassifier;
    for (const char* name : {".", "..", "CVS", "RCS", "SCCS", "notes~", "x.bak", ".bak", "~"})
        EXPECT_TRUE(FileNameClassifier::isIgnored(name)) << name;
    for (const char* name : {"cvs", "x.BAK", "x.bak.txt", "000"})
        EXPECT_FALSE(FileNameClassifier::isIgnored(name)) << name;
    for (const char* name : {"007", "000", "999", "a.app", ".app", "x.dap"})
        EXPECT_TRUE(FileNameClassifier::isWordFile(name)) << name;
    for (const char* name : {"1000", "07", "A.APP", "x.DAP", "0a7", "app"})
        EXPECT_FALSE(FileNameClassifier::isWordFile(name)) << name;
}

TEST(Sheafer, ListsMergedTreesFoldersFirst) {
    TempDir dir;
    fs::create_directories(dir / "a" / "sub");
    fs::create_directories(dir / "b");
    writeFile(dir / "a" / "sub" / "x", "1");
    writeFile(dir / "a" / "f", "2");
    writeFile(dir / "a" / "f.bak", "skipped");
    writeFile(dir / "b" / "g", "3");
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    // -list prints each packed file's path, folders before files within a tree ("sub/x" before
    // "f"), skips "f.bak" and passes over a missing tree without a message.
    const auto r = sheafer({a, "-list", (dir / "missing").string(), b, "-list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, a + "/sub/x\n" + a + "/f\n" + b + "/g\n");

    // Built, the two trees share one root; options may stand anywhere.
    const auto built = sheafer({a, "-optimise", b, (dir / "o.fs").string(), "-optimise"});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    imagetools::FileSystemImage image(dir / "o.fs");
    ASSERT_TRUE(image.isFileSystem());
    std::vector<std::string> names;
    for (const auto& child : image.root().children())
        names.push_back(child.name());
    // Both trees merge under one root, again with the folder first.
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "f", "g"}));
}

// A pipe in the tree is no file to pack: it is skipped with a line saying
// so, never opened (which would wait for a writer).
TEST(Sheafer, APipeInTheTreeIsSkippedNotOpened) {
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "f", "data");
    // mkfifo makes a named pipe; opening it for reading would block until a writer came.
    ASSERT_EQ(::mkfifo((dir / "t" / "pipe").c_str(), 0600), 0);
    testsupport::ProcessOptions options;
    // The timeout turns a hang on the pipe into a test failure instead of a stalled run.
    options.timeoutSeconds = 20;
    const auto r = runProcess(stagedProgram("sheafer"), {(dir / "t").string(), (dir / "o.fs").string()}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Skipping " + (dir / "t" / "pipe").string() + ": not a regular file\n");
    imagetools::FileSystemImage image(dir / "o.fs");
    ASSERT_TRUE(image.isFileSystem());
    ASSERT_EQ(image.root().children().size(), 1u);
    EXPECT_EQ(image.root().children()[0].name(), "f");
}

// The word file's two words hold the same data as the four-byte file b: unaligned they share one
// copy, with "#!ALIGN 8" they are stored apart.
TEST(Sheafer, WordAndByteFilesShareDataOnlyWithTheSameAlignment) {
    for (const bool aligned : {false, true}) {
        TempDir dir;
        fs::create_directories(dir / "t");
        writeFile(dir / "t" / "001", std::string(aligned ? "#!ALIGN 8\n" : "") + "@0000 4142\n@0001 4344\n");
        writeFile(dir / "t" / "b", "ABCD");
        ASSERT_EQ(sheafer({(dir / "t").string(), (dir / "o.fs").string()}).exitCode, 0);
        imagetools::FileSystemImage image(dir / "o.fs");
        const auto children = image.root().children();
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(children[0].reference() == children[1].reference(), !aligned) << aligned;
    }
}

// The "#!TRAP_INFO" header of word file 001 is carried into the image's text, while the same line
// in the byte file "plain" is not.
TEST(Sheafer, CollectsTheHeadersOfWordFiles) {
    TempDir dir;
    fs::create_directories(dir / "t");
    writeFile(dir / "t" / "001", "#!TRAP_INFO 3 needs the radio\n#!ALIGN 4\n@0000 1234\n");
    writeFile(dir / "t" / "plain", "#!TRAP_INFO 4 not a word file\n");
    ASSERT_EQ(sheafer({(dir / "t").string(), (dir / "o.fs").string()}).exitCode, 0);
    const std::string text = readFile(dir / "o.fs");
    // The alignment line's text is gone; its empty line stays.
    EXPECT_EQ(text.rfind("#!TRAP_INFO 3 needs the radio\n\n@000000 ", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(text.find("#!ALIGN"), std::string::npos);
    EXPECT_EQ(text.find("not a word file"), std::string::npos);
}

// Each failure must exit 1 with exactly its own message: a word file with no data line, an output
// in a folder that does not exist, mixed DSP revisions, a dangling link and an unreadable file.
TEST(Sheafer, ReadingAndWritingFailures) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    writeFile(dir / "empty" / "002", "# no data line\n");
    fs::create_directories(dir / "ok");
    writeFile(dir / "ok" / "a", "A");
    fs::create_directories(dir / "revs");
    writeFile(dir / "revs" / "a.dap", "@0000 FFF1\n");
    writeFile(dir / "revs" / "b.dap", "@0000 0003\n");
    writeFile(dir / "o.fs", "old");
    const std::string out = (dir / "o.fs").string();

    auto r = sheafer({(dir / "empty").string(), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Problem reading " + (dir / "empty" / "002").string() + "\n");

    const std::string unwritable = (dir / "no" / "such" / "o.fs").string();
    r = sheafer({(dir / "ok").string(), unwritable});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Unable to write to " + unwritable + "\n");

    r = sheafer({(dir / "revs").string(), out});
    EXPECT_EQ(r.exitCode, 1);
    // The full message: the refusal line, each format name followed by its files one per line, and
    // a closing empty line.
    EXPECT_EQ(r.err, "Can't have dap files for multiple dsp revisions in one filesystem. \nvx3mm format daps: \n" +
                         (dir / "revs" / "a.dap").string() + "\nvx5rom format daps: \n" +
                         (dir / "revs" / "b.dap").string() + "\n\n");

    // An entry that cannot be examined: a link to nothing.
    fs::create_directories(dir / "dangling");
    fs::create_symlink(dir / "nowhere", dir / "dangling" / "link");
    r = sheafer({(dir / "dangling").string(), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Unable to access " + (dir / "dangling" / "link").string() + "\n");
    fs::remove_all(dir / "dangling");

    // A byte file that cannot be read: the process's own memory, whose
    // first page is not mapped.
    fs::create_directories(dir / "unreadable");
    fs::create_symlink("/proc/self/mem", dir / "unreadable" / "mem");
    r = sheafer({(dir / "unreadable").string(), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Unable to read " + (dir / "unreadable" / "mem").string() + "\n");
    fs::remove_all(dir / "unreadable");

    // A failed build leaves the old output as it was and no stray files.
    EXPECT_EQ(readFile(dir / "o.fs"), "old");
    // Only the four entries made in setup remain, so the failed runs left no temporary output
    // behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"empty", "o.fs", "ok", "revs"}));
}

// The first word of a .dap picks its trap set: FFF0 sets bit 63, 0002 bit 62, 0003 bit 61, and
// 0004 is accepted with no trap set.
TEST(Sheafer, DspRevisionsSetTheirTrapSets) {
    struct Case {
        const char* word;
        std::uint64_t mask;
    };
    for (const Case c :
         {Case{"FFF0", 1ull << 63}, Case{"0002", 1ull << 62}, Case{"0003", 1ull << 61}, Case{"0004", 0}}) {
        TempDir dir;
        fs::create_directories(dir / "t");
        writeFile(dir / "t" / "x.dap", std::string("@0000 ") + c.word + "\n");
        ASSERT_EQ(sheafer({(dir / "t").string(), (dir / "o.fs").string()}).exitCode, 0) << c.word;
        EXPECT_EQ(imagetools::FileSystemImage(dir / "o.fs").trapSets().bits, c.mask) << c.word;
    }
}

}  // namespace
