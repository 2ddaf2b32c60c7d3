/*
 * Drives FileSearcher through whole searches in a temporary folder and checks what it reports,
 * then checks FindInFilesDialog's defaults and how it stores its histories and options in the
 * FindInFiles settings group. The fixture writes files with put and runs one search at a time with
 * search. search collects every matchFound report as a root-relative "file:line:text" string,
 * waits for a single finished and drops its connection again. setting reads stored values back, so
 * the dialog test can see what accepting wrote.
 */
#include "morrow/editor/filesearcher.h"
#include "morrow/editor/finddialogs.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/testing/widgettest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

class FindInFilesTest : public WidgetTest {
protected:
    // Missing parent folders are created first, so names such as "sub/deeper/long.c" work; a file
    // that cannot be opened marks the test failed and returns from put.
    void put(const QString& name, const QByteArray& bytes) {
        const QString path = root_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Every report of one search, "file:line:text" with the file relative
    // to the root, and how often finished came.
    QStringList search(const QString& pattern, const QString& mask, bool matchCase = false, bool word = false,
                       bool subfolders = true, bool regExp = false) {
        QStringList found;
        // Reported paths must begin with the root path and a slash; that many characters are cut
        // off, so "<root>/sub/z.c" becomes "sub/z.c".
        const QString prefix = root_.path() + QLatin1Char('/');
        QObject::connect(&searcher_, &FileSearcher::matchFound, &searcher_,
                         [&](const QString& file, int line, const QString& text) {
                             found.append(QString(file).remove(0, prefix.size()) + QLatin1Char(':') +
                                          QString::number(line) + QLatin1Char(':') + text);
                         });
        // The spy exists before start, so a finished emitted at once, as for a missing folder or
        // an invalid expression, is still counted.
        QSignalSpy finished(&searcher_, &FileSearcher::finished);
        searcher_.start(pattern, mask, root_.path(), matchCase, word, subfolders, regExp);
        // Waits up to ten seconds, so a search that never ends fails here instead of hanging the
        // test.
        EXPECT_TRUE(finished.wait(10000));
        // One more turn of the event loop lets signals still queued arrive before the count is
        // checked, so a second finished would show as a failure.
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.size(), 1);
        // The lambda holds a reference to the local found; left connected, a later search would
        // write through it after this call has returned.
        QObject::disconnect(&searcher_, &FileSearcher::matchFound, &searcher_, nullptr);
        return found;
    }
    QVariant setting(const QString& key) {
        QVariant value;
        morrow::withSettings([&](QSettings& settings) { value = settings.value("/FindInFiles/" + key); });
        return value;
    }

    // Declared before searcher_, so the searcher is destroyed first and the folder is removed only
    // after it.
    QTemporaryDir root_;
    FileSearcher searcher_;
};

TEST_F(FindInFilesTest, ReportsEachMatchingLineInOrder) {
    put("b.c", "foo foo\nbar\nfoo\n");
    put("A.H", "\nfoo at line 2");
    // The CR of a CR LF line end stays in the reported text, as "foo\r" below shows.
    put("crlf.asm", "x\r\nfoo\r\n");
    put("notes.txt", "foo");
    // Names beginning with a dot are not reported although they fit the mask.
    put(".hidden.c", "foo");
    put("sub/z.c", "foo");
    put("Sub2/y.c", "FOO");
    // "foo" and 200 'y' make a 203-character line; its report keeps only the first 100 characters,
    // "foo" and 97 'y'.
    put("sub/deeper/long.c", "foo" + QByteArray(200, 'y') + "\n");
    put("latin.c",
        "gr\xfc\xdf"
        "e foo");
    put("utf8.c",
        "gr\xc3\xbc\xc3\x9f"
        "e foo");
    // Within a folder the files come first, sorted without regard to case (A.H before b.c), then
    // each subfolder in the same order, so sub, with z.c before sub/deeper, comes before Sub2.
    const QStringList expected = {
        "A.H:2:foo at line 2",
        "b.c:1:foo foo",
        "b.c:3:foo",
        "crlf.asm:2:foo\r",
        "latin.c:1:" + QString::fromLatin1("gr\xfc\xdf"
                                           "e foo"),
        "utf8.c:1:" + QString::fromUtf8("gr\xc3\xbc\xc3\x9f"
                                        "e foo"),
        "sub/z.c:1:foo",
        "sub/deeper/long.c:1:foo" + QString(97, 'y'),
        "Sub2/y.c:1:FOO",
    };
    EXPECT_EQ(search("foo", "*.c; *.h;*.asm"), expected);
    // With matchCase on and subfolders off, "*.h" still takes A.H, so masks ignore case whatever
    // matchCase says; Sub2/y.c and every file below the root drop out.
    EXPECT_EQ(search("foo", "*.c; *.h;*.asm", true, false, false),
              (QStringList{"A.H:2:foo at line 2", "b.c:1:foo foo", "b.c:3:foo", "crlf.asm:2:foo\r",
                           "latin.c:1:" + QString::fromLatin1("gr\xfc\xdf"
                                                              "e foo"),
                           "utf8.c:1:" + QString::fromUtf8("gr\xc3\xbc\xc3\x9f"
                                                           "e foo")}));
    // A space alone also separates mask patterns.
    EXPECT_EQ(search("foo", "*.txt *.H", true, false, false), (QStringList{"A.H:2:foo at line 2", "notes.txt:1:foo"}));
    // An empty pattern matches every line, including the empty third line that follows the final
    // CR LF.
    EXPECT_EQ(search("", "*.asm"), (QStringList{"crlf.asm:1:x\r", "crlf.asm:2:foo\r", "crlf.asm:3:"}));
    EXPECT_TRUE(search("foo", "*.c", false, false, true).contains("Sub2/y.c:1:FOO"));
    // Patterns are split at semicolons and spaces, with surrounding blanks and empty pieces
    // dropped.
    EXPECT_EQ(FileSearcher::maskPatterns(" *.c; *.h;*.asm "), (QStringList{"*.c", "*.h", "*.asm"}));
}

TEST_F(FindInFilesTest, WholeWordSearchesTheTypedText) {
    put("t.c", "axb\na.b\nf(x)\n(\nab.bc\n");
    EXPECT_EQ(search("a.b", "*.c", false, true), (QStringList{"t.c:2:a.b"}));
    EXPECT_EQ(search("(", "*.c", false, false), (QStringList{"t.c:3:f(x)", "t.c:4:("}));
    EXPECT_EQ(search("f(", "*.c", false, true), (QStringList{"t.c:3:f(x)"}));
    EXPECT_EQ(search("f", "*.c", false, true), (QStringList{"t.c:3:f(x)"}));
    // With regExp, '.' matches any character, so "axb" is found too; "ab.bc" is not, as no 'a'
    // there is followed by one character and then a 'b'.
    EXPECT_EQ(search("a.b", "*.c", false, false, true, true), (QStringList{"t.c:1:axb", "t.c:2:a.b"}));
    EXPECT_EQ(search("a.b|f", "*.c", false, true, true, true), (QStringList{"t.c:1:axb", "t.c:2:a.b", "t.c:3:f(x)"}));
    // An invalid expression gives no reports, but search still sees exactly one finished.
    EXPECT_EQ(search("(", "*.c", false, false, true, true), (QStringList{}));  // not a valid expression
    QTemporaryDir empty;
    QSignalSpy finished(&searcher_, &FileSearcher::finished);
    // A folder that does not exist must still end with finished within five seconds.
    searcher_.start("x", "*.c", empty.filePath("missing"), false, false, true, false);
    ASSERT_TRUE(finished.wait(5000));
}

TEST_F(FindInFilesTest, AFolderLinkLoopEnds) {
    put("a/x.c", "hit\n");
    ASSERT_TRUE(QFile::link(root_.filePath("a"), root_.filePath("a/loop")));
    ASSERT_TRUE(QFile::link(root_.path(), root_.filePath("a/up")));
    EXPECT_EQ(search("hit", "*.c"), (QStringList{"a/x.c:1:hit"}));
}

// stop right after start must return true and leave the searcher idle at once, and after two turns
// of the event loop exactly one finished has come. 300 files of one line each give the empty
// pattern at most 300 matches. Five rounds check that a stopped searcher can be started again.
TEST_F(FindInFilesTest, StoppingGivesExactlyOneFinished) {
    for (int i = 0; i < 300; ++i)
        put(QString("many/f%1.c").arg(i), QByteArray(2000, 'a'));
    for (int round = 0; round < 5; ++round) {
        QSignalSpy finished(&searcher_, &FileSearcher::finished);
        int matches = 0;
        QObject::connect(&searcher_, &FileSearcher::matchFound, &searcher_, [&] { ++matches; });
        searcher_.start("", "*.c", root_.path(), false, false, true, false);
        EXPECT_TRUE(searcher_.stop());
        EXPECT_FALSE(searcher_.isRunning());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.size(), 1);
        EXPECT_LE(matches, 300);
        QObject::disconnect(&searcher_, &FileSearcher::matchFound, &searcher_, nullptr);
    }
}

TEST_F(FindInFilesTest, TheDialogKeepsItsHistoriesAndOptions) {
    {
        FindInFilesDialog dialog(nullptr, QString(), QString());
        EXPECT_EQ(dialog.objectName(), "FindInFilesDialogBase");
        EXPECT_EQ(dialog.windowTitle(), "Find in Files");
        EXPECT_EQ(dialog.FileMaskCombo->count(), 3);
        EXPECT_EQ(dialog.fileMask(), "*.c; *.h;*.asm");
        for (QCheckBox* check : dialog.findChildren<QCheckBox*>())
            EXPECT_FALSE(check->isChecked()) << check->objectName().toStdString();
        EXPECT_EQ(dialog.folder(), ".");
    }
    morrow::withSettings([](QSettings& settings) {
        settings.beginGroup("/FindInFiles");
        for (int n = 0; n < 5; ++n)
            settings.setValue(QString("Match%1").arg(n), QString("m%1").arg(n));
        settings.setValue("FileMask", "*.TXT");
        settings.setValue("UseRegExp", true);
    });
    {
        // The stored "*.TXT" comes back as "*.txt" without adding a fourth mask; the given m1 goes
        // first without a second copy of the stored m1, so five items stay; the folder is shown
        // without its trailing slash.
        FindInFilesDialog dialog(nullptr, "m1", "/src/tree/", "mine");
        EXPECT_EQ(dialog.objectName(), "mine");
        EXPECT_EQ(dialog.MatchCombo->count(), 5);  // m1 first, then m0, m2, m3, m4
        EXPECT_EQ(dialog.MatchCombo->itemText(1), "m0");
        EXPECT_EQ(dialog.fileMask(), "*.txt");
        EXPECT_EQ(dialog.FileMaskCombo->count(), 3);
        EXPECT_TRUE(dialog.useRegExp());
        EXPECT_EQ(dialog.folder(), "/src/tree");
        dialog.MatchCombo->setEditText("m0");
        dialog.FileMaskCombo->setEditText("*.inc");
        // Accepting writes the history with the edit text first (m0, m1, m2, m3, m4), the folder
        // as it was passed in, trailing slash included, the typed mask and LookInSubfolders off.
        dialog.accept();
    }
    EXPECT_EQ(setting("Match0").toString(), "m0");
    EXPECT_EQ(setting("Match1").toString(), "m1");
    EXPECT_EQ(setting("Match2").toString(), "m2");
    EXPECT_EQ(setting("Match4").toString(), "m4");
    EXPECT_EQ(setting("Folder0").toString(), "/src/tree/");
    EXPECT_EQ(setting("FileMask").toString(), "*.inc");
    EXPECT_EQ(setting("LookInSubfolders").toBool(), false);
    {
        // Fewer items than keys: the keys past the last written go.
        FindInFilesDialog dialog(nullptr, QString(), QString());
        // Two items remain, m0 and m1; accepting with "new" typed writes new, m0, m1 as Match0 to
        // Match2.
        while (dialog.MatchCombo->count() > 2)
            dialog.MatchCombo->removeItem(2);
        dialog.MatchCombo->setEditText("new");
        EXPECT_EQ(dialog.fileMask(), "*.inc");
        EXPECT_EQ(dialog.FileMaskCombo->itemText(0), "*.inc");
        dialog.accept();
    }
    EXPECT_EQ(setting("Match0").toString(), "new");
    EXPECT_EQ(setting("Match2").toString(), "m1");
    EXPECT_FALSE(setting("Match3").isValid());
    EXPECT_FALSE(setting("Match4").isValid());
}

}  // namespace
