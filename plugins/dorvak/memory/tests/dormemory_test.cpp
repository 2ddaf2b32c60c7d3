/*
 * Drives DorMemory against a ScriptedDsp through memory maps, single words, block transfers, and
 * the programming and verifying of images. Each test checks both what reaches the DSP and every
 * message printed. The Memory fixture owns a temporary folder, the scripted DSP and the DorMemory
 * under test. It connects the print signal so that all messages collect in printed and the serious
 * ones also in serious_. Map and image text is written into the folder and handed over by path,
 * and the DSP's call log and its pm/dm contents then show which transfers happened and what memory
 * holds.
 */
#include "dorvak/plugin/memory/dormemory.h"

#include "dorvak/plugin/backend/testing/scripteddsp.h"
#include "morrow/shell/testing/widgettest.h"
#include "testsupport/process.h"

#include <QProgressDialog>
#include <QTimer>

namespace {

// A map with RAM and ROM in program memory, RAM in both data banks and the
// DSP's registers.
const char* const kMap = R"(<memorymap>
  <mapping name="PM RAM" side="pm" addr="0000" size="100" type="ram" tag="PM"/>
  <mapping name="PM ROM" side="pm" addr="E000" size="100" type="rom" tag="PM"/>
  <mapping name="DM1 RAM" side="DM1" addr="0000" size="100" type="ram" tag="DM1"/>
  <mapping name="DM2 RAM" side="dm2" addr="8000" size="100" type="ram" tag="DM2"/>
  <mapping name="DM2 low" side="dm2" addr="8100" size="10" type="registers" tag="DM2"/>
</memorymap>
)";

// Each test gets a fresh fixture, so printed and serious_ start empty for every test.
class Memory : public WidgetTest {
protected:
    Memory() {
        // Makes the scripted DSP the target of the reads and writes DorMemory issues, so the tests
        // can inspect its memory and call log afterwards.
        memory.setDebugger(&dsp);
        // Connected in the constructor so that messages from the very first call are caught; a
        // serious message lands in both lists, so serious_ holds the serious subset of printed in
        // the same order.
        QObject::connect(&memory, &DorMemory::print, [this](const QString& text, bool serious) {
            printed << text;
            if (serious)
                serious_ << text;
        });
    }
    // Puts the text in a file of that name inside the temporary folder and returns its path in the
    // QString form DorMemory takes.
    QString write(const std::string& name, const std::string& text) {
        testsupport::writeFile(dir / name, text);
        return file(name);
    }
    QString file(const std::string& name) const { return QString::fromStdString((dir / name).string()); }
    QDir folder() const { return QDir(QString::fromStdString(dir.path().string())); }
    // Clears printed first so the map's own messages start at index 0; the file is always
    // test.map, so a later call reuses the same name.
    bool readMap(const std::string& text) {
        printed.clear();
        return memory.readMemoryMap(write("test.map", text));
    }

    testsupport::TempDir dir;
    ScriptedDsp dsp;
    DorMemory memory;
    QStringList printed;
    QStringList serious_;
};

// One map file to read: the image mode it is read for, its single mapping element, whether reading
// succeeds, and the text printed after the first line, with %1 standing for the file's path.
struct MapCase {
    const char* name;
    int imageMode;
    const char* mapping;  // one element inside the map
    bool ok;
    const char* message;  // printed after "Reading memory map from ..."; empty: none
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const MapCase& c, std::ostream* out) { *out << c.name; }

class MapFiles : public Memory, public testing::WithParamInterface<MapCase> {};

TEST_P(MapFiles, AreReadWithTheirMessages) {
    const MapCase& c = GetParam();
    // The cases use mode 2 where a mapping must carry a tag, as the linker-output case names it,
    // and mode 1 where it need not, as for packed images.
    memory.setImageMode(c.imageMode);
    const QString path = write("case.map", std::string("<memorymap>") + c.mapping + "</memorymap>");
    printed.clear();
    EXPECT_EQ(memory.readMemoryMap(path), c.ok);
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_EQ(printed[0], QStringLiteral("Reading memory map from %1\n").arg(path));
    // All messages after the first are joined, so several messages must come in order, and an
    // empty expected message means nothing was printed past the first line.
    EXPECT_EQ(printed.mid(1).join(QString()), QString::fromUtf8(c.message).arg(path));
}

// Unknown types and tags only print a message, while an unknown side, a missing attribute, a bad
// hex number or an overlap fails the map. In OverlapIsReportedOnce, a spans 0x0-0xF and b
// 0x8-0x17, so only 0x8-0xF is shared. That range is named with the earlier start first even
// though b comes first in the file, and c lies in DM1 and overlaps neither.
INSTANTIATE_TEST_SUITE_P(
    Dorvak, MapFiles,
    testing::Values(
        MapCase{"Good", 2, R"(<mapping name="a" side="pm" addr="0" size="10" type="ram" tag="PM"/>)", true, ""},
        MapCase{"SideInAnyCase", 2, R"(<mapping name="a" side="DM1" addr="0" size="10" type="ram" tag="D"/>)", true,
                ""},
        MapCase{"TypeInUpperCase", 2, R"(<mapping name="a" side="pm" addr="0" size="10" type="RAM" tag="PM"/>)", true,
                "Memory type 'RAM' not recognised, assuming ROM\n"},
        MapCase{"TagMissingForLinkerOutput", 2, R"(<mapping name="a" side="pm" addr="0" size="10" type="ram"/>)", false,
                "'mapping' tag must have 'side' 'addr' 'size' 'type' and 'tag' attributes\n"},
        MapCase{"TagNotNeededForPackedImages", 1, R"(<mapping name="a" side="pm" addr="0" size="10" type="ram"/>)",
                true, ""},
        MapCase{"SizeMissing", 1, R"(<mapping name="a" side="pm" addr="0" type="ram"/>)", false,
                "'mapping' tag must have 'side' 'addr' 'size' and 'type' attributes\n"},
        MapCase{"AddressNotHex", 2, R"(<mapping name="a" side="pm" addr="0x1G" size="10" type="ram" tag="PM"/>)", false,
                "%1 : Bad format\n"},
        MapCase{"SizeNotHex", 2, R"(<mapping name="a" side="pm" addr="0" size="ten" type="ram" tag="PM"/>)", false,
                "%1 : Bad format\n"},
        MapCase{"UnknownSide", 2, R"(<mapping name="a" side="xm" addr="0" size="10" type="ram" tag="PM"/>)", false,
                "Memory side 'xm' not recognised, assuming 'data'\n"},
        MapCase{"UnknownTagsAreSkipped", 2,
                R"(<region/><mapping name="a" side="pm" addr="0" size="10" type="ram" tag="PM"><x/></mapping>)", true,
                "Ignoring unrecognised tag 'region'\nIgnoring unrecognised tag 'x'\n"},
        MapCase{"OverlapIsReportedOnce", 2,
                R"(<mapping name="b" side="pm" addr="8" size="10" type="rom" tag="PM"/>)"
                R"(<mapping name="a" side="pm" addr="0" size="10" type="ram" tag="PM"/>)"
                R"(<mapping name="c" side="dm1" addr="0" size="10" type="ram" tag="D"/>)",
                false, "Both a and b are mapped to 0x0008-0x000F of PM\n"}),
    [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

// Sorted by start, each mapping is compared with the one reaching furthest
// before it: n overlapping mappings give n - 1 messages, not n squared.
TEST_F(Memory, ManyOverlappingMappingsAreEachReportedOnce) {
    // Mapping i covers i to i + 0xFF, so each overlaps the next 255; reporting every pair would
    // print about a million lines instead of 3999.
    constexpr int kMappings = 4000;
    std::string map = "<memorymap>";
    char mapping[128];
    // Written from the highest address down, so the reader must sort by start itself.
    for (int i = kMappings - 1; i >= 0; --i) {  // mapping i at address i, 0x100 words
        std::snprintf(mapping, sizeof mapping,
                      R"(<mapping name="m%d" side="pm" addr="%X" size="100" type="ram" tag="PM"/>)", i, i);
        map += mapping;
    }
    // d has m0's numbers but lies on another side, so it adds no message.
    map += "<mapping name=\"d\" side=\"dm1\" addr=\"0\" size=\"100\" type=\"ram\" tag=\"DM1\"/></memorymap>";
    EXPECT_FALSE(readMap(map));
    // 4000 lines: the map's own line, then one each for m1 to m3999.
    ASSERT_EQ(printed.size(), kMappings);  // the map's line, then one per mapping after the first
    // m0 spans 0x0-0xFF and m1 0x1-0x100, sharing 0x1-0xFF; m3998 spans 0xF9E-0x109D and m3999
    // 0xF9F-0x109E, sharing 0xF9F-0x109D.
    EXPECT_EQ(printed[1], QStringLiteral("Both m0 and m1 are mapped to 0x0001-0x00FF of PM\n"));
    // Each mapping reaches further than the one before, so it is reported
    // with that one.
    EXPECT_EQ(printed.last(), QStringLiteral("Both m3998 and m3999 are mapped to 0x0F9F-0x109D of PM\n"));
}

// An unreadable file fails with a single message and no 'Reading memory map' line, while truncated
// XML is reported as a bad format against its path.
TEST_F(Memory, UnreadableAndMalformedFilesFailTheMap) {
    EXPECT_FALSE(memory.readMemoryMap(file("none.map")));
    EXPECT_EQ(printed, QStringList{QStringLiteral("Can't read file <%1>\n").arg(file("none.map"))});
    EXPECT_FALSE(readMap("<memorymap><mapping"));
    EXPECT_EQ(printed.last(), QStringLiteral("%1 : Bad format\n").arg(file("test.map")));
}

// With kMap, PM ROM is 0xE000-0xE0FF, DM1 RAM 0x0-0xFF, DM2 RAM 0x8000-0x80FF and DM2 registers
// 0x8100-0x810F.
TEST_F(Memory, WordAccessGoesOnlyWhereTheMapHasMemoryAndWritesOnlyWhereItIsWritable) {
    ASSERT_TRUE(readMap(kMap));
    dsp.dm[0x8001] = 0x123456;
    unsigned value = 1;
    EXPECT_EQ(memory.readWord(DorMemory::DataMemory, 0x8001, &value), 0);  // bank 2 through the whole data memory
    EXPECT_EQ(value, 0x123456u);
    // Bank 1's RAM ends at 0xFF, so 0x8001 is unmapped there: status 2, the output is set to 0
    // although it held the earlier value, and a message names the address.
    EXPECT_EQ(memory.readWord(DorMemory::DataBank1, 0x8001, &value), 2);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(printed.last(), QStringLiteral("No memory at address 0x8001\n"));
    // 0xE001 is mapped but ROM, so the refusal names writable memory rather than memory in
    // general.
    EXPECT_EQ(memory.writeWord(DorMemory::ProgramMemory, 0xE001, 5), 2);
    EXPECT_EQ(printed.last(), QStringLiteral("No writable memory at address 0xE001\n"));
    EXPECT_EQ(memory.writeWord(DorMemory::DataBank2, 0x8105, 7), 0);  // registers take writes
    EXPECT_EQ(dsp.dm.value(0x8105), 7u);
    EXPECT_EQ(memory.memoryType(DorMemory::DataMemory, 0x8105), DorMemory::Registers);
    // 0xE0FF, start + size - 1, is still ROM, and 0xE100 is the first word past the mapping.
    EXPECT_EQ(memory.memoryType(DorMemory::ProgramMemory, 0xE0FF), DorMemory::Rom);
    EXPECT_EQ(memory.memoryType(DorMemory::ProgramMemory, 0xE100), DorMemory::NoMemory);
}

TEST_F(Memory, BlocksAreSplitOnlyWhereTheMapForcesIt) {
    ASSERT_TRUE(readMap(kMap));
    QVector<MemoryWord> words;
    // 0x80FE..0x8111: RAM, then registers (one run), then nothing.
    memory.readBlock(DorMemory::DataBank2, 0x80FE, 0x14, &words);
    // 0x14 words from 0x80FE end at 0x8111: two RAM words and sixteen register words touch, so one
    // 18-word read covers them, and the last two words come back unmapped without a DSP call.
    ASSERT_EQ(words.size(), 0x14);
    // Index 0x11 is 0x810F, the last register word; index 0x12 is 0x8110, the first unmapped one.
    EXPECT_EQ(words[0x11].status, 0);
    EXPECT_EQ(words[0x12].status, 2);
    EXPECT_EQ(dsp.calls(), QStringList{"readBlock dm 0x80fe 18"});
    // Mapped, a gap, mapped again: two calls.
    ASSERT_TRUE(readMap(R"(<m><mapping name="a" side="pm" addr="0" size="2" type="ram" tag="P"/>
                         <mapping name="b" side="pm" addr="4" size="2" type="rom" tag="P"/></m>)"));
    // The log is cleared so only this transfer's calls are compared.
    dsp.log.clear();
    // Words 0-1 and 4-5 are mapped and 2-3 are not, so the read splits at the gap; this map's root
    // element is <m>, and it still reads.
    memory.readBlock(DorMemory::ProgramMemory, 0, 6, &words);
    EXPECT_EQ(dsp.calls(), QStringList({"readBlock pm 0x0 2", "readBlock pm 0x4 2"}));
    EXPECT_EQ(words[2].status, 2);
    EXPECT_EQ(words[3].status, 2);
    // Writes reach RAM only.
    dsp.log.clear();
    // Six fresh words replace the ones just read, so the statuses checked next come from the write
    // alone.
    words = QVector<MemoryWord>(6, MemoryWord{9, 0});
    // Only mapping a (words 0-1) is RAM, giving one two-word write; b's ROM words get status 2 and
    // never reach the DSP.
    memory.writeBlock(DorMemory::ProgramMemory, 0, 6, &words);
    EXPECT_EQ(dsp.calls(), QStringList{"writeBlock pm 0x0 2"});
    EXPECT_EQ(words[1].status, 0);
    EXPECT_EQ(words[4].status, 2);
    EXPECT_FALSE(dsp.pm.contains(4));
}

// ---- programming and verifying -------------------------------------------------

class Programming : public Memory {
protected:
    // Every programming test starts with kMap on disk as map.map.
    void SetUp() override { write("map.map", kMap); }
    // Writes the linker output as prog.dlo, then programs from the fixture folder with base name
    // prog; printed is cleared so the map's line comes first.
    bool program(const std::string& dlo, bool programIt = true, bool verifyIt = true) {
        write("prog.dlo", dlo);
        printed.clear();
        return memory.programAndVerify(folder(), file("map.map"), QStringLiteral("prog"), programIt, verifyIt);
    }
};

TEST_F(Programming, TheLinkerOutputGoesToTheSidesByTagAndIsVerified) {
    // Each word goes to the mapping whose tag matches the line's first field. A tag no mapping has
    // is left out without failing the run, and the DEBUG line does not fail it either. All sides
    // are programmed in the order PM, DM1, DM2, and only then verified in that order.
    ASSERT_TRUE(
        program("// Dorvak output file\nPM 0000 E0000002\nPM 0001 03000000\nDM1 0010 123456\n"
                "DM 0011 999999\nDM2 8000 654321\nDEBUG $mainl1\n"));
    EXPECT_EQ(dsp.pm.value(0), 0xE0000002u);
    EXPECT_EQ(dsp.pm.value(1), 0x03000000u);
    EXPECT_EQ(dsp.dm.value(0x10), 0x123456u);
    EXPECT_FALSE(dsp.dm.contains(0x11));  // tag DM is no mapping's, and not DM1's
    EXPECT_EQ(dsp.dm.value(0x8000), 0x654321u);
    EXPECT_EQ(printed, QStringList({QStringLiteral("Reading memory map from %1\n").arg(file("map.map")),
                                    QStringLiteral("Reading memory from '%1'...\n").arg(file("prog.dlo")),
                                    "Programming 'PM'...\n", "Programming 'DM1'...\n", "Programming 'DM2'...\n",
                                    "Verifying 'PM'...\n", "Verifying 'DM1'...\n", "Verifying 'DM2'...\n"}));
}

TEST_F(Programming, AWordThatDoesNotStickFailsVerification) {
    dsp.romProgram.insert(2);  // takes the write, keeps its 0
    // Address 1 sticks but 2 reads back 0, and the message names the mapping, the address and both
    // values.
    EXPECT_FALSE(program("PM 0001 11111111\nPM 0002 12345678\n"));
    EXPECT_EQ(printed.last(), QStringLiteral("Error at address 0x0002 of PM RAM : expected 0x12345678 read "
                                             "0x00000000\n"));
}

TEST_F(Programming, VerificationGivesUpAfterTenMismatches) {
    std::string dlo;
    // Addresses 0x0-0xB each read back 0 instead of 1, giving twelve mismatches of which only ten
    // are printed.
    for (int a = 0; a < 12; ++a) {
        dsp.romProgram.insert(unsigned(a));
        // Builds lines "PM 0000 00000001" to "PM 000B 00000001".
        dlo += "PM 00" + std::string(a < 16 ? "0" : "") + "0123456789AB"[a] + " 00000001\n";
    }
    EXPECT_FALSE(program(dlo));
    EXPECT_EQ(printed.filter(QStringLiteral("Error at address")).size(), 10);
    EXPECT_EQ(printed.last(), QStringLiteral("Too many errors to continue\n"));
}

TEST_F(Programming, AFailedWriteFailsProgrammingBeforeVerification) {
    // The write covering address 1 fails, and that address is named in the last message;
    // verification never starts.
    dsp.failingProgram.insert(1);
    EXPECT_FALSE(program("PM 0000 1\nPM 0001 2\n"));
    EXPECT_FALSE(printed.contains("Verifying 'PM'...\n"));
    EXPECT_EQ(printed.last(), QStringLiteral("Failed to write address 0x0001 of PM RAM\n"));
}

TEST_F(Programming, RepeatedAddressesAreAllProgrammedWithTheLaterLineWinning) {
    // Address 0 appears twice and holds the later value 3; address 2, after the repeat, is still
    // programmed.
    ASSERT_TRUE(program("PM 0000 1\nPM 0001 2\nPM 0000 3\nPM 0002 4\n"));
    EXPECT_EQ(dsp.pm.value(0), 3u);
    EXPECT_EQ(dsp.pm.value(1), 2u);
    EXPECT_EQ(dsp.pm.value(2), 4u);
}

TEST_F(Programming, RomWordsAreVerifiedButNotWritten) {
    // The ROM word already holds the image's value, so verification passes although nothing is
    // written there.
    dsp.pm[0xE000] = 0xAAAAAAAA;
    dsp.romProgram.insert(0xE000);
    EXPECT_TRUE(program("PM E000 AAAAAAAA\n"));
    EXPECT_FALSE(dsp.calls().contains("writeBlock pm 0xe000 1"));
}

TEST_F(Programming, BatchesHoldAtMost1024Words) {
    // A 0x1000-word DM1 RAM takes 1030 consecutive words at 0x0-0x405.
    write("big.map", R"(<m><mapping name="a" side="dm1" addr="0" size="1000" type="ram" tag="DM1"/></m>)");
    std::string dlo;
    char line[32];
    for (int a = 0; a < 1030; ++a) {
        std::snprintf(line, sizeof line, "DM1 %04X %06X\n", a, a);
        dlo += line;
    }
    write("prog.dlo", dlo);
    ASSERT_TRUE(memory.programAndVerify(folder(), file("big.map"), QStringLiteral("prog"), true, true));
    // The run is cut into the first 1024 words at 0x0 and the remaining 6 at 0x400, which is 1024.
    EXPECT_EQ(dsp.calls().filter(QStringLiteral("writeBlock")),
              QStringList({"writeBlock dm 0x0 1024", "writeBlock dm 0x400 6"}));
    EXPECT_EQ(dsp.dm.value(1029), 1029u);
}

TEST_F(Programming, PackedImagesComeFromThreeFiles) {
    memory.setImageMode(DorMemory::PackedImages);
    dsp.pm[0xE001] = 5;  // the ROM holds what the image says
    // The offset line moves the later @1 to 0xE000 + 1 = 0xE001 in PM ROM, so that word is
    // verified but not written.
    write("prog.pm", "@0 E0000002\n// ROM START ADDRESS E000\n@1 5\n");
    write("prog.dm1", "@10 123\n");
    write("prog.dm2", "@8001 456\n");
    printed.clear();
    ASSERT_TRUE(memory.programAndVerify(folder(), file("map.map"), QStringLiteral("prog"), true, true));
    EXPECT_EQ(dsp.pm.value(0), 0xE0000002u);
    EXPECT_FALSE(dsp.calls().contains("writeBlock pm 0xe001 1"));  // ROM
    EXPECT_EQ(dsp.dm.value(0x10), 0x123u);
    EXPECT_EQ(dsp.dm.value(0x8001), 0x456u);
    EXPECT_TRUE(printed.contains(QStringLiteral("Reading memory from '%1'...\n").arg(file("prog.dm2"))));
}

TEST_F(Programming, AMissingImageFailsWithTheLoadersMessageAsSerious) {
    memory.setImageMode(DorMemory::PackedImages);
    printed.clear();
    // No none.pm exists, so the loader's message reaches serious_ exactly once and the DSP is
    // never touched.
    EXPECT_FALSE(memory.programAndVerify(folder(), file("map.map"), QStringLiteral("none"), true, true));
    ASSERT_EQ(serious_.size(), 1);
    EXPECT_TRUE(serious_[0].startsWith(file("none.pm") + QStringLiteral(" : Could not open memory file.")));
    EXPECT_TRUE(dsp.calls().isEmpty());
}

TEST_F(Programming, TheMapAlreadyReadIsNotReadAgain) {
    write("prog.dlo", "PM 0000 1\n");
    // Reading the same map first means programAndVerify finds it already read and does not print
    // its line again.
    ASSERT_TRUE(memory.readMemoryMap(file("map.map")));
    ASSERT_TRUE(memory.programAndVerify(folder(), file("map.map"), QStringLiteral("prog"), true, true));
    EXPECT_EQ(printed.filter(QStringLiteral("Reading memory map from")).size(), 1) << printed.join("").toStdString();
    EXPECT_EQ(dsp.pm.value(0), 1u);
    // Another map, or the same one read for another kind of image, is read.
    write("other.map", kMap);
    printed.clear();
    ASSERT_TRUE(memory.programAndVerify(folder(), file("other.map"), QStringLiteral("prog"), false, false));
    memory.setImageMode(DorMemory::LinkerOutput);
    // other.map has kMap's text but another path, so the first call reads it; switching to
    // LinkerOutput makes the second call read it again, giving two lines.
    ASSERT_TRUE(memory.programAndVerify(folder(), file("other.map"), QStringLiteral("prog"), false, false));
    EXPECT_EQ(printed.filter(QStringLiteral("Reading memory map from")).size(), 2);
}

TEST_F(Programming, WithNothingToDoOnlyTheMapIsRead) {
    // With neither programming nor verifying asked for, the call succeeds after reading the map
    // and makes no DSP call.
    EXPECT_TRUE(program("PM 0000 1\n", false, false));
    EXPECT_TRUE(dsp.calls().isEmpty());
    write("bad.map", "<m><mapping/></m>");
    // A mapping with no attributes fails the map before the DSP is reached.
    EXPECT_FALSE(memory.programAndVerify(folder(), file("bad.map"), QStringLiteral("prog"), true, true));
    EXPECT_TRUE(dsp.calls().isEmpty());
}

// Hostile images through the whole programming step: every walk ends at the
// top of the address space, and a word outside the memory map is refused
// with its file and line before anything is programmed.
const char* const kTopMap = R"(<memorymap>
  <mapping name="top" side="pm" addr="-100" size="100" type="ram" tag="PM"/>
</memorymap>
)";

// One hostile image: the map, the file holding the image and its text, whether programming
// succeeds, the single serious message with %1 as the file, and the program-memory words expected
// afterwards. An unmapped address fails the whole image at the first bad line's number, even when
// its low 32 bits land on mapped word 5. A 17-digit address is shown as FFFFFFFFFFFFFFFF. With
// kTopMap, whose mapping reaches FFFFFFFF, that word is programmed and its later value 3 wins.
struct ImageCase {
    const char* name;
    int imageMode;
    const char* map;
    const char* image;  // the .dlo, or the .pm (the data banks empty) unless `file` says otherwise
    const char* file;  // the image's file, which the message names as %1
    bool ok;
    const char* message;  // the serious one; empty: none
    QList<QPair<unsigned, unsigned>> programmed;  // program-memory address, value
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class HostileProgramImages : public Memory, public testing::WithParamInterface<ImageCase> {};

TEST_P(HostileProgramImages, AreProgrammedUpToTheTopOrRefused) {
    const ImageCase& c = GetParam();
    memory.setImageMode(c.imageMode);
    write("map.map", c.map);
    // All four image files exist empty first, so only the case's file carries words and the others
    // load as empty.
    for (const char* name : {"prog.pm", "prog.dm1", "prog.dm2", "prog.dlo"})
        write(name, "");
    write(c.file, c.image);
    EXPECT_EQ(memory.programAndVerify(folder(), file("map.map"), QStringLiteral("prog"), true, true), c.ok);
    // Joined, serious_ must equal the one expected message, so no other serious text may appear.
    EXPECT_EQ(serious_.join(QString()), QString::fromUtf8(c.message).arg(file(c.file)));
    if (!c.ok) {
        // A refused image leaves the DSP unwritten: no word is programmed when any line is outside
        // the map.
        EXPECT_TRUE(dsp.calls().filter(QStringLiteral("writeBlock")).isEmpty()) << "nothing is programmed";
    }
    // Expected words are checked by address; the failing cases expect none.
    for (const auto& [address, value] : c.programmed)
        EXPECT_EQ(dsp.pm.value(address), value) << std::hex << address;
}

// A table of cases, one to a line or two, as laid out by hand.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Dorvak, HostileProgramImages,
    testing::Values(
        ImageCase{"DloTopWordTwice", DorMemory::LinkerOutput, kMap, "PM ffffffff 1\nPM 5 2\nPM ffffffff 3\n",
                  "prog.dlo", false, "%1(1) : address FFFFFFFF is outside the memory map\n", {}},
        ImageCase{"PmTopWordTwice", DorMemory::PackedImages, kMap, "@ffffffff 1\n@5 2\n@ffffffff 3\n", "prog.pm",
                  false, "%1(1) : address FFFFFFFF is outside the memory map\n", {}},
        ImageCase{"Dm1TopWordTwice", DorMemory::PackedImages, kMap, "@5 2\n@ffffffff 1\n@ffffffff 3\n", "prog.dm1",
                  false, "%1(2) : address FFFFFFFF is outside the memory map\n", {}},
        ImageCase{"DloTopZero", DorMemory::LinkerOutput, kMap, "PM 0000 1\nPM ffffffff 0\n", "prog.dlo", false,
                  "%1(2) : address FFFFFFFF is outside the memory map\n", {}},
        ImageCase{"DloSeventeenDigits", DorMemory::LinkerOutput, kMap, "PM 1ffffffffffffffff 0\n", "prog.dlo", false,
                  "%1(1) : address FFFFFFFFFFFFFFFF is outside the memory map\n", {}},
        ImageCase{"DloLowBitsAtTheTop", DorMemory::LinkerOutput, kMap, "PM 1ffffffff 0\n", "prog.dlo", false,
                  "%1(1) : address 1FFFFFFFF is outside the memory map\n", {}},
        ImageCase{"DloLowBitsMapped", DorMemory::LinkerOutput, kMap, "PM 100000005 7\n", "prog.dlo", false,
                  "%1(1) : address 100000005 is outside the memory map\n", {}},
        ImageCase{"DloUnmapped", DorMemory::LinkerOutput, kMap, "PM 0000 1\nPM 0200 2\n", "prog.dlo", false,
                  "%1(2) : address 200 is outside the memory map\n", {}},
        ImageCase{"Dm2Unmapped", DorMemory::PackedImages, kMap, "@10 1\n", "prog.dm2", false,
                  "%1(1) : address 10 is outside the memory map\n", {}},
        ImageCase{"DloMappedTop", DorMemory::LinkerOutput, kTopMap, "PM ffffffff 1\nPM fffffffe 2\nPM ffffffff 3\n",
                  "prog.dlo", true, "", {{0xFFFFFFFE, 2}, {0xFFFFFFFF, 3}}},
        ImageCase{"PmMappedTop", DorMemory::PackedImages, kTopMap, "@ffffffff 1\n@fffffffe 2\n@ffffffff 3\n",
                  "prog.pm", true, "", {{0xFFFFFFFE, 2}, {0xFFFFFFFF, 3}}}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Programming, TheUserCanCancel) {
    // The progress dialog is cancelled as soon as events are processed.
    QTimer::singleShot(0, [] {
        // The test has no handle on the dialog, so it is found among the top-level widgets once
        // the timer fires during the programming call.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget))
                dialog->cancel();
    });
    // A single word is enough: the cancel is seen and the call fails with the cancel as its last
    // message.
    EXPECT_FALSE(program("PM 0000 1\n"));
    EXPECT_EQ(printed.last(), QStringLiteral("Cancelled by user\n"));
}

}  // namespace
