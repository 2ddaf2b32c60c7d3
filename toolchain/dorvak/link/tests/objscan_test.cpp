// The dedicated object-text scanner against the general tokenizer: every
// object the fixtures assemble to (compact and full style) and a table of
// texts with the corners of the token syntax give the same tokens both
// ways, and what the dedicated scanner leaves alone it says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dorasm/asm/objtokens.h"
#include "dorasm/sourcereader.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;

namespace dorasm::assembler {
namespace {

const fs::path kLinkFixtures = DORASM_LINK_FIXTURES;
const fs::path kAsmFixtures = DORASM_ASM_FIXTURES;

std::vector<ObjTok> tokensOf(ObjectTokenReader& reader) {
    std::vector<ObjTok> tokens;
    while (const ObjTok* t = reader.take())
        tokens.push_back(*t);
    return tokens;
}

void expectSameToken(const ObjTok& a, const ObjTok& b, const std::string& where) {
    EXPECT_EQ(a.kind103, b.kind103) << where;
    EXPECT_EQ(a.valueType, b.valueType) << where;
    EXPECT_EQ(a.text, b.text) << where;
    EXPECT_EQ(a.ival, b.ival) << where;
    EXPECT_EQ(a.fval, b.fval) << where;
    EXPECT_EQ(a.sval, b.sval) << where;
    EXPECT_EQ(a.file, b.file) << where;
    EXPECT_EQ(a.line, b.line) << where;
    EXPECT_EQ(a.column, b.column) << where;
}

void expectSameTokens(const std::string& name, const std::string& text) {
    // The readers keep the texts of their tokens: they stay while the tokens are compared.
    RecordingDiagnostics fastDiag, generalDiag;
    ObjectTokenReader fastReader(fastDiag), generalReader(generalDiag);
    ASSERT_TRUE(fastReader.scanObjectText(text, name)) << name;
    generalReader.scanText(name, text);
    EXPECT_TRUE(fastDiag.lines.empty()) << name;
    EXPECT_EQ(generalDiag.errors + generalDiag.warnings, 0) << name;
    const std::vector<ObjTok> fast = tokensOf(fastReader), general = tokensOf(generalReader);
    ASSERT_EQ(fast.size(), general.size()) << name;
    for (size_t i = 0; i < fast.size(); ++i) {
        expectSameToken(fast[i], general[i],
                        name + " token " + std::to_string(i) + " '" + std::string(general[i].text) + "'");
    }
}

TEST(ObjectScanner, EveryFixtureObjectScansToTheGeneralTokensInBothStyles) {
    testsupport::TempDir dir;
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(kLinkFixtures))
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), dir / entry.path().filename().string());
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".asm" && name != "groups.asm" && name != "defaults.asm")
                sources.push_back(name);
        }
    int objects = 0;
    for (bool full : {false, true}) {
        std::vector<std::string> args = {"-Fg", "groups.asm", "-Fd", "defaults.asm", "-c"};
        if (full)
            args.push_back("-f");
        args.insert(args.end(), sources.begin(), sources.end());
        testsupport::ProcessOptions o;
        o.workingDirectory = dir.path();
        auto r = testsupport::runProcess(testsupport::stagedProgram("dorasm2"), args, o);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        for (const std::string& source : sources) {
            const std::string object = source.substr(0, source.size() - 4) + ".dobj";
            expectSameTokens(object, testsupport::readFile(dir / object));
            ++objects;
        }
    }
    for (const char* object : {"data.compact.dobj", "data.full.dobj"}) {
        expectSameTokens(object, testsupport::readFile(kAsmFixtures / object));
        ++objects;
    }
    // The group file the linker reads first goes through the same scanner.
    expectSameTokens("groups.asm", testsupport::readFile(kLinkFixtures / "groups.asm"));
    EXPECT_GE(objects, 14);
}

TEST(ObjectScanner, CornersOfTheTokenSyntaxScanAlike) {
    const char* const texts[] = {
        "",
        "// only a comment",
        ".dspVersion 1;\n.DEFGROUP PM 0x0000 0x0fff 32 PM ;\n.defgroup DMR 0x8000 0x8fff 24 DMR RELOCATABLE;",
        ".a\"$m\"\n.k\"a b//c\" .k\"\" .j@1 49 0@0 7 0.5; .j@2 49 0@0 8+@1 3;",
        "  .code 0xFD000000 8 @0 22 1 >> & \"$t\" 0xFF0000 16 ;  // trailing comment",
        "\t.i 0 2@12 3 0\t.i 0x1300000 0@12 15 1 &@11 0xFFFF;\n\n\n.f",
        "x 1.0e9999 2.5E-3 3e7 4.25 0.0 017 09 0 123456789012345678901234 0xFFFFFFFFFFFFFFFFFFF 0x7fffffffffffffff",
        "a >>> b << c && d || e != f == g <= h >= i -- ~ ! % ^ | ? : , ( ) [ ]",
        "$name name# _x .x.y #h $a.b.c .endmodule .ENDMODULE",
        "no newline at the end 42",
    };
    for (const char* text : texts)
        expectSameTokens(std::string("corner: ") + text, text);
}

TEST(ObjectScanner, UnusualTextsAreLeftToTheGeneralTokenizer) {
    const char* const texts[] = {
        ".a \"$m\"\r\n.b\r\n",  // carriage returns
        ".a \"x\\\"y\"\n",  // an escape in a string
        ".a /* block */ \"$m\"\n",  // a block comment
        ".i 0 \\\n 2@1 3 0\n",  // a continued line
        ".a \"open\n",  // a string left open
        "1.5s 2\n",  // a half-precision mark
        "0b101\n",  // a binary number
        "12ab\n",  // a word glued to a number
        "\x01\n",  // a character no token starts with
        "caf\xc3\xa9\n",  // a byte beyond ASCII
    };
    for (const char* text : texts) {
        RecordingDiagnostics diag;
        ObjectTokenReader reader(diag);
        EXPECT_FALSE(reader.scanObjectText(text, "unusual")) << text;
        EXPECT_EQ(reader.tokenCount(), 0u) << text << ": a refused text leaves no tokens";
        EXPECT_TRUE(diag.lines.empty()) << text;
    }
}

// Files added in turn, some checked now and scanned when reached, one left
// to the general tokenizer: the tokens come in file order, a statement may
// run on into the next file with its first tokens intact, and each file's
// DSP version is known as soon as it is added.
TEST(ObjectScanner, AddedFilesGiveTheirTokensInOrderWhicheverScannerTakesThem) {
    const std::pair<const char*, const char*> files[] = {
        {"a.dobj", ".dspVersion 1;\n.a\"$a\"\n.i 0 2@"},
        {"b.dobj", "1 3 0\r\n.dspVersion 2;\r\n"},  // carriage returns: the general tokenizer's
        {"c.dobj", ".dspVersion 3; .j@0 17 0x3E9 @0 2 .f"},
        {"d.dobj", ""},
        {"e.dobj", "// the end\n.b"},
    };
    const int versions[] = {1, 2, 3, 3, 3};
    RecordingDiagnostics diag, generalDiag;
    ObjectTokenReader reader(diag), general(generalDiag);
    int version = 0;
    for (size_t i = 0; i < std::size(files); ++i) {
        SourceReader source;
        source.openText(files[i].first, files[i].second);
        const std::string_view text = files[i].second;
        reader.addFile(source, files[i].first, &text, version);
        EXPECT_EQ(version, versions[i]) << files[i].first;
        general.scanText(files[i].first, files[i].second);
    }
    const std::vector<ObjTok> expected = tokensOf(general);
    ASSERT_EQ(expected.size(), 28u);
    // Statements of three tokens: the first token of each is held while the
    // rest are taken, across the ends of the files.
    size_t i = 0;
    while (true) {
        reader.startStatement();
        const ObjTok* first = reader.take();
        if (!first)
            break;
        const size_t firstIndex = i++;
        for (int k = 0; k < 2; ++k)
            if (const ObjTok* t = reader.take()) {
                ASSERT_LT(i, expected.size());
                expectSameToken(*t, expected[i], "token " + std::to_string(i));
                ++i;
            }
        expectSameToken(*first, expected[firstIndex], "held token " + std::to_string(firstIndex));
    }
    EXPECT_EQ(i, expected.size());
    // At the end the place of a message is the last token's.
    ASSERT_NE(reader.here(), nullptr);
    EXPECT_EQ(reader.here()->file, "e.dobj");
    EXPECT_EQ(reader.here()->line, 2);
    EXPECT_TRUE(diag.lines.empty());
}

// The check of an added file takes code-word heads in one step: it takes
// and refuses what the scanner does, heads or not, notes the DSP version as
// the tokens give it, and the tokens read later are the general ones.
TEST(ObjectScanner, TheCheckOfAnAddedFileDecidesAsTheScannerDoes) {
    const std::pair<const char*, int> texts[] = {
        {".dspVersion 2; .i 0x51300000 0@0 0x7C7 1 &@0 0xFFFF;", 2},
        {".dspVersion .i 0 2@0 3 0 5;", 0},  // a head is no version
        {".dspVersion 3;\n.code 0xFF 0 @0 1 0\n.i\t1 2 @ 0\n3 0 .dspVersion 4;", 4},
        {".i 0 2@0 3 0//c\n.i 017 2@0 3 0 .i 09 2@0 3 0", 0},  // the generic way after a head refused
        {".i 0 2@0 3 0x1F$ 0", 0},
        {".i 0 2@0 3 0 /* block */", 0},  // refused after a head
        {".i 0 2@0 3 0 0b1", 0},
        {".i 0 2@0 3 0 12ab", 0},
        {".i 0x 2@0 3 0", 0},
        {".i 0 2@0 3 0 .a \"x\\\"y\"", 0},
    };
    for (const auto& [text, version] : texts) {
        RecordingDiagnostics diag, scanDiag, generalDiag;
        ObjectTokenReader reader(diag), scanned(scanDiag), general(generalDiag);
        const bool simple = scanned.scanObjectText(text, "t.dobj");
        SourceReader source;
        source.openText("t.dobj", text);
        const std::string_view plain = text;
        int noted = 0;
        reader.addFile(source, "t.dobj", &plain, noted);
        // A checked text waits to be scanned; any other is in hand at once.
        EXPECT_EQ(reader.tokenCount() == 0, simple) << text;
        if (simple) {
            EXPECT_EQ(noted, version) << text;
        }
        general.scanText("t.dobj", text);
        const std::vector<ObjTok> got = tokensOf(reader), expected = tokensOf(general);
        ASSERT_EQ(got.size(), expected.size()) << text;
        for (size_t i = 0; i < got.size(); ++i)
            expectSameToken(got[i], expected[i], std::string(text) + " token " + std::to_string(i));
    }
}

}  // namespace
}  // namespace dorasm::assembler
