// Trap-set masks, application headers, firmware slot tables and the
// firmware-information record.
#include <gtest/gtest.h>

#include "imagetools/application.h"
#include "imagetools/firmwareinfo.h"
#include "imagetools/slottable.h"
#include "imagetools/trapsets.h"
#include "testprint.h"

using namespace imagetools;

namespace {

// A small valid application: 24 header words, XOR made 0 through word 11.
WordVector application(Word version, std::array<Word, 4> traps) {
    WordVector w;
    w.appendZeros(24);
    const Word magic[4] = {0x4249, 0x4776, 0x6D41, 0x7070};
    for (std::uint32_t k = 0; k < 4; ++k)
        w.setWord(k, magic[k]);
    w.setWord(4, 24);
    w.setWord(12, version);
    for (std::uint32_t k = 0; k < 4; ++k)
        w.setWord(13 + k, traps[k]);
    w.setWord(18, 24);
    w.setWord(11, w.xorChecksum(0, 24));
    return w;
}

}  // namespace

TEST(TrapSetMask, WordForms) {
    EXPECT_EQ(toWords(TrapSetMask{1}), (std::array<Word, 4>{0, 0, 0, 1}));
    EXPECT_EQ(toWords(TrapSetMask{std::uint64_t(1) << 63}), (std::array<Word, 4>{0x8000, 0, 0, 0}));
    const TrapSetMask mask{0x0123456789ABCDEFull};
    EXPECT_EQ(fromWords(toWords(mask)), mask);

    WordVector image{0xAAAA};
    appendTrapSets(image, mask);
    appendTrapSetsLsbFirst(image, mask);
    EXPECT_EQ(image, (WordVector{0xAAAA, 0x0123, 0x4567, 0x89AB, 0xCDEF, 0xCDEF, 0x89AB, 0x4567, 0x0123}));
    EXPECT_EQ(readTrapSets(image, 1), mask);
    EXPECT_EQ(readTrapSetsLsbFirst(image, 5), mask);
    // The fourth word would be one past the last: the empty mask.
    EXPECT_EQ(readTrapSets(image, 6), TrapSetMask{});
    EXPECT_EQ(readTrapSetsLsbFirst(image, 6), TrapSetMask{});
    EXPECT_EQ(readTrapSets(image, 0xFFFFFFFEu), TrapSetMask{});
}

TEST(ApplicationHeader, ValidApplication) {
    WordVector w = application(0x0405, {0, 0, 0, 3});
    const ApplicationHeader app(w);
    EXPECT_TRUE(app.isApplication());
    EXPECT_TRUE(app.isValid());
    EXPECT_EQ(app.versionWord(), 0x0405);
    EXPECT_EQ(app.trapSets(), TrapSetMask{3});
    EXPECT_EQ(app.trapWord(3), 3);
    EXPECT_EQ(app.trapWord(4), 0);
    EXPECT_EQ(app.length(), 24u);
    EXPECT_EQ(app.firstAreaOffset(), 24u);
    EXPECT_EQ(app.secondAreaAddress(), 0x7400);
    EXPECT_EQ(versionModel(0xE512), 7u);
    EXPECT_EQ(versionMajor(0xE512), 5u);
    EXPECT_EQ(versionMinor(0xE512), 0x12u);
}

TEST(ApplicationHeader, NotApplicationsAndBrokenChecks) {
    WordVector three{0x4249, 0x4776, 0x6D41};
    WordVector wrongMagic = application(0x0405, {0, 0, 0, 3});
    wrongMagic.setWord(3, 0x7071);
    for (const WordVector* w : {&three, &wrongMagic}) {
        const ApplicationHeader app(*w);
        EXPECT_FALSE(app.isApplication());
        EXPECT_FALSE(app.isValid());
        EXPECT_EQ(app.versionWord(), 0);
        EXPECT_EQ(app.length(), 0u);
        EXPECT_EQ(app.firstAreaOffset(), 0u);
        EXPECT_EQ(app.secondAreaAddress(), 0);
        EXPECT_EQ(app.xorCheck(), 0);
    }

    WordVector badXor = application(0x0405, {0, 0, 0, 3});
    badXor.setWord(20, 1);
    EXPECT_TRUE(ApplicationHeader(badXor).isApplication());
    EXPECT_FALSE(ApplicationHeader(badXor).isValid());

    WordVector tooLong = application(0x0405, {0, 0, 0, 3});
    tooLong.setWord(17, 1);  // a length past the image's end
    tooLong.setWord(11, tooLong.word(11) ^ 1);
    EXPECT_FALSE(ApplicationHeader(tooLong).isValid());

    // Cut short inside the header: whatever the missing words would say,
    // the application is not valid (its length would read as 0).
    for (std::uint32_t size : {4u, 17u, 19u, 23u}) {
        const WordVector cut = application(0x0405, {0, 0, 0, 3}).slice(0, size);
        EXPECT_TRUE(ApplicationHeader(cut).isApplication()) << size;
        EXPECT_FALSE(ApplicationHeader(cut).isValid()) << size;
    }
}

TEST(SlotTableImage, Probes) {
    // Magic at 0x100 (table base 0), pointer 0x110: table at 0x110 with entry 16 -> 0x120.
    WordVector w;
    w.appendZeros(0x140);
    w.setWord(0x100, 0xD397);
    w.setWord(0x101, 0x110);
    w.setWord(0x110, 16);
    w.setWord(0x111, 0x120);
    w.setWord(0x112, 20);
    w.setWord(0x113, 0);
    SlotTableImage image{WordImageFile(w)};
    EXPECT_EQ(image.tableAddress(), 0x110);
    EXPECT_EQ(image.tableBase(), 0);
    EXPECT_EQ(image.magicOffset(), 0x100);
    EXPECT_EQ(image.findEntry(16), 0x111u);
    EXPECT_EQ(image.entryValue(16), 0x120);
    EXPECT_TRUE(image.hasEntry(20));
    EXPECT_EQ(image.entryValue(20), 0);  // value 0: no value
    EXPECT_FALSE(image.hasEntry(21));
    EXPECT_TRUE(image.setEntryValue(20, 0x130));
    EXPECT_EQ(image.entryValue(20), 0x130);
    EXPECT_FALSE(image.setEntryValue(21, 0x130));
    EXPECT_EQ(image.readLong(0x100), 0xD3970110u);
}

TEST(SlotTableImage, PointerZeroAndMissingMagic) {
    WordVector w;
    w.appendZeros(0x120);
    w.setWord(0x100, 0xD397);
    SlotTableImage pointerZero{WordImageFile(w)};
    EXPECT_FALSE(pointerZero.findSlotTable(0));
    EXPECT_EQ(pointerZero.findEntry(16), 0u);

    WordVector low;
    low.appendZeros(0x90);
    low.setWord(0x80, 0xD397);
    low.setWord(0x81, 0x88);
    low.setWord(0x88, 16);
    low.setWord(0x89, 0x8F);
    SlotTableImage at80{WordImageFile(low)};
    EXPECT_EQ(at80.tableAddress(), 0x88);
    EXPECT_EQ(at80.entryValue(16), 0x8F);

    // A pointer word that would lie past the end counts as 0.
    WordVector cut;
    cut.appendZeros(0x101);
    cut.setWord(0x100, 0xD397);
    EXPECT_FALSE(SlotTableImage{WordImageFile(cut)}.findSlotTable(0));
}

TEST(SlotTableImage, HighTableAndKinds) {
    WordVector w;
    w.appendZeros(0x4120);
    w.setWord(0x100, 0xD397);
    w.setWord(0x101, 0x110);
    w.setWord(0x110, 16);
    w.setWord(0x111, 0x1);
    w.setWord(0x4100, 0xD397);
    w.setWord(0x4101, 0x110);  // relative to the table base 0x4000
    w.setWord(0x4110, 16);
    w.setWord(0x4111, 0x115);
    SlotTableImage image{WordImageFile(w)};
    EXPECT_EQ(image.tableAddress(), 0x110);  // kind 0 finds 0x100 first
    EXPECT_TRUE(image.findSlotTable(2));
    EXPECT_EQ(image.tableBase(), 0x4000);
    EXPECT_EQ(image.tableAddress(), 0x4110);
    EXPECT_EQ(image.entryValue(16), 0x4115);
    EXPECT_FALSE(image.setEntryValue(16, 0x3FFF));  // below the table base
    EXPECT_TRUE(image.setEntryValue(16, 0x4116));
    EXPECT_EQ(image.word(0x4111), 0x116);

    // Kind 2 on an image of exactly 0x4100 words probes nothing and keeps the table.
    WordVector exact;
    exact.appendZeros(0x4100);
    exact.setWord(0x100, 0xD397);
    exact.setWord(0x101, 0x110);
    exact.setWord(0x110, 16);
    exact.setWord(0x111, 0x120);
    SlotTableImage keep{WordImageFile(exact)};
    EXPECT_TRUE(keep.findSlotTable(2));
    EXPECT_EQ(keep.tableAddress(), 0x110);

    // Kind 2 on a longer image without a table at 0x4100 clears a known table.
    exact.appendZeros(1);
    SlotTableImage cleared{WordImageFile(exact)};
    EXPECT_EQ(cleared.tableAddress(), 0x110);
    EXPECT_FALSE(cleared.findSlotTable(2));
    EXPECT_TRUE(cleared.findSlotTable(1));
}

TEST(SlotTableImage, WalkWithoutEndMarkerStops) {
    // A table that runs to the image's end, and one at an odd address in an
    // image of 64K words filled with non-zero ids: both walks end.
    WordVector w;
    w.appendOnes(0x10000);
    w.setWord(0x100, 0xD397);
    w.setWord(0x101, 0x103);
    SlotTableImage image{WordImageFile(w)};
    ASSERT_EQ(image.tableAddress(), 0x103);
    EXPECT_EQ(image.findEntry(16), 0u);
}

TEST(FirmwareInfo, DefaultsAndFields) {
    WordVector w;
    w.appendZeros(0x140);
    w.setWord(0x100, 0xD397);
    w.setWord(0x101, 0x110);
    const Word pairs[] = {16, 0x120, 18, 0x122, 19, 0x13F};  // 19's second word would be past the end
    for (std::uint32_t k = 0; k < 6; ++k)
        w.setWord(0x110 + k, pairs[k]);
    w.setWord(0x120, 0x0512);
    w.setWord(0x122, 0x0001);
    w.setWord(0x123, 0x0002);
    const FirmwareInfo info{WordImageFile(w), true};
    EXPECT_TRUE(info.valid());
    EXPECT_EQ(info.version(), 0x0512);
    EXPECT_EQ(info.majorVersion(), 5u);
    EXPECT_EQ(info.minorVersion(), 0x12u);
    EXPECT_EQ(info.trapSets(), kFirmwareDefaultTrapSets);
    EXPECT_EQ(info.value18(), 0x00010002u);
    EXPECT_EQ(info.value19(), 0x8000u);
    EXPECT_EQ(info.fault(), "the value of entry 19 at 0x13F lies outside the image");

    // The table the image's own search found stays, even without the low tables.
    EXPECT_TRUE((FirmwareInfo{WordImageFile(w), false}.valid()));
    // In an image longer than 0x4100 words a failed 0x4100 probe clears the
    // low table; only the low search brings it back.
    WordVector bare;
    bare.appendZeros(0x4200);
    bare.setWord(0x100, 0xD397);
    bare.setWord(0x101, 0x110);
    bare.setWord(0x110, 16);
    bare.setWord(0x111, 0x120);
    SlotTableImage longImage{WordImageFile(bare)};
    EXPECT_FALSE((FirmwareInfo{longImage, false}.valid()));  // the 0x4100 probe fails and clears it
    EXPECT_TRUE((FirmwareInfo{longImage, true}.valid()));  // 0x100 is probed again
    EXPECT_FALSE((FirmwareInfo{WordImageFile(WordVector{1, 2, 3}), true}.valid()));
}

TEST(TrapSetNames, Rows) {
    EXPECT_EQ(PrintTrapSets(4, TrapSetMask{3}), (std::vector<std::string>{"CORE", "HID"}));
    EXPECT_EQ(PrintTrapSets(0, TrapSetMask{0xFF}), (std::vector<std::string>{"CORE"}));
    EXPECT_EQ(PrintTrapSets(5, TrapSetMask{1}), (std::vector<std::string>{"BACKDOOR"}));
    EXPECT_EQ(PrintTrapSets(6, TrapSetMask{0xE000000000000002ull}),
              (std::vector<std::string>{"CORE", "DSP_REVISION_3", "DSP_REVISION_2", "DSP_REVISION_1"}));
    EXPECT_EQ(PrintTrapSets(4, TrapSetMask{std::uint64_t(1) << 35 | std::uint64_t(1) << 36}),
              (std::vector<std::string>{"RTP"}));
    EXPECT_TRUE(PrintTrapSets(7, TrapSetMask{~0ull}).empty());
    EXPECT_EQ(trapSetNames(4).size(), 36u);
    EXPECT_EQ(trapSetNames(5).size(), 23u);
    EXPECT_EQ(trapSetNames(6).size(), 64u);
    EXPECT_EQ(trapSetNames(6)[54], "UNKNOWN");
    EXPECT_EQ(trapSetNames(6)[60], "UNKNOWN");

    EXPECT_TRUE(EndsWithNoCase("A.APP", ".app"));
    EXPECT_TRUE(EndsWithNoCase("x.Vdv", ".vdv"));
    EXPECT_FALSE(EndsWithNoCase("pp", ".app"));
    EXPECT_TRUE(EndsWithNoCase(".app", ".app"));
}
