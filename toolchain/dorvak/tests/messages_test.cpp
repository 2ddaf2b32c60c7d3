// The message layer: prefixes, error context, line state, quoting, text
// buffers and the format limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dorasm/messages.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "dorasm/token.h"
#include "testsupport/process.h"

namespace {

using namespace dorasm;

t_token* tokenAt(SourceReader& reader, const std::string& text) {
    while (reader.readLogicalLine())
        while (t_token* t = reader.nextToken()) {
            if (t->text() == text) return t;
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

    int errors = ErrorCount();
    testing::internal::CaptureStdout();
    Print("Preprocessing file ctx.asm...");  // a line left open
    Error(token, "%s is not allowed here", token->description());
    Warning(token, "careful");
    Error(nullptr, "no location");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Preprocessing file ctx.asm...\n"
              "ERROR:   " + file + " 2: <identifier> is not allowed here\n"
              "\t   target x;\n"
              "\t   ^^^^^^\n"
              "WARNING: " + file + " 2: careful\n"
              "\t   target x;\n"
              "\t   ^^^^^^\n"
              "ERROR:   no location\n");
    EXPECT_EQ(ErrorCount(), errors + 2);

    // Switched off by -nc, and never for text without a line.
    settings().errorContext = false;
    testing::internal::CaptureStdout();
    Error(token, "quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR:   " + file + " 2: quiet\n");
    settings().errorContext = true;
    SourceLocation commandLine{"<command line>", -1, 1, 3};
    testing::internal::CaptureStdout();
    ErrorAt(commandLine, "Expected '=' in -D");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR:   <command line> -1: Expected '=' in -D\n");
    delete token;
}

TEST(Messages, QuotesStrings) {
    EXPECT_EQ(QuoteString("plain"), "\"plain\"");
    EXPECT_EQ(QuoteString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(QuoteString("\t\n\r"), "\"\\t\\n\\r\"");
    EXPECT_EQ(QuoteString(std::string("\x01\x7f\xff", 3)), "\"\\01\\0177\\0377\"");
}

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

TEST(Messages, FormatsIntoTheSharedBuffer) {
    EXPECT_STREQ(Format("%s %d", "line", 7), "line 7");
}

TEST(MessagesDeathTest, StopsAndLimits) {
    std::string big(kFormatBufferSize, 'x');
    EXPECT_EXIT(Format("%s", big.c_str()), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(Fatal(nullptr, "stop"), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(DORASM_INTERNAL_ERROR("Illegal type %d", 3), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            settings().maxErrors = 2;
            Error(nullptr, "one");
            Error(nullptr, "two");
            std::exit(0);
        },
        testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            settings().maxErrors = 2;
            for (int i = 0; i < 100; ++i) Warning(nullptr, "warnings never stop the program");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
