// glowgen: its reader in-process; the program, its golden outputs and the
// generated player as processes.
#include <gtest/gtest.h>

#include "golden.h"
#include "pattern.h"
#include "sdktest.h"

namespace fs = std::filesystem;
using sdktest::kFixtures;
using sdktest::run;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const fs::path kGlowgen = kFixtures / "glowgen";
const fs::path kChipLib = kFixtures / "chiplib";

std::string errorOf(const std::string& text) {
    try {
        glowgen::extract(text);
    } catch (const glowgen::GlowgenError& e) {
        return std::to_string(e.line) + ": " + e.text;
    }
    return "no error";
}

}  // namespace

TEST(GlowgenReader, BindingsMasksAndRepeatWords) {
    const auto d = glowgen::extract(
        "pio 8 GREEN\nled 0 RED\nled 1 BLUE\n\npattern P\nBLUE RED ON 1000\n"
        "GREEN OFF 0\n\npattern Q RPT\nNOBODY GREEN ON 5\n");
    EXPECT_TRUE(d.gSpecialLEDsUsed);
    EXPECT_EQ(d.gLedNames[14], "RED");
    EXPECT_EQ(d.gLedNames[15], "BLUE");
    ASSERT_EQ(d.gPatterns.size(), 2u);
    EXPECT_EQ(d.gPatterns[0].repeat_word, "OFF");
    EXPECT_EQ(d.gPatterns[1].repeat_word, "RPT");
    EXPECT_EQ(d.gPatterns[0].pattern_entries[0].led_mask, 0xC000u);
    EXPECT_EQ(d.gPatterns[0].pattern_entries[1].led_mask, 0x0100u);
    EXPECT_EQ(d.gPatterns[1].pattern_entries[0].led_mask, 0x0100u);
    EXPECT_EQ(d.gPatterns[1].pattern_entries[0].time_word, "5");

    // A pio line binds slots 14 and 15 without the special-LED flag.
    const auto p = glowgen::extract("pio 14 X\n");
    EXPECT_FALSE(p.gSpecialLEDsUsed);
    EXPECT_EQ(p.gLedNames[14], "X");

    EXPECT_EQ(glowgen::GetWord(" a\tb  c\r\n", 3), "c");
    EXPECT_EQ(glowgen::GetWord("a b\n", 3), "");
}

TEST(GlowgenReader, ErrorTableWithLineNumbers) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"# c\nled 2 X\n", "2: led pin defined - out of range"},
        {"led\n", "1: led pin defined - out of range"},
        {"pio 16 X\n", "1: extractPIO"},
        {"pio 07 X\n", "1: extractPIO"},
        {"pio 3\n", "1: extractPIO"},
        {"pio 1 A\n\npattern P\nA ON 1\n# comment\n", "5: patterns must be separated by blank line"},
        {"pio 1 A\n\npattern P\nA ON 1\n\n\npattern Q\nA ON 2\npattern R\n",
         "9: patterns must be separated by blank line"},
        {"pattern\n", "1: pattern needs a name"},
        {"pio 1 A\npattern P\nA 100\n", "3: entry needs ON or OFF followed by a time"},
        {"pio 1 A\npattern P\nA ON\n", "3: entry needs ON or OFF followed by a time"},
        // A line longer than 255 characters counts as two.
        {std::string(300, '#') + "\nled 5 X\n", "3: led pin defined - out of range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.text), c.error) << c.text;

    std::string many;
    for (int i = 0; i < 51; ++i)
        many += "pattern P" + std::to_string(i) + "\n\n";
    EXPECT_EQ(errorOf(many), "101: too many patterns (at most 50)");
    std::string long32 = "pio 1 A\npattern P\n";
    for (int i = 0; i < 33; ++i)
        long32 += "A ON 1\n";
    EXPECT_EQ(errorOf(long32), "35: too many entries in pattern (at most 32)");
    // A pattern at the end of the file needs no empty line after it.
    EXPECT_EQ(errorOf("pio 1 A\npattern P\nA ON 1"), "no error");
}

TEST(Glowgen, CommandLine) {
    TempDir dir;
    const auto program = testsupport::stagedProgram("glowgen");
    auto r = testsupport::runProcess(program, {"--version", "x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, sdktest::banner("glowgen"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c"}}) {
        r = testsupport::runProcess(program, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "\nUsage: " + program.string() + " <text filename> <code filename> \n" +
                             glowgen::get_example_textfile());
    }
    r = run("glowgen", {"missing.led", "leds"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nPinbind: Error on line 0\nUnable to read missing.led\n");
    // Both files are there, empty: the C file gets its first lines only
    // once the description could be opened.
    EXPECT_EQ(readFile(dir / "leds.h"), "");
    EXPECT_EQ(readFile(dir / "leds.c"), "");

    r = run("glowgen", {"missing.led", "nofolder/leds"}, dir.path());
    EXPECT_EQ(r.out, "\nPinbind: Error on line 0\nUnable to write to nofolder/leds.c\n");

    writeFile(dir / "bad.led", "pio 1 A\n\nled 3 B\n");
    r = run("glowgen", {"bad.led", "leds"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nPinbind: Error on line 3\nled pin defined - out of range\n");
    // An error while reading leaves the header empty and the C file with
    // its comment block and include line.
    EXPECT_EQ(readFile(dir / "leds.h"), "");
    EXPECT_EQ(readFile(dir / "leds.c"), glowgen::commentBlock() + "#include \"leds.h\"\n\n");
}

TEST(Glowgen, GoldenOutputsAndWarningFreeCompile) {
    sdktest::checkGeneratorGoldens("glowgen", kGlowgen / "golden", ".led", kChipLib);
}

TEST(Glowgen, ExampleInTheUsageTextIsTheGoldenExample) {
    EXPECT_EQ(glowgen::get_example_textfile(), readFile(kGlowgen / "golden" / "example.led"));
}

TEST(Glowgen, PlayerDrivesTheLedsTheDescriptionBinds) {
    const auto r = sdktest::runGeneratedWithDriver("glowgen", kGlowgen / "driver.led", "leds", kGlowgen / "driver.c",
                                                   kChipLib, readFile(kGlowgen / "driver.input"));
    EXPECT_EQ(r.exitCode, 0);
    // RED (led 0) blinks on LED0, BLUE (led 1) flashes on LED1, and the
    // one-shot flash hands back to the blinking pattern where it was.
    EXPECT_EQ(r.out, readFile(kGlowgen / "driver.expected"));
}
