/*
 * Tests the global symbol table, which maps names to addresses within numbered regions, and the
 * source line table, which maps addresses to file and line and back. A GlobalSymbols linked to a
 * SourceSymbols through setSourceSymbols clears the source lines too when it is cleared. The
 * SourceLines fixture builds a temporary folder with empty main.asm and src/lib.asm, since
 * relative file names are looked up in the folders given to setFolders and a name matching no file
 * is passed over. The last test queries lines from two threads at once.
 */
#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "testsupport/qtprint.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Formats rows as name@hexaddress so a whole result compares as one list, order included.
QStringList names(const QList<GlobalSymbolEntry>& rows) {
    QStringList list;
    for (const GlobalSymbolEntry& row : rows)
        list << QStringLiteral("%1@%2").arg(row.name).arg(row.address, 0, 16);
    return list;
}

// Two names share 0x10 and two share 0x20, all in region 3.
TEST(GlobalSymbols, NamesByAddress) {
    GlobalSymbols globals;
    globals.add(QStringLiteral("first"), {0x10, 3});
    globals.add(QStringLiteral("second"), {0x10, 3});
    globals.add(QStringLiteral("$label"), {0x20, 3});
    globals.add(QStringLiteral("plain"), {0x20, 3});
    // Within one address the later added name lists first, and the range includes its end address
    // 0x20.
    EXPECT_EQ(names(globals.symbolsInRange(0, 3, 0x20, 3)),
              QStringList({"second@10", "first@10", "plain@20", "$label@20"}));
    bool found = false;
    EXPECT_EQ(globals.nameAt(0x10, 3, &found), QStringLiteral("second"));
    EXPECT_TRUE(found);
    // At 0x20 the $-prefixed name is chosen although "plain" lists first; a null found pointer is
    // accepted.
    EXPECT_EQ(globals.nameAt(0x20, 3, nullptr), QStringLiteral("$label"));
    found = false;
    EXPECT_TRUE(globals.nameAt(0x30, 3, &found).isNull());
    // The same address in another region finds nothing and sets found to false.
    EXPECT_TRUE(globals.nameAt(0x10, 7, &found).isNull());
    EXPECT_FALSE(found);
    EXPECT_TRUE(globals.symbolsInRange(0, 3, 0x20, 0).isEmpty());
    EXPECT_FALSE(globals.flag());
}

// symbolsBeforeAddress gives up to count symbols strictly below the address, keeping the nearest,
// in ascending order; a count of zero or less gives none.
TEST(GlobalSymbols, SymbolsBeforeAnAddress) {
    GlobalSymbols globals;
    for (quint32 address : {0x10, 0x20, 0x30})
        globals.add(QStringLiteral("n%1").arg(address, 0, 16), {address, 0});
    EXPECT_EQ(names(globals.symbolsBeforeAddress(0x100, 0, 2)), QStringList({"n20@20", "n30@30"}));
    EXPECT_TRUE(globals.symbolsBeforeAddress(0, 0, 2).isEmpty());
    EXPECT_TRUE(globals.symbolsBeforeAddress(0x100, 0, 0).isEmpty());
    EXPECT_TRUE(globals.symbolsBeforeAddress(0x100, 0, -3).isEmpty());
    // 0x20 itself is excluded, so only n10 is left though five were asked for.
    EXPECT_EQ(names(globals.symbolsBeforeAddress(0x20, 0, 5)), QStringList({"n10@10"}));
}

TEST(GlobalSymbols, LookupSearchAndClear) {
    GlobalSymbols globals;
    SourceSymbols sources;
    globals.setSourceSymbols(&sources);
    sources.addLine(QStringLiteral("a.asm"), 1, 2, 1, true);
    globals.add(QStringLiteral("x"), {1, 0});
    // A second x at another address: lookup returns the later one, while the range listing keeps
    // both.
    globals.add(QStringLiteral("x"), {5, 0});
    globals.add(QStringLiteral("s.a"), {7, 0});
    globals.add(QStringLiteral("main"), {9, 3});
    LocationValue location{99, 99};
    EXPECT_TRUE(globals.lookup(QStringLiteral("x"), &location));
    EXPECT_EQ(location, (LocationValue{5, 0}));
    // main is in region 3, so a range in region 0 leaves it out.
    EXPECT_EQ(names(globals.symbolsInRange(0, 0, 10, 0)), QStringList({"x@1", "x@5", "s.a@7"}));
    // A dotted name whose first part names no scope is found whole.
    EXPECT_TRUE(globals.lookup(QStringLiteral("s.a"), &location));
    EXPECT_EQ(location, (LocationValue{7, 0}));
    location = {99, 99};
    EXPECT_FALSE(globals.lookup(QStringLiteral("nothing"), &location));
    // A failed lookup leaves the output untouched.
    EXPECT_EQ(location, (LocationValue{99, 99}));
    // searchSymbols matches a regular expression against the names of one region: "^ma" finds main
    // only in region 3, "a" finds s.a in region 0, and an invalid pattern finds nothing.
    EXPECT_EQ(globals.searchSymbols(QStringLiteral("^ma"), 3).size(), 1);
    EXPECT_TRUE(globals.searchSymbols(QStringLiteral("^ma"), 0).isEmpty());
    EXPECT_EQ(globals.searchSymbols(QStringLiteral("a"), 0).size(), 1);
    EXPECT_TRUE(globals.searchSymbols(QStringLiteral("("), 0).isEmpty());
    globals.clear();
    EXPECT_FALSE(globals.lookup(QStringLiteral("x"), &location));
    EXPECT_TRUE(globals.symbolsInRange(0, 0, 10, 0).isEmpty());
    // clear also emptied the source lines linked by setSourceSymbols.
    EXPECT_EQ(sources.lineForAddress(2, 1).second, -1);
}

// Each test gets its own temporary folder; the files are created empty and the tests use only
// their names and paths.
class SourceLines : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The canonical path resolves links in the temporary path, so expected paths compare equal
        // to resolved ones.
        root = QFileInfo(dir.path()).canonicalFilePath();
        QDir(root).mkdir(QStringLiteral("src"));
        for (const char* name : {"main.asm", "src/lib.asm"}) {
            QFile file(QDir(root).filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        mainPath = QDir(root).filePath(QStringLiteral("main.asm"));
    }

    QTemporaryDir dir;
    QString root;  // the folder's canonical path
    QString mainPath;
    SourceSymbols sources;
};

TEST_F(SourceLines, AddressToLineSearchesBack) {
    sources.addLine(mainPath, 10, 0x40, 1, true);
    sources.addLine(mainPath, 11, 0x44, 1, true);
    sources.addLine(mainPath, SourceSymbols::kNoLine, 0x45, 1, true);
    sources.addLine(mainPath, SourceSymbols::kNoLine16, 0x46, 1, true);
    EXPECT_EQ(sources.lineForAddress(0x43, 1), qMakePair(mainPath, 10));
    EXPECT_EQ(sources.lineForAddress(0x44, 1), qMakePair(mainPath, 11));
    EXPECT_EQ(sources.lineForAddress(0x44 + 511, 1), qMakePair(mainPath, 11));
    EXPECT_EQ(sources.lineForAddress(0x44 + 512, 1), qMakePair(QString(), -1));
    // A line number without a source line is never an answer.
    EXPECT_EQ(sources.lineForAddress(0x47, 1), qMakePair(mainPath, 11));
    // Regions 0 and 5 hold no lines, and 0x10 lies below the first line.
    EXPECT_EQ(sources.lineForAddress(0x44, 0), qMakePair(QString(), -1));
    EXPECT_EQ(sources.lineForAddress(0x44, 5), qMakePair(QString(), -1));
    EXPECT_EQ(sources.lineForAddress(0x10, 1), qMakePair(QString(), -1));
}

// Without folders the relative names resolve to nothing; after setFolders, lib.asm is found in the
// second folder, src.
TEST_F(SourceLines, RelativeNamesResolvedInTheFolders) {
    sources.addLine(QStringLiteral("lib.asm"), 3, 0x10, 1, true);
    sources.addLine(QStringLiteral("gone.asm"), 4, 0x20, 1, true);
    const QString lib = QDir(root).filePath(QStringLiteral("src/lib.asm"));
    EXPECT_EQ(sources.lineForAddress(0x10, 1), qMakePair(QString(), -1));
    sources.clear();
    sources.addLine(QStringLiteral("lib.asm"), 3, 0x10, 1, true);
    sources.addLine(QStringLiteral("gone.asm"), 4, 0x20, 1, true);
    sources.setFolders({root, QDir(root).filePath(QStringLiteral("src"))});
    EXPECT_EQ(sources.lineForAddress(0x10, 1), qMakePair(lib, 3));
    EXPECT_EQ(sources.lineForAddress(0x12, 1), qMakePair(lib, 3));
    // A name found in no folder is passed over, also once remembered.
    EXPECT_EQ(sources.lineForAddress(0x20, 1), qMakePair(lib, 3));
    EXPECT_EQ(sources.lineForAddress(0x21, 1), qMakePair(lib, 3));
}

TEST_F(SourceLines, LineToAddressOverRelativeAndAbsoluteNames) {
    sources.addLine(mainPath, 7, 0x50, 1, true);
    sources.addLine(mainPath, 7, 0x48, 1, true);
    sources.addLine(QStringLiteral("src/lib.asm"), 2, 0x60, 1, true);
    sources.addLine(mainPath, 8, 0x30, 1, false);
    sources.addLine(mainPath, 8, 0x38, 1, false);
    int address = -1;
    EXPECT_FALSE(sources.addressesForLine(mainPath, 7, &address));  // no folders yet
    sources.setFolders({root});
    ASSERT_TRUE(sources.addressesForLine(mainPath, 7, &address));
    EXPECT_EQ(address, 0x48);
    // Relative names, and absolute ones under a folder, reach the same entries once the folder is
    // known.
    ASSERT_TRUE(sources.addressesForLine(QStringLiteral("main.asm"), 8, &address));
    EXPECT_EQ(address, 0x38);
    ASSERT_TRUE(sources.addressesForLine(QStringLiteral("src/lib.asm"), 2, &address));
    EXPECT_EQ(address, 0x60);
    ASSERT_TRUE(sources.addressesForLine(QDir(root).filePath(QStringLiteral("src/lib.asm")), 2, &address));
    EXPECT_EQ(address, 0x60);
    address = -1;
    // A missing line or file returns false and leaves address unchanged.
    EXPECT_FALSE(sources.addressesForLine(mainPath, 9, &address));
    EXPECT_FALSE(sources.addressesForLine(QStringLiteral("other.asm"), 7, &address));
    EXPECT_EQ(address, -1);
}

TEST_F(SourceLines, DisassemblyLinesStepOneAddress) {
    int address = -1;
    ASSERT_TRUE(sources.addressesForLine(QStringLiteral("disassembler:PM"), 0x125, &address));
    EXPECT_EQ(address, 0x124);
}

// Run control asks from its worker thread while the views ask from the GUI
// thread: the answers stay right under the sanitizers.
TEST_F(SourceLines, ConcurrentLookupsAgree) {
    for (int i = 0; i < 64; ++i)
        sources.addLine(QStringLiteral("main.asm"), i + 1, i * 4, 1, true);
    sources.setFolders({root});
    auto ask = [this](int offset, bool* good) {
        for (int round = 0; round < 2000; ++round) {
            // Different offsets make the two threads ask different address sequences, all within
            // 0..255.
            const int address = (round * 7 + offset) % 256;
            if (sources.lineForAddress(quint32(address), 1) != qMakePair(mainPath, address / 4 + 1))
                *good = false;
        }
    };
    // Each thread writes only its own flag, so the flags need no locking.
    bool first = true, second = true;
    std::thread worker(ask, 1, &first);
    ask(2, &second);
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

}  // namespace
