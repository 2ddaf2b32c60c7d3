// File-system images: assembly from a layout, validity, trailing systems in
// merged images, node reading, and the checks that guard against hostile images.
#include <gtest/gtest.h>

#include "imagetools/filesystem.h"
#include "testsupport/process.h"
#include "testprint.h"

using namespace imagetools;

namespace {

// Fixture images are found under the directory named by IMAGETOOLS_FIXTURES at build time.
std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(IMAGETOOLS_FIXTURES) / name; }

// A root holding dir "d" (with file "x": 3 bytes) and a word file "w".
ImageLayout smallLayout() {
    ImageLayout layout;
    layout.names = {"d", "w", "x"};
    layout.items = {{"ABC", 0, 0}, {std::string("\x12\x34", 2), 0, 1}};
    layout.entries = {
        {kDirectoryFlag, 0, 2, 0, 1},
        {kWordFileFlag, 2, 0, 2, 2},
        {0, 4, 0, 0, 3},
    };
    // With rootChildCount 2, the entries d and w are the root's children and x is the child of d,
    // as AssembledTreeReadsBack reads back.
    layout.rootChildCount = 2;
    layout.applicationVersion = 0x0407;
    layout.trapSets = TrapSetMask{3};
    layout.header = "// built\n";
    return layout;
}

}  // namespace

TEST(FileSystemImage, EmptyDirectoryIs22Words) {
    FileSystemImage image;
    ASSERT_TRUE(image.assemble(ImageLayout{}));
    // Words 3 and 19 (size - 3) hold the size 22, and word 4 is the entry count, here the root
    // only. Word 5 is the root's flags, word 16 (size - 6) the check word and word 17 (size - 5)
    // the format version 0x0100. The first two words reappear as the last two.
    const WordVector expected{0x4669, 0x6C65, 0, 22, 1, 0x8000, 0,      0, 2,  0,      0,
                              0,      0,      0, 0,  0, 0x8103, 0x0100, 0, 22, 0x4669, 0x6C65};
    // The check word makes the XOR of all words 0.
    EXPECT_EQ(expected.xorChecksum(0, 22), 0);
    EXPECT_EQ(image.words(), expected);
    EXPECT_TRUE(image.isFileSystem());
    EXPECT_TRUE(image.checkTree());
    EXPECT_EQ(image.entryCount(), 1);
    EXPECT_TRUE(image.root().isDirectory());
    EXPECT_TRUE(image.root().children().empty());
}

TEST(FileSystemImage, AssembledTreeReadsBack) {
    FileSystemImage image;
    ASSERT_TRUE(image.assemble(smallLayout()));
    ASSERT_TRUE(image.isFileSystem());
    ASSERT_TRUE(image.checkTree());
    EXPECT_EQ(image.header(), "// built\n");
    EXPECT_EQ(image.applicationVersion(), 0x0407);
    EXPECT_EQ(image.trapSets(), TrapSetMask{3});
    EXPECT_EQ(image.formatVersion(), 0x0100);

    const auto top = image.root().children();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].name(), "d");
    EXPECT_TRUE(top[0].isDirectory());
    EXPECT_EQ(top[1].name(), "w");
    EXPECT_TRUE(top[1].isWordFile());
    EXPECT_EQ(top[1].words().words(), (WordVector{0x1234}));
    EXPECT_TRUE(top[1].bytes().empty());
    const auto inner = top[0].children();
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].name(), "x");
    EXPECT_TRUE(inner[0].isByteFile());
    EXPECT_EQ(inner[0].bytes(), "ABC");
    // count is the length in bytes, not the number of data words.
    EXPECT_EQ(inner[0].count(), 3u);
    // Three bytes take the words 0x4142 and 0x4300.
    const std::uint32_t data = inner[0].reference();
    EXPECT_EQ(image.word(data), 0x4142);
    EXPECT_EQ(image.word(data + 1), 0x4300);
    // The word file's item is followed by its padding word.
    EXPECT_EQ(image.word(top[1].reference() + 1), 0);
}

TEST(FileSystemImage, SharedDataItems) {
    const FileSystemImage image(fixture("desheafer/tree.fs"));
    ASSERT_TRUE(image.isFileSystem());
    ASSERT_TRUE(image.checkTree());
    // Both start as the root, so the name assertions below fail cleanly if an entry is not found.
    FileSystemNode same1 = image.root();
    FileSystemNode same2 = image.root();
    for (const FileSystemNode& n : image.root().children()) {
        if (n.name() == "same1")
            same1 = n;
        if (n.name() == "docs")
            for (const FileSystemNode& m : n.children())
                if (m.name() == "same2")
                    same2 = m;
    }
    ASSERT_EQ(same1.name(), "same1");
    ASSERT_EQ(same2.name(), "same2");
    // Two entries in different directories point at one data item.
    EXPECT_EQ(same1.reference(), same2.reference());
    EXPECT_EQ(same1.bytes(), "twin");
    EXPECT_EQ(same2.bytes(), "twin");
}

TEST(FileSystemImage, EveryDamagedWordFailsTheCheck) {
    FileSystemImage image;
    ASSERT_TRUE(image.assemble(smallLayout()));
    // Each pass damages a fresh copy in one bit of one word, so every word of header, table, data
    // and footer is shown to be covered by the validity check.
    for (std::uint32_t i = 0; i < image.size(); ++i) {
        FileSystemImage damaged = image;
        damaged.words().setWord(i, damaged.word(i) ^ 0x0010);
        EXPECT_FALSE(damaged.isFileSystem()) << "word " << i;
    }
}

TEST(FileSystemImage, TrailingSystemOfMergedImage) {
    FileSystemImage fs;
    ASSERT_TRUE(fs.assemble(smallLayout()));
    WordImageFile merged(WordVector{1, 2, 3});
    merged.words().append(fs.words());
    // The trailing file system is found from the size word near the end, so the three leading
    // words are dropped.
    const FileSystemImage cut(merged);
    EXPECT_EQ(cut.words(), fs.words());
    EXPECT_TRUE(cut.isFileSystem());

    // A plain image is its own trailing system.
    EXPECT_EQ(FileSystemImage(WordImageFile(fs.words())).words(), fs.words());

    // A size in the last words larger than the image gives an empty image.
    WordImageFile tooBig(fs.words());
    const std::uint32_t n = tooBig.size();
    tooBig.words().setWord(n - 3, static_cast<Word>(n + 1));
    // Size n + 1 reaches before the start of the image, so no system is taken.
    EXPECT_EQ(FileSystemImage(tooBig).size(), 0u);
    // So does a start that is not "File".
    WordImageFile shifted(WordVector{9});
    // The length matches the original, but the first word is 9 instead of the image's first word.
    shifted.words().append(fs.words().slice(1, fs.size()));
    EXPECT_EQ(FileSystemImage(shifted).size(), 0u);
    EXPECT_EQ(FileSystemImage(WordImageFile(WordVector{1, 2, 3})).size(), 0u);
}

TEST(FileSystemImage, OldFormatVersion) {
    FileSystemImage image;
    ASSERT_TRUE(image.assemble(smallLayout()));
    // A format version word of 0x00FF changes how the footer reads. The application version reads
    // as 0, and trap word 3 reads 1 while words 0 and 4 read 0.
    image.words().setWord(image.size() - 5, 0x00FF);
    EXPECT_EQ(image.applicationVersion(), 0);
    EXPECT_EQ(image.trapWord(0), 0);
    EXPECT_EQ(image.trapWord(3), 1);
    EXPECT_EQ(image.trapSets(), TrapSetMask{1});
    EXPECT_EQ(image.trapWord(4), 0);
}

TEST(FileSystemImage, LoadAndSave) {
    testsupport::TempDir dir;
    FileSystemImage image;
    ASSERT_TRUE(image.assemble(smallLayout()));
    ASSERT_TRUE(image.save(dir / "a.fs"));
    const std::string text = testsupport::readFile(dir / "a.fs");
    // The saved text is the header with CRLF line ends, then one "@address   word" line per word
    // with six-digit addresses.
    EXPECT_TRUE(text.starts_with("// built\r\n@000000   4669\r\n@000001   6C65\r\n")) << text;
    FileSystemImage loaded;
    // load returns 0 on success, and -1 when the file is missing or holds no words.
    EXPECT_EQ(loaded.load(dir / "a.fs"), 0);
    EXPECT_EQ(loaded.words(), image.words());

    FileSystemImage missing;
    EXPECT_EQ(missing.load(dir / "none.fs"), -1);
    testsupport::writeFile(dir / "header.fs", "// only a header\n");
    EXPECT_EQ(missing.load(dir / "header.fs"), -1);
    testsupport::writeFile(dir / "plain.vpv", "@0 1\n@1 2\n");
    FileSystemImage noSystem;
    // A word file without a file system loads successfully but gives an empty image.
    EXPECT_EQ(noSystem.load(dir / "plain.vpv"), 0);
    EXPECT_EQ(noSystem.size(), 0u);
    FileSystemImage backwards;
    EXPECT_EQ(backwards.load(fixture("desheafer/backwards.fs")), -1);
    // Addresses that go backwards fail the load, and the error names the line where they do.
    EXPECT_NE(backwards.loadError().find("line 3"), std::string::npos) << backwards.loadError();
}

TEST(FileSystemImage, HostileReferencesAreCaught) {
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"desheafer/data_past_end.fs", "data reference"},
        {"desheafer/name_past_end.fs", "name reference"},
        {"desheafer/cycle.fs", "cycle"},
        {"desheafer/children_past_end.fs", "child entries"},
        {"desheafer/odd_wordfile.fs", "odd number of bytes (3)"},
    };
    for (const Case& c : cases) {
        // Each fixture passes the checksum check but breaks the tree, so isFileSystem must hold
        // and checkTree must fail with the given reason.
        const FileSystemImage image(fixture(c.file));
        if (!image.isFileSystem()) {
            ADD_FAILURE() << c.file << " is not read as a file-system image";
            continue;
        }
        std::string why;
        EXPECT_FALSE(image.checkTree(&why)) << c.file;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
        // Reading the nodes of such an image stays inside it.
        for (const FileSystemNode& n : image.root().children()) {
            (void)n.name();
            (void)n.bytes();
            (void)n.children();
        }
    }
}

TEST(FileSystemImage, RootMustBeADirectoryAndTableMustFit) {
    FileSystemImage image;
    ASSERT_TRUE(image.assemble(ImageLayout{}));
    FileSystemImage fileRoot = image;
    // Clearing the root's flags in word 5 makes the root a plain file. The check word is not
    // fixed, yet checkTree still reports the root.
    fileRoot.words().setWord(5, 0);
    std::string why;
    EXPECT_FALSE(fileRoot.checkTree(&why));
    EXPECT_NE(why.find("root"), std::string::npos);
    FileSystemImage manyEntries = image;
    // Word 4 is the entry count, and 100 entries of six words each cannot fit in a 22-word image.
    manyEntries.words().setWord(4, 100);
    EXPECT_FALSE(manyEntries.checkTree(&why));
    EXPECT_NE(why.find("entry table"), std::string::npos);
}

TEST(FileSystemImage, AssembleRejectsTooManyEntries) {
    ImageLayout layout;
    layout.names = {"f"};
    layout.items = {{"", 0, 0}};
    // 65535 layout entries plus the root make 65536, one too many. 65534 plus the root gives the
    // largest count allowed, 65535.
    layout.entries.assign(65535, LayoutEntry{0, 0, 0, 0, 0});
    FileSystemImage image;
    std::string error;
    EXPECT_FALSE(image.assemble(layout, &error));
    EXPECT_NE(error.find("too many entries"), std::string::npos);
    layout.entries.resize(65534);
    EXPECT_TRUE(image.assemble(layout));
    EXPECT_EQ(image.entryCount(), 65535);
}

TEST(FileSystemImage, DeepTreeIsCheckedWithoutRecursion) {
    // 60000 directories, each the only child of the one before.
    ImageLayout layout;
    layout.names = {"d"};
    const std::uint32_t depth = 60000;
    for (std::uint32_t k = 0; k < depth; ++k)
        layout.entries.push_back({kDirectoryFlag, 0, k + 1, 0, k + 1 < depth ? 1u : 0u});
    layout.rootChildCount = 1;
    FileSystemImage image;
    ASSERT_TRUE(image.assemble(layout));
    ASSERT_TRUE(image.isFileSystem());
    std::string why;
    EXPECT_TRUE(image.checkTree(&why)) << why;

    // Pointing the deepest directory back at the top closes a cycle.
    const std::uint32_t last = kFileSystemHeaderWords + 6 * depth;  // entry depth + 1
    // Setting words 3 and 5 of the deepest entry gives it one child back up the chain.
    image.words().setWord(last + 3, 2);
    image.words().setWord(last + 5, 1);
    image.words().setWord(image.size() - 6, 0);
    // With the check word zeroed, the XOR of all words equals the value the check word needs.
    // Storing that value makes the total XOR 0 again.
    image.words().setWord(image.size() - 6, image.words().xorChecksum(0, image.size()));
    ASSERT_TRUE(image.isFileSystem());
    EXPECT_FALSE(image.checkTree(&why));
    EXPECT_NE(why.find("cycle"), std::string::npos) << why;
}
