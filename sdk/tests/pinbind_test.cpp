// pinbind: its reader in-process; the program, its golden outputs and the
// generated state machine as processes.
#include <gtest/gtest.h>

#include "golden.h"
#include "grammar.h"
#include "sdktest.h"

namespace fs = std::filesystem;
using sdktest::kFixtures;
using sdktest::run;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Fixture folders: the pinbind one holds the golden folder and the driver files, and chiplib holds
// the headers that generated C is compiled against.
const fs::path kPinbind = kFixtures / "pinbind";
const fs::path kPinbindChipLib = kFixtures / "chiplib";

pinbind::Grammar parse(const std::string& text) {
    pinbind::Grammar g;
    // The file name "t.button" is what time-range errors quote as "(t.button line N)".
    g.read(text, "t.button");
    return g;
}

// Joins the error text and the offending line with a space, and the line keeps its newline. An
// error with no line, such as "Too many pins defined. ", ends in the space. Exceptions of other
// types are not caught here.
std::string pinbindErrorOf(const std::string& text) {
    try {
        parse(text);
    } catch (const pinbind::PinbindError& e) {
        return e.text + " " + e.line;
    }
    return "no error";
}

}  // namespace

TEST(PinbindReader, Words) {
    int position;
    // Leading spaces and tabs are skipped. position is the index just past the word, here 4, the
    // space before DOWN.
    EXPECT_EQ(pinbind::getfirstword(" \tUP DOWN\n", position), "UP");
    EXPECT_EQ(position, 4);
    EXPECT_EQ(pinbind::getfirstword("DOWN\n", position), "DOWN");
    // -1 marks that no further word follows on the line.
    EXPECT_EQ(position, -1);
    EXPECT_EQ(pinbind::getfirstword("  \n", position), "");
    EXPECT_EQ(position, -1);
    // convert_atoi reads a leading signed number and stops at the first other character; text with
    // no number gives 0.
    EXPECT_EQ(pinbind::convert_atoi("-12x"), -12);
    EXPECT_EQ(pinbind::convert_atoi("UP"), 0);
}

TEST(PinbindReader, HeldWithRepeatLine) {
    // A held line followed by a repeat line over the same pins makes one holdRepeatPress message
    // carrying both times. The pins keep their line order, UP then DOWN, which is 7 then 6.
    const auto g = parse("pio 7 UP\npio 6 DOWN\nmessage RESET\nUP DOWN held 1000\nUP DOWN repeat 500\n");
    ASSERT_EQ(g.messages.size(), 1u);
    EXPECT_EQ(g.messages[0].press_type, pinbind::holdRepeatPress);
    EXPECT_EQ(g.messages[0].time, 1000);
    EXPECT_EQ(g.messages[0].repeat_time, 500);
    EXPECT_EQ(g.messages[0].pins, (std::vector<int>{7, 6}));
}

TEST(PinbindReader, ModelEdges) {
    // A keyword line straight after an open message is consumed by it.
    auto g = parse("pio 1 A\nmessage M\nA enter\npio 2 B\n");
    ASSERT_EQ(g.messages.size(), 1u);
    EXPECT_EQ(g.messages[0].press_type, pinbind::SinglePress);
    // "pio 2 B" was taken into message M instead of being read as a pin, so pin 2 never gets a
    // name.
    EXPECT_TRUE(g.pin_names[2].empty());

    // A message without its event line at the end is dropped.
    g = parse("pio 1 A\nmessage M\nA release\nmessage LAST\n");
    // Only M is kept; LAST is not.
    ASSERT_EQ(g.messages.size(), 1u);

    // The external and charger pins and the flags they set.
    g = parse("external 15 E\nchg C\nvreg_raw\npio_raw 40\npio_raw 20\n");
    // An external pin number and the charger map to pin_names slots past the 32 pio numbers;
    // external 15 is expected at 47 and chg at 48.
    EXPECT_EQ(g.pin_names[47], "E");
    EXPECT_EQ(g.pin_names[48], "C");
    EXPECT_TRUE(g.uses_external && g.uses_chg && g.uses_vreg && g.uses_pio && g.uses_high_pio);
    // raw_pins keeps the order of the raw lines, with vreg_raw entered as 49 ahead of the two
    // pio_raw numbers.
    EXPECT_EQ(g.raw_pins, (std::vector<int>{49, 40, 20}));

    // CR LF lines, and a last line without a line end.
    g = parse("pio 1 A\r\nmessage M\r\nA double 300");
    // The CR before each LF is stripped, and the last line counts even without a line end.
    ASSERT_EQ(g.messages.size(), 1u);
    EXPECT_EQ(g.messages[0].time, 300);
    EXPECT_EQ(g.messages[0].press_type, pinbind::DoublePress);

    // A message followed at once by another message line.
    g = parse("pio 1 A\nmessage M\nA enter\nmessage N\nA release\n");
    // The second message line closes M, so both messages are kept.
    EXPECT_EQ(g.messages.size(), 2u);
}

TEST(PinbindReader, ErrorTable) {
    struct Case {
        std::string text;
        std::string error;
    };
    // 64 pin lines are the limit, and a 65th triggers "Too many pins defined." with an empty line
    // part.
    std::string pins64;
    for (int i = 0; i < 64; ++i)
        pins64 += "pio 1 A\n";
    // A name of 50 characters is the maximum, so one more character is an error.
    const std::string name50(50, 'N');
    const std::vector<Case> cases = {
        {"pio\n", "Error on line: pio\n"},
        {"pio 7\n", "Pio number not found: pio 7\n"},
        {"pio 32 X\n", "Pin number defined that is not valid: pio 32 X\n"},
        {"external 16 X\n", "Pin number defined that is not valid: external 16 X\n"},
        {"chg\n", "Error on line: chg\n"},
        {"vreg\n", "Error on line: vreg\n"},
        {"pio_raw\n", "Error on line: pio_raw\n"},
        {"pio_raw 64\n", "Pin number defined that is not valid: pio_raw 64\n"},
        {"debounce\n", "Error on line: debounce\n"},
        {"message\n", "Error on line: message\n"},
        {"pio 1 A\nmessage M\nA enter\nmessage\n", "Error on line: message\n"},
        {"message " + name50 + "X\n", "Message name has too many characters. Maximum = 50 message " + name50 + "X\n"},
        {pins64 + "pio 1 A\n", "Too many pins defined. "},
        {"pio 1 A\nmessage M\n\n", "Pio name not referenced in message: \n"},
        {"pio 1 A\nmessage M\nB enter\n", "Pin name in defined message has not been found: B enter\n"},
        {"pio 1 A\nexternal 1 E\nmessage M\nA E enter\n", "Can't mix external and PIO events: A E enter\n"},
        {"pio 1 A\nmessage M\nA push\n", "No recognised keyword found: A push\n"},
        {"pio 1 A\npio 2 B\nmessage M\nA B held 100\nB A repeat 50\n",
         "Pin name does not match that specified on previous line: B A repeat 50\n"},
        {"pio 1 A\nmessage M\nA held 32768\n",
         "Time must lie between 0 and 32767 ms (t.button line 3): A held 32768\n"},
        {"pio 1 A\nmessage M\nA double -1\n", "Time must lie between 0 and 32767 ms (t.button line 3): A double -1\n"},
        {"pio 1 A\n\nmessage M\nA enter\nA repeat 40000\n",
         "Time must lie between 0 and 32767 ms (t.button line 5): A repeat 40000\n"},
    };
    // Streaming the case text names the failing input in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(pinbindErrorOf(c.text), c.error) << c.text;

    std::string raw65;
    for (int i = 0; i < 65; ++i)
        raw65 += "chg_raw\n";
    // chg_raw lines count toward the same 64-pin limit as pio lines.
    EXPECT_EQ(pinbindErrorOf(raw65), "Too many pins defined. ");

    // The limits themselves are accepted.
    EXPECT_EQ(pinbindErrorOf(pins64), "no error");
    EXPECT_EQ(pinbindErrorOf("message " + name50 + "\n"), "no error");
    // The upper edges of each range are accepted: external 15, a raw charger pin and a held time
    // of 32767.
    EXPECT_EQ(pinbindErrorOf("external 15 X\nchg_raw\npio 1 A\nmessage M\nA held 32767\n"), "no error");
}

TEST(Pinbind, CommandLine) {
    TempDir dir;
    const auto program = testsupport::stagedProgram("pinbind");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-version"}, std::vector<std::string>{"--version", "a", "b", "c"}}) {
        // A version flag as the first argument prints the version text and exits with 1, whatever
        // arguments follow.
        const auto r = testsupport::runProcess(program, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "pinbind from wibble.\nflibble\n");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a"}, std::vector<std::string>{"a", "b", "c"}}) {
        // Any argument count other than two prints the usage on standard error, with the program
        // path and the example file, and exits with 1.
        const auto r = testsupport::runProcess(program, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "\nUsage: " + program.string() + " <text filename> <code filename> \n" +
                             pinbind::get_example_textfile());
    }

    auto r = run("pinbind", {"missing.button", "out"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\nPinbind (.button file error): Unable to read missing.button \n");
    // Neither output file has any content after the failed run.
    EXPECT_EQ(readFile(dir / "out.h"), "");
    EXPECT_EQ(readFile(dir / "out.c"), "");

    r = run("pinbind", {"missing.button", "nofolder/out"}, dir.path());
    // The unwritable output path is what gets reported, even though the input is missing too.
    EXPECT_EQ(r.err, "\nPinbind (.button file error): Unable to write to nofolder/out.h \n");

    writeFile(dir / "bad.button", "pio 40 X\n");
    r = run("pinbind", {"bad.button", "out"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    // A reader error is reported with the error line and an extra newline, and nothing is written
    // to the code file.
    EXPECT_EQ(r.err, "\nPinbind (.button file error): Pin number defined that is not valid: pio 40 X\n\n");
    EXPECT_EQ(readFile(dir / "out.c"), "");
}

TEST(Pinbind, GoldenOutputsAndWarningFreeCompile) {
    // Runs the shared golden check over the .button inputs in the golden folder, using the chiplib
    // headers.
    sdktest::checkGeneratorGoldens("pinbind", kPinbind / "golden", ".button", kPinbindChipLib);
}

TEST(Pinbind, ExampleInTheUsageTextIsTheGoldenExample) {
    // Ties the example shown in the usage text to a file that the golden check covers.
    EXPECT_EQ(pinbind::get_example_textfile(), readFile(kPinbind / "golden" / "example.button"));
}

TEST(Pinbind, GeneratedStateMachineBehaves) {
    // Generates code named "buttons" from driver.button, builds it with driver.c, feeds it
    // driver.input and compares its standard output with driver.expected.
    const auto r = sdktest::runGeneratedWithDriver("pinbind", kPinbind / "driver.button", "buttons",
                                                   kPinbind / "driver.c", kPinbindChipLib,
                                                   readFile(kPinbind / "driver.input"));
    EXPECT_EQ(r.exitCode, 0);
    // Among others: a held_release of an external pin that is pending while a
    // repeating held message fires is still sent on release (X_LONG at 9400).
    EXPECT_EQ(r.out, readFile(kPinbind / "driver.expected"));
}

TEST(Pinbind, PathInTheCodeNameKeepsAValidGuard) {
    TempDir dir;
    fs::create_directory(dir / "gen");
    writeFile(dir / "b.button", "pio 1 A\nmessage M\nA enter\n");
    // A code name with a folder part: the files land in gen/ and keep the full name, so they are
    // my.keys.h and my.keys.c.
    ASSERT_EQ(run("pinbind", {"b.button", "gen/my.keys"}, dir.path()).exitCode, 0);
    const std::string header = readFile(dir / "gen" / "my.keys.h");
    // The guard comes from the path, upper-cased with '/' and '.' turned into '_' and with a
    // leading underscore, so it stays a valid identifier.
    EXPECT_NE(header.find("#ifndef _GEN_MY_KEYS_H\n#define _GEN_MY_KEYS_H\n"), std::string::npos);
    // The C file includes its header by the same relative path, which is why the compile below
    // adds "-I .".
    EXPECT_NE(readFile(dir / "gen" / "my.keys.c").find("#include \"gen/my.keys.h\""), std::string::npos);
    // Compiling with -Wall and -Werror makes any warning in the generated file fail the test.
    const auto cc = sdktest::compileC(
        {"-c", "-Wall", "-Werror", "-I", kPinbindChipLib.string(), "-I", ".", "gen/my.keys.c", "-o", "my.o"},
        dir.path());
    EXPECT_EQ(cc.exitCode, 0) << cc.err;
}

TEST(PinbindWriter, KeyStatesAndSharedNames) {
    auto g = parse(
        "pio 7 UP\npio 6 DOWN\n"
        "message BOTH\nUP DOWN enter\n\n"
        "message BOTH_HELD\nDOWN UP held 1000\n\n"
        "message TWICE\nUP release\n"
        "message TWICE\nUP enter\n\n");
    std::string header;
    std::string cfile;
    // Fills both texts in memory, with "keys" as the code name.
    g.write(header, cfile, "keys");
    // One identifier per name, the first at the base value.
    EXPECT_NE(header.find("\tBOTH = 1000 /* base value */,\n\tBOTH_HELD,\n\tTWICE,\n\tPIO_RAW\n};"), std::string::npos)
        << header;
    // DOWN UP is the key state of UP DOWN, and every table of it carries its name.
    EXPECT_NE(header.find("\tsUP_DOWN,\n\tsUP,\n\tUnknown\n} InternalState;"), std::string::npos);
    // The held message, written as DOWN UP, lands in the table of the sUP_DOWN state.
    EXPECT_NE(
        cfile.find("static const TimedMessage timed_messages_sUP_DOWN[] =\n{\n\t{ 0, 1000, 0, 0, BOTH_HELD }\n};"),
        std::string::npos);
    EXPECT_EQ(cfile.find("sDOWN_UP"), std::string::npos);
    // Of two enter messages with one name in one key state only the first stays.
    EXPECT_NE(cfile.find("static const EnterMessage enter_messages_sUP[] = { { 1, 0, 0, TWICE } };"), std::string::npos)
        << cfile;
    // Each entry pairs a message count with the state's table, one entry per key state, in state
    // order.
    EXPECT_NE(cfile.find("} enter_messages[] = {\n\t{ 1, enter_messages_sUP_DOWN },\n\t{ 1, enter_messages_sUP }\n};"),
              std::string::npos);
    // The key-state lookup switches on a bitmask of the pressed pins; pins 7 and 6 give the mask
    // for sUP_DOWN.
    EXPECT_NE(cfile.find("\t\tcase (1UL<<7)|(1UL<<6) : return sUP_DOWN;\n"), std::string::npos);
}
