// fusemill: merging, the compatibility checks and the room left in flash.
#include <gtest/gtest.h>

#include <regex>

#include "imagetools/filesystem.h"
#include "imagetools/firmwareinfo.h"
#include "imagetools/slottable.h"
#include "testsupport/process.h"
#include "tooltest.h"

using namespace tooltest;

namespace {

// A word-image text with every address moved by `offset`.
std::string moved(const std::string& text, long offset, int digits) {
    // Lines keep their own endings, and only lines starting with '@' are rewritten. The hex
    // address up to the first space or tab is shifted and printed as uppercase hex padded to
    // digits, and the rest of the line is kept. For example, "@8000 1234" with offset -0x8000 and
    // 6 digits becomes "@000000 1234".
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line[0] == '@') {
            const std::size_t blank = line.find_first_of(" \t");
            const long address = std::stol(line.substr(1, blank - 1), nullptr, 16) + offset;
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "@%0*lX", digits, address);
            line = buffer + line.substr(blank);
        }
        result += line;
        pos = end;
    }
    return result;
}

class Fusemill : public ::testing::Test {
protected:
    void SetUp() override {
        // A stack whose code starts at 0 needs no loader.
        writeFile(dir_ / "fw.vpv", moved(readFile(kImages / "stack.vpv"), -0x8000, 6));
        // The constants, application and file-system fixtures are copied unchanged; only the code
        // image is moved.
        fs::copy_file(kImages / "stack.vdv", dir_ / "fw.vdv");
        fs::copy_file(kImages / "blinky.app", dir_ / "app.app");
        fs::copy_file(kImages / "demo.fs", dir_ / "demo.fs");
    }
    testsupport::ProcessResult run(const std::vector<std::string>& args) {
        // The tool runs inside the temporary directory, so names in args are relative to it.
        return runTool("fusemill", args, dir_.path());
    }
    // The application with header word k set to v; word 21 keeps the XOR at 0.
    void patchApplication(const std::string& name, const std::vector<std::pair<unsigned, Word>>& changes,
                          const std::string& header = "") {
        WordImageFile app;
        // The application is read at base 0x8001, the address where merging places it, and read
        // returns that base.
        ASSERT_EQ(app.read(kImages / "blinky.app", 0x8001, WordImageFile::kNoHighBound), 0x8001);
        for (const auto& [k, v] : changes) {
            // If word k goes from a to v, word 21 is XORed with a ^ v as well, so the XOR of all
            // words stays where it was.
            const Word diff = Word(app.word(k) ^ v);
            app.words().setWord(k, v);
            app.words().setWord(21, Word(app.word(21) ^ diff));
        }
        // The header text becomes the file's leading comment, and the trap tests put a #!TRAP_INFO
        // line there.
        app.setHeader(header);
        ASSERT_TRUE(app.writeFile(dir_ / name, 0x8001, 6));
    }

    TempDir dir_;
};

TEST_F(Fusemill, ChecksOnlyWithADash) {
    // "-" as the output only checks compatibility and reports the space, without writing any file.
    const auto r = run({"-", "fw.vpv", "app.app"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 7168 x 64 words of flash, less the code rounded up to 4096 words.
    EXPECT_EQ(r.err, "Maximum of 444K words available in filesystem.\nApplication and stack are compatible.\n");
    EXPECT_FALSE(fs::exists(dir_ / "-.vpv"));

    const auto withFs = run({"-", "fw.vpv", "demo.fs"});
    EXPECT_EQ(withFs.exitCode, 0) << withFs.err;
    // 7168 x 64 = 458752 words, less 4096 for the code and 167 for the file system, leaves 454489.
    EXPECT_NE(withFs.err.find("Filesystem uses 167 words (454489 words of flash left with this firmware)\n"),
              std::string::npos)
        << withFs.err;
    EXPECT_NE(withFs.err.find("Maximum of 0K words available in filesystem.\n"), std::string::npos);
}

TEST_F(Fusemill, MergesAnApplicationIntoTheConstants) {
    // The output name may carry .vpv, and the report and outputs use the bare name out.
    const auto r = run({"out.vpv", "fw.vpv", "app.app"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Merged files written to out\n");
    WordImageFile app, merged;
    app.read(dir_ / "app.app", 0x8001, WordImageFile::kNoHighBound);
    // A low bound of -1 makes read return the base of the constants, here 0x4000, so address
    // 0x8000 is at index 0x4000.
    const std::int32_t base = merged.read(dir_ / "out.vdv", -1, WordImageFile::kNoHighBound);
    ASSERT_EQ(base, 0x4000);
    // The word at 0x8000 holds twice the application's word count, and the application's words
    // follow from 0x8001.
    EXPECT_EQ(merged.word(0x8000 - 0x4000), Word(2 * app.size()));
    for (std::uint32_t k = 0; k < app.size(); ++k)
        ASSERT_EQ(merged.word(0x8001 - 0x4000 + k), app.word(k)) << k;
    const std::string text = readFile(dir_ / "out.vpv");
    // The header lists each input on its own line after a tab, then a production time of the form
    // year-month-day hour:minute, all with CRLF line ends.
    EXPECT_TRUE(
        std::regex_search(text, std::regex("^// Combination of \r\n//\tfw\\.vpv\r\n//\tapp\\.app\r\n"
                                           "// Produced by fusemill on \\d{4}-[a-z]{3}-\\d\\d \\d\\d:\\d\\d\r\n")))
        << text.substr(0, 200);
    // The code table reaches the top of the usable flash.
    WordImageFile code;
    EXPECT_EQ(code.read(dir_ / "out.vpv", -1, WordImageFile::kNoHighBound), 0);
    // By default the code image is (8192 - 1024) x 64 = 458752 words.
    EXPECT_EQ(code.size(), std::uint32_t((8192 - 1024) * 64));
}

TEST_F(Fusemill, MergesAFileSystemAtTheTopOfFlash) {
    // -size 4096 gives (4096 - 1024) x 64 = 196608 words. The file system ends at the last of
    // them, where FileSystemImage finds it from the final words.
    const auto r = run({"-size", "4096", "out", "fw.vpv", "demo.fs"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WordImageFile code;
    code.read(dir_ / "out.vpv", -1, WordImageFile::kNoHighBound);
    const imagetools::FileSystemImage trailing(code);
    EXPECT_TRUE(trailing.isFileSystem());
    EXPECT_EQ(code.size(), std::uint32_t((4096 - 1024) * 64));
}

TEST_F(Fusemill, CompatibilityFailures) {
    // The expected message looks up trap sets 3 and 33 by index in these names.
    const std::vector<std::string> names = imagetools::trapSetNames(4);
    // Word 12 is varied for the three version checks, and words 14 and 16 are changed for the
    // trap-set check. Each change is balanced in word 21.
    patchApplication("minor.app", {{12, 0x0407}});
    patchApplication("major.app", {{12, 0x0505}});
    patchApplication("model.app", {{12, 0x2405}});
    patchApplication("traps.app", {{14, 0x0002}, {16, 0x040B}}, "#!TRAP_INFO 33 needs the DSP\n");
    struct Case {
        const char* app;
        std::string error;
    };
    // In the trap-set message, the #!TRAP_INFO text given for trap set 33 follows that set's name.
    const std::vector<Case> cases = {
        {"minor.app", "Error: Application requires a more recent minor version of the VM.\n"},
        {"major.app", "Error: Application requires a different major version of the VM.\n"},
        {"model.app", "Error: Application requires a different model of the VM.\n"},
        {"traps.app", "Error: Application uses trapsets which firmware doesn't support \n(" + names.at(3) + ")\n\n(" +
                          names.at(33) + ")\nneeds the DSP\n\n\n"},
    };
    for (const Case& c : cases) {
        const auto r = run({"out", "fw.vpv", c.app});
        EXPECT_EQ(r.exitCode, 1) << c.app;
        EXPECT_EQ(r.err, c.error) << c.app;
    }
    // None of these cases writes an output file.
    EXPECT_FALSE(fs::exists(dir_ / "out.vpv"));
}

TEST_F(Fusemill, NegativeInsertionIndexIsAnOverlap) {
    // Constants based above 0x8000 leave no room for the application below them.
    writeFile(dir_ / "high.vpv", readFile(dir_ / "fw.vpv"));
    // Moving the constants up by 0x5000 puts their base at 0x9000, above the application's start
    // at 0x8001.
    writeFile(dir_ / "high.vdv", moved(readFile(dir_ / "fw.vdv"), 0x5000, 4));
    const auto r = run({"out", "high.vpv", "app.app"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "Error: Application overlaps with firmware; check limits on application size for this "
              "firmware release.\n");

    // A stack that starts below its loader cannot be merged into it.
    fs::create_directories(dir_ / "st");
    // The stack's code now starts at 0x100, so a loader must be merged below it. Here the loader's
    // code at 0x9000 lies above the stack's.
    writeFile(dir_ / "st" / "stack.vpv", moved(readFile(dir_ / "fw.vpv"), 0x100, 6));
    fs::copy_file(dir_ / "fw.vdv", dir_ / "st" / "stack.vdv");
    writeFile(dir_ / "st" / "loader_unsigned.vpv", "@009000 1234\n");
    writeFile(dir_ / "st" / "loader_unsigned.vdv", "@3000 1234\n");
    const auto below = run({"out", "st/stack.vpv"});
    EXPECT_EQ(below.exitCode, 1);
    EXPECT_EQ(below.err, "Error: Merging of stack and loader vpv files failed.\n\n");

    // Loader below the stack: merged, and named in the header.
    writeFile(dir_ / "st" / "loader_unsigned.vpv", "@000000 1234\n@000001 5678\n");
    const auto merged = run({"out", "st/stack.vpv"});
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_NE(readFile(dir_ / "out.vpv").find("//\tst/loader_unsigned.vpv\r\n"), std::string::npos);
}

TEST_F(Fusemill, ApplicationAndFileSystemFailures) {
    // Larger than the firmware accepts (0x8000 words when it does not say):
    // words beyond the checked length keep the header valid.
    WordImageFile big;
    ASSERT_EQ(big.read(kImages / "blinky.app", 0x8001, WordImageFile::kNoHighBound), 0x8001);
    big.words().appendZeros(0x8001 - big.size());
    ASSERT_TRUE(big.writeFile(dir_ / "big.app", 0x8001, 6));
    // An image with no data words at all fails to read, while a few words without a valid header
    // make an invalid application.
    writeFile(dir_ / "empty.app", "// no words\n");
    writeFile(dir_ / "broken.app", "@8001 4249\n@8002 4776\n@8003 6D41\n@8004 7070\n@8005 0001\n");

    // A file system whose footer names an application version is checked
    // like an application (the check word keeps its XOR at 0).
    WordImageFile fsImage;
    ASSERT_EQ(fsImage.read(dir_ / "demo.fs", -1, WordImageFile::kNoHighBound), 0);
    const std::uint32_t s = fsImage.size();
    auto setFooterWord = [&fsImage, s](std::uint32_t k, Word v) {
        // The check word at s - 6 is XORed with both the old and the new value, so the image's XOR
        // stays 0. It has to be updated before word k is overwritten, while the old value can
        // still be read.
        fsImage.words().setWord(s - 6, Word(fsImage.word(s - 6) ^ fsImage.word(k) ^ v));
        fsImage.words().setWord(k, v);
    };
    setFooterWord(s - 11, 0x0505);
    ASSERT_TRUE(fsImage.writeFile(dir_ / "versioned.fs", 0, 6));
    // The patched footer must still pass as a file system for the version check to be reached.
    ASSERT_TRUE(imagetools::FileSystemImage(dir_ / "versioned.fs").isFileSystem());
    // Version 0: not checked at all, whatever trap sets it names.
    setFooterWord(s - 11, 0x0000);
    setFooterWord(s - 10, 0x8000);
    ASSERT_TRUE(fsImage.writeFile(dir_ / "unversioned.fs", 0, 6));
    const auto unchecked = run({"-", "fw.vpv", "unversioned.fs"});
    EXPECT_EQ(unchecked.exitCode, 0) << unchecked.err;
    EXPECT_NE(unchecked.err.find("Application and stack are compatible.\n"), std::string::npos);

    WordImageFile code;
    ASSERT_EQ(code.read(dir_ / "fw.vpv", -1, WordImageFile::kNoHighBound), 0);
    // The code size is rounded up to a whole multiple of 4096 words.
    const long codeEnd = (long(code.size()) + 4095) / 4096 * 4096;
    // (1030 - 1024) x 64 = 384 words of flash, less the file system's 167 words, leaves 217. With
    // 4096 words of code, the file system is 4096 - 217 = 3879 words too large.
    const long top = (1030 - 1024) * 64 - 167;

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // In the last case the file-system report is printed before the output file fails to open.
    const std::vector<Case> cases = {
        {{"out", "fw.vpv", "big.app"}, "Error: Application is larger than firmware accepts.\n"},
        {{"out", "fw.vpv", "empty.app"}, "Error: Problem reading empty.app\n"},
        {{"out", "fw.vpv", "broken.app"}, "Error: Application is not valid.\n"},
        {{"out", "fw.vpv", "versioned.fs"}, "Error: Application requires a different major version of the VM.\n"},
        {{"-size", "1030", "out", "fw.vpv", "demo.fs"},
         "Error: Filesystem is " + std::to_string(codeEnd - top) + " words too large for use with this firmware.\n"},
        {{"no/such/out", "fw.vpv", "demo.fs"},
         "Filesystem uses 167 words (454489 words of flash left with this firmware)\n"
         "Error: Problem creating no/such/out.vpv\n"},
    };
    for (const Case& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
    // No failing case leaves either output file.
    EXPECT_FALSE(fs::exists(dir_ / "out.vpv"));
    EXPECT_FALSE(fs::exists(dir_ / "out.vdv"));
}

TEST_F(Fusemill, MajorVersionSevenNamesNoTrapSets) {
    // A firmware of VM version 7.5, and an application for it that uses trap set 40.
    imagetools::SlotTableImage constants;
    // With a low bound of -1, read returns the base the constants were found at, and writeFile
    // reuses that base.
    const std::int32_t base = constants.read(dir_ / "fw.vdv", -1, WordImageFile::kNoHighBound);
    ASSERT_TRUE(constants.findSlotTable(imagetools::SlotTableImage::kSearchAll));
    ASSERT_TRUE(constants.hasEntry(16));
    // The value of slot table entry 16 is the index of the word set to 0x0705.
    constants.words().setWord(constants.entryValue(16), 0x0705);
    ASSERT_TRUE(constants.writeFile(dir_ / "seven.vdv", base, 4));
    fs::copy_file(dir_ / "fw.vpv", dir_ / "seven.vpv");
    // Word 12 is set to the same 0x0705 and word 14 to 0x0100, with a TRAP_INFO line for trap set
    // 40.
    patchApplication("seven.app", {{12, 0x0705}, {14, 0x0100}}, "#!TRAP_INFO 40 not shown\n");
    const auto r = run({"out", "seven.vpv", "seven.app"});
    EXPECT_EQ(r.exitCode, 1);
    // With this major version the error names no trap sets at all, only blank lines.
    EXPECT_EQ(r.err, "Error: Application uses trapsets which firmware doesn't support \n\n");
}

TEST_F(Fusemill, LoaderFilesReadInTheirOrder) {
    fs::create_directories(dir_ / "st");
    writeFile(dir_ / "st" / "stack.vpv", moved(readFile(dir_ / "fw.vpv"), 0x100, 6));
    fs::copy_file(dir_ / "fw.vdv", dir_ / "st" / "stack.vdv");
    auto r = run({"out", "st/stack.vpv"});
    // The loader is looked for in the stack's directory, and its code file is read before its
    // constants file.
    EXPECT_EQ(r.err, "Error: Problem reading st/loader_unsigned.vpv\n");
    writeFile(dir_ / "st" / "loader_unsigned.vpv", "@000000 1234\n");
    r = run({"out", "st/stack.vpv"});
    EXPECT_EQ(r.err, "Error: Problem reading st/loader_unsigned.vdv\n");
    // Loader constants above the stack's cannot take them.
    writeFile(dir_ / "st" / "loader_unsigned.vdv", "@7000 1234\n");
    r = run({"out", "st/stack.vpv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: Merging of stack and loader vdv files failed.\n\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.vpv"));
}

TEST_F(Fusemill, CommandLine) {
    const std::string usage = "Usage:\n" + stagedProgram("fusemill").string() +
                              " [-size kbits_in_flash] output stack [application.app|filesystem.fs]\n"
                              "output written to output.vpv/vdv\n";
    // Each of these gives the usage text: too few arguments, -size without a value, an unknown
    // option, an input with another extension, or both an application and a file system.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"out"},
                                               {"-size"},
                                               {"-x", "out", "fw.vpv"},
                                               {"out", "fw.vpv", "other.txt"},
                                               {"out", "fw.vpv", "app.app", "demo.fs"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, usage);
    }
    // Option names ignore case. (4096 - 1024) x 64 = 196608 words, less 4096 for the code, leaves
    // 192512 = 188 x 1024.
    EXPECT_EQ(run({"-SIZE", "4096", "-", "fw.vpv"}).err, "Maximum of 188K words available in filesystem.\n");
    const auto version = run({"--VERSION"});
    // --VERSION, with two dashes and capitals, also prints the version on standard output and
    // exits 1.
    EXPECT_EQ(version.exitCode, 1);
    EXPECT_EQ(version.out.rfind("fusemill from Tarnkit 4.1-Release.\n", 0), 0u);
    writeFile(dir_ / "empty.vpv", "// nothing\n");
    EXPECT_EQ(run({"out", "empty.vpv"}).err, "Error: File empty.vpv contains no data.\n");
    writeFile(dir_ / "bad.fs", "@0000 1234\n");
    EXPECT_EQ(run({"out", "fw.vpv", "bad.fs"}).err, "Error: Filesystem is not valid.\n");
}

}  // namespace
