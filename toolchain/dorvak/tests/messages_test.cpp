// The message layer: prefixes, error context, line state, quoting, text
// buffers and the format limit.
#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <string>

#include "dorasm/messages.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "dorasm/token.h"
#include "testsupport/process.h"

namespace {

using namespace dorasm;

// Reads logical lines until a token with this text turns up and returns it, or returns nullptr
// once the reader runs out; the caller then owns the returned token.
t_token* tokenAt(SourceReader& reader, const std::string& text) {
    while (reader.readLogicalLine())
        while (t_token* t = reader.nextToken()) {
            if (t->text() == text)
                return t;
            // Tokens that are passed over are deleted here, because nothing else keeps them.
            delete t;
        }
    return nullptr;
}

TEST(Messages, ErrorContextKeepsTabsAndMarksTheToken) {
    testsupport::TempDir dir;
    const std::string file = (dir / "ctx.asm").string();
    testsupport::writeFile(file, "first line\r\n\t   target x;\r\n");
    SourceReader reader;
    reader.open(file);
    t_token* token = tokenAt(reader, "target");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->column(), 5);

    // The error count is global and carries over from earlier tests, so the check below is made
    // relative to this value.
    int errors = ErrorCount();
    testing::internal::CaptureStdout();
    // The expected output shows this open line ended with a newline before the error text starts.
    Print("Preprocessing file ctx.asm...");  // a line left open
    Error(token, "%s is not allowed here", token->description());
    Warning(token, "careful");
    // With no token there is no file, line or context line, only the message text.
    Error(nullptr, "no location");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Preprocessing file ctx.asm...\n"
              "ERROR:   " +
                  file +
                  " 2: <identifier> is not allowed here\n"
                  "\t   target x;\n"
                  "\t   ^^^^^^\n"
                  "WARNING: " +
                  file +
                  " 2: careful\n"
                  "\t   target x;\n"
                  "\t   ^^^^^^\n"
                  "ERROR:   no location\n");
    // Only the two errors count; the warning leaves the count alone.
    EXPECT_EQ(ErrorCount(), errors + 2);

    // Switched off by -nc, and never for text without a line.
    settings().errorContext = false;
    testing::internal::CaptureStdout();
    Error(token, "quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR:   " + file + " 2: quiet\n");
    // Settings are global, so the context is switched back on for the checks and tests that
    // follow.
    settings().errorContext = true;
    SourceLocation commandLine{"<command line>", -1, 1, 3};
    testing::internal::CaptureStdout();
    // This location has line -1, and the output shows no context line after it even though
    // errorContext is on.
    ErrorAt(commandLine, "Expected '=' in -D");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR:   <command line> -1: Expected '=' in -D\n");
    // The token is kept alive until here because every message above reads its location and text
    // from it.
    delete token;
}

// Quotes and backslashes get a backslash in front, and tab, newline and carriage return become \t,
// \n and \r. The last case shows other bytes as a backslash, a 0 and the octal value, so 0x7f
// becomes \0177.
TEST(Messages, QuotesStrings) {
    EXPECT_EQ(QuoteString("plain"), "\"plain\"");
    EXPECT_EQ(QuoteString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(QuoteString("\t\n\r"), "\"\\t\\n\\r\"");
    // The length 3 is given so the string is built from exactly these three bytes.
    EXPECT_EQ(QuoteString(std::string("\x01\x7f\xff", 3)), "\"\\01\\0177\\0377\"");
}

// Comparison is case-sensitive until it is switched off, so "Abc" sorts below "abc" because 'A' is
// below 'a'. Without case, "ab" is a shorter prefix and sorts below "Abc". findLast gives the
// index of the last match, which is 3 in "Abc/d".
TEST(Messages, TextBuffer) {
    TextBuffer text("Abc");
    EXPECT_LT(text.compare("abc"), 0);
    text.setCaseSensitive(false);
    EXPECT_EQ(text.compare("aBC"), 0);
    EXPECT_GT(text.compare("ab"), 0);
    text.append('/');
    text.append("d");
    EXPECT_EQ(text.str(), "Abc/d");
    EXPECT_EQ(text.findLast('/'), 3u);
    EXPECT_EQ(text.quoted().str(), "\"Abc/d\"");
}

// Format returns a C string, so EXPECT_STREQ compares the text it points to.
TEST(Messages, FormatsIntoTheSharedBuffer) { EXPECT_STREQ(Format("%s %d", "line", 7), "line 7"); }

// The status a step stopped the run with, or none when it returned.
template <typename Step>
std::optional<int> stopStatus(Step step) {
    // Output is captured and then dropped so the step's messages stay out of the test log.
    testing::internal::CaptureStdout();
    // A stop arrives as a thrown ProgramExit that carries the exit status; status stays empty when
    // the step returns normally.
    std::optional<int> status;
    try {
        step();
    } catch (const ProgramExit& stop) {
        status = stop.status;
    }
    testing::internal::GetCapturedStdout();
    return status;
}

TEST(Messages, StopsAndLimits) {
    // A text of kFormatBufferSize characters does not fit the format limit, so Format stops the
    // run with status -1, just as Fatal and an internal error do.
    std::string big(kFormatBufferSize, 'x');
    EXPECT_EQ(stopStatus([&] { Format("%s", big.c_str()); }), -1);
    EXPECT_EQ(stopStatus([] { Fatal(nullptr, "stop"); }), -1);
    EXPECT_EQ(stopStatus([] { DORASM_INTERNAL_ERROR("Illegal type %d", 3); }), -1);
    const int limit = settings().maxErrors;
    // With the limit set two above the current count, the first error lets the run go on and the
    // second reaches the limit and stops it.
    settings().maxErrors = ErrorCount() + 2;
    EXPECT_EQ(stopStatus([] { Error(nullptr, "one"); }), std::nullopt);
    EXPECT_EQ(stopStatus([] { Error(nullptr, "two"); }), -1);
    // The limit is taken again from the new count before the warning check.
    settings().maxErrors = ErrorCount() + 2;
    EXPECT_EQ(stopStatus([] {
                  for (int i = 0; i < 100; ++i)
                      Warning(nullptr, "warnings never stop the program");
              }),
              std::nullopt);
    // The limit and the message counts are global, so both are restored for later tests.
    settings().maxErrors = limit;
    ResetMessageCounts();
}

}  // namespace
