// The tokenizer and the keyword map.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dorasm/keywords.h"
#include "dorasm/messages.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "dorasm/stringpool.h"
#include "dorasm/token.h"
#include "testsupport/process.h"

namespace {

using namespace dorasm;

// One line per token the reader reads: keyword, text, line and column,
// value type.
std::string dumpTokens(SourceReader& reader) {
    // Reads logical lines until none remain and each line's tokens until nextToken returns null;
    // each token is deleted after printing, so the caller owns what nextToken returns.
    std::string out;
    while (reader.readLogicalLine()) {
        while (t_token* token = reader.nextToken()) {
            out += token->keyword()->name() + " '" + token->text() + "' " + std::to_string(token->line()) + ":" +
                   std::to_string(token->column());
            // Only tokens carrying a value print a type, and only integers and the two float types
            // print the value as text.
            if (t_symIdent* value = token->identValue()) {
                out += " type " + std::to_string(value->typeCode());
                if (value->typeCode() == type::Integer)
                    out += " = " + value->intValue.text();
                if (value->typeCode() == type::Float24 || value->typeCode() == type::Float16)
                    out += " = " + value->floatValue.text();
            }
            if (t_symString* value = token->stringValue())
                out += " string[" + std::to_string(value->contents.size()) + "]";
            // The rows show this flag after spaces, tabs, a block comment or a continuation, and
            // not on a token that follows another directly.
            if (token->hasFlag(kTokenAfterBlank))
                out += " blank";
            out += "\n";
            delete token;
        }
    }
    return out;
}

// The same for a text in memory.
std::string dumpTokens(const std::string& text) {
    // A reader over text in memory; "t.asm" is the name shown in messages.
    SourceReader reader;
    reader.openText("t.asm", text);
    return dumpTokens(reader);
}

// The expected text uses the same format as dumpTokens, one token per line.
struct TokenCase {
    const char* name;
    const char* input;
    const char* tokens;
};

// The rows show that a block comment counts as a blank, that tokens after a continuation keep
// their physical line, that "12e" splits into a float and an identifier and "7." into an integer
// and ".", that "$" starts a new name even inside a word, that operators take the longest match
// (">>>=" reads as ">>>" then "="), that keywords match in any case, and that an unclosed block
// comment at the end yields no token.
const TokenCase kTokenCases[] = {
    {"line comment", "A//B\n", "{ident} 'A' 1:1 type 202\n"},
    {"block comment is a blank", "A/*x*/D\n", "{ident} 'A' 1:1 type 202\n{ident} 'D' 1:7 type 202 blank\n"},
    {"block comment over lines", "A /* one\ntwo\n*/ D\nE\n",
     "{ident} 'A' 1:1 type 202\n{ident} 'D' 3:4 type 202 blank\n{ident} 'E' 4:1 type 202\n"},
    {"open block comment at end", "A\n/* never closed\n", "{ident} 'A' 1:1 type 202\n"},
    {"continuation", "A \\\n  D\nE\n",
     "{ident} 'A' 1:1 type 202\n{ident} 'D' 2:3 type 202 blank\n{ident} 'E' 3:1 type 202\n"},
    {"radixes", "0x1F 0b101 017 019 42\n",
     "{int} '0x1F' 1:1 type 206 = 31\n{int} '0b101' 1:6 type 206 = 5 blank\n{int} '017' 1:12 type 206 = 15 blank\n"
     "{int} '019' 1:16 type 206 = 17 blank\n{int} '42' 1:20 type 206 = 42 blank\n"},
    {"floats", "1.5 2.5e2 3e-1 12e 7.\n",
     "{float} '1.5' 1:1 type 205 = 1.5\n{float} '2.5e2' 1:5 type 205 = 250.0 blank\n"
     "{float} '3e-1' 1:11 type 205 = 0.3 blank\n{float} '12' 1:16 type 205 = 12.0 blank\n"
     "{ident} 'e' 1:18 type 202\n{int} '7' 1:20 type 206 = 7 blank\n{ident} '.' 1:21 type 202\n"},
    {"dollar names", "$name a$b\n",
     "{ident} '$name' 1:1 type 202\n{ident} 'a' 1:7 type 202 blank\n{ident} '$b' 1:8 type 202\n"},
    {"operators", ">>>= @ -- a&&d\n",
     ">>> '>>>' 1:1\n= '=' 1:4\n@ '@' 1:6 blank\n-- '--' 1:8 blank\n{ident} 'a' 1:11 type 202 blank\n&& '&&' 1:12\n"
     "{ident} 'd' 1:14 type 202\n"},
    {"keywords in any case", ".DEFGROUP RMAC rMac size #define ##\n",
     ".defgroup '.DEFGROUP' 1:1\nrmac 'RMAC' 1:11 blank\nrmac 'rMac' 1:16 blank\nsize 'size' 1:21 blank\n"
     "#define '#define' 1:26 blank\n## '##' 1:34 blank\n"},
    {"strings", "\"a\\tb\\\"c\" \"//not a comment\"\n",
     "{string} '\"a\\tb\\\"c\"' 1:1 string[5]\n{string} '\"//not a comment\"' 1:11 string[15] blank\n"},
    {"escaped backslash ends a string", "\"a\\\\\" D // c\n",
     "{string} '\"a\\\\\"' 1:1 string[2]\n{ident} 'D' 1:7 type 202 blank\n"},
    {"tabs and carriage returns", "\tA\r\n  D\r\n", "{ident} 'A' 1:2 type 202 blank\n{ident} 'D' 2:3 type 202 blank\n"},
    {"comment after a long run", "abcdefghijklmnopqrstuvwx = yz/*c*/g\n",
     "{ident} 'abcdefghijklmnopqrstuvwx' 1:1 type 202\n= '=' 1:26 blank\n{ident} 'yz' 1:28 type 202 blank\n"
     "{ident} 'g' 1:35 type 202 blank\n"},
    {"continuation after a long run", "abcdefghijklmnopqrst \\\n uv\n",
     "{ident} 'abcdefghijklmnopqrst' 1:1 type 202\n{ident} 'uv' 2:2 type 202 blank\n"},
    {"last line without line feed", "A\nD", "{ident} 'A' 1:1 type 202\n{ident} 'D' 2:1 type 202\n"},
};

// The row name is printed with a failing row.
TEST(Tokenizer, TokenDumpTable) {
    for (const TokenCase& c : kTokenCases)
        EXPECT_EQ(dumpTokens(c.input), c.tokens) << c.name;
}

// Numbers met again (the reader remembers short ones) read as they did the
// first time: each line of a long text reads as it does alone, whichever
// numbers the lines before it held.
TEST(Tokenizer, NumbersMetAgainReadAsTheFirstTime) {
    // (i * 7919) % 1400 takes at most 1400 values over 3000 lines, so nearly every number appears
    // on several lines.
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        const int n = (i * 7919) % 1400;  // many more numbers than the reader remembers, each met again
        char line[160];
        // Hex, octal, binary, zero-padded, long hex, float and a twenty-digit number per line, all
        // derived from n, so a line repeated later holds the same number texts.
        std::snprintf(line, sizeof line, "%d 0x%X 0%o 0b%d%d1 019 %08d %09d 0x%016X 2.%d 99999999999999999999\n", n,
                      n * 37, n, n & 1, (n >> 1) & 1, n * 4111, n * 4111, unsigned(n), n);
        lines.push_back(line);
    }
    std::string text;
    std::string alone;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        SourceReader reader;
        // A fresh reader for each line starts counting at i + 1, so its line numbers match the
        // line's place in the whole text.
        reader.openText("t.asm", lines[i], int(i) + 1);
        alone += dumpTokens(reader);
    }
    // The whole text must read exactly as the concatenated lines read alone.
    EXPECT_EQ(dumpTokens(text), alone);
}

// A file is read in chunks: lines that cross from one chunk into the next,
// at every place in them (before, inside and after comments, strings and
// continuations), read as they do from one text in memory.
TEST(Tokenizer, LinesAcrossTheReadChunksReadAsFromMemory) {
    // Pieces with a line comment, a block comment inside and across lines, a tab, a string holding
    // "//", a continuation, a carriage return and a "##" operator.
    const char* pieces[] = {"r1 = r2 + r3;",
                            "abc = 12 // note",
                            " /* c */ d\t=\t0x1F;",
                            "e = f + \\\n  g;",
                            "s = \"a\\tb//c\";",
                            "h = 1.5e3; /* two\nlines */ k",
                            "m = n;\r",
                            "$p ## q"};
    std::string text;
    // Indents of 0 to 12 blanks cycling against 8 pieces shift where each piece lies, and the text
    // exceeds three times 65536 bytes, so chunk boundaries fall at many different places in the
    // pieces.
    for (int i = 0; text.size() < 3 * 65536 + 100; ++i)
        text += std::string(size_t(i % 13), ' ') + pieces[i % 8] + "\n";
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "t.asm", text);
    const std::string fromMemory = dumpTokens(text);
    SourceReader fromFile;
    fromFile.open((dir / "t.asm").string());
    EXPECT_EQ(dumpTokens(fromFile), fromMemory);
    // Guards against both dumps being empty or trivially short: every token line is longer than
    // its text.
    EXPECT_GT(fromMemory.size(), text.size());
}

// The "s" suffix asks for a half-precision float: without 16-bit mode it warns and reads as an
// ordinary float, and with it the type changes.
TEST(Tokenizer, HalfPrecisionNeedsSixteenBitMode) {
    testing::internal::CaptureStdout();
    std::string plain = dumpTokens("1.5s\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(plain, "{float} '1.5s' 1:1 type 205 = 1.5\n");
    EXPECT_NE(out.find("WARNING: t.asm 1: 16-bit mode not specified, treating as normal floating point number"),
              std::string::npos);
    // settings() is shared state; mode16 is reset to false at the end so later tests see the
    // default.
    settings().mode16 = true;
    EXPECT_EQ(dumpTokens("1.5s\n"), "{float} '1.5s' 1:1 type 214 = 1.5\n");
    settings().mode16 = false;
}

// The open string is reported once and closed where the line ends.
TEST(Tokenizer, MissingCloseQuoteIsAnErrorAndClosesTheString) {
    // A trailing backslash inside a string stays part of it (four characters) and does not
    // continue the line; in each case the string closes where the line or the text ends.
    const TokenCase cases[] = {
        {"line feed", "\"abc\nD\n", "{string} '\"abc\"' 1:1 string[3]\n{ident} 'D' 2:1 type 202\n"},
        {"trailing backslash", "\"abc\\\nD\n", "{string} '\"abc\\\"' 1:1 string[4]\n{ident} 'D' 2:1 type 202\n"},
        {"end of text", "D \"abc", "{ident} 'D' 1:1 type 202\n{string} '\"abc\"' 1:3 string[3] blank\n"},
    };
    for (const TokenCase& c : cases) {
        testing::internal::CaptureStdout();
        std::string tokens = dumpTokens(c.input);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "ERROR:   t.asm 1: Missing close quote before end of line\n") << c.name;
        EXPECT_EQ(tokens, c.tokens) << c.name;
    }
}

// The input text and a message that must appear in the captured output.
struct FatalCase {
    std::string input;
    const char* message;
};

// A fatal error throws ProgramExit, so the test can catch it and go on; the message has already
// gone to standard output.
TEST(Tokenizer, FatalStops) {
    const FatalCase cases[] = {
        {"A 0x\n", "FATAL:   t.asm 1: Illegal number format\n"},
        {"A \x80\n", "FATAL:   t.asm 1: Illegal character '\x80'\n"},
        {"\n\nA `\n", "FATAL:   t.asm 3: Illegal character '`'\n"},
    };
    for (const FatalCase& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(dumpTokens(c.input), ProgramExit) << c.message;
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos) << c.message;
    }
}

// The fatal text goes to standard output; check it in a child process.
TEST(TokenizerDeathTest, FatalTexts) {
    const FatalCase cases[] = {
        {"A 0x\n", "FATAL:   t.asm 1: Illegal number format\n"},
        {"\n\nA `\n", "FATAL:   t.asm 3: Illegal character '`'\n"},
        {"A\n" + std::string(SourceReader::kMaxLineLength + 1, '\0'),
         "FATAL:   t.asm 2: Line longer than 16777216 characters\n"},
    };
    for (const FatalCase& c : cases) {
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "t.asm", c.input);
        // t.asm also serves as the group and default file, so the run fails while reading it; find
        // accepts the message wherever it appears in the output.
        auto result = testsupport::runProcess(testsupport::stagedProgram("dorasm2"),
                                              {"-Po", "-c", "-nc", "-Fgt.asm", "-Fdt.asm", "t.asm"},
                                              {dir.path(), {}, {}, 30});
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.message;
    }
}

// One spelling can map to a different kind in each phase ("!=" has three), and a spelling with no
// meaning in a phase gives kNoKind.
TEST(KeywordMap, KindsOfTheTables) {
    KeywordMap& map = keywordMap();
    struct Case {
        const char* spelling;
        int phase;
        int kind;
        uint32_t flags;
    } cases[] = {
        {".define", 101, kind::PpDefine, 1},
        {".if", 101, kind::PpIf, 3},
        {"#elif", 101, kind::PpHashElif, 3},
        {" ", 101, kind::PpBlank, 16},
        {"!=", 101, kind::PpNotEqual, 0},
        {".module", 102, kind::AsmModule, 0},
        {"size", 102, 10077, 0},
        {"length", 102, 10077, 0},
        {"m", 102, 10073, 0},
        {"z", 102, 10135, 0},
        {"eq", 102, 10135, 0},
        {"ne", 102, 10136, 0},
        {".datasegment", 102, 10067, 0},
        {"STRING", 102, 10180, 0},
        {"r10", 102, kind::AsmR10, 8},
        {"rmac16_1", 102, kind::AsmRmac16_1, 8},
        {"doLoopEnd", 102, kind::AsmDoLoopEnd, 8},
        {"jump", 102, kind::AsmJump, 0},
        {"[", 102, 10181, 0},
        {"!=", 102, 10210, 0},
        {".a", 103, 10211, 4},
        {".private", 103, 10232, 0},
        {"@", 103, 10233, 0},
        {"!=", 103, 10260, 0},
        {"--", 103, kind::ObjUnaryMinus, 0},
        {"thezyksymbolrules", 102, kNoKind, 0},
    };
    for (const Case& c : cases) {
        t_keyword* keyword = map.find(c.spelling);
        // Reports the missing spelling and skips it rather than using a null keyword.
        if (!keyword) {
            ADD_FAILURE() << c.spelling << " is not in the keyword map";
            continue;
        }
        EXPECT_EQ(keyword->kind(c.phase), c.kind) << c.spelling;
        EXPECT_EQ(keyword->flags(c.phase), c.flags) << c.spelling;
    }
    // "--" is an operator in phase 103 but has no kind in 102.
    EXPECT_EQ(map.find("--")->kind(102), kNoKind);
    // Lookup ignores case and both spellings return the same keyword object.
    EXPECT_EQ(map.find("RMAC"), map.find("rmac"));
}

// A namespace-level string, so the plain callback can collect the first-token text of each
// statement DispatchStatements hands it.
std::string g_statements;
void recordStatement(t_token* token) { g_statements += token->text() + "|"; }

// An operator cannot begin a statement: the assembler passes over the
// statement up to its ";", the object-file reader stops the file there.
TEST(StatementDispatch, OperatorsAtTheStartOfAStatement) {
    struct Case {
        int phase;
        const char* text;
        const char* statements;
        const char* messages;
    } cases[] = {
        {102, "+ x y; ] z;\n", "+|]|", "ERROR:   d 1: + is not allowed here\nERROR:   d 1: ] is not allowed here\n"},
        {103, "@ x y; -- z;\n", "@|", "ERROR:   d 1: @ is not allowed here\n"},
    };
    for (const Case& c : cases) {
        SourceReader reader;
        reader.openText("d", c.text);
        TokenList tokens;
        // The case text fits on one logical line, so one read collects all its tokens.
        if (!reader.readLogicalLine()) {
            ADD_FAILURE() << "no line in " << c.text;
            continue;
        }
        while (t_token* t = reader.nextToken())
            tokens.append(t);
        g_statements.clear();
        testing::internal::CaptureStdout();
        // The messages and recorded statements both come from this call, so stdout is captured
        // around it alone.
        DispatchStatements(tokens, c.phase, {}, recordStatement);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.messages) << c.text;
        EXPECT_EQ(g_statements, c.statements) << c.text;
    }
}

// With false the spelling that sorts first comes back ("length", ".a"), with true the other
// ("size", ".c"); the last call passes a fourth argument true and gets an empty string for an
// unknown kind instead of the internal error below.
TEST(KeywordMap, KeywordTextOfAKind) {
    KeywordMap& map = keywordMap();
    EXPECT_EQ(map.keywordText(103, kind::ObjAsmgroup, false), ".asmgroup");
    EXPECT_EQ(map.keywordText(103, kind::ObjAsmgroup, true), ".c");
    EXPECT_EQ(map.keywordText(103, kind::ObjModule, false), ".a");  // the short spelling sorts first
    EXPECT_EQ(map.keywordText(103, kind::ObjDefgroup, true), ".defgroup");
    EXPECT_EQ(map.keywordText(102, kind::AsmSize, false), "length");
    EXPECT_EQ(map.keywordText(102, kind::AsmSize, true), "size");
    EXPECT_EQ(map.keywordText(102, 10999, false, true), "");
}

TEST(KeywordMap, UnknownKindIsAnInternalError) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(keywordMap().keywordText(102, 10999, false), ProgramExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Internal error"), std::string::npos);
}

// Two builds must be byte for byte equal, and its exact text is checked, since deflated private
// files can only be read back with the same dictionary.
TEST(KeywordMap, PresetDictionaryIsStable) {
    std::string dictionary = BuildPresetDictionary();
    EXPECT_EQ(dictionary, BuildPresetDictionary());
    EXPECT_EQ(dictionary, ".block.datasegment.endblock.endmodule.module.private.segmentbitreversefloatintlength");
}

// Interning returns one pointer per distinct text, however the text was built.
TEST(StringPool, EqualTextsShareOneEntry) {
    StringPool pool;
    const std::string* a = pool.intern("alpha");
    EXPECT_EQ(pool.intern(std::string("alp") + "ha"), a);
    EXPECT_NE(pool.intern("beta"), a);
    // The hash starts at 5381 and per character multiplies by 33 and adds the character, so "a"
    // gives 5381 * 33 + 'a'.
    EXPECT_EQ(StringPool::hash(""), 5381u);
    EXPECT_EQ(StringPool::hash("a"), 5381u * 33 + 'a');
    // Grows without losing entries.
    for (int i = 0; i < 50000; ++i)
        pool.intern("name" + std::to_string(i));
    EXPECT_EQ(pool.intern("name123"), pool.intern("name123"));
    EXPECT_EQ(*pool.intern("name49999"), "name49999");
    EXPECT_EQ(pool.intern("alpha"), a);
}

// python3 as found on the PATH.
std::filesystem::path python3() {
    // Splits PATH at ':' and returns the first folder holding python3; for "/a:/b" it tries
    // /a/python3, then /b/python3, and falls back to /usr/bin/python3.
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "python3";
        if (std::filesystem::exists(candidate))
            return candidate;
        start = end + 1;
    }
    return "/usr/bin/python3";
}

// A private text deflated by Python's zlib with the same preset dictionary
// reads back as the plain text.
void deflateWithPython(const std::filesystem::path& plain, const std::filesystem::path& dictionary,
                       const std::filesystem::path& out) {
    // Compresses with zlib at level 6 using the preset dictionary as zdict and writes compress
    // output plus flush; ASSERT_EQ on the exit status ends only this helper, not the calling test.
    std::string script =
        "import sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "zdict = open(sys.argv[2], 'rb').read()\n"
        "c = zlib.compressobj(level=6, zdict=zdict)\n"
        "open(sys.argv[3], 'wb').write(c.compress(data) + c.flush())\n";
    auto result = testsupport::runProcess(python3(), {"-c", script, plain, dictionary, out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// Text and line of every token, so two readers can be compared token for token.
std::string readAllTokens(SourceReader& reader) {
    std::string out;
    while (reader.readLogicalLine())
        while (t_token* token = reader.nextToken()) {
            out += token->text() + "@" + std::to_string(token->line()) + " ";
            delete token;
        }
    return out;
}

TEST(PrivateText, PythonDeflatedModuleReadsBack) {
    testsupport::TempDir dir;
    // A carriage return and a line comment, so the deflated reader must skip them just as the
    // plain one does.
    const std::string text = ".a\"main\" .k\"x\" // comment\r\n.e@0 1 @0;\n.b\n";
    testsupport::writeFile(dir / "m.dobj", text);
    testsupport::writeFile(dir / "dict", BuildPresetDictionary());
    deflateWithPython(dir / "m.dobj", dir / "dict", dir / "m.dobjo");

    SourceReader plain;
    plain.open((dir / "m.dobj").string());
    SourceReader deflated;
    // The true argument makes open inflate the file before tokenizing.
    deflated.open((dir / "m.dobjo").string(), true);
    EXPECT_EQ(readAllTokens(deflated), readAllTokens(plain));

    std::string inflated;
    // inflatePrivate reports success as a bool and fills the output string; the result must equal
    // the original bytes.
    ASSERT_TRUE(SourceReader::inflatePrivate(testsupport::readFile(dir / "m.dobjo"), inflated));
    EXPECT_EQ(inflated, text);
}

TEST(PrivateText, HighlyCompressedTextInflatesWhole) {
    // Far more than twelve times smaller once deflated.
    testsupport::TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += ".code 0x3000000 32 @0 1 0;\n";
    text += "last\n";
    testsupport::writeFile(dir / "big.dlib", text);
    testsupport::writeFile(dir / "dict", BuildPresetDictionary());
    deflateWithPython(dir / "big.dlib", dir / "dict", dir / "big.dlibo");
    std::string deflated = testsupport::readFile(dir / "big.dlibo");
    // ASSERT_LT makes sure the ratio really exceeds twelve, so the inflated text is far larger
    // than its input.
    ASSERT_LT(deflated.size() * 12, text.size());
    std::string inflated;
    ASSERT_TRUE(SourceReader::inflatePrivate(deflated, inflated));
    EXPECT_EQ(inflated, text);
}

// Data that is not a zlib stream gives false rather than a partial result.
TEST(PrivateText, CorruptStreamIsRefused) {
    std::string inflated;
    EXPECT_FALSE(SourceReader::inflatePrivate("not a zlib stream at all", inflated));
}

// Opening a corrupt deflated file throws ProgramExit; the captured output is read only to stop the
// capture.
TEST(PrivateText, CorruptFileIsAnInternalError) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "bad.dobjo", "garbage garbage");
    testing::internal::CaptureStdout();
    SourceReader reader;
    EXPECT_THROW(reader.open((dir / "bad.dobjo").string(), true), ProgramExit);
    testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// Carries a number so the list tests can print the order of items through the base t_item links.
struct Numbered : dorasm::t_item {
    explicit Numbered(int n) : number(n) {}
    int number;
};

// Walks forward by nextItem and backward by previousItem; if the two orders differ both are
// returned joined by "!=", so a broken back link shows in the expectation.
std::string order(const dorasm::t_list& list) {
    std::string text;
    for (dorasm::t_item* item = list.firstItem(); item; item = item->nextItem())
        text += std::to_string(static_cast<Numbered*>(item)->number);
    std::string backwards;
    for (dorasm::t_item* item = list.lastItem(); item; item = item->previousItem())
        backwards.insert(0, std::to_string(static_cast<Numbered*>(item)->number));
    return text == backwards ? text : text + "!=" + backwards;
}

// Items moved inside their own list or between lists keep both chains whole.
TEST(ItemList, MovesKeepTheChainsWhole) {
    // The traces show insertBefore(anchor, item) and insertAfter(anchor, item): inserting 0 before
    // 1 gives "1023", then 1 after 3 gives "0231", and inserting an item before itself changes
    // nothing.
    dorasm::t_list list;
    Numbered* items[4];
    for (int i = 0; i < 4; ++i)
        list.append(items[i] = new Numbered(i));
    list.insertBefore(items[1], items[0]);  // already there
    EXPECT_EQ(order(list), "0123");
    list.insertBefore(items[0], items[1]);
    EXPECT_EQ(order(list), "1023");
    list.insertAfter(items[3], items[1]);
    EXPECT_EQ(order(list), "0231");
    list.insertBefore(items[1], items[1]);
    EXPECT_EQ(order(list), "0231");
    dorasm::t_list other;
    // Appending to another list takes item 2 out of the first.
    other.append(items[2]);
    EXPECT_EQ(order(list), "031");
    EXPECT_EQ(order(other), "2");
    // Sizes stay in step with the chains: 3 + 1 items.
    EXPECT_EQ(list.size() + other.size(), 4u);
    // Deleting an item takes it out of its list, leaving "01".
    delete items[3];
    EXPECT_EQ(order(list), "01");
}

}  // namespace
