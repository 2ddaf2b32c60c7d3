// The switch parser, command-line files and the message log.
#include <gtest/gtest.h>

#include "imagetools/messagelog.h"
#include "imagetools/switches.h"
#include "testsupport/process.h"

using namespace imagetools;

namespace {

using Values = std::map<std::string, std::vector<std::string>>;

struct ParseCase {
    const char* what;
    std::vector<std::string> known;
    std::vector<std::string> args;
    bool ok;
    Values switches;  // every switch expected present, with its values
    std::vector<std::string> absent;  // switches expected absent
    std::vector<std::string> positional;
    std::string errors;
};

// Every check carries the case's description so a failing row can be found. An expected switch
// must be both reported by has() and given by values(). Its values must match exactly and in
// order.
void checkCase(const SwitchParser& parser, const ParseCase& c) {
    EXPECT_EQ(parser.ok(), c.ok) << c.what;
    EXPECT_EQ(parser.errors(), c.errors) << c.what;
    for (const auto& [name, expected] : c.switches) {
        std::vector<std::string> values;
        EXPECT_TRUE(parser.has(name)) << c.what << " " << name;
        // values() returns true for a present switch even when it took no values, as with
        // "pedantic" mapped to an empty list.
        EXPECT_TRUE(parser.values(name, values)) << c.what << " " << name;
        EXPECT_EQ(values, expected) << c.what << " " << name;
    }
    for (const std::string& name : c.absent)
        EXPECT_FALSE(parser.has(name)) << c.what << " " << name;
    // On a failed parse, positional() is expected to return false for every index, so only the
    // return value is compared and the output is read only when the parse succeeded.
    for (std::size_t k = 0; k < c.positional.size(); ++k) {
        std::string p;
        EXPECT_EQ(parser.positional(k, p), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(p, c.positional[k]) << c.what;
        }
    }
    // The index one past the last expected positional must fail and leave its output string
    // exactly as it was.
    std::string beyond = "unchanged";
    EXPECT_FALSE(parser.positional(c.positional.size(), beyond)) << c.what;
    EXPECT_EQ(beyond, "unchanged") << c.what;
}

}  // namespace

TEST(SwitchParser, Table) {
    // "p3" and "pedantic" share the first letter, so these names test which known name an argument
    // is matched against. For example, "-pedantic" must not become "p3" with a joined value.
    const std::vector<std::string> apd = {"a", "c", "p3", "pedantic"};
    // The rows show the rules. Arguments before the first switch are positional, with the program
    // name at index 0. Later plain arguments are values of the switch before them, up to the next
    // switch. Text joined to a switch is its first value. A repeated switch gathers its values in
    // order. An unknown switch fails the whole parse, so even "-a", which came earlier, is then
    // reported absent. A lone "-" gives an unknown switch with an empty name.
    const std::vector<ParseCase> cases = {
        {"longest of the sorted names", apd, {"prog", "-pedantic"}, true, {{"pedantic", {}}}, {"p3"}, {"prog"}, ""},
        {"value joined to the switch", apd, {"prog", "-p3x"}, true, {{"p3", {"x"}}}, {"pedantic"}, {"prog"}, ""},
        {"unknown switch",
         apd,
         {"prog", "-a", "v", "-p", "-c"},
         false,
         {},
         {"a", "c"},
         {"prog"},
         "p option is unknown. "},
        {"values up to the next switch",
         SwitchParser::allSwitchNames(),
         {"dfumake", "-s", "a.vpv", "b.vpv", "-d", "c.vdv"},
         true,
         {{"s", {"a.vpv", "b.vpv"}}, {"d", {"c.vdv"}}},
         {"f"},
         {"dfumake"},
         ""},
        {"positional before the first switch",
         SwitchParser::allSwitchNames(),
         {"prog", "in.dfu", "x", "-v"},
         true,
         {{"v", {}}},
         {},
         {"prog", "in.dfu", "x"},
         ""},
        {"repeated switches accumulate",
         SwitchParser::allSwitchNames(),
         {"prog", "-ffirst", "-s", "x", "-f", "second"},
         true,
         {{"f", {"first", "second"}}, {"s", {"x"}}},
         {},
         {"prog"},
         ""},
        {"a lone switch character is unknown", apd, {"prog", "-"}, false, {}, {}, {"prog"}, " option is unknown. "},
    };
    for (const ParseCase& c : cases) {
        SwitchParser parser(c.known);
        // The pointers come from strings held in the case table, which outlive the parse.
        std::vector<const char*> argv;
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        EXPECT_EQ(parser.ParseSwitches(int(argv.size()), argv.data()), c.ok) << c.what;
        checkCase(parser, c);
    }
}

TEST(SwitchParser, ValueLeavesOutputWhenNoValue) {
    SwitchParser parser(SwitchParser::allSwitchNames());
    ASSERT_TRUE(parser.ParseSwitches({"prog", "-v", "-o", "out.dfu"}));
    std::string out = "keep";
    // A present switch with no value makes value() return true without writing to its output.
    EXPECT_TRUE(parser.value("v", out));
    EXPECT_EQ(out, "keep");
    EXPECT_TRUE(parser.value("o", out));
    EXPECT_EQ(out, "out.dfu");
    // An absent switch returns false.
    EXPECT_FALSE(parser.value("f", out));
}

TEST(SwitchParser, ParseText) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"quotes group, the blank after them emits an empty token", "-i \"one two\" -v ", {"-i", "one two", "", "-v"}},
        {"blanks collapse", "a   b ", {"a", "b"}},
        {"leading blank emits an empty token", " a ", {"", "a"}},
        {"single quotes", "'x y'z ", {"x y", "z"}},
        {"characters before a quote stay", "ab\"c d\" ", {"abc d", ""}},
        {"backslash takes the next character", "a\\ b\\\"c ", {"a b\"c"}},
        {"backslash at the end is dropped", "a \\", {"a"}},
        {"unterminated quote is dropped", "a \"b c", {"a"}},
        {"empty quotes emit an empty token", "\"\" ", {"", ""}},
    };
    // A blank ends a token, and a run of blanks emits only one. A closing quote ends the token
    // built so far, with any text before the quote included. The blank that follows then emits the
    // empty current token. The rows without a trailing blank lose their last, incomplete token.
    for (const Case& c : cases)
        EXPECT_EQ(splitCommandLineText(c.text), c.tokens) << c.what;

    SwitchParser parser(SwitchParser::allSwitchNames());
    // parseText splits the text with the rules above and puts a program name in front. So "-i" is
    // parsed as a switch and the empty token becomes a second value of "i".
    ASSERT_TRUE(parser.parseText("-i \"one two\" -v "));
    std::vector<std::string> values;
    ASSERT_TRUE(parser.values("i", values));
    EXPECT_EQ(values, (std::vector<std::string>{"one two", ""}));
    EXPECT_TRUE(parser.has("v"));
    std::string p;
    ASSERT_TRUE(parser.positional(0, p));
    EXPECT_EQ(p, "dummy application name");
}

TEST(SwitchParser, CommandLineFile) {
    testsupport::TempDir dir;
    // The file mixes CRLF and LF endings, comment lines starting with "#", an empty line, an
    // indented line and a last line with no line ending.
    testsupport::writeFile(dir / "build.cl", "# a comment\r\n-f out.dfu\r\n\r\n -s \"my stack.vpv\"\r\n#-v\n-pedantic");
    std::string text;
    ASSERT_TRUE(ReadCommandLineFile((dir / "build.cl").string(), text));
    // Comment lines are dropped, and each other line, even the empty one, is added without its
    // ending and followed by one blank. For example, "out.dfu", the empty line and " -s" give
    // three blanks before "-s".
    EXPECT_EQ(text, "-f out.dfu   -s \"my stack.vpv\" -pedantic ");
    SwitchParser parser(SwitchParser::allSwitchNames());
    ASSERT_TRUE(parser.parseText(text));
    std::vector<std::string> values;
    ASSERT_TRUE(parser.values("f", values));
    // The blanks of the empty line and of the indented line run together.
    EXPECT_EQ(values, (std::vector<std::string>{"out.dfu"}));
    ASSERT_TRUE(parser.values("s", values));
    // The blank after the closing quote emits an empty token.
    EXPECT_EQ(values, (std::vector<std::string>{"my stack.vpv", ""}));
    EXPECT_TRUE(parser.has("pedantic"));
    // "#-v" is a comment line, so its switch never reaches the parser.
    EXPECT_FALSE(parser.has("v"));

    // A failed read leaves the output empty, although it held text before.
    EXPECT_FALSE(ReadCommandLineFile((dir / "missing.cl").string(), text));
    EXPECT_EQ(text, "");
    testsupport::writeFile(dir / "comments.cl", "# only\n#comments\n");
    // A file whose lines are all comments counts as a failure, as does a folder with the expected
    // extension.
    EXPECT_FALSE(ReadCommandLineFile((dir / "comments.cl").string(), text));
    std::filesystem::create_directory(dir / "folder.cl");
    EXPECT_FALSE(ReadCommandLineFile((dir / "folder.cl").string(), text));
}

TEST(MessageLog, CollectByLevel) {
    MessageLog log;
    log.add(1, "first ");
    log.add(2, "second ");
    log.add(1, "third ");
    log.add(5, "fifth ");
    // collect(upper, lower) joins, in the order added, the messages whose level is from lower to
    // upper. So (1, 0) gives the two level-1 messages, (2, 2) gives only level 2, and (0, 1) gives
    // nothing.
    EXPECT_EQ(log.collect(1, 0), "first third ");
    EXPECT_EQ(log.collect(2, 2), "second ");
    EXPECT_EQ(log.collect(5, 0), "first second third fifth ");
    EXPECT_EQ(log.collect(0, 1), "");
}

TEST(MessageLog, FixedForms) {
    using namespace messages;
    // The exact text is fixed, spacing included. Most forms end in a newline, while cannotOpen and
    // invalidApplication end in ". " so more text can follow on the same line.
    EXPECT_EQ(output("DFU file", true), "DFU file output correctly.\n");
    EXPECT_EQ(output("DFU file", false), "DFU file write failure.\n");
    EXPECT_EQ(added("a.vpv", kVx2Stack), "a.vpv added as vx2 or later stack.\n");
    EXPECT_EQ(notA("b.app", kVx01App), "b.app is not a vx01 app.\n");
    EXPECT_EQ(result("File", true), "File inserted.\n");
    EXPECT_EQ(result("Triple", false), "Triple ignored.\n");
    // The first flag chooses "added" or "not added", and the second chooses VX02 or VX01.
    EXPECT_EQ(tripleAdded(false, true), "Triple not added as VX02 ps.\n");
    EXPECT_EQ(tripleAdded(true, false), "Triple added as VX01 ps.\n");
    EXPECT_EQ(missing("x"), "File x does not exist.\n");
    EXPECT_EQ(opened("x"), "File x opened.\n");
    EXPECT_EQ(cannotOpen("x"), "Could not open file x. ");
    EXPECT_EQ(comment("hello"), "Added comment: \"hello\".\n");
    EXPECT_EQ(noSpace(kFileSystem), "No space for another file system.\n");
    EXPECT_EQ(hidden("x"), "x would never be used (hidden by exiting variants).\n");
    EXPECT_EQ(invalidApplication("x"), "Application x failed to validate. ");
    EXPECT_EQ(internalError("3"), "\nInternal Error: 3\n\n");
    EXPECT_EQ(vx01Conflict("x"), "xis incompatible with vx01 stack already in place.\n");
    EXPECT_EQ(mismatch(kFieldVmTrapsets), "Application/stack mismatch on vm trapsets.\n");
    EXPECT_EQ(noStack("x"), "x doesn't match any vx2 or later stack.\n");
    EXPECT_EQ(unreadable("x"), "x is unreadable.\n");
    EXPECT_EQ(duplicates("x"), "x contains duplicated keys.\n");
    EXPECT_EQ(noKeys("x"), "x doesn't contain any keys.\n");
    EXPECT_EQ(value("1/2/3"), "Calculating value of app with vm/ts/len = 1/2/3.\n");
    EXPECT_EQ(geometry("0x3"), "FG[VX] for exisiting stacks = 0x3.\n");
}
