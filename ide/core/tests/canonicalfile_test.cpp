/*
 * Tests CanonicalFile's identity rules against real files in a temporary folder. Different
 * spellings of one file compare equal: dot segments, doubled slashes, a linked folder and a linked
 * file. Letter case makes a different file, and a name in a missing folder still resolves.
 * Disassembler names pass through, default objects are equal, and relativePath counts levels. Each
 * test builds its files with touch under root_, so expected paths are plain joins onto root_.
 */
#include "morrow/core/canonicalfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class CanonicalFileTest : public ::testing::Test {
protected:
    // root_ is the canonical form of the temporary folder, because the display path's folder is
    // made canonical; expectations built from root_ then match even if the temporary folder lies
    // under a link. dir_ is declared before root_, so it exists when this runs.
    CanonicalFileTest() : root_(QDir(dir_.path()).canonicalPath()) {}
    // Creates any missing parent folders, then an empty file by opening it for writing; a failure
    // is only a non-fatal expectation, and the absolute path is returned either way.
    QString touch(const QString& relative) {
        const QString path = root_.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    QTemporaryDir dir_;
    QDir root_;
};

TEST_F(CanonicalFileTest, SpellingsOfOneFileAreEqualAndKeepTheirFileName) {
    const QString path = touch(QStringLiteral("work/proj/main.c"));
    // One link points at the folder and one at the file itself, so both kinds of link must resolve
    // to main.c's key.
    QFile::link(root_.filePath(QStringLiteral("work/proj")), root_.filePath(QStringLiteral("proj-link")));
    QFile::link(path, root_.filePath(QStringLiteral("work/alias.c")));
    const CanonicalFile plain(path);
    // "PROJ/.." names a folder that does not exist in that case; cleaning removes it as text, so
    // it never reaches the file system.
    const QString spellings[] = {
        root_.path() + QStringLiteral("/work/PROJ/../proj/./main.c"),
        root_.path() + QStringLiteral("//work///proj/main.c"),
        root_.filePath(QStringLiteral("proj-link/main.c")),
        root_.filePath(QStringLiteral("work/alias.c")),
    };
    for (const QString& spelling : spellings)
        EXPECT_EQ(CanonicalFile(spelling), plain) << spelling.toStdString();
    // The folder is made canonical; the file keeps the name it was given.
    EXPECT_EQ(CanonicalFile(root_.filePath(QStringLiteral("proj-link/main.c"))).path(), path);
    // The linked file keeps its own name in the display path even though its key is main.c's.
    EXPECT_EQ(CanonicalFile(root_.filePath(QStringLiteral("work/alias.c"))).path(),
              root_.filePath(QStringLiteral("work/alias.c")));
    EXPECT_EQ(plain.path(), path);
    EXPECT_TRUE(plain.exists());
}

// Both files really exist side by side, which needs a case-sensitive file system; MAIN.C exists
// nowhere and matches neither.
TEST_F(CanonicalFileTest, LetterCaseMakesAnotherFile) {
    const QString lower = touch(QStringLiteral("main.c"));
    const QString upper = touch(QStringLiteral("Main.c"));
    EXPECT_FALSE(CanonicalFile(lower) == CanonicalFile(upper));
    EXPECT_FALSE(CanonicalFile(root_.filePath(QStringLiteral("MAIN.C"))) == CanonicalFile(lower));
    EXPECT_FALSE(CanonicalFile(root_.filePath(QStringLiteral("MAIN.C"))).exists());
}

TEST_F(CanonicalFileTest, ANameInAMissingFolderStillResolves) {
    // Neither "missing" nor "deeper" exists, so "." and "deeper/.." can only be removed by
    // cleaning the text.
    const QString name = root_.path() + QStringLiteral("/missing/./deeper/../file.c");
    const CanonicalFile file(name);
    EXPECT_EQ(file.path(), root_.filePath(QStringLiteral("missing/file.c")));
    EXPECT_EQ(file, CanonicalFile(name));
    EXPECT_EQ(file, CanonicalFile(root_.filePath(QStringLiteral("missing/file.c"))));
    EXPECT_FALSE(file.exists());
}

TEST_F(CanonicalFileTest, DisassemblerNamesPassThroughAndOtherNamesStayAsGiven) {
    // Starts with the exact lower-case prefix, so neither path nor key is touched.
    const QString pseudo = QStringLiteral("disassembler:0x0000002a:Blink Project");
    EXPECT_EQ(CanonicalFile(pseudo).path(), pseudo);
    EXPECT_EQ(CanonicalFile(pseudo).key(), pseudo);
    // The prefix in other letters is an ordinary relative name.
    const QString other = QStringLiteral("Disassembler:x/../y.c");
    // Kept verbatim: the relative name's "x/.." is not cleaned.
    EXPECT_EQ(CanonicalFile(other).path(), other);
    EXPECT_EQ(CanonicalFile(QStringLiteral("src/../Main.c")).path(), QStringLiteral("src/../Main.c"));
    // Joined to a folder, every name is a file in it.
    EXPECT_EQ(CanonicalFile(root_, pseudo).path(), root_.filePath(pseudo));
    EXPECT_EQ(CanonicalFile(root_, QStringLiteral("a/../b.c")).path(), root_.filePath(QStringLiteral("b.c")));
    // An absolute name ignores the folder and is only cleaned.
    EXPECT_EQ(CanonicalFile(root_, QStringLiteral("/etc/../etc/hosts")).path(), QStringLiteral("/etc/hosts"));
}

TEST_F(CanonicalFileTest, EmptyObjectsAreEqual) {
    // Both keys are null, so operator== holds.
    EXPECT_EQ(CanonicalFile(), CanonicalFile());
    EXPECT_TRUE(CanonicalFile().path().isNull());
    EXPECT_TRUE(CanonicalFile().key().isNull());
}

TEST_F(CanonicalFileTest, RelativePaths) {
    const QString base = root_.filePath(QStringLiteral("work/proj"));
    QDir().mkpath(base);
    struct Case {
        const char* file;
        const char* expected;
    };
    // From work/proj, "other" differs at the first level below root_, so both levels of the folder
    // become "../": "../../other/deep/x.c".
    const Case cases[] = {
        {"work/proj/main.c", "main.c"},
        {"work/proj/src/main.c", "src/main.c"},
        {"work/lib/util.c", "../lib/util.c"},
        {"other/deep/x.c", "../../other/deep/x.c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanonicalFile(root_.filePath(QLatin1String(c.file))).relativePath(base).toStdString(), c.expected)
            << c.file;
    // A relative display path shares no first component with the folder.
    EXPECT_EQ(CanonicalFile(QStringLiteral("x/y.c")).relativePath(base), QStringLiteral("x/y.c"));
}

}  // namespace
