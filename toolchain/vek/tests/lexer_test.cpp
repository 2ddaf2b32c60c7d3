/*
 * Drives CSymLexStream directly over files written to a temporary folder and checks each token's
 * type, text and value, the line number it reports, the messages it writes and the source lines it
 * stores as it reads. Each stream gets a fresh Assembly whose messages go to a string stream, and
 * each test calls SetTables with the symbol table and keyword tables before the first NextToken.
 * Further tests cover token descriptions and equality, CSymTab codes and data, and the SourceLoc
 * text helpers.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "context.h"
#include "lexstream.h"
#include "parse.h"
#include "vektest.h"

namespace {

using namespace vek;

struct Lexed {
    std::vector<Token> tokens;  // up to, not including, TOKEN_EOF
    std::vector<int> lines;  // the stream's line number at each token
    std::string err;
};

// Writes text to a temporary l.asm, lexes it up to TOKEN_EOF and returns the tokens, their line
// numbers and the messages. The loop stops after 1000 tokens, so a stream that never reaches
// TOKEN_EOF ends the test instead of hanging it.
Lexed lex(const std::string& text) {
    testsupport::TempDir dir;
    const std::string file = (dir / "l.asm").string();
    testsupport::writeFile(file, text);
    std::ostringstream messages;
    Assembly run(messages);
    ProgramRep& rep = run.program;
    KeywordTables tables;
    CSymLexStream stream(file, rep.sources, run.diagnostics);
    stream.SetTables(&rep.symbols, &tables.directives, &tables.instructions, &tables.expressionWords,
                     &tables.registers);
    Lexed result;
    for (int guard = 0; guard < 1000; ++guard) {
        stream.NextToken();
        if (stream.CurrentTok.Type == TOKEN_EOF)
            break;
        result.tokens.push_back(stream.CurrentTok);
        result.lines.push_back(stream.Location().LineNo);
    }
    result.err = messages.str();
    // Messages carry the full temporary path; replacing it with l.asm keeps the expected texts
    // independent of where the folder was made.
    for (size_t at; (at = result.err.find(file)) != std::string::npos;)
        result.err.replace(at, file.size(), "l.asm");
    return result;
}

// A token as type:text:value, for compact expectations.
std::string shown(const Token& t) { return std::to_string(t.Type) + ":" + t.S + ":" + std::to_string(t.D); }

std::vector<std::string> shownAll(const std::string& text) {
    std::vector<std::string> all;
    for (const Token& t : lex(text).tokens)
        all.push_back(shown(t));
    return all;
}

struct LexCase {
    const char* text;
    std::vector<std::string> tokens;
};

TEST(VekLexer, TokensOfALine) {
    // Each line ends in a line-end token, which shows as type 3 with empty text and value 0.
    const std::string eol = "3::0";
    // Instructions and registers match in any case, and so does AND, but directives match only in
    // upper case: org and .code lex like the plain name abc with value -1, and EQU after a dot
    // stays a separate token. 0x10 and 1FH are not hexadecimal, H'1G stops at G, h' is no prefix,
    // and an overlong decimal is clamped to 2147483647. A ';' inside quotes starts no comment, an
    // unknown escape drops its backslash, and a quote inside a name stays in the name.
    const LexCase cases[] = {
        {"ld AL,#5", {"8:ld:67", "9:AL:149", "5:,:140", "5:#:141", "13:5:5", eol}},
        {"Ld al,#5", {"8:Ld:67", "9:al:149", "5:,:140", "5:#:141", "13:5:5", eol}},
        {"org 0", {"10:org:-1", "13:0:0", eol}},
        {"ORG 0", {"6:ORG:40", "13:0:0", eol}},
        {".code", {"4:.:0", "10:code:-1", eol}},
        {".CODE", {"6:CODE:9", eol}},
        {"CODE", {"10:CODE:-1", eol}},
        {".IMPORT", {"6:IMPORT:43", eol}},
        {"IMPORT", {"10:IMPORT:-1", eol}},
        {".EQU", {"4:.:0", "6:EQU:41", eol}},
        {"H'ff H'FF B'101 D'12", {"13:ff:255", "13:FF:255", "13:101:5", "13:12:12", eol}},
        {"0x10", {"13:0:0", "10:x10:-1", eol}},
        {"1FH", {"13:1:1", "10:FH:-1", eol}},
        {"h'ff", {"10:h'ff:-1", eol}},
        {"H'1G", {"13:1:1", "10:G:-1", eol}},
        {"99999999999", {"13:99999999999:2147483647", eol}},
        {"abc ; comment 'x", {"10:abc:-1", eol}},
        {"'a;b' \"c'd\"", {"11:a;b:0", "11:c'd:0", eol}},
        {"'a\\qb'", {"11:ab:0", eol}},
        {"'\\x41\\t\\\\\\''", {"11:A\t\\':0", eol}},
        {"P'AB' P\"C\" Pq", {"12:AB:0", "12:C:0", "10:Pq:-1", eol}},
        {"name'x;y' z", {"10:name'x;y':-1", "10:z:-1", eol}},
        {"a'b c", {"10:a'b:-1", "10:c:-1", eol}},
        {".5", {"14:.:0", "13:5:5", eol}},
        {"(){}<>!&+-*/,#@=:",
         {"5:(:128", "5:):129", "5:{:130", "5:}:131", "5:<:132", "5:>:133", "5:!:134", "5:&:135", "5:+:136", "5:-:137",
          "5:*:138", "5:/:139", "5:,:140", "5:#:141", "5:@:142", "5:=:143", "5:::144", eol}},
        {"AND and MOD E sp Flags", {"8:AND:49", "8:and:49", "7:MOD:99", "7:E:103", "9:sp:154", "9:Flags:157", eol}},
        {"a \\ b", {"10:a:-1", "4:\\:0", "10:b:-1", eol}},
        {"$x ^y ?z _w", {"10:$x:-1", "10:^y:-1", "10:?z:-1", "10:_w:-1", eol}},
        {"a\r\nb", {"10:a:-1", eol, "10:b:-1", eol}},
        {"last", {"10:last:-1", eol}},
        {"\t\x01q", {"10:q:-1", eol}},
    };
    for (const LexCase& c : cases)
        EXPECT_EQ(shownAll(c.text), c.tokens) << c.text;
}

TEST(VekLexer, ContinuedLinesCountBothLines) {
    const auto result = lex("a \\\nb\nc\n");
    ASSERT_EQ(result.tokens.size(), 5u);
    EXPECT_EQ(shown(result.tokens[1]), "10:b:-1");
    EXPECT_EQ(result.lines[1], 1);  // still the first statement
    EXPECT_EQ(shown(result.tokens[3]), "10:c:-1");
    EXPECT_EQ(result.lines[3], 3);
}

TEST(VekLexer, BytesOutsideAsciiAreReportedOnceEachAndPassedOver) {
    // The two bytes before q each give an error token and a message. The byte in the comment is
    // ignored and the one in quotes is kept as string text, so only two messages appear.
    const auto result = lex("\xa3\xa3q ; \xa3 in a comment\n'\xa3'\n");
    ASSERT_EQ(result.tokens.size(), 6u);
    EXPECT_EQ(result.tokens[0].Type, TOKEN_ERROR);
    EXPECT_EQ(result.tokens[1].Type, TOKEN_ERROR);
    EXPECT_EQ(shown(result.tokens[2]), "10:q:-1");
    EXPECT_EQ(shown(result.tokens[4]), "11:\xa3:0");
    EXPECT_EQ(result.err, "Poor quality file.\nPoor quality file.\n");
}

TEST(VekLexer, StringCutByTheLineEnd) {
    const auto result = lex("'abc\nx\n");
    ASSERT_EQ(result.tokens.size(), 4u);
    EXPECT_EQ(shown(result.tokens[0]), "11:abc:0");
    EXPECT_EQ(result.tokens[1].Type, TOKEN_EOL);
    EXPECT_EQ(result.err, "[l.asm:1] Newline in string literal\n");
}

TEST(VekLexer, LinesAreKeptWithoutCarriageReturns) {
    testsupport::TempDir dir;
    // The CRLF line, the empty line and the unterminated last line are all stored ending in a
    // single line feed, with leading spaces kept.
    testsupport::writeFile(dir / "k.asm", "  one\r\ntwo\n\nlast");
    std::ostringstream messages;
    Assembly run(messages);
    ProgramRep& rep = run.program;
    KeywordTables tables;
    CSymLexStream stream((dir / "k.asm").string(), rep.sources, run.diagnostics);
    stream.SetTables(&rep.symbols, &tables.directives, &tables.instructions, &tables.expressionWords,
                     &tables.registers);
    do
        stream.NextToken();
    while (stream.CurrentTok.Type != TOKEN_EOF);
    // LastOpened gives the file the stream opened; its LineCount reaches 4 only after the lexer
    // has read up to TOKEN_EOF.
    SourceFile* file = rep.sources.LastOpened();
    ASSERT_EQ(file->LineCount(), 4);
    EXPECT_EQ(file->Line(1), "  one\n");
    EXPECT_EQ(file->Line(2), "two\n");
    EXPECT_EQ(file->Line(3), "\n");
    EXPECT_EQ(file->Line(4), "last\n");
}

// Only a carriage return right before a line feed belongs to the line end;
// any other stays in the line, and a last line without a line end gets one.
TEST(VekLexer, LineEndsOfTheStoredLines) {
    // Each case pairs raw file bytes with the lines that must be stored from them.
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {"\n"}},
        {"a\r\r\nb", {"a\r\n", "b\n"}},
        {"a\rb\r\n", {"a\rb\n"}},
        {"end\r", {"end\r\n"}},
        {std::string("n\0l\r\n", 5), {std::string("n\0l\n", 4)}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "e.asm", c.bytes);
        std::ostringstream messages;
        Assembly run(messages);
        ProgramRep& rep = run.program;
        KeywordTables tables;
        CSymLexStream stream((dir / "e.asm").string(), rep.sources, run.diagnostics);
        stream.SetTables(&rep.symbols, &tables.directives, &tables.instructions, &tables.expressionWords,
                         &tables.registers);
        SourceFile* file = rep.sources.LastOpened();
        // Lines are stored as the lexer reads them, not before.
        EXPECT_EQ(file->LineCount(), 0);
        do
            stream.NextToken();
        while (stream.CurrentTok.Type != TOKEN_EOF);
        EXPECT_EQ(file->LineCount(), static_cast<int>(c.lines.size())) << c.bytes;
        // The bound also checks LineCount, so a count that is too short fails the check above
        // without reading past the stored lines.
        for (size_t i = 0; i < c.lines.size() && static_cast<int>(i) < file->LineCount(); ++i)
            EXPECT_EQ(file->Line(static_cast<int>(i) + 1), c.lines[i]) << c.bytes;
    }
}

TEST(VekLexer, DescriptionsAndEquality) {
    // Describe gives a category, plus the text for keywords and names; a pstring literal falls
    // through to Unknown Type.
    EXPECT_EQ(Token(TOKEN_OPERATOR, OP_COMMA).Describe(), "Operator ");
    EXPECT_EQ(Token(TOKEN_DIRECTIVE, "ENDS", DIR_ENDS).Describe(), "Keyword ENDS");
    EXPECT_EQ(Token(TOKEN_IDENTIFIER, "x", 5).Describe(), "Identifier x");
    EXPECT_EQ(Token(TOKEN_DWORD_LITERAL, 0).Describe(), "Long Literal");
    EXPECT_EQ(Token(TOKEN_FRACTION_LITERAL, 0).Describe(), "Fractional Literal");
    EXPECT_EQ(Token(TOKEN_PSTRING_LITERAL, 0).Describe(), "Unknown Type");
    // In these cases operators and names compare equal when type and value match, whatever their
    // text, while two punctuation tokens with value 0 differ by their text.
    EXPECT_TRUE(Token(TOKEN_OPERATOR, "", OP_COMMA).Equals(Token(TOKEN_OPERATOR, ",", OP_COMMA)));
    EXPECT_FALSE(Token(TOKEN_PUNCT, ".", 0).Equals(Token(TOKEN_PUNCT, "\\", 0)));
    EXPECT_TRUE(Token(TOKEN_IDENTIFIER, "a", 1030).Equals(Token(TOKEN_IDENTIFIER, "b", 1030)));
}

TEST(VekSymTab, CodesNamesAndData) {
    CSymTab table;
    // Codes start at 1025, and adding a name already in the table returns its existing code.
    EXPECT_EQ(table.AddSymbol("first"), 1025);
    EXPECT_EQ(table.AddSymbol("second"), 1026);
    EXPECT_EQ(table.AddSymbol("first"), 1025);
    EXPECT_EQ(table.Lookup("second"), 1026);
    EXPECT_EQ(table.Lookup("third"), -1);
    EXPECT_EQ(table.GetName(1026), "second");
    EXPECT_EQ(table.GetName(7), "");
    // Data can only be attached to a name that is already in the table, and Add refuses a code in
    // use; both throw EAsm.
    EXPECT_THROW(table.SetData("third", std::make_unique<CSourceSymbolData>("third")), EAsm);
    EXPECT_THROW(table.Add("again", 1025), EAsm);
    table.SetData("first", std::make_unique<CSourceSymbolData>("first"));
    // The copy holds its own clone of each data object, so the pointers differ while the names
    // match.
    CSymTab copy(table);
    ASSERT_NE(copy.GetData("first"), nullptr);
    EXPECT_NE(copy.GetData("first"), table.GetData("first"));  // cloned, not shared
    EXPECT_EQ(copy.GetData(1025)->Name, "first");
    // Clear also resets numbering, so the next new name gets 1025 again.
    table.Clear();
    EXPECT_EQ(table.AddSymbol("new"), 1025);
}

TEST(VekSourceLoc, LocationTexts) {
    SourceFile file("prog.asm");
    // The line number is padded to five digits, and longer numbers are printed in full.
    EXPECT_EQ((SourceLoc{&file, 12, 0}).Text(), "[prog.asm:00012] ");
    EXPECT_EQ((SourceLoc{&file, 100000, 0}).Text(), "[prog.asm:100000] ");
    EXPECT_EQ(TrimLeft(" \t x \n"), "x \n");
    // ToUpper changes only ASCII letters and leaves the byte 0xA3 as it is.
    EXPECT_EQ(ToUpper("ab\xa3z"), "AB\xa3Z");
    // IntToText pads 42 on the left with '0' up to width 5.
    EXPECT_EQ(IntToText(42, 5, '0'), "00042");
}

}  // namespace
