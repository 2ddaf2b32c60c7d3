// vekstow: its library model in-process, its command line as a process.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "gzipfile.h"
#include "library.h"
#include "sdktest.h"

namespace fs = std::filesystem;
using sdktest::run;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using namespace vekstow;

namespace {

// Builds a module file with one declared name, one undeclared name, the header and one body line:
// seven lines in all, which is the count the round-trip test expects.
std::string moduleText(const std::string& name, const std::string& declared, const std::string& undeclared) {
    return ";LIF .DECLARED\n;LIF " + declared + "\n;LIF .UNDECLARED\n;LIF " + undeclared + "\n;LIF .END\n\tMODULE\t" +
           name + "\n\tnop\n";
}

// Inflates a whole gzip file.
std::string inflated(const fs::path& file) {
    std::string bytes;
    // Fails the test unless the whole file inflated cleanly.
    EXPECT_EQ(readGzipFile(file.string(), bytes), ReadOutcome::Read);
    return bytes;
}

void writeGzip(const fs::path& file, const std::string& content) {
    // Uses zlib's own gzip writer, so these files carry zlib's header rather than the kit's fixed
    // one.
    gzFile gz = gzopen(file.c_str(), "wb");
    gzwrite(gz, content.data(), static_cast<unsigned>(content.size()));
    gzclose(gz);
}

}  // namespace

TEST(VekstowModule, ReadsHeaderNameAndInterface) {
    const ModuleHandle m = Module::fromLines({";c", ";LIF x", ";LIF .DECLARED", ";LIF b", ";LIF a", ";LIF .END",
                                              ";LIF z", ";LIF .UNDECLARED", ";LIF a", "\tMODULE\t name ", ";LIF q"});
    ASSERT_TRUE(m);
    // The name is everything after the tab following MODULE, surrounding spaces included.
    EXPECT_EQ(m->name(), " name ");
    // A section runs from its marker to the next ";LIF ." line. Names from other sections, such as
    // x and z, are left out, and the set comes back sorted.
    EXPECT_EQ(m->parseInterface(".DECLARED"), (std::set<std::string>{"a", "b"}));
    // The section continues past the header line, so q, which comes after MODULE, still counts.
    EXPECT_EQ(m->parseInterface(".UNDECLARED"), (std::set<std::string>{"a", "q"}));

    for (const std::vector<std::string>& invalid :
         {std::vector<std::string>{}, {";only", ";comments"}, {"MODULE\tx"}, {"\tMODULE x"}, {";c", "", "\tMODULE\tx"}})
        EXPECT_FALSE(Module::fromLines(invalid));
    // An empty name after the header is still a valid module.
    ASSERT_TRUE(Module::fromLines({"\tMODULE\t"}));
}

TEST(VekstowModule, CountedReaderSkipsBrokenModules) {
    // A zero count, a count whose line is not a header, and a negative count each give no module,
    // and reading carries on after them, so only a survives.
    const std::string content = "0\n2\n\tMODULE\ta\nx\n1\nnot a header\n -1\n\tMODULE\tb\n";
    LineReader reader(content);
    std::vector<std::string> names;
    while (!reader.atEnd())
        if (ModuleHandle m = Module::readCounted(reader))
            names.push_back(m->name());
    EXPECT_EQ(names, std::vector<std::string>{"a"});

    LineReader cut("3\n\tMODULE\tc\nx\n");
    // A count of 3 with only two lines left gives no module.
    EXPECT_FALSE(Module::readCounted(cut));
}

TEST(VekstowLibrary, NamingConvention) {
    // The prefix is the name without its first three characters, cut at the first underscore or
    // before the last two characters.
    EXPECT_EQ(libraryPrefix("libfoo.a"), "foo");
    EXPECT_EQ(libraryPrefix("libfoo_debug.a"), "foo");
    EXPECT_EQ(libraryPrefix("ab"), "");
    EXPECT_EQ(libraryPrefix("abc"), "");
    EXPECT_EQ(libraryPrefix("lib_x.a"), "");
    struct Case {
        std::string name;
        bool follows;
    };
    // A name follows the rule when the prefix, or the prefix with a capital first letter, first
    // occurs at index 2, after "$_".
    for (const Case& c : {Case{"$_FooOpen", true}, Case{"$_fooclose", true}, Case{"$_BarOpen", false},
                          Case{"FooOpen", false}, Case{"fooFoo", false}, Case{"xfoo", false}})
        EXPECT_EQ(followsNamingConvention(c.name, "foo"), c.follows) << c.name;

    // Base names without a prefix skip the check instead of failing.
    for (const std::string base : {"", "a", "abc", "lib_x.a"}) {
        Library library;
        // Only the part after the last '/' is the base name.
        library.setBaseName("dir/" + base);
        library.addModule(Module::fromLines({";LIF .DECLARED", ";LIF Anything", "\tMODULE\tm"}));
        EXPECT_TRUE(library.exceptions().empty()) << base;
        EXPECT_EQ(library.modules().size(), 1u);
    }
}

TEST(VekstowLibrary, AddReplacesTheFirstAndMovesItToTheEnd) {
    Library library;
    for (const std::string name : {"a", "b", "c"})
        library.addModule(Module::fromLines({"\tMODULE\t" + name}));
    // Re-adding "a" replaces the old module and moves the new one to the end.
    library.addModule(Module::fromLines({"\tMODULE\ta", "new"}));
    std::vector<std::string> names;
    for (const auto& m : library.modules())
        names.push_back(m->name());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(library.findModule("a")->lines().size(), 2u);
    // Each module is stored as its line count followed by its lines.
    EXPECT_EQ(library.content(), "1\n\tMODULE\tb\n1\n\tMODULE\tc\n2\n\tMODULE\ta\nnew\n");
}

TEST(VekstowLibrary, GzipStreamHasTheKitsHeaderAndInflatesBack) {
    const std::string content = "1\n\tMODULE\tx\n";
    const std::string gz = gzipCompress(content);
    // The first ten bytes must be the kit's fixed header, whatever the content.
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\x0B", 10));
    TempDir dir;
    writeFile(dir / "x.a", gz);
    EXPECT_EQ(inflated(dir / "x.a"), content);
    writeFile(dir / "empty.a", gzipCompress(""));
    // Empty content still makes a stream that inflates back to nothing.
    EXPECT_EQ(inflated(dir / "empty.a"), "");
}

TEST(VekstowLibrary, DeflateDataIsZlibsGzipWriterAtLevelTwo) {
    // A library of many modules, larger than the gzip writer's buffers, as
    // zlib's own writer in mode "wb2" makes it: count lines formatted, the
    // other lines written as they are.
    Library library;
    for (int m = 0; m < 400; ++m) {
        std::vector<std::string> lines{"\tMODULE\tm" + std::to_string(m)};
        // Each module has between 1 and 37 lines of varying lengths, so the data spans many of the
        // writer's buffers.
        for (int i = 0; i < m % 37 + 1; ++i)
            lines.push_back("\tld r" + std::to_string((m * 7 + i) % 16) + ", " + std::to_string(m * 1009 + i * 31) +
                            " ; " + std::string(static_cast<size_t>((m + i) % 50), 'x'));
        library.addModule(Module::fromLines(lines));
    }
    TempDir dir;
    library.save((dir / "ours.a").string());

    // Mode "wb2" is zlib's writer at level 2, the same level gzipCompress uses.
    gzFile gz = gzopen((dir / "zlib.a").c_str(), "wb2");
    ASSERT_NE(gz, nullptr);
    for (const ModuleHandle& module : library.modules()) {
        // Count lines go through gzprintf and the other lines through gzwrite, the way the library
        // file is written.
        gzprintf(gz, "%d\n", static_cast<int>(module->lines().size()));
        for (const std::string& line : module->lines()) {
            const std::string text = line + "\n";
            gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
        }
    }
    gzclose(gz);

    const std::string ours = readFile(dir / "ours.a");
    const std::string theirs = readFile(dir / "zlib.a");
    // The size check confirms the data really went past the writer's buffers.
    ASSERT_GT(ours.size(), 20000u);
    // Only the operating-system byte of the header differs: 11 in the kit's
    // libraries, this system's own in zlib's.
    EXPECT_EQ(ours[9], '\x0B');
    EXPECT_EQ(ours.substr(0, 9), theirs.substr(0, 9));
    // From byte 10 on, this covers all of the deflate data and the trailer.
    EXPECT_TRUE(ours.substr(10) == theirs.substr(10));
}

TEST(Vekstow, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    TempDir dir;
    const std::vector<Case> cases = {
        {{"-version"}, 1, sdktest::banner("vekstow"), ""},
        {{"--version", "r", "lib.a"}, 1, sdktest::banner("vekstow"), ""},
        {{}, 1, "", "Not enough arguments\n"},
        {{"rv"}, 1, "", "Not enough arguments\n"},
        {{"-r", "lib.a"}, 1, "", "Option - is not recognised.\n"},
        {{"rd", "lib.a"}, 1, "", "Option d is not supported.\n"},
        {{"rZ", "lib.a"}, 1, "", "Option Z is not recognised.\n"},
        {{"cv", "lib.a"}, 1, "", "No action specified.\n"},
        {{"Sfls", "lib.a"}, 1, "", "No action specified.\n"},
        {{"rx", "missing.a", "foo"}, 1, "", "Module foo not found\n"},
        {{"e", "missing.a"}, 0, "", ""},
        {{"x", "missing.a"}, 0, "", ""},
        {{"r", "lib.a", "nothere.s"}, 1, "", "Module nothere.s is not valid\n"},
        {{"r", "nofolder/lib.a"}, 1, "", "Unable to write to nofolder/lib.a\n"},
    };
    for (const Case& c : cases) {
        const auto r = run("vekstow", c.args, dir.path());
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.exitCode, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
    // None of these cases creates the library, so a failing command writes nothing.
    EXPECT_FALSE(fs::exists(dir / "lib.a"));
}

TEST(Vekstow, RoundTripAddListExtractReplace) {
    TempDir dir;
    writeFile(dir / "open.s", moduleText("open", "$_FooOpen", "$_BarRead"));
    // CR LF lines, and a last line without a line end, which is kept.
    writeFile(dir / "close.s", ";LIF .DECLARED\r\n;LIF $_fooclose\r\n;LIF .END\r\n\tMODULE\tclose\r\n\tret");
    // A gzip-compressed module file is read through the same gzip reader as libraries.
    writeGzip(dir / "misc.gz", moduleText("misc", "Helper", "$_FooOpen"));

    auto r = run("vekstow", {"rv", "libfoo.a", "open.s", "close.s", "misc.gz"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    // Helper lacks "foo" at index 2 and is reported, yet the command still succeeds; $_fooclose
    // passes through the lowercase prefix.
    EXPECT_EQ(r.err, "Library libfoo.a contains functions which do not follow naming conventions: \nHelper\n");
    const std::string content = inflated(dir / "libfoo.a");
    // CR characters are removed and the missing last line end is added, so close.s is stored as
    // five lines.
    EXPECT_EQ(content, "7\n" + moduleText("open", "$_FooOpen", "$_BarRead") +
                           "5\n;LIF .DECLARED\n;LIF $_fooclose\n;LIF .END\n\tMODULE\tclose\n\tret\n"
                           "7\n" +
                           moduleText("misc", "Helper", "$_FooOpen"));
    EXPECT_EQ(readFile(dir / "libfoo.a").substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\x0B", 10));

    r = run("vekstow", {"e", "libfoo.a", "ignored"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    // Only $_BarRead is printed, because misc's undeclared $_FooOpen is declared by the open
    // module; the extra "ignored" argument changes nothing.
    EXPECT_EQ(r.err, "$_BarRead\n");

    fs::create_directory(dir / "out");
    // With no names given, every module is written to "<name>.o" in the current folder.
    r = run("vekstow", {"x", "../libfoo.a"}, dir / "out");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(dir / "out" / "open.o"), readFile(dir / "open.s"));
    EXPECT_EQ(readFile(dir / "out" / "close.o"),
              ";LIF .DECLARED\n;LIF $_fooclose\n;LIF .END\n\tMODULE\tclose\n\tret\n");
    EXPECT_EQ(readFile(dir / "out" / "misc.o"), moduleText("misc", "Helper", "$_FooOpen"));

    r = run("vekstow", {"x", "../libfoo.a", "open", "close.o"}, dir / "out");
    EXPECT_EQ(r.exitCode, 0);
    // A named argument is used as the file name exactly as given, while the module is found with
    // or without a .o ending.
    EXPECT_EQ(readFile(dir / "out" / "open"), readFile(dir / "open.s"));
    EXPECT_TRUE(fs::exists(dir / "out" / "close.o"));

    // Replacing moves the module to the end; the others keep their order.
    writeFile(dir / "open.s", moduleText("open", "$_FooOpen2", "x"));
    ASSERT_EQ(run("vekstow", {"u", "libfoo.a", "open.s"}, dir.path()).exitCode, 0);
    Library library = Library::load((dir / "libfoo.a").string());
    std::vector<std::string> names;
    for (const auto& m : library.modules())
        names.push_back(m->name());
    EXPECT_EQ(names, (std::vector<std::string>{"close", "misc", "open"}));

    // A module leaves the library when the library is made again without it.
    ASSERT_EQ(run("vekstow", {"cr", "libfoo.a", "out/close.o", "out/misc.o"}, dir.path()).exitCode, 0);
    EXPECT_EQ(Library::load((dir / "libfoo.a").string()).modules().size(), 2u);
    EXPECT_FALSE(Library::load((dir / "libfoo.a").string()).findModule("open"));

    ASSERT_EQ(run("vekstow", {"cq", "libfoo.a"}, dir.path()).exitCode, 0);
    // cq with no files leaves a library that inflates to nothing.
    EXPECT_EQ(inflated(dir / "libfoo.a"), "");
}

TEST(Vekstow, InvalidModuleLeavesTheLibraryAsItWas) {
    TempDir dir;
    writeFile(dir / "good.s", "\tMODULE\tgood\n");
    writeFile(dir / "bad.s", "; no header\nnop\n");
    ASSERT_EQ(run("vekstow", {"r", "lib.a", "good.s"}, dir.path()).exitCode, 0);
    const std::string before = readFile(dir / "lib.a");
    const auto r = run("vekstow", {"r", "lib.a", "good.s", "bad.s"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Module bad.s is not valid\n");
    // The library stays byte for byte as it was: nothing is saved when any module is invalid.
    EXPECT_EQ(readFile(dir / "lib.a"), before);
}

TEST(Vekstow, DamagedLibrariesEndWithAClearError) {
    TempDir dir;
    // The 3000 semicolons make the compressed data long enough that bytes 12 to 40 and the halfway
    // cut both fall inside the deflate data.
    writeFile(dir / "m.s", moduleText("m", "$_LibM", "x") + std::string(3000, ';') + "\n");
    ASSERT_EQ(run("vekstow", {"r", "good.a", "m.s"}, dir.path()).exitCode, 0);
    const std::string good = readFile(dir / "good.a");
    struct Case {
        std::string what;
        std::string bytes;
    };
    std::string badCrc = good;
    // Flips a byte eight from the end, the first byte of the CRC in the trailer.
    badCrc[good.size() - 8] ^= 0x55;
    std::string badData = good;
    for (size_t i = 12; i < 40; ++i)
        badData[i] = static_cast<char>(0xFF);
    const std::vector<Case> cases = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"trailer missing", good.substr(0, good.size() - 8)},
        {"wrong check value", badCrc},
        {"broken deflate data", badData},
        {"header only", good.substr(0, 10)},
    };
    for (const Case& c : cases) {
        writeFile(dir / "bad.a", c.bytes);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"x", "bad.a"}, std::vector<std::string>{"e", "bad.a"},
              std::vector<std::string>{"r", "bad.a", "m.s"}}) {
            testsupport::ProcessOptions options;
            options.workingDirectory = dir.path();
            // The timeout makes a hang on damaged input fail the test instead of stalling it.
            options.timeoutSeconds = 10;
            const auto r = testsupport::runProcess(testsupport::stagedProgram("vekstow"), args, options);
            EXPECT_EQ(r.exitCode, 1) << c.what << " " << args[0];
            EXPECT_TRUE(r.err.starts_with("Library bad.a is damaged (")) << c.what << ": " << r.err;
            // Not even the replace command rewrites a damaged library.
            EXPECT_EQ(readFile(dir / "bad.a"), c.bytes) << c.what;
        }
    }
}

// A library that unpacks without end (a gzip bomb) is read only up to the
// bound; a folder named as the library is called a folder.
TEST(Vekstow, ABombAndAFolderEndWithTheirOwnMessages) {
    TempDir dir;
    // Content one byte over kMaxUnpackedBytes compresses to a small file but stops reading with
    // TooLarge; 67108864 is 64 << 20.
    writeFile(dir / "bomb.a", gzipCompress(std::string(vekstow::kMaxUnpackedBytes + 1, ';')));
    std::filesystem::create_directory(dir / "folder.a");
    writeFile(dir / "m.s", moduleText("m", "$_LibM", "x"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"x", "bomb.a"}, "Library bomb.a unpacks to more than 67108864 bytes, more than a library can hold\n"},
        {{"r", "folder.a", "m.s"}, "Library folder.a is a folder, not a library file\n"},
        {{"x", "folder.a"}, "Library folder.a is a folder, not a library file\n"},
    };
    for (const Case& c : cases) {
        testsupport::ProcessOptions options;
        options.workingDirectory = dir.path();
        options.timeoutSeconds = 20;
        const auto r = testsupport::runProcess(testsupport::stagedProgram("vekstow"), c.args, options);
        EXPECT_EQ(r.exitCode, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

TEST(Vekstow, ExtractKeepsModuleNamesInsideTheCurrentFolder) {
    TempDir dir;
    fs::create_directory(dir / "work");
    // Names that climb out of the folder, contain a folder part, or are ".." are refused when
    // every module is extracted by name.
    for (const std::string name : {"../evil", "sub/x", ".."}) {
        Library library;
        library.addModule(Module::fromLines({"\tMODULE\tsafe"}));
        library.addModule(Module::fromLines({"\tMODULE\t" + name}));
        library.save((dir / "lib.a").string());
        const auto r = run("vekstow", {"x", "../lib.a"}, dir / "work");
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_EQ(r.err, "Module name " + name + " cannot be used as a file name\n");
        // Nothing is written outside the work folder.
        EXPECT_FALSE(fs::exists(dir / "evil.o"));
    }
    // Named on the command line, the file is the user's own choice.
    const auto r = run("vekstow", {"x", "../lib.a", "safe.o"}, dir / "work");
    EXPECT_EQ(r.exitCode, 0);
    // Giving the file name explicitly bypasses the name check, and the module "safe" is written to
    // safe.o.
    EXPECT_EQ(readFile(dir / "work" / "safe.o"), "\tMODULE\tsafe\n");
}

TEST(Vekstow, ExtractOfTwoModulesWithOneNameLeavesTheLater) {
    TempDir dir;
    // Written directly, so both modules named m survive loading, since load does not merge
    // duplicates.
    writeFile(dir / "lib.a", gzipCompress("2\n\tMODULE\tm\nfirst\n2\n\tMODULE\tm\nsecond\n"));
    ASSERT_EQ(run("vekstow", {"x", "lib.a"}, dir.path()).exitCode, 0);
    // Extracting everything writes each module in turn, so the later one overwrites m.o.
    EXPECT_EQ(readFile(dir / "m.o"), "\tMODULE\tm\nsecond\n");
    ASSERT_EQ(run("vekstow", {"x", "lib.a", "m"}, dir.path()).exitCode, 0);
    // Extracting by name uses the first module that matches.
    EXPECT_EQ(readFile(dir / "m"), "\tMODULE\tm\nfirst\n");
}
