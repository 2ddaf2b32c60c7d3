// keyplant: the key in a loader's constant table and in a stack PS file.
#include <gtest/gtest.h>

#include "imagetools/signingkey.h"
#include "imagetools/slottable.h"
#include "keyplant.h"
#include "testsupport/process.h"
#include "tooltest.h"

using imagetools::SigningKey;
using namespace tooltest;

namespace {

// Each test gets a fresh temporary folder holding copies of the sample loader and stack images and
// a key pair made by keyforge; key_ keeps the public half so tests can compare it with what
// keyplant writes.
class Keyplant : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the vpv and vdv half of each image are copied, since keyplant is given the vdv name
        // and deduces the matching vpv from it.
        for (const char* name : {"loader.vpv", "loader.vdv", "stack.vpv", "stack.vdv"})
            fs::copy_file(kImages / name, dir_ / name);
        // keyforge, run in the folder, writes k.public.key and k.private.key; the -i text becomes
        // the key's description, which later shows up in keyplant's verbose output and in the PS
        // file.
        const auto r = run("keyforge", {"-o", "k", "-i", "Plant key"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::string description;
        // The description read back is not checked; only the key words in key_ are used.
        ASSERT_TRUE(imagetools::ReadKeyFile(dir_ / "k.public.key", key_, description));
    }
    testsupport::ProcessResult run(const std::string& tool, const std::vector<std::string>& args) {
        // Every tool runs with the temporary folder as its working directory, so the bare file
        // names in the tests resolve there.
        return runTool(tool, args, dir_.path());
    }

    TempDir dir_;
    SigningKey key_;
};

TEST_F(Keyplant, PutsTheKeyAtTheEndOfTheLoaderConstants) {
    WordImageFile before;
    // Before and after are read the same way, each giving 0x4000, so their sizes can be compared
    // directly.
    ASSERT_EQ(before.read(dir_ / "loader.vdv", -1, WordImageFile::kNoHighBound), 0x4000);
    const auto r = run("keyplant", {"-l", "loader.vdv", "-ks", "k.private.key", "-o", "out"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Completed insertion successfully.\n");
    ASSERT_TRUE(fs::exists(dir_ / "out.vpv"));

    imagetools::SlotTableImage after;
    ASSERT_EQ(after.read(dir_ / "out.vdv", -1, WordImageFile::kNoHighBound), 0x4000);
    // The image grows by 129 words, and entry 10 of the slot table points at the old end of the
    // image, so for a loader of S words the key words start at word S.
    ASSERT_EQ(after.size(), before.size() + 129);
    ASSERT_TRUE(after.findSlotTable(imagetools::SlotTableImage::kSearchAll));
    EXPECT_EQ(after.entryValue(10), before.size());
    const std::vector<Word> expected = imagetools::KeyToLoaderWords(key_);
    // These checks pin the order KeyToLoaderWords uses: key word 128 first, the kNPrime word at
    // position 64 and word 130 last.
    EXPECT_EQ(expected.front(), key_.words[128]);  // N, most significant word first
    EXPECT_EQ(expected[64], key_.words[SigningKey::kNPrime]);
    EXPECT_EQ(expected.back(), key_.words[130]);
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(after.word(before.size() + std::uint32_t(k)), expected[k]) << k;

    // A loader that already holds a key is refused, and nothing is written.
    const auto again = run("keyplant", {"-v", "-l", "out.vdv", "-ks", "k.private.key", "-o", "twice"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.out.find("Loader already has a key.\n"), std::string::npos) << again.out;
    EXPECT_FALSE(fs::exists(dir_ / "twice.vdv"));
}

// Each case runs keyplant with one faulty or partial command line and looks for its message
// anywhere in the output; every failing run must also end with the 18 characters of "Failed
// insertion." and its line feed.
TEST_F(Keyplant, LoaderMessages) {
    const std::string stackVdv = readFile(dir_ / "stack.vdv");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A stack's slot table has no entry 10: its own message.
        {{"-v", "-l", "stack.vdv", "-ks", "k.public.key"}, 1, "The loader's slot table has no entry 10 for a key.\n"},
        {{"-v", "-l", "loader.bin", "-ks", "k.public.key"},
         1,
         "loader.bin doesn't have an vdv extension, so this application can't deduce the corresponding vpv.\n"},
        {{"-v", "-l", "loader.vdv", "-ks", "nokey"}, 1, "Failed to read nokey.\n"},
        {{"-l", "loader.vdv", "-o", "renewed"}, 0, "Loader updated successfully without insertion.\n"},
        {{"-v", "-ka", "k.public.key"},
         1,
         "With an application key, you must supply a stack PS filename or an output filename.\n"},
        {{"-v"}, 1, "Must supply loader vdv filename or application key filename.\n"},
        {{"-q"}, 1, "Unrecognised Switches.\nusage: \n"},
    };
    for (const Case& c : cases) {
        const auto r = run("keyplant", c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.args[1];
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        if (c.status != 0) {
            EXPECT_EQ(r.out.substr(r.out.size() - 18), "Failed insertion.\n");
        }
    }
    // The run aimed at stack.vdv failed, and the file must come out byte for byte as it went in.
    EXPECT_EQ(readFile(dir_ / "stack.vdv"), stackVdv);

    // Only the last three letters are compared without case.
    fs::copy_file(dir_ / "loader.vpv", dir_ / "fw.VpV");
    // fw.VpV and fw.VDV differ in case from each other and from the lower-case extensions; the run
    // succeeds only if keyplant still pairs them.
    fs::copy_file(dir_ / "loader.vdv", dir_ / "fw.VDV");
    // With no key option this run only refreshes the loader, like the "without insertion" case
    // above.
    EXPECT_EQ(run("keyplant", {"-l", "fw.VDV"}).exitCode, 0);
}

// The bare pair holds single words and no slot table, bad.psr holds text keyplant cannot parse,
// and missing.psr does not exist; each fault gets its own chain of messages.
TEST_F(Keyplant, VerboseRunsAndPsFailures) {
    writeFile(dir_ / "bare.vpv", "@008000 1234\n");
    writeFile(dir_ / "bare.vdv", "@4000 5678\n");
    writeFile(dir_ / "bad.psr", "this is no PS text\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> expected;
    };
    // Checks are substrings, so each case lists only the lines it cares about. The run with "-v 3"
    // still succeeds, and the last case passes -ks without -l, where the stack key plays no part.
    const std::vector<Case> cases = {
        {{"-v", "-l", "loader.vdv", "-ks", "k.public.key", "-o", "out"},
         0,
         {"Version Harrowset-2.1.1-Release\noutputbasename = out\nLoader vdvname = loader.vdv\n"
          "stack key = k.public.key\nPlant key\n\nDecryption Key added to loader successfully.\n",
          "Completed insertion successfully.\n"}},
        {{"-v", "3", "-l", "loader.vdv", "-o", "again"},
         0,
         {"Checksum successfully updated.\n", "Loader updated successfully without insertion.\n"}},
        {{"-v", "-l", "missing.vdv"}, 1, {"Error updating checksum.\n", "Failed insertion.\n"}},
        {{"-v", "-l", "bare.vdv", "-ks", "k.public.key"},
         1,
         {"Nowhere in the loader to put a key.\nError adding decryption key to loader.\n"}},
        {{"-v", "-ka", "k.public.key", "-ps", "missing.psr"},
         1,
         {"app key = k.public.key\nStack PS name = missing.psr\n",
          "Cannot open missing.psr\nError adding decryption key to stack PS.\nFailed insertion.\n"}},
        {{"-v", "-ka", "k.public.key", "-ps", "bad.psr"},
         1,
         {"Unreadable content in bad.psr\nError adding decryption key to stack PS.\nFailed insertion.\n"}},
        {{"-v", "-ka", "k.public.key", "-ks", "ignored", "-o", "new"},
         0,
         {"app key = k.public.key\nPlant key\nDecryption key added to Stack PS successfully.\n"
          "Created new file (new.psr) for application key.\n"}},
    };
    for (const Case& c : cases) {
        const auto r = run("keyplant", c.args);
        // c.args[2] labels a failing case; every case here has at least three arguments.
        EXPECT_EQ(r.exitCode, c.status) << c.args[2];
        for (const std::string& text : c.expected)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n---\n" << r.out;
    }
    // Without -l the stack key is not even named.
    EXPECT_EQ(run("keyplant", {"-v", "-ka", "k.public.key", "-ks", "ignored", "-o", "new"}).out.find("stack key"),
              std::string::npos);
    // The failed run must leave bad.psr untouched.
    EXPECT_EQ(readFile(dir_ / "bad.psr"), "this is no PS text\n");
}

// An existing PS file keeps its lines: &015F and &f001 gain a "# " prefix, while &0002 and the
// line already starting with "#" stay as they were; the key's description and a blank line follow,
// then the key's own lines.
TEST_F(Keyplant, CommentsOutOldKeysInTheStackPsFile) {
    writeFile(dir_ / "stack.psr", "; stack keys\n&0002 = 1234\n&015F = 0001\n# &0160 = 0002\n&f001 = 0003\n");
    const auto r = run("keyplant", {"-ka", "k.public.key", "-ps", "stack.psr"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Completed insertion successfully.\n");
    std::string expected =
        "; stack keys\n&0002 = 1234\n# &015F = 0001\n# &0160 = 0002\n# &f001 = 0003\n"
        "Plant key\n\n";
    for (const std::string& line : imagetools::KeyToPsLines(key_))
        expected += line + "\n";
    EXPECT_EQ(readFile(dir_ / "stack.psr"), expected);
    EXPECT_EQ(imagetools::KeyToPsLines(key_)[2].size(), std::string("&0160 = 0000").size());
    EXPECT_EQ(imagetools::KeyToPsLines(key_)[0].back(), ' ');
}

// With -o and no -ps a new PS file is made: it starts at &F000 and contains lines for &015E
// through &0162.
TEST_F(Keyplant, NewPsFileHoldsOnlyTheKeys) {
    const auto r = run("keyplant", {"-ka", "k.public.key", "-o", "new"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Created new file (new.psr) for application key.\n");
    const std::string text = readFile(dir_ / "new.psr");
    EXPECT_EQ(text.rfind("&F000", 0), 0u) << text;
    for (const char* key : {"\n&015E =", "\n&015F =", "\n&0160 =", "\n&0161 =", "\n&0162 ="})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

}  // namespace
