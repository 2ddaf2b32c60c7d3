// The linker end to end: programs linked from sources, objects and a
// library against golden outputs, every link message from a small fixture,
// the map's disassembly, and the faults a link must not have.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../linkstate.h"
#include "dorasm/link/linker.h"
#include "dorvak/isa/printer.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;

namespace dorasm::link {
namespace {

const fs::path kFixtures = DORASM_LINK_FIXTURES;

struct Linked {
    testsupport::ProcessResult run;
    fs::path dir;
};

// Runs dorasm2 in `dir` with the tests' group and default files; with
// `fileSizeLimit`, no file it writes may grow past that many bytes (a write
// beyond fails as on a full disk).
testsupport::ProcessResult dorasm2(const testsupport::TempDir& dir, std::vector<std::string> args,
                                   rlim_t fileSizeLimit = RLIM_INFINITY) {
    for (const auto& entry : fs::directory_iterator(kFixtures))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), dir / entry.path().filename().string(), fs::copy_options::overwrite_existing);
    std::vector<std::string> all = {"-Fg", "groups.asm", "-Fd", "defaults.asm"};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::ProcessOptions o;
    o.workingDirectory = dir.path();
    // (the program inherits the limit, and the signal ignored, from here)
    rlimit limit{}, before{};
    getrlimit(RLIMIT_FSIZE, &before);
    limit = {fileSizeLimit, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto sizeSignal = std::signal(SIGXFSZ, SIG_IGN);
    auto result = testsupport::runProcess(testsupport::stagedProgram("dorasm2"), all, o);
    std::signal(SIGXFSZ, sizeSignal);
    setrlimit(RLIMIT_FSIZE, &before);
    return result;
}

// The library of the tests: three modules assembled on their own and put
// one after the other in one file.
void makeLibrary(const testsupport::TempDir& dir) {
    auto r = dorasm2(dir, {"-c", "mathsquare.asm", "mathinit.asm", "mathunused.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string lib;
    for (const char* m : {"mathsquare", "mathinit", "mathunused"})
        lib += testsupport::readFile(dir / (std::string(m) + ".dobj"));
    testsupport::writeFile(dir / "math.dlib", lib);
}

// Golden files: set ZYK_UPDATE_GOLDEN=1 to write them afresh after a
// deliberate change.  The outputs carry no dates or times; the banner's
// version line is the only text that may change with a release, and it is
// masked.
void expectGolden(const std::string& actual, const std::string& goldenName) {
    std::string text = actual;
    const size_t banner = text.find(" from ");
    if (text.rfind("dorasm2 version", 0) == 0 && banner != std::string::npos)
        text.replace(banner, text.find('\n') - banner, " from <release>.");
    const fs::path golden = kFixtures / "golden" / goldenName;
    if (std::getenv("ZYK_UPDATE_GOLDEN")) {
        fs::create_directories(golden.parent_path());
        testsupport::writeFile(golden, text);
        return;
    }
    EXPECT_EQ(text, testsupport::readFile(golden)) << goldenName;
}

// ---- golden programs ----------------------------------------------------------------

// The word table packs a word's flags, fixup count and first fixup into
// one field and keeps the source files by runs and the lines by their steps:
// over several of its blocks, every word gives back what it was added with,
// asked for in order or not.
TEST(WordTable, KeepsEveryWordsFixupsFileAndLineAcrossItsBlocks) {
    WordTable table;
    constexpr uint32_t kWords = 1200000;  // more than two blocks
    std::vector<uint32_t> first(kWords), file(kWords);
    std::vector<int32_t> line(kWords);
    uint32_t fixups = 0;
    int32_t l = 1;
    for (uint32_t i = 0; i < kWords; ++i) {
        LinkWord w{};
        w.value = i * 7;
        w.flags = i % 64;
        w.fixups = i % 3;
        first[i] = fixups;
        file[i] = (i / 1000) % 5;  // runs of words from one file, files met again
        // Mostly small steps (a prefix and its word share a line), now and
        // then a large one either way, the largest lines too.
        l = i % 5000 == 0 ? int32_t(i % 3 == 0   ? INT32_MAX - 100000
                                    : i % 3 == 1 ? -5
                                                 : 200000)
                          : l + int32_t(i % 4 == 0    ? 0
                                        : i % 97 == 0 ? 127
                                        : i % 89 == 0 ? -127
                                                      : 1);
        line[i] = l;
        ASSERT_EQ(table.add(w, fixups, file[i], l), i);
        fixups += w.fixups;
    }
    WordTable::ReadingPlace place;
    for (uint32_t i = 0; i < kWords; ++i) {
        const LinkWord& w = table[i];
        ASSERT_EQ(w.value, i * 7);
        ASSERT_EQ(w.flags, i % 64);
        ASSERT_EQ(w.fixups, i % 3);
        ASSERT_EQ(table.firstFixup(i), first[i]) << i;
        ASSERT_EQ(table.fileOf(i, place), file[i]) << i;
        ASSERT_EQ(table.lineOf(i, place), line[i]) << i;
    }
    // Asked for out of order, as the output does when runs are placed apart.
    for (uint32_t i : {1199999u, 5u, 524288u, 524287u, 150000u, 999u, 1000u, 5000u, 4999u, 260000u, 0u, 63u, 64u})
        EXPECT_TRUE(table.fileOf(i, place) == file[i] && table.lineOf(i, place) == line[i]) << i;
}

// The output's and the map's hexadecimal columns: the low digits asked
// for, upper case, nothing written past them.
TEST(PutHex, WritesTheLowDigitsAskedForAndNothingMore) {
    struct Case {
        uint32_t value;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, "0"},
        {0xF, 1, "F"},
        {0xAB, 1, "B"},
        {0x1234, 4, "1234"},
        {0x12345, 4, "2345"},
        {0xABCDEF, 6, "ABCDEF"},
        {0x9A, 2, "9A"},
        {0xFFFFFFFF, 8, "FFFFFFFF"},
        {0x01280014, 8, "01280014"},
        {0x80000000, 8, "80000000"},
        {0x0A0B0C0D, 7, "A0B0C0D"},
        {0x5, 3, "005"},
    };
    for (const Case& c : cases) {
        char text[12];
        std::memset(text, '-', sizeof text);
        const char* end = putHex(text, c.value, c.digits);
        EXPECT_EQ(std::string(text, size_t(end - text)), c.text) << c.value;
        EXPECT_EQ(text[c.digits], '-') << c.value;
    }
}

// The output goes through a buffer of a fixed size: pieces and rooms of
// any size, larger than the buffer too, come out whole and in order.
TEST(TextSink, HandsOnEveryPieceInOrderWhateverItsSize) {
    struct Collect : TextSink {
        std::string text;
        int writes = 0;
        bool write(std::string_view t) override {
            text += t;
            ++writes;
            return true;
        }
    } sink;
    std::string expected;
    const std::string big(3 << 20, 'x');
    for (int i = 0; i < 200000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        if (i % 2) {
            sink += line;
        } else {
            char* at = sink.room(line.size() + 8);
            std::memcpy(at, line.data(), line.size());
            sink.commit(at + line.size());
        }
        expected += line;
        if (i == 1000) {
            sink += big;
            expected += big;
        }
        if (i == 2000) {
            char* at = sink.room(big.size());
            std::memcpy(at, big.data(), big.size());
            sink.commit(at + big.size());
            expected += big;
        }
    }
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.text, expected);
    EXPECT_GT(sink.writes, 3);
}

// The texts of the output and the map, made in chunks on several threads
// or in line.
struct Written {
    std::string output, map;
};
Written writeBoth(const LinkState& state, const ChunkPlan& plan) {
    const std::string& map = state.settings.mapFile;
    struct Collect : TextSink {
        std::string text;
        bool write(std::string_view t) override {
            text += t;
            return true;
        }
    } outputText, mapText;
    WriteLinkerOutput(state, "a.dlo", outputText, plan);
    WriteLinkerListing(state, map, mapText, plan);
    outputText.flush();
    mapText.flush();
    return {outputText.text, mapText.text};
}

// The output's and the map's lines are made by chunks of items on several
// threads and written in order: with a chunk of every size, a chunk starts
// at every item of the link once (inside a run of words, on a label, where
// the module changes, in a hidden module, at the first and the last item,
// where the file or the tag changes), and the text is the one made in line
// byte for byte, with and without the debug data.
TEST(Link, OutputAndMapMadeInChunksOnThreadsAreTheOnesMadeInLine) {
    testsupport::TempDir dir;
    std::vector<LinkInput> inputs;
    for (int m = 0; m < 3; ++m) {
        std::string text = ".module $m" + std::to_string(m) + ";\n";
        if (m == 1)
            text += ".private;\n";
        text += ".segment DATA1;\n.var v" + std::to_string(m) + "[3] = 1, -2, 0x123;\n.var w;\n";
        text += ".codesegment CODE;\n";
        for (int l = 0; l < 3 + m; ++l)
            text += "top" + std::to_string(l) + ":\n r0 = r1 + r2;\n r1 = &v" + std::to_string(m) +
                    ";\n if NE jump top" + std::to_string(l) + ";\n";
        text += " rts;\n.endmodule;\n";
        const std::string name = "m" + std::to_string(m) + ".asm";
        testsupport::writeFile(dir / name, text);
        const auto r = dorasm2(
            dir, m == 1 ? std::vector<std::string>{"-c", "-p", name} : std::vector<std::string>{"-c", name});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        inputs.push_back({(dir / ("m" + std::to_string(m) + (m == 1 ? ".dobjo" : ".dobj"))).string()});
    }
    for (const bool debugInfo : {true, false}) {
        LinkSettings settings;
        settings.debugInfo = debugInfo;
        settings.mapFile = (dir / "a.dmap").string();
        assembler::RecordingDiagnostics diag;
        std::unique_ptr<LinkState> state;
        ASSERT_TRUE(
            LinkModules((dir / "groups.asm").string(), (dir / "a.dlo").string(), inputs, settings, diag, &state));
        size_t items = 0;
        for (const LinkedSegment* s : {&state->code, &state->data})
            for (const link::Run& run : s->runs)
                items += run.last - run.first;
        ASSERT_GT(items, 40u);
        const Written inLine = writeBoth(*state, {1, 1u << 30});
        EXPECT_NE(inLine.map.find("$XXXX"), std::string::npos);
        EXPECT_EQ(inLine.map, testsupport::readFile(dir / "a.dmap"));
        for (const unsigned threads : {2u, 3u})
            for (uint32_t chunk = 1; chunk <= items + 1; ++chunk) {
                const Written chunked = writeBoth(*state, {threads, chunk});
                ASSERT_EQ(chunked.output, inLine.output) << threads << " threads, chunks of " << chunk;
                ASSERT_EQ(chunked.map, inLine.map) << threads << " threads, chunks of " << chunk;
            }
    }
}

TEST(Link, TwoModuleProgramMatchesItsGoldenOutputMapAndLog) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-Fm", "-Fe", "two.dlo", "main.asm", "filter.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    expectGolden(r.out, "two.out");
    expectGolden(testsupport::readFile(dir / "two.dlo"), "two.dlo");
    expectGolden(testsupport::readFile(dir / "two.dmap"), "two.dmap");
}

TEST(Link, FullStyleObjectsLinkToTheSameOutput) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-f", "-Fe", "two.dlo", "main.asm", "filter.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(testsupport::readFile(dir / "main.dobj").find("    .code "), std::string::npos);
    EXPECT_EQ(testsupport::readFile(dir / "two.dlo"), testsupport::readFile(kFixtures / "golden" / "two.dlo"));
}

// Object files are read as they are loaded while nothing unusual comes:
// where something does (a statement running on into the next file, text
// that only the general tokenizer reads), the reading starts again the
// usual way, and the program links as it does in one piece.
TEST(Link, ObjectsReadAsTheyAreLoadedLinkAsTheWholeDoes) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-c", "filter.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string filter = testsupport::readFile(dir / "filter.dobj");
    const std::string lastWord = ".i 0xDDF00000 0@9 13 1";  // its fixup follows
    const size_t cut = filter.rfind(lastWord);
    ASSERT_NE(cut, std::string::npos) << filter;
    testsupport::writeFile(dir / "head.dobj", filter.substr(0, cut + lastWord.size()));
    testsupport::writeFile(dir / "tail.dobj", filter.substr(cut + lastWord.size()));
    testsupport::writeFile(dir / "comment.dobj", filter + "/* a block comment */\n");
    for (const std::vector<std::string>& objects :
         {std::vector<std::string>{"filter.dobj"}, std::vector<std::string>{"head.dobj", "tail.dobj"},
          std::vector<std::string>{"comment.dobj"}}) {
        std::vector<std::string> args = {"-Fe", "two.dlo", "main.asm"};
        args.insert(args.end(), objects.begin(), objects.end());
        r = dorasm2(dir, args);
        ASSERT_EQ(r.exitCode, 0) << objects.back() << r.out;
        EXPECT_EQ(testsupport::readFile(dir / "two.dlo"), testsupport::readFile(kFixtures / "golden" / "two.dlo"))
            << objects.back();
    }
}

// A statement's message comes after every file is loaded, and not at all
// when a file fails to load.
TEST(Link, StatementMessagesFollowTheLoadingOfEveryFile) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "bad.dobj", ".dspVersion 1;\n.endmodule\n");
    testsupport::writeFile(dir / "other.dobj", ".dspVersion 2;\n");
    auto r = dorasm2(dir, {"main.asm", "bad.dobj", "filter.asm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(
        r.out.find("Loading file bad.dobj...\nLoading file filter.dobj...\nERROR:   bad.dobj 2: Not in a module\n"),
        std::string::npos)
        << r.out;
    r = dorasm2(dir, {"-k1", "main.asm", "bad.dobj", "other.dobj"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("ERROR:   other.dobj was assembled for the vx5mm DSP."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Not in a module"), std::string::npos) << r.out;
}

TEST(Link, ProgramWithLibraryMatchesItsGoldenOutputMapAndLog) {
    testsupport::TempDir dir;
    makeLibrary(dir);
    auto r = dorasm2(dir, {"-Fm", "-lp", "app.asm", "math.dlib"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    expectGolden(r.out, "lib.out");
    expectGolden(testsupport::readFile(dir / "a.dlo"), "lib.dlo");
    expectGolden(testsupport::readFile(dir / "a.dmap"), "lib.dmap");
}

TEST(Link, OnlyReferencedOrRequiredLibraryModulesAreLinked) {
    testsupport::TempDir dir;
    makeLibrary(dir);
    auto r = dorasm2(dir, {"app.asm", "math.dlib"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    EXPECT_NE(dlo.find("DEBUG $square\aa"), std::string::npos);  // called
    EXPECT_NE(dlo.find("DEBUG $init\aa"), std::string::npos);  // required
    EXPECT_NE(dlo.find("DEBUG $ONE\ac"), std::string::npos);
    EXPECT_EQ(dlo.find("$cube"), std::string::npos);  // neither
    EXPECT_EQ(dlo.find("$UNUSED"), std::string::npos);
}

// ---- the faults a link must not have ---------------------------------------------

// A pass after the first evaluates again only the fixups whose values
// prefix removal can change: code and data words that hold code labels take
// their final addresses, words that hold data labels keep theirs.
TEST(Link, WordsTakeTheirFinalValuesAfterPrefixRemoval) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "moves.asm", R"(.module $moves;
.segment DATA1;
.var table[3] = &later, &$moves.tail, 7;
.var level = 5;
.codesegment CODE;
  r0 = &level;
  r1 = &later;
  r2 = M[&table + 2];
later:
  r3 = &$moves.tail;
  r4 = &level;
$moves.tail:
  jump later;
.endmodule;
)");
    auto r = dorasm2(dir, {"moves.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Pass 1: 4 prefixes removed\nPass 2: 0 prefixes removed\n"), std::string::npos) << r.out;
    // later sits at 5 and tail at 9 before the four prefixes go.
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    EXPECT_NE(dlo.find("PM 0000 01200003\n"  // r0 = &level
                       "PM 0001 01300003\n"  // r1 = &later
                       "PM 0002 09400002\n"  // r2 = M[&table + 2]
                       "PM 0003 01500005\n"  // r3 = &$moves.tail
                       "PM 0004 01600003\n"  // r4 = &level
                       "PM 0005 DDF00003\n"),  // jump later
              std::string::npos)
        << dlo;
    EXPECT_NE(dlo.find("DM1 0000 000003\nDM1 0001 000005\nDM1 0002 000007\nDM1 0003 000005\n"), std::string::npos)
        << dlo;
}

// The map writes its hexadecimal columns at their width, wider for the
// values that need more digits.
TEST(Link, MapWidensHexadecimalColumnsForLargeValues) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "consts.asm", R"(.const $BIG 0x12345;
.const $NEG -1;
.const $SMALL 5;
.module $consts;
.segment DATA1;
.var wide = 0x123456;
.codesegment CODE;
  r0 = $SMALL;
.endmodule;
)");
    auto r = dorasm2(dir, {"-Fm", "consts.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string map = testsupport::readFile(dir / "a.dmap");
    EXPECT_NE(map.find("0000 $consts    123456\n"), std::string::npos) << map;
    EXPECT_NE(map.find("12345 CONST 0000 $consts    $BIG\n"
                       "FFFFFFFF CONST 0000 $consts    $NEG\n"
                       "0005 CONST 0000 $consts    $SMALL\n"
                       "0000 DATA  0001 $consts    $consts.wide\n"),
              std::string::npos)
        << map;
}

// The map's code space takes a word's text from a table of the texts
// printed last: over more distinct words than the table holds, repeated
// ones among them, every word's text is the printer's.
TEST(Link, MapPrintsEveryWordAsThePrinterDoesOverManyDistinctWords) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "groups.asm", ".defgroup PM_ALL 0x0000 0xFFFF 32 PM;\n");
    testsupport::writeFile(dir / "defaults.asm", ".defsegment CODE 5 PM_ALL;\n");
    std::string source = ".module $many;\n.codesegment CODE;\n";
    for (int i = 0; i < 12000; ++i) {
        source += "  r" + std::to_string(i % 6) + " = r" + std::to_string((i / 6) % 6) + " + " + std::to_string(i) +
                  ";\n";
        if (i % 3 == 0)
            source += "  r1 = r2 XOR r3;\n";
    }
    testsupport::writeFile(dir / "many.asm", source + ".endmodule;\n");
    testsupport::ProcessOptions o;
    o.workingDirectory = dir.path();
    auto r = testsupport::runProcess(testsupport::stagedProgram("dorasm2"),
                                     {"-Fg", "groups.asm", "-Fd", "defaults.asm", "-Fm", "many.asm"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::istringstream map(testsupport::readFile(dir / "a.dmap"));
    std::string line;
    while (std::getline(map, line) && line != "Code address space") {
    }
    int words = 0;
    while (std::getline(map, line) && !line.empty()) {
        std::istringstream fields(line);
        std::string address, module, type, word;
        if (!(fields >> address >> module >> type >> word) || word.size() != 8 || module != "$many")
            continue;
        const uint32_t value = uint32_t(std::stoul(word, nullptr, 16));
        const size_t text = line.find(word) + word.size() + 4;
        ASSERT_EQ(line.substr(text), dorvak::isa::listingPrinter().print(value)) << line;
        ++words;
    }
    EXPECT_EQ(words, 16000);
}

TEST(Link, ConstantFromACodeLabelTakesTheAddressAfterPrefixRemoval) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"main.asm", "filter.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    // done: sits at 9 before the two prefixes ahead of it go, at 7 after.
    EXPECT_NE(dlo.find("DEBUG $main.done\aa\a0\a7\n"), std::string::npos) << dlo;
    EXPECT_NE(dlo.find("DEBUG $END\ac\a0\a8\n"), std::string::npos) << dlo;
    EXPECT_NE(dlo.find("PM 0004 01500008\n"), std::string::npos) << dlo;  // r3 = &$END
}

TEST(Link, EmptyBlockLabelAtTheTopOfADataSegmentGoesWhereTheNextItemGoes) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "e.asm",
                           ".module $e;\n.segment DATA1;\n.var /CIRC first[3];\n.block nothing;\n.endblock nothing;\n"
                           ".var after = 5;\n.block last;\n.endblock last;\n.codesegment CODE;\n r0 = &$e.nothing;\n"
                           " r1 = &$e.last;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "e.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    // first (circular, link order 3) is placed at 0; nothing and after come next.
    EXPECT_NE(dlo.find("DEBUG $e.nothing\av\a0\a3\n"), std::string::npos) << dlo;
    EXPECT_NE(dlo.find("DEBUG $e.after\av\a1\a3\n"), std::string::npos) << dlo;
    EXPECT_NE(dlo.find("DM1 0003 000005\n"), std::string::npos) << dlo;
    EXPECT_NE(dlo.find("DEBUG $e.last\av\a0\a4\n"), std::string::npos) << dlo;
}

// An empty block after a variable that fills its group needs no room: its
// label goes just past the group rather than failing the link.
TEST(Link, EmptyBlockLabelAfterAFullGroupNeedsNoRoom) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "f.asm",
                           ".module $f;\n.segment DATA2;\n.var full[256];\n.block e;\n.endblock e;\n"
                           ".codesegment CODE;\n r0 = &$f.e;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "f.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(testsupport::readFile(dir / "a.dlo").find("DEBUG $f.e\av\a0\a256\n"), std::string::npos);
    EXPECT_NE(testsupport::readFile(dir / "a.dmap").find("0100 DATA  0000 $f         $f.e\n"), std::string::npos);
}

TEST(Link, FailedLinkLeavesNoOutputOrMap) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "u.asm", ".module $u;\n.codesegment CODE;\n call $nowhere;\n.endmodule;\n");
    testsupport::writeFile(dir / "u.dlo", "old output");
    auto r = dorasm2(dir, {"-Fm", "-Fe", "u.dlo", "u.asm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("ERROR:   Undefined symbol $nowhere"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "u.dlo"));
    EXPECT_FALSE(fs::exists(dir / "u.dmap"));
}

// An output or map that cannot be opened stops the program; a map already
// written goes again when the output cannot be.  The map is made beside the
// output, and when neither can be opened the map's failure is the one told.
TEST(Link, UnopenableOutputOrMapStopsTheProgramAndLeavesNeither) {
    struct Case {
        std::vector<std::string> args;
        std::string failed, notTold;
    };
    for (const Case& c : {Case{{"-Fmx.dmap", "-Fe", "nodir/x.dlo"}, "nodir/x.dlo", ""},
                          Case{{"-Fmnodir/x.dmap", "-Fe", "x.dlo"}, "nodir/x.dmap", ""},
                          Case{{"-Fmnodir/x.dmap", "-Fe", "nodir/x.dlo"}, "nodir/x.dmap", "nodir/x.dlo"}}) {
        testsupport::TempDir dir;
        std::vector<std::string> all = c.args;
        all.push_back("app.asm");
        all.insert(all.end(), {"mathsquare.asm", "mathinit.asm"});
        auto r = dorasm2(dir, all);
        EXPECT_EQ(r.exitCode, 255) << r.out;
        EXPECT_NE(r.out.find("FATAL:   Unable to open file " + c.failed + "\n"), std::string::npos) << r.out;
        if (!c.notTold.empty()) {
            EXPECT_EQ(r.out.find(c.notTold), std::string::npos) << r.out;
        }
        EXPECT_FALSE(fs::exists(dir / "x.dmap"));
        EXPECT_FALSE(fs::exists(dir / "x.dlo"));
        EXPECT_EQ(r.out.find("Memory usage:"), std::string::npos) << r.out;
    }
}

// The old output and map, however the link ends: the output goes as the
// link starts (a link that fails leaves none), the map is replaced only by
// a whole new one and goes when the output cannot be written, and nothing
// is left behind under another name.
TEST(Link, OldOutputAndMapOnEveryWayTheLinkEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string told;
        std::string outputLeft, mapLeft;  // a.dlo and a.dmap: "new", "old" or "" (none)
        rlim_t fileSizeLimit = RLIM_INFINITY;
    };
    const std::vector<std::string> program = {"app.asm", "mathsquare.asm", "mathinit.asm"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), program.begin(), program.end());
        return args;
    };
    for (const Case& c : {
             Case{"linked", with({"-Fm"}), 0, "Memory usage:", "new", "new"},
             Case{"unresolved", {"-Fm", "u.asm"}, 1, "ERROR:   Undefined symbol $nowhere", "", "old"},
             Case{"unreadable object",
                  {"-Fm", "app.asm", "missing.dobj"},
                  255,
                  "FATAL:   Unable to open file missing.dobj",
                  "",
                  "old"},
             // (the objects and the output fit in 1000 bytes, the map does not)
             Case{"map cannot be written", with({"-Fm"}), 255, "FATAL:   Unable to write file a.dmap: ", "", "old",
                  1000},
             Case{"map cannot replace its name", with({"-Fmfolder"}), 255,
                  "FATAL:   Unable to replace file folder: ", "", "old"},
             // (a.dlo is not the output here)
             Case{"unwritable output", with({"-Fma.dmap", "-Fe", "folder"}), 255,
                  "FATAL:   Unable to replace file folder: ", "old", ""},
         }) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "u.asm", ".module $u;\n.codesegment CODE;\n call $nowhere;\n.endmodule;\n");
        testsupport::writeFile(dir / "a.dlo", "old output");
        testsupport::writeFile(dir / "a.dmap", "old map");
        fs::create_directory(dir / "folder");  // which no file can replace
        testsupport::writeFile(dir / "folder" / "inside", "kept");
        auto r = dorasm2(dir, c.args, c.fileSizeLimit);
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out;
        for (const auto& [file, left, old] :
             {std::tuple{"a.dlo", c.outputLeft, "old output"}, std::tuple{"a.dmap", c.mapLeft, "old map"}}) {
            if (left.empty())
                EXPECT_FALSE(fs::exists(dir / file)) << file;
            else
                EXPECT_EQ(testsupport::readFile(dir / file) == old, left == "old") << file;
        }
        EXPECT_EQ(testsupport::readFile(dir / "folder" / "inside"), "kept");
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
}

// The linker output goes when linking is on, also when a job fails before
// the link; with -c it stays.
TEST(Link, FailedJobLeavesNoOldOutputAndNoLinkKeepsIt) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "e.asm", ".module $e;\n.codesegment CODE;\n r0 = ;\n.endmodule;\n");
    testsupport::writeFile(dir / "a.dlo", "old output");
    auto r = dorasm2(dir, {"-c", "app.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::readFile(dir / "a.dlo"), "old output");
    r = dorasm2(dir, {"app.asm", "e.asm"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out.find("Linking..."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "a.dlo"));
}

TEST(Link, OutputOrMapNamingAnInputIsRefusedAndTheInputKept) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-Fe", "kept.dobj"}, std::vector<std::string>{"-Fmkept.dobj"}}) {
        testsupport::TempDir dir;
        auto first = dorasm2(dir, {"-c", "filter.asm"});
        ASSERT_EQ(first.exitCode, 0) << first.out;
        fs::rename(dir / "filter.dobj", dir / "kept.dobj");
        const std::string before = testsupport::readFile(dir / "kept.dobj");
        std::vector<std::string> all = args;
        all.insert(all.end(), {"main.asm", "kept.dobj"});
        auto r = dorasm2(dir, all);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("would replace the input file kept.dobj"), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::readFile(dir / "kept.dobj"), before);
    }
}

TEST(Link, RegisterAsAConstantsValueIsRefused) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "k.asm", ".module $k;\n.const k r1;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-c", "k.asm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("ERROR:   k.asm 2: A register is not allowed here"), std::string::npos) << r.out;
}

TEST(Link, InfiniteFloatInAPendingConstantReadsBack) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "f.asm",
                           ".module $f;\n.const big 1.0e300 * 1.0e300;\n.const later big + &$f.slot;\n"
                           ".segment DATA1;\n.var slot;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-c", "f.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(testsupport::readFile(dir / "f.dobj").find("1.0e9999"), std::string::npos);
    r = dorasm2(dir, {"f.asm"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(Link, RedefinitionReportsOnlyItsError) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "r.asm", ".module $r;\n.const a 1;\n.const a 2;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-c", "r.asm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("$r.a is already defined"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Redefinition in data"), std::string::npos) << r.out;
}

// ---- switches and edge cases ----------------------------------------------------------

TEST(Link, WithoutDebugDataTheOutputHoldsOnlyTitleVersionAndWords) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-nd", "-k1", "app.asm", "mathsquare.asm", "mathinit.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::readFile(dir / "a.dlo"),
              "// Dorvak output file a.dlo\n// DSP: 1\n\n"
              "PM 0000 85300003\nPM 0001 E1F00003\nPM 0002 DDF00000\nPM 0003 9B330000\nPM 0004 DFF00000\n"
              "PM 0005 01200000\nPM 0006 DFF00000\n\nDM1 0000 000001\nDM1 0001 000004\nDM1 0002 000009\n");
}

TEST(Link, MapWithoutANameGoesBesideTheOutput) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "out");
    auto r = dorasm2(dir, {"-Fm", "-Fe", "out/prog.dlo", "app.asm", "mathsquare.asm", "mathinit.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::readFile(dir / "out/prog.dmap").rfind("Dorvak linker listing file out/prog.dmap\n", 0), 0u);
}

TEST(Link, CodeThatDoesNotFitTheFirstGroupGoesToTheNextOne) {
    testsupport::TempDir dir;
    std::string source = ".module $wide;\n.codesegment CODE;\n";
    for (int i = 0; i < 100; ++i)
        source += " r0 = r1 + r2;\n";
    testsupport::writeFile(dir / "wide.asm", source + ".endmodule;\n");
    auto r = dorasm2(dir, {"wide.asm", "app.asm", "mathsquare.asm", "mathinit.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    // 100 words leave PM_LOW (64 words) to the smaller segments after them.
    EXPECT_NE(dlo.find("PM 0040 0023004F\n"), std::string::npos) << dlo;
    EXPECT_NE(dlo.find("DEBUG $app.go\aa\a0\a0\n"), std::string::npos) << dlo;
}

TEST(Link, WithoutPrefixesOnePassRuns) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"app.asm", "mathsquare.asm", "mathinit.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Pass 1: 0 prefixes removed\n0 prefixes removed in 1 pass\n0 prefixes remaining\n"),
              std::string::npos)
        << r.out;
}

// Fractional multiplies by constants known only at link time: a prefix whose
// byte can move into the next word goes when that word's low byte is free,
// and every pass starts again from the words as read (a second pass that
// moved the byte again would change the word).
TEST(Link, MovablePrefixesGiveTheirByteToTheNextWordOnce) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "ma.asm",
                           ".const $K1 $mb.v1 + 0x123300;\n.module $ma;\n.codesegment CODE;\nstart:\n"
                           "  r5 = r4 * $K1 (frac);\n  r5 = r4 * $K2 (frac);\n  r3 = r2 * $K3 (frac);\n"
                           "  r6 = &$mb.v1;\n  call $bf;\n  jump start;\n.endmodule;\n");
    testsupport::writeFile(dir / "mb.asm",
                           ".const $K2 0x1200;\n.const $K3 &$mb.end - 0x800000;\n.module $mb;\n.segment DATA1;\n"
                           ".var v1[3];\n.codesegment CODE;\n$bf:\n  r1 = 0x12345;\nend:\n  rts;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "ma.asm", "mb.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Pass 1: 3 prefixes removed\nPass 2: 0 prefixes removed\n"), std::string::npos) << r.out;
    const std::string map = testsupport::readFile(dir / "a.dmap");
    for (const char* line :
         {"0000 $ma                    // PREFIX(0x12);\n", "0000 $ma        B  95761233    R5 = R4 * 0x1233 (frac);\n",
          "0001 $ma        B  95760012    R5 = R4 * 0x12 (frac);\n", "0002 $ma        B  FD000080    PREFIX(0x80);\n",
          "0003 $ma        B  95540009    R3 = R2 * 0x9 (frac);\n"})
        EXPECT_NE(map.find(line), std::string::npos) << line << map;
}

TEST(Link, IdenticalConstantsInTwoModulesAreAccepted) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "c1.asm", ".module $c1;\n.const $K 7;\n.codesegment CODE;\n r0 = $K;\n.endmodule;\n");
    testsupport::writeFile(dir / "c2.asm", ".module $c2;\n.const $K 7;\n.codesegment CODE;\n r1 = $K;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "c1.asm", "c2.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Defined by both: the map names no module for it.
    EXPECT_NE(testsupport::readFile(dir / "a.dmap").find("0007 CONST 0000            $K\n"), std::string::npos);
}

TEST(Link, IdenticalPendingConstantsInTwoModulesAreAccepted) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "m.asm", ".module $m;\n.codesegment CODE;\n$start:\n r0 = 0;\n.endmodule;\n");
    // Written as an expression, and as the one name.
    const char* const constants = ".const $K $start + 1;\n.const $L $start;\n";
    testsupport::writeFile(dir / "c1.asm", std::string(".module $c1;\n") + constants + ".endmodule;\n");
    testsupport::writeFile(dir / "c2.asm", std::string(".module $c2;\n") + constants + ".endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "m.asm", "c1.asm", "c2.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string map = testsupport::readFile(dir / "a.dmap");
    EXPECT_NE(map.find("0001 CONST 0000            $K\n"), std::string::npos) << map;
    EXPECT_NE(map.find("0000 CONST 0000            $L\n"), std::string::npos) << map;
}

TEST(Link, LongModuleNamesWidenTheMapColumnToFifty) {
    testsupport::TempDir dir;
    const std::string name = "$" + std::string(59, 'm');
    testsupport::writeFile(dir / "long.asm",
                           ".module " + name + ";\n.codesegment CODE;\n r0 = r1 + r2;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "long.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string map = testsupport::readFile(dir / "a.dmap");
    EXPECT_NE(map.find("Addr " + std::string("Module") + std::string(44, ' ') + " T  Code\n"), std::string::npos)
        << map;
    EXPECT_NE(map.find("0000 " + name.substr(0, 50) + " A  0023004F    R0 = R1 + R2;\n"), std::string::npos) << map;
}

TEST(Link, StringAndFloatConstantsResolveWithoutAnError) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "s.asm",
                           ".module $s;\n.const note \"text\";\n.const half 0.5;\n.const both half * 2;\n"
                           ".codesegment CODE;\n r0 = 1;\n.endmodule;\n");
    auto r = dorasm2(dir, {"s.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(testsupport::readFile(dir / "a.dlo").find("DEBUG $s.note\ac\a0\a0\n"), std::string::npos);
}

TEST(Link, PrivateModuleIsHiddenInTheCodeSpaceOnly) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "hid.asm",
                           ".module $hid;\n.private;\n.segment DATA1;\n.var keep = 7;\n.codesegment CODE;\n$secret:\n"
                           " r0 = r1 + r2;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-c", "-p", "hid.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = dorasm2(dir, {"-Fm", "app.asm", "hid.dobjo", "mathsquare.asm", "mathinit.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string map = testsupport::readFile(dir / "a.dmap");
    EXPECT_NE(map.find("     $XXXX                   $XXXX:\n0003 $XXXX       XX XXXXXXXX    XXXXXXXX\n"),
              std::string::npos)
        << map;
    EXPECT_NE(map.find("     $hid        $hid.keep:\n"), std::string::npos) << map;
    EXPECT_NE(map.find("0003 CODE  0000 $hid        $secret\n"), std::string::npos) << map;
}

// A name without its "o" finds the private form, and the private forms are
// told by their extension in any case.
TEST(Link, PrivateFormIsFoundWithoutItsOAndReadInAnyCase) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "hid.asm",
                           ".module $hid;\n.private;\n.codesegment CODE;\n$secret:\n r0 = r1 + r2;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-c", "-p", "hid.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    fs::remove(dir / "hid.dobj");
    const std::string hidden = "0003 $XXXX       XX XXXXXXXX    XXXXXXXX\n";
    r = dorasm2(dir, {"-Fm", "app.asm", "hid.dobj", "mathsquare.asm", "mathinit.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Loading file hid.dobjo...\n"), std::string::npos) << r.out;
    EXPECT_NE(testsupport::readFile(dir / "a.dmap").find(hidden), std::string::npos);
    fs::rename(dir / "hid.dobjo", dir / "HID.DOBJO");
    r = dorasm2(dir, {"-Fm", "app.asm", "HID.DOBJO", "mathsquare.asm", "mathinit.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(testsupport::readFile(dir / "a.dmap").find(hidden), std::string::npos);
}

// -lp reports the modules the .endmodule statements close; a module left
// open at the end of its chain is reported missing its end, not as closed.
TEST(Link, ModuleProcessingNamesOnlyTheModulesThatEnd) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "ok.asm", ".module $ok;\n.codesegment CODE;\n r0 = r1 + r2;\n.endmodule;\n");
    testsupport::writeFile(dir / "open.dobj", ".dspVersion 1;\n.module \"$open\"\n.name \"x\"\n");
    auto r = dorasm2(dir, {"-lp", "ok.asm", "open.dobj"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Linking Module $ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Linking Endmodule $ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Linking Module $open\n3 open.dobj: .name\nERROR:   open.dobj 3: Missing .endmodule\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Linking Endmodule $open"), std::string::npos) << r.out;
}

// The three kinds of prefix: one that only widens goes when its byte is 0;
// a sign prefix goes when its byte copies bit 15 of the next word (0xFF
// for a set bit, 0 for a clear one); a fractional one moves its byte into
// the next word when that word's low byte is free.
TEST(Link, PrefixesGoOnlyWhenTheNextWordNeedsNoneOfTheirBits) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "k.asm",
                           ".module $k;\n.const $M1 -1;\n.const $B15 0x8000;\n.const $P 0x7FFF;\n"
                           ".const $N -0x8001;\n.const $OR 0x1234;\n.const $FR 0x400000;\n.endmodule;\n");
    testsupport::writeFile(dir / "p.asm",
                           ".module $p;\n.codesegment CODE;\n r0 = r1 + $M1;\n r0 = r1 + $B15;\n"
                           " r0 = r1 + $P;\n r0 = r1 + $N;\n r0 = r1 OR $OR;\n r0 = r1 * $FR (frac);\n"
                           ".endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "p.asm", "k.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Pass 1: 4 prefixes removed\nPass 2: 0 prefixes removed\n4 prefixes removed in 2 passes\n"
                         "2 prefixes remaining\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(testsupport::readFile(dir / "a.dmap")
                  .find("0000 $p                     // PREFIX(0xFF);\n"
                        "0000 $p         B  0123FFFF    R0 = R1 + 0xFFFF;\n"
                        "0001 $p         B  FD000000    PREFIX(0x0);\n"
                        "0002 $p         B  01238000    R0 = R1 + 0x8000;\n"
                        "0003 $p                     // PREFIX(0x0);\n"
                        "0003 $p         B  01237FFF    R0 = R1 + 0x7FFF;\n"
                        "0004 $p         B  FD0000FF    PREFIX(0xFF);\n"
                        "0005 $p         B  01237FFF    R0 = R1 + 0x7FFF;\n"
                        "0006 $p                     // PREFIX(0x0);\n"
                        "0006 $p         B  85231234    R0 = R1 OR 0x1234;\n"
                        "0007 $p                     // PREFIX(0x40);\n"
                        "0007 $p         B  95234000    R0 = R1 * 0x4000 (frac);\n"),
              std::string::npos);
    // Removed prefixes have neither a word line nor a line record.
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    EXPECT_NE(dlo.find("PM 0007 95234000\n\n"), std::string::npos) << dlo;
    EXPECT_NE(dlo.find("// Debug data\nDEBUG $p\al\a3\a0\ap.asm\nDEBUG $p\al\a4\a1\ap.asm\nDEBUG $p\al\a4\a2\ap.asm\n"
                       "DEBUG $p\al\a5\a3\ap.asm\n"),
              std::string::npos)
        << dlo;
}

// The no-operation word the assembler adds after a call that ends a DO
// loop is marked in the map.
TEST(Link, MapMarksTheWordsTheAssemblerAdded) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "dl.asm",
                           ".module $dl;\n.codesegment CODE;\n$sub:\n rts;\n do loopend;\n"
                           " r0 = r0 + r1;\n call $sub;\nloopend:\n rts;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "dl.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(testsupport::readFile(dir / "a.dmap")
                  .find("0003 $dl        B  E1F00000    CALL 0x0;\n"
                        "0004 $dl        CC 03000000    NOP; /* WARNING: Code added by assembler */\n"
                        "     $dl                    $dl.loopend:\n"
                        "0005 $dl        CC DFF00000    RTS;\n"),
              std::string::npos);
    EXPECT_NE(testsupport::readFile(dir / "a.dlo").find("PM 0004 03000000\n"), std::string::npos);
}

// A data word whose fixup is negative keeps its low 24 bits in the output
// and shows all 32 in the map.
TEST(Link, NegativeDataWordsShowTwentyFourBitsInTheOutputAndThirtyTwoInTheMap) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "n.asm", ".module $n;\n.segment DATA1;\n.var x = $NEG, 5;\n.endmodule;\n");
    testsupport::writeFile(dir / "nk.asm", ".module $nk;\n.const $NEG -1;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "-k2", "n.asm", "nk.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    EXPECT_EQ(dlo.rfind("// Dorvak output file a.dlo\n// DSP: 2\n\n// Const values\nDEBUG $NEG\ac\a0\a-1\n", 0), 0u)
        << dlo;
    EXPECT_NE(dlo.find("DM1 0000 FFFFFF\nDM1 0001 000005\n"), std::string::npos) << dlo;
    EXPECT_NE(testsupport::readFile(dir / "a.dmap").find("     $n         $n.x:\n0000 $n         FFFFFFFF,000005\n"),
              std::string::npos);
}

// A library module that nobody needs may reference what nobody defines.
TEST(Link, UnselectedLibraryModulesMayReferenceUndefinedSymbols) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "loose.asm", ".module $loose;\n.codesegment CODE;\n call $nowhere;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-c", "loose.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    fs::rename(dir / "loose.dobj", dir / "loose.dlib");
    r = dorasm2(dir, {"app.asm", "mathsquare.asm", "mathinit.asm", "loose.dlib"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::readFile(dir / "a.dlo").find("$loose"), std::string::npos);
}

// Group bounds out of range are warned about and clamped; the link goes on.
TEST(Link, GroupBoundsOutOfRangeAreClampedWithAWarning) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "ok.asm", ".module $ok;\n.codesegment CODE;\n r0 = r1 + r2;\n.endmodule;\n");
    testsupport::writeFile(dir / "g.dobj",
                           ".dspVersion 1;\n.defgroup G1 0x300 0x1FFFF 48 T9;\n"
                           ".defgroup G2 0x300 0x200 24 T8;\n");
    auto r = dorasm2(dir, {"-nc", "ok.asm", "g.dobj"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("WARNING: g.dobj 2: Value more than 65535\nWARNING: g.dobj 2: Value more than 32\n"
                         "WARNING: g.dobj 3: Value less than 768\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("                  G1 -               T9 ...     0 /   0% of 64768 32-bit words (64768 left)\n"
                   "                  G2 -               T8 ...     0 /   0% of     1 24-bit words (    1 left)\n"),
        std::string::npos)
        << r.out;
}

// A .line directive switches the error context off for the rest of the
// run; the link switches it on again for its own messages.
TEST(Link, LinkMessagesShowTheirContextAfterASourceSwitchedItOff) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "lok.asm", ".line 1\n.module $ok;\n.codesegment CODE;\n r0 = r1 + r2;\n.endmodule;\n");
    testsupport::writeFile(dir / "bad.dobj",
                           "// x\n.dspVersion 1;\n.module \"$b\"\n.segment \"CODE\" 4 \"PM_LOW\" ;\n");
    auto r = dorasm2(dir, {"lok.asm", "bad.dobj"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("ERROR:   bad.dobj 4: Segment CODE, link order is 4, expected 5\n"
                         ".segment \"CODE\" 4 \"PM_LOW\" ;\n^^^^^^^^\n"),
              std::string::npos)
        << r.out;
}

// Words and labels of a relocatable data group carry its tag: the word
// lines with "DATA." before a tag holding a dot, the label records after
// "DEBUG".
TEST(Link, RelocatableDataGroupTagsItsWordsAndLabels) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "g2.asm", testsupport::readFile(kFixtures / "groups.asm") +
                                               ".defgroup RD 0x0000 0x00FF 24 data.x relocatable;\n");
    testsupport::writeFile(dir / "d2.asm",
                           testsupport::readFile(kFixtures / "defaults.asm") + ".defsegment RDATA 5 RD;\n");
    testsupport::writeFile(dir / "r.asm",
                           ".module $r;\n.segment RDATA;\n.var val = 3;\n.codesegment CODE;\n"
                           " r0 = &$r.val;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fg", "g2.asm", "-Fd", "d2.asm", "r.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string dlo = testsupport::readFile(dir / "a.dlo");
    EXPECT_NE(dlo.find("\nDATA.data.x 0000 000003\n\n// Debug data\nDEBUG.data.x $r.val\av\a1\a0\n"), std::string::npos)
        << dlo;
}

// A pass that fails still prints its pass line; the totals do not follow.
TEST(Link, AFailedPassPrintsItsLineAndNoTotals) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "ok.asm", ".module $ok;\n.codesegment CODE;\n r0 = r1 + r2;\n.endmodule;\n");
    testsupport::writeFile(dir / "bad.dobj",
                           ".dspVersion 1;\n.module \"$b\"\n.segment \"CODE\" 5 \"PM_LOW\" ;\n"
                           ".code 0 0 \"x.asm\" 1 1 \"$ok\" ;\n.endsegment\n.endmodule\n");
    auto r = dorasm2(dir, {"-nc", "ok.asm", "bad.dobj"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string tail = "ERROR:   bad.dobj 4: <module name> is not allowed here\nPass 1: 0 prefixes removed\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

// ---- one fixture per link message ---------------------------------------------------

// An object file for the cases: DSP version 1 unless the body gives its own.
std::string object(const std::string& body, bool version = true) {
    return std::string("// Dorvak object file bad.dobj\n") + (version ? ".dspVersion 1;\n" : "") + body;
}

struct MessageCase {
    const char* name;
    std::map<std::string, std::string> files;  // written into the folder
    std::vector<std::string> args;
    int status;
    const char* line;  // a whole line of the output
};

std::ostream& operator<<(std::ostream& o, const MessageCase& c) { return o << c.name; }

const char* const kOk = ".module $ok;\n.codesegment CODE;\nhere:\n r0 = r1 + r2;\n.endmodule;\n";

std::string chain(int length) {
    std::string s = ".module $deep;\n";
    for (int i = 0; i < length; ++i)
        s += ".const $c" + std::to_string(i) + " $c" + std::to_string(i + 1) + " + 1;\n";
    return s + ".const $c" + std::to_string(length) + " 1;\n.endmodule;\n";
}

std::string manyWords(int count) {
    std::string s = ".module $big;\n.codesegment CODE;\n";
    for (int i = 0; i < count; ++i)
        s += " r0 = r1 + r2;\n";
    return s + ".endmodule;\n";
}

// A code group is full by its words left once the prefixes are removed:
// 40 addresses of a variable take 80 words as read and 40 after, in a group
// of 64; 70 take 70.
TEST(Link, CodeFitsByItsWordsAfterPrefixRemoval) {
    for (const auto& [lines, line] :
         {std::pair{40, "              PM_ALL -               PM ...    40 /  62% of    64 32-bit words (   24 left)"},
          std::pair{70, "ERROR:   Module $fit, Segment PM_ALL is too big to fit into remaining memory"}}) {
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "groups.asm",
                               ".defgroup PM_ALL 0x0000 0x003F 32 PM;\n.defgroup DM1_RAM 0x0000 0x00FF 24 DM1;\n");
        testsupport::writeFile(dir / "defaults.asm", ".defsegment CODE 5 PM_ALL;\n.defsegment DATA1 5 DM1_RAM;\n");
        std::string source = ".module $fit;\n.segment DATA1;\n.var level = 5;\n.codesegment CODE;\n";
        for (int i = 0; i < lines; ++i)
            source += "  r0 = &level;\n";
        testsupport::writeFile(dir / "fit.asm", source + ".endmodule;\n");
        testsupport::ProcessOptions o;
        o.workingDirectory = dir.path();
        auto r = testsupport::runProcess(testsupport::stagedProgram("dorasm2"),
                                         {"-Fg", "groups.asm", "-Fd", "defaults.asm", "fit.asm"}, o);
        EXPECT_EQ(r.exitCode, lines == 40 ? 0 : 1) << r.out;
        EXPECT_NE(r.out.find(std::to_string(lines) + " prefixes removed in 2 passes\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << r.out;
    }
}

// A library of `length` + 1 modules, each needing the next.
std::string libraryChain(int length) {
    std::string s = ".dspVersion 1;\n";
    for (int i = 0; i <= length; ++i) {
        const std::string n = std::to_string(i), next = std::to_string(i + 1);
        s += ".module \"$l" + n + "\"\n.segment \"CODE\" 5 \"PM_LOW\" ;\n.label \"$s" + n + "\" 1 0 \"x.asm\" 1\n";
        s += i < length ? ".code 0 0 \"x.asm\" 1 1 \"$s" + next + "\" ;\n" : ".code 0 0 \"x.asm\" 1 0\n";
        s += ".endsegment\n.endmodule\n";
    }
    return s;
}

const MessageCase kMessages[] = {
    {"keyword_not_allowed",
     {{"bad.dobj", object(".module \"$b\"\n.file \"x.asm\"\n.endmodule\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: .file is not allowed here"},
    // A number where a name belongs is shown as it is spelled in the file.
    {"number_for_a_name",
     {{"bad.dobj", object(".module 0x3039 \"$b\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: 0x3039 is not allowed here"},
    {"already_in_module",
     {{"bad.dobj", object(".module \"$b\"\n.module \"$c\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Already in module $b"},
    {"not_in_module",
     {{"bad.dobj", object(".endmodule\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Not in a module"},
    {"segment_left_open",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"CODE\" 5 \"PM_LOW\" ;\n.endmodule\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 5: Missing .endsegment"},
    {"module_left_open",
     {{"bad.dobj", object(".module \"$b\"\n.name \"x\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Missing .endmodule"},
    {"already_in_segment",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"CODE\" 5 \"PM_LOW\" ;\n.segment \"CODE\" 5 \"PM_LOW\" ;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 5: Already in a segment"},
    {"no_segment",
     {{"bad.dobj", object(".module \"$b\"\n.code 0 0 \"x.asm\" 1 0\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: No segment defined"},
    {"module_defined_twice",
     {{"ok.asm", kOk}, {"ok2.asm", kOk}},
     {"ok.asm", "ok2.asm"},
     1,
     "ERROR:   ok2.dobj 11: $ok is already defined"},
    {"label_defined_twice",
     {{"l1.asm", ".module $l1;\n.codesegment CODE;\n$start:\n r0 = 0;\n.endmodule;\n"},
      {"l2.asm", ".module $l2;\n.codesegment CODE;\n$start:\n r1 = 0;\n.endmodule;\n"}},
     {"l1.asm", "l2.asm"},
     1,
     "ERROR:   l2.dobj 13: $start is already defined"},
    {"constants_differ",
     {{"c1.asm", ".module $c1;\n.const $K 1;\n.endmodule;\n"}, {"c2.asm", ".module $c2;\n.const $K 2;\n.endmodule;\n"}},
     {"c1.asm", "c2.asm"},
     1,
     "ERROR:   c2.dobj 12: $K is already defined"},
    // A constant left to the link: the same name with another expression.
    {"pending_constants_differ",
     {{"m.asm", ".module $m;\n.codesegment CODE;\n$start:\n r0 = 0;\n.endmodule;\n"},
      {"c1.asm", ".module $c1;\n.const $K $start + 1;\n.endmodule;\n"},
      {"c2.asm", ".module $c2;\n.const $K $start + 2;\n.endmodule;\n"}},
     {"m.asm", "c1.asm", "c2.asm"},
     1,
     "ERROR:   c2.dobj 12: $K is already defined"},
    {"link_order",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"CODE\" 4 \"PM_LOW\" ;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Segment CODE, link order is 4, expected 5"},
    {"group_not_defined",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"NEW\" 5 \"NOPE\" ;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Group NOPE is not defined"},
    {"group_not_part",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"CODE\" 5 \"FLASH\" ;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Group FLASH not defined as part of segment CODE"},
    {"not_a_segment",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"$ok\" 5 \"PM_LOW\" ;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: $ok is not a segment"},
    {"end_of_file",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"NEW\" 5 \"PM_LOW\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Unexpected end of file found"},
    {"symbol_not_allowed",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"CODE\" 5 \"PM_LOW\" ;\n.code 0 0 \"x.asm\" 1 1 \"$ok\" ;\n"
                          ".endsegment\n.endmodule\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 5: <module name> is not allowed here"},
    {"group_overlaps",
     {{"bad.dobj", object(".defgroup OTHER 0x10 0x20 32 PM;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Group OTHER overlaps the address range of PM_LOW"},
    {"group_of_known_segment_not_defined",
     {{"bad.dobj", object(".module \"$b\"\n.segment \"CODE\" 5 \"NOPE\" ;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Group NOPE is not defined"},
    {"segment_outside_module",
     {{"bad.dobj", object(".segment \"CODE\" 5 \"PM_LOW\" ;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Not in a module"},
    {"label_outside_module",
     {{"bad.dobj", object(".label \"$x\" 1 0 \"x.asm\" 1\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Not in a module"},
    {"label_outside_segment",
     {{"bad.dobj", object(".module \"$b\"\n.label \"$x\" 1 0 \"x.asm\" 1\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: No segment defined"},
    {"compact_label_outside_segment",
     {{"bad.dobj", object(".module \"$b\"\n.k\"$x\" .k\"x.asm\" .j@0 1 0@1 1\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: No segment defined"},
    {"endsegment_outside_segment",
     {{"bad.dobj", object(".endsegment\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: No segment defined"},
    {"name_outside_module",
     {{"bad.dobj", object(".name \"x\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Not in a module"},
    {"compact_name_outside_module",
     {{"bad.dobj", object(".k\"x\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Not in a module"},
    {"asmgroup_outside_module",
     {{"bad.dobj", object(".asmgroup \"PM_LOW\" 32 \"PM\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Not in a module"},
    {"asmgroup_width",
     {{"bad.dobj", object(".module \"$b\"\n.asmgroup \"PM_LOW\" 24 \"PM\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Group PM_LOW is defined with width 32, module has width 24"},
    {"asmgroup_tag",
     {{"bad.dobj", object(".module \"$b\"\n.asmgroup \"PM_LOW\" 32 \"XX\"\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 4: Group PM_LOW is defined with tag PM, module has tag XX"},
    {"bus_size",
     {{"bad.dobj", object(".defgroup G1 0 10 20 T1;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Bus size of 20 found, only 16, 24 or 32 are valid"},
    {"debug_tag",
     {{"bad.dobj", object(".defgroup G1 0 10 32 DEBUG;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Tag DEBUG is not compatible with its use in other groups"},
    {"tag_width",
     {{"bad.dobj", object(".defgroup G1 0x300 0x310 24 PM;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Tag PM is not compatible with its use in other groups"},
    {"tag_relocatable",
     {{"bad.dobj", object(".defgroup G1 0x300 0x310 32 PM relocatable;\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Groups PM_HIGH and G1 share the same tag, but have contradicting RELOCATABLE flags!"},
    {"private_outside_module",
     {{"bad.dobj", object(".private\n")}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj 3: Not in a module"},
    {"no_dsp_version",
     {{"bad.dobj", object(".module \"$b\"\n.endmodule\n", false)}},
     {"bad.dobj", "ok.asm"},
     1,
     "ERROR:   bad.dobj has no DSP version information. Please rebuild all DSP libraries then try again."},
    {"assembled_for_another",
     {{"bad.dobj", ".dspVersion 2;\n"}},
     {"-k1", "ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj was assembled for the vx5mm DSP. Please rebuild with the -k1 option"},
    {"unknown_version",
     {{"bad.dobj", ".dspVersion 2;\n"}},
     {"-k4", "ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj claims to be suitable for an unknown DSP version (2). Please rebuild it."},
    {"assembled_for_amap",
     {{"bad.dobj", ".dspVersion 4;\n"}},
     {"-k3", "ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj was assembled for the vx5amap DSP. Please rebuild with the -k3 option"},
    {"version_out_of_range",
     {{"bad.dobj", ".dspVersion 5;\n"}},
     {"ok.asm", "bad.dobj"},
     1,
     "ERROR:   bad.dobj claims to be suitable for an unknown DSP version (5). Please rebuild it."},
    {"undefined_symbol",
     {{"u.asm", ".module $u;\n.codesegment CODE;\n call $nowhere;\n.endmodule;\n"}},
     {"u.asm"},
     1,
     "ERROR:   Undefined symbol $nowhere"},
    {"undefined_symbols_first_in_name_order",
     {{"u.asm", ".module $u;\n.codesegment CODE;\n call $zeta;\n call $alpha;\n.endmodule;\n"}},
     {"u.asm"},
     1,
     "ERROR:   Undefined symbol $alpha"},
    {"undefined_symbols_beside_a_library",
     {{"u.asm", ".module $u;\n.codesegment CODE;\n call $zeta;\n call $alpha;\n.endmodule;\n"},
      {"lib.dlib", object(".module \"$lib\"\n.endmodule\n")}},
     {"u.asm", "lib.dlib"},
     1,
     "ERROR:   Undefined symbol $alpha"},
    {"data_too_big",
     {{"d.asm", ".module $d;\n.segment DATA1;\n.var big[300];\n.endmodule;\n"}},
     {"d.asm"},
     1,
     "ERROR:   Module $d, Segment DATA1 is too big to fit into remaining memory"},
    {"code_too_big",
     {{"w.asm", manyWords(300)}},
     {"w.asm"},
     1,
     "ERROR:   Module $big, Segment PM_LOW is too big to fit into remaining memory"},
    {"constant_unresolved",
     {{"bad.dlib", object(".module \"$lib\"\n.label \"$BAD\" 49 0 \"x.asm\" 1 + \"$nowhere\" 1 ;\n.endmodule\n")}},
     {"ok.asm", "bad.dlib"},
     1,
     "ERROR:   Unable to resolve constant $BAD"},
    {"fixup_too_complex", {{"deep.asm", chain(101)}}, {"deep.asm"}, 255, "FATAL:   deep.asm 102: Fixup is too complex"},
    {"preprocess_only_finds_no_object", {}, {"-Po", "ok.asm"}, 255, "FATAL:   Unable to open file ok.dobj"},
    {"missing_input", {}, {"ok.asm", "missing.dobj"}, 255, "FATAL:   Unable to open file missing.dobj"},
    {"library_too_complex",
     {{"r.asm", ".module $r;\n.codesegment CODE;\n call $s0;\n.endmodule;\n"}, {"chain.dlib", libraryChain(10000)}},
     {"r.asm", "chain.dlib"},
     1,
     "ERROR:   Link library too complex to link (more than 10000 passes required)"},
};

class LinkMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LinkMessages, ArePrintedAndLeaveNoOutput) {
    const MessageCase& c = GetParam();
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "ok.asm", kOk);
    for (const auto& [name, text] : c.files)
        testsupport::writeFile(dir / name, text);
    std::vector<std::string> args = {"-Fm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = dorasm2(dir, args);
    EXPECT_EQ(r.exitCode, c.status) << r.out;
    std::istringstream lines(r.out);
    bool found = false;
    for (std::string line; std::getline(lines, line);)
        found = found || line == c.line;
    EXPECT_TRUE(found) << "expected line: " << c.line << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir / "a.dlo"));
    EXPECT_FALSE(fs::exists(dir / "a.dmap"));
}

INSTANTIATE_TEST_SUITE_P(Each, LinkMessages, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the map's disassembly ------------------------------------------------------------

// Every code line of a linked map shows its word's disassembly, and the
// instructions as written read back in the listing spelling.
TEST(Link, MapCodeLinesReadAsTheirInstructions) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "s.asm",
                           ".module $s;\n.codesegment CODE;\nloop:\n r5 = r0 + r1;\n r1 = r1 * r1 (int);\n"
                           " r2 = r2 - r3;\n r4 = r4 AND r5;\n if NE jump loop;\n rts;\n.endmodule;\n");
    auto r = dorasm2(dir, {"-Fm", "s.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::istringstream map(testsupport::readFile(dir / "a.dmap"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(map, line) && line != "Data address space";) {
        if (line.empty() || line[0] == ' ' || line.size() < 30 || line.substr(0, 4) == "Addr")
            continue;
        if (line.find(" $s ") == std::string::npos || line.find("   ") == std::string::npos)
            continue;
        const uint32_t word = uint32_t(std::stoul(line.substr(19, 8), nullptr, 16));
        const std::string text = line.substr(31);
        EXPECT_EQ(text, dorvak::isa::listingPrinter().print(word)) << line;
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"R5 = R0 + R1;", "R1 = R1 * R1 (int);", "R2 = R2 - R3;",
                                               "R4 = R4 AND R5;", "if NE JUMP 0x0;", "RTS;"}));
}

}  // namespace
}  // namespace dorasm::link
