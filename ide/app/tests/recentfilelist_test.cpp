/*
 * Tests RecentFileList, an ordered list of file paths kept under a settings key prefix. The tests
 * cover adding paths, loading the list from a QSettings object and saving it back. Each test gets
 * a fresh temporary directory holding an INI settings file. All paths are built inside that
 * directory, so runs leave nothing behind and cannot see each other's entries.
 */
#include "morrow/app/recentfilelist.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class RecentFileListTest : public ::testing::Test {
protected:
    // This uses dir_ while settings_ is being built, which works only because dir_ is declared
    // first and so is constructed first.
    RecentFileListTest() : settings_(dir_.filePath("recent.ini"), QSettings::IniFormat) {}
    QString path(const char* name) const { return QDir(dir_.path()).filePath(QLatin1String(name)); }
    // Reads prefix0, prefix1 and so on until the first missing index, so a key after a gap is not
    // returned.
    QStringList stored(const QString& prefix) {
        QStringList values;
        for (int i = 0; settings_.contains(prefix + QString::number(i)); ++i)
            values << settings_.value(prefix + QString::number(i)).toString();
        return values;
    }

    QTemporaryDir dir_;
    QSettings settings_;
};

// Adding puts the path first and drops any earlier entry for the same file. The list is then cut
// to the maximum, so with a maximum of 4, adding a to e leaves e, d, c, b.
TEST_F(RecentFileListTest, AddingKeepsTheMostRecentFirstOnceEachWithinTheMaximum) {
    const struct {
        const char* what;
        int maximum;
        QStringList added;
        QStringList expected;
    } cases[] = {
        {"a fifth new path drops the oldest", 4, {"a", "b", "c", "d", "e"}, {"e", "d", "c", "b"}},
        {"a known path moves to the front", 4, {"a", "b", "c", "a"}, {"a", "c", "b"}},
        {"another spelling of a known path", 4, {"a", "b", "./sub/../a"}, {"./sub/../a", "b"}},
        {"a maximum of 0 keeps nothing", 0, {"a", "b"}, {}},
    };
    for (const auto& c : cases) {
        RecentFileList list(QStringLiteral("RecentFiles/File"), c.maximum);
        for (const QString& name : c.added)
            list.add(QDir(dir_.path()).filePath(name));
        QStringList expected;
        for (const QString& name : c.expected)
            expected << QDir(dir_.path()).filePath(name);
        EXPECT_EQ(list.files(), expected) << c.what;
    }
}

// File0 to File5 plus File7 are stored, and the maximum is 4. Load keeps File0 to File3 and
// removes File4 and File5 from the settings.
TEST_F(RecentFileListTest, LoadKeepsTheFirstStoredEntriesAndDeletesTheKeysBeyond) {
    for (int i = 0; i < 6; ++i)
        settings_.setValue(QStringLiteral("RecentFiles/File%1").arg(i), QStringLiteral("/f%1").arg(i));
    settings_.setValue(QStringLiteral("RecentFiles/File7"), QStringLiteral("/after a gap"));
    RecentFileList list(QStringLiteral("RecentFiles/File"), 4);
    list.load(settings_);
    EXPECT_EQ(list.files(), (QStringList{"/f0", "/f1", "/f2", "/f3"}));
    EXPECT_FALSE(settings_.contains(QStringLiteral("RecentFiles/File4")));
    EXPECT_FALSE(settings_.contains(QStringLiteral("RecentFiles/File5")));
    // Reading stops at the first missing key.
    EXPECT_TRUE(settings_.contains(QStringLiteral("RecentFiles/File7")));
}

// Saving three entries and then two must leave exactly two keys. stored() would still find a third
// one if save did not clear it.
TEST_F(RecentFileListTest, SaveStoresExactlyTheEntriesAndARemovalLasts) {
    RecentFileList list(QStringLiteral("RecentFiles/Workspace"), 4);
    for (const char* name : {"a", "b", "c"})
        list.add(path(name));
    list.save(settings_);
    // This spelling names b, so b is removed. Removing a path that was never added changes
    // nothing.
    list.remove(QDir(dir_.path()).filePath(QStringLiteral("sub/../b")));
    list.remove(path("never there"));
    list.save(settings_);
    EXPECT_EQ(stored(QStringLiteral("RecentFiles/Workspace")), (QStringList{path("c"), path("a")}));
    RecentFileList again(QStringLiteral("RecentFiles/Workspace"), 4);
    again.load(settings_);
    EXPECT_EQ(again.files(), (QStringList{path("c"), path("a")}));
    // The other list's keys are its own.
    EXPECT_TRUE(stored(QStringLiteral("RecentFiles/File")).isEmpty());
}

}  // namespace
